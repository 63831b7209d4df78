// Curved patch tessellation: levels from the curvature of the control rows
// and columns, agreement on shared borders, evaluation of the biquadratic
// blocks into one vertex grid and the triangle list of that grid.
#include "model/patch.h"
#include <cmath>
#include <cstring>

// Turns grids of control points into vertex grids. The level functions measure how far the control
// triples bend and give a subdivision level per direction; Curves_MatchSharedEdgeTessellation then
// raises the levels of neighbours that share a border, which has to happen before the grids are
// sized and evaluated. Curves_TessellatedCount gives the grid size for a level,
// Curves_TessellatePatch fills a grid of that size, and Curves_BuildTriangleElements indexes it.
// Widths and heights must be odd, since blocks overlap by one row or column. No state is kept
// between calls.
int Curves_TessellatedCount(int points, int level) {
  // A block spans two control intervals and is cut into 2 * level steps: 5 points at level 2 give
  // 4 * 2 + 1 = 9 vertices.
  if (level > 0) return (points - 1) * level + 1;
  // Level 0 keeps just the block corners, so 5 points give 3 vertices.
  if (level == 0) return (points - 1) / 2 + 1;
  return 0;
}

// Squared area of the parallelogram spanned by a - b and c - b, in any number of dimensions. It is
// 0 when the three points lie on one line, and it grows with the fourth power of the scale.
float Curves_SquaredDeviation(const float* a, const float* b, const float* c, int n) {
  double uu = 0, vv = 0, uv = 0;
  for (int i = 0; i < n; i++) {
    double u = a[i] - b[i], v = c[i] - b[i];
    uu += u * u;
    vv += v * v;
    uv += u * v;
  }
  return static_cast<float>(uu * vv - uv * uv);
}

// The fourth root turns the squared area back into a length, which is measured in tolerances; each
// doubling beyond that adds a level. For (0,0), (8,8), (16,0) the deviation is 128 * 128 = 16384,
// /64 is 256, and the root is 4; a tolerance of 0.8 gives e = 5 and level 3.
static int LevelFromDeviation(double deviation, float tolerance) {
  double e = std::pow(deviation * (1.0 / 64.0), 0.25) / tolerance;
  if (!(e >= 0.0001)) return 0;  // NaN too
  if (e < 2) return 1;
  double level = std::floor(std::log(e) / std::log(2.0)) + 1;
  // Capped before the cast, because a zero tolerance makes e infinite and an infinite value has no
  // int conversion.
  return level > 1 << 20 ? 1 << 20 : static_cast<int>(level);
}

// Largest deviation of the triples (k, k + 1, k + 2), k even, along lines of
// count points spaced step apart; lines start lines apart.
static double LargestDeviation(int lines, int linestep, int count, int step, int n, const float* points) {
  double largest = 0;
  if (n <= 0) return 0;
  for (int line = 0; line < lines; line++)
    for (int k = 0; k + 2 < count; k += 2) {
      const float* a = points + (static_cast<int64_t>(line) * linestep + static_cast<int64_t>(k) * step) * n;
      double d = Curves_SquaredDeviation(a, a + step * n, a + 2 * step * n, n);
      if (d > largest) largest = d;
    }
  return largest;
}

// Lines are the rows here: they start width points apart and their points are adjacent. The Y
// version swaps the two steps to walk down the columns.
int Curves_TessellationLevelX(int width, int height, int n, const float* points, float tolerance) {
  return LevelFromDeviation(LargestDeviation(height, width, width, 1, n, points), tolerance);
}

int Curves_TessellationLevelY(int width, int height, int n, const float* points, float tolerance) {
  return LevelFromDeviation(LargestDeviation(width, 1, height, width, n, points), tolerance);
}

// Compares each component on its own, so points may differ by up to 0.05 along every axis and
// still match.
static bool PointsMatch(const float* a, const float* b, int n) {
  for (int i = 0; i < n; i++)
    if (std::fabs(a[i] - b[i]) > 0.05f) return false;
  return true;
}

// The first block corner of the patch (even row and column) that matches.
static int FindBlockCorner(const float* corner, int n, int width, int height, const float* points) {
  // Odd rows and columns are skipped because their control points only pull the surface and
  // generally do not lie on it.
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2)
      if (PointsMatch(corner, points + (static_cast<int64_t>(y) * width + x) * n, n)) return y * width + x;
  return -1;
}

// 1 for a row border, 2 for a column border, 0 when a and b share neither;
// steps is the distance in control points.
static int BorderKind(int a, int b, int width, int* steps) {
  // Two corners found at the same point span no border.
  if (a == b) return 0;
  if (a / width == b / width) {
    *steps = std::abs(a % width - b % width);
    return 1;
  }
  if (a % width == b % width) {
    *steps = std::abs(a / width - b / width);
    return 2;
  }
  return 0;
}

// Sets both levels to the larger one; true when they differed.
static bool Raise(int32_t* a, int32_t* b) {
  if (*a == *b) return false;
  if (*a < *b)
    *a = *b;
  else
    *b = *a;
  return true;
}

