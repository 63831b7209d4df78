// The client's packet router: connection packets from its server, and the
// connectionless replies of the connect handshake (text, MW and legacy
// forms), pings, "extResponse " texts and remote-console challenges.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/text.h"
#include "host/host.h"
#include "menu/menu.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

// Drives the client's side of connecting and sorts its incoming packets. NetConn_BeginConnect
// records a target in cls; replies then reach NetConn_ClientParsePacket, which hands 0xFFFFFFFF
// packets to the text parser, control packets to the legacy parser and the rest to the open
// connection. A challenge is answered with a connect request, and an accept from the target ends
// in NetConn_OnConnectionAccepted, which replaces the old connection and fixes the protocol. The
// handshake state is shared through cls.connecting and cls.connect_address.
enum : int { MW_PROTOCOL_VERSION = 28, BROWSER_CACHE_LIMIT = 2048 };

// Filled by "extResponse " packets and emptied through NetConn_TakeClientExtResponse.
static ExtResponseRing client_extresponses;

// Handshake replies count only from the server being connected to, so a
// third host can neither take nor refuse the connection.
static bool FromConnectTarget(const NetAddress* sender) {
  return cls.connecting && !KTNET_AddressCompare(sender, &cls.connect_address);
}

// Looser than FromConnectTarget: any comparison result but 1 passes, where the other demands 0.
// The legacy control replies use this form.
static bool FromConnectHost(const NetAddress* sender) {
  return cls.connecting && KTNET_AddressCompare(sender, &cls.connect_address) != 1;
}

// Shared end of all three handshakes. Clearing cls.connecting first makes later handshake replies
// fail the sender checks, so a repeated accept doesn't open a second connection.
void NetConn_OnConnectionAccepted(NetSocket* socket, const NetAddress* address, ProtocolVersion protocol) {
  cls.connecting = false;
  M_SetReturnReason("");
  // The old connection must go before cls.connection is overwritten below.
  CL_DropConnection();
  // A local server is kept when the client joins it over loopback, and shut down when the client
  // goes elsewhere.
  if (address->addresstype != NETADDRESSTYPE_LOOP && sv.active) Host_ShutdownServer();
  cls.connection = NetConn_Open(socket, address);
  Con_PrintFormat("Connection accepted to %s\n", cls.connection->address);
  key_dest = key_game;
  m_state = m_none;
  cl.menuactive = false;
  cls.demo_number = -1;
  cls.state = ca_connected;
  cls.signon_stage = SIGNON_NONE;
  cls.protocol = protocol;
  cls.server_move_sequence = 0;
  // MW begins its signon with a "new" command, while MORVO gets a one-byte unreliable message as
  // its first packet on the connection. The other protocols send nothing here.
  if (protocol == PROTOCOL_MW) {
    Cmd_SendToServer("new");
  } else if (protocol == PROTOCOL_MORVO) {
    unsigned char nop = 1;
    SizeBuffer message = {0, 0, &nop, 1, 1};
    NetConn_SendUnreliableMessage(cls.connection, &message, cls.protocol, 10000, false);
  }
}

// Expects text to begin with "challenge ", whose 10 characters are skipped so that the server gets
// its own challenge back.
static void SendConnectRequest(NetSocket* socket, const NetAddress* sender, const char* text) {
  char protocols[1400];
  Protocol_ListNames(protocols, sizeof(protocols));
  char address[128];
  NetConn_AddressText(sender, address, sizeof(address), true);
  if (developer.integer) Con_DevPrintFormat("\"%s\" received, sending connect request back to %s\n", text, address);
  M_SetReturnReason("Got challenge response");
  InfoString_SetValue(cls.user_info, sizeof(cls.user_info), "*ip", address);
  char request[1500 + 64];
  Text_Snprintf(request, sizeof(request), "connect\\protocol\\nightforge 3\\protocols\\%s\\challenge\\%s", protocols,
           text + 10);
  NetConn_SendText(socket, sender, request);
}

