// Push movers: doors, platforms and trains move on their own clock and
// carry or shove what they touch; when something cannot get out of the way
// the whole push is undone and the mover's blocked function runs.
#include <cmath>
#include <initializer_list>
#include "core/console.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "model/collision.h"
#include "server/server.h"
#include "server/sv_phys.h"

// Moves a mover by one step of its own clock and takes along what rides it or ends up inside it.
// SV_RunPusherMovetype picks the step length, SV_PushMove puts the mover at its new place and goes
// through the nearby entities, and SV_PushOne and SV_InsidePusher move one entity and test the
// result. The candidate and moved lists are static, so one push must be done with them before
// another begins. Program code run along the way can end the program, so SV_ProgramIsCurrent is
// checked before entities are touched again.
static VmEdict* sv_push_touch[SV_MAX_TOUCHLIST];
static uint16_t sv_push_moved[SV_MAX_TOUCHLIST];

static void SV_Copy(float out[3], const float in[3]) { out[0] = in[0], out[1] = in[1], out[2] = in[2]; }
static float SV_Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Subtracts whole turns to bring each angle into 0 up to 360. Flooring handles negatives as well:
// -90 gives -90 + 360 = 270, and 450 gives 90.
static void SV_WrapAngles(float angles[3]) {
  for (int c = 0; c < 3; c++) angles[c] = angles[c] - std::floor(angles[c] / 360.0f) * 360.0f;
}

// An entity is left alone when its movetype is listed here or when either of the two owns the
// other. The world falls under this too, since SpawnServer gives it MOVETYPE_PUSH.
static bool SV_NeverPushed(VmEdict* check, VmEdict* pusher) {
  switch (SV_EInt(check, EF_movetype)) {
    case MOVETYPE_NONE:
    case MOVETYPE_PUSH:
    case MOVETYPE_NOCLIP:
    case MOVETYPE_FOLLOW:
    case MOVETYPE_PUSHLIKE:
      return true;
    default:
      break;
  }
  if (SV_EDICT_FIELD(check, EF_owner) == pusher) return true;
  if (SV_EDICT_FIELD(pusher, EF_owner) == check) return true;
  return false;
}

// Whether the entity, where it stands, is inside the mover's model placed by
// the mover's current origin and angles.
static bool SV_InsidePusher(VmEdict* check, VmEdict* pusher, Model* model, int mask) {
  const float* o = SV_EV(pusher, EF_origin);
  const float* a = SV_EV(pusher, EF_angles);
  Matrix4 matrix, inverse;
  Matrix4_CreateFromOriginAnglesScale(&matrix, o[0], o[1], o[2], a[0], a[1], a[2], 1);
  Matrix4_Invert_Simple(&inverse, &matrix);
  const float* origin = SV_EV(check, EF_origin);
  TraceResult trace;
  // Start and end are the same point, so nothing is swept and startsolid alone tells whether the
  // boxes overlap.
  Collision_TraceBoxModel(&trace, model, nullptr, nullptr, SV_EV(pusher, EF_mins), SV_EV(pusher, EF_maxs),
                          SUPERCONTENTS_BODY, &matrix, &inverse, origin, SV_EV(check, EF_mins),
                          SV_EV(check, EF_maxs), origin, mask);
  return trace.startsolid != 0;
}

// Moves an entity by push with the mover out of the way; false when a touch
// function moved the entity itself.
static bool SV_PushOne(VmEdict* pusher, VmEdict* check, const float push[3], TraceResult* trace) {
  float savesolid = SV_EF(pusher, EF_solid);
  // The mover already stands at its new place and may overlap the entity; left solid, it would
  // stop the entity's own trace.
  SV_EF(pusher, EF_solid) = SOLID_NOT;
  bool kept = SV_MoveEntityByTrace(trace, check, push, true, true);
  if (SV_ProgramIsCurrent()) SV_EF(pusher, EF_solid) = savesolid;
  return kept;
}

