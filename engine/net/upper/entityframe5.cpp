// Prioritised entity frames (NF5 to NF7): each client's database of the
// states it was sent, pending change bits with a priority per entity, a log
// of the last 64 frames for loss recovery, the writer that fills a datagram
// by priority, the decoder of one entity update and the reader of one frame.
#include "net/upper/entityframe5.h"
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "net/upper/entityframe.h"
#include "net/upper/net_upper.h"

// Keeps, for one client, the last state of each entity and the change bits that still have to be
// sent. EntityFrame5_WriteFrame merges new states into these bits, ranks the entities that have
// any, and writes them from the highest priority down until space runs out; the rest stay pending
// and gain priority. What was written goes into a packet log, which EntityFrame5_AckFrame discards
// and EntityFrame5_LostFrame turns back into pending bits. Lost data is therefore sent again with
// current values, not the old ones. EntityState5_ReadUpdate must read fields in the exact order
// EntityState5_WriteUpdate puts them.
EntityFrame5Database* EntityFrame5_AllocDatabase(MemPool* pool) {
  auto* d = static_cast<EntityFrame5Database*>(MEM_ALLOC(pool, sizeof(EntityFrame5Database)));
  d->pool = pool;
  return d;
}

void EntityFrame5_FreeDatabase(EntityFrame5Database* d) {
  if (!d) return;
  // pendingbits is the start of the shared block, so this one call releases all six arrays.
  if (d->capacity) MEM_FREE(d->pendingbits);
  MEM_FREE(d);
}

// The six per-entity arrays live in one block.
static size_t SlotBytes(int count) {
  // Visibility takes one bit per entity, rounded up to whole bytes: 256 entities need 32 bytes.
  return static_cast<size_t>(count) * (2 * sizeof(uint32_t) + sizeof(uint8_t) + sizeof(int32_t) + sizeof(EntityState)) +
         static_cast<size_t>((count + 7) / 8);
}

// Grows only; a count within capacity does nothing. Growth moves every array, so callers must
// reload any pointer they keep into them.
void EntityFrame5_GrowDatabase(EntityFrame5Database* d, int count) {
  if (count <= d->capacity) return;
  unsigned char* block = static_cast<unsigned char*>(MEM_ALLOC(d->pool, SlotBytes(count) + 16));
  // The states follow the two 32-bit arrays, so their doubles stay aligned.
  auto* pending = reinterpret_cast<uint32_t*>(block);
  auto* lastsent = reinterpret_cast<int32_t*>(pending + count);
  auto* held = reinterpret_cast<uint32_t*>(lastsent + count);
  auto* states = reinterpret_cast<EntityState*>(held + count);
  auto* priorities = reinterpret_cast<uint8_t*>(states + count);
  uint8_t* visible = priorities + count;
  int old = d->capacity;
  if (old) {
    memcpy(pending, d->pendingbits, sizeof(uint32_t) * old);
    memcpy(lastsent, d->lastsentframe, sizeof(int32_t) * old);
    memcpy(held, d->heldframe, sizeof(uint32_t) * old);
    memcpy(states, d->states, sizeof(EntityState) * old);
    memcpy(priorities, d->priorities, old);
    memcpy(visible, d->visiblebits, (old + 7) / 8);
    // The old block can go only after all six copies, as they all read from it.
    MEM_FREE(d->pendingbits);
  }
  d->pendingbits = pending;
  d->lastsentframe = lastsent;
  d->heldframe = held;
  d->states = states;
  d->priorities = priorities;
  d->visiblebits = visible;
  d->capacity = count;
}

