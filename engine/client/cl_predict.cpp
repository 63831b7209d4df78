// Movement prediction: the move variables from the server's stats (or the
// client's defaults), and each frame a replay from the server's last player
// state of every movement command it has not acknowledged yet, with a copy
// of the server's player physics (categorisation, walking, air and water
// movement, the sliding move with stair climbing).
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "model/collision.h"
#include "model/model.h"

// A replay seeds a PlayerMoveState from the server's last origin and velocity, runs the pending
// commands through it from oldest to newest, and stores the resulting origin, velocity and ground
// state in cl. For each command the physics step first categorizes the state (hull, ground,
// water), because the choice between walking and swimming and the moves themselves depend on it.
// Both moves change the velocity first and then leave the change of origin to the shared sliding
// move. They read their tuning from cl.movevars, which is replaced as a whole set once its values
// pass the range check. The jump-release state travels from command to command through
// cl.recent_moves.
enum : int { MOVEFLAG_VALID = static_cast<int>(0x80000000u), MOVEFLAG_M2AIRACCELERATE = 0x1,
             MOVEFLAG_NOGRAVITYONGROUND = 0x2, MOVEFLAG_GRAVITYUNAFFECTEDBYTICRATE = 0x4 };
// Bodies block predicted movement but are left out of the unstick mask, so overlapping another
// player does not nudge the origin.
enum : int { PREDICT_MASK = SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_PLAYERCLIP,
             UNSTICK_MASK = SUPERCONTENTS_SOLID | SUPERCONTENTS_PLAYERCLIP,
             LIQUID_MASK = SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA };

static float CL_Var(const char* name) { return Cvar_ValueOf(name); }

// The floats of the movement record, each checked before the record is taken.
static constexpr struct {
  float MovementParameters::*field;
  const char* name;
} Move_Floats[] = {
    {&MovementParameters::wallfriction, "wallfriction"}, {&MovementParameters::waterfriction, "waterfriction"},
    {&MovementParameters::friction, "friction"}, {&MovementParameters::timescale, "timescale"},
    {&MovementParameters::gravity, "gravity"}, {&MovementParameters::stopspeed, "stopspeed"},
    {&MovementParameters::maxspeed, "maxspeed"}, {&MovementParameters::spectatormaxspeed, "spectatormaxspeed"},
    {&MovementParameters::accelerate, "accelerate"}, {&MovementParameters::airaccelerate, "airaccelerate"},
    {&MovementParameters::wateraccelerate, "wateraccelerate"}, {&MovementParameters::entgravity, "entgravity"},
    {&MovementParameters::jumpvelocity, "jumpvelocity"}, {&MovementParameters::edgefriction, "edgefriction"},
    {&MovementParameters::maxairspeed, "maxairspeed"}, {&MovementParameters::stepheight, "stepheight"},
    {&MovementParameters::airaccel_mw, "airaccel_mw"},
    {&MovementParameters::airaccel_sideways_friction, "airaccel_sideways_friction"},
    {&MovementParameters::airstopaccelerate, "airstopaccelerate"},
    {&MovementParameters::airstrafeaccelerate, "airstrafeaccelerate"},
    {&MovementParameters::maxairstrafespeed, "maxairstrafespeed"}, {&MovementParameters::aircontrol, "aircontrol"},
    {&MovementParameters::skirlobunny_airforwardaccel, "skirlobunny_airforwardaccel"},
    {&MovementParameters::skirlobunny_accel, "skirlobunny_accel"},
    {&MovementParameters::skirlobunny_topspeed, "skirlobunny_topspeed"},
    {&MovementParameters::skirlobunny_turnaccel, "skirlobunny_turnaccel"},
    {&MovementParameters::skirlobunny_backtosideratio, "skirlobunny_backtosideratio"},
    {&MovementParameters::ticrate, "ticrate"},
};

// Movement values come from the server's stats (or settings it may stuff);
// prediction, the clock's drift and the move pacing multiply by them and end
// in integers, so a value that is not finite or past these bounds (NaN takes
// the same path) makes the whole set refused and the previous one stays.
constexpr float MOVEVAR_LIMIT = 1e6f;
constexpr float MOVEVAR_TIME_LIMIT = 100;

// Returns the name of the first value out of range, or null when the set is acceptable. On failure
// *value holds the offending number for the caller's message.
static const char* Move_InvalidValue(const MovementParameters& m, float* value) {
  for (const auto& f : Move_Floats) {
    *value = m.*f.field;
    // The test is a negated <= because a comparison with NaN is false, so a plain > would let NaN
    // through. The bound itself passes: 1000000 is accepted and -1000001 is not.
    if (!(std::fabs(*value) <= MOVEVAR_LIMIT)) return f.name;
  }
  *value = m.timescale;
  // The two time values get a narrower range on top of the general one; zero is allowed, negatives
  // are not.
  if (!(*value >= 0 && *value <= MOVEVAR_TIME_LIMIT)) return "timescale";
  *value = m.ticrate;
  if (!(*value >= 0 && *value <= MOVEVAR_TIME_LIMIT)) return "ticrate";
  return nullptr;
}

