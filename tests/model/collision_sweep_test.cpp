// Sweeps of boxes, lines and points against single brushes: where they stop,
// start-solid and all-solid, start depth, the nudges, and agreement with an
// independent numpy computation over random cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/python_oracle.h"
#include "model/collision.h"
#include "support/engine_harness.h"

namespace {

// A trace before any brush has been swept: both fractions at 1 mean the full move is free. The
// memset also clears padding bytes, which the tests that compare whole traces with memcmp depend
// on.
TraceResult FreshTrace(int mask) {
  TraceResult trace;
  std::memset(&trace, 0, sizeof(trace));
  trace.fraction = 1;
  trace.contact_fraction = 1;
  trace.hitcontentsmask = mask;
  return trace;
}

// Each test gets a started core, registered cvars and its own pool. Brushes are made from that
// pool with Cube or Collision_NewBrushFromPlanes, and the moving boxes live on the stack.
class CollisionSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    Collision_RegisterCvars();
    pool_ = Mem_AllocPool("collision sweep test", 0, nullptr, __FILE__, __LINE__);
  }
  void TearDown() override {
    // Cvars are global and outlast a test, so each one that a test here may have changed goes back
    // to its default string. Otherwise a nudge set in one test would shift the fractions expected
    // in the next.
    for (Cvar* v : {&collision_impactnudge, &collision_startnudge, &collision_endnudge, &collision_enternudge,
                    &collision_leavenudge, &collision_prefernudgedfraction, &collision_debug_tracelineasbox})
      Cvar_SetQuick(v, v->defstring);
    // The brushes were allocated from this pool, so no test frees one itself.
    Mem_FreePool(&pool_, __FILE__, __LINE__);
  }

  // The axial box lo..hi built the way map brushes are.
  CollisionBrush* Cube(const float lo[3], const float hi[3], int32_t contents = SUPERCONTENTS_SOLID,
                       int32_t has_axial_planes = 1) {
    // Two planes per axis, the + side first. A plane keeps dot(normal, p) <= dist, so the lower
    // bound is stored negated: lo = 32 gives normal -1 and dist -32, which means x >= 32.
    CollisionPlane planes[6] = {};
    for (int axis = 0; axis < 3; axis++) {
      planes[axis * 2].normal[axis] = 1;
      planes[axis * 2].dist = hi[axis];
      planes[axis * 2 + 1].normal[axis] = -1;
      planes[axis * 2 + 1].dist = -lo[axis];
    }
    // has_axial_planes tells the sweep whether the planes include the brush's own axial bounds;
    // tests pass 0 to have the same cube swept without that promise.
    return Collision_NewBrushFromPlanes(pool_, 6, planes, contents, 0, nullptr, has_axial_planes);
  }

  // Sweeps the box mins..maxs from start to end.
  static void SweepBox(TraceResult* trace, const float start[3], const float end[3], const float mins[3],
                       const float maxs[3], const CollisionBrush* target) {
    float lo[3], hi[3];
    CollisionBoxBrush startbrush, endbrush;
    // mins and maxs are relative to the origin point, so each end of the move gets its own box in
    // world coordinates. The sweep takes its motion from the difference between the two.
    for (int c = 0; c < 3; c++) lo[c] = start[c] + mins[c], hi[c] = start[c] + maxs[c];
    Collision_BoxBrush(&startbrush, lo, hi, 0, 0, nullptr);
    for (int c = 0; c < 3; c++) lo[c] = end[c] + mins[c], hi[c] = end[c] + maxs[c];
    Collision_BoxBrush(&endbrush, lo, hi, 0, 0, nullptr);
    // The target is passed as both its start and its end brush, so it stands still.
    Collision_TraceBrushBrushFloat(trace, &startbrush.brush, &endbrush.brush, target, target);
  }

  MemPool* pool_ = nullptr;
};

// Shared by most box tests: the cube's near face is at x = 32 and the box reaches 8 ahead of its
// centre, so they touch when the centre is at x = 24.
const float kCubeLo[3] = {32, -16, -16}, kCubeHi[3] = {64, 16, 16};
const float kBoxMins[3] = {-8, -8, -8}, kBoxMaxs[3] = {8, 8, 8};

