// Connections: sequenced packets that carry reliable messages, cut into
// fragments and resent until acknowledged, and unreliable ones, all within
// the rate window; and the flood guard of connect requests, whose entry for
// a host goes when a connection of that host closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "net/net.h"
#include "net/netconn_hooks.h"

// Sends and receives the packets of connections and hands complete messages on through
// net_message. A sender first asks NetConn_CanSend, which opens an outgoing log entry, then calls
// NetConn_SendUnreliableMessage, which adds its bytes to that entry and moves the rate window.
// Incoming packets go through NetConn_ProcessConnectionPacket, which advances the reliable message
// in sendmessage, acknowledges the peer's fragments and delivers at most one message per call.
// PROTOCOL_MW takes its own path both ways, with one alternating bit instead of fragments. The
// static buffers are shared by all connections, so two threads must not run this code at once.
static unsigned char net_message_buf[NET_MAXMESSAGE];
// DeliverMessage replaces the content, so a message must be read before the next packet is
// processed.
SizeBuffer net_message = {0, 0, net_message_buf, sizeof(net_message_buf), 0};

NetStatistics net_statistics;
NetConnection* netconn_list;
MemPool* netconn_mempool;

struct ConnectFloodEntry {
  double lasttime;     // the last accepted connect; 0 marks a free entry
  NetAddress address;  // port 0: every port of one host
};

// When no entry is free, NetConn_CheckConnectFlood overwrites the one with the oldest time.
static ConnectFloodEntry connectflood[MAX_CONNECTFLOOD];

// Holds the one packet being built. WritePacket and SendMW both start at its first byte, so a
// packet must be written out before the next is begun.
static unsigned char send_buffer[NET_MAXMESSAGE + NET_HEADERSIZE];

// The counters are 32 bits and wrap: a forged sequence may skip billions.
static void CountDropped(uint32_t n) {
  net_statistics.droppeddatagrams =
      static_cast<int>(static_cast<uint32_t>(net_statistics.droppeddatagrams) + n);
}

static NetPacketLogEntry* NewestOutgoing(NetConnection* c) { return &c->outgoing_packetcounters[c->outgoing_packetcounter]; }
static NetPacketLogEntry* NewestIncoming(NetConnection* c) { return &c->incoming_packetcounters[c->incoming_packetcounter]; }

// Opens the next log entry, overwriting the oldest once the ring is full. The index moves first,
// so it names the newest entry: from NET_PACKETLOG - 1 it goes to 0. The entry is cleared because
// callers add to its counts.
static NetPacketLogEntry* AdvanceLog(NetPacketLogEntry* ring, int* index) {
  *index = (*index + 1) % NET_PACKETLOG;
  NetPacketLogEntry* e = &ring[*index];
  memset(e, 0, sizeof(*e));
  e->time = NetConn_Now();
  return e;
}

// A count of -1 records a packet missing from the sequence.
static void LogIncoming(NetConnection* c, int unreliablebytes) {
  AdvanceLog(c->incoming_packetcounters, &c->incoming_packetcounter)->unreliablebytes = unreliablebytes;
}

static void SocketText(NetSocket* socket, char* text, size_t size) {
  if (!KTNET_AddressToString(KTNET_AddressFromSocket(socket), text, size, 1) && size) text[0] = 0;
}

// Developer dumps never show remote-console passwords: the plain form's
// password word and everything after the legacy request's code are masked.
static void DumpPacket(const unsigned char* data, int length) {
  static unsigned char masked[NET_MAXMESSAGE + NET_HEADERSIZE];
  if (length <= 0 || length > static_cast<int>(sizeof(masked))) return;
  memcpy(masked, data, static_cast<size_t>(length));
  if (length > 9 && !memcmp(masked, "\377\377\377\377rcon ", 9)) {
    // The first blank ends the password and the command stays readable: "rcon abc status" is
    // dumped as "rcon *** status".
    for (int i = 9; i < length && masked[i] != ' ' && masked[i] != '\t' && masked[i] != '\n' && masked[i] != '\r'; i++)
      masked[i] = '*';
  } else if (length > 5 && (static_cast<uint32_t>(Bytes_BigLong(masked)) & NETFLAG_FLAGS_MASK) == NETFLAG_CTL &&
             masked[4] == CCREQ_RCON) {
    for (int i = 5; i < length; i++) masked[i] = '*';
  }
  Bytes_HexDump(masked, length);
}

