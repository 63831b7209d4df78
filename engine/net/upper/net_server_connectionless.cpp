// The server's connectionless protocol: challenges, the connect handshake,
// information and status replies, ping, "extResponse " texts, and the
// legacy control requests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/args.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "fs/fs.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"
#include "vm/vm.h"

// NetConn_AllowQueryReply remembers QUERY_SOURCES hosts at a time and grants each
// QUERY_REPLIES_PER_SECOND replies in a window of one second. The table is scanned from the start
// on each call, so its size is also the cost of a lookup for a new host.
enum : int { QUERY_SOURCES = 64, QUERY_REPLIES_PER_SECOND = 8 };

// An entry with time 0 is unused. ChallengeReply fills and renews entries while ConnectHandshake
// only reads them, so a challenge stays good for repeated connects until another address takes
// over its entry.
ServerChallenge net_challenges[MAX_CHALLENGES];

// The reply count of one host. The port is cleared before storing and before comparing, so all
// ports of a host draw on the same count.
struct QuerySource {
  NetAddress address;  // port 0
  double windowstart;
  int replies;
};

static QuerySource querysources[QUERY_SOURCES];
static ExtResponseRing server_extresponses;

static bool IsLocal(const NetAddress* a) { return a->addresstype == NETADDRESSTYPE_LOOP; }

// Replies that go to an address nobody has proved to own are limited per
// host, so the server cannot be made to flood a forged source.
bool NetConn_AllowQueryReply(const NetAddress* sender) {
  if (IsLocal(sender)) return true;
  NetAddress host = *sender;
  host.port = 0;
  double now = NetConn_Now();
  QuerySource* slot = nullptr;
  // KTNET_AddressCompare gives 0 for equal addresses, hence the negation here and in the other
  // searches of this file.
  for (QuerySource& q : querysources)
    if (q.address.addresstype != NETADDRESSTYPE_NONE && !KTNET_AddressCompare(&q.address, &host)) {
      slot = &q;
      break;
    }
  if (!slot) {
    // A host not in the table takes the slot whose window began longest ago. Slots never used
    // still have windowstart 0, so they go before any slot in use.
    slot = &querysources[0];
    for (QuerySource& q : querysources)
      if (q.windowstart < slot->windowstart) slot = &q;
    slot->address = host;
    slot->windowstart = now;
    slot->replies = 0;
  }
  // The window begins with the host's first reply and does not slide. Eight replies between 10.0
  // and 10.4 make a request at 10.9 fail, while one at 11.0 opens a new window with the count at
  // 0. The second test restarts the window if the clock has gone backwards, which would otherwise
  // block the host until the old time came round again.
  if (now - slot->windowstart >= 1.0 || now < slot->windowstart) {
    slot->windowstart = now;
    slot->replies = 0;
  }
  if (slot->replies >= QUERY_REPLIES_PER_SECOND) {
    if (developer_extra.integer) {
      char text[128];
      NetConn_AddressText(sender, text, sizeof(text), true);
      Con_DevPrintFormat("Too many queries from %s, not answering\n", text);
    }
    return false;
  }
  // The reply is counted here and not when it is sent, so a caller must ask once per reply, and
  // only when it has one to send.
  slot->replies++;
  return true;
}

// Draws from codes 33 to 126, the printable characters without the space, and draws again on one
// of the five excluded. A backslash in particular would end the value early when the client
// returns the challenge inside a backslash info string.
static char RandomChallengeCharacter() {
  for (;;) {
    int c = 33 + rand() % 94;
    if (c != '"' && c != '%' && c != '/' && c != ';' && c != '\\') return static_cast<char>(c);
  }
}

