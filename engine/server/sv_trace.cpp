// Server traces: point, line and box sweeps through the world model and the
// entities the area grid holds near the move, merged into one TraceResult;
// the hit mask of an entity's own moves, point contents and the pitch sign
// of placed models.
#include <cmath>
#include <cstring>
#include <vector>
#include "core/console.h"
#include "core/matrix.h"
#include "model/collision.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "vm/upper/vm_skeleton.h"
#include "vm/upper/vm_upper.h"

// A fixed candidate list per query kind: no allocation per trace.
static VmEdict* sv_hull_list[SV_MAX_TOUCHLIST];
// Each of these lists holds up to SV_MAX_TOUCHLIST candidates and is shared by every call of its
// query kind, so its contents last only until the next query of that kind.
static VmEdict* sv_segment_list[SV_MAX_TOUCHLIST];
static VmEdict* sv_point_list[SV_MAX_TOUCHLIST];
static VmEdict* sv_contents_list[SV_MAX_TOUCHLIST];

// Turns the entity number stored in a field word into an entity. A number from 0 up to both edict
// limits is resolved here by plain addition; a negative or too large one goes to
// PRVM_EdictNumChecked, along with the file and line of the caller.
VmEdict* SV_EdictRef(VmEdict* e, int word, const char* file, int line) {
  int32_t n = e->fields[word].i;
  if (n >= 0 && n < prvm_current->max_edicts && n < prvm_current->limit_edicts) return prvm_current->edicts + n;
  return PRVM_EdictNumChecked(n, file, line);
}

int SV_M1ContentsFromSuperContents(int supercontents) {
  return Mod_M1BSP_NativeFromSuperContents(nullptr, supercontents);
}

// The returned count is not clamped here and may exceed maxlist, so a caller must limit it before
// walking the list, as SV_CollectLimited does.
int SV_EntitiesInBox(const float mins[3], const float maxs[3], int maxlist, VmEdict** list) {
  return World_CollectEntitiesInBox(&sv.world, mins, maxs, maxlist, list);
}

// The collected count, reported and limited to the list.
static int SV_CollectLimited(const float mins[3], const float maxs[3], VmEdict** list) {
  int count = SV_EntitiesInBox(mins, maxs, SV_MAX_TOUCHLIST, list);
  if (count > SV_MAX_TOUCHLIST) {
    Con_PrintFormat("SV_EntitiesInBox returned %i edicts, max was %i\n", count, SV_MAX_TOUCHLIST);
    count = SV_MAX_TOUCHLIST;
  }
  return count;
}

// Chooses what blocks an entity's own moves. A nonzero hit mask field set by the program wins;
// otherwise the solid type decides. A SOLID_SLIDEBOX entity gets no SUPERCONTENTS_CORPSE and so
// passes through corpses, but is stopped by the clip contents for monsters or for players,
// depending on FL_MONSTER. Null gets the same mask as an ordinary solid.
int SV_EdictHitContentsMask(VmEdict* e) {
  if (!e) return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_CORPSE;
  int32_t ofs = prvm_current->fieldoffsets.nfhitcontentsmask;
  // A negative offset means there is no such field to read, and a value of 0 counts as unset, so
  // both fall through to the solid type.
  if (ofs >= 0 && e->fields[ofs].f != 0) return SV_TruncToInt(e->fields[ofs].f);
  int solid = SV_EInt(e, EF_solid);
  if (solid == SOLID_SLIDEBOX) {
    if (SV_Flags(e) & FL_MONSTER) return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_MONSTERCLIP;
    return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_PLAYERCLIP;
  }
  if (solid == SOLID_CORPSE || solid == SOLID_TRIGGER) return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY;
  return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_CORPSE;
}

int SV_PitchSign(VmEdict* e) {
  Model* model = SV_ModelByIndex(SV_EInt(e, EF_modelindex));
  // A known model settles the sign by its type alone; the flag and effects tests below are reached
  // only when the index yields no model.
  if (model) return model->type == MODEL_ALIAS ? -1 : 1;
  int32_t pflags = prvm_current->fieldoffsets.pflags;
  if (pflags >= 0 && (SV_TruncToInt(e->fields[pflags].f) & 0x80)) return -1;
  if (sv.protocol == PROTOCOL_ULVENNAALT) {
    double effects = SV_EF(e, EF_effects);
    // Converting a negative, too large or NaN float to an unsigned integer is undefined in C++, so
    // such effects count as no bits set.
    uint32_t bits = effects >= 0 && effects < 4294967296.0 ? static_cast<uint32_t>(effects) : 0;
    if (bits & 0x30) return -1;
  }
  return 1;
}

