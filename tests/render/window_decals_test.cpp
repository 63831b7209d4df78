// Entity decals in a local game on a builder map: with cl_decals_newsystem 1
// the sample program's impulse 1 blasts the face of a door; the marks are cut
// into the door's own decal system, darken the next screenshots, and are gone
// once cl_decals_time plus cl_decals_fadetime have passed, on every render
// path.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "client/client.h"
#include "host/host.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "window_support.h"

namespace {

// The door stands across the view, its face at x = 256.
const char* const kRoom = R"(texture wallw 64 64 flat 79
texture floorf 64 64 flat 8
texture doord 64 64 flat 254
room 0 0 0 512 512 256 wall wallw floor floorf ceiling wallw
door 256 160 0 288 352 160 doord
entity info_player_start 64 256 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1; "
    "r_drawparticles 0; cl_decals_newsystem 1; cl_decals_time 3; cl_decals_fadetime 1\n";

// The screenshots are compared below the console's notify line.
constexpr int kBelowNotify = 16;

const ScratchDir& StartOnRoom() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_decals",
                          .files = {{"kv1/maps/room.bsp", Window_BuildMap(kRoom, "room.map.txt")}},
                          .settings = kStillView,
                          .map = "room"});
  return dir;
}

// The door's render entity: the client entity drawing submodel "*1".
RenderEntity* Door() {
  for (int i = 1; i < cl.entity_count; i++) {
    RenderEntity* r = &cl.entities[i].render;
    if (r->model && strcmp(r->model->name, "*1") == 0) return r;
  }
  return nullptr;
}

// Runs the host until the client's clock reaches time (or 10 s pass).
void RunUntilClientTime(double time) {
  const double end = host_realtime + 10;
  while (cl.time < time && host_realtime < end) Host_RunPass();
}

TEST(WindowDecals, MarksStickToTheDoorAndGoAfterTheirTimeAndFade) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnRoom();
  ASSERT_EQ(cls.signon_stage, 4);
  cl.view_angles[0] = 0;
  Window_RunFor(0.3);
  RenderEntity* door = Door();
  ASSERT_NE(door, nullptr);
  ASSERT_TRUE(Window_Shot("before"));
  EXPECT_EQ(door->decal_system.numdecals, 0);

  Window_Console("impulse 1\n");
  const double blast = host_realtime;
  while (door->decal_system.numdecals == 0 && host_realtime < blast + 2) Host_RunPass();
  ASSERT_GT(door->decal_system.numdecals, 0) << "the blast marked the door";
  const double marked_at = cl.time;
  RunUntilClientTime(marked_at + 1);
  ASSERT_TRUE(Window_Shot("marked"));
  const int marked = Window_Changed(dir, "before", "marked", kBelowNotify);
  EXPECT_GT(marked, 50) << "pixels the marks darkened";

  // Still there, unfaded, just before cl_decals_time.
  RunUntilClientTime(marked_at + 2.8);
  ASSERT_TRUE(Window_Shot("aging"));
  EXPECT_GT(door->decal_system.numdecals, 0);
  EXPECT_LT(Window_Changed(dir, "marked", "aging", kBelowNotify), marked / 10 + 5);

  // Gone at cl_decals_time + cl_decals_fadetime (4 seconds of client time).
  const double end = host_realtime + 10;
  while (door->decal_system.numdecals && host_realtime < end) Host_RunPass();
  EXPECT_NEAR(cl.time - marked_at, 4, 0.25);
  ASSERT_TRUE(Window_Shot("gone"));
  EXPECT_EQ(door->decal_system.decals, nullptr);
  EXPECT_LT(Window_Changed(dir, "before", "gone", kBelowNotify), 10);
}

TEST(WindowDecals, MarksDarkenTheDoorOnTheOtherRenderPaths) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnRoom();
  ASSERT_EQ(cls.signon_stage, 4);
  const struct {
    const char* settings;
    int path;
  } paths[] = {{"vid_gl13 0; vid_gl20 0", 0}, {"vid_gl13 1; vid_gl20 1", 2}};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.settings);
    Window_Console((std::string(p.settings) + "; vid_restart\n").c_str());
    ASSERT_EQ(R_RenderPath, p.path);
    Window_Console(kStillView);
    cl.view_angles[0] = 0;
    Window_RunFor(0.3);
    RenderEntity* door = Door();
    ASSERT_NE(door, nullptr);
    ASSERT_TRUE(Window_Shot("path_before"));
    Window_Console("impulse 1\n");
    const double blast = host_realtime;
    while (door->decal_system.numdecals == 0 && host_realtime < blast + 2) Host_RunPass();
    ASSERT_GT(door->decal_system.numdecals, 0);
    RunUntilClientTime(cl.time + 1);
    ASSERT_TRUE(Window_Shot("path_marked"));
    EXPECT_GT(Window_Changed(dir, "path_before", "path_marked", kBelowNotify), 50);
    const double end = host_realtime + 10;
    while (door->decal_system.numdecals && host_realtime < end) Host_RunPass();
    EXPECT_EQ(door->decal_system.numdecals, 0);
  }
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

}  // namespace
