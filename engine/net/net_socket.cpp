// Datagram sockets: IPv4 UDP through the BSD socket calls, and the
// in-process loopback whose packets wait in one shared queue.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <ctime>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "net/net.h"

// Opens, reads, writes and closes datagram sockets behind one interface, choosing between system
// UDP calls and the in-process queue by the socket's address type. Open sockets and waiting
// loopback packets sit in two circular lists headed by static sentinel nodes, which opening a
// socket initialises when needed. A loopback write appends a packet addressed by port number, and
// a later read on the socket with that port takes it out. Reads do not block; waiting is a
// separate call that watches the UDP descriptors alone. Shutdown frees whatever is still linked,
// so socket pointers obtained earlier are dead afterwards.
struct NetSocket {
  NetAddress address;
  int descriptor;
  NetSocket* next;
  NetSocket* prev;
};

// The payload shares the packet's allocation and starts right behind this struct, so data must not
// be freed separately.
struct LoopbackPacket {
  unsigned char* data;
  int length;
  int sourceport;
  int destinationport;
  // Wall-clock seconds, compared with time(), while senttime is in the NetConn_Now clock. The two
  // must not be mixed.
  time_t expiry;
  double senttime;
  LoopbackPacket* next;
  LoopbackPacket* prev;
};

enum : int { LOOPBACK_LIFETIME = 10, LOOPBACK_FIRSTFREEPORT = 1024 };

// Sentinel, not a real socket: the list is empty when its next points back to itself.
static NetSocket socket_list;
static LoopbackPacket loopback_queue;
static bool ktnet_initialised;


// The port is converted from host to network byte order; the four address bytes are already in
// network order and are copied as they are.
static void ToSockaddr(const NetAddress* address, sockaddr_in* out) {
  memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(address->port));
  memcpy(&out->sin_addr.s_addr, address->ip, 4);
}

void KTNET_Init() {
  if (ktnet_initialised) return;
  socket_list.next = socket_list.prev = &socket_list;
  loopback_queue.next = loopback_queue.prev = &loopback_queue;
  ktnet_initialised = true;
}

// Needs no special case for the first or last socket, since the sentinel gives each linked node
// two neighbours. Loopback sockets own no descriptor, so only UDP ones are closed.
static void UnlinkAndFree(NetSocket* s) {
  s->prev->next = s->next;
  s->next->prev = s->prev;
  if (s->address.addresstype == NETADDRESSTYPE_INET4) close(s->descriptor);
  Mem_Free(s, __FILE__, __LINE__);
}

static void FreeLoopbackPacket(LoopbackPacket* p) {
  p->prev->next = p->next;
  p->next->prev = p->prev;
  Mem_Free(p, __FILE__, __LINE__);
}

void KTNET_Shutdown() {
  if (!ktnet_initialised) return;
  while (socket_list.next != &socket_list) UnlinkAndFree(socket_list.next);
  while (loopback_queue.next != &loopback_queue) FreeLoopbackPacket(loopback_queue.next);
  ktnet_initialised = false;
}

static bool LoopbackPortInUse(int port) {
  for (NetSocket* s = socket_list.next; s != &socket_list; s = s->next)
    if (s->address.addresstype == NETADDRESSTYPE_LOOP && s->address.port == port) return true;
  return false;
}