TEST_F(CollisionSweepTest, BoxStopsTheImpactNudgeShortOfTheFace) {
  struct Case {
    int32_t has_axial_planes;  // 0 tests every plane, not only the target's
    const char* prefer;
    double contact;
  };
  // Touching at 24 on a 40 unit move is fraction 0.6; stopping 1/32 earlier gives 23.96875 / 40 =
  // 0.59921875.
  const double nudged = (24 - 0.03125) / 40;
  // The cvar moves contact_fraction between the nudged and the exact value, while fraction is
  // nudged in all four cases.
  const Case cases[] = {{1, "1", nudged}, {0, "1", nudged}, {1, "0", 0.6}, {0, "0", 0.6}};
  const float start[3] = {0, 0, 0}, end[3] = {40, 0, 0};
  for (const Case& c : cases) {
    Cvar_SetQuick(&collision_prefernudgedfraction, c.prefer);
    CollisionBrush* cube = Cube(kCubeLo, kCubeHi, SUPERCONTENTS_SOLID, c.has_axial_planes);
    TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID);
    SweepBox(&trace, start, end, kBoxMins, kBoxMaxs, cube);
    SCOPED_TRACE(testing::Message() << "axial planes " << c.has_axial_planes << " prefer " << c.prefer);
    EXPECT_NEAR(trace.fraction, nudged, 1e-6);
    EXPECT_NEAR(trace.contact_fraction, c.contact, 1e-6);
    // The box's front face ends 1/32 before the cube's -x face.
    EXPECT_NEAR(end[0] * trace.fraction + kBoxMaxs[0], kCubeLo[0] - 0.03125, 1e-4);
    EXPECT_EQ(trace.plane.normal[0], -1);
    EXPECT_EQ(trace.plane.normal[1], 0);
    EXPECT_EQ(trace.plane.normal[2], 0);
    // The plane reported is the cube's own face, not that face pushed out by the box's extent,
    // which would be -24.
    EXPECT_EQ(trace.plane.dist, -32);
    EXPECT_EQ(trace.hitcontents, SUPERCONTENTS_SOLID);
    EXPECT_EQ(trace.startsolid, 0);
    EXPECT_EQ(trace.allsolid, 0);
  }
}

// A corner that is not a number is passed over when the brush's extent
// along a plane is taken: the sweep stops as it does at the clean cube.
TEST_F(CollisionSweepTest, ACornerThatIsNotANumberIsPassedOver) {
  const float start[3] = {0, 0, 0}, end[3] = {40, 0, 0};
  CollisionBrush* clean = Cube(kCubeLo, kCubeHi, SUPERCONTENTS_SOLID, 0);
  TraceResult expected = FreshTrace(SUPERCONTENTS_SOLID);
  SweepBox(&expected, start, end, kBoxMins, kBoxMaxs, clean);
  // Without a hit on the clean cube, equal fractions below would prove nothing.
  ASSERT_LT(expected.fraction, 1);
  ASSERT_GE(clean->point_count, 8);
  // Corner 0 is left intact; each other corner is damaged in turn on a fresh cube, so the damage
  // does not add up.
  for (int corner = 1; corner < clean->point_count; corner++) {
    CollisionBrush* cube = Cube(kCubeLo, kCubeHi, SUPERCONTENTS_SOLID, 0);
    // The corners are overwritten after the brush is built, so its planes stay those of the clean
    // cube.
    for (int c = 0; c < 3; c++) cube->points[corner][c] = std::nanf("");
    TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID);
    SweepBox(&trace, start, end, kBoxMins, kBoxMaxs, cube);
    // The values must be identical, not merely close, since the remaining corners still give the
    // same extent.
    EXPECT_EQ(trace.fraction, expected.fraction) << "corner " << corner;
    EXPECT_EQ(trace.plane.dist, expected.plane.dist) << "corner " << corner;
  }
}

TEST_F(CollisionSweepTest, EndingAtTheEnterNudgeInFrontDoesNotHit) {
  // (enter nudge, end x of the box's centre): the front face ends that far
  // in front of the cube, or a hair beyond it.
  struct Case {
    const char* enternudge;
    float endx;
    bool hits;
  };
  // With nudge 0 the limit is x = 24, and with 0.5 it moves back to 23.5. Ending exactly on the
  // limit is no hit; 24.01 and 23.6 are just past it.
  const Case cases[] = {{"0", 24, false}, {"0", 24.01f, true}, {"0.5", 23.5f, false}, {"0.5", 23.6f, true}};
  CollisionBrush* cube = Cube(kCubeLo, kCubeHi);
  for (const Case& c : cases) {
    Cvar_SetQuick(&collision_enternudge, c.enternudge);
    const float start[3] = {0, 0, 0}, end[3] = {c.endx, 0, 0};
    TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID);
    SweepBox(&trace, start, end, kBoxMins, kBoxMaxs, cube);
    // A fresh trace has a zero normal, so -1 in x shows that a hit on the near face was recorded.
    EXPECT_EQ(trace.plane.normal[0] == -1, c.hits) << c.enternudge << " " << c.endx;
    TraceResult line = FreshTrace(SUPERCONTENTS_SOLID);
    // The line starts at x = 8, where the box's front face starts, so both reach the cube's face
    // at the same endx.
    const float lstart[3] = {8, 0, 0}, lend[3] = {c.endx + 8, 0, 0};
    Collision_TraceLineBrushFloat(&line, lstart, lend, cube, cube);
    EXPECT_EQ(line.plane.normal[0] == -1, c.hits) << "line " << c.enternudge << " " << c.endx;
  }
}

