// The network's start-up, its settings and commands beside the transport's,
// the opening and refreshing of the client's and the server's ports, and
// the per-frame drives that empty them into the client and the server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#include "host/host.h"
#include "menu/menu.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"
#include "server/server.h"

Cvar rcon_restricted_password = {CVAR_PRIVATE, "rcon_restricted_password", "", "password for restricted remote console; may be a space-separated list of user:password pairs"};
Cvar rcon_restricted_commands = {0, "rcon_restricted_commands", "", "commands a restricted remote console may run"};
Cvar rcon_secure_maxdiff = {0, "rcon_secure_maxdiff", "5", "largest clock difference in seconds accepted for time-signed remote console"};
Cvar net_slist_queriespersecond = {0, "net_slist_queriespersecond", "20", "server information requests sent per second"};
Cvar net_slist_queriesperframe = {0, "net_slist_queriesperframe", "4", "most server information requests sent in one frame"};
Cvar net_slist_timeout = {0, "net_slist_timeout", "4", "seconds to wait for a server's answer before asking again"};
Cvar net_slist_maxtries = {0, "net_slist_maxtries", "3", "times one server is asked"};
Cvar net_slist_favorites = {CVAR_SAVE | CVAR_OLDUSERINFO | CVAR_LOCAL, "net_slist_favorites", "", "addresses (with ports) always queried and marked favourite"};
Cvar net_slist_pause = {0, "net_slist_pause", "0", "while 1 the visible server list is not updated"};
Cvar sv_public = {0, "sv_public", "0", "1 advertise to masters; 0 answer direct queries only; -1 do not answer queries; -2 refuse new connections"};
Cvar sv_clientsperhost = {0, "sv_clientsperhost", "3", "most client slots one address (any of its ports) may hold; 0 for no limit; the local player is not counted"};
Cvar sv_heartbeatperiod = {CVAR_SAVE, "sv_heartbeatperiod", "120", "seconds between heartbeats"};
Cvar sv_masters[4] = {
    {CVAR_SAVE | CVAR_LOCAL, "sv_master1", "", "user-chosen master server"},
    {CVAR_SAVE | CVAR_LOCAL, "sv_master2", "", "user-chosen master server"},
    {CVAR_SAVE | CVAR_LOCAL, "sv_master3", "", "user-chosen master server"},
    {CVAR_SAVE | CVAR_LOCAL, "sv_master4", "", "user-chosen master server"},
};
// The built-in masters are empty until the project runs its own.
Cvar sv_masterextras[3] = {
    {CVAR_LOCAL, "sv_masterextra1", "", "default master server"},
    {CVAR_LOCAL, "sv_masterextra2", "", "default master server"},
    {CVAR_LOCAL, "sv_masterextra3", "", "default master server"},
};
Cvar gameversion = {0, "gameversion", "0", "version of the game data reported to browsers"};
Cvar gameversion_min = {0, "gameversion_min", "-1", "range of compatible versions in the browser"};
Cvar gameversion_max = {0, "gameversion_max", "-1", "see gameversion_min"};

// Shared by the client's and the server's drives. A packet is valid only until the next
// NetConn_Read, so its handler must finish with it or copy it.
static unsigned char read_buffer[NET_MAXMESSAGE + NET_HEADERSIZE];
// The cl_port value at the last look, kept so that a change is reported once and not every frame.
static int cl_port_lastseen;
// The port number the client's sockets were last opened with; -1 until the first opening.
static int cl_port_opened = -1;
static int port_lastseen;

static void RegisterSettings();

// May be called more than once: the commands and settings are registered the first time only,
// while the transport start and the address options are done on each call.
void NetConn_Init() {
  static bool registered;
  NetConn_FillCoreAsksNet();
  KTNET_Init();
  if (!registered) {
    registered = true;
    RegisterSettings();
  }
  NetConn_ApplyAddressOptions();
}

