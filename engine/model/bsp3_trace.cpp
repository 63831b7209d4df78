// Traces, point contents and line of sight of third-generation maps: the
// collision hierarchy when it is enabled, else a scan of a submodel's
// brushes and curves, else a walk of the world's node tree that tests each
// brush and curve a leaf lists once per query.
#include <cstring>
#include "model/bsp3_local.h"
#include "model/collision.h"
#include "model/model_texture.h"

// Each world trace takes the next value as the mark of what it has tested.
static int32_t bsp3_trace_counter;

// A fraction of 1 means the move was completed without a hit. contact_fraction must also start at
// 1, since the line walk compares it with each crossing and would skip far sides if it stayed 0.
static void ClearTrace(TraceResult* trace, int mask) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  trace->contact_fraction = 1;
  trace->hitcontentsmask = mask;
}

// For plane types 0 to 2 the normal lies along that axis, so the dot product is just one
// coordinate. Callers subtract plane->dist to get the signed distance.
static float SideValue(const BspPlane* plane, const float p[3]) {
  return plane->type < 3 ? p[plane->type] : plane->normal[0] * p[0] + plane->normal[1] * p[1] + plane->normal[2] * p[2];
}

// Boxes that only touch count as overlapping: a maximum of 10 against a minimum of 10 is not
// rejected. BoxContains includes its edges in the same way.
static bool BoxesOverlap(const float amins[3], const float amaxs[3], const float bmins[3], const float bmaxs[3]) {
  for (int i = 0; i < 3; i++)
    if (amins[i] > bmaxs[i] || bmins[i] > amaxs[i]) return false;
  return true;
}

static bool BoxContains(const float mins[3], const float maxs[3], const float p[3]) {
  for (int i = 0; i < 3; i++)
    if (p[i] < mins[i] || p[i] > maxs[i]) return false;
  return true;
}

