// Player movement from client commands: the queued moves of one message run
// as short physics steps (client-side prediction) or leave the newest for
// the physics frame; the current move is copied into the player entity and
// turned into velocity by the built-in movement (friction, acceleration,
// air control, swimming, water jumps, noclip flight) unless the program
// moves players itself.
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/mathlib.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

// The queue of the message being read (sv_user.cpp).
extern ClientMove sv_movequeue[];
extern int sv_numqueuedmoves;

// Slot 0 maps to edict 1, because edict 0 is the world.
static VmEdict* PlayerEdict() {
  return prvm_current->edicts + (host_client_slot - svs.clients) + 1;
}

// Both paths store a move in slot->cmd, which SV_CopyMoveToEdict reads later. The predicted path
// runs physics here for each accepted move; the other merges the queue into one command and runs
// none.
void SV_RunPendingMoves() {
  ClientSlot* slot = host_client_slot;
  if (sv_numqueuedmoves <= 0 || !slot->spawned || !SV_ProgramIsCurrent()) return;
  VmEdict* e = PlayerEdict();
  ClientMove* last = &sv_movequeue[sv_numqueuedmoves - 1];
  double pingms = std::ceil((last->receivetime - last->time) * 1000.0);
  if (pingms < 0) pingms = 0;
  // A ping under the minimum turns prediction off for a set time, and each further low-ping
  // message extends it. The setting is in milliseconds, hence the division.
  if (sv_clmovement_minping.value > pingms)
    slot->clmovement_disabletimeout = host_realtime + sv_clmovement_minping_disabletime.value / 1000.0;

  const VmFieldOffsets& offsets = prvm_current->fieldoffsets;
  // Each condition must hold: numbered moves, the feature enabled, no timeout pending, plain
  // walking, and no opt-out by the entity.
  bool predicted = last->sequence && sv_clmovement_enable.integer && sv_clmovement_inputtimeout.value > 0 &&
                   slot->clmovement_disabletimeout <= host_realtime && SV_EInt(e, EF_movetype) == MOVETYPE_WALK &&
                   SV_OptionalFloat(e, offsets.disableclientprediction) == 0;
  if (predicted) {
    for (int i = 0; i < sv_numqueuedmoves; i++) {
      ClientMove* move = &sv_movequeue[i];
      // Moves already run are skipped by sequence number, since a message may repeat them. The
      // newest is let through to the time checks, which give a repeat no step.
      if (i != sv_numqueuedmoves - 1 && move->sequence <= slot->movesequence) continue;
      // These three clamps keep the move time within a second behind the server clock and not past
      // it. The last one runs at the end so that the step below can't be negative.
      if (move->time < sv.time - 1) move->time = sv.time - 1;
      if (move->time > sv.time) move->time = sv.time;
      if (move->time < slot->cmd.time) move->time = slot->cmd.time;
      double step = move->time - slot->cmd.time;
      if (step > sv_clmovement_inputtimeout.value) step = sv_clmovement_inputtimeout.value;
      if (step > 0.1) step = 0.1;
      // Under half a millisecond there is nothing worth simulating. A new sequence number is still
      // marked 0xFF, whose top bit SV_CopyMoveToEdict counts as a lost move.
      if (step < 0.0005) {
        if (slot->movesequence && move->sequence > slot->movesequence)
          slot->movement_count[move->sequence & 255] = 0xFF;
        continue;
      }
      slot->cmd = *move;
      slot->movesequence = move->sequence;
      slot->ping = static_cast<float>(slot->cmd.receivetime - slot->cmd.time);
      double oldframetime = sv.frametime;
      float oldglobal = SV_GF(GW_frametime);
      // Long steps are halved to keep the physics stable: 0.08 s runs as two frames of 0.04 s,
      // while 0.04 s runs as one.
      int runs = step > 0.05 ? 2 : 1;
      sv.frametime = step / runs;
      for (int r = 0; r < runs && SV_ProgramIsCurrent(); r++) {
        SV_GF(GW_frametime) = static_cast<float>(sv.frametime);
        SV_RunClientMoveFrame();
      }
      // A frame can run program code that ends the program, so this is checked before its globals
      // are touched again.
      if (!SV_ProgramIsCurrent()) return;
      sv.frametime = oldframetime;
      SV_GF(GW_frametime) = oldglobal;
      slot->clmovement_inputtimeout = sv_clmovement_inputtimeout.value;
    }
  } else {
    for (int i = 0; i < sv_numqueuedmoves - 1; i++) {
      const ClientMove* move = &sv_movequeue[i];
      if (move->time <= slot->cmd.time) continue;
      // Buttons of the older moves are merged into the newest, so a press and release between two
      // frames still counts. For impulses, the latest nonzero one among the older moves wins.
      last->buttons |= move->buttons;
      if (move->impulse) last->impulse = move->impulse;
    }
    slot->cmd = *last;
    if (slot->cmd.time < sv.time) slot->cmd.time = sv.time;
    // Zero also switches off the lost-move marking in the predicted path until a numbered move has
    // run there.
    slot->movesequence = 0;
    slot->clmovement_inputtimeout = 0;
  }
  slot->ping = static_cast<float>(slot->cmd.receivetime - slot->cmd.time);
}

