// A client's way into a slot: accepting the connection (or a bot), the
// greeting with the server information and precache lists, and the spawn
// parameters the program keeps per player across level changes.
#include <cstdio>
#include <cstring>
#include "core/args.h"
#include "core/console.h"
#include "core/text.h"
#include "csprogs/csprogs.h"
#include "host/host.h"
#include "net/upper/entityframe.h"
#include "net/upper/entityframe5.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

// Fills a client slot when a connection or bot arrives, greets the remote client, and carries the
// program's spawn parameters from one level to the next. SV_AcceptClient wipes the slot, gets its
// parameters from a loaded game or from SetNewParms, then hands connected clients to
// SV_GreetClient, while a bot counts as spawned at once. The greeting can run again on a slot
// already in use, so it rebuilds the per-level state itself. SV_StoreSpawnParms needs the old
// level's program still current. Slot n belongs to edict n + 1 throughout, because edict 0 is the
// world.
static void CopySpawnParmsFromProgram(ClientSlot* slot) {
  for (int i = 0; i < MAX_SPAWN_PARMS; i++) slot->spawn_parms[i] = SV_GF(SvGlobals::spawn_parm1 + i);
}

// Frees whichever databases the slot owns and clears the pointers, so a second call finds nothing
// to free. Accepting and greeting both come through here.
static void FreeEntityDatabases(ClientSlot* slot) {
  if (slot->entitydatabase) EntityFrame_FreeDatabase(slot->entitydatabase);
  if (slot->entitydatabase4) EntityFrame4_FreeDatabase(slot->entitydatabase4);
  if (slot->entitydatabase5) EntityFrame5_FreeDatabase(slot->entitydatabase5);
  slot->entitydatabase = nullptr;
  slot->entitydatabase4 = nullptr;
  slot->entitydatabase5 = nullptr;
}

// A null connection means a bot. If the tables can't be allocated, the slot goes back to inactive
// and the connection is closed, so the caller must not count on the slot being taken.
void SV_AcceptClient(int slotindex, NetConnection* connection) {
  ClientSlot* slot = &svs.clients[slotindex];
  float kept[MAX_SPAWN_PARMS];
  bool loading = sv.loadgame;
  // The memset below wipes the whole slot, so parameters restored from a saved game are held aside
  // and put back further down.
  if (loading) memcpy(kept, slot->spawn_parms, sizeof(kept));

  // Both calls must come before the memset, which would erase the only pointers the slot has to
  // this memory.
  FreeEntityDatabases(slot);
  SV_FreeClientTables(slot);
  memset(slot, 0, sizeof(*slot));
  slot->active = true;
  slot->netconnection = connection;
  // Without the server module (network-only tools) a slot has no entity tables.
  if (ServerModulePool && !SV_AllocateClientTables(slot)) {
    slot->active = false;
    slot->netconnection = nullptr;
    if (connection) NetConn_Close(connection);
    return;
  }

  char address[128] = "botclient";
  if (connection) KTNET_AddressToString(&connection->peeraddress, address, sizeof(address), 1);
  if (developer.integer) Con_DevPrintFormat("Client %s connected\n", address);

  snprintf(slot->name, sizeof(slot->name), "unconnected");
  snprintf(slot->old_name, sizeof(slot->old_name), "unconnected");
  slot->spawned = false;
  // Slot 0 takes edict 1, slot 1 takes edict 2. Without a program, or with too few edicts, the
  // pointer stays null from the memset.
  if (prvm_current && slotindex + 1 < prvm_current->max_edicts) slot->edict = prvm_current->edicts + slotindex + 1;
  if (connection) connection->message.allowoverflow = 1;
  slot->rate = 1000000000;
  slot->connecttime = host_realtime;

  // A loaded game already has its parameters, and running SetNewParms would replace them with
  // those of a new player.
  if (loading) {
    memcpy(slot->spawn_parms, kept, sizeof(kept));
  } else if (SV_ProgramIsCurrent()) {
    SV_GI(SvGlobals::self) = 0;
    SV_RunProgram(SV_GI(SvGlobals::SetNewParms), "MC function SetNewParms is missing");
    // The run itself may have stopped the program, so its globals are read only after a second
    // check.
    if (SV_ProgramIsCurrent()) {
      CopySpawnParmsFromProgram(slot);
      if (slot->edict) PRVM_ED_Blank(slot->edict);
    }
  }

  // A bot has nobody to answer the signon steps, so it skips them and is marked spawned here.
  if (connection)
    SV_GreetClient(slot);
  else
    slot->spawned = true;
}

static void WriteGreetingPrint(SizeBuffer* message) {
  char text[128];
  int crc = prvm_current ? prvm_current->filecrc : 0;
  Text_Snprintf(text, sizeof(text), "\nServer: %s build %s (progs %i crc)\n", game_name, host_buildstamp, crc);
  Msg_PutByte(message, svc_print);
  Msg_PutString(message, text);
}