// Returns the length read, a negative result when the read failed, or 0 when there was nothing to
// read or the simulated loss dropped the packet.
int NetConn_Read(NetSocket* socket, void* buffer, int maxlength, NetAddress* from) {
  int length = KTNET_Read(socket, buffer, maxlength, from);
  if (length == 0) return 0;
  // rand() % 100 gives 0 to 99, so a setting of 25 drops the rolls 0 to 24 and 100 drops them all.
  if (length > 0 && cl_netpacketloss_receive.integer > 0 && NetConn_IsClientSocket(socket) &&
      rand() % 100 < cl_netpacketloss_receive.integer)
    return 0;
  if (developer_networking.integer) {
    char self[128];
    SocketText(socket, self, sizeof(self));
    if (length < 0) {
      Con_PrintFormat("KTNET_Read(%p (%s), %p, %i, %p) = %i\n", static_cast<void*>(socket), self, buffer, maxlength,
                      static_cast<void*>(from), length);
    } else {
      char sender[128];
      KTNET_AddressToString(from, sender, sizeof(sender), 1);
      Con_PrintFormat("KTNET_Read(%p (%s), %p, %i, %p) = %i from %s:\n", static_cast<void*>(socket), self, buffer,
                      maxlength, static_cast<void*>(from), length, sender);
      DumpPacket(static_cast<const unsigned char*>(buffer), length);
    }
  }
  return length;
}

// A packet dropped by the simulated loss reports its full length, so callers book it as sent and a
// reliable fragment has to come through by the normal resend.
int NetConn_Write(NetSocket* socket, const void* data, int length, const NetAddress* address) {
  if (cl_netpacketloss_send.integer > 0 && NetConn_IsClientSocket(socket) &&
      rand() % 100 < cl_netpacketloss_send.integer)
    return length;
  int result = KTNET_Write(socket, data, length, address);
  if (developer_networking.integer) {
    char self[128], destination[128];
    SocketText(socket, self, sizeof(self));
    KTNET_AddressToString(address, destination, sizeof(destination), 1);
    Con_PrintFormat("KTNET_Write(%p (%s), %p, %i, %p (%s)) = %i%s\n", static_cast<void*>(socket), self, data, length,
                    static_cast<const void*>(address), destination, result, result == length ? "" : " (ERROR)");
    if (data && length > 0) DumpPacket(static_cast<const unsigned char*>(data), length);
  }
  return result;
}

int NetConn_WriteString(NetSocket* socket, const char* text, const NetAddress* address) {
  return NetConn_Write(socket, text, static_cast<int>(strlen(text)), address);
}

// Every field as a connection just opened has it, the list link kept.
static void NetConn_Start(NetConnection* c, NetSocket* socket, const NetAddress* peeraddress) {
  NetConnection* next = c->next;
  // NetConn_Reset passes the address stored inside c itself, so it is copied before memset wipes
  // it.
  const NetAddress peer = *peeraddress;
  memset(c, 0, sizeof(*c));
  c->next = next;
  c->mysocket = socket;
  c->peeraddress = peer;
  // The buffer lies inside the connection, so the pointer is set again after the wipe, and a
  // NetConnection must not be moved by copying its bytes.
  c->message.data = c->message_buf;
  c->message.maxsize = sizeof(c->message_buf);
  c->lastmessagetime = NetConn_Now();
  c->timeout = NetConn_Now() + net_connecttimeout.value;
  KTNET_AddressToString(&c->peeraddress, c->address, sizeof(c->address), 1);
}

NetConnection* NetConn_Open(NetSocket* socket, const NetAddress* peeraddress) {
  if (!netconn_mempool) netconn_mempool = MEM_ALLOCPOOL("network connections", 0, nullptr);
  NetConnection* c = static_cast<NetConnection*>(MEM_ALLOC(netconn_mempool, sizeof(NetConnection)));
  NetConn_Start(c, socket, peeraddress);
  c->next = netconn_list;
  netconn_list = c;
  return c;
}

// Restarts sequence numbers, pending reliable data and the time-out for the same socket and peer.
// The connection keeps its place in netconn_list, so pointers to it stay valid.
void NetConn_Reset(NetConnection* connection) {
  const int allowoverflow = connection->message.allowoverflow;  // the owner's choice
  NetConn_Start(connection, connection->mysocket, &connection->peeraddress);
  connection->message.allowoverflow = allowoverflow;
}