// A negative offset means the program doesn't declare the field, and the write is dropped.
static void SetOptionalFloat(VmEdict* e, int32_t offset, float value) {
  if (offset >= 0) e->fields[offset].f = value;
}
static void SetOptionalVector(VmEdict* e, int32_t offset, const float* value) {
  if (offset < 0) return;
  for (int i = 0; i < 3; i++) e->fields[offset + i].f = value[i];
}

// Needs a received command and a current program, else nothing is copied. Fields the program must
// have are written directly, optional ones through their offsets.
void SV_CopyMoveToEdict() {
  ClientSlot* slot = host_client_slot;
  ClientMove* cmd = &slot->cmd;
  if (!cmd->receivetime || !SV_ProgramIsCurrent()) return;
  VmEdict* e = PlayerEdict();
  const VmFieldOffsets& o = prvm_current->fieldoffsets;
  cmd->applied = 1;
  int b = cmd->buttons;
  SV_EF(e, SvFields::button0) = (b & 1) ? 1.0f : 0.0f;
  SV_EF(e, SvFields::button2) = (b & 2) ? 1.0f : 0.0f;
  const int32_t extra[] = {o.button3, o.button4, o.button5, o.button6, o.button7, o.button8};
  // Bits 4 to 128 go to button3 through button8 in order: i = 2 tests 16 and sets button5.
  for (int i = 0; i < 6; i++) SetOptionalFloat(e, extra[i], (b & (4 << i)) ? 1.0f : 0.0f);
  SetOptionalFloat(e, o.buttonuse, (b & 256) ? 1.0f : 0.0f);
  SetOptionalFloat(e, o.buttonchat, (b & 512) ? 1.0f : 0.0f);
  SetOptionalFloat(e, o.cursor_active, (b & 1024) ? 1.0f : 0.0f);
  const int32_t high[] = {o.button9, o.button10, o.button11, o.button12, o.button13,
                          o.button14, o.button15, o.button16};
  // The high buttons carry on above the three single flags, from 2048 for button9 to 262144 for
  // button16.
  for (int i = 0; i < 8; i++) SetOptionalFloat(e, high[i], (b & (2048 << i)) ? 1.0f : 0.0f);
  // The impulse is cleared once handed over, so running the same command again doesn't repeat it.
  // With no new impulse the field keeps its value, leaving a pending one for the program.
  if (cmd->impulse) {
    SV_EF(e, SvFields::impulse) = static_cast<float>(cmd->impulse);
    cmd->impulse = 0;
  }
  for (int i = 0; i < 3; i++) SV_EF(e, SvFields::view_angles + i) = cmd->viewangles[i];
  const float movement[3] = {cmd->forwardmove, cmd->sidemove, cmd->upmove};
  SetOptionalVector(e, o.movement, movement);
  const float screen[3] = {cmd->cursor_screen[0], cmd->cursor_screen[1], 0};
  SetOptionalVector(e, o.cursor_screen, screen);
  SetOptionalVector(e, o.cursor_trace_start, cmd->cursor_start);
  SetOptionalVector(e, o.cursor_trace_endpos, cmd->cursor_end);
  if (o.cursor_trace_ent >= 0) e->fields[o.cursor_trace_ent].i = cmd->cursor_entitynumber;

  int lostpackets = 0, lostmoves = 0;
  if (slot->netconnection) {
    for (const NetPacketLogEntry& entry : slot->netconnection->outgoing_packetcounters)
      if (entry.unreliablebytes == -1) lostpackets++;
    // The top bit marks a lost move, as 0xFF set in SV_RunPendingMoves does.
    for (uint8_t count : slot->movement_count)
      if (count & 0x80) lostmoves++;
  }
  SetOptionalFloat(e, o.ping, slot->ping * 1000.0f);
  // Losses are given as a share of 256: 64 lost packets give 0.25.
  SetOptionalFloat(e, o.ping_packetloss, lostpackets / 256.0f);
  SetOptionalFloat(e, o.ping_movementloss, lostmoves / 256.0f);
}

