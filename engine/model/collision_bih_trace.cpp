// Traces through a model's collision hierarchy: the point, line and box
// walks that reach only the pieces a query can touch, the exact piece tests
// by leaf type, and the model trace slots built on them.
#include <cstring>

#include "core/cvar.h"
#include "model/collision.h"
#include "model/collision_bih.h"
#include "model/model.h"
#include "model/model_texture.h"

// The texture of a triangle leaf, none when the model has no such texture.
static const ModelTexture* Bih_LeafTexture(const Model* model, const BihLeaf* leaf) {
  if (!model->textures || leaf->texture_index < 0 || leaf->texture_index >= model->texture_count) return nullptr;
  return &model->textures[leaf->texture_index];
}

static int Bih_TextureSuperContents(const ModelTexture* texture) { return texture ? texture->supercontents : 0; }
static int Bih_TextureSurfaceFlags(const ModelTexture* texture) { return texture ? texture->surfaceflags : 0; }

static bool Bih_BoxesOverlap(const float amins[3], const float amaxs[3], const float bmins[3], const float bmaxs[3]) {
  return amins[0] <= bmaxs[0] && amaxs[0] >= bmins[0] && amins[1] <= bmaxs[1] && amaxs[1] >= bmins[1] &&
         amins[2] <= bmaxs[2] && amaxs[2] >= bmins[2];
}

// The leaf a negative child names, or none for a value outside the tree.
static const BihLeaf* Bih_Leaf(const CollisionBIH* bih, int child) {
  int64_t index = -1 - static_cast<int64_t>(child);
  return index < bih->leaf_count ? &bih->leaves[index] : nullptr;
}

static const BihNode* Bih_Node(const CollisionBIH* bih, int node) {
  return node < bih->node_count ? &bih->nodes[node] : nullptr;
}

static void Bih_TriangleOf(const Model* model, const BihLeaf* leaf, const float* p[3]) {
  const float* vertices;
  const int32_t* elements;
  if (leaf->type == BIH_LEAF_RENDER_TRIANGLE) {
    vertices = model->positions;
    elements = model->elements32 + 3 * static_cast<int64_t>(leaf->item_index);
  } else {
    vertices = model->collision_vertices;
    elements = model->collision_elements + 3 * static_cast<int64_t>(leaf->item_index);
  }
  for (int k = 0; k < 3; k++) p[k] = vertices + 3 * static_cast<int64_t>(elements[k]);
}

// What a triangle bounds, for the mask. A first-generation map's faces
// carry their built-in texture's contents (a wall 0x1, sky 0x90), but behind
// a wall or sky face its clip hulls hold solid, opaque space, while a
// liquid's face bounds only the liquid: so traces stop at walls and sky and
// pass water here as they do through the clip hulls.
static int Bih_TriangleSuperContents(const Model* model, const ModelTexture* texture) {
  int contents = Bih_TextureSuperContents(texture);
  constexpr int liquids = SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA;
  if (model->type == MODEL_M1BSP && !(contents & liquids)) contents |= SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE;
  return contents;
}

// The triangle sweeps do not look at the mask, so a triangle the trace
// passes through (water under a solid-only trace) is left out here, as the
// brush sweeps leave out such brushes.
static bool Bih_TriangleLeafCollides(const Model* model, const BihLeaf* leaf, const TraceResult* trace) {
  if (!(Bih_TriangleSuperContents(model, Bih_LeafTexture(model, leaf)) & trace->hitcontentsmask)) return false;
  return leaf->type == BIH_LEAF_RENDER_TRIANGLE ||
         (leaf->type == BIH_LEAF_COLLISION_TRIANGLE && mod_m3bsp_curves_collisions.integer != 0);
}