// Returns the fields that differ between o and n. An inactive n yields E5_FULL if o was active,
// which stands for a removal, and otherwise 0. An n that just became active yields E5_FULL plus
// the differing fields.
uint32_t EntityState5_ChangedBits(const EntityState* o, const EntityState* n) {
  if (n->active != 1) return o->active == 1 ? uint32_t{E5_FULL} : 0u;
  uint32_t bits = o->active != 1 ? uint32_t{E5_FULL} : 0u;
  // A coordinate that is not a number differs even from itself, so such an entity counts as
  // changed on every comparison.
  if (o->origin[0] != n->origin[0] || o->origin[1] != n->origin[1] || o->origin[2] != n->origin[2])
    bits |= E5_ORIGIN;
  if (o->angles[0] != n->angles[0] || o->angles[1] != n->angles[1] || o->angles[2] != n->angles[2])
    bits |= E5_ANGLES;
  if (o->modelindex != n->modelindex) bits |= E5_MODEL;
  if (o->frame != n->frame) bits |= E5_FRAME;
  if (o->skin != n->skin) bits |= E5_SKIN;
  if (o->effects != n->effects) bits |= E5_EFFECTS;
  if (o->flags != n->flags) bits |= E5_FLAGS;
  if (o->alpha != n->alpha) bits |= E5_ALPHA;
  if (o->scale != n->scale) bits |= E5_SCALE;
  if (o->colormap != n->colormap) bits |= E5_COLORMAP;
  if (o->tag_entity != n->tag_entity || o->tagindex != n->tagindex) bits |= E5_ATTACHMENT;
  if (memcmp(o->light, n->light, sizeof(o->light)) || o->lightstyle != n->lightstyle ||
      o->lightpflags != n->lightpflags)
    bits |= E5_LIGHT;
  if (o->glowsize != n->glowsize || o->glowcolor != n->glowcolor) bits |= E5_GLOW;
  if (memcmp(o->colormod, n->colormod, 3)) bits |= E5_COLORMOD;
  if (memcmp(o->glowmod, n->glowmod, 3)) bits |= E5_GLOWMOD;
  return bits;
}

void EntityState5_WriteUpdate(int number, const EntityState* s, uint32_t changedbits, SizeBuffer* msg,
                              int maxclients) {
  if (EntityFrame_SentByProgram(number)) return;
  // A removal is just the number with its high bit set; changedbits plays no part.
  if (s->active != 1) {
    Msg_PutShort(msg, number | 0x8000);
    return;
  }
  // The width and extension bits are added to this copy only, so the caller's pending bits and log
  // keep nothing but real changes.
  uint32_t bits = changedbits;
  if (bits & E5_ORIGIN) {
    // The short form is refused for clients, attached entities, view models and exterior models,
    // even when they ask for low precision.
    bool low = (s->flags & RENDER_LOWPRECISION) && !s->exteriormodeltoclient && !s->tag_entity &&
               !s->viewmodelforclient && (number == 0 || number > maxclients);
    // The limits lie half an eighth outside -4096 and 4095.875, the ends of a signed 16-bit count
    // of eighths. The negated test also sends a value that is not a number as a float. One
    // coordinate out of range switches all three.
    for (float c : s->origin)
      if (!(c > -4096.0625f && c < 4095.9375f)) low = false;
    if (!low) bits |= E5_ORIGINFLOAT;
  }
  if ((bits & E5_ANGLES) && !(s->flags & RENDER_LOWPRECISION)) bits |= E5_ANGLESFINE;
  if ((bits & E5_MODEL) && s->modelindex > 255) bits |= E5_MODELWIDE;
  if ((bits & E5_FRAME) && s->frame > 255) bits |= E5_FRAMEWIDE;
  // Picks the smallest size that holds the value: 200 goes as a byte, 300 as a short and 70000 as
  // a long.
  if (bits & E5_EFFECTS) {
    if (s->effects >= 65536)
      bits |= E5_EFFECTSLONG;
    else if (s->effects > 255)
      bits |= E5_EFFECTSWIDE;
  }
  // The thresholds nest, so a bit in a high byte sets the extension bits of the lower ones too.
  // Bits of 0x20000 set E5_MORE1 and E5_MORE2, and three mask bytes go out.
  if (bits > 0xFF) bits |= E5_MORE1;
  if (bits > 0xFFFF) bits |= E5_MORE2;
  if (bits > 0xFFFFFF) bits |= E5_MORE3;
  Msg_PutShort(msg, number);
  Msg_PutByte(msg, bits & 0xFF);
  if (bits & E5_MORE1) Msg_PutByte(msg, (bits >> 8) & 0xFF);
  if (bits & E5_MORE2) Msg_PutByte(msg, (bits >> 16) & 0xFF);
  if (bits & E5_MORE3) Msg_PutByte(msg, (bits >> 24) & 0xFF);
  // The fields have no tags of their own; only the mask and this fixed order tell the reader what
  // comes next.
  if (bits & E5_FLAGS) Msg_PutByte(msg, s->flags);
  if (bits & E5_ORIGIN) {
    for (float c : s->origin) {
      if (bits & E5_ORIGINFLOAT)
        Msg_PutFloat(msg, c);
      else
        Msg_PutCoord13(msg, c);
    }
  }
  if (bits & E5_ANGLES) {
    for (float a : s->angles) {
      if (bits & E5_ANGLESFINE)
        Msg_PutAngle16(msg, a);
      else
        Msg_PutAngle8(msg, a);
    }
  }
  if (bits & E5_MODEL) {
    if (bits & E5_MODELWIDE)
      Msg_PutShort(msg, s->modelindex);
    else
      Msg_PutByte(msg, s->modelindex);
  }
  if (bits & E5_FRAME) {
    if (bits & E5_FRAMEWIDE)
      Msg_PutShort(msg, s->frame);
    else
      Msg_PutByte(msg, s->frame);
  }
  if (bits & E5_SKIN) Msg_PutByte(msg, s->skin);
  if (bits & E5_EFFECTS) {
    if (bits & E5_EFFECTSLONG)
      Msg_PutLong(msg, static_cast<int>(s->effects));
    else if (bits & E5_EFFECTSWIDE)
      Msg_PutShort(msg, static_cast<int>(s->effects));
    else
      Msg_PutByte(msg, static_cast<int>(s->effects));
  }
  if (bits & E5_ALPHA) Msg_PutByte(msg, s->alpha);
  if (bits & E5_SCALE) Msg_PutByte(msg, s->scale);
  if (bits & E5_COLORMAP) Msg_PutByte(msg, s->colormap);
  if (bits & E5_ATTACHMENT) {
    Msg_PutShort(msg, s->tag_entity);
    Msg_PutByte(msg, s->tagindex);
  }
  if (bits & E5_LIGHT) {
    for (uint16_t l : s->light) Msg_PutShort(msg, l);
    Msg_PutByte(msg, s->lightstyle);
    Msg_PutByte(msg, s->lightpflags);
  }
  if (bits & E5_GLOW) {
    Msg_PutByte(msg, s->glowsize);
    Msg_PutByte(msg, s->glowcolor);
  }
  if (bits & E5_COLORMOD)
    for (uint8_t c : s->colormod) Msg_PutByte(msg, c);
  if (bits & E5_GLOWMOD)
    for (uint8_t c : s->glowmod) Msg_PutByte(msg, c);
}

