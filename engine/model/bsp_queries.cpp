// Spatial queries both map families share: what leaf, visibility and
// contents a point or box has in the map's tree.
#include <cmath>
#include <cstring>
#include "core/cvar.h"
#include "model/collision.h"
#include "model/model.h"

// Answers questions about points, spheres and boxes by walking a map's tree from its root: a
// record with a plane is a node with its front side in children[0], one without is a leaf. A point
// follows a single path down, while spheres and boxes take both sides of a plane that cuts them.
// Visibility answers then read packed bits by cluster or by leaf. The linking step fills in
// parents and contents from the leaves upward and reads loading_model, so it belongs to the load.
// The nudge repeats a tree walk for nearby solid triangles after each move.
enum : int { BOX_WALK_STACK = 1024, NUDGE_PASSES = 10 };

// For types 0 to 2 the coordinate itself stands in for the dot product, which holds only while
// such a plane has a normal of exactly +1 on that axis.
static float PlaneValue(const BspPlane* plane, const float point[3]) {
  if (plane->type < 3) return point[plane->type];
  return plane->normal[0] * point[0] + plane->normal[1] * point[1] + plane->normal[2] * point[2];
}

static BspTreeRecord* FrontOrBack(const BspTreeRecord* record, const float point[3]) {
  const BspNode* node = static_cast<const BspNode*>(record);
  // A point exactly on the plane goes to the front: with dist 64, a value of 64 picks child 0 and
  // 63.9 picks child 1.
  return node->children[PlaneValue(node->plane, point) < node->plane->dist ? 1 : 0];
}

// Null covers a negative cluster, one past the last, and a map without rows, so callers need a
// single check before reading pvs_row_bytes bytes.
static const unsigned char* ClusterRow(const Model* model, int32_t cluster) {
  if (cluster < 0 || cluster >= model->pvs_cluster_count || !model->pvs_rows) return nullptr;
  return model->pvs_rows + static_cast<size_t>(cluster) * static_cast<size_t>(model->pvs_row_bytes);
}

// Bits count from the lowest of each byte: bit 13 is byte 1, mask 32. There is no range check
// here, so callers must bound the index or pass a row long enough.
static bool BitSet(const unsigned char* row, int64_t bit) { return (row[bit >> 3] & (1 << (bit & 7))) != 0; }

// The cast at the end relies on the loop stopping only at a record without a plane. The result is
// null when the tree has no root or the path ends in a missing child.
BspLeaf* Mod_BSP_LeafForPoint(Model* model, const float point[3]) {
  BspTreeRecord* record = Mod_BSP_RootOf(model);
  while (record && record->plane) record = FrontOrBack(record, point);
  return static_cast<BspLeaf*>(record);
}

const unsigned char* Mod_BSP_PVSForPoint(Model* model, const float point[3]) {
  BspLeaf* leaf = Mod_BSP_LeafForPoint(model, point);
  return leaf ? ClusterRow(model, leaf->cluster) : nullptr;
}

// Only a front side cut off by a straddled plane costs a recursion; the back side continues in the
// loop. Rows are ORed in, so the caller must have prepared the buffer and kept length within a
// row.
static void Mod_BSP_MergePVSForSphereRecursive(Model* model, const float origin[3], unsigned char* buffer, int length,
                              BspTreeRecord* record, float radius) {
  while (record && record->plane) {
    BspNode* node = static_cast<BspNode*>(record);
    float d = PlaneValue(node->plane, origin) - node->plane->dist;
    // With radius 8, a distance of 9 goes to the front only, 5 visits both sides and -9 only the
    // back. Exactly 8 or -8 still visits both.
    if (d > radius) {
      record = node->children[0];
      continue;
    }
    if (d >= -radius) Mod_BSP_MergePVSForSphereRecursive(model, origin, buffer, length, node->children[0], radius);
    record = node->children[1];
  }
  if (!record) return;
  const unsigned char* row = ClusterRow(model, static_cast<BspLeaf*>(record)->cluster);
  if (!row) return;
  for (int i = 0; i < length; i++) buffer[i] |= row[i];
}

