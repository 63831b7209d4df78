// Brushes from planes, polygons and boxes, the validator's reports and the
// collision console variables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/collision.h"
#include "support/engine_harness.h"

namespace {

class CollisionBrushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    pool_ = Mem_AllocPool("collision brush test", 0, nullptr, __FILE__, __LINE__);
    // Several tests compare the console text exactly, so they all begin with the same developer
    // level. TearDown sets it back because the variable outlives the fixture.
    Cvar_SetQuick(&developer, "1");
  }
  void TearDown() override {
    Cvar_SetQuick(&developer, "0");
    // Only one test raises this variable, but clearing it here also covers a test that stops early
    // at a failed assertion.
    Cvar_SetQuick(&developer_extra, "0");
    Mem_FreePool(&pool_, __FILE__, __LINE__);
  }
  MemPool* pool_ = nullptr;
};

// Scales the normal to length 1 but takes dist as given, so the caller must pass the distance
// along the unit normal: x + y + z = 10 needs 10 / sqrt(3). A zero normal would divide by zero.
CollisionPlane MakePlane(float x, float y, float z, float dist) {
  CollisionPlane plane = {};
  float length = std::sqrt(x * x + y * y + z * z);
  plane.normal[0] = x / length;
  plane.normal[1] = y / length;
  plane.normal[2] = z / length;
  plane.dist = dist;
  return plane;
}

// The six faces of the box lo..hi, +x first.
std::vector<CollisionPlane> BoxPlanes(const float lo[3], const float hi[3]) {
  // A plane keeps the points with normal * p <= dist. The lower faces therefore negate both: x >=
  // -8 becomes -x <= 8.
  return {MakePlane(1, 0, 0, hi[0]),   MakePlane(-1, 0, 0, -lo[0]), MakePlane(0, 1, 0, hi[1]),
          MakePlane(0, -1, 0, -lo[1]), MakePlane(0, 0, 1, hi[2]),   MakePlane(0, 0, -1, -lo[2])};
}

// Every corner lies on at least three planes and behind or on all of them;
// every triangle lies on some plane.
void ExpectSoundBrush(const CollisionBrush* brush) {
  for (int i = 0; i < brush->point_count; i++) {
    int on = 0;
    for (int k = 0; k < brush->plane_count; k++) {
      const CollisionPlane& p = brush->planes[k];
      // Signed distance to the plane: positive is in front, outside the brush, and negative is
      // behind it.
      float d = p.normal[0] * brush->points[i][0] + p.normal[1] * brush->points[i][1] +
                p.normal[2] * brush->points[i][2] - p.dist;
      // The 1/16 slack allows for rounding and for corners that were moved slightly when close
      // ones merged.
      EXPECT_LE(d, 1.0f / 16) << "point " << i << " plane " << k;
      if (std::fabs(d) < 1.0f / 16) on++;
    }
    // Three planes are the fewest that can meet in a single point.
    EXPECT_GE(on, 3) << "point " << i;
  }
  for (int t = 0; t < brush->triangle_count; t++) {
    bool onplane = false;
    // One plane that holds all three corners is enough, so the search stops at the first. Corners
    // lying on three different planes do not count.
    for (int k = 0; k < brush->plane_count && !onplane; k++) {
      const CollisionPlane& p = brush->planes[k];
      bool all = true;
      for (int v = 0; v < 3; v++) {
        const float* q = brush->points[brush->elements[t * 3 + v]];
        all = all && std::fabs(p.normal[0] * q[0] + p.normal[1] * q[1] + p.normal[2] * q[2] - p.dist) < 1.0f / 16;
      }
      onplane = all;
    }
    EXPECT_TRUE(onplane) << "triangle " << t;
  }
}

