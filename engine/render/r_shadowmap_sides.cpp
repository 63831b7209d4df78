// Cube-side masks: which shadow-map sides a box, the view or a triangle can
// touch, and the per-side triangle lists a compiled light keeps. Every test
// works on the axis pairs (X, Y), (Y, Z), (Z, X) of light space; the
// comparisons are strict so that a point on a diagonal removes no side.
#include <cmath>
#include "model/model.h"
#include "render/r_shadow_volume.h"
#include "render/r_shadowmap.h"
#include "render/render.h"

namespace {

// Finds cube sides by sign tests in light space: each pair of axes has two diagonal planes, and
// lying clearly on one side of a diagonal rules out two of the pair's four sides. The box and view
// tests start from all six sides and clear bits, so a doubtful case keeps a side. For a compiled
// light, the choosing pass appends triangle numbers and marks to r_shadow_buffers and counts
// casters per side; the storing pass turns these into one run of triangles per side in the light's
// mesh chain, so counts and marks must stay in step.
struct AxisPair {
  int a, b;
  int third;               // bits of the third axis, always kept
  int sum_pos, sum_neg;    // kept by sum >= 0 / sum < 0
  int diff_pos, diff_neg;  // kept by diff >= 0 / diff < 0
};
// Point (4, 1, 0) in the X, Y row: sum 5 gives 0x05 (+X, +Y), difference 3 gives 0x09 (+X, -Y),
// and together they leave 0x01, side +X, besides the Z bits in third. The order of a and b matters
// for differences: the last row takes Z minus X, so its diff_pos 0x12 means +Z and -X.
constexpr AxisPair kPairs[3] = {
    {0, 1, 0x30, 0x05, 0x0A, 0x09, 0x06},
    {1, 2, 0x03, 0x14, 0x28, 0x24, 0x18},
    {2, 0, 0x0C, 0x11, 0x22, 0x12, 0x21},
};

int SumBits(const AxisPair& p, float sum) { return sum >= 0 ? p.sum_pos : p.sum_neg; }
int DiffBits(const AxisPair& p, float diff) { return diff >= 0 ? p.diff_pos : p.diff_neg; }

// Directions and half extents turn with the matrix but do not move.
void Rotate(const Matrix4* m, const float in[3], float out[3]) { Matrix4_TransformVector(m, in, out); }

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Clears the sides that a plane with light-space normal n hides from the
// view: with away set the side the normal points away from (the light lies
// outside the plane), else the side it points to (beyond the far plane).
int ClearByNormal(int sides, const float n[3], float s, bool away) {
  // Scaling s by the squared length spares normalizing n. The test passes when n is so close to
  // axis k that the side's whole pyramid, corners included, lies on one side of the plane. Without
  // a border s is 2/3, which means within about 35 degrees; a zero normal clears nothing.
  const float len = s * Dot(n, n);
  static constexpr int kPos[3] = {0x01, 0x04, 0x10}, kNeg[3] = {0x02, 0x08, 0x20};
  for (int k = 0; k < 3; k++)
    if (n[k] * n[k] > len) {
      // With away set the view lies where n points, so n = (1, 0, 0) clears -X; without it the
      // view lies against n and the same normal clears +X.
      const bool clearpositive = away ? n[k] < 0 : n[k] >= 0;
      sides &= ~(clearpositive ? kPos[k] : kNeg[k]);
    }
  return sides;
}

float PlaneDistance(const Plane& plane, const float point[3]) {
  if (plane.type >= 0 && plane.type < 3) return point[plane.type] - plane.dist;
  return Dot(plane.normal, point) - plane.dist;
}

bool BoxesTouch(const float amins[3], const float amaxs[3], const float bmins[3], const float bmaxs[3]) {
  for (int k = 0; k < 3; k++)
    if (amins[k] > bmaxs[k] || bmins[k] > amaxs[k]) return false;
  return true;
}

// Equal bounds count as inside, so a surface that exactly fills the light's box still skips the
// per-triangle box test.
bool BoxInside(const float mins[3], const float maxs[3], const float outermins[3], const float outermaxs[3]) {
  for (int k = 0; k < 3; k++)
    if (mins[k] < outermins[k] || maxs[k] > outermaxs[k]) return false;
  return true;
}

}  // namespace

