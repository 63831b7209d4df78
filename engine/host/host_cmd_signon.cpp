// The three sign-on commands a connecting client sends the server:
// "prespawn" (the sign-on buffer), "spawn" (the game's connect and spawn
// functions, scoreboard, light styles and view) and "begin" (the player is
// in the game). Each slot keeps its stage, so the steps run only in order
// and once each after a greeting.
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hooks.h"
#include "core/msg.h"
#include "core/sys.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "server/sv_cull.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

// Walks a client slot through SIGNON_PRESPAWN, SIGNON_SPAWN, SIGNON_BEGIN and SIGNON_DONE, with
// one handler accepting each of the first three stages and writing the next one into signon_stage.
// ExpectStage is the gate: a match notes the progress and lets the handler go on, and a mismatch
// only prints why, which relies on the stage constants rising in that order. The handlers work on
// host_client_slot and do nothing when it is null. Prespawn and spawn end their replies with
// svc_signonnum and the next stage, so the client learns that it may continue.
static bool ExpectStage(ClientSlot* slot, int stage, const char* command) {
  if (slot->signon_stage == stage) {
    SV_NoteSignonProgress(slot);
    return true;
  }
  Con_PrintFormat("%s not valid -- %s\n", command,
                  slot->signon_stage > stage ? "already done" : "sign-on steps out of order");
  return false;
}

static void Host_PreSpawn_f() {
  ClientSlot* slot = host_client_slot;
  if (!slot) return;
  if (slot->spawned) {
    Con_PrintText("prespawn not valid -- already spawned\n");
    return;
  }
  if (!ExpectStage(slot, SIGNON_PRESPAWN, "prespawn")) return;
  // A slot without a connection, such as a bot, still advances its stage below but has nobody to
  // send the buffer to.
  if (slot->netconnection) {
    SizeBuffer* message = &slot->netconnection->message;
    SZ_Append(message, sv.signon.data, sv.signon.cursize);
    // The stage number follows the sign-on data in the same message, so the client has read all of
    // that data before it is told to go on.
    Msg_PutByte(message, svc_signonnum);
    Msg_PutByte(message, SIGNON_SPAWN);
    slot->sendsignon = 0;
  }
  slot->nametime = 0;
  slot->signon_stage = SIGNON_SPAWN;
}

// Finds a global of the game program by name and truncates its float value. A program that does
// not define the name gives a negative offset and the result 0. The caller must make sure that
// prvm_current is set.
static int GlobalInt(const char* name) {
  int offset = PRVM_ED_GlobalOffset(name);
  return offset >= 0 ? SV_TruncToInt(prvm_current->globals[offset].f) : 0;
}

// The stat index travels as one byte and the value as a long, so an index must stay within 0 to
// 255.
static void WriteStat(SizeBuffer* message, int stat, int value) {
  Msg_PutByte(message, svc_updatestat);
  Msg_PutByte(message, stat);
  Msg_PutLong(message, value);
}

