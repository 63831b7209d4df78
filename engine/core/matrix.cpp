// The matrix library: the engine's one representation of rigid and scaled
// transforms. Pure functions on Matrix4 records; only Matrix4_Print talks to
// the console.
#include "core/matrix.h"

#include <cmath>
#include <cstring>

#include "core/console.h"

// Builds, combines, inverts, converts and takes apart 4 x 4 transforms, keeping no state between
// calls. The constructors fill rows 0 to 2 and fix row 3 at 0 0 0 1, so their results chain
// through Matrix4_Concat and suit the cheaper routines that ignore row 3. Rotation and scale share
// the upper 3 x 3 part. Where a routine needs the scale back it takes the length of row 0, which
// is right only for a uniform scale. The bone pose pair packs a transform into six 16-bit integers
// and relies on both directions agreeing on the sign of w.
static constexpr double kDegToRad = 0.017453292519943295;

// Callers fill rows 0 to 2 and may be handed uninitialized memory, so row 3 must be written as
// well. With 0 0 0 1 there, a point's implied fourth coordinate stays 1 through a product.
static void SetBottomRow(Matrix4* out) {
  out->m[3][0] = 0;
  out->m[3][1] = 0;
  out->m[3][2] = 0;
  out->m[3][3] = 1;
}

// Leaves m[3][3] at 0 too, so the result is no usable transform by itself. It serves as the start
// of a Matrix4_Accumulate sum and as the base on which the diagonal constructors write.
void Matrix4_Clear(Matrix4* out) { std::memset(out, 0, sizeof(*out)); }

void Matrix4_CreateIdentity(Matrix4* out) {
  Matrix4_Clear(out);
  for (int i = 0; i < 4; i++) out->m[i][i] = 1;
}

void Matrix4_CreateTranslate(Matrix4* out, double x, double y, double z) {
  Matrix4_CreateIdentity(out);
  out->m[0][3] = static_cast<float>(x);
  out->m[1][3] = static_cast<float>(y);
  out->m[2][3] = static_cast<float>(z);
}

void Matrix4_CreateScale(Matrix4* out, double s) { Matrix4_CreateScale3(out, s, s, s); }

void Matrix4_CreateScale3(Matrix4* out, double x, double y, double z) {
  Matrix4_Clear(out);
  out->m[0][0] = static_cast<float>(x);
  out->m[1][1] = static_cast<float>(y);
  out->m[2][2] = static_cast<float>(z);
  out->m[3][3] = 1;
}

// Axis-angle formula: the part of a vector along the axis is kept and the rest is turned. For 90
// degrees about z, c is 0 and s is 1, so m[1][0] = 1 and m[0][1] = -1, and forward (1, 0, 0)
// becomes (0, 1, 0).
void Matrix4_CreateRotate(Matrix4* out, double angle, double x, double y, double z) {
  double len2 = x * x + y * y + z * z;
  // The formula holds only for a unit axis, so any other length is divided out first; a zero axis
  // has no direction and skips the division.
  if (len2 != 0) {
    double ilen = 1.0 / std::sqrt(len2);
    x *= ilen;
    y *= ilen;
    z *= ilen;
  }
  double a = angle * kDegToRad;
  double c = std::cos(a), s = std::sin(a);
  double t = 1 - c;
  out->m[0][0] = static_cast<float>(x * x + (1 - x * x) * c);
  out->m[0][1] = static_cast<float>(x * y * t - z * s);
  out->m[0][2] = static_cast<float>(x * z * t + y * s);
  out->m[0][3] = 0;
  out->m[1][0] = static_cast<float>(x * y * t + z * s);
  out->m[1][1] = static_cast<float>(y * y + (1 - y * y) * c);
  out->m[1][2] = static_cast<float>(y * z * t - x * s);
  out->m[1][3] = 0;
  out->m[2][0] = static_cast<float>(x * z * t - y * s);
  out->m[2][1] = static_cast<float>(y * z * t + x * s);
  out->m[2][2] = static_cast<float>(z * z + (1 - z * z) * c);
  out->m[2][3] = 0;
  SetBottomRow(out);
}

