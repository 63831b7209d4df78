// What the network answers to the engine core (core/hooks.h): the UDP log
// and remote-console reply packets, the received-message buffer the message
// readers read, and the server browser's favourites; and what the host, the
// client and the server answer to the transport (net/netconn_hooks.h).
#include "client/client.h"
#include "core/hooks.h"
#include "host/host.h"
#include "net/net.h"
#include "net/netconn_hooks.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

static bool NetConn_OpenLogPorts() {
  if (NetConn_ServerPortsOpen() || NetConn_ClientPortsOpen()) return false;
  NetConn_OpenServerPorts(1);
  return true;
}

static void NetConn_SendLogPacket(const char* text, int defaultport, const char* packet) {
  NetAddress address;
  if (!KTNET_AddressFromString(&address, text, defaultport)) return;
  NetSocket* socket = NetConn_ClientSocketFor(&address);
  if (!socket) socket = NetConn_ServerSocketFor(&address);
  if (socket) NetConn_WriteString(socket, packet, &address);
}

void NetConn_FillCoreAsksNet() {
  core_asks_net.open_log_ports = NetConn_OpenLogPorts;
  core_asks_net.close_log_ports = NetConn_CloseServerPorts;
  core_asks_net.send_log_packet = NetConn_SendLogPacket;
  core_asks_net.send_reply_packet = [](NetSocket* socket, const NetAddress* address, const char* packet) {
    NetConn_WriteString(socket, packet, address);
  };
  core_asks_net.received_message = [] { return &net_message; };
  core_asks_net.favorites_changed = ServerList_ParseFavorites;
}

void NetConn_FillNetAsksUpper() {
  net_asks_upper.client_side = [] { return NetClientSide{cls.connection, cls.mvport, &cls.mw_incoming_sequence}; };
  net_asks_upper.mw_in_use = [] {
    return (cls.connection && cls.protocol == PROTOCOL_MW) || (sv.active && sv.protocol == PROTOCOL_MW);
  };
}