// The client treats the text as console input, so callers end each command with a newline.
static void WriteStuffText(SizeBuffer* message, const char* text) {
  Msg_PutByte(message, svc_stufftext);
  Msg_PutString(message, text);
}

// The client numbers models and sounds by their place in these lists, so both start at index 1 and
// stop at the first empty name; a gap would cut off all names after it. The single zero byte after
// each list reads as an empty string and ends it.
static void WriteServerInfo(SizeBuffer* message) {
  Msg_PutByte(message, svc_serverinfo);
  Msg_PutLong(message, Protocol_WireNumberOf(sv.protocol));
  Msg_PutByte(message, svs.maxclients);
  // Coop wins when both settings are on: the byte is 1 only with deathmatch set and coop off.
  Msg_PutByte(message, (!coop.integer && deathmatch.integer) ? 1 : 0);
  const char* title = "";
  if (prvm_current && prvm_current->edicts && SvFields::message < prvm_current->entityfields)
    title = PRVM_GetString(prvm_current->edicts[0].fields[SvFields::message].i);
  Msg_PutString(message, title ? title : "");
  for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++) Msg_PutString(message, sv.model_precache[i]);
  Msg_PutByte(message, 0);
  for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i][0]; i++) Msg_PutString(message, sv.sound_precache[i]);
  Msg_PutByte(message, 0);
}

