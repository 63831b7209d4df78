// Portal generation for a map being loaded: every node's plane becomes a
// huge square clipped by the portals around the node and handed down the
// tree until it separates two leaves; the survivors between leaves inside
// the visibility data become each leaf's portal list. The portals also give
// the leaves and nodes boxes of their own.
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/bsp_portals.h"
#include "model/collision.h"
#include "model/model.h"

enum : int { BUILD_PORTAL_MAX_POINTS = 64, BUILD_PORTALS_PER_BLOCK = 4096 };
static constexpr double kPortalEpsilon = 1.0 / 32.0;
static constexpr double kPortalQuadHalfSize = 1073741824.0;
static constexpr float kEmptyBoxMin = 2000000000.0f;

// A portal has at most 64 points; they live in the build's point store,
// so the records stay small.
struct BspBuildPortal {
  BspPlane plane;
  BspTreeRecord* nodes[2];  // [0] on the plane's front, [1] behind it
  BspBuildPortal* next[2];  // next portal in the list of nodes[0] and nodes[1]
  // The link that points at this portal in each of those lists, so that
  // taking it out needs no walk along the list.
  BspBuildPortal** link[2];
  BspBuildPortal** heads[2];  // the list heads of nodes[0] and nodes[1]
  int32_t point_count;
  double* points;    // in the point store, 3 coordinates per point
};

// The build's state: working portals, each tree record's list head (nodes
// first, then leaves) and the point lists of the node being split.
struct PortalBuild {
  Model* model;
  // The portal records: blocks that never move, filled one after the other.
  std::vector<std::unique_ptr<BspBuildPortal[]>> portal_blocks;
  size_t block_used;                  // records taken from the last block
  std::vector<BspBuildPortal*> made;  // every portal taken, in order
  std::vector<BspBuildPortal*> heads;
  std::vector<unsigned char> visited;
  // The point store: chunks that never move, filled one after the other.
  std::vector<std::unique_ptr<double[]>> point_chunks;
  size_t chunk_used;  // coordinates taken from the last chunk
  double newpoints[BUILD_PORTAL_MAX_POINTS][3];
  double frontpoints[BUILD_PORTAL_MAX_POINTS][3];
  double backpoints[BUILD_PORTAL_MAX_POINTS][3];
  // Every node plane is finite, so every point made from them is, and a
  // product with a zero normal component is zero.
  bool finite_planes;
  bool failed;
};

static bool IsLeaf(const BspTreeRecord* record) { return record->plane == nullptr; }

// The list head of a record of this model, or none for a foreign pointer.
static BspBuildPortal** HeadOf(PortalBuild* build, const BspTreeRecord* record) {
  const Model* model = build->model;
  if (!record) return nullptr;
  if (IsLeaf(record)) {
    const BspLeaf* leaf = static_cast<const BspLeaf*>(record);
    if (leaf < model->leafs || leaf >= model->leafs + model->leaf_count) return nullptr;
    return &build->heads[static_cast<size_t>(model->node_count + (leaf - model->leafs))];
  }
  const BspNode* node = static_cast<const BspNode*>(record);
  if (node < model->nodes || node >= model->nodes + model->node_count) return nullptr;
  return &build->heads[static_cast<size_t>(node - model->nodes)];
}

static bool Fail(PortalBuild* build, const char* message) {
  Host_RaiseError("%s", message);
  build->failed = true;
  return false;
}

// Which of member's links carries on the list of node: a portal with node
// on both sides is followed through its first.
static int ListSide(const BspBuildPortal* member, const BspTreeRecord* node) { return member->nodes[0] == node ? 0 : 1; }

static void PushFront(BspBuildPortal* portal, int side, BspTreeRecord* node, BspBuildPortal** head) {
  BspBuildPortal* old = *head;
  portal->next[side] = old;
  portal->link[side] = head;
  if (old) old->link[ListSide(old, node)] = &portal->next[side];
  *head = portal;
}