TEST_F(CollisionSweepTest, MissesAndMasksLeaveTheTraceAlone) {
  CollisionBrush* cube = Cube(kCubeLo, kCubeHi, SUPERCONTENTS_WATER);
  struct Case {
    const char* what;
    float start[3], end[3];
    int mask;
    int32_t startcontents;  // what the sweep may add; nothing else changes
  };
  // The boxes keep clear of the cube in the first three cases. At x = 80 the box begins at 72,
  // past the +x face at 64; at y = 40 it begins at 32, past the face at 16.
  const Case cases[] = {
      // Sliding along y in front of the +x face, inside the y and z slabs.
      {"in front of one face", {80, 0, 0}, {80, 5, 0}, SUPERCONTENTS_WATER, 0},
      {"moving away", {0, 0, 0}, {-40, 0, 0}, SUPERCONTENTS_WATER, 0},
      {"passing beside", {0, 40, 0}, {100, 40, 0}, SUPERCONTENTS_WATER, 0},
      {"hit not in mask", {0, 0, 0}, {100, 0, 0}, SUPERCONTENTS_SOLID, 0},
      {"start inside, not in mask", {48, 0, 0}, {100, 0, 0}, SUPERCONTENTS_SOLID, SUPERCONTENTS_WATER},
  };
  for (const Case& c : cases) {
    for (int line = 0; line < 2; line++) {
      TraceResult trace = FreshTrace(c.mask);
      if (line)
        Collision_TraceLineBrushFloat(&trace, c.start, c.end, cube, cube);
      else
        SweepBox(&trace, c.start, c.end, kBoxMins, kBoxMaxs, cube);
      // The whole trace is compared byte for byte, so a stray write to any field fails the case.
      // Starting inside water adds its contents even when the mask leaves water out, but it must
      // not set startsolid.
      TraceResult expected = FreshTrace(c.mask);
      expected.startcontents = c.startcontents;
      EXPECT_EQ(std::memcmp(&trace, &expected, sizeof(trace)), 0) << c.what << (line ? " (line)" : " (box)");
    }
  }
}

TEST_F(CollisionSweepTest, ALaterBrushWinsOnlyWhenNotFarther) {
  // With the preference off, contact_fraction is the exact contact, so 50 and 30 units along a 100
  // unit line give 0.5 and 0.3.
  Cvar_SetQuick(&collision_prefernudgedfraction, "0");
  const float start[3] = {0, 0, 0}, end[3] = {100, 0, 0};
  const float far_lo[3] = {50, -8, -8}, far_hi[3] = {60, 8, 8};
  const float near_lo[3] = {30, -8, -8}, near_hi[3] = {40, 8, 8};
  CollisionBrush* far = Cube(far_lo, far_hi, SUPERCONTENTS_SOLID);
  CollisionBrush* near = Cube(near_lo, near_hi, SUPERCONTENTS_SLIME);
  CollisionBrush* tie = Cube(near_lo, near_hi, SUPERCONTENTS_LAVA);
  // All three contents are in the mask, so distance alone decides between the brushes, and
  // hitcontents tells which one won.
  const int mask = SUPERCONTENTS_SOLID | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA;

  TraceResult trace = FreshTrace(mask);
  Collision_TraceLineBrushFloat(&trace, start, end, far, far);
  EXPECT_NEAR(trace.contact_fraction, 0.5, 1e-6);
  Collision_TraceLineBrushFloat(&trace, start, end, near, near);
  EXPECT_NEAR(trace.contact_fraction, 0.3, 1e-6);
  EXPECT_EQ(trace.hitcontents, SUPERCONTENTS_SLIME);
  // The far brush is swept again, now after the near one: 0.5 is farther than the stored 0.3, so
  // the slime hit stays.
  Collision_TraceLineBrushFloat(&trace, start, end, far, far);
  EXPECT_EQ(trace.hitcontents, SUPERCONTENTS_SLIME);
  // This brush has the same faces as the near one, and at equal distance the later brush replaces
  // the earlier.
  Collision_TraceLineBrushFloat(&trace, start, end, tie, tie);
  EXPECT_EQ(trace.hitcontents, SUPERCONTENTS_LAVA);
  EXPECT_NEAR(trace.contact_fraction, 0.3, 1e-6);
  // The nudge is 1/32 of a unit along the 100 unit line, or 0.0003125, so fraction is 0.2996875.
  EXPECT_NEAR(trace.fraction, 0.3 - 0.03125 / 100, 1e-6);
}