TEST_F(CollisionBrushTest, SixAxialPlanesMakeACubeWithEightCornersAndTwelveTriangles) {
  const float lo[3] = {-8, -4, 0}, hi[3] = {8, 12, 20};
  auto planes = BoxPlanes(lo, hi);
  int dummy = 0;  // its address marks the texture; nothing reads it
  // Index 2 is the +y face in the order of BoxPlanes. Marking a single plane shows that its
  // texture stays with it and is not spread to the others' slots.
  planes[2].texture = reinterpret_cast<const ModelTexture*>(&dummy);
  ConsoleCapture console;
  CollisionBrush* brush = Collision_NewBrushFromPlanes(pool_, 6, planes.data(), SUPERCONTENTS_SOLID, 7, nullptr, 1);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(console.Text(), "");
  EXPECT_EQ(brush->point_count, 8);
  // Six four-sided faces of two triangles each.
  EXPECT_EQ(brush->triangle_count, 12);
  // The twelve edges of a box run along only three directions, and parallel ones are kept once.
  EXPECT_EQ(brush->edge_dir_count, 3);
  EXPECT_EQ(brush->plane_count, 6);
  EXPECT_EQ(brush->is_axial_box, 1);
  EXPECT_EQ(brush->has_axial_planes, 1);
  EXPECT_EQ(brush->supercontents, SUPERCONTENTS_SOLID);
  EXPECT_EQ(brush->m3surfaceflags, 7);
  EXPECT_EQ(brush->planes[2].texture, planes[2].texture);
  for (int axis = 0; axis < 3; axis++) {
    // The stored bounds are one unit wider than the planes on each side.
    EXPECT_EQ(brush->mins[axis], lo[axis] - 1);
    EXPECT_EQ(brush->maxs[axis], hi[axis] + 1);
  }
  ExpectSoundBrush(brush);
  // Each corner of the box appears once.
  for (int k = 0; k < 8; k++) {
    // The three bits of k choose the high or low side for x, y and z, which runs through all eight
    // corners. They are compared exactly, so axial planes must give corners without rounding
    // error.
    float corner[3] = {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]};
    int found = 0;
    for (int i = 0; i < brush->point_count; i++)
      found += brush->points[i][0] == corner[0] && brush->points[i][1] == corner[1] && brush->points[i][2] == corner[2];
    EXPECT_EQ(found, 1) << k;
  }
  EXPECT_TRUE(Mem_IsLiveBlockOfPool(pool_, brush));
}

TEST_F(CollisionBrushTest, SlantedPlanesMakeANonAxialBrushBoxedByItsCorners) {
  // An octahedron |x| + |y| + |z| <= 10: six corners, eight triangles.
  std::vector<CollisionPlane> planes;
  // The bits of s choose the signs of the normal, one for each of the eight faces.
  for (int s = 0; s < 8; s++)
    planes.push_back(MakePlane((s & 1) ? -1 : 1, (s & 2) ? -1 : 1, (s & 4) ? -1 : 1, 10 / std::sqrt(3.0f)));
  CollisionBrush* brush = Collision_NewBrushFromPlanes(pool_, 8, planes.data(), SUPERCONTENTS_WATER, 0, nullptr, 0);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->point_count, 6);
  EXPECT_EQ(brush->triangle_count, 8);
  // An octahedron has twelve edges in six parallel pairs, so six directions remain.
  EXPECT_EQ(brush->edge_dir_count, 6);
  EXPECT_EQ(brush->is_axial_box, 0);
  for (int axis = 0; axis < 3; axis++) {
    // The corners lie 10 units out and the bounds one more. The small tolerance is for the
    // rounding of the square roots.
    EXPECT_NEAR(brush->mins[axis], -11, 1e-4);
    EXPECT_NEAR(brush->maxs[axis], 11, 1e-4);
  }
  ExpectSoundBrush(brush);
}

