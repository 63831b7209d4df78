// Matrix4 against numpy (frames, rotations, products, inverses,
// reflections), quaternion and bone-pose round trips, plane transforms and
// the array orders.
#include "core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "core/mathlib.h"
#include "core/python_oracle.h"
#include "support/engine_harness.h"

namespace {

// v must point to 16 values, row after row. Tests pass addresses inside a longer oracle row, such
// as &v[16] for a second matrix.
Matrix4 FromRows(const double* v) {
  Matrix4 m;
  Matrix4_FromArrayDouble(&m, v);
  return m;
}

// want is in row order, so element (1, 3) is want[7].
void ExpectMatrixNear(const Matrix4& got, const double* want, double tolerance, const std::string& what) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      EXPECT_NEAR(got.m[r][c], want[r * 4 + c], tolerance) << what << " element " << r << "," << c;
}

// A tolerance of 0 is allowed and demands equal elements, which the tests use for copies and
// in-place results. The comparison goes through Matrix4_ToArrayDouble, whose order Matrix4Arrays
// checks separately.
void ExpectMatrixNear(const Matrix4& got, const Matrix4& want, double tolerance, const std::string& what) {
  double w[16];
  Matrix4_ToArrayDouble(&want, w);
  ExpectMatrixNear(got, w, tolerance, what);
}

Matrix4 Identity() {
  Matrix4 m;
  Matrix4_CreateIdentity(&m);
  return m;
}

// Numpy computes each case; every line is the inputs then the expected rows.
std::vector<std::vector<double>> Oracle(const std::string& script, size_t lines, size_t numbers) {
  bool ok;
  // The given script runs after this prelude, which seeds the generator anew for each script, so
  // the draws of one test do not depend on another. emit flattens its arguments row by row onto
  // one line, and the tests index that line by fixed offsets.
  std::string out = RunPython(
      "import numpy as np\nrng = np.random.default_rng(141)\n"
      "def emit(*parts):\n"
      "    print(' '.join(repr(float(v)) for p in parts for v in np.ravel(p)))\n" +
          script,
      &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<std::vector<double>> rows;
  for (const std::string& line : SplitLines(out)) {
    rows.push_back(ParseNumbers(line));
    EXPECT_EQ(rows.back().size(), numbers) << line;
    // Callers index the rows without checking their length, so a row of the wrong size is dropped.
    // The row count below then fails too.
    if (rows.back().size() != numbers) rows.pop_back();
  }
  EXPECT_EQ(rows.size(), lines);
  return rows;
}

TEST(Matrix4Build, FromOriginAnglesScaleMatchesNumpyFrames) {
  auto cases = Oracle(std::string(kPythonNumpyFrame) + R"PY(
fixed = [(0, 0, 0), (0, 90, 0), (90, 0, 0), (0, 45, 0), (30, 45, 0), (10, 20, 30)]
for i in range(60):
    angles = fixed[i] if i < len(fixed) else rng.uniform(-360, 360, 3)
    origin = rng.uniform(-1000, 1000, 3)
    scale = 1.0 if i < len(fixed) else rng.uniform(0.1, 4)
    m = np.eye(4)
    m[:3, :3] = frame(*angles) * scale
    m[:3, 3] = origin
    emit(origin, angles, scale, m)
)PY",
                      60, 23);
  // Origin at 0, angles at 3, scale at 6 and the 16 matrix elements at 7 make up the 23 numbers.
  for (const auto& v : cases) {
    Matrix4 m;
    Matrix4_CreateFromOriginAnglesScale(&m, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    std::string what = "angles " + std::to_string(v[3]) + " " + std::to_string(v[4]) + " " + std::to_string(v[5]);
    // Origins reach 1000, where neighbouring floats are about 6e-5 apart, so a tighter tolerance
    // would fail on rounding alone.
    ExpectMatrixNear(m, &v[7], 1e-4, what);

    // Its columns are the vectors of Math_AngleVectorsFLU times the scale.
    const float angles[3] = {static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5])};
    float forward[3], left[3], up[3];
    Math_AngleVectorsFLU(angles, forward, left, up);
    for (int r = 0; r < 3; r++) {
      EXPECT_NEAR(m.m[r][0], forward[r] * v[6], 1e-4) << what;
      EXPECT_NEAR(m.m[r][1], left[r] * v[6], 1e-4) << what;
      EXPECT_NEAR(m.m[r][2], up[r] * v[6], 1e-4) << what;
    }
  }

  Matrix4 m;
  // A yaw of 90 turns forward to +y and left to -x.
  Matrix4_CreateFromOriginAnglesScale(&m, 0, 0, 0, 0, 90, 0, 1);
  float f[3], l[3], u[3], o[3];
  Matrix4_ToVectors(&m, f, l, u, o);
  EXPECT_NEAR(f[0], 0, 1e-7);
  EXPECT_NEAR(f[1], 1, 1e-7);
  EXPECT_NEAR(l[0], -1, 1e-7);
  EXPECT_NEAR(l[1], 0, 1e-7);
  // Positive pitch looks down, so at 90 forward is -z.
  Matrix4_CreateFromOriginAnglesScale(&m, 0, 0, 0, 90, 0, 0, 1);
  Matrix4_ToVectors(&m, f, l, u, o);
  EXPECT_NEAR(f[0], 0, 1e-7);
  EXPECT_NEAR(f[2], -1, 1e-7);
}