// Returns a socket owned by the list until it is closed or the module shuts down, or null on
// failure. It is linked in only after every step has succeeded, so the error paths just undo the
// descriptor and the memory.
NetSocket* KTNET_OpenSocket_Connectionless(const NetAddress* address) {
  if (!address) return nullptr;
  KTNET_Init();
  if (address->addresstype != NETADDRESSTYPE_LOOP && address->addresstype != NETADDRESSTYPE_INET4) return nullptr;
  NetSocket* s = static_cast<NetSocket*>(MEM_ALLOC(Mem_ZonePool, sizeof(NetSocket)));
  s->address = *address;
  s->descriptor = -1;
  if (address->addresstype == NETADDRESSTYPE_LOOP) {
    if (address->port == 0) {
      // Port 0 asks for any free port: with 1024 and 1025 taken by loopback sockets, the new one
      // gets 1026.
      int port = LOOPBACK_FIRSTFREEPORT;
      while (LoopbackPortInUse(port)) port++;
      s->address.port = port;
    } else if (LoopbackPortInUse(address->port)) {
      Mem_Free(s, __FILE__, __LINE__);
      return nullptr;
    }
  } else {
    s->descriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s->descriptor < 0) {
      Con_PrintFormat("KTNET_OpenSocket_Connectionless: socket returned error: %s\n", strerror(errno));
      Mem_Free(s, __FILE__, __LINE__);
      return nullptr;
    }
    sockaddr_in bound;
    ToSockaddr(address, &bound);
    if (bind(s->descriptor, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) < 0) {
      Con_PrintFormat("KTNET_OpenSocket_Connectionless: bind returned error: %s\n", strerror(errno));
      close(s->descriptor);
      Mem_Free(s, __FILE__, __LINE__);
      return nullptr;
    }
    // Binding to port 0 lets the system choose, so the real address is read back. If that call
    // fails, bound still holds what was requested.
    socklen_t length = sizeof(bound);
    if (getsockname(s->descriptor, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
      memcpy(s->address.ip, &bound.sin_addr.s_addr, 4);
    // The port field keeps the requested value; the bound port is what
    // the platform reports.
    s->address.port = address->port ? address->port : ntohs(bound.sin_port);
    int on = 1;
    setsockopt(s->descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  }
  s->prev = socket_list.prev;
  s->next = &socket_list;
  socket_list.prev->next = s;
  socket_list.prev = s;
  return s;
}

void KTNET_CloseSocket(NetSocket* s) {
  if (!s || !s->next || !s->prev) return;
  UnlinkAndFree(s);
}

const NetAddress* KTNET_AddressFromSocket(const NetSocket* s) { return s ? &s->address : nullptr; }

// Delivers at most one packet, the oldest one due for this port, but walks the whole queue so that
// expired packets for other ports are dropped too.
static int ReadLoopback(NetSocket* s, void* buffer, int maxlength, NetAddress* from) {
  time_t now = time(nullptr);
  // Half the simulated round trip, in seconds: a setting of 100 holds each packet back 0.05 s,
  // which makes 100 ms there and back.
  double delay = cl_netlocalping.value / 2000.0;
  double realnow = NetConn_Now();
  int result = 0;
  bool taken = false;
  for (LoopbackPacket* p = loopback_queue.next; p != &loopback_queue;) {
    // Saved first because p may be freed below.
    LoopbackPacket* next = p->next;
    // A packet sent at second 100 expires at 110 and is discarded by the first read at second 111
    // or later.
    if (p->expiry < now) {
      FreeLoopbackPacket(p);
    } else if (!taken && p->destinationport == s->address.port &&
               !(cl_netlocalping.value != 0 && realnow - delay < p->senttime)) {
      taken = true;
      if (p->length <= maxlength) {
        *from = s->address;
        from->port = p->sourceport;
        memcpy(buffer, p->data, static_cast<size_t>(p->length));
        result = p->length;
      } else {
        // A packet too large for the buffer is reported as an error and still removed; left
        // queued, it would fail every later read.
        result = -1;
      }
      FreeLoopbackPacket(p);
    }
    p = next;
  }
  return result;
}

// Returns the packet's size, 0 when nothing is waiting, or -1 on error. A refused connection is
// printed but counts as nothing waiting.
int KTNET_Read(NetSocket* s, void* buffer, int maxlength, NetAddress* from) {
  if (!s || !buffer || !from || maxlength <= 0) return -1;
  if (s->address.addresstype == NETADDRESSTYPE_LOOP) return ReadLoopback(s, buffer, maxlength, from);
  memset(from, 0, sizeof(*from));
  sockaddr_in source{};
  socklen_t length = sizeof(source);
  ssize_t n = recvfrom(s->descriptor, buffer, static_cast<size_t>(maxlength), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&source), &length);
  if (n > 0) {
    from->addresstype = NETADDRESSTYPE_INET4;
    memcpy(from->ip, &source.sin_addr.s_addr, 4);
    from->port = ntohs(source.sin_port);
    return static_cast<int>(n);
  }
  if (n == 0) return 0;
  if (errno == EWOULDBLOCK || errno == EAGAIN) return 0;
  if (errno == ECONNREFUSED) {
    Con_PrintText("Connection refused\n");
    return 0;
  }
  Con_PrintFormat("KTNET_Read: recvfrom returned error: %s\n", strerror(errno));
  return -1;
}

// Returns the bytes sent, 0 if the system would block, or -1 on error. Socket and destination must
// be of the same address type.
int KTNET_Write(NetSocket* s, const void* data, int length, const NetAddress* to) {
  if (!s || !data || !to || length <= 0 || to->addresstype != s->address.addresstype) return -1;
  if (s->address.addresstype == NETADDRESSTYPE_LOOP) {
    LoopbackPacket* p =
        static_cast<LoopbackPacket*>(MEM_ALLOC(Mem_ZonePool, sizeof(LoopbackPacket) + static_cast<size_t>(length)));
    p->data = reinterpret_cast<unsigned char*>(p + 1);
    memcpy(p->data, data, static_cast<size_t>(length));
    p->length = length;
    p->sourceport = s->address.port;
    p->destinationport = to->port;
    p->expiry = time(nullptr) + LOOPBACK_LIFETIME;
    p->senttime = NetConn_Now();
    p->prev = loopback_queue.prev;
    p->next = &loopback_queue;
    loopback_queue.prev->next = p;
    loopback_queue.prev = p;
    return length;
  }
  sockaddr_in destination;
  ToSockaddr(to, &destination);
  ssize_t n = sendto(s->descriptor, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&destination),
                     sizeof(destination));
  if (n < 0) {
    if (errno == EWOULDBLOCK || errno == EAGAIN) return 0;
    Con_PrintFormat("KTNET_Write: sendto returned error: %s\n", strerror(errno));
    return -1;
  }
  return static_cast<int>(n);
}

// Loopback packets do not end the wait. Returns what select does: the number of readable sockets,
// 0 on timeout, -1 on error.
int KTNET_SleepUntilPacket_Microseconds(int microseconds) {
  fd_set set;
  FD_ZERO(&set);
  int highest = -1;
  if (ktnet_initialised)
    for (NetSocket* s = socket_list.next; s != &socket_list; s = s->next)
      if (s->address.addresstype == NETADDRESSTYPE_INET4 && s->descriptor >= 0 && s->descriptor < FD_SETSIZE) {
        // Descriptors outside 0 to FD_SETSIZE - 1 were filtered out because FD_SET may not be used
        // on them.
        FD_SET(s->descriptor, &set);
        if (s->descriptor > highest) highest = s->descriptor;
      }
  timeval tv;
  tv.tv_sec = microseconds / 1000000;
  tv.tv_usec = microseconds % 1000000;
  // With no UDP socket highest is -1, so select watches nothing and simply sleeps for the timeout.
  return select(highest + 1, &set, nullptr, nullptr, &tv);
}
