// Vector and plane math. Everything is a pure function of its arguments
// except Math_Init, which fills the reciprocal table once at start-up.
#include "core/mathlib.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

// Converts angles to direction vectors and back, rotates points, measures boxes against planes,
// joins transforms and parses vectors from text. The plane tests rely on Math_PlaneClassify having
// filled type and signbits: type selects a one-axis shortcut, signbits selects the two box corners
// that matter. The variants ending in Separate take a bare normal and work out the sign bits on
// each call. Math_Init must run before the reciprocal table is read.
static constexpr double kDegToRad = 0.017453292519943295;
static constexpr double kRadToDeg = 57.29577951308232;

float Math_ReciprocalTable[MATH_RECIPROCALS];

void Math_Init() {
  // Entry 0 is set by hand and the loop starts at 1, which avoids dividing by zero.
  Math_ReciprocalTable[0] = 0;
  for (int i = 1; i < MATH_RECIPROCALS; i++) Math_ReciprocalTable[i] = 1.0f / static_cast<float>(i);
}

// Shared body of the two public variants; rightsign is 1 for a right vector and -1 for a left one.
// With yaw 90 and no pitch or roll, forward is (0, 1, 0) and right is (1, 0, 0). The roll angle is
// read after forward is written, so the outputs must not overlap angles.
static void AngleVectorsCommon(const float angles[3], float* forward, float* right, float* up, double rightsign) {
  double yaw = angles[MATH_YAW] * kDegToRad;
  double sy = std::sin(yaw), cy = std::cos(yaw);
  double pitch = angles[MATH_PITCH] * kDegToRad;
  double sp = std::sin(pitch), cp = std::cos(pitch);
  if (forward) {
    forward[0] = static_cast<float>(cp * cy);
    forward[1] = static_cast<float>(cp * sy);
    forward[2] = static_cast<float>(-sp);
  }
  // Roll turns the frame about forward and cannot change forward itself, so its sine and cosine
  // are needed only for the other two vectors.
  if (!right && !up) return;
  if (angles[MATH_ROLL] != 0) {
    double roll = angles[MATH_ROLL] * kDegToRad;
    double sr = std::sin(roll), cr = std::cos(roll);
    if (right) {
      right[0] = static_cast<float>(rightsign * (-sr * sp * cy + cr * sy));
      right[1] = static_cast<float>(rightsign * (-sr * sp * sy - cr * cy));
      right[2] = static_cast<float>(rightsign * (-sr * cp));
    }
    if (up) {
      up[0] = static_cast<float>(cr * sp * cy + sr * sy);
      up[1] = static_cast<float>(cr * sp * sy - sr * cy);
      up[2] = static_cast<float>(cr * cp);
    }
  } else {
    // The roll formulas with sine 0 and cosine 1, which also makes the side vector's z exactly 0.
    if (right) {
      right[0] = static_cast<float>(rightsign * sy);
      right[1] = static_cast<float>(rightsign * -cy);
      right[2] = 0;
    }
    if (up) {
      up[0] = static_cast<float>(sp * cy);
      up[1] = static_cast<float>(sp * sy);
      up[2] = static_cast<float>(cp);
    }
  }
}

void Math_AngleVectors(const float angles[3], float* forward, float* right, float* up) {
  AngleVectorsCommon(angles, forward, right, up, 1.0);
}

void Math_AngleVectorsFLU(const float angles[3], float* forward, float* left, float* up) {
  AngleVectorsCommon(angles, forward, left, up, -1.0);
}