// The heads are those of front and back (HeadOf), found by the caller.
static bool AddPortalToNodes(PortalBuild* build, BspBuildPortal* portal, BspTreeRecord* front,
                             BspBuildPortal** fronthead, BspTreeRecord* back, BspBuildPortal** backhead) {
  if (!front) return Fail(build, "AddPortalToNodes: NULL front node");
  if (!back) return Fail(build, "AddPortalToNodes: NULL back node");
  if (portal->nodes[0] || portal->nodes[1]) return Fail(build, "AddPortalToNodes: already included");
  if (!fronthead || !backhead) return Fail(build, "AddPortalToNodes: NULL front node");
  portal->nodes[0] = front;
  portal->heads[0] = fronthead;
  PushFront(portal, 0, front, fronthead);
  portal->nodes[1] = back;
  portal->heads[1] = backhead;
  if (front == back) {
    // Listed once, through its first link; the second points at itself.
    portal->next[1] = portal;
    portal->link[1] = nullptr;
  } else {
    PushFront(portal, 1, back, backhead);
  }
  return true;
}

// Only portals with two different nodes are taken out.
static bool RemovePortalFromNodes(PortalBuild* build, BspBuildPortal* portal) {
  for (int side = 0; side < 2; side++) {
    BspTreeRecord* node = portal->nodes[side];
    if (!node || !portal->link[side]) return Fail(build, "RemovePortalFromNodes: portal not in leaf");
    BspBuildPortal* after = portal->next[side];
    *portal->link[side] = after;
    if (after) after->link[ListSide(after, node)] = portal->link[side];
    portal->nodes[side] = nullptr;
  }
  return true;
}

// The build never frees a portal, so the records are taken one after the
// other, and the list of them is the order they were taken in. The caller
// fills the whole record.
static BspBuildPortal* NewPortal(PortalBuild* build) {
  if (build->portal_blocks.empty() || build->block_used == BUILD_PORTALS_PER_BLOCK) {
    build->portal_blocks.emplace_back(new BspBuildPortal[BUILD_PORTALS_PER_BLOCK]);
    build->block_used = 0;
  }
  BspBuildPortal* portal = &build->portal_blocks.back()[build->block_used++];
  build->made.push_back(portal);
  return portal;
}

// Which side of portal node is on (0 or 1), or -1 after reporting.
static int SideOf(PortalBuild* build, const BspBuildPortal* portal, const BspTreeRecord* node, const char* samenodes) {
  if (portal->nodes[0] == portal->nodes[1]) return Fail(build, samenodes), -1;
  if (portal->nodes[0] == node) return 0;
  if (portal->nodes[1] == node) return 1;
  return Fail(build, "Mod_M1BSP_RecursiveNodePortals: mislinked portal"), -1;
}

static void BoxOfPoints(const double* points, int count, double mins[3], double maxs[3]) {
  for (int c = 0; c < 3; c++) mins[c] = maxs[c] = count > 0 ? points[c] : 0;
  for (int i = 1; i < count; i++)
    for (int c = 0; c < 3; c++) {
      double v = points[i * 3 + c];
      if (v < mins[c]) mins[c] = v;
      if (v > maxs[c]) maxs[c] = v;
    }
}

// Bounds on the distance of every point in the box from the plane as the
// split computes it (lo <= each distance <= hi). The exact distances over
// the box lie between its nearest and farthest corners; the margin covers
// the rounding of both computations many times over, and a not-a-number
// gives bounds that decide nothing.
struct DistanceBounds {
  double lo, hi;
};
static DistanceBounds BoxDistances(const double mins[3], const double maxs[3], double nx, double ny, double nz,
                                   double d) {
  const double n[3] = {nx, ny, nz};
  double lo = -d, hi = -d, size = std::fabs(d);
  for (int c = 0; c < 3; c++) {
    double a = n[c] * mins[c], b = n[c] * maxs[c];
    lo += a < b ? a : b;
    hi += a < b ? b : a;
    size += std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  }
  double margin = size * 1e-12;
  return {lo - margin, hi + margin};
}

// The axis of a plane whose normal is a unit axis vector (either way), or
// -1. A product with that normal is exact, so no fused multiply can round
// the distance differently from the split.
static int UnitAxisOf(const BspPlane& plane) {
  const float* n = plane.normal;
  int axis = n[1] == 0 && n[2] == 0 ? 0 : (n[0] == 0 && n[2] == 0 ? 1 : (n[0] == 0 && n[1] == 0 ? 2 : -1));
  return axis >= 0 && (n[axis] == 1 || n[axis] == -1) ? axis : -1;
}