static void Host_Spawn_f() {
  ClientSlot* slot = host_client_slot;
  if (!slot) return;
  if (slot->spawned) {
    Con_PrintText("Spawn not valid -- already spawned\n");
    return;
  }
  if (!ExpectStage(slot, SIGNON_SPAWN, "spawn")) return;
  // Tested before signon_stage changes, so a spawn that comes while no server is active leaves the
  // slot at SIGNON_SPAWN and can be sent again.
  if (!prvm_current || !sv.active) return;
  // Edict 0 is the world, so players start at 1: the slot at index 0 owns edict 1, the slot at
  // index 3 owns edict 4.
  int number = static_cast<int>(slot - svs.clients) + 1;
  VmEdict* player = prvm_current->edicts + number;
  slot->signon_stage = SIGNON_BEGIN;
  slot->nametime = 0;

  int32_t restore = prvm_current->funcoffsets.RestoreGame;
  // In a loaded game the player's entity comes from the save, so ClientConnect and
  // PutClientInServer are not run. RestoreGame is optional, and an offset of 0 means the program
  // has none.
  if (sv.loadgame) {
    if (restore) {
      if (developer.integer) Con_DevPrintText("Calling RestoreGame\n");
      SV_GF(SvGlobals::time) = static_cast<float>(sv.time);
      SV_GI(SvGlobals::self) = number;
      SV_RunProgram(restore, "MC function RestoreGame is missing");
    }
  } else {
    for (int i = 0; i < MAX_SPAWN_PARMS; i++) SV_GF(SvGlobals::spawn_parm1 + i) = slot->spawn_parms[i];
    slot->clientconnectcalled = true;
    SV_GF(SvGlobals::time) = static_cast<float>(sv.time);
    SV_GI(SvGlobals::self) = number;
    SV_RunProgram(SV_GI(SvGlobals::ClientConnect), "MC function ClientConnect is missing");
    // Program code can bring the server down while it runs, which leaves no current program to
    // write globals into.
    if (!prvm_current) return;
    if (Sys_IsDedicated()) Con_PrintFormat("%s connected\n", slot->name);
    SV_GF(SvGlobals::time) = static_cast<float>(sv.time);
    SV_RunProgram(SV_GI(SvGlobals::PutClientInServer), "MC function PutClientInServer is missing");
  }
  // Also ends the work for a slot that has no connection: its game functions have run, and the
  // rest only fills a network message.
  if (!prvm_current || !slot->netconnection) return;

  SizeBuffer* message = &slot->netconnection->message;
  Msg_PutByte(message, svc_time);
  Msg_PutFloat(message, static_cast<float>(sv.time));
  for (int j = 0; j < svs.maxclients; j++) {
    const ClientSlot* other = &svs.clients[j];
    if (!other->active) continue;
    Msg_PutByte(message, svc_updatename);
    Msg_PutByte(message, j);
    Msg_PutString(message, other->name);
    Msg_PutByte(message, svc_updatefrags);
    Msg_PutByte(message, j);
    Msg_PutShort(message, other->frags);
    Msg_PutByte(message, svc_updatecolors);
    Msg_PutByte(message, j);
    Msg_PutByte(message, other->colors);
  }
  for (int j = 0; j < MAX_LIGHTSTYLES; j++) {
    if (!sv.lightstyles[j][0]) continue;
    Msg_PutByte(message, svc_lightstyle);
    Msg_PutByte(message, j);
    // The copy has one byte more than a stored style can use, so the string is terminated even
    // when the style fills its whole array.
    char style[MAX_LIGHTSTYLE_SIZE + 1];
    memcpy(style, sv.lightstyles[j], MAX_LIGHTSTYLE_SIZE);
    style[MAX_LIGHTSTYLE_SIZE] = 0;
    Msg_PutString(message, style);
  }
  WriteStat(message, 11, SV_TruncToInt(SV_GF(SvGlobals::secret_total)));
  WriteStat(message, 12, SV_TruncToInt(SV_GF(SvGlobals::monster_total)));
  WriteStat(message, 13, GlobalInt("found_secrets"));
  WriteStat(message, 14, GlobalInt("killed_monsters"));
  // A loaded game restores the direction the player was looking in; a fresh spawn uses the angles
  // the program has just given the entity. The third angle is sent as 0 in both cases.
  const float* angles = sv.loadgame ? SV_EV(player, EF_view_angles) : SV_EV(player, EF_angles);
  Msg_PutByte(message, svc_setangle);
  Msg_PutAngle(message, angles[0], sv.protocol);
  Msg_PutAngle(message, angles[1], sv.protocol);
  Msg_PutAngle(message, 0, sv.protocol);
  // Output space that SV_WritePlayerStateMessage requires; the values are not used here
  // afterwards.
  int32_t stats[MAX_CLIENTSTATS];
  SV_WritePlayerStateMessage(slot, player, message, stats);
  Msg_PutByte(message, svc_signonnum);
  Msg_PutByte(message, SIGNON_BEGIN);
}

static void Host_Begin_f() {
  ClientSlot* slot = host_client_slot;
  if (!slot) return;
  if (!ExpectStage(slot, SIGNON_BEGIN, "begin")) return;
  slot->signon_stage = SIGNON_DONE;
  slot->spawned = true;
  slot->begun = true;
  if (!sv.loadgame) return;
  // A loaded game stays paused until no active slot is left unspawned. With two active players,
  // the first begin returns here and the second one reaches the unpausing.
  for (int i = 0; i < svs.maxclients; i++)
    if (svs.clients[i].active && !svs.clients[i].spawned) return;
  Con_PrintText("Loaded game, everyone rejoined - unpausing\n");
  // Once this is cleared, a player who joins later takes the ordinary path through ClientConnect
  // in spawn.
  sv.loadgame = false;
  sv.paused = false;
}

void Host_RegisterSignonCommands() {
  Cmd_AddCommandWithClient("prespawn", nullptr, Host_PreSpawn_f,
                           "signon 1 (client acknowledges that server information has been received)");
  Cmd_AddCommandWithClient("spawn", nullptr, Host_Spawn_f,
                           "signon 2 (client has sent player information, and is asking server to send scoreboard "
                           "rankings)");
  Cmd_AddCommandWithClient("begin", nullptr, Host_Begin_f,
                           "signon 3 (client asks server to start sending entities, and will go to signon 4 "
                           "(playing) when the first entity update is received)");
}
