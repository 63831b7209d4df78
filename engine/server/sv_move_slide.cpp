// Slide moves and the walk movetype: sliding along up to five touched
// planes with optional stepping and gravity, ground detection, stepping up
// stairs and down slopes, wall friction, and how deep an entity stands in
// liquid.
#include <cmath>
#include "core/console.h"
#include "core/mathlib.h"
#include "model/collision.h"
#include "server/server.h"
#include "server/sv_phys.h"

// The walk function runs one plain slide, then decides from the returned blocked bits and the
// on-ground flag whether to redo the move from a raised position or press the entity down onto a
// slope. All of it works directly on the entity's origin, velocity and flags, and the result of
// the first slide is saved so a failed step can be taken back. Moves and touches can run program
// code, so callers check that the program is still current, and often that the entity still
// exists, before going on.
enum : int { LIQUID_SUPERCONTENTS = SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA };

static float SV_Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static void SV_Copy(float out[3], const float in[3]) { out[0] = in[0], out[1] = in[1], out[2] = in[2]; }

// A scale of 0 counts as unset and gives normal gravity.
float SV_GravityScale(VmEdict* e) {
  float g = SV_OptionalFloat(e, prvm_current->fieldoffsets.gravity);
  return g != 0 ? g : 1.0f;
}

// Removes the part of the velocity that goes into the plane, times overbounce. For (100, 0, -50)
// on a flat floor, 1 gives z 0 and 1.5 gives z 25. Results within 0.1 of zero are snapped to zero
// so tiny drifts die out.
void SV_DeflectVelocity(const float in[3], const float normal[3], float out[3], float overbounce) {
  float backoff = SV_Dot(in, normal) * overbounce;
  for (int c = 0; c < 3; c++) {
    out[c] = in[c] - normal[c] * backoff;
    if (out[c] > -0.1f && out[c] < 0.1f) out[c] = 0;
  }
}