// Writes out the product translation x yaw about z x pitch about y x roll about x x scale, so a
// point is scaled first, then rolled, pitched, yawed and moved. With yaw 90, scale 2 and the other
// angles 0, the point (1, 0, 0) lands at the origin plus (0, 2, 0).
void Matrix4_CreateFromOriginAnglesScale(Matrix4* out, double x, double y, double z, double pitch, double yaw,
                                         double roll, double scale) {
  // Exact zero angles skip their trigonometry; sin 0 and cos 0 are exact, so
  // the values are those of the general form.
  double sr = 0, cr = 1, sp = 0, cp = 1, sy = 0, cy = 1;
  if (roll != 0) {
    sr = std::sin(roll * kDegToRad);
    cr = std::cos(roll * kDegToRad);
  }
  if (pitch != 0) {
    sp = std::sin(pitch * kDegToRad);
    cp = std::cos(pitch * kDegToRad);
  }
  if (yaw != 0) {
    sy = std::sin(yaw * kDegToRad);
    cy = std::cos(yaw * kDegToRad);
  }
  out->m[0][0] = static_cast<float>(cp * cy * scale);
  out->m[0][1] = static_cast<float>((sr * sp * cy - cr * sy) * scale);
  out->m[0][2] = static_cast<float>((cr * sp * cy + sr * sy) * scale);
  out->m[0][3] = static_cast<float>(x);
  out->m[1][0] = static_cast<float>(cp * sy * scale);
  out->m[1][1] = static_cast<float>((sr * sp * sy + cr * cy) * scale);
  out->m[1][2] = static_cast<float>((cr * sp * sy - sr * cy) * scale);
  out->m[1][3] = static_cast<float>(y);
  // The minus sign makes a positive pitch tip the forward axis towards negative z.
  out->m[2][0] = static_cast<float>(-sp * scale);
  out->m[2][1] = static_cast<float>(sr * cp * scale);
  out->m[2][2] = static_cast<float>(cr * cp * scale);
  out->m[2][3] = static_cast<float>(z);
  SetBottomRow(out);
}

// The axes become columns exactly as given, so any scale or skew in them is kept.
// Matrix4_ToVectors reads the same columns back.
void Matrix4_FromVectors(Matrix4* out, const float forward[3], const float left[3], const float up[3],
                         const float origin[3]) {
  for (int r = 0; r < 3; r++) {
    out->m[r][0] = forward[r];
    out->m[r][1] = left[r];
    out->m[r][2] = up[r];
    out->m[r][3] = origin[r];
  }
  SetBottomRow(out);
}

// Expects a unit quaternion and does not normalize it. Every rotation term is a product of two
// components, so negating all four gives the same matrix. With x = y = 0 and z = w = 0.7071,
// m[0][0] is 0 and m[1][0] is 1, a quarter turn about z.
void Matrix4_FromOriginQuat(Matrix4* out, double ox, double oy, double oz, double x, double y, double z, double w) {
  out->m[0][0] = static_cast<float>(1 - 2 * (y * y + z * z));
  out->m[0][1] = static_cast<float>(2 * (x * y - z * w));
  out->m[0][2] = static_cast<float>(2 * (x * z + y * w));
  out->m[0][3] = static_cast<float>(ox);
  out->m[1][0] = static_cast<float>(2 * (x * y + z * w));
  out->m[1][1] = static_cast<float>(1 - 2 * (x * x + z * z));
  out->m[1][2] = static_cast<float>(2 * (y * z - x * w));
  out->m[1][3] = static_cast<float>(oy);
  out->m[2][0] = static_cast<float>(2 * (x * z - y * w));
  out->m[2][1] = static_cast<float>(2 * (y * z + x * w));
  out->m[2][2] = static_cast<float>(1 - 2 * (x * x + y * y));
  out->m[2][3] = static_cast<float>(oz);
  SetBottomRow(out);
}

void Matrix4_FromOriginQuatXYZ(Matrix4* out, double ox, double oy, double oz, double x, double y, double z) {
  double r = 1 - x * x - y * y - z * z;
  // The negative root is a convention shared with Matrix4_ToBonePose6s, which picks signs to suit
  // it; changing it in one place would turn stored rotations the wrong way. For x = 0.6 and y = z
  // = 0, r is 0.64 and w is -0.8. Rounding can push r just below 0, hence the test before the
  // root.
  double w = r > 0 ? -std::sqrt(r) : 0;
  Matrix4_FromOriginQuat(out, ox, oy, oz, x, y, z, w);
}

