// Entity linking and touches: the absolute box and area-grid links of an
// entity, trigger and impact touch calls, moving an entity along a vector
// with collision, the stuck test and the liquid-change callback.
#include <cstring>
#include <initializer_list>
#include <vector>
#include "core/console.h"
#include "core/matrix.h"
#include "host/host.h"
#include "model/collision.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins.h"

// Keeps entities linked into the world's area grid and runs the game program's touch functions
// when they meet. SV_MoveEntityByTrace ties the parts together: it traces the move, writes the new
// origin, relinks through SV_PlaceEdictInWorld, then lets SV_LinkTouchEntities and
// SV_TouchOnImpact call the program. The relink has to come before the trigger pass, because that
// pass searches the box the relink stored. Touch functions can free entities, move them or end the
// program, so state is checked again after they run. The self, other and trace globals are shared
// by these calls.
static VmEdict* sv_linktouch_list[SV_MAX_TOUCHLIST];

// Turns the eight corners of the entity's box by its angles and takes the smallest box around
// them, relative to the origin. A box of -16 to 16 in x and y turned 45 degrees in yaw grows to
// about -22.6 to 22.6, with z unchanged.
static void SV_RotatedBounds(VmEdict* e, float outmins[3], float outmaxs[3]) {
  const float* mins = SV_EV(e, EF_mins);
  const float* maxs = SV_EV(e, EF_maxs);
  const float* a = SV_EV(e, EF_angles);
  Matrix4 m;
  Matrix4_CreateFromOriginAnglesScale(&m, 0, 0, 0, a[0], a[1], a[2], 1);
  // The three low bits of i pick the corner: i = 5 (binary 101) takes maxs for x, mins for y and
  // maxs for z.
  for (int i = 0; i < 8; i++) {
    float corner[3] = {(i & 1) ? maxs[0] : mins[0], (i & 2) ? maxs[1] : mins[1], (i & 4) ? maxs[2] : mins[2]};
    float r[3];
    Matrix4_TransformPoint(&m, corner, r);
    for (int c = 0; c < 3; c++) {
      // The caller's arrays arrive unset, so the first corner seeds both bounds.
      if (i == 0 || r[c] < outmins[c]) outmins[c] = r[c];
      if (i == 0 || r[c] > outmaxs[c]) outmaxs[c] = r[c];
    }
  }
}

// Works out the absolute box, stores it in the linked_mins and linked_maxs fields and links the
// entity under it. Call it after changing origin, angles, size or solid, or box searches go on
// using the old place. The world entity and free entities are left alone.
void SV_PlaceEdictInWorld(VmEdict* e) {
  if (e == prvm_current->edicts || SV_IsFree(e)) return;
  int num = SV_NumForEdict(e);
  int modelindex = SV_EInt(e, EF_modelindex);
  Model* model = nullptr;
  // A bad index leaves model null, so a SOLID_BSP entity then falls through to its own mins and
  // maxs below.
  if (modelindex < 0 || modelindex >= MAX_MODELS)
    Con_PrintFormat("edict %i: SOLID_BSP with invalid modelindex!\n", num);
  else
    model = SV_ModelByIndex(modelindex);
  FrameBlend blend[MAX_FRAMEBLENDS];
  SV_EntityFrameBlend(e, model, blend);
  const float* origin = SV_EV(e, EF_origin);
  float mins[3], maxs[3];
  int solid = SV_EInt(e, EF_solid);
  if (SV_EInt(e, EF_movetype) == MOVETYPE_ENGINEPHYSICS) {
    SV_RotatedBounds(e, mins, maxs);
    for (int c = 0; c < 3; c++) mins[c] += origin[c], maxs[c] += origin[c];
  } else if (solid == SOLID_BSP && model) {
    if (!model->TraceMovingBox && developer.integer)
      Con_DevPrintFormat("edict %i: SOLID_BSP with non-collidable model\n", num);
    const float* a = SV_EV(e, EF_angles);
    const float* av = SV_EV(e, EF_avelocity);
    const float *bmins, *bmaxs;
    // Spin counts as well as the present angle: an entity at yaw 0 with a yaw avelocity of 90
    // already gets the yaw box, which still holds once it has turned.
    if (a[0] == 0 && a[2] == 0 && av[0] == 0 && av[2] == 0) {
      bool still = a[1] == 0 && av[1] == 0;
      bmins = still ? model->box_mins : model->yaw_box_mins;
      bmaxs = still ? model->box_maxs : model->yaw_box_maxs;
    } else {
      // Pitch or roll, present or coming through avelocity, needs the box made for turning about
      // more than the vertical axis.
      bmins = model->rotated_box_mins;
      bmaxs = model->rotated_box_maxs;
    }
    for (int c = 0; c < 3; c++) mins[c] = origin[c] + bmins[c], maxs[c] = origin[c] + bmaxs[c];
  } else {
    const float* emins = SV_EV(e, EF_mins);
    const float* emaxs = SV_EV(e, EF_maxs);
    for (int c = 0; c < 3; c++) mins[c] = origin[c] + emins[c], maxs[c] = origin[c] + emaxs[c];
  }
  // Items get a wider box sideways so they are easier to pick up; the height grows by 1 either
  // way. With origin x 100 and mins x -16, an item's box starts at 69 and another entity's at 83.
  float grow = (SV_Flags(e) & FL_ITEM) ? 15.0f : 1.0f;
  mins[0] -= grow, mins[1] -= grow, mins[2] -= 1;
  maxs[0] += grow, maxs[1] += grow, maxs[2] += 1;
  float* lmins = SV_EV(e, EF_linked_mins);
  float* lmaxs = SV_EV(e, EF_linked_maxs);
  for (int c = 0; c < 3; c++) lmins[c] = mins[c], lmaxs[c] = maxs[c];
  World_LinkEdict_AreaGrid(&sv.world, e, mins, maxs);
}