void Math_AnglesFromVectors(float angles[3], const float forward[3], const float* up, bool flippitch) {
  double fx = forward[0], fy = forward[1], fz = forward[2];
  if (fx == 0 && fy == 0) {
    // Straight up or down (or no direction at all): yaw comes from up.
    if (fz > 0) {
      angles[MATH_PITCH] = -90;
      // At pitch -90 the up vector is (-cos yaw, -sin yaw, 0), so both parts are negated to
      // recover yaw. At +90 it is (cos yaw, sin yaw, 0) and serves as it is. Roll cannot be told
      // from yaw here, so it is set to 0.
      angles[MATH_YAW] =
          up ? static_cast<float>(std::atan2(-static_cast<double>(up[1]), -static_cast<double>(up[0])) * kRadToDeg) : 0;
    } else {
      angles[MATH_PITCH] = 90;
      angles[MATH_YAW] =
          up ? static_cast<float>(std::atan2(static_cast<double>(up[1]), static_cast<double>(up[0])) * kRadToDeg) : 0;
    }
    angles[MATH_ROLL] = 0;
  } else {
    float yaw = static_cast<float>(std::atan2(fy, fx));
    float pitch = static_cast<float>(-std::atan2(fz, std::sqrt(fx * fx + fy * fy)));
    float roll = 0;
    if (up) {
      // Math_AngleVectors makes up from cos(roll) times the roll-free up minus sin(roll) times the
      // roll-free left. The two dot products recover those factors, and the outer minus restores
      // the sign of roll. Only their ratio counts, so up need not have unit length.
      double sp = std::sin(static_cast<double>(pitch)), cp = std::cos(static_cast<double>(pitch));
      double sy = std::sin(static_cast<double>(yaw)), cy = std::cos(static_cast<double>(yaw));
      // Angle of up about forward, from the roll-free up toward the roll-free left.
      roll = static_cast<float>(-std::atan2(-sy * up[0] + cy * up[1], sp * cy * up[0] + sp * sy * up[1] + cp * up[2]));
    }
    angles[MATH_PITCH] = static_cast<float>(pitch * kRadToDeg);
    angles[MATH_YAW] = static_cast<float>(yaw * kRadToDeg);
    angles[MATH_ROLL] = static_cast<float>(roll * kRadToDeg);
  }
  // The flip comes before the wrap so that a newly negative pitch is wrapped too. Forward (1, 0,
  // 1) gives pitch -45, stored as 315; with flippitch it becomes 45.
  if (flippitch) angles[MATH_PITCH] = -angles[MATH_PITCH];
  for (int i = 0; i < 3; i++)
    if (angles[i] < 0) angles[i] += 360;
}

// Starts from a shuffled copy of forward, removes the part along forward, normalises the rest, and
// takes up as right cross forward. Forward (1, 0, 0) gives right (0, -1, 0) and up (0, 0, 1).
// Forward must have unit length, or the projection removes the wrong amount.
void Math_VectorVectors(const float forward[3], float right[3], float up[3]) {
  right[0] = forward[2];
  right[1] = -forward[0];
  right[2] = forward[1];
  float d = right[0] * forward[0] + right[1] * forward[1] + right[2] * forward[2];
  for (int i = 0; i < 3; i++) right[i] -= d * forward[i];
  float len = std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]);
  if (len != 0) {
    float ilen = 1.0f / len;
    for (int i = 0; i < 3; i++) right[i] *= ilen;
  }
  up[0] = right[1] * forward[2] - right[2] * forward[1];
  up[1] = right[2] * forward[0] - right[0] * forward[2];
  up[2] = right[0] * forward[1] - right[1] * forward[0];
}

void Math_VectorVectorsDouble(const double forward[3], double right[3], double up[3]) {
  right[0] = forward[2];
  right[1] = -forward[0];
  right[2] = forward[1];
  double d = right[0] * forward[0] + right[1] * forward[1] + right[2] * forward[2];
  for (int i = 0; i < 3; i++) right[i] -= d * forward[i];
  double len = std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]);
  if (len != 0) {
    float ilen = static_cast<float>(1.0 / len);
    for (int i = 0; i < 3; i++) right[i] *= ilen;
  }
  up[0] = right[1] * forward[2] - right[2] * forward[1];
  up[1] = right[2] * forward[0] - right[0] * forward[2];
  up[2] = right[0] * forward[1] - right[1] * forward[0];
}