static bool SamePoint(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Follows child 0 for points in front of a plane or exactly on it and child 1 for points behind.
// The walk ends at the first record without a plane, which is a leaf, and loading has refused
// trees with loops.
static const BspLeaf* LeafAt(const Model* model, const float p[3]) {
  const BspTreeRecord* record = &model->nodes[0];
  while (record->plane) {
    const BspNode* node = static_cast<const BspNode*>(record);
    record = node->children[SideValue(node->plane, p) - node->plane->dist < 0 ? 1 : 0];
  }
  return static_cast<const BspLeaf*>(record);
}

static bool UsesBih() { return mod_collision_bih.integer != 0; }

// Takes the query's whole line, not the piece inside one leaf. A surface without a texture is
// traced with contents and flags of 0.
static void LineVsSurface(TraceResult* trace, const ModelSurface* surface, const float start[3], const float end[3],
                          const float mins[3], const float maxs[3]) {
  const ModelTexture* t = surface->texture;
  Collision_TraceLineTriangleMeshFloat(trace, start, end, surface->collision_triangle_count,
                                       surface->collision_elements, surface->collision_vertices,
                                       surface->collision_box_stride, surface->collision_boxes, t ? t->supercontents : 0,
                                       t ? t->surfaceflags : 0, t, mins, maxs);
}

static void BrushVsSurface(TraceResult* trace, const ModelSurface* surface, const CollisionBrush* startbrush,
                           const CollisionBrush* endbrush, const float mins[3], const float maxs[3]) {
  const ModelTexture* t = surface->texture;
  Collision_TraceBrushTriangleMeshFloat(trace, startbrush, endbrush, surface->collision_triangle_count,
                                        surface->collision_elements, surface->collision_vertices,
                                        surface->collision_box_stride, surface->collision_boxes,
                                        t ? t->supercontents : 0, t ? t->surfaceflags : 0, t, mins, maxs);
}

void Mod_M3BSP_TracePoint(Model* model, const FrameBlend*, const Skeleton*, TraceResult* trace, const float point[3],
                          int hitsupercontentsmask) {
  ClearTrace(trace, hitsupercontentsmask);
  if (UsesBih()) {
    Mod_BIH_TracePointRecursive(trace, model, model->collision_bih.root, point);
    return;
  }
  // A submodel's brushes are one run of the shared brush array, so they are scanned directly and
  // need no marks.
  if (model->submodel_index) {
    for (int32_t i = 0; i < model->model_brush_count; i++) {
      const CollisionBrush* brush = model->brushes[model->first_model_brush + i].collision_brush;
      if (brush) Collision_TracePointBrushFloat(trace, point, brush);
    }
    return;
  }
  // A fresh number makes the marks left by earlier queries stale without clearing them. A brush
  // listed twice in the leaf is then traced once.
  int32_t mark = ++bsp3_trace_counter;
  const BspLeaf* leaf = LeafAt(model, point);
  for (int32_t i = 0; i < leaf->leaf_brush_count; i++) {
    CollisionBrush* brush = model->brushes[leaf->first_leaf_brush[i]].collision_brush;
    if (!brush || brush->query_mark == mark || !BoxContains(brush->mins, brush->maxs, point)) continue;
    brush->query_mark = mark;
    Collision_TracePointBrushFloat(trace, point, brush);
  }
}

// Combines the contents of all brushes around the point, so it does not stop at the first one. The
// scans set no marks, because adding the same brush's bits twice changes nothing.
int Mod_M3BSP_PointSuperContents(Model* model, int, const float point[3]) {
  if (UsesBih()) {
    TraceResult trace;
    Mod_M3BSP_TracePoint(model, nullptr, nullptr, &trace, point, 0);
    return trace.startcontents;
  }
  int contents = 0;
  if (model->submodel_index) {
    for (int32_t i = 0; i < model->model_brush_count; i++) {
      const CollisionBrush* brush = model->brushes[model->first_model_brush + i].collision_brush;
      if (brush && Collision_IsPointInBrushFloat(point, brush)) contents |= brush->supercontents;
    }
    return contents;
  }
  const BspLeaf* leaf = LeafAt(model, point);
  for (int32_t i = 0; i < leaf->leaf_brush_count; i++) {
    const CollisionBrush* brush = model->brushes[leaf->first_leaf_brush[i]].collision_brush;
    if (brush && Collision_IsPointInBrushFloat(point, brush)) contents |= brush->supercontents;
  }
  return contents;
}

// The query's line and the box around all of it.
struct LineQuery {
  const float* start;
  const float* end;
  float mins[3];
  float maxs[3];
  // Only the walk of the node tree uses this; it stays 0 for the other two ways of tracing.
  int32_t mark;
};

// Walks the tree front to back with the piece of the line inside each subtree. A piece wholly on
// one side just moves down in the loop; one that crosses the plane is split, and the half nearer
// the start is traced first.
static void TraceLineRecursive(TraceResult* trace, Model* model, const BspTreeRecord* record, const float piecestart[3],
                               const float pieceend[3], const LineQuery& q, float startfraction, float endfraction) {
  while (record->plane) {
    const BspNode* node = static_cast<const BspNode*>(record);
    const BspPlane* plane = node->plane;
    float d1 = SideValue(plane, piecestart) - plane->dist, d2 = SideValue(plane, pieceend) - plane->dist;
    if (d1 < 0 && d2 < 0) {
      record = node->children[1];
      continue;
    }
    if (d1 >= 0 && d2 >= 0) {
      record = node->children[0];
      continue;
    }
    // The crossing is worked out from the whole line, so f is a fraction of the full trace and can
    // be compared with contact_fraction. With a start at 0, an end at 100 and a plane at 25, D1 is
    // -25, D2 is 75 and f is 0.25.
    float D1 = SideValue(plane, q.start) - plane->dist, D2 = SideValue(plane, q.end) - plane->dist;
    float f = D1 / (D1 - D2);
    float mid[3];
    for (int i = 0; i < 3; i++) mid[i] = q.start[i] + f * (q.end[i] - q.start[i]);
    int near = d1 < 0 ? 1 : 0;
    TraceLineRecursive(trace, model, node->children[near], piecestart, mid, q, startfraction, f);
    // A contact found before the crossing makes the far half pointless, so it is skipped.
    if (f <= trace->contact_fraction)
      TraceLineRecursive(trace, model, node->children[1 - near], mid, pieceend, q, f, endfraction);
    return;
  }
  const BspLeaf* leaf = static_cast<const BspLeaf*>(record);
  float mins[3], maxs[3];
  for (int i = 0; i < 3; i++) {
    // One unit of margin around the piece keeps brushes that just touch it.
    mins[i] = (piecestart[i] < pieceend[i] ? piecestart[i] : pieceend[i]) - 1;
    maxs[i] = (piecestart[i] < pieceend[i] ? pieceend[i] : piecestart[i]) + 1;
  }
  for (int32_t i = 0; i < leaf->leaf_brush_count; i++) {
    CollisionBrush* brush = model->brushes[leaf->first_leaf_brush[i]].collision_brush;
    if (!brush || brush->query_mark == q.mark || !BoxesOverlap(brush->mins, brush->maxs, mins, maxs)) continue;
    // Marked only after the overlap test passes: a brush that misses this piece may still meet the
    // piece in another leaf. Once marked it is finished, because the trace below uses the whole
    // line.
    brush->query_mark = q.mark;
    Collision_TraceLineBrushFloat(trace, q.start, q.end, brush, brush);
  }
  if (!leaf->has_collision_surfaces || !mod_m3bsp_curves_collisions.integer || SamePoint(piecestart, pieceend)) return;
  for (int32_t i = 0; i < leaf->leaf_surface_count; i++) {
    ModelSurface* surface = &model->surfaces[leaf->first_leaf_surface[i]];
    if (!surface->collision_triangle_count || surface->collision_mark == q.mark ||
        !BoxesOverlap(surface->mins, surface->maxs, mins, maxs))
      continue;
    surface->collision_mark = q.mark;
    LineVsSurface(trace, surface, q.start, q.end, q.mins, q.maxs);
  }
}

// Prepares the padded box around the line, then takes one of the three ways. Equal ends go to the
// point trace, so the tree walk always gets a line with some length.
void Mod_M3BSP_TraceLine(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                         const float start[3], const float end[3], int hitsupercontentsmask) {
  if (SamePoint(start, end)) {
    Mod_M3BSP_TracePoint(model, frameblend, skeleton, trace, start, hitsupercontentsmask);
    return;
  }
  ClearTrace(trace, hitsupercontentsmask);
  LineQuery q{start, end, {}, {}, 0};
  for (int i = 0; i < 3; i++) {
    q.mins[i] = (start[i] < end[i] ? start[i] : end[i]) - 1;
    q.maxs[i] = (start[i] < end[i] ? end[i] : start[i]) + 1;
  }
  if (UsesBih()) {
    // The hierarchy walk takes its moving ends in double precision and the original floats beside
    // them.
    double s[3] = {start[0], start[1], start[2]}, e[3] = {end[0], end[1], end[2]};
    Mod_BIH_TraceLineRecursive(trace, model, model->collision_bih.root, s, e, start, end);
    return;
  }
  if (model->submodel_index) {
    for (int32_t i = 0; i < model->model_brush_count; i++) {
      const CollisionBrush* brush = model->brushes[model->first_model_brush + i].collision_brush;
      if (brush && BoxesOverlap(brush->mins, brush->maxs, q.mins, q.maxs))
        Collision_TraceLineBrushFloat(trace, start, end, brush, brush);
    }
    if (mod_m3bsp_curves_collisions.integer)
      for (int32_t i = 0; i < model->surface_count; i++) {
        const ModelSurface* surface = &model->surfaces[model->first_surface + i];
        if (surface->collision_triangle_count && BoxesOverlap(surface->mins, surface->maxs, q.mins, q.maxs))
          LineVsSurface(trace, surface, start, end, q.mins, q.maxs);
      }
    return;
  }
  q.mark = ++bsp3_trace_counter;
  TraceLineRecursive(trace, model, &model->nodes[0], start, end, q, 0, 1);
}

// The moving shape at both ends of its path, with a box around the whole sweep. It only borrows
// the two brushes, which must outlive the query.
struct BrushQuery {
  const CollisionBrush* start;
  const CollisionBrush* end;
  float mins[3];
  float maxs[3];
  int32_t mark;
};

// Visits every leaf the sweep may touch. Unlike the line walk it does not split the path or stop
// early on a near contact; it recurses into the front child and loops on into the back one.
static void TraceBrushRecursive(TraceResult* trace, Model* model, const BspTreeRecord* record, const BrushQuery& q) {
  while (record->plane) {
    const BspNode* node = static_cast<const BspNode*>(record);
    const BspPlane* plane = node->plane;
    int sides;
    if (plane->type < 3) {
      // Bit 1 means some of the sweep is in front and bit 2 some behind. A sweep from -10 to 40
      // against a plane at 0 gives 3, so both children are visited.
      sides = (q.maxs[plane->type] >= plane->dist ? 1 : 0) | (q.mins[plane->type] < plane->dist ? 2 : 0);
    } else {
      // For a sloped plane the start and end boxes are tested apart and combined. If both lie on
      // one side, so does everything swept between them.
      sides = Math_BoxOnPlaneSide(q.start->mins, q.start->maxs, plane) |
              Math_BoxOnPlaneSide(q.end->mins, q.end->maxs, plane);
    }
    if (sides == 3) {
      TraceBrushRecursive(trace, model, node->children[0], q);
      record = node->children[1];
    } else if (sides == 1) {
      record = node->children[0];
    } else if (sides == 2) {
      record = node->children[1];
    } else {
      return;
    }
  }
  const BspLeaf* leaf = static_cast<const BspLeaf*>(record);
  float mins[3], maxs[3];
  for (int i = 0; i < 3; i++) {
    // The part of the sweep's box that lies in this leaf, with a unit of margin on the leaf.
    // Brushes outside it are left unmarked, so another leaf can still test them.
    mins[i] = leaf->mins[i] - 1 > q.mins[i] ? leaf->mins[i] - 1 : q.mins[i];
    maxs[i] = leaf->maxs[i] + 1 < q.maxs[i] ? leaf->maxs[i] + 1 : q.maxs[i];
  }
  for (int32_t i = 0; i < leaf->leaf_brush_count; i++) {
    CollisionBrush* brush = model->brushes[leaf->first_leaf_brush[i]].collision_brush;
    if (!brush || brush->query_mark == q.mark || !BoxesOverlap(brush->mins, brush->maxs, mins, maxs)) continue;
    brush->query_mark = q.mark;
    Collision_TraceBrushBrushFloat(trace, q.start, q.end, brush, brush);
  }
  if (!leaf->has_collision_surfaces || !mod_m3bsp_curves_collisions.integer) return;
  for (int32_t i = 0; i < leaf->leaf_surface_count; i++) {
    ModelSurface* surface = &model->surfaces[leaf->first_leaf_surface[i]];
    if (!surface->collision_triangle_count || surface->collision_mark == q.mark ||
        !BoxesOverlap(surface->mins, surface->maxs, mins, maxs))
      continue;
    surface->collision_mark = q.mark;
    BrushVsSurface(trace, surface, q.start, q.end, q.mins, q.maxs);
  }
}

void Mod_M3BSP_TraceBox(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float start[3], const float boxmins[3], const float boxmaxs[3], const float end[3],
                        int hitsupercontentsmask) {
  // A box of no size is a point held at an offset from the origin, so the cheaper line trace
  // serves. The ends are moved by that offset first.
  if (mod_m3bsp_optimizedtraceline.integer && SamePoint(boxmins, boxmaxs)) {
    float shiftedstart[3], shiftedend[3];
    for (int i = 0; i < 3; i++) {
      shiftedstart[i] = start[i] + boxmins[i];
      shiftedend[i] = end[i] + boxmins[i];
    }
    if (SamePoint(start, end)) {
      Mod_M3BSP_TracePoint(model, frameblend, skeleton, trace, shiftedstart, hitsupercontentsmask);
      return;
    }
    Mod_M3BSP_TraceLine(model, frameblend, skeleton, trace, shiftedstart, shiftedend, hitsupercontentsmask);
    // The line trace reports where the shifted point stopped; taking the offset off again gives
    // the position of the caller's origin.
    for (int i = 0; i < 3; i++) trace->endpos[i] -= boxmins[i];
    return;
  }
  ClearTrace(trace, hitsupercontentsmask);
  BrushQuery q{};
  float startmins[3], startmaxs[3], endmins[3], endmaxs[3];
  for (int i = 0; i < 3; i++) {
    // The box swept by the whole move plus one unit. Moving from 0 to 100 with a box of -16 to 16
    // gives -17 to 117.
    q.mins[i] = (start[i] < end[i] ? start[i] : end[i]) + boxmins[i] - 1;
    q.maxs[i] = (start[i] < end[i] ? end[i] : start[i]) + boxmaxs[i] + 1;
    startmins[i] = start[i] + boxmins[i];
    startmaxs[i] = start[i] + boxmaxs[i];
    endmins[i] = end[i] + boxmins[i];
    endmaxs[i] = end[i] + boxmaxs[i];
  }
  // These live on this function's stack and q points into them, so q must not be kept after the
  // call.
  CollisionBoxBrush startbox, endbox;
  Collision_BoxBrush(&startbox, startmins, startmaxs, 0, 0, nullptr);
  Collision_BoxBrush(&endbox, endmins, endmaxs, 0, 0, nullptr);
  q.start = &startbox.brush;
  q.end = &endbox.brush;
  if (UsesBih()) {
    Mod_BIH_TraceBrushRecursive(trace, model, model->collision_bih.root, q.start, q.end, q.mins, q.maxs);
    return;
  }
  if (model->submodel_index) {
    for (int32_t i = 0; i < model->model_brush_count; i++) {
      const CollisionBrush* brush = model->brushes[model->first_model_brush + i].collision_brush;
      if (brush && BoxesOverlap(brush->mins, brush->maxs, q.mins, q.maxs))
        Collision_TraceBrushBrushFloat(trace, q.start, q.end, brush, brush);
    }
    if (mod_m3bsp_curves_collisions.integer)
      for (int32_t i = 0; i < model->surface_count; i++) {
        const ModelSurface* surface = &model->surfaces[model->first_surface + i];
        if (surface->collision_triangle_count && BoxesOverlap(surface->mins, surface->maxs, q.mins, q.maxs))
          BrushVsSurface(trace, surface, q.start, q.end, q.mins, q.maxs);
      }
    return;
  }
  q.mark = ++bsp3_trace_counter;
  TraceBrushRecursive(trace, model, &model->nodes[0], q);
}

// 0 when clear, 1 or 2 when a leaf outside the visibility data blocks it.
static int LineOfSightRecursive(const BspTreeRecord* record, const double start[3], const double end[3]) {
  while (record->plane) {
    const BspNode* node = static_cast<const BspNode*>(record);
    const BspPlane* plane = node->plane;
    auto side = [plane](const double p[3]) {
      return (plane->type < 3 ? p[plane->type]
                              : plane->normal[0] * p[0] + plane->normal[1] * p[1] + plane->normal[2] * p[2]) -
             plane->dist;
    };
    double d1 = side(start), d2 = side(end);
    if (d1 >= 0 && d2 >= 0) {
      record = node->children[0];
      continue;
    }
    if (d1 < 0 && d2 < 0) {
      record = node->children[1];
      continue;
    }
    double f = d1 / (d1 - d2), mid[3];
    for (int i = 0; i < 3; i++) mid[i] = start[i] + f * (end[i] - start[i]);
    int near = d1 < 0 ? 1 : 0;
    // The near part goes first and its result is passed up unchanged.
    int r = LineOfSightRecursive(node->children[near], start, mid);
    if (r) return r;
    r = LineOfSightRecursive(node->children[1 - near], mid, end);
    // A block in the far part is turned into 2, so 1 is left to mean that the leaf holding the
    // start point itself blocks. The caller here only tests for zero.
    return r == 1 ? 2 : r;
  }
  return static_cast<const BspLeaf*>(record)->cluster < 0 ? 1 : 0;
}

// Gives 1 when the view is clear. A submodel, or the cvar, asks for a line trace against opaque
// contents, where a fraction of 1 means nothing was hit. Otherwise the world's tree is walked and
// a leaf with a negative cluster blocks the view.
int Mod_M3BSP_LineOfSight(Model* model, const float start[3], const float end[3]) {
  if (model->submodel_index || mod_m3bsp_tracelineofsight_brushes.integer) {
    TraceResult trace;
    model->TraceMovingLine(model, nullptr, nullptr, &trace, start, end, SUPERCONTENTS_OPAQUE);
    return trace.fraction == 1 ? 1 : 0;
  }
  double s[3] = {start[0], start[1], start[2]}, e[3] = {end[0], end[1], end[2]};
  return LineOfSightRecursive(&model->nodes[0], s, e) == 0 ? 1 : 0;
}
