// Toss, bounce, step and follow movetypes: projectiles, gibs and items fly,
// slide and bounce until they rest; monsters fall with the step movetype;
// followers ride their aim entity; the liquid around such entities is kept
// current and splashes are heard.
#include <cmath>
#include "core/console.h"
#include "core/mathlib.h"
#include "server/server.h"
#include "server/sv_phys.h"

// Moves entities that fly, fall or ride on another entity, one frame of sv.frametime at a time.
// The toss path first asks whether the entity still rests on its ground, then applies gravity and
// spin and traces its flight in at most five passes, deflecting the velocity at impacts. The step
// path falls through SV_FlyMove, thinks, and refreshes the liquid fields after movement.
// FL_ONGROUND, groundentity and suspendedinair carry the resting state between frames. Touch and
// think functions run in between and may free the entity or release the program, after which
// pointers held here must not be used.
static void SV_Copy(float out[3], const float in[3]) { out[0] = in[0], out[1] = in[1], out[2] = in[2]; }
static float SV_Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The absolute box of an entity without the enlargement that linking adds.
static void SV_RestingBox(VmEdict* e, float mins[3], float maxs[3]) {
  // Takes 1 unit off each side, and 15 in x and y for FL_ITEM entities. An item linked from x 85
  // to 147 gives 100 to 132, while its z sides lose 1 each.
  const float* lmins = SV_EV(e, EF_linked_mins);
  const float* lmaxs = SV_EV(e, EF_linked_maxs);
  float grow = (SV_Flags(e) & FL_ITEM) ? 15.0f : 1.0f;
  for (int c = 0; c < 3; c++) {
    float g = c == 2 ? 1.0f : grow;
    mins[c] = lmins[c] + g;
    maxs[c] = lmaxs[c] - g;
  }
}

// Equal faces count as contact: a box whose bottom is at z 24 touches one whose top is at 24. A
// gap on a single axis is enough to part them.
static bool SV_BoxesTouch(VmEdict* a, VmEdict* b) {
  float amins[3], amaxs[3], bmins[3], bmaxs[3];
  SV_RestingBox(a, amins, amaxs);
  SV_RestingBox(b, bmins, bmaxs);
  for (int c = 0; c < 3; c++)
    if (amins[c] > bmaxs[c] || amaxs[c] < bmins[c]) return false;
  return true;
}

static bool SV_IsWaterOrSlime(int code) { return code == M1_CONTENTS_WATER || code == M1_CONTENTS_SLIME; }

void SV_CheckTossWater(VmEdict* e) {
  int code = SV_M1ContentsFromSuperContents(SV_ContentsAtPoint(SV_EV(e, EF_origin)));
  float type = SV_EF(e, EF_liquid_type);
  // Type 0 means no contents were stored yet. The first code is recorded without notice or splash,
  // so an entity whose first check falls in water stays silent.
  if (type == 0) {
    SV_EF(e, EF_liquid_type) = static_cast<float>(code);
    SV_EF(e, EF_liquid_depth) = 1;
    return;
  }
  if (type != static_cast<float>(code)) SV_NotifyContentsChange(e, code);
  if (!SV_ProgramIsCurrent()) return;
  int oldcode = SV_TruncToInt(type);
  // Only a crossing between water or slime and something else splashes; water to slime is silent.
  // An empty sound string turns the splash off.
  if (sv_sound_watersplash.string && sv_sound_watersplash.string[0] &&
      SV_IsWaterOrSlime(oldcode) != SV_IsWaterOrSlime(code))
    SV_StartSound(e, 0, sv_sound_watersplash.string, 255, 1);
  // Depth is 1 or 0 because a single point is tested, not the height of the body. Codes from -2 up
  // are stored as empty, whatever they were.
  if (code < -2) {
    SV_EF(e, EF_liquid_type) = static_cast<float>(code);
    SV_EF(e, EF_liquid_depth) = 1;
  } else {
    SV_EF(e, EF_liquid_type) = M1_CONTENTS_EMPTY;
    SV_EF(e, EF_liquid_depth) = 0;
  }
}

