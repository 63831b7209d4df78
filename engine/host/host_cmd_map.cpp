// The `map` command: drops whatever runs and starts a new game on a level.
#include <cstdio>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "host/host.h"
#include "host/host_cmd_local.h"
#include "server/server.h"
#include "hud/screen.h"
#include "server/sv_spawn.h"
#include "sound/sound.h"

// Starts a new game in a fixed order: check the map, turn off the demo loop, drop the client and
// the old server, rebuild the player slots if their number changed, then spawn and join. This flag
// is set from sv_cheats at each level start and read by the cheat commands. The file also gives
// the server two callbacks, through which it can show the loading screen and reset the local
// sign-on.
bool host_cheatsallowed;

void Host_Map_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("map <levelname> : start a new game (kicks off all players)\n");
    return;
  }
  // A map that cannot start leaves the running game and its players alone.
  char worldpath[64];
  if (!SV_CanSpawnMap(Cmd_ArgAt(1), worldpath, sizeof(worldpath))) return;
  if (game_mode == GAME_GMORVO && Cvar_Lookup("warpmark")) Cvar_Set("warpmark", "");
  cls.demo_number = -1;
  CL_DropConnection();
  Host_ShutdownServer();
  // The slots are rebuilt only when maxplayers asked for another count, and only after the old
  // server is down. Pointers into the old array do not survive this.
  if (svs.maxclients_next != svs.maxclients && svs.maxclients_next >= 1) {
    if (svs.clients) {
      // Each slot's tables go before the array, since the slots that lead to them vanish with it.
      for (int i = 0; i < svs.maxclients; i++) SV_FreeClientTables(&svs.clients[i]);
      MEM_FREE(svs.clients);
    }
    svs.maxclients = svs.maxclients_next;
    svs.clients = static_cast<ClientSlot*>(Mem_Alloc(ServerModulePool, nullptr,
                                                     sizeof(ClientSlot) * static_cast<size_t>(svs.maxclients), 16,
                                                     __FILE__, __LINE__));
    // Zeroed slots read as inactive, so going from 1 to 8 players yields eight empty slots.
    if (svs.clients) memset(svs.clients, 0, sizeof(ClientSlot) * static_cast<size_t>(svs.maxclients));
  }
  key_dest = key_game;
  host_cheatsallowed = Cvar_IntegerValueOf("sv_cheats") != 0;
  char level[128];
  snprintf(level, sizeof(level), "%s", Cmd_ArgAt(1));
  SpawnServer(level);
  // A dedicated server has no client of its own to join.
  if (sv.active && cls.state == ca_disconnected) CL_BeginConnect("local:1");
}

static void Host_ShowMapLoading() {
  SCR_ShowLoadingScreen();
  S_StopAllChannels();
}

static void Host_ResetLocalSignon() { cls.signon_stage = SIGNON_NONE; }

// The callbacks are function pointers, so the server code can reach the screen, the sound and the
// sign-on state without calling the client directly.
void Host_RegisterMapCommand() {
  server_asks_host.show_loading = Host_ShowMapLoading;
  server_asks_host.reset_signon = Host_ResetLocalSignon;
  Cmd_AddCommand("map", Host_Map_f, "kick everyone off the server and start a new level");
}