// Moves, clips the velocity against what was hit, and goes on with the time left, up to five
// times. Returns FLYMOVE bits, or 0 when nothing blocked it. A positive stepheight lets it climb
// inside the loop; stepnormal, if given, gets the normal of the last wall hit.
int SV_FlyMove(VmEdict* e, bool applygravity, float* stepnormal, float time, float stepheight) {
  if (time <= 0) return 0;
  float* v = SV_EV(e, EF_velocity);
  float* origin = SV_EV(e, EF_origin);
  float pendinggravity = 0;
  if (applygravity && !(sv_gameplayfix_nogravityonground.integer && (SV_Flags(e) & FL_ONGROUND))) {
    float g = SV_GravityScale(e) * sv_gravity.value * static_cast<float>(sv.frametime);
    // Half of the gravity goes in before the move and half after, so the path depends less on the
    // frame length. At 800 and 0.05 s that is 20 and 20 in place of 40 at once.
    if (sv_gameplayfix_gravityunaffectedbyticrate.integer) {
      v[2] -= g * 0.5f;
      pendinggravity = g * 0.5f;
    } else {
      v[2] -= g;
    }
  }
  float primal[3], reference[3], planes[5][3];
  // primal is the velocity the move began with; reference is the one held since the last real
  // progress, and the planes are clipped against it.
  SV_Copy(primal, v);
  SV_Copy(reference, v);
  int numplanes = 0;
  int blocked = 0;
  for (int bump = 0; bump < 5; bump++) {
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) break;
    float push[3] = {v[0] * time, v[1] * time, v[2] * time};
    TraceResult trace;
    bool kept = SV_MoveEntityByTrace(&trace, e, push, false, false);
    // Touch functions may have grown the entity arrays.
    if (!SV_ProgramIsCurrent()) return blocked | FLYMOVE_ABANDONED;
    // The pointers are fetched again, since the old ones may point into a replaced array.
    v = SV_EV(e, EF_velocity);
    origin = SV_EV(e, EF_origin);
    if (!kept) {
      blocked |= FLYMOVE_ABANDONED;
      break;
    }
    if (trace.fraction == 1) break;
    const float* normal = trace.plane.normal;
    if (normal[2] == 0) {
      if (stepheight > 0) {
        float org[3];
        SV_Copy(org, origin);
        TraceResult steptrace, movetrace, downtrace;
        float up[3] = {0, 0, stepheight};
        // Steps up, repeats the same push, then goes down by exactly the height gained.
        SV_MoveEntityByTrace(&steptrace, e, up, false, false);
        SV_MoveEntityByTrace(&movetrace, e, push, false, false);
        if (!SV_ProgramIsCurrent()) return blocked | FLYMOVE_ABANDONED;
        float down[3] = {0, 0, org[2] - SV_EV(e, EF_origin)[2]};
        SV_MoveEntityByTrace(&downtrace, e, down, false, false);
        if (!SV_ProgramIsCurrent()) return blocked | FLYMOVE_ABANDONED;
        v = SV_EV(e, EF_velocity);
        origin = SV_EV(e, EF_origin);
        // Less than 1/32 unit gained on both axes means the step didn't help. The origin goes back
        // and the hit is treated as an ordinary wall.
        if (std::fabs(origin[0] - org[0]) < 0.03125f && std::fabs(origin[1] - org[1]) < 0.03125f) {
          SV_Copy(origin, org);
        } else {
          numplanes = 0;
          time *= static_cast<float>(1 - movetrace.fraction);
          continue;
        }
      } else {
        blocked |= FLYMOVE_WALL;
        if (stepnormal) SV_Copy(stepnormal, normal);
      }
    } else if (normal[2] > 0.7f) {
      // A normal z above 0.7 is a slope of less than about 45 degrees, which counts as floor.
      blocked |= FLYMOVE_FLOOR;
      VmEdict* ground = trace.ent;
      if (!ground) {
        Con_PrintFormat("SV_FlyMove: !trace.ent");
        ground = prvm_current->edicts;
      }
      SV_SetFlags(e, SV_Flags(e) | FL_ONGROUND);
      SV_EI(e, EF_groundentity) = SV_NumForEdict(ground);
    }
    // Keeps the unused part of the time: 0.05 s with a fraction of 0.6 leaves 0.02 s.
    time *= static_cast<float>(1 - trace.fraction);
    // Real movement means the earlier planes are no longer touched, so the list starts over.
    if (trace.fraction >= 0.001) {
      SV_Copy(reference, v);
      numplanes = 0;
    }
    if (numplanes >= 5) {
      // Five passes list five planes at most; this keeps it so.
      v[0] = v[1] = v[2] = 0;
      blocked = FLYMOVE_CORNER;
      break;
    }
    SV_Copy(planes[numplanes], normal);
    numplanes++;
    float newvel[3];
    int i = 0;
    // Looks for a plane whose deflected velocity doesn't run into any of the others. If the loop
    // reaches numplanes, no single plane will do.
    for (; i < numplanes; i++) {
      SV_DeflectVelocity(reference, planes[i], newvel, 1);
      int j = 0;
      for (; j < numplanes; j++)
        if (j != i && SV_Dot(newvel, planes[j]) < 0) break;
      if (j == numplanes) break;
    }
    if (i != numplanes) {
      SV_Copy(v, newvel);
    } else if (numplanes == 2) {
      // The cross product is the line where the two planes meet, and the velocity is projected
      // onto it so the entity slides along the crease.
      float dir[3] = {planes[0][1] * planes[1][2] - planes[0][2] * planes[1][1],
                      planes[0][2] * planes[1][0] - planes[0][0] * planes[1][2],
                      planes[0][0] * planes[1][1] - planes[0][1] * planes[1][0]};
      Math_VectorNormalizeLength(dir);
      float d = SV_Dot(dir, v);
      for (int c = 0; c < 3; c++) v[c] = dir[c] * d;
    } else {
      // Three or more planes without a way out form a corner, and the entity stops.
      v[0] = v[1] = v[2] = 0;
      blocked = FLYMOVE_CORNER;
      break;
    }
    // A velocity turned against the starting one would make the entity shake back and forth in a
    // tight corner, so it stops.
    if (SV_Dot(v, primal) <= 0) {
      v[0] = v[1] = v[2] = 0;
      break;
    }
  }
  v = SV_EV(e, EF_velocity);
  if (sv_gameplayfix_easierwaterjump.integer && (SV_Flags(e) & FL_WATERJUMP) && !(blocked & FLYMOVE_ABANDONED))
    SV_Copy(v, primal);
  // The second half of gravity is left out once the entity stands on a floor.
  if (pendinggravity != 0 && !(SV_Flags(e) & FL_ONGROUND)) v[2] -= pendinggravity;
  return blocked;
}

