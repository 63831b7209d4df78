// What the host answers to the engine core (core/hooks.h): the frame count,
// the dedicated-server test, the error routine, shutdown and announcements
// to the server's players; and to the file system (fs/fs_hooks.h): what a
// change of the search path or of the game directories sets off above it.
#include "client/client.h"
#include "core/hooks.h"
#include "fs/fs_hooks.h"
#include "host/host.h"
#include "host/wad.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"

void Host_RegisterHooks() {
  host_hooks.frame_count = [] { return Host_FrameCount; };
  host_hooks.dedicated = [] { return cls.state == ca_dedicated; };
  host_hooks.raise_error = [](const char* message) { Host_RaiseError("%s", message); };
  host_hooks.shutdown = [](bool quitting) {
    if (quitting) host_quitting = true;
    Host_Shutdown();
  };
  host_hooks.announce = [](const char* text) {
    if (sv.active) Host_BroadcastPrint(text);
  };
  host_hooks.client_name = [] { return host_client_slot ? host_client_slot->name : ""; };
}

void Host_RegisterFileSystemHooks() {
  fs_hooks.search_path_rebuilt = W_FreeAllWads;
  fs_hooks.game_running = [] { return (cls.state == ca_connected && !cls.playing_demo) || sv.active; };
  fs_hooks.drop_connection = CL_DropConnection;
  fs_hooks.save_config = Host_WriteConfig;
  fs_hooks.game_dirs_changed = [] {
    Host_LoadConfig_f();
    S_UnloadAllSounds();
    R_RestartModules();
  };
}