// The same general bound for a single value; NaN gives false. The narrower range of timescale and
// ticrate is not applied here.
bool CL_MoveVarAcceptable(float value) { return std::fabs(value) <= MOVEVAR_LIMIT; }

void CL_SetMoveVarsFromStats() {
  // Working on a copy lets a refused set leave cl.movevars untouched, and fields a branch does not
  // write keep their previous values.
  MovementParameters next = cl.movevars;
  MovementParameters* m = &next;
  // There are three sources. PROTOCOL_MW resets just the flags here, a nonzero stat 240 (the index
  // ticrate is read from) selects the server's stats, and otherwise the client's settings are
  // used.
  if (cls.protocol == PROTOCOL_MW) {
    m->moveflags = 0;
  } else if (cl.stats[240]) {
    const float* s = cl.statsf;
    // The flags are a bit set, so they come from the integer stats and not from the float view
    // used for the rest.
    m->moveflags = cl.stats[225];
    m->wallfriction = s[237];
    m->waterfriction = s[239];
    m->friction = s[238];
    m->timescale = s[241];
    m->gravity = s[242];
    m->stopspeed = s[243];
    m->maxspeed = s[244];
    m->spectatormaxspeed = s[245];
    m->accelerate = s[246];
    m->airaccelerate = s[247];
    m->wateraccelerate = s[248];
    m->entgravity = s[249];
    m->jumpvelocity = s[250];
    m->edgefriction = s[251];
    m->maxairspeed = s[252];
    m->stepheight = s[253];
    m->airaccel_mw = s[254];
    m->airaccel_sideways_friction = s[255];
    m->airstopaccelerate = s[231];
    m->airstrafeaccelerate = s[232];
    m->maxairstrafespeed = s[233];
    m->aircontrol = s[234];
    m->skirlobunny_airforwardaccel = s[226];
    m->skirlobunny_accel = s[227];
    m->skirlobunny_topspeed = s[228];
    m->skirlobunny_turnaccel = s[229];
    m->skirlobunny_backtosideratio = s[230];
    m->ticrate = s[240];
  } else {
    const float friction = CL_Var("cl_movement_friction");
    const float accelerate = CL_Var("cl_movement_accelerate");
    const float waterfriction = CL_Var("cl_movement_waterfriction");
    const float airaccelerate = CL_Var("cl_movement_airaccelerate");
    const float wateraccelerate = CL_Var("cl_movement_wateraccelerate");
    m->moveflags = 0;
    m->wallfriction = CL_Var("cl_movement_wallfriction");
    // A negative setting means "same as the general one": -1 with friction 4 gives 4, while 0
    // stays 0. The air and water acceleration below fall back to accelerate in the same way.
    m->waterfriction = waterfriction < 0 ? friction : waterfriction;
    m->friction = friction;
    m->timescale = CL_Var("slowmo");
    m->gravity = CL_Var("sv_gravity");
    m->stopspeed = CL_Var("cl_movement_stopspeed");
    m->maxspeed = m->spectatormaxspeed = CL_Var("cl_movement_maxspeed");
    m->accelerate = accelerate;
    m->airaccelerate = airaccelerate < 0 ? accelerate : airaccelerate;
    m->wateraccelerate = wateraccelerate < 0 ? accelerate : wateraccelerate;
    m->entgravity = 1;
    m->jumpvelocity = CL_Var("cl_movement_jumpvelocity");
    m->edgefriction = CL_Var("cl_movement_edgefriction");
    m->maxairspeed = CL_Var("cl_movement_maxairspeed");
    m->stepheight = CL_Var("cl_movement_stepheight");
    m->airaccel_mw = CL_Var("cl_movement_airaccel_mw");
    m->airaccel_sideways_friction = CL_Var("cl_movement_airaccel_sideways_friction");
    // Zero switches these off: CL_PlayerMove_WalkMove tests the air stop, strafe, air control and
    // turn values against zero before using them.
    m->airstopaccelerate = m->airstrafeaccelerate = m->maxairstrafespeed = m->aircontrol = 0;
    m->skirlobunny_airforwardaccel = m->skirlobunny_accel = m->skirlobunny_topspeed = 0;
    m->skirlobunny_turnaccel = m->skirlobunny_backtosideratio = 0;
    float netfps = CL_Var("cl_netfps");
    // The clamp keeps the division below away from zero. With a timescale of 1, 50 gives a ticrate
    // of 0.02, and a setting of 0 counts as 1.
    netfps = netfps < 1 ? 1 : netfps > 1000 ? 1000 : netfps;
    m->ticrate = m->timescale / netfps;
  }
  // Without the valid bit this game replaces the flags outright, so other bits that arrived
  // without it are dropped.
  if (!(m->moveflags & MOVEFLAG_VALID) && game_mode == GAME_LUMORA) m->moveflags = MOVEFLAG_M2AIRACCELERATE;
  float value;
  if (const char* name = Move_InvalidValue(next, &value)) {
    if (developer.integer)
      Con_DevPrintFormat("Invalid movement value %s %g, the previous values stay\n", name, static_cast<double>(value));
    // Leaving before both the copy and the pacing values keeps cl.movevars and the cl.movevars_
    // fields in step with each other.
    return;
  }
  cl.movevars = next;
  // The move message paces itself by these.
  if (cls.protocol != PROTOCOL_MW) {
    cl.movevars_timescale = m->timescale;
    cl.movevars_ticrate = m->ticrate;
    cl.movevars_gravity = m->gravity;
  }
}