// Both the writer and EntityFrame5_ReadFrame ask this, which keeps the two agreed on the length of
// the frame header.
bool EntityFrame5_CarriesMoveSequence(ProtocolVersion protocol) {
  // Enumerations 2 to 10 (NF6 down to MORVO) leave it out.
  return protocol < PROTOCOL_NF6 || protocol > PROTOCOL_MORVO;
}

// For other protocols the writer leaves stats.changed as it is and sends no stats.
static bool SendsStatsInFrame(ProtocolVersion protocol) {
  return protocol == PROTOCOL_NF6 || protocol == PROTOCOL_NF7 || protocol == PROTOCOL_MW ||
         protocol == PROTOCOL_UNKNOWN;
}

// Byte-equal states with no origin or angle that is not a number (which
// never compares equal) have no changed bits, and copying one over the other
// changes nothing.
static bool SameState(const EntityState* o, const EntityState* n) {
  // Differing padding bytes also give false here. That costs only a full comparison, which then
  // finds no changed bits.
  if (memcmp(o, n, sizeof(*n))) return false;
  for (int i = 0; i < 3; i++)
    if (n->origin[i] != n->origin[i] || n->angles[i] != n->angles[i]) return false;
  return true;
}

// Raises a priority but does not lower one, so time already spent waiting is kept.
static void RaisePriority(EntityFrame5Database* d, int number, int atleast) {
  if (d->priorities[number] < atleast) d->priorities[number] = static_cast<uint8_t>(atleast);
}

