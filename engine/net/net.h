// Network services used by the rest of the engine: addresses, sockets,
// connections and the received-message buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/msg.h"
#include "net/protocol.h"

enum NetAddressType : int { NETADDRESSTYPE_NONE = 0, NETADDRESSTYPE_LOOP = 1, NETADDRESSTYPE_INET4 = 2 };

struct NetAddress {
  NetAddressType addresstype;
  unsigned char ip[4];  // IPv4, network order
  uint16_t port;        // host order
};

struct NetSocket;  // opaque

struct NetConnection {
  SizeBuffer message;  // reliable stream
  unsigned char message_buf[65536];
  NetAddress peeraddress;
};

extern SizeBuffer net_message;

int KTNET_AddressFromString(NetAddress* address, const char* text, int defaultport);
int KTNET_AddressToString(const NetAddress* address, char* text, size_t size, int withport);
int KTNET_AddressCompare(const NetAddress* a, const NetAddress* b);

void NetConn_Init();
void NetConn_Shutdown();
void NetConn_OpenServerPorts(int open);
void NetConn_CloseServerPorts();
int NetConn_ServerPortsOpen();
int NetConn_ClientPortsOpen();
NetSocket* NetConn_ClientSocketFor(const NetAddress* address);
NetSocket* NetConn_ServerSocketFor(const NetAddress* address);
int NetConn_Write(NetSocket* socket, const void* data, int length, const NetAddress* address);
int NetConn_WriteString(NetSocket* socket, const char* text, const NetAddress* address);
void NetConn_RefreshPorts();
void ServerList_ParseFavorites();
