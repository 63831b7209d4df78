// Vector math against numpy (frames from angles, angles back, rotations,
// small matrix products) and the exact plane and box rules.
#include "core/mathlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "core/python_oracle.h"

namespace {

// Frames from angles built as numpy rotation products Rz(yaw) Ry(pitch)
// Rx(roll): columns forward, left, up. Angles are float32 values so both
// sides start from the same numbers.
const std::string kFramesPython = std::string(R"PY(
import numpy as np
rng = np.random.default_rng(140)
)PY") + kPythonNumpyFrame + R"PY(
angles = [(0, 90, 0), (90, 0, 0), (0, 0, 0), (45, 30, 0), (0, 0, 90), (-30, 200, 0)]
angles += [tuple(a) for a in rng.uniform(-89, 89, (60, 1)) * [1, 0, 0] + rng.uniform(-180, 180, (60, 3)) * [0, 1, 1]]
angles += [tuple(a) for a in rng.uniform(-360, 360, (40, 3))]
for a in angles:
    a = [float(np.float32(v)) for v in a]
    m = frame(*a)
    print(' '.join(repr(v) for v in list(a) + list(m[:, 0]) + list(m[:, 1]) + list(m[:, 2])))
)PY";

// One reference row. The angles are float because the math functions take float, while the axes
// stay double so that the reference keeps its precision. The second axis is left, so a test of a
// right vector has to negate it.
struct Frame {
  float angles[3];
  double forward[3], left[3], up[3];
};

// The script seeds its own generator, so two callers get the same frames. Problems are recorded
// with EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed run
// the vector is short or empty and the callers' loops simply do less.
std::vector<Frame> NumpyFrames() {
  bool ok;
  std::string out = RunPython(kFramesPython, &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<Frame> frames;
  for (const std::string& line : SplitLines(out)) {
    std::vector<double> v = ParseNumbers(line);
    EXPECT_EQ(v.size(), 12u);
    // The copies below read up to v[11], so a shorter row must not reach them. The count check
    // after the loop then fails as well.
    if (v.size() != 12) break;
    Frame f;
    for (int i = 0; i < 3; i++) {
      f.angles[i] = static_cast<float>(v[i]);
      f.forward[i] = v[3 + i];
      f.left[i] = v[6 + i];
      f.up[i] = v[9 + i];
    }
    frames.push_back(f);
  }
  // 6 fixed triples, 60 with pitch within 89 degrees and 40 with angles over the full -360 to 360
  // range.
  EXPECT_EQ(frames.size(), 106u);
  return frames;
}

std::string Describe(const float a[3]) {
  return "angles " + std::to_string(a[0]) + " " + std::to_string(a[1]) + " " + std::to_string(a[2]);
}

// The tolerance is absolute and applies per component. want may point into the middle of a parsed
// row, as long as three values follow.
void ExpectVector(const float* got, const double* want, double tolerance, const std::string& what) {
  for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], tolerance) << what << " component " << i;
}

// The difference of two angles in degrees, wrapped into [-180, 180).
double AngleDifference(double a, double b) {
  // 540 is a full turn plus the 180 that is taken off again at the end. For a = 359 and b = 1 the
  // sum is 898, the remainder 178 and the result -2.
  double d = std::fmod(a - b + 540.0, 360.0);
  // fmod keeps the sign of its first argument, so differences below -540 leave a negative
  // remainder. For a = 0 and b = 720 that is -180, which becomes 180 here and 0 on return.
  if (d < 0) d += 360.0;
  return d - 180.0;
}

