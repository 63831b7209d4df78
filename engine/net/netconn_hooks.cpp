// The defaults of what the transport asks of the subsystems above it: no
// client connection.
#include "net/netconn_hooks.h"

NetAsksUpper net_asks_upper = {
    .client_side = [] { return NetClientSide{}; },
    .mw_in_use = [] { return false; },
};
