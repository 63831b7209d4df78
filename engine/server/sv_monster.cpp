// Monster movement: the program steps monsters a short way at a time. Owns
// the ground test under all four corners, the single step (walk, fly and
// swim), turning and stepping toward a heading, choosing a new heading
// toward a goal, and the move-to-goal builtin that ties them together.
#include <cmath>
#include <cstdlib>
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "vm/vm.h"
#include "vm/vm_builtins.h"

namespace {

// Both are bit masks, so a test passes when a single bit matches. 0xE covers three bits and 0x21
// covers two.
enum : int { CONTENTS_GROUND = 0x21, CONTENTS_LIQUID = 0xE };
constexpr int NO_HEADING = -1;

void CopyEnd(float out[3], const TraceResult& trace) {
  for (int c = 0; c < 3; c++) out[c] = static_cast<float>(trace.endpos[c]);
}

void SetOrigin(VmEdict* e, const float origin[3]) {
  for (int c = 0; c < 3; c++) SV_EF(e, EF_origin + c) = origin[c];
}

void LinkWithTouches(VmEdict* e) {
  SV_PlaceEdictInWorld(e);
  SV_LinkTouchEntities(e);
}

VmEdict* WorldEdict() { return prvm_current->edicts; }

// The floor makes negative angles wrap upward: -90 gives 270, and 360 gives 0.
float WrapAngle(float a) { return a - std::floor(a / 360.0f) * 360.0f; }

// The flying and swimming step: up to two tries, the first one nudging the
// height toward the enemy's.
bool StepFlyOrSwim(VmEdict* e, const float move[3], bool relink, bool noenemy) {
  VmEdict* enemy = SV_EDICT_FIELD(e, EF_enemy);
  float* origin = SV_EV(e, EF_origin);
  int mask = SV_EdictHitContentsMask(e);
  for (int attempt = 0; attempt < 2; attempt++) {
    float neworg[3] = {origin[0] + move[0], origin[1] + move[1], origin[2] + move[2]};
    // The nudge aims to keep the monster 30 to 40 units above its enemy: at 50 above it sinks 8,
    // at 10 it rises 8, and at 35 it keeps its height. The second try drops the nudge, so a
    // ceiling or floor that stops the height change doesn't stop the forward step.
    if (attempt == 0 && !noenemy && enemy != WorldEdict()) {
      float dz = origin[2] - SV_EF(enemy, EF_origin + 2);
      if (dz > 40) neworg[2] -= 8;
      if (dz < 30) neworg[2] += 8;
    }
    TraceResult trace = SV_TraceHull(origin, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), neworg, MOVE_NORMAL, e, mask);
    if (trace.fraction == 1) {
      float end[3];
      CopyEnd(end, trace);
      // A swimmer whose end point lies out of liquid is refused before its origin is written, so
      // nothing needs undoing.
      if ((SV_Flags(e) & FL_SWIM) && !(SV_ContentsAtPoint(end) & CONTENTS_LIQUID)) return false;
      SetOrigin(e, end);
      if (relink) LinkWithTouches(e);
      return true;
    }
    // Without an enemy there was no nudge, and a second try would repeat the same trace.
    if (noenemy || enemy == WorldEdict()) return false;
  }
  return false;
}

}  // namespace

