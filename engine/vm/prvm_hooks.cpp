// The defaults of what the machine asks of the subsystems above it: the
// core's error routine and clock, no saved games, nothing to send, the
// zone for temporary strings, no videos or browsers.
#include "vm/prvm_hooks.h"

#include "core/sys.h"

static constexpr PrvmHooks prvm_defaults = {
    Sys_RaiseError,
    Sys_DoubleTime,
    [](const char*) {},
    [] {},
    []() -> MemPool* { return nullptr; },
    [] {},
    [](void*) {},
};

PrvmHooks prvm_hooks = prvm_defaults;

void PRVM_ResetHooks() { prvm_hooks = prvm_defaults; }