// The text is 'c' followed by a decimal number, which may be negative: "c-123" puts -123 into the
// request.
static void SendMWConnectRequest(NetSocket* socket, const NetAddress* sender, const char* text) {
  char address[128];
  NetConn_AddressText(sender, address, sizeof(address), true);
  Con_PrintFormat("challenge %s received, sending MorvoWorld connect request back to %s\n", text + 1, address);
  M_SetReturnReason("Got MorvoWorld challenge response");
  // Kept in cls so that the value announced to the server is still known after the cvar changes.
  cls.mvport = Cvar_IntegerValueOf("mvport");
  InfoString_SetValue(cls.user_info, sizeof(cls.user_info), "*ip", address);
  char request[1500 + 64];
  snprintf(request, sizeof(request), "connect %i %i %i \"%s\"\n", MW_PROTOCOL_VERSION, cls.mvport, atoi(text + 1),
           cls.user_info);
  NetConn_SendText(socket, sender, request);
}

const char* NetConn_TakeClientExtResponse() { return ExtResponseRing_Take(&client_extresponses); }

// The chain of prefixes depends on its order: the one-letter MW forms come after the whole words,
// and "n\" is tried before the bare 'n'. The caller makes sure that length exceeds 4, so at least
// one character follows the marker.
static void ParseConnectionlessText(NetSocket* socket, const unsigned char* data, int length,
                                    const NetAddress* sender) {
  static char text[16384];
  int n = length - 4;
  // Leaves one byte of the 16384 for the terminator; longer texts are cut.
  if (n > 16383) n = 16383;
  memcpy(text, data + 4, static_cast<size_t>(n));
  text[n] = 0;
  char address[128];
  NetConn_AddressText(sender, address, sizeof(address), true);
  if (developer_networking.integer) {
    Con_PrintFormat("NetConn_ClientParsePacket: %s sent us a command:\n", address);
    Bytes_HexDump(reinterpret_cast<const unsigned char*>(text), n);
  }
  if (NetConn_TextStartsWith(text, n, "challenge ") && n > 10) {
    // Remote console gets the first look, since its challenges don't depend on a connection
    // attempt. What it doesn't claim can only be meant for the connect handshake.
    if (RCon_AnswerChallenge(socket, sender, text + 10)) return;
    if (FromConnectTarget(sender)) SendConnectRequest(socket, sender, text);
  } else if (n == 6 && !strcmp(text, "accept")) {
    if (!FromConnectTarget(sender)) return;
    M_SetReturnReason("Accepted");
    NetConn_OnConnectionAccepted(socket, sender, PROTOCOL_NF3);
  } else if (NetConn_TextStartsWith(text, n, "reject ")) {
    if (!FromConnectTarget(sender)) return;
    cls.connecting = false;
    char reason[32];
    // The reason is cut to 31 characters.
    Text_Snprintf(reason, sizeof(reason), "%s", text + 7);
    M_SetReturnReason(reason);
  } else if ((NetConn_TextStartsWith(text, n, "statusResponse\n") && n > 14) || (NetConn_TextStartsWith(text, n, "infoResponse\n") && n > 12)) {
    NetConn_ClientBrowserPacket(text[0] == 's' ? "status" : "info", text, n, sender);
  } else if (NetConn_TextStartsWith(text, n, "getserversResponse\\") || NetConn_TextStartsWith(text, n, "getserversExtResponse")) {
    NetConn_ClientBrowserPacket("masterlist", text, n, sender);
  } else if (NetConn_TextStartsWith(text, n, "d\n")) {
    NetConn_ClientBrowserPacket("mwmasterlist", text, n, sender);
  } else if (NetConn_TextStartsWith(text, n, "extResponse ")) {
    ExtResponseRing_Store(&client_extresponses, sender, '"', text + 12);
  } else if (NetConn_TextStartsWith(text, n, "ping")) {
    if (developer_extra.integer) Con_DevPrintFormat("Received ping from %s, sending ack\n", address);
    NetConn_SendText(socket, sender, "ack");
  } else if (NetConn_TextStartsWith(text, n, "ack")) {
  } else if (text[0] == 'j' && (cls.connecting || n == 1)) {
    // A lone "j" gets this far even when no connection is being made, and is dropped here because
    // FromConnectTarget also requires cls.connecting.
    if (!FromConnectTarget(sender)) return;
    M_SetReturnReason("MorvoWorld Accepted");
    NetConn_OnConnectionAccepted(socket, sender, PROTOCOL_MW);
  } else if (text[0] == 'c' && (text[1] == '-' || (text[1] >= '0' && text[1] <= '9')) && cls.connecting) {
    if (FromConnectTarget(sender)) SendMWConnectRequest(socket, sender, text);
  } else if (NetConn_TextStartsWith(text, n, "n\\") && n > 2) {
    NetConn_ClientBrowserPacket("mwstatus", text, n, sender);
  } else if (text[0] == 'n') {
    Con_PrintFormat("MW print command from server at %s:\n%s\n", address, text + 1);
  }
}