// ---------------------------------------------------------------------------
// Vectors.

static float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static float Length(const float v[3]) { return std::sqrt(Dot(v, v)); }
static bool IsZero(const float v[3]) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }
static void Copy(float out[3], const float in[3]) { out[0] = in[0], out[1] = in[1], out[2] = in[2]; }
static void Set(float out[3], float x, float y, float z) { out[0] = x, out[1] = y, out[2] = z; }
static void CopyD(float out[3], const double in[3]) {
  for (int k = 0; k < 3; k++) out[k] = static_cast<float>(in[k]);
}
static float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---------------------------------------------------------------------------
// Traces of the player.

static TraceResult CL_MoveTrace(const PlayerMoveState* s, const float start[3], const float end[3], int mask) {
  // The hull comes from the state, so CL_PlayerMove_Categorize must have filled mins and maxs
  // first.
  return CL_BoxTrace(start, s->mins, s->maxs, end, 0, nullptr, mask, true, true, nullptr, true);
}

static int CL_ContentsAt(const float point[3]) {
  return CL_PointTrace(point, 0, nullptr, PREDICT_MASK, true, true, nullptr, true).startcontents;
}

// Looks for a free spot by trying the origin itself and then its 26 neighbours an eighth of a unit
// away, so a player who is not stuck does not move. If none is free it returns false and leaves
// the origin as it was.
bool CL_PlayerMove_Unstick(PlayerMoveState* s) {
  static const signed char offsets[27][3] = {
      {0, 0, 0},   {0, 0, 1},   {0, 0, -1}, {-1, 0, 0}, {1, 0, 0},   {0, -1, 0}, {0, 1, 0},  {-1, -1, 0}, {1, -1, 0},
      {-1, 1, 0},  {1, 1, 0},   {-1, 0, 1}, {1, 0, 1},  {0, -1, 1},  {0, 1, 1},  {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1},
      {1, 1, 1},   {-1, 0, -1}, {1, 0, -1}, {0, -1, -1}, {0, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1},
      {1, 1, -1}};
  for (const auto& o : offsets) {
    float p[3];
    for (int k = 0; k < 3; k++) p[k] = s->origin[k] + o[k] * 0.125f;
    // The crouching hull is tested because whether the player can stand is decided afterwards, in
    // CL_PlayerMove_Categorize.
    TraceResult t = CL_BoxTrace(p, cl.player_crouch_mins, cl.player_crouch_maxs, p, 0, nullptr, UNSTICK_MASK, true,
                                true, nullptr, true);
    if (!t.startsolid) {
      Copy(s->origin, p);
      return true;
    }
  }
  return false;
}

// Derives hull, ground contact and water depth from the current origin. It may also shift the
// origin slightly and end a water jump, so it is more than a query.
void CL_PlayerMove_Categorize(PlayerMoveState* s) {
  CL_PlayerMove_Unstick(s);
  if (s->cmd.crouch) {
    s->crouched = true;
  } else if (s->crouched) {
    // Releasing crouch is not enough to stand up: the standing hull must fit at this origin,
    // otherwise the player stays crouched and tries again at the next call.
    TraceResult t = CL_BoxTrace(s->origin, cl.player_stand_mins, cl.player_stand_maxs, s->origin, 0, nullptr,
                                PREDICT_MASK, true, true, nullptr, true);
    if (!t.startsolid) s->crouched = false;
  }
  Copy(s->mins, s->crouched ? cl.player_crouch_mins : cl.player_stand_mins);
  Copy(s->maxs, s->crouched ? cl.player_crouch_maxs : cl.player_stand_maxs);

  float up[3] = {s->origin[0], s->origin[1], s->origin[2] + 1};
  float down[3] = {s->origin[0], s->origin[1], s->origin[2] - 1};
  // The trace runs from one unit above to one unit below, so small gaps still count as contact. A
  // normal above 0.7 accepts slopes up to about 45 degrees; steeper ones leave the player in the
  // air.
  TraceResult ground = CL_MoveTrace(s, up, down, PREDICT_MASK);
  s->onground = ground.fraction < 1 && ground.plane.normal[2] > 0.7f;

  // Depth is sampled at three heights, each tested if the one below was wet. With a hull from -24
  // to 45, for example, they are 23 below the origin, 10.5 above it and 22 above it, giving levels
  // 1, 2 and 3.
  float p[3] = {s->origin[0], s->origin[1], s->origin[2] + s->mins[2] + 1};
  s->watertype = CL_ContentsAt(p) & LIQUID_MASK;
  s->waterlevel = 0;
  if (s->watertype) {
    s->waterlevel = 1;
    p[2] = s->origin[2] + (s->mins[2] + s->maxs[2]) * 0.5f;
    if (CL_ContentsAt(p) & LIQUID_MASK) {
      s->waterlevel = 2;
      p[2] = s->origin[2] + 22;
      if (CL_ContentsAt(p) & LIQUID_MASK) s->waterlevel = 3;
    }
  }
  // A water jump lasts while the player is off the ground, still rising and has time left; losing
  // one of these ends it.
  if (s->onground || s->velocity[2] <= 0 || s->waterjumptime <= 0) s->waterjumptime = 0;
}

