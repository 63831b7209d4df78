// The client's readers of entity updates: classic fast updates with their
// expiry at the end of a message, and the frames of the NF5..NF7 entity
// protocols (NF1..NF4 are in cl_entityframes_db.cpp). Every entity number
// is checked against the entity table (grown first) before a state is
// touched.
#include <cstring>
#include "client/cl_parse_local.h"
#include "client/client_session.h"
#include "core/console.h"
#include "core/msg.h"
#include "host/host.h"

// Makes room for entity `number` and raises the entity count past it.
static bool CL_ClaimEntity(int number) {
  if (number < 0 || number >= MAX_EDICTS) return false;
  if (!CL_ExpandEntities(number)) return false;
  if (number >= cl.entity_count) cl.entity_count = number + 1;
  return true;
}

static void CL_SetActive(int number, bool active) {
  if (number >= 0 && number < cl.collision_entity_capacity && cl.entity_active)
    cl.entity_active[number] = active ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Classic fast updates.

enum : uint32_t {
  CU_MORE = 0x1, CU_ORIGINX = 0x2, CU_ORIGINY = 0x4, CU_ORIGINZ = 0x8, CU_YAW = 0x10, CU_STEP = 0x20,
  CU_FRAME = 0x40, CU_PITCH = 0x100, CU_ROLL = 0x200, CU_MODEL = 0x400, CU_COLORMAP = 0x800, CU_SKIN = 0x1000,
  CU_EFFECTS = 0x2000, CU_LONGENTITY = 0x4000, CU_EXT1 = 0x8000, CU_DELTA = 0x10000, CU_ALPHA = 0x20000,
  CU_SCALE = 0x40000, CU_EFFECTSHIGH = 0x80000, CU_GLOWSIZE = 0x100000, CU_GLOWCOLOR = 0x200000,
  CU_COLORMOD = 0x400000, CU_EXT2 = 0x800000, CU_GLOWTRAIL = 0x1000000, CU_VIEWMODEL = 0x2000000,
  CU_FRAMEHIGH = 0x4000000, CU_MODELHIGH = 0x8000000, CU_EXTERIORMODEL = 0x10000000,
};

bool EntityFrameMorvo_ReadEntity(int firstbits) {
  const ProtocolVersion p = cls.protocol;
  const bool ravu = p == PROTOCOL_RAVURORIZUZU;
  const bool ulvenna = p == PROTOCOL_ULVENNAALT || p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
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
  if (bits & CU_DELTA) {
    s = e->current;
  } else {
    s = e->baseline;
    s.active = 1;
  }
  cl.morvo_refreshed[number >> 3] |= static_cast<unsigned char>(1u << (number & 7));
  if (number > cl.morvo_highest_refreshed) cl.morvo_highest_refreshed = number;
  s.number = static_cast<uint16_t>(number);
  s.time = cl.mtime[0];
  s.flags = 0;
  if (bits & CU_STEP) s.flags |= RENDER_STEP;
  if (bits & CU_VIEWMODEL) s.flags |= RENDER_VIEWMODEL;
  if (bits & CU_GLOWTRAIL) s.flags |= RENDER_GLOWTRAIL;
  if (bits & CU_EXTERIORMODEL) s.flags |= RENDER_EXTERIORMODEL;

  if (bits & CU_MODEL) {
    if (ulvenna)
      s.modelindex = static_cast<uint16_t>(CL_ReadUShort());
    else
      s.modelindex = static_cast<uint16_t>((s.modelindex & 0xFF00) | (Msg_GetByte() & 0xFF));
  }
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
    const int alpha = !(scaled > -1.0f) ? -1 : scaled >= 255.0f ? 255 : static_cast<int>(scaled);
    s.alpha = static_cast<uint8_t>(alpha < 0 ? 0 : alpha == 0 || alpha > 254 ? 255 : alpha);
  }
  e->previous = e->current;
  e->current = s;
  if (s.active == 1) {
    CL_ShiftEntityLerpStates(e);
    CL_SetActive(number, true);
  }
  if (CL_ReadFailed()) {
    Host_RaiseError("EntityFrameMorvo_ReadEntity: read error");
    return false;
  }
  return true;
}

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
// NF5..NF7 frames.