TEST(MathAngles, AngleVectorsMatchNumpyFrames) {
  for (const Frame& f : NumpyFrames()) {
    std::string what = Describe(f.angles);
    float forward[3], right[3], up[3], left[3], up2[3];
    Math_AngleVectors(f.angles, forward, right, up);
    // The numpy frame has left as its second column while Math_AngleVectors returns right, the
    // opposite direction.
    double minusleft[3] = {-f.left[0], -f.left[1], -f.left[2]};
    ExpectVector(forward, f.forward, 2e-6, what + " forward");
    ExpectVector(right, minusleft, 2e-6, what + " right");
    ExpectVector(up, f.up, 2e-6, what + " up");

    // Forward is null here, so the FLU variant has to skip an output that is not wanted. up2 is
    // kept apart from up so that both results are checked.
    Math_AngleVectorsFLU(f.angles, nullptr, left, up2);
    ExpectVector(left, f.left, 2e-6, what + " left");
    ExpectVector(up2, f.up, 2e-6, what + " FLU up");

    // Outputs are independent of each other.
    float onlyright[3];
    Math_AngleVectors(f.angles, nullptr, onlyright, nullptr);
    // Exact equality: leaving out forward and up must not change how right is computed, not even
    // in the last bit.
    for (int i = 0; i < 3; i++) EXPECT_EQ(onlyright[i], right[i]) << what;
  }
}

// Goes from frame to angles and back to a frame. The frames are compared first because that works
// at any pitch, where several triples can describe one frame: pitch 120, yaw 0, roll 0 equals
// pitch 60, yaw 180, roll 180.
TEST(MathAngles, AnglesFromVectorsRecoversTheFrame) {
  for (const Frame& f : NumpyFrames()) {
    std::string what = Describe(f.angles);
    float forward[3], up[3];
    for (int i = 0; i < 3; i++) {
      forward[i] = static_cast<float>(f.forward[i]);
      up[i] = static_cast<float>(f.up[i]);
    }
    float angles[3];
    Math_AnglesFromVectors(angles, forward, up, false);
    // A tiny negative angle plus 360 may round to 360 itself.
    for (int i = 0; i < 3; i++) {
      EXPECT_GE(angles[i], 0.0f) << what;
      EXPECT_LE(angles[i], 360.0f) << what;
    }
    float f2[3], r2[3], u2[3];
    Math_AngleVectors(angles, f2, r2, u2);
    // The tolerance is wider than in the direct test because the input axes were rounded to float
    // and two conversions add their errors.
    ExpectVector(f2, f.forward, 1e-5, what + " forward back");
    ExpectVector(u2, f.up, 1e-5, what + " up back");

    // Pitch within (-90, 90) makes the decomposition unique: the angles
    // themselves come back (modulo 360).
    if (std::fabs(f.angles[0]) < 89.5f) {
      // Input angles may be negative while the results are not, so they are compared modulo a full
      // turn. -30 comes back as 330, and AngleDifference(330, -30) is 0.
      for (int i = 0; i < 3; i++) EXPECT_NEAR(AngleDifference(angles[i], f.angles[i]), 0.0, 1e-3) << what << " " << i;
    }

    // Without up: roll 0, pitch and yaw unchanged; the flag negates pitch.
    float noup[3], flipped[3];
    Math_AnglesFromVectors(noup, forward, nullptr, false);
    Math_AnglesFromVectors(flipped, forward, nullptr, true);
    EXPECT_EQ(noup[2], 0.0f) << what;
    // Pitch and yaw must match exactly, so passing up may change roll alone here. A vertical
    // forward vector is different, because yaw then depends on up; AnglesFromVectorsEdgeCases has
    // those cases.
    EXPECT_EQ(noup[0], angles[0]) << what;
    EXPECT_EQ(noup[1], angles[1]) << what;
    // The negated pitch is wrapped too: 30 becomes 330, which differs from -30 by a full turn.
    EXPECT_NEAR(AngleDifference(flipped[0], -noup[0]), 0.0, 1e-4) << what;
  }
}

