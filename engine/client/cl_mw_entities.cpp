// Entities of the older MW protocol on the client: player updates one by
// one, the other entities as packets of up to 64, full or as changes
// against one of the last 64 packets kept in the frame store. The effect
// byte of that protocol is converted here too.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "client/cl_parse_local.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/msg.h"
#include "host/host.h"
#include "net/net.h"

// Reads entity updates off the wire and turns them into the states the client keeps in
// cl.entities. A player update starts from defaultstate and goes straight to its entity, while a
// packet of other entities is first merged with its base into an MWFrame and applied once the
// packet has been read to its end. The incoming sequence number picks the frame's slot in the
// store. cl.mw_valid_sequence holds the sequence of the newest usable frame, or 0 after a failure.
// Both paths claim the entity number, move the current state to previous and then call
// CL_ShiftEntityLerpStates.
enum : int { MW_PACKET_ENTITIES = 64, MW_FRAMES = 64, MW_ENTITY_LIMIT = 512 };

struct MWFrame {
  int32_t invalid;
  int32_t count;
  EntityState entities[MW_PACKET_ENTITIES];
};

struct MWFrameStore {
  MWFrame frames[MW_FRAMES];
};

// Bits 0x01, 0x02, 0x40 and 0x80 pass unchanged. 0x04 and 0x08 count only while 0x40 and 0x80 are
// both clear, and 0x04 wins over 0x08: 0x0C gives effects 0x04, 0x4C gives 0x40. For a player 0x10
// and 0x20 become carriedflags 1 and 2; for other entities they stay in effects. The caller must
// therefore set s->number first.
void EntityStateMW_ApplyEffects(EntityState* s, int e) {
  s->effects = static_cast<uint32_t>(e & 0x03) | static_cast<uint32_t>(e & 0xC0);
  if (!(e & 0xC0)) s->effects |= (e & 0x04) ? 0x04u : static_cast<uint32_t>(e & 0x08);
  s->carriedflags = 0;
  if (s->number <= cl.maxclients)
    s->carriedflags = static_cast<uint8_t>(((e & 0x10) ? 1 : 0) | ((e & 0x20) ? 2 : 0));
  else
    s->effects |= static_cast<uint32_t>(e & 0x30);
}

// The roll sideways speed gives the view: 2 degrees at 200 units a second.
static float CL_MW_RollFromVelocity(const float angles[3], const float velocity[3]) {
  float forward[3], right[3], up[3];
  Math_AngleVectors(angles, forward, right, up);
  // Projecting the velocity on the right vector leaves its sideways part, negative to the left.
  // Its size is scaled below 200 and held at 2 from there on, so 100 gives 1 and 300 to the left
  // gives -2.
  float side = velocity[0] * right[0] + velocity[1] * right[1] + velocity[2] * right[2];
  const float sign = side < 0 ? -1.0f : 1.0f;
  side = std::fabs(side);
  side = side < 200.0f ? side * 2.0f / 200.0f : 2.0f;
  return side * sign;
}