// Works out the frame blend from the entity's frame group fields and stores it twice, in out for
// the caller and in the entity's private data, so the two agree. The model may be null:
// SV_PrepareTarget passes null for an entity traced as a plain box.
void SV_EntityFrameBlend(VmEdict* e, Model* model, FrameBlend out[MAX_FRAMEBLENDS]) {
  ServerEdictPrivate* p = SV_EdictPrivate(e);
  VM_ReadFrameGroupFields(e, p->framegroupblend);
  VmFrameBlend blend[MAX_FRAMEBLENDS];
  VM_FrameBlendFromFrameGroupBlend(blend, p->framegroupblend, model);
  for (int i = 0; i < MAX_FRAMEBLENDS; i++) {
    p->frameblend[i].subframe = out[i].subframe = blend[i].subframe;
    p->frameblend[i].lerp = out[i].lerp = blend[i].lerp;
  }
}

// What one entity of a trace is made of and where it is placed.
struct SvTraceTarget {
  // Null unless the entity is SOLID_BSP or the move is MOVE_HITMODEL, and also when its model
  // index yields nothing; the entity's own mins and maxs are handed to the trace either way.
  Model* model;
  int32_t supercontents;
  bool isbrush;
  Matrix4 matrix, inverse;
  FrameBlend blend[MAX_FRAMEBLENDS];
  const Skeleton* skeleton;  // the bone pose of a boned model, or none
};

// Fills the target in dependent steps: the model decides how the matrix is built, and the blend
// must be ready before the skeleton is refreshed from it.
static void SV_PrepareTarget(SvTraceTarget* t, VmEdict* touch, int type) {
  int solid = SV_EInt(touch, EF_solid);
  t->supercontents = solid == SOLID_CORPSE ? SUPERCONTENTS_CORPSE : SUPERCONTENTS_BODY;
  t->isbrush = solid == SOLID_BSP;
  t->model = nullptr;
  const float* origin = SV_EV(touch, EF_origin);
  if (solid == SOLID_BSP || type == MOVE_HITMODEL) t->model = SV_ModelByIndex(SV_EInt(touch, EF_modelindex));
  if (t->model) {
    const float* a = SV_EV(touch, EF_angles);
    Matrix4_CreateFromOriginAnglesScale(&t->matrix, origin[0], origin[1], origin[2], a[0] * SV_PitchSign(touch), a[1],
                                        a[2], 1);
  } else {
    // Without a model the angles are ignored, so the entity's box stays aligned to the world axes
    // however the entity is turned.
    Matrix4_CreateTranslate(&t->matrix, origin[0], origin[1], origin[2]);
  }
  Matrix4_Invert_Simple(&t->inverse, &t->matrix);
  SV_EntityFrameBlend(touch, t->model, t->blend);
  t->skeleton = nullptr;
  if (t->model && t->model->bone_count > 0) {
    // The skeleton lives in the entity's private data and is refreshed in place; the target only
    // borrows the pointer.
    void** slot = &SV_EdictPrivate(touch)->skeleton;
    VM_RefreshEdictSkeleton(slot, touch, t->model, t->blend);
    t->skeleton = static_cast<const Skeleton*>(*slot);
  }
}

// Whether a collected entity takes part in a trace of this kind.
static bool SV_TraceSkips(VmEdict* touch, int type, VmEdict* passedict, VmEdict* traceowner, bool pointsized) {
  int solid = SV_EInt(touch, EF_solid);
  if (solid < SOLID_BBOX) return true;
  if (type == MOVE_NOMONSTERS && solid != SOLID_BSP) return true;
  if (passedict) {
    // A move ignores its own entity and that entity's owner, and the next test ignores whatever it
    // owns. A projectile therefore cannot hit its shooter, nor the shooter's trace the projectile.
    if (touch == passedict || touch == traceowner) return true;
    if (SV_EDICT_FIELD(touch, EF_owner) == passedict) return true;
    if (pointsized) {
      const float* mins = SV_EV(touch, EF_mins);
      const float* maxs = SV_EV(touch, EF_maxs);
      bool point = mins[0] == maxs[0] && mins[1] == maxs[1] && mins[2] == maxs[2];
      // An entity of zero size is ignored by point and line moves, except a monster met by
      // MOVE_MISSILE, where a box is swept instead. As this sits under passedict, a move that
      // passes no entity still tests it.
      if (point && !(type == MOVE_MISSILE && (SV_Flags(touch) & FL_MONSTER))) return true;
    }
  }
  return false;
}

