// Placeholder server state until the server subsystem lands.
#include "server/server.h"

ServerState sv;
ServerStatic svs;
ClientSlot* host_client_slot;
