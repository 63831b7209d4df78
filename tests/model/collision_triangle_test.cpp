// Sweeps of lines and boxes against triangles and triangle meshes: the front
// side only, the grid snap, degenerate triangles and the box culling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/cvar.h"
#include "model/collision.h"
#include "support/engine_harness.h"

namespace {

TraceResult FreshTrace(int mask) {
  TraceResult trace;
  std::memset(&trace, 0, sizeof(trace));
  trace.fraction = 1;
  trace.contact_fraction = 1;
  trace.hitcontentsmask = mask;
  return trace;
}

class CollisionTriangleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    Collision_RegisterCvars();
  }
  void TearDown() override { Cvar_SetQuick(&collision_prefernudgedfraction, "1"); }
};

// A floor triangle at height z facing up: (p0 - p1) x (p2 - p1) points +z.
struct Floor {
  float p0[3], p1[3], p2[3];
  explicit Floor(float z) : p0{0, 0, z}, p1{0, 20, z}, p2{20, 0, z} {}
};

void SweepBox(TraceResult* trace, const float start[3], const float end[3], float half, const Floor& floor) {
  CollisionBoxBrush a, b;
  const float alo[3] = {start[0] - half, start[1] - half, start[2] - half};
  const float ahi[3] = {start[0] + half, start[1] + half, start[2] + half};
  const float blo[3] = {end[0] - half, end[1] - half, end[2] - half};
  const float bhi[3] = {end[0] + half, end[1] + half, end[2] + half};
  Collision_BoxBrush(&a, alo, ahi, 0, 0, nullptr);
  Collision_BoxBrush(&b, blo, bhi, 0, 0, nullptr);
  Collision_TraceBrushTriangleFloat(trace, &a.brush, &b.brush, floor.p0, floor.p1, floor.p2, SUPERCONTENTS_SOLID, 3,
                                    nullptr);
}

TEST_F(CollisionTriangleTest, LineHitsTheFrontSideOnlyAndBacksOffByTheTriangleSize) {
  Floor floor(10);
  int dummy = 0;  // its address marks the texture; nothing reads it
  auto* texture = reinterpret_cast<const ModelTexture*>(&dummy);
  const float above[3] = {5, 5, 30}, below[3] = {5, 5, -10};
  TraceResult down = FreshTrace(0);  // the mask is not consulted
  Collision_TraceLineTriangleFloat(&down, above, below, floor.p0, floor.p1, floor.p2, SUPERCONTENTS_WATER, 5, texture);
  // |N| = 400, so the 1/32 back-off is 1/32 / (400 * 40) of the move.
  const double r = 1.0 / (400.0 * 40.0);
  EXPECT_NEAR(down.fraction, 0.5 - 0.03125 * r, 1e-7);
  EXPECT_NEAR(down.contact_fraction, down.fraction, 1e-9);
  EXPECT_EQ(down.plane.normal[2], 1);
  EXPECT_FLOAT_EQ(down.plane.dist, 10);
  EXPECT_EQ(down.hitcontents, SUPERCONTENTS_WATER);
  EXPECT_EQ(down.hitm3surfaceflags, 5);
  EXPECT_EQ(down.hittexture, texture);
  EXPECT_EQ(down.startsolid, 0);

  Cvar_SetQuick(&collision_prefernudgedfraction, "0");
  TraceResult exact = FreshTrace(0);
  Collision_TraceLineTriangleFloat(&exact, above, below, floor.p0, floor.p1, floor.p2, 1, 0, nullptr);
  EXPECT_NEAR(exact.contact_fraction, 0.5, 1e-7);

  struct Miss {
    const char* what;
    float start[3], end[3];
  };
  const Miss misses[] = {
      {"from behind", {5, 5, -10}, {5, 5, 30}},         {"ends on the plane", {5, 5, 30}, {5, 5, 10}},
      {"starts on the plane", {5, 5, 10}, {5, 5, -10}}, {"outside the edges", {15, 15, 30}, {15, 15, -10}},
      {"beside edge p0-p1", {-1, 5, 30}, {-1, 5, -10}}, {"beside edge p0-p2", {5, -1, 30}, {5, -1, -10}},
  };
  for (const Miss& m : misses) {
    TraceResult trace = FreshTrace(0);
    Collision_TraceLineTriangleFloat(&trace, m.start, m.end, floor.p0, floor.p1, floor.p2, 1, 0, nullptr);
    EXPECT_EQ(trace.fraction, 1) << m.what;
    EXPECT_EQ(trace.plane.normal[2], 0) << m.what;
  }
  // A degenerate triangle is never hit by a line.
  const float a[3] = {0, 0, 10}, b[3] = {10, 10, 10}, c[3] = {20, 20, 10};
  TraceResult line = FreshTrace(1);
  Collision_TraceLineTriangleFloat(&line, above, below, a, b, c, 1, 0, nullptr);
  EXPECT_EQ(line.fraction, 1);
}

// A line crossing the plane at a grazing angle moves less than the back-off
// along the normal: the nudged fraction stops at the line's start.
TEST_F(CollisionTriangleTest, GrazingLineStopsAtItsStartNotBeforeIt) {
  Floor floor(10);
  const float start[3] = {1, 1, 10.00002f}, end[3] = {15, 1, 9.99998f};
  TraceResult nudged = FreshTrace(0);
  Collision_TraceLineTriangleFloat(&nudged, start, end, floor.p0, floor.p1, floor.p2, 1, 0, nullptr);
  EXPECT_EQ(nudged.fraction, 0);
  EXPECT_EQ(nudged.contact_fraction, 0);
  EXPECT_EQ(nudged.hitcontents, 1);

  Cvar_SetQuick(&collision_prefernudgedfraction, "0");
  TraceResult exact = FreshTrace(0);
  Collision_TraceLineTriangleFloat(&exact, start, end, floor.p0, floor.p1, floor.p2, 1, 0, nullptr);
  EXPECT_EQ(exact.fraction, 0);
  EXPECT_NEAR(exact.contact_fraction, 0.5, 1e-3);
}