// Same rebuild of w as Matrix4_FromOriginQuatXYZ, but in float. An origin value of 64 with an
// originscale of 0.25 gives 16, and a quaternion value of 32767 stands for 1.
void Matrix4_FromBonePose6s(Matrix4* out, float originscale, const int16_t pose[6]) {
  const float quatscale = 1.0f / 32767.0f;
  float x = pose[3] * quatscale, y = pose[4] * quatscale, z = pose[5] * quatscale;
  float r = 1.0f - x * x - y * y - z * z;
  float w = r > 0 ? -std::sqrt(r) : 0.0f;
  Matrix4_FromOriginQuat(out, pose[0] * originscale, pose[1] * originscale, pose[2] * originscale, x, y, z, w);
}

void Matrix4_Copy(Matrix4* out, const Matrix4* in) { std::memcpy(out, in, sizeof(*out)); }

// Any scale in the 3 x 3 part is copied along with the rotation; only the translation is dropped.
void Matrix4_CopyRotateOnly(Matrix4* out, const Matrix4* in) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) out->m[r][c] = in->m[r][c];
    out->m[r][3] = 0;
  }
  SetBottomRow(out);
}

void Matrix4_CopyTranslateOnly(Matrix4* out, const Matrix4* in) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) out->m[r][c] = r == c ? 1.0f : 0.0f;
    out->m[r][3] = in->m[r][3];
  }
  SetBottomRow(out);
}

void Matrix4_Transpose(Matrix4* out, const Matrix4* in) {
  Matrix4 src = *in;  // so out may be in
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = src.m[c][r];
}

// Row 3 takes full part in the product, so projection matrices multiply correctly too. With a
// translating x by 5 and b scaling by 2, a point at x = 1 goes to 2 and then to 7.
void Matrix4_Concat(Matrix4* out, const Matrix4* a, const Matrix4* b) {
  Matrix4 x = *a, y = *b;  // so out may be a or b
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      out->m[r][c] = x.m[r][0] * y.m[0][c] + x.m[r][1] * y.m[1][c] + x.m[r][2] * y.m[2][c] + x.m[r][3] * y.m[3][c];
}

// The determinant of the 3x3 minor with rows r0 < r1 < r2 and columns
// c0 < c1 < c2, expanded along its first row.
static inline float Matrix4_Minor(const Matrix4& a, int r0, int r1, int r2, int c0, int c1, int c2) {
  return a.m[r0][c0] * (a.m[r1][c1] * a.m[r2][c2] - a.m[r1][c2] * a.m[r2][c1]) -
         a.m[r0][c1] * (a.m[r1][c0] * a.m[r2][c2] - a.m[r1][c2] * a.m[r2][c0]) +
         a.m[r0][c2] * (a.m[r1][c0] * a.m[r2][c1] - a.m[r1][c1] * a.m[r2][c0]);
}

int Matrix4_Invert_Full(Matrix4* out, const Matrix4* in) {
  const Matrix4 a = *in;
  // Adjugate: cofactor (r, c) stored at (c, r). The minors are written out
  // (rows and columns other than r and c, in order), which the compiler
  // keeps in registers.
  out->m[0][0] = Matrix4_Minor(a, 1, 2, 3, 1, 2, 3);
  // Cofactors whose row and column add up to an odd number are negated, which gives the
  // alternating signs of this block.
  out->m[1][0] = -Matrix4_Minor(a, 1, 2, 3, 0, 2, 3);
  out->m[2][0] = Matrix4_Minor(a, 1, 2, 3, 0, 1, 3);
  out->m[3][0] = -Matrix4_Minor(a, 1, 2, 3, 0, 1, 2);
  out->m[0][1] = -Matrix4_Minor(a, 0, 2, 3, 1, 2, 3);
  out->m[1][1] = Matrix4_Minor(a, 0, 2, 3, 0, 2, 3);
  out->m[2][1] = -Matrix4_Minor(a, 0, 2, 3, 0, 1, 3);
  out->m[3][1] = Matrix4_Minor(a, 0, 2, 3, 0, 1, 2);
  out->m[0][2] = Matrix4_Minor(a, 0, 1, 3, 1, 2, 3);
  out->m[1][2] = -Matrix4_Minor(a, 0, 1, 3, 0, 2, 3);
  out->m[2][2] = Matrix4_Minor(a, 0, 1, 3, 0, 1, 3);
  out->m[3][2] = -Matrix4_Minor(a, 0, 1, 3, 0, 1, 2);
  out->m[0][3] = -Matrix4_Minor(a, 0, 1, 2, 1, 2, 3);
  out->m[1][3] = Matrix4_Minor(a, 0, 1, 2, 0, 2, 3);
  out->m[2][3] = -Matrix4_Minor(a, 0, 1, 2, 0, 1, 3);
  out->m[3][3] = Matrix4_Minor(a, 0, 1, 2, 0, 1, 2);
  // Expands along column 0 of the input, whose cofactors already sit in row 0 of out. This must
  // come before the scaling loop, which overwrites them. For a diagonal of 2, 2, 2, 1 the first
  // cofactor is 4, det is 8, and the final m[0][0] is 4 / 8 = 0.5.
  float det = a.m[0][0] * out->m[0][0] + a.m[1][0] * out->m[0][1] + a.m[2][0] * out->m[0][2] + a.m[3][0] * out->m[0][3];
  if (det == 0) return 0;
  float idet = 1.0f / det;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] *= idet;
  return 1;
}

