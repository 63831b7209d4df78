// Vector, angle and plane math on plain float arrays.
//
// World axes: x forward, y left, z up. Angles are (pitch, yaw, roll) in
// degrees; positive yaw turns from +x toward +y, positive pitch looks down,
// positive roll lowers the right side. No test here uses an epsilon.
#pragma once
#include <cstdint>

enum : int { MATH_PITCH = 0, MATH_YAW = 1, MATH_ROLL = 2 };

// The plane normal . p = dist. type: 0, 1, 2 when the normal is exactly +1
// along x, y, z, else 3. signbits: bit i set when normal[i] < 0.
struct Plane {
  float normal[3];
  float dist;
  int32_t type;
  int32_t signbits;
};
static_assert(sizeof(Plane) == 24, "Plane is six 32-bit fields");

enum : int { MATH_RECIPROCALS = 4096 };
// Entry 0 is 0, entry i is 1/i; filled by Math_Init.
extern float Math_ReciprocalTable[MATH_RECIPROCALS];

void Math_Init();

// Each output may be null.
void Math_AngleVectors(const float angles[3], float* forward, float* right, float* up);
// As Math_AngleVectors with left = -right: the columns of a frame from angles.
void Math_AngleVectorsFLU(const float angles[3], float* forward, float* left, float* up);
// Angles of a frame given its forward and (optionally) up vectors; results
// lie in [0, 360).
void Math_AnglesFromVectors(float angles[3], const float forward[3], const float* up, bool flippitch);

// Right and up vectors of a unit forward vector.
void Math_VectorVectors(const float forward[3], float right[3], float up[3]);
void Math_VectorVectorsDouble(const double forward[3], double right[3], double up[3]);
// Rotates point about the unit axis by +degrees (right-hand rule).
void Math_RotatePointAroundVector(float out[3], const float axis[3], const float point[3], float degrees);
// Scales v to unit length and returns its former length; a zero vector
// stays zero and gives 0.
float Math_VectorNormalizeLength(float v[3]);

void Math_PlaneClassify(Plane* plane);
// 1 = box in front (its far corner at or beyond dist), 2 = behind, 3 = both.
int Math_BoxOnPlaneSide(const float mins[3], const float maxs[3], const Plane* plane);
// The box corners farthest along (front) and against (back) the normal; for
// axial planes only the plane's axis is filled, the others are 0.
void Math_BoxPlaneCorners(const float mins[3], const float maxs[3], const Plane* plane, float front[3], float back[3]);
void Math_BoxPlaneCornersSeparate(const float mins[3], const float maxs[3], const float normal[3], float front[3],
                                  float back[3]);
// normal . corner - dist for both corners.
void Math_BoxPlaneCornerDistances(const float mins[3], const float maxs[3], const Plane* plane, float* front,
                                  float* back);
// normal . corner for both corners.
void Math_BoxPlaneCornerDistancesSeparate(const float mins[3], const float maxs[3], const float normal[3], float* front,
                                          float* back);

// points holds count * 3 floats; count >= 1.
void Math_BoundsFromPoints(float mins[3], float maxs[3], int count, const float* points);
// Radius about the origin (or about origin) of a sphere holding the box.
float Math_RadiusFromBounds(const float mins[3], const float maxs[3]);
float Math_RadiusFromBoundsAndOrigin(const float mins[3], const float maxs[3], const float origin[3]);

// out = a x b; out must not be a or b.
void Math_ConcatRotations(const float a[3][3], const float b[3][3], float out[3][3]);
// out = a x b with both taken as affine 3 x 4 transforms; out must not be a or b.
void Math_ConcatTransforms(const float a[3][4], const float b[3][4], float out[3][4]);

// Truncation toward zero into 32 bits for any float of outside input: NaN
// gives 0 and values past the range saturate, where the plain conversion is
// undefined.
inline int32_t Math_TruncToInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Smallest power of two >= n; 1 for n <= 1; 0 when n > 2^31.
uint32_t Math_CeilPowerOf2(uint32_t n);

// Up to three numbers separated by spaces or tabs, optionally in single
// quotes; missing components are 0.
void Math_ParseVector(const char* text, float out[3]);