// The resting check of a tossed entity on the ground: true when it stays.
static bool SV_TossStaysAtRest(VmEdict* e) {
  if (!(SV_Flags(e) & FL_ONGROUND)) return false;
  // An entity pushed upward must lose its ground flag here, or the returns below would hold it in
  // place.
  if (SV_EV(e, EF_velocity)[2] >= 0.03125f && sv_gameplayfix_upwardvelocityclearsongroundflag.integer) {
    SV_SetFlags(e, SV_Flags(e) & ~FL_ONGROUND);
    return false;
  }
  VmEdict* ground = SV_EDICT_FIELD(e, EF_groundentity);
  if (ground == prvm_current->edicts) return true;
  if (!sv_gameplayfix_noairborncorpse.integer) return true;
  ServerEdictPrivate* p = SV_EdictPrivate(e);
  // The SOLID_BSP entity it lay on was freed. With groundentity set to the world, the test above
  // succeeds in later frames, so with allowsuspendeditems the entity hangs where it is; without
  // it, the move runs now.
  if (p->suspendedinair && SV_IsFree(ground)) {
    SV_EI(e, EF_groundentity) = 0;
    return sv_gameplayfix_noairborncorpse_allowsuspendeditems.integer != 0;
  }
  // Once the ground entity has moved away and the boxes part, the entity falls again.
  return SV_BoxesTouch(e, ground);
}

// Both velocities are zeroed, or old speed and spin would come back when the entity next leaves
// the ground. A null ground is stored as 0, the world.
static void SV_ComeToRest(VmEdict* e, VmEdict* ground) {
  SV_SetFlags(e, SV_Flags(e) | FL_ONGROUND);
  SV_EI(e, EF_groundentity) = ground ? SV_NumForEdict(ground) : 0;
  float* v = SV_EV(e, EF_velocity);
  float* av = SV_EV(e, EF_avelocity);
  v[0] = v[1] = v[2] = 0;
  av[0] = av[1] = av[2] = 0;
}