int R_Shadow_CalcBoxSideMask(const float* mins, const float* maxs, const Matrix4* worldtolight,
                             const Matrix4* radiustolight, float bias) {
  float half[3], centre[3], c[3], r[3];
  for (int k = 0; k < 3; k++) {
    half[k] = (maxs[k] - mins[k]) * 0.5f;
    centre[k] = mins[k] + half[k];
  }
  Matrix4_TransformPoint(worldtolight, centre, c);
  // Absolute rotation elements keep the turned half extents from cancelling out, so c - r to c + r
  // encloses the rotated box.
  Rotate(radiustolight, half, r);
  float pmin[3], pmax[3];
  for (int k = 0; k < 3; k++) {
    pmin[k] = c[k] - r[k];
    pmax[k] = c[k] + r[k];
  }
  int mask = 63;
  for (const AxisPair& p : kPairs) {
    // These are the largest and smallest sum and difference in the box. Ends of opposite sign OR
    // to all six sides and remove none. With X 4 to 6, Y and Z -1 to 1 and no bias, the X, Y pair
    // (sums 7 and 3, differences 7 and 3) leaves 0x31, and the Z, X pair reduces that to 0x01.
    const float sum1 = pmax[p.a] + pmax[p.b], diff1 = pmax[p.a] - pmin[p.b];
    const float sum2 = pmin[p.a] + pmin[p.b], diff2 = pmin[p.a] - pmax[p.b];
    // An end within the border band around the diagonal skips the test, because geometry there
    // also falls into the neighbouring side's border texels.
    if (std::fabs(sum1) > bias * std::fabs(diff1) && std::fabs(sum2) > bias * std::fabs(diff2))
      mask &= p.third | SumBits(p, sum1) | SumBits(p, sum2);
    if (std::fabs(diff1) > bias * std::fabs(sum1) && std::fabs(diff2) > bias * std::fabs(sum2))
      mask &= p.third | DiffBits(p, diff1) | DiffBits(p, diff2);
  }
  return mask;
}

int R_Shadow_CalcFrustumSideMask(const RenderLight* light, int size, int border) {
  const ViewDef& view = r_view.view;
  const float scale = static_cast<float>(size - 2 * border) / static_cast<float>(size);
  // Squared sine of the angle from a side's axis to its map corner, border included: size 512 and
  // border 4 give about 0.674.
  const float s = 2 / (scale * scale + 2);
  // Ratio of sum to difference at the outer edge of the border, 4 / 508 for size 512 and border 4;
  // size must exceed border.
  const float bias = static_cast<float>(border) / static_cast<float>(size - border);
  int sides = 63;
  for (int i = 0; i < 5; i++) {
    const Plane& plane = view.frustum[i];
    // A plane hides a side only when the light is at least 1/32 unit behind it; the view then lies
    // on the normal's side of the light.
    if (PlaneDistance(plane, light->origin) > -0.03125f) continue;
    float n[3];
    Rotate(&light->inverse_matrix, plane.normal, n);
    sides = ClearByNormal(sides, n, s, true);
  }
  const Plane& nearplane = view.frustum[4];
  // The far plane is the near plane moved along its normal by the clip range, so no sixth plane is
  // needed.
  if (PlaneDistance(nearplane, light->origin) >= (r_view.far_clip - r_view.near_clip) + 0.03125) {
    float n[3];
    Rotate(&light->inverse_matrix, nearplane.normal, n);
    sides = ClearByNormal(sides, n, s, false);
  }

  // The view is treated as an open pyramid: the eye p plus rays towards the corners. Sums and
  // differences are linear, so their signs at p and along the rays cover every sign inside it. An
  // eye too near a diagonal starts at 63, which switches that test off.
  float p[3];
  Matrix4_TransformPoint(&light->inverse_matrix, view.origin, p);
  int msum[3], mdiff[3];
  for (int i = 0; i < 3; i++) {
    const AxisPair& pr = kPairs[i];
    const float sum = p[pr.a] + p[pr.b], diff = p[pr.a] - p[pr.b];
    msum[i] = std::fabs(sum) > bias * std::fabs(diff) ? pr.third | SumBits(pr, sum) : 63;
    mdiff[i] = std::fabs(diff) > bias * std::fabs(sum) ? pr.third | DiffBits(pr, diff) : 63;
  }
  for (const auto& corner : view.frustum_corners) {
    float q[3];
    Matrix4_TransformPoint(&light->inverse_matrix, corner, q);
    for (int k = 0; k < 3; k++) q[k] -= p[k];
    for (int i = 0; i < 3; i++) {
      const AxisPair& pr = kPairs[i];
      const float sum = q[pr.a] + q[pr.b], diff = q[pr.a] - q[pr.b];
      if (std::fabs(sum) > 0) msum[i] |= SumBits(pr, sum);
      if (std::fabs(diff) > 0) mdiff[i] |= DiffBits(pr, diff);
    }
  }
  for (int i = 0; i < 3; i++) sides &= msum[i] & mdiff[i];
  return sides;
}