// Resets what the slot knows of the previous level, then fills the reliable message in the order
// the client needs it: console commands first, then the server information, and the signon number
// last.
void SV_GreetClient(ClientSlot* slot) {
  int number = static_cast<int>(slot - svs.clients) + 1;
  if (SV_ProgramIsCurrent()) slot->edict = PRVM_EDICT_NUM(number);
  slot->view_weapon_model[0] = 0;
  slot->weaponmodelindex = 0;
  slot->latestframenum = 0;

  FreeEntityDatabases(slot);
  memset(slot->stats, 0, sizeof(slot->stats));
  memset(slot->stats_changed, 0, sizeof(slot->stats_changed));
  if (ServerModulePool) {
    // At most one database is made, and the culling code picks its frame writer by which pointer
    // is set. Classic protocols and PROTOCOL_MW get none and use the writer that needs no history.
    if (sv.protocol == PROTOCOL_NF1 || sv.protocol == PROTOCOL_NF2 || sv.protocol == PROTOCOL_NF3)
      slot->entitydatabase = EntityFrame_AllocDatabase(ServerModulePool);
    else if (sv.protocol == PROTOCOL_NF4)
      slot->entitydatabase4 = EntityFrame4_AllocDatabase(ServerModulePool);
    else if (!SV_ProtocolIsClassic(sv.protocol) && sv.protocol != PROTOCOL_MW)
      slot->entitydatabase5 = EntityFrame5_AllocDatabase(ServerModulePool);
  }
  slot->lastsentframenum = 0;

  if (slot->tables) {
    int count = prvm_current ? prvm_current->max_edicts : 0;
    if (count > MAX_EDICTS) count = MAX_EDICTS;
    for (int i = 0; i < count; i++) {
      slot->tables->csmc_scope[i] = 0;
      // All 24 flags are raised, so the first update of an entity describes it in full.
      slot->tables->csmc_sendflags[i] = 0xFFFFFF;
      slot->tables->csmc_ever_sent[i] = 0;
    }
    slot->tables->csmc_tracked = 0;
    if (CsmcHistory* history = slot->tables->csmc_history) {
      for (CsmcFrame& frame : history->frames) {
        // A frame number of -1 marks a history entry as unused, and loss recovery skips such
        // entries.
        frame.framenum = -1;
        frame.count = 0;
      }
      history->next = 0;
    }
  }

  NetConnection* connection = slot->netconnection;
  if (!connection) return;
  SizeBuffer* message = &connection->message;
  // Stale messages of the old connection or map go, but a map change's
  // "reconnect" written just before this greeting must still reach the
  // client ahead of it.
  static const unsigned char reconnect[] = "\x09reconnect\n";
  // The array size counts the closing zero, so the comparison covers the complete 12-byte message
  // and not just its beginning.
  bool keepreconnect = message->cursize >= static_cast<int>(sizeof(reconnect)) &&
                       !memcmp(message->data, reconnect, sizeof(reconnect));
  SZ_Reset(message);
  if (keepreconnect) SZ_Append(message, reconnect, sizeof(reconnect));
  WriteGreetingPrint(message);
  SV_RestartAutoDemo(slot);
  // The client's own demo starts with the program it will run, so that it
  // plays back with that very program.
  if (slot->demo_file && sv.csmc_name[0] && svs.csmc_data) {
    static unsigned char space[65536];
    SizeBuffer transfer = {0, 0, space, static_cast<int>(sizeof(space)), 0};
    // The index rises by one per piece until the sender returns false, and each piece goes into
    // the demo as its own block.
    for (int index = 0; SV_SendCsmcProgram(sv.csmc_name, svs.csmc_data, sv.csmc_size, sv.csmc_crc, index, &transfer,
                                           sv.protocol);
         index++)
      SV_AppendClientDemo(slot, transfer.data, transfer.cursize, false);
  }

  char line[256];
  if (sv.csmc_name[0]) {
    if (developer.integer)
      Con_DevPrintFormat("sending csmc info to client (\"%s\" with size %i and crc %i)\n", sv.csmc_name, sv.csmc_size,
                         sv.csmc_crc);
    Text_Snprintf(line, sizeof(line), "csmc_progname %s\n", sv.csmc_name);
    WriteStuffText(message, line);
    Text_Snprintf(line, sizeof(line), "csmc_progsize %i\n", sv.csmc_size);
    WriteStuffText(message, line);
    Text_Snprintf(line, sizeof(line), "csmc_progcrc %i\n", sv.csmc_crc);
    WriteStuffText(message, line);
  }
  // A negative offset means the program doesn't declare this global. A null string still sends a
  // bare newline, which does nothing on the client.
  if (prvm_current && prvm_current->globaloffsets.SV_InitCmd >= 0) {
    const char* initcmd = PRVM_G_STRING(prvm_current->globaloffsets.SV_InitCmd);
    char text[4096];
    Text_Snprintf(text, sizeof(text), "%s\n", initcmd ? initcmd : "");
    WriteStuffText(message, text);
  }
  WriteStuffText(message, "cl_serverextension_download 2\n");
  // The call takes no slot and works on host_client_slot, so that is pointed at this client and
  // then put back for the caller.
  ClientSlot* greeting = host_client_slot;
  host_client_slot = slot;
  Curl_SendRequiredFiles();
  host_client_slot = greeting;

  WriteServerInfo(message);
  Msg_PutByte(message, svc_cdtrack);
  // The track comes from the world entity's sounds field, or is 0 without one. It is sent twice,
  // first as the track to play and then as the one to loop.
  int track = 0;
  if (prvm_current && prvm_current->edicts && SvFields::sounds < prvm_current->entityfields)
    track = SV_TruncToInt(prvm_current->edicts[0].fields[SvFields::sounds].f);
  Msg_PutByte(message, track);
  Msg_PutByte(message, track);
  slot->viewentity = number;
  Msg_PutByte(message, svc_setview);
  Msg_PutShort(message, number);
  Msg_PutByte(message, svc_signonnum);
  Msg_PutByte(message, SIGNON_PRESPAWN);

  slot->sendsignon = 1;
  slot->spawned = false;
  slot->begun = false;
  slot->signon_stage = SIGNON_PRESPAWN;
  // Move numbering starts over with the greeting, so sequence numbers from the previous level
  // can't be compared with new ones.
  memset(&slot->cmd, 0, sizeof(slot->cmd));
  slot->movesequence = 0;
  slot->movement_highestsequence_seen = 0;
  memset(slot->movement_count, 0, sizeof(slot->movement_count));
  slot->ping = 0;
  // The client has this long to take its next signon step; SV_NoteSignonProgress moves the
  // deadline forward.
  connection->timeout = host_realtime + net_connecttimeout.value;
}

// Once the client has begun, this leaves the timeout alone. Bots have no connection and are passed
// over.
void SV_NoteSignonProgress(ClientSlot* slot) {
  if (slot->netconnection && !slot->begun) slot->netconnection->timeout = host_realtime + net_connecttimeout.value;
}

// Runs SetChangeParms with self set to each active player, bots included, and copies the resulting
// globals into that player's slot before the next one overwrites them.
void SV_StoreSpawnParms() {
  if (!SV_ProgramIsCurrent()) return;
  svs.episode_flags = SV_TruncToInt(SV_GF(SvGlobals::episode_flags));
  ClientSlot* saved = host_client_slot;
  for (int i = 0; i < svs.maxclients; i++) {
    ClientSlot* slot = &svs.clients[i];
    if (!slot->active) continue;
    host_client_slot = slot;
    SV_GI(SvGlobals::self) = i + 1;
    SV_RunProgram(SV_GI(SvGlobals::SetChangeParms), "MC function SetChangeParms is missing");
    // Leaves the loop instead of returning, so that host_client_slot is still restored. This slot
    // and those after it keep their earlier parameters.
    if (!SV_ProgramIsCurrent()) break;
    CopySpawnParmsFromProgram(slot);
  }
  host_client_slot = saved;
}
