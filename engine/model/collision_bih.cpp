// Building the bounding interval hierarchy: the split of a leaf list into
// nodes, and the model-level builder that gathers a model's drawn triangles,
// brushes and curve collision triangles as leaves.
#include <cstring>

#include "core/console.h"
#include "core/mem.h"
#include "model/collision.h"
#include "model/collision_bih.h"
#include "model/model.h"
#include "model/model_texture.h"

// Beyond this depth lists are cut in halves instead of by geometry, which
// bounds the build and every walk at about this depth plus 32.
enum : int { BIH_MAX_GEOMETRIC_DEPTH = 256 };

// Partitions the list in place: leaves whose middle on the axis is at or above the split move to
// the head, the others wait in the scratch array. Both groups keep their relative order, so a
// split that puts everything on one side leaves the list unchanged.
static void Bih_LeafMiddleSplit(const CollisionBIH* bih, int count, int32_t* list, int axis, float split,
                                int* frontcount) {
  int front = 0, back = 0;
  for (int i = 0; i < count; i++) {
    const BihLeaf* leaf = &bih->leaves[list[i]];
    float middle = (leaf->mins[axis] + leaf->maxs[axis]) * 0.5f;
    if (middle >= split)
      list[front++] = list[i];
    else
      bih->leaf_order_scratch[back++] = list[i];
  }
  // The front group never outruns the read position, so the list is overwritten only where it was
  // already read; the back group then fills exactly the remaining entries.
  std::memcpy(list + front, bih->leaf_order_scratch, sizeof(int32_t) * static_cast<size_t>(back));
  *frontcount = front;
}

// Builds the subtree for a list of at least one leaf, since list[0] is read unconditionally. The
// result is a node index or an encoded leaf, and the box of the whole list goes to outmins and
// outmaxs, which the parent uses for its child limits.
static int Bih_Split(CollisionBIH* bih, int count, int32_t* list, float outmins[3], float outmaxs[3], int depth) {
  float mins[3], maxs[3];
  const BihLeaf* first = &bih->leaves[list[0]];
  for (int c = 0; c < 3; c++) {
    mins[c] = first->mins[c];
    maxs[c] = first->maxs[c];
  }
  for (int i = 1; i < count; i++) {
    const BihLeaf* leaf = &bih->leaves[list[i]];
    for (int c = 0; c < 3; c++) {
      if (mins[c] > leaf->mins[c]) mins[c] = leaf->mins[c];
      if (maxs[c] < leaf->maxs[c]) maxs[c] = leaf->maxs[c];
    }
  }
  for (int c = 0; c < 3; c++) {
    outmins[c] = mins[c];
    outmaxs[c] = maxs[c];
  }
  // A single leaf needs no node. The encoding keeps leaf 0 distinct from node 0: leaf 0 becomes -1
  // and leaf 5 becomes -6.
  if (count == 1) return -1 - list[0];
  // With no node left, only the first leaf of the list stays reachable, though the returned box
  // covers all of them; the overflow flag tells the caller.
  if (bih->node_count >= bih->node_capacity) {
    bih->overflow = 1;
    return -1 - list[0];
  }
  // The node is claimed before its children are built, so a parent's index is lower than those of
  // its child nodes, and a root that is a node has index 0.
  int nodenum = bih->node_count++;
  BihNode* node = &bih->nodes[nodenum];
  for (int c = 0; c < 3; c++) {
    node->mins[c] = mins[c];
    node->maxs[c] = maxs[c];
  }

  float size[3] = {maxs[0] - mins[0], maxs[1] - mins[1], maxs[2] - mins[2]};
  // The longest side is tried first, and ties go to the earlier axis. Sizes 10, 10, 20 pick Z,
  // after which the attempts below wrap round to X and Y.
  int axis = size[0] >= size[1] ? 0 : 1;
  if (size[2] > size[axis]) axis = 2;
  int frontcount = 0;
  bool separated = false;
  if (depth < BIH_MAX_GEOMETRIC_DEPTH) {
    for (int attempt = 0; attempt < 3 && !separated; attempt++) {
      int tryaxis = (axis + attempt) % 3;
      // Leaves spanning 0..2 and 6..10 give a split at 5; their middles are 1 and 8, so the second
      // goes to the front. The node then gets front_min 6 and back_max 2, and a point at 4 enters
      // neither child.
      Bih_LeafMiddleSplit(bih, count, list, tryaxis, (mins[tryaxis] + maxs[tryaxis]) * 0.5f, &frontcount);
      // Both sides must receive a leaf, otherwise a child would get an empty list or the same list
      // again.
      if (frontcount > 0 && frontcount < count) {
        axis = tryaxis;
        separated = true;
      }
    }
  }
  // Reached when the middles coincide on every axis or the depth limit is met. Halving by count
  // still leaves both parts nonempty (5 leaves become 3 and 2). The children may overlap on X,
  // which the walks allow because each child's limit comes from its real box.
  if (!separated) {
    axis = BIH_AXIS_X;
    frontcount = count - count / 2;
  }

  float childmins[3], childmaxs[3];
  int front = Bih_Split(bih, frontcount, list, childmins, childmaxs, depth + 1);
  // Saved now because the second call overwrites childmins and childmaxs.
  float frontmin = childmins[axis];
  int back = Bih_Split(bih, count - frontcount, list + frontcount, childmins, childmaxs, depth + 1);
  node = &bih->nodes[nodenum];
  node->type = axis;
  node->front = front;
  node->front_min = frontmin;
  node->back = back;
  node->back_max = childmaxs[axis];
  return nodenum;
}