// 1 when every point lies in front of the plane beyond the split's epsilon,
// -1 when every point lies behind it, 0 when the split must decide. The
// margin covers any difference in rounding from the split's own sums. With
// finite points and a unit axis normal, the split's distance is that axis's
// product less the distance (the other products are zeros), and the same
// value decides here without a margin.
// axis: UnitAxisOf the plane when the points are finite, else -1.
static int WhollyOnOneSide(const double* points, int count, const BspPlane& plane, int axis) {
  if (axis >= 0) {
    const double n = plane.normal[axis], d = plane.dist;
    int front = 0;
    for (int i = 0; i < count; i++) {
      double distance = points[3 * i + axis] * n - d;
      if (distance > kPortalEpsilon)
        front++;
      else if (!(distance < -kPortalEpsilon))
        return 0;
      if (front != (i + 1) && front != 0) return 0;
    }
    return count > 0 ? (front == count ? 1 : -1) : 0;
  }
  const double nx = plane.normal[0], ny = plane.normal[1], nz = plane.normal[2], d = plane.dist;
  int front = 0;
  for (int i = 0; i < count; i++) {
    const double* q = points + 3 * i;
    double a = q[0] * nx, b = q[1] * ny, c = q[2] * nz;
    double distance = a + b + c - d;
    double margin = (std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d)) * 1e-12;
    if (distance > kPortalEpsilon + margin)
      front++;
    else if (!(distance < -kPortalEpsilon - margin))
      return 0;
    if (front != (i + 1) && front != 0) return 0;
  }
  return count > 0 ? (front == count ? 1 : -1) : 0;
}

enum : size_t { POINT_CHUNK_COORDINATES = 3 * 16384 };

static const double* PointsOf(const PortalBuild*, const BspBuildPortal* portal) { return portal->points; }

// A polygon that shrinks or keeps its size is written over its old points;
// a larger one takes new room in the store.
static void SetPoints(PortalBuild* build, BspBuildPortal* portal, const double (*points)[3], int count) {
  size_t coordinates = 3 * static_cast<size_t>(count);
  if (!portal->points || count > portal->point_count) {
    if (build->point_chunks.empty() || build->chunk_used + coordinates > POINT_CHUNK_COORDINATES) {
      build->point_chunks.emplace_back(new double[POINT_CHUNK_COORDINATES]);
      build->chunk_used = 0;
    }
    portal->points = build->point_chunks.back().get() + build->chunk_used;
    build->chunk_used += coordinates;
  }
  portal->point_count = count;
  if (count > 0) std::memcpy(portal->points, &points[0][0], sizeof(double) * coordinates);
}

static int ClampPoints(int needed) { return needed < BUILD_PORTAL_MAX_POINTS ? needed : BUILD_PORTAL_MAX_POINTS; }

// Adds portal between child and other, child taking the side the node had.
static bool AddKeepingSide(PortalBuild* build, BspBuildPortal* portal, int nodeside, BspTreeRecord* child,
                           BspBuildPortal** childhead, BspTreeRecord* other, BspBuildPortal** otherhead) {
  return nodeside == 0 ? AddPortalToNodes(build, portal, child, childhead, other, otherhead)
                       : AddPortalToNodes(build, portal, other, otherhead, child, childhead);
}

