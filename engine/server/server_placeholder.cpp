// Placeholder server until the server subsystem lands: its state, its
// cvars, and a physics frame that only advances the server time.
#include "server/server.h"
#include <initializer_list>
#include "core/mem.h"
#include <cstdio>
#include <cstring>
#include "host/host.h"

ServerState sv;
ServerStatic svs;
ClientSlot* host_client_slot;
MemPool* ServerModulePool;

Cvar sys_ticrate = {CVAR_NOTIFY, "sys_ticrate", "0.0138889", "how long a server frame is in seconds"};
Cvar slowmo = {0, "slowmo", "1.0", "speed of game time"};
Cvar sv_fixedframeratesingleplayer = {0, "sv_fixedframeratesingleplayer", "1", "allows you to use server-style timing system in singleplayer"};
Cvar sv_random_seed = {0, "sv_random_seed", "", "random seed; when set, on every map start this random seed is used to initialize the random number generator. Don't touch it unless for benchmarking or debugging"};
Cvar sv_checkforpacketsduringsleep = {0, "sv_checkforpacketsduringsleep", "0", "uses select() function to wait between frames which can be interrupted by packets being received, instead of Sleep()/usleep()/SDL_Sleep()"};
Cvar sv_echobprint = {CVAR_SAVE, "sv_echobprint", "1", "prints gamecode bprint() calls to server console"};
Cvar deathmatch = {0, "deathmatch", "0", "deathmatch mode"};
Cvar coop = {0, "coop", "0", "coop mode"};

void SV_InitModule() {
  ServerModulePool = MEM_ALLOCPOOL("server", 0, nullptr);
  for (Cvar* v : {&sys_ticrate, &slowmo, &sv_fixedframeratesingleplayer, &sv_random_seed,
                  &sv_checkforpacketsduringsleep, &sv_echobprint, &deathmatch, &coop})
    Cvar_RegisterVariable(v);
}

void SV_SelectServerVM() {}
void SV_ReleaseServerVM() {}
void SV_Physics() { sv.time += sv.frametime; }
void SV_SendClientMessages() {}
void SV_EndClientDemo(ClientSlot*) {}
void SV_FlushBroadcastBuffer() {}
void SV_RunPausedTic(double) {}
void SV_RunClientDisconnect(ClientSlot*) {}
void SV_RunProgramShutdown() {}
void SV_BlankClientEdict(ClientSlot*) {}

// Until the server lands a new connection only fills the slot.
void SV_AcceptClient(int slotindex, NetConnection* connection) {
  ClientSlot* slot = &svs.clients[slotindex];
  memset(slot, 0, sizeof(*slot));
  slot->active = true;
  slot->netconnection = connection;
  slot->connecttime = host_realtime;
  snprintf(slot->name, sizeof(slot->name), "unconnected");
}
void SV_GreetClient(ClientSlot*) {}
void SV_ReadClientMessage() {}