TEST_F(CollisionBrushTest, NearDuplicatePlanesGiveDuplicateFacesAndCloseCornersMerge) {
  const float lo[3] = {-8, -8, -8}, hi[3] = {8, 8, 8};
  auto planes = BoxPlanes(lo, hi);
  planes.push_back(MakePlane(1, 0, 0, 8.01f));  // within the epsilon of the +x face
  // A chamfer 0.15 deep at the (+,+,+) corner: its three corners are closer
  // than 1/4 to each other and merge into one.
  planes.push_back(MakePlane(1, 1, 1, (24 - 0.15f) / std::sqrt(3.0f)));
  // The chamfer plane is x + y + z = 23.85, so its corners are (7.85, 8, 8) and the two like it.
  // They are 0.15 * sqrt(2), about 0.21, apart.
  CollisionBrush* brush =
      Collision_NewBrushFromPlanes(pool_, static_cast<int>(planes.size()), planes.data(), 1, 0, nullptr, 1);
  ASSERT_NE(brush, nullptr);
  // Seven untouched corners of the cube and the one left from the chamfer.
  EXPECT_EQ(brush->point_count, 8);
  // 6 faces of the cube (three of them five-sided), the duplicate face and
  // the chamfer: 2 + 2 + 2 + 3 + 3 + 3 + 3 + 1 triangles.
  EXPECT_EQ(brush->triangle_count, 19);
  // One slanted plane is enough to lose the axial box mark, even though the merged shape again has
  // eight corners.
  EXPECT_EQ(brush->is_axial_box, 0);
}

TEST_F(CollisionBrushTest, PlaneListsWithoutAVolumeAreRefused) {
  // A list of planes with the part of the report it must produce. The message is searched for and
  // not compared whole, so a case can leave out the counts it does not want to fix.
  struct Case {
    const char* what;
    std::vector<CollisionPlane> planes;
    const char* message;
  };
  const float lo[3] = {-8, -8, -8}, hi[3] = {8, 8, 8};
  auto empty = BoxPlanes(lo, hi);
  // The second plane now demands x >= 10, while the first still demands x <= 8.
  empty[1] = MakePlane(-1, 0, 0, -10);  // x >= 10 and x <= 8 enclose nothing
  const Case cases[] = {
      {"three planes",
       {MakePlane(1, 0, 0, 1), MakePlane(0, 1, 0, 1), MakePlane(0, 0, 1, 1)},
       " triangles, 3 planes (input was 3 planes), "},
      {"no planes",
       {},
       "Collision_NewBrushFromPlanes: failed to build collision brush: 0 triangles, 0 planes "
       "(input was 0 planes), 0 vertices\n"},
      {"same-facing pair",
       {MakePlane(1, 0, 0, 8), MakePlane(1, 0, 0, 4)},
       "Collision_NewBrushFromPlanes: failed to build collision brush: "},
      {"no volume", empty,
       "Collision_NewBrushFromPlanes: failed to build collision brush: 0 triangles, 6 planes "
       "(input was 6 planes), 0 vertices\n"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so a report cannot be mistaken for that of the case before.
    ConsoleCapture console;
    EXPECT_EQ(Collision_NewBrushFromPlanes(pool_, static_cast<int>(c.planes.size()), c.planes.data(), 1, 0, nullptr, 0),
              nullptr)
        << c.what;
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << c.what << ": " << console.Text();
  }
  // Nothing was allocated for the refused brushes.
  EXPECT_EQ(pool_->totalsize, 0u);
}

TEST_F(CollisionBrushTest, TwoHundredFiftyFivePlanesFitAndTwoHundredFiftySixDoNot) {
  const float lo[3] = {-8, -8, -8}, hi[3] = {8, 8, 8};
  auto planes = BoxPlanes(lo, hi);
  // Far planes that never touch the cube add no face.
  while (planes.size() < 256) {
    // The angle changes with each plane, so the far planes face many ways. The cube's corners are
    // only about 13.9 from the origin, far short of 1000.
    float a = static_cast<float>(planes.size()) * 0.7f;
    planes.push_back(MakePlane(std::cos(a), std::sin(a), 0.5f, 1000));
  }
  // The 249 far planes touch no corner, a case that the next test shows being reported, so this
  // call is made with developer off.
  Cvar_SetQuick(&developer, "0");
  CollisionBrush* brush = Collision_NewBrushFromPlanes(pool_, 255, planes.data(), 1, 0, nullptr, 1);
  ASSERT_NE(brush, nullptr);
  // Planes that give no face are still kept and count towards the limit.
  EXPECT_EQ(brush->plane_count, 255);
  EXPECT_EQ(brush->point_count, 8);
  EXPECT_EQ(brush->triangle_count, 12);
  // Turned on again because the text of the refusal is checked below.
  Cvar_SetQuick(&developer, "1");
  ConsoleCapture console;
  // The same list with one more plane is refused as a whole; it is not cut down to 255.
  EXPECT_EQ(Collision_NewBrushFromPlanes(pool_, 256, planes.data(), 1, 0, nullptr, 1), nullptr);
  EXPECT_EQ(console.Text(),
            "Collision_NewBrushFromPlanes: failed to build collision brush: too many planes for buffer\n");
}

TEST_F(CollisionBrushTest, APlaneThatTouchesNoCornerIsReportedAndKept) {
  const float lo[3] = {-8, -8, -8}, hi[3] = {8, 8, 8};
  auto planes = BoxPlanes(lo, hi);
  planes.push_back(MakePlane(0, 0, 1, 1000));
  ConsoleCapture console;
  CollisionBrush* brush = Collision_NewBrushFromPlanes(pool_, 7, planes.data(), 1, 0, nullptr, 1);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->plane_count, 7);
  EXPECT_EQ(brush->planes[6].dist, 1000);
  EXPECT_EQ(brush->point_count, 8);
  // The 8 in the report is how far the cube's corners reach along that normal, set against the
  // plane's own 1000.
  EXPECT_EQ(console.Text(), "plane 0.000000 0.000000 1.000000 1000.000000 mismatches dist 8.000000\n");
}