TEST(MathAngles, AnglesFromVectorsEdgeCases) {
  // Up vectors of the frames (pitch -90, yaw 30) and (pitch 90, yaw 30).
  const float c30 = static_cast<float>(std::cos(M_PI / 6)), s30 = 0.5f;
  // With roll 0, up is (sin p cos y, sin p sin y, cos p) for pitch p and yaw y. At pitch -90 this
  // gives (-cos 30, -sin 30, 0), at pitch 90 the opposite.
  const float upfromabove[3] = {-c30, -s30, 0}, upfrombelow[3] = {c30, s30, 0};
  struct Case {
    float forward[3];
    const float* up;
    bool flip;
    float expected[3];
  };
  // A vertical forward has no horizontal part to give a yaw, so yaw is 0 without up and 30 with
  // the vectors above. The zero vector gives the same angles as straight down. Positive pitch
  // looks down, so (1, 0, 1), which climbs 45 degrees, is 315, or 45 with the flag.
  const Case cases[] = {
      {{0, 0, 1}, nullptr, false, {270, 0, 0}},      {{0, 0, -1}, nullptr, false, {90, 0, 0}},
      {{0, 0, 0}, nullptr, false, {90, 0, 0}},       {{0, 0, 1}, upfromabove, false, {270, 30, 0}},
      {{0, 0, -1}, upfrombelow, false, {90, 30, 0}}, {{-1, 0, 0}, nullptr, false, {0, 180, 0}},
      {{0, -1, 0}, nullptr, false, {0, 270, 0}},     {{1, 0, 1}, nullptr, false, {315, 0, 0}},
      {{1, 0, 1}, nullptr, true, {45, 0, 0}},
  };
  for (const Case& c : cases) {
    float angles[3];
    Math_AnglesFromVectors(angles, c.forward, c.up, c.flip);
    // The angles are compared without wrapping, so a result of 360 where 0 is expected fails.
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(angles[i], c.expected[i], 1e-4)
          << "forward " << c.forward[0] << " " << c.forward[1] << " " << c.forward[2] << " component " << i;
  }
}

TEST(MathVectors, NormalizeLength) {
  float zero[3] = {0, 0, 0};
  // A zero vector returns 0 and stays as it is instead of being divided by its length. The random
  // tests below rely on that return value to spot a missing direction.
  EXPECT_EQ(Math_VectorNormalizeLength(zero), 0.0f);
  EXPECT_EQ(zero[0], 0.0f);
  EXPECT_EQ(zero[1], 0.0f);
  EXPECT_EQ(zero[2], 0.0f);

  float v[3] = {3, 0, 4};
  EXPECT_FLOAT_EQ(Math_VectorNormalizeLength(v), 5.0f);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_FLOAT_EQ(v[2], 0.8f);

  // Squares of these overflow a float; the length must not.
  float big[3] = {3e30f, 0, -4e30f};
  // The squares are 9e60 and 1.6e61, far above the largest float of about 3.4e38, while the length
  // 5e30 fits easily.
  EXPECT_FLOAT_EQ(Math_VectorNormalizeLength(big), 5e30f);
  EXPECT_FLOAT_EQ(big[0], 0.6f);
  EXPECT_FLOAT_EQ(big[2], -0.8f);
}

TEST(MathVectors, VectorVectorsBuildsAnOrthonormalFrame) {
  float right[3], up[3];
  const float xaxis[3] = {1, 0, 0};
  // For forward along +x, right is -y and up is +z, the same handedness as Math_AngleVectors with
  // zero angles.
  Math_VectorVectors(xaxis, right, up);
  EXPECT_EQ(right[0], 0.0f);
  EXPECT_EQ(right[1], -1.0f);
  EXPECT_EQ(right[2], 0.0f);
  EXPECT_EQ(up[0], 0.0f);
  EXPECT_EQ(up[1], 0.0f);
  EXPECT_EQ(up[2], 1.0f);

  std::mt19937 rng(1140);
  for (int n = 0; n < 200; n++) {
    float f[3];
    // The remainder is 0 to 2000 and gives steps of 0.001 from -1 to 1. It is cast to int before
    // 1000 is subtracted, because the generator returns an unsigned type and small remainders
    // would wrap.
    for (float& c : f) c = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 1000.0f;
    if (Math_VectorNormalizeLength(f) == 0) continue;
    // The double version starts from the vector already normalized in float, so both versions get
    // the same direction.
    double fd[3] = {f[0], f[1], f[2]}, rd[3], ud[3];
    Math_VectorVectors(f, right, up);
    Math_VectorVectorsDouble(fd, rd, ud);
    float rf = right[0] * f[0] + right[1] * f[1] + right[2] * f[2];
    float rr = right[0] * right[0] + right[1] * right[1] + right[2] * right[2];
    float uu = up[0] * up[0] + up[1] * up[1] + up[2] * up[2];
    EXPECT_NEAR(rf, 0.0f, 1e-5);
    EXPECT_NEAR(rr, 1.0f, 1e-5);
    EXPECT_NEAR(uu, 1.0f, 1e-5);
    // up = right x forward
    EXPECT_NEAR(up[0], right[1] * f[2] - right[2] * f[1], 1e-6);
    EXPECT_NEAR(up[1], right[2] * f[0] - right[0] * f[2], 1e-6);
    EXPECT_NEAR(up[2], right[0] * f[1] - right[1] * f[0], 1e-6);
    for (int i = 0; i < 3; i++) {
      // Any turn around forward would also give an orthonormal frame, so this checks that the
      // float and double versions pick the same one.
      EXPECT_NEAR(rd[i], right[i], 1e-5);
      EXPECT_NEAR(ud[i], up[i], 1e-5);
    }
  }
}