// Returns false when the slot is out of range or the entity can't be claimed. The fields go into
// locals first, so a message that ends early returns before the entity's previous and current
// states are touched.
bool EntityStateMW_ReadPlayerUpdate() {
  const int slot = Msg_GetByte();
  if (slot < 0) return true;  // the loop reports the bad read
  if (slot >= cl.maxclients) {
    Host_RaiseError("EntityStateMW_ReadPlayerUpdate: player slot %i >= cl.maxclients (%i)", slot, cl.maxclients);
    return false;
  }
  const int number = slot + 1;
  if (!CL_ClaimEntity(number)) return false;
  const int flags = CL_ReadUShort();
  float origin[3];
  for (float& o : origin) o = Msg_GetCoord13();
  const int frame = Msg_GetByte();
  int msec = 0, model = -1, skin = 0, effects = 0, weaponframe = 0;
  float pitch = 0, yaw = 0, velocity[3] = {0, 0, 0};
  if (flags & 0x001) msec = Msg_GetByte();
  // A nested move with its own flag byte. Pitch and yaw are kept; the other values are read and
  // dropped, because skipping them would shift the fields that follow. The last byte has no flag
  // and is present whenever the move is.
  if (flags & 0x002) {
    const int bits = Msg_GetByte();
    if (bits & 0x01) pitch = Msg_GetAngle16();
    if (bits & 0x80) yaw = Msg_GetAngle16();
    if (bits & 0x02) Msg_GetAngle16();
    for (int b : {0x04, 0x08, 0x10})
      if (bits & b) Msg_GetShort();
    if (bits & 0x20) Msg_GetByte();
    if (bits & 0x40) Msg_GetByte();
    Msg_GetByte();
  }
  // Flags 0x004, 0x008 and 0x010 announce x, y and z. An axis that is not sent counts as 0, not as
  // its earlier value.
  for (int k = 0; k < 3; k++)
    if (flags & (0x004 << k)) velocity[k] = static_cast<float>(Msg_GetShort());
  if (flags & 0x020) model = Msg_GetByte();
  if (flags & 0x040) skin = Msg_GetByte();
  if (flags & 0x080) effects = Msg_GetByte();
  if (flags & 0x100) weaponframe = Msg_GetByte();
  if (CL_ReadFailed()) return true;

  ClientEntity* e = &cl.entities[number];
  e->previous = e->current;
  EntityState s = defaultstate;
  s.colormap = static_cast<uint8_t>(number);
  s.active = 1;
  s.number = static_cast<uint16_t>(number);
  memcpy(s.origin, origin, sizeof(origin));
  s.frame = static_cast<uint16_t>(frame);
  // The -1 set above means no model was sent, which a sent 0 does not. The fallback is the row of
  // progs/player.mdl that CL_MW_CheckModels found in the model list.
  s.modelindex = static_cast<uint16_t>(model >= 0 ? model : cl.mw_model_indices[1]);
  s.skin = static_cast<uint8_t>(skin);
  EntityStateMW_ApplyEffects(&s, effects);
  const bool own = number == cl.player_entity;
  // The local player is posed from the client's own view angles rather than those in the message.
  // The pitch is turned round and scaled down, so 90 becomes about -3.
  s.angles[0] = (own ? cl.view_angles[0] : pitch) * -0.0333f;
  s.angles[1] = own ? cl.view_angles[1] : yaw;
  // Pitch and yaw must be in place by now, since the right vector is computed from them. Full
  // sideways speed gives 2 * 4 = 8 degrees.
  s.angles[2] = CL_MW_RollFromVelocity(s.angles, velocity) * 4;
  // In these pairs [0] is the newest value and [1] the one before, so the shift has to come before
  // the write. No zoom or punch is read above, so those get the neutral values 1 and 0.
  if (own) {
    cl.server_view_zooms[1] = cl.server_view_zooms[0];
    cl.server_view_zooms[0] = 1;
    memcpy(cl.server_punch_angles[1], cl.server_punch_angles[0], sizeof(float) * 3);
    memcpy(cl.server_punch_vectors[1], cl.server_punch_vectors[0], sizeof(float) * 3);
    memset(cl.server_punch_angles[0], 0, sizeof(float) * 3);
    memset(cl.server_punch_vectors[0], 0, sizeof(float) * 3);
    memcpy(cl.server_velocities[1], cl.server_velocities[0], sizeof(float) * 3);
    memcpy(cl.server_velocities[0], velocity, sizeof(velocity));
    cl.idealpitch = 0;
    cl.stats[STAT_WEAPONFRAME] = weaponframe;
    // 0x400 is tested first, so with both flags set the height is 8, not -16.
    cl.stats[STAT_VIEWHEIGHT] = (flags & 0x400) ? 8 : (flags & 0x200) ? -16 : 22;
  }
  e->current = s;
  // The state is dated back by msec: 50 puts it 0.05 seconds before the message time.
  e->current.time = cl.mtime[0] - msec / 1000.0;
  cl.entity_active[number] = 1;
  CL_ShiftEntityLerpStates(e);
  return true;
}

// Shows the values as CL_MW_ReadFields left them, in the same order, so the effects appear after
// conversion. U_SOLID is a bare flag with no value on the wire.
static void CL_MW_PrintFields(int number, int bits, const EntityState* s) {
  Con_PrintFormat("ReadFields e%i", number);
  if (bits & 0x04) Con_PrintFormat(" U_MODEL %i", s->modelindex);
  if (bits & 0x2000) Con_PrintFormat(" U_FRAME %i", s->frame);
  if (bits & 0x08) Con_PrintFormat(" U_COLORMAP %i", s->colormap);
  if (bits & 0x10) Con_PrintFormat(" U_SKIN %i", s->skin);
  if (bits & 0x20) Con_PrintFormat(" U_EFFECTS %i", static_cast<int>(s->effects));
  if (bits & 0x200) Con_PrintFormat(" U_ORIGIN1 %f", s->origin[0]);
  if (bits & 0x01) Con_PrintFormat(" U_ANGLE1 %f", s->angles[0]);
  if (bits & 0x400) Con_PrintFormat(" U_ORIGIN2 %f", s->origin[1]);
  if (bits & 0x1000) Con_PrintFormat(" U_ANGLE2 %f", s->angles[1]);
  if (bits & 0x800) Con_PrintFormat(" U_ORIGIN3 %f", s->origin[2]);
  if (bits & 0x02) Con_PrintFormat(" U_ANGLE3 %f", s->angles[2]);
  if (bits & 0x40) Con_PrintText(" U_SOLID");
  Con_PrintText("\n");
}

