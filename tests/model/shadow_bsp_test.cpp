// The shadow-volume tree around a light at the origin: a first occluder,
// queries behind it, partly behind it and on it, a repeated occluder, a
// tree without room, and polygons of more points than a polygon holds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/shadow_bsp.h"

namespace {

const float kOrigin[3] = {0, 0, 0};

// A triangle in the plane x = depth facing the light, in the +x +y +z
// quadrant, spanning y and z from lo to hi.
std::vector<float> Triangle(float depth, float lo, float hi) {
  return {depth, lo, lo, depth, hi, lo, depth, lo, hi};
}

class ShadowTree : public ::testing::Test {
 protected:
  void SetUp() override { ShadowBsp_Create(&bsp_, kOrigin, 64, nodes_); }
  int Insert(const std::vector<float>& points, bool occluder) {
    return ShadowBsp_InsertPolygon(&bsp_, static_cast<int>(points.size() / 3), points.data(), occluder, nullptr,
                                   nullptr, 0);
  }
  ShadowBsp bsp_;
  ShadowBspNode nodes_[64];
};

TEST_F(ShadowTree, CreateSplitsSpaceIntoFourQuadrants) {
  const float origin[3] = {5, -3, 2};
  ShadowBsp_Create(&bsp_, origin, 64, nodes_);
  EXPECT_EQ(bsp_.node_count, 3);
  EXPECT_EQ(nodes_[0].parent, -1);
  EXPECT_EQ(nodes_[0].children[0], 1);
  EXPECT_EQ(nodes_[0].children[1], 2);
  EXPECT_EQ(nodes_[0].plane[0], 1);
  EXPECT_EQ(nodes_[0].plane[3], 5);
  for (int n : {1, 2}) {
    EXPECT_EQ(nodes_[n].parent, 0);
    EXPECT_EQ(nodes_[n].plane[1], 1);
    EXPECT_EQ(nodes_[n].plane[3], -3);
    EXPECT_EQ(nodes_[n].children[0], SHADOWBSP_EMPTY);
    EXPECT_EQ(nodes_[n].children[1], SHADOWBSP_EMPTY);
  }
  EXPECT_EQ(ShadowBsp_InsertPolygon(&bsp_, 0, nullptr, true, nullptr, nullptr, 0), 0);
}

TEST_F(ShadowTree, OccluderShadowsWhatLiesBehindIt) {
  const std::vector<float> occluder = Triangle(10, 1, 9);
  EXPECT_EQ(Insert(occluder, true), SHADOWBSP_LIT);
  EXPECT_EQ(bsp_.node_count, 7) << "three edge planes and the face plane";
  EXPECT_EQ(bsp_.occluders_accepted, 1);
  EXPECT_EQ(bsp_.occluder_fragments_lit, 1);
  // The face plane's front is lit, its back solid; the light is in front.
  const ShadowBspNode& face = nodes_[6];
  EXPECT_EQ(face.children[0], SHADOWBSP_EMPTY);
  EXPECT_EQ(face.children[1], SHADOWBSP_SOLID);
  EXPECT_GT(face.plane[0] * 0 - face.plane[3], 0.0f);

  // On its own face plane a query goes on to the lit side.
  EXPECT_EQ(Insert(occluder, false), SHADOWBSP_LIT);
  // The same triangle twice as far away lies wholly in the shadow; one
  // reaching out of the shadow's side is both; one beside it is lit.
  EXPECT_EQ(Insert(Triangle(20, 3, 10), false), SHADOWBSP_SHADOWED);
  EXPECT_EQ(Insert(Triangle(20, 3, 40), false), SHADOWBSP_SHADOWED | SHADOWBSP_LIT);
  EXPECT_EQ(Insert(Triangle(20, 30, 40), false), SHADOWBSP_LIT);
  // In front of the occluder nothing is shadowed.
  EXPECT_EQ(Insert(Triangle(5, 1, 4), false), SHADOWBSP_LIT);
  EXPECT_EQ(bsp_.queries_rejected, 1);
  EXPECT_EQ(bsp_.queries_accepted, 4);
  EXPECT_GE(bsp_.query_fragments_shadowed, 2);

  // Inserted again, the occluder lies in its own face plane: nothing new.
  EXPECT_EQ(Insert(occluder, true), SHADOWBSP_SHADOWED);
  EXPECT_EQ(bsp_.node_count, 7);
  EXPECT_EQ(bsp_.occluders_rejected, 1);
}

TEST_F(ShadowTree, OccluderAcrossQuadrantsIsSplitAndStillShadows) {
  // A square at x = 10 around the light's axis crosses the y plane and is
  // inserted as two fragments, each with its own volume.
  const std::vector<float> square = {10, -8, -8, 10, 8, -8, 10, 8, 8, 10, -8, 8};
  EXPECT_EQ(Insert(square, true), SHADOWBSP_LIT);
  EXPECT_EQ(bsp_.occluder_fragments_lit, 2);
  EXPECT_EQ(Insert({20, -4, -4, 20, 4, -4, 20, 4, 4, 20, -4, 4}, false), SHADOWBSP_SHADOWED);
  EXPECT_EQ(Insert({20, -40, -4, 20, 40, -4, 20, 40, 4, 20, -40, 4}, false), SHADOWBSP_SHADOWED | SHADOWBSP_LIT);
}

TEST_F(ShadowTree, FullTreeReportsOccludersLitAndAddsNothing) {
  ShadowBsp_Create(&bsp_, kOrigin, 3, nodes_);
  EXPECT_EQ(Insert(Triangle(10, 1, 9), true), SHADOWBSP_LIT);
  EXPECT_EQ(bsp_.out_of_nodes, 1);
  EXPECT_EQ(bsp_.node_count, 3);
  EXPECT_EQ(Insert(Triangle(20, 3, 8), false), SHADOWBSP_LIT) << "nothing casts a shadow";
  ShadowBsp_Create(&bsp_, kOrigin, 64, nodes_);
  EXPECT_EQ(bsp_.out_of_nodes, 0) << "a new tree clears the flag";
}

TEST_F(ShadowTree, PolygonsKeepAtMostSixteenPoints) {
  // A 40-point circle in one quadrant goes down as its first 16 points.
  std::vector<float> circle;
  for (int i = 0; i < 40; i++) {
    const float a = 6.2831853f * static_cast<float>(i) / 40.0f;
    circle.insert(circle.end(), {10, 20 + 5 * std::cos(a), 20 + 5 * std::sin(a)});
  }
  int seen = 0;
  auto count = [](void* pointer, int, ShadowBsp*, int points, const float*) {
    *static_cast<int*>(pointer) = points;
  };
  EXPECT_EQ(ShadowBsp_InsertPolygon(&bsp_, 40, circle.data(), true, count, &seen, 0), SHADOWBSP_LIT);
  EXPECT_EQ(seen, SHADOWBSP_MAX_POINTS);
  EXPECT_EQ(bsp_.node_count, 3 + 16 + 1);
  // A polygon split many times never holds more than 16 points: a fan of
  // 16 points across both planes through the light.
  std::vector<float> fan;
  for (int i = 0; i < 16; i++) {
    const float a = 6.2831853f * static_cast<float>(i) / 16.0f;
    fan.insert(fan.end(), {30, 12 * std::cos(a), 12 * std::sin(a)});
  }
  seen = 0;
  EXPECT_NE(ShadowBsp_InsertPolygon(&bsp_, 16, fan.data(), false, count, &seen, 0), 0);
  EXPECT_LE(seen, SHADOWBSP_MAX_POINTS);
}

TEST(ShadowBspPlane, PlaneFromPoints) {
  float plane[4];
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 3}, c[3] = {0, 1, 3};
  ShadowBsp_PlaneFromPoints(plane, a, b, c);
  EXPECT_NEAR(plane[2], 1 / std::sqrt(19.0f), 1e-6f);
  EXPECT_NEAR(plane[3], plane[0] * 1 + plane[2] * 3, 1e-6f);
  const float d[3] = {2, 0, 6};
  ShadowBsp_PlaneFromPoints(plane, a, b, d);  // collinear: zero normal
  EXPECT_EQ(plane[0], 0);
  EXPECT_EQ(plane[1], 0);
  EXPECT_EQ(plane[2], 0);
  EXPECT_EQ(plane[3], 0);
}

}  // namespace