// The owner of the moving entity (none without one; passing the world
// counts as passing none).
static VmEdict* SV_TraceOwner(VmEdict** passedict) {
  // Clears the caller's pointer too, which switches off every passedict rule in SV_TraceSkips.
  // Were the world kept as passedict, each entity whose owner field is 0 would look owned by it
  // and be skipped.
  if (*passedict == prvm_current->edicts) *passedict = nullptr;
  if (!*passedict) return nullptr;
  return SV_EDICT_FIELD(*passedict, EF_owner);
}

// Must run on the world's result before any entity is merged in: afterwards, a fraction below 1 or
// a solid start could come from an entity and would be credited to the world.
static void SV_WorldHitIsWorld(TraceResult* trace) {
  trace->start_solid_brush_model = trace->startsolid;
  if (trace->startsolid || trace->fraction < 1) trace->ent = prvm_current->edicts;
}

static void SV_CopyVec(float out[3], const float in[3]) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

// A trace's move past the entities: a point, a line or a box from start to
// end (start for a point), and the box a missile sweeps past monsters.
struct SvTraceMove {
  enum Kind { kPoint, kLine, kBox } kind;
  const float* start;
  const float* end;
  const float* mins;  // the box's, for kBox
  const float* maxs;
  // Replaces the move's own shape against FL_MONSTER entities when the type is MOVE_MISSILE. For a
  // point or line it is the 30 unit cube below; for a box it is that box already grown by 15 on
  // each side.
  const float* missilemins;
  const float* missilemaxs;
};

static const float kMissileMins[3] = {-15, -15, -15}, kMissileMaxs[3] = {15, 15, 15};
static const float kZero[3] = {0, 0, 0};

// Merges into cliptrace the entities the area grid holds where the move can
// reach: lo to hi around start and reached (the end the world let through),
// one unit wider, or everywhere with sv_debugmove.
static void SV_ClipMoveToEntities(TraceResult* cliptrace, const SvTraceMove& m, const float lo[3], const float hi[3],
                                  const float reached[3], int type, VmEdict* passedict, int hitcontentsmask,
                                  VmEdict** list) {
  float qmins[3], qmaxs[3];
  for (int c = 0; c < 3; c++) {
    // Example for one axis: a start of 0, a reached end of 100 and a box from -16 to 16 give a
    // query from -17 to 117. Spanning to the reached end rather than the full end leaves out
    // entities behind the world surface that stopped the move.
    qmins[c] = lo[c] + (m.start[c] < reached[c] ? m.start[c] : reached[c]) - 1;
    qmaxs[c] = hi[c] + (m.start[c] > reached[c] ? m.start[c] : reached[c]) + 1;
  }
  if (sv_debugmove.integer)
    for (int c = 0; c < 3; c++) qmins[c] = -1e9f, qmaxs[c] = 1e9f;
  // Has to come before the loop, since it may set passedict to null for the skip tests.
  VmEdict* traceowner = SV_TraceOwner(&passedict);
  int count = SV_CollectLimited(qmins, qmaxs, list);
  for (int i = 0; i < count; i++) {
    VmEdict* touch = list[i];
    if (SV_TraceSkips(touch, type, passedict, traceowner, m.kind != SvTraceMove::kBox)) continue;
    SvTraceTarget t;
    SV_PrepareTarget(&t, touch, type);
    const float* emins = SV_EV(touch, EF_mins);
    const float* emaxs = SV_EV(touch, EF_maxs);
    TraceResult trace;
    // Tested before the kind of move, so even a point or line missile meets monsters as a box.
    // Every sweep here runs to m.end, not to the reached end, which keeps its fraction on the same
    // scale as the world's when they are merged.
    if (type == MOVE_MISSILE && (SV_Flags(touch) & FL_MONSTER))
      Collision_TraceBoxModel(&trace, t.model, t.blend, t.skeleton, emins, emaxs, t.supercontents, &t.matrix,
                              &t.inverse, m.start, m.missilemins, m.missilemaxs, m.end, hitcontentsmask);
    else if (m.kind == SvTraceMove::kPoint)
      Collision_TracePointModel(&trace, t.model, t.blend, t.skeleton, emins, emaxs, t.supercontents, &t.matrix,
                                &t.inverse, m.start, hitcontentsmask);
    else if (m.kind == SvTraceMove::kLine)
      Collision_TraceLineModel(&trace, t.model, t.blend, t.skeleton, emins, emaxs, t.supercontents, &t.matrix,
                               &t.inverse, m.start, m.end, hitcontentsmask);
    else
      Collision_TraceBoxModel(&trace, t.model, t.blend, t.skeleton, emins, emaxs, t.supercontents, &t.matrix,
                              &t.inverse, m.start, m.mins, m.maxs, m.end, hitcontentsmask);
    Collision_MergeTraces(cliptrace, &trace, touch, t.isbrush);
  }
}