// Reads a legacy control reply through the message reader on a private view.
static void ParseControlReply(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender) {
  // The reader works on the globals net_message and msg_read, which may be in use by the caller.
  // Each case below therefore leaves by break: a return would skip the restoration and leave
  // net_message pointing at the private copy.
  SizeBuffer saved = net_message;
  MsgReadState savedread = msg_read;
  static unsigned char packet[NET_MAXMESSAGE];
  memcpy(packet, data + 4, static_cast<size_t>(length - 4));
  net_message.data = packet;
  net_message.maxsize = sizeof(packet);
  net_message.cursize = length - 4;
  Msg_StartReading();
  char address[128];
  NetConn_AddressText(sender, address, sizeof(address), true);
  int code = Msg_GetByte();
  switch (code) {
    case -1:
      break;
    case CCREP_ACCEPT: {
      if (developer_extra.integer)
        Con_DevPrintFormat("Datagram_ParseConnectionless: received CCREP_ACCEPT from %s.\n", address);
      int port = Msg_GetLong();
      // badread is tested after the read and before the port is used, because a short packet still
      // yields some value.
      if (msg_read.badread || !FromConnectHost(sender) || port <= 0 || port > 65535) break;
      // The server may serve the connection on another port than the one that answered. A reply
      // from port 26000 naming 26001 gives a connection to the same host at 26001.
      NetAddress target = *sender;
      KTNET_AddressSetPort(&target, port);
      char host[128];
      NetConn_AddressText(sender, host, sizeof(host), false);
      InfoString_SetValue(cls.user_info, sizeof(cls.user_info), "*ip", host);
      M_SetReturnReason("Accepted");
      NetConn_OnConnectionAccepted(socket, &target, PROTOCOL_MORVO);
      break;
    }
    case CCREP_REJECT: {
      if (developer_extra.integer)
        Con_DevPrintFormat("Datagram_ParseConnectionless: received CCREP_REJECT from %s.\n", address);
      const char* reason = Msg_GetString();
      if (msg_read.badread || !FromConnectHost(sender)) break;
      cls.connecting = false;
      M_SetReturnReason(reason);
      break;
    }
    case CCREP_SERVER_INFO:
      if (developer_extra.integer)
        Con_DevPrintFormat("Datagram_ParseConnectionless: received CCREP_SERVER_INFO from %s.\n", address);
      // The browser gets the body from its code byte on, regardless of how far the reader has
      // advanced.
      NetConn_ClientBrowserPacket("legacyinfo", reinterpret_cast<const char*>(packet), length - 4, sender);
      break;
    case CCREP_PLAYER_INFO:
      Con_PrintFormat("Datagram_ParseConnectionless: received CCREP_PLAYER_INFO from %s.\n", address);
      break;
    case CCREP_RULE_INFO:
      Con_PrintFormat("Datagram_ParseConnectionless: received CCREP_RULE_INFO from %s.\n", address);
      break;
    case CCREP_RCON: {
      if (developer_extra.integer)
        Con_DevPrintFormat("Datagram_ParseConnectionless: received CCREP_RCON from %s.\n", address);
      const char* reply = Msg_GetString();
      if (!msg_read.badread) Con_PrintFormat("%s\n", reply);
      break;
    }
    default:
      break;
  }
  // Must come before the restoration, which overwrites badread.
  if (msg_read.badread && developer.integer) Con_DevPrintFormat("Dropped a malformed control reply from %s\n", address);
  net_message = saved;
  msg_read = savedread;
}