// For a rotation times scale s, the inverse is the transpose divided by s squared: one factor of s
// undoes the scale and the other cancels the one still in the transpose. Row 0 must not be zero.
// With scale 2, an entry of 2 times k = 0.25 gives 0.5.
void Matrix4_Invert_Simple(Matrix4* out, const Matrix4* in) {
  Matrix4 src = *in;  // so out may be in
  float len2 = src.m[0][0] * src.m[0][0] + src.m[0][1] * src.m[0][1] + src.m[0][2] * src.m[0][2];
  double k = 1.0 / len2;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) out->m[r][c] = static_cast<float>(src.m[c][r] * k);
  // The new translation is the old one carried through the inverse just written and negated, so
  // the 3 x 3 part must be finished first. With scale 2 and origin x = 10 it is -5: the point 1
  // maps to 12, and back to 6 - 5 = 1.
  for (int r = 0; r < 3; r++)
    out->m[r][3] = -(out->m[r][0] * src.m[0][3] + out->m[r][1] * src.m[1][3] + out->m[r][2] * src.m[2][3]);
  SetBottomRow(out);
}

void Matrix4_Interpolate(Matrix4* out, const Matrix4* a, const Matrix4* b, double t) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      float diff = b->m[r][c] - a->m[r][c];
      out->m[r][c] = static_cast<float>(a->m[r][c] + diff * t);
    }
}

// Weighs both inputs in double, so for finite elements t = 1 gives b exactly. Matrix4_Interpolate
// first rounds the difference to float and can land slightly beside b there.
void Matrix4_Blend(Matrix4* out, const Matrix4* a, const Matrix4* b, double t) {
  double s = 1 - t;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(s * a->m[r][c] + t * b->m[r][c]);
}

// Adds to what out already holds, so out must be set before the first call, normally with
// Matrix4_Clear. Weights that sum to 1, such as 0.25 and 0.75, bring row 3 back to 0 0 0 1.
void Matrix4_Accumulate(Matrix4* out, const Matrix4* in, double weight) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(out->m[r][c] + in->m[r][c] * weight);
}

// The offset is measured along m's own scaled axes, because it is applied before m. If m scales by
// 2, a translation of 3 shifts the origin by 6; Matrix4_AdjustOrigin would shift it by 3.
void Matrix4_ConcatTranslate(Matrix4* m, double x, double y, double z) {
  Matrix4 t;
  Matrix4_CreateTranslate(&t, x, y, z);
  Matrix4_Concat(m, m, &t);
}

void Matrix4_ConcatRotate(Matrix4* m, double angle, double x, double y, double z) {
  Matrix4 t;
  Matrix4_CreateRotate(&t, angle, x, y, z);
  Matrix4_Concat(m, m, &t);
}

void Matrix4_ConcatScale(Matrix4* m, double s) { Matrix4_ConcatScale3(m, s, s, s); }