void Mod_BIH_TracePointRecursive(TraceResult* trace, Model* model, int node, const float point[3]) {
  const CollisionBIH* bih = &model->collision_bih;
  if (bih->leaf_count <= 0) return;
  while (node >= 0) {
    const BihNode* n = Bih_Node(bih, node);
    if (!n) return;
    float p = point[n->type];
    if (p > n->back_max) {
      if (p < n->front_min) return;
      node = n->front;
    } else {
      if (p >= n->front_min) Mod_BIH_TracePointRecursive(trace, model, n->front, point);
      node = n->back;
    }
  }
  const BihLeaf* leaf = Bih_Leaf(bih, node);
  if (leaf && leaf->type == BIH_LEAF_BRUSH) {
    const CollisionBrush* brush = model->brushes[leaf->item_index].collision_brush;
    if (brush) Collision_TracePointBrushFloat(trace, point, brush);
  }
}

// A piece of the line: its end points and their fractions along the line.
struct BihSegment {
  double s[3], e[3];
  double ts, te;
};

// Cuts segment where it crosses boundary on axis, keeping its start part
// (keepstart) or its end part.
static void Bih_CutSegment(BihSegment* segment, int axis, double boundary, bool keepstart) {
  double ds = segment->s[axis] - boundary, de = segment->e[axis] - boundary;
  double t = ds / (ds - de);
  double cross[3];
  for (int c = 0; c < 3; c++) cross[c] = segment->s[c] + (segment->e[c] - segment->s[c]) * t;
  double tcross = segment->ts + (segment->te - segment->ts) * t;
  std::memcpy(keepstart ? segment->e : segment->s, cross, sizeof(cross));
  (keepstart ? segment->te : segment->ts) = tcross;
}

// Every piece lies inside the boxes its part of the line crosses, so a part
// that starts beyond the nearest hit so far holds nothing nearer.
static bool Bih_BeyondHit(const BihSegment& segment, const TraceResult* trace) {
  return (segment.ts < segment.te ? segment.ts : segment.te) > trace->contact_fraction;
}

static void Bih_TraceLineWalk(TraceResult* trace, Model* model, int node, BihSegment segment, const float linestart[3],
                              const float lineend[3]) {
  const CollisionBIH* bih = &model->collision_bih;
  while (node >= 0) {
    const BihNode* n = Bih_Node(bih, node);
    if (!n || Bih_BeyondHit(segment, trace)) return;
    // The front child takes the part at or above front_min, the back child
    // the part at or below back_max.
    int axis = n->type;
    double sa = segment.s[axis], ea = segment.e[axis];
    bool sfront = sa >= n->front_min, efront = ea >= n->front_min;
    bool sback = sa <= n->back_max, eback = ea <= n->back_max;
    bool front = sfront || efront, back = sback || eback;
    if (front && back) {
      BihSegment frontpart = segment;
      if (sfront != efront) Bih_CutSegment(&frontpart, axis, n->front_min, sfront);
      Bih_TraceLineWalk(trace, model, n->front, frontpart, linestart, lineend);
      if (sback != eback) Bih_CutSegment(&segment, axis, n->back_max, sback);
      node = n->back;
    } else if (front) {
      if (sfront != efront) Bih_CutSegment(&segment, axis, n->front_min, sfront);
      node = n->front;
    } else if (back) {
      if (sback != eback) Bih_CutSegment(&segment, axis, n->back_max, sback);
      node = n->back;
    } else {
      return;
    }
  }
  const double* s = segment.s;
  const double* e = segment.e;
  const BihLeaf* leaf = Bih_Leaf(bih, node);
  if (!leaf || Bih_BeyondHit(segment, trace)) return;
  float segmins[3], segmaxs[3];
  for (int c = 0; c < 3; c++) {
    segmins[c] = static_cast<float>(s[c] < e[c] ? s[c] : e[c]);
    segmaxs[c] = static_cast<float>(s[c] < e[c] ? e[c] : s[c]);
  }
  if (!Bih_BoxesOverlap(leaf->mins, leaf->maxs, segmins, segmaxs)) return;
  if (leaf->type == BIH_LEAF_BRUSH) {
    const CollisionBrush* brush = model->brushes[leaf->item_index].collision_brush;
    if (brush) Collision_TraceLineBrushFloat(trace, linestart, lineend, brush, brush);
  } else if (Bih_TriangleLeafCollides(model, leaf, trace)) {
    const float* p[3];
    Bih_TriangleOf(model, leaf, p);
    const ModelTexture* texture = Bih_LeafTexture(model, leaf);
    Collision_TraceLineTriangleFloat(trace, linestart, lineend, p[0], p[1], p[2], Bih_TextureSuperContents(texture),
                                     Bih_TextureSurfaceFlags(texture), texture);
  }
}

