// The server physics frame: the program's per-frame hooks, client entities
// and every other entity moved by its movetype, thinks as they fall due,
// and the server clock; also one client movement command between frames.
#include <cstring>
#include "core/console.h"
#include "server/server.h"
#include "server/sv_phys.h"

// Drives one server frame: StartFrame, the clients, the other entities by movetype, EndFrame, then
// the clock. The globals time, self and other tell the program when and for whom it runs, so they
// are set before its functions are called. host_client_slot names the client being handled and
// must match the entity given to the player functions. A call into the program can leave
// prvm_current null, which ends the frame's work early, and an entity can be freed by its own
// think.
void SV_RunProgram(int32_t function, const char* missingmessage) {
  // Without an instance or an executor the call is silently dropped.
  if (prvm_current && prvm_current->ExecuteProgram)
    prvm_current->ExecuteProgram(static_cast<uint32_t>(function), missingmessage);
}

static bool SV_ThinkDue(VmEdict* e) {
  double next = SV_EF(e, EF_nextthink);
  // Due means by the end of this frame: at time 10 with a frame of 0.05, a nextthink of 10.04 runs
  // now and 10.06 waits. Zero or less means nothing is scheduled.
  return next > 0 && next <= sv.time + sv.frametime;
}

// Returns false when the entity was freed or the program released; the caller must then leave the
// entity alone.
bool SV_ThinkEntity(VmEdict* e) {
  int runs = 0;
  for (;;) {
    if (SV_IsFree(e)) return false;
    double next = SV_EF(e, EF_nextthink);
    // The function sees its own due time, 10.04 in a frame starting at 10, while an overdue think
    // sees sv.time.
    double thinktime = next > sv.time ? next : sv.time;
    float given = static_cast<float>(thinktime);
    SV_GF(GW_time) = given;
    // Cleared before the call, so that a new nextthink set by the function survives.
    SV_EF(e, EF_nextthink) = 0;
    SV_GI(GW_self) = SV_NumForEdict(e);
    SV_GI(GW_other) = 0;
    SV_RunProgram(SV_EI(e, EF_think), "MC function self.think is missing");
    if (!SV_ProgramIsCurrent()) return false;
    runs++;
    double again = SV_EF(e, EF_nextthink);
    // A function that sets nextthink to the time it was given must not loop. The comparison uses
    // the rounded float for that reason, since sv.time in double could differ slightly. At most
    // 128 thinks run in a frame.
    if (!(again > given && again <= sv.time + sv.frametime &&
          sv_gameplayfix_multiplethinksperframe.integer && runs < 128))
      break;
  }
  return !SV_IsFree(e);
}

// True also when no think was due: the result tells whether the entity can still be used.
bool SV_ThinkIfDue(VmEdict* e) {
  if (!SV_ThinkDue(e)) return true;
  return SV_ThinkEntity(e);
}

void SV_ThinkThenFollow(VmEdict* e) {
  if (SV_ThinkIfDue(e) && !SV_IsFree(e)) SV_FollowAttachedEntity(e);
}

static void SV_RunNoclipMovetype(VmEdict* e) {
  float step = static_cast<float>(sv.frametime);
  float* angles = SV_EV(e, EF_angles);
  float* avel = SV_EV(e, EF_avelocity);
  float* origin = SV_EV(e, EF_origin);
  float* vel = SV_EV(e, EF_velocity);
  // No trace and no gravity, so the entity passes through everything.
  for (int c = 0; c < 3; c++) angles[c] += avel[c] * step, origin[c] += vel[c] * step;
}

// The movetype dispatch of entities that are not clients.
static void SV_Physics_Entity(VmEdict* e) {
  int movetype = SV_EInt(e, EF_movetype);
  switch (movetype) {
    case MOVETYPE_PUSH:
    case MOVETYPE_PUSHLIKE:
      SV_RunPusherMovetype(e);
      break;
    case MOVETYPE_NONE:
      SV_ThinkIfDue(e);
      break;
    case MOVETYPE_FOLLOW:
      SV_ThinkThenFollow(e);
      break;
    case MOVETYPE_NOCLIP:
      if (SV_ThinkIfDue(e)) {
        SV_UpdateWaterLevel(e);
        SV_RunNoclipMovetype(e);
      }
      SV_PlaceEdictInWorld(e);
      break;
    case MOVETYPE_STEP:
      SV_RunStepMovetype(e);
      break;
    case MOVETYPE_WALK:
      if (SV_ThinkIfDue(e)) SV_RunWalkMovetype(e);
      break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE:
    case MOVETYPE_BOUNCEMISSILE:
    // FLY is traced like a projectile here, while clients with this movetype go through the walk
    // code.
    case MOVETYPE_FLY:
    case MOVETYPE_FLYMISSILE:
      if (SV_ThinkIfDue(e)) SV_RunTossMovetype(e);
      break;
    case MOVETYPE_ENGINEPHYSICS:
      if (SV_ThinkIfDue(e)) {
        // Nothing is moved here; relinking brings the world links and touches up to date with the
        // entity's current position.
        SV_PlaceEdictInWorld(e);
        SV_LinkTouchEntities(e);
      }
      break;
    default:
      Con_PrintFormat("SV_Physics: bad movetype %i\n", movetype);
      break;
  }
}