enum : uint32_t {
  E5_FULL = 0x1, E5_ORIGIN = 0x2, E5_ANGLES = 0x4, E5_MODEL = 0x8, E5_FRAME = 0x10, E5_SKIN = 0x20,
  E5_EFFECTS = 0x40, E5_MORE1 = 0x80, E5_FLAGS = 0x100, E5_ALPHA = 0x200, E5_SCALE = 0x400,
  E5_ORIGINFLOAT = 0x800, E5_ANGLESFINE = 0x1000, E5_MODELWIDE = 0x2000, E5_COLORMAP = 0x4000, E5_MORE2 = 0x8000,
  E5_ATTACHMENT = 0x10000, E5_LIGHT = 0x20000, E5_GLOW = 0x40000, E5_EFFECTSWIDE = 0x80000,
  E5_EFFECTSLONG = 0x100000, E5_FRAMEWIDE = 0x200000, E5_COLORMOD = 0x400000, E5_MORE3 = 0x800000,
  E5_GLOWMOD = 0x1000000,
};

static void CL_ReadE5Fields(EntityState* s, uint32_t bits) {
  if (bits & E5_FLAGS) s->flags = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_ORIGIN) {
    for (float& o : s->origin) o = (bits & E5_ORIGINFLOAT) ? Msg_GetFloat() : Msg_GetCoord13();
  }
  if (bits & E5_ANGLES) {
    for (float& a : s->angles) a = (bits & E5_ANGLESFINE) ? Msg_GetAngle16() : Msg_GetAngle8();
  }
  if (bits & E5_MODEL) s->modelindex = static_cast<uint16_t>((bits & E5_MODELWIDE) ? CL_ReadUShort() : Msg_GetByte());
  if (bits & E5_FRAME) s->frame = static_cast<uint16_t>((bits & E5_FRAMEWIDE) ? CL_ReadUShort() : Msg_GetByte());
  if (bits & E5_SKIN) s->skin = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_EFFECTS) {
    if (bits & E5_EFFECTSLONG)
      s->effects = static_cast<uint32_t>(Msg_GetLong());
    else if (bits & E5_EFFECTSWIDE)
      s->effects = static_cast<uint32_t>(CL_ReadUShort());
    else
      s->effects = static_cast<uint32_t>(Msg_GetByte());
  }
  if (bits & E5_ALPHA) s->alpha = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_SCALE) s->scale = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_COLORMAP) s->colormap = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_ATTACHMENT) {
    s->tag_entity = static_cast<uint16_t>(CL_ReadUShort());
    s->tagindex = static_cast<uint8_t>(Msg_GetByte());
  }
  if (bits & E5_LIGHT) {
    for (uint16_t& l : s->light) l = static_cast<uint16_t>(CL_ReadUShort());
    s->lightstyle = static_cast<uint8_t>(Msg_GetByte());
    s->lightpflags = static_cast<uint8_t>(Msg_GetByte());
  }
  if (bits & E5_GLOW) {
    s->glowsize = static_cast<uint8_t>(Msg_GetByte());
    s->glowcolor = static_cast<uint8_t>(Msg_GetByte());
  }
  if (bits & E5_COLORMOD)
    for (uint8_t& c : s->colormod) c = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_GLOWMOD)
    for (uint8_t& c : s->glowmod) c = static_cast<uint8_t>(Msg_GetByte());
}

bool EntityFrame5_CL_ReadFrame() {
  const int frame = Msg_GetLong();
  if (CL_ReadFailed()) return true;
  CL_NoteFrameReceived(frame);
  if (cls.protocol < 2 || cls.protocol > 10) {
    const int sequence = Msg_GetLong();
    if (!CL_ReadFailed()) cls.server_move_sequence = sequence;
  }
  for (;;) {
    const int value = CL_ReadUShort();
    if (value < 0 || value == 0x8000) break;
    const int number = value & 0x7FFF;
    if (!CL_ClaimEntity(number)) return false;
    ClientEntity* e = &cl.entities[number];
    e->previous = e->current;
    if (value & 0x8000) {
      e->current = defaultstate;
    } else {
      uint32_t bits = static_cast<uint32_t>(Msg_GetByte() & 0xFF);
      if (bits & E5_MORE1) bits |= static_cast<uint32_t>(Msg_GetByte() & 0xFF) << 8;
      if (bits & E5_MORE2) bits |= static_cast<uint32_t>(Msg_GetByte() & 0xFF) << 16;
      if (bits & E5_MORE3) bits |= static_cast<uint32_t>(Msg_GetByte() & 0xFF) << 24;
      if (bits & E5_FULL) {
        e->current = defaultstate;
        e->current.active = 1;
      }
      CL_ReadE5Fields(&e->current, bits);
    }
    CL_SetActive(number, e->current.active == 1);
    e->current.number = static_cast<uint16_t>(number);
    e->current.time = cl.mtime[0];
    if (e->current.active == 1) CL_ShiftEntityLerpStates(e);
  }
  return true;
}
