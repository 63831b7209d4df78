// Network services used by the rest of the engine: addresses, sockets,
// connections and the received-message buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/msg.h"
#include "net/protocol.h"

struct Cvar;
struct EntityFrameDatabase;
struct EntityFrame4Database;
struct EntityFrame5Database;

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
void NetConn_RegisterHooks();  // the network's entries of core/hooks.h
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

extern Cvar sv_public;

void NetConn_RunServer();
void NetConn_RunClient();
void NetConn_WaitForPackets(int microseconds);
bool NetConn_LocalSinglePlayer();
void NetConn_ScheduleHeartbeat(int priority);
int NetConn_SendUnreliableMessage(NetConnection* connection, SizeBuffer* message, ProtocolVersion protocol,
                                  int ratelimit, bool quiet);
void NetConn_Close(NetConnection* connection);

void EntityFrame_FreeDatabase(EntityFrameDatabase* database);
void EntityFrame4_FreeDatabase(EntityFrame4Database* database);
void EntityFrame5_FreeDatabase(EntityFrame5Database* database);

// Downloads through libcurl.
void Curl_InitCommands();
void Curl_Init();
void Curl_Run();
void Curl_Shutdown();