// Moves the origin along the velocity for the command's time, and at each obstacle drops the part
// of the velocity that points into it and continues with the time left. Eight traces at most bound
// the work in tight corners.
void CL_PlayerMove_SlideMove(PlayerMoveState* s) {
  // The callers have changed the velocity since the last categorisation, and this refresh can
  // clear waterjumptime before it is tested at the end.
  CL_PlayerMove_Categorize(s);
  float primal[3];
  Copy(primal, s->velocity);
  float t = static_cast<float>(s->cmd.frametime);
  const MovementParameters& m = cl.movevars;
  for (int bump = 0; bump < 8 && !IsZero(s->velocity); bump++) {
    float target[3];
    for (int k = 0; k < 3; k++) target[k] = s->origin[k] + s->velocity[k] * t;
    TraceResult trace = CL_MoveTrace(s, s->origin, target, PREDICT_MASK);
    // Only an exactly vertical plane counts as a wall to step over; slopes go straight to the
    // clipping below.
    if (trace.fraction < 1 && trace.plane.normal[2] == 0) {
      // A wall: try stepping up onto it.
      float upstart[3] = {s->origin[0], s->origin[1], s->origin[2] + m.stepheight};
      float upend[3] = {target[0], target[1], target[2] + m.stepheight};
      TraceResult raised = CL_MoveTrace(s, upstart, upend, PREDICT_MASK);
      // A raised start inside something solid means there is no headroom, so the plain blocked
      // trace stands.
      if (!raised.startsolid) {
        float top[3], bottom[3];
        CopyD(top, raised.endpos);
        Set(bottom, top[0], top[1], s->origin[2]);
        TraceResult lowered = CL_MoveTrace(s, top, bottom, PREDICT_MASK);
        // The step is taken if it ends at least 1/32 unit away horizontally from the blocked move.
        // If that stopped at x = 10, ending at 10.02 is ignored and 10.5 is used. The plane is
        // then the one met on the way down, so the velocity is clipped against that surface and
        // not the wall.
        if (std::fabs(lowered.endpos[0] - trace.endpos[0]) >= 0.03125 ||
            std::fabs(lowered.endpos[1] - trace.endpos[1]) >= 0.03125) {
          trace.fraction = lowered.fraction;
          for (int k = 0; k < 3; k++) trace.endpos[k] = lowered.endpos[k];
          trace.plane = lowered.plane;
        }
      }
    }
    // A tiny fraction leaves the origin alone, but the velocity is still clipped, so the next pass
    // can slide away.
    if (trace.fraction >= 0.001) CopyD(s->origin, trace.endpos);
    if (trace.fraction == 1) break;
    // Keeps the unused time: 0.1 s with a fraction of 0.25 leaves 0.075 s.
    t -= t * static_cast<float>(trace.fraction);
    // Removes the motion into the plane. A velocity of (300, 100, 0) against the normal (-1, 0, 0)
    // gives d = -300 and leaves (0, 100, 0).
    const float d = Dot(s->velocity, trace.plane.normal);
    for (int k = 0; k < 3; k++) s->velocity[k] -= d * trace.plane.normal[k];
  }
  // During a water jump the velocity from before the move is restored, so scraping along the ledge
  // does not cost the player the climb.
  if (s->waterjumptime > 0) Copy(s->velocity, primal);
}