int Mod_BSP_MergePVSForSphere(Model* model, const float origin[3], float radius, unsigned char* buffer, int length,
                              int merge) {
  // The smaller of buffer and row, so neither is overrun. It is also the return value; buffer
  // bytes past it are left untouched.
  int bytes = length < model->pvs_row_bytes ? length : model->pvs_row_bytes;
  if (bytes <= 0) return bytes < 0 ? 0 : bytes;
  if (r_novis.integer || model->pvs_cluster_count == 0) {
    memset(buffer, 0xFF, static_cast<size_t>(bytes));
    return bytes;
  }
  BspLeaf* leaf = Mod_BSP_LeafForPoint(model, origin);
  // An origin outside the clusters has no row to start from, so everything is marked visible
  // instead of nothing. This also suits merging, since all bits set include whatever was there.
  if (!leaf || !ClusterRow(model, leaf->cluster)) {
    memset(buffer, 0xFF, static_cast<size_t>(bytes));
    return bytes;
  }
  // With merge the earlier bits survive, which lets several origins be gathered into one buffer.
  if (!merge) memset(buffer, 0, static_cast<size_t>(bytes));
  Mod_BSP_MergePVSForSphereRecursive(model, origin, buffer, bytes, Mod_BSP_RootOf(model), radius);
  return bytes;
}

// What a box walk does at each leaf: 1 ends the walk with 1, 0 goes on.
// The walk is made for each test, with the test inside it.
using LeafTest = int (*)(Model* model, const BspLeaf* leaf, const unsigned char* data, void* context);

// Math_BoxOnPlaneSide with its axial case, most of a map's planes, done
// here without the call.
static inline int SideOfBox(const float mins[3], const float maxs[3], const BspPlane* plane) {
  if (static_cast<uint32_t>(plane->type) < 3) {
    const int t = plane->type;
    // 1 means the box reaches the front, 2 the back, 3 both. With dist 10, a box from 12 to 20
    // gives 1, from 0 to 5 gives 2, from 0 to 20 gives 3, and an inverted one from 12 to 5 gives
    // 0.
    return (maxs[t] >= plane->dist ? 1 : 0) + (mins[t] < plane->dist ? 2 : 0);
  }
  return Math_BoxOnPlaneSide(mins, maxs, plane);
}

// Visits the leaves the box reaches; -1 for a box that is on neither side
// of some plane (inverted or not a number).
template <LeafTest test>
static int BoxWalk(Model* model, const float mins[3], const float maxs[3], const unsigned char* data, void* context) {
  BspTreeRecord* stack[BOX_WALK_STACK];
  int depth = 0;
  BspTreeRecord* record = Mod_BSP_RootOf(model);
  while (record) {
    if (record->plane) {
      BspNode* node = static_cast<BspNode*>(record);
      switch (SideOfBox(mins, maxs, node->plane)) {
        case 1: record = node->children[0]; continue;
        case 2: record = node->children[1]; continue;
        case 3:
          if (depth < BOX_WALK_STACK) stack[depth++] = node->children[0];
          record = node->children[1];
          continue;
        default: return -1;
      }
    }
    if (test(model, static_cast<BspLeaf*>(record), data, context)) return 1;
    // The back side is walked first, so the front child put off most recently comes next; an empty
    // stack ends the walk.
    record = depth ? stack[--depth] : nullptr;
  }
  return 0;
}

// The range test must come before the bit test, because a row holds bits only for existing
// clusters. A leaf without a cluster is thus never visible here.
static int LeafClusterVisible(Model* model, const BspLeaf* leaf, const unsigned char* row, void*) {
  return leaf->cluster >= 0 && leaf->cluster < model->pvs_cluster_count && BitSet(row, leaf->cluster);
}

static int LeafBitSet(Model* model, const BspLeaf* leaf, const unsigned char* bits, void*) {
  // The index is the leaf's position in model->leafs, so these bits are per leaf and cannot be
  // swapped with a cluster row.
  return BitSet(bits, leaf - model->leafs);
}