TEST_F(CollisionBrushTest, BoxBrushCornersPlanesAndThePointCase) {
  // Six different values, so a swapped axis or a low side taken for a high one shows up in the
  // checks.
  const float lo[3] = {-1, -2, -3}, hi[3] = {4, 5, 6};
  int dummy = 0;  // its address marks the texture; nothing reads it
  auto* texture = reinterpret_cast<const ModelTexture*>(&dummy);
  CollisionBoxBrush box;
  Collision_BoxBrush(&box, lo, hi, SUPERCONTENTS_BODY, 9, texture);
  // A reference, so the second Collision_BoxBrush call further down is seen through it as well.
  const CollisionBrush& b = box.brush;
  EXPECT_EQ(b.point_count, 8);
  EXPECT_EQ(b.plane_count, 6);
  EXPECT_EQ(b.edge_dir_count, 3);
  // Box brushes get no triangle list, unlike those built from planes.
  EXPECT_EQ(b.triangle_count, 0);
  EXPECT_EQ(b.is_axial_box, 1);
  EXPECT_EQ(b.has_axial_planes, 1);
  EXPECT_EQ(b.texture, texture);
  // Bit number axis of k selects the high side: k = 5 is binary 101 and stands for (4, -2, 6).
  for (int k = 0; k < 8; k++)
    for (int axis = 0; axis < 3; axis++) EXPECT_EQ(b.points[k][axis], (k >> axis) & 1 ? hi[axis] : lo[axis]);
  // Here the low face of each axis comes first, the reverse of BoxPlanes. The low faces have the
  // negated coordinate as distance.
  const float expected_planes[6][4] = {{-1, 0, 0, 1}, {1, 0, 0, 4},  {0, -1, 0, 2},
                                       {0, 1, 0, 5},  {0, 0, -1, 3}, {0, 0, 1, 6}};
  for (int k = 0; k < 6; k++) {
    for (int c = 0; c < 3; c++) EXPECT_EQ(b.planes[k].normal[c], expected_planes[k][c]) << k;
    EXPECT_EQ(b.planes[k].dist, expected_planes[k][3]) << k;
    EXPECT_EQ(b.planes[k].texture, texture);
    EXPECT_EQ(b.planes[k].m3surfaceflags, 9);
  }
  for (int axis = 0; axis < 3; axis++) {
    EXPECT_EQ(b.mins[axis], lo[axis] - 1);
    EXPECT_EQ(b.maxs[axis], hi[axis] + 1);
  }

  // With equal corners the box shrinks to a point: one corner and neither planes nor edge
  // directions. The same box is used again, so the counts of the first build have to be
  // overwritten.
  Collision_BoxBrush(&box, hi, hi, 0, 0, nullptr);
  EXPECT_EQ(b.point_count, 1);
  EXPECT_EQ(b.plane_count, 0);
  EXPECT_EQ(b.edge_dir_count, 0);
  for (int axis = 0; axis < 3; axis++) {
    EXPECT_EQ(b.points[0][axis], hi[axis]);
    EXPECT_EQ(b.mins[axis], hi[axis] - 1);
    EXPECT_EQ(b.maxs[axis], hi[axis] + 1);
  }
}

