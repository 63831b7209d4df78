// Network services used by the rest of the engine: addresses and sockets,
// connections with reliable and unreliable delivery, the client's and the
// server's ports and frame drives, the connectionless protocols and the
// remote console.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/msg.h"
#include "net/protocol.h"

struct Cvar;
struct EntityFrameDatabase;
struct EntityFrame4Database;
struct EntityFrame5Database;

// ---- Addresses and sockets ----

enum NetAddressType : int { NETADDRESSTYPE_NONE = 0, NETADDRESSTYPE_LOOP = 1, NETADDRESSTYPE_INET4 = 2 };

// A plain value. For a loopback address the port is the whole address.
struct NetAddress {
  NetAddressType addresstype;
  int32_t port;         // host order
  unsigned char ip[4];  // IPv4, network order
};

struct NetSocket;  // opaque, owned by the socket layer

int KTNET_AddressFromString(NetAddress* address, const char* text, int defaultport);
// False when the text's port (after its last colon) is past 65535 or below
// 0, which KTNET_AddressFromString refuses; true without a port.
bool KTNET_AddressPortInRange(const char* text);
int KTNET_AddressFromPort(NetAddress* address, NetAddressType type, int port);
int KTNET_AddressToString(const NetAddress* address, char* text, size_t size, int withport);
int KTNET_AddressGetType(const NetAddress* address);
int KTNET_AddressGetPort(const NetAddress* address);
int KTNET_AddressSetPort(NetAddress* address, int port);
// 0 same host and port, -1 same host on another port, 1 different.
int KTNET_AddressCompare(const NetAddress* a, const NetAddress* b);
int KTNET_AddressGetInterfaceName(const NetAddress* address, char* text, size_t size);

void KTNET_Init();
void KTNET_Shutdown();
NetSocket* KTNET_OpenSocket_Connectionless(const NetAddress* address);
void KTNET_CloseSocket(NetSocket* socket);
const NetAddress* KTNET_AddressFromSocket(const NetSocket* socket);
int KTNET_Read(NetSocket* socket, void* buffer, int maxlength, NetAddress* from);
int KTNET_Write(NetSocket* socket, const void* data, int length, const NetAddress* to);
int KTNET_SleepUntilPacket_Microseconds(int microseconds);

// ---- Connections ----

enum : int {
  NET_MAXMESSAGE = 65536,
  NET_HEADERSIZE = 8,
  NET_FRAGMENTSIZE = 1024,
  NET_PACKETLOG = 256,
  NET_UDPOVERHEAD = 28,
  NET_MWMAXPACKET = 1400,
  // Unreliable messages are never cut up: one must fit a UDP payload with
  // the header (loopback keeps the same limit).
  NET_MAXUDPPAYLOAD = 65507,
  NET_MAXUNRELIABLE = NET_MAXUDPPAYLOAD - NET_HEADERSIZE,
};

enum : uint32_t {
  NETFLAG_LENGTH_MASK = 0x0000FFFFu,
  NETFLAG_DATA = 0x00010000u,
  NETFLAG_ACK = 0x00020000u,
  NETFLAG_EOM = 0x00080000u,
  NETFLAG_UNRELIABLE = 0x00100000u,
  NETFLAG_CTL = 0x80000000u,
  NETFLAG_FLAGS_MASK = 0xFFFF0000u,
};

// Byte counts include the IP and UDP overhead; unreliable bytes -1 mark a
// lost packet, -2 a send slot the rate window refused.
struct NetPacketLogEntry {
  double time;
  int reliablebytes;
  int unreliablebytes;
  int ackbytes;
};

struct NetConnection {
  NetConnection* next;
  NetSocket* mysocket;
  NetAddress peeraddress;
  double timeout;
  double lastmessagetime;
  double lastsendtime;

  SizeBuffer message;  // reliable stream written by the owner between sends
  unsigned char message_buf[NET_MAXMESSAGE];