// Returns 1 to refuse a request and 0 to accept it. Accepting records the time, so call it once
// per request. With a time-out of 5 and a connect accepted at 100, a request at 103 is refused;
// one at 106 is accepted and blocks the host until 111.
int NetConn_CheckConnectFlood(const NetAddress* address) {
  NetAddress host = *address;
  host.port = 0;
  double now = NetConn_Now();
  ConnectFloodEntry* entry = nullptr;
  for (ConnectFloodEntry& e : connectflood) {
    if (e.lasttime == 0 || KTNET_AddressCompare(&e.address, &host)) continue;
    // The block runs from the last accepted connect: refused retries do
    // not extend it, so every player behind one address gets in in turn.
    if (e.lasttime + net_connectfloodblockingtimeout.value > now) return 1;
    entry = &e;
    break;
  }
  // A host whose block has run out reuses its own entry, which keeps one entry per host. Otherwise
  // the lowest time wins, and as free entries have time 0 they go before used ones.
  if (!entry) {
    entry = &connectflood[0];
    for (ConnectFloodEntry& e : connectflood)
      if (e.lasttime <= entry->lasttime) entry = &e;
  }
  entry->address = host;
  entry->lasttime = now;
  return 0;
}

void NetConn_ClearConnectFlood(const NetAddress* address) {
  NetAddress host = *address;
  host.port = 0;
  for (ConnectFloodEntry& e : connectflood)
    if (e.lasttime != 0 && !KTNET_AddressCompare(&e.address, &host)) memset(&e, 0, sizeof(e));
}

void NetConn_Close(NetConnection* connection) {
  if (!connection) return;
  NetConn_ClearConnectFlood(&connection->peeraddress);
  // link is the address of the pointer that leads to the connection, so removing the head needs no
  // special case.
  for (NetConnection** link = &netconn_list; *link; link = &(*link)->next)
    if (*link == connection) {
      *link = connection->next;
      break;
    }
  MEM_FREE(connection);
}

// Opens a log entry even when it refuses, so call it once per turn and before
// NetConn_SendUnreliableMessage. A refused turn is marked with -2.
int NetConn_CanSend(NetConnection* connection) {
  NetPacketLogEntry* e = AdvanceLog(connection->outgoing_packetcounters, &connection->outgoing_packetcounter);
  if (NetConn_Now() > connection->cleartime) return 1;
  e->unreliablebytes = -2;
  return 0;
}

// The header is two big-endian words: the flags with the total length in the low bits, then the
// sequence number. The length counts the header too, since the receiver compares it with the size
// of the whole packet.
static int WritePacket(NetConnection* c, uint32_t flags, unsigned int sequence, const unsigned char* payload,
                       int payloadlength) {
  int length = payloadlength + NET_HEADERSIZE;
  Bytes_StoreBigLong(send_buffer, flags | static_cast<uint32_t>(length));
  Bytes_StoreBigLong(send_buffer + 4, sequence);
  if (payloadlength) memcpy(send_buffer + NET_HEADERSIZE, payload, static_cast<size_t>(payloadlength));
  return NetConn_Write(c->mysocket, send_buffer, length, &c->peeraddress);
}

static int FragmentLength(const NetConnection* c) {
  return c->sendmessagelength > NET_FRAGMENTSIZE ? NET_FRAGMENTSIZE : static_cast<int>(c->sendmessagelength);
}

// A message of two and a half fragments goes out as DATA, DATA, then DATA with EOM; one of exactly
// NET_FRAGMENTSIZE bytes is a single packet with EOM. The size test must agree with
// FragmentLength, or the peer would join or cut messages wrongly.
static uint32_t FragmentFlags(const NetConnection* c) {
  return c->sendmessagelength > NET_FRAGMENTSIZE ? NETFLAG_DATA : NETFLAG_DATA | NETFLAG_EOM;
}