// Works in two stages: a cheap point test one unit under each bottom corner, then, if a corner
// fails it, traces that accept uneven ground such as stairs. It reads the entity's current origin,
// so a caller testing a new place must write that origin first.
bool SV_GroundedAllCorners(VmEdict* e) {
  const float* origin = SV_EV(e, EF_origin);
  const float* mins = SV_EV(e, EF_mins);
  const float* maxs = SV_EV(e, EF_maxs);
  float lo[3], hi[3];
  for (int c = 0; c < 3; c++) lo[c] = origin[c] + mins[c], hi[c] = origin[c] + maxs[c];
  float bottom = lo[2];

  bool all_ground = true;
  for (int x = 0; x < 2 && all_ground; x++)
    for (int y = 0; y < 2 && all_ground; y++) {
      float point[3] = {x ? hi[0] : lo[0], y ? hi[1] : lo[1], bottom - 1};
      if (!(SV_ContentsAtPoint(point) & CONTENTS_GROUND)) all_ground = false;
    }
  if (all_ground) return true;

  // The traces reach two step heights down, which leaves room to find a corner lower than the
  // middle.
  float drop = 2 * sv_stepheight.value;
  int mask = SV_EdictHitContentsMask(e);
  float start[3] = {(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, bottom};
  float stop[3] = {start[0], start[1], bottom - drop};
  TraceResult trace = SV_TraceSegment(start, stop, MOVE_NOMONSTERS, e, mask);
  if (trace.fraction == 1) return false;
  double middle = trace.endpos[2];
  for (int x = 0; x < 2; x++)
    for (int y = 0; y < 2; y++) {
      start[0] = stop[0] = x ? hi[0] : lo[0];
      start[1] = stop[1] = y ? hi[1] : lo[1];
      trace = SV_TraceSegment(start, stop, MOVE_NOMONSTERS, e, mask);
      // Each corner must find a floor no more than one step height below the middle's. With a step
      // height of 18 and the middle floor at -4, a corner at -20 passes (16 lower) and one at -24
      // fails (20 lower). A corner higher than the middle passes.
      if (trace.fraction == 1 || middle - trace.endpos[2] > sv_stepheight.value) return false;
    }
  return true;
}

// Sweeps the hull down at the destination, from one step height above to one below, so a single
// trace handles stairs up, stairs down and level floor. On failure the origin is as it was on
// entry. With relink false the caller must link the entity itself.
bool SV_StepMove(VmEdict* e, const float move[3], bool relink, bool noenemy) {
  if (SV_Flags(e) & (FL_FLY | FL_SWIM)) return StepFlyOrSwim(e, move, relink, noenemy);

  float* origin = SV_EV(e, EF_origin);
  float step = sv_stepheight.value;
  float oldorg[3] = {origin[0], origin[1], origin[2]};
  float start[3] = {origin[0] + move[0], origin[1] + move[1], origin[2] + move[2] + step};
  float end[3] = {start[0], start[1], start[2] - 2 * step};
  int mask = SV_EdictHitContentsMask(e);
  TraceResult trace = SV_TraceHull(start, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, MOVE_NORMAL, e, mask);
  if (trace.startsolid) {
    // The raised start may be inside a low ceiling, so the sweep is tried again from the unraised
    // height.
    start[2] -= step;
    trace = SV_TraceHull(start, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, MOVE_NORMAL, e, mask);
    if (trace.startsolid) return false;
  }
  if (trace.fraction == 1) {
    // No floor was found within reach, so this is a ledge. Only a monster already marked as partly
    // supported may go over it, and it then loses its on-ground flag.
    if (!(SV_Flags(e) & FL_PARTIALGROUND)) return false;
    for (int c = 0; c < 3; c++) origin[c] += move[c];
    if (relink) LinkWithTouches(e);
    SV_SetFlags(e, SV_Flags(e) & ~FL_ONGROUND);
    return true;
  }
  float landed[3];
  CopyEnd(landed, trace);
  // The origin has to be stored before the corner test, which reads it from the entity.
  SetOrigin(e, landed);
  if (!SV_GroundedAllCorners(e)) {
    if (SV_Flags(e) & FL_PARTIALGROUND) {
      if (relink) LinkWithTouches(e);
      return true;
    }
    SetOrigin(e, oldorg);
    return false;
  }
  // Full support was found, so the mark that allows steps over ledges is taken away.
  SV_SetFlags(e, SV_Flags(e) & ~FL_PARTIALGROUND);
  VmEdict* ground = trace.ent ? trace.ent : WorldEdict();
  SV_EI(e, EF_groundentity) = SV_NumForEdict(ground);
  if (relink) LinkWithTouches(e);
  return true;
}

// Steps without linking, because the origin may still be put back, then links once at the end
// whether or not the step worked. The ideal yaw stays at the heading tried even after a failure.
bool SV_TryStepToward(VmEdict* e, float yaw, float distance) {
  SV_EF(e, EF_ideal_yaw) = yaw;
  changeyaw();
  double radians = yaw * 2 * M_PI / 360;
  float move[3] = {static_cast<float>(std::cos(radians) * distance), static_cast<float>(std::sin(radians) * distance),
                   0};
  float* origin = SV_EV(e, EF_origin);
  float oldorg[3] = {origin[0], origin[1], origin[2]};
  bool moved = SV_StepMove(e, move, false, false);
  if (moved) {
    // Not turned far enough yet: the step is undone but still counts.
    float delta = SV_EF(e, EF_angles + 1) - SV_EF(e, EF_ideal_yaw);
    // Differences of 315 and up are small turns across the wrap: 350 means 10 degrees and keeps
    // the step, while 60 undoes it.
    if (delta > 45 && delta < 315) SetOrigin(e, oldorg);
  }
  LinkWithTouches(e);
  return moved;
}

void SV_MarkPartialGround(VmEdict* e) { SV_SetFlags(e, SV_Flags(e) | FL_PARTIALGROUND); }

// Tries headings from best to worst and stops at the first that works: the diagonal toward the
// goal, the two axis headings, the old heading, a sweep of the eight compass headings, and last a
// full turn back.
void SV_ChaseDirection(VmEdict* e, VmEdict* goal, float distance) {
  // Truncates to a multiple of 45: an ideal yaw of 100 gives 90, and its turnaround is 270.
  float olddir = WrapAngle(45.0f * static_cast<float>(SV_TruncToInt(SV_EF(e, EF_ideal_yaw) / 45.0f)));
  float turnaround = WrapAngle(olddir - 180);
  float dx = SV_EF(goal, EF_origin) - SV_EF(e, EF_origin);
  float dy = SV_EF(goal, EF_origin + 1) - SV_EF(e, EF_origin + 1);
  float d[3] = {static_cast<float>(NO_HEADING), static_cast<float>(NO_HEADING), static_cast<float>(NO_HEADING)};
  // An offset of 10 units or less on an axis gives no heading for it, so the monster doesn't swing
  // about a goal it is almost level with.
  if (dx > 10) d[1] = 0;
  else if (dx < -10) d[1] = 180;
  if (dy > 10) d[2] = 90;
  else if (dy < -10) d[2] = 270;

  if (d[1] != NO_HEADING && d[2] != NO_HEADING) {
    // With the goal at dx 50 and dy -50, the headings are 0 and 270, and the diagonal is 315.
    float diagonal = d[1] == 0 ? (d[2] == 90 ? 45.0f : 315.0f) : (d[2] == 90 ? 135.0f : 225.0f);
    if (diagonal != turnaround && SV_TryStepToward(e, diagonal, distance)) return;
  }
  // The y heading goes first when y is the longer distance, and otherwise about half the time.
  if ((rand() & 1) || std::fabs(dy) > std::fabs(dx)) {
    float swap = d[1];
    d[1] = d[2];
    d[2] = swap;
  }
  for (int i = 1; i <= 2; i++)
    if (d[i] != NO_HEADING && d[i] != turnaround && SV_TryStepToward(e, d[i], distance)) return;
  if (olddir != NO_HEADING && SV_TryStepToward(e, olddir, distance)) return;
  if (rand() & 1) {
    for (int heading = 0; heading <= 315; heading += 45)
      if (heading != turnaround && SV_TryStepToward(e, static_cast<float>(heading), distance)) return;
  } else {
    for (int heading = 315; heading >= 0; heading -= 45)
      if (heading != turnaround && SV_TryStepToward(e, static_cast<float>(heading), distance)) return;
  }
  if (turnaround != NO_HEADING && SV_TryStepToward(e, turnaround, distance)) return;
  // The failed tries each overwrote the ideal yaw, so the old heading is put back.
  SV_EF(e, EF_ideal_yaw) = olddir;
  // A monster stuck without full support is marked, which lets SV_StepMove accept its later steps
  // with missing corners.
  if (!SV_GroundedAllCorners(e)) SV_MarkPartialGround(e);
}

// Tests box overlap after widening by distance. With the entity's upper x at 16 and a distance of
// 8, a goal whose lower x is 24 is in reach and one at 25 isn't.
bool SV_GoalWithinReach(VmEdict* e, VmEdict* goal, float distance) {
  for (int c = 0; c < 3; c++) {
    if (SV_EF(goal, EF_linked_mins + c) > SV_EF(e, EF_linked_maxs + c) + distance) return false;
    if (SV_EF(goal, EF_linked_maxs + c) < SV_EF(e, EF_linked_mins + c) - distance) return false;
  }
  return true;
}

void SV_MoveToGoal() {
  VmInstance* prog = prvm_current;
  VM_CheckParmCount(1, 1, "SV_MoveToGoal");
  VmEdict* e = PRVM_EdictNumChecked(SV_GI(SvGlobals::self), "sv_move", __LINE__);
  VmEdict* goal = SV_EdictRef(e, EF_goal_target, "sv_move", __LINE__);
  float distance = prog->globals[OFS_PARM0].f;
  if (!(SV_Flags(e) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
    prog->globals[OFS_RETURN].f = 0;
    return;
  }
  // Being near the goal ends the move only when the monster has an enemy.
  if (SV_EdictRef(e, EF_enemy, "sv_move", __LINE__) != WorldEdict() && SV_GoalWithinReach(e, goal, distance)) return;
  // About three calls in four first keep the present heading. The rest, and blocked steps, choose
  // a new one.
  if ((rand() & 3) != 1 && SV_TryStepToward(e, SV_EF(e, EF_ideal_yaw), distance)) return;
  SV_ChaseDirection(e, goal, distance);
}