// The fractions of a segment's ends along the line.
static double Bih_LineFraction(const double point[3], const float linestart[3], const float lineend[3]) {
  double along = 0, length = 0;
  for (int k = 0; k < 3; k++) {
    double d = static_cast<double>(lineend[k]) - linestart[k];
    along += (point[k] - linestart[k]) * d;
    length += d * d;
  }
  return length > 0 ? along / length : 0;
}

void Mod_BIH_TraceLineRecursive(TraceResult* trace, Model* model, int node, const double segmentstart[3],
                                const double segmentend[3], const float linestart[3], const float lineend[3]) {
  if (model->collision_bih.leaf_count <= 0) return;
  BihSegment segment;
  std::memcpy(segment.s, segmentstart, sizeof(segment.s));
  std::memcpy(segment.e, segmentend, sizeof(segment.e));
  segment.ts = Bih_LineFraction(segmentstart, linestart, lineend);
  segment.te = Bih_LineFraction(segmentend, linestart, lineend);
  Bih_TraceLineWalk(trace, model, node, segment, linestart, lineend);
}

// A moving box's corners and the room for its two brushes, made when a
// first piece is tested (many walks reach none).
struct BihBoxes {
  float startmins[3], startmaxs[3], endmins[3], endmaxs[3];
  CollisionBoxBrush start, end;
};

// The box a sweep can still reach: the caller's, narrowed to the part of
// the move before the nearest hit so far (a piece hit earlier lies in it).
struct BihSweep {
  const CollisionBrush* startbrush;  // none until boxes makes them
  const CollisionBrush* endbrush;
  BihBoxes* boxes;                   // the box the brushes are made of, or none
  float startmins[3], startmaxs[3];  // the bounds of the two brushes
  float endmins[3], endmaxs[3];
  float mins[3], maxs[3];
  double fraction;  // the hit fraction the box was narrowed for
};

static void Bih_SweepBrushes(BihSweep* sweep, const CollisionBrush** start, const CollisionBrush** end) {
  if (!sweep->startbrush) {
    BihBoxes* b = sweep->boxes;
    Collision_BoxBrush(&b->start, b->startmins, b->startmaxs, 0, 0, nullptr);
    Collision_BoxBrush(&b->end, b->endmins, b->endmaxs, 0, 0, nullptr);
    sweep->startbrush = &b->start.brush;
    sweep->endbrush = &b->end.brush;
  }
  *start = sweep->startbrush;
  *end = sweep->endbrush;
}

static void Bih_NarrowSweep(BihSweep* sweep, const TraceResult* trace) {
  if (!(trace->contact_fraction < sweep->fraction)) return;
  double f = trace->contact_fraction < 0 ? 0 : trace->contact_fraction;
  sweep->fraction = trace->contact_fraction;
  const float *amins = sweep->startmins, *amaxs = sweep->startmaxs;
  const float *bmins = sweep->endmins, *bmaxs = sweep->endmaxs;
  for (int c = 0; c < 3; c++) {
    float lo = static_cast<float>(amins[c] + (bmins[c] - amins[c]) * f);
    float hi = static_cast<float>(amaxs[c] + (bmaxs[c] - amaxs[c]) * f);
    float reachlo = amins[c] < lo ? amins[c] : lo, reachhi = amaxs[c] > hi ? amaxs[c] : hi;
    // One unit of slack for the rounding of the narrowed box.
    if (sweep->mins[c] < reachlo - 1) sweep->mins[c] = reachlo - 1;
    if (sweep->maxs[c] > reachhi + 1) sweep->maxs[c] = reachhi + 1;
  }
}