TEST(Matrix4Build, RotateMatchesRodrigues) {
  auto cases = Oracle(R"PY(
fixed = [(90, (0, 0, 1)), (90, (1, 0, 0)), (-45, (0, 3, 0))]
for i in range(40):
    angle, axis = fixed[i] if i < len(fixed) else (rng.uniform(-720, 720), rng.normal(size=3) * 5)
    k = np.array(axis, dtype=float) / np.linalg.norm(axis)
    t = np.radians(angle)
    cross = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    m = np.eye(4)
    m[:3, :3] = np.eye(3) + np.sin(t) * cross + (1 - np.cos(t)) * (cross @ cross)
    base = rng.uniform(-3, 3, (4, 4))
    emit(angle, axis, base, m, base @ m)
)PY",
                      40, 52);
  // Angle at 0, axis at 1, base at 4, the rotation at 20 and base times rotation at 36.
  for (const auto& v : cases) {
    Matrix4 m;
    // The axes are mostly not unit length, for example (0, 3, 0), so the function has to normalize
    // them itself.
    Matrix4_CreateRotate(&m, v[0], v[1], v[2], v[3]);
    std::string what = "angle " + std::to_string(v[0]);
    ExpectMatrixNear(m, &v[20], 1e-6, what);
    Matrix4 base = FromRows(&v[4]);
    // The rotation is multiplied on the right, so it acts on a point before base does. With a
    // random base the opposite order would give other numbers.
    Matrix4_ConcatRotate(&base, v[0], v[1], v[2], v[3]);
    ExpectMatrixNear(base, &v[36], 1e-5, what + " concat");
  }

  Matrix4 m;
  Matrix4_CreateRotate(&m, 90, 0, 0, 1);
  const float x[3] = {1, 0, 0};
  float y[3];
  Matrix4_TransformVector(&m, x, y);
  EXPECT_NEAR(y[0], 0, 1e-7);
  EXPECT_NEAR(y[1], 1, 1e-7);

  // A zero axis leaves only cos(angle) on the diagonal.
  Matrix4_CreateRotate(&m, 60, 0, 0, 0);
  // With axis 0 the sine and 1 - cos terms of the rotation formula vanish, which leaves cos 60 =
  // 0.5. The result is a scale and not the identity, while row 3 stays 0 0 0 1.
  const double expected[16] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1};
  ExpectMatrixNear(m, expected, 1e-7, "zero axis");
}

