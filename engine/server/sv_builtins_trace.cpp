// The server builtins that trace lines and boxes through the world, predict
// a tossed entity's path, read point contents, test and find the ground,
// step a monster, aim and search a radius.
#include <cmath>
#include <cstdint>
#include <cstring>
#include "core/console.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm.h"
#include "vm/vm_builtins.h"
#include "vm/vm_builtins_local.h"

namespace {

// Answers script questions about the world's geometry and moves entities against it. The trace
// builtins read their arguments, run a server trace and leave the outcome in the program's trace
// globals, while the others answer through the return slot. Several write a default answer first
// and replace it only on success, so an early return still gives the script a defined result. Some
// act on the entity named by the self global, and those that move it work on its live fields.
enum : int { COST_TRACE = 30, COST_TOSS = 600, CONTENTS_SOLID_BODY = 33 };

// The number in self comes from the script, so it goes through the checked lookup.
VmEdict* SelfEdict() { return PRVM_EdictNumChecked(SV_GI(SvGlobals::self), "svvm_cmds", __LINE__); }
VmEdict* WorldEdict() { return prvm_current->edicts; }

// Infinity or NaN: every exponent bit set.
bool NotFinite(float value) {
  uint32_t bits;
  // Copying the bits avoids reading a float through an integer pointer. 1.0f has the bits
  // 0x3F800000, which do not fill the mask, so it counts as finite.
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7F800000u) == 0x7F800000u;
}

bool AnyNotFinite(const float a[3], const float b[3]) {
  for (int c = 0; c < 3; c++)
    if (NotFinite(a[c]) || NotFinite(b[c])) return true;
  return false;
}

// World and free entities are refused with a warning naming the action.
bool Usable(VmEdict* e, const char* builtin, const char* verb) {
  if (e == WorldEdict()) {
    VM_ReportWarning("%s: can not %s world entity\n", builtin, verb);
    return false;
  }
  if (SV_IsFree(e)) {
    VM_ReportWarning("%s: can not %s free entity\n", builtin, verb);
    return false;
  }
  return true;
}

// A zero vector is left as it is, since dividing by its length would give NaN.
void Normalize(float v[3]) {
  double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (length == 0) return;
  for (int c = 0; c < 3; c++) v[c] = static_cast<float>(v[c] / length);
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Finishes a drop after the caller has set the new origin: the entity is linked again at that
// place, marked as on the ground and given a ground entity. A null ground is recorded as the
// world.
void SetDropped(VmEdict* e, VmEdict* ground, bool suspended) {
  SV_PlaceEdictInWorld(e);
  SV_SetFlags(e, SV_Flags(e) | FL_ONGROUND);
  SV_EI(e, EF_groundentity) = SV_NumForEdict(ground ? ground : WorldEdict());
  if (suspended) SV_EdictPrivate(e)->suspendedinair = 1;
}

// Shared scratch list for findradius. Each call overwrites it, so nothing may keep using its
// entries afterwards.
VmEdict* sv_findradius_list[SV_MAX_TOUCHLIST];

}  // namespace

void VM_SV_traceline() {
  VM_CheckParmCount(4, 8, "VM_SV_traceline");
  // Traces are charged extra against the program's budget, because their work does not show in its
  // instruction count.
  VM_AddBuiltinCost(COST_TRACE);
  float start[3], end[3];
  VM_VectorArg(0, start);
  VM_VectorArg(1, end);
  int type = VM_IntArg(2);
  VmEdict* ent = SV_EDICT_ARG(3);
  // An infinite or NaN end point stops the program with an error that prints the arguments, before
  // it can reach the collision code.
  if (AnyNotFinite(start, end))
    prvm_current->Error("%s: NAN errors detected in traceline('%f %f %f', '%f %f %f', %i, entity %i)\n",
                        prvm_current->name, start[0], start[1], start[2], end[0], end[1], end[2], type,
                        SV_NumForEdict(ent));
  // The entity passed in also decides which contents the line hits, through its hit mask.
  TraceResult trace = SV_TraceSegment(start, end, type, ent, SV_EdictHitContentsMask(ent));
  VM_StoreTraceGlobals(&trace);
}

