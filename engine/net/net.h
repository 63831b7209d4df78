// The network transport: addresses and sockets, connections with reliable
// and unreliable delivery, the client's and the server's ports, and the
// framing of connectionless packets. It needs only the core: what it asks
// of the subsystems above comes through net/netconn_hooks.h. The routing
// of packets to the client and the server, the remote console, masters,
// server lists, entity frames and downloads are the upper floor
// (net/upper/net_upper.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/msg.h"
#include "net/protocol.h"

struct Cvar;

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
  NetConnection* next;     // netconn_list
  NetSocket* mysocket;     // the port it sends and receives on (not owned)
  NetAddress peeraddress;  // the other end
  double timeout;          // network time after which the peer is taken as gone
  double lastmessagetime;  // network time of the last packet accepted from the peer
  double lastsendtime;     // network time the reliable message in flight was last sent

  SizeBuffer message;  // reliable stream written by the owner between sends
  unsigned char message_buf[NET_MAXMESSAGE];

  unsigned int sendmessagelength;  // reliable message in flight
  unsigned char sendmessage[NET_MAXMESSAGE];
  unsigned int receivemessagelength;  // reliable message being reassembled
  unsigned char receivemessage[NET_MAXMESSAGE];

  unsigned int outgoing_unreliable_sequence;  // number of the next unreliable (MW: every) packet sent
  unsigned int acksequence;                   // number the peer's next acknowledgement must carry
  unsigned int sendsequence;                  // number of the next reliable fragment sent
  unsigned int receivesequence;               // number of the reliable fragment expected next
  unsigned int unreliablereceivesequence;     // lowest unreliable number still accepted

  struct {
    int incoming_sequence;               // the peer's newest packet
    int incoming_acknowledged;           // our newest packet the peer has seen
    int incoming_reliable_acknowledged;  // one bit
    int incoming_reliable_sequence;      // one bit
    int reliable_sequence;               // one bit
    int last_reliable_sequence;          // our packet that last carried the reliable message
  } mw;                                  // the MW protocol's numbers, both sides' in every packet

  double cleartime;  // the rate window forbids sending before this
  NetPacketLogEntry incoming_packetcounters[NET_PACKETLOG];  // ring of the latest packets received
  NetPacketLogEntry outgoing_packetcounters[NET_PACKETLOG];  // ring of the latest packets sent
  int incoming_packetcounter;                                // newest entry of the received ring
  int outgoing_packetcounter;                                // newest entry of the sent ring

  char address[128];  // the peer's address as text, for messages and status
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
// The flood guard of connect requests, per host (any port): 1 while the
// host's last accepted connect is younger than
// net_connectfloodblockingtimeout, else 0 and the connect is noted. Closing
// a connection clears its host's entry.
enum : int { MAX_CONNECTFLOOD = 16 };
int NetConn_CheckConnectFlood(const NetAddress* address);
void NetConn_ClearConnectFlood(const NetAddress* address);
void Net_Stats_f();

// ---- Ports ----

enum : int { NET_MAXSOCKETS = 16 };

extern NetSocket* cl_sockets[NET_MAXSOCKETS];
extern int cl_numsockets;
extern NetSocket* sv_sockets[NET_MAXSOCKETS];
extern int sv_numsockets;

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

// The settings of connections and ports, registered by the network's
// start-up (NetConn_Init) among its own; and the "-ip" and "-port" options
// applied to them.
void NetConn_RegisterTransportSettings();
void NetConn_ApplyAddressOptions();
void NetConn_Shutdown();
int NetConn_ClientPortsOpen();
int NetConn_ServerPortsOpen();
NetSocket* NetConn_ClientSocketFor(const NetAddress* address);
NetSocket* NetConn_ServerSocketFor(const NetAddress* address);
void NetConn_CloseClientPorts();
void NetConn_CloseServerPorts();
void NetConn_OpenClientPort(const char* addresstext, NetAddressType type, int port);
int NetConn_OpenServerPort(const char* addresstext, NetAddressType type, int port, int range);
int NetConn_OpenLoopbackServerPort();
void NetConn_WaitForPackets(int microseconds);
bool NetConn_IsClientSocket(const NetSocket* socket);
// The network clock: the host's pass time, through core_asks_host.pass_time.
double NetConn_Now();

// ---- Connectionless packets ----

enum : int { MAX_EXTRESPONSES = 16, EXTRESPONSE_SIZE = 1400 };

// Pieces both connectionless routers (net/upper) use (net_connectionless_text.cpp).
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