// What the world let a move reach, as the float position the query box
// spans to.
static void SV_ReachedEnd(const TraceResult& trace, float out[3]) {
  for (int c = 0; c < 3; c++) out[c] = static_cast<float>(trace.endpos[c]);
}

TraceResult SV_TraceAtPoint(const float start[3], int type, VmEdict* passedict, int hitcontentsmask) {
  TraceResult cliptrace;
  Collision_TracePointWorld(&cliptrace, sv.worldmodel, start, hitcontentsmask);
  SV_WorldHitIsWorld(&cliptrace);
  // The world's result is final here, so no entity is collected or posed.
  if (type == MOVE_WORLDONLY) return cliptrace;
  const bool missile = type == MOVE_MISSILE;
  const SvTraceMove move = {SvTraceMove::kPoint, start, start, nullptr, nullptr, kMissileMins, kMissileMaxs};
  SV_ClipMoveToEntities(&cliptrace, move, missile ? kMissileMins : kZero, missile ? kMissileMaxs : kZero, start, type,
                        passedict, hitcontentsmask, sv_point_list);
  return cliptrace;
}

// The end pushed further along the move by collision_endposnudge; the scale
// that maps fractions of the longer move back, 1 when not pushed.
static double SV_NudgeEnd(const float start[3], const float end[3], float pushed[3]) {
  // Copied first so that pushed is valid on every return, including those that leave the end where
  // it was.
  SV_CopyVec(pushed, end);
  if (collision_endposnudge.value <= 0) return 1;
  float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  double length = std::sqrt(double(dir[0]) * dir[0] + double(dir[1]) * dir[1] + double(dir[2]) * dir[2]);
  // A move of no length has no direction, and the division below would fail.
  if (length <= 0) return 1;
  double nudge = collision_endposnudge.value;
  for (int c = 0; c < 3; c++) pushed[c] = static_cast<float>(end[c] + dir[c] / length * nudge);
  // Example: a move of 96 units with a nudge of 4 is traced over 100 units and returns 0.96.
  return length / (length + nudge);
}

TraceResult SV_TraceSegment(const float start[3], const float end[3], int type, VmEdict* passedict,
                            int hitcontentsmask) {
  // Equal ends go to the point trace; the line trace below is only given moves that have a length.
  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2])
    return SV_TraceAtPoint(start, type, passedict, hitcontentsmask);
  float pend[3];
  double scale = SV_NudgeEnd(start, end, pend);
  TraceResult cliptrace;
  Collision_TraceLineWorld(&cliptrace, sv.worldmodel, start, pend, hitcontentsmask);
  SV_WorldHitIsWorld(&cliptrace);
  if (type != MOVE_WORLDONLY) {
    const bool missile = type == MOVE_MISSILE;
    const SvTraceMove move = {SvTraceMove::kLine, start, pend, nullptr, nullptr, kMissileMins, kMissileMaxs};
    float reached[3];
    // Taken while cliptrace still holds the world's result alone, because it bounds the search for
    // entities.
    SV_ReachedEnd(cliptrace, reached);
    SV_ClipMoveToEntities(&cliptrace, move, missile ? kMissileMins : kZero, missile ? kMissileMaxs : kZero, reached,
                          type, passedict, hitcontentsmask, sv_segment_list);
  }
  // Done once, after all merging, since the world's and the entities' fractions are all measured
  // on the pushed move. It is given the end the caller asked for, not pend.
  if (scale != 1) Collision_PullBackTrace(&cliptrace, end, scale);
  return cliptrace;
}