TEST_F(CollisionTriangleTest, BoxLandsOnTheSnappedTriangle) {
  struct Case {
    float z;        // height of the triangle as given
    float snapped;  // the height it is swept at
  };
  const Case cases[] = {{10, 10}, {10.01f, 10}, {9.99f, 10}, {10.02f, 10.03125f}};
  for (const Case& c : cases) {
    Floor floor(c.z);
    const float start[3] = {5, 5, 40}, end[3] = {5, 5, 0};
    TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID);
    SweepBox(&trace, start, end, 4, floor);
    // The box's bottom stops 1/32 above the snapped plane.
    double bottom = start[2] + (end[2] - start[2]) * trace.fraction - 4;
    EXPECT_NEAR(bottom, c.snapped + 0.03125, 1e-4) << c.z;
    EXPECT_NEAR(trace.plane.normal[2], 1, 1e-6) << c.z;
    EXPECT_EQ(trace.hitm3surfaceflags, 3) << c.z;
  }
  // The thin brush is solid from below too.
  Floor floor(10);
  const float start[3] = {5, 5, -20}, end[3] = {5, 5, 30};
  TraceResult up = FreshTrace(SUPERCONTENTS_SOLID);
  SweepBox(&up, start, end, 4, floor);
  EXPECT_NEAR(start[2] + 50 * up.fraction + 4, 10 - 0.03125, 1e-4);
  EXPECT_NEAR(up.plane.normal[2], -1, 1e-6);
}

TEST_F(CollisionTriangleTest, MeshCullingByGroupAndTriangleBoxes) {
  // Two floor triangles side by side; the second one's box only touches
  // the segment box at x = 20.
  const float vertices[] = {0, 0, 0, 0, 20, 0, 20, 0, 0, 20, 0, 0, 20, 20, 0, 40, 0, 0};
  const int32_t elements[] = {0, 1, 2, 3, 4, 5};
  const float groupboxes[] = {0, 0, 0, 40, 20, 0};                      // one group of two
  const float pairboxes[] = {0, 0, 0, 20, 20, 0, 20, 0, 0, 40, 20, 0};  // two groups of one
  const float groupfar[] = {100, 100, 100, 200, 200, 200, 100, 100, 100, 200, 200, 200};
  CollisionBoxBrush a, b;
  // A thin box falling straight at x = 18..20 onto the first triangle's edge
  // area; the second triangle starts at x = 20.
  const float alo[3] = {18, 0.5f, 10}, ahi[3] = {20, 1.5f, 12};
  const float blo[3] = {18, 0.5f, -4}, bhi[3] = {20, 1.5f, -2};
  Collision_BoxBrush(&a, alo, ahi, 0, 0, nullptr);
  Collision_BoxBrush(&b, blo, bhi, 0, 0, nullptr);
  const float segmins[3] = {18, 0.5f, -4}, segmaxs[3] = {20, 1.5f, 12};
  struct Case {
    int stride;
    int triangles;
    const float* boxes;
    bool hits;
  };
  const Case cases[] = {
      {-1, 2, nullptr, true},
      {0, 2, nullptr, true},
      {2, 2, groupboxes, true},
      {2, 2, groupfar, false},
      // Only the second triangle: its own box touches the segment box and
      // is skipped; as a group of one it is swept.
      {0, 1, nullptr, false},
      {1, 1, pairboxes + 6, true},
  };
  for (const Case& c : cases) {
    TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID);
    const int32_t* first = c.triangles == 1 ? elements + 3 : elements;
    Collision_TraceBrushTriangleMeshFloat(&trace, &a.brush, &b.brush, c.triangles, first, vertices, c.stride, c.boxes,
                                          SUPERCONTENTS_SOLID, 0, nullptr, segmins, segmaxs);
    EXPECT_EQ(trace.fraction < 1, c.hits) << "stride " << c.stride << " triangles " << c.triangles;
  }

  // Lines: stride 0 tests no boxes at all; a positive stride culls groups.
  const float ls[3] = {30, 5, 10}, le[3] = {30, 5, -10};
  const float lmins[3] = {30, 5, -10}, lmaxs[3] = {30, 5, 10};
  TraceResult unculled = FreshTrace(0);
  Collision_TraceLineTriangleMeshFloat(&unculled, ls, le, 2, elements, vertices, 0, nullptr, 1, 0, nullptr, segmins,
                                       segmaxs);
  EXPECT_NEAR(unculled.contact_fraction, 0.5, 1e-4);
  TraceResult grouped = FreshTrace(0);
  Collision_TraceLineTriangleMeshFloat(&grouped, ls, le, 2, elements, vertices, 1, pairboxes, 1, 0, nullptr, lmins,
                                       lmaxs);
  EXPECT_NEAR(grouped.contact_fraction, 0.5, 1e-4);
  TraceResult culled = FreshTrace(0);
  Collision_TraceLineTriangleMeshFloat(&culled, ls, le, 2, elements, vertices, 1, groupfar, 1, 0, nullptr, lmins,
                                       lmaxs);
  EXPECT_EQ(culled.fraction, 1);
}

}  // namespace
