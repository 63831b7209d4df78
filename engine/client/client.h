// Client state used by the rest of the engine.
#pragma once
#include <cstddef>
#include "core/cvar.h"
#include "net/net.h"

enum ClientConnState : int { ca_uninitialized = 0, ca_dedicated = 1, ca_disconnected = 2, ca_connected = 3 };

enum : int { STAT_HEALTH = 0, STAT_ARMOR = 4, STAT_ROCKETS = 8, STAT_CELLS = 9, STAT_ITEMS = 15, MAX_CL_STATS = 256 };

struct ClientStatic {
  ClientConnState state;
  NetConnection* netcon;
  ProtocolVersion protocol;
  int signon;
  bool demoplayback;
  bool timedemo;
  char userinfo[1280];
};

struct ClientState {
  double time;
  double oldtime;
  int stats[MAX_CL_STATS];
  bool foundteamchatsound;  // the map has "sound/misc/talk2.wav"
  float movement_origin[3];
  float lastdeathorigin[3];
};

extern Cvar locs_enable;
extern ClientStatic cls;
extern ClientState cl;

void CL_SetUserInfo(const char* key, const char* value, bool send, bool allowstarkey, bool allowmodel, bool quiet);
void CL_Locs_Describe(char* buffer, size_t size, const float* position);
