// Collision of first-generation maps through their precomputed clip hulls:
// a moving box becomes a moving point in the hull built for (about) its size,
// traced down the hull's clip nodes to a contents code. Also the hull-size
// and line-of-sight slots and the slots of models without brushes.
#include <cstring>
#include "model/collision.h"
#include "model/model_texture.h"

// Answers contents and trace queries by walking clip nodes, in which a child of zero or more is
// another node and a negative one a contents code. A trace resets its result, picks a hull, puts
// the move into a HullTrace and starts at the hull's first clip node; a move of no length only
// looks up its start point. The recursive trace writes into the shared result as it goes and
// reports upwards: empty lets the caller continue on the far side, solid makes the caller whose
// far side it is record the impact, and done passes up unchanged.
enum : int { HULL_EMPTY = 0, HULL_SOLID = 1, HULL_DONE = 2 };

struct HullTrace {
  TraceResult* trace;
  const BspHull* hull;
  // These stay the ends of the whole move. Splits are computed from them at every depth, so
  // rounding does not build up from piece to piece.
  double start[3];
  double end[3];
  double dist[3];  // end - start
};

static int32_t SuperContentsOf(int32_t native) { return Mod_M1BSP_SuperContentsFromNative(nullptr, native); }

// Flags are only ever set here, so a move through both air and water ends with both.
static void NoteContents(TraceResult* trace, int32_t supercontents) {
  if (supercontents & (SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA)) trace->inwater = 1;
  if (!supercontents) trace->inopen = 1;
}

// Contents code at point, walking from clip node n.
static int32_t HullLeafAt(const BspHull* hull, int32_t n, const float point[3]) {
  // For plane types 0 to 2 the distance needs one coordinate, so the normal is not read. The loop
  // ends because GraphIsSound has refused clip nodes that form a cycle.
  while (n >= 0) {
    const BspClipNode* node = &hull->clipnodes[n];
    const BspPlane* plane = &hull->planes[node->plane_index];
    float value = plane->type < 3 ? point[plane->type]
                                  : plane->normal[0] * point[0] + plane->normal[1] * point[1] +
                                        plane->normal[2] * point[2];
    // A point exactly on the plane goes to child 0, the same choice the recursive trace makes for
    // a distance of 0.
    n = node->children[value < plane->dist ? 1 : 0];
  }
  return n;
}

static double PlaneDistance(const BspPlane* plane, const double p[3]) {
  if (plane->type < 3) return p[plane->type] - plane->dist;
  return plane->normal[0] * p[0] + plane->normal[1] * p[1] + plane->normal[2] * p[2] - plane->dist;
}

// With no length there is no impact to place: solid sets both allsolid and startsolid, and the
// fractions stay at the 1 BeginTrace gave them.
static int Mod_M1BSP_HullPointContents(HullTrace* state, int32_t clipnode) {
  TraceResult* trace = state->trace;
  float point[3] = {static_cast<float>(state->start[0]), static_cast<float>(state->start[1]),
                    static_cast<float>(state->start[2])};
  int32_t s = SuperContentsOf(HullLeafAt(state->hull, clipnode, point));
  trace->startcontents |= s;
  NoteContents(trace, s);
  int solid = (s & trace->hitcontentsmask) != 0;
  trace->allsolid = trace->startsolid = solid;
  return solid ? HULL_SOLID : HULL_EMPTY;
}