TEST_F(CollisionSweepTest, StartSolidReportsTheShallowestFaceAndAllSolidOnlyWhenItNeverLeaves) {
  CollisionBrush* cube = Cube(kCubeLo, kCubeHi);
  struct Case {
    const char* what;
    float start, end;  // x of the box centre
    double depth;
    int32_t allsolid;
  };
  // The box's front face starts 0.01 inside the -x face.
  const Case cases[] = {
      {"backing out", 24.01f, 0, -0.01, 0},
      {"going deeper", 24.01f, 40, -0.01, 1},
      {"staying put", 24.01f, 24.01f, -0.01, 1},
  };
  // Depth is negative inside, and the face nearest to zero is reported. At x = 24.01 the front is
  // at 32.01, giving -0.01 for the -x face, against -24 for the side faces and -47.99 for the +x
  // face.
  for (const Case& c : cases) {
    const float start[3] = {c.start, 0, 0}, end[3] = {c.end, 0, 0};
    TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID);
    SweepBox(&trace, start, end, kBoxMins, kBoxMaxs, cube);
    EXPECT_EQ(trace.startsolid, 1) << c.what;
    EXPECT_EQ(trace.allsolid, c.allsolid) << c.what;
    EXPECT_NEAR(trace.start_depth, c.depth, 1e-4) << c.what;
    EXPECT_EQ(trace.start_depth_normal[0], -1) << c.what;
    // Starting inside does not shorten the move: both fractions stay at 1, and the caller has to
    // look at startsolid.
    EXPECT_EQ(trace.fraction, 1) << c.what;
    EXPECT_EQ(trace.contact_fraction, 1) << c.what;
    EXPECT_EQ(trace.startcontents, SUPERCONTENTS_SOLID) << c.what;

    // A trace already holding a deeper start keeps it.
    TraceResult deeper = FreshTrace(SUPERCONTENTS_SOLID);
    // -5 is lower than the -0.01 this sweep finds, so neither the depth nor its normal may be
    // replaced. The two belong together: a new normal with the old depth would point the wrong way
    // out.
    deeper.start_depth = -5;
    deeper.start_depth_normal[2] = 1;
    SweepBox(&deeper, start, end, kBoxMins, kBoxMaxs, cube);
    EXPECT_EQ(deeper.start_depth, -5);
    EXPECT_EQ(deeper.start_depth_normal[2], 1);
    EXPECT_EQ(deeper.start_depth_normal[0], 0);
  }

  // Lines: zero length inside, and inside to outside.
  const float inside[3] = {40, 0, 0}, outside[3] = {100, 0, 0};
  // From x = 40 the -x face is 8 away, the side faces 16 and the +x face 24, so the depth is -8.
  // With no motion the line cannot leave, hence allsolid.
  TraceResult still = FreshTrace(SUPERCONTENTS_SOLID);
  Collision_TraceLineBrushFloat(&still, inside, inside, cube, cube);
  EXPECT_EQ(still.startsolid, 1);
  EXPECT_EQ(still.allsolid, 1);
  EXPECT_EQ(still.fraction, 1);
  EXPECT_EQ(still.contact_fraction, 1);
  EXPECT_NEAR(still.start_depth, -8, 1e-5);
  // Ending at x = 100, past the face at 64, clears allsolid, but startsolid remains.
  TraceResult leaving = FreshTrace(SUPERCONTENTS_SOLID);
  Collision_TraceLineBrushFloat(&leaving, inside, outside, cube, cube);
  EXPECT_EQ(leaving.startsolid, 1);
  EXPECT_EQ(leaving.allsolid, 0);
  EXPECT_EQ(leaving.fraction, 1);
}