// cleartime is the moment the bytes sent are paid for at rate bytes per second; NetConn_CanSend
// refuses until it has passed. An idle connection keeps at most 0.1 seconds of credit. At a rate
// of 10000 after a long pause, 1000 bytes bring cleartime just to now, while 3000 bytes bring it
// to now + 0.2.
static void MoveRateWindow(NetConnection* c, int totalbytes, int rate) {
  double now = NetConn_Now();
  // Keeps the division from a zero rate, and a negative rate from moving the window backwards.
  if (rate < 1) rate = 1;
  if (c->cleartime < now - 0.1) c->cleartime = now - 0.1;
  c->cleartime += static_cast<double>(totalbytes) / rate;
  if (c->cleartime < now) c->cleartime = now;
}

// Builds one packet: two little-endian words, the client's port if this is its own connection, the
// reliable message if due, then the unreliable data. A reliable message is never cut up; a resend
// repeats it whole.
static int SendMW(NetConnection* c, SizeBuffer* data, int rate) {
  NetClientSide client = net_asks_upper.client_side();
  bool own = c == client.connection;
  // A fresh peer refuses every sequence not above 0, so 0 is never sent.
  if (c->outgoing_unreliable_sequence == 0) c->outgoing_unreliable_sequence = 1;
  bool sendreliable = false;
  // A resend is due when the peer has acknowledged a later packet but still reports the old
  // reliable bit. If the message went out as packet 7, last_reliable_sequence is 8, so an
  // acknowledgement of 9 or more with the old bit triggers it.
  if (c->mw.incoming_acknowledged > c->mw.last_reliable_sequence &&
      c->mw.incoming_reliable_acknowledged != c->mw.reliable_sequence)
    sendreliable = true;
  if (!c->sendmessagelength && c->message.cursize) {
    memcpy(c->sendmessage, c->message.data, static_cast<size_t>(c->message.cursize));
    c->sendmessagelength = static_cast<unsigned int>(c->message.cursize);
    SZ_Reset(&c->message);
    // Flipped once per new message and left alone on a resend, so the bit the peer echoes tells
    // whether this message arrived.
    c->mw.reliable_sequence ^= 1;
    sendreliable = true;
  }
  unsigned char* p = send_buffer;
  Bytes_StoreLittleLong(p, static_cast<uint32_t>(c->outgoing_unreliable_sequence) | (sendreliable ? 0x80000000u : 0));
  Bytes_StoreLittleLong(p + 4, static_cast<uint32_t>(c->mw.incoming_sequence) |
                                   (static_cast<uint32_t>(c->mw.incoming_reliable_sequence) << 31));
  c->outgoing_unreliable_sequence++;
  int length = 8;
  if (own) {
    Bytes_StoreLittleShort(p + 8, static_cast<uint32_t>(client.mw_port) & 0xFFFF);
    length = 10;
  }
  NetPacketLogEntry* e = NewestOutgoing(c);
  e->unreliablebytes += length + NET_UDPOVERHEAD;
  if (sendreliable) {
    if (length + static_cast<int>(c->sendmessagelength) > NET_MWMAXPACKET) {
      Con_PrintFormat("NetConn_SendUnreliableMessage: reliable message too big %u\n", c->sendmessagelength);
      return -1;
    }
    memcpy(p + length, c->sendmessage, c->sendmessagelength);
    length += static_cast<int>(c->sendmessagelength);
    c->mw.last_reliable_sequence = static_cast<int>(c->outgoing_unreliable_sequence);
    e->reliablebytes += static_cast<int>(c->sendmessagelength) + NET_UDPOVERHEAD;
  }
  // Data that does not fit behind the reliable part is left out, and the packet still goes.
  if (data->cursize && length + data->cursize <= NET_MWMAXPACKET) {
    memcpy(p + length, data->data, static_cast<size_t>(data->cursize));
    length += data->cursize;
    e->unreliablebytes += data->cursize + NET_UDPOVERHEAD;
  }
  NetConn_Write(c->mysocket, send_buffer, length, &c->peeraddress);
  net_statistics.unreliablemessagessent++;
  net_statistics.packetssent++;
  MoveRateWindow(c, length + NET_UDPOVERHEAD, rate);
  return 0;
}

