// The deferred light prepass in a real window under Xvfb: a lit builder room
// with a low block as occluder, drawn on render path 2 through the prepass
// buffers and compared with the forward light pass of the same frame, also
// for a light filtered by a cube map. Render path 1 and minigl-engine ignore
// the request and keep the forward road.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <utility>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "model/model.h"
#include "render/r_shadow.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "window_support.h"

namespace {

// A grey room, a low block between the player and the light: its shadow
// falls towards the player on the floor in view. The player looks along +x.
const char* const kRoom = R"(texture grey 64 64 flat 15
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
box -96 -32 0 -64 32 48 grey
entity info_player_start -320 0 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; r_fullbright 0; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1; "
    "r_shadow_realtime_world_lightmaps 0\n";

const char* const kLights = "0 0 96 400 1 1 1 0\n";

std::string BuildRoom() { return Window_BuildMap(kRoom, "room.map.txt"); }

// A cube map for lights, written by Pillow: red towards the four walls,
// green up and down.
void WriteCubeMap(const ScratchDir& dir) {
  bool ok = false;
  const std::string out = RunPython("import os\nfrom PIL import Image\nos.makedirs('" + dir.Path() +
                                        "/kv1/cubemaps', exist_ok=True)\n"
                                        "for side in ('px', 'nx', 'py', 'ny', 'pz', 'nz'):\n"
                                        "    colour = (0, 255, 0) if side[1] == 'z' else (255, 0, 0)\n"
                                        "    Image.new('RGB', (16, 16), colour).save('" +
                                        dir.Path() + "/kv1/cubemaps/rg' + side + '.tga')\n",
                                    &ok);
  EXPECT_TRUE(ok) << out;
}

const ScratchDir& Engine() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_deferred_prepass",
                          .files = {{"kv1/maps/x.bsp", BuildRoom()},
                                    {"kv1/maps/x.rtlights", kLights},
                                    // A small light ahead under the ceiling: the eye stays outside its box.
                                    {"kv1/maps/ahead.bsp", BuildRoom()},
                                    {"kv1/maps/ahead.rtlights", "200 0 180 200 4 4 4 0\n"},
                                    // The room's light filtered through the cube map.
                                    {"kv1/maps/cube.bsp", BuildRoom()},
                                    {"kv1/maps/cube.rtlights", "0 0 96 400 1 1 1 0 cubemaps/rg\n"}},
                          .settings = kStillView,
                          .prepare = WriteCubeMap});
  return dir;
}

void Play(const std::string& map = "x") {
  Engine();
  Window_Play(map.c_str(), 0.5);
}

// Two grey-level screenshots compared by numpy.
struct Compare {
  double rmse;  // root mean square difference, 0 .. 255
  int darker;   // pixels at least 30 darker in the first than in the second
  int differ;   // pixels that differ by 30 or more either way
  double mean;  // mean grey level of the first
  double row;   // the largest mean difference of one row
};
Compare Measure(const std::string& dir, const std::string& a, const std::string& b) {
  bool ok = false;
  std::string out = RunPython("import numpy as np\nfrom PIL import Image\nimport os\nos.chdir('" + dir +
                                  "/kv1/screenshots')\n"
                                  "a = np.asarray(Image.open('" +
                                  a +
                                  ".tga').convert('L')).astype(float)\n"
                                  "b = np.asarray(Image.open('" +
                                  b +
                                  ".tga').convert('L')).astype(float)\n"
                                  "print(float(np.sqrt(((a - b) ** 2).mean())), int(((b - a) > 30).sum()),\n"
                                  "      int((abs(b - a) >= 30).sum()), float(a.mean()), float(abs(b - a).mean(axis=1).max()))\n",
                              &ok);
  EXPECT_TRUE(ok) << out;
  Compare c{};
  EXPECT_EQ(sscanf(out.c_str(), "%lf %d %d %lf %lf", &c.rmse, &c.darker, &c.differ, &c.mean, &c.row), 5) << out;
  return c;
}

// Applies the settings, lets a frame settle them and saves the next one;
// returns what the console printed meanwhile.
std::string Shot(const std::string& settings, const std::string& name) {
  ConsoleCapture console;
  Window_Console((settings + "\n").c_str());
  SCR_RefreshScreen();
  EXPECT_TRUE(Window_Shot(name)) << name;
  return console.Text();
}

const char* const kWorldLight = "r_shadow_realtime_world 1; r_shadow_realtime_world_shadows 1; ";

// Against the forward road the deferred one differs by the 8-bit lighting
// buffers (a light step of 2/255 with the default range of 2, about one
// grey level) and, against stencil volumes, along the shadow's edges: a few
// grey levels of RMSE where the unlit (black) picture is 75 away.
constexpr double kRoadTolerance = 6;