TEST(Matrix4Algebra, ConcatTransformAndInvertMatchNumpy) {
  // Adding 4 to the diagonal makes a nearly singular matrix unlikely. Its inverse would magnify
  // rounding beyond the tolerance used below.
  auto cases = Oracle(R"PY(
for i in range(40):
    a = rng.uniform(-2, 2, (4, 4)) + np.eye(4) * 4
    b = rng.uniform(-2, 2, (4, 4))
    p = rng.uniform(-10, 10, 4)
    emit(a, b, p, a @ b, a[:3, :3] @ p[:3] + a[:3, 3], a[:3, :3] @ p[:3], a @ p, np.linalg.inv(a))
)PY",
                      40, 16 + 16 + 4 + 16 + 3 + 3 + 4 + 16);
  // The inputs a, b and p start at 0, 16 and 32. The results follow: product at 36, point at 52,
  // vector at 55, four-component result at 58, inverse at 62.
  for (const auto& v : cases) {
    Matrix4 a = FromRows(&v[0]), b = FromRows(&v[16]), out;
    const float p[4] = {static_cast<float>(v[32]), static_cast<float>(v[33]), static_cast<float>(v[34]),
                        static_cast<float>(v[35])};
    Matrix4_Concat(&out, &a, &b);
    ExpectMatrixNear(out, &v[36], 1e-4, "a x b");

    float point[3], vector[3], full[4];
    // The three calls share p but treat translation differently: a point gets the translation
    // column added, a vector does not, and Transform4 multiplies it by p[3].
    Matrix4_TransformPoint(&a, p, point);
    Matrix4_TransformVector(&a, p, vector);
    Matrix4_Transform4(&a, p, full);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(point[i], v[52 + i], 1e-4);
      EXPECT_NEAR(vector[i], v[55 + i], 1e-4);
    }
    for (int i = 0; i < 4; i++) EXPECT_NEAR(full[i], v[58 + i], 1e-4);

    Matrix4 inverse;
    ASSERT_EQ(Matrix4_Invert_Full(&inverse, &a), 1);
    ExpectMatrixNear(inverse, &v[62], 1e-5, "inverse");
    // In place gives the same.
    Matrix4 inplace = a;
    ASSERT_EQ(Matrix4_Invert_Full(&inplace, &inplace), 1);
    // Exact equality requires that the function does not read an input element again after the
    // output has overwritten it.
    ExpectMatrixNear(inplace, inverse, 0, "inverse in place");
  }
}

TEST(Matrix4Algebra, InvertFullEdgeCases) {
  Matrix4 id = Identity(), out;
  ASSERT_EQ(Matrix4_Invert_Full(&out, &id), 1);
  ExpectMatrixNear(out, id, 0, "identity");

  // Singular: 0, and out holds the unscaled adjugate.
  const double singular[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  Matrix4 s = FromRows(singular);
  EXPECT_EQ(Matrix4_Invert_Full(&out, &s), 0);
  // Leaving out row 3 and column 3 gives the one nonzero cofactor, 1 * 2 * 3 = 6. Out is therefore
  // overwritten even on failure, and a caller that needs an inverse must look at the return value.
  const double adjugate[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};
  ExpectMatrixNear(out, adjugate, 0, "adjugate");
  // Each term of a determinant has a factor from the zero row, so the result is exactly 0 with no
  // rounding that could hide it.
  const double zerorow[16] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3};
  s = FromRows(zerorow);
  EXPECT_EQ(Matrix4_Invert_Full(&out, &s), 0);
}

TEST(Matrix4Algebra, InvertSimpleUndoesScaledRigidTransforms) {
  Matrix4 m, inverse, product;
  Matrix4_CreateFromOriginAnglesScale(&m, 10, 20, 30, 15, 40, 5, 2);
  // The junk in row 3 goes into a copy. The products below need the real m, because its row 3 does
  // take part in them.
  Matrix4 garbage = m;
  garbage.m[3][0] = 7;
  garbage.m[3][1] = -3;
  garbage.m[3][2] = 11;
  garbage.m[3][3] = 0;
  Matrix4_Invert_Simple(&inverse, &garbage);  // row 3 of the input is not read
  Matrix4_Concat(&product, &inverse, &m);
  ExpectMatrixNear(product, Identity(), 1e-5, "inverse x m");
  Matrix4_Concat(&product, &m, &inverse);
  ExpectMatrixNear(product, Identity(), 1e-5, "m x inverse");

  Matrix4 full;
  ASSERT_EQ(Matrix4_Invert_Full(&full, &m), 1);
  // The two functions agree here because m is a rotation with one uniform scale and a translation,
  // the kind of matrix the simple inverse is meant to undo.
  ExpectMatrixNear(inverse, full, 1e-5, "simple vs full");
}