// Outside PROTOCOL_MW, sends at most one reliable fragment and one unreliable packet. New reliable
// data waits in message until the earlier one in sendmessage is fully acknowledged. Returns 0, or
// -1 when a message is too big.
int NetConn_SendUnreliableMessage(NetConnection* c, SizeBuffer* data, ProtocolVersion protocol, int rate,
                                  bool suppressreliables) {
  NetPacketLogEntry* e = NewestOutgoing(c);
  // The counts are added to, so the mark of a refused turn is cleared before anything is booked.
  if (e->unreliablebytes == -2) e->unreliablebytes = 0;
  if (protocol == PROTOCOL_MW) return SendMW(c, data, rate);

  double now = NetConn_Now();
  int total = 0;
  // After more than a second without an acknowledgement the current fragment goes again.
  // sendsequence has already moved on, so the fragment's number is sendsequence - 1; with the same
  // number the peer can tell a repeat.
  if (c->sendmessagelength && now - c->lastsendtime > 1.0) {
    int payload = FragmentLength(c);
    int length = payload + NET_HEADERSIZE;
    int sent = WritePacket(c, FragmentFlags(c), c->sendsequence - 1, c->sendmessage, payload);
    e->reliablebytes += length + NET_UDPOVERHEAD;
    total += length + NET_UDPOVERHEAD;
    // After a failed write the old time stays, so the next call tries again at once.
    if (sent == length) {
      net_statistics.packetsresent++;
      c->lastsendtime = now;
    }
  }
  // Starting a message while sendmessage is in use would overwrite bytes the peer has not
  // acknowledged.
  if (!c->sendmessagelength && c->message.cursize && !suppressreliables) {
    if (c->message.cursize > NET_MAXMESSAGE) {
      Con_PrintFormat("NetConn_SendUnreliableMessage: reliable message too big (%u > %u)\n",
                      static_cast<unsigned>(c->message.cursize), static_cast<unsigned>(NET_MAXMESSAGE));
      c->message.overflowed = 1;
      return -1;
    }
    if (developer_networking.integer && c == net_asks_upper.client_side().connection) {
      Con_PrintText("client sending reliable message to server:\n");
      SZ_HexDump(&c->message);
    }
    memcpy(c->sendmessage, c->message.data, static_cast<size_t>(c->message.cursize));
    c->sendmessagelength = static_cast<unsigned int>(c->message.cursize);
    SZ_Reset(&c->message);
    int payload = FragmentLength(c);
    int length = payload + NET_HEADERSIZE;
    WritePacket(c, FragmentFlags(c), c->sendsequence, c->sendmessage, payload);
    c->sendsequence++;
    e->reliablebytes += length + NET_UDPOVERHEAD;
    total += length + NET_UDPOVERHEAD;
    net_statistics.reliablemessagessent++;
    net_statistics.packetssent++;
    c->lastsendtime = now;
  }
  if (data && data->cursize) {
    if (data->cursize > NET_MAXUNRELIABLE) {
      Con_PrintFormat("NetConn_SendUnreliableMessage: message too big %u\n", static_cast<unsigned>(data->cursize));
      return -1;
    }
    int length = data->cursize + NET_HEADERSIZE;
    WritePacket(c, NETFLAG_UNRELIABLE, c->outgoing_unreliable_sequence, data->data, data->cursize);
    c->outgoing_unreliable_sequence++;
    e->unreliablebytes += length + NET_UDPOVERHEAD;
    total += length + NET_UDPOVERHEAD;
    net_statistics.unreliablemessagessent++;
    net_statistics.packetssent++;
  }
  MoveRateWindow(c, total, rate);
  return 0;
}

// Returns 2 with the message ready in net_message, or 1 when it is too long and dropped.
static int DeliverMessage(const unsigned char* data, int length) {
  if (length > net_message.maxsize) return 1;
  memcpy(net_message.data, data, static_cast<size_t>(length));
  net_message.cursize = length;
  Msg_StartReading();
  return 2;
}

static void RenewTimeout(NetConnection* c, double newtimeout) {
  double now = NetConn_Now();
  c->lastmessagetime = now;
  c->timeout = now + newtimeout;
}

