// Protocol versions, as the message encoders and the host test them.
#pragma once

enum ProtocolVersion : int {
  PROTOCOL_UNKNOWN = 0,
  PROTOCOL_NF7 = 1,
  PROTOCOL_NF6 = 2,
  PROTOCOL_NF5 = 3,
  PROTOCOL_NF4 = 4,
  PROTOCOL_NF3 = 5,
  PROTOCOL_NF2 = 6,
  PROTOCOL_NF1 = 7,
  PROTOCOL_MORVONF = 8,
  PROTOCOL_RAVURORIZUZU = 9,
  PROTOCOL_MORVO = 10,
  PROTOCOL_MW = 11,
  PROTOCOL_ULVENNAALT = 12,
  PROTOCOL_ULVENNAALT2 = 13,
  PROTOCOL_ULVENNAALT3 = 14,
};

int Protocol_WireNumberOf(ProtocolVersion protocol);
const char* Protocol_NameOf(ProtocolVersion protocol);
// The protocol of a name (any case), PROTOCOL_UNKNOWN when none.
ProtocolVersion Protocol_LookupByName(const char* name);