// Resets the stored state to default and leaves E5_FULL pending, which the writer sends as a
// two-byte removal. Earlier pending bits are overwritten, as the fields of a removed entity no
// longer matter.
static void MarkRemoval(EntityFrame5Database* d, int number) {
  d->visiblebits[number >> 3] &= static_cast<uint8_t>(~(1 << (number & 7)));
  d->pendingbits[number] = E5_FULL;
  RaisePriority(d, number, 8);
  d->states[number] = defaultstate;
  d->states[number].number = static_cast<uint16_t>(number);
  // The default state is no shared state, so the next comparison must be a full one.
  d->heldframe[number] = 0;
}

// Zero matches no serial, so the next frame compares every entity in full instead of using shared
// differences.
void EntityFrame5_ForgetShared(EntityFrame5Database* d) {
  if (d->capacity) memset(d->heldframe, 0, sizeof(uint32_t) * static_cast<size_t>(d->capacity));
}

static float Distance(const float* a, const float* b) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The result is stored back as the priority, so an entity gains with each frame it waits. A newly
// visible one beyond the clients and near the view goes from 4 to 7: one for waiting, one for
// E5_FULL and one for distance. If it is not sent it has 10 the next time.
static int ComputePriority(EntityFrame5Database* d, int number, int maxclients) {
  if (number == d->viewentity) return 31;
  int priority = d->priorities[number] + 1;
  if (number <= maxclients) priority++;
  const EntityState* s = &d->states[number];
  // A removed entity holds a default state with no useful position, so it gets a flat bonus in
  // place of the distance test.
  if (s->active != 1) return priority + 1 > 31 ? 31 : priority + 1;
  if (d->pendingbits[number] & (E5_FULL | E5_MODEL | E5_FLAGS | E5_COLORMAP | E5_ATTACHMENT)) priority++;
  int root = number;
  // Follows attachments to the entity at the end of the chain, whose position is used for the
  // distance. The step limit ends chains that loop back on themselves.
  for (int steps = 0;; steps++) {
    if (steps >= 256) {
      if (developer.integer)
        Con_DevPrintFormat("Protocol: Runaway loop recursing tagentity links on entity %i\n", root);
      break;
    }
    const EntityState* r = &d->states[root];
    int next;
    if (r->flags & RENDER_VIEWMODEL)
      next = d->viewentity;
    else if (r->tag_entity)
      next = r->tag_entity;
    else
      break;
    // Growing moves the states, which is why r is fetched again on every step and s is not used
    // past this point. For next = 600 the new capacity is 768.
    if (next >= d->capacity) EntityFrame5_GrowDatabase(d, (next + 256) & ~255);
    root = next;
  }
  if (d->viewentity >= 0 && d->viewentity < d->capacity &&
      Distance(d->states[d->viewentity].boxcenter, d->states[root].boxcenter) < 1024.0f)
    priority++;
  if (priority < 1) priority = 1;
  return priority > 31 ? 31 : priority;
}

// Handles every log up to framenum as lost, not only the one with that number. If frame 11 carried
// origin and angles and frame 12 carried origin again, losing 11 makes only the angles pending;
// should 12 be lost too, its own log brings the origin back.
void EntityFrame5_LostFrame(EntityFrame5Database* d, int framenum, EntityFrame5Stats stats) {
  // The logs of frames after the lost one (none when the log overflowed).
  const EntityFrame5PacketLog* laters[ENTITYFRAME5_MAXPACKETLOGS];
  int numlaters = 0;
  for (const EntityFrame5PacketLog& later : d->packetlog)
    if (later.packetnumber > framenum) laters[numlaters++] = &later;
  for (int i = 0; i < ENTITYFRAME5_MAXPACKETLOGS; i++) {
    EntityFrame5PacketLog* p = &d->packetlog[i];
    if (!p->packetnumber || p->packetnumber > framenum) continue;
    for (int c = 0; c < p->numchanges; c++) {
      uint32_t number = p->changes[c].number;
      if (static_cast<int>(number) >= d->capacity) continue;
      // Bits that are already pending will be sent anyway and need neither restoring nor a raise
      // in priority.
      uint32_t bits = p->changes[c].bits & ~d->pendingbits[number];
      for (int k = 0; k < numlaters && bits; k++) {
        const EntityFrame5PacketLog* later = laters[k];
        for (int j = 0; j < later->numchanges; j++)
          if (later->changes[j].number == number) bits &= ~later->changes[j].bits;
      }
      if (!bits) continue;
      d->pendingbits[number] |= bits;
      // The priority must end up above 0, because the writer skips entities at 0 whatever bits
      // they have pending.
      RaisePriority(d, number, (bits & (E5_FULL | E5_MODEL | E5_COLORMAP | E5_ATTACHMENT)) ? 4 : 1);
    }
    if (stats.changed) {
      // Stats follow the same rule: those sent again in a later frame are left out, and the others
      // are marked as changed for the caller.
      uint8_t lost[ENTITYFRAME5_STATS / 8];
      memcpy(lost, p->statsdeltabits, sizeof(lost));
      for (int k = 0; k < numlaters; k++)
        for (int b = 0; b < ENTITYFRAME5_STATS / 8; b++) lost[b] &= static_cast<uint8_t>(~laters[k]->statsdeltabits[b]);
      for (int b = 0; b < ENTITYFRAME5_STATS / 8; b++) stats.changed[b] |= lost[b];
    }
    // Zero marks the log as free for a new frame.
    p->packetnumber = 0;
  }
}