  unsigned int sendmessagelength;  // reliable message in flight
  unsigned char sendmessage[NET_MAXMESSAGE];
  unsigned int receivemessagelength;  // reliable message being reassembled
  unsigned char receivemessage[NET_MAXMESSAGE];

  unsigned int outgoing_unreliable_sequence;
  unsigned int acksequence;
  unsigned int sendsequence;
  unsigned int receivesequence;
  unsigned int unreliablereceivesequence;

  struct {
    int incoming_sequence;
    int incoming_acknowledged;
    int incoming_reliable_acknowledged;  // one bit
    int incoming_reliable_sequence;      // one bit
    int reliable_sequence;               // one bit
    int last_reliable_sequence;
  } mw;

  double cleartime;  // the rate window forbids sending before this
  NetPacketLogEntry incoming_packetcounters[NET_PACKETLOG];
  NetPacketLogEntry outgoing_packetcounters[NET_PACKETLOG];
  int incoming_packetcounter;
  int outgoing_packetcounter;

  char address[128];
};

struct NetStatistics {
  int unreliablemessagessent;
  int unreliablemessagesreceived;
  int reliablemessagessent;
  int reliablemessagesreceived;
  int packetssent;
  int packetsresent;
  int packetsreceived;
  int receivedduplicatecount;
  int droppeddatagrams;
};

extern NetStatistics net_statistics;
extern NetConnection* netconn_list;
extern SizeBuffer net_message;

NetConnection* NetConn_Open(NetSocket* socket, const NetAddress* peeraddress);
void NetConn_Close(NetConnection* connection);
// Starts the connection over as just opened (sequence numbers, reliable
// messages in flight and being written, packet log), keeping its socket,
// peer and place in the list: for a peer that connects again from the same
// address with a fresh connection of its own.
void NetConn_Reset(NetConnection* connection);
int NetConn_CanSend(NetConnection* connection);
int NetConn_SendUnreliableMessage(NetConnection* connection, SizeBuffer* message, ProtocolVersion protocol,
                                  int ratelimit, bool suppressreliables);
// 0 not a packet of this connection, 1 consumed, 2 a message is in net_message.
int NetConn_ProcessConnectionPacket(NetConnection* connection, const unsigned char* data, int length,
                                    ProtocolVersion protocol, double newtimeout);
int NetConn_Read(NetSocket* socket, void* buffer, int maxlength, NetAddress* from);
int NetConn_Write(NetSocket* socket, const void* data, int length, const NetAddress* address);
int NetConn_WriteString(NetSocket* socket, const char* text, const NetAddress* address);
void NetConn_PrintConnectionStatus(NetConnection* connection);
void Net_Stats_f();

// ---- Ports and the network frame ----

enum : int { NET_MAXSOCKETS = 16 };

extern NetSocket* cl_sockets[NET_MAXSOCKETS];
extern int cl_numsockets;
extern NetSocket* sv_sockets[NET_MAXSOCKETS];
extern int sv_numsockets;

extern Cvar sv_public;
extern Cvar sv_clientsperhost;
extern Cvar hostname;
extern Cvar developer_networking;
extern Cvar net_messagetimeout;
extern Cvar net_connecttimeout;
extern Cvar net_connectfloodblockingtimeout;
extern Cvar cl_netlocalping;
extern Cvar cl_netpacketloss_send;
extern Cvar cl_netpacketloss_receive;
extern Cvar cl_port;
extern Cvar net_port;  // "port"
extern Cvar net_address;
extern Cvar rcon_restricted_password;
extern Cvar rcon_restricted_commands;
extern Cvar rcon_secure_maxdiff;
extern Cvar gameversion;