// Runs the trigger's touch with self as the trigger and other as the toucher. No trace led here,
// so the trace globals get neutral values: full fraction, the trigger's origin as end point and a
// normal pointing up. It leaves self and other changed; SV_LinkTouchEntities puts them back after
// its loop.
void SV_CallTouchFunction(VmEdict* trigger, VmEdict* toucher) {
  SV_GI(GW_self) = SV_NumForEdict(trigger);
  SV_GI(GW_other) = SV_NumForEdict(toucher);
  SV_GF(GW_time) = static_cast<float>(sv.time);
  SV_GF(GW_trace_allsolid) = 0;
  SV_GF(GW_trace_startsolid) = 0;
  SV_GF(GW_trace_fraction) = 1;
  SV_GF(GW_trace_inwater) = 0;
  SV_GF(GW_trace_inopen) = 1;
  const float* o = SV_EV(trigger, EF_origin);
  float* endpos = SV_GV(GW_trace_endpos);
  float* normal = SV_GV(GW_trace_plane_normal);
  for (int c = 0; c < 3; c++) endpos[c] = o[c], normal[c] = c == 2 ? 1.0f : 0.0f;
  SV_GF(GW_trace_plane_dist) = 0;
  SV_GI(GW_trace_ent) = SV_NumForEdict(toucher);
  const VmGlobalOffsets& g = prvm_current->globaloffsets;
  // A negative offset means the program does not define that global, and writing through it would
  // land outside the globals.
  for (int ofs : {g.trace_nfstartcontents, g.trace_nfhitcontents, g.trace_nfhitm3surfaceflags})
    if (ofs >= 0) SV_GF(ofs) = 0;
  if (g.trace_nfhittexturename >= 0) SV_GI(g.trace_nfhittexturename) = 0;
  SV_RunProgram(SV_EI(trigger, EF_touch), "MC function self.touch is missing");
}