// A brush for a single polygon with its storage inside. There is room for 8 corners and thus 10
// planes, one for each edge and two faces; a longer list would overrun the arrays. The brush
// points into this object, so a copy would still refer to the arrays of the original.
struct PolygonBrush {
  float points[8][3];
  float edgedirs[8][3];
  CollisionPlane planes[10];
  CollisionBrush brush;
  explicit PolygonBrush(const std::vector<std::vector<float>>& corners) {
    brush = {};
    for (auto& p : planes) p = {};
    for (size_t i = 0; i < corners.size(); i++)
      for (int c = 0; c < 3; c++) points[i][c] = corners[i][c];
    brush.point_count = static_cast<int>(corners.size());
    brush.points = points;
    brush.planes = planes;
    brush.edgedirs = edgedirs;
  }
};

// Each corner lies on the face planes and on the edge planes through it,
// and the centre lies behind every edge plane.
void ExpectPolygonPlanes(const PolygonBrush& poly) {
  const CollisionBrush& b = poly.brush;
  int n = b.point_count;
  // Two faces and one plane for each edge. A failed assertion leaves only this helper, before
  // planes beyond the count are read, and the calling test goes on.
  ASSERT_EQ(b.plane_count, n + 2);
  float centre[3] = {0, 0, 0};
  for (int i = 0; i < n; i++)
    for (int c = 0; c < 3; c++) centre[c] += b.points[i][c] / n;
  auto distance = [&](int k, const float* p) {
    const CollisionPlane& q = b.planes[k];
    return q.normal[0] * p[0] + q.normal[1] * p[1] + q.normal[2] * p[2] - q.dist;
  };
  // The faces are the same plane seen from both sides, so the brush has no thickness.
  for (int c = 0; c < 3; c++) EXPECT_EQ(b.planes[1].normal[c], -b.planes[0].normal[c]);
  EXPECT_EQ(b.planes[1].dist, -b.planes[0].dist);
  for (int i = 0; i < n; i++) {
    EXPECT_NEAR(distance(0, b.points[i]), 0, 1e-4);
    EXPECT_NEAR(distance(1, b.points[i]), 0, 1e-4);
  }
  for (int k = 2; k < n + 2; k++) {
    // This fixes which way the edge planes face: inward ones would put the centre in front.
    EXPECT_LT(distance(k, centre), -0.1) << "edge plane " << k;
    int on = 0;
    for (int i = 0; i < n; i++) on += std::fabs(distance(k, b.points[i])) < 1e-4;
    // Exactly the two ends of its edge lie on the plane. The limit is tight enough that the other
    // corners cannot count by accident.
    EXPECT_EQ(on, 2) << "edge plane " << k;
  }
}