// Multiplying on the right by a diagonal matrix only scales columns, so no full product is needed.
// Column 3 stays as it is, which leaves the origin in place.
void Matrix4_ConcatScale3(Matrix4* m, double x, double y, double z) {
  for (int r = 0; r < 4; r++) {
    m->m[r][0] = static_cast<float>(m->m[r][0] * x);
    m->m[r][1] = static_cast<float>(m->m[r][1] * y);
    m->m[r][2] = static_cast<float>(m->m[r][2] * z);
  }
}

void Matrix4_Reflect(Matrix4* m, double nx, double ny, double nz, double dist, double axisscale) {
  const double n[3] = {nx, ny, nz};
  for (int j = 0; j < 4; j++) {
    // t is the column's signed distance from the plane, taken before the inner loop changes that
    // column. With n = (1, 0, 0), dist 5 and axisscale -2, an origin at x = 8 has t = 3 and moves
    // to 8 - 6 = 2. In columns 0 to 2 row 3 is normally 0, so dist affects only the origin.
    double t = nx * m->m[0][j] + ny * m->m[1][j] + nz * m->m[2][j] - dist * m->m[3][j];
    for (int i = 0; i < 3; i++) m->m[i][j] = static_cast<float>(m->m[i][j] + axisscale * n[i] * t);
  }
}

void Matrix4_Normalize(Matrix4* out, const Matrix4* in) {
  // Measured before out is written, since out may be the same matrix. Row 0 must not be zero.
  // Translation and row 3 are carried over unscaled.
  double scale = Matrix4_ScaleFromMatrix(in);
  Matrix4 src = *in;
  *out = src;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) out->m[r][c] = static_cast<float>(src.m[r][c] / scale);
}

// Measures each axis by itself, so it also evens out a non-uniform scale, which Matrix4_Normalize
// cannot. A column (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
void Matrix4_NormalizeColumns(Matrix4* out, const Matrix4* in) {
  Matrix4 src = *in;
  *out = src;
  for (int c = 0; c < 3; c++) {
    double len =
        std::sqrt(static_cast<double>(src.m[0][c]) * src.m[0][c] + static_cast<double>(src.m[1][c]) * src.m[1][c] +
                  static_cast<double>(src.m[2][c]) * src.m[2][c]);
    // Dividing a zero column by its length would fill it with NaN, so it keeps the copied zeros.
    if (len == 0) continue;
    for (int r = 0; r < 3; r++) out->m[r][c] = static_cast<float>(src.m[r][c] / len);
  }
}

// Rotation and origin have separate factors. Equal factors act like a scale applied after m; an
// originscale of 1 acts like Matrix4_ConcatScale.
void Matrix4_Scale(Matrix4* m, double rotatescale, double originscale) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) m->m[r][c] = static_cast<float>(m->m[r][c] * rotatescale);
    m->m[r][3] = static_cast<float>(m->m[r][3] * originscale);
  }
}

// The origin keeps its sign. Sending a box's half sizes through the result with
// Matrix4_TransformVector gives the half sizes of the axis-aligned box around the turned one:
// after a quarter turn about z, (1, 2, 3) becomes (2, 1, 3).
void Matrix4_Abs(Matrix4* m) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) m->m[r][c] = std::fabs(m->m[r][c]);
}

void Matrix4_SetOrigin(Matrix4* m, double x, double y, double z) {
  m->m[0][3] = static_cast<float>(x);
  m->m[1][3] = static_cast<float>(y);
  m->m[2][3] = static_cast<float>(z);
}

// Moves in the outer space, along its fixed axes and regardless of m's rotation or scale.
void Matrix4_AdjustOrigin(Matrix4* m, double x, double y, double z) {
  m->m[0][3] = static_cast<float>(m->m[0][3] + x);
  m->m[1][3] = static_cast<float>(m->m[1][3] + y);
  m->m[2][3] = static_cast<float>(m->m[2][3] + z);
}

void Matrix4_ToVectors(const Matrix4* m, float forward[3], float left[3], float up[3], float origin[3]) {
  for (int r = 0; r < 3; r++) {
    forward[r] = m->m[r][0];
    left[r] = m->m[r][1];
    up[r] = m->m[r][2];
    origin[r] = m->m[r][3];
  }
}

void Matrix4_OriginFromMatrix(const Matrix4* m, float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m->m[r][3];
}

// Only row 0 is measured, so the answer stands for the whole matrix just when the scale is
// uniform. It is never negative, so a mirroring matrix does not show here.
double Matrix4_ScaleFromMatrix(const Matrix4* m) {
  double a = m->m[0][0], b = m->m[0][1], c = m->m[0][2];
  return std::sqrt(a * a + b * b + c * c);
}