// Probes feet, middle and eyes in turn, each only if the one before was in liquid, for a depth of
// 0 to 3. Returns true from the middle up, which the walk uses to switch gravity off.
bool SV_UpdateWaterLevel(VmEdict* e) {
  float origin[3], mins[3], maxs[3];
  SV_Copy(origin, SV_EV(e, EF_origin));
  SV_Copy(mins, SV_EV(e, EF_mins));
  SV_Copy(maxs, SV_EV(e, EF_maxs));
  float eyeheight = SV_EV(e, EF_eye_offset)[2];
  float point[3] = {origin[0], origin[1], origin[2] + mins[2] + 1};
  int contents = SV_ContentsAtPoint(point);
  int code = SV_M1ContentsFromSuperContents(contents);
  float type = SV_EF(e, EF_liquid_type);
  // The change is reported before the new type is stored. A type of 0 means none has been recorded
  // yet, so the first call reports nothing.
  if (type != 0 && type != static_cast<float>(code)) SV_NotifyContentsChange(e, code);
  if (!SV_ProgramIsCurrent()) return false;
  int depth = 0;
  type = M1_CONTENTS_EMPTY;
  if (contents & LIQUID_SUPERCONTENTS) {
    type = static_cast<float>(code);
    depth = 1;
    point[2] = origin[2] + (mins[2] + maxs[2]) * 0.5f;
    if (SV_ContentsAtPoint(point) & LIQUID_SUPERCONTENTS) {
      depth = 2;
      point[2] = origin[2] + eyeheight;
      if (SV_ContentsAtPoint(point) & LIQUID_SUPERCONTENTS) depth = 3;
    }
  }
  SV_EF(e, EF_liquid_type) = type;
  SV_EF(e, EF_liquid_depth) = static_cast<float>(depth);
  return depth > 1;
}

void SV_ApplyWallDrag(VmEdict* e, const float normal[3]) {
  float forward[3];
  Math_AngleVectors(SV_EV(e, EF_view_angles), forward, nullptr, nullptr);
  // Drag begins when the view faces the wall within about 60 degrees. Looking straight at it gives
  // d = -0.5 and halves the sliding speed; vertical speed is left alone.
  float d = SV_Dot(normal, forward) + 0.5f;
  if (d >= 0) return;
  float* v = SV_EV(e, EF_velocity);
  float i = SV_Dot(normal, v);
  v[0] = (v[0] - normal[0] * i) * (1 + d);
  v[1] = (v[1] - normal[1] * i) * (1 + d);
}

static void SV_LinkAndTouch(VmEdict* e) {
  SV_SanitizeVelocity(e);
  SV_PlaceEdictInWorld(e);
  SV_LinkTouchEntities(e);
}

// What the first slide of a walk left, for putting it back.
struct SvWalkState {
  float origin[3];
  float velocity[3];
  float flags;
  int32_t groundentity;
};

static void SV_SaveWalkState(VmEdict* e, SvWalkState* s) {
  SV_Copy(s->origin, SV_EV(e, EF_origin));
  SV_Copy(s->velocity, SV_EV(e, EF_velocity));
  s->flags = SV_EF(e, EF_flags);
  s->groundentity = SV_EI(e, EF_groundentity);
}

static void SV_RestoreWalkState(VmEdict* e, const SvWalkState* s) {
  SV_Copy(SV_EV(e, EF_origin), s->origin);
  SV_Copy(SV_EV(e, EF_velocity), s->velocity);
  SV_EF(e, EF_flags) = s->flags;
  SV_EI(e, EF_groundentity) = s->groundentity;
}