TEST_F(CollisionBrushTest, TrianglePlanesStandOnTheDominantAxis) {
  // Mostly +z normal (winding p0, p1, p2 with (p0 - p1) x (p2 - p1) up).
  PolygonBrush poly({{0, 0, 0}, {0, 10, 1}, {10, 0, 2}});
  // For these corners the cross product is (-20, -10, 100), about 102.5 long, which makes the z
  // part of the unit normal about 0.98.
  Collision_CalcPlanesForPolygonBrushFloat(&poly.brush);
  ExpectPolygonPlanes(poly);
  EXPECT_EQ(poly.brush.edge_dir_count, 3);
  EXPECT_GT(poly.brush.planes[0].normal[2], 0.9f);
  // The edge planes stand upright along z and are not square to the slightly tilted face, so their
  // z part is exactly zero.
  for (int k = 2; k < 5; k++) EXPECT_EQ(poly.brush.planes[k].normal[2], 0) << k;
  // The edge directions are the triangle's own, not normalised.
  const float expected_edges[3][3] = {{10, 0, 2}, {0, -10, -1}, {-10, 10, -1}};
  // Each entry runs from a corner to the one before it: p2 - p0, p0 - p1 and p1 - p2.
  for (int e = 0; e < 3; e++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(poly.edgedirs[e][c], expected_edges[e][c]);

  // Mostly -x: the edge planes have zero x components.
  PolygonBrush side({{0, 0, 0}, {1, 0, 10}, {2, 10, 0}});
  // The parts of this cross product have the sizes 100, 20 and 10, so x is the dominant axis.
  Collision_CalcPlanesForPolygonBrushFloat(&side.brush);
  ExpectPolygonPlanes(side);
  for (int k = 2; k < 5; k++) EXPECT_EQ(side.brush.planes[k].normal[0], 0) << k;
}

TEST_F(CollisionBrushTest, PolygonPlanesForAQuadAndDegenerateShapes) {
  PolygonBrush quad({{0, 0, 5}, {0, 8, 5}, {8, 8, 5}, {8, 0, 5}});
  // The function sets this count for a triangle, but for other polygons it keeps the caller's
  // value, which has to be filled in separately.
  quad.brush.edge_dir_count = 4;
  Collision_CalcPlanesForPolygonBrushFloat(&quad.brush);
  ExpectPolygonPlanes(quad);
  EXPECT_EQ(quad.brush.edge_dir_count, 4);  // left to the caller
  EXPECT_EQ(quad.brush.planes[0].normal[2], 1);
  EXPECT_EQ(quad.brush.planes[0].dist, 5);

  PolygonBrush line({{0, 0, 0}, {5, 5, 5}, {10, 10, 10}});
  // The false count proves that the function writes the zero itself for corners on one line, so
  // callers can tell a degenerate polygon by its plane count.
  line.brush.plane_count = 99;
  Collision_CalcPlanesForPolygonBrushFloat(&line.brush);
  EXPECT_EQ(line.brush.plane_count, 0);
  PolygonBrush flat({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  Collision_CalcPlanesForPolygonBrushFloat(&flat.brush);
  EXPECT_EQ(flat.brush.plane_count, 0);
  PolygonBrush two({{0, 0, 0}, {5, 0, 0}});
  two.brush.plane_count = 99;
  Collision_CalcPlanesForPolygonBrushFloat(&two.brush);
  EXPECT_EQ(two.brush.plane_count, 0);

  // With extra developer checks a sound triangle raises no complaint.
  Cvar_SetQuick(&developer_extra, "1");
  // The checks below look for two phrases only, so other console text would not fail them.
  ConsoleCapture console;
  PolygonBrush checked({{0, 0, 0}, {0, 10, 1}, {10, 0, 2}});
  Collision_CalcPlanesForPolygonBrushFloat(&checked.brush);
  EXPECT_EQ(console.Text().find("Error in brush plane generation"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find(" off "), std::string::npos) << console.Text();
}

TEST_F(CollisionBrushTest, ValidatorReportsWhatIsWrong) {
  float points[2][3] = {{0, 0, 0}, {20, 0, 0}};
  CollisionPlane planes[1] = {MakePlane(1, 0, 0, 10)};
  CollisionBrush brush = {};
  // Both arrays are attached while the counts are still zero. The test then raises the counts step
  // by step, so each report has one more thing to complain about.
  brush.planes = planes;
  brush.points = points;

  ConsoleCapture console;
  Collision_ValidateBrush(&brush);
  // After the complaint comes a listing of the brush: the number after "3 unnamed" is the point
  // count and the one after "4" the plane count, each followed by its entries.
  EXPECT_EQ(console.Text(), "Collision_ValidateBrush: brush with no points!\n3 unnamed\n0\n4\n0\n");

  console.Clear();
  // With a plane but no points, "all points lie on all planes" holds for want of any point off the
  // plane, so both complaints appear.
  brush.plane_count = 1;
  Collision_ValidateBrush(&brush);
  EXPECT_EQ(console.Text(),
            "Collision_ValidateBrush: brush with no points!\n"
            "Collision_ValidateBrush: all points lie on all planes (degenerate, no brush volume!)\n"
            "3 unnamed\n0\n4\n1\n1.000000 0.000000 0.000000 10.000000\n");

  console.Clear();
  // The plane is x = 10. Point 1 at x = 20 is 10 units in front of it and is named; point 0 is
  // behind it. Neither has the three planes that a corner needs.
  brush.point_count = 2;
  Collision_ValidateBrush(&brush);
  EXPECT_EQ(console.Text(),
            "Collision_ValidateBrush: point #1 (20.000000 0.000000 0.000000) infront of plane #0 (1.000000 "
            "0.000000 0.000000 10.000000)\n"
            "Collision_ValidateBrush: some points have insufficient planes, every point must be on at least 3 "
            "planes to form a corner.\n"
            "3 unnamed\n2\n0.000000 0.000000 0.000000\n20.000000 0.000000 0.000000\n"
            "4\n1\n1.000000 0.000000 0.000000 10.000000\n");

  // A degenerate plane is reported but does not count as wrong by itself.
  console.Clear();
  planes[0].normal[0] = 0;
  planes[0].dist = 0;
  brush.point_count = 1;
  Collision_ValidateBrush(&brush);
  std::string text = console.Text();
  // Searching backwards from position 0 can only match at the start, so this asks for the first
  // line and leaves the rest of the report open.
  EXPECT_EQ(text.rfind("Collision_ValidateBrush: plane #0 (0.000000 0.000000 0.000000 0.000000) is degenerate\n", 0),
            0u)
      << text;
}

TEST_F(CollisionBrushTest, ConsoleVariablesRegisterWithTheirDefaults) {
  Collision_RegisterCvars();
  const char* const expected[][3] = {
      {"collision_impactnudge", "0.03125", "how much to back off from the impact"},
      {"collision_startnudge", "0", "how much to bias collision trace start"},
      {"collision_endnudge", "0", "how much to bias collision trace end"},
      {"collision_enternudge", "0", "how much to bias collision entry fraction"},
      {"collision_leavenudge", "0", "how much to bias collision exit fraction"},
      {"collision_prefernudgedfraction", "1",
       "whether to sort collision events by nudged fraction (1) or real fraction (0)"},
      {"collision_endposnudge", "0",
       "workaround to fix trace_endpos sometimes being returned where it would be inside solid by making that "
       "collision hit (recommended: values like 1)"},
      {"collision_debug_tracelineasbox", "0",
       "workaround for any bugs in Collision_TraceLineBrushFloat by using Collision_TraceBrushBrushFloat"},
  };
  for (const auto& row : expected) {
    // The name must be found before its default and description are asked for in the next two
    // checks.
    ASSERT_NE(Cvar_Lookup(row[0]), nullptr) << row[0];
    EXPECT_STREQ(Cvar_DefaultOf(row[0]), row[1]);
    EXPECT_STREQ(Cvar_DescriptionOf(row[0]), row[2]);
  }
  // Checks that the default text was also turned into a number, not merely stored.
  EXPECT_FLOAT_EQ(collision_impactnudge.value, 0.03125f);
  EXPECT_EQ(collision_prefernudgedfraction.integer, 1);
}

}  // namespace