// Traces the piece p1 to p2, which covers fractions f1 to f2 of the move. Falling from z 100 to 0
// onto a floor at 20 gives distances 80 and -20, so mid is 0.8; the near side is traced first, and
// if it is empty and the far side solid, the impact lies on this plane.
static int Mod_M1BSP_RecursiveHullTrace(HullTrace* state, int32_t n, double f1, double f2, const double p1[3],
                                        const double p2[3]) {
  TraceResult* trace = state->trace;
  const BspHull* hull = state->hull;
  const BspPlane* plane = nullptr;
  int side = 0;
  // While both ends lie on one side no split is needed, so the walk descends without recursion. On
  // break, plane, side and n describe the node that splits the piece.
  while (n >= 0) {
    const BspClipNode* node = &hull->clipnodes[n];
    plane = &hull->planes[node->plane_index];
    double t1 = PlaneDistance(plane, p1), t2 = PlaneDistance(plane, p2);
    if (t1 >= 0 && t2 >= 0) {
      n = node->children[0];
    } else if (t1 < 0 && t2 < 0) {
      n = node->children[1];
    } else {
      side = t1 >= 0 ? 0 : 1;
      break;
    }
  }
  if (n < 0) {
    int32_t s = SuperContentsOf(n);
    // Near sides are traced first, so the first leaf reached is the one that holds the start.
    if (!trace->start_contents_found) {
      trace->start_contents_found = 1;
      trace->startcontents |= s;
    }
    NoteContents(trace, s);
    const ModelTexture* texture = Mod_M1BSP_BuiltinTextureFor(s);
    trace->hittexture = texture;
    trace->hitm3surfaceflags = texture ? texture->surfaceflags : 0;
    trace->hitcontents = s;
    if (s & trace->hitcontentsmask) {
      // allsolid starts at 1 and the first leaf that does not block clears it, so finding it still
      // set means the move began in solid. No plane is recorded then and the fractions stay 1.
      if (trace->allsolid) trace->startsolid = 1;
      return HULL_SOLID;
    }
    trace->allsolid = 0;
    return HULL_EMPTY;
  }

  const BspClipNode* node = &hull->clipnodes[n];
  double t1 = PlaneDistance(plane, state->start), t2 = PlaneDistance(plane, state->end);
  // Written so that a split the trace's own ends cannot place (0 / 0) stays
  // inside [f1, f2] too.
  double mid = t1 / (t1 - t2);
  mid = !(mid >= f1) ? f1 : !(mid <= f2) ? f2 : mid;
  double midpoint[3];
  for (int j = 0; j < 3; j++) midpoint[j] = state->start[j] + mid * state->dist[j];

  int r = Mod_M1BSP_RecursiveHullTrace(state, node->children[side], f1, mid, p1, midpoint);
  // Solid at the very start of the near side is not this plane's impact; it climbs to the caller
  // that entered this subtree as its far side.
  if (r != HULL_EMPTY) return r;
  r = Mod_M1BSP_RecursiveHullTrace(state, node->children[1 - side], mid, f2, midpoint, p2);
  if (r != HULL_SOLID) return r;

  // The front was empty and the back is solid: the impact is on this plane.
  double normal[3] = {plane->normal[0], plane->normal[1], plane->normal[2]};
  double dist = plane->dist;
  // The move came from behind the plane, so normal and distance are negated to make the recorded
  // plane face the start.
  if (side) {
    for (double& c : normal) c = -c;
    dist = -dist;
  }
  for (int j = 0; j < 3; j++) trace->plane.normal[j] = static_cast<float>(normal[j]);
  trace->plane.dist = static_cast<float>(dist);
  double d1 = normal[0] * state->start[0] + normal[1] * state->start[1] + normal[2] * state->start[2] - dist;
  double d2 = normal[0] * state->end[0] + normal[1] * state->end[1] + normal[2] * state->end[2] - dist;
  // The contact fraction is the crossing itself; the nudged one stops 0.03125 units before the
  // plane. In the floor example they are 0.8 and 0.7996875. A start closer than that gives a
  // negative value, which is clamped to 0.
  double contact = d1 / (d1 - d2), nudged = (d1 - 0.03125) / (d1 - d2);
  trace->contact_fraction = !(contact >= 0) ? 0 : contact > 1 ? 1 : contact;
  trace->fraction = !(nudged >= 0) ? 0 : nudged > 1 ? 1 : nudged;
  if (collision_prefernudgedfraction.integer) trace->contact_fraction = trace->fraction;
  return HULL_DONE;
}

static void BeginTrace(TraceResult* trace, int mask) {
  memset(trace, 0, sizeof(*trace));
  trace->allsolid = 1;
  trace->hitcontentsmask = mask;
  trace->fraction = trace->contact_fraction = 1;
}

static void SetPoints(HullTrace* state, const float start[3], const float end[3]) {
  for (int j = 0; j < 3; j++) {
    state->start[j] = start[j];
    state->end[j] = end[j];
    state->dist[j] = state->end[j] - state->start[j];
  }
}

void Mod_M1BSP_TracePoint(Model* model, const FrameBlend*, const Skeleton*, TraceResult* trace, const float point[3],
                          int hitsupercontentsmask) {
  BeginTrace(trace, hitsupercontentsmask);
  HullTrace state{trace, &model->m1_hulls[0], {}, {}, {}};
  SetPoints(&state, point, point);
  Mod_M1BSP_HullPointContents(&state, state.hull->first_clipnode);
}