// Splits the horizontal velocity into a part along wishdir and a sideways part, accelerates the
// first, scales the second and joins them again. The sign of accelqw turns on the speed limit near
// the end, and the sign of sidefric picks the way the sideways part shrinks.
void CL_PlayerMove_AirAccelerate(PlayerMoveState* s, float wishspeed, float wishspeed0, float accel, float accelqw,
                                 float sidefric, const float wishdir[3]) {
  const float t = static_cast<float>(s->cmd.frametime);
  const float qa = std::fabs(accelqw);
  // With this flag the acceleration step is based on the capped wish speed instead of the uncapped
  // one.
  if (cl.movevars.moveflags & MOVEFLAG_M2AIRACCELERATE) wishspeed0 = wishspeed;
  float* v = s->velocity;
  const float vz = v[2];
  const float straight = Dot(v, wishdir);
  float p[3];
  for (int k = 0; k < 3; k++) p[k] = v[k] - straight * wishdir[k];
  // The vertical speed is kept out of the sideways part and added back from vz at the end, so air
  // acceleration leaves it unchanged for a flat wishdir.
  p[2] = -straight * wishdir[2];
  const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  const float step = accel * t * wishspeed0;
  // qa blends capped and uncapped gain. With straight 300, wishspeed 320 and step 32, qa 1 gives
  // 320, qa 0 gives 332 and qa 0.5 gives 326.
  const float newstraight = straight + qa * Clamp(wishspeed - straight, 0, step) + (1 - qa) * step;
  const float plen2 = Dot(p, p);
  if (sidefric < 0 && plen2 > 0) {
    const float fmin = std::fmax(0.0f, 1 + wishspeed * t * sidefric);
    const float mspeed = std::fmax(0.0f, speed - qa * Clamp(wishspeed + speed, 0, step) - (1 - qa) * step);
    // Solves for the sideways scale that brings the total speed to mspeed. With straight 300,
    // sideways 400, wishspeed 320, qa 1 and step 10, mspeed is 490 and newstraight 310, so k is
    // 0.9 and the scale about 0.95, unless fmin is higher. The plen2 test above guards this
    // division.
    const float k = (mspeed * mspeed - newstraight * newstraight) / plen2;
    const float scale = k <= 0 ? fmin : std::fmax(fmin, std::sqrt(k));
    for (float& c : p) c *= scale;
  } else {
    const float scale = std::fmax(0.0f, 1 - wishspeed * t * sidefric);
    for (float& c : p) c *= scale;
  }
  for (int k = 0; k < 3; k++) v[k] = newstraight * wishdir[k] + p[k];
  if (accelqw < 0) {
    const float limit = speed + qa * Clamp(wishspeed - speed, 0, step) + (1 - qa) * step;
    // This length is still horizontal, as vz has not been added back, so falling speed does not
    // count against the limit.
    const float len = Length(v);
    if (limit > 0 && len > limit)
      for (int i = 0; i < 3; i++) v[i] *= limit / len;
  }
  v[2] += vz;
}

// Turns the horizontal velocity towards wishdir without changing its length. It has an effect for
// input close to straight ahead and while already moving partly along wishdir.
void CL_PlayerMove_AirControl(PlayerMoveState* s, float wishspeed, const float wishdir[3]) {
  const MoveCommand& c = s->cmd;
  if (c.move_forward == 0 && c.move_side == 0) return;
  float k = static_cast<float>(180 - std::atan2(c.move_side, c.move_forward) * (180 / M_PI));
  k = std::fmod(k, 360.0f);
  if (k < 0) k += 360;
  k = (k - 180) / 45;
  if (k < -1 || k > 1) return;
  // k is 0 for straight ahead and 1 at 45 degrees, and is turned into a strength. Straight ahead
  // gives 32, 10 degrees off about 17.8, and 22.5 degrees gives 0, beyond which nothing is turned.
  k = ((1 - std::fabs(k)) * 2 - 1) * 32;
  if (k <= 0) return;
  float* v = s->velocity;
  const float vz = v[2];
  v[2] = 0;
  // From here v is a unit vector; the old speed is multiplied back in below, whether or not a turn
  // took place.
  const float speed = Math_VectorNormalizeLength(v);
  const float dot = Dot(v, wishdir);
  if (dot > 0) {
    const float amount = dot * dot * cl.movevars.aircontrol * static_cast<float>(c.frametime) * k *
                         Clamp(wishspeed / cl.movevars.maxairspeed, 0, 1);
    for (int i = 0; i < 3; i++) v[i] = v[i] * speed + wishdir[i] * amount;
    Math_VectorNormalizeLength(v);
  }
  for (int i = 0; i < 3; i++) v[i] *= speed;
  v[2] = vz;
}

// Steers towards a target velocity along wishdir, with the change per command limited by the turn
// acceleration.
void CL_PlayerMove_SkirloAirControl(PlayerMoveState* s, float wishspeed, const float wishdir[3]) {
  if (wishspeed == 0) return;
  const MovementParameters& m = cl.movevars;
  const float t = static_cast<float>(s->cmd.frametime);
  float* v = s->velocity;
  const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  float target;
  if (wishspeed <= speed * 1.01f) {
    // At or above the wish speed the gain fades out towards the top speed. With maxairspeed 300
    // and topspeed 900, a speed of 600 gives half of skirlobunny_accel, and 900 or more gives
    // none.
    const float f = std::fmax(0.0f, (m.skirlobunny_topspeed - speed) / (m.skirlobunny_topspeed - m.maxairspeed)) *
                    m.skirlobunny_accel;
    target = speed < m.maxairspeed ? m.maxairspeed + f * m.maxairspeed * t : speed + f * m.maxairspeed * t;
  } else {
    target = std::fmin(wishspeed, speed + m.skirlobunny_airforwardaccel * m.maxairspeed * t);
  }
  float change[3] = {target * wishdir[0] - v[0], target * wishdir[1] - v[1], target * wishdir[2]};
  float amount = Math_VectorNormalizeLength(change);
  // Limits how far one command can bend the velocity: a turn acceleration of 6, maxairspeed 300
  // and 0.01 s allow 18 units.
  amount = std::fmin(amount, m.skirlobunny_turnaccel * m.maxairspeed * t);
  if (m.skirlobunny_backtosideratio < 1 && speed > 0) {
    const float u[3] = {v[0] / speed, v[1] / speed, 0};
    const float dot = Dot(u, change);
    // Weakens the braking part of the change. With a ratio of 0.8 and dot -0.5, 0.1 is added along
    // the motion and -0.4 remains.
    if (dot < 0)
      for (int k = 0; k < 3; k++) change[k] += u[k] * (-(1 - m.skirlobunny_backtosideratio) * dot);
  }
  for (int k = 0; k < 3; k++) v[k] += amount * change[k];
}

