// Convex-polygon operations in single and double precision: a huge square on
// a plane, the part of a polygon in front of a plane, and a split into front
// and back parts. Both precisions share one template so they cannot drift.
#include <cmath>

#include "model/collision.h"

// Builds and cuts flat convex polygons stored as consecutive x, y, z triples. A polygon usually
// starts as a large square on a plane and is then passed through one split after another, each
// giving the points in front of a plane and, if wanted, those behind it. The caller owns the
// buffers and states their capacity; the returned count may exceed it, and then the stored polygon
// is incomplete. The public functions just pick the precision and forward to the templates.
template <typename T>
static void Polygon_PlaneQuad(T* out, T nx, T ny, T nz, T d, T size) {
  T ax = 0, ay = 0, az = 1;
  // The helper axis must not be parallel to the normal, or nothing would be left after the
  // projection below. It is z unless z dominates the normal, then x.
  if (std::fabs(nz) > std::fabs(nx) && std::fabs(nz) > std::fabs(ny)) {
    ax = 1;
    az = 0;
  }
  T along = nx * ax + ny * ay + nz * az;
  // Removes the part along the normal, which is right only for a normal of unit length.
  T ux = ax - nx * along, uy = ay - ny * along, uz = az - nz * along;
  T length = std::sqrt(ux * ux + uy * uy + uz * uz);
  if (length > 0) {
    ux /= length;
    uy /= length;
    uz /= length;
  }
  T rx = uy * nz - uz * ny, ry = uz * nx - ux * nz, rz = ux * ny - uy * nx;
  ux *= size, uy *= size, uz *= size;
  rx *= size, ry *= size, rz *= size;
  T cx = nx * d, cy = ny * d, cz = nz * d;
  // The corners run clockwise as seen from the front, and size is half the side: normal (0, 0, 1)
  // gives (s, s), (s, -s), (-s, -s), (-s, s).
  const T corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 4; i++) {
    T r = corners[i][0], u = corners[i][1];
    out[i * 3 + 0] = cx + rx * r + ux * u;
    out[i * 3 + 1] = cy + ry * r + uy * u;
    out[i * 3 + 2] = cz + rz * r + uz * u;
  }
}

// Writes point to out[count] when there is room; the count always grows.
template <typename T>
static void Polygon_Emit(T* out, int maxpoints, int* count, T x, T y, T z) {
  if (*count < maxpoints && out) {
    out[*count * 3 + 0] = x;
    out[*count * 3 + 1] = y;
    out[*count * 3 + 2] = z;
  }
  ++*count;
}

// Walks the edges once, in order, and returns the number of front points. A point within epsilon
// of the plane goes to both parts, so a polygon that only touches the plane with an edge still
// returns 2 from behind; callers must treat fewer than 3 as empty. The input must not overlap an
// output, as it is read while they are written.
template <typename T>
static int Polygon_Split(int innumpoints, const T* inpoints, int frontmax, T* front, int* neededfront, int backmax,
                         T* back, int* neededback, T nx, T ny, T nz, T d, double epsilon, int* oncount) {
  int frontcount = 0, backcount = 0, on = 0;
  const double eps = epsilon;  // compared in double, as callers pass it
  // Each point's distance is computed once: as the next point's, then
  // carried over as the current one's.
  auto distance = [&](const T* q) { return q[0] * nx + q[1] * ny + q[2] * nz - d; };
  // An empty polygon has no first point to read.
  const T firstd = innumpoints > 0 ? distance(inpoints) : T(0);
  T pd = firstd;
  for (int i = 0; i < innumpoints; i++) {
    const T* p = inpoints + i * 3;
    const bool last = i + 1 == innumpoints;
    const T* n = last ? inpoints : p + 3;
    const T nd = last ? firstd : distance(n);
    if (pd >= -eps) {
      Polygon_Emit(front, frontmax, &frontcount, p[0], p[1], p[2]);
      if (pd <= eps) on++;
    }
    if (pd <= eps) Polygon_Emit(back, backmax, &backcount, p[0], p[1], p[2]);
    // Only an edge with both ends clearly on opposite sides is cut, since an end within epsilon
    // was already emitted as a shared point. This also keeps the divisor away from zero.
    if ((pd > eps && nd < -eps) || (pd < -eps && nd > eps)) {
      // Distances of 3 and -1 give 0.75, three quarters of the way to the next point.
      T f = pd / (pd - nd);
      T x = p[0] + (n[0] - p[0]) * f, y = p[1] + (n[1] - p[1]) * f, z = p[2] + (n[2] - p[2]) * f;
      Polygon_Emit(front, frontmax, &frontcount, x, y, z);
      Polygon_Emit(back, backmax, &backcount, x, y, z);
      on++;
    }
    pd = nd;
  }
  if (neededfront) *neededfront = frontcount;
  if (neededback) *neededback = backcount;
  if (oncount) *oncount = on;
  return frontcount;
}

void PolygonF_PlaneQuad(float* out, float nx, float ny, float nz, float d, float size) {
  Polygon_PlaneQuad<float>(out, nx, ny, nz, d, size);
}

void PolygonD_PlaneQuad(double* out, double nx, double ny, double nz, double d, double size) {
  Polygon_PlaneQuad<double>(out, nx, ny, nz, d, size);
}

// The front part is the split's front with the back part thrown away.
int PolygonF_ClipToFront(int innumpoints, const float* inpoints, int outmaxpoints, float* outpoints, float nx, float ny,
                         float nz, float d, double epsilon) {
  return Polygon_Split<float>(innumpoints, inpoints, outmaxpoints, outpoints, nullptr, 0, nullptr, nullptr, nx, ny, nz,
                              d, epsilon, nullptr);
}

int PolygonD_ClipToFront(int innumpoints, const double* inpoints, int outmaxpoints, double* outpoints, double nx,
                         double ny, double nz, double d, double epsilon) {
  return Polygon_Split<double>(innumpoints, inpoints, outmaxpoints, outpoints, nullptr, 0, nullptr, nullptr, nx, ny, nz,
                               d, epsilon, nullptr);
}

// Either output may be null with a limit of 0, and its needed count is still reported.
int PolygonF_Split(int innumpoints, const float* inpoints, int outfrontmaxpoints, float* outfrontpoints,
                   int* neededfront, int outbackmaxpoints, float* outbackpoints, int* neededback, float nx, float ny,
                   float nz, float d, double epsilon, int* oncount) {
  return Polygon_Split<float>(innumpoints, inpoints, outfrontmaxpoints, outfrontpoints, neededfront, outbackmaxpoints,
                              outbackpoints, neededback, nx, ny, nz, d, epsilon, oncount);
}

int PolygonD_Split(int innumpoints, const double* inpoints, int outfrontmaxpoints, double* outfrontpoints,
                   int* neededfront, int outbackmaxpoints, double* outbackpoints, int* neededback, double nx, double ny,
                   double nz, double d, double epsilon, int* oncount) {
  return Polygon_Split<double>(innumpoints, inpoints, outfrontmaxpoints, outfrontpoints, neededfront, outbackmaxpoints,
                               outbackpoints, neededback, nx, ny, nz, d, epsilon, oncount);
}
