// The view calculation on a signed-on client without a world: the colour
// shift commands and the view blend, the damage flash and kick, the strafe
// roll, view bob while running, stair smoothing and the pitch drift.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "client/cl_test_support.h"
#include "core/matrix.h"
#include "hud/screen.h"
#include "render/render.h"

namespace {
void StartView() {
  static bool started;
  ClTest_NewLevel(PROTOCOL_NF7);
  if (!started) V_InitModule();
  started = true;
  cl.stats[STAT_HEALTH] = 100;
  cl.stats[STAT_VIEWHEIGHT] = 22;
  cl.view_entity = 1;
  Matrix4_CreateTranslate(&cl.entities[1].render.matrix, 0, 0, 100);
  Matrix4_CreateIdentity(&cl.entities[1].render.inverse_matrix);
  cl.entities[1].current.active = 1;
}

std::string Console(const char* text) {
  ConsoleCapture console;
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
  return console.Text();
}

float ViewZ() {
  float origin[3];
  Matrix4_OriginFromMatrix(&r_view.view.matrix, origin);
  return origin[2];
}
}  // namespace

TEST(View, BonusFlashAndCustomTint) {
  StartView();
  struct Row {
    const char* command;
    float r, g, b, percent, fade;
  } rows[] = {{"bf\n", 215, 186, 69, 50, 100}, {"bf 1 0 0\n", 255, 0, 0, 50, 100}, {"bf 0 1 0 0.5 0.2\n", 0, 255, 0, 127.5f, 51}};
  for (const Row& row : rows) {
    Console(row.command);
    const ColorShift& bonus = cl.cshifts[2];
    EXPECT_FLOAT_EQ(bonus.destcolor[0], row.r) << row.command;
    EXPECT_FLOAT_EQ(bonus.destcolor[1], row.g) << row.command;
    EXPECT_FLOAT_EQ(bonus.destcolor[2], row.b) << row.command;
    EXPECT_FLOAT_EQ(bonus.percent, row.percent) << row.command;
    EXPECT_FLOAT_EQ(bonus.fade_rate, row.fade) << row.command;
  }
  EXPECT_EQ(Console("bf 1\n"), "usage:\nbf, or bf R G B [A [alphafade]]\n");
  // Only a custom tint of half strength: the blend is its colour at alpha 0.5.
  cl.cshifts[2].percent = 0;
  Console("v_cshift 255 0 51 127.5\n");
  V_ComputeViewBlend();
  EXPECT_FLOAT_EQ(r_view.blend[0], 1);
  EXPECT_FLOAT_EQ(r_view.blend[1], 0);
  EXPECT_FLOAT_EQ(r_view.blend[2], 0.2f);
  EXPECT_FLOAT_EQ(r_view.blend[3], 0.5f);
  // The bonus flash decays by its fade rate each second.
  Console("v_cshift 0 0 0 0\nbf\n");
  V_DecayColorShift();
  cl.time += 0.25;
  V_DecayColorShift();
  EXPECT_FLOAT_EQ(cl.cshifts[2].percent, 25);
  cl.time += 1;
  V_DecayColorShift();
  EXPECT_FLOAT_EQ(cl.cshifts[2].percent, 0);
}

