// The defaults of what the transport asks of the subsystems above it: the
// core's clock, and no client connection.
#include "net/netconn_hooks.h"

#include "core/sys.h"

static constexpr NetConnHooks netconn_defaults = {
    Sys_DoubleTime,
    []() -> NetConnection* { return nullptr; },
    [] { return 0; },
    [](int) {},
    [] { return false; },
};

NetConnHooks netconn_hooks = netconn_defaults;

void NetConn_ResetHooks() { netconn_hooks = netconn_defaults; }