TEST(WindowDeferredPrepass, LightsAndShadowsTheRoomLikeTheForwardRoad) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("vid_gl13 1; vid_gl20 1; vid_restart\n");
  Window_Console(kStillView);
  Window_RunFor(0.2);
  ASSERT_EQ(R_RenderPath, RENDERPATH_SHADER);
  const std::string dir = Engine().Path();
  const std::string world = kWorldLight;
  Shot(world + "r_shadow_realtime_world_shadows 0; r_shadow_deferred 0; r_shadow_shadowmapping 0", "unshadowed");
  Shot(world + "r_shadow_deferred 0; r_shadow_shadowmapping 0", "stencil");
  Shot(world + "r_shadow_deferred 0; r_shadow_shadowmapping 1; r_shadow_shadowmapping_texturetype 0", "map2d");
  Shot(world + "r_shadow_deferred 0; r_shadow_shadowmapping 1; r_shadow_shadowmapping_texturetype 2", "mapcube");
  const Compare forward = Measure(dir, "stencil", "unshadowed");
  ASSERT_GT(forward.mean, 20) << "the forward road lights the room";
  ASSERT_GT(forward.darker, 300) << "the block's shadow on the forward road";

  struct Case {
    const char* name;
    const char* settings;
    const char* forward;
  } cases[] = {
      // The prepass needs shadow maps: asking for it alone turns them on.
      {"deferred", "r_shadow_deferred 1; r_shadow_shadowmapping 0; r_shadow_shadowmapping_texturetype 0", "stencil"},
      {"deferred2d", "r_shadow_deferred 1; r_shadow_shadowmapping 1; r_shadow_shadowmapping_texturetype 0", "map2d"},
      {"deferredrect", "r_shadow_deferred 1; r_shadow_shadowmapping 1; r_shadow_shadowmapping_texturetype 1", "map2d"},
      {"deferredcube", "r_shadow_deferred 1; r_shadow_shadowmapping 1; r_shadow_shadowmapping_texturetype 2",
       "mapcube"},
  };
  for (const Case& c : cases) {
    const std::string printed = Shot(world + c.settings, c.name);
    EXPECT_EQ(printed.find("glCheckFramebufferStatusEXT returned"), std::string::npos) << c.name << printed;
    EXPECT_EQ(printed.find("GL_INVALID_"), std::string::npos) << c.name << printed;
    EXPECT_TRUE(r_shadow_usingdeferredprepass) << c.name;
    EXPECT_EQ(r_shadow_deferred.integer, 1) << c.name;
    const Compare lit = Measure(dir, c.name, c.forward);
    EXPECT_GT(lit.mean, 20) << c.name << ": lit, not black";
    EXPECT_LT(lit.rmse, kRoadTolerance) << c.name << " against " << c.forward;
    EXPECT_NEAR(lit.mean, forward.mean, 2) << c.name << ": as bright as the forward road";
    // The shadow shows, in the forward road's place.
    const Compare shadow = Measure(dir, c.name, "unshadowed");
    EXPECT_GT(shadow.darker, forward.darker / 2) << c.name;
    EXPECT_LT(lit.differ, forward.darker / 4) << c.name;
  }
  // A view smaller than the window and one row off centre: the scene is
  // drawn after the light pass, under its scissor, and keeps every row.
  const std::string small = "viewsize 80; r_shadow_shadowmapping 1; r_shadow_shadowmapping_texturetype 0; ";
  Shot(world + small + "r_shadow_deferred 0", "smallview");
  Shot(world + small + "r_shadow_deferred 1", "smallviewdeferred");
  const Compare view = Measure(dir, "smallviewdeferred", "smallview");
  EXPECT_LT(view.rmse, kRoadTolerance);
  EXPECT_LT(view.row, 10) << "a row of the view is missing";
  Window_Console("viewsize 120\n");
  // Turning it off again frees the buffers and goes back to the forward road.
  Shot(world + "r_shadow_deferred 0; r_shadow_shadowmapping 0", "stencilagain");
  EXPECT_FALSE(r_shadow_usingdeferredprepass);
  EXPECT_EQ(r_shadow_prepass.depthtexture, nullptr);
  EXPECT_LT(Measure(dir, "stencilagain", "stencil").rmse, 1);
  // The eye outside the light's box: the volume's far faces still light
  // what lies inside it.
  Play("ahead");
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_STREQ(r_view.scene.world_model ? r_view.scene.world_model->name : "", "maps/ahead.bsp");
  Window_Console(kStillView);
  Shot(world + small + "viewsize 120; r_shadow_deferred 0", "ahead");
  Shot(world + small + "viewsize 120; r_shadow_deferred 1", "aheaddeferred");
  const Compare ahead = Measure(dir, "aheaddeferred", "ahead");
  EXPECT_GT(ahead.mean, 5) << "lit, not black";
  EXPECT_LT(ahead.rmse, kRoadTolerance);
  EXPECT_NEAR(ahead.mean, Measure(dir, "ahead", "ahead").mean, 1);
  Window_Console("r_shadow_deferred 0; r_shadow_shadowmapping 0; r_shadow_shadowmapping_texturetype -1; "
                 "r_shadow_realtime_world 0\n");
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

