// Polygon quads, clipping and splitting, in both precisions.
#include <gtest/gtest.h>

#include <vector>

#include "model/collision.h"

namespace {

// One set of calls per precision, so every case runs for both.
struct FloatPolygons {
  using T = float;
  // The wrappers give the F and D functions one spelling, so a typed test can reach either
  // precision through TypeParam.
  static void Quad(T* out, T nx, T ny, T nz, T d, T s) { PolygonF_PlaneQuad(out, nx, ny, nz, d, s); }
  static int Clip(int n, const T* in, int max, T* out, T nx, T ny, T nz, T d, double eps) {
    return PolygonF_ClipToFront(n, in, max, out, nx, ny, nz, d, eps);
  }
  static int Split(int n, const T* in, int fmax, T* f, int* nf, int bmax, T* b, int* nb, T nx, T ny, T nz, T d,
                   double eps, int* on) {
    return PolygonF_Split(n, in, fmax, f, nf, bmax, b, nb, nx, ny, nz, d, eps, on);
  }
};

struct DoublePolygons {
  using T = double;
  static void Quad(T* out, T nx, T ny, T nz, T d, T s) { PolygonD_PlaneQuad(out, nx, ny, nz, d, s); }
  static int Clip(int n, const T* in, int max, T* out, T nx, T ny, T nz, T d, double eps) {
    return PolygonD_ClipToFront(n, in, max, out, nx, ny, nz, d, eps);
  }
  static int Split(int n, const T* in, int fmax, T* f, int* nf, int bmax, T* b, int* nb, T nx, T ny, T nz, T d,
                   double eps, int* on) {
    return PolygonD_Split(n, in, fmax, f, nf, bmax, b, nb, nx, ny, nz, d, eps, on);
  }
};

// Empty fixture: the precision comes in as P, and the tests read the number type from its T. Each
// TYPED_TEST below is built and run once per entry in Precisions.
template <typename P>
class Polygon : public ::testing::Test {};
using Precisions = ::testing::Types<FloatPolygons, DoublePolygons>;
TYPED_TEST_SUITE(Polygon, Precisions);

TYPED_TEST(Polygon, QuadOnAnUpwardPlaneUsesTheXAxisAndSitsOnThePlane) {
  using T = typename TypeParam::T;
  T quad[12];
  // Plane z = 5 with half-size 100: the corners lie 100 to either side of n * d = (0, 0, 5).
  TypeParam::Quad(quad, 0, 0, 1, 5, 100);
  // Corners in order: -R+U, +R+U, +R-U, -R-U with U along x and R = U x n.
  const T expected[12] = {100, 100, 5, 100, -100, 5, -100, -100, 5, -100, 100, 5};
  for (int i = 0; i < 12; i++) EXPECT_NEAR(quad[i], expected[i], 1e-4) << i;

  // A tilted plane: every corner lies on it at the asked size from the centre.
  const T n[3] = {T(0.6), 0, T(0.8)};
  // The normal has unit length (0.36 + 0.64 = 1), so the centre is -3 * n = (-1.8, 0, -2.4).
  // Subtracting it gives the + 3 * n terms below.
  TypeParam::Quad(quad, n[0], n[1], n[2], -3, 10);
  for (int i = 0; i < 4; i++) {
    const T* p = quad + i * 3;
    EXPECT_NEAR(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], -3, 1e-4);
    T dx = p[0] + 3 * n[0], dy = p[1], dz = p[2] + 3 * n[2];
    EXPECT_NEAR(dx * dx + dy * dy + dz * dz, 200, 1e-2);  // half-diagonal of a 20-wide square
  }
}

TYPED_TEST(Polygon, SplitThroughTwoCornersSharesThemAndCountsThemOnThePlane) {
  using T = typename TypeParam::T;
  const T square[12] = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0};
  T front[24], back[24];
  // No count can be -1, so the checks also show that the call wrote all three.
  int nf = -1, nb = -1, on = -1;
  // The diagonal x = y; front is x > y.
  int result = TypeParam::Split(4, square, 8, front, &nf, 8, back, &nb, 1, -1, 0, 0, 1.0 / 16, &on);
  EXPECT_EQ(result, 3);
  // x - y gives the corners distances 0, 4, 0 and -4. The two zeros go into both parts, so each
  // part has three points, and the return value equals the front count.
  EXPECT_EQ(nf, 3);
  EXPECT_EQ(nb, 3);
  EXPECT_EQ(on, 2);
  const T expected_front[9] = {0, 0, 0, 4, 0, 0, 4, 4, 0};
  const T expected_back[9] = {0, 0, 0, 4, 4, 0, 0, 4, 0};
  for (int i = 0; i < 9; i++) {
    // Compared exactly, as each expected point is an input corner and not a computed one.
    EXPECT_EQ(front[i], expected_front[i]) << i;
    EXPECT_EQ(back[i], expected_back[i]) << i;
  }
}