static void Bih_TraceBrushWalk(TraceResult* trace, Model* model, int node, BihSweep* sweep) {
  const CollisionBIH* bih = &model->collision_bih;
  while (node >= 0) {
    Bih_NarrowSweep(sweep, trace);
    const BihNode* n = Bih_Node(bih, node);
    if (!n || !Bih_BoxesOverlap(n->mins, n->maxs, sweep->mins, sweep->maxs)) return;
    float lo = sweep->mins[n->type], hi = sweep->maxs[n->type];
    if (lo > n->back_max) {
      if (hi < n->front_min) return;
      node = n->front;
    } else {
      if (hi >= n->front_min) Bih_TraceBrushWalk(trace, model, n->front, sweep);
      node = n->back;
    }
  }
  Bih_NarrowSweep(sweep, trace);
  const BihLeaf* leaf = Bih_Leaf(bih, node);
  if (!leaf || !Bih_BoxesOverlap(leaf->mins, leaf->maxs, sweep->mins, sweep->maxs)) return;
  const CollisionBrush *startbrush, *endbrush;
  Bih_SweepBrushes(sweep, &startbrush, &endbrush);
  if (leaf->type == BIH_LEAF_BRUSH) {
    const CollisionBrush* brush = model->brushes[leaf->item_index].collision_brush;
    if (brush) Collision_TraceBrushBrushFloat(trace, startbrush, endbrush, brush, brush);
  } else if (Bih_TriangleLeafCollides(model, leaf, trace)) {
    const float* p[3];
    Bih_TriangleOf(model, leaf, p);
    const ModelTexture* texture = Bih_LeafTexture(model, leaf);
    Collision_TraceBrushTriangleFloat(trace, startbrush, endbrush, p[0], p[1], p[2], Bih_TextureSuperContents(texture),
                                      Bih_TextureSurfaceFlags(texture), texture);
  }
}

void Mod_BIH_TraceBrushRecursive(TraceResult* trace, Model* model, int node, const CollisionBrush* startbrush,
                                 const CollisionBrush* endbrush, const float sweepmins[3], const float sweepmaxs[3]) {
  if (model->collision_bih.leaf_count <= 0) return;
  BihSweep sweep;
  sweep.startbrush = startbrush;
  sweep.endbrush = endbrush;
  sweep.boxes = nullptr;
  for (int c = 0; c < 3; c++) {
    sweep.startmins[c] = startbrush->mins[c], sweep.startmaxs[c] = startbrush->maxs[c];
    sweep.endmins[c] = endbrush->mins[c], sweep.endmaxs[c] = endbrush->maxs[c];
    sweep.mins[c] = sweepmins[c], sweep.maxs[c] = sweepmaxs[c];
  }
  sweep.fraction = 2;
  Bih_TraceBrushWalk(trace, model, node, &sweep);
}

static void Bih_ClearTrace(TraceResult* trace, int hitsupercontentsmask) {
  std::memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  trace->contact_fraction = 1;
  trace->hitcontentsmask = hitsupercontentsmask;
}