// The strongly red and the strongly green pixels of a screenshot.
std::pair<int, int> RedAndGreen(const std::string& shot) {
  int red = -1, green = -1;
  const std::string out = Window_Numpy(Engine(), "r, g = shot('" + shot + "')[..., 0], shot('" + shot +
                                                     "')[..., 1]\n"
                                                     "print(int(((r > 40) & (r > g + 30)).sum()), "
                                                     "int(((g > 40) & (g > r + 30)).sum()))\n");
  EXPECT_EQ(sscanf(out.c_str(), "%d %d", &red, &green), 2) << out;
  return {red, green};
}

// A light with a cube map is filtered by it on the forward road as on the
// deferred one: red where it shines mostly sideways, green where mostly up
// or down.
TEST(WindowDeferredPrepass, ACubeFilteredLightColoursTheRoomOnBothRoads) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("cube");
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("vid_gl13 1; vid_gl20 1; vid_restart\n");
  Window_Console(kStillView);
  Window_RunFor(0.2);
  ASSERT_EQ(R_RenderPath, RENDERPATH_SHADER);
  const std::string light = "r_shadow_realtime_world 1; r_shadow_realtime_world_shadows 0; ";
  std::string printed = Shot(light + "r_shadow_deferred 0", "cubeforward");
  printed += Shot(light + "r_shadow_deferred 1", "cubedeferred");
  EXPECT_TRUE(r_shadow_usingdeferredprepass);
  EXPECT_EQ(printed.find("GL_INVALID_"), std::string::npos) << printed;
  for (const char* shot : {"cubeforward", "cubedeferred"}) {
    const auto [red, green] = RedAndGreen(shot);
    EXPECT_GT(red, 10000) << shot;
    EXPECT_GT(green, 2000) << shot;
  }
  EXPECT_LT(Window_Rmse(Engine(), "cubeforward", "cubedeferred"), kRoadTolerance);
  Window_Console("r_shadow_deferred 0; r_shadow_shadowmapping 0; r_shadow_realtime_world 0\n");
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

// Render path 1 has no shaders: the request leaves the forward road with
// stencil shadows as it was.
TEST(WindowDeferredPrepass, RenderPathOneKeepsTheForwardRoad) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
  Window_Console(kStillView);
  Window_RunFor(0.2);
  ASSERT_EQ(R_RenderPath, RENDERPATH_COMBINE);
  const std::string dir = Engine().Path();
  const std::string world = kWorldLight;
  Shot(world + "r_shadow_deferred 0", "path1forward");
  const std::string printed = Shot(world + "r_shadow_deferred 1", "path1deferred");
  EXPECT_FALSE(r_shadow_usingdeferredprepass);
  EXPECT_EQ(r_shadow_prepass.depthtexture, nullptr);
  EXPECT_EQ(r_shadow_shadowmap.shadowmode, SHADOWS_STENCIL);
  EXPECT_EQ(printed.find("glCheckFramebufferStatusEXT"), std::string::npos) << printed;
  const Compare c = Measure(dir, "path1deferred", "path1forward");
  EXPECT_GT(c.mean, 20);
  EXPECT_LT(c.rmse, 1);
  Window_Console("r_shadow_deferred 0; r_shadow_realtime_world 0\n");
}

// minigl-engine has neither framebuffers nor shaders: the same request draws
// the forward road's picture.
TEST(WindowDeferredPrepass, MiniglEngineKeepsTheForwardRoad) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_deferred_prepass_minigl");
  dir.WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir.WriteFile("kv1/maps/x.bsp", BuildRoom());
  dir.WriteFile("kv1/maps/x.rtlights", kLights);
  auto run = [&dir](const std::string& settings, const std::string& shot) {
    std::string still = kStillView;
    still.pop_back();
    Window_ProgramShot(dir, NF_MINIGL_PROGRAM, still + "; " + kWorldLight + settings, "x", shot);
  };
  run("r_shadow_deferred 0", "forward");
  run("r_shadow_deferred 1", "deferred");
  const Compare c = Measure(dir.Path(), "deferred", "forward");
  EXPECT_GT(c.mean, 20) << "still lit";
  EXPECT_LT(c.rmse, 1);
}

}  // namespace