void SV_RunWalkMovetype(VmEdict* e) {
  if (sv.frametime <= 0) return;
  SV_FreeStuckPlayer(e);
  int movetype = SV_EInt(e, EF_movetype);
  bool deep = SV_UpdateWaterLevel(e);
  bool applygravity = !deep && movetype == MOVETYPE_WALK && !(SV_Flags(e) & FL_WATERJUMP);
  SV_SanitizeVelocity(e);

  // Taken before the slide, which may change the flag; both step cases below need to know whether
  // the entity began on the ground.
  int startflags = SV_Flags(e);
  float startorigin[3], startvelocity[3];
  SV_Copy(startorigin, SV_EV(e, EF_origin));
  SV_Copy(startvelocity, SV_EV(e, EF_velocity));
  float frametime = static_cast<float>(sv.frametime);
  float stepnormal[3] = {0, 0, 0};
  int clip = SV_FlyMove(e, applygravity, stepnormal, frametime,
                        sv_gameplayfix_stepmultipletimes.integer ? sv_stepheight.value : 0.0f);
  if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;

  // A slide along a level floor may touch no floor plane, so a short trace from one unit above to
  // one below looks for it before the on-ground flag is cleared.
  if (sv_gameplayfix_downtracesupportsongroundflag.integer && !(clip & FLYMOVE_FLOOR)) {
    const float* o = SV_EV(e, EF_origin);
    float start[3] = {o[0], o[1], o[2] + 1};
    float end[3] = {o[0], o[1], o[2] - 1};
    TraceResult trace = SV_TraceHull(start, SV_EV(e, EF_mins), SV_EV(e, EF_maxs), end, SV_MoveTypeTraceKind(e), e,
                                     SV_EdictHitContentsMask(e));
    if (trace.fraction < 1 && trace.plane.normal[2] > 0.7f) clip |= FLYMOVE_FLOOR;
  }
  if (!(clip & FLYMOVE_FLOOR)) SV_SetFlags(e, SV_Flags(e) & ~FL_ONGROUND);
  SV_LinkAndTouch(e);
  if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;

  if ((clip & FLYMOVE_ABANDONED) || (SV_Flags(e) & FL_WATERJUMP) || sv_nostep.integer) return;
  SvWalkState firstslide;
  SV_SaveWalkState(e, &firstslide);

  if (clip & FLYMOVE_WALL) {
    // Without sideways speed there is nothing to carry over a step.
    if (std::fabs(startvelocity[0]) < 0.03125f && std::fabs(startvelocity[1]) < 0.03125f) return;
    if (movetype == MOVETYPE_WALK) {
      // An airborne walker outside liquid may step only if both settings allow it.
      if (!(startflags & FL_ONGROUND) && SV_EF(e, EF_liquid_depth) == 0 &&
          !(sv_jumpstep.integer && sv_gameplayfix_stepwhilejumping.integer))
        return;
    } else if (movetype != MOVETYPE_FLY) {
      return;
    }
    // The stepped try starts from the place and velocity before the first slide, not from where
    // that ended.
    SV_Copy(SV_EV(e, EF_origin), startorigin);
    SV_Copy(SV_EV(e, EF_velocity), startvelocity);
    TraceResult uptrace;
    float up[3] = {0, 0, sv_stepheight.value};
    if (!SV_MoveEntityByTrace(&uptrace, e, up, false, true)) return;
    // Vertical speed is taken out for the raised slide and added back after it, so a jump or fall
    // doesn't change the height of the step.
    SV_EV(e, EF_velocity)[2] = 0;
    clip = SV_FlyMove(e, applygravity, stepnormal, frametime, 0);
    if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;
    SV_EV(e, EF_velocity)[2] += startvelocity[2];
    if (clip & FLYMOVE_ABANDONED) return;
    SV_LinkAndTouch(e);
    if (!SV_ProgramIsCurrent() || SV_IsFree(e)) return;
    const float* o = SV_EV(e, EF_origin);
    // The raised slide was blocked and ended where the first one did, so the first result is kept.
    if (clip && std::fabs(o[0] - firstslide.origin[0]) < 0.03125f &&
        std::fabs(o[1] - firstslide.origin[1]) < 0.03125f) {
      SV_RestoreWalkState(e, &firstslide);
      return;
    }
    if ((clip & FLYMOVE_WALL) && sv_wallfriction.integer) SV_ApplyWallDrag(e, stepnormal);
  } else {
    // Pressing down is meant for walking off a slope or stair: the entity began on the ground, has
    // left it, wasn't rising and isn't fully under liquid.
    if (!(sv_gameplayfix_stepdown.integer && SV_EF(e, EF_liquid_depth) < 3 && startvelocity[2] < 0.03125f &&
          (startflags & FL_ONGROUND) && !(SV_Flags(e) & FL_ONGROUND)))
      return;
  }

  TraceResult downtrace;
  // Goes down a step height plus the fall of this frame: at -200 and 0.05 s with a step of 18,
  // that is 28 units.
  float down[3] = {0, 0, startvelocity[2] * frametime - sv_stepheight.value};
  if (!SV_MoveEntityByTrace(&downtrace, e, down, false, true)) return;
  // Only a floor is accepted as a landing place. Open air or a steep slope brings back the first
  // slide, with its flags and ground entity.
  if (downtrace.fraction == 1 || downtrace.plane.normal[2] <= 0.7f) SV_RestoreWalkState(e, &firstslide);
  SV_LinkAndTouch(e);
}
