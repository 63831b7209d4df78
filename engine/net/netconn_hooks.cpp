// The defaults of what the transport asks of the subsystems above it: the
// core's clock, and no client connection.
#include "net/netconn_hooks.h"

#include "core/sys.h"

NetAsksUpper net_asks_upper = {
    .now = Sys_DoubleTime,
    .client_connection = []() -> NetConnection* { return nullptr; },
    .client_mw_port = [] { return 0; },
    .client_mw_sequence = [](int) {},
    .mw_in_use = [] { return false; },
};