TEST(View, DamageFlashColourAndKick) {
  StartView();
  float from[3] = {0, 100, 0};
  V_ParseDamage(0, 10, from);  // count is at least 10
  EXPECT_FLOAT_EQ(cl.cshifts[1].percent, 30);
  EXPECT_FLOAT_EQ(cl.cshifts[1].fade_rate, 150);
  EXPECT_FLOAT_EQ(cl.cshifts[1].destcolor[0], 255);
  EXPECT_FLOAT_EQ(cl.cshifts[1].destcolor[1], 0);
  EXPECT_FLOAT_EQ(v_dmg_time, 0.5f);
  EXPECT_FLOAT_EQ(v_dmg_roll, 10 * 1 * 0.6f);  // from the side
  EXPECT_FLOAT_EQ(v_dmg_pitch, 0);
  V_ParseDamage(100, 10, from);
  EXPECT_FLOAT_EQ(cl.cshifts[1].percent, 150);  // limited
  EXPECT_FLOAT_EQ(cl.cshifts[1].destcolor[0], 200);
  V_ParseDamage(5, 10, from);
  EXPECT_FLOAT_EQ(cl.cshifts[1].destcolor[0], 220);
  Console("v_kicktime 0\n");
  V_ParseDamage(0, 50, from);
  EXPECT_FLOAT_EQ(v_dmg_time, 0);
  V_ComputeView();  // no kick, no division by zero
  EXPECT_FALSE(std::isnan(ViewZ()));
  Console("v_kicktime 0.5\n");
}

TEST(View, StrafeRollFollowsTheSideSpeed) {
  StartView();
  const float angles[3] = {0, 0, 0};
  struct Row {
    float side_velocity, roll;
  } rows[] = {{-100, 1}, {-400, 2}, {100, -1}, {0, 0}};
  for (const Row& row : rows) {
    const float velocity[3] = {0, row.side_velocity, 0};  // right is -y at yaw 0
    EXPECT_FLOAT_EQ(V_RollFromVelocity(angles, velocity), row.roll) << row.side_velocity;
  }
}

TEST(View, RunningBobsWithinItsLimitsAndStandingDoesNot) {
  StartView();
  cl.onground = true;
  cl.stairsmoothz = 100;  // already level with the entity
  cl.time = 10;
  V_ComputeView();
  EXPECT_FLOAT_EQ(ViewZ(), 122);
  cl.velocity[0] = 320;
  float low = 1e9f, high = -1e9f;
  for (int i = 0; i < 60; i++) {
    cl.time += 0.01;
    V_ComputeView();
    low = std::min(low, ViewZ() - 122);
    high = std::max(high, ViewZ() - 122);
  }
  EXPECT_GE(low, -7);
  EXPECT_LE(high, 4);
  EXPECT_FLOAT_EQ(high, 4);  // b = 6.4 reaches the upper limit
  EXPECT_LT(low, 0);
  cl.velocity[0] = 0;
}

TEST(View, StairStepsAreSmoothedAndLimitedTo16Units) {
  StartView();
  cl.onground = true;
  cl.time = 20;
  V_ComputeView();
  Matrix4_CreateTranslate(&cl.entities[1].render.matrix, 0, 0, 140);  // a 40-unit step up
  cl.time += 0.05;
  V_ComputeView();
  EXPECT_FLOAT_EQ(ViewZ(), 140 - 16 + 22);
  cl.time += 0.05;
  V_ComputeView();
  EXPECT_FLOAT_EQ(ViewZ(), 140 - 16 + 8 + 22);  // 160 units a second
  cl.onground = false;
  cl.time += 0.01;
  V_ComputeView();
  EXPECT_FLOAT_EQ(ViewZ(), 162);
}

TEST(View, PitchDriftStartsAfterRunningAndStopsAtTheIdealPitch) {
  StartView();
  cl.onground = true;
  cl.time = 30;
  cl.view_angles[0] = 10;
  cl.idealpitch = 0;
  V_StopPitchDrift();
  V_CenterViewCommand();  // stopped at this very time: ignored
  EXPECT_TRUE(cl.nodrift);
  cl.time += 0.1;
  V_CenterViewCommand();
  EXPECT_FALSE(cl.nodrift);
  EXPECT_FLOAT_EQ(cl.pitchvel, 500);
  for (int i = 0; i < 20 && cl.view_angles[0] != 0; i++) {
    cl.previous_time = cl.time;
    cl.time += 0.01;
    V_UpdatePitchDrift();
  }
  EXPECT_FLOAT_EQ(cl.view_angles[0], 0);
  EXPECT_FLOAT_EQ(cl.pitchvel, 0);
}