// ---- Built-in movement ----

struct PlayerMoveState {
  // Unit direction of the wanted move, set by SV_PlayerAirMove.
  float wishdir[3];
  // Wanted speed after the sv_maxspeed limit; SV_PlayerAirAccelerate may read it in place of its
  // own capped speed.
  float wishspeed;
  float up[3], right[3], forward[3];
  // A copy taken at the start of the built-in move, so the helpers all work from the same command.
  ClientMove cmd;
  int32_t onground;
};
// Scratch state shared by the movement functions, refilled for each player by
// SV_RunBuiltinPlayerMove. Nothing in it should be relied on from one player to the next.
static PlayerMoveState pm;

static float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The roll that sideways speed gives the view (2 degrees at 200 units/s).
static float RollFromVelocity(const float angles[3], const float velocity[3]) {
  float forward[3], right[3], up[3];
  Math_AngleVectors(angles, forward, right, up);
  float side = Dot(velocity, right);
  float sign = side < 0 ? -1.0f : 1.0f;
  side = std::fabs(side);
  const float rollangle = 2.0f, rollspeed = 200.0f;
  // Grows linearly up to the limit: 100 units/s sideways gives 1 degree, and 400 gives 2.
  side = side < rollspeed ? side * rollangle / rollspeed : rollangle;
  return side * sign;
}

// Keeps the direction and stops at zero: a length of 5 shortened by 2 is scaled by 0.6. A zero
// vector returns early, which avoids a division by zero.
static void ShortenVector(float* v, float amount) {
  float length = std::sqrt(Dot(v, v));
  if (length <= 0) return;
  float next = length - amount;
  if (next < 0) next = 0;
  float scale = next / length;
  for (int i = 0; i < 3; i++) v[i] *= scale;
}

// Fades by a fixed amount per second, 10 for the view kick and 20 for the optional punch vector,
// so a frame of 0.05 s takes off 0.5 and 1.
void SV_DecayPunchAngle() {
  VmEdict* e = PlayerEdict();
  ShortenVector(SV_EV(e, SvFields::view_kick), static_cast<float>(10 * sv.frametime));
  int32_t punch = prvm_current->fieldoffsets.punchvector;
  if (punch >= 0) ShortenVector(&e->fields[punch].f, static_cast<float>(20 * sv.frametime));
}

