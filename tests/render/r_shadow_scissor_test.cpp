// The light scissor through a hand-made projection: a 1000 x 600 view where
// window x = (x / w + 1) x 500 and y grows downward, w being the point's
// depth (perspective) or 1 (flat).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "render/r_shadow.h"
#include "render/render.h"
#include "support/engine_harness.h"

namespace {
class LightScissorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    saved_view_ = r_view.view;
    ViewDef& v = r_view.view;
    v.origin[0] = v.origin[1] = 0;
    v.origin[2] = -10;
    // Near plane z = 0.1, facing +z.
    v.frustum[4] = Plane{{0, 0, 1}, 0.1f, 2, 0};
    v.viewport = Viewport{};
    v.viewport.x = v.viewport.y = 0;
    v.viewport.width = 1000;
    v.viewport.height = 600;
    v.viewport.depth = 1;
    Matrix4_CreateIdentity(&v.viewport.viewmatrix);
    Matrix4_CreateIdentity(&v.viewport.projectmatrix);
    for (int i = 0; i < 4; i++) r_shadow_lightscissor[i] = 1000 + i;
    r_view.stats.lights_scissored = 0;
  }
  void TearDown() override { r_view.view = saved_view_; }
  void Perspective() {
    // w = z, so points behind the eye (z < 0) would land mirrored.
    Matrix4& p = r_view.view.viewport.projectmatrix;
    p.m[3][2] = 1;
    p.m[3][3] = 0;
  }
  // World x, y of a flat-projected window point.
  static float X(float window) { return window / 500 - 1; }
  static float Y(float window) { return 1 - window / 300; }
  ViewDef saved_view_;
};
}  // namespace

TEST_F(LightScissorTest, WidensColumnsAndConvertsRows) {
  const float mins[3] = {X(100.4f), Y(400.7f), 0.2f}, maxs[3] = {X(200.6f), Y(300.2f), 0.5f};
  ASSERT_EQ(R_Shadow_ComputeLightScissor(mins, maxs), 0);
  // Left 99, right 201; bottom 600 - trunc(399.7) = 201, top 600 - trunc(301.2) = 299.
  EXPECT_EQ(r_shadow_lightscissor[0], 99);
  EXPECT_EQ(r_shadow_lightscissor[1], 201);
  EXPECT_EQ(r_shadow_lightscissor[2], 102);
  EXPECT_EQ(r_shadow_lightscissor[3], 98);
  EXPECT_EQ(r_view.stats.lights_scissored, 1);
}

TEST_F(LightScissorTest, ViewAboveTheWindowBottomKeepsItsRows) {
  // A 300-pixel view starting 100 pixels above the window bottom: the box
  // covers its upper half, GL rows 250..400.
  Viewport& v = r_view.view.viewport;
  v.y = 100;
  v.height = 300;
  const float mins[3] = {-0.5f, 0.0f, 1}, maxs[3] = {0.5f, 1.0f, 2};
  ASSERT_EQ(R_Shadow_ComputeLightScissor(mins, maxs), 0);
  EXPECT_EQ(r_shadow_lightscissor[1], 251);
  EXPECT_EQ(r_shadow_lightscissor[1] + r_shadow_lightscissor[3], 399);
}

TEST_F(LightScissorTest, SkipsOrKeepsTheScissorWithoutNarrowing) {
  struct Case {
    const char* what;
    float mins[3], maxs[3];
    int result;
  } cases[] = {
      {"eye inside the box", {-1, -1, -20}, {1, 1, 0}, 0},
      {"eye on the box face", {-1, -1, -10}, {1, 1, 0}, 0},
      {"box behind the near plane", {-1, -1, -5}, {1, 1, 0.05f}, 1},
      {"box left of the view", {X(-300), -0.5f, 1}, {X(-100), 0.5f, 2}, 1},
      {"box below the view", {-0.5f, Y(900), 1}, {0.5f, Y(700), 2}, 1},
      // Projected far past any integer: clamped as floats before conversion
      // (the rows' conversion overflowed an int).
      {"box far above the view", {-0.5f, 1e29f, 1}, {0.5f, 1e30f, 2}, 1},
      {"box far left of the view", {-1e30f, -0.5f, 1}, {-1e29f, 0.5f, 2}, 1},
      {"box of NaN", {NAN, NAN, NAN}, {NAN, NAN, NAN}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(R_Shadow_ComputeLightScissor(c.mins, c.maxs), c.result) << c.what;
    for (int i = 0; i < 4; i++) EXPECT_EQ(r_shadow_lightscissor[i], 1000 + i) << c.what;
  }
  EXPECT_EQ(r_view.stats.lights_scissored, 0);
}

TEST_F(LightScissorTest, StraddlingBoxProjectsOnlyWhatIsBeyondTheNearPlane) {
  Perspective();
  // At z = 1 the box spans window x 600..650; its near-plane crossings at
  // z = 0.1 reach past the right edge. The corners at z = -1 would land at
  // 350..400 if they were projected.
  const float mins[3] = {0.2f, -0.1f, -1}, maxs[3] = {0.3f, 0.1f, 1};
  ASSERT_EQ(R_Shadow_ComputeLightScissor(mins, maxs), 0);
  EXPECT_EQ(r_shadow_lightscissor[0], 599);
  EXPECT_EQ(r_shadow_lightscissor[0] + r_shadow_lightscissor[2], 1000);
}