// Steps 2 to 7 for one node: its new portal, and the node's portals handed
// to its children.
static bool SplitNodePortals(PortalBuild* build, BspNode* node) {
  BspTreeRecord* front = node->children[0];
  BspTreeRecord* back = node->children[1];
  // Children are records of this map, never one record twice.
  BspBuildPortal** fronthead = HeadOf(build, front);
  BspBuildPortal** backhead = HeadOf(build, back);
  if (front == back || !fronthead || !backhead)
    return Fail(build, "Mod_M1BSP_RecursiveNodePortals: corrupt node hierarchy");
  BspBuildPortal** head = HeadOf(build, node);

  BspBuildPortal* portal = NewPortal(build);
  *portal = BspBuildPortal{};
  portal->plane = *node->plane;
  const BspPlane& plane = portal->plane;
  // The polygon is clipped back and forth between two of the build's
  // buffers and stored once.
  double(*points)[3] = build->newpoints;
  double(*spare)[3] = build->frontpoints;
  PolygonD_PlaneQuad(&points[0][0], plane.normal[0], plane.normal[1], plane.normal[2], plane.dist,
                     kPortalQuadHalfSize);
  int count = 4;
  double mins[3], maxs[3];
  BoxOfPoints(&points[0][0], count, mins, maxs);
  for (BspBuildPortal* p = *head; p; ) {
    int side = SideOf(build, p, node, "Mod_M1BSP_RecursiveNodePortals: portal has same node on both sides(1)");
    if (side < 0) return false;
    double sign = side == 0 ? 1.0 : -1.0;
    double nx = sign * p->plane.normal[0], ny = sign * p->plane.normal[1], nz = sign * p->plane.normal[2];
    double d = sign * p->plane.dist;
    // A polygon with no point behind the plane comes out of the split as
    // it went in.
    if (BoxDistances(mins, maxs, nx, ny, nz, d).lo < -kPortalEpsilon) {
      int needed = 0;
      PolygonD_Split(count, &points[0][0], BUILD_PORTAL_MAX_POINTS, &spare[0][0], &needed, 0, nullptr, nullptr, nx,
                     ny, nz, d, kPortalEpsilon, nullptr);
      count = needed;
      std::swap(points, spare);
      if (count == 0 || count >= BUILD_PORTAL_MAX_POINTS) break;
      BoxOfPoints(&points[0][0], count, mins, maxs);
    }
    p = p->next[side];
  }
  if (count < 3) {
    Con_PrintFormat("Mod_M1BSP_RecursiveNodePortals: WARNING: new portal was clipped away\n");
    count = 0;
  } else if (count >= BUILD_PORTAL_MAX_POINTS) {
    Con_PrintFormat("Mod_M1BSP_RecursiveNodePortals: WARNING: new portal has too many points\n");
    count = 0;
  }
  SetPoints(build, portal, points, count);
  if (!AddPortalToNodes(build, portal, front, fronthead, back, backhead)) return false;

  const BspPlane* split = node->plane;
  const int splitaxis = build->finite_planes ? UnitAxisOf(*split) : -1;
  for (BspBuildPortal* p = *head; p; ) {
    int side = SideOf(build, p, node, "Mod_M1BSP_RecursiveNodePortals: portal has same node on both sides(2)");
    if (side < 0) return false;
    BspBuildPortal* next = p->next[side];
    if (p->point_count == 0) {
      p = next;
      continue;
    }
    BspTreeRecord* other = p->nodes[1 - side];
    BspBuildPortal** otherhead = p->heads[1 - side];
    if (!RemovePortalFromNodes(build, p)) return false;
    // A polygon wholly on one side keeps its points and goes to that child.
    int frontcount = 0, backcount = 0;
    int whole = WhollyOnOneSide(p->points, p->point_count, *split, splitaxis);
    if (whole > 0) {
      frontcount = p->point_count;
    } else if (whole < 0) {
      backcount = p->point_count;
    } else {
      PolygonD_Split(p->point_count, PointsOf(build, p), BUILD_PORTAL_MAX_POINTS, &build->frontpoints[0][0],
                     &frontcount, BUILD_PORTAL_MAX_POINTS, &build->backpoints[0][0], &backcount, split->normal[0],
                     split->normal[1], split->normal[2], split->dist, kPortalEpsilon, nullptr);
    }
    frontcount = ClampPoints(frontcount);
    backcount = ClampPoints(backcount);
    bool ok;
    if (frontcount == 0) {
      ok = AddKeepingSide(build, p, side, back, backhead, other, otherhead);
    } else if (backcount == 0) {
      ok = AddKeepingSide(build, p, side, front, fronthead, other, otherhead);
    } else {
      BspBuildPortal* piece = NewPortal(build);
      *piece = *p;
      piece->points = nullptr;  // its own room, not p's
      SetPoints(build, piece, build->backpoints, backcount);
      SetPoints(build, p, build->frontpoints, frontcount);
      ok = AddKeepingSide(build, p, side, front, fronthead, other, otherhead) &&
           AddKeepingSide(build, piece, side, back, backhead, other, otherhead);
    }
    if (!ok) return false;
    p = next;
  }
  return true;
}

