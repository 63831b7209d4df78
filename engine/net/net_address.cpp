// Network addresses: parsing text (with a cache of host-name lookups),
// formatting, comparing and ports.
#include <netdb.h>
#include <sys/socket.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/text.h"
#include "net/net.h"

// Turns address text into NetAddress values and back, and compares them. KTNET_AddressFromString
// splits off the port, then tries the host as "local", as a dotted quad and last as a name through
// ResolveName, which blocks in gethostbyname when the cache has no answer. The cache is a static
// table without a lock, filled in turn and timed by NetConn_Now. Except for the comparison and the
// plain getters, the KTNET functions return 1 for success and 0 for failure.
enum : int { NAMECACHE_SIZE = 64, NAMECACHE_NAMELEN = 64, NAMECACHE_SECONDS = 43200 };

struct NameCacheRow {
  NetAddress address;  // type none for a remembered failure
  double expiry;
  char name[NAMECACHE_NAMELEN];
};

static NameCacheRow namecache[NAMECACHE_SIZE];
// The row the next lookup overwrites; it wraps after 63 to 0, whether or not that row has expired.
static int namecache_next;

// "%d.%d.%d.%d" with at least the first number and every number in 0..255.
static bool ParseDottedQuad(const char* host, unsigned char ip[4]) {
  // Numbers left out stay 0, so "10.1" gives 10.1.0.0.
  int d[4] = {0, 0, 0, 0};
  int n = sscanf(host, "%d.%d.%d.%d", &d[0], &d[1], &d[2], &d[3]);
  if (n < 1) return false;
  for (int i = 0; i < 4; i++) {
    if (d[i] < 0 || d[i] > 255) return false;
    ip[i] = static_cast<unsigned char>(d[i]);
  }
  return true;
}

static bool ResolveName(const char* host, NetAddress* address) {
  double now = NetConn_Now();
  for (NameCacheRow& row : namecache) {
    if (strcmp(row.name, host)) continue;
    if (row.expiry > now) {
      // A remembered failure is answered at once, without another lookup.
      if (row.address.addresstype != NETADDRESSTYPE_INET4) return false;
      memcpy(address->ip, row.address.ip, 4);
      address->addresstype = NETADDRESSTYPE_INET4;
      return true;
    }
    break;
  }
  NameCacheRow& row = namecache[namecache_next];
  namecache_next = (namecache_next + 1) % NAMECACHE_SIZE;
  Text_Snprintf(row.name, sizeof(row.name), "%s", host);
  row.expiry = now + static_cast<double>(NAMECACHE_SECONDS);
  // Set before the lookup, so that the early return below leaves the row as a remembered failure.
  row.address.addresstype = NETADDRESSTYPE_NONE;
  hostent* h = gethostbyname(host);
  if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0]) return false;
  memcpy(row.address.ip, h->h_addr_list[0], 4);
  row.address.addresstype = NETADDRESSTYPE_INET4;
  memcpy(address->ip, row.address.ip, 4);
  address->addresstype = NETADDRESSTYPE_INET4;
  return true;
}

// The number after the text's last colon as atoi reads it (0 when there is
// none), held to the long range so that a huge one stays out of range.
static long PortOfText(const char* text) {
  const char* colon = text ? strrchr(text, ':') : nullptr;
  return colon ? strtol(colon + 1, nullptr, 10) : 0;
}

bool KTNET_AddressPortInRange(const char* text) {
  long port = PortOfText(text);
  // 0 passes because it means no port was given; "host:70000" is refused.
  return port == 0 || (port >= 1 && port <= 65535);
}

int KTNET_AddressFromString(NetAddress* address, const char* text, int defaultport) {
  if (!address) return 0;
  memset(address, 0, sizeof(*address));
  if (!text || !*text) return 0;
  // No UDP port lies past 65535: such a text names no address.
  if (!KTNET_AddressPortInRange(text)) return 0;
  int port = defaultport;
  const char* colon = strrchr(text, ':');
  size_t hostlength = strlen(text);
  if (colon) {
    long p = PortOfText(text);
    // A port of 0, as from "host:" or "host:0", keeps the default.
    if (p) port = static_cast<int>(p);
    hostlength = static_cast<size_t>(colon - text);
  }
  char host[128];
  if (hostlength > 127) hostlength = 127;
  memcpy(host, text, hostlength);
  host[hostlength] = 0;
  if (hostlength >= 2 && host[0] == '[' && host[hostlength - 1] == ']') {
    memmove(host, host + 1, hostlength - 2);
    host[hostlength - 2] = 0;
  }
  if (!strcmp(host, "local")) {
    address->addresstype = NETADDRESSTYPE_LOOP;
    address->port = port;
    return 1;
  }
  unsigned char ip[4];
  if (ParseDottedQuad(host, ip)) {
    address->addresstype = NETADDRESSTYPE_INET4;
    memcpy(address->ip, ip, 4);
    address->port = port;
    return 1;
  }
  if (!host[0] || !ResolveName(host, address)) {
    memset(address, 0, sizeof(*address));
    return 0;
  }
  // ResolveName fills in only the type and the IP.
  address->port = port;
  return 1;
}

int KTNET_AddressFromPort(NetAddress* address, NetAddressType type, int port) {
  if (!address || (type != NETADDRESSTYPE_LOOP && type != NETADDRESSTYPE_INET4)) return 0;
  memset(address, 0, sizeof(*address));
  address->addresstype = type;
  address->port = port;
  return 1;
}

int KTNET_AddressToString(const NetAddress* address, char* text, size_t size, int withport) {
  // A size that is negative when read as signed is refused too, which catches a negative length
  // converted to size_t.
  if (!text || size == 0 || static_cast<long long>(size) <= 0) return 0;
  text[0] = 0;
  if (!address) return 0;
  int n;
  if (address->addresstype == NETADDRESSTYPE_LOOP) {
    n = withport ? snprintf(text, size, "local:%d", address->port) : snprintf(text, size, "local");
  } else if (address->addresstype == NETADDRESSTYPE_INET4) {
    const unsigned char* b = address->ip;
    n = withport ? snprintf(text, size, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], address->port)
                 : snprintf(text, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  } else {
    return 0;
  }
  // Text that does not fit is emptied rather than cut short: "local:26000" needs 12 bytes with its
  // end.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    text[0] = 0;
    return 0;
  }
  return 1;
}

int KTNET_AddressGetType(const NetAddress* address) { return address ? address->addresstype : 0; }
int KTNET_AddressGetPort(const NetAddress* address) { return address ? address->port : -1; }

int KTNET_AddressSetPort(NetAddress* address, int port) {
  if (!address || address->addresstype == NETADDRESSTYPE_NONE) return 0;
  address->port = port;
  return 1;
}

// The result is no sort order: -1 only marks another port. Two addresses of type none count as
// different, even one compared with itself.
int KTNET_AddressCompare(const NetAddress* a, const NetAddress* b) {
  if (!a || !b || a->addresstype != b->addresstype) return 1;
  if (a->addresstype == NETADDRESSTYPE_INET4 && memcmp(a->ip, b->ip, 4)) return 1;
  if (a->addresstype != NETADDRESSTYPE_INET4 && a->addresstype != NETADDRESSTYPE_LOOP) return 1;
  return a->port == b->port ? 0 : -1;
}

// Interface names are not provided: the text is emptied and the call reports failure.
int KTNET_AddressGetInterfaceName(const NetAddress*, char* text, size_t size) {
  if (text && size) text[0] = 0;
  return 0;
}
