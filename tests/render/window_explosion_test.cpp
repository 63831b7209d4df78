// An explosion in a local game on a builder map: the sample program's
// impulse 1 sends the explosion temporary entity where the view meets the
// floor; the next screenshot shows its particles (they vanish with
// r_drawparticles 0) and a decal stays on the floor there.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/python_oracle.h"
#include "effects/decals.h"
#include "effects/particles.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "nfmap.h"
#include "render/render.h"
#include "window_support.h"

namespace {

const char* const kRoom = R"(texture wallw 64 64 flat 79
texture floorf 64 64 flat 8
texture ceilc 64 64 flat 208
room 0 0 0 512 512 256 wall wallw floor floorf ceiling ceilc
light 256 256 200 level 300
entity info_player_start 64 256 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 100; crosshair 0; "
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

const ScratchDir& StartOnRoom() {
  static const ScratchDir* dir = nullptr;
  if (dir) return *dir;
  dir = &HostTest_StartEngine("window_explosion", {"-window", "-width", "320", "-height", "240"});
  NfMapOutput out;
  std::string error;
  EXPECT_TRUE(NfMap_Build(kRoom, "room.map.txt", NfMapOptions{}, &out, &error)) << error;
  dir->WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir->WriteFile("kv1/maps/room.bsp", std::string(out.bsp.begin(), out.bsp.end()));
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\n");
  Cbuf_AddText(kStillView);
  Cbuf_AddText("map room\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  Window_RunFor(1.0);
  return *dir;
}

// Pixels whose colour differs by more than 24 in some channel.
int Changed(const ScratchDir& dir, const std::string& a, const std::string& b) {
  bool ok = false;
  std::string out = RunPython("import numpy as np\nfrom PIL import Image\nimport os\nos.chdir('" + dir.Path() +
                                  "')\n"
                                  "a = np.asarray(Image.open('kv1/screenshots/" + a + ".tga').convert('RGB')).astype(int)\n"
                                  "b = np.asarray(Image.open('kv1/screenshots/" + b + ".tga').convert('RGB')).astype(int)\n"
                                  "print(int((np.abs(a - b).max(axis=2) > 24).sum()))\n",
                              &ok);
  EXPECT_TRUE(ok) << out;
  return atoi(out.c_str());
}

int LiveParticles() {
  const Particle* p = static_cast<const Particle*>(cl.particles);
  int n = 0;
  for (int i = 0; p && i < cl.particle_count; i++) n += p[i].typeindex != 0;
  return n;
}

TEST(WindowExplosion, ParticlesShowInTheNextShotAndADecalStaysOnTheFloor) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnRoom();
  ASSERT_EQ(cls.signon_stage, 4);
  // Look down at the floor ahead.
  cl.view_angles[0] = 30;
  Window_RunFor(0.3);
  ASSERT_TRUE(Window_Shot("before"));
  ASSERT_EQ(LiveParticles(), 0);
  Window_Console("impulse 1\n");
  const double end = host_realtime + 2;
  while (LiveParticles() == 0 && host_realtime < end) Host_RunPass();
  ASSERT_GT(LiveParticles(), 100);
  ASSERT_TRUE(Window_Shot("blast"));

  // The decal lies on the floor (z = 0) about where the view meets it.
  const Decal* decals = static_cast<const Decal*>(cl.decals);
  ASSERT_NE(decals, nullptr);
  int onfloor = 0;
  for (int i = 0; i < cl.decal_count; i++)
    if (decals[i].type && std::fabs(decals[i].org[2]) < 1 && decals[i].org[0] > 64 && decals[i].org[0] < 250 &&
        std::fabs(decals[i].org[1] - 256) < 48 && decals[i].normal[2] > 0.99f)
      onfloor++;
  EXPECT_EQ(onfloor, 1);

  Window_Console("r_drawparticles 0\n");
  ASSERT_TRUE(Window_Shot("decal_only"));
  Window_Console("r_drawparticles 1\n");
  const int particles = Changed(dir, "blast", "decal_only");
  const int decal = Changed(dir, "before", "decal_only");
  EXPECT_GT(particles, 100) << "pixels the particles changed";
  EXPECT_GT(decal, 20) << "pixels the decal changed";
  // The decal stays after the sparks are gone.
  Window_RunFor(1.5);
  EXPECT_EQ(LiveParticles(), 0);
  ASSERT_TRUE(Window_Shot("after"));
  EXPECT_GT(Changed(dir, "before", "after"), 20);
  EXPECT_LT(Changed(dir, "decal_only", "after"), 10);
}

}  // namespace
