// An explosion in a local game on a builder map: the sample program's
// impulse 1 sends the explosion temporary entity where the view meets the
// floor; the next screenshot shows its particles (they vanish with
// r_drawparticles 0) and a decal stays on the floor there.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "client/client.h"
#include "effects/decals.h"
#include "effects/particles.h"
#include "host/host.h"
#include "hud/screen.h"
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
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_explosion",
                          .files = {{"kv1/maps/room.bsp", Window_BuildMap(kRoom, "room.map.txt")}},
                          .settings = kStillView,
                          .map = "room"});
  return dir;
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
  const int particles = Window_Changed(dir, "blast", "decal_only");
  const int decal = Window_Changed(dir, "before", "decal_only");
  EXPECT_GT(particles, 100) << "pixels the particles changed";
  EXPECT_GT(decal, 20) << "pixels the decal changed";
  // The decal stays after the sparks are gone.
  Window_RunFor(1.5);
  EXPECT_EQ(LiveParticles(), 0);
  ASSERT_TRUE(Window_Shot("after"));
  EXPECT_GT(Window_Changed(dir, "before", "after"), 20);
  EXPECT_LT(Window_Changed(dir, "decal_only", "after"), 10);
}

}  // namespace
