// The framework's 4 x 4 matrices in the style of fixed-function OpenGL:
// 16 floats row by row (m[row * 4 + column]), a translation in the fourth
// row, and each operation applied as operation x m.
#include <cmath>
#include <cstring>
#include "ostrel/app/ostrel_app.h"

namespace ostrel {

namespace {
constexpr float PI = 3.14159265358979323846f;

// Writes the listed values from the start of m on; the list must not be longer than the array
// behind m.
void Set(float* m, std::initializer_list<float> values) {
  int i = 0;
  for (float v : values) m[i++] = v;
}

struct Vec3 {
  float x, y, z;
};
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged, since dividing by its length would turn it into NaN.
Vec3 Normalise(Vec3 v) {
  float length = std::sqrt(Dot(v, v));
  if (length == 0.0f) return v;
  return {v.x / length, v.y / length, v.z / length};
}
}  // namespace

// The product is built in a local array and copied last, so result may be the same array as a or
// b; the operations below pass m as both.
void matrixMultiply(float* result, const float* a, const float* b) {
  float product[16];
  for (int row = 0; row < 4; row++)
    for (int column = 0; column < 4; column++) {
      float sum = 0.0f;
      for (int k = 0; k < 4; k++) sum += a[row * 4 + k] * b[k * 4 + column];
      product[row * 4 + column] = sum;
    }
  memcpy(result, product, sizeof(product));
}

void matrixLoadIdentity(float* m) { Set(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }

void matrixScale(float* m, float sx, float sy, float sz) {
  for (int column = 0; column < 4; column++) {
    m[column] *= sx;
    m[4 + column] *= sy;
    m[8 + column] *= sz;
  }
}

// Only the fourth row changes: it gains the first three rows weighted by tx, ty and tz. An
// identity matrix ends up with tx, ty, tz, 1 there.
void matrixTranslate(float* m, float tx, float ty, float tz) {
  for (int column = 0; column < 4; column++) m[12 + column] += tx * m[column] + ty * m[4 + column] + tz * m[8 + column];
}

void matrixRotate(float* m, float angle, float x, float y, float z) {
  float length = std::sqrt(x * x + y * y + z * z);
  float s = std::sin(angle * PI / 180.0f);
  float c = std::cos(angle * PI / 180.0f);
  // Without an axis m stays as it was; the negated test also catches a NaN length.
  if (!(length > 0.0f)) return;
  x /= length;
  y /= length;
  z /= length;
  float t = 1.0f - c;
  float r[16];
  Set(r, {x * x * t + c, x * y * t - z * s, x * z * t + y * s, 0,  //
          x * y * t + z * s, y * y * t + c, y * z * t - x * s, 0,  //
          x * z * t - y * s, y * z * t + x * s, z * z * t + c, 0,  //
          0, 0, 0, 1});
  matrixMultiply(m, r, m);
}

void matrixFrustum(float* m, float l, float r, float b, float t, float n, float f) {
  float dx = r - l, dy = t - b, dz = f - n;
  // A volume without positive extents leaves m untouched instead of dividing by zero.
  if (!(n > 0.0f && f > 0.0f && dx > 0.0f && dy > 0.0f && dz > 0.0f)) return;
  float frustum[16];
  Set(frustum, {2 * n / dx, 0, 0, 0,                            //
                0, 2 * n / dy, 0, 0,                            //
                (r + l) / dx, (t + b) / dy, -(f + n) / dz, -1,  //
                0, 0, -2 * n * f / dz, 0});
  matrixMultiply(m, frustum, m);
}

void matrixPerspective(float* m, float fovy, float aspect, float n, float f) {
  // Dividing by 360 halves the angle and converts it to radians, so h is half the near plane's
  // height. A fovy of 90 gives h = n and a y scale of 1.
  float h = std::tan(fovy * PI / 360.0f) * n;
  float w = h * aspect;
  float dz = f - n;
  if (!(n > 0.0f && f > 0.0f && 2 * w > 0.0f && 2 * h > 0.0f && dz > 0.0f)) return;
  float p[16];
  Set(p, {n / w, 0, 0, 0,           //
          0, n / h, 0, 0,           //
          0, 0, -(n + f) / dz, -1,  //
          0, 0, -2 * n * f / dz, 0});
  matrixMultiply(m, p, m);
}

void matrixOrtho(float* m, float l, float r, float b, float t, float n, float f) {
  float dx = r - l, dy = t - b, dz = f - n;
  if (dx == 0.0f || dy == 0.0f || dz == 0.0f) return;
  float o[16];
  Set(o, {2 / dx, 0, 0, 0,   //
          0, 2 / dy, 0, 0,   //
          0, 0, -2 / dz, 0,  //
          -(r + l) / dx, -(t + b) / dy, -(f + n) / dz, 1});
  matrixMultiply(m, o, m);
}

// Overwrites result instead of multiplying onto it. An eye at (0, 0, 5) looking at the origin with
// up (0, 1, 0) gives d = (0, 0, -1), s = (-1, 0, 0) and a fourth row of 0, 0, -5, 1.
void matrixLookAt(float* result, float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy,
                  float uz) {
  Vec3 e{ex, ey, ez};
  Vec3 d = Normalise({cx - ex, cy - ey, cz - ez});
  Vec3 s = Normalise(Cross({ux, uy, uz}, d));
  Vec3 v = Normalise(Cross(d, s));
  Set(result, {-s.x, v.x, -d.x, 0,  //
               -s.y, v.y, -d.y, 0,  //
               -s.z, v.z, -d.z, 0,  //
               Dot(s, e), -Dot(v, e), Dot(d, e), 1});
}

void matrixTranspose(float* result, const float* m) {
  float t[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) t[i * 4 + j] = m[j * 4 + i];
  memcpy(result, t, sizeof(t));
}

// Inverts the upper 3 x 3 part only; the translation is dropped and the rest filled as in an
// identity matrix.
void matrixInverse3x3(float* result, const float* m) {
  auto at = [m](int row, int column) { return m[row * 4 + column]; };
  float inverse[16] = {};
  // The adjugate: inverse[i][j] is the cofactor of m[j][i].
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // Taking the next two indices cyclically gives each cofactor its sign, so no separate sign
      // factor is needed.
      int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inverse[i * 4 + j] = at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0);
    }
  float determinant = at(0, 0) * inverse[0] + at(0, 1) * inverse[4] + at(0, 2) * inverse[8];
  // With a determinant this close to zero the adjugate is kept undivided. For the diagonal 2, 4, 5
  // the first cofactor is 20 and the determinant 40, giving 0.5.
  if (std::fabs(determinant) > 0.000001f)
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) inverse[i * 4 + j] /= determinant;
  inverse[15] = 1.0f;
  memcpy(result, inverse, sizeof(inverse));
}

}  // namespace ostrel