int R_Shadow_ChooseShadowSides(int firsttriangle, int trianglecount, const float* vertex3f, const int32_t* element3i,
                               const Matrix4* worldtolight, const float lightorigin[3], const float* lightdirection,
                               const float lightmins[3], const float lightmaxs[3], const float surfacemins[3],
                               const float surfacemaxs[3], int* castercounts) {
  if (!BoxesTouch(lightmins, lightmaxs, surfacemins, surfacemaxs)) return 0;
  const int border = r_shadow_shadowmap.border;
  const int maxsize = r_shadow_shadowmap.maxsize;
  const float bias = maxsize > border ? static_cast<float>(border) / static_cast<float>(maxsize - border) : 0.0f;
  const bool boxtest = !BoxInside(surfacemins, surfacemaxs, lightmins, lightmaxs);
  const int frontside = r_shadow_frontsidecasting.integer;
  ShadowVolumeBuffers& b = r_shadow_buffers;
  int result = 0;
  for (int t = firsttriangle; t < firsttriangle + trianglecount; t++) {
    const int32_t* e = element3i + t * 3;
    const float* A = vertex3f + e[0] * 3;
    const float* B = vertex3f + e[1] * 3;
    const float* C = vertex3f + e[2] * 3;
    float ab[3], cb[3], N[3];
    for (int k = 0; k < 3; k++) {
      ab[k] = A[k] - B[k];
      cb[k] = C[k] - B[k];
    }
    // N is ab x cb: A (1, 0, 0), B (0, 0, 0), C (0, 1, 0) give (0, 0, 1), so a triangle clockwise
    // as seen from the light faces it. Edge-on counts as facing away.
    N[0] = ab[1] * cb[2] - ab[2] * cb[1];
    N[1] = ab[2] * cb[0] - ab[0] * cb[2];
    N[2] = ab[0] * cb[1] - ab[1] * cb[0];
    bool facing;
    if (lightdirection) {
      facing = Dot(N, lightdirection) < 0;
    } else {
      const float toLight[3] = {lightorigin[0] - A[0], lightorigin[1] - A[1], lightorigin[2] - A[2]};
      facing = Dot(toLight, N) > 0;
    }
    if ((facing ? 1 : 0) != frontside) continue;
    if (boxtest) {
      bool overlaps = true;
      for (int k = 0; k < 3 && overlaps; k++) {
        const float lo = std::fmin(A[k], std::fmin(B[k], C[k]));
        const float hi = std::fmax(A[k], std::fmax(B[k], C[k]));
        // Strict on both ends, so a triangle that merely touches the light's box is dropped.
        overlaps = lo < lightmaxs[k] && lightmins[k] < hi;
      }
      if (!overlaps) continue;
    }
    float la[3], lb[3], lc[3];
    Matrix4_TransformPoint(worldtolight, A, la);
    Matrix4_TransformPoint(worldtolight, B, lb);
    Matrix4_TransformPoint(worldtolight, C, lc);
    const int mask = R_Shadow_TriangleSideMask(la, lb, lc, bias);
    result |= mask;
    if (!castercounts) continue;
    // The marks were reserved for the whole mesh; a list that would pass
    // them keeps its counters and stores nothing more.
    if (b.side_count >= b.sidemark_capacity) continue;
    // The counters are added to, never reset here, so the caller zeroes them before the first
    // surface. A triangle on two sides counts in both.
    for (int i = 0; i < 6; i++) castercounts[i] += (mask >> i) & 1;
    b.side_marks[b.side_count] = static_cast<unsigned char>(mask);
    // t counts from the start of element3i, so the storing pass must be given the same element
    // array.
    b.side_list[b.side_count] = t;
    b.side_count++;
  }
  return result;
}

void R_Shadow_ShadowMapTriangles(int vertexcount, const float* vertex3f, const int32_t* element3i, int sidecount,
                                 const int32_t* sidelist, const unsigned char* sidemarks, int* castercounts) {
  RenderLight* light = r_shadow_compilingrtlight;
  if (!vertexcount || !sidecount || !light || !light->static_meshchain_shadow_shadowmap) return;
  int total = 0;
  for (int i = 0; i < 6; i++) total += castercounts[i];
  if (!total) return;
  R_Shadow_ReserveElementBuffers(0, total, 0, 1);
  ShadowVolumeBuffers& b = r_shadow_buffers;
  int offsets[6], next[6];
  offsets[0] = 0;
  // Each side's run starts where the previous one ends: counts 3, 0, 2, 0, 0, 1 give offsets 0, 3,
  // 3, 5, 5, 5.
  for (int i = 1; i < 6; i++) offsets[i] = offsets[i - 1] + castercounts[i - 1];
  for (int i = 0; i < 6; i++) next[i] = offsets[i];
  for (int k = 0; k < sidecount; k++) {
    const int32_t* e = element3i + sidelist[k] * 3;
    for (int i = 0; i < 6; i++) {
      // The second test keeps a side's run from growing into the next one if the marks hold more
      // triangles than were counted.
      if (!(sidemarks[k] & (1 << i)) || next[i] >= offsets[i] + castercounts[i]) continue;
      int32_t* out = b.elements + next[i]++ * 3;
      out[0] = e[0];
      out[1] = e[1];
      out[2] = e[2];
    }
  }
  // One side at a time, so that every block of the chain (a full block
  // starts another) records its own range of each side.
  ShadowMesh* chain = light->static_meshchain_shadow_shadowmap;
  for (int i = 0; i < 6; i++) {
    for (ShadowMesh* m = chain; m; m = m->next) m->side_offsets[i] = m->triangle_count;
    Mod_ShadowMesh_AddTriangles(r_main_mempool, chain, nullptr, nullptr, nullptr, vertex3f, nullptr, nullptr, nullptr,
                                nullptr, castercounts[i], b.elements + offsets[i] * 3);
    for (ShadowMesh* m = chain; m; m = m->next) m->side_totals[i] = m->triangle_count - m->side_offsets[i];
  }
}