static int ReceiveMW(NetConnection* c, const unsigned char* data, int length, double newtimeout) {
  NetClientSide client = net_asks_upper.client_side();
  bool own = c == client.connection;
  if (length < 8) return 0;
  int payloadstart = 8;
  if (!own) {
    if (length <= 9) return 0;
    payloadstart = 10;
  }
  uint32_t first = static_cast<uint32_t>(Bytes_LittleLong(data));
  uint32_t second = static_cast<uint32_t>(Bytes_LittleLong(data + 4));
  net_statistics.packetsreceived++;
  int sequence = static_cast<int>(first & 0x7FFFFFFFu);
  // Old and repeated packets must stop here, before any state changes: a repeat that got through
  // would flip the reliable bit a second time.
  if (sequence <= c->mw.incoming_sequence) return 0;
  // With 10 accepted last, 13 gives 2: packets 11 and 12 are missing.
  int skipped = sequence - c->mw.incoming_sequence - 1;
  if (skipped > 0) {
    CountDropped(static_cast<uint32_t>(skipped));
    for (int i = 0; i < skipped && i < NET_PACKETLOG; i++) LogIncoming(c, -1);
  }
  LogIncoming(c, length + NET_UDPOVERHEAD);
  int ackreliable = static_cast<int>(second >> 31);
  // The peer echoes the bit of the last reliable message it took. When it equals ours the message
  // has arrived, and sendmessage is free for the next.
  if (ackreliable == c->mw.reliable_sequence && c->sendmessagelength) {
    c->sendmessagelength = 0;
    net_statistics.reliablemessagesreceived++;
  }
  c->mw.incoming_sequence = sequence;
  if (own && client.mw_incoming_sequence) *client.mw_incoming_sequence = sequence;
  c->mw.incoming_acknowledged = static_cast<int>(second & 0x7FFFFFFFu);
  c->mw.incoming_reliable_acknowledged = ackreliable;
  // The next SendMW returns this bit to the peer as the acknowledgement.
  if (first & 0x80000000u) c->mw.incoming_reliable_sequence ^= 1;
  RenewTimeout(c, newtimeout);
  net_statistics.unreliablemessagesreceived++;
  return DeliverMessage(data + payloadstart, length - payloadstart);
}

// Returns 0 when the packet is not accepted, 1 when it is handled with nothing to read, and 2 when
// a message waits in net_message. newtimeout is the number of seconds the peer gets until its next
// packet.
int NetConn_ProcessConnectionPacket(NetConnection* c, const unsigned char* data, int length,
                                    ProtocolVersion protocol, double newtimeout) {
  if (!c || !data) return 0;
  if (protocol == PROTOCOL_MW) return ReceiveMW(c, data, length, newtimeout);
  if (length < NET_HEADERSIZE) return 0;
  uint32_t header = static_cast<uint32_t>(Bytes_BigLong(data));
  // The length in the header must equal the bytes received, so a truncated or padded packet is
  // refused before it changes any state.
  if ((header & NETFLAG_CTL) || static_cast<int>(header & NETFLAG_LENGTH_MASK) != length) return 0;
  uint32_t flags = header & NETFLAG_FLAGS_MASK;
  unsigned int sequence = static_cast<unsigned int>(Bytes_BigLong(data + 4));
  if (!(flags & (NETFLAG_UNRELIABLE | NETFLAG_ACK | NETFLAG_DATA))) return 0;
  net_statistics.packetsreceived++;
  const unsigned char* payload = data + NET_HEADERSIZE;
  int payloadlength = length - NET_HEADERSIZE;

  if (flags & NETFLAG_UNRELIABLE) {
    // A late or repeated packet is dropped without renewing the time-out.
    if (sequence < c->unreliablereceivesequence) return 1;
    RenewTimeout(c, newtimeout);
    // With 5 expected and 8 received, 3 packets count as dropped and 9 is expected next. The test
    // above keeps the unsigned difference from wrapping.
    unsigned int skipped = sequence - c->unreliablereceivesequence;
    CountDropped(skipped);
    // Only the last ring's worth of gaps can show in the log.
    unsigned int logged = skipped > static_cast<unsigned int>(NET_PACKETLOG) ? static_cast<unsigned int>(NET_PACKETLOG) : skipped;
    for (unsigned int i = 0; i < logged; i++) LogIncoming(c, -1);
    LogIncoming(c, length + NET_UDPOVERHEAD);
    c->unreliablereceivesequence = sequence + 1;
    net_statistics.unreliablemessagesreceived++;
    if (payloadlength > 0) return DeliverMessage(payload, payloadlength);
    return 1;
  }
  RenewTimeout(c, newtimeout);
  if (flags & NETFLAG_ACK) {
    NewestIncoming(c)->ackbytes += length + NET_UDPOVERHEAD;
    // Takes the acknowledgement of the one outstanding fragment and ignores repeats. The first
    // fragment goes as 0 and leaves sendsequence at 1 and acksequence at 0; its acknowledgement,
    // 0, fits both, and acksequence becomes 1, the number of the next fragment.
    if (sequence == c->sendsequence - 1 && sequence == c->acksequence && c->sendmessagelength) {
      c->acksequence = c->sendsequence;
      if (c->sendmessagelength > NET_FRAGMENTSIZE) {
        c->sendmessagelength -= NET_FRAGMENTSIZE;
        memmove(c->sendmessage, c->sendmessage + NET_FRAGMENTSIZE, c->sendmessagelength);
        int fragment = FragmentLength(c);
        // The next fragment leaves at once, without waiting for a send call and without being
        // charged to the rate window.
        int sent = WritePacket(c, FragmentFlags(c), c->sendsequence, c->sendmessage, fragment);
        c->sendsequence++;
        if (sent == fragment + NET_HEADERSIZE) {
          net_statistics.packetssent++;
          c->lastsendtime = NetConn_Now();
        }
      } else {
        c->sendmessagelength = 0;
      }
    }
    return 1;
  }
  // DATA
  NewestIncoming(c)->reliablebytes += length + NET_UDPOVERHEAD;
  NewestOutgoing(c)->ackbytes += NET_HEADERSIZE + NET_UDPOVERHEAD;
  unsigned char ack[NET_HEADERSIZE];
  Bytes_StoreBigLong(ack, NETFLAG_ACK | static_cast<uint32_t>(NET_HEADERSIZE));
  Bytes_StoreBigLong(ack + 4, sequence);
  // Acknowledged before the duplicate test: if the first acknowledgement was lost, the peer
  // repeats the fragment and would go on doing so without a new one.
  NetConn_Write(c->mysocket, ack, sizeof(ack), &c->peeraddress);
  if (sequence != c->receivesequence) {
    net_statistics.receivedduplicatecount++;
    return 1;
  }
  c->receivesequence = sequence + 1;
  if (c->receivemessagelength + static_cast<unsigned int>(payloadlength) > NET_MAXMESSAGE) {
    Con_PrintFormat("Reliable message (seq: %i) too big for message buffer!\nDropping the message!\n",
                    static_cast<int>(sequence));
    c->receivemessagelength = 0;
  } else if (payloadlength > 0) {
    memcpy(c->receivemessage + c->receivemessagelength, payload, static_cast<size_t>(payloadlength));
    c->receivemessagelength += static_cast<unsigned int>(payloadlength);
  }
  if (flags & NETFLAG_EOM) {
    net_statistics.reliablemessagesreceived++;
    int assembled = static_cast<int>(c->receivemessagelength);
    c->receivemessagelength = 0;
    if (assembled > 0) return DeliverMessage(c->receivemessage, assembled);
  }
  return 1;
}

