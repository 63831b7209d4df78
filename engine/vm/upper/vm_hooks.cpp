// What the subsystems above the machine answer to it (vm/prvm_hooks.h): the
// host's error routine, pass clock and saved games, the server's broadcast
// flush and pool, and the client's videos and browsers.
#include "client/client.h"
#include "host/host.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/prvm_hooks.h"
#include "vm/upper/vm_upper.h"

// The owner number of the videos the programs open (the menu's).
static constexpr int VM_VIDEO_OWNER = 1;

void PRVM_RegisterHooks() {
  prvm_hooks.raise_error = Host_RaiseError;
  prvm_hooks.realtime = [] { return host_realtime; };
  prvm_hooks.save_game = Host_SaveGameTo;
  prvm_hooks.program_ran = SV_FlushBroadcastBuffer;
  prvm_hooks.tempstring_pool = [] { return ServerModulePool; };
  prvm_hooks.close_menu_videos = [] { CL_CloseVideosOwnedBy(VM_VIDEO_OWNER); };
  prvm_hooks.remove_browser = [](void* browser) { CL_Gecko_RemoveBrowser(static_cast<ClGeckoBrowser*>(browser)); };
}