void SV_Physics_ClientEntity(VmEdict* e) {
  ClientSlot* slot = host_client_slot;
  SV_SanitizeVelocity(e);
  int movetype = SV_EInt(e, EF_movetype);
  switch (movetype) {
    case MOVETYPE_PUSH:
    case MOVETYPE_PUSHLIKE:
      SV_RunPusherMovetype(e);
      break;
    case MOVETYPE_NONE:
      SV_ThinkIfDue(e);
      break;
    case MOVETYPE_FOLLOW:
      SV_ThinkThenFollow(e);
      break;
    case MOVETYPE_NOCLIP:
      SV_ThinkIfDue(e);
      SV_UpdateWaterLevel(e);
      SV_RunNoclipMovetype(e);
      break;
    case MOVETYPE_STEP:
      SV_RunStepMovetype(e);
      break;
    case MOVETYPE_WALK:
      SV_ThinkIfDue(e);
      // While the input timeout runs, the walk is left out here, as SV_RunClientMoveFrame walks
      // the entity once per movement command. Walking here too would move it twice.
      if (!slot || slot->clmovement_inputtimeout <= 0) SV_RunWalkMovetype(e);
      break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE:
    case MOVETYPE_BOUNCEMISSILE:
    case MOVETYPE_FLYMISSILE:
      SV_ThinkIfDue(e);
      SV_RunTossMovetype(e);
      break;
    case MOVETYPE_FLY:
      SV_ThinkIfDue(e);
      SV_RunWalkMovetype(e);
      break;
    case MOVETYPE_ENGINEPHYSICS:
      SV_ThinkIfDue(e);
      break;
    default:
      Con_PrintFormat("SV_Physics_ClientEntity: bad movetype %i\n", movetype);
      break;
  }
  if (!SV_ProgramIsCurrent()) return;
  SV_SanitizeVelocity(e);
  SV_PlaceEdictInWorld(e);
  SV_LinkTouchEntities(e);
  if (!SV_ProgramIsCurrent()) return;
  // Touch functions may have set a new velocity, so it is checked once more.
  SV_SanitizeVelocity(e);
}

// Hands the entity's angles to its client as forced view angles.
static void SV_HandOverForcedAngles(VmEdict* e, ClientSlot* slot) {
  if (SV_EF(e, EF_force_view_angles) == 0) return;
  const float* a = SV_EV(e, EF_angles);
  if (slot) {
    for (int c = 0; c < 3; c++) slot->fixangle_angles[c] = a[c];
    slot->force_view_angles = 1;
  }
  // Cleared even without a slot, so that one request is handed over at most once.
  SV_EF(e, EF_force_view_angles) = 0;
}

void SV_RunPlayerPostThink(VmEdict* e) {
  ClientSlot* slot = host_client_slot;
  SV_SanitizeVelocity(e);
  SV_GF(GW_time) = static_cast<float>(sv.time);
  SV_GI(GW_self) = SV_NumForEdict(e);
  SV_RunProgram(SV_GI(GW_PlayerPostThink), "MC function PlayerPostThink is missing");
  if (!SV_ProgramIsCurrent()) return;
  SV_SanitizeVelocity(e);
  SV_HandOverForcedAngles(e, slot);
  if (slot) {
    // Counts down by frame and stops at 0: with 0.03 left and a frame of 0.05 the result is 0, and
    // frame-driven movement resumes.
    float left = static_cast<float>(slot->clmovement_inputtimeout - sv.frametime);
    slot->clmovement_inputtimeout = left > 0 ? left : 0;
  }
}