// Calls the touch function of each SOLID_TRIGGER entity found in e's linked box. That box must be
// current, so SV_PlaceEdictInWorld goes first. A SOLID_NOT entity sets off no triggers.
void SV_LinkTouchEntities(VmEdict* e) {
  if (e == prvm_current->edicts || SV_IsFree(e) || SV_EInt(e, EF_solid) == SOLID_NOT) return;
  int count = SV_EntitiesInBox(SV_EV(e, EF_linked_mins), SV_EV(e, EF_linked_maxs), SV_MAX_TOUCHLIST,
                               sv_linktouch_list);
  // The count returned can be larger than the list, so it is cut down before the copy below uses
  // it as a length.
  if (count > SV_MAX_TOUCHLIST) {
    Con_PrintFormat("SV_EntitiesInBox returned %i edicts, max was %i\n", count, SV_MAX_TOUCHLIST);
    count = SV_MAX_TOUCHLIST;
  }
  // Touch functions may run touch passes of their own (movement builtins):
  // this pass walks its own copy of the list.
  VmEdict* small[64];
  std::vector<VmEdict*> large;
  VmEdict** copy = small;
  // Up to 64 entities fit on the stack; only a bigger crowd costs an allocation.
  if (count > 64) {
    large.assign(sv_linktouch_list, sv_linktouch_list + count);
    copy = large.data();
  } else {
    std::memcpy(small, sv_linktouch_list, sizeof(VmEdict*) * static_cast<size_t>(count));
  }
  int32_t oldself = SV_GI(GW_self), oldother = SV_GI(GW_other);
  for (int i = 0; i < count; i++) {
    VmEdict* touch = copy[i];
    if (touch == e) continue;
    // Read just before each call, not when the list was built, so a trigger that an earlier touch
    // made non-solid is passed over.
    if (SV_EInt(touch, EF_solid) != SOLID_TRIGGER || !SV_EI(touch, EF_touch)) continue;
    SV_CallTouchFunction(touch, e);
    // The saved self and other belong to the program that was running, so they are not written
    // back once it is no longer current.
    if (!SV_ProgramIsCurrent()) return;
  }
  SV_GI(GW_self) = oldself;
  SV_GI(GW_other) = oldother;
}

// Handles a solid hit: e1 is the mover and trace->ent the entity it struck, which must not be
// null. Each side's touch runs if it has one and is not SOLID_NOT, the mover first. Self, other
// and the temporary strings are put back at the end.
void SV_TouchOnImpact(VmEdict* e1, const TraceResult* trace) {
  VmEdict* e2 = trace->ent;
  int32_t oldself = SV_GI(GW_self), oldother = SV_GI(GW_other);
  int32_t oldtemp = prvm_tempstrings.cursize;
  VM_StoreTraceGlobals(trace);
  SV_GF(GW_time) = static_cast<float>(sv.time);
  if (!SV_IsFree(e1) && !SV_IsFree(e2)) {
    bool ran1 = false;
    if (SV_EI(e1, EF_touch) && SV_EInt(e1, EF_solid) != SOLID_NOT) {
      SV_GI(GW_self) = SV_NumForEdict(e1);
      SV_GI(GW_other) = SV_NumForEdict(e2);
      SV_RunProgram(SV_EI(e1, EF_touch), "MC function self.touch is missing");
      ran1 = true;
    }
    // The first touch may have removed either entity, as a missile does when it explodes, so the
    // second runs only if both still exist.
    if (!(ran1 && (SV_IsFree(e1) || SV_IsFree(e2))) && SV_EI(e2, EF_touch) && SV_EInt(e2, EF_solid) != SOLID_NOT) {
      SV_GI(GW_self) = SV_NumForEdict(e2);
      SV_GI(GW_other) = SV_NumForEdict(e1);
      // The struck entity sees the plane from its own side, so normal and distance change sign: a
      // floor with normal (0,0,1) and distance 64 becomes (0,0,-1) and -64.
      const float* o = SV_EV(e2, EF_origin);
      float* endpos = SV_GV(GW_trace_endpos);
      float* normal = SV_GV(GW_trace_plane_normal);
      for (int c = 0; c < 3; c++) endpos[c] = o[c], normal[c] = -trace->plane.normal[c];
      SV_GF(GW_trace_plane_dist) = -trace->plane.dist;
      SV_GI(GW_trace_ent) = SV_NumForEdict(e1);
      const VmGlobalOffsets& g = prvm_current->globaloffsets;
      for (int ofs : {g.trace_nfstartcontents, g.trace_nfhitcontents, g.trace_nfhitm3surfaceflags})
        if (ofs >= 0) SV_GF(ofs) = 0;
      if (g.trace_nfhittexturename >= 0) SV_GI(g.trace_nfhittexturename) = 0;
      SV_RunProgram(SV_EI(e2, EF_touch), "MC function self.touch is missing");
    }
  }
  // Drops the temporary strings the touch functions made, so many impacts in one frame do not fill
  // the buffer.
  PRVM_RestoreTempStrings(oldtemp);
  SV_GI(GW_self) = oldself;
  SV_GI(GW_other) = oldother;
}

