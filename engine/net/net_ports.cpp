// The client's and the server's sockets: opening and closing ports, the
// settings of connections and ports, and the network clock.
#include <cstdlib>
#include <initializer_list>
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "net/net.h"
#include "net/netconn_hooks.h"

// Keeps the open sockets of client and server in two arrays and supplies the settings and the
// clock that connections use. The opening functions append a socket and raise the count, the
// closing ones take sockets off the end, and the lookups search the counted part by address type.
// NetConn_ApplyAddressOptions overrides net_address and the port setting from the command line, so
// it has to run before ports are opened from those settings.
Cvar net_messagetimeout = {0, "net_messagetimeout", "300", "seconds without a packet before a peer is dropped"};
Cvar net_connecttimeout = {0, "net_connecttimeout", "15", "seconds a new connection has to answer; also the time-out of a client slot that has not entered the game"};
// Counted from the last accepted request; 0 turns the block off.
Cvar net_connectfloodblockingtimeout = {0, "net_connectfloodblockingtimeout", "5", "seconds during which further connection requests from one host are ignored"};
Cvar cl_netlocalping = {0, "cl_netlocalping", "0", "delay of loopback packets"};
Cvar cl_netpacketloss_send = {0, "cl_netpacketloss_send", "0", "percentage of outgoing client packets dropped to simulate loss"};
Cvar cl_netpacketloss_receive = {0, "cl_netpacketloss_receive", "0", "percentage of incoming client packets dropped to simulate loss"};
Cvar hostname = {CVAR_SAVE, "hostname", "UNNAMED", "server name shown in server browsers"};
Cvar developer_networking = {0, "developer_networking", "0", "prints every packet received and sent"};
Cvar cl_port = {0, "cl_port", "0", "client UDP port; 0 lets the platform choose"};
Cvar net_port = {0, "port", "26000", "server UDP port"};
Cvar net_address = {CVAR_LOCAL, "net_address", "", "local IPv4 address to bind ports to; empty binds to all interfaces"};
static Cvar net_address_ipv6 = {CVAR_LOCAL, "net_address_ipv6", "", "registered only; nothing in this system reads it"};

// The first cl_numsockets entries are open sockets without gaps; the server's array keeps the same
// rule.
NetSocket* cl_sockets[NET_MAXSOCKETS];
int cl_numsockets;
NetSocket* sv_sockets[NET_MAXSOCKETS];
int sv_numsockets;

// Time-outs, log entries, the rate window and the flood guard all compare times from this clock,
// so a time from another source must not be mixed in.
double NetConn_Now() { return core_asks_host.pass_time(); }

void NetConn_RegisterTransportSettings() {
  for (Cvar* v : {&net_messagetimeout, &net_connecttimeout, &net_connectfloodblockingtimeout, &cl_netlocalping,
                  &cl_netpacketloss_send, &cl_netpacketloss_receive, &hostname, &developer_networking, &cl_port,
                  &net_port, &net_address, &net_address_ipv6})
    Cvar_RegisterVariable(v);
}

// Index 0 from Args_FindParm counts as not found. A bad address or port is reported and leaves the
// setting as it was.
void NetConn_ApplyAddressOptions() {
  int i = Args_FindParm("-ip");
  if (i && i + 1 < args_count) {
    NetAddress address;
    const char* text = args_words[i + 1];
    if (KTNET_AddressFromString(&address, text, 0)) {
      Con_PrintFormat("-ip option used, setting net_address to \"%s\"\n", text);
      Cvar_SetQuick(&net_address, text);
    } else {
      Con_PrintFormat("-ip option used, but unable to parse the address \"%s\"\n", text);
    }
  }
  // The first option present in this order decides, even when its value is missing or refused; the
  // others are then not looked at.
  for (const char* option : {"-port", "-ipport", "-udpport"}) {
    i = Args_FindParm(option);
    if (!i) continue;
    if (i + 1 < args_count) {
      int port = atoi(args_words[i + 1]);
      if (port >= 0 && port <= 65535) {
        Con_PrintFormat("-port option used, setting port cvar to %i\n", port);
        Cvar_SetQuickFloat(&net_port, static_cast<float>(port));
      } else {
        Con_PrintFormat("-port option used, but %i is not a valid port number\n", port);
      }
    }
    break;
  }
}

// Sockets are closed while the transport layer is still up.
void NetConn_Shutdown() {
  NetConn_CloseClientPorts();
  NetConn_CloseServerPorts();
  KTNET_Shutdown();
}