static void ChallengeReply(NetSocket* socket, const NetAddress* sender) {
  // A host over its query limit makes no entry and evicts none: the other
  // ports of one host cannot push out the challenge a player is about to use.
  if (!NetConn_AllowQueryReply(sender)) return;
  double now = NetConn_Now();
  ServerChallenge* chosen = nullptr;
  // An address that asks again gets the string it already has, so a repeated request does not
  // spoil a connect that is on its way with the first answer. The port counts here, unlike in the
  // query limit.
  for (ServerChallenge& c : net_challenges)
    if (c.time > 0 && !KTNET_AddressCompare(&c.address, sender)) {
      chosen = &c;
      break;
    }
  if (!chosen) {
    // With no entry for this address, the one with the oldest time is overwritten. Unused entries
    // have time 0 and so are filled first.
    chosen = &net_challenges[0];
    for (ServerChallenge& c : net_challenges)
      if (c.time < chosen->time) chosen = &c;
    chosen->address = *sender;
    for (int i = 0; i < 11; i++) chosen->string[i] = RandomChallengeCharacter();
    chosen->string[11] = 0;
  }
  // Renewing the time on each request keeps an address that is still asking away from the eviction
  // end of the table.
  chosen->time = now;
  char reply[32];
  snprintf(reply, sizeof(reply), "challenge %s", chosen->string);
  NetConn_SendText(socket, sender, reply);
}

// The format must hold exactly one %s, which receives the address text. The text is built only
// when developer_extra is on.
static void DevLine(const char* format, const NetAddress* address) {
  if (!developer_extra.integer) return;
  char text[128];
  NetConn_AddressText(address, text, sizeof(text), true);
  Con_DevPrintFormat(format, text);
}

// Compares the whole address with its port, so two players behind one host are told apart. Slots
// without a connection, such as bots, are passed over.
static ClientSlot* SlotWithAddress(const NetAddress* sender) {
  for (int i = 0; i < svs.maxclients; i++) {
    ClientSlot* slot = &svs.clients[i];
    if (slot->netconnection && !KTNET_AddressCompare(&slot->netconnection->peeraddress, sender)) return slot;
  }
  return nullptr;
}

// One address holds at most sv_clientsperhost slots, so a host opening
// connections it never signs on cannot shut real players out.
static bool HostHoldsItsShare(const NetAddress* sender) {
  // A sv_clientsperhost of 0 or less turns the limit off, and the local player is exempt from it.
  if (IsLocal(sender) || sv_clientsperhost.integer <= 0) return false;
  NetAddress host = *sender;
  host.port = 0;
  int held = 0;
  for (int i = 0; i < svs.maxclients; i++) {
    const ClientSlot* slot = &svs.clients[i];
    if (!slot->active || !slot->netconnection) continue;
    NetAddress peer = slot->netconnection->peeraddress;
    peer.port = 0;
    if (!KTNET_AddressCompare(&peer, &host)) held++;
  }
  // The newcomer is not counted yet, so equality already refuses: with a limit of 4 and 4 slots
  // held, a fifth connection is turned away.
  return held >= sv_clientsperhost.integer;
}

// Returns the lowest inactive slot, or -1 when the server is full. Nothing is reserved; the slot
// has to be handed to AcceptNewClient before anyone searches again.
static int FreeSlotIndex() {
  for (int i = 0; i < svs.maxclients; i++)
    if (!svs.clients[i].active) return i;
  return -1;
}

// A client that connects again from the address of a slot in the game has
// started over (a restart after a crash keeps its port): its connection
// starts from sequence 0, and so does the slot's before the greeting.
static void GreetAgain(ClientSlot* slot) {
  if (slot->netconnection) NetConn_Reset(slot->netconnection);
  // host_client_slot is global and may be in use by whoever is running now, so it points at this
  // slot only for the greeting. The inner block destroys the SvProgramEntry before the old value
  // comes back.
  ClientSlot* saved = host_client_slot;
  host_client_slot = slot;
  {
    SvProgramEntry entry;
    SV_GreetClient(slot);
  }
  host_client_slot = saved;
}

// Both handshakes end here once their checks have passed. The index must come from FreeSlotIndex,
// and host_client_slot is borrowed as in GreetAgain.
static NetConnection* AcceptNewClient(NetSocket* socket, const NetAddress* sender, int index) {
  NetConnection* connection = NetConn_Open(socket, sender);
  ClientSlot* saved = host_client_slot;
  {
    SvProgramEntry entry;
    SV_AcceptClient(index, connection);
  }
  host_client_slot = saved;
  NetConn_ScheduleHeartbeat(1);
  return connection;
}

