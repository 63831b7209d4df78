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

void NetConn_RegisterHooks() {
  net_hooks.open_log_ports = NetConn_OpenLogPorts;
  net_hooks.close_log_ports = NetConn_CloseServerPorts;
  net_hooks.send_log_packet = NetConn_SendLogPacket;
  net_hooks.send_reply_packet = [](NetSocket* socket, const NetAddress* address, const char* packet) {
    NetConn_WriteString(socket, packet, address);
  };
  net_hooks.received_message = [] { return &net_message; };
  net_hooks.favorites_changed = ServerList_ParseFavorites;
}

void NetConn_RegisterTransportHooks() {
  netconn_hooks.now = [] { return host_realtime; };
  netconn_hooks.client_connection = [] { return cls.connection; };
  netconn_hooks.client_mw_port = [] { return cls.mvport; };
  netconn_hooks.client_mw_sequence = [](int sequence) { cls.mw_incoming_sequence = sequence; };
  netconn_hooks.mw_in_use = [] {
    return (cls.connection && cls.protocol == PROTOCOL_MW) || (sv.active && sv.protocol == PROTOCOL_MW);
  };
}