void SV_PlayerGroundFriction() {
  VmEdict* e = PlayerEdict();
  float* velocity = SV_EV(e, EF_velocity);
  float* origin = SV_EV(e, EF_origin);
  float speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1]);
  if (!speed) return;
  // The probe starts 16 units ahead at foot height and goes 34 down. Finding nothing means a drop
  // ahead, and edgefriction then changes the friction.
  float start[3] = {origin[0] + velocity[0] / speed * 16, origin[1] + velocity[1] / speed * 16,
                    origin[2] + SV_EF(e, EF_mins + 2)};
  float stop[3] = {start[0], start[1], start[2] - 34};
  TraceResult trace = SV_TraceSegment(start, stop, MOVE_NOMONSTERS, e, SV_EdictHitContentsMask(e));
  float friction = sv_friction.value;
  if (trace.fraction == 1.0f) friction *= edgefriction.value;
  // Below sv_stopspeed the loss is worked out as if moving at that speed, so a slow player comes
  // to a full stop instead of slowing forever. With stop speed 100, friction 4 and 0.05 s, a speed
  // of 320 loses 64, while a speed of 10 would lose 20 and becomes 0.
  float control = speed < sv_stopspeed.value ? sv_stopspeed.value : speed;
  float next = static_cast<float>(speed - sv.frametime * control * friction);
  if (next < 0) next = 0;
  float scale = next / speed;
  for (int i = 0; i < 3; i++) velocity[i] *= scale;
}

// Limits only the speed along the wanted direction. With the cap at 30 and 10 already along it, up
// to 20 is added; speed across it doesn't count, which is what lets a player steer in the air.
void SV_PlayerAirAccelerate(const float wishvelocity[3]) {
  VmEdict* e = PlayerEdict();
  float* velocity = SV_EV(e, EF_velocity);
  float direction[3] = {wishvelocity[0], wishvelocity[1], wishvelocity[2]};
  float length = Math_VectorNormalizeLength(direction);
  float capped = length < sv_maxairspeed.value ? length : sv_maxairspeed.value;
  float add = capped - Dot(velocity, direction);
  if (add <= 0) return;
  // A negative sv_airaccelerate means the ground value is used.
  float factor = sv_airaccelerate.value < 0 ? sv_accelerate.value : sv_airaccelerate.value;
  float accel = static_cast<float>(factor * (sv_gameplayfix_m2airaccelerate.integer ? capped : pm.wishspeed) *
                                   sv.frametime);
  if (accel > add) accel = add;
  for (int i = 0; i < 3; i++) velocity[i] += accel * direction[i];
}

// Uses the full view angles, so looking down while moving forward dives. Friction is applied
// first, then acceleration toward the wanted velocity.
void SV_PlayerWaterMove() {
  VmEdict* e = PlayerEdict();
  float* velocity = SV_EV(e, EF_velocity);
  Math_AngleVectors(SV_EV(e, EF_view_angles), pm.forward, pm.right, pm.up);
  float wish[3];
  for (int i = 0; i < 3; i++) wish[i] = pm.forward[i] * pm.cmd.forwardmove + pm.right[i] * pm.cmd.sidemove;
  // With no input at all the player drifts downward.
  if (!pm.cmd.forwardmove && !pm.cmd.sidemove && !pm.cmd.upmove)
    wish[2] -= 60;
  else
    wish[2] += pm.cmd.upmove;
  float wishspeed = std::sqrt(Dot(wish, wish));
  if (wishspeed > sv_maxspeed.value) {
    for (float& v : wish) v *= sv_maxspeed.value / wishspeed;
    wishspeed = sv_maxspeed.value;
  }
  // Swimming reaches 70 percent of the limited speed: 320 becomes 224.
  wishspeed *= 0.7f;
  float speed = std::sqrt(Dot(velocity, velocity));
  float next = 0;
  if (speed) {
    float friction = sv_waterfriction.value < 0 ? sv_friction.value : sv_waterfriction.value;
    next = static_cast<float>(speed - sv.frametime * speed * friction);
    if (next < 0) next = 0;
    for (int i = 0; i < 3; i++) velocity[i] *= next / speed;
  }
  if (!wishspeed) return;
  // Compares total speed, not speed along the wish. With 224 wanted and 200 left after friction,
  // at most 24 is added.
  float add = wishspeed - next;
  if (add <= 0) return;
  Math_VectorNormalizeLength(wish);
  float factor = sv_wateraccelerate.value < 0 ? sv_accelerate.value : sv_wateraccelerate.value;
  float accel = static_cast<float>(factor * wishspeed * sv.frametime);
  if (accel > add) accel = add;
  for (int i = 0; i < 3; i++) velocity[i] += accel * wish[i];
}