// The order of checks matters. The challenge comes first and fails silently, so rejections go only
// to an address that has received our challenge. An existing slot is looked up before the flood
// and share limits, so a repeated connect is answered even when its host already holds its full
// share.
static void ConnectHandshake(NetSocket* socket, const NetAddress* sender, const char* text) {
  const char* info = text + 7;  // the backslash info string
  char challenge[64], protocol[64];
  InfoString_GetValue(info, "challenge", challenge, sizeof(challenge));
  if (!challenge[0]) return;
  bool known = false;
  // The string must have been issued to this very address and port; a challenge given to another
  // port of the same host does not count.
  for (const ServerChallenge& c : net_challenges)
    if (c.time > 0 && !KTNET_AddressCompare(&c.address, sender) && !strcmp(c.string, challenge)) known = true;
  if (!known) return;
  InfoString_GetValue(info, "protocol", protocol, sizeof(protocol));
  if (strcmp(protocol, "nightforge 3")) {
    DevLine("Datagram_ParseConnectionless: sending \"reject Wrong game protocol.\" to %s.\n", sender);
    NetConn_SendText(socket, sender, "reject Wrong game protocol.");
    return;
  }
  if (ClientSlot* slot = SlotWithAddress(sender)) {
    // A slot that has begun belongs to a client that was already in the game, so the connect means
    // a restart and the slot is greeted anew. Otherwise the first accept was probably lost or is
    // still under way, and repeating it is enough.
    if (slot->begun) {
      DevLine("Datagram_ParseConnectionless: sending \"accept\" to %s.\n", sender);
      NetConn_SendText(socket, sender, "accept");
      GreetAgain(slot);
    } else {
      DevLine("Datagram_ParseConnectionless: sending duplicate accept to %s.\n", sender);
      NetConn_SendText(socket, sender, "accept");
    }
    return;
  }
  if (NetConn_CheckConnectFlood(sender)) return;
  if (HostHoldsItsShare(sender)) {
    DevLine("Datagram_ParseConnectionless: sending \"reject Too many connections from your address.\" to %s.\n",
            sender);
    NetConn_SendText(socket, sender, "reject Too many connections from your address.");
    return;
  }
  int index = FreeSlotIndex();
  if (index < 0) {
    DevLine("Datagram_ParseConnectionless: sending \"reject Server is full.\" to %s.\n", sender);
    NetConn_SendText(socket, sender, "reject Server is full.");
    return;
  }
  NetConn_SendText(socket, sender, "accept");
  NetConnection* connection = AcceptNewClient(socket, sender, index);
  if (developer_extra.integer)
    Con_DevPrintFormat("Datagram_ParseConnectionless: sending \"accept\" to %s.\n", connection->address);
}

// The size must be at least 1, because the terminator is written even when nothing fits. Text that
// is too long is cut at size - 1 kept characters; dropped characters take no room.
static void CopyFiltered(char* out, size_t size, const char* text, const char* drop) {
  size_t n = 0;
  for (; *text && n + 1 < size; text++)
    if (!strchr(drop, *text)) out[n++] = *text;
  out[n] = 0;
}

// The server program's "worldstatus" global, or the "clientstatus" field of
// a player's entity; empty when the program or the name is missing.
static void ProgramStatus(int playerentity, char* out, size_t size, const char* drop) {
  out[0] = 0;
  VmInstance* prog = &prvm_instances[PRVM_SERVERPROG];
  if (!prog->loaded) return;
  const char* text = nullptr;
  // The program's strings are read and copied out while this entry is in scope, so callers get
  // their own text and no pointer into the program.
  VmEntry entry(prog);
  if (playerentity < 0) {
    // The offset is checked against the number of globals, and below against the number of entity
    // fields, before it is used as an index. An offset out of range leaves the result empty.
    int ofs = prog->globaloffsets.worldstatus;
    if (ofs >= 0 && ofs < prog->progs.numglobals) text = PRVM_GetString(prog->globals[ofs].i);
  } else {
    int ofs = prog->fieldoffsets.clientstatus;
    if (ofs >= 0 && ofs < prog->entityfields && playerentity < prog->num_edicts)
      text = PRVM_GetString(prog->edicts[playerentity].fields[ofs].i);
  }
  if (text) CopyFiltered(out, size, text, drop);
}