void SV_RunTossMovetype(VmEdict* e) {
  if (SV_TossStaysAtRest(e)) return;
  ServerEdictPrivate* p = SV_EdictPrivate(e);
  p->suspendedinair = 0;
  SV_SanitizeVelocity(e);
  int movetype = SV_EInt(e, EF_movetype);
  float frametime = static_cast<float>(sv.frametime);
  float* v = SV_EV(e, EF_velocity);
  // The flying types and BOUNCEMISSILE keep their vertical speed. With gravity 800, scale 1 and a
  // frame of 0.05 s, v[2] drops by 40.
  if (movetype == MOVETYPE_TOSS || movetype == MOVETYPE_BOUNCE)
    v[2] -= SV_GravityScale(e) * sv_gravity.value * frametime;
  float* angles = SV_EV(e, EF_angles);
  const float* av = SV_EV(e, EF_avelocity);
  for (int c = 0; c < 3; c++) angles[c] += av[c] * frametime;

  float movetime = frametime;
  // Each pass spends the time the one before left over: a hit at fraction 0.25 of 0.05 s leaves
  // 0.0375 s. The cap ends a move caught between planes.
  for (int pass = 0; movetime > 0 && pass < 5; pass++) {
    float* origin = SV_EV(e, EF_origin);
    v = SV_EV(e, EF_velocity);
    float move[3] = {v[0] * movetime, v[1] * movetime, v[2] * movetime};
    float start[3], end[3];
    SV_Copy(start, origin);
    for (int c = 0; c < 3; c++) end[c] = origin[c] + move[c];
    int type = SV_MoveTypeTraceKind(e);
    int mask = SV_EdictHitContentsMask(e);
    TraceResult trace = SV_TraceHull(origin, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, type, e, mask);
    // A trace that starts inside a brush model is retried from an origin shifted along
    // start_depth_normal. The end point stays the one computed from the first origin, and if all
    // 11 tries fail the origin goes back to start.
    if (trace.start_solid_brush_model && sv_gameplayfix_nudgeoutofsolid.integer) {
      for (int tries = 0; tries < 11 && trace.start_solid_brush_model; tries++) {
        double push = sv_gameplayfix_nudgeoutofsolid_bias.value - trace.start_depth;
        for (int c = 0; c < 3; c++) origin[c] = static_cast<float>(origin[c] + push * trace.start_depth_normal[c]);
        trace = SV_TraceHull(origin, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, type, e, mask);
      }
      if (trace.start_solid_brush_model) SV_Copy(origin, start);
    }
    if (!trace.start_solid_brush_model) {
      for (int c = 0; c < 3; c++) origin[c] = static_cast<float>(trace.endpos[c]);
      float placed[3], vel[3];
      SV_Copy(placed, origin);
      SV_Copy(vel, v);
      SV_PlaceEdictInWorld(e);
      SV_LinkTouchEntities(e);
      if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;
      // Contact with the entity it already rests on is no impact, so touch functions are not
      // called for it again.
      if (SV_EInt(e, EF_solid) != SOLID_NOT && trace.ent &&
          !((SV_Flags(e) & FL_ONGROUND) && SV_EDICT_FIELD(e, EF_groundentity) == trace.ent))
        SV_TouchOnImpact(e, &trace);
      if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;
      origin = SV_EV(e, EF_origin);
      v = SV_EV(e, EF_velocity);
      // A touch function that moved the entity or changed its velocity, as a teleporter does, has
      // the last word. Going on would deflect the new velocity by a plane of the old path.
      for (int c = 0; c < 3; c++)
        if (origin[c] != placed[c] || v[c] != vel[c]) return;
    } else {
      if (SV_IsFree(e)) return;
      SV_FreeStuckEntity(e);
      if (!SV_MoveEntityByTrace(&trace, e, move, false, true)) return;
      if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;
    }
    if (trace.fraction == 1) break;
    double remaining = 1 - trace.fraction;
    float factor = 1;
    if (movetype == MOVETYPE_BOUNCE || movetype == MOVETYPE_BOUNCEMISSILE) {
      // A bouncefactor of 0 or an absent field selects the default, giving an overbounce of 1.5
      // for BOUNCE and 2 for BOUNCEMISSILE. Other types keep 1 and slide.
      float bf = SV_OptionalFloat(e, prvm_current->fieldoffsets.bouncefactor);
      factor = 1 + (bf != 0 ? bf : (movetype == MOVETYPE_BOUNCE ? 0.5f : 1.0f));
    }
    v = SV_EV(e, EF_velocity);
    SV_DeflectVelocity(v, trace.plane.normal, v, factor);
    bool resting = false;
    const float* normal = trace.plane.normal;
    if (movetype == MOVETYPE_BOUNCEMISSILE) {
      SV_SetFlags(e, SV_Flags(e) & ~FL_ONGROUND);
    } else if (movetype == MOVETYPE_BOUNCE) {
      float stop = SV_OptionalFloat(e, prvm_current->fieldoffsets.bouncestop);
      if (stop == 0) stop = 0.075f;
      // With the default 0.075, gravity 800 and scale 1, a bounce slower than 60 units per second
      // on a floor ends in rest.
      float limit = stop * sv_gravity.value * SV_GravityScale(e);
      // Speed along the plane normal leaves out motion down a slope. The plain v[2] is negative
      // when heading downhill, so it passes the limit test at once.
      float speed = sv_gameplayfix_grenadebouncedownslopes.integer ? std::fabs(SV_Dot(normal, v)) : v[2];
      if (normal[2] > 0.7f && speed < limit) {
        SV_ComeToRest(e, trace.ent);
        resting = true;
      } else {
        SV_SetFlags(e, SV_Flags(e) & ~FL_ONGROUND);
      }
    } else {
      // Tossed and flying types stop at their first floor without a speed test; 0.7 admits slopes
      // up to about 45 degrees.
      if (normal[2] > 0.7f) {
        SV_ComeToRest(e, trace.ent);
        if (trace.ent && SV_EInt(trace.ent, EF_solid) == SOLID_BSP) SV_EdictPrivate(e)->suspendedinair = 1;
        resting = true;
      } else {
        SV_SetFlags(e, SV_Flags(e) & ~FL_ONGROUND);
      }
    }
    // Without sliding, one impact ends the move and the remaining time is dropped.
    if (!sv_gameplayfix_slidemoveprojectiles.integer || movetype == MOVETYPE_BOUNCEMISSILE || resting) break;
    movetime = static_cast<float>(movetime * remaining);
  }
  SV_CheckTossWater(e);
}

static void SV_StepFall(VmEdict* e) {
  SV_SanitizeVelocity(e);
  // The second argument asks SV_FlyMove to apply gravity, so callers must not add it as well.
  SV_FlyMove(e, true, nullptr, static_cast<float>(sv.frametime), 0);
  if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;
  SV_PlaceEdictInWorld(e);
  SV_LinkTouchEntities(e);
}