// The missile test comes first, so a flying missile that is also SOLID_TRIGGER still traces as
// MOVE_MISSILE.
int SV_MoveTypeTraceKind(VmEdict* e) {
  if (SV_EInt(e, EF_movetype) == MOVETYPE_FLYMISSILE) return MOVE_MISSILE;
  int solid = SV_EInt(e, EF_solid);
  if (solid == SOLID_TRIGGER || solid == SOLID_NOT) return MOVE_NOMONSTERS;
  return MOVE_NORMAL;
}

// Moves e as far along move as the trace allows. True means no touch function altered the new
// origin or velocity, not that the whole distance was covered; the trace tells that. False means
// the entity was redirected or the program ended, so a caller should not carry on with its old
// plan.
bool SV_MoveEntityByTrace(TraceResult* trace, VmEdict* e, const float move[3], bool failonbmodelstartsolid,
                          bool dolink) {
  float* origin = SV_EV(e, EF_origin);
  float start[3] = {origin[0], origin[1], origin[2]};
  float end[3] = {origin[0] + move[0], origin[1] + move[1], origin[2] + move[2]};
  int type = SV_MoveTypeTraceKind(e);
  int mask = SV_EdictHitContentsMask(e);
  *trace = SV_TraceHull(origin, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, type, e, mask);
  // Starting inside a brush, the entity is pushed out along the depth normal and traced again to
  // the same end. With bias 0 and a start_depth of -2 the push is 2 units. Leaving one brush can
  // enter another, hence the repeats, up to 11.
  if (trace->start_solid_brush_model && sv_gameplayfix_nudgeoutofsolid.integer) {
    int tries = 0;
    for (; tries < 11 && trace->start_solid_brush_model; tries++) {
      double push = sv_gameplayfix_nudgeoutofsolid_bias.value - trace->start_depth;
      for (int c = 0; c < 3; c++) origin[c] = static_cast<float>(origin[c] + push * trace->start_depth_normal[c]);
      *trace = SV_TraceHull(origin, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, type, e, mask);
    }
    if (trace->start_solid_brush_model) {
      for (int c = 0; c < 3; c++) origin[c] = start[c];
    }
  }
  // The origin is still the starting one here, so nothing needs relinking and no touch has run.
  if (trace->start_solid_brush_model && failonbmodelstartsolid) return true;
  for (int c = 0; c < 3; c++) origin[c] = static_cast<float>(trace->endpos[c]);
  // Taken after the move and before the touches, so the comparison at the end shows only what the
  // touch functions did.
  float neworigin[3] = {origin[0], origin[1], origin[2]};
  const float* v = SV_EV(e, EF_velocity);
  float oldvelocity[3] = {v[0], v[1], v[2]};
  SV_PlaceEdictInWorld(e);
  if (dolink) SV_LinkTouchEntities(e);
  if (!SV_ProgramIsCurrent()) return false;
  if (SV_EInt(e, EF_solid) != SOLID_NOT && trace->ent) {
    // An entity standing on something does not touch it again on each move that presses it down.
    bool resting = (SV_Flags(e) & FL_ONGROUND) && SV_EDICT_FIELD(e, EF_groundentity) == trace->ent;
    if (!resting) SV_TouchOnImpact(e, trace);
  }
  if (!SV_ProgramIsCurrent()) return false;
  origin = SV_EV(e, EF_origin);
  v = SV_EV(e, EF_velocity);
  return origin[0] == neworigin[0] && origin[1] == neworigin[1] && origin[2] == neworigin[2] &&
         v[0] == oldvelocity[0] && v[1] == oldvelocity[1] && v[2] == oldvelocity[2];
}

