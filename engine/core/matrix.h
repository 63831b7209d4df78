// 4 x 4 transform matrices.
//
// Stored row by row: element (r, c) is m[r][c]. Points are column vectors
// multiplied from the right; the translation is m[0][3], m[1][3], m[2][3];
// columns 0, 1, 2 of the rotation part are the forward, left and up axes.
// Scalars come in as doubles; constructors and blends work in double and
// round each element, products of matrices and point or plane transforms
// work in float. Output and input must be different matrices unless an
// operation says it works in place.
#pragma once
#include <cstdint>

struct Matrix4 {
  float m[4][4];
};
static_assert(sizeof(Matrix4) == 64, "Matrix4 is 16 floats");

void Matrix4_Clear(Matrix4* out);
void Matrix4_CreateIdentity(Matrix4* out);
void Matrix4_CreateTranslate(Matrix4* out, double x, double y, double z);
void Matrix4_CreateScale(Matrix4* out, double s);
void Matrix4_CreateScale3(Matrix4* out, double x, double y, double z);
// Right-hand rotation by angle degrees about (x, y, z); a zero axis leaves
// cos(angle) on the diagonal.
void Matrix4_CreateRotate(Matrix4* out, double angle, double x, double y, double z);
void Matrix4_CreateFromOriginAnglesScale(Matrix4* out, double x, double y, double z, double pitch, double yaw,
                                         double roll, double scale);
void Matrix4_FromVectors(Matrix4* out, const float forward[3], const float left[3], const float up[3],
                         const float origin[3]);
void Matrix4_FromOriginQuat(Matrix4* out, double ox, double oy, double oz, double x, double y, double z, double w);
// w = -sqrt(1 - x^2 - y^2 - z^2), or 0 when that is not positive.
void Matrix4_FromOriginQuatXYZ(Matrix4* out, double ox, double oy, double oz, double x, double y, double z);
// pose: origin x, y, z in steps of originscale, quaternion x, y, z times 32767.
void Matrix4_FromBonePose6s(Matrix4* out, float originscale, const int16_t pose[6]);
void Matrix4_Copy(Matrix4* out, const Matrix4* in);
void Matrix4_CopyRotateOnly(Matrix4* out, const Matrix4* in);
void Matrix4_CopyTranslateOnly(Matrix4* out, const Matrix4* in);
void Matrix4_Transpose(Matrix4* out, const Matrix4* in);

// out = a x b: applying out applies b first.
void Matrix4_Concat(Matrix4* out, const Matrix4* a, const Matrix4* b);
// General inverse; works in place. Returns 0 when the determinant is exactly
// 0, leaving the unscaled adjugate in out.
int Matrix4_Invert_Full(Matrix4* out, const Matrix4* in);
// Inverse of a rotation with uniform scale plus translation; row 3 of in is
// not read.
void Matrix4_Invert_Simple(Matrix4* out, const Matrix4* in);
void Matrix4_Interpolate(Matrix4* out, const Matrix4* a, const Matrix4* b, double t);
void Matrix4_Blend(Matrix4* out, const Matrix4* a, const Matrix4* b, double t);
void Matrix4_Accumulate(Matrix4* out, const Matrix4* in, double weight);
// m = m x (translation, rotation, scale); all work in place.
void Matrix4_ConcatTranslate(Matrix4* m, double x, double y, double z);
void Matrix4_ConcatRotate(Matrix4* m, double angle, double x, double y, double z);
void Matrix4_ConcatScale(Matrix4* m, double s);
void Matrix4_ConcatScale3(Matrix4* m, double x, double y, double z);
// Applies (after m) the reflection I + axisscale * n n^T with translation
// -axisscale * dist * n; axisscale -2 and a unit n mirror across n.p = dist.
void Matrix4_Reflect(Matrix4* m, double nx, double ny, double nz, double dist, double axisscale);

// Removes a uniform scale (the length of row 0); works in place.
void Matrix4_Normalize(Matrix4* out, const Matrix4* in);
// Each rotation column to unit length; a zero column stays zero.
void Matrix4_NormalizeColumns(Matrix4* out, const Matrix4* in);
void Matrix4_Scale(Matrix4* m, double rotatescale, double originscale);
void Matrix4_Abs(Matrix4* m);
void Matrix4_SetOrigin(Matrix4* m, double x, double y, double z);
void Matrix4_AdjustOrigin(Matrix4* m, double x, double y, double z);

void Matrix4_ToVectors(const Matrix4* m, float forward[3], float left[3], float up[3], float origin[3]);
void Matrix4_OriginFromMatrix(const Matrix4* m, float out[3]);
double Matrix4_ScaleFromMatrix(const Matrix4* m);
// quat is (x, y, z, w).
void Matrix4_ToOriginQuat(const Matrix4* m, float origin[3], float quat[4]);
// The stored quaternion always has a non-positive w; originscale is the
// reciprocal of the step size that Matrix4_FromBonePose6s takes.
void Matrix4_ToBonePose6s(const Matrix4* m, double originscale, int16_t pose[6]);
void Matrix4_TransformPoint(const Matrix4* m, const float in[3], float out[3]);
void Matrix4_TransformVector(const Matrix4* m, const float in[3], float out[3]);
void Matrix4_Transform4(const Matrix4* m, const float in[4], float out[4]);
// The plane n.p = dist carried through m; out is normal x, y, z and dist.
void Matrix4_TransformPositivePlane(const Matrix4* m, double nx, double ny, double nz, double dist, float out[4]);
// The plane n.p + dist = 0 carried through m.
void Matrix4_TransformStandardPlane(const Matrix4* m, double nx, double ny, double nz, double dist, float out[4]);
void Matrix4_Print(const Matrix4* m);

// Plain arrays. Transposed forms are column by column (OpenGL's order); the
// arrays of 12 are the three upper rows, and reading 12 sets row 3 to 0 0 0 1.
void Matrix4_ToArrayDouble(const Matrix4* in, double out[16]);
void Matrix4_FromArrayDouble(Matrix4* out, const double in[16]);
void Matrix4_ToArrayDoubleTransposed(const Matrix4* in, double out[16]);
void Matrix4_FromArrayDoubleTransposed(Matrix4* out, const double in[16]);
void Matrix4_ToArrayFloat(const Matrix4* in, float out[16]);
void Matrix4_FromArrayFloat(Matrix4* out, const float in[16]);
void Matrix4_ToArrayFloatTransposed(const Matrix4* in, float out[16]);
void Matrix4_FromArrayFloatTransposed(Matrix4* out, const float in[16]);
void Matrix4_ToArray12(const Matrix4* in, float out[12]);
void Matrix4_FromArray12(Matrix4* out, const float in[12]);
void Matrix4_ToArray12Transposed(const Matrix4* in, float out[12]);
void Matrix4_FromArray12Transposed(Matrix4* out, const float in[12]);