void Math_RotatePointAroundVector(float out[3], const float axis[3], const float point[3], float degrees) {
  float right[3], up[3];
  Math_VectorVectors(axis, right, up);
  // Frame m with columns right, up, axis; result = m * z * transpose(m) * point.
  float m[3][3] = {{right[0], up[0], axis[0]}, {right[1], up[1], axis[1]}, {right[2], up[2], axis[2]}};
  float rad = degrees * 0.017453292f;
  float c = static_cast<float>(std::cos(static_cast<double>(rad)));
  float s = static_cast<float>(std::sin(static_cast<double>(rad)));
  // Right, up and axis form a left-handed frame, so the sines carry the opposite signs to the
  // usual matrix. About axis (1, 0, 0), point (0, 1, 0) turned by 90 degrees arrives at (0, 0, 1),
  // apart from rounding.
  float z[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
  float local[3], turned[3];
  for (int i = 0; i < 3; i++) local[i] = m[0][i] * point[0] + m[1][i] * point[1] + m[2][i] * point[2];
  for (int i = 0; i < 3; i++) turned[i] = z[i][0] * local[0] + z[i][1] * local[1] + z[i][2] * local[2];
  // The point has been fully read into local by now, so out may be the same array as point.
  for (int i = 0; i < 3; i++) out[i] = m[i][0] * turned[0] + m[i][1] * turned[1] + m[i][2] * turned[2];
}

float Math_VectorNormalizeLength(float v[3]) {
  // Squaring in double keeps large float components from overflowing. The vector (3, 4, 0) returns
  // 5 and becomes (0.6, 0.8, 0).
  double length =
      std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
  if (length != 0) {
    float ilength = static_cast<float>(1.0 / length);
    for (int i = 0; i < 3; i++) v[i] *= ilength;
  }
  return static_cast<float>(length);
}

// Normal (0.6, -0.8, 0) gives 2, as only y is negative. Zero, including negative zero, leaves its
// bit clear.
static int32_t SignBitsOf(const float normal[3]) {
  int32_t bits = 0;
  for (int i = 0; i < 3; i++)
    if (normal[i] < 0) bits |= 1 << i;
  return bits;
}

// Run this again whenever the normal changes, since the box functions trust the stored type and
// signbits. A normal of -1 along an axis gets type 3, because the axial shortcuts take maxs as the
// front side.
void Math_PlaneClassify(Plane* plane) {
  if (plane->normal[0] == 1)
    plane->type = 0;
  else if (plane->normal[1] == 1)
    plane->type = 1;
  else if (plane->normal[2] == 1)
    plane->type = 2;
  else
    plane->type = 3;
  plane->signbits = SignBitsOf(plane->normal);
}

// An out-of-range type would index outside the box vectors, so anything but
// 0 to 2 takes the general path.
static bool IsAxial(const Plane* plane) { return static_cast<uint32_t>(plane->type) < 3; }

// Along each axis the front corner takes maxs unless the normal points the negative way. With
// signbits 2 it is (maxs x, mins y, maxs z), and back is the opposite corner.
static void CornersBySignBits(const float mins[3], const float maxs[3], int32_t signbits, float front[3],
                              float back[3]) {
  for (int i = 0; i < 3; i++) {
    bool negative = (signbits >> i) & 1;
    front[i] = negative ? mins[i] : maxs[i];
    back[i] = negative ? maxs[i] : mins[i];
  }
}

static float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

int Math_BoxOnPlaneSide(const float mins[3], const float maxs[3], const Plane* plane) {
  if (IsAxial(plane)) {
    int t = plane->type;
    // Touching counts as in front but not as behind. A box from -1 to 1 on the axis gives 3 for
    // dist 0 and 1 for dist -1.
    return (maxs[t] >= plane->dist ? 1 : 0) + (mins[t] < plane->dist ? 2 : 0);
  }
  float front[3], back[3];
  CornersBySignBits(mins, maxs, plane->signbits, front, back);
  float d1 = Dot(plane->normal, front);
  float d2 = Dot(plane->normal, back);
  return (d1 >= plane->dist ? 1 : 0) + (d2 < plane->dist ? 2 : 0);
}

void Math_BoxPlaneCorners(const float mins[3], const float maxs[3], const Plane* plane, float front[3], float back[3]) {
  if (IsAxial(plane)) {
    int t = plane->type;
    // A unit axial normal is zero on the other axes, so the zeros there do not alter a dot product
    // with it.
    for (int i = 0; i < 3; i++) front[i] = back[i] = 0;
    front[t] = maxs[t];
    back[t] = mins[t];
    return;
  }
  CornersBySignBits(mins, maxs, plane->signbits, front, back);
}

void Math_BoxPlaneCornersSeparate(const float mins[3], const float maxs[3], const float normal[3], float front[3],
                                  float back[3]) {
  CornersBySignBits(mins, maxs, SignBitsOf(normal), front, back);
}

void Math_BoxPlaneCornerDistances(const float mins[3], const float maxs[3], const Plane* plane, float* front,
                                  float* back) {
  if (IsAxial(plane)) {
    int t = plane->type;
    *front = maxs[t] - plane->dist;
    *back = mins[t] - plane->dist;
    return;
  }
  float f[3], b[3];
  CornersBySignBits(mins, maxs, plane->signbits, f, b);
  *front = Dot(plane->normal, f) - plane->dist;
  *back = Dot(plane->normal, b) - plane->dist;
}

// No dist is taken, so compare the results with a plane's dist to place the box.
void Math_BoxPlaneCornerDistancesSeparate(const float mins[3], const float maxs[3], const float normal[3], float* front,
                                          float* back) {
  float f[3], b[3];
  CornersBySignBits(mins, maxs, SignBitsOf(normal), f, b);
  *front = Dot(normal, f);
  *back = Dot(normal, b);
}

void Math_BoundsFromPoints(float mins[3], float maxs[3], int count, const float* points) {
  // Seeding both bounds from the first point avoids sentinel values, and it reads three floats
  // whatever count says.
  for (int i = 0; i < 3; i++) mins[i] = maxs[i] = points[i];
  for (int n = 1; n < count; n++) {
    const float* p = points + 3 * n;
    for (int i = 0; i < 3; i++) {
      if (mins[i] > p[i]) mins[i] = p[i];
      if (maxs[i] < p[i]) maxs[i] = p[i];
    }
  }
}

float Math_RadiusFromBounds(const float mins[3], const float maxs[3]) {
  double sum = 0;
  for (int i = 0; i < 3; i++) {
    double a = static_cast<double>(mins[i]) * mins[i];
    double b = static_cast<double>(maxs[i]) * maxs[i];
    // Taking the larger square per axis picks the farthest corner. Mins (-3, 0, 0) and maxs (1, 4,
    // 0) give 9 + 16, a radius of 5.
    sum += a > b ? a : b;
  }
  return static_cast<float>(std::sqrt(sum));
}

float Math_RadiusFromBoundsAndOrigin(const float mins[3], const float maxs[3], const float origin[3]) {
  float m[3], M[3];
  // Shifting the box makes origin the zero point, which is what Math_RadiusFromBounds measures
  // from.
  for (int i = 0; i < 3; i++) {
    m[i] = mins[i] - origin[i];
    M[i] = maxs[i] - origin[i];
  }
  return Math_RadiusFromBounds(m, M);
}

void Math_ConcatRotations(const float a[3][3], const float b[3][3], float out[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

void Math_ConcatTransforms(const float a[3][4], const float b[3][4], float out[3][4]) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    // b's translation is turned by a's rotation before a's own is added, so the result applies b
    // first and then a.
    out[i][3] = a[i][0] * b[0][3] + a[i][1] * b[1][3] + a[i][2] * b[2][3] + a[i][3];
  }
}

uint32_t Math_CeilPowerOf2(uint32_t n) {
  // No 32-bit power of two reaches such an n; without this test p would shift out to 0 and the
  // loop would never end.
  if (n > 0x80000000u) return 0;
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

void Math_ParseVector(const char* text, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  const char* p = text;
  if (*p == '\'') p++;
  for (int i = 0; i < 3; i++) {
    while (*p == ' ' || *p == '\t') p++;
    double v = std::strtod(p, nullptr);
    out[i] = static_cast<float>(v);
    // A zero from text that does not start like a number ends the parse, so "1 x 3" gives (1, 0,
    // 0). This also stops at the end of the text.
    if (v == 0 && *p != '+' && *p != '-' && !std::isdigit(static_cast<unsigned char>(*p))) break;
    while (*p && *p != ' ' && *p != '\t' && *p != '\'') p++;
    // A closing quote ends the vector early: "'1 2' 3" gives (1, 2, 0).
    if (*p == '\'') break;
  }
}