TEST_F(CollisionSweepTest, PointsOnFacesAndBoxBoundariesCountAsInside) {
  CollisionBrush* cube = Cube(kCubeLo, kCubeHi, SUPERCONTENTS_WATER);
  // The first point lies on two faces at once, x = 32 and y = 16, so it is on an edge of the cube.
  const float onface[3] = {32, 16, 0}, outside[3] = {31.99f, 0, 0}, centre[3] = {48, 0, 0};
  EXPECT_TRUE(Collision_IsPointInBrushFloat(onface, cube));
  EXPECT_TRUE(Collision_IsPointInBrushFloat(centre, cube));
  EXPECT_FALSE(Collision_IsPointInBrushFloat(outside, cube));

  // A point brush has no planes: only its box, one unit around it, counts.
  CollisionBoxBrush point;
  const float p[3] = {5, 5, 5};
  Collision_BoxBrush(&point, p, p, SUPERCONTENTS_BODY, 0, nullptr);
  // The brush spans 4 to 6 on each axis. (6, 4, 5) lies on its upper x and lower y bounds, and
  // 6.01 is just outside.
  const float boundary[3] = {6, 4, 5}, beyond[3] = {6.01f, 5, 5};
  EXPECT_TRUE(Collision_IsPointInBrushFloat(boundary, &point.brush));
  EXPECT_FALSE(Collision_IsPointInBrushFloat(beyond, &point.brush));

  // A point has no way to leave, so being inside contents in the mask sets startsolid and allsolid
  // together, with the fraction left at 1.
  TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID | SUPERCONTENTS_WATER);
  Collision_TracePointBrushFloat(&trace, onface, cube);
  EXPECT_EQ(trace.startsolid, 1);
  EXPECT_EQ(trace.allsolid, 1);
  EXPECT_EQ(trace.startcontents, SUPERCONTENTS_WATER);
  EXPECT_EQ(trace.fraction, 1);
  // Three points are traced into one result to show that startcontents adds up: water from the
  // cube, nothing from the outside point, body from the point brush. Neither is in the mask, so
  // the solid flags stay 0.
  TraceResult masked = FreshTrace(SUPERCONTENTS_SOLID);
  Collision_TracePointBrushFloat(&masked, centre, cube);
  Collision_TracePointBrushFloat(&masked, outside, cube);
  Collision_TracePointBrushFloat(&masked, boundary, &point.brush);
  EXPECT_EQ(masked.startsolid, 0);
  EXPECT_EQ(masked.allsolid, 0);
  EXPECT_EQ(masked.startcontents, SUPERCONTENTS_WATER | SUPERCONTENTS_BODY);
}

TEST_F(CollisionSweepTest, LineAsBoxWorkaroundAgreesWithTheLineSweep) {
  CollisionBrush* cube = Cube(kCubeLo, kCubeHi);
  // A slanted line, so that y and z also change. It reaches x = 32 at 32 / 90 of its length, near
  // y = 0.5 and z = 0.8, well inside the -x face.
  const float start[3] = {0, 3, -2}, end[3] = {90, -4, 6};
  TraceResult line = FreshTrace(SUPERCONTENTS_SOLID);
  Collision_TraceLineBrushFloat(&line, start, end, cube, cube);
  Cvar_SetQuick(&collision_debug_tracelineasbox, "1");
  TraceResult asbox = FreshTrace(SUPERCONTENTS_SOLID);
  Collision_TraceLineBrushFloat(&asbox, start, end, cube, cube);
  // Shows that the line hits, so that the agreement below covers a real contact and not two
  // misses.
  EXPECT_LT(line.fraction, 1);
  EXPECT_NEAR(asbox.fraction, line.fraction, 1e-6);
  EXPECT_NEAR(asbox.contact_fraction, line.contact_fraction, 1e-6);
  EXPECT_EQ(asbox.plane.normal[0], -1);
}

