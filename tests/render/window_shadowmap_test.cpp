// Shadow maps in a real window under Xvfb: a builder room with a pillar
// beside a real-time world light, drawn on render path 2 with stencil
// volumes and then with each shadow-map texture type. The shadow must show,
// the framebuffer must be complete, and the shadow must lie where the
// stencil volumes put it. minigl-engine (no framebuffers, no shaders) keeps
// drawing with stencil shadows when shadow mapping is asked for.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "nfmap.h"
#include "render/r_shadow.h"
#include "render/r_shadowmap.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/vid.h"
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

std::string BuildRoom() { return Window_BuildMap(kRoom, "room.map.txt"); }

const ScratchDir& Engine() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_shadowmap",
                          .files = {{"kv1/maps/x.bsp", BuildRoom()}, {"kv1/maps/x.rtlights", "0 0 96 400 1 1 1 0\n"}},
                          .settings = kStillView});
  return dir;
}

void Play() {
  Engine();
  Window_Play("x", 0.5);
}

// Pixels at least 30 darker in the first shot than in the second, and
// pixels that differ by 30 or more either way.
struct Compare {
  int darker;
  int differ;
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
                                  "print(int(((b - a) > 30).sum()), int((abs(b - a) >= 30).sum()))\n",
                              &ok);
  EXPECT_TRUE(ok) << out;
  Compare c{};
  EXPECT_EQ(sscanf(out.c_str(), "%d %d", &c.darker, &c.differ), 2) << out;
  return c;
}

TEST(WindowShadowMap, EveryTextureTypeShadowsWhereTheStencilVolumesDo) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("vid_gl13 1; vid_gl20 1; vid_restart\n");
  Window_Console(kStillView);
  Window_RunFor(0.2);
  ASSERT_EQ(R_RenderPath, RENDERPATH_SHADER);
  const std::string dir = Engine().Path();
  Window_Console("r_shadow_realtime_world 1; r_shadow_realtime_world_shadows 0; r_shadow_shadowmapping 0\n");
  ASSERT_TRUE(Window_Shot("unshadowed"));
  Window_Console("r_shadow_realtime_world_shadows 1\n");
  ASSERT_TRUE(Window_Shot("stencil"));
  const Compare stencil = Measure(dir, "stencil", "unshadowed");
  ASSERT_GT(stencil.darker, 300) << "the block's stencil shadow";

  struct Kind {
    const char* name;
    const char* settings;
    int mode;
  } kinds[] = {
      {"map2d", "r_shadow_shadowmapping_texturetype 0", SHADOWS_MAP2D},
      {"maprect", "r_shadow_shadowmapping_texturetype 1", SHADOWS_MAPRECT},
      {"mapcube", "r_shadow_shadowmapping_texturetype 2", SHADOWS_MAPCUBE},
      {"mapauto", "r_shadow_shadowmapping_texturetype -1", -1},
      // Casters drawn each frame through the world's slot instead of
      // the compiled per-side lists.
      {"uncompiled", "r_shadow_shadowmapping_texturetype 0; r_shadow_realtime_world_compile 0", SHADOWS_MAP2D}};
  for (const Kind& k : kinds) {
    const std::string name = k.name;
    const std::string printed = Window_Console((std::string("r_shadow_shadowmapping 1; ") + k.settings + "\n").c_str());
    SCR_RefreshScreen();
    const std::string frame = Window_Console("\n");
    ASSERT_TRUE(Window_Shot(name));
    EXPECT_EQ((printed + frame).find("glCheckFramebufferStatusEXT returned"), std::string::npos) << name;
    EXPECT_EQ(r_shadow_shadowmapping.integer, 1) << name << ": an incomplete framebuffer turns it off";
    ASSERT_TRUE(R_Shadow_ShadowMappingActive()) << name;
    if (k.mode >= 0) {
      EXPECT_EQ(r_shadow_shadowmap.shadowmode, k.mode) << name;
    }
    if (k.mode == SHADOWS_MAPCUBE) {
      EXPECT_NE(r_shadow_maps.cube[r_shadow_shadowmap.lod < 0 ? 0 : r_shadow_shadowmap.lod], nullptr);
    } else if (k.mode == SHADOWS_MAP2D) {
      EXPECT_NE(r_shadow_maps.atlas_2d, nullptr);
      EXPECT_NE(r_shadow_maps.fbo_2d, 0u);
    } else if (k.mode == SHADOWS_MAPRECT) {
      EXPECT_NE(r_shadow_maps.atlas_rect, nullptr);
    }
    const Compare shadow = Measure(dir, name, "unshadowed");
    EXPECT_GT(shadow.darker, stencil.darker / 2) << name << ": the shadow shows";
    // Same place: the two shadows differ only along their edges.
    const Compare against = Measure(dir, name, "stencil");
    EXPECT_LT(against.differ, stencil.darker / 4) << name << ": where the stencil volumes put it";
  }
  Window_Console(
      "r_shadow_shadowmapping 0; r_shadow_shadowmapping_texturetype -1; r_shadow_realtime_world_compile 1; "
      "r_shadow_realtime_world 0\n");
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

// minigl-engine has neither framebuffers nor shaders: the request leaves
// the stencil road, which still shadows.
TEST(WindowShadowMap, MiniglEngineKeepsStencilShadowsWhenShadowMappingIsAsked) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_shadowmap_minigl");
  dir.WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir.WriteFile("kv1/maps/x.bsp", BuildRoom());
  dir.WriteFile("kv1/maps/x.rtlights", "0 0 96 400 1 1 1 0\n");
  auto run = [&dir](const std::string& settings, const std::string& shot) {
    std::string still = kStillView;
    still.pop_back();
    Window_ProgramShot(dir, NF_MINIGL_PROGRAM, still + "; " + settings, "x", shot);
  };
  run("r_shadow_realtime_world 1; r_shadow_realtime_world_shadows 0", "unshadowed");
  run("r_shadow_realtime_world 1; r_shadow_realtime_world_shadows 1; r_shadow_shadowmapping 1", "mapped");
  const Compare c = Measure(dir.Path(), "mapped", "unshadowed");
  EXPECT_GT(c.darker, 300) << "the stencil shadow still shows";
}

}  // namespace