void SV_PushMove(VmEdict* pusher, float movetime) {
  float* velocity = SV_EV(pusher, EF_velocity);
  float* avelocity = SV_EV(pusher, EF_avelocity);
  if (velocity[0] == 0 && velocity[1] == 0 && velocity[2] == 0 && avelocity[0] == 0 && avelocity[1] == 0 &&
      avelocity[2] == 0) {
    // A mover at rest still needs its clock to run, or its nextthink would not come due.
    SV_EF(pusher, EF_localtime) += movetime;
    return;
  }
  int pushernum = SV_NumForEdict(pusher);
  float solidvalue = SV_EF(pusher, EF_solid);
  int solid = SV_TruncToInt(solidvalue);
  if (solid < SOLID_NOT || solid > SOLID_CORPSE) {
    Con_PrintFormat("SV_PushMove: entity #%i, unrecognized solid type %f\n", pushernum, solidvalue);
    return;
  }
  // Without solidity there is nothing to push: the mover simply goes, with no undo and no blocked
  // call.
  if (solid == SOLID_NOT || solid == SOLID_TRIGGER) {
    float* origin = SV_EV(pusher, EF_origin);
    float* angles = SV_EV(pusher, EF_angles);
    for (int c = 0; c < 3; c++) origin[c] += velocity[c] * movetime, angles[c] += avelocity[c] * movetime;
    SV_WrapAngles(angles);
    SV_EF(pusher, EF_localtime) += movetime;
    SV_PlaceEdictInWorld(pusher);
    return;
  }
  float indexvalue = SV_EF(pusher, EF_modelindex);
  int modelindex = SV_TruncToInt(indexvalue);
  if (modelindex < 1 || modelindex >= MAX_MODELS) {
    Con_PrintFormat("SV_PushMove: entity #%i has an invalid modelindex %f\n", pushernum, indexvalue);
    return;
  }
  Model* model = SV_ModelByIndex(modelindex);

  float move[3], amove[3];
  for (int c = 0; c < 3; c++) move[c] = velocity[c] * movetime, amove[c] = avelocity[c] * movetime;
  const float *bmins, *bmaxs;
  static const float kZero[3] = {0, 0, 0};
  // The search box must cover the model through the turn: the plain box for no turn, the yaw box
  // for a turn such as {0, 9, 0}, the fully rotated box once pitch or roll changes.
  if (amove[0] == 0 && amove[1] == 0 && amove[2] == 0) {
    bmins = model ? model->box_mins : kZero;
    bmaxs = model ? model->box_maxs : kZero;
  } else if (amove[0] == 0 && amove[2] == 0) {
    bmins = model ? model->yaw_box_mins : kZero;
    bmaxs = model ? model->yaw_box_maxs : kZero;
  } else {
    bmins = model ? model->rotated_box_mins : kZero;
    bmaxs = model ? model->rotated_box_maxs : kZero;
  }
  float mins[3], maxs[3];
  const float* porigin = SV_EV(pusher, EF_origin);
  for (int c = 0; c < 3; c++) {
    // Spans the start and end of the move with one unit of margin: origin 100, model -32 to 32 and
    // move 8 give 67 to 141.
    mins[c] = porigin[c] + bmins[c] + (move[c] < 0 ? move[c] : 0) - 1;
    maxs[c] = porigin[c] + bmaxs[c] + (move[c] > 0 ? move[c] : 0) + 1;
  }

  // Dotting an offset with the axes of the negated turn rotates it by the turn itself; the loop
  // below uses this to carry entities around the mover.
  float negated[3] = {-amove[0], -amove[1], -amove[2]};
  float forward[3], left[3], up[3];
  Math_AngleVectorsFLU(negated, forward, left, up);
  bool rotating = SV_EV(pusher, EF_angles)[0] != 0 || SV_EV(pusher, EF_angles)[1] != 0 ||
                  SV_EV(pusher, EF_angles)[2] != 0 || avelocity[0] != 0 || avelocity[1] != 0 || avelocity[2] != 0;

  float pushorig[3], pushang[3];
  // The mover takes its final place first and entities are tested against it there, so its old
  // state is kept in case one of them blocks.
  SV_Copy(pushorig, SV_EV(pusher, EF_origin));
  SV_Copy(pushang, SV_EV(pusher, EF_angles));
  float pushltime = SV_EF(pusher, EF_localtime);
  {
    float* origin = SV_EV(pusher, EF_origin);
    float* angles = SV_EV(pusher, EF_angles);
    for (int c = 0; c < 3; c++) origin[c] += move[c], angles[c] += amove[c];
    SV_EF(pusher, EF_localtime) += movetime;
  }
  SV_PlaceEdictInWorld(pusher);

  int count = SV_EntitiesInBox(mins, maxs, SV_MAX_TOUCHLIST, sv_push_touch);
  if (count > SV_MAX_TOUCHLIST) {
    Con_PrintFormat("SV_EntitiesInBox returned %i edicts, max was %i\n", count, SV_MAX_TOUCHLIST);
    count = SV_MAX_TOUCHLIST;
  }
  int nummoved = 0;
  VmEdict* blocker = nullptr;
  for (int i = 0; i < count && SV_ProgramIsCurrent(); i++) {
    VmEdict* check = sv_push_touch[i];
    if (SV_IsFree(check) || SV_NeverPushed(check, pusher)) continue;
    ServerEdictPrivate* p = SV_EdictPrivate(check);
    p->moved = 1;
    int mask = SV_EdictHitContentsMask(check);
    // A rider is carried even when it does not overlap the moved model, as on a platform going
    // down.
    bool rides = (SV_Flags(check) & FL_ONGROUND) && SV_EDICT_FIELD(check, EF_groundentity) == pusher;
    if (!rides && !SV_InsidePusher(check, pusher, model, mask)) continue;

    float push[3];
    const float* corigin = SV_EV(check, EF_origin);
    if (!rotating) {
      SV_Copy(push, move);
    } else {
      const float* neworigin = SV_EV(pusher, EF_origin);
      float org[3] = {corigin[0] - neworigin[0], corigin[1] - neworigin[1], corigin[2] - neworigin[2]};
      float turned[3] = {SV_Dot(org, forward), SV_Dot(org, left), SV_Dot(org, up)};
      // If a mover at the origin turns 90 degrees in yaw without translating, an entity at (10, 0,
      // 0) has turned = (0, 10, 0), so push is (-10, 10, 0).
      for (int c = 0; c < 3; c++) push[c] = move[c] + turned[c] - org[c];
    }
    // Saved before the first change, because the retries and the undo both start from here.
    SV_Copy(p->moved_from, corigin);
    SV_Copy(p->moved_fromangles, SV_EV(check, EF_angles));
    if (nummoved < SV_MAX_TOUCHLIST) sv_push_moved[nummoved++] = static_cast<uint16_t>(SV_NumForEdict(check));

    // These bodies are placed without a trace and skip the overlap test, so they cannot become the
    // blocker.
    if (SV_EInt(check, EF_movetype) == MOVETYPE_ENGINEPHYSICS) {
      float* o = SV_EV(check, EF_origin);
      for (int c = 0; c < 3; c++) o[c] += push[c];
      SV_PlaceEdictInWorld(check);
      SV_LinkTouchEntities(check);
      continue;
    }

    TraceResult trace;
    bool kept = SV_PushOne(pusher, check, push, &trace);
    if (!SV_ProgramIsCurrent()) return;
    // Turns the entity only as far as its move got: a fraction of 0.5 with a 10 degree turn adds
    // 5.
    SV_EV(check, EF_angles)[1] += static_cast<float>(trace.fraction) * amove[1];
    if (!kept) continue;
    if (SV_EInt(check, EF_movetype) != MOVETYPE_WALK) {
      // Anything but a walker loses its ground flag if it stopped short or no longer stands on the
      // mover.
      bool stillrides = trace.fraction == 1 && (SV_Flags(check) & FL_ONGROUND) &&
                        SV_EDICT_FIELD(check, EF_groundentity) == pusher;
      if (!stillrides) SV_SetFlags(check, SV_Flags(check) & ~FL_ONGROUND);
    }
    if (!SV_InsidePusher(check, pusher, model, mask)) continue;

    bool freed = false, moveditself = false;
    // Still stuck, so try again from the saved place with a little more and then a little less: a
    // push of 10 becomes 11, then 9.
    for (float scale : {1.1f, 0.9f}) {
      p = SV_EdictPrivate(check);
      SV_Copy(SV_EV(check, EF_origin), p->moved_from);
      SV_Copy(SV_EV(check, EF_angles), p->moved_fromangles);
      float retry[3] = {push[0] * scale, push[1] * scale, push[2] * scale};
      kept = SV_PushOne(pusher, check, retry, &trace);
      if (!SV_ProgramIsCurrent()) return;
      if (!kept) {
        moveditself = true;
        break;
      }
      if (!SV_InsidePusher(check, pusher, model, mask)) {
        freed = true;
        break;
      }
    }
    if (freed || moveditself) continue;

    float* cmins = SV_EV(check, EF_mins);
    float* cmaxs = SV_EV(check, EF_maxs);
    if (cmins[0] == cmaxs[0]) continue;
    int csolid = SV_EInt(check, EF_solid);
    // Non-solid things do not block. Their box shrinks to a point, mins of (-16, -16, -24) making
    // both corners (0, 0, -24), and the width test above lets them pass from then on.
    if (csolid == SOLID_NOT || csolid == SOLID_TRIGGER) {
      cmins[0] = cmins[1] = 0;
      SV_Copy(cmaxs, cmins);
      continue;
    }
    blocker = check;
    break;
  }
  if (!SV_ProgramIsCurrent()) return;

  if (blocker) {
    SV_Copy(SV_EV(pusher, EF_origin), pushorig);
    SV_Copy(SV_EV(pusher, EF_angles), pushang);
    // The clock goes back with the position, so a blocked mover has not used up the time and does
    // not reach its think early.
    SV_EF(pusher, EF_localtime) = pushltime;
    SV_PlaceEdictInWorld(pusher);
    for (int i = 0; i < nummoved; i++) {
      VmEdict* ed = prvm_current->edicts + sv_push_moved[i];
      ServerEdictPrivate* p = SV_EdictPrivate(ed);
      SV_Copy(SV_EV(ed, EF_origin), p->moved_from);
      SV_Copy(SV_EV(ed, EF_angles), p->moved_fromangles);
      SV_PlaceEdictInWorld(ed);
    }
    if (SV_EI(pusher, EF_blocked)) {
      // The blocked function runs after the undo, with self as the mover and other as the entity
      // in the way.
      SV_GI(GW_self) = pushernum;
      SV_GI(GW_other) = SV_NumForEdict(blocker);
      SV_RunProgram(SV_EI(pusher, EF_blocked), "MC function self.blocked is missing");
      if (!SV_ProgramIsCurrent()) return;
    }
  }
  SV_WrapAngles(SV_EV(pusher, EF_angles));
}

void SV_RunPusherMovetype(VmEdict* pusher) {
  double localtime = SV_EF(pusher, EF_localtime);
  double thinktime = SV_EF(pusher, EF_nextthink);
  double movetime = sv.frametime;
  // Ends the step at the think time: localtime 2.0, nextthink 2.05 and a frame of 0.1 give 0.05. A
  // nextthink already passed gives 0, so the mover stays put.
  if (thinktime < localtime + sv.frametime) movetime = thinktime - localtime > 0 ? thinktime - localtime : 0;
  if (movetime != 0) SV_PushMove(pusher, static_cast<float>(movetime));
  if (!SV_ProgramIsCurrent()) return;
  if (thinktime > localtime && thinktime <= SV_EF(pusher, EF_localtime)) {
    // Cleared before the call, so that the think function can set a new time.
    SV_EF(pusher, EF_nextthink) = 0;
    SV_GF(GW_time) = static_cast<float>(sv.time);
    SV_GI(GW_self) = SV_NumForEdict(pusher);
    SV_GI(GW_other) = 0;
    SV_RunProgram(SV_EI(pusher, EF_think), "MC function self.think is missing");
  }
}
