// Model and world trace wrappers: prepare a TraceResult, carry the move into
// a placed model's space, call the model's trace slot (or trace its body box
// when it has none), finish the result; merge entity traces into one result
// and pull back a trace that was made longer than asked.
#include <cstring>

#include "core/matrix.h"
#include "model/collision.h"

// Each wrapper starts from a cleared result that already means a full, clear move, so a slot that
// meets nothing can leave it alone. For a placed model both ends of the move go through the
// inverse matrix and the slot works in model space. Fractions need no way back because they are
// ratios along the move; the end position and the plane are rebuilt in world space. World traces
// skip the matrices. Collision_MergeTraces then folds one entity's result into a running one, and
// Collision_PullBackTrace rescales a result to a shorter move.
static void Trace_Clear(TraceResult* trace) {
  // The zeroed plane normal matters later: Collision_MergeTraces reads it as "no surface hit".
  std::memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  trace->contact_fraction = 1;
}

static double Trace_Clamp01(double value) { return value < 0 ? 0 : (value > 1 ? 1 : value); }

// Has to run before Trace_SetEndPos, which multiplies by fraction: a value outside 0 to 1 would
// put endpos off the segment.
static void Trace_ClampFractions(TraceResult* trace) {
  trace->fraction = Trace_Clamp01(trace->fraction);
  trace->contact_fraction = Trace_Clamp01(trace->contact_fraction);
}

// The difference in single precision, scaled and added in double.
static void Trace_SetEndPos(TraceResult* trace, const float start[3], const float end[3]) {
  for (int c = 0; c < 3; c++) {
    float delta = end[c] - start[c];
    // Follows fraction, not contact_fraction: from 10 to 20 with fraction 0.25 the end is 12.5.
    trace->endpos[c] = start[c] + static_cast<double>(delta) * trace->fraction;
  }
}

// Called whether or not something was hit, so it may be given the zero plane of a cleared result.
static void Trace_PlaneToWorld(TraceResult* trace, const Matrix4* matrix) {
  float plane[4];
  Matrix4_TransformPositivePlane(matrix, trace->plane.normal[0], trace->plane.normal[1], trace->plane.normal[2],
                                 trace->plane.dist, plane);
  for (int c = 0; c < 3; c++) trace->plane.normal[c] = plane[c];
  trace->plane.dist = plane[3];
}

// The two matrices must be inverses of each other; nothing here checks it. mins and maxs are
// passed on unturned, so the moving box is aligned to the model's axes, not to the world's.
void Collision_TraceBoxModel(TraceResult* trace, Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                             const float bodymins[3], const float bodymaxs[3], int bodysupercontents,
                             const Matrix4* matrix, const Matrix4* inversematrix, const float start[3],
                             const float mins[3], const float maxs[3], const float end[3], int hitcontentsmask) {
  Trace_Clear(trace);
  float localstart[3], localend[3];
  Matrix4_TransformPoint(inversematrix, start, localstart);
  Matrix4_TransformPoint(inversematrix, end, localend);
  if (model && model->TraceMovingBox)
    model->TraceMovingBox(model, frameblend, skeleton, trace, localstart, mins, maxs, localend, hitcontentsmask);
  else
    Mod_TraceBoxVsBox(trace, bodymins, bodymaxs, localstart, mins, maxs, localend, hitcontentsmask, bodysupercontents,
                      0, nullptr);
  Trace_ClampFractions(trace);
  Trace_SetEndPos(trace, start, end);
  Trace_PlaneToWorld(trace, matrix);
}

void Collision_TraceLineModel(TraceResult* trace, Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                              const float bodymins[3], const float bodymaxs[3], int bodysupercontents,
                              const Matrix4* matrix, const Matrix4* inversematrix, const float start[3],
                              const float end[3], int hitcontentsmask) {
  // A box with zero mins and maxs is a point, so the box routine can serve as the line test
  // against the body box.
  static const float kZero[3] = {0, 0, 0};
  Trace_Clear(trace);
  float localstart[3], localend[3];
  Matrix4_TransformPoint(inversematrix, start, localstart);
  Matrix4_TransformPoint(inversematrix, end, localend);
  if (model && model->TraceMovingLine)
    model->TraceMovingLine(model, frameblend, skeleton, trace, localstart, localend, hitcontentsmask);
  else
    Mod_TraceBoxVsBox(trace, bodymins, bodymaxs, localstart, kZero, kZero, localend, hitcontentsmask, bodysupercontents,
                      0, nullptr);
  Trace_ClampFractions(trace);
  Trace_SetEndPos(trace, start, end);
  Trace_PlaneToWorld(trace, matrix);
}

// The fractions keep their cleared value of 1 unless the slot changes them; with no move to
// measure they are not clamped.
void Collision_TracePointModel(TraceResult* trace, Model* model, const FrameBlend*, const Skeleton*,
                               const float bodymins[3], const float bodymaxs[3], int bodysupercontents,
                               const Matrix4* matrix, const Matrix4* inversematrix, const float start[3],
                               int hitcontentsmask) {
  Trace_Clear(trace);
  float localstart[3];
  Matrix4_TransformPoint(inversematrix, start, localstart);
  // A point has no pose to choose.
  if (model && model->TraceMovingPoint)
    model->TraceMovingPoint(model, nullptr, nullptr, trace, localstart, hitcontentsmask);
  else
    Mod_TracePointVsBox(trace, bodymins, bodymaxs, localstart, hitcontentsmask, bodysupercontents, 0, nullptr);
  for (int c = 0; c < 3; c++) trace->endpos[c] = start[c];
  Trace_PlaneToWorld(trace, matrix);
}