// Returns true if e would be stuck at its origin plus offset. When the spot is free it returns
// false and may also move the origin to a free place near the old one. It does not relink, so a
// caller that keeps the new origin has to do that.
bool SV_TestEntityPosition(VmEdict* e, const float offset[3]) {
  int mask = SV_EdictHitContentsMask(e);
  float* origin = SV_EV(e, EF_origin);
  const float* mins = SV_EV(e, EF_mins);
  const float* maxs = SV_EV(e, EF_maxs);
  float start[3] = {origin[0] + offset[0], origin[1] + offset[1], origin[2] + offset[2]};
  // Runs backwards, from the tested spot to the present origin, so one trace gives both the
  // contents at the spot and the nearest free place to where the entity was.
  TraceResult trace = SV_TraceHullForPosition(start, mins, maxs, origin, e, mask);
  if (trace.startcontents & mask) return true;
  Model* world = sv.worldmodel;
  bool sized = mins[0] != maxs[0] || mins[1] != maxs[1] || mins[2] != maxs[2];
  // On this world type the eight corners are also tested as points. A box without size is a single
  // point, which the trace has already covered.
  if (world && world->node_count > 0 && world->type == MODEL_M1BSP && sized) {
    float lo[3], hi[3];
    for (int c = 0; c < 3; c++) {
      lo[c] = start[c] + mins[c];
      hi[c] = start[c] + maxs[c];
      // Pulling each side in by 1/32 keeps a box that lies flush against a wall from counting as
      // stuck. Axes thinner than 1/16 are left as they are, since their sides would cross.
      if (maxs[c] - mins[c] >= 0.0625f) lo[c] += 0.03125f, hi[c] -= 0.03125f;
    }
    for (int i = 0; i < 8; i++) {
      float p[3] = {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
      if (SV_ContentsAtPoint(p) & mask) return true;
    }
  }
  // The tested spot is free. The way back toward the old origin can end
  // where a trace starting there counts as inside (a move may end exactly on
  // a face): the entity then goes to the free spot itself rather than
  // staying stuck while reported free.
  float endpos[3] = {static_cast<float>(trace.endpos[0]), static_cast<float>(trace.endpos[1]),
                     static_cast<float>(trace.endpos[2])};
  // The limit is on the squared distance, so 0.0001 means closer than 0.01 units. Such an entity
  // normally keeps its exact origin instead of drifting by rounding.
  double dx = trace.endpos[0] - origin[0], dy = trace.endpos[1] - origin[1], dz = trace.endpos[2] - origin[2];
  if (dx * dx + dy * dy + dz * dz < 0.0001) {
    if (SV_TraceHullForPosition(endpos, mins, maxs, endpos, e, mask).startsolid)
      for (int c = 0; c < 3; c++) origin[c] = start[c];
    return false;
  }
  // The end point is used only if a trace starting there is free; otherwise the tested spot,
  // already known to be free, is taken.
  TraceResult check = SV_TraceHullForPosition(endpos, mins, maxs, endpos, e, mask);
  if (check.startsolid) {
    Con_PrintFormat("SV_TestEntityPosition: trace.endpos detected to be in solid. NOT using it.\n");
    for (int c = 0; c < 3; c++) origin[c] = start[c];
    return false;
  }
  for (int c = 0; c < 3; c++) origin[c] = endpos[c];
  return false;
}

// Tells the program that e passed from one liquid to another, giving the old contents and then the
// new. True means its function ran; false means nothing changed or there is no function for it.
// The liquid_type field is not written here, and self stays set to e.
bool SV_NotifyContentsChange(VmEdict* e, int newcontents) {
  int32_t ofs = prvm_current->fieldoffsets.contentstransition;
  // The offset test must stand before the field read: a program without the field has a negative
  // offset.
  if (SV_EF(e, EF_liquid_type) == static_cast<float>(newcontents) || ofs < 0 || !e->fields[ofs].i) return false;
  SV_GF(OFS_PARM0) = SV_EF(e, EF_liquid_type);
  SV_GF(OFS_PARM1) = static_cast<float>(newcontents);
  SV_GI(GW_self) = SV_NumForEdict(e);
  SV_RunProgram(e->fields[ofs].i, "contentstransition: NULL function");
  return true;
}
