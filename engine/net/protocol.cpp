// The protocol table and its lookups, and the default entity state.
#include "net/protocol.h"
#include <strings.h>
#include <cstring>

// Registered by the client; the server's entity writers read it too.
Cvar developer_networkentities = {0, "developer_networkentities", "0", "prints received entities, value is 0-4 (higher for more info)"};

// The row with the empty name ends every loop over the table, so new protocols go above it. Order
// matters where numbers repeat: 15 looks up as MORVONF because that row comes before MORVO.
const ProtocolInfo protocol_table[15] = {
    {3504, PROTOCOL_NF7, "NF7"},
    {3503, PROTOCOL_NF6, "NF6"},
    {3502, PROTOCOL_NF5, "NF5"},
    {3501, PROTOCOL_NF4, "NF4"},
    {3500, PROTOCOL_NF3, "NF3"},
    {97, PROTOCOL_NF2, "NF2"},
    {96, PROTOCOL_NF1, "NF1"},
    {15, PROTOCOL_MORVONF, "MORVONF"},
    {15, PROTOCOL_MORVO, "MORVO"},
    {28, PROTOCOL_MW, "MW"},
    {250, PROTOCOL_RAVURORIZUZU, "RAVURORIZUZU"},
    {10000, PROTOCOL_ULVENNAALT, "ULVENNAALT"},
    {10001, PROTOCOL_ULVENNAALT2, "ULVENNAALT2"},
    {10002, PROTOCOL_ULVENNAALT3, "ULVENNAALT3"},
    {0, PROTOCOL_UNKNOWN, ""},
};

// active stays 0, which lets the entity writers pass this state as the new one to mean a removal.
static constexpr EntityState MakeDefaultState() {
  EntityState s{};
  s.alpha = 255;
  s.scale = 16;
  s.glowcolor = 254;
  for (int i = 0; i < 3; i++) s.colormod[i] = s.glowmod[i] = 32;
  return s;
}
const EntityState defaultstate = MakeDefaultState();

// Ignores case; a null or unmatched name gives PROTOCOL_UNKNOWN.
ProtocolVersion Protocol_LookupByName(const char* name) {
  if (!name) return PROTOCOL_UNKNOWN;
  for (const ProtocolInfo* p = protocol_table; p->name[0]; p++)
    if (!strcasecmp(p->name, name)) return p->version;
  return PROTOCOL_UNKNOWN;
}

ProtocolVersion Protocol_LookupByNumber(int number) {
  for (const ProtocolInfo* p = protocol_table; p->name[0]; p++)
    if (p->number == number) return p->version;
  return PROTOCOL_UNKNOWN;
}

const char* Protocol_NameOf(ProtocolVersion protocol) {
  for (const ProtocolInfo* p = protocol_table; p->name[0]; p++)
    if (p->version == protocol) return p->name;
  return "UNKNOWN";
}

// Not always reversible: MORVO gives 15, which looks up as MORVONF. Unlisted versions give 0.
int Protocol_WireNumberOf(ProtocolVersion protocol) {
  for (const ProtocolInfo* p = protocol_table; p->name[0]; p++)
    if (p->version == protocol) return p->number;
  return 0;
}

// Needs a terminated string in buffer and a size of at least 1. With size 8 and "NF7 " present,
// room is 3, leaving one byte for the terminator.
static void AppendTruncated(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  size_t room = size - 1 - used;
  size_t n = strlen(text);
  if (n > room) n = room;
  memcpy(buffer + used, text, n);
  buffer[used + n] = 0;
}

// Writes the names separated by spaces, cut off where the buffer ends but still terminated.
void Protocol_ListNames(char* buffer, size_t size) {
  if (!size) return;
  buffer[0] = 0;
  for (const ProtocolInfo* p = protocol_table; p->name[0]; p++) {
    if (p != protocol_table) AppendTruncated(buffer, size, " ");
    AppendTruncated(buffer, size, p->name);
  }
}
