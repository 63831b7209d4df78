// Particles in a real window under Xvfb: a local game on a builder map, the
// `pointfile` command over a Python-written point file draws its leak beams
// in the next screenshot, `r_drawparticles 0` takes them out of the picture
// and `cl_particles 0` spawns none.
#include <gtest/gtest.h>
#include <string>
#include "client/client.h"
#include "core/python_oracle.h"
#include "effects/particles.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/window_support.h"

namespace {

const char* const kRoom = R"(texture wallw 64 64 flat 79
texture floorf 64 64 flat 63
room 0 0 0 512 512 256 wall wallw floor floorf ceiling wallw
light 256 256 200 level 300
entity info_player_start 64 256 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 100; crosshair 0; "
    "con_notify 0; con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0\n";

const ScratchDir& StartOnMap() {
  static const ScratchDir& dir = Window_StartEngine({.name = "window_particles",
                                                     .files = {{"kv1/maps/x.bsp", Window_BuildMap(kRoom, "x.map.txt")}},
                                                     .settings = kStillView,
                                                     .map = "x"});
  return dir;
}

TEST(WindowParticles, PointFileBeamsShowAndTheSwitchesHideOrSkipThem) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnMap();
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_TRUE(Window_Shot("before"));
  bool ok = false;
  std::string out = RunPython("import os\nos.chdir('" + dir.Path() +
                                  "')\nopen('kv1/maps/x.pts', 'w').write('300 256 60\\n310 256 60\\n320 256 60\\n')\n",
                              &ok);
  ASSERT_TRUE(ok) << out;
  Window_ExpectInOrder(Window_Console("pointfile\n"),
                       {"Reading maps/x.pts...\n", "3 points read (3 particles spawned)\n",
                        "Leak at 300.000000 256.000000 60.000000\n"});
  Window_RunFor(0.1);
  ASSERT_TRUE(Window_Shot("beams"));
  const int shown = Window_Changed(dir, "before", "beams");
  EXPECT_GT(shown, 320 * 240 / 20) << "the beams cross the middle of the view";

  Window_Console("r_drawparticles 0\n");
  ASSERT_TRUE(Window_Shot("hidden"));
  EXPECT_EQ(Window_Changed(dir, "before", "hidden"), 0);
  Window_Console("r_drawparticles 1\n");

  // A new level drops them; with cl_particles 0 the command spawns none.
  Window_Console("cl_particles 0\nmap x\n");
  Window_AwaitSignOn(1.0);
  ASSERT_TRUE(Window_Shot("reloaded"));
  Window_ExpectInOrder(Window_Console("pointfile\n"), {"3 points read (3 particles spawned)\n"});
  int live = 0;
  for (int i = 0; i < cl.particle_count; i++) live += CL_Particles()[i].typeindex != 0;
  EXPECT_EQ(live, 0);
  ASSERT_TRUE(Window_Shot("off"));
  EXPECT_EQ(Window_Changed(dir, "reloaded", "off"), 0);
  Window_Console("cl_particles 1\n");
}

}  // namespace