int BIH_SplitLeaves(CollisionBIH* bih, int count, int32_t* leaflist, float outmins[3], float outmaxs[3]) {
  return Bih_Split(bih, count, leaflist, outmins, outmaxs, 0);
}

int BIH_Create(CollisionBIH* bih, int leafcount, BihLeaf* leaves, int nodecapacity, BihNode* nodes,
               int32_t* leaforder, int32_t* leaforderscratch) {
  *bih = CollisionBIH{};
  bih->leaf_count = leafcount;
  bih->leaves = leaves;
  bih->node_capacity = nodecapacity;
  bih->nodes = nodes;
  bih->leaf_order = leaforder;
  bih->leaf_order_scratch = leaforderscratch;
  if (nodecapacity > 0) std::memset(nodes, 0, sizeof(BihNode) * static_cast<size_t>(nodecapacity));
  // An empty tree keeps root 0 although no node exists, so the walks check leaf_count before using
  // the root.
  if (leafcount <= 0) return 0;
  for (int i = 0; i < leafcount; i++) leaforder[i] = i;
  bih->root = BIH_SplitLeaves(bih, leafcount, leaforder, bih->mins, bih->maxs);
  return bih->overflow;
}

// A texture outside the model's own array (a built-in one) counts as the
// first; addresses are compared as numbers since it may be any record.
static int Bih_TextureIndex(const Model* model, const ModelTexture* texture) {
  // Index 0 is also the answer when the model has no textures, so readers must check it against
  // texture_count.
  if (!texture || !model->textures || model->texture_count <= 0) return 0;
  uintptr_t at = reinterpret_cast<uintptr_t>(texture), first = reinterpret_cast<uintptr_t>(model->textures);
  // Tested before subtracting, as the unsigned difference would wrap round.
  if (at < first) return 0;
  uintptr_t index = (at - first) / sizeof(ModelTexture);
  return index < static_cast<uintptr_t>(model->texture_count) ? static_cast<int>(index) : 0;
}

static bool Bih_SurfaceMeshCollides(const ModelSurface* surface, bool usedrawntriangles) {
  return usedrawntriangles ||
         (surface->texture && (surface->texture->basematerialflags & MATERIALFLAG_MESHCOLLISIONS));
}

// A triangle's box widened by one unit, so box tests need no tolerance.
static void Bih_TriangleLeaf(BihLeaf* leaf, int type, int textureindex, int item, const float* vertices,
                             const int32_t* elements) {
  leaf->type = type;
  leaf->texture_index = textureindex;
  leaf->item_index = item;
  const float* p[3] = {vertices + 3 * elements[0], vertices + 3 * elements[1], vertices + 3 * elements[2]};
  for (int c = 0; c < 3; c++) {
    float lo = p[0][c], hi = p[0][c];
    for (int k = 1; k < 3; k++) {
      if (lo > p[k][c]) lo = p[k][c];
      if (hi < p[k][c]) hi = p[k][c];
    }
    leaf->mins[c] = lo - 1;
    leaf->maxs[c] = hi + 1;
  }
}

// The model's brush range clipped to the brushes that exist.
static void Bih_BrushRange(const Model* model, int* first, int* end) {
  // Widened to 64 bits so that adding the count cannot overflow.
  int64_t lo = model->first_model_brush, hi = lo + model->model_brush_count;
  if (lo < 0) lo = 0;
  if (hi > model->brush_count) hi = model->brush_count;
  *first = static_cast<int>(lo);
  *end = static_cast<int>(hi < lo ? lo : hi);
}