// Random line and box sweeps against axial and rotated boxes, checked
// against a numpy slab / separating-axis computation in double precision.
TEST_F(CollisionSweepTest, RandomSweepsAgreeWithNumpy) {
  // Makes contact_fraction the exact entry time, which is what the script prints; the nudge is
  // checked through fraction.
  Cvar_SetQuick(&collision_prefernudgedfraction, "0");
  bool ok = false;
  // For each candidate axis the script finds the times at which the two shapes overlap. The latest
  // entry and the earliest exit bound the contact: a hit has its entry within 0..1 and no later
  // than its exit, and a start inside has entry < 0 < exit. Cases within 0.01 of a change of
  // outcome are drawn again. The fixed seed gives the same cases on each run.
  std::string out = RunPython(R"PY(
import numpy as np
rng = np.random.default_rng(4111)

def rotation():
    q = rng.normal(size=4)
    q /= np.linalg.norm(q)
    w, x, y, z = q
    return np.array([[1-2*(y*y+z*z), 2*(x*y-z*w), 2*(x*z+y*w)],
                     [2*(x*y+z*w), 1-2*(x*x+z*z), 2*(y*z-x*w)],
                     [2*(x*z-y*w), 2*(y*z+x*w), 1-2*(x*x+y*y)]])

def corners(centre, axes, half):
    return np.array([centre + sum(s[i] * half[i] * axes[:, i] for i in range(3))
                     for s in np.array(np.meshgrid([-1, 1], [-1, 1], [-1, 1])).T.reshape(-1, 3)])

# Times at which the moving shape's projection overlaps the target's on axis n.
def interval(n, moving, target, d):
    mlo, mhi = (moving @ n).min(), (moving @ n).max()
    tlo, thi = (target @ n).min(), (target @ n).max()
    v = d @ n
    if abs(v) < 1e-12:
        return (-np.inf, np.inf) if (mlo <= thi and mhi >= tlo) else None
    a, b = (tlo - mhi) / v, (thi - mlo) / v
    return (min(a, b), max(a, b))

count = 0
while count < 240:
    kind = count % 4          # 0, 1: line; 2, 3: box; odd: rotated target
    rotated = kind % 2
    axes = rotation() if rotated else np.eye(3)
    centre = rng.uniform(-60, 60, 3)
    half = rng.uniform(4, 40, 3)
    ext = rng.uniform(1, 24, 3) if kind >= 2 else np.zeros(3)
    mins, maxs = -ext, ext * rng.uniform(0.5, 1.5, 3)
    inside = lambda: centre + axes @ (rng.uniform(-0.4, 0.4, 3) * half)
    r = rng.uniform()
    start = inside() if r < 0.2 else rng.uniform(-120, 120, 3)
    if r < 0.1:
        end = inside()
    elif r < 0.8:
        end = start + rng.uniform(-200, 200, 3)
    else:
        end = centre + rng.uniform(-20, 20, 3)
    d = end - start
    moving = np.array([start + np.where(c > 0, maxs, mins) for c in corners(np.zeros(3), np.eye(3), np.ones(3))])
    target = corners(centre, axes, half)
    candidates = [axes[:, i] for i in range(3)] + [np.eye(3)[i] for i in range(3)]
    if kind >= 2 and rotated:
        for i in range(3):
            for j in range(3):
                c = np.cross(np.eye(3)[i], axes[:, j])
                if np.linalg.norm(c) > 1e-3:
                    candidates.append(c / np.linalg.norm(c))
    enter, leave, normal, margin = -np.inf, np.inf, None, np.inf
    missed = False
    for n in candidates:
        iv = interval(n, moving, target, d)
        if iv is None:
            missed = True
            break
        if iv[0] > enter:
            enter, normal = iv[0], n if d @ n < 0 else -n
        leave = min(leave, iv[1])
    startsolid = (not missed) and enter < 0 < leave
    hit = (not missed) and 0 <= enter <= 1 and enter <= leave
    allsolid = startsolid and leave > 1
    # Keep only cases whose outcome a float sweep cannot flip.
    if not missed:
        gaps = [abs(enter), abs(enter - 1), abs(leave), abs(leave - 1), abs(leave - enter)]
        if min(gaps) < 0.01 or (hit and abs(d @ normal) < 5):
            continue
    fraction = 1.0
    if hit:
        fraction = max(0.0, enter - 0.03125 / abs(d @ normal))
    else:
        normal = np.zeros(3)
    count += 1
    print(' '.join(repr(float(v)) for v in np.concatenate([
        [kind], axes.T.ravel(), centre, half, mins, maxs, start, end,
        [startsolid, allsolid, hit, enter if hit else 1.0, fraction], normal])))
)PY",
                              &ok);
  ASSERT_TRUE(ok) << out;
  auto lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 240u);
  int hits = 0, startsolids = 0, allsolids = 0;
  for (const std::string& line : lines) {
    std::vector<double> v = ParseNumbers(line);
    // One kind, nine axis values, six vectors (centre, half, mins, maxs, start, end), five results
    // and the normal: 36 numbers. The offsets below follow that order, so a change to the script's
    // print must be made here too.
    ASSERT_EQ(v.size(), 1u + 9 + 3 * 6 + 5 + 3);
    const int kind = static_cast<int>(v[0]);
    const double* axes = &v[1];  // three axis vectors, one after the other
    const double* centre = &v[10];
    const double* half = &v[13];
    float mins[3], maxs[3], start[3], end[3];
    for (int c = 0; c < 3; c++) {
      mins[c] = static_cast<float>(v[16 + c]);
      maxs[c] = static_cast<float>(v[19 + c]);
      start[c] = static_cast<float>(v[22 + c]);
      end[c] = static_cast<float>(v[25 + c]);
    }
    const bool startsolid = v[28] != 0, allsolid = v[29] != 0, hit = v[30] != 0;
    const double contact = v[31], fraction = v[32];
    const double* normal = &v[33];

    // Each face is the box's axis, or its opposite, at dot(normal, centre) + half. With centre 10
    // and half 4 on x, the planes get dist 14 and -6, which is 6 <= x <= 14.
    CollisionPlane planes[6] = {};
    for (int i = 0; i < 3; i++)
      for (int s = 0; s < 2; s++) {
        CollisionPlane& p = planes[i * 2 + s];
        // Summed in double and rounded to float once, which keeps the brush close to the box the
        // script used.
        double sign = s ? -1 : 1, dist = 0;
        for (int c = 0; c < 3; c++) {
          p.normal[c] = static_cast<float>(sign * axes[i * 3 + c]);
          dist += sign * axes[i * 3 + c] * centre[c];
        }
        p.dist = static_cast<float>(dist + half[i]);
      }
    // Only an unrotated box holds its own axial bounding planes.
    const int32_t axial = kind % 2 == 0;
    CollisionBrush* target = Collision_NewBrushFromPlanes(pool_, 6, planes, SUPERCONTENTS_SOLID, 0, nullptr, axial);
    ASSERT_NE(target, nullptr) << line;
    TraceResult trace = FreshTrace(SUPERCONTENTS_SOLID);
    // Kinds 0 and 1 have zero extents, so the line sweep needs no mins and maxs.
    if (kind < 2)
      Collision_TraceLineBrushFloat(&trace, start, end, target, target);
    else
      SweepBox(&trace, start, end, mins, maxs, target);

    SCOPED_TRACE(line);
    EXPECT_EQ(trace.startsolid != 0, startsolid);
    EXPECT_EQ(trace.allsolid != 0, allsolid);
    // On a miss the script prints 1 for both fractions and a zero normal, the values of a fresh
    // trace, so the same checks serve hits and misses.
    EXPECT_EQ(trace.contact_fraction < 1, hit);
    EXPECT_NEAR(trace.contact_fraction, contact, 2e-4);
    EXPECT_NEAR(trace.fraction, fraction, 2e-4);
    // The script turns the normal against the motion, so its sign is checked as well as its
    // direction.
    for (int c = 0; c < 3; c++) EXPECT_NEAR(trace.plane.normal[c], normal[c], 2e-3);
    hits += hit;
    startsolids += startsolid;
    allsolids += allsolid;
  }
  // The table holds every outcome.
  EXPECT_GT(hits, 30);
  EXPECT_GT(startsolids, 5);
  EXPECT_GT(allsolids, 2);
}

}  // namespace