static int LeafByteSet(Model* model, const BspLeaf* leaf, const unsigned char* bytes, void*) {
  return bytes[leaf - model->leafs] != 0;
}

int Mod_BSP_BoxInPVS(Model* model, const unsigned char* row, const float mins[3], const float maxs[3]) {
  // Without clusters nothing can be ruled out, so the box counts as visible and row is not read.
  if (model->pvs_cluster_count == 0) return 1;
  return BoxWalk<LeafClusterVisible>(model, mins, maxs, row, nullptr);
}

int Mod_BSP_BoxInLeafPVS(Model* model, const unsigned char* leafbits, const float mins[3], const float maxs[3]) {
  if (model->leaf_count == 0) return 1;
  return BoxWalk<LeafBitSet>(model, mins, maxs, leafbits, nullptr);
}

int Mod_BSP_BoxInVisibleLeafs(Model* model, const unsigned char* leafbytes, const float mins[3],
                              const float maxs[3]) {
  if (model->leaf_count == 0) return 1;
  return BoxWalk<LeafByteSet>(model, mins, maxs, leafbytes, nullptr);
}

struct ClusterList {
  int capacity;
  int count;
  int* clusters;
};

// Counting goes on past capacity, so the total tells the caller whether the list was cut short:
// with capacity 4 and 7 leaves reached, 4 are stored and 7 returned. Entries are per leaf, so a
// cluster spread over two leaves appears twice.
static int CollectCluster(Model*, const BspLeaf* leaf, const unsigned char*, void* context) {
  ClusterList* list = static_cast<ClusterList*>(context);
  if (list->count < list->capacity) list->clusters[list->count] = leaf->cluster;
  list->count++;
  return 0;
}

int Mod_BSP_ClustersInBox(Model* model, const float mins[3], const float maxs[3], int capacity, int* clusters) {
  if (model->pvs_cluster_count == 0) return -1;
  ClusterList list = {capacity, 0, clusters};
  if (BoxWalk<CollectCluster>(model, mins, maxs, nullptr, &list) < 0) return -1;
  return list.count;
}

// The output is cleared first, so a missing model or leaf gives zeros. A length of 6 gets four
// levels followed by two zeros.
void Mod_M1BSP_AmbientLevelsAtPoint(Model* model, const float point[3], unsigned char* out, int length) {
  if (length <= 0) return;
  memset(out, 0, static_cast<size_t>(length));
  BspLeaf* leaf = model ? Mod_BSP_LeafForPoint(model, point) : nullptr;
  if (leaf) memcpy(out, leaf->ambient_levels, static_cast<size_t>(length < 4 ? length : 4));
}

void Mod_BSP_LinkParentsAndContents(BspTreeRecord* record, BspNode* parent) {
  if (!record) return;
  record->parent = parent;
  if (record->plane) {
    BspNode* node = static_cast<BspNode*>(record);
    // Both children are finished before their contents are combined, so a node ends up with the
    // union of everything below it.
    Mod_BSP_LinkParentsAndContents(node->children[0], node);
    Mod_BSP_LinkParentsAndContents(node->children[1], node);
    node->combined_supercontents = (node->children[0] ? node->children[0]->combined_supercontents : 0) |
                                   (node->children[1] ? node->children[1]->combined_supercontents : 0);
    return;
  }
  // Leaf runs index the arrays of the map being loaded.
  BspLeaf* leaf = static_cast<BspLeaf*>(record);
  const Model* model = loading_model;
  int contents = 0;
  if (model && leaf->first_leaf_brush && model->brushes) {
    for (int32_t i = 0; i < leaf->leaf_brush_count; i++) {
      int32_t index = leaf->first_leaf_brush[i];
      if (index >= 0 && index < model->brush_count) contents |= Mod_TextureSuperContents(model->brushes[index].texture);
    }
  }
  if (model && leaf->first_leaf_surface && model->surfaces) {
    for (int32_t i = 0; i < leaf->leaf_surface_count; i++) {
      int32_t index = leaf->first_leaf_surface[i];
      if (index < 0 || index >= model->all_surface_count) continue;
      const ModelSurface* surface = &model->surfaces[index];
      // A surface without collision triangles adds neither its contents nor the flag.
      if (surface->collision_triangle_count <= 0) continue;
      contents |= Mod_TextureSuperContents(surface->texture);
      leaf->has_collision_surfaces = 1;
    }
  }
  leaf->combined_supercontents = contents;
}