// The tree from the file is walked with a stack of its own, and a node
// reached twice (a loop) ends the build.
static void NodePortals(PortalBuild* build, BspTreeRecord* root) {
  std::vector<BspTreeRecord*> stack{root};
  while (!stack.empty() && !build->failed) {
    BspTreeRecord* record = stack.back();
    stack.pop_back();
    if (!record || IsLeaf(record)) continue;
    BspNode* node = static_cast<BspNode*>(record);
    BspBuildPortal** head = HeadOf(build, node);
    if (!head) {
      Fail(build, "Mod_M1BSP_RecursiveNodePortals: corrupt node hierarchy");
      return;
    }
    unsigned char& seen = build->visited[static_cast<size_t>(node - build->model->nodes)];
    if (seen) {
      Fail(build, "Mod_M1BSP_RecursiveNodePortals: corrupt node hierarchy");
      return;
    }
    seen = 1;
    if (!SplitNodePortals(build, node)) return;
    stack.push_back(node->children[1]);
    stack.push_back(node->children[0]);
  }
}

void Mod_BSP_RecalcNodeBoxesRecursive(BspTreeRecord* root) {
  // Post-order with an explicit stack: a node is finished on its second visit.
  struct Entry {
    BspTreeRecord* record;
    bool childrendone;
  };
  std::vector<Entry> stack{{root, false}};
  size_t guard = 0;
  while (!stack.empty()) {
    Entry entry = stack.back();
    stack.pop_back();
    if (!entry.record || IsLeaf(entry.record)) continue;
    BspNode* node = static_cast<BspNode*>(entry.record);
    if (!entry.childrendone) {
      // A tree from a file may loop; its size bounds an honest walk.
      if (++guard > (1u << 24)) return;
      stack.push_back({node, true});
      stack.push_back({node->children[1], false});
      stack.push_back({node->children[0], false});
      continue;
    }
    const BspTreeRecord* a = node->children[0];
    const BspTreeRecord* b = node->children[1];
    if (!a || !b) continue;
    for (int c = 0; c < 3; c++) {
      node->mins[c] = a->mins[c] < b->mins[c] ? a->mins[c] : b->mins[c];
      node->maxs[c] = a->maxs[c] > b->maxs[c] ? a->maxs[c] : b->maxs[c];
    }
  }
}

static bool Qualifies(const BspBuildPortal* portal) {
  if (portal->point_count < 3 || portal->nodes[0] == portal->nodes[1]) return false;
  if (!portal->nodes[0] || !portal->nodes[1] || !IsLeaf(portal->nodes[0]) || !IsLeaf(portal->nodes[1])) return false;
  return static_cast<const BspLeaf*>(portal->nodes[0])->cluster >= 0 &&
         static_cast<const BspLeaf*>(portal->nodes[1])->cluster >= 0;
}

// The box of a portal's points as floats: on each axis the first point
// with the least (greatest) value, as growing a box point by point keeps;
// a coordinate that is not a number is passed over, as there.
static void FloatBoxOf(const PortalBuild* build, const BspBuildPortal* portal, float lo[3], float hi[3]) {
  const double* points = PointsOf(build, portal);
  for (int c = 0; c < 3; c++) {
    lo[c] = INFINITY;
    hi[c] = -INFINITY;
  }
  for (int i = 0; i < portal->point_count; i++)
    for (int c = 0; c < 3; c++) {
      float v = static_cast<float>(points[i * 3 + c]);
      if (v < lo[c]) lo[c] = v;
      if (v > hi[c]) hi[c] = v;
    }
}

static void GrowLeafBox(BspTreeRecord* record, const float lo[3], const float hi[3]) {
  if (!record || !IsLeaf(record)) return;
  for (int c = 0; c < 3; c++) {
    if (record->mins[c] > lo[c]) record->mins[c] = lo[c];
    if (record->maxs[c] < hi[c]) record->maxs[c] = hi[c];
  }
}