// The horizontal wish direction and speed from the yaw alone.
static float CL_WishFromYaw(const PlayerMoveState* s, float wishdir[3], float forward_out[3]) {
  // Leaving out the pitch keeps the wish speed the same when the player looks up or down.
  const float yaw[3] = {0, s->cmd.angles[1], 0};
  float forward[3], right[3], up[3];
  Math_AngleVectors(yaw, forward, right, up);
  if (forward_out) Copy(forward_out, forward);
  for (int k = 0; k < 3; k++) wishdir[k] = forward[k] * s->cmd.move_forward + right[k] * s->cmd.move_side;
  wishdir[2] = 0;
  const float speed = Length(wishdir);
  // With no keys held wishdir stays zero and the speed returned is 0, so the division must be
  // skipped.
  if (speed > 0)
    for (int i = 0; i < 3; i++) wishdir[i] /= speed;
  return speed;
}

// Handles jumping, then ground friction and acceleration or air steering, then gravity, and
// finally the slide. It relies on the ground and crouch state set by CL_PlayerMove_Categorize.
void CL_PlayerMove_WalkMove(PlayerMoveState* s) {
  const MovementParameters& m = cl.movevars;
  const float t = static_cast<float>(s->cmd.frametime);
  const bool mw = cls.protocol == PROTOCOL_MW;
  if (!s->cmd.jump) {
    s->cmd.can_jump = true;
  } else if (s->onground && (s->cmd.can_jump || !Cvar_ValueOf("cl_movement_track_canjump"))) {
    // Clearing onground sends this same command through the air branch, so no ground friction is
    // taken from the jump. Clearing can_jump makes a held key wait for its release while
    // cl_movement_track_canjump is on.
    s->onground = false;
    s->cmd.can_jump = false;
    s->velocity[2] += m.jumpvelocity;
  }
  float wishdir[3];
  float wishspeed = CL_WishFromYaw(s, wishdir, nullptr);
  float gravity = 0;
  if (s->onground) {
    wishspeed = std::fmin(wishspeed, m.maxspeed);
    if (s->crouched) wishspeed *= 0.5f;
    const float speed = std::sqrt(s->velocity[0] * s->velocity[0] + s->velocity[1] * s->velocity[1]);
    if (speed > 0) {
      float friction = m.friction;
      // Looks for a drop 16 units ahead in the direction of travel, starting at the feet and
      // reaching 34 down. If nothing is hit, the edge friction applies.
      if (m.edgefriction != 1) {
        float a[3] = {s->origin[0] + s->velocity[0] * 16 / speed, s->origin[1] + s->velocity[1] * 16 / speed,
                      s->origin[2] + s->mins[2]};
        float b[3] = {a[0], a[1], a[2] - 34};
        TraceResult ledge = mw ? CL_MoveTrace(s, a, b, PREDICT_MASK)
                               : CL_LineTrace(a, b, 0, nullptr, PREDICT_MASK, true, true, nullptr, true);
        if (ledge.fraction == 1 && !ledge.startsolid) friction *= m.edgefriction;
      }
      // Below stopspeed the loss is that of stopspeed, so slow motion ends instead of fading
      // forever. With t 0.01, friction 4 and stopspeed 100, a speed of 50 loses 4 units, and a
      // speed of 3 would go negative and is held at zero.
      float f = 1 - t * friction * (speed < m.stopspeed ? m.stopspeed / speed : 1);
      f = std::fmax(f, 0.0f);
      for (float& c : s->velocity) c *= f;
    }
    // Speed is added up to the shortfall along wishdir. Wanting 320 while moving at 300, with
    // accelerate 10 and 0.01 s, adds 20 and not 32.
    const float add = wishspeed - Dot(s->velocity, wishdir);
    if (add > 0) {
      const float accel = std::fmin(add, m.accelerate * t * wishspeed);
      for (int k = 0; k < 3; k++) s->velocity[k] += accel * wishdir[k];
    }
    gravity = (m.moveflags & MOVEFLAG_NOGRAVITYONGROUND) ? 0 : m.gravity * m.entgravity * t;
    if (mw)
      s->velocity[2] = 0;
    else
      s->velocity[2] -= (m.moveflags & MOVEFLAG_GRAVITYUNAFFECTEDBYTICRATE) ? gravity * 0.5f : gravity;
    if (IsZero(s->velocity)) return;
  } else {
    // While a water jump lasts there is no air steering, but gravity still applies.
    if (s->waterjumptime <= 0) {
      // The cap goes into a second variable because the uncapped wishspeed is still passed on to
      // size the acceleration step.
      float wishspeed2 = std::fmin(wishspeed, m.maxairspeed);
      if (s->crouched) wishspeed2 *= 0.5f;
      const float dot = Dot(s->velocity, wishdir);
      float accel = m.airstopaccelerate != 0 && dot < 0 ? m.airstopaccelerate : m.airaccelerate;
      float accelqw = m.airaccel_mw;
      float wishspeed3 = wishspeed2;
      // Pure strafing has its own speed cap and acceleration. Setting accelqw to 1 makes the gain
      // fully capped, so a lower cap or a stronger acceleration cannot push past the wish speed.
      if (s->cmd.move_forward == 0 && s->cmd.move_side != 0) {
        if (m.maxairstrafespeed != 0) {
          wishspeed3 = std::fmin(wishspeed2, m.maxairstrafespeed);
          if (m.maxairstrafespeed < m.maxairspeed) accelqw = 1;
        }
        if (m.airstrafeaccelerate != 0) {
          accel = m.airstrafeaccelerate;
          if (m.airstrafeaccelerate > m.airaccelerate) accelqw = 1;
        }
      }
      if (m.skirlobunny_turnaccel != 0 && dot > 0 && s->cmd.move_side == 0 && s->cmd.move_forward != 0)
        CL_PlayerMove_SkirloAirControl(s, wishspeed2, wishdir);
      else
        CL_PlayerMove_AirAccelerate(s, wishspeed3, wishspeed, accel, accelqw,
                                    m.maxairspeed ? m.airaccel_sideways_friction / m.maxairspeed : 0, wishdir);
      if (m.aircontrol != 0) CL_PlayerMove_AirControl(s, wishspeed2, wishdir);
    }
    gravity = m.gravity * m.entgravity * t;
    // With this flag half the gravity is applied before the slide and half after, so the move uses
    // the average velocity and the path depends less on the command length. Gravity 800 over 0.02
    // s becomes 8 before and 8 after.
    s->velocity[2] -= (m.moveflags & MOVEFLAG_GRAVITYUNAFFECTEDBYTICRATE) ? gravity * 0.5f : gravity;
  }
  CL_PlayerMove_SlideMove(s);
  if (m.moveflags & MOVEFLAG_GRAVITYUNAFFECTEDBYTICRATE) s->velocity[2] -= gravity * 0.5f;
}

