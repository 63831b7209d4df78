// Curved patch tessellation: vertex counts per level, levels from the
// curvature, border agreement between neighbours, evaluation on the
// Bezier surface and the triangle order of a grid.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "model/patch.h"

namespace {

// A 3 x 3 patch on z = 0 whose middle column is pushed by bulge along y.
std::vector<float> Bulged(float bulge, float dx = 0) {
  std::vector<float> p;
  for (int row = 0; row < 3; row++)
    for (int col = 0; col < 3; col++) {
      p.push_back(col * 64.0f + dx);
      p.push_back(row * 64.0f + (col == 1 ? bulge : 0));
      p.push_back(0);
    }
  return p;
}

TEST(Patch, TessellatedCount) {
  struct {
    int points, level, expected;
  } cases[] = {{3, 0, 2}, {3, 1, 3}, {3, 2, 5}, {3, -1, 0}, {5, 0, 3}, {5, 3, 13}};
  for (const auto& c : cases) EXPECT_EQ(Curves_TessellatedCount(c.points, c.level), c.expected) << c.points << " " << c.level;
}

TEST(Patch, LevelFollowsDeviationThresholds) {
  std::vector<float> flat = Bulged(0);
  EXPECT_EQ(Curves_TessellationLevelX(3, 3, 3, flat.data(), 4), 0);
  EXPECT_EQ(Curves_TessellationLevelY(3, 3, 3, flat.data(), 4), 0);
  // Choose the tolerance so that e lands in each band.
  std::vector<float> curved = Bulged(16);
  double deviation = Curves_SquaredDeviation(&curved[0], &curved[3], &curved[6], 3);
  ASSERT_GT(deviation, 0);
  double base = std::pow(deviation / 64, 0.25);  // e at tolerance 1
  struct {
    double e;
    int level;
  } bands[] = {{0.00005, 0}, {0.0002, 1}, {1.99, 1}, {2.01, 2}, {3.99, 2}, {4.01, 3}, {7.99, 3}, {8.01, 4}};
  for (const auto& b : bands) {
    float tolerance = static_cast<float>(base / b.e);
    EXPECT_EQ(Curves_TessellationLevelX(3, 3, 3, curved.data(), tolerance), b.level) << b.e;
  }
  // The bulge runs along rows only: columns stay straight.
  EXPECT_EQ(Curves_TessellationLevelY(3, 3, 3, curved.data(), 0.001f), 0);
}

TEST(Patch, SharedBorderMatchesWithinTolerance) {
  // Patch 2 starts where patch 1 ends at x = 0, so they share a column border.
  for (float offset : {0.05f, 0.06f}) {
    std::vector<float> a = Bulged(16, -128), b = Bulged(0, offset);
    PatchTessellation ta{3, 3, 1, 1, 3, 0}, tb{3, 3, 0, 2, 0, 4};
    int changed = Curves_MatchSharedEdgeTessellation(3, &ta, a.data(), &tb, b.data());
    if (offset <= 0.05f) {
      EXPECT_EQ(changed, 1);
      // A column border: y levels meet at the larger.
      EXPECT_EQ(ta.collision_level_y, 2);
      EXPECT_EQ(tb.collision_level_y, 2);
      EXPECT_EQ(ta.render_level_y, 4);
      EXPECT_EQ(tb.render_level_y, 4);
      EXPECT_EQ(ta.render_level_x, 3);  // across the border nothing changes
      EXPECT_EQ(tb.render_level_x, 0);
      EXPECT_EQ(Curves_MatchSharedEdgeTessellation(3, &ta, a.data(), &tb, b.data()), 0);
    } else {
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(ta.render_level_y, 0);
    }
  }
}

TEST(Patch, EvaluationLiesOnTheBezierSurface) {
  std::vector<float> p = Bulged(64);
  const int level = 2, count = Curves_TessellatedCount(3, level);  // 5 x 5
  std::vector<float> out(static_cast<size_t>(count * count * 3), -1);
  Curves_TessellatePatch(3, 12, out.data(), 3, 3, 12, p.data(), level, level);
  for (int row = 0; row < count; row++)
    for (int col = 0; col < count; col++) {
      double s = col / 4.0, t = row / 4.0;
      const float* v = &out[static_cast<size_t>((row * count + col) * 3)];
      EXPECT_NEAR(v[0], 128 * s, 1e-4);
      EXPECT_NEAR(v[1], 128 * t + 64 * 2 * s * (1 - s), 1e-4);
      EXPECT_EQ(v[2], 0);
    }
  // Level 0 keeps the block corners only.
  std::vector<float> corners(12, -1);
  Curves_TessellatePatch(3, 12, corners.data(), 3, 3, 12, p.data(), 0, 0);
  EXPECT_EQ(std::vector<float>(corners.begin(), corners.end()),
            (std::vector<float>{0, 0, 0, 128, 0, 0, 0, 128, 0, 128, 128, 0}));
}

TEST(Patch, TriangleOrderAndWinding) {
  int32_t two[6];
  Curves_BuildTriangleElements(two, 2, 2, 10);
  EXPECT_EQ(std::vector<int32_t>(two, two + 6), (std::vector<int32_t>{10, 12, 11, 12, 13, 11}));
  // A 3 x 3 grid: the second row of cells runs right to left.
  int32_t grid[24];
  Curves_BuildTriangleElements(grid, 3, 3, 0);
  EXPECT_EQ(std::vector<int32_t>(grid, grid + 24),
            (std::vector<int32_t>{0, 3, 1, 3, 4, 1, 1, 4, 2, 4, 5, 2, 7, 8, 5, 4, 7, 5, 6, 7, 4, 3, 6, 4}));
}

}  // namespace