// ---------------------------------------------------------------------------
// Nudging a point out of solid surfaces.

struct NudgeState {
  // Stays fixed during a pass and moves by nudge at its end, so the box below remains valid for
  // the whole walk.
  float center[3];
  float mins[3], maxs[3];
  float radius;
  float nudge[3];
  // Distance to the nearest find of this pass. It starts at radius and only shrinks, which also
  // narrows the tree walk.
  float best;
  Model* model;
};

static void Cross(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

static float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static void Normalize(float* v) {
  float length = std::sqrt(Dot(v, v));
  if (length == 0) return;
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

static void NudgeFromCandidate(NudgeState* state, const float vector[3]) {
  float dist = std::sqrt(Dot(vector, vector));
  // At zero distance there is no direction to push along.
  if (dist <= 0 || !(dist < state->best)) return;
  state->best = dist;
  // The push keeps the vector's direction and gets the length radius: with radius 10, (3, 0, 4)
  // has distance 5 and becomes (6, 0, 8).
  for (int i = 0; i < 3; i++) state->nudge[i] = vector[i] * (state->radius / dist);
}

static void Mod_BSP_NudgeFromTriangle(NudgeState* state, const int32_t* triangle) {
  const Model* model = state->model;
  const float* corners[3];
  for (int k = 0; k < 3; k++) {
    int32_t v = triangle[k];
    if (v < 0 || v >= model->vertex_count) return;
    corners[k] = model->positions + static_cast<size_t>(v) * 3;
  }
  float edges[3][3], normal[3];
  for (int i = 0; i < 3; i++) {
    edges[0][i] = corners[1][i] - corners[0][i];
    edges[1][i] = corners[2][i] - corners[1][i];
    edges[2][i] = corners[0][i] - corners[2][i];
  }
  // This order fixes which side is the front: corners (0,0,0), (1,0,0), (0,1,0) give a normal
  // along -z, the side from which they run clockwise.
  Cross(edges[1], edges[0], normal);
  // A triangle without area has no plane to measure from.
  if (Dot(normal, normal) == 0) return;
  Normalize(normal);
  float f = Dot(state->center, normal) - Dot(corners[0], normal);
  if (std::fabs(f) > state->best) return;
  bool inside = true;
  for (int i = 0; i < 3; i++) {
    Normalize(edges[i]);
    float edgenormal[3];
    // This normal lies in the triangle's plane and points out of it across the edge, so the center
    // is over the face only when it is behind all three. A center exactly above an edge counts as
    // outside.
    Cross(normal, edges[i], edgenormal);
    if (!(Dot(state->center, edgenormal) < Dot(corners[i], edgenormal))) inside = false;
  }
  if (inside) {
    if (std::fabs(f) < state->best) {
      state->best = std::fabs(f);
      // Brings the center to radius in front of the face, even from behind it: with radius 16, f =
      // 4 pushes by 12 and f = -4 by 20.
      for (int i = 0; i < 3; i++) state->nudge[i] = normal[i] * (state->radius - f);
    }
    return;
  }
  for (int i = 0; i < 3; i++) {
    float p = Dot(state->center, edges[i]);
    float candidate[3];
    if (Dot(corners[0], edges[i]) <= p && p <= Dot(corners[1], edges[i])) {
      for (int c = 0; c < 3; c++) candidate[c] = state->center[c] - p * edges[i][c];
      NudgeFromCandidate(state, candidate);
      i++;  // the next edge is skipped
      continue;
    }
    for (int c = 0; c < 3; c++) candidate[c] = state->center[c] - corners[i][c];
    NudgeFromCandidate(state, candidate);
  }
}

static bool BoxesTouch(const float* amins, const float* amaxs, const float* bmins, const float* bmaxs) {
  for (int i = 0; i < 3; i++)
    if (amins[i] > bmaxs[i] || amaxs[i] < bmins[i]) return false;
  return true;
}

static void NudgeFromLeaf(NudgeState* state, const BspLeaf* leaf) {
  const Model* model = state->model;
  if (!leaf->first_leaf_surface || !model->surfaces || !model->elements32) return;
  for (int32_t i = 0; i < leaf->leaf_surface_count; i++) {
    int32_t index = leaf->first_leaf_surface[i];
    if (index < 0 || index >= model->all_surface_count) continue;
    const ModelSurface* surface = &model->surfaces[index];
    if (!(Mod_TextureSuperContents(surface->texture) & SUPERCONTENTS_SOLID)) continue;
    int64_t first = surface->first_triangle;
    int64_t count = surface->triangle_count;
    // The sum is made in 64 bits so it cannot wrap, and checking the whole range once spares a
    // check per triangle.
    if (first < 0 || count <= 0 || first + count > model->triangle_count) continue;
    // Without boxes the surface is one single run. With them, 10 triangles at a stride of 4 make
    // runs of 4, 4 and 2, each culled by its own box of six floats, mins then maxs.
    int64_t stride = surface->render_box_stride > 0 && surface->render_boxes ? surface->render_box_stride : count;
    for (int64_t run = 0; run * stride < count; run++) {
      if (surface->render_box_stride > 0 && surface->render_boxes) {
        const float* box = surface->render_boxes + run * 6;
        if (!BoxesTouch(box, box + 3, state->mins, state->maxs)) continue;
      }
      int64_t end = (run + 1) * stride < count ? (run + 1) * stride : count;
      for (int64_t t = run * stride; t < end; t++) Mod_BSP_NudgeFromTriangle(state, model->elements32 + (first + t) * 3);
    }
  }
}

static void Mod_BSP_NudgeOutOfSolidRecursive(NudgeState* state, const BspTreeRecord* record) {
  while (record && record->plane) {
    const BspNode* node = static_cast<const BspNode*>(record);
    float d = PlaneValue(node->plane, state->center) - node->plane->dist;
    // Beyond best on either side, the other side can hold nothing nearer and is skipped. The front
    // goes first when both are in reach.
    if (d >= -state->best) {
      if (!(d <= state->best)) {
        record = node->children[0];
        continue;
      }
      Mod_BSP_NudgeOutOfSolidRecursive(state, node->children[0]);
    }
    // The front side may have brought the best distance down.
    record = d <= state->best ? node->children[1] : nullptr;
  }
  if (record) NudgeFromLeaf(state, static_cast<const BspLeaf*>(record));
}

// Each pass moves the point away from the nearest find only, and a move may bring it close to
// another surface, hence the repeats up to NUDGE_PASSES.
void Mod_BSP_NudgeOutOfSolid(Model* model, const float in[3], float out[3], float radius) {
  if (!model) {
    memcpy(out, in, sizeof(float) * 3);
    return;
  }
  NudgeState state = {};
  state.model = model;
  state.radius = radius;
  memcpy(state.center, in, sizeof(state.center));
  for (int pass = 0; pass < NUDGE_PASSES; pass++) {
    state.best = radius;
    for (int i = 0; i < 3; i++) {
      state.nudge[i] = 0;
      state.mins[i] = state.center[i] - (radius + 1);
      state.maxs[i] = state.center[i] + (radius + 1);
    }
    Mod_BSP_NudgeOutOfSolidRecursive(&state, Mod_BSP_RootOf(model));
    for (int i = 0; i < 3; i++) state.center[i] += state.nudge[i];
    // Nothing was nearer than radius, so the point has settled. With radius 16 and a lone face 4
    // away, the first pass moves 12, the second finds distance 16 and stops.
    if (!(state.best < radius)) break;
  }
  memcpy(out, state.center, sizeof(state.center));
}
