// Server state used by the rest of the engine.
#pragma once
#include <cstdint>
#include "core/cvar.h"
#include "core/msg.h"
#include "model/model.h"
#include "net/protocol.h"

struct MemPool;
struct NetConnection;
struct VFile;
struct EntityFrameDatabase;
struct EntityFrame4Database;
struct EntityFrame5Database;

struct ClientSlot {
  bool active;
  bool spawned;
  char name[64];
  bool begun;                     // the player has entered the game
  NetConnection* netconnection;   // none for a bot
  int colors;
  int16_t frags;
  VFile* download_file;           // a download to the player in progress
  char download_name[128];
  EntityFrameDatabase* entitydatabase;
  EntityFrame4Database* entitydatabase4;
  EntityFrame5Database* entitydatabase5;
  float ping;          // seconds
  double connecttime;  // real time the slot was taken
};

struct ServerState {
  bool active;
  bool paused;
  double pausedstart;      // real time the pause began
  bool loadgame;           // waiting for the players of a loaded game
  ProtocolVersion protocol;
  char name[128];          // current map
  double time;
  double frametime;        // game time one physics frame advances
  World world;
  SizeBuffer reliable_datagram;  // reliable message broadcast to every client
  bool changelevel_issued;  // the program queued a level change since the map spawned
};

struct ServerStatic {
  int maxclients;          // slots configured and in use
  int maxclients_next;     // slots the next map uses
  ClientSlot* clients;
  int serverflags;
  // Load statistics, written by the host loop: accumulators...
  float perf_acc_realtime;
  float perf_acc_sleeptime;
  float perf_acc_lost;
  float perf_acc_offset;
  float perf_acc_offset_squared;
  float perf_acc_offset_max;
  int perf_acc_offset_samples;
  // ...and the results of the last 5-second window.
  float perf_cpuload;
  float perf_lost;
  float perf_offset_avg;
  float perf_offset_max;
  float perf_offset_sdev;
};

extern ServerState sv;
extern ServerStatic svs;
extern ClientSlot* host_client_slot;
extern MemPool* ServerModulePool;  // "server", created by SV_InitModule

extern Cvar sys_ticrate;
extern Cvar slowmo;
extern Cvar sv_fixedframeratesingleplayer;
extern Cvar sv_random_seed;
extern Cvar sv_checkforpacketsduringsleep;
extern Cvar sv_echobprint;
extern Cvar deathmatch;
extern Cvar coop;

void SV_InitModule();
void SV_SelectServerVM();
void SV_ReleaseServerVM();
void SV_Physics();
void SV_SendClientMessages();
void SV_EndClientDemo(ClientSlot* slot);
// Hands the broadcast datagram to every spawned client; run after every run
// of the interpreter of every instance.
void SV_FlushBroadcastBuffer();

// Calls into the server program for the host.
// SV_PausedTic with the paused time as its first parameter.
void SV_RunPausedTic(double pausedtime);
// ClientDisconnect with the slot's player edict as self, when that edict
// exists; the previous self is restored afterwards.
void SV_RunClientDisconnect(ClientSlot* slot);
// SV_Shutdown when the program is loaded and has it; forgotten first, so it
// runs once.
void SV_RunProgramShutdown();
// The slot's player edict becomes a blank edict in use.
void SV_BlankClientEdict(ClientSlot* slot);

// The network hands new connections and client messages to these.
// Clears the slot, gives it the connection and starts the sign-on.
void SV_AcceptClient(int slotindex, NetConnection* connection);
// Sends the server information, precache lists and client program again.
void SV_GreetClient(ClientSlot* slot);
// Reads every message of the current client from net_message.
void SV_ReadClientMessage();