// The result carries its own leading space, so it can be printed straight after the ping: \"50 1\"
// with a team, plain \"50\" when the empty string is returned.
static const char* TeamDigit(const ClientSlot* slot) {
  Cvar* teamplay = Cvar_Lookup("teamplay");
  if (game_mode != GAME_LUMORA || !teamplay || teamplay->value <= 0) return "";
  if (slot->frags == -666) return " 0";
  switch (slot->colors) {
    case 0x44: return " 1";
    case 0xDD: return " 2";
    case 0xCC: return " 3";
    case 0x99: return " 4";
    default: return " 0";
  }
}

// Writes the info string and, for a full status, one line per active player after it. Returns 1
// when out holds a complete reply and 0 when even the info string does not fit. The reply never
// exceeds 1400 bytes with its terminator, whatever outsize says.
int NetConn_BuildStatusResponse(const char* challenge, char* out, int outsize, bool fullstatus) {
  if (outsize > 1400) outsize = 1400;
  if (outsize <= 0) return 0;
  int clients = 0, bots = 0;
  for (int i = 0; i < svs.maxclients; i++)
    if (svs.clients[i].active) {
      clients++;
      // An active slot without a connection is a bot. It is included in the clients count as well.
      if (!svs.clients[i].netconnection) bots++;
    }
  char worldstatus[256];
  // The status becomes one value on the info line, so backslashes and line breaks, which would end
  // it early, are dropped.
  ProgramStatus(-1, worldstatus, sizeof(worldstatus), "\\\n");
  int n = snprintf(out, static_cast<size_t>(outsize),
                   "\377\377\377\377%s\n\\gamename\\%s\\modname\\%s\\gameversion\\%d\\sv_maxclients\\%d\\clients\\%d"
                   "\\bots\\%d\\mapname\\%s\\hostname\\%s\\protocol\\%d%s%s%s%s%s",
                   fullstatus ? "statusResponse" : "infoResponse", game_name ? game_name : "", fs_modname,
                   gameversion.integer, svs.maxclients, clients, bots, sv.name, hostname.string, NET_PROTOCOL_VERSION,
                   worldstatus[0] ? "\\mcstatus\\" : "", worldstatus, challenge ? "\\challenge\\" : "",
                   challenge ? challenge : "", fullstatus ? "\n" : "");
  // snprintf returns the length it needed without the terminator, so n equal to outsize already
  // means that the last character was cut.
  if (n < 0 || n >= outsize) {
    out[0] = 0;
    return 0;
  }
  if (!fullstatus) return 1;
  int length = n;
  for (int i = 0; i < svs.maxclients; i++) {
    const ClientSlot* slot = &svs.clients[i];
    if (!slot->active) continue;
    char name[64];
    CopyFiltered(name, sizeof(name), slot->name, "\"\\");
    int ping = 0;
    if (slot->netconnection) {
      // Seconds become milliseconds within 1 to 9999. A connected player at 0.0004 s shows 1,
      // because 0 is what bots show; 0.05 s shows 50.
      ping = static_cast<int>(slot->ping * 1000.0f);
      if (ping < 1) ping = 1;
      if (ping > 9999) ping = 9999;
    }
    char clientstatus[256];
    // Entity 0 is the world, so slot i is entity i + 1. Spaces and quotes are dropped too, because
    // the status stands as the first word of the line in place of the frags.
    ProgramStatus(i + 1, clientstatus, sizeof(clientstatus), "\\\t\n\r \"");
    int w = clientstatus[0]
                ? snprintf(out + length, static_cast<size_t>(outsize - length), "%s %d%s \"%s\"\n", clientstatus,
                           ping, TeamDigit(slot), name)
                : snprintf(out + length, static_cast<size_t>(outsize - length), "%d %d%s \"%s\"\n",
                           static_cast<int>(slot->frags), ping, TeamDigit(slot), name);
    if (w < 0 || w >= outsize - length) {
      // Too many players: an information reply without player lines.
      return NetConn_BuildStatusResponse(challenge, out, outsize, false);
    }
    length += w;
  }
  return 1;
}