// Returns 1 when the packet was consumed, even if its content was then ignored, and 0 when it
// belongs to nobody here. The tests run from the most distinctive header to the least.
int NetConn_ClientParsePacket(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender) {
  if (!data || length <= 0 || length > NET_MAXMESSAGE + NET_HEADERSIZE) return 0;
  // Needs the connection's own socket as well as its exact peer address.
  bool fromserver = cls.connection && cls.connection->mysocket == socket && !KTNET_AddressCompare(&cls.connection->peeraddress, sender);
  if (!fromserver && length <= 4) return 0;
  if (length > 4 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF) {
    ParseConnectionlessText(socket, data, length, sender);
    return 1;
  }
  // MW connection packets don't carry the NETFLAG header, so they must be taken out before the
  // header test below could misread their first four bytes.
  if (fromserver && cls.protocol == PROTOCOL_MW && length > 7) {
    if (NetConn_ProcessConnectionPacket(cls.connection, data, length, PROTOCOL_MW, net_messagetimeout.value) == 2)
      CL_ParseServerMessage();
    return 1;
  }
  if (length > 4) {
    uint32_t header = static_cast<uint32_t>(Bytes_BigLong(data));
    // The length field must match the size received: a control packet of 20 bytes has to say 20.
    // Connection packets fail the flag test and go on.
    if (header && (header & NETFLAG_FLAGS_MASK) == NETFLAG_CTL &&
        static_cast<int>(header & NETFLAG_LENGTH_MASK) == length) {
      ParseControlReply(socket, data, length, sender);
      return 1;
    }
  }
  if (fromserver && length >= 8) {
    int result = NetConn_ProcessConnectionPacket(cls.connection, data, length, cls.protocol, net_messagetimeout.value);
    // A result of 2 means a whole message is ready to parse, other nonzero results mean the packet
    // was dealt with, and 0 falls through to the dropped-packet notice.
    if (result == 2) CL_ParseServerMessage();
    if (result) return 1;
  }
  if (developer.integer) {
    char address[128];
    NetConn_AddressText(sender, address, sizeof(address), true);
    Con_DevPrintFormat("Dropped a packet of %i bytes from %s that is no packet of the connection\n", length, address);
  }
  return 0;
}

// Sends nothing itself. On failure it returns before touching cls, so an attempt already under way
// keeps its target.
bool NetConn_BeginConnect(const char* addresstext) {
  NetConn_RefreshPorts();
  NetAddress address;
  if (!KTNET_AddressFromString(&address, addresstext, net_port.integer)) {
    Con_PrintFormat("Unable to parse address \"%s\"\n", addresstext);
    return false;
  }
  NetSocket* socket = NetConn_ClientSocketFor(&address);
  if (!socket) {
    Con_PrintFormat("No network socket for \"%s\"\n", addresstext);
    return false;
  }
  cls.connect_address = address;
  cls.connect_socket = socket;
  cls.connect_tries_left = 3;
  // A time in the past makes the first request due at once.
  cls.connect_next_send = NetConn_Now() - 1;
  // Set last, once the address that the sender checks compare against is in place.
  cls.connecting = true;
  return true;
}