// One side of a finished portal, its points copied (reversed for the far
// side) into points.
static void FinishPortal(const PortalBuild* build, BspPortal* out, float* points, const BspBuildPortal* portal,
                         bool reversed) {
  const double* from = PointsOf(build, portal);
  BspLeaf* here = static_cast<BspLeaf*>(portal->nodes[reversed ? 0 : 1]);
  out->here = here;
  out->past = static_cast<BspLeaf*>(portal->nodes[reversed ? 1 : 0]);
  out->point_count = portal->point_count;
  out->points = points;
  for (int i = 0; i < portal->point_count; i++) {
    int k = reversed ? portal->point_count - 1 - i : i;
    for (int c = 0; c < 3; c++) points[i * 3 + c] = static_cast<float>(from[k * 3 + c]);
  }
  Math_BoundsFromPoints(out->mins, out->maxs, portal->point_count, points);
  out->plane = portal->plane;
  if (reversed) {
    for (int c = 0; c < 3; c++) out->plane.normal[c] = -out->plane.normal[c];
    out->plane.dist = -out->plane.dist;
  }
  Math_PlaneClassify(&out->plane);
  out->next = here->portals;
  here->portals = out;
}

int Mod_BSP_MakePortals() {
  Model* model = loading_model;
  PortalBuild* build = new PortalBuild{};
  build->model = model;
  build->heads.assign(static_cast<size_t>(model->node_count) + static_cast<size_t>(model->leaf_count), nullptr);
  build->visited.assign(static_cast<size_t>(model->node_count), 0);
  build->finite_planes = true;
  for (int i = 0; i < model->node_count && build->finite_planes; i++) {
    const BspPlane* plane = model->nodes[i].plane;
    build->finite_planes = plane && std::isfinite(plane->normal[0]) && std::isfinite(plane->normal[1]) &&
                           std::isfinite(plane->normal[2]) && std::isfinite(plane->dist);
  }
  if (model->node_count > 0) NodePortals(build, &model->nodes[0]);
  if (build->failed) {
    delete build;
    return 0;
  }

  bool recalculate = mod_recalculatenodeboxes.integer != 0;
  if (recalculate)
    for (int i = 0; i < model->leaf_count; i++)
      for (int c = 0; c < 3; c++) {
        model->leafs[i].mins[c] = kEmptyBoxMin;
        model->leafs[i].maxs[c] = -kEmptyBoxMin;
      }

  int64_t records = 0, points = 0;
  for (const BspBuildPortal* portal : build->made) {
    if (!Qualifies(portal)) continue;
    records += 2;
    points += 2 * static_cast<int64_t>(portal->point_count);
  }
  model->portal_count = static_cast<int32_t>(records);
  model->portal_point_count = static_cast<int32_t>(points);
  model->portals = nullptr;
  model->portal_points = nullptr;
  if (records > 0) {
    size_t bytes = sizeof(BspPortal) * static_cast<size_t>(records) + sizeof(float) * 3 * static_cast<size_t>(points);
    // Every record and point is written below.
    auto* block = static_cast<unsigned char*>(MEM_ALLOC_UNCLEARED(model->memory_pool, bytes));
    model->portals = reinterpret_cast<BspPortal*>(block);
    model->portal_points = reinterpret_cast<float*>(block + sizeof(BspPortal) * static_cast<size_t>(records));
  }
  for (int i = 0; i < model->leaf_count; i++) model->leafs[i].portals = nullptr;

  BspPortal* out = model->portals;
  float* outpoints = model->portal_points;
  for (const BspBuildPortal* portal : build->made) {
    if (portal->point_count < 3 || portal->nodes[0] == portal->nodes[1]) continue;
    if (Qualifies(portal)) {
      FinishPortal(build, out++, outpoints, portal, false);
      outpoints += 3 * portal->point_count;
      FinishPortal(build, out++, outpoints, portal, true);
      outpoints += 3 * portal->point_count;
    }
    if (recalculate) {
      float lo[3], hi[3];
      FloatBoxOf(build, portal, lo, hi);
      GrowLeafBox(portal->nodes[0], lo, hi);
      GrowLeafBox(portal->nodes[1], lo, hi);
    }
  }
  if (recalculate && model->node_count > 0) Mod_BSP_RecalcNodeBoxesRecursive(&model->nodes[0]);
  delete build;
  return 1;
}