TYPED_TEST(Polygon, SplitAcrossAnEdgeAddsTheCrossingToBothParts) {
  using T = typename TypeParam::T;
  const T square[12] = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0};
  T front[24], back[24];
  int nb = 0, on = 0;
  // The front count comes from the return value, as its pointer is null here. The distances x - 1
  // are -1, 3, 3 and -1, so the edges along x are cut a quarter of the way from x = 0, at x = 1.
  int nf = TypeParam::Split(4, square, 8, front, nullptr, 8, back, &nb, 1, 0, 0, 1, 1.0 / 16, &on);
  EXPECT_EQ(nf, 4);
  EXPECT_EQ(nb, 4);
  // No input corner has x = 1: the two points counted are the added crossings.
  EXPECT_EQ(on, 2);
  const T expected_front[12] = {1, 0, 0, 4, 0, 0, 4, 4, 0, 1, 4, 0};
  const T expected_back[12] = {0, 0, 0, 1, 0, 0, 1, 4, 0, 0, 4, 0};
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(front[i], expected_front[i]) << i;
    EXPECT_EQ(back[i], expected_back[i]) << i;
  }
}

TYPED_TEST(Polygon, PolygonWithinEpsilonGoesWholeToBothParts) {
  using T = typename TypeParam::T;
  // Heights 0.01 and -0.01 lie on opposite sides of z = 0 but within the epsilon of 0.0625, so no
  // edge is cut.
  const T triangle[9] = {0, 0, T(0.01), 8, 0, T(-0.01), 0, 8, 0};
  T front[9], back[9];
  int nf = 0, nb = 0, on = 0;
  TypeParam::Split(3, triangle, 3, front, &nf, 3, back, &nb, 0, 0, 1, 0, 1.0 / 16, &on);
  EXPECT_EQ(nf, 3);
  EXPECT_EQ(nb, 3);
  EXPECT_EQ(on, 3);
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(front[i], triangle[i]);
    EXPECT_EQ(back[i], triangle[i]);
  }
}

TYPED_TEST(Polygon, ClipKeepsTheFrontAndReportsWhatDidNotFit) {
  using T = typename TypeParam::T;
  const T square[12] = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0};
  T out[15];
  // Entirely behind: nothing.
  EXPECT_EQ(TypeParam::Clip(4, square, 5, out, 1, 0, 0, 10, 1.0 / 16), 0);
  int nb = -1;
  // A back part with no buffer and room for 0 points is still counted: nb reports the 4 it would
  // take.
  EXPECT_EQ(TypeParam::Split(4, square, 5, out, nullptr, 0, nullptr, &nb, 1, 0, 0, 10, 1.0 / 16, nullptr), 0);
  EXPECT_EQ(nb, 4);
  EXPECT_EQ(TypeParam::Clip(0, square, 5, out, 1, 0, 0, 0, 1.0 / 16), 0);

  // Cutting one corner off needs 5 points; with room for 4 only 4 are
  // written and the sentinel after them survives.
  for (T& v : out) v = -99;
  // Front is x + y < 7. Corner (4, 4) has distance -1 and its neighbours 3, so both edges to it
  // are cut at 3/4, giving (4, 3) and (3, 4). The fifth point, (0, 4), is the one left out.
  int needed = TypeParam::Clip(4, square, 4, out, -1, -1, 0, -7, 1.0 / 16);
  EXPECT_EQ(needed, 5);
  for (int i = 12; i < 15; i++) EXPECT_EQ(out[i], -99);
  const T expected[12] = {0, 0, 0, 4, 0, 0, 4, 3, 0, 3, 4, 0};
  for (int i = 0; i < 12; i++) EXPECT_NEAR(out[i], expected[i], 1e-5) << i;
  // An unnormalised normal scales distances, not the result.
  T scaled[15];
  // Normal and distance are both doubled, so the distances become 6 and -2, and the cut stays at 6
  // / 8 = 3/4.
  EXPECT_EQ(TypeParam::Clip(4, square, 5, scaled, -2, -2, 0, -14, 1.0 / 16), 5);
  for (int i = 0; i < 12; i++) EXPECT_NEAR(scaled[i], expected[i], 1e-5) << i;
}

}  // namespace
