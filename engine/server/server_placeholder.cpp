// Placeholder server parts until they land: in-band downloads, client
// messages and demos, and the program calls the host makes.
#include <cstdio>
#include <cstring>
#include "host/host.h"
#include "server/server.h"
#include "server/server_local.h"

void SV_DownloadCommand() {}
void SV_EndClientDemo(ClientSlot*) {}
void SV_RunPausedTic(double) {}
void SV_RunClientDisconnect(ClientSlot*) {}
void SV_BlankClientEdict(ClientSlot*) {}
