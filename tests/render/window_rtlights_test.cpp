// Real-time world lights in a real window under Xvfb, on a builder room
// without map lights: a light from a Python-written ".rtlights" file
// brightens the floor with r_shadow_realtime_world 1, a pillar's shadow is a
// darker region that goes with r_shadow_realtime_world_shadows 0 and with
// the "!" prefix, on render paths 0, 1 and 2; without ".rtlights" a
// ".lights" file lights the room, and without both the light entities of an
// ".ent" file do. A one-leaf room is lit by a light compiled without the
// shadow-volume tree, and a low block casts its stencil shadow without
// compiled meshes too.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/console.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "nfmap.h"
#include "render/gl_entry.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/vid.h"
#include "window_support.h"

namespace {

// A grey room, a pillar to the left of the light, the player looking along +x.
const char* const kRoom = R"(texture grey 64 64 flat 15
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
box 0 60 0 64 100 96 grey
entity info_player_start -320 0 24 angle 0
)";

// The same room without the pillar: its open space is one leaf.
const char* const kPlainRoom = R"(texture grey 64 64 flat 15
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
entity info_player_start -320 0 24 angle 0
)";

// A low block between the player and the light: its shadow falls towards
// the player.
const char* const kLowRoom = R"(texture grey 64 64 flat 15
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
box -96 -32 0 -64 32 48 grey
entity info_player_start -320 0 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 100; crosshair 0; "
    "con_notifytime 0; r_fullbright 0; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1; "
    "r_shadow_realtime_world_lightmaps 0\n";

// The light files, written by Python as an outside tool would.
void WriteLightFiles(const ScratchDir& dir) {
  bool ok = false;
  const std::string out = RunPython(
      "import os\nos.chdir('" + dir.Path() +
          "/kv1/maps')\n"
          "open('x.rtlights', 'w').write('0 0 64 300 1 1 1 0\\n')\n"
          "open('plain.rtlights', 'w').write('0 0 64 300 1 1 1 0\\n')\n"
          "open('low.rtlights', 'w').write('0 0 96 400 1 1 1 0\\n')\n"
          "open('noshadow.rtlights', 'w').write('!0 0 64 300 1 1 1 0\\n')\n"
          "open('far.rtlights', 'w').write('1e30 -1e30 1e30 1e30 1 1 1 0\\nnan 0 64 300 1 1 1 0\\n'\n"
          "    '0 0 64 inf 1 1 1 0\\n1048576 -1048576 1048576 1048576 1 1 1 0\\n0 0 64 300 1 1 1 0\\n')\n"
          "light = 4194304.0\n"
          "open('lightsfile.lights', 'w').write('0 0 64 %f %f %f %f 0 0 0 0 0 0 0\\n' % (light * 3 ** 0.5 / (300 * "
          "8192), light, "
          "light, light))\n"
          "open('entities.ent', 'w').write('{\\n\"classname\" \"worldspawn\"\\n}\\n{\\n\"classname\" \"light\"\\n"
          "\"origin\" \"0 0 64\"\\n\"light\" \"300\"\\n}\\n')\n",
      &ok);
  EXPECT_TRUE(ok) << out;
}

const ScratchDir& Engine() {
  static const ScratchDir& dir = []() -> const ScratchDir& {
    const std::string bsp = Window_BuildMap(kRoom, "room.map.txt");
    std::vector<WindowFile> files;
    for (const char* name : {"x", "noshadow", "lightsfile", "entities", "far"})
      files.push_back({std::string("kv1/maps/") + name + ".bsp", bsp});
    files.push_back({"kv1/maps/plain.bsp", Window_BuildMap(kPlainRoom, "plain.map.txt")});
    files.push_back({"kv1/maps/low.bsp", Window_BuildMap(kLowRoom, "low.map.txt")});
    return Window_StartEngine(
        {.name = "window_rtlights", .files = files, .settings = kStillView, .prepare = WriteLightFiles});
  }();
  return dir;
}

void Play(const char* map) {
  Engine();
  Window_Play(map, 0.5);
}

