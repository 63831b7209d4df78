// What the subsystems above the machine answer to it (vm/prvm_hooks.h): the
// host's saved games, the server's broadcast
// flush and pool, and the client's videos and browsers.
#include "client/client.h"
#include "host/host.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/prvm_hooks.h"
#include "vm/upper/vm_upper.h"

// The owner number of the videos the programs open (the menu's).
static constexpr int VM_VIDEO_OWNER = 1;

void PRVM_FillVmAsksUpper() {
  vm_asks_upper.save_game = Host_SaveGameTo;
  vm_asks_upper.program_ran = SV_FlushBroadcastBuffer;
  vm_asks_upper.tempstring_pool = [] { return ServerModulePool; };
  vm_asks_upper.close_menu_videos = [] { CL_CloseVideosOwnedBy(VM_VIDEO_OWNER); };
  vm_asks_upper.remove_browser = [](void* browser) { CL_Gecko_RemoveBrowser(static_cast<ClGeckoBrowser*>(browser)); };
}