static bool Bih_SamePoint(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

static void Bih_SetEndPos(TraceResult* trace, const float start[3], const float end[3]) {
  for (int c = 0; c < 3; c++) trace->endpos[c] = start[c] + (static_cast<double>(end[c]) - start[c]) * trace->fraction;
}

// Point walk for equal points, else the line walk; the trace is cleared.
static void Bih_TraceLineOrPoint(Model* model, TraceResult* trace, const float start[3], const float end[3],
                                 int hitsupercontentsmask) {
  Bih_ClearTrace(trace, hitsupercontentsmask);
  int root = model->collision_bih.root;
  if (Bih_SamePoint(start, end)) {
    Mod_BIH_TracePointRecursive(trace, model, root, start);
  } else {
    double s[3] = {start[0], start[1], start[2]}, e[3] = {end[0], end[1], end[2]};
    Mod_BIH_TraceLineRecursive(trace, model, root, s, e, start, end);
  }
  Bih_SetEndPos(trace, start, end);
}

void Mod_BIH_TraceLine(Model* model, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                       const float end[3], int hitsupercontentsmask) {
  Bih_TraceLineOrPoint(model, trace, start, end, hitsupercontentsmask);
}

void Mod_BIH_TraceBox(Model* model, const FrameBlend*, const Skeleton*, TraceResult* trace, const float start[3],
                      const float boxmins[3], const float boxmaxs[3], const float end[3], int hitsupercontentsmask) {
  if (mod_m3bsp_optimizedtraceline.integer != 0 && Bih_SamePoint(boxmins, boxmaxs)) {
    float shiftedstart[3], shiftedend[3];
    for (int c = 0; c < 3; c++) {
      shiftedstart[c] = start[c] + boxmins[c];
      shiftedend[c] = end[c] + boxmins[c];
    }
    Bih_TraceLineOrPoint(model, trace, shiftedstart, shiftedend, hitsupercontentsmask);
    for (int c = 0; c < 3; c++) trace->endpos[c] -= boxmins[c];
    return;
  }
  Bih_ClearTrace(trace, hitsupercontentsmask);
  float sweepmins[3], sweepmaxs[3], startmins[3], startmaxs[3], endmins[3], endmaxs[3];
  for (int c = 0; c < 3; c++) {
    sweepmins[c] = (start[c] < end[c] ? start[c] : end[c]) + boxmins[c] - 1;
    sweepmaxs[c] = (start[c] < end[c] ? end[c] : start[c]) + boxmaxs[c] + 1;
    startmins[c] = start[c] + boxmins[c];
    startmaxs[c] = start[c] + boxmaxs[c];
    endmins[c] = end[c] + boxmins[c];
    endmaxs[c] = end[c] + boxmaxs[c];
  }
  if (model->collision_bih.leaf_count > 0) {
    // The brushes' bounds are the box's grown by one, as the box brushes
    // have them.
    BihBoxes boxes;
    BihSweep sweep;
    sweep.startbrush = sweep.endbrush = nullptr;
    sweep.boxes = &boxes;
    for (int c = 0; c < 3; c++) {
      boxes.startmins[c] = startmins[c], boxes.startmaxs[c] = startmaxs[c];
      boxes.endmins[c] = endmins[c], boxes.endmaxs[c] = endmaxs[c];
      sweep.startmins[c] = startmins[c] - 1, sweep.startmaxs[c] = startmaxs[c] + 1;
      sweep.endmins[c] = endmins[c] - 1, sweep.endmaxs[c] = endmaxs[c] + 1;
      sweep.mins[c] = sweepmins[c], sweep.maxs[c] = sweepmaxs[c];
    }
    sweep.fraction = 2;
    Bih_TraceBrushWalk(trace, model, model->collision_bih.root, &sweep);
  }
  Bih_SetEndPos(trace, start, end);
}

void Mod_BIH_TracePoint(Model* model, const FrameBlend*, const Skeleton*, TraceResult* trace, const float point[3],
                        int hitsupercontentsmask) {
  Bih_ClearTrace(trace, hitsupercontentsmask);
  Mod_BIH_TracePointRecursive(trace, model, model->collision_bih.root, point);
  for (int c = 0; c < 3; c++) trace->endpos[c] = point[c];
}

int Mod_BIH_PointSuperContents(Model* model, int, const float point[3]) {
  TraceResult trace;
  Mod_BIH_TracePoint(model, nullptr, nullptr, &trace, point, 0);
  return trace.startcontents;
}