void SV_RunStepMovetype(VmEdict* e) {
  ServerEdictPrivate* p = SV_EdictPrivate(e);
  int flags = SV_Flags(e);
  if (!(flags & (FL_FLY | FL_SWIM))) {
    if (!(flags & FL_ONGROUND)) {
      float oldvel[3];
      // Saved before the fall, because landing changes the velocity the test below needs.
      SV_Copy(oldvel, SV_EV(e, EF_velocity));
      SV_StepFall(e);
      if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;
      // With gravity 800 only a fall faster than 80 units per second counts as a landing; small
      // drops stay silent.
      if (oldvel[2] < -0.1f * sv_gravity.value && (SV_Flags(e) & FL_ONGROUND)) {
        int32_t ofs = prvm_current->fieldoffsets.movetypesteplandevent;
        if (ofs >= 0 && e->fields[ofs].i) {
          SV_GI(GW_self) = SV_NumForEdict(e);
          // The program's landing event receives the velocity from before the impact and replaces
          // the built-in sound.
          SV_Copy(SV_GV(OFS_PARM0), oldvel);
          SV_RunProgram(e->fields[ofs].i, "movetypesteplandevent: NULL function");
        } else if (sv_sound_land.string && sv_sound_land.string[0]) {
          SV_StartSound(e, 0, sv_sound_land.string, 255, 1);
        }
      }
      p = SV_EdictPrivate(e);
      p->moved = 1;
    } else if (SV_EV(e, EF_velocity)[2] >= 0.03125f && sv_gameplayfix_upwardvelocityclearsongroundflag.integer) {
      SV_SetFlags(e, flags & ~FL_ONGROUND);
      SV_StepFall(e);
      p = SV_EdictPrivate(e);
      p->moved = 1;
    }
  }
  if (!SV_ProgramIsCurrent() || !SV_ThinkIfDue(e) || SV_IsFree(e)) return;
  p = SV_EdictPrivate(e);
  const float* origin = SV_EV(e, EF_origin);
  // A resting monster skips the contents lookup. Comparing origins also catches a position changed
  // by its think function, which does not set moved.
  if (!p->moved && origin[0] == p->waterposition_origin[0] && origin[1] == p->waterposition_origin[1] &&
      origin[2] == p->waterposition_origin[2])
    return;
  p->moved = 0;
  SV_Copy(p->waterposition_origin, origin);
  SV_CheckTossWater(e);
}

void SV_FollowAttachedEntity(VmEdict* e) {
  VmEdict* aim = SV_EDICT_FIELD(e, EF_aiment);
  if (!SV_ProgramIsCurrent()) return;
  const float* aangles = SV_EV(aim, EF_angles);
  const float* aorigin = SV_EV(aim, EF_origin);
  const float* kick = SV_EV(e, EF_view_kick);
  const float* offset = SV_EV(e, EF_eye_offset);
  float* origin = SV_EV(e, EF_origin);
  // view_kick holds the angles of the aim entity at which eye_offset applies unrotated; while they
  // match exactly, plain addition is enough.
  if (aangles[0] == kick[0] && aangles[1] == kick[1] && aangles[2] == kick[2]) {
    for (int c = 0; c < 3; c++) origin[c] = aorigin[c] + offset[c];
  } else {
    float f[3], r[3], u[3];
    float attach[3] = {-kick[0], kick[1], kick[2]};
    Math_AngleVectors(attach, f, r, u);
    float v[3];
    // The offset is summed along the axes of view_kick, then the dot products below measure it
    // against the axes of the present angles. Pitch is negated in both, so the two sets of axes
    // share one convention.
    for (int c = 0; c < 3; c++) v[c] = offset[0] * f[c] + offset[1] * r[c] + offset[2] * u[c];
    float now[3] = {-aangles[0], aangles[1], aangles[2]};
    Math_AngleVectors(now, f, r, u);
    origin[0] = aorigin[0] + SV_Dot(v, f);
    origin[1] = aorigin[1] + SV_Dot(v, r);
    origin[2] = aorigin[2] + SV_Dot(v, u);
  }
  float* angles = SV_EV(e, EF_angles);
  const float* va = SV_EV(e, EF_view_angles);
  for (int c = 0; c < 3; c++) angles[c] = aangles[c] + va[c];
  SV_PlaceEdictInWorld(e);
}