TraceResult SV_TraceHull(const float start[3], const float mins[3], const float maxs[3], const float end[3], int type,
                         VmEdict* passedict, int hitcontentsmask) {
  // A box of zero size is traced as a point or line shifted by mins, which need not be zero. With
  // mins and maxs both 24 in z, a start at z 100 is traced from 124, and the end position has the
  // 24 taken off again.
  if (mins[0] == maxs[0] && mins[1] == maxs[1] && mins[2] == maxs[2]) {
    float s[3], e[3];
    for (int c = 0; c < 3; c++) s[c] = start[c] + mins[c], e[c] = end[c] + mins[c];
    TraceResult trace = (s[0] == e[0] && s[1] == e[1] && s[2] == e[2])
                            ? SV_TraceAtPoint(s, type, passedict, hitcontentsmask)
                            : SV_TraceSegment(s, e, type, passedict, hitcontentsmask);
    for (int c = 0; c < 3; c++) trace.endpos[c] -= mins[c];
    return trace;
  }
  float pend[3];
  bool moves = start[0] != end[0] || start[1] != end[1] || start[2] != end[2];
  double scale = moves ? SV_NudgeEnd(start, end, pend) : 1;
  // SV_NudgeEnd is not called for a box that stays put, so pend must be filled here.
  if (!moves) SV_CopyVec(pend, end);
  TraceResult cliptrace;
  Collision_TraceBoxWorld(&cliptrace, sv.worldmodel, start, mins, maxs, pend, hitcontentsmask);
  SV_WorldHitIsWorld(&cliptrace);
  if (type != MOVE_WORLDONLY) {
    float mins2[3], maxs2[3];
    for (int c = 0; c < 3; c++) {
      mins2[c] = type == MOVE_MISSILE ? mins[c] - 15 : mins[c];
      maxs2[c] = type == MOVE_MISSILE ? maxs[c] + 15 : maxs[c];
    }
    float hullmins[3], hullmaxs[3];
    // The world model may give a different box for this size. The query has to cover both boxes,
    // so lo and hi take the outer bound on each axis: mins of -16 with a hull of -24 search from
    // -24.
    if (sv.worldmodel && sv.worldmodel->HullBoxForSize) {
      sv.worldmodel->HullBoxForSize(sv.worldmodel, mins, maxs, hullmins, hullmaxs);
    } else {
      SV_CopyVec(hullmins, mins);
      SV_CopyVec(hullmaxs, maxs);
    }
    float lo[3], hi[3];
    for (int c = 0; c < 3; c++) {
      lo[c] = mins2[c] < hullmins[c] ? mins2[c] : hullmins[c];
      hi[c] = maxs2[c] > hullmaxs[c] ? maxs2[c] : hullmaxs[c];
    }
    // The hull box only widens the search; entities are still traced with the box the caller gave,
    // or the grown one for missiles against monsters.
    const SvTraceMove move = {SvTraceMove::kBox, start, pend, mins, maxs, mins2, maxs2};
    float reached[3];
    SV_ReachedEnd(cliptrace, reached);
    SV_ClipMoveToEntities(&cliptrace, move, lo, hi, reached, type, passedict, hitcontentsmask, sv_hull_list);
  }
  if (scale != 1) Collision_PullBackTrace(&cliptrace, end, scale);
  return cliptrace;
}

// With MOVE_NOMONSTERS, only the world and SOLID_BSP entities can stop this move.
TraceResult SV_TraceHullForPosition(const float start[3], const float mins[3], const float maxs[3], const float end[3],
                                    VmEdict* passedict, int hitcontentsmask) {
  return SV_TraceHull(start, mins, maxs, end, MOVE_NOMONSTERS, passedict, hitcontentsmask);
}

// Gathers the contents at a point from the world and, with sv_gameplayfix_swiminbmodels on, from
// every SOLID_BSP entity around it, so water carried by a brush entity counts too. Without a world
// model it starts from 0.
int SV_ContentsAtPoint(const float point[3]) {
  Model* world = sv.worldmodel;
  int contents = world && world->ContentsAtPoint ? world->ContentsAtPoint(world, 0, point) : 0;
  if (!sv_gameplayfix_swiminbmodels.integer) return contents;
  int count = SV_CollectLimited(point, point, sv_contents_list);
  for (int i = 0; i < count; i++) {
    VmEdict* touch = sv_contents_list[i];
    if (SV_EInt(touch, EF_solid) != SOLID_BSP) continue;
    Model* model = SV_ModelByIndex(SV_EInt(touch, EF_modelindex));
    if (!model || !model->ContentsAtPoint) continue;
    const float* o = SV_EV(touch, EF_origin);
    const float* a = SV_EV(touch, EF_angles);
    Matrix4 matrix, inverse;
    Matrix4_CreateFromOriginAnglesScale(&matrix, o[0], o[1], o[2], a[0], a[1], a[2], 1);
    Matrix4_Invert_Simple(&inverse, &matrix);
    float local[3];
    // The model answers in its own space, so the point is carried back through the entity's
    // placement first.
    Matrix4_TransformPoint(&inverse, point, local);
    int frame = SV_EInt(touch, EF_frame);
    // The upper limit is applied before the lower one, so a model with a frame count of 0 gives -1
    // and then ends at frame 0.
    if (frame >= model->frame_count) frame = model->frame_count - 1;
    if (frame < 0) frame = 0;
    // Contents are combined bit by bit, so overlapping volumes add to each other and the order of
    // the list does not matter.
    contents |= model->ContentsAtPoint(model, frame, local);
  }
  return contents;
}
