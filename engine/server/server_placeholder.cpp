// Placeholder server parts until they land: the program calls the host
// makes.
#include <cstdio>
#include <cstring>
#include "host/host.h"
#include "server/server.h"
#include "server/server_local.h"

void SV_RunPausedTic(double) {}
void SV_RunClientDisconnect(ClientSlot*) {}
void SV_BlankClientEdict(ClientSlot*) {}