void NetConn_Init();
void NetConn_RegisterHooks();  // the network's entries of core/hooks.h
void NetConn_Shutdown();
int NetConn_ClientPortsOpen();
int NetConn_ServerPortsOpen();
NetSocket* NetConn_ClientSocketFor(const NetAddress* address);
NetSocket* NetConn_ServerSocketFor(const NetAddress* address);
void NetConn_CloseClientPorts();
void NetConn_CloseServerPorts();
void NetConn_OpenClientPort(const char* addresstext, NetAddressType type, int port);
void NetConn_OpenClientPorts();
int NetConn_OpenServerPort(const char* addresstext, NetAddressType type, int port, int range);
int NetConn_OpenLoopbackServerPort();
void NetConn_OpenServerPorts(int opennetworkports);
void NetConn_RefreshPorts();
void NetConn_RunClient();
void NetConn_RunServer();
void NetConn_WaitForPackets(int microseconds);
bool NetConn_LocalSinglePlayer();
bool NetConn_IsClientSocket(const NetSocket* socket);
// The network clock: the host's real time.
double NetConn_Now();

// ---- Server connectionless protocol ----

enum : int { MAX_CHALLENGES = 128, MAX_CONNECTFLOOD = 16, MAX_EXTRESPONSES = 16, EXTRESPONSE_SIZE = 1400 };

// Pieces both connectionless routers use (net_connectionless_text.cpp).
void NetConn_AddressText(const NetAddress* a, char* text, size_t size, bool withport);  // "(unknown)" if none
void NetConn_SendText(NetSocket* socket, const NetAddress* to, const char* text);  // marker + text, one packet
bool NetConn_TextStartsWith(const char* text, int length, const char* word);
// The newest 16 "extResponse " texts, each after its sender's address in
// the given quotes; taken oldest first.
struct ExtResponseRing {
  char texts[MAX_EXTRESPONSES][EXTRESPONSE_SIZE];
  int newest = -1;
  int count = 0;
};
void ExtResponseRing_Store(ExtResponseRing* ring, const NetAddress* sender, char quote, const char* text);
const char* ExtResponseRing_Take(ExtResponseRing* ring);

struct ServerChallenge {
  NetAddress address;
  double time;  // 0 marks a free entry
  char string[12];
};

extern ServerChallenge net_challenges[MAX_CHALLENGES];

// Legacy control protocol codes.
enum : int {
  CCREQ_CONNECT = 1,
  CCREQ_SERVER_INFO = 2,
  CCREQ_PLAYER_INFO = 3,
  CCREQ_RULE_INFO = 4,
  CCREQ_RCON = 5,
  CCREP_ACCEPT = 129,
  CCREP_REJECT = 130,
  CCREP_SERVER_INFO = 131,
  CCREP_PLAYER_INFO = 132,
  CCREP_RULE_INFO = 133,
  CCREP_RCON = 134,
  NET_PROTOCOL_VERSION = 3,
};

void NetConn_ServerParsePacket(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender);
void Datagram_ParseConnectionless(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender);
int NetConn_BuildStatusResponse(const char* challenge, char* out, int outsize, bool fullstatus);
int NetConn_CheckConnectFlood(const NetAddress* address);
void NetConn_ClearConnectFlood(const NetAddress* address);
// The oldest stored "extResponse " text of the server, or null.
const char* NetConn_TakeServerExtResponse();
// Rate limit of the replies that answer an unverified source: true when
// this source may get another one now.
bool NetConn_AllowQueryReply(const NetAddress* sender);

// ---- Remote console, serving side and the client's challenge answer ----

using RconChecker = int (*)(const NetAddress* sender, const char* entry, const char* proof, const char* data,
                            int datalength);
const char* RCon_Authenticate(const NetAddress* sender, const char* password, const char* commandsstart,
                              const char* commandsend, RconChecker checker, const char* data, int datalength);
int RCon_CheckPlainPassword(const NetAddress* sender, const char* entry, const char* password, const char* data,
                            int datalength);
int RCon_CheckTimeAuth(const NetAddress* sender, const char* entry, const char* digest, const char* timetext,
                       int length);
