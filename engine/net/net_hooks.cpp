// What the network answers to the engine core (core/hooks.h): the UDP log
// and remote-console reply packets, the received-message buffer the message
// readers read, and the server browser's favourites.
#include "core/hooks.h"
#include "net/net.h"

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
