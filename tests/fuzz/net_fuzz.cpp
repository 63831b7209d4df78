// Datagrams into the server's and the client's packet entry points: the
// connectionless texts, the legacy control packets and connection packets
// of every protocol, from the connected peer or from anyone. Everything
// stays on in-process loopback sockets, drained after every input; each
// input starts at the same time, with no challenge given out, no connect
// refused as a flood and no reply waiting.
#include <cstring>
#include "client/client.h"
#include "core/cvar.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

static NetSocket* server_socket;
static NetSocket* client_socket;
static NetSocket* sinks[2];
static NetAddress peers[2];
static ClientSlot slots[4];

static NetSocket* OpenLoop(int port) {
  NetAddress a;
  KTNET_AddressFromPort(&a, NETADDRESSTYPE_LOOP, port);
  return KTNET_OpenSocket_Connectionless(&a);
}

static void StartNetwork() {
  static bool started;
  if (started) return;
  started = true;
  Fuzz_StartClient();
  Cvar_Set("rcon_password", "");
  Cvar_Set("rcon_restricted_password", "");
  server_socket = OpenLoop(1);
  client_socket = OpenLoop(2);
  for (int i = 0; i < 2; i++) {
    sinks[i] = OpenLoop(5000 + i);
    KTNET_AddressFromPort(&peers[i], NETADDRESSTYPE_LOOP, 5000 + i);
  }
  svs.clients = slots;
  svs.maxclients = 4;
  Fuzz_MarkStart();
}

static void Drain() {
  static unsigned char buffer[NET_MAXMESSAGE + NET_HEADERSIZE];
  NetAddress from;
  for (NetSocket* s : {sinks[0], sinks[1], server_socket, client_socket})
    while (KTNET_Read(s, buffer, sizeof(buffer), &from) > 0) {
    }
}

static void Reset() {
  Fuzz_RestoreStart();
  while (netconn_list) NetConn_Close(netconn_list);
  memset(net_challenges, 0, sizeof(net_challenges));
  NetConn_ClearConnectFlood(&peers[0]);  // both peers are one host
  while (NetConn_TakeServerExtResponse()) {
  }
  while (NetConn_TakeClientExtResponse()) {
  }
  Drain();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartCore();
  StartNetwork();
  FuzzInput in{data, size};
  uint8_t mode = in.Byte();
  static const ProtocolVersion protocols[] = {PROTOCOL_NF7, PROTOCOL_NF4, PROTOCOL_NF3, PROTOCOL_MORVO, PROTOCOL_MW,
                                              PROTOCOL_ULVENNAALT};
  ProtocolVersion protocol = protocols[(mode >> 2) % 6];
  host_realtime = 1000;

  // Server side: slot 0 holds a connection from peer 0.
  sv.active = true;
  sv.protocol = protocol;
  snprintf(sv.name, sizeof(sv.name), "fuzzmap");
  slots[0].active = true;
  slots[0].begun = mode & 0x20;
  slots[0].netconnection = NetConn_Open(server_socket, &peers[0]);
  // Client side: connected to peer 0, or connecting to it.
  cls.protocol = protocol;
  if (mode & 0x40) {
    cls.connection = NetConn_Open(client_socket, &peers[0]);
    cls.state = ca_connected;
  } else {
    cls.connecting = true;
    cls.connect_address = peers[0];
    cls.connect_socket = client_socket;
  }
  Cvar_Set("sv_public", (mode & 0x80) ? "-2" : "0");
  Cvar_Set("rcon_secure", (mode & 0x02) ? "0" : "2");

  // Datagrams: a flag byte (entry point, sender), a 16-bit length, bytes.
  for (int n = 0; n < 16 && in.size; n++) {
    uint8_t flags = in.Byte();
    size_t length = in.Short();
    if (length > in.size) length = in.size;
    // Its own copy, exactly as long as the datagram, so a read past it shows.
    unsigned char* copy = static_cast<unsigned char*>(malloc(length ? length : 1));
    memcpy(copy, in.data, length);
    in.data += length;
    in.size -= length;
    const NetAddress* sender = &peers[(flags >> 1) & 1];
    if (length) {
      if (flags & 1) {
        host_client_slot = (flags & 4) ? nullptr : &slots[0];
        NetConn_ServerParsePacket(server_socket, copy, static_cast<int>(length), sender);
        if (length > 4 && (flags & 8)) Datagram_ParseConnectionless(server_socket, copy, static_cast<int>(length), sender);
        if (length >= 8 && slots[0].netconnection)
          NetConn_ProcessConnectionPacket(slots[0].netconnection, copy, static_cast<int>(length), protocol, 300);
        host_client_slot = nullptr;
      } else {
        NetConn_ClientParsePacket(client_socket, copy, static_cast<int>(length), sender);
      }
    }
    free(copy);
    Drain();
  }
  Reset();
  return 0;
}
