// Server state used by the rest of the engine.
#pragma once

struct ClientSlot {
  bool active;
  bool spawned;
  char name[64];
};

struct ServerState {
  bool active;
  bool paused;
};

struct ServerStatic {
  int maxclients;
  ClientSlot* clients;
};

extern ServerState sv;
extern ServerStatic svs;
extern ClientSlot* host_client_slot;