TEST(MathVectors, RotatePointAroundVectorMatchesRodrigues) {
  bool ok;
  std::string out = RunPython(R"PY(
import numpy as np
rng = np.random.default_rng(1141)
cases = [((0, 0, 1), (1, 0, 0), 90), ((1, 0, 0), (0, 1, 0), 90), ((0, 1, 0), (0, 0, 1), 90)]
for _ in range(100):
    axis = rng.normal(size=3)
    cases.append((axis / np.linalg.norm(axis), rng.uniform(-100, 100, 3), rng.uniform(-720, 720)))
for axis, point, degrees in cases:
    axis = np.array(axis, dtype=np.float32).astype(np.float64)
    point = np.array(point, dtype=np.float32).astype(np.float64)
    degrees = float(np.float32(degrees))
    t = np.radians(degrees)
    k = axis / np.linalg.norm(axis)
    rotated = point * np.cos(t) + np.cross(k, point) * np.sin(t) + k * np.dot(k, point) * (1 - np.cos(t))
    print(' '.join(repr(float(v)) for v in list(axis) + list(point) + [degrees] + list(rotated)))
)PY",
                              &ok);
  ASSERT_TRUE(ok) << out;
  std::vector<std::string> lines = SplitLines(out);
  // Three quarter turns with known results plus 100 random cases.
  ASSERT_EQ(lines.size(), 103u);
  for (const std::string& line : lines) {
    std::vector<double> v = ParseNumbers(line);
    ASSERT_EQ(v.size(), 10u);
    float axis[3], point[3], result[3];
    for (int i = 0; i < 3; i++) {
      axis[i] = static_cast<float>(v[i]);
      point[i] = static_cast<float>(v[3 + i]);
    }
    // A row holds the axis at 0, the point at 3, the degrees at 6 and the rotated point at 7.
    // Coordinates reach 100, where neighbouring floats are about 8e-6 apart, so the tolerance is
    // larger than for unit vectors.
    Math_RotatePointAroundVector(result, axis, point, static_cast<float>(v[6]));
    ExpectVector(result, &v[7], 2e-4, line);
  }
}

TEST(MathPlanes, ClassifySetsTypeAndSignBits) {
  struct Case {
    float normal[3];
    int type, signbits;
  };
  // Types 0 to 2 are for the positive axes; a negative axis counts as general, type 3. Bit i of
  // signbits is set when component i is negative, so (-0.6, 0, -0.8) gives 1 + 4 = 5.
  const Case cases[] = {
      {{1, 0, 0}, 0, 0},         {{0, 1, 0}, 1, 0},       {{0, 0, 1}, 2, 0},        {{-1, 0, 0}, 3, 1},
      {{0, -1, 0}, 3, 2},        {{0, 0, -1}, 3, 4},      {{0.6f, -0.8f, 0}, 3, 2}, {{-0.6f, 0, -0.8f}, 3, 5},
      {{-0.6f, -0.8f, 0}, 3, 3}, {{0.6f, 0.8f, 0}, 3, 0},
  };
  for (const Case& c : cases) {
    // Type and signbits start at 99, a value no case expects, so a field left unwritten fails.
    Plane p = {{c.normal[0], c.normal[1], c.normal[2]}, 5, 99, 99};
    Math_PlaneClassify(&p);
    EXPECT_EQ(p.type, c.type) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
    EXPECT_EQ(p.signbits, c.signbits) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
  }
}