// Logs up to framenum are dropped without restoring anything. Losses among those frames have to go
// through EntityFrame5_LostFrame first, as their record is gone afterwards.
void EntityFrame5_AckFrame(EntityFrame5Database* d, int framenum) {
  for (EntityFrame5PacketLog& p : d->packetlog)
    if (p.packetnumber && p.packetnumber <= framenum) p.packetnumber = 0;
}

// The last update each entity was encoded to, shared by every client's
// frame: a client sent the same state with the same bits and limit gets the
// same bytes, which are copied instead of encoded again. The whole input is
// the key, so nothing ever needs to be forgotten.
enum : int { ENCODED_SLOTS = 4096, ENCODED_MAX_BYTES = 128 };
// Each entity number has a single slot, its value modulo 4096, so 904 and 5000 share one and
// replace each other. The full number is stored to tell them apart.
struct EncodedUpdate {
  EntityState state;
  uint32_t bits;
  int32_t number;  // -1 while the slot holds nothing
  int32_t maxclients;
  int32_t length;
  uint32_t sharedframe;  // the serial of the shared state it was made from, 0 for another
  unsigned char bytes[ENCODED_MAX_BYTES];
};
static EncodedUpdate encoded_updates[ENCODED_SLOTS];
static bool encoded_updates_ready;

// The bytes of one entity's update (nothing for an entity its program
// sends), encoded or copied from the last time they were made.
// sharedframe: the serial of the shared state s holds the bytes of, or 0;
// two such states of one serial are the same without comparing them.
static const EncodedUpdate* EncodeUpdate(int number, const EntityState* s, uint32_t bits, int maxclients,
                                         uint32_t sharedframe) {
  static EncodedUpdate none;
  // Zeroed slots would look like valid entries for entity 0, so all are marked empty before the
  // first lookup.
  if (!encoded_updates_ready) {
    for (EncodedUpdate& e : encoded_updates) e.number = -1;
    encoded_updates_ready = true;
  }
  if (EntityFrame_SentByProgram(number)) {
    // A zero length still passes through the writer, which appends nothing and clears the entity's
    // pending bits.
    none.length = 0;
    return &none;
  }
  EncodedUpdate* e = &encoded_updates[number & (ENCODED_SLOTS - 1)];
  if (e->number == number && e->bits == bits && e->maxclients == maxclients &&
      ((sharedframe && e->sharedframe == sharedframe) || !memcmp(&e->state, s, sizeof(*s))))
    return e;
  SizeBuffer update = {0, 0, e->bytes, sizeof(e->bytes), 0};
  EntityState5_WriteUpdate(number, s, bits, &update, maxclients);
  // Copies the raw bytes, padding included, so that the memcmp above can match later.
  memcpy(&e->state, s, sizeof(*s));
  e->bits = bits;
  e->number = number;
  e->maxclients = maxclients;
  e->length = update.cursize;
  e->sharedframe = sharedframe;
  return e;
}