void Mod_M1BSP_TraceLine(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                         const float start[3], const float end[3], int hitsupercontentsmask) {
  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
    Mod_M1BSP_TracePoint(model, frameblend, skeleton, trace, start, hitsupercontentsmask);
    return;
  }
  BeginTrace(trace, hitsupercontentsmask);
  HullTrace state{trace, &model->m1_hulls[0], {}, {}, {}};
  SetPoints(&state, start, end);
  Mod_M1BSP_RecursiveHullTrace(&state, state.hull->first_clipnode, 0, 1, state.start, state.end);
}

// The hull a box of this size is traced in.
static int TraceHullFor(const Model* model, const float mins[3], const float maxs[3]) {
  // Width is measured along x only. In a version 30 map a box 32 wide uses hull 1 when 72 high and
  // hull 3 when 36 high, and one 64 wide uses hull 2; version 29 ignores the height.
  float x = maxs[0] - mins[0];
  if (x < 3) return 0;
  if (model->is_halflife_map) {
    if (x >= 32.1f) return 2;
    return maxs[2] - mins[2] >= 54 ? 1 : 3;
  }
  return x < 32.1f ? 1 : 2;
}

void Mod_M1BSP_TraceBox(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float start[3], const float boxmins[3], const float boxmaxs[3], const float end[3],
                        int hitsupercontentsmask) {
  if (boxmins[0] == boxmaxs[0] && boxmins[1] == boxmaxs[1] && boxmins[2] == boxmaxs[2]) {
    Mod_M1BSP_TraceLine(model, frameblend, skeleton, trace, start, end, hitsupercontentsmask);
    return;
  }
  BeginTrace(trace, hitsupercontentsmask);
  const BspHull* hull = &model->m1_hulls[TraceHullFor(model, boxmins, boxmaxs)];
  float shiftedstart[3], shiftedend[3];
  for (int j = 0; j < 3; j++) {
    // Lines up the box's lower corner with that of the hull. A box whose lowest z is 0, traced in
    // a hull whose lowest is -24, has its start moved from z 100 to 124.
    shiftedstart[j] = start[j] + boxmins[j] - hull->clip_mins[j];
    shiftedend[j] = end[j] + boxmins[j] - hull->clip_mins[j];
  }
  HullTrace state{trace, hull, {}, {}, {}};
  SetPoints(&state, shiftedstart, shiftedend);
  if (state.dist[0] == 0 && state.dist[1] == 0 && state.dist[2] == 0)
    Mod_M1BSP_HullPointContents(&state, hull->first_clipnode);
  else
    Mod_M1BSP_RecursiveHullTrace(&state, hull->first_clipnode, 0, 1, state.start, state.end);
}

int Mod_M1BSP_PointSuperContents(Model* model, int, const float point[3]) {
  const BspHull* hull = &model->m1_hulls[0];
  return SuperContentsOf(HullLeafAt(hull, hull->first_clipnode, point));
}

// Keeps the lower corner and takes the size from the hull: in a version 29 map a box from -10 to
// 10 in x comes back as -10 to 22.
void Mod_M1BSP_HullBoxForSize(Model* model, const float inmins[3], const float inmaxs[3], float outmins[3],
                              float outmaxs[3]) {
  float x = inmaxs[0] - inmins[0];
  int h;
  if (x < 3)
    h = 0;
  else if (x > 32)
    h = 2;
  else
    h = model->is_halflife_map && inmaxs[2] - inmins[2] < 54 ? 3 : 1;
  const BspHull* hull = &model->m1_hulls[h];
  for (int j = 0; j < 3; j++) {
    outmins[j] = inmins[j];
    outmaxs[j] = inmins[j] + hull->clip_size[j];
  }
}

int Mod_M1BSP_LineOfSight(Model* model, const float start[3], const float end[3]) {
  TraceResult trace;
  if (!model->TraceMovingLine) return 1;
  // Calls through the slot, so sight follows whichever line trace the model currently has. A model
  // without one blocks nothing.
  model->TraceMovingLine(model, nullptr, nullptr, &trace, start, end, SUPERCONTENTS_OPAQUE);
  return trace.fraction == 1;
}

int Mod_PointSuperContentsNone(Model*, int, const float*) { return 0; }

void Mod_TracePointNone(Model*, const FrameBlend*, const Skeleton*, TraceResult* trace, const float*,
                        int hitsupercontentsmask) {
  memset(trace, 0, sizeof(*trace));
  trace->fraction = trace->contact_fraction = 1;
  trace->hitcontentsmask = hitsupercontentsmask;
}