// Trace method; strict comparisons, so ties fall to the later branch.
static void QuatFromMatrix(const Matrix4* mat, float q[4]) {
  const float(*m)[4] = mat->m;
  float x, y, z, w;
  // For a pure rotation the trace is 4w^2 - 1, so t + 1 is the square of 2w. The root then yields
  // w, and the differences of opposite elements, each 4w times a component, yield the rest.
  float t = m[0][0] + m[1][1] + m[2][2];
  if (t > 0) {
    float s = std::sqrt(t + 1.0f);
    float h = 0.5f / s;
    w = 0.5f * s;
    x = (m[2][1] - m[1][2]) * h;
    y = (m[0][2] - m[2][0]) * h;
    z = (m[1][0] - m[0][1]) * h;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    // With t not above 0, w may be near 0 and unfit as a divisor, so the largest diagonal element
    // chooses the component to solve for. That one is at least 0.5 in size for a rotation, which
    // keeps s at 1 or more. A half turn about x has the diagonal 1, -1, -1: s is 2, x is 1 and the
    // others are 0.
    float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
    float h = 0.5f / s;
    x = 0.5f * s;
    y = (m[0][1] + m[1][0]) * h;
    z = (m[2][0] + m[0][2]) * h;
    w = (m[2][1] - m[1][2]) * h;
  } else if (m[1][1] > m[2][2]) {
    float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
    float h = 0.5f / s;
    y = 0.5f * s;
    x = (m[1][0] + m[0][1]) * h;
    z = (m[1][2] + m[2][1]) * h;
    w = (m[0][2] - m[2][0]) * h;
  } else {
    float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
    float h = 0.5f / s;
    z = 0.5f * s;
    x = (m[0][2] + m[2][0]) * h;
    y = (m[1][2] + m[2][1]) * h;
    w = (m[1][0] - m[0][1]) * h;
  }
  q[0] = x;
  q[1] = y;
  q[2] = z;
  q[3] = w;
}

void Matrix4_ToOriginQuat(const Matrix4* m, float origin[3], float quat[4]) {
  Matrix4_OriginFromMatrix(m, origin);
  QuatFromMatrix(m, quat);
}

// Normalizes the quaternion while scaling it to the 16-bit range, and the casts cut fractions off
// towards zero. For the identity, q is (0, 0, 0, 1) and f is -32767: three zeros are stored, and
// reading them back gives w = -1, again the identity.
void Matrix4_ToBonePose6s(const Matrix4* m, double originscale, int16_t pose[6]) {
  float q[4];
  QuatFromMatrix(m, q);
  float n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  float f = 0;
  if (n2 != 0) {
    // A quaternion and its negation are the same rotation: store the one
    // whose w is not positive, since w is rebuilt as -sqrt(...).
    f = 32767.0f / std::sqrt(n2);
    if (q[3] >= 0) f = -f;
  }
  for (int i = 0; i < 3; i++) {
    pose[i] = static_cast<int16_t>(static_cast<int32_t>(m->m[i][3] * originscale));
    pose[3 + i] = static_cast<int16_t>(static_cast<int32_t>(q[i] * f));
  }
}

void Matrix4_TransformPoint(const Matrix4* m, const float in[3], float out[3]) {
  // Read into locals first, so out may be the same array as in.
  float x = in[0], y = in[1], z = in[2];
  for (int r = 0; r < 3; r++) out[r] = m->m[r][0] * x + m->m[r][1] * y + m->m[r][2] * z + m->m[r][3];
}

// Leaves out the translation, as fits directions and offsets; any scale in m still changes the
// length.
void Matrix4_TransformVector(const Matrix4* m, const float in[3], float out[3]) {
  float x = in[0], y = in[1], z = in[2];
  for (int r = 0; r < 3; r++) out[r] = m->m[r][0] * x + m->m[r][1] * y + m->m[r][2] * z;
}

// Uses row 3 as well, and leaves any division by the fourth result to the caller.
void Matrix4_Transform4(const Matrix4* m, const float in[4], float out[4]) {
  float v[4] = {in[0], in[1], in[2], in[3]};
  for (int r = 0; r < 4; r++) out[r] = m->m[r][0] * v[0] + m->m[r][1] * v[1] + m->m[r][2] * v[2] + m->m[r][3] * v[3];
}