void VM_SV_tracebox() {
  VM_CheckParmCount(6, 8, "VM_SV_tracebox");
  VM_AddBuiltinCost(COST_TRACE);
  float start[3], mins[3], maxs[3], end[3];
  VM_VectorArg(0, start);
  VM_VectorArg(1, mins);
  VM_VectorArg(2, maxs);
  VM_VectorArg(3, end);
  int type = VM_IntArg(4);
  VmEdict* ent = SV_EDICT_ARG(5);
  if (AnyNotFinite(start, end))
    prvm_current->Error(
        "%s: NAN errors detected in tracebox('%f %f %f', '%f %f %f', '%f %f %f', '%f %f %f', %i, entity %i)\n",
        prvm_current->name, start[0], start[1], start[2], mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2],
        end[0], end[1], end[2], type, SV_NumForEdict(ent));
  TraceResult trace = SV_TraceHull(start, mins, maxs, end, type, ent, SV_EdictHitContentsMask(ent));
  VM_StoreTraceGlobals(&trace);
}

// Predicts a toss by really moving the entity's fields step by step and putting them back at the
// end. Each step is 0.05 seconds, so the 200 steps cover at most 10 seconds of flight.
void VM_SV_tracetoss() {
  VM_CheckParmCount(2, 2, "VM_SV_tracetoss");
  VM_AddBuiltinCost(COST_TOSS);
  VmEdict* e = SV_EDICT_ARG(0);
  if (e == WorldEdict()) {
    VM_ReportWarning("tracetoss: can not use world entity\n");
    return;
  }
  SV_EDICT_ARG(1);  // checked only
  // Holds origin, velocity, angles and avelocity in that order, three floats each. The restore
  // loop relies on the same layout.
  float saved[12];
  for (int c = 0; c < 3; c++) {
    saved[c] = SV_EF(e, EF_origin + c);
    saved[3 + c] = SV_EF(e, EF_velocity + c);
    saved[6 + c] = SV_EF(e, EF_angles + c);
    saved[9 + c] = SV_EF(e, EF_avelocity + c);
  }
  int32_t gravity_field = prvm_current->fieldoffsets.gravity;
  float factor = SV_OptionalFloat(e, gravity_field);
  // A missing or zero gravity field means normal gravity.
  if (factor == 0) factor = 1;
  // Half the speed gained in one step. With sv_gravity at 800 and factor 1 it is 20, so a full
  // step adds 40.
  float halfstep = sv_gravity.value * 0.025f * factor;
  // These point into the entity's own fields, so changes made through them are seen by
  // SV_SanitizeVelocity and must be undone below.
  float* origin = SV_EV(e, EF_origin);
  float* velocity = SV_EV(e, EF_velocity);
  TraceResult trace{};
  for (int i = 0; i < 200; i++) {
    SV_SanitizeVelocity(e);
    // Half of the gravity is applied before the move and half after it, so the move uses the speed
    // at the middle of the step and follows the curve more closely.
    velocity[2] -= halfstep;
    for (int c = 0; c < 3; c++) SV_EF(e, EF_angles + c) += SV_EF(e, EF_avelocity + c) * 0.05f;
    float end[3];
    for (int c = 0; c < 3; c++) end[c] = origin[c] + velocity[c] * 0.05f;
    trace = SV_TraceHull(origin, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, MOVE_NORMAL, e,
                         SV_EdictHitContentsMask(e));
    for (int c = 0; c < 3; c++) origin[c] = static_cast<float>(trace.endpos[c]);
    velocity[2] -= halfstep;
    // The first hit ends the flight. If nothing is hit, the stored trace is that of the last step,
    // with a fraction of 1.
    if (trace.fraction < 1) break;
  }
  // Without this the script would find its entity at the predicted landing point.
  for (int c = 0; c < 3; c++) {
    SV_EF(e, EF_origin + c) = saved[c];
    SV_EF(e, EF_velocity + c) = saved[3 + c];
    SV_EF(e, EF_angles + c) = saved[6 + c];
    SV_EF(e, EF_avelocity + c) = saved[9 + c];
  }
  VM_StoreTraceGlobals(&trace);
}