static void InfoOrStatusReply(NetSocket* socket, const NetAddress* sender, const char* text, int length, bool full) {
  const char* challenge = nullptr;
  // The length of \"getstatus\" or \"getinfo\". For \"getinfo xyz\" the length 11 exceeds 8 and
  // text[7] is a space, so the challenge is \"xyz\"; a bare \"getinfo \" of length 8 gives none.
  int keyword = full ? 9 : 7;
  if (length > keyword + 1 && text[keyword] == ' ') challenge = text + keyword + 1;
  char reply[1400];
  // The reply is built before the limit is asked, so a request that yields no reply does not use
  // up the host's allowance.
  if (!NetConn_BuildStatusResponse(challenge, reply, sizeof(reply), full)) return;
  if (!NetConn_AllowQueryReply(sender)) return;
  if (developer_extra.integer) {
    char address[128];
    NetConn_AddressText(sender, address, sizeof(address), true);
    Con_DevPrintFormat(full ? "Sending reply to client %s - %s\n" : "Sending reply to master %s - %s\n", address,
                       reply);
  }
  NetConn_Write(socket, reply, static_cast<int>(strlen(reply)), sender);
}

const char* NetConn_TakeServerExtResponse() { return ExtResponseRing_Take(&server_extresponses); }

void NetConn_ServerParsePacket(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender) {
  // The first four bytes are the connectionless marker and are skipped. A packet with nothing
  // after them holds no command.
  if (length <= 4) return;
  static char text[16384];
  int textlength = length - 4;
  if (textlength > 16383) textlength = 16383;
  memcpy(text, data + 4, static_cast<size_t>(textlength));
  // The terminator lets the handlers treat the command as a string. The buffer is static and is
  // overwritten by the next packet, so whoever wants to keep the text must copy it.
  text[textlength] = 0;
  if (developer_extra.integer) {
    char address[128];
    NetConn_AddressText(sender, address, sizeof(address), true);
    Con_DevPrintFormat("NetConn_ServerParsePacket: %s sent us a command:\n", address);
    // Passwords of plain remote-console requests stay out of the dump.
    if (!NetConn_TextStartsWith(text, textlength, "rcon ")) Bytes_HexDump(reinterpret_cast<const unsigned char*>(text), textlength);
  }
  // Local senders pass whatever sv_public is. For others, challenges and connects need at least
  // -1, information and status at least 0; below that the request matches no other branch and goes
  // unanswered.
  bool local = IsLocal(sender);
  if (NetConn_TextStartsWith(text, textlength, "getchallenge") && (local || sv_public.integer >= -1)) {
    ChallengeReply(socket, sender);
  } else if (NetConn_TextStartsWith(text, textlength, "connect\\") && (local || sv_public.integer >= -1)) {
    ConnectHandshake(socket, sender, text);
  } else if (NetConn_TextStartsWith(text, textlength, "getinfo") && (local || sv_public.integer >= 0)) {
    InfoOrStatusReply(socket, sender, text, textlength, false);
  } else if (NetConn_TextStartsWith(text, textlength, "getstatus") && (local || sv_public.integer >= 0)) {
    InfoOrStatusReply(socket, sender, text, textlength, true);
  } else if ((NetConn_TextStartsWith(text, textlength, "srcon HMAC-MD4 TIME ") && textlength >= 37) ||
             (NetConn_TextStartsWith(text, textlength, "srcon HMAC-MD4 CHALLENGE ") && textlength >= 42) ||
             (NetConn_TextStartsWith(text, textlength, "rcon ") && textlength >= 5)) {
    // Requests shorter than the lengths tested above are dropped without an answer. These branches
    // and the two below do not look at sv_public.
    RCon_HandleRequest(socket, sender, text, textlength);
  } else if (NetConn_TextStartsWith(text, textlength, "extResponse ")) {
    ExtResponseRing_Store(&server_extresponses, sender, '\'', text + 12);
  } else if (NetConn_TextStartsWith(text, textlength, "ping")) {
    DevLine("Received ping from %s, sending ack\n", sender);
    NetConn_SendText(socket, sender, "ack");
  }
}