// Also handles walking on the ground and noclip, despite the air in its name. Only yaw is used for
// the axes, so looking up or down doesn't change the walking speed.
void SV_PlayerAirMove() {
  VmEdict* e = PlayerEdict();
  float* velocity = SV_EV(e, EF_velocity);
  float yaw[3] = {0, SV_EF(e, EF_angles + 1), 0};
  Math_AngleVectors(yaw, pm.forward, pm.right, pm.up);
  float fmove = pm.cmd.forwardmove, smove = pm.cmd.sidemove;
  // Backward input is ignored until the hold time has passed.
  if (sv.time < SV_EF(e, SvFields::move_hold_until) && fmove < 0) fmove = 0;
  int movetype = SV_EInt(e, EF_movetype);
  float wish[3];
  for (int i = 0; i < 3; i++) wish[i] = pm.forward[i] * fmove + pm.right[i] * smove;
  if (movetype != MOVETYPE_WALK) wish[2] += pm.cmd.upmove;
  // wishdir is normalized as a copy, because wish must keep its length for noclip and for air
  // acceleration.
  for (int i = 0; i < 3; i++) pm.wishdir[i] = wish[i];
  pm.wishspeed = Math_VectorNormalizeLength(pm.wishdir);
  if (pm.wishspeed > sv_maxspeed.value) {
    for (float& v : wish) v *= sv_maxspeed.value / pm.wishspeed;
    pm.wishspeed = sv_maxspeed.value;
  }
  if (movetype == MOVETYPE_NOCLIP) {
    for (int i = 0; i < 3; i++) velocity[i] = wish[i];
    return;
  }
  if (pm.onground) {
    // Friction has to come before the next line, which measures how much speed is missing from the
    // slowed velocity.
    SV_PlayerGroundFriction();
    float add = pm.wishspeed - Dot(velocity, pm.wishdir);
    if (add <= 0) return;
    float accel = static_cast<float>(sv_accelerate.value * sv.frametime * pm.wishspeed);
    if (accel > add) accel = add;
    for (int i = 0; i < 3; i++) velocity[i] += accel * pm.wishdir[i];
    return;
  }
  SV_PlayerAirAccelerate(wish);
}

// Samples the floor ahead and sets a pitch only for an even slope or stairway. Every early return,
// apart from the flat case, leaves the old idealpitch in place.
void SV_ComputeIdealPitch(VmEdict* e) {
  if (!(SV_Flags(e) & FL_ONGROUND)) return;
  float yaw = SV_EF(e, EF_angles + 1) * static_cast<float>(M_PI / 180.0);
  float heights[6];
  const float* origin = SV_EV(e, EF_origin);
  // Six probes at 36 to 96 units ahead, 12 apart, each going 160 down from eye height.
  for (int i = 3; i <= 8; i++) {
    float top[3] = {origin[0] + std::cos(yaw) * i * 12, origin[1] + std::sin(yaw) * i * 12,
                    origin[2] + SV_EF(e, EF_eye_offset + 2)};
    float bottom[3] = {top[0], top[1], top[2] - 160};
    TraceResult trace = SV_TraceSegment(top, bottom, MOVE_NOMONSTERS, e, SV_EdictHitContentsMask(e));
    if (trace.startsolid || trace.fraction == 1.0f) return;
    heights[i - 3] = top[2] - trace.fraction * 160;
  }
  float direction = 0;
  int steps = 0;
  for (int j = 1; j < 6; j++) {
    float step = heights[j] - heights[j - 1];
    if (step > -0.1f && step < 0.1f) continue;
    // Height changes must agree within 0.1, so a mix of up and down or of uneven steps gives no
    // answer.
    if (direction && (step - direction > 0.1f || step - direction < -0.1f)) return;
    steps++;
    direction = step;
  }
  if (!direction) {
    SV_EF(e, SvFields::idealpitch) = 0;
    return;
  }
  // One height change alone may be a curb, so at least two are needed. Steps of 8 upward give -8
  // times the scale.
  if (steps < 2) return;
  SV_EF(e, SvFields::idealpitch) = -direction * sv_idealpitchscale.value;
}

