// The light editor in a real window under Xvfb, on a builder room: the
// cursor lands on the wall the player looks at, snapped to the grid (or not
// snapped with grid 0); a spawned and saved light is one short line that
// Python reads; looking picks a light unless a box hides it or it lies far
// off the view direction; the sprites and the properties panel show while
// editing and go with r_editlights 0.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/r_editlights.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "window_support.h"

namespace {

// A flat room, a box to the left of the view, the player looking along +x
// at the far wall (x = 512).
const char* const kRoom = R"(texture grey 64 64 flat 8
texture dark 64 64 flat 2
room -512 -256 0 512 256 256 wall grey floor dark ceiling dark
box 0 60 0 64 100 96 grey
entity info_player_start -320 0 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

const ScratchDir& Engine() {
  static const ScratchDir* dir = nullptr;
  if (dir) return *dir;
  dir = &Window_StartEngine({.name = "window_editlights",
                             .files = {{"kv1/maps/ed.bsp", Window_BuildMap(kRoom, "ed.map.txt")}},
                             .settings = kStillView,
                             .args = {"-window", "-width", "640", "-height", "480"}});
  Window_Play("ed", 0.5);
  return *dir;
}

float Snap4(float c) { return std::floor(c / 4 + 0.5f) * 4; }

LightSource* LightAt(float x, float y, float z) {
  const float origin[3] = {x, y, z}, angles[3] = {0, 0, 0}, color[3] = {1, 1, 1};
  LightSource* light = R_Shadow_AllocWorldLight();
  R_Shadow_NewWorldLight(light, origin, angles, color, 0, 1, nullptr, LIGHTFLAG_REALTIMEMODE, 200, 0, 0.25f, 0, 1, 1);
  return light;
}

TEST(WindowEditLights, CursorOnTheWallSpawnSaveAndGridZero) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_editlights_clear; r_editlights 1; r_editlights_cursorgrid 4\n");
  Window_RunFor(0.2);
  const ViewDef& view = r_view.view;
  ASSERT_NEAR(view.forward[0], 1, 1e-3);
  // The wall at x = 512, pushed off it by 4 along its normal, on the grid.
  const float expected[3] = {508, Snap4(view.origin[1]), Snap4(view.origin[2])};
  const float* cursor = r_editlights_state.cursorlocation;
  for (int k = 0; k < 3; k++) EXPECT_NEAR(cursor[k], expected[k], 1e-3) << k;

  EXPECT_EQ(Window_Console("r_editlights_spawn; r_editlights_save\n"), "");
  bool ok = false;
  const std::string out = RunPython("lines = open('" + dir.Path() + "/kv1/maps/ed.rtlights').read().split('\\n')\n"
                                    "assert lines[-1] == '', lines\n"
                                    "assert len(lines) == 2, lines\n"
                                    "f = lines[0].split(' ')\n"
                                    "assert len(f) == 8, f\n"
                                    "assert f[3] == '200.000000' and f[4:7] == ['1.000000'] * 3 and f[7] == '0', f\n"
                                    "assert all(float(c) % 4 == 0 for c in f[:3]), f\n"
                                    "print(' '.join(f[:3]))\n",
                                    &ok);
  ASSERT_TRUE(ok) << out;
  float saved[3];
  ASSERT_EQ(sscanf(out.c_str(), "%f %f %f", &saved[0], &saved[1], &saved[2]), 3) << out;
  for (int k = 0; k < 3; k++) EXPECT_EQ(saved[k], expected[k]) << k;

  // Grid 0: no snapping, and no NaN.
  Window_Console("r_editlights_cursorgrid 0\n");
  Window_RunFor(0.1);
  for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(cursor[k])) << k;
  EXPECT_NEAR(cursor[0], 508, 0.1);
  EXPECT_NEAR(cursor[2], view.origin[2], 1e-2);
  // Nothing hit within the cursor distance: the cursor goes to 0 0 0.
  Window_Console("r_editlights_cursordistance 100\n");
  Window_RunFor(0.1);
  for (int k = 0; k < 3; k++) EXPECT_EQ(cursor[k], 0) << k;
  Window_Console("r_editlights_cursordistance 1024; r_editlights_cursorgrid 4; r_editlights_clear; r_editlights 0\n");
}