// Type and signbits hold placeholders until Math_PlaneClassify fills them. Planes for the box
// functions are built here so that these fields match the normal.
Plane MakePlane(float x, float y, float z, float dist) {
  Plane p = {{x, y, z}, dist, 0, 0};
  Math_PlaneClassify(&p);
  return p;
}

TEST(MathPlanes, BoxOnPlaneSideTouchingCases) {
  struct Case {
    Plane plane;
    float mins[3], maxs[3];
    int side;
  };
  // Bit 1 means some of the box is on or in front of the plane, bit 2 that some is behind it.
  // Touching therefore counts as front: a box over x 0..10 against x = 10 gives 3, a box over
  // 10..20 gives 1, and one over 0..9 gives 2.
  const Case cases[] = {
      {MakePlane(1, 0, 0, 10), {10, 0, 0}, {20, 1, 1}, 1},  // touching from the front
      {MakePlane(1, 0, 0, 10), {0, 0, 0}, {10, 1, 1}, 3},   // touching from behind
      {MakePlane(1, 0, 0, 10), {0, 0, 0}, {9, 1, 1}, 2},
      {MakePlane(0, -1, 0, 10), {0, -20, 0}, {1, -10, 1}, 1},  // y <= -10 lies in front
      {MakePlane(0, -1, 0, 10), {0, -10, 0}, {1, 0, 1}, 3},
      {MakePlane(0, -1, 0, 10), {0, -9, 0}, {1, 0, 1}, 2},
      {MakePlane(0, 0, 1, -5), {-1, -1, -5}, {1, 1, 0}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Math_BoxOnPlaneSide(c.mins, c.maxs, &c.plane), c.side)
        << "normal " << c.plane.normal[0] << " " << c.plane.normal[1] << " " << c.plane.normal[2] << " box x "
        << c.mins[0] << ".." << c.maxs[0];
}

// Every box test against the brute-force answer over the eight corners, on
// small integer boxes and planes so that touching cases are common.
TEST(MathPlanes, BoxTestsAgreeWithAllEightCorners) {
  std::mt19937 rng(1142);
  auto small = [&rng](int range) { return static_cast<float>(static_cast<int>(rng() % (2 * range + 1)) - range); };
  const float unit[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (int n = 0; n < 3000; n++) {
    float normal[3];
    // A third of the cases use an axis normal, so that the axial types 0 to 2 come up often next
    // to the general type 3.
    if (n % 3 == 0) {
      const float* u = unit[rng() % 6];
      for (int i = 0; i < 3; i++) normal[i] = u[i];
    } else {
      for (float& c : normal) c = small(3);
      // A draw of three zeros has no direction and is replaced by -z, which keeps the normal at
      // unit length.
      if (Math_VectorNormalizeLength(normal) == 0) normal[2] = -1;
    }
    Plane plane = MakePlane(normal[0], normal[1], normal[2], small(6));
    float mins[3], maxs[3];
    for (int i = 0; i < 3; i++) {
      // The two draws are sorted to keep mins <= maxs. They may be equal, which gives a flat box.
      float a = small(6), b = small(6);
      mins[i] = a < b ? a : b;
      maxs[i] = a < b ? b : a;
    }
    float most = -INFINITY, least = INFINITY;
    for (int k = 0; k < 8; k++) {
      float corner[3];
      // Bit i of k picks the side on axis i: k = 5, binary 101, takes maxs for x and z and mins
      // for y.
      for (int i = 0; i < 3; i++) corner[i] = (k >> i) & 1 ? maxs[i] : mins[i];
      // The checks below compare exactly, so this sum stays in float and adds x, y, z in that
      // order; another order could round differently.
      float d = normal[0] * corner[0] + normal[1] * corner[1] + normal[2] * corner[2];
      if (d > most) most = d;
      if (d < least) least = d;
    }
    // On the plane counts as front, hence >= for bit 1 and a strict < for bit 2.
    int expected = (most >= plane.dist ? 1 : 0) | (least < plane.dist ? 2 : 0);
    ASSERT_EQ(Math_BoxOnPlaneSide(mins, maxs, &plane), expected) << "case " << n;

    float front[3], back[3], fd, bd;
    // The plane form measures from the plane and so subtracts dist, while the separate form gets a
    // bare normal and returns the dot products. With most = 9 and dist = 4 they give 5 and 9.
    Math_BoxPlaneCornerDistances(mins, maxs, &plane, &fd, &bd);
    EXPECT_EQ(fd, most - plane.dist) << "case " << n;
    EXPECT_EQ(bd, least - plane.dist) << "case " << n;
    Math_BoxPlaneCornerDistancesSeparate(mins, maxs, normal, &fd, &bd);
    EXPECT_EQ(fd, most) << "case " << n;
    EXPECT_EQ(bd, least) << "case " << n;

    // The separate form always gives whole corners; the plane form does for
    // general planes and only the plane's axis for axial ones.
    Math_BoxPlaneCornersSeparate(mins, maxs, normal, front, back);
    // The corner is checked through its dot product and not by coordinates, because on an axis
    // where the normal is 0 either side of the box is equally right.
    EXPECT_EQ(normal[0] * front[0] + normal[1] * front[1] + normal[2] * front[2], most) << "case " << n;
    EXPECT_EQ(normal[0] * back[0] + normal[1] * back[1] + normal[2] * back[2], least) << "case " << n;
    Math_BoxPlaneCorners(mins, maxs, &plane, front, back);
    for (int i = 0; i < 3; i++) {
      if (plane.type < 3 && i != plane.type) {
        EXPECT_EQ(front[i], 0.0f);
        EXPECT_EQ(back[i], 0.0f);
      } else if (plane.type < 3) {
        // Axial types have a positive normal, so the front corner lies at maxs and the back corner
        // at mins.
        EXPECT_EQ(front[i], maxs[i]);
        EXPECT_EQ(back[i], mins[i]);
      }
    }
    if (plane.type == 3) {
      EXPECT_EQ(normal[0] * front[0] + normal[1] * front[1] + normal[2] * front[2], most) << "case " << n;
      EXPECT_EQ(normal[0] * back[0] + normal[1] * back[1] + normal[2] * back[2], least) << "case " << n;
    }
  }
}

TEST(MathBounds, BoundsAndRadii) {
  const float points[] = {1, -2, 3, -4, 5, 0, 2, 2, -6, 0, 0, 0};
  float mins[3], maxs[3];
  // The count is in points, not floats: the array packs (1, -2, 3), (-4, 5, 0), (2, 2, -6) and (0,
  // 0, 0).
  Math_BoundsFromPoints(mins, maxs, 4, points);
  EXPECT_EQ(mins[0], -4.0f);
  EXPECT_EQ(mins[1], -2.0f);
  EXPECT_EQ(mins[2], -6.0f);
  EXPECT_EQ(maxs[0], 2.0f);
  EXPECT_EQ(maxs[1], 5.0f);
  EXPECT_EQ(maxs[2], 3.0f);
  // With the single point (1, -2, 3) both y bounds must be -2. A maximum that started from 0, or
  // one left from the call above, would fail.
  Math_BoundsFromPoints(mins, maxs, 1, points);
  EXPECT_EQ(mins[1], -2.0f);
  EXPECT_EQ(maxs[1], -2.0f);

  const float lo[3] = {-3, -1, -2}, hi[3] = {1, 4, 2}, origin[3] = {1, 1, 1};
  // On each axis the side farther from the origin counts: 3, 4 and 2 give 9 + 16 + 4 = 29.
  // Measured from (1, 1, 1) they are 4, 3 and 3, which gives 16 + 9 + 9 = 34.
  EXPECT_FLOAT_EQ(Math_RadiusFromBounds(lo, hi), std::sqrt(29.0f));
  EXPECT_FLOAT_EQ(Math_RadiusFromBoundsAndOrigin(lo, hi, origin), std::sqrt(34.0f));
}

TEST(MathMatrices, ConcatRotationsAndTransformsMatchNumpy) {
  bool ok;
  std::string out = RunPython(R"PY(
import numpy as np
rng = np.random.default_rng(1143)
for _ in range(20):
    a = rng.uniform(-4, 4, (3, 4)).astype(np.float32).astype(np.float64)
    b = rng.uniform(-4, 4, (3, 4)).astype(np.float32).astype(np.float64)
    rot = a[:, :3] @ b[:, :3]
    bottom = np.array([[0, 0, 0, 1]])
    aff = (np.vstack([a, bottom]) @ np.vstack([b, bottom]))[:3]
    print(' '.join(repr(float(v)) for v in list(a.flat) + list(b.flat) + list(rot.flat) + list(aff.flat)))
)PY",
                              &ok);
  ASSERT_TRUE(ok) << out;
  std::vector<std::string> lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 20u);
  for (const std::string& line : lines) {
    std::vector<double> v = ParseNumbers(line);
    // Two 3x4 inputs, the 3x3 product at 24 and the 3x4 product at 33. The script adds the row 0 0
    // 0 1 to multiply the transforms and drops it again.
    ASSERT_EQ(v.size(), 45u);
    float a4[3][4], b4[3][4], a3[3][3], b3[3][3], r3[3][3], r4[3][4];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 4; j++) {
        a4[i][j] = static_cast<float>(v[i * 4 + j]);
        b4[i][j] = static_cast<float>(v[12 + i * 4 + j]);
        if (j < 3) {
          a3[i][j] = a4[i][j];
          b3[i][j] = b4[i][j];
        }
      }
    Math_ConcatRotations(a3, b3, r3);
    Math_ConcatTransforms(a4, b4, r4);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 4; j++) {
        if (j < 3) {
          EXPECT_NEAR(r3[i][j], v[24 + i * 3 + j], 1e-4);
        }
        EXPECT_NEAR(r4[i][j], v[33 + i * 4 + j], 1e-4);
      }
  }
}