static void SV_RunBuiltinPlayerMove() {
  VmEdict* e = PlayerEdict();
  if (SV_EInt(e, EF_movetype) == MOVETYPE_NONE) return;
  pm.onground = (SV_Flags(e) & FL_ONGROUND) ? 1 : 0;
  // Runs before the health test, so the kick fades for dead players too.
  SV_DecayPunchAngle();
  if (SV_EF(e, SvFields::health) <= 0) return;
  pm.cmd = host_client_slot->cmd;
  float* angles = SV_EV(e, EF_angles);
  float* viewangles = SV_EV(e, EF_view_angles);
  float* kick = SV_EV(e, EF_view_kick);
  // The body tilts by a third of the view pitch with the sign turned: a view pitch of 30 without
  // kick gives -10.
  float pitch = -(viewangles[0] + kick[0]) / 3;
  float yaw = viewangles[1] + kick[1];
  angles[2] = RollFromVelocity(angles, SV_EV(e, EF_velocity)) * 4;
  if (!SV_EF(e, EF_force_view_angles)) {
    angles[0] = pitch;
    angles[1] = yaw;
  }
  int flags = SV_Flags(e);
  if (flags & FL_WATERJUMP) {
    // The water jump ends when its time is up or the entity has left the liquid. The push along
    // movedir below is still applied in that last frame.
    if (sv.time > SV_EF(e, SvFields::move_hold_until) || !SV_EF(e, EF_liquid_depth)) {
      SV_SetFlags(e, flags & ~FL_WATERJUMP);
      SV_EF(e, SvFields::move_hold_until) = 0;
    }
    SV_EF(e, EF_velocity) = SV_EF(e, SvFields::movedir);
    SV_EF(e, EF_velocity + 1) = SV_EF(e, SvFields::movedir + 1);
    return;
  }
  // A depth of 2 means the middle of the body is in liquid. Noclip goes to the air move, which
  // sets its velocity directly.
  if (SV_EF(e, EF_liquid_depth) >= 2 && SV_EInt(e, EF_movetype) != MOVETYPE_NOCLIP)
    SV_PlayerWaterMove();
  else
    SV_PlayerAirMove();
  SV_SanitizeVelocity(e);
}

// The command is copied to the entity first, so both the program's physics function and the
// built-in move see the new input. Just one of the two runs.
void SV_ApplyClientMovement() {
  if (!SV_ProgramIsCurrent() || !host_client_slot) return;
  VmEdict* e = PlayerEdict();
  SV_CopyMoveToEdict();
  SV_SanitizeVelocity(e);
  int32_t physics = prvm_current->funcoffsets.SV_PlayerPhysics;
  if (physics && sv_playerphysicsmc.integer) {
    SV_GF(GW_time) = static_cast<float>(sv.time);
    SV_GI(GW_self) = SV_NumForEdict(e);
    SV_RunProgram(physics, "MC function SV_PlayerPhysics is missing");
    // The program may have ended during the call, so the entity is touched only if it is still
    // current.
    if (SV_ProgramIsCurrent()) SV_SanitizeVelocity(e);
    return;
  }
  SV_RunBuiltinPlayerMove();
}
