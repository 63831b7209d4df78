// Level changes that keep the players (`restart`, `changelevel`), the slot
// count of the next map (`maxplayers`), the demo loop commands, `sendcvar`
// and the client's copy of a MW server's info text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/sys.h"
#include "host/host.h"
#include "host/host_cmd_local.h"
#include "server/server.h"
#include "server/sv_spawn.h"

// A spawn that failed leaves the server inactive: no loopback join then.
static void JoinOwnServer() {
  // A local client that is still connected after the spawn is left alone; only a disconnected one
  // joins over the loopback.
  if (sv.active && cls.state == ca_disconnected) CL_BeginConnect("local:1");
}

void Host_Restart_f() {
  if (Cmd_ArgCount() != 1) {
    Con_PrintText("restart : restart current level\n");
    return;
  }
  if (!sv.active) {
    Con_PrintText("Only the server may restart\n");
    return;
  }
  key_dest = key_game;
  // Taken over before the spawn, so this is the moment at which a changed sv_cheats starts or
  // stops allowing the cheat commands.
  host_cheatsallowed = Cvar_IntegerValueOf("sv_cheats") != 0;
  // The name is copied out first, so that SpawnServer does not receive a pointer into the sv state
  // it is about to set up.
  char level[128];
  snprintf(level, sizeof(level), "%s", sv.name);
  SpawnServer(level);
  JoinOwnServer();
}

void Host_Changelevel_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("changelevel <levelname> : continue game on a new level\n");
    return;
  }
  // With no game to continue, this acts as the map command. Host_Map_f reads the same arguments
  // and also wants exactly two, so its own count test passes.
  if (!sv.active) {
    Host_Map_f();
    return;
  }
  key_dest = key_game;
  {
    SvProgramEntry entry;
    // Has to run before SpawnServer, while the players' entities of the old level still exist.
    // Restart leaves this step out, so it does not save the players' present state. The block ends
    // the program entry before the spawn begins.
    SV_StoreSpawnParms();
  }
  host_cheatsallowed = Cvar_IntegerValueOf("sv_cheats") != 0;
  char level[128];
  snprintf(level, sizeof(level), "%s", Cmd_ArgAt(1));
  SpawnServer(level);
  JoinOwnServer();
}

// Records the count without resizing anything; Host_Map_f rebuilds the slot array when it next
// starts a game. A running server therefore only causes a notice, not a return.
void Host_MaxPlayers_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintFormat("\"maxplayers\" is \"%u\"\n", static_cast<unsigned>(svs.maxclients_next));
    return;
  }
  if (sv.active) {
    Con_PrintText("maxplayers can not be changed while a server is running.\n");
    Con_PrintText("It will be changed on next server startup (\"map\" command).\n");
  }
  long value = strtol(Cmd_ArgAt(1), nullptr, 10);
  // Text that is not a number parses as 0 and becomes 1; anything above MAX_SCOREBOARD becomes
  // MAX_SCOREBOARD.
  int count = value < 1 ? 1 : value > MAX_SCOREBOARD ? MAX_SCOREBOARD : static_cast<int>(value);
  Con_PrintFormat("\"maxplayers\" set to \"%u\"\n", static_cast<unsigned>(count));
  svs.maxclients_next = count;
  // The cvar changes at once, even though the slots do not: "maxplayers 1" sets deathmatch to 0
  // and "maxplayers 8" sets it to 1.
  Cvar_Set("deathmatch", count == 1 ? "0" : "1");
}

void Host_Startdemos_f() {
  if (Sys_IsDedicated() || Args_FindParm("-listen") || Args_FindParm("-benchmark") || Args_FindParm("-demo") ||
      Args_FindParm("-capturedemo"))
    return;
  int count = Cmd_ArgCount() - 1;
  if (count > MAX_DEMOS) {
    Con_PrintFormat("Max %i demos in demoloop\n", MAX_DEMOS);
    count = MAX_DEMOS;
  }
  if (developer.integer) Con_DevPrintFormat("%i demo(s) in loop\n", count);
  // Walks the whole list so that names from an earlier, longer call are cleared: after "startdemos
  // a b", entries 2 and up are empty.
  for (int i = 0; i < MAX_DEMOS; i++) {
    if (i < count)
      snprintf(cls.demo_list[i], sizeof(cls.demo_list[i]), "%s", Cmd_ArgAt(i + 1));
    else
      cls.demo_list[i][0] = 0;
  }
  // A demo_number of -1 means the loop is off. Playback starts only if nothing else is running and
  // the loop has not been turned off; otherwise the names are kept but the loop is switched off.
  if (!sv.active && cls.demo_number != -1 && !cls.playing_demo) {
    cls.demo_number = 0;
    CL_Demo_StartNext();
  } else {
    cls.demo_number = -1;
  }
}

void Host_Demos_f() {
  if (Sys_IsDedicated()) return;
  if (cls.demo_number == -1) cls.demo_number = 1;
  CL_Disconnect_f();
  CL_Demo_StartNext();
}

void Host_Stopdemo_f() {
  // Without this test the command would also drop a live connection and shut down a running
  // server.
  if (!cls.playing_demo) return;
  CL_DropConnection();
  Host_ShutdownServer();
}

void Host_SendCvar_f() {
  if (Cmd_ArgCount() != 2) return;
  const char* name = Cmd_ArgAt(1);
  char text[CMD_MAXLINE];
  if (cls.state == ca_connected) {
    // A server may ask for any name; private values never leave.
    const Cvar* variable = Cvar_Lookup(name);
    if (!variable || (variable->flags & CVAR_PRIVATE))
      snprintf(text, sizeof(text), "sentcvar %s", name);
    else
      snprintf(text, sizeof(text), "sentcvar %s \"%s\"", variable->name, variable->string);
    Cmd_SendToServer(text);
    return;
  }
  if (!sv.active) return;
  ClientSlot* saved = host_client_slot;
  // A listen server starts at 1 and so passes over the first slot; a dedicated one asks from slot
  // 0. Slots without a network connection are skipped, as there is nobody to answer.
  for (int i = Sys_IsDedicated() ? 0 : 1; i < svs.maxclients; i++) {
    // Host_StuffTextToClient takes no slot argument and goes by this global, which is why the old
    // value is saved before the loop and put back after it.
    host_client_slot = &svs.clients[i];
    if (host_client_slot->active && host_client_slot->netconnection)
      Host_StuffTextToClient("sendcvar %s\n", name);
  }
  host_client_slot = saved;
}

// The text must not be cl.mw_serverinfo itself, because snprintf does not allow overlapping
// buffers. The teamplay value is kept as a number, so each change of the info text has to come
// through here to keep the two in step.
void Host_SetServerInfo(const char* text) {
  snprintf(cl.mw_serverinfo, sizeof(cl.mw_serverinfo), "%.1279s", text);
  char teamplay[512];
  InfoString_GetValue(cl.mw_serverinfo, "teamplay", teamplay, sizeof(teamplay));
  cl.mw_teamplay = atoi(teamplay);
}

void Host_FullServerInfo_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("usage: fullserverinfo <complete info string>\n");
    return;
  }
  Host_SetServerInfo(Cmd_ArgAt(1));
}
