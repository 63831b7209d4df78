// Placeholder server parts until they land: in-band downloads, client
// messages and demos, and the program calls the host makes.
#include <cstdio>
#include <cstring>
#include "host/host.h"
#include "server/server.h"
#include "server/server_local.h"

void SV_DownloadCommand() {}
void SV_SendClientMessages() {}
void SV_EndClientDemo(ClientSlot*) {}
void SV_RunPausedTic(double) {}
void SV_RunClientDisconnect(ClientSlot*) {}
void SV_RunProgramShutdown() {}
void SV_BlankClientEdict(ClientSlot*) {}

// Until the server lands a new connection only fills the slot.
void SV_AcceptClient(int slotindex, NetConnection* connection) {
  ClientSlot* slot = &svs.clients[slotindex];
  SV_FreeClientTables(slot);
  memset(slot, 0, sizeof(*slot));
  slot->active = true;
  slot->netconnection = connection;
  slot->connecttime = host_realtime;
  snprintf(slot->name, sizeof(slot->name), "unconnected");
}
void SV_GreetClient(ClientSlot*) {}
void SV_ReadClientMessage() {}
