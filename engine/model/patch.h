// Curved patches: grids of control points whose 3 x 3 blocks are
// biquadratic Bezier surfaces. How finely to cut them, keeping neighbours in
// step along shared borders, evaluating them into vertex grids and the
// triangle lists of those grids. Pure functions over caller arrays.
#pragma once
#include <cstdint>

struct PatchTessellation {
  int32_t width, height;  // control points per row and per column
  int32_t collision_level_x, collision_level_y;
  int32_t render_level_x, render_level_y;
};

enum : int { CURVES_MAX_COMPONENTS = 64 };

// Vertices along one direction of points control points at that level.
int Curves_TessellatedCount(int points, int level);
// points: width x height points of n floats each, packed.
int Curves_TessellationLevelX(int width, int height, int n, const float* points, float tolerance);
int Curves_TessellationLevelY(int width, int height, int n, const float* points, float tolerance);
float Curves_SquaredDeviation(const float* a, const float* b, const float* c, int n);
// Raises the smaller level along every border the two patches share; 1 when
// it changed one.
int Curves_MatchSharedEdgeTessellation(int n, PatchTessellation* first, const float* firstpoints,
                                       PatchTessellation* second, const float* secondpoints);
// Strides are in bytes between consecutive points; n at most 64.
void Curves_TessellatePatch(int n, int outstride, float* out, int width, int height, int instride, const float* in,
                            int levelx, int levely);
// 2 (width - 1)(height - 1) triangles of a width x height vertex grid.
void Curves_BuildTriangleElements(int32_t* out, int width, int height, int firstvertex);
