// Sweeps of a moving brush, a line and a point against one convex brush,
// folded into a TraceResult: separating planes give the entry and leave
// fractions; a hit replaces the trace's only when it is not farther.
#include <cmath>

#include "model/collision.h"

// The current nudges, read once per sweep.
struct SweepNudges {
  float start, end, enter, leave, impact;
  int prefernudged;
};

// What the planes tested so far tell about one sweep.
struct SweepState {
  float enterfrac = -1;
  float leavefrac = 1;
  float nudgedfrac = 0;
  float impactnormal[3] = {0, 0, 0};
  float impactdist = 0;
  const ModelTexture* hittexture = nullptr;
  int32_t hitflags = 0;
  float startdepth = 1;  // 1 until a target plane lowers it
  float startdepthnormal[3] = {0, 0, 0};
};

// A plane's texture and flags and how far apart the shapes are along it.
struct SweepPlane {
  const float* ns;
  const float* ne;
  float startdist, enddist;
  float dstart, dend;  // the plane's distance at start and end
  const ModelTexture* texture;
  int32_t flags;
  bool target;  // one of the target's own planes
};

static SweepNudges Sweep_ReadNudges() {
  return {collision_startnudge.value, collision_endnudge.value,    collision_enternudge.value,
          collision_leavenudge.value, collision_impactnudge.value, collision_prefernudgedfraction.integer};
}

static float Sweep_Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static void Sweep_Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

static void Sweep_Normalize(float v[3]) {
  float length = std::sqrt(Sweep_Dot(v, v));
  if (length > 0) {
    float scale = 1.0f / length;
    v[0] *= scale;
    v[1] *= scale;
    v[2] *= scale;
  }
}

// fmax and fmin without the library call: a number beats a not-a-number,
// and of two equal values the second is taken, as the library does.
static inline float Sweep_Max(float a, float b) { return (a > b || b != b) ? a : b; }
static inline float Sweep_Min(float a, float b) { return (a < b || b != b) ? a : b; }

