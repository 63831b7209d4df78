// What the host answers to the engine core (core/hooks.h): the frame count,
// the dedicated-server test, the error routine, shutdown and announcements
// to the server's players; and to the file system (fs/fs_hooks.h): what a
// change of the search path or of the game directories sets off above it.
// Host_FillHookTables fills every table that is answered from start-up on.
#include "client/client.h"
#include "core/hooks.h"
#include "fs/fs_hooks.h"
#include "host/host.h"
#include "host/wad.h"
#include "net/upper/net_upper.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/upper/vm_upper.h"

void Host_FillCoreAsksHost() {
  core_asks_host.frame_count = [] { return Host_FrameCount; };
  core_asks_host.dedicated = [] { return cls.state == ca_dedicated; };
  core_asks_host.raise_error = [](const char* message) { Host_RaiseError("%s", message); };
  core_asks_host.pass_time = [] { return host_realtime; };
  core_asks_host.shutdown = [](bool quitting) {
    if (quitting) host_quitting = true;
    Host_Shutdown();
  };
  core_asks_host.announce = [](const char* text) {
    if (sv.active) Host_BroadcastPrint(text);
  };
  core_asks_host.client_name = [] { return host_client_slot ? host_client_slot->name : ""; };
}

void Host_FillFsAsksHost() {
  fs_asks_host.search_path_rebuilt = W_FreeAllWads;
  fs_asks_host.game_running = [] { return (cls.state == ca_connected && !cls.playing_demo) || sv.active; };
  fs_asks_host.drop_connection = CL_DropConnection;
  fs_asks_host.save_config = Host_WriteConfig;
  fs_asks_host.game_dirs_changed = [] {
    Host_LoadConfig_f();
    S_UnloadAllSounds();
    R_RestartModules();
  };
}

// Lowest floor first. The tables of subsystems that may never start stay at
// their defaults until the subsystem fills them itself: the file system's and
// the network's entries of the core at their start-up, the machine's with its
// commands, the client side's (client, menu, renderer, 2D drawing, sound)
// only in a program with a client, the menu's four when a menu starts, and
// the server's with the map command.
void Host_FillHookTables() {
  Host_FillCoreAsksHost();
  Host_FillFsAsksHost();
  PRVM_FillVmAsksUpper();
  NetConn_FillNetAsksUpper();
}