static void RegisterSettings() {
  extern MemPool* netconn_mempool;
  if (!netconn_mempool) netconn_mempool = MEM_ALLOCPOOL("network connections", 0, nullptr);
  Cmd_AddCommand("net_stats", Net_Stats_f, "print network statistics");
  Cmd_AddCommand("net_slist", Net_Slist_f, "query nf master servers and print all server information", CMD_LOCAL);
  Cmd_AddCommand("net_slistmw", Net_SlistMW_f, "query mw master servers and print all server information", CMD_LOCAL);
  Cmd_AddCommand("net_refresh", Net_Refresh_f, "query nf master servers and refresh all server information", CMD_LOCAL);
  Cmd_AddCommand("heartbeat", Net_Heartbeat_f,
                 "send a heartbeat to the master server (updates your server information)", CMD_LOCAL);
  for (Cvar* v : {&rcon_restricted_password, &rcon_restricted_commands, &rcon_secure_maxdiff,
                  &net_slist_queriespersecond, &net_slist_queriesperframe, &net_slist_timeout, &net_slist_maxtries,
                  &net_slist_favorites, &net_slist_pause})
    Cvar_RegisterVariable(v);
  NetConn_RegisterTransportSettings();
  for (Cvar* v : {&sv_public, &sv_clientsperhost, &sv_heartbeatperiod, &gameversion, &gameversion_min, &gameversion_max})
    Cvar_RegisterVariable(v);
  for (Cvar& v : sv_masters) Cvar_RegisterVariable(&v);
  for (Cvar& v : sv_masterextras) Cvar_RegisterVariable(&v);
}

// Writes the corrected number back, so the setting shows what is in use: -5 becomes 0 and 70000
// becomes 65535. Zero is valid here and asks for an automatic port.
static int ClampClientPort() {
  int port = cl_port.integer;
  if (port < 0 || port > 65535) {
    port = port < 0 ? 0 : 65535;
    Cvar_SetQuickFloat(&cl_port, static_cast<float>(port));
  }
  return port;
}

// Opens the loopback port for a server in this process, then the network port. Callers close the
// old sockets first and pass a port that is already in range.
static void OpenClientSockets(int port) {
  if (port)
    Con_PrintFormat("Client using port %i\n", port);
  else
    Con_PrintText("Client using an automatically assigned port\n");
  NetConn_OpenClientPort(nullptr, NETADDRESSTYPE_LOOP, 2);
  NetConn_OpenClientPort(net_address.string, NETADDRESSTYPE_INET4, port);
}

void NetConn_OpenClientPorts() {
  NetConn_CloseClientPorts();
  int port = ClampClientPort();
  // Recorded so that the next NetConn_RefreshPorts finds the setting equal to the open port and
  // does not open it again.
  cl_port_opened = port;
  OpenClientSockets(port);
}

// With opennetworkports zero only the loopback port is opened, and a dedicated server does not
// open that one either.
void NetConn_OpenServerPorts(int opennetworkports) {
  NetConn_CloseServerPorts();
  NetConn_RefreshPorts();
  int port = net_port.integer;
  if (port < 1 || port > 65535) {
    // Unlike the client's port, zero is not automatic here: anything below 1 becomes 26000, and
    // anything above 65535 becomes 65535.
    port = port > 65535 ? 65535 : 26000;
    Cvar_SetQuickFloat(&net_port, static_cast<float>(port));
  }
  Con_PrintFormat("Server using port %i\n", port);
  if (!Sys_IsDedicated()) NetConn_OpenLoopbackServerPort();
  if (opennetworkports) NetConn_OpenServerPort(net_address.string, NETADDRESSTYPE_INET4, port, 100);
  // One open port of either kind is enough to go on; a failed network port does not stop a game
  // that has its loopback port.
  if (!sv_numsockets) Host_RaiseError("NetConn_OpenServerPorts: unable to open any ports!");
}

// Runs every client frame and before the server's ports are opened. It notices changed port
// settings, and opens the client's ports whenever there are none, which is also how they first get
// opened.
void NetConn_RefreshPorts() {
  if (!Sys_IsDedicated()) {
    if (cl_port.integer != cl_port_lastseen) {
      cl_port_lastseen = cl_port.integer;
      if (cls.state == ca_connected)
        Con_PrintText("Changing \"cl_port\" will not take effect until you reconnect.\n");
    }
    // Waits until the client is not connected, because a live connection depends on the socket it
    // was made with. Closing here lets the block below open the new port in the same call.
    if (cls.state != ca_connected && cl_port_lastseen != cl_port_opened && cl_port_opened != -1) {
      cl_port_opened = cl_port_lastseen;
      NetConn_CloseClientPorts();
    }
    if (!cl_numsockets) {
      int port = ClampClientPort();
      cl_port_opened = port;
      // Taken after the clamp. With 70000 entered, the value seen above was 70000 but the setting
      // is now 65535; without this line the next call would take the correction for another
      // change.
      cl_port_lastseen = port;
      OpenClientSockets(port);
    }
  }
  // The server's port is not reopened here: a running game keeps its sockets until
  // NetConn_OpenServerPorts is called.
  if (net_port.integer != port_lastseen) {
    port_lastseen = net_port.integer;
    if (sv.active) Con_PrintText("Changing \"port\" will not take effect until \"map\" command is executed.\n");
  }
  RCon_ExpirePending();
}