static void SV_RunPlayerPreThink(VmEdict* e) {
  ClientSlot* slot = host_client_slot;
  SV_SanitizeVelocity(e);
  // While the timeout runs, commands are applied by SV_RunClientMoveFrame instead. Callers must
  // have set host_client_slot.
  if (slot->clmovement_inputtimeout <= 0) SV_ApplyClientMovement();
  SV_SanitizeVelocity(e);
  SV_GF(GW_time) = static_cast<float>(sv.time);
  SV_GI(GW_self) = SV_NumForEdict(e);
  SV_RunProgram(SV_GI(GW_PlayerPreThink), "MC function PlayerPreThink is missing");
  if (!SV_ProgramIsCurrent()) return;
  SV_SanitizeVelocity(e);
}

void SV_RunClientMoveFrame() {
  ClientSlot* slot = host_client_slot;
  // Slot 0 belongs to entity 1, because entity 0 is the world.
  VmEdict* e = prvm_current->edicts + (slot - svs.clients) + 1;
  SV_GF(GW_frametime) = static_cast<float>(sv.frametime);
  SV_ApplyClientMovement();
  SV_GF(GW_time) = static_cast<float>(sv.time);
  // The player functions see a frametime of 0 around a command, whereas the movement between them
  // gets the real value. It is restored after each of them.
  SV_GF(GW_frametime) = 0;
  SV_GI(GW_self) = SV_NumForEdict(e);
  SV_RunProgram(SV_GI(GW_PlayerPreThink), "MC function PlayerPreThink is missing");
  if (!SV_ProgramIsCurrent()) return;
  SV_GF(GW_frametime) = static_cast<float>(sv.frametime);
  SV_SanitizeVelocity(e);
  SV_RunWalkMovetype(e);
  if (!SV_ProgramIsCurrent()) return;
  SV_GF(GW_time) = static_cast<float>(sv.time);
  SV_GF(GW_frametime) = 0;
  SV_GI(GW_self) = SV_NumForEdict(e);
  SV_RunProgram(SV_GI(GW_PlayerPostThink), "MC function PlayerPostThink is missing");
  if (!SV_ProgramIsCurrent()) return;
  SV_GF(GW_frametime) = static_cast<float>(sv.frametime);
  SV_HandOverForcedAngles(e, slot);
}

static void SV_ClearMovement(ClientSlot* slot) { std::memset(&slot->cmd, 0, sizeof(slot->cmd)); }

static void SV_PhysicsClients() {
  int slots = svs.maxclients;
  // Fewer entities than client slots may exist, and the world takes one, so the loops stay within
  // the entities in use.
  if (slots > prvm_current->num_edicts - 1) slots = prvm_current->num_edicts - 1;
  // With this setting all clients finish one phase before the next begins. Otherwise each client
  // runs all three phases in turn, and a later client's pre-think sees earlier clients already
  // moved.
  if (sv_gameplayfix_consistentplayerprethink.integer) {
    for (int i = 1; i <= slots && SV_ProgramIsCurrent(); i++) {
      VmEdict* e = prvm_current->edicts + i;
      host_client_slot = svs.clients + i - 1;
      if (!SV_IsFree(e) && host_client_slot->spawned) SV_RunPlayerPreThink(e);
    }
    for (int i = 1; i <= slots && SV_ProgramIsCurrent(); i++) {
      VmEdict* e = prvm_current->edicts + i;
      host_client_slot = svs.clients + i - 1;
      if (SV_IsFree(e)) continue;
      // The command of a client that has not spawned is wiped, so old input cannot act once it
      // does.
      if (!host_client_slot->spawned)
        SV_ClearMovement(host_client_slot);
      else
        SV_Physics_ClientEntity(e);
    }
    for (int i = 1; i <= slots && SV_ProgramIsCurrent(); i++) {
      VmEdict* e = prvm_current->edicts + i;
      host_client_slot = svs.clients + i - 1;
      if (!SV_IsFree(e) && host_client_slot->spawned) SV_RunPlayerPostThink(e);
    }
    return;
  }
  for (int i = 1; i <= slots && SV_ProgramIsCurrent(); i++) {
    VmEdict* e = prvm_current->edicts + i;
    host_client_slot = svs.clients + i - 1;
    if (SV_IsFree(e)) continue;
    if (!host_client_slot->spawned) {
      SV_ClearMovement(host_client_slot);
      continue;
    }
    SV_RunPlayerPreThink(e);
    if (!SV_ProgramIsCurrent()) return;
    // PlayerPreThink may have ended the client's spawned state, so it is tested again before
    // moving.
    if (!host_client_slot->spawned) {
      SV_ClearMovement(host_client_slot);
      continue;
    }
    SV_Physics_ClientEntity(e);
    if (prvm_current && host_client_slot->spawned) SV_RunPlayerPostThink(e);
  }
}