void Mod_MakeMeshCollisionBIH(Model* model, bool usedrawntriangles) {
  MemPool* pool = loading_model ? loading_model->memory_pool : model->memory_pool;
  // Reset first, so the early returns below leave an empty tree.
  model->collision_bih = CollisionBIH{};
  int brushfirst = 0, brushend = 0;
  if (!usedrawntriangles) Bih_BrushRange(model, &brushfirst, &brushend);

  int64_t leafcount = 0;
  for (int i = 0; i < model->surface_count; i++) {
    const ModelSurface* surface = &model->surfaces[model->first_surface + i];
    // These conditions must match those of the filling loops, because the leaf array is sized from
    // this count and written without a bounds check.
    if (Bih_SurfaceMeshCollides(surface, usedrawntriangles)) leafcount += surface->triangle_count;
    if (!usedrawntriangles) leafcount += surface->collision_triangle_count;
  }
  for (int i = brushfirst; i < brushend; i++)
    if (model->brushes[i].collision_brush) leafcount++;
  if (leafcount <= 0) return;
  // Keeps the leaf count, and twice that count for the order arrays, within int range.
  if (leafcount > INT32_MAX / 2) {
    Con_PrintFormat("%s: too many collision pieces for a hierarchy\n", model->name);
    return;
  }

  // Every leaf counted above is filled below.
  BihLeaf* leaves =
      static_cast<BihLeaf*>(MEM_ALLOC_UNCLEARED(pool, sizeof(BihLeaf) * static_cast<size_t>(leafcount)));
  int n = 0;
  for (int i = 0; i < model->surface_count; i++) {
    const ModelSurface* surface = &model->surfaces[model->first_surface + i];
    if (!Bih_SurfaceMeshCollides(surface, usedrawntriangles)) continue;
    int textureindex = Bih_TextureIndex(model, surface->texture);
    for (int t = 0; t < surface->triangle_count; t++) {
      int item = surface->first_triangle + t;
      Bih_TriangleLeaf(&leaves[n++], BIH_LEAF_RENDER_TRIANGLE, textureindex, item, model->positions,
                       model->elements32 + 3 * static_cast<int64_t>(item));
    }
  }
  if (!usedrawntriangles) {
    for (int i = brushfirst; i < brushend; i++) {
      const BspBrush* brush = &model->brushes[i];
      if (!brush->collision_brush) continue;
      // Brush bounds are copied as they stand, without the one-unit widening triangles get.
      BihLeaf* leaf = &leaves[n++];
      leaf->type = BIH_LEAF_BRUSH;
      leaf->texture_index = Bih_TextureIndex(model, brush->texture);
      leaf->item_index = i;
      for (int c = 0; c < 3; c++) {
        leaf->mins[c] = brush->collision_brush->mins[c];
        leaf->maxs[c] = brush->collision_brush->maxs[c];
      }
    }
    for (int i = 0; i < model->surface_count; i++) {
      const ModelSurface* surface = &model->surfaces[model->first_surface + i];
      int textureindex = Bih_TextureIndex(model, surface->texture);
      for (int t = 0; t < surface->collision_triangle_count; t++) {
        int item = surface->first_collision_triangle + t;
        Bih_TriangleLeaf(&leaves[n++], BIH_LEAF_COLLISION_TRIANGLE, textureindex, item, model->collision_vertices,
                         model->collision_elements + 3 * static_cast<int64_t>(item));
      }
    }
  }

  // Each split makes two nonempty parts, so n leaves need exactly n - 1 nodes: 4 leaves take 3. A
  // single leaf takes none, and its root is -1.
  int nodecapacity = static_cast<int>(leafcount) - 1;
  BihNode* nodes =
      nodecapacity > 0
          ? static_cast<BihNode*>(MEM_ALLOC_UNCLEARED(pool, sizeof(BihNode) * static_cast<size_t>(nodecapacity)))
          : nullptr;  // BIH_Create clears them
  // One block serves as both order arrays, the scratch half starting at leafcount, so a single
  // free releases them.
  int32_t* order = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t) * 2 * static_cast<size_t>(leafcount)));
  BIH_Create(&model->collision_bih, static_cast<int>(leafcount), leaves, nodecapacity, nodes, order, order + leafcount);
  MEM_FREE(order);
  CollisionBIH* bih = &model->collision_bih;
  // The block is gone, so the tree must not keep pointers into it.
  bih->leaf_order = nullptr;
  bih->leaf_order_scratch = nullptr;
  if (bih->node_count < nodecapacity) {
    if (bih->node_count == 0) {
      MEM_FREE(bih->nodes);
      bih->nodes = nullptr;
    } else {
      bih->nodes =
          static_cast<BihNode*>(MEM_REALLOC(pool, bih->nodes, sizeof(BihNode) * static_cast<size_t>(bih->node_count)));
    }
    bih->node_capacity = bih->node_count;
  }
}

// Passing true makes every drawn triangle a leaf whatever its material flags, and leaves out
// brushes and curve collision triangles.
void Mod_BuildBrushModelBIH(Model* model) { Mod_MakeMeshCollisionBIH(model, true); }