namespace {

// The corner walk a box brush may skip gives the same sweep, to the bit,
// as walking all eight corners, and a triangle swept on its face plane
// alone the same as with all its planes: random boxes against triangles
// (axial and oblique) and rotated brushes, including corners at zero of
// both signs, edges on the triangles' planes and corners that are not
// finite.
TEST_F(CollisionSweepTest, BoxCornersSweepAsTheirFullWalk) {
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same cases on each
  // run; a failing case number can be repeated.
  uint32_t seed = 77;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, and dividing by 2^24 gives a fraction from 0 to just
    // below 1.
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  auto pick = [&](float lo, float hi) {  // a rounded value now and then, zero among them
    float v = next(lo, hi);
    float r = next(0, 1);
    // About one value in five is rounded to a multiple of 16, so 37 becomes 32, which makes edges
    // and planes coincide. Another one in twenty is negative zero.
    return r < 0.2f ? std::round(v / 16) * 16 : (r < 0.25f ? -0.0f : v);
  };
  int hits = 0;
  for (int i = 0; i < 3000; i++) {
    float start[3], end[3], mins[3], maxs[3], p[3][3];
    for (int c = 0; c < 3; c++) {
      start[c] = pick(-64, 64);
      // About three times in ten the box stays still on this axis, so planes square to it see no
      // motion.
      end[c] = next(0, 1) < 0.3f ? start[c] : pick(-64, 64);
      // Negating the pick keeps mins at or below zero and turns a negative zero into a positive
      // one.
      mins[c] = -pick(0, 24);
      maxs[c] = pick(0, 24);
      for (auto& q : p) q[c] = pick(-48, 48);
    }
    if (i % 3 == 0)  // an axial triangle: a normal with zero components
      for (auto& q : p) q[i % 2 ? 2 : 0] = p[0][i % 2 ? 2 : 0];
    // The bad value is set before the boxes are built, so it reaches their corners through lo and
    // hi.
    if (i % 97 == 0) start[i % 3] = std::numeric_limits<float>::infinity();
    if (i % 89 == 0) maxs[i % 3] = std::nanf("");
    CollisionBoxBrush boxes[2];
    float lo[3], hi[3];
    for (int c = 0; c < 3; c++) lo[c] = start[c] + mins[c], hi[c] = start[c] + maxs[c];
    Collision_BoxBrush(&boxes[0], lo, hi, 0, 0, nullptr);
    for (int c = 0; c < 3; c++) lo[c] = end[c] + mins[c], hi[c] = end[c] + maxs[c];
    Collision_BoxBrush(&boxes[1], lo, hi, 0, 0, nullptr);
    CollisionBoxBrush walked[2];
    for (int b = 0; b < 2; b++) {
      // The copied pointers still refer to the arrays inside boxes[b]. They are aimed at the
      // copy's own arrays, so that the two brushes share no data.
      std::memcpy(&walked[b], &boxes[b], sizeof(walked[b]));
      walked[b].brush.points = walked[b].points;
      walked[b].brush.edgedirs = walked[b].edgedirs;
      walked[b].brush.planes = walked[b].planes;
      // Clearing this takes away the shortcut, so the sweep has to walk all eight corners of the
      // copy.
      walked[b].brush.box_corners = 0;
    }
    // Both traces start out identical down to the padding, so any difference at the end comes from
    // the sweeps.
    TraceResult fast = FreshTrace(SUPERCONTENTS_SOLID), full = FreshTrace(SUPERCONTENTS_SOLID);
    if (i % 2 == 0) {
      Collision_TraceBrushTriangleFloat(&fast, &boxes[0].brush, &boxes[1].brush, p[0], p[1], p[2], SUPERCONTENTS_SOLID,
                                        0, nullptr);
      // The triangle's edge planes are always made for the developer's
      // checks: the sweep that passes by on the face plane alone agrees.
      Cvar_SetQuick(&developer_extra, "1");
      Collision_TraceBrushTriangleFloat(&full, &walked[0].brush, &walked[1].brush, p[0], p[1], p[2],
                                        SUPERCONTENTS_SOLID, 0, nullptr);
      // Switched off again at once, so that the next fast sweep runs without the edge planes.
      Cvar_SetQuick(&developer_extra, "0");
    } else {
      CollisionPlane planes[6] = {};
      for (int k = 0; k < 6; k++) {
        float n[3] = {next(-1, 1), next(-1, 1), next(-1, 1)};
        // Two of the six normals get a zero component, y for the first and z for the second.
        if (k < 2) n[k + 1] = 0;
        float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int c = 0; c < 3; c++) planes[k].normal[c] = (k % 2 ? -1 : 1) * n[c] / length;
        // A positive distance after normalising puts the origin inside all six planes, close to
        // where the boxes move.
        planes[k].dist = next(8, 40);
      }
      CollisionBrush* target = Collision_NewBrushFromPlanes(pool_, 6, planes, SUPERCONTENTS_SOLID, 0, nullptr, 0);
      // Random planes may yield no brush; such a case is dropped and does not count as a hit.
      if (!target) continue;
      Collision_TraceBrushBrushFloat(&fast, &boxes[0].brush, &boxes[1].brush, target, target);
      Collision_TraceBrushBrushFloat(&full, &walked[0].brush, &walked[1].brush, target, target);
    }
    // Comparing bytes also tells zero from negative zero, and lets equal not-a-number values
    // match, neither of which == would do.
    ASSERT_EQ(std::memcmp(&fast, &full, sizeof(fast)), 0) << "case " << i;
    hits += full.fraction < 1 || full.startsolid;
  }
  // Guards against the test passing on misses alone, where two untouched traces would agree.
  EXPECT_GT(hits, 100);
}

}  // namespace