// The fields of one entry, in their wire order, over the starting state.
static void CL_MW_ReadFields(EntityState* s, int bits) {
  // A field whose bit is clear keeps what the base or baseline gave it. Origin and angle alternate
  // axis by axis, so the reads can't be grouped.
  if (bits & 0x04) s->modelindex = static_cast<uint16_t>(Msg_GetByte());
  if (bits & 0x2000) s->frame = static_cast<uint16_t>(Msg_GetByte());
  if (bits & 0x08) s->colormap = static_cast<uint8_t>(Msg_GetByte());
  if (bits & 0x10) s->skin = static_cast<uint8_t>(Msg_GetByte());
  if (bits & 0x20) EntityStateMW_ApplyEffects(s, Msg_GetByte());
  if (bits & 0x200) s->origin[0] = Msg_GetCoord13();
  if (bits & 0x01) s->angles[0] = Msg_GetAngle8();
  if (bits & 0x400) s->origin[1] = Msg_GetCoord13();
  if (bits & 0x1000) s->angles[1] = Msg_GetAngle8();
  if (bits & 0x800) s->origin[2] = Msg_GetCoord13();
  if (bits & 0x02) s->angles[2] = Msg_GetAngle8();
}

// Keeps count within the array: the 65th entity raises an error, and the caller must stop reading.
static bool CL_MW_Append(MWFrame* frame, const EntityState* s) {
  if (frame->count >= MW_PACKET_ENTITIES) {
    Host_RaiseError("EntityFrameMW_CL_ReadFrame: newsnap->num_entities == MAX_PACKETENTITIES");
    return false;
  }
  frame->entities[frame->count++] = *s;
  return true;
}

// The new frame becomes the entities' current states; entities above the
// players that it lacks are no longer active.
static bool CL_MW_ApplyFrame(const MWFrame* frame) {
  // Taking the last entry as the highest number relies on the entries being in ascending order. An
  // empty frame claims entity 1.
  const int highest = frame->count ? frame->entities[frame->count - 1].number : 1;
  if (!CL_ClaimEntity(highest)) return false;
  // Entries numbered as players are passed over; EntityStateMW_ReadPlayerUpdate handles those.
  int next = 0;
  while (next < frame->count && frame->entities[next].number <= cl.maxclients) next++;
  // Walks the entity numbers and the frame in step. With 8 clients and a frame of 10 and 12,
  // entity 10 is updated, 9 and 11 are switched off if active, then 12 is updated.
  for (int i = cl.maxclients + 1; i < cl.entity_count; i++) {
    if (next < frame->count && frame->entities[next].number == i) {
      ClientEntity* e = &cl.entities[i];
      e->previous = e->current;
      e->current = frame->entities[next++];
      e->current.time = cl.mtime[0];
      CL_ShiftEntityLerpStates(e);
      cl.entity_active[i] = 1;
    } else if (cl.entity_active[i]) {
      cl.entity_active[i] = 0;
      cl.entities[i].current.active = 0;
    }
  }
  return true;
}

static int CL_MW_OutgoingSequence() {
  return cls.connection ? static_cast<int>(cls.connection->outgoing_unreliable_sequence) : cls.mw_outgoing_sequence;
}

static bool CL_MW_ReadFrame(bool delta);

// A packet cut short or refused leaves a frame no later delta may build on:
// the next move asks for a full packet.
bool EntityFrameMW_CL_ReadFrame(bool delta) {
  const bool read = CL_MW_ReadFrame(delta);
  // CL_MW_ReadFrame returns true on a short message, so its result alone does not show that the
  // frame is whole.
  if ((!read || CL_ReadFailed()) && cl.mw_frames) {
    cl.mw_frames->frames[cls.mw_incoming_sequence & (MW_FRAMES - 1)].invalid = 1;
    cl.mw_valid_sequence = 0;
  }
  return read;
}