int NetConn_ClientPortsOpen() { return cl_numsockets > 0; }
int NetConn_ServerPortsOpen() { return sv_numsockets > 0; }

// Returns the first open socket whose address type matches, since a packet has to leave through a
// socket of its own kind. Null when the address is null or no socket fits.
static NetSocket* SocketFor(NetSocket** list, int count, const NetAddress* address) {
  if (!address) return nullptr;
  for (int i = 0; i < count; i++)
    if (KTNET_AddressGetType(KTNET_AddressFromSocket(list[i])) == address->addresstype) return list[i];
  return nullptr;
}

NetSocket* NetConn_ClientSocketFor(const NetAddress* address) { return SocketFor(cl_sockets, cl_numsockets, address); }
NetSocket* NetConn_ServerSocketFor(const NetAddress* address) { return SocketFor(sv_sockets, sv_numsockets, address); }

bool NetConn_IsClientSocket(const NetSocket* socket) {
  for (int i = 0; i < cl_numsockets; i++)
    if (cl_sockets[i] == socket) return true;
  return false;
}

void NetConn_CloseClientPorts() {
  for (; cl_numsockets > 0; cl_numsockets--) {
    KTNET_CloseSocket(cl_sockets[cl_numsockets - 1]);
    cl_sockets[cl_numsockets - 1] = nullptr;
  }
}

void NetConn_CloseServerPorts() {
  for (; sv_numsockets > 0; sv_numsockets--) {
    KTNET_CloseSocket(sv_sockets[sv_numsockets - 1]);
    sv_sockets[sv_numsockets - 1] = nullptr;
  }
}

// A given text decides the address and type is then unused; without text the address is made from
// type and port alone.
static bool AddressFor(const char* text, NetAddressType type, int port, NetAddress* address) {
  if (text && text[0]) return KTNET_AddressFromString(address, text, port) != 0;
  return KTNET_AddressFromPort(address, type, port) != 0;
}

void NetConn_OpenClientPort(const char* addresstext, NetAddressType type, int port) {
  NetAddress address;
  char text[128];
  if (!AddressFor(addresstext, type, port, &address)) {
    Con_PrintFormat("Client unable to parse address %s\n", addresstext ? addresstext : "");
    return;
  }
  KTNET_AddressToString(&address, text, sizeof(text), 1);
  // A full array takes the same path as a failed open, so the message below covers both.
  NetSocket* s = cl_numsockets < NET_MAXSOCKETS ? KTNET_OpenSocket_Connectionless(&address) : nullptr;
  if (!s) {
    Con_PrintFormat("Client failed to open a socket on address %s\n", text);
    return;
  }
  cl_sockets[cl_numsockets++] = s;
  // The address is read back from the socket because port 0 lets the platform choose; the text
  // made before opening would still show 0.
  KTNET_AddressToString(KTNET_AddressFromSocket(s), text, sizeof(text), 1);
  if (address.addresstype != NETADDRESSTYPE_LOOP) Con_PrintFormat("Client opened a socket on address %s\n", text);
}

// Tries port to port + range, both included, and stops at the first that opens: 26000 with range 2
// tries 26000, 26001 and 26002. Returns 1 on success and 0 when none opened. Text that cannot be
// parsed ends the search at once.
int NetConn_OpenServerPort(const char* addresstext, NetAddressType type, int port, int range) {
  for (int p = port; p <= port + range; p++) {
    NetAddress address;
    char text[128];
    if (!AddressFor(addresstext, type, p, &address)) {
      Con_PrintFormat("Server unable to parse address %s\n", addresstext ? addresstext : "");
      return 0;
    }
    KTNET_AddressToString(&address, text, sizeof(text), 1);
    NetSocket* s = sv_numsockets < NET_MAXSOCKETS ? KTNET_OpenSocket_Connectionless(&address) : nullptr;
    if (!s) {
      Con_PrintFormat("Server failed to open socket on address %s\n", text);
      continue;
    }
    sv_sockets[sv_numsockets++] = s;
    if (address.addresstype != NETADDRESSTYPE_LOOP) Con_PrintFormat("Server listening on address %s\n", text);
    return 1;
  }
  return 0;
}

int NetConn_OpenLoopbackServerPort() {
  // Port 1 is tried first, then 2, as the range is 1.
  return NetConn_OpenServerPort(nullptr, NETADDRESSTYPE_LOOP, 1, 1);
}

void NetConn_WaitForPackets(int microseconds) { KTNET_SleepUntilPacket_Microseconds(microseconds); }
