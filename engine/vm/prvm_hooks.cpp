// The defaults of what the machine asks of the subsystems above it: no
// saved games, nothing to send, the zone for temporary strings, no videos or
// browsers.
#include "vm/prvm_hooks.h"

VmAsksUpper vm_asks_upper = {
    .save_game = [](const char*) {},
    .program_ran = [] {},
    .tempstring_pool = []() -> MemPool* { return nullptr; },
    .close_menu_videos = [] {},
    .remove_browser = [](void*) {},
};