// The corner of a box that lies farthest along normal (or against it, with
// toward set): rounding keeps each product and sum in the order of the exact
// values, so that corner's dot product is the extreme of all eight. A zero
// (whose sign could depend on the corner) or a value that is not finite is
// left to the full walk.
static bool Sweep_BoxExtreme(const float normal[3], const CollisionBrush* brush, bool toward, float* out) {
  int k = 0;
  for (int c = 0; c < 3; c++)
    if (toward ? normal[c] > 0 : normal[c] < 0) k |= 1 << c;
  float d = Sweep_Dot(normal, brush->points[k]);
  if (d == 0 || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

static float Sweep_Largest(const float normal[3], const CollisionBrush* brush) {
  float extreme;
  if (brush->box_corners && Sweep_BoxExtreme(normal, brush, true, &extreme)) return extreme;
  if (brush->point_count <= 0) return 0;
  float best = Sweep_Dot(normal, brush->points[0]);
  for (int i = 1; i < brush->point_count; i++) best = Sweep_Max(best, Sweep_Dot(normal, brush->points[i]));
  return best;
}

static float Sweep_Smallest(const float normal[3], const CollisionBrush* brush) {
  float extreme;
  if (brush->box_corners && Sweep_BoxExtreme(normal, brush, false, &extreme)) return extreme;
  if (brush->point_count <= 0) return 0;
  float best = Sweep_Dot(normal, brush->points[0]);
  for (int i = 1; i < brush->point_count; i++) best = Sweep_Min(best, Sweep_Dot(normal, brush->points[i]));
  return best;
}

// Folds one plane into the state; false when the shapes cannot meet, or
// cannot beat the recorded hit, and the sweep ends with the trace untouched.
static bool Sweep_Plane(SweepState* state, const SweepPlane& plane, const SweepNudges& nudges,
                        const TraceResult* trace) {
  const float startdist = plane.startdist, enddist = plane.enddist;
  if (plane.target && startdist < nudges.impact && (state->startdepth < startdist || state->startdepth == 1)) {
    state->startdepth = startdist;
    for (int c = 0; c < 3; c++) state->startdepthnormal[c] = plane.ns[c];
  }
  if (enddist < startdist) {
    if (enddist >= nudges.enter) return false;
    if (startdist <= 0) return true;
    float f = (startdist - nudges.enter) / (startdist - enddist);
    if (f < 0) f = 0;
    if (f <= state->enterfrac) return true;
    if (f > state->leavefrac) return false;
    if (f > trace->contact_fraction) return false;
    state->enterfrac = f;
    state->nudgedfrac = (startdist - nudges.impact) / (startdist - enddist);
    for (int c = 0; c < 3; c++) state->impactnormal[c] = plane.ns[c] * (1 - f) + plane.ne[c] * f;
    state->impactdist = plane.dstart * (1 - f) + plane.dend * f;
    state->hittexture = plane.texture;
    state->hitflags = plane.flags;
    return true;
  }
  if (startdist > 0) return false;
  if (enddist <= 0) return true;
  float f = (startdist + nudges.leave) / (startdist - enddist);
  if (f > 1) f = 1;
  if (f >= state->leavefrac) return true;
  if (state->enterfrac > f) return false;
  state->leavefrac = f;
  return true;
}

static double Sweep_Clamp01(double value) { return value < 0 ? 0 : (value > 1 ? 1 : value); }

static void Sweep_Finish(TraceResult* trace, const SweepState& state, const SweepNudges& nudges,
                         const CollisionBrush* target) {
  if (state.enterfrac > -1) {
    if (!(target->supercontents & trace->hitcontentsmask)) return;
    trace->hitcontents = target->supercontents;
    trace->hitm3surfaceflags = state.hitflags;
    trace->hittexture = state.hittexture;
    trace->contact_fraction = Sweep_Clamp01(state.enterfrac);
    trace->fraction = Sweep_Clamp01(state.nudgedfrac);
    if (nudges.prefernudged) trace->contact_fraction = trace->fraction;
    for (int c = 0; c < 3; c++) trace->plane.normal[c] = state.impactnormal[c];
    trace->plane.dist = state.impactdist;
    return;
  }
  // Inside every tested plane at the start.
  trace->startcontents |= target->supercontents;
  if (!(target->supercontents & trace->hitcontentsmask)) return;
  trace->startsolid = 1;
  // Never leaving before the end of the move means the whole move lay inside.
  if (state.leavefrac >= 1) trace->allsolid = 1;
  for (int c = 0; c < 3; c++) trace->plane.normal[c] = state.impactnormal[c];
  trace->plane.dist = state.impactdist;
  if (trace->start_depth > state.startdepth) {
    trace->start_depth = state.startdepth;
    for (int c = 0; c < 3; c++) trace->start_depth_normal[c] = state.startdepthnormal[c];
  }
}

// Below this squared length two edge directions count as parallel.
static const float kEdgeCrossEpsilon = 1.0f / 4194304.0f;

void Collision_TraceBrushBrushFloat(TraceResult* trace, const CollisionBrush* moving_start,
                                    const CollisionBrush* moving_end, const CollisionBrush* target_start,
                                    const CollisionBrush* target_end) {
  const SweepNudges nudges = Sweep_ReadNudges();
  SweepState state;
  const int targetplanes = target_start->plane_count;
  const int movingplanes = moving_start->plane_count;
  const int movingedges = moving_start->edge_dir_count;
  const int targetedges = target_start->edge_dir_count;
  int total = targetplanes + movingplanes + 2 * movingedges * targetedges;
  if (moving_start->is_axial_box && target_start->has_axial_planes) total = targetplanes;

  for (int k = 0; k < total; k++) {
    SweepPlane plane;
    float crossstart[3], crossend[3];
    if (k < targetplanes) {
      const CollisionPlane* p = &target_start->planes[k];
      plane.ns = p->normal;
      plane.ne = target_end->planes[k].normal;
      plane.texture = p->texture;
      plane.flags = p->m3surfaceflags;
      plane.target = true;
    } else if (k < targetplanes + movingplanes) {
      const CollisionPlane* p = &moving_start->planes[k - targetplanes];
      plane.ns = p->normal;
      plane.ne = moving_end->planes[k - targetplanes].normal;
      plane.texture = p->texture;
      plane.flags = p->m3surfaceflags;
      plane.target = false;
    } else {
      int e = k - targetplanes - movingplanes;
      int j = e / 2, i = j % movingedges, t = j / movingedges;
      if (e & 1) {
        Sweep_Cross(moving_start->edgedirs[i], target_start->edgedirs[t], crossstart);
        Sweep_Cross(moving_end->edgedirs[i], target_end->edgedirs[t], crossend);
      } else {
        Sweep_Cross(target_start->edgedirs[t], moving_start->edgedirs[i], crossstart);
        Sweep_Cross(target_end->edgedirs[t], moving_end->edgedirs[i], crossend);
      }
      if (Sweep_Dot(crossstart, crossstart) < kEdgeCrossEpsilon || Sweep_Dot(crossend, crossend) < kEdgeCrossEpsilon)
        continue;
      Sweep_Normalize(crossstart);
      Sweep_Normalize(crossend);
      plane.ns = crossstart;
      plane.ne = crossend;
      plane.texture = target_start->texture;
      plane.flags = target_start->m3surfaceflags;
      plane.target = false;
    }
    plane.dstart = Sweep_Largest(plane.ns, target_start);
    // A target that does not move (every caller's) has one extent.
    plane.dend = target_end == target_start ? plane.dstart : Sweep_Largest(plane.ns, target_end);
    plane.startdist = Sweep_Smallest(plane.ns, moving_start) - plane.dstart - nudges.start;
    plane.enddist = Sweep_Smallest(plane.ne, moving_end) - plane.dend - nudges.end;
    if (!Sweep_Plane(&state, plane, nudges, trace)) return;
  }
  Sweep_Finish(trace, state, nudges, target_start);
}

// The sweep's own first step, on a fresh state.
bool Collision_FirstPlaneEndsSweepFloat(const TraceResult* trace, const CollisionBrush* moving_start,
                                        const CollisionBrush* moving_end, const CollisionBrush* target) {
  const SweepNudges nudges = Sweep_ReadNudges();
  SweepState state;
  const CollisionPlane* p = &target->planes[0];
  SweepPlane plane;
  plane.ns = plane.ne = p->normal;
  plane.texture = p->texture;
  plane.flags = p->m3surfaceflags;
  plane.target = true;
  plane.dstart = plane.dend = Sweep_Largest(plane.ns, target);
  plane.startdist = Sweep_Smallest(plane.ns, moving_start) - plane.dstart - nudges.start;
  plane.enddist = Sweep_Smallest(plane.ne, moving_end) - plane.dend - nudges.end;
  return !Sweep_Plane(&state, plane, nudges, trace);
}

void Collision_TraceLineBrushFloat(TraceResult* trace, const float line_start[3], const float line_end[3],
                                   const CollisionBrush* target_start, const CollisionBrush* target_end) {
  // The workaround sweeps corner points; a target that has none (the grown
  // boxes of the static-box test) keeps the plane sweep.
  if (collision_debug_tracelineasbox.integer && target_start->point_count > 0) {
    CollisionBoxBrush startbrush, endbrush;
    Collision_BoxBrush(&startbrush, line_start, line_start, 0, 0, nullptr);
    Collision_BoxBrush(&endbrush, line_end, line_end, 0, 0, nullptr);
    Collision_TraceBrushBrushFloat(trace, &startbrush.brush, &endbrush.brush, target_start, target_end);
    return;
  }
  const SweepNudges nudges = Sweep_ReadNudges();
  SweepState state;
  for (int k = 0; k < target_start->plane_count; k++) {
    const CollisionPlane* ps = &target_start->planes[k];
    const CollisionPlane* pe = &target_end->planes[k];
    SweepPlane plane;
    plane.ns = ps->normal;
    plane.ne = pe->normal;
    plane.dstart = ps->dist;
    plane.dend = pe->dist;
    plane.texture = ps->texture;
    plane.flags = ps->m3surfaceflags;
    plane.target = true;
    plane.startdist = Sweep_Dot(ps->normal, line_start) - ps->dist - nudges.start;
    plane.enddist = Sweep_Dot(pe->normal, line_end) - pe->dist - nudges.end;
    if (!Sweep_Plane(&state, plane, nudges, trace)) return;
  }
  Sweep_Finish(trace, state, nudges, target_start);
}

bool Collision_IsPointInBrushFloat(const float point[3], const CollisionBrush* brush) {
  for (int axis = 0; axis < 3; axis++)
    if (point[axis] < brush->mins[axis] || point[axis] > brush->maxs[axis]) return false;
  for (int k = 0; k < brush->plane_count; k++)
    if (Sweep_Dot(brush->planes[k].normal, point) > brush->planes[k].dist) return false;
  return true;
}

void Collision_TracePointBrushFloat(TraceResult* trace, const float point[3], const CollisionBrush* brush) {
  if (!Collision_IsPointInBrushFloat(point, brush)) return;
  trace->startcontents |= brush->supercontents;
  if (brush->supercontents & trace->hitcontentsmask) {
    trace->startsolid = 1;
    trace->allsolid = 1;
  }
}