// Merges two lists in ascending order. Base entries below the packet's next number are copied; an
// equal one is removed or becomes the starting state. With base 10, 12, 15 and a packet that
// changes 12, adds 13 and removes 15, the frame ends up as 10, 12, 13.
static bool CL_MW_ReadFrame(bool delta) {
  if (!cl.mw_frames) {
    // The store belongs to the level: entities before the server info have
    // nowhere to go.
    if (!cls.level_pool) {
      if (developer.integer) Con_DevPrintText("MW packet entities before the server info: refused\n");
      return false;
    }
    cl.mw_frames = static_cast<MWFrameStore*>(MEM_ALLOC(cls.level_pool, sizeof(MWFrameStore)));
    if (!cl.mw_frames) return false;
  }
  const int sequence = cls.mw_incoming_sequence;
  MWFrame* frame = &cl.mw_frames->frames[sequence & (MW_FRAMES - 1)];
  cl.mw_valid_sequence = sequence;
  bool invalid = false;

  const MWFrame* base = nullptr;
  bool full = !delta;
  if (delta) {
    // The byte has to be read to stay in step, but it serves just for the warning. The base comes
    // from the client's own record of what it asked for.
    const int from = Msg_GetByte();
    const int basesequence = cl.mw_delta_sequence[sequence & 63];
    if ((from & 63) != (basesequence & 63) && developer.integer) Con_DevPrintText("WARNING: from mismatch\n");
    if (basesequence == -1) {
      // With outgoing sequence 100, base 38 is still accepted and 37 is too old. The packet is
      // then read without a base, so the message position stays right.
      full = true;
    } else if (CL_MW_OutgoingSequence() - basesequence > MW_FRAMES - 2) {
      if (developer.integer) Con_DevPrintText("delta update too old\n");
      invalid = true;
      cl.mw_valid_sequence = 0;
    } else {
      base = &cl.mw_frames->frames[basesequence & (MW_FRAMES - 1)];
    }
  }
  // The base is copied out before the new frame is cleared: both may be one slot.
  static MWFrame old;
  if (base) {
    old = *base;
    base = &old;
  }
  memset(frame, 0, sizeof(*frame));
  frame->invalid = invalid;
  const bool verbose = developer_networkentities.integer > 1;
  int baseindex = 0;
  // 9999 stands for an exhausted or absent base. It is above any nine-bit number, so the merge
  // loops stop without a separate test.
  const auto base_number = [&]() { return base && baseindex < base->count ? base->entities[baseindex].number : 9999; };

  for (;;) {
    const int word = CL_ReadUShort();
    if (word < 0) return true;  // the loop reports the bad read
    if (word == 0) break;
    // The low nine bits are the number, 0 to 511, and the rest are flags: 0x2405 is entity 5 with
    // a frame and a second origin coordinate. Flag 0x8000 announces one more byte, which fills the
    // low bits freed by masking out the number.
    const int number = word & 0x1FF;
    while (base_number() < number) {
      if (verbose) Con_PrintFormat("copy %i\n", base_number());
      if (!CL_MW_Append(frame, &base->entities[baseindex++])) return false;
    }
    // A removal has no fields after it. Stepping past the base entry without appending it is what
    // drops the entity.
    if (word & 0x4000) {
      if (base_number() == number) {
        if (verbose) Con_PrintFormat("remove %i\n", number);
        baseindex++;
      } else if (full) {
        Con_PrintFormat("WARNING: U_REMOVE %i on full update\n", number);
        cl.mw_valid_sequence = 0;
      }
      continue;
    }
    if (!CL_ClaimEntity(number)) return false;
    int bits = word & ~0x1FF;
    if (bits & 0x8000) bits |= Msg_GetByte() & 0xFF;
    EntityState s;
    if (base_number() == number) {
      if (verbose) Con_PrintFormat("delta %i\n", number);
      s = base->entities[baseindex++];
    } else {
      if (verbose) Con_PrintFormat("baseline %i\n", number);
      s = cl.entities[number].baseline;
    }
    // Set before the fields are read, because the effects conversion tests the number against
    // cl.maxclients.
    s.number = static_cast<uint16_t>(number);
    s.active = 1;
    CL_MW_ReadFields(&s, bits);
    if (CL_ReadFailed()) return true;
    if (verbose) CL_MW_PrintFields(number, bits, &s);
    if (!CL_MW_Append(frame, &s)) return false;
  }
  while (base_number() < MW_ENTITY_LIMIT) {
    if (verbose) Con_PrintFormat("copy %i\n", base_number());
    if (!CL_MW_Append(frame, &base->entities[baseindex++])) return false;
  }
  return CL_MW_ApplyFrame(frame);
}