// Mean brightness of the lower half (the floor) of one shot, and the number
// of pixels that are at least 30 darker in the first shot than in the second.
struct Compare {
  double floor_a, floor_b;
  int darker;
};
Compare Measure(const std::string& a, const std::string& b) {
  bool ok = false;
  std::string out = RunPython("import numpy as np\nfrom PIL import Image\nimport os\nos.chdir('" + Engine().Path() +
                                  "/kv1/screenshots')\n"
                                  "a = np.asarray(Image.open('" +
                                  a +
                                  ".tga').convert('L')).astype(float)\n"
                                  "b = np.asarray(Image.open('" +
                                  b +
                                  ".tga').convert('L')).astype(float)\n"
                                  "print(a[120:].mean(), b[120:].mean(), int(((b - a) > 30).sum()))\n",
                              &ok);
  EXPECT_TRUE(ok) << out;
  Compare c{};
  EXPECT_EQ(sscanf(out.c_str(), "%lf %lf %d", &c.floor_a, &c.floor_b, &c.darker), 3) << out;
  return c;
}

TEST(WindowRtlights, LightFileLightsTheFloorAndThePillarShadowsItOnEveryPath) {
  NF_SKIP_WITHOUT_DISPLAY();
  struct Path {
    const char* settings;
    int path;
  } paths[] = {{"vid_gl13 0; vid_gl20 0", 0}, {"vid_gl13 1; vid_gl20 0", 1}, {"vid_gl13 1; vid_gl20 1", 2}};
  for (const Path& p : paths) {
    Play("x");
    ASSERT_EQ(cls.signon_stage, 4);
    Window_Console((std::string(p.settings) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    ASSERT_EQ(R_RenderPath, p.path) << p.settings;
    ASSERT_EQ(R_Shadow_WorldLightSpan(), 1u);
    const std::string n = "path" + std::to_string(p.path);
    Window_Console("r_shadow_realtime_world 0\n");
    ASSERT_TRUE(Window_Shot(n + "_off"));
    Window_Console("r_shadow_realtime_world 1; r_shadow_realtime_world_shadows 1\n");
    ASSERT_TRUE(Window_Shot(n + "_lit"));
    Window_Console("r_shadow_realtime_world_shadows 0\n");
    ASSERT_TRUE(Window_Shot(n + "_unshadowed"));
    Window_Console("r_shadow_realtime_world_shadows 1\n");
    const Compare light = Measure(n + "_off", n + "_lit");
    EXPECT_GT(light.floor_b, light.floor_a + 20) << "path " << p.path << ": the light brightens the floor";
    const Compare shadow = Measure(n + "_lit", n + "_unshadowed");
    EXPECT_GT(shadow.darker, 100) << "path " << p.path << ": the pillar's shadow";

    Play("noshadow");
    ASSERT_TRUE(Window_Shot(n + "_bang"));
    const Compare bang = Measure(n + "_bang", n + "_unshadowed");
    EXPECT_LT(bang.darker, 30) << "path " << p.path << ": \"!\" lights without shadows";
    EXPECT_GT(bang.floor_a, light.floor_a + 20) << "path " << p.path;
    Window_Console("r_shadow_realtime_world 0\n");
  }
  // The shader path's light falls off with distance as the fixed-function
  // path's does, instead of lighting the whole room.
  const Compare paths12 = Measure("path1_lit", "path2_lit");
  EXPECT_NEAR(paths12.floor_b, paths12.floor_a, 0.25 * paths12.floor_a);
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

// A light far away (a one-line file: 1e30 -1e30 1e30 with radius 1e30,
// past what an int holds in the light scissor), one at NaN and one
// of infinite radius are refused with a line each; a light at the edge of
// the range and an ordinary one load, and frames with world lights on draw
// them with GL reporting nothing.
TEST(WindowRtlights, LightsOutOfRangeAreRefusedAndTheEdgeOfTheRangeDraws) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ConsoleCapture console;
  Play("far");
  ASSERT_EQ(cls.signon_stage, 4);
  EXPECT_EQ(R_Shadow_WorldLightSpan(), 2u);
  const std::string text = console.Text();
  for (const char* line : {"maps/far.rtlights:1: light at 1e+30 -1e+30 1e+30 with radius 1e+30 is out of range",
                           "maps/far.rtlights:2: light at nan 0 64 with radius 300 is out of range",
                           "maps/far.rtlights:3: light at 0 0 64 with radius inf is out of range"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text.substr(0, 3000);
  Window_Console("r_shadow_realtime_world 1\n");
  ASSERT_TRUE(Window_Shot("far_lit"));
  Window_RunFor(0.2);
  Window_Console("r_shadow_realtime_world 0\n");
  EXPECT_EQ(console.Text().find("GL_INVALID"), std::string::npos);
}

TEST(WindowRtlights, LightsFileThenLightEntitiesWhenTheLightFilesAreMissing) {
  NF_SKIP_WITHOUT_DISPLAY();
  struct Source {
    const char* map;
    float radius;
    float red;
  } sources[] = {{"lightsfile", 300, 1}, {"entities", 300, 300.0f / 256}};
  for (const Source& s : sources) {
    Play(s.map);
    ASSERT_EQ(cls.signon_stage, 4);
    ASSERT_EQ(R_Shadow_WorldLightSpan(), 1u) << s.map;
    const LightSource* light = R_Shadow_WorldLightAt(0);
    ASSERT_NE(light, nullptr);
    EXPECT_NEAR(light->radius, s.radius, 0.01) << s.map;
    EXPECT_NEAR(light->color[0], s.red, 1e-4) << s.map;
    Window_Console("r_shadow_realtime_world 0\n");
    ASSERT_TRUE(Window_Shot(std::string(s.map) + "_off"));
    Window_Console("r_shadow_realtime_world 1\n");
    ASSERT_TRUE(Window_Shot(std::string(s.map) + "_lit"));
    Window_Console("r_shadow_realtime_world 0\n");
    const Compare c = Measure(std::string(s.map) + "_off", std::string(s.map) + "_lit");
    EXPECT_GT(c.floor_b, c.floor_a + 20) << s.map;
  }
}

// A room without inner brushes is one leaf and has no portals, so a light
// compiled with the shadow-volume tree reaches none of it (a portal-less
// leaf is culled); compiled without the tree, the same light lights it.
TEST(WindowRtlights, OneLeafRoomIsLitByALightCompiledWithoutTheShadowTree) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  Window_Console("r_shadow_realtime_world_compilesvbsp 0\n");
  Play("plain");
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_shadow_realtime_world 0\n");
  ASSERT_TRUE(Window_Shot("plain_off"));
  Window_Console("r_shadow_realtime_world 1\n");
  ASSERT_TRUE(Window_Shot("plain_lit"));
  Window_Console("r_shadow_realtime_world 0; r_shadow_realtime_world_compilesvbsp 1\n");
  const Compare c = Measure("plain_off", "plain_lit");
  EXPECT_GT(c.floor_b, c.floor_a + 20);
}

// Without compiled meshes the stencil road builds the block's volume from
// the world's shadow mesh each frame; its walls stand on the silhouette the
// mesh's neighbours give, so the shadow shows on every path.
TEST(WindowRtlights, LowBlockShadowsTheFloorWithoutCompiledMeshes) {
  NF_SKIP_WITHOUT_DISPLAY();
  for (const char* path : {"vid_gl13 0; vid_gl20 0", "vid_gl13 1; vid_gl20 0", "vid_gl13 1; vid_gl20 1"}) {
    Play("low");
    ASSERT_EQ(cls.signon_stage, 4);
    Window_Console((std::string(path) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    Window_Console(
        "r_shadow_realtime_world_compile 0; r_shadow_shadowmapping 0; r_shadow_realtime_world 1; "
        "r_shadow_realtime_world_shadows 0\n");
    const std::string n = "low" + std::to_string(R_RenderPath);
    ASSERT_TRUE(Window_Shot(n + "_unshadowed"));
    Window_Console("r_shadow_realtime_world_shadows 1\n");
    ASSERT_TRUE(Window_Shot(n + "_lit"));
    Window_Console("r_shadow_realtime_world 0; r_shadow_realtime_world_compile 1\n");
    const Compare shadow = Measure(n + "_lit", n + "_unshadowed");
    EXPECT_GT(shadow.darker, 100) << path << ": the block's shadow";
  }
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

}  // namespace
