// Placeholder network services until the network subsystem lands: IPv4 and
// loopback address parsing (no name lookups) and one plain UDP socket that
// serves as both the server and the client socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "net/net.h"
#include "client/client.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "server/server.h"

static unsigned char net_message_buf[65536];
SizeBuffer net_message = {0, 0, net_message_buf, sizeof(net_message_buf), 0};

struct NetSocket {
  int fd;
};
static NetSocket server_socket = {-1};

int Protocol_WireNumberOf(ProtocolVersion protocol) { return static_cast<int>(protocol); }

const char* Protocol_NameOf(ProtocolVersion protocol) {
  static const char* const names[] = {"UNKNOWN", "NF7", "NF6", "NF5", "NF4", "NF3", "NF2", "NF1",
                                      "MORVONF", "RAVURORIZUZU", "MORVO", "MW", "ULVENNAALT",
                                      "ULVENNAALT2", "ULVENNAALT3"};
  int i = static_cast<int>(protocol);
  return (i >= 0 && i < 15) ? names[i] : "UNKNOWN";
}

ProtocolVersion Protocol_LookupByName(const char* name) {
  for (int i = 1; i < 15; i++)
    if (name && !strcasecmp(name, Protocol_NameOf(static_cast<ProtocolVersion>(i))))
      return static_cast<ProtocolVersion>(i);
  return PROTOCOL_UNKNOWN;
}

int KTNET_AddressFromString(NetAddress* address, const char* text, int defaultport) {
  memset(address, 0, sizeof(*address));
  if (!text || !*text) return 0;
  if (!strncmp(text, "local", 5) && (text[5] == 0 || text[5] == ':')) {
    address->addresstype = NETADDRESSTYPE_LOOP;
    address->port = text[5] == ':' ? static_cast<uint16_t>(atoi(text + 6)) : 1;
    return 1;
  }
  char host[64];
  const char* colon = strrchr(text, ':');
  size_t hostlen = colon ? static_cast<size_t>(colon - text) : strlen(text);
  if (hostlen == 0 || hostlen >= sizeof(host)) return 0;
  memcpy(host, text, hostlen);
  host[hostlen] = 0;
  int port = defaultport;
  if (colon) {
    char* end;
    long p = strtol(colon + 1, &end, 10);
    if (*end || p <= 0 || p > 65535) return 0;
    port = static_cast<int>(p);
  }
  in_addr a;
  if (inet_pton(AF_INET, host, &a) != 1) return 0;
  address->addresstype = NETADDRESSTYPE_INET4;
  memcpy(address->ip, &a.s_addr, 4);
  address->port = static_cast<uint16_t>(port);
  return 1;
}

int KTNET_AddressToString(const NetAddress* address, char* text, size_t size, int withport) {
  if (size) *text = 0;
  int n;
  if (address->addresstype == NETADDRESSTYPE_LOOP)
    n = withport ? snprintf(text, size, "local:%d", address->port) : snprintf(text, size, "local");
  else if (address->addresstype == NETADDRESSTYPE_INET4)
    n = withport ? snprintf(text, size, "%d.%d.%d.%d:%d", address->ip[0], address->ip[1], address->ip[2],
                            address->ip[3], address->port)
                 : snprintf(text, size, "%d.%d.%d.%d", address->ip[0], address->ip[1], address->ip[2],
                            address->ip[3]);
  else
    return 0;
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) *text = 0;
    return 0;
  }
  return 1;
}

int KTNET_AddressCompare(const NetAddress* a, const NetAddress* b) {
  if (a->addresstype != b->addresstype) return 1;
  if (a->addresstype == NETADDRESSTYPE_INET4 && memcmp(a->ip, b->ip, 4)) return 1;
  return a->port != b->port;
}

Cvar sv_public = {0, "sv_public", "0", "1: advertises this server on the master server (so that players can find it in the server browser); 0: allow direct queries only; -1: do not respond to direct queries; -2: do not allow anyone to connect"};

void NetConn_Init() { Cvar_RegisterVariable(&sv_public); }
void NetConn_Shutdown() { NetConn_CloseServerPorts(); }

void NetConn_OpenServerPorts(int open) {
  NetConn_CloseServerPorts();
  if (!open) return;
  server_socket.fd = socket(AF_INET, SOCK_DGRAM, 0);
}

void NetConn_CloseServerPorts() {
  if (server_socket.fd >= 0) close(server_socket.fd);
  server_socket.fd = -1;
}

int NetConn_ServerPortsOpen() { return server_socket.fd >= 0; }
int NetConn_ClientPortsOpen() { return 0; }
NetSocket* NetConn_ClientSocketFor(const NetAddress*) { return nullptr; }

NetSocket* NetConn_ServerSocketFor(const NetAddress* address) {
  if (server_socket.fd < 0 || address->addresstype != NETADDRESSTYPE_INET4) return nullptr;
  return &server_socket;
}

int NetConn_Write(NetSocket* s, const void* data, int length, const NetAddress* address) {
  if (!s || s->fd < 0 || address->addresstype != NETADDRESSTYPE_INET4) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(address->port);
  memcpy(&to.sin_addr.s_addr, address->ip, 4);
  return static_cast<int>(sendto(s->fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
}

int NetConn_WriteString(NetSocket* s, const char* text, const NetAddress* address) {
  return NetConn_Write(s, text, static_cast<int>(strlen(text)), address);
}

void NetConn_RefreshPorts() {}
void ServerList_ParseFavorites() {}

void NetConn_RunServer() {}
void NetConn_RunClient() {}
void NetConn_WaitForPackets(int microseconds) { Sys_SleepMicroseconds(microseconds); }
bool NetConn_LocalSinglePlayer() { return cls.state == ca_connected && sv.active && svs.maxclients == 1; }
void NetConn_ScheduleHeartbeat(int) {}

// Sends the message bytes as they are, from the server socket to the peer.
int NetConn_SendUnreliableMessage(NetConnection* connection, SizeBuffer* message, ProtocolVersion, int, bool) {
  NetSocket* s = NetConn_ServerSocketFor(&connection->peeraddress);
  return NetConn_Write(s, message->data, message->cursize, &connection->peeraddress);
}

// Connections are made by their owners until the connection layer lands.
void NetConn_Close(NetConnection*) {}

void EntityFrame_FreeDatabase(EntityFrameDatabase*) {}
void EntityFrame4_FreeDatabase(EntityFrame4Database*) {}
void EntityFrame5_FreeDatabase(EntityFrame5Database*) {}

void Curl_InitCommands() {}
void Curl_Init() {}
void Curl_Run() {}
void Curl_Shutdown() {}