TEST(MathNumbers, CeilPowerOf2) {
  // Zero gives 1 and a power of two gives itself. Above 0x80000000 the next power is 2^32, which
  // does not fit in 32 bits, and the result is 0.
  const uint32_t cases[][2] = {{0, 1},
                               {1, 1},
                               {2, 2},
                               {3, 4},
                               {4096, 4096},
                               {4097, 8192},
                               {0x80000000u, 0x80000000u},
                               {0x80000001u, 0},
                               {0xFFFFFFFFu, 0},
                               {0x40000001u, 0x80000000u}};
  for (const auto& c : cases) EXPECT_EQ(Math_CeilPowerOf2(c[0]), c[1]) << c[0];
}

TEST(MathNumbers, ParseVector) {
  struct Case {
    const char* text;
    float expected[3];
  };
  // Parsing ends at the first piece that does not start with a number, and the rest is 0: "1 y 3"
  // does not reach the 3. Letters after digits do not end it, so "4abc 5" gives 4 and 5. An
  // opening single quote is skipped and a fourth number is ignored.
  const Case cases[] = {
      {"1 2 3", {1, 2, 3}},     {"'1 2 3'", {1, 2, 3}}, {"1\t2\t3", {1, 2, 3}},
      {"5", {5, 0, 0}},         {"x 1 2", {0, 0, 0}},   {"0 5 6", {0, 5, 6}},
      {".5 1 1", {0.5f, 1, 1}}, {"'7 8'", {7, 8, 0}},   {"  -1.5   +2 3e2", {-1.5f, 2, 300}},
      {"1 2 3 4", {1, 2, 3}},   {"", {0, 0, 0}},        {"1 y 3", {1, 0, 0}},
      {"4abc 5", {4, 5, 0}},
  };
  for (const Case& c : cases) {
    // The 9s show that components without a number are set to 0 and not left alone.
    float v[3] = {9, 9, 9};
    Math_ParseVector(c.text, v);
    for (int i = 0; i < 3; i++) EXPECT_EQ(v[i], c.expected[i]) << '"' << c.text << "\" component " << i;
  }
}

TEST(MathNumbers, ReciprocalTable) {
  // The table is read directly, so it has to be filled first. Entry 0 is 0 and not infinity, and
  // the last index is 4095.
  Math_Init();
  EXPECT_EQ(Math_ReciprocalTable[0], 0.0f);
  EXPECT_EQ(Math_ReciprocalTable[1], 1.0f);
  EXPECT_EQ(Math_ReciprocalTable[4], 0.25f);
  EXPECT_EQ(Math_ReciprocalTable[3], 1.0f / 3.0f);
  EXPECT_EQ(Math_ReciprocalTable[MATH_RECIPROCALS - 1], 1.0f / 4095.0f);
}

}  // namespace
