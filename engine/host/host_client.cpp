// Server-side operations the host shares with the console commands, the
// server and the network layer: prints and command text to the current
// client slot or to everyone, dropping a player and shutting the running
// server down.
#include <cstdarg>
#include <cstring>
#include "client/client.h"
#include "core/console.h"
#include "core/msg.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

// Puts prints and command text into the clients' message buffers, and tears down single player
// slots or the whole server. A message is a code byte and a string appended to a connection's
// pending buffer, which the network layer sends later. The calls that take no slot work on
// host_client_slot, so the caller sets it first, as Host_ShutdownServer does before each
// Host_DropClient. A drop ends with the slot zeroed and ready for another player.
static void Host_WriteTextMessage(NetConnection* connection, int code, const char* text) {
  Msg_PutByte(&connection->message, code);
  Msg_PutString(&connection->message, text);
}

void Host_PrintToClient(const char* text) {
  if (host_client_slot && host_client_slot->netconnection)
    Host_WriteTextMessage(host_client_slot->netconnection, svc_print, text);
}

void Host_PrintfToClient(const char* format, ...) {
  static char text[16384];  // off the stack: builtins print from nested program calls
  va_list args;
  va_start(args, format);
  Text_VSnprintf(text, sizeof(text), format, args);
  va_end(args);
  Host_PrintToClient(text);
}

void Host_BroadcastPrint(const char* text) {
  for (int i = 0; i < svs.maxclients && svs.clients; i++) {
    ClientSlot* slot = &svs.clients[i];
    if (slot->active && slot->netconnection) Host_WriteTextMessage(slot->netconnection, svc_print, text);
  }
  if (sv_echobprint.integer && Sys_IsDedicated()) Con_PrintText(text);
}

void Host_BroadcastPrintf(const char* format, ...) {
  static char text[16384];  // off the stack: builtins print from nested program calls
  va_list args;
  va_start(args, format);
  Text_VSnprintf(text, sizeof(text), format, args);
  va_end(args);
  Host_BroadcastPrint(text);
}

void Host_StuffTextToClient(const char* format, ...) {
  static char text[16384];  // off the stack: builtins print from nested program calls
  va_list args;
  va_start(args, format);
  Text_VSnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (host_client_slot && host_client_slot->netconnection)
    Host_WriteTextMessage(host_client_slot->netconnection, svc_stufftext, text);
}

void Host_DropClient(bool crash) {
  ClientSlot* slot = host_client_slot;
  // The update messages below send this slot number as one byte; the cap of 255 slots in
  // Host_InitServerSlots keeps it in range.
  int index = static_cast<int>(slot - svs.clients);
  Con_PrintFormat("Client \"%s\" dropped\n", slot->name);
  SV_EndClientDemo(slot);

  if (slot->netconnection) {
    if (!crash) {
      // Unreliable, so sent a few times in the hope that one arrives.
      unsigned char bytes[8];
      SizeBuffer message = {0, 0, bytes, sizeof(bytes), 0};
      Msg_PutByte(&message, svc_disconnect);
      for (int i = 0; i < 3; i++) NetConn_SendUnreliableMessage(slot->netconnection, &message, sv.protocol, 10000, false);
    }
    NetConn_Close(slot->netconnection);
    // Cleared here so that the broadcast below passes over the leaving player, whose slot is still
    // marked active.
    slot->netconnection = nullptr;
  }

  // The program is told only about players who had spawned, and before the name is blanked and the
  // edict wiped.
  if (slot->spawned && sv.active) SV_RunClientDisconnect(slot);
  slot->spawned = false;

  // A pause belongs to the player who asked for it: it ends when they leave.
  if (sv.paused && sv.pausedby == slot) {
    sv.paused = false;
    sv.pausedstart = 0;
    sv.pausedby = nullptr;
    Host_BroadcastPrintf("%s left; the game is no longer paused\n", slot->name);
    Msg_PutByte(&sv.reliable_datagram, svc_setpause);
    Msg_PutByte(&sv.reliable_datagram, 0);
  }

  if (slot->download_file) {
    if (developer.integer)
      Con_DevPrintFormat("Download of %s aborted when %s dropped\n", slot->download_name, slot->name);
    // The file must be closed before the memset below, which would lose its handle.
    FS_CloseFile(slot->download_file);
    slot->download_file = nullptr;
    slot->download_name[0] = 0;
  }

  // Three updates show the other clients an empty slot: a blank name, colors 0 and frags 0. The
  // pause message above needs the name, so the blanking has to stay below it.
  slot->name[0] = 0;
  slot->colors = 0;
  slot->frags = 0;
  Msg_PutByte(&sv.reliable_datagram, svc_updatename);
  Msg_PutByte(&sv.reliable_datagram, index);
  Msg_PutString(&sv.reliable_datagram, slot->name);
  Msg_PutByte(&sv.reliable_datagram, svc_updatecolors);
  Msg_PutByte(&sv.reliable_datagram, index);
  Msg_PutByte(&sv.reliable_datagram, slot->colors);
  Msg_PutByte(&sv.reliable_datagram, svc_updatefrags);
  Msg_PutByte(&sv.reliable_datagram, index);
  Msg_PutShort(&sv.reliable_datagram, slot->frags);

  if (slot->entitydatabase) EntityFrame_FreeDatabase(slot->entitydatabase);
  if (slot->entitydatabase4) EntityFrame4_FreeDatabase(slot->entitydatabase4);
  if (slot->entitydatabase5) EntityFrame5_FreeDatabase(slot->entitydatabase5);

  if (sv.active) SV_BlankClientEdict(slot);
  SV_FreeClientTables(slot);
  // What the slot owned has been released above. Zeroing it also clears active, which keeps the
  // leaving player out of the loadgame check that follows.
  memset(slot, 0, sizeof(*slot));
  NetConn_ScheduleHeartbeat(1);

  if (sv.loadgame) {
    // A loaded game waits until every active slot has begun. The player who leaves may be the last
    // one missing, so the test is repeated here.
    bool everyone = true;
    for (int i = 0; i < svs.maxclients; i++)
      if (svs.clients[i].active && !svs.clients[i].begun) everyone = false;
    if (everyone) {
      Con_PrintText("Loaded game, everyone rejoined - unpausing\n");
      sv.loadgame = false;
      sv.paused = false;
    }
  }
}

void Host_ShutdownServer() {
  if (developer.integer) Con_DevPrintText("Host_ShutdownServer\n");
  if (!sv.active) return;
  NetConn_ScheduleHeartbeat(2);
  NetConn_ScheduleHeartbeat(2);

  {
    // Lives to the end of this block, so the program shutdown and the drops run inside a server
    // program entry that has ended before SV_ClearState.
    SvProgramEntry entry;
    World_EndPhysics(&sv.world);
    SV_RunProgramShutdown();
    for (int i = 0; i < svs.maxclients; i++) {
      if (!svs.clients[i].active) continue;
      host_client_slot = &svs.clients[i];
      Host_DropClient(false);
    }
  }
  NetConn_CloseServerPorts();

  SV_ClearState();
  for (int i = 0; i < svs.maxclients && svs.clients; i++) SV_FreeClientTables(&svs.clients[i]);
  // The array and maxclients stay as they are for the next server; only the contents are reset.
  if (svs.clients) memset(svs.clients, 0, sizeof(ClientSlot) * static_cast<size_t>(svs.maxclients));
}
