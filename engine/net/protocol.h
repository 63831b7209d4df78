// Protocol versions: the table of names and wire numbers, and the network
// state of one entity that every entity protocol reads and writes. The
// enumeration itself lives with the message encoders.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/msg.h"

struct ProtocolInfo {
  int32_t number;  // on the wire
  ProtocolVersion version;
  const char* name;
};

extern const ProtocolInfo protocol_table[15];  // ends with an empty name

ProtocolVersion Protocol_LookupByName(const char* name);
ProtocolVersion Protocol_LookupByNumber(int number);
const char* Protocol_NameOf(ProtocolVersion protocol);
int Protocol_WireNumberOf(ProtocolVersion protocol);
void Protocol_ListNames(char* buffer, size_t size);

enum : uint8_t {
  RENDER_STEP = 0x01,
  RENDER_GLOWTRAIL = 0x02,
  RENDER_VIEWMODEL = 0x04,
  RENDER_EXTERIORMODEL = 0x08,
  RENDER_LOWPRECISION = 0x10,
  RENDER_COLORMAPPED = 0x20,
};

struct EntityState {
  double time;  // client: message time the state arrived
  float boxcenter[3];
  float origin[3];
  float angles[3];
  uint32_t effects;
  uint32_t customizeentityforclient;
  uint16_t number;
  uint16_t modelindex;
  uint16_t frame;
  uint16_t tag_entity;
  uint16_t cullradius;
  uint16_t viewmodelforclient;
  uint16_t exteriormodeltoclient;
  uint16_t nodrawtoclient;
  uint16_t drawonlytoclient;
  uint16_t light[4];
  uint8_t active;  // 0 absent, 1 sent by the entity protocols, 2 only by the client-program stream
  uint8_t lightstyle;
  uint8_t lightpflags;
  uint8_t colormap;
  uint8_t skin;
  uint8_t alpha;
  uint8_t scale;
  uint8_t glowsize;
  uint8_t glowcolor;
  uint8_t flags;  // RENDER_ bits
  uint8_t carriedflags;
  uint8_t tagindex;
  uint8_t colormod[3];
  uint8_t glowmod[3];
};

extern const EntityState defaultstate;
