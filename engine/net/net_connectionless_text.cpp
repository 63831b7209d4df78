// Pieces both connectionless routers (server and client) use: an address as
// text, a text packet with the out-of-band marker, a word test on a packet,
// and the ring of received "extResponse " texts.
#include <cstdio>
#include <cstring>
#include "net/net.h"

void NetConn_AddressText(const NetAddress* a, char* text, size_t size, bool withport) {
  if (!KTNET_AddressToString(a, text, size, withport)) snprintf(text, size, "(unknown)");
}

void NetConn_SendText(NetSocket* socket, const NetAddress* to, const char* text) {
  char packet[1500];
  int n = snprintf(packet, sizeof(packet), "\377\377\377\377%s", text);
  if (n <= 0) return;
  if (n >= static_cast<int>(sizeof(packet))) n = sizeof(packet) - 1;
  NetConn_Write(socket, packet, n, to);
}

bool NetConn_TextStartsWith(const char* text, int length, const char* word) {
  size_t n = strlen(word);
  return static_cast<size_t>(length) >= n && !memcmp(text, word, n);
}

void ExtResponseRing_Store(ExtResponseRing* ring, const NetAddress* sender, char quote, const char* text) {
  char address[128];
  NetConn_AddressText(sender, address, sizeof(address), true);
  if (ring->count < MAX_EXTRESPONSES) ring->count++;
  ring->newest = (ring->newest + 1) % MAX_EXTRESPONSES;
  snprintf(ring->texts[ring->newest], EXTRESPONSE_SIZE, "%c%s%c %s", quote, address, quote, text);
}

const char* ExtResponseRing_Take(ExtResponseRing* ring) {
  if (ring->count <= 0) return nullptr;
  int oldest = (ring->newest - ring->count + 1 + MAX_EXTRESPONSES) % MAX_EXTRESPONSES;
  ring->count--;
  return ring->texts[oldest];
}