// Sends both kinds of request each time, a challenge request and a control packet, as it is not
// yet known which one the server answers.
static void SendConnectRequests() {
  unsigned char packet[64];
  static const char challenge[] = "\377\377\377\377getchallenge";
  // Sixteen bytes are the four 0xFF bytes and the 12 letters, without the string's closing zero.
  NetConn_Write(cls.connect_socket, challenge, 16, &cls.connect_address);
  SizeBuffer sb = {0, 0, packet, sizeof(packet), 0};
  // Holds the place of the header, which includes the packet's total length and so can be written
  // only after the rest.
  Msg_PutLong(&sb, 0);
  Msg_PutByte(&sb, CCREQ_CONNECT);
  Msg_PutString(&sb, "MORVO");
  Msg_PutByte(&sb, NET_PROTOCOL_VERSION);
  // Stored big-endian straight into the first four bytes. ServerHandlePacket accepts a control
  // packet only if this length equals the number of bytes received.
  Bytes_StoreBigLong(sb.data, NETFLAG_CTL | static_cast<uint32_t>(sb.cursize));
  NetConn_Write(cls.connect_socket, sb.data, sb.cursize, &cls.connect_address);
}

// One client frame in a fixed order: ports, then the connection attempt, then waiting packets, the
// server list, and last the time-out, so that a packet already here can still renew the
// connection.
void NetConn_RunClient() {
  NetConn_RefreshPorts();
  double now = NetConn_Now();
  if (cls.connecting && now > cls.connect_next_send) {
    // The count goes on below zero as the final wait. From 0 it drops to -1 and requests are still
    // sent down to -9; the tenth pass reaches -10 and gives up. Passes are at least a second
    // apart.
    if (cls.connect_tries_left == 0) M_SetReturnReason("Connect: Waiting 10 seconds for reply");
    cls.connect_tries_left--;
    cls.connect_next_send = now + 1;
    if (cls.connect_tries_left < -9) {
      cls.connecting = false;
      M_SetReturnReason("Connect: Failed");
    } else {
      SendConnectRequests();
    }
  }
  for (int i = 0; i < cl_numsockets; i++) {
    // Handling a packet can close or reopen the sockets, so the inner loop compares the array with
    // s again before each read and never reads from a socket that has left its place.
    NetSocket* s = cl_sockets[i];
    NetAddress from;
    int length;
    // Bounded so a flood cannot hold the frame forever.
    for (int n = 0; n < 4096 && i < cl_numsockets && cl_sockets[i] == s; n++) {
      length = NetConn_Read(s, read_buffer, sizeof(read_buffer), &from);
      // Zero means nothing is waiting and a negative length is an error; both end this socket's
      // turn.
      if (length <= 0) break;
      NetConn_ClientParsePacket(s, read_buffer, length, &from);
    }
  }
  ServerList_RunClientFrame();
  // Reads the clock again, as handling the packets took time. A client with a server running in
  // the same process is not timed out here.
  if (cls.connection && cls.connection->timeout < NetConn_Now() && !sv.active) {
    Con_PrintText("Connection timed out\n");
    CL_DropConnection();
    Host_ShutdownServer();
  }
}

static void DevDropped(int length, const NetAddress* from) {
  if (!developer.integer) return;
  char text[128];
  // An address that cannot be written out is shown as empty text, so the buffer is not printed
  // unset.
  if (!KTNET_AddressToString(from, text, sizeof(text), 1)) text[0] = 0;
  Con_DevPrintFormat("Dropped a packet of %i bytes from %s that is no packet of a connection\n", length, text);
}

// Tests by ranges, so it depends on the order of the ProtocolVersion values: one inserted between
// two ends is accepted as well.
static bool LegacyControlProtocol(ProtocolVersion p) {
  return (p >= PROTOCOL_NF3 && p <= PROTOCOL_MORVO) || (p >= PROTOCOL_ULVENNAALT && p <= PROTOCOL_ULVENNAALT3);
}

