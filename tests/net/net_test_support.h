// Set-up shared by the network tests: the engine core, the remote-console
// settings and the network started once per process, and a bounded pump
// that runs the engine's side while a Python peer talks to it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <functional>
#include <string>
#include "client/client.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "core/info.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"
#include "net_transport_support.h"
#include "server/server.h"
#include "support/engine_harness.h"

inline void NetTest_Start() {
  static bool started;
  if (started) return;
  started = true;
  NfTest_StartCore();
  Host_RegisterRconCommands();
  NetConn_Init();
  host_realtime = 1000;
  // Browser queries broadcast on the LAN: in tests they stay on this host.
  serverlist_broadcastaddress = NetTest_LoopbackDiscard();
}

// The pump of net_transport_support.h on the host's clock.
inline bool NetTest_Pump(const std::function<bool()>& done, const std::function<void()>& pass, int passes,
                         double step) {
  return NetTest_PumpClock(host_realtime, done, pass, passes, step);
}

// A server with slots and a map name, its sockets open on a free port.
inline void NetTest_StartServer(int slots, ProtocolVersion protocol = PROTOCOL_NF3) {
  static ClientSlot clients[16];
  memset(clients, 0, sizeof(clients));
  svs.clients = clients;
  svs.maxclients = slots;
  sv.active = true;
  sv.protocol = protocol;
  snprintf(sv.name, sizeof(sv.name), "testmap");
  Cvar_Set("port", std::to_string(40000 + getpid() % 20000).c_str());
  NetConn_OpenServerPorts(1);
}

inline int NetTest_ServerPort() {
  for (int i = 0; i < sv_numsockets; i++) {
    const NetAddress* a = KTNET_AddressFromSocket(sv_sockets[i]);
    if (a->addresstype == NETADDRESSTYPE_INET4) return a->port;
  }
  return 0;
}

inline void NetTest_StopServer() {
  for (int i = 0; i < svs.maxclients; i++)
    if (svs.clients[i].netconnection) NetConn_Close(svs.clients[i].netconnection);
  NetConn_CloseServerPorts();
  memset(&sv, 0, sizeof(sv));
  svs.maxclients = 0;
}