// canSend is 1 while no reliable message awaits acknowledgement; it does not reflect the rate
// window.
void NetConn_PrintConnectionStatus(NetConnection* c) {
  bool mw = net_asks_upper.mw_in_use();
  Con_PrintFormat("address=%21s canSend=%u sendSeq=%6u recvSeq=%6u\n", c->address, c->sendmessagelength ? 0u : 1u,
                  mw ? c->outgoing_unreliable_sequence : c->sendsequence,
                  mw ? static_cast<unsigned>(c->mw.incoming_sequence) : c->receivesequence);
}

void Net_Stats_f() {
  const NetStatistics& s = net_statistics;
  Con_PrintFormat("unreliable messages sent   = %i\n", s.unreliablemessagessent);
  Con_PrintFormat("unreliable messages recv   = %i\n", s.unreliablemessagesreceived);
  Con_PrintFormat("reliable messages sent     = %i\n", s.reliablemessagessent);
  Con_PrintFormat("reliable messages received = %i\n", s.reliablemessagesreceived);
  Con_PrintFormat("packetsSent                = %i\n", s.packetssent);
  Con_PrintFormat("packetsReSent              = %i\n", s.packetsresent);
  Con_PrintFormat("packetsReceived            = %i\n", s.packetsreceived);
  Con_PrintFormat("receivedDuplicateCount     = %i\n", s.receivedduplicatecount);
  Con_PrintFormat("droppedDatagrams           = %i\n", s.droppeddatagrams);
  Con_PrintText("connections                =\n");
  for (NetConnection* c = netconn_list; c; c = c->next) NetConn_PrintConnectionStatus(c);
}
