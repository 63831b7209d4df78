// Placeholder server parts until they land: in-band downloads, client
// messages and demos, and the program calls the host makes.
#include "server/server.h"
#include "server/server_local.h"

void SV_DownloadCommand() {}
void SV_SendClientMessages() {}
void SV_EndClientDemo(ClientSlot*) {}
void SV_RunPausedTic(double) {}
void SV_RunClientDisconnect(ClientSlot*) {}
void SV_RunProgramShutdown() {}
void SV_BlankClientEdict(ClientSlot*) {}
