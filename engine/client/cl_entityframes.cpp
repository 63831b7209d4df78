// The client's readers of entity updates: classic fast updates with their
// expiry at the end of a message, and the frames of the NF5..NF7 entity
// protocols, whose updates the network library decodes (NF1..NF4 are in
// cl_entityframes_db.cpp). Every entity number is checked against the
// entity table (grown first) before a state is touched.
#include "client/cl_parse_local.h"
#include "client/client_session.h"
#include "core/console.h"
#include "core/msg.h"
#include "host/host.h"
#include "net/upper/entityframe.h"
#include "net/upper/entityframe5.h"

// Gate for entity numbers taken from a message: refuses one outside 0..MAX_EDICTS-1, grows the
// table if needed, then raises cl.entity_count to cover it. With a count of 10, claiming 14 makes
// it 15, while claiming 4 leaves it alone. The readers take their pointer into cl.entities after
// this call, so it refers to the grown table.
bool CL_ClaimEntity(int number) {
  if (number < 0 || number >= MAX_EDICTS) return false;
  if (!CL_ExpandEntities(number)) return false;
  if (number >= cl.entity_count) cl.entity_count = number + 1;
  return true;
}

// Numbers beyond the collision capacity, or a missing array, are passed over silently.
void CL_SetEntityActive(int number, bool active) {
  if (number >= 0 && number < cl.collision_entity_capacity && cl.entity_active)
    cl.entity_active[number] = active ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Classic fast updates.

bool EntityFrameMorvo_ReadEntity(int firstbits) {
  const ProtocolVersion p = cls.protocol;
  const bool ravu = p == PROTOCOL_RAVURORIZUZU;
  const bool ulvenna = p == PROTOCOL_ULVENNAALT || p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
  // Bit 7 of the first byte is dropped. The flag bytes then chain: CU_MORE brings bits 8 to 15,
  // CU_EXT1 bits 16 to 23, CU_EXT2 bits 24 to 31, so each test needs the byte before it. Under
  // PROTOCOL_RAVURORIZUZU, CU_EXT1 instead announces floats at the end of the update.
  uint32_t bits = static_cast<uint32_t>(firstbits) & 0x7F;
  if (bits & CU_MORE) bits |= static_cast<uint32_t>(Msg_GetByte() & 0xFF) << 8;
  if (!ravu && (bits & CU_EXT1)) {
    bits |= static_cast<uint32_t>(Msg_GetByte() & 0xFF) << 16;
    if (bits & CU_EXT2) bits |= static_cast<uint32_t>(Msg_GetByte() & 0xFF) << 24;
  }
  const int number = (bits & CU_LONGENTITY) ? CL_ReadUShort() : Msg_GetByte();
  if (number >= MAX_EDICTS) {
    Host_RaiseError("EntityFrameMorvo_ReadEntity: entity number (%i) >= MAX_EDICTS (%i)", number, MAX_EDICTS);
    return false;
  }
  if (number <= 0) {
    Host_RaiseError("EntityFrameMorvo_ReadEntity: invalid entity number (%i)", number);
    return false;
  }
  if (!CL_ClaimEntity(number)) return false;
  ClientEntity* e = &cl.entities[number];
  EntityState s;
  // A delta builds on the current state and keeps its active value; otherwise the baseline is the
  // start and the entity becomes active.
  if (bits & CU_DELTA) {
    s = e->current;
  } else {
    s = e->baseline;
    s.active = 1;
  }
  // One bit per entity for EntityFrameMorvo_ExpireEntities: number 13 sets bit 5 of byte 1. The
  // highest number bounds its scan.
  cl.morvo_refreshed[number >> 3] |= static_cast<unsigned char>(1u << (number & 7));
  if (number > cl.morvo_highest_refreshed) cl.morvo_highest_refreshed = number;
  s.number = static_cast<uint16_t>(number);
  s.time = cl.mtime[0];
  // Render flags are rebuilt from this update's bits, so a delta does not inherit old ones.
  s.flags = 0;
  if (bits & CU_STEP) s.flags |= RENDER_STEP;
  if (bits & CU_VIEWMODEL) s.flags |= RENDER_VIEWMODEL;
  if (bits & CU_GLOWTRAIL) s.flags |= RENDER_GLOWTRAIL;
  if (bits & CU_EXTERIORMODEL) s.flags |= RENDER_EXTERIORMODEL;

  // The reads from here on follow the order of the fields in the message; moving one would misread
  // those after it.
  if (bits & CU_MODEL) {
    if (ulvenna)
      s.modelindex = static_cast<uint16_t>(CL_ReadUShort());
    else
      s.modelindex = static_cast<uint16_t>((s.modelindex & 0xFF00) | (Msg_GetByte() & 0xFF));
  }
  // The low byte is replaced and the high one kept until CU_FRAMEHIGH: 0x0105 with byte 0x07
  // becomes 0x0107.
  if (bits & CU_FRAME) s.frame = static_cast<uint16_t>((s.frame & 0xFF00) | (Msg_GetByte() & 0xFF));
  if (bits & CU_COLORMAP) s.colormap = static_cast<uint8_t>(Msg_GetByte());
  if (bits & CU_SKIN) s.skin = static_cast<uint8_t>(Msg_GetByte());
  if (bits & CU_EFFECTS) s.effects = (s.effects & 0xFFFFFF00u) | static_cast<uint32_t>(Msg_GetByte() & 0xFF);
  if (bits & CU_ORIGINX) s.origin[0] = Msg_GetCoord(p);
  if (bits & CU_PITCH) s.angles[0] = Msg_GetAngle(p);
  if (bits & CU_ORIGINY) s.origin[1] = Msg_GetCoord(p);
  if (bits & CU_YAW) s.angles[1] = Msg_GetAngle(p);
  if (bits & CU_ORIGINZ) s.origin[2] = Msg_GetCoord(p);
  if (bits & CU_ROLL) s.angles[2] = Msg_GetAngle(p);
  if (bits & CU_ALPHA) s.alpha = static_cast<uint8_t>(Msg_GetByte());
  if (bits & CU_SCALE) s.scale = static_cast<uint8_t>(Msg_GetByte());
  if (bits & CU_EFFECTSHIGH)
    s.effects = (s.effects & 0xFFu) | (static_cast<uint32_t>(Msg_GetByte() & 0xFF) << 8);
  if (bits & CU_GLOWSIZE) s.glowsize = static_cast<uint8_t>(Msg_GetByte());
  if (bits & CU_GLOWCOLOR) s.glowcolor = static_cast<uint8_t>(Msg_GetByte());
  if (bits & CU_COLORMOD) {
    // Three bits red, three green, two blue, each scaled so that its maximum gives 32. 0xE5 gives
    // 32, 4 and 10.
    const int packed = Msg_GetByte() & 0xFF;
    s.colormod[0] = static_cast<uint8_t>(((packed >> 5) & 7) * 32 / 7);
    s.colormod[1] = static_cast<uint8_t>(((packed >> 2) & 7) * 32 / 7);
    s.colormod[2] = static_cast<uint8_t>((packed & 3) * 32 / 3);
  }
  if (bits & CU_FRAMEHIGH) s.frame = static_cast<uint16_t>((s.frame & 0xFF) | ((Msg_GetByte() & 0xFF) << 8));
  if (bits & CU_MODELHIGH)
    s.modelindex = static_cast<uint16_t>((s.modelindex & 0xFF) | ((Msg_GetByte() & 0xFF) << 8));
  if (ravu && (bits & CU_EXT1)) {
    const float kind = Msg_GetFloat();
    const float opacity = Msg_GetFloat();
    if (kind == 2 && Msg_GetFloat() != 0) s.effects |= EF_FULLBRIGHT;
    // Saturate before converting: a server's float may be anything.
    const float scaled = opacity * 255.0f;
    // NaN fails the comparison and ends as alpha 0, as does anything at or below -1. A value that
    // truncates to 0 becomes 255, so opacity 0 means opaque; 0.5 gives 127.
    const int alpha = !(scaled > -1.0f) ? -1 : scaled >= 255.0f ? 255 : static_cast<int>(scaled);
    s.alpha = static_cast<uint8_t>(alpha < 0 ? 0 : alpha == 0 || alpha > 254 ? 255 : alpha);
  }
  e->previous = e->current;
  e->current = s;
  if (s.active == 1) {
    CL_ShiftEntityLerpStates(e);
    CL_SetEntityActive(number, true);
  }
  // One check covers all the reads above; the state has been stored by then.
  if (CL_ReadFailed()) {
    Host_RaiseError("EntityFrameMorvo_ReadEntity: read error");
    return false;
  }
  return true;
}

// Run after a message's updates: an entity marked by a fast update but not stamped with this
// message's time goes back to the default state. Entities without a mark are left alone.
void EntityFrameMorvo_ExpireEntities() {
  const int highest = cl.morvo_highest_refreshed;
  if (!highest || !cl.entities) return;
  cl.morvo_highest_refreshed = 0;
  for (int i = 0; i <= highest && i < cl.entity_capacity; i++) {
    unsigned char& byte = cl.morvo_refreshed[i >> 3];
    const unsigned char mask = static_cast<unsigned char>(1u << (i & 7));
    if (!(byte & mask)) continue;
    ClientEntity* e = &cl.entities[i];
    if (cl.entity_active[i] && e->current.time == cl.mtime[0]) {
      // The scan ascends, so the last survivor leaves the new highest number. Its mark stays set
      // for the next message.
      cl.morvo_highest_refreshed = i;
      continue;
    }
    byte = static_cast<unsigned char>(byte & ~mask);
    cl.entity_active[i] = 0;
    e->current = defaultstate;
    e->current.number = static_cast<uint16_t>(i);
  }
}

// ---------------------------------------------------------------------------
// NF5..NF7 frames: the client applies each decoded update to its entity.

bool EntityFrame5_CL_ReadFrame() {
  // A cut-off message returns true and leaves the read failure for the caller to see; false means
  // an entity number was refused.
  const int frame = Msg_GetLong();
  if (CL_ReadFailed()) return true;
  CL_NoteFrameReceived(frame);
  if (EntityFrame5_CarriesMoveSequence(cls.protocol)) {
    const int sequence = Msg_GetLong();
    if (!CL_ReadFailed()) cls.server_move_sequence = sequence;
  }
  for (;;) {
    const int value = CL_ReadUShort();
    // The low 15 bits hold the entity number. The top bit with number 0 ends the list; with other
    // numbers it goes on to the decoder inside value.
    if (value < 0 || value == 0x8000) break;
    const int number = value & 0x7FFF;
    if (!CL_ClaimEntity(number)) return false;
    ClientEntity* e = &cl.entities[number];
    e->previous = e->current;
    EntityState5_ReadUpdate(value, &e->current);
    CL_SetEntityActive(number, e->current.active == 1);
    // Stamped after decoding, so the time holds whatever the decoder did to the state.
    e->current.time = cl.mtime[0];
    if (e->current.active == 1) CL_ShiftEntityLerpStates(e);
  }
  return true;
}