TEST(WindowEditLights, LookingPicksTheVisibleLightInTheViewDirection) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_editlights_clear; r_editlights 1\n");
  Window_RunFor(0.1);
  const float* eye = r_view.view.origin;
  // Twice as far as the box's centre along the line through it: hidden by
  // the box although it lies 13 degrees off the view direction.
  const float through[3] = {32 - eye[0], 80 - eye[1], 48 - eye[2]};
  LightSource* hidden = LightAt(eye[0] + 2 * through[0], eye[1] + 2 * through[1], eye[2] + 2 * through[2]);
  LightSource* wide = LightAt(eye[0] + 300, eye[1] - 200, eye[2]);  // 34 degrees off
  Window_RunFor(0.1);
  EXPECT_EQ(r_shadow_selectedlight, nullptr);
  // The same angle on the open side is picked.
  LightSource* open = LightAt(eye[0] + 2 * through[0], eye[1] - 2 * through[1], eye[2] + 2 * through[2]);
  Window_RunFor(0.1);
  EXPECT_EQ(r_shadow_selectedlight, open);
  EXPECT_EQ(open->selected, 1);
  EXPECT_EQ(hidden->selected + wide->selected, 0);
  // Straight ahead and nearer wins.
  LightSource* ahead = LightAt(eye[0] + 200, eye[1], eye[2]);
  Window_RunFor(0.1);
  EXPECT_EQ(r_shadow_selectedlight, ahead);
  EXPECT_EQ(open->selected, 0);
  // Editing off deselects at the next view; back on selects again.
  Window_Console("r_editlights 0\n");
  Window_RunFor(0.1);
  EXPECT_EQ(r_shadow_selectedlight, nullptr);
  EXPECT_EQ(ahead->selected, 0);
  Window_Console("r_editlights 1\n");
  Window_RunFor(0.1);
  EXPECT_EQ(r_shadow_selectedlight, ahead);
  Window_Console("r_editlights_clear; r_editlights 0\n");
}

TEST(WindowEditLights, SpritesAndPanelShowWhileEditing) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_editlights_clear; r_editlights 1\n");
  Window_RunFor(0.1);
  const float* eye = r_view.view.origin;
  LightAt(eye[0] + 200, eye[1], eye[2]);
  Window_RunFor(0.1);
  ASSERT_NE(r_shadow_selectedlight, nullptr);
  ASSERT_TRUE(Window_Shot("editing"));
  Window_Console("r_editlights 0\n");
  ASSERT_TRUE(Window_Shot("plain"));
  // The sprite at the centre of the view; the panel in the top right
  // corner (x from 640 - 245, y to 155): a dark rectangle with white text.
  bool ok = false;
  const std::string out = RunPython(
      "import numpy as np\nfrom PIL import Image\nimport os\nos.chdir('" + dir.Path() +
          "/kv1/screenshots')\n"
          "a = np.asarray(Image.open('editing.tga').convert('L')).astype(float)\n"
          "b = np.asarray(Image.open('plain.tga').convert('L')).astype(float)\n"
          "centre = int((np.abs(a[225:255, 305:335] - b[225:255, 305:335]) > 40).sum())\n"
          "pa, pb = a[2:150, 400:636], b[2:150, 400:636]\n"
          "print(centre, (pa < 0.4 * pb).mean(), int((pa - pb > 60).sum()))\n",
      &ok);
  ASSERT_TRUE(ok) << out;
  int centre, brighter;
  double darkened;
  ASSERT_EQ(sscanf(out.c_str(), "%d %lf %d", &centre, &darkened, &brighter), 3) << out;
  EXPECT_GT(centre, 30) << out;     // the light, selection and cursor sprites
  EXPECT_GT(darkened, 0.8) << out;  // the black rectangle at alpha 0.75
  EXPECT_GT(brighter, 200) << out;  // the text
  Window_Console("r_editlights_clear\n");
}

}  // namespace