// Rotated normal divided by the matrix's scale; returns that scale.
static float TransformPlaneNormal(const Matrix4* m, double nx, double ny, double nz, float out[4]) {
  // Row 0's length is the uniform scale; dividing it out keeps a unit normal at unit length.
  float s = std::sqrt(m->m[0][0] * m->m[0][0] + m->m[0][1] * m->m[0][1] + m->m[0][2] * m->m[0][2]);
  float is = 1.0f / s;
  float n[3] = {static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz)};
  for (int r = 0; r < 3; r++) out[r] = (m->m[r][0] * n[0] + m->m[r][1] * n[1] + m->m[r][2] * n[2]) * is;
  return s;
}

void Matrix4_TransformPositivePlane(const Matrix4* m, double nx, double ny, double nz, double dist, float out[4]) {
  float s = TransformPlaneNormal(m, nx, ny, nz, out);
  // The distance grows with the scale and then shifts by the origin's reach along the new normal,
  // which must already be in out. With scale 2 and origin x = 10, the plane x = 3 becomes x = 6 +
  // 10 = 16.
  out[3] = static_cast<float>(dist) * s + (out[0] * m->m[0][3] + out[1] * m->m[1][3] + out[2] * m->m[2][3]);
}

void Matrix4_TransformStandardPlane(const Matrix4* m, double nx, double ny, double nz, double dist, float out[4]) {
  float s = TransformPlaneNormal(m, nx, ny, nz, out);
  // Here dist has the opposite sign, so the origin term is subtracted: the same plane x = 3 comes
  // in as -3 and leaves as -6 - 10 = -16.
  out[3] = static_cast<float>(dist) * s - (out[0] * m->m[0][3] + out[1] * m->m[1][3] + out[2] * m->m[2][3]);
}

void Matrix4_Print(const Matrix4* in) {
  const float(*m)[4] = in->m;
  Con_PrintFormat("%f %f %f %f\n%f %f %f %f\n%f %f %f %f\n%f %f %f %f\n", m[0][0], m[0][1], m[0][2], m[0][3], m[1][0],
                  m[1][1], m[1][2], m[1][3], m[2][0], m[2][1], m[2][2], m[2][3], m[3][0], m[3][1], m[3][2], m[3][3]);
}

// Row by row, so the translation lands in elements 3, 7 and 11.
void Matrix4_ToArrayDouble(const Matrix4* in, double out[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[r * 4 + c] = in->m[r][c];
}

void Matrix4_FromArrayDouble(Matrix4* out, const double in[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in[r * 4 + c]);
}

// Column by column, so the translation lands in elements 12, 13 and 14.
void Matrix4_ToArrayDoubleTransposed(const Matrix4* in, double out[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[c * 4 + r] = in->m[r][c];
}

void Matrix4_FromArrayDoubleTransposed(Matrix4* out, const double in[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in[c * 4 + r]);
}

void Matrix4_ToArrayFloat(const Matrix4* in, float out[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[r * 4 + c] = in->m[r][c];
}

void Matrix4_FromArrayFloat(Matrix4* out, const float in[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = in[r * 4 + c];
}

void Matrix4_ToArrayFloatTransposed(const Matrix4* in, float out[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[c * 4 + r] = in->m[r][c];
}

void Matrix4_FromArrayFloatTransposed(Matrix4* out, const float in[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = in[c * 4 + r];
}

// Row 3 is dropped, so a round trip through 12 values preserves only matrices whose row 3 is 0 0 0
// 1.
void Matrix4_ToArray12(const Matrix4* in, float out[12]) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) out[r * 4 + c] = in->m[r][c];
}

void Matrix4_FromArray12(Matrix4* out, const float in[12]) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = in[r * 4 + c];
  SetBottomRow(out);
}

// Each column takes three values, hence the stride of 3; the translation fills elements 9, 10 and
// 11.
void Matrix4_ToArray12Transposed(const Matrix4* in, float out[12]) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) out[c * 3 + r] = in->m[r][c];
}

void Matrix4_FromArray12Transposed(Matrix4* out, const float in[12]) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = in[c * 3 + r];
  SetBottomRow(out);
}