int RCon_CheckChallengeAuth(const NetAddress* sender, const char* entry, const char* digest,
                            const char* challengetext, int length);
void RCon_Execute(NetSocket* socket, const NetAddress* sender, const char* sendertext, const char* access,
                  const char* commandsstart, const char* commandsend);
// One of the three request forms; the text after the packet prefix.
void RCon_HandleRequest(NetSocket* socket, const NetAddress* sender, const char* text, int length);
// True when a pending request of the client answered this challenge.
bool RCon_AnswerChallenge(NetSocket* socket, const NetAddress* sender, const char* challenge);
void RCon_ExpirePending();
// HMAC-MD4 keyed with key over data; false when it cannot be computed.
bool RCon_Digest(unsigned char out[16], const char* data, int datalength, const char* key, int keylength);

// ---- Client connectionless protocol ----

int NetConn_ClientParsePacket(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender);
void NetConn_OnConnectionAccepted(NetSocket* socket, const NetAddress* address, ProtocolVersion protocol);
const char* NetConn_TakeClientExtResponse();
// Starts a connection attempt to the address with three tries.
bool NetConn_BeginConnect(const char* addresstext);

// ---- Built later: masters, the server browser, entity databases ----

void ServerList_ParseFavorites();
void NetConn_ScheduleHeartbeat(int priority);
void NetConn_ClientBrowserPacket(const char* kind, const char* text, int length, const NetAddress* sender);

void EntityFrame_FreeDatabase(EntityFrameDatabase* database);
void EntityFrame4_FreeDatabase(EntityFrame4Database* database);
void EntityFrame5_FreeDatabase(EntityFrame5Database* database);

// Downloads over HTTP, HTTPS and FTP through libcurl (none in builds
// without it). Curl_Run advances the queue once per pass; Curl_Shutdown
// cancels every download (each callback runs once, with -2: aborted).
void Curl_InitCommands();
void Curl_Init();
void Curl_Run();
void Curl_Shutdown();
// Called once at the end of a download with its status (0 success, -1
// failure, -2 aborted, -3 server error without a code, -4 other client
// error, else the server's HTTP status or libcurl's error code).
using CurlCallback = void (*)(int status, size_t length, unsigned char* buffer, void* data);
// Queues a download: into buffer when one is given, else into
// "dlcache/<last part of name or URL>"; a pack is mounted behind all other
// data when it arrives. False when nothing was queued (refused, already
// queued or already present).
bool Curl_Begin(const char* url, const char* name, bool pack, bool forthismap, unsigned char* buffer,
                size_t buffersize, CurlCallback callback, void* callback_data, double maxspeed);
// The memory form of the programs' uri_get: status as above. Without
// followredirects a redirect ends the transfer with the redirect's status
// instead of leaving the host asked.
using CurlCompletion = void (*)(int status, size_t length, void* context);
bool Curl_BeginToMemory(const char* uri, unsigned char* buffer, size_t size, CurlCompletion done, void* context,
                        bool followredirects = true);
void Curl_AbortAll();
// Downloads started for this map and the commands run when they have ended.
void Curl_RunCompletionCommand();
void Curl_ResetPending();
bool Curl_PendingForConnection();
void Curl_RequireBeginDownloads();
// The server's required files and the download script sent to a client.
void Curl_ClearRequiredFiles();
void Curl_AddRequiredFile(const char* name);
void Curl_SendRequiredFiles();
struct CurlStatusLine {
  char name[128];
  double progress;  // 0..1; 0 when the server gave no length
  double speed;     // bytes per second
  bool queued;
};
// One line per download (memory ones only with developer on), from the
// Zone pool for the caller to free, or null for none; extra gets the
// "(will ... when done)" text or "".
CurlStatusLine* Curl_DownloadStatusLines(int* count, char* extra, size_t extrasize);