// Legacy control replies.
static void SendControl(NetSocket* socket, const NetAddress* to, SizeBuffer* sb) {
  // A reply that did not fit its buffer is dropped whole and not sent cut short.
  if (sb->overflowed) return;
  // Fills the four bytes StartControl left open. The length is known only now and counts these
  // four bytes too, so this must come after the last write to the buffer.
  Bytes_StoreBigLong(sb->data, NETFLAG_CTL | static_cast<uint32_t>(sb->cursize));
  NetConn_Write(socket, sb->data, sb->cursize, to);
}

// Begins a reply with four placeholder bytes for the header and the reply code. SendControl
// overwrites the placeholder.
static void StartControl(SizeBuffer* sb, int code) {
  SZ_Reset(sb);
  Msg_PutLong(sb, 0);
  Msg_PutByte(sb, code);
}

void Datagram_ParseConnectionless(NetSocket* socket, const unsigned char* data, int length,
                                  const NetAddress* sender) {
  // The upper bound keeps the copy below inside the static packet buffer.
  if (length <= 4 || length > NET_MAXMESSAGE) return;
  // Read through the message reader on a private view of the packet.
  SizeBuffer saved = net_message;
  MsgReadState savedread = msg_read;
  static unsigned char packet[NET_MAXMESSAGE];
  memcpy(packet, data + 4, static_cast<size_t>(length - 4));
  // The global message and its read state are lent to this packet and put back at the end of the
  // function. Every case must therefore leave by break; a return from inside the switch would
  // leave the server reading this packet in place of its own message.
  net_message.data = packet;
  net_message.maxsize = sizeof(packet);
  net_message.cursize = length - 4;
  Msg_StartReading();
  unsigned char replybytes[1400];
  SizeBuffer reply = {1, 0, replybytes, sizeof(replybytes), 0};
  bool local = IsLocal(sender);
  int code = Msg_GetByte();
  char address[128];
  NetConn_AddressText(sender, address, sizeof(address), true);
  switch (code) {
    case CCREQ_CONNECT: {
      if (!(local || sv_public.integer >= -1)) break;
      DevLine("Datagram_ParseConnectionless: received CCREQ_CONNECT from %s.\n", sender);
      char game[64];
      snprintf(game, sizeof(game), "%s", Msg_GetString());
      int version = Msg_GetByte();
      // One test covers both reads above, so a packet that ends too early is dropped before its
      // values are used.
      if (msg_read.badread) break;
      const NetAddress* self = KTNET_AddressFromSocket(socket);
      if (strcmp(game, "MORVO") || version != NET_PROTOCOL_VERSION) {
        StartControl(&reply, CCREP_REJECT);
        Msg_PutString(&reply, "Incompatible version.\n");
        SendControl(socket, sender, &reply);
        break;
      }
      // As in ConnectHandshake, a known address is answered before the flood, share and free slot
      // checks. The accept goes out first and the new greeting follows it.
      if (ClientSlot* slot = SlotWithAddress(sender)) {
        DevLine("Datagram_ParseConnectionless: sending duplicate CCREP_ACCEPT to %s.\n", sender);
        StartControl(&reply, CCREP_ACCEPT);
        // The reply names the port of the socket the request came in on.
        Msg_PutLong(&reply, KTNET_AddressGetPort(self));
        SendControl(socket, sender, &reply);
        if (slot->begun) GreetAgain(slot);
        break;
      }
      if (NetConn_CheckConnectFlood(sender)) break;
      if (HostHoldsItsShare(sender)) {
        DevLine("Datagram_ParseConnectionless: sending CCREP_REJECT \"Too many connections from your address.\" to %s.\n",
                sender);
        StartControl(&reply, CCREP_REJECT);
        Msg_PutString(&reply, "Too many connections from your address.\n");
        SendControl(socket, sender, &reply);
        break;
      }
      int index = FreeSlotIndex();
      if (index < 0) {
        DevLine("Datagram_ParseConnectionless: sending CCREP_REJECT \"Server is full.\" to %s.\n", sender);
        StartControl(&reply, CCREP_REJECT);
        Msg_PutString(&reply, "Server is full.\n");
        SendControl(socket, sender, &reply);
        break;
      }
      DevLine("Datagram_ParseConnectionless: sending CCREP_ACCEPT to %s.\n", sender);
      StartControl(&reply, CCREP_ACCEPT);
      Msg_PutLong(&reply, KTNET_AddressGetPort(self));
      SendControl(socket, sender, &reply);
      AcceptNewClient(socket, sender, index);
      break;
    }
    case CCREQ_SERVER_INFO: {
      if (!(local || sv_public.integer >= 0)) break;
      DevLine("Datagram_ParseConnectionless: received CCREQ_SERVER_INFO from %s.\n", sender);
      const char* game = Msg_GetString();
      // A request for another game gets no answer here, while CCREQ_CONNECT answers it with a
      // rejection.
      if (msg_read.badread || strcmp(game, "MORVO")) break;
      if (!NetConn_AllowQueryReply(sender)) break;
      DevLine("Datagram_ParseConnectionless: sending CCREP_SERVER_INFO to %s.\n", sender);
      char self[128];
      NetConn_AddressText(KTNET_AddressFromSocket(socket), self, sizeof(self), true);
      int active = 0;
      for (int i = 0; i < svs.maxclients; i++)
        if (svs.clients[i].active) active++;
      StartControl(&reply, CCREP_SERVER_INFO);
      Msg_PutString(&reply, self);
      Msg_PutString(&reply, hostname.string);
      Msg_PutString(&reply, sv.name);
      Msg_PutByte(&reply, active);
      Msg_PutByte(&reply, svs.maxclients);
      Msg_PutByte(&reply, NET_PROTOCOL_VERSION);
      SendControl(socket, sender, &reply);
      break;
    }
    case CCREQ_PLAYER_INFO: {
      if (!(local || sv_public.integer >= 0)) break;
      DevLine("Datagram_ParseConnectionless: received CCREQ_PLAYER_INFO from %s.\n", sender);
      int wanted = Msg_GetByte();
      if (msg_read.badread) break;
      int position = 0;
      for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* slot = &svs.clients[i];
        if (!slot->active) continue;
        // The number asked for counts active slots only. With slots 0, 2 and 5 active, a wanted of
        // 1 finds slot 2. A number past the last active player ends the loop without a reply.
        if (position++ != wanted) continue;
        if (!NetConn_AllowQueryReply(sender)) break;
        char peer[128];
        if (slot->netconnection)
          NetConn_AddressText(&slot->netconnection->peeraddress, peer, sizeof(peer), true);
        else
          snprintf(peer, sizeof(peer), "botclient");
        StartControl(&reply, CCREP_PLAYER_INFO);
        Msg_PutByte(&reply, wanted);
        Msg_PutString(&reply, slot->name);
        Msg_PutLong(&reply, slot->colors);
        Msg_PutLong(&reply, slot->frags);
        // Whole seconds since the player connected.
        Msg_PutLong(&reply, static_cast<int>(NetConn_Now() - slot->connecttime));
        Msg_PutString(&reply, peer);
        SendControl(socket, sender, &reply);
        break;
      }
      break;
    }
    case CCREQ_RULE_INFO: {
      if (!(local || sv_public.integer >= 0)) break;
      DevLine("Datagram_ParseConnectionless: received CCREQ_RULE_INFO from %s.\n", sender);
      char previous[128];
      snprintf(previous, sizeof(previous), "%s", Msg_GetString());
      if (msg_read.badread) break;
      if (!NetConn_AllowQueryReply(sender)) break;
      // A client walks the list by sending back the last name it received. When no further
      // variable follows, the reply holds the code alone, without name and value, which marks the
      // end.
      Cvar* next = Cvar_NextWithFlags(previous, CVAR_NOTIFY);
      StartControl(&reply, CCREP_RULE_INFO);
      if (next) {
        Msg_PutString(&reply, next->name);
        Msg_PutString(&reply, next->string);
      }
      SendControl(socket, sender, &reply);
      break;
    }
    default:
      break;
  }
  // This has to be tested before msg_read is restored, since the flag afterwards belongs to the
  // message that was interrupted.
  if (msg_read.badread && developer.integer)
    Con_DevPrintFormat("Dropped a malformed control request from %s\n", address);
  net_message = saved;
  msg_read = savedread;
}