void Collision_TraceBoxWorld(TraceResult* trace, Model* model, const float start[3], const float mins[3],
                             const float maxs[3], const float end[3], int hitcontentsmask) {
  Trace_Clear(trace);
  // With no slot there is nothing to hit. The cleared fractions already say so, but endpos is
  // still zero and has to be set to the full move.
  if (!model || !model->TraceMovingBox) {
    for (int c = 0; c < 3; c++) trace->endpos[c] = end[c];
    return;
  }
  model->TraceMovingBox(model, nullptr, nullptr, trace, start, mins, maxs, end, hitcontentsmask);
  Trace_ClampFractions(trace);
  Trace_SetEndPos(trace, start, end);
}

void Collision_TraceLineWorld(TraceResult* trace, Model* model, const float start[3], const float end[3],
                              int hitcontentsmask) {
  Trace_Clear(trace);
  if (!model || !model->TraceMovingLine) {
    for (int c = 0; c < 3; c++) trace->endpos[c] = end[c];
    return;
  }
  model->TraceMovingLine(model, nullptr, nullptr, trace, start, end, hitcontentsmask);
  Trace_ClampFractions(trace);
  Trace_SetEndPos(trace, start, end);
}

void Collision_TracePointWorld(TraceResult* trace, Model* model, const float start[3], int hitcontentsmask) {
  Trace_Clear(trace);
  if (model && model->TraceMovingPoint) model->TraceMovingPoint(model, nullptr, nullptr, trace, start, hitcontentsmask);
  for (int c = 0; c < 3; c++) trace->endpos[c] = start[c];
}

// cliptrace gathers the results so far and should start with contact_fraction 1; touch is the
// entity that trace was made against. Solid flags, water and start contents add up over the merged
// traces, while the hit data comes from the nearest one.
void Collision_MergeTraces(TraceResult* cliptrace, const TraceResult* trace, VmEdict* touch, bool isbrushmodel) {
  if (trace->allsolid) cliptrace->allsolid = 1;
  if (trace->startsolid) {
    if (isbrushmodel) cliptrace->start_solid_brush_model = 1;
    cliptrace->startsolid = 1;
    // At 1 no hit is recorded yet, so the entity the move starts in is named. This has to come
    // before the hit merge below, which changes contact_fraction.
    if (cliptrace->contact_fraction == 1) cliptrace->ent = touch;
    // The lower value wins, together with its normal: -2 replaces -0.5, and from a cleared 0 only
    // a negative depth is taken.
    if (cliptrace->start_depth > trace->start_depth) {
      cliptrace->start_depth = trace->start_depth;
      for (int c = 0; c < 3; c++) cliptrace->start_depth_normal[c] = trace->start_depth_normal[c];
    }
  }
  if (trace->inwater) cliptrace->inwater = 1;
  const float* n = trace->plane.normal;
  // A miss has contact_fraction 1 and would pass the first test against another miss; its zero
  // normal keeps it from claiming the entity. On a tie the later trace wins.
  if (trace->contact_fraction <= cliptrace->contact_fraction && (n[0] != 0 || n[1] != 0 || n[2] != 0)) {
    cliptrace->fraction = trace->fraction;
    cliptrace->contact_fraction = trace->contact_fraction;
    for (int c = 0; c < 3; c++) cliptrace->endpos[c] = trace->endpos[c];
    cliptrace->plane = trace->plane;
    cliptrace->hitcontents = trace->hitcontents;
    cliptrace->hitm3surfaceflags = trace->hitm3surfaceflags;
    cliptrace->hittexture = trace->hittexture;
    cliptrace->ent = touch;
  }
  cliptrace->startcontents |= trace->startcontents;
}

// With scale 0.5, a trace twice as long as asked, 0.25 becomes 0.5 less 0.000001, while 0.75 comes
// to about 1.5 and is cut to 1. The value never shrinks, so scale 1 changes nothing. scale must be
// above 0.
static double Trace_PulledBack(double value, double scale) {
  double g = value / scale - 0.000001;
  if (value > g) return value;
  return g > 1 ? 1 : g;
}

void Collision_PullBackTrace(TraceResult* trace, const float end[3], double scale) {
  trace->fraction = Trace_PulledBack(trace->fraction, scale);
  trace->contact_fraction = Trace_PulledBack(trace->contact_fraction, scale);
  // The hit lies inside the asked move. endpos and plane are world data, not ratios, and hold for
  // either length.
  if (trace->fraction < 1) return;
  // The hit lay beyond the asked end: the asked move is clear.
  trace->fraction = 1;
  trace->contact_fraction = 1;
  for (int c = 0; c < 3; c++) trace->endpos[c] = end[c];
  // With a zero normal a later merge sees no hit. Fields about the start, such as startsolid, are
  // kept because both moves begin at the same point.
  std::memset(&trace->plane, 0, sizeof(trace->plane));
  trace->ent = nullptr;
  trace->hitcontentsmask = 0;
  trace->hitcontents = 0;
  trace->hitm3surfaceflags = 0;
  trace->hittexture = nullptr;
}