// Finds the sender's slot, then tries the packet as a connectionless one, as a control packet and
// as part of a connection, in that order. The first two also apply to a sender that already has a
// slot.
static void ServerHandlePacket(NetSocket* s, const unsigned char* data, int length, const NetAddress* from) {
  host_client_slot = nullptr;
  for (int c = 0; c < svs.maxclients; c++) {
    ClientSlot* slot = &svs.clients[c];
    // The socket must match as well as the address, so the same peer address on another socket is
    // not taken for this client.
    if (slot->netconnection && slot->netconnection->mysocket == s &&
        !KTNET_AddressCompare(&slot->netconnection->peeraddress, from)) {
      host_client_slot = slot;
      break;
    }
  }
  if (length > 4 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF) {
    NetConn_ServerParsePacket(s, data, length, from);
    return;
  }
  if (length > 4) {
    uint32_t header = static_cast<uint32_t>(Bytes_BigLong(data));
    // Both the flag and the exact length must fit. A 12-byte packet needs a header with the
    // control flag and the number 12, otherwise it goes on to be tried as connection data.
    if ((header & NETFLAG_FLAGS_MASK) == NETFLAG_CTL && static_cast<int>(header & NETFLAG_LENGTH_MASK) == length &&
        LegacyControlProtocol(sv.protocol)) {
      Datagram_ParseConnectionless(s, data, length, from);
      return;
    }
  }
  int result = 0;
  // Shorter packets and those from unknown senders keep the result at 0, and are reported as
  // dropped at the end.
  if (length >= 8 && host_client_slot) {
    NetConnection* connection = host_client_slot->netconnection;
    bool ingame = host_client_slot->begun;
    double deadline = connection->timeout;
    // A player still signing on is given the connect time-out, and one in the game the message
    // time-out.
    result = NetConn_ProcessConnectionPacket(connection, data, length, sv.protocol,
                                             ingame ? net_messagetimeout.value : net_connecttimeout.value);
    // Until the player is in the game its packets do not renew the time-out
    // (the sign-on steps do): a host cannot hold a slot with nops.
    if (!ingame) connection->timeout = deadline;
    // A result of 2 means a complete message is ready to read. This comes after the old deadline
    // is put back, so a renewal made while reading the message stands.
    if (result == 2) {
      // Has to exist before the message is read and lasts until the end of the block.
      // SV_ReadClientMessage works on host_client_slot, set by the search above.
      SvProgramEntry entry;
      SV_ReadClientMessage();
    }
  }
  if (!result) DevDropped(length, from);
}

// Empties every server socket first and looks for timed-out clients afterwards, so a client whose
// packet was waiting is judged by its renewed deadline.
void NetConn_RunServer() {
  for (int i = 0; i < sv_numsockets; i++) {
    NetSocket* s = sv_sockets[i];
    NetAddress from;
    for (int n = 0; n < 4096 && i < sv_numsockets && sv_sockets[i] == s; n++) {
      int length = NetConn_Read(s, read_buffer, sizeof(read_buffer), &from);
      if (length <= 0) break;
      // Without an active game packets are still read but thrown away, so they do not pile up and
      // reach the next game.
      if (sv.active) ServerHandlePacket(s, read_buffer, length, &from);
    }
  }
  // The last packet's sender may still be set here and must not carry over into the checks below.
  host_client_slot = nullptr;
  double now = NetConn_Now();
  for (int c = 0; c < svs.maxclients; c++) {
    ClientSlot* slot = &svs.clients[c];
    if (!slot->netconnection || slot->netconnection->timeout >= now) continue;
    // The local player cannot lose its link, so a long pause or a slow load does not drop it.
    if (slot->netconnection->peeraddress.addresstype == NETADDRESSTYPE_LOOP) continue;
    Con_PrintFormat("Client \"%s\" connection timed out\n", slot->name);
    // Host_DropClient takes no slot and acts on this one. The inner block ends the program entry
    // before the slot is cleared again.
    host_client_slot = slot;
    {
      SvProgramEntry entry;
      Host_DropClient(false);
    }
    host_client_slot = nullptr;
  }
}

// Goes by the number of slots and not of players: a server with room for more is not single player
// even while one person is on it.
bool NetConn_LocalSinglePlayer() { return cls.state == ca_connected && sv.active && svs.maxclients == 1; }
