// A real-time light far from the world's origin lights the floor around
// itself on the shader path as on the fixed-function path: the surface
// shader's light matrix reaches GL the way round the shader reads it.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "client/client.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/gl_entry.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "window_support.h"

namespace {

// A grey room (with a small box behind the player: the light query needs
// more than the room's own leaf); the player at the west end looks east, the
// light stands off to the right of the view, far from the origin.
const char* const kRoom = R"(texture grey 64 64 flat 15
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
box -480 200 0 -448 240 96 grey
entity info_player_start -320 0 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; r_fullbright 0; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1; "
    "r_shadow_realtime_world_lightmaps 0\n";

const ScratchDir& Engine() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_light_placement",
                          .files = {{"kv1/maps/far.bsp", Window_BuildMap(kRoom, "room.map.txt")},
                                    {"kv1/maps/far.rtlights", "!250 -150 64 300 1 1 1 0\n"}},
                          .settings = kStillView});
  return dir;
}

// Mean column and row of the lit floor pixels, and their number.
struct Lit {
  double count, x, y;
};
Lit Measure(const std::string& name) {
  const std::string out =
      Window_Numpy(Engine(), "p = shot('" + name +
                                 "', 'L')\n"
                                 "ys, xs = np.nonzero(p > 20)\n"
                                 "print(len(xs), xs.mean() if len(xs) else 0, ys.mean() if len(ys) else 0)\n");
  Lit lit{};
  EXPECT_EQ(sscanf(out.c_str(), "%lf %lf %lf", &lit.count, &lit.x, &lit.y), 3) << out;
  return lit;
}

TEST(WindowLightPlacement, ShaderPathLightsWhereTheFixedFunctionPathDoes) {
  NF_SKIP_WITHOUT_DISPLAY();
  Lit lit[2];
  const char* paths[2] = {"vid_gl13 1; vid_gl20 0", "vid_gl13 1; vid_gl20 1"};
  for (int i = 0; i < 2; i++) {
    Engine();
    Window_Play("far", 0.5);
    ASSERT_EQ(cls.signon_stage, 4);
    Window_Console((std::string(paths[i]) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    ASSERT_EQ(R_RenderPath, i == 0 ? RENDERPATH_COMBINE : RENDERPATH_SHADER);
    ASSERT_EQ(R_Shadow_WorldLightSpan(), 1u);
    const std::string name = "path" + std::to_string(R_RenderPath);
    Window_Console("r_shadow_realtime_world 1\n");
    ASSERT_TRUE(Window_Shot(name));
    Window_Console("r_shadow_realtime_world 0\n");
    lit[i] = Measure(name);
  }
  // The light is right of the view: both paths light the right half.
  EXPECT_GT(lit[0].count, 500);
  EXPECT_GT(lit[0].x, 160);
  EXPECT_NEAR(lit[1].count, lit[0].count, 0.6 * lit[0].count);
  EXPECT_NEAR(lit[1].x, lit[0].x, 8);
  EXPECT_NEAR(lit[1].y, lit[0].y, 8);
  Window_Console("vid_gl13 1; vid_gl20 0; r_shadow_realtime_world 0; vid_restart\n");
}

}  // namespace