void CL_PlayerMove_WaterMove(PlayerMoveState* s) {
  const MovementParameters& m = cl.movevars;
  const float t = static_cast<float>(s->cmd.frametime);
  // A water jump needs the body in water with the head clear, and no fast fall. The way ahead must
  // be solid 8 units above the origin and free 24 higher, which marks a ledge to climb.
  if (s->cmd.jump && s->waterlevel == 2 && s->velocity[2] >= -180) {
    float forward[3], wishdir_unused[3];
    CL_WishFromYaw(s, wishdir_unused, forward);
    float p[3] = {s->origin[0] + forward[0] * 24, s->origin[1] + forward[1] * 24, s->origin[2] + forward[2] * 24 + 8};
    if (CL_PointTrace(p, 0, nullptr, PREDICT_MASK, true, true, nullptr, true).startsolid) {
      p[2] += 24;
      if (!CL_PointTrace(p, 0, nullptr, PREDICT_MASK, true, true, nullptr, true).startsolid) {
        s->onground = false;
        s->cmd.can_jump = false;
        Set(s->velocity, forward[0] * 50, forward[1] * 50, 310);
        // CL_PlayerMove_Physics counts these two seconds down, and categorising can end them
        // earlier. Until then swimming and air input do not alter the velocity.
        s->waterjumptime = 2;
      }
    }
  }
  float wishdir[3];
  float wishspeed;
  const MoveCommand& c = s->cmd;
  if (c.move_forward == 0 && c.move_side == 0 && c.move_up == 0) {
    // With no input the player sinks. The factor below turns 60 into 42, or 21 when crouched,
    // provided maxspeed is not lower.
    Set(wishdir, 0, 0, -1);
    wishspeed = 60;
  } else {
    float forward[3], right[3], up[3];
    // Unlike walking, swimming uses the full view angles, so looking down while moving forward
    // dives.
    Math_AngleVectors(c.angles, forward, right, up);
    for (int k = 0; k < 3; k++) wishdir[k] = forward[k] * c.move_forward + right[k] * c.move_side;
    wishdir[2] += c.move_up;
    wishspeed = Length(wishdir);
    if (wishspeed > 0)
      for (int i = 0; i < 3; i++) wishdir[i] /= wishspeed;
  }
  wishspeed = std::fmin(wishspeed, m.maxspeed) * 0.7f;
  if (s->crouched) wishspeed *= 0.5f;
  if (s->waterjumptime <= 0) {
    // PROTOCOL_MW scales the drag by depth. With waterfriction 4 and 0.01 s, level 3 keeps 0.88 of
    // the velocity, where other protocols keep 0.96.
    const float n = cls.protocol == PROTOCOL_MW ? static_cast<float>(s->waterlevel) : 1.0f;
    const float f = Clamp(1 - n * m.waterfriction * t, 0, 1);
    for (float& x : s->velocity) x *= f;
    const float add = wishspeed - Dot(s->velocity, wishdir);
    if (add > 0) {
      const float accel = std::fmin(add, m.wateraccelerate * t * wishspeed);
      for (int k = 0; k < 3; k++) s->velocity[k] += accel * wishdir[k];
    }
    if (c.jump) {
      // Lava is tested first, so a mix of liquids takes the slowest rise. The value replaces the
      // vertical speed rather than adding to it.
      if (s->watertype & SUPERCONTENTS_LAVA)
        s->velocity[2] = 50;
      else if (s->watertype & SUPERCONTENTS_SLIME)
        s->velocity[2] = 80;
      else
        s->velocity[2] = game_mode == GAME_LUMORA ? 200 : 100;
    }
  }
  CL_PlayerMove_SlideMove(s);
}