// Rotations that take every branch of the trace method.
TEST(Matrix4Quaternions, ToOriginQuatBranches) {
  struct Case {
    double angle, x, y, z;
    float quat[4];
  };
  // A half turn has trace -1, so the largest diagonal element decides the branch. Its quaternion
  // is axis * sin 90 with w = cos 90 = 0, which puts the 1 in the component of the axis. The
  // expected order is x, y, z, w.
  const Case cases[] = {
      {0, 0, 0, 1, {0, 0, 0, 1}},    // trace > 0
      {180, 1, 0, 0, {1, 0, 0, 0}},  // m00 largest
      {180, 0, 1, 0, {0, 1, 0, 0}},  // m11 largest
      {180, 0, 0, 1, {0, 0, 1, 0}},  // m22 largest
  };
  for (const Case& c : cases) {
    Matrix4 m;
    Matrix4_CreateRotate(&m, c.angle, c.x, c.y, c.z);
    Matrix4_SetOrigin(&m, 1, 2, 3);
    float origin[3], q[4];
    Matrix4_ToOriginQuat(&m, origin, q);
    EXPECT_EQ(origin[0], 1.0f);
    EXPECT_EQ(origin[2], 3.0f);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(q[i], c.quat[i], 1e-6) << "angle " << c.angle << " component " << i;
  }

  // A 180-degree turn about z with m11 == m22 exactly takes the last branch.
  const double turn[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix4 m = FromRows(turn);
  float origin[3], q[4];
  Matrix4_ToOriginQuat(&m, origin, q);
  EXPECT_EQ(q[0], 0.0f);
  EXPECT_EQ(q[1], 0.0f);
  EXPECT_EQ(q[2], 1.0f);
  EXPECT_EQ(q[3], 0.0f);
}

TEST(Matrix4Quaternions, QuaternionsAgreeWithAxisAngleAndRoundTrip) {
  std::mt19937 rng(1141);
  // Dividing a 32-bit draw by 2^32 gives a number in [0, 1), so lo can occur and hi lies at the
  // open end of the range.
  auto uniform = [&rng](double lo, double hi) { return lo + (hi - lo) * (rng() / 4294967296.0); };
  for (int n = 0; n < 200; n++) {
    double axis[3] = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // A very short vector is skipped before the division by its length, which could be 0.
    if (len < 1e-3) continue;
    for (double& a : axis) a /= len;
    // Degrees times pi / 360 is half the angle in radians, so 90 gives pi / 4. A quaternion is
    // built from the half angle.
    double angle = uniform(-360, 360), half = angle * M_PI / 360;
    Matrix4 rotate, fromquat;
    Matrix4_CreateRotate(&rotate, angle, axis[0], axis[1], axis[2]);
    Matrix4_SetOrigin(&rotate, uniform(-500, 500), uniform(-500, 500), uniform(-500, 500));
    Matrix4_FromOriginQuat(&fromquat, rotate.m[0][3], rotate.m[1][3], rotate.m[2][3], axis[0] * std::sin(half),
                           axis[1] * std::sin(half), axis[2] * std::sin(half), std::cos(half));
    ExpectMatrixNear(fromquat, rotate, 1e-5, "quaternion vs axis-angle");

    float origin[3], q[4];
    Matrix4_ToOriginQuat(&rotate, origin, q);
    Matrix4 back;
    Matrix4_FromOriginQuat(&back, origin[0], origin[1], origin[2], q[0], q[1], q[2], q[3]);
    // The matrices are compared and not the quaternions, because q and -q describe the same
    // rotation and either may come back.
    ExpectMatrixNear(back, rotate, 1e-5, "round trip");

    // Bone poses: origin in steps of 1/64, quaternion in 1/32767.
    int16_t pose[6];
    Matrix4 unit = rotate;
    Matrix4_SetOrigin(&unit, uniform(-500, 500), uniform(-500, 500), uniform(-500, 500));
    // Writing takes steps per unit and reading takes the size of a step, its inverse. Origins
    // within 500 become at most 32000 steps, which fits an int16_t; a range beyond about 511 would
    // not.
    Matrix4_ToBonePose6s(&unit, 64.0, pose);
    Matrix4_FromBonePose6s(&back, 1.0f / 64, pose);
    // The stored x, y, z are those of the quaternion with w <= 0, each
    // within one step.
    double sign = q[3] > 0 ? -1 : 1;
    for (int i = 0; i < 3; i++) EXPECT_NEAR(pose[3 + i] / 32767.0, sign * q[i], 1.0001 / 32767) << "pose " << n;
    for (int r = 0; r < 3; r++) {
      // w is rebuilt from x, y, z, which magnifies the steps as w nears 0.
      if (std::fabs(q[3]) >= 0.2f) {
        for (int c = 0; c < 3; c++) EXPECT_NEAR(back.m[r][c], unit.m[r][c], 1e-3) << "pose " << n;
      }
      EXPECT_NEAR(back.m[r][3], unit.m[r][3], 1.0 / 64) << "pose " << n;
    }
  }
}

TEST(Matrix4Quaternions, BonePoseStoresNonPositiveW) {
  Matrix4 m, back;
  // 0.5 * 32767 is 16383.5. Negating the quaternion and dropping the fraction gives the -16383
  // expected below for x, y and z.
  Matrix4_FromOriginQuat(&m, -1.99, 2.99, 0, 0.5, 0.5, 0.5, 0.5);  // w = 0.5 is stored negated
  int16_t pose[6];
  Matrix4_ToBonePose6s(&m, 1.0, pose);
  EXPECT_EQ(pose[0], -1);  // truncated toward zero
  EXPECT_EQ(pose[1], 2);
  EXPECT_EQ(pose[2], 0);
  EXPECT_EQ(pose[3], -16383);
  EXPECT_EQ(pose[4], -16383);
  EXPECT_EQ(pose[5], -16383);
  Matrix4_FromBonePose6s(&back, 1.0f, pose);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(back.m[r][c], m.m[r][c], 2e-4);

  // Whichever sign the trace method finds, the stored one has w <= 0.
  Matrix4_FromOriginQuat(&m, 0, 0, 0, -0.5, 0.5, -0.5, -0.5);
  Matrix4_ToBonePose6s(&m, 1.0, pose);
  EXPECT_EQ(pose[3], -16383);
  EXPECT_EQ(pose[4], 16383);
  EXPECT_EQ(pose[5], -16383);

  // x^2 + y^2 + z^2 >= 1 gives w = 0.
  Matrix4_FromOriginQuatXYZ(&m, 0, 0, 0, 1, 0, 0);
  // With x = 1 and w = 0 this is a half turn about x, which keeps x and negates y and z.
  const double halfturn[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  ExpectMatrixNear(m, halfturn, 0, "w = 0");
  // 0.64 + 0.64 is 1.28, and the square root of 1 - 1.28 would be NaN, so w is 0. x and y are not
  // rescaled: element (0, 0) is 1 - 1.28 = -0.28 and (0, 1) is 1.28, so the matrix is no longer a
  // pure rotation.
  Matrix4_FromOriginQuatXYZ(&m, 0, 0, 0, 0.8, 0.8, 0);
  EXPECT_FLOAT_EQ(m.m[0][0], 1 - 2 * 0.64);
  EXPECT_FLOAT_EQ(m.m[0][1], 2 * 0.64);
  EXPECT_FLOAT_EQ(m.m[1][2], 0);
  // Otherwise w = -sqrt(1 - x^2 - y^2 - z^2).
  Matrix4 direct;
  Matrix4_FromOriginQuatXYZ(&m, 0, 0, 0, 0.3, -0.4, 0.5);
  // 0.09 + 0.16 + 0.25 = 0.5, which leaves 0.5 for the square of w.
  Matrix4_FromOriginQuat(&direct, 0, 0, 0, 0.3, -0.4, 0.5, -std::sqrt(0.5));
  ExpectMatrixNear(m, direct, 1e-7, "derived w");
}

TEST(Matrix4Adjust, NormalizeAndNormalizeColumns) {
  const double rows[16] = {3, 0, 4, 7, 0, 10, 0, 8, 6, 0, 8, 9, 0, 0, 0, 1};
  Matrix4 m = FromRows(rows), out;
  Matrix4_Normalize(&out, &m);  // every rotation element divided by |row 0| = 5
  // The one factor also applies to rows of other lengths: row 1 goes from 10 to 2 and not to 1.
  // The last column, 7 8 9, is left as it is.
  const double normalized[16] = {0.6, 0, 0.8, 7, 0, 2, 0, 8, 1.2, 0, 1.6, 9, 0, 0, 0, 1};
  ExpectMatrixNear(out, normalized, 1e-6, "normalize");
  // In place, the length of row 0 has to be taken before that row is overwritten.
  Matrix4_Normalize(&m, &m);
  ExpectMatrixNear(m, normalized, 1e-6, "normalize in place");

  const double cols[16] = {3, 0, 0, 7, 0, 0, 0, 8, 4, 0, -2, 9, 0, 0, 0, 1};
  m = FromRows(cols);
  Matrix4_NormalizeColumns(&out, &m);
  // Column 0 has length 5 and column 2 length 2, and the sign survives, so -2 becomes -1. A zero
  // column stays zero instead of being divided by 0.
  const double unitcols[16] = {0.6, 0, 0, 7, 0, 0, 0, 8, 0.8, 0, -1, 9, 0, 0, 0, 1};
  ExpectMatrixNear(out, unitcols, 1e-6, "normalize columns (column 1 is zero)");
}

TEST(Matrix4Adjust, InPlaceProductsAgreeWithExplicitOnes) {
  Matrix4 m, t, expected, scratch;
  Matrix4_CreateFromOriginAnglesScale(&m, 1, 2, 3, 10, 20, 30, 1.5);

  Matrix4_CreateTranslate(&t, 4, -5, 6);
  // The in-place forms must equal m times t, with the new step on the right. It then acts in the
  // local space of m, so a translation is turned and scaled by m as well.
  Matrix4_Concat(&expected, &m, &t);
  scratch = m;
  Matrix4_ConcatTranslate(&scratch, 4, -5, 6);
  ExpectMatrixNear(scratch, expected, 1e-5, "concat translate");

  Matrix4_CreateScale3(&t, 2, 3, 4);
  Matrix4_Concat(&expected, &m, &t);
  scratch = m;
  Matrix4_ConcatScale3(&scratch, 2, 3, 4);
  ExpectMatrixNear(scratch, expected, 1e-5, "concat scale3");

  Matrix4_CreateScale(&t, 0.5);
  Matrix4_Concat(&expected, &m, &t);
  scratch = m;
  Matrix4_ConcatScale(&scratch, 0.5);
  ExpectMatrixNear(scratch, expected, 1e-6, "concat scale");

  // Splitting into rotation and translation and recombining.
  Matrix4 rotation, translation;
  Matrix4_CopyRotateOnly(&rotation, &m);
  Matrix4_CopyTranslateOnly(&translation, &m);
  // The order matters: with the translation on the right, the origin would be rotated and scaled.
  // The rotation part carries the scale of 1.5 along, otherwise the product could not give m back.
  Matrix4_Concat(&expected, &translation, &rotation);
  ExpectMatrixNear(expected, m, 1e-6, "translate x rotate");

  Matrix4_Transpose(&scratch, &m);
  // In place, an element must not be overwritten before its mirror partner has been read.
  Matrix4_Transpose(&scratch, &scratch);
  ExpectMatrixNear(scratch, m, 0, "transpose twice in place");

  scratch = m;
  // The first factor scales the 3x3 part and the second the origin, so the y origin of 2 becomes
  // -2. Row 3 is not scaled.
  Matrix4_Scale(&scratch, 2, -1);
  EXPECT_FLOAT_EQ(scratch.m[1][2], 2 * m.m[1][2]);
  EXPECT_FLOAT_EQ(scratch.m[1][3], -2.0f);
  EXPECT_EQ(scratch.m[3][3], 1.0f);
  // Abs works on the 3x3 part; the origin keeps its -2.
  Matrix4_Abs(&scratch);
  EXPECT_GE(scratch.m[2][0], 0.0f);
  EXPECT_EQ(scratch.m[1][3], -2.0f);
  Matrix4_SetOrigin(&scratch, 5, 6, 7);
  // Adjusting adds to the origin just set: 5 + 1, 6 + 1 and 7 - 1.
  Matrix4_AdjustOrigin(&scratch, 1, 1, -1);
  float origin[3];
  Matrix4_OriginFromMatrix(&scratch, origin);
  EXPECT_EQ(origin[0], 6.0f);
  EXPECT_EQ(origin[1], 7.0f);
  EXPECT_EQ(origin[2], 6.0f);
  EXPECT_NEAR(Matrix4_ScaleFromMatrix(&m), 1.5, 1e-6);

  float f[3], l[3], u[3], o[3];
  Matrix4_ToVectors(&m, f, l, u, o);
  Matrix4_FromVectors(&scratch, f, l, u, o);
  ExpectMatrixNear(scratch, m, 0, "vectors round trip");
}

TEST(Matrix4Adjust, BlendsInterpolateAndAccumulate) {
  Matrix4 a, b, out;
  Matrix4_CreateTranslate(&a, 0, 10, -4);
  Matrix4_CreateScale(&b, 3);
  // At 0.25 the result is three parts a and one part b: element (0, 0) is 0.75 * 1 + 0.25 * 3 =
  // 1.5 and the y origin is 0.75 * 10 = 7.5.
  Matrix4_Interpolate(&out, &a, &b, 0.25);
  EXPECT_FLOAT_EQ(out.m[0][0], 1.5f);
  EXPECT_FLOAT_EQ(out.m[1][3], 7.5f);
  EXPECT_FLOAT_EQ(out.m[2][3], -3.0f);
  EXPECT_FLOAT_EQ(out.m[3][3], 1.0f);
  Matrix4_Blend(&out, &a, &b, 0.25);
  EXPECT_FLOAT_EQ(out.m[0][0], 1.5f);
  EXPECT_FLOAT_EQ(out.m[1][3], 7.5f);

  // Accumulate adds to what is already there, so the sum has to start from zero. The weights add
  // up to 1, which brings element (3, 3) back to 1.
  Matrix4_Clear(&out);
  Matrix4_Accumulate(&out, &a, 0.75);
  Matrix4_Accumulate(&out, &b, 0.25);
  EXPECT_FLOAT_EQ(out.m[0][0], 1.5f);
  EXPECT_FLOAT_EQ(out.m[1][3], 7.5f);
  EXPECT_FLOAT_EQ(out.m[3][3], 1.0f);
}

TEST(Matrix4Transform, ReflectMatchesNumpyMirror) {
  auto cases = Oracle(R"PY(
for i in range(20):
    n = rng.normal(size=3)
    n /= np.linalg.norm(n)
    dist = rng.uniform(-50, 50)
    m = np.eye(4)
    m[:3, :] = rng.uniform(-3, 3, (3, 4))
    mirror = np.eye(4)
    mirror[:3, :3] -= 2 * np.outer(n, n)
    mirror[:3, 3] = 2 * dist * n
    emit(n, dist, m, mirror @ m)
)PY",
                      20, 36);
  for (const auto& v : cases) {
    Matrix4 m = FromRows(&v[4]);
    // The script mirrors with I - 2 n n^T and a translation of 2 * dist * n, and -2 is the
    // matching factor here. The mirror goes on the left of m, so it acts after m. The plane is n .
    // p = dist.
    Matrix4_Reflect(&m, v[0], v[1], v[2], v[3], -2);
    ExpectMatrixNear(m, &v[20], 1e-4, "reflect");
  }
}

TEST(Matrix4Transform, PlanesFollowTheirPoints) {
  Matrix4 m;
  float out[4];
  Matrix4_CreateTranslate(&m, 0, 0, 3);
  // The two plane forms differ in the sign of the last number: positive means n . p = d, standard
  // means n . p + d = 0. Moving the plane z = 5 up by 3 gives 8 in the first form and -8 in the
  // second.
  Matrix4_TransformPositivePlane(&m, 0, 0, 1, 5, out);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  EXPECT_FLOAT_EQ(out[3], 8.0f);
  Matrix4_TransformStandardPlane(&m, 0, 0, 1, -5, out);
  EXPECT_FLOAT_EQ(out[3], -8.0f);

  // Through scaled rigid transforms, points on a plane land on the new
  // plane and the normal stays unit length.
  std::mt19937 rng(1142);
  auto uniform = [&rng](double lo, double hi) { return lo + (hi - lo) * (rng() / 4294967296.0); };
  for (int n = 0; n < 100; n++) {
    Matrix4_CreateFromOriginAnglesScale(&m, uniform(-100, 100), uniform(-100, 100), uniform(-100, 100),
                                        uniform(-180, 180), uniform(-180, 180), uniform(-180, 180), uniform(0.5, 3));
    float normal[3] = {static_cast<float>(uniform(-1, 1)), static_cast<float>(uniform(-1, 1)),
                       static_cast<float>(uniform(-1, 1))};
    // The returned length is that of the draw before normalizing, so very short draws are skipped
    // although the vector itself is now unit length.
    if (Math_VectorNormalizeLength(normal) < 0.1f) continue;
    float dist = static_cast<float>(uniform(-50, 50));
    float right[3], up[3];
    Math_VectorVectors(normal, right, up);
    float positive[4], standard[4];
    Matrix4_TransformPositivePlane(&m, normal[0], normal[1], normal[2], dist, positive);
    Matrix4_TransformStandardPlane(&m, normal[0], normal[1], normal[2], -dist, standard);
    // The matrix scales by 0.5 to 3, so the function has to take that scale out of the normal
    // again.
    EXPECT_NEAR(positive[0] * positive[0] + positive[1] * positive[1] + positive[2] * positive[2], 1.0, 1e-5);
    for (int k = 0; k < 4; k++) {
      double a = uniform(-20, 20), b = uniform(-20, 20);
      float p[3], q[3];
      // right and up are perpendicular to the normal, so any a and b give a point with n . p =
      // dist, on the plane up to rounding.
      for (int i = 0; i < 3; i++) p[i] = static_cast<float>(normal[i] * dist + right[i] * a + up[i] * b);
      Matrix4_TransformPoint(&m, p, q);
      // The distance is subtracted for the positive form and added for the standard one; both must
      // vanish at the transformed point.
      double onpositive = positive[0] * q[0] + positive[1] * q[1] + positive[2] * q[2] - positive[3];
      double onstandard = standard[0] * q[0] + standard[1] * q[1] + standard[2] * q[2] + standard[3];
      EXPECT_NEAR(onpositive, 0.0, 1e-3) << "case " << n;
      EXPECT_NEAR(onstandard, 0.0, 1e-3) << "case " << n;
    }
  }
}

TEST(Matrix4Arrays, OrdersAndRoundTrips) {
  Matrix4 m;
  // The digits name the place: 23 is row 2, column 3, so swapped rows and columns show up at once.
  // Row 3 holds 30 to 33 and not 0 0 0 1, so its loss in the 12-float forms is visible.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) m.m[r][c] = static_cast<float>(r * 10 + c);

  double d[16];
  float f[16], t12[12];
  Matrix4 back;
  Matrix4_ToArrayDouble(&m, d);
  Matrix4_ToArrayFloat(&m, f);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(d[r * 4 + c], r * 10 + c);
      EXPECT_EQ(f[r * 4 + c], r * 10 + c);
    }
  Matrix4_FromArrayDouble(&back, d);
  ExpectMatrixNear(back, m, 0, "double rows");
  Matrix4_FromArrayFloat(&back, f);
  ExpectMatrixNear(back, m, 0, "float rows");

  Matrix4_ToArrayDoubleTransposed(&m, d);
  Matrix4_ToArrayFloatTransposed(&m, f);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      // In column order, element (2, 1), with value 21, is at index 1 * 4 + 2 = 6; in row order it
      // was at 9.
      EXPECT_EQ(d[c * 4 + r], r * 10 + c);
      EXPECT_EQ(f[c * 4 + r], r * 10 + c);
    }
  Matrix4_FromArrayDoubleTransposed(&back, d);
  ExpectMatrixNear(back, m, 0, "double columns");
  Matrix4_FromArrayFloatTransposed(&back, f);
  ExpectMatrixNear(back, m, 0, "float columns");

  // Twelve floats: the three upper rows; reading them back sets row 3.
  Matrix4_ToArray12(&m, t12);
  // Index 7 is row 1, column 3, and so holds 13.
  for (int i = 0; i < 12; i++) EXPECT_EQ(t12[i], (i / 4) * 10 + i % 4);
  Matrix4_FromArray12(&back, t12);
  const double upper[16] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 0, 0, 0, 1};
  ExpectMatrixNear(back, upper, 0, "12 rows");
  Matrix4_ToArray12Transposed(&m, t12);  // three axes, then the origin
  const float axes[12] = {0, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23};
  for (int i = 0; i < 12; i++) EXPECT_EQ(t12[i], axes[i]);
  Matrix4_FromArray12Transposed(&back, t12);
  ExpectMatrixNear(back, upper, 0, "12 columns");
}

TEST(Matrix4Print, PrintsFourRows) {
  NfTest_StartCore();
  // The capture has to exist before the matrix is printed, and the core is started before either.
  ConsoleCapture capture;
  Matrix4 m;
  Matrix4_CreateTranslate(&m, 1.5, -2, 0.25);
  Matrix4_Print(&m);
  // The translation stands at the ends of the first three lines, so the output is by rows. Numbers
  // have six decimals with one space between them, and the last row ends with a newline too.
  EXPECT_EQ(capture.Text(),
            "1.000000 0.000000 0.000000 1.500000\n"
            "0.000000 1.000000 0.000000 -2.000000\n"
            "0.000000 0.000000 1.000000 0.250000\n"
            "0.000000 0.000000 0.000000 1.000000\n");
}

}  // namespace