// Everything of a frame but the clock; it ends early when a program error
// left no instance current.
static void SV_PhysicsWorld() {
  SV_GI(GW_self) = 0;
  SV_GI(GW_other) = 0;
  SV_GF(GW_time) = static_cast<float>(sv.time);
  SV_GF(GW_frametime) = static_cast<float>(sv.frametime);
  SV_RunProgram(SV_GI(GW_StartFrame), "MC function StartFrame is missing");
  if (!SV_ProgramIsCurrent()) return;
  World_StepPhysics(&sv.world, static_cast<float>(sv.frametime));

  if (SV_GF(GW_forceretouch) > 0) {
    // num_edicts is read afresh on each round, as touch functions can spawn entities or release
    // the program.
    for (int i = 1; prvm_current && i < prvm_current->num_edicts; i++) {
      VmEdict* e = prvm_current->edicts + i;
      if (!SV_IsFree(e)) SV_LinkTouchEntities(e);
    }
  }
  if (!SV_ProgramIsCurrent()) return;

  ClientSlot* savedslot = host_client_slot;
  SV_PhysicsClients();
  // The client loops leave the slot at the last client they handled, so the value from before is
  // put back.
  host_client_slot = savedslot;
  if (!SV_ProgramIsCurrent()) return;

  int first = svs.maxclients + 1;
  if (!sv_freezenonclients.integer) {
    for (int i = first; prvm_current && i < prvm_current->num_edicts; i++) {
      VmEdict* e = prvm_current->edicts + i;
      if (SV_IsFree(e)) continue;
      ServerEdictPrivate* p = SV_EdictPrivate(e);
      bool moved = p->firstmove_done != 0;
      p->firstmove_done = 1;
      // With a positive setting a new entity only gets marked in its first frame and moves from
      // the next one on.
      if (!moved && sv_gameplayfix_delayprojectiles.integer > 0) continue;
      SV_Physics_Entity(e);
    }
    if (sv_gameplayfix_delayprojectiles.integer < 0) {
      // A negative setting picks up entities spawned into slots the first pass had already gone
      // by. If entity 50 spawns into free slot 40, it is run here instead of waiting a frame.
      for (int i = first; prvm_current && i < prvm_current->num_edicts; i++) {
        VmEdict* e = prvm_current->edicts + i;
        if (SV_IsFree(e)) continue;
        ServerEdictPrivate* p = SV_EdictPrivate(e);
        if (p->firstmove_done) continue;
        p->firstmove_done = 1;
        SV_Physics_Entity(e);
      }
    }
  }
  if (!SV_ProgramIsCurrent()) return;

  float& retouch = SV_GF(GW_forceretouch);
  // A count of 2 retouches all entities in two frames; fractions end at 0 rather than going
  // negative.
  if (retouch > 0) retouch = retouch - 1 > 0 ? retouch - 1 : 0;

  // EndFrame is optional, and offset 0 means the program has none.
  if (prvm_current->funcoffsets.EndFrame) {
    SV_GI(GW_self) = 0;
    SV_GI(GW_other) = 0;
    SV_GF(GW_time) = static_cast<float>(sv.time);
    SV_RunProgram(prvm_current->funcoffsets.EndFrame, "MC function EndFrame is missing");
    if (!SV_ProgramIsCurrent()) return;
  }

  // Drops free entities from the end so later loops are shorter. It stops at the first one in use
  // or not yet reusable, and the world stays.
  for (;;) {
    VmEdict* last = prvm_current->edicts + prvm_current->num_edicts - 1;
    if (prvm_current->num_edicts <= 1 || !SV_IsFree(last) || !PRVM_ED_Reusable(last)) break;
    prvm_current->num_edicts--;
  }
}

void SV_Physics() {
  // Without a loaded program only the clock runs.
  if (prvm_current && prvm_current->loaded) SV_PhysicsWorld();
  // The clock moves after the world, so the frame ran with its starting time. It also moves when
  // the program was released midway, but stands still while non-clients are frozen.
  if (!sv_freezenonclients.integer) sv.time += sv.frametime;
}