// Merges states, ranks entities, then writes stats and updates. The states must be sorted by
// ascending number, since gaps between them are read as removals. Returns false when there is
// nothing to send and needempty is not set; latestframe then stays put, but the merged changes
// remain in the database.
bool EntityFrame5_WriteFrame(SizeBuffer* msg, int maxsize, EntityFrame5Database* d, int numstates,
                             const EntityState* const* states, int viewentity, int movesequence, bool needempty,
                             ProtocolVersion protocol, int maxclients, int entitycount, EntityFrame5Stats stats,
                             EntityFrame5Shared* shared) {
  if (entitycount > d->capacity) EntityFrame5_GrowDatabase(d, entitycount);
  int framenum = d->latestframe + 1;
  d->viewentity = viewentity;

  EntityFrame5PacketLog* packet = nullptr;
  for (EntityFrame5PacketLog& p : d->packetlog)
    if (!p.packetnumber) {
      packet = &p;
      break;
    }
  if (!packet) {
    if (developer.integer) Con_DevPrintText("EntityFrame5_WriteFrame: packetlog overflow for a client, resetting\n");
    // framenum is above every logged number, so this restores the changes of all logs and frees
    // them all, including the first one taken below.
    EntityFrame5_LostFrame(d, framenum, stats);
    packet = &d->packetlog[0];
  }
  bool claimed = false;
  // Takes the log only once something is really written, so a call that returns false does not use
  // one up.
  auto claim = [&] {
    if (claimed) return;
    claimed = true;
    packet->packetnumber = framenum;
    packet->numchanges = 0;
    memset(packet->statsdeltabits, 0, sizeof(packet->statsdeltabits));
  };

  // The database's arrays move only when it grows.
  uint8_t* visible = d->visiblebits;
  uint32_t* pending = d->pendingbits;
  uint32_t* held = d->heldframe;
  uint8_t* priorities = d->priorities;
  EntityState* held_states = d->states;
  // Serial 0 stands for no shared states, matching the 0 in heldframe.
  const uint32_t serial = shared ? shared->serial : 0;
  const int sharedcount = shared ? shared->count : 0;
  int running = 1;
  for (int i = 0; i < numstates; i++) {
    const EntityState* n = states[i];
    int number = n->number;
    if (number >= d->capacity) {
      EntityFrame5_GrowDatabase(d, (number + 256) & ~255);
      // The growth has moved the arrays, so the local pointers are loaded again.
      visible = d->visiblebits, pending = d->pendingbits, held = d->heldframe;
      priorities = d->priorities, held_states = d->states;
    }
    // Numbers skipped since the previous state are no longer visible to this client. The walk
    // starts at 1, so entity 0 is not removed here.
    for (; running < number; running++)
      if (visible[running >> 3] & (1 << (running & 7))) MarkRemoval(d, running);
    const uint8_t bit = static_cast<uint8_t>(1 << (number & 7));
    // An entity coming into view starts with priority 4, ahead of one that merely changed.
    if (!(visible[number >> 3] & bit)) {
      d->lastsentframe[number] = framenum;
      if (priorities[number] < 4) priorities[number] = 4;
      visible[number >> 3] |= bit;
    }
    EntityState* o = &held_states[number];
    EntityFrame5SharedEntity* common =
        number < sharedcount && shared->entities[number].sharedframe == serial ? &shared->entities[number] : nullptr;
    if (common && serial > 1 && held[number] == serial - 1) {
      // The previous frame's shared state against this one: worked out for
      // the first client that held it, the same for the others.
      if (common->deltaframe != serial) {
        // o is the same for every client that holds the previous serial, so one result serves them
        // all.
        common->same = SameState(o, n);
        common->changedbits = common->same ? 0 : EntityState5_ChangedBits(o, n);
        common->deltaframe = serial;
      }
      if (!common->same) {
        // Adds to the bits instead of replacing them, since changes from earlier frames may still
        // be waiting.
        pending[number] |= common->changedbits;
        *o = *n;
        o->number = static_cast<uint16_t>(number);
      }
    } else if (!SameState(o, n)) {
      pending[number] |= EntityState5_ChangedBits(o, n);
      *o = *n;
      o->number = static_cast<uint16_t>(number);
    }
    // Set only after the test against serial - 1 above, which reads the old value.
    held[number] = common ? serial : 0;
    // Brings each visible entity into the ranking below, where those with nothing pending fall
    // back to 0.
    if (priorities[number] < 1) priorities[number] = 1;
    running = number + 1;
  }
  // Visible entities numbered above the last state are gone too.
  for (; running < d->capacity; running++)
    if (d->visiblebits[running >> 3] & (1 << (running & 7))) MarkRemoval(d, running);

  memset(d->chaincounts, 0, sizeof(d->chaincounts));
  bool chained = false;
  // ComputePriority may grow the database, so this loop reads capacity and the arrays through d,
  // not the local pointers.
  for (int number = 0; number < d->capacity; number++) {
    if (!d->priorities[number]) continue;
    if (!d->pendingbits[number]) {
      d->priorities[number] = 0;
      continue;
    }
    // An entity at 31 has reached the top and keeps its place.
    if (d->priorities[number] <= 30)
      d->priorities[number] = static_cast<uint8_t>(ComputePriority(d, number, maxclients));
    int level = d->priorities[number];
    // Entities beyond a full level are left out of this frame but keep their bits and priority for
    // the next.
    if (d->chaincounts[level] < ENTITYFRAME5_MAXSTATES)
      d->chains[level][d->chaincounts[level]++] = static_cast<uint16_t>(number);
    chained = true;
  }

  bool wrotestats = false;
  if (SendsStatsInFrame(protocol) && stats.values && stats.changed) {
    // Stats go out as messages of their own ahead of the entity frame. Those that no longer fit
    // keep their changed bit for a later frame.
    for (int i = 0; i < ENTITYFRAME5_STATS && msg->cursize + 16 < maxsize; i++) {
      if (!(stats.changed[i >> 3] & (1 << (i & 7)))) continue;
      stats.changed[i >> 3] &= static_cast<uint8_t>(~(1 << (i & 7)));
      claim();
      // Moves the changed bit into the log, from which a lost frame can restore it.
      packet->statsdeltabits[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
      int value = stats.values[i];
      // A value from 0 to 255 takes 3 bytes in all; others, such as -1 or 256, take 6.
      if (value >= 0 && value < 256) {
        Msg_PutByte(msg, svc_updatestatubyte);
        Msg_PutByte(msg, i);
        Msg_PutByte(msg, value);
      } else {
        Msg_PutByte(msg, 3);  // svc_updatestat
        Msg_PutByte(msg, i);
        Msg_PutLong(msg, value);
      }
      wrotestats = true;
    }
  }
  if (!chained && !wrotestats && !needempty) return false;

  claim();
  d->latestframe = framenum;
  Msg_PutByte(msg, svc_entities);
  Msg_PutLong(msg, framenum);
  if (EntityFrame5_CarriesMoveSequence(protocol)) Msg_PutLong(msg, movesequence);

  for (int level = ENTITYFRAME5_PRIORITYLEVELS - 1; level >= 0; level--) {
    for (int c = 0; c < d->chaincounts[level] && packet->numchanges < ENTITYFRAME5_MAXSTATES; c++) {
      int number = d->chains[level][c];
      uint32_t bits = d->pendingbits[number];
      // The reader resets an entity to defaults on E5_FULL, so every field that differs from the
      // default must go along, not just those that changed lately.
      if (bits & E5_FULL) bits = E5_FULL | EntityState5_ChangedBits(&defaultstate, &d->states[number]);
      uint32_t held = d->heldframe[number];
      const EncodedUpdate* update =
          EncodeUpdate(number, &d->states[number], bits, maxclients, shared && held == shared->serial ? held : 0);
      // Keeps 2 bytes for the end marker: at 1380 of 1400 bytes an update of 18 fits and one of 19
      // does not. Skipping instead of stopping lets smaller updates further down use the space.
      if (msg->cursize + update->length + 2 > maxsize) continue;
      SZ_Append(msg, update->bytes, update->length);
      d->lastsentframe[number] = framenum;
      packet->changes[packet->numchanges].number = static_cast<uint32_t>(number);
      // Logs the bits as sent, with the fields added for E5_FULL, so that a loss restores all of
      // them.
      packet->changes[packet->numchanges].bits = bits;
      packet->numchanges++;
      // Only a written entity is cleared. One that was skipped keeps its bits and its raised
      // priority.
      d->pendingbits[number] = 0;
      d->priorities[number] = 0;
    }
  }
  // Entity 0 with the removal bit ends the frame.
  Msg_PutShort(msg, 0x8000);
  return true;
}

// Applies one update to s, where value is the leading short already read by the caller. Fields
// missing from the mask keep what s held, so s must be the state the sender last built on.
void EntityState5_ReadUpdate(int value, EntityState* s) {
  const int number = value & 0x7FFF;
  if (value & 0x8000) {
    *s = defaultstate;
    s->number = static_cast<uint16_t>(number);
    return;
  }
  uint32_t bits = static_cast<uint32_t>(Msg_GetByte()) & 0xFF;
  // Each extension bit sits in a byte read before the one it announces, so these tests must run in
  // this order.
  if (bits & E5_MORE1) bits |= (static_cast<uint32_t>(Msg_GetByte()) & 0xFF) << 8;
  if (bits & E5_MORE2) bits |= (static_cast<uint32_t>(Msg_GetByte()) & 0xFF) << 16;
  if (bits & E5_MORE3) bits |= (static_cast<uint32_t>(Msg_GetByte()) & 0xFF) << 24;
  // The reset comes before the fields are read, or it would wipe them out.
  if (bits & E5_FULL) {
    *s = defaultstate;
    s->active = 1;
  }
  if (bits & E5_FLAGS) s->flags = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_ORIGIN)
    for (float& c : s->origin) c = (bits & E5_ORIGINFLOAT) ? Msg_GetFloat() : Msg_GetCoord13();
  if (bits & E5_ANGLES)
    for (float& a : s->angles) a = (bits & E5_ANGLESFINE) ? Msg_GetAngle16() : Msg_GetAngle8();
  if (bits & E5_MODEL) s->modelindex = static_cast<uint16_t>((bits & E5_MODELWIDE) ? Msg_GetShort() : Msg_GetByte());
  if (bits & E5_FRAME) s->frame = static_cast<uint16_t>((bits & E5_FRAMEWIDE) ? Msg_GetShort() : Msg_GetByte());
  if (bits & E5_SKIN) s->skin = static_cast<uint8_t>(Msg_GetByte());
  // The unsigned casts come before the widening, so a short such as 50000 does not turn into a
  // huge value through its sign.
  if (bits & E5_EFFECTS) {
    if (bits & E5_EFFECTSLONG)
      s->effects = static_cast<uint32_t>(Msg_GetLong());
    else if (bits & E5_EFFECTSWIDE)
      s->effects = static_cast<uint16_t>(Msg_GetShort());
    else
      s->effects = static_cast<uint8_t>(Msg_GetByte());
  }
  if (bits & E5_ALPHA) s->alpha = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_SCALE) s->scale = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_COLORMAP) s->colormap = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E5_ATTACHMENT) {
    s->tag_entity = static_cast<uint16_t>(Msg_GetShort());
    s->tagindex = static_cast<uint8_t>(Msg_GetByte());
  }
  if (bits & E5_LIGHT) {
    for (uint16_t& l : s->light) l = static_cast<uint16_t>(Msg_GetShort());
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
  // Set last because the E5_FULL reset also replaces the number.
  s->number = static_cast<uint16_t>(number);
}

// Reads entities until the end marker or a read error. movesequence is not touched for protocols
// that leave it out, and highest is only ever raised, so the caller must set both beforehand.
void EntityFrame5_ReadFrame(EntityState* states, int capacity, ProtocolVersion protocol, int* framenum,
                            int* movesequence, int* highest) {
  *framenum = Msg_GetLong();
  if (EntityFrame5_CarriesMoveSequence(protocol)) *movesequence = Msg_GetLong();
  // Updates for numbers at or past capacity are decoded into this spare state, which keeps the
  // read position right for the entities after them.
  static EntityState dropped;
  for (;;) {
    int value = Msg_GetShort();
    // The mask makes the comparison hold whether or not the short was sign-extended.
    if (msg_read.badread || (value & 0xFFFF) == 0x8000) return;
    int number = value & 0x7FFF;
    // Keeps one past the highest number seen, counting those that went to the spare state.
    if (number + 1 > *highest) *highest = number + 1;
    EntityState5_ReadUpdate(value, number < capacity ? &states[number] : &dropped);
  }
}
