// Portal visibility: flows from the leaves around an eye through the
// portals of a first-generation map, narrowing a stack of clip planes at
// each portal, and gathers the leaves reached and the surfaces and
// triangles that face the eye. The node walk uses an explicit stack and the
// flow stops at a fixed depth, so neither can exhaust the machine stack.
#include "model/portal_visibility.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "model/bsp_portals.h"
#include "model/collision.h"

namespace {

// Finds what can be seen from an eye point by walking leaf to leaf through portals.
// Portal_Visibility copies the caller's planes to the bottom of a shared plane stack,
// Portal_FindLeaves picks the starting leaves, and Portal_RecursiveFlow crosses portals, pushing
// the planes of each narrowed opening and recording leaves and, through Portal_MarkSurfaces,
// surfaces and triangles. The plane stack, clip buffers and overflow flags are file-wide, so two
// queries must not run at the same time. The bit arrays belong to the caller and double as the
// test that keeps list entries unique.
struct ClipPlane {
  float normal[3];
  float dist;
};

// Arguments and running counts of one query, passed down the recursion. Null output pointers
// switch off the matching result.
struct PortalParams {
  Model* model;
  float eye[3];
  bool exact;
  float boxmins[3], boxmaxs[3];
  int* leaflist;
  unsigned char* leafpvs;
  int numleafs;
  int* surfacelist;
  unsigned char* surfacepvs;
  int numsurfaces;
  float* updatemins;
  float* updatemaxs;
  unsigned char* shadowtrispvs;
  unsigned char* lighttrispvs;
  unsigned char* visitingleafpvs;
};

// Used as a stack: a leaf sees the range [first, first + count), and a deeper leaf gets the slots
// right above it. Slots above the current range are free to be overwritten by the next portal.
ClipPlane portal_planes[PORTAL_CLIP_PLANES];
float portal_clip_a[PORTAL_MAX_POINTS * 3];
float portal_clip_b[PORTAL_MAX_POINTS * 3];
// Holds only the latest clipped winding; the next clip overwrites it, so it must be used before
// recursing.
float portal_result[PORTAL_MAX_POINTS * 3];
// The overflow flags are collected during the flow and reported once at the end, instead of once
// per portal cut off.
bool portal_plane_overflow;
bool portal_depth_overflow;

constexpr double kClipEpsilon = 1.0 / 32.0;

bool BitSet(const unsigned char* bits, int n) { return (bits[n >> 3] >> (n & 7)) & 1; }
void SetBit(unsigned char* bits, int n) { bits[n >> 3] |= static_cast<unsigned char>(1 << (n & 7)); }
void ClearBit(unsigned char* bits, int n) { bits[n >> 3] &= static_cast<unsigned char>(~(1 << (n & 7))); }

// Touching boxes overlap.
bool BoxesTouch(const float* amins, const float* amaxs, const float* bmins, const float* bmaxs) {
  return amins[0] <= bmaxs[0] && amaxs[0] >= bmins[0] && amins[1] <= bmaxs[1] && amaxs[1] >= bmins[1] &&
         amins[2] <= bmaxs[2] && amaxs[2] >= bmins[2];
}
bool BoxesOverlap(const float* amins, const float* amaxs, const float* bmins, const float* bmaxs) {
  return amins[0] < bmaxs[0] && amaxs[0] > bmins[0] && amins[1] < bmaxs[1] && amaxs[1] > bmins[1] &&
         amins[2] < bmaxs[2] && amaxs[2] > bmins[2];
}
bool BoxInside(const float* mins, const float* maxs, const float* outermins, const float* outermaxs) {
  return mins[0] >= outermins[0] && maxs[0] <= outermaxs[0] && mins[1] >= outermins[1] && maxs[1] <= outermaxs[1] &&
         mins[2] >= outermins[2] && maxs[2] <= outermaxs[2];
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Keeps the front part of a winding against each plane in turn; the count
// left, with the points in portal_result when it is not 0.
int Portal_ClipPolygonToPlanes(const ClipPlane* planes, int plane_count, const float* points, int point_count) {
  if (point_count <= 0) return point_count;
  if (point_count > PORTAL_MAX_POINTS) point_count = PORTAL_MAX_POINTS;
  float* in = portal_clip_a;
  float* out = portal_clip_b;
  // Works on a copy, so the portal's own points stay unchanged; with no planes the winding passes
  // through whole.
  memcpy(in, points, sizeof(float) * 3 * point_count);
  int count = point_count;
  for (int p = 0; p < plane_count && count > 0; p++) {
    const ClipPlane& plane = planes[p];
    count = PolygonF_Split(count, in, PORTAL_MAX_POINTS, out, nullptr, 0, nullptr, nullptr, plane.normal[0],
                           plane.normal[1], plane.normal[2], plane.dist, kClipEpsilon, nullptr);
    if (count > PORTAL_MAX_POINTS) count = PORTAL_MAX_POINTS;
    // The two buffers trade places after each split, so the latest winding is in "in" when the
    // loop ends.
    float* swap = in;
    in = out;
    out = swap;
  }
  if (count > 0) memcpy(portal_result, in, sizeof(float) * 3 * count);
  return count;
}

// Marks the leaf's triangles that face the eye, reach into the box and, when exact is set, survive
// clipping to the current planes. A surface counts as visible as soon as one of its triangles
// does.
void Portal_MarkSurfaces(PortalParams* info, BspLeaf* leaf, int first, int count) {
  Model* model = info->model;
  for (int i = 0; i < leaf->leaf_surface_count; i++) {
    int s = leaf->first_leaf_surface[i];
    if (s < 0 || s >= model->all_surface_count) continue;
    const ModelSurface* surface = &model->surfaces[s];
    if (!BoxesTouch(surface->mins, surface->maxs, info->boxmins, info->boxmaxs)) continue;
    // A surface wholly inside the box needs no box test per triangle.
    const bool inside = BoxInside(surface->mins, surface->maxs, info->boxmins, info->boxmaxs);
    bool visible = false;
    for (int t = surface->first_triangle; t < surface->first_triangle + surface->triangle_count; t++) {
      if (t < 0 || t >= model->triangle_count) break;
      const int32_t* e = model->elements32 + t * 3;
      const float* a = model->positions + e[0] * 3;
      const float* b = model->positions + e[1] * 3;
      const float* c = model->positions + e[2] * 3;
      const float ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
      const float cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
      // With a = (1,0,0), b = (0,0,0), c = (0,1,0) the normal is (0,0,1): an eye at z = 5 gives a
      // positive dot product and keeps the triangle, one at z = -5 drops it. Edge-on and zero-area
      // triangles give 0 and are dropped too.
      const float normal[3] = {ab[1] * cb[2] - ab[2] * cb[1], ab[2] * cb[0] - ab[0] * cb[2],
                               ab[0] * cb[1] - ab[1] * cb[0]};
      const float toeye[3] = {info->eye[0] - a[0], info->eye[1] - a[1], info->eye[2] - a[2]};
      if (Dot(toeye, normal) <= 0) continue;
      if (!inside) {
        float tmins[3], tmaxs[3];
        for (int k = 0; k < 3; k++) {
          tmins[k] = std::min(a[k], std::min(b[k], c[k]));
          tmaxs[k] = std::max(a[k], std::max(b[k], c[k]));
        }
        if (!BoxesOverlap(tmins, tmaxs, info->boxmins, info->boxmaxs)) continue;
      }
      if (info->exact) {
        float corners[9];
        memcpy(corners, a, sizeof(float) * 3);
        memcpy(corners + 3, b, sizeof(float) * 3);
        memcpy(corners + 6, c, sizeof(float) * 3);
        if (Portal_ClipPolygonToPlanes(portal_planes + first, count, corners, 3) <= 0) continue;
      }
      if (info->shadowtrispvs) SetBit(info->shadowtrispvs, t);
      if (info->lighttrispvs) SetBit(info->lighttrispvs, t);
      visible = true;
    }
    // Triangles are tested even when the surface is already listed, since another path may reveal
    // different ones. A bit already set on entry keeps the surface out of the list, so the caller
    // has to clear the array first.
    if (visible && !BitSet(info->surfacepvs, s)) {
      SetBit(info->surfacepvs, s);
      info->surfacelist[info->numsurfaces++] = s;
    }
  }
}

// Visits one leaf with the planes in [first, first + count) and goes on through each portal that
// is still open. A leaf can be visited again along another path, where other planes may expose
// more of it.
void Portal_RecursiveFlow(PortalParams* info, BspLeaf* leaf, int first, int count, int depth) {
  Model* model = info->model;
  const int leafnumber = static_cast<int>(leaf - model->leafs);
  // The visiting bits mark the leaves on the current path and stop the flow from running in
  // circles.
  if (BitSet(info->visitingleafpvs, leafnumber)) return;
  SetBit(info->visitingleafpvs, leafnumber);

  if (info->updatemins && info->updatemaxs) {
    // The bounds only grow, so the caller sets their starting values.
    for (int k = 0; k < 3; k++) {
      info->updatemins[k] = std::min(info->updatemins[k], leaf->mins[k]);
      info->updatemaxs[k] = std::max(info->updatemaxs[k], leaf->maxs[k]);
    }
  }
  if (info->leafpvs && !BitSet(info->leafpvs, leafnumber)) {
    SetBit(info->leafpvs, leafnumber);
    info->leaflist[info->numleafs++] = leafnumber;
  }
  if (leaf->leaf_surface_count > 0 && info->surfacepvs) Portal_MarkSurfaces(info, leaf, first, count);

  for (const BspPortal* portal = leaf->portals; portal; portal = portal->next) {
    const BspPlane& plane = portal->plane;
    // Axial planes need a single subtraction instead of a dot product.
    const float d = plane.type < 3 ? info->eye[plane.type] - plane.dist : Dot(info->eye, plane.normal) - plane.dist;
    // Crossed only when the eye is strictly behind the portal's plane; an eye exactly on it, or a
    // NaN, skips the portal.
    if (!(d < 0)) continue;
    BspLeaf* past = portal->past;
    if (!past || !BoxesTouch(past->mins, past->maxs, info->boxmins, info->boxmaxs)) continue;
    const int points = Portal_ClipPolygonToPlanes(portal_planes + first, count, portal->points, portal->point_count);
    if (points < 3) continue;
    // Each edge of the clipped opening becomes one plane and needs its own slot.
    if (first + count + points > PORTAL_CLIP_PLANES) {
      portal_plane_overflow = true;
      continue;
    }
    // Every path is cut off at a fixed depth so a long chain of leaves
    // cannot run the recursion out of machine stack.
    if (depth + 1 >= PORTAL_MAX_DEPTH) {
      portal_depth_overflow = true;
      continue;
    }
    ClipPlane* planes = portal_planes + first + count;
    // The average of the corners serves as a point inside the opening for checking the new planes.
    float centre[3] = {0, 0, 0};
    for (int i = 0; i < points; i++)
      for (int k = 0; k < 3; k++) centre[k] += portal_result[i * 3 + k];
    for (int k = 0; k < 3; k++) centre[k] /= static_cast<float>(points);
    bool centre_in_front = true;
    for (int i = 0, prev = points - 1; i < points; prev = i, i++) {
      const float* p = portal_result + i * 3;
      const float* pp = portal_result + prev * 3;
      const float edge[3] = {pp[0] - p[0], pp[1] - p[1], pp[2] - p[2]};
      const float toeye[3] = {info->eye[0] - p[0], info->eye[1] - p[1], info->eye[2] - p[2]};
      float* n = planes[i].normal;
      // Each plane contains one edge and the eye. With the eye at the origin and an edge from
      // (8,8,-8) to (8,8,8), the normal is (128,-128,0) before scaling, which keeps the side where
      // y is below x; the centre (8,0,0) of such a window is in front.
      n[0] = edge[1] * toeye[2] - edge[2] * toeye[1];
      n[1] = edge[2] * toeye[0] - edge[0] * toeye[2];
      n[2] = edge[0] * toeye[1] - edge[1] * toeye[0];
      Math_VectorNormalizeLength(n);
      planes[i].dist = Dot(n, info->eye);
      // A centre on or behind a plane means the planes do not enclose the opening, as can happen
      // when the eye is almost in the portal's plane.
      if (!(Dot(n, centre) > planes[i].dist)) centre_in_front = false;
    }
    // The new planes replace the older ones because the opening was already clipped to those. With
    // 4 planes at slot 0 and a 5-point opening, the next leaf uses slots 4 to 8. If the check
    // failed, the current planes are passed on unchanged.
    if (centre_in_front)
      Portal_RecursiveFlow(info, past, first + count, points, depth + 1);
    else
      Portal_RecursiveFlow(info, past, first, count, depth + 1);
  }
  // Cleared on the way out so that other paths can enter this leaf.
  ClearBit(info->visitingleafpvs, leafnumber);
}

// Starts a flow from every non-solid leaf within 0.1 of the eye, front
// side first, with an explicit stack of nodes.
void Portal_FindLeaves(PortalParams* info, BspTreeRecord* root, int plane_count) {
  BspTreeRecord* stack[1024];
  int depth = 0;
  stack[depth++] = root;
  while (depth > 0) {
    BspTreeRecord* record = stack[--depth];
    if (!record) continue;
    // Records with a plane are nodes; the rest are leaves.
    if (record->plane) {
      BspNode* node = static_cast<BspNode*>(record);
      const BspPlane* plane = node->plane;
      const float d = Dot(info->eye, plane->normal) - plane->dist;
      // The back child is pushed first so that the front one is walked first.
      if (d < 0.1f && depth < 1024) stack[depth++] = node->children[1];
      // Near the plane both children are walked: d = 0.05 pushes both, d = 3 only the front one.
      if (d > -0.1f && depth < 1024) stack[depth++] = node->children[0];
      continue;
    }
    BspLeaf* leaf = static_cast<BspLeaf*>(record);
    // A negative cluster marks a leaf the flow does not start from. Each flow begins with the
    // caller's planes, which deeper leaves leave intact because they write above them.
    if (leaf->cluster >= 0) Portal_RecursiveFlow(info, leaf, 0, plane_count, 0);
  }
}

}  // namespace

// Sets up the query, runs it and hands back the counts. The lists need room for each leaf or
// surface once, and the bit arrays, visitingleafpvs included, should come in cleared. On a missing
// model or tree it returns early and leaves the counts as they were.
void Portal_Visibility(Model* model, const float eye[3], int* leaflist, unsigned char* leafpvs, int* numleafs,
                       int* surfacelist, unsigned char* surfacepvs, int* numsurfaces, const BspPlane* planes,
                       int plane_count, bool exact, const float boxmins[3], const float boxmaxs[3],
                       float updatemins[3], float updatemaxs[3], unsigned char* shadowtrispvs,
                       unsigned char* lighttrispvs, unsigned char* visitingleafpvs) {
  if (!model) {
    Con_PrintText("Portal_Visibility: NULL model\n");
    return;
  }
  BspTreeRecord* root = model->nodes ? Mod_BSP_RootOf(model) : nullptr;
  if (!root) {
    Con_PrintText("Portal_Visibility: not a brush model\n");
    return;
  }
  if (plane_count < 0) plane_count = 0;
  // Planes beyond the stack size are ignored, which can only make the result larger.
  if (plane_count > PORTAL_CLIP_PLANES) plane_count = PORTAL_CLIP_PLANES;
  for (int i = 0; i < plane_count; i++) {
    memcpy(portal_planes[i].normal, planes[i].normal, sizeof(float) * 3);
    portal_planes[i].dist = planes[i].dist;
  }
  portal_plane_overflow = false;
  portal_depth_overflow = false;

  PortalParams info{};
  info.model = model;
  memcpy(info.eye, eye, sizeof(info.eye));
  info.exact = exact;
  memcpy(info.boxmins, boxmins, sizeof(info.boxmins));
  memcpy(info.boxmaxs, boxmaxs, sizeof(info.boxmaxs));
  info.leaflist = leaflist;
  info.leafpvs = leaflist ? leafpvs : nullptr;
  info.surfacelist = surfacelist;
  // Without a surface list no surfaces are examined, so the shadow and light triangle bits stay
  // untouched as well.
  info.surfacepvs = surfacelist ? surfacepvs : nullptr;
  info.updatemins = updatemins;
  info.updatemaxs = updatemaxs;
  info.shadowtrispvs = shadowtrispvs;
  info.lighttrispvs = lighttrispvs;
  info.visitingleafpvs = visitingleafpvs;
  Portal_FindLeaves(&info, root, plane_count);

  if (portal_plane_overflow)
    Con_PrintFormat("Portal_RecursiveFlow: ran out of %d plane stack when recursing through portals\n",
                    PORTAL_CLIP_PLANES);
  if (portal_depth_overflow)
    Con_PrintFormat("Portal_RecursiveFlow: ran out of %d portal stack when recursing through portals\n",
                    PORTAL_MAX_DEPTH);
  if (numsurfaces) *numsurfaces = info.numsurfaces;
  if (numleafs) *numleafs = info.numleafs;
}