void VM_SV_pointcontents() {
  VM_CheckParmCount(1, 1, "VM_SV_pointcontents");
  float point[3];
  VM_VectorArg(0, point);
  // The contents found are converted to the contents numbers scripts use before they are returned.
  VM_ReturnFloat(static_cast<float>(SV_M1ContentsFromSuperContents(SV_ContentsAtPoint(point))));
}

void VM_SV_checkbottom() {
  VM_CheckParmCount(1, 1, "VM_SV_checkbottom");
  VM_ReturnFloat(SV_GroundedAllCorners(SV_EDICT_ARG(0)) ? 1.0f : 0.0f);
}

// Drops self onto whatever lies within 256 units below it. Returns 1 when it was placed and 0 when
// it was not.
void VM_SV_droptofloor() {
  VM_CheckParmCount(0, 2, "VM_SV_droptofloor");
  VM_ReturnFloat(0);
  VmEdict* e = SelfEdict();
  if (!Usable(e, "droptofloor", "modify")) return;
  float* origin = SV_EV(e, EF_origin);
  float end[3] = {origin[0], origin[1], origin[2] - 256};
  if (sv_gameplayfix_droptofloorstartsolid_nudgetocorrect.integer) SV_FreeStuckEntity(e);
  float* mins = SV_EV(e, EF_mins);
  float* maxs = SV_EV(e, EF_maxs);
  TraceResult trace = SV_TraceHull(origin, mins, maxs, end, MOVE_NORMAL, e, SV_EdictHitContentsMask(e));
  // The box starts inside something solid. With the fix enabled, a thin line from the middle of
  // the box's bottom face is tried instead, as it may fit where the box does not.
  if (trace.startsolid && sv_gameplayfix_droptofloorstartsolid.integer) {
    // For mins -16 -16 -24 and maxs 16 16 32 this is 0 0 -24.
    float offset[3] = {(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, mins[2]};
    float start[3] = {origin[0] + offset[0], origin[1] + offset[1], origin[2] + offset[2]};
    TraceResult line = SV_TraceSegment(start, end, MOVE_NORMAL, e, SV_EdictHitContentsMask(e));
    // Even the line starts in solid, so the entity is nudged free where possible and counted as
    // standing on the world.
    if (line.startsolid) {
      if (developer.integer)
        Con_DevPrintFormat("droptofloor at %f %f %f - COULD NOT FIX BADLY PLACED ENTITY\n", origin[0], origin[1],
                           origin[2]);
      SV_FreeStuckEntity(e);
      SetDropped(e, WorldEdict(), false);
      VM_ReturnFloat(1);
    } else if (line.fraction < 1) {
      if (developer.integer)
        Con_DevPrintFormat("droptofloor at %f %f %f - FIXED BADLY PLACED ENTITY\n", origin[0], origin[1], origin[2]);
      // The line ended at the bottom of the box, so the offset is taken off to get back to the
      // origin: an end height of -100 with offset -24 gives -76.
      for (int c = 0; c < 3; c++) origin[c] = static_cast<float>(line.endpos[c]) - offset[c];
      SV_FreeStuckEntity(e);
      SetDropped(e, line.ent, true);
      VM_ReturnFloat(1);
    }
    return;
  }
  // Nothing was hit in the whole 256 units, so the entity stays where it is and the answer remains
  // 0.
  if (trace.fraction == 1) return;
  for (int c = 0; c < 3; c++) origin[c] = static_cast<float>(trace.endpos[c]);
  // The entity that was hit becomes the ground, and the drop is also noted as suspendedinair in
  // the private record.
  SetDropped(e, trace.ent, true);
  VM_ReturnFloat(1);
}

void VM_SV_walkmove() {
  VM_CheckParmCount(2, 3, "VM_SV_walkmove");
  VM_ReturnFloat(0);
  VmEdict* e = SelfEdict();
  if (!Usable(e, "walkmove", "modify")) return;
  // Only an entity that stands on the ground, flies or swims can take a step; others get 0.
  if (!(SV_Flags(e) & (FL_ONGROUND | FL_FLY | FL_SWIM))) return;
  // Yaw is given in degrees. A yaw of 90 with distance 10 gives a move of about 0 10 0.
  double yaw = VM_FloatArg(0) * M_PI * 2 / 360;
  float distance = VM_FloatArg(1);
  float move[3] = {static_cast<float>(std::cos(yaw) * distance), static_cast<float>(std::sin(yaw) * distance), 0};
  // The step may run touch functions, which change both.
  VmFunction* oldfunction = prvm_current->xfunction;
  int32_t oldself = SV_GI(SvGlobals::self);
  bool moved = SV_StepMove(e, move, true, false);
  prvm_current->xfunction = oldfunction;
  SV_GI(SvGlobals::self) = oldself;
  // Written again after the step, since touch functions run in between can leave their own value
  // in the return slot.
  VM_ReturnFloat(moved ? 1.0f : 0.0f);
}

// Returns the direction a shot should take: v_forward, or that direction tilted up or down towards
// a target close to the line of fire.
void VM_SV_aim() {
  VM_CheckParmCount(2, 2, "VM_SV_aim");
  float forward[3] = {SV_GF(SvGlobals::v_forward), SV_GF(SvGlobals::v_forward + 1), SV_GF(SvGlobals::v_forward + 2)};
  // The plain forward vector is the answer for every early return below.
  VM_ReturnVector(forward);
  if (sv_aim.value >= 1) return;
  VmEdict* shooter = SV_EDICT_ARG(0);
  if (!Usable(shooter, "aim", "use")) return;

  // The shot is taken to start 20 units above the shooter's origin.
  float start[3] = {SV_EF(shooter, EF_origin), SV_EF(shooter, EF_origin + 1), SV_EF(shooter, EF_origin + 2) + 20};
  float end[3];
  for (int c = 0; c < 3; c++) end[c] = start[c] + forward[c] * 2048;
  TraceResult trace = SV_TraceSegment(start, end, MOVE_NORMAL, shooter, CONTENTS_SOLID_BODY);
  int shooter_team = SV_EInt(shooter, SvFields::team);
  // Something that takes aimed damage and is not a teammate is already straight ahead, so no
  // correction is needed.
  if (trace.ent && SV_EInt(trace.ent, SvFields::damage_mode) == 2 &&
      (!teamplay.integer || shooter_team <= 0 || shooter_team != SV_EInt(trace.ent, SvFields::team)))
    return;

  // sv_aim is the cosine of the widest angle allowed. A value of 0.93 accepts targets up to about
  // 21.6 degrees off, and each accepted target raises the bar for the next.
  float bestdist = sv_aim.value;
  VmEdict* best = nullptr;
  for (int i = 1; i < prvm_current->num_edicts; i++) {
    VmEdict* check = prvm_current->edicts + i;
    VM_AddBuiltinCost(1);
    if (SV_EInt(check, SvFields::damage_mode) != 2 || check == shooter) continue;
    if (teamplay.integer && shooter_team > 0 && shooter_team == SV_EInt(check, SvFields::team)) continue;
    float dir[3];
    // Aims at the middle of the candidate's box, not at its origin.
    for (int c = 0; c < 3; c++)
      end[c] = SV_EF(check, EF_origin + c) + 0.5f * (SV_EF(check, EF_mins + c) + SV_EF(check, EF_maxs + c));
    for (int c = 0; c < 3; c++) dir[c] = end[c] - start[c];
    Normalize(dir);
    float dist = Dot(dir, forward);
    // The cheap angle test comes first, so a trace is spent only on candidates at least as good as
    // the best so far.
    if (dist < bestdist) continue;
    trace = SV_TraceSegment(start, end, MOVE_NORMAL, shooter, CONTENTS_SOLID_BODY);
    // The line must reach the candidate itself; one behind a wall or another body is passed over.
    if (trace.ent == check) {
      bestdist = dist;
      best = check;
    }
  }
  if (!best) return;
  float d[3];
  for (int c = 0; c < 3; c++) d[c] = SV_EF(best, EF_origin + c) - SV_EF(shooter, EF_origin + c);
  float dist = Dot(d, forward);
  // Takes the heading from forward and only the height from the target. With forward 1 0 0 and the
  // target at 100 10 20, the distance is 100 and the answer is 100 0 20, normalized to about 0.98
  // 0 0.2.
  float answer[3] = {forward[0] * dist, forward[1] * dist, d[2]};
  Normalize(answer);
  VM_ReturnVector(answer);
}

// Links the entities within the radius into a chain through one of their fields and returns the
// first. The optional third argument selects the field to use instead of chain.
void VM_SV_findradius() {
  VM_CheckParmCount(2, 3, "VM_SV_findradius");
  VmInstance* prog = prvm_current;
  int32_t chainfield = prog->argc >= 3 ? VM_HandleArg(2) : prog->fieldoffsets.chain;
  // Entity 0, the world, is the result for an empty search and also ends each chain.
  prog->globals[OFS_RETURN].i = 0;
  // An offset past the entity's fields would write outside it: refused as missing.
  if (chainfield < 0 || chainfield >= prog->entityfields) {
    prog->Error("VM_findchain: %s doesnt have the specified chain field !", prog->name);
    return;
  }
  float origin[3];
  VM_VectorArg(0, origin);
  float radius = VM_FloatArg(1);
  float lo[3], hi[3];
  // The search box is one unit larger on every side than the radius, and the exact distance is
  // tested per entity below.
  for (int c = 0; c < 3; c++) lo[c] = origin[c] - (radius + 1), hi[c] = origin[c] + (radius + 1);
  int count = SV_EntitiesInBox(lo, hi, SV_MAX_TOUCHLIST, sv_findradius_list);
  // The count can be larger than the list, so it is cut to the entries that exist before the loop
  // reads them.
  if (count > SV_MAX_TOUCHLIST) {
    Con_PrintFormat("SV_EntitiesInBox returned %i edicts, max was %i\n", count, SV_MAX_TOUCHLIST);
    count = SV_MAX_TOUCHLIST;
  }
  int32_t head = 0;
  for (int i = 0; i < count; i++) {
    VmEdict* e = sv_findradius_list[i];
    VM_AddBuiltinCost(1);
    // Entities that are not solid are left out unless sv_gameplayfix_blowupfallenzombies is set.
    if (SV_EInt(e, EF_solid) == SOLID_NOT && !sv_gameplayfix_blowupfallenzombies.integer) continue;
    float offset[3];
    for (int c = 0; c < 3; c++) {
      offset[c] = origin[c] - SV_EF(e, EF_origin + c);
      float lo_c = SV_EF(e, EF_mins + c), hi_c = SV_EF(e, EF_maxs + c);
      // Measures to the nearest point of the box, or else to its centre. For a box from -16 to 16
      // and a point 50 away on this axis, the nearest point leaves 34, and a point within the
      // box's span leaves 0.
      if (sv_gameplayfix_findradiusdistancetobox.integer)
        offset[c] -= offset[c] < lo_c ? lo_c : (offset[c] > hi_c ? hi_c : offset[c]);
      else
        offset[c] -= (lo_c + hi_c) * 0.5f;
    }
    // Compares squares to avoid a square root. An entity at exactly the radius is not included.
    if (Dot(offset, offset) < radius * radius) {
      // Each match is put in front of the chain, so finding 3, 7 and 9 in that order yields 9, 7,
      // 3 and then 0.
      e->fields[chainfield].i = head;
      head = SV_NumForEdict(e);
    }
  }
  prog->globals[OFS_RETURN].i = head;
}