// Finds corners common to both patches, then treats two such corners as a border when they lie on
// one row or column in each patch, the same number of control points apart. A raised level applies
// to the whole patch, so it can put a border with a third patch out of step; the result tells the
// caller that something moved.
int Curves_MatchSharedEdgeTessellation(int n, PatchTessellation* first, const float* firstpoints,
                                       PatchTessellation* second, const float* secondpoints) {
  int w1 = first->width, h1 = first->height, w2 = second->width, h2 = second->height;
  int pairs[8][2];
  int corners1[4] = {0, w1 - 1, (h1 - 1) * w1, w1 * h1 - 1};
  int corners2[4] = {0, w2 - 1, (h2 - 1) * w2, w2 * h2 - 1};
  for (int i = 0; i < 4; i++) {
    pairs[i][0] = corners1[i];
    // Lookups go both ways, so a short patch lying along part of a longer one is found from its
    // own corners.
    pairs[i][1] = FindBlockCorner(firstpoints + static_cast<int64_t>(corners1[i]) * n, n, w2, h2, secondpoints);
    pairs[4 + i][0] = FindBlockCorner(secondpoints + static_cast<int64_t>(corners2[i]) * n, n, w1, h1, firstpoints);
    pairs[4 + i][1] = corners2[i];
  }
  int changed = 0;
  for (int i = 0; i < 8; i++)
    for (int j = i + 1; j < 8; j++) {
      if (pairs[i][0] < 0 || pairs[i][1] < 0 || pairs[j][0] < 0 || pairs[j][1] < 0) continue;
      int steps1 = 0, steps2 = 0;
      int kind1 = BorderKind(pairs[i][0], pairs[j][0], w1, &steps1);
      int kind2 = BorderKind(pairs[i][1], pairs[j][1], w2, &steps2);
      // Equal levels give equal vertex counts only over equal distances: 4 steps at level 3 make
      // 13 vertices on both sides.
      if (!kind1 || !kind2 || steps1 != steps2) continue;
      // A row border is cut by the x level and a column border by the y level, so the two patches
      // may meet with different directions.
      int32_t* c1 = kind1 == 1 ? &first->collision_level_x : &first->collision_level_y;
      int32_t* c2 = kind2 == 1 ? &second->collision_level_x : &second->collision_level_y;
      int32_t* r1 = kind1 == 1 ? &first->render_level_x : &first->render_level_y;
      int32_t* r2 = kind2 == 1 ? &second->render_level_x : &second->render_level_y;
      if (Raise(c1, c2)) changed = 1;
      if (Raise(r1, r2)) changed = 1;
    }
  return changed;
}

static const float* PointAt(const float* in, int instride, int64_t index) {
  return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(in) + index * instride);
}

// Evaluates each 3 x 3 block in two passes: three columns are collapsed to points at height t,
// then the curve through them is sampled along s. The output needs room for both tessellated
// counts and must not overlap the input, which later blocks still read.
void Curves_TessellatePatch(int n, int outstride, float* out, int width, int height, int instride, const float* in,
                            int levelx, int levely) {
  if (n <= 0 || n > CURVES_MAX_COMPONENTS) return;
  int stepsx = levelx > 0 ? 2 * levelx : 1;
  int stepsy = levely > 0 ? 2 * levely : 1;
  int64_t outwidth = Curves_TessellatedCount(width, levelx);
  float collapsed[3][CURVES_MAX_COMPONENTS];
  for (int by = 0; by < height - 1; by += 2)
    for (int bx = 0; bx < width - 1; bx += 2)
      for (int l = 0; l <= stepsy; l++) {
        double t = static_cast<double>(l) / stepsy;
        // Quadratic Bezier weights; at t = 0.5 they are 0.25, 0.5 and 0.25, so heights 0, 8, 0
        // give 4.
        double a = (1 - t) * (1 - t), b = 2 * t * (1 - t), c = t * t;
        for (int k = 0; k < 3; k++) {
          const float* p0 = PointAt(in, instride, static_cast<int64_t>(by) * width + bx + k);
          const float* p1 = PointAt(in, instride, static_cast<int64_t>(by + 1) * width + bx + k);
          const float* p2 = PointAt(in, instride, static_cast<int64_t>(by + 2) * width + bx + k);
          for (int i = 0; i < n; i++) collapsed[k][i] = static_cast<float>(a * p0[i] + b * p1[i] + c * p2[i]);
        }
        // Neighbouring blocks write their common row twice, with equal values, because the end
        // weights are exactly 1, 0, 0 and 0, 0, 1.
        int64_t row = static_cast<int64_t>(by / 2) * stepsy + l;
        for (int k = 0; k <= stepsx; k++) {
          double s = static_cast<double>(k) / stepsx;
          double sa = (1 - s) * (1 - s), sb = 2 * s * (1 - s), sc = s * s;
          int64_t column = static_cast<int64_t>(bx / 2) * stepsx + k;
          float* v = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(out) +
                                              (row * outwidth + column) * outstride);
          for (int i = 0; i < n; i++)
            v[i] = static_cast<float>(sa * collapsed[0][i] + sb * collapsed[1][i] + sc * collapsed[2][i]);
        }
      }
}

// Rows alternate direction so that consecutive triangles keep sharing vertices, even at the turn.
// In a 3 x 3 grid from vertex 0 the first row ends with 4 5 2 and the second starts with 7 8 5.
void Curves_BuildTriangleElements(int32_t* out, int width, int height, int firstvertex) {
  for (int r = 1; r < height; r++) {
    bool lefttoright = ((r - 1) & 1) == 0;
    for (int i = 0; i < width - 1; i++) {
      int c = lefttoright ? i : width - 2 - i;
      int32_t a = firstvertex + (r - 1) * width + c, b = firstvertex + r * width + c;
      int32_t cc = a + 1, d = b + 1;
      int32_t first[3] = {a, b, cc}, second[3] = {b, d, cc};
      // Going backwards swaps the two triangles of a quad but leaves the vertex order inside each,
      // so the facing stays the same.
      const int32_t* order[2] = {lefttoright ? first : second, lefttoright ? second : first};
      for (const int32_t* tri : order) {
        memcpy(out, tri, 3 * sizeof(int32_t));
        out += 3;
      }
    }
  }
}