void CL_PlayerMove_Physics(PlayerMoveState* s) {
  // Repeated here because the swimming path does not note the release of the jump key itself.
  if (!s->cmd.jump) s->cmd.can_jump = true;
  // Counted down before categorising, which resets an expired timer to zero.
  s->waterjumptime -= static_cast<float>(s->cmd.frametime);
  CL_PlayerMove_Categorize(s);
  if (s->waterlevel >= 2)
    CL_PlayerMove_WaterMove(s);
  else
    CL_PlayerMove_WalkMove(s);
}

void CL_PredictLocalMovement() {
  // A finished prediction is kept until movement_replay asks for a new one; unpredicted frames go
  // on to copy the server's state again.
  if (cl.movement_predicted && !cl.movement_replay) return;
  if (!cl.entities || cl.player_entity < 0 || cl.player_entity >= cl.entity_capacity) return;
  PlayerMoveState s;
  memset(&s, 0, sizeof(s));
  Copy(s.origin, cl.entities[cl.player_entity].current.origin);
  Copy(s.velocity, cl.server_velocities[0]);
  // Starting crouched lets the first categorisation decide by its room test whether the player may
  // stand, which avoids starting with a hull that does not fit.
  s.crouched = true;

  int pending = 0;
  // Adds up the time of the unacknowledged commands, which is compared with cl_movement_minping so
  // that short delays go unpredicted.
  for (const MoveCommand& move : cl.recent_moves)
    if (move.sequence > cls.server_move_sequence) pending += move.msec;
  const bool predict = pending >= Cvar_ValueOf("cl_movement_minping") && cls.server_move_sequence &&
                       cl_movement.integer && !cls.playing_demo && cls.signon_stage == SIGNON_DONE &&
                       cl.stats[STAT_HEALTH] > 0 && !cl.intermission;
  if (!predict) {
    cl.movement_predicted = false;
    if (cls.playing_demo) {
      Copy(cl.movement_velocity, cl.server_velocities[0]);
    } else {
      cl.movement_replay = false;
      Copy(cl.movement_origin, s.origin);
      Copy(cl.movement_velocity, s.velocity);
    }
  } else {
    cl.movement_predicted = true;
    // Index 0 is the newest command. With sequences 12, 11, 10, 9 and 10 acknowledged, first is 2
    // and the loop runs 11, then 12. If the newest is acknowledged, start is -1 and nothing is
    // replayed.
    int first = 0;
    while (first < CL_RECENT_MOVES && cl.recent_moves[first].sequence > cls.server_move_sequence) first++;
    const int start = first == CL_RECENT_MOVES ? CL_RECENT_MOVES - 1 : first - 1;
    for (int i = start; i >= 0; i--) {
      s.cmd = cl.recent_moves[i];
      // The jump state comes from the next older command, which this loop may just have updated,
      // so a key held across commands does not jump again.
      if (i < CL_RECENT_MOVES - 1) s.cmd.can_jump = cl.recent_moves[i + 1].can_jump;
      const double frametime = s.cmd.frametime;
      if (frametime <= 0.0005) continue;
      // Long commands run as two halves to keep each physics step short: 0.08 s becomes two steps
      // of 0.04 s.
      if (frametime > 0.05) {
        s.cmd.frametime = frametime * 0.5;
        CL_PlayerMove_Physics(&s);
      }
      CL_PlayerMove_Physics(&s);
      cl.recent_moves[i].can_jump = s.cmd.can_jump;
    }
    // The last slide moved the origin after its own categorisation, so ground and water are worked
    // out again. It also covers a replay in which no command ran.
    CL_PlayerMove_Categorize(&s);
    cl.movement_replay = false;
    Copy(cl.movement_origin, s.origin);
    Copy(cl.movement_velocity, s.velocity);
  }

  // Without prediction cl.onground keeps the value it already had, and the landing times below
  // work from that.
  if (predict) cl.onground = s.onground;
  if (cl.onground) {
    // Going from air to ground marks a landing, stamped with the time of the newest command.
    if (!cl.oldonground) cl.hitgroundtime = cl.recent_moves[0].time;
    cl.lastongroundtime = cl.recent_moves[0].time;
  }
  cl.oldonground = cl.onground;
}
