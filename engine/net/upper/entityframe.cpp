// Entity frame database of NF1 to NF3: the change bits and encoding of one
// entity update (shared with NF4), the ring of frames sent or received
// since the last acknowledgement that both ends keep to rebuild the same
// delta base, and the server's frame writer, which stops at the datagram's
// size limit and stores exactly what the client will hold.
#include "net/upper/entityframe.h"
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "net/upper/net_upper.h"
#include "vm/vm.h"

// Turns the difference between two entity states into a bit mask followed by the changed fields,
// and reads such fields back in the same order. The database keeps each frame as a range of
// running indices into one ring of entity states. To send a frame, the writer fetches the last
// acknowledged one as delta base, merges it with the current states by entity number, and adds the
// result to the ring for later deltas. An acknowledgement sets the next base and drops older
// frames. Entities whose SendEntity field is set in the running program are left out. The merge
// needs its states in ascending entity number.
bool EntityFrame_SentByProgram(int number) {
  VmInstance* prog = prvm_current;
  if (!prog || prog->fieldoffsets.SendEntity < 0 || number < 0 || number >= prog->num_edicts) return false;
  return prog->edicts[number].fields[prog->fieldoffsets.SendEntity].i != 0;
}

// For debug output: a missing program, field, entity or name gives the placeholder text, so the
// result can be printed without a null check.
const char* EntityFrame_ClassName(int number) {
  VmInstance* prog = prvm_current;
  if (!prog || prog->fieldoffsets.classname < 0 || number < 0 || number >= prog->num_edicts)
    return "(no classname)";
  const char* name = PRVM_GetString(prog->edicts[number].fields[prog->fieldoffsets.classname].i);
  return name && name[0] ? name : "(no classname)";
}

// Asked for every entity written: the variable is looked up once it exists.
int EntityFrame_DebugLevel() {
  static Cvar* level;
  if (!level) level = Cvar_Lookup("developer_networkentities");
  return level ? level->integer : 0;
}

// ---- one update ----

static int AngleByte(float angle) { return static_cast<int>(angle * 256.0f / 360.0f) & 255; }

// Returns 0 when nothing worth sending differs, otherwise the mask with its continuation bits
// already set.
uint32_t EntityState_ChangedBits(const EntityState* o, const EntityState* n) {
  // An entity the other side does not hold is compared with the defaults, the same base a new
  // entity starts from.
  if (o->active != 1) o = &defaultstate;
  uint32_t bits = 0;
  for (int k = 0; k < 3; k++) {
    // Movement of up to 1/256 unit on an axis is not sent. It is not lost as long as the caller
    // keeps the old state as base, since the difference then grows until it passes the limit.
    if (std::fabs(n->origin[k] - o->origin[k]) > 1.0f / 256.0f) bits |= E_ORIGIN1 << k;
    // Angles are compared as the byte that goes out: 90 degrees is 64, -90 is 192, and 360 wraps
    // to 0, so going from 0 to 360 sends nothing.
    if (AngleByte(n->angles[k]) != AngleByte(o->angles[k])) bits |= E_ANGLE1 << k;
  }
  // 16-bit values are sent by halves. A model index going from 256 to 257 sets only the low bit;
  // from 255 to 256 both bytes change and both bits are set.
  if ((n->modelindex ^ o->modelindex) & 0x00FF) bits |= E_MODEL;
  if ((n->modelindex ^ o->modelindex) & 0xFF00) bits |= E_MODELHIGH;
  if ((n->frame ^ o->frame) & 0x00FF) bits |= E_FRAME;
  if ((n->frame ^ o->frame) & 0xFF00) bits |= E_FRAMEHIGH;
  // Only the low 16 bits of effects are compared and sent.
  if ((n->effects ^ o->effects) & 0x00FF) bits |= E_EFFECTS;
  if ((n->effects ^ o->effects) & 0xFF00) bits |= E_EFFECTSHIGH;
  if (n->colormap != o->colormap) bits |= E_COLORMAP;
  if (n->skin != o->skin) bits |= E_SKIN;
  if (n->alpha != o->alpha) bits |= E_ALPHA;
  if (n->scale != o->scale) bits |= E_SCALE;
  if (n->glowsize != o->glowsize) bits |= E_GLOWSIZE;
  if (n->glowcolor != o->glowcolor) bits |= E_GLOWCOLOR;
  if (n->flags != o->flags) bits |= E_RENDERFLAGS;
  if (n->tag_entity != o->tag_entity || n->tagindex != o->tagindex) bits |= E_TAGATTACHMENT;
  if (memcmp(n->light, o->light, sizeof(n->light))) bits |= E_LIGHT;
  if (n->lightstyle != o->lightstyle) bits |= E_LIGHTSTYLE;
  if (n->lightpflags != o->lightpflags) bits |= E_LIGHTPFLAGS;
  if (!bits) return 0;
  // The order from the highest byte down matters: each continuation bit lies in the byte below the
  // one it announces, so setting E_MORE3 makes the next test see a third byte, and so on down to
  // the first.
  if (bits > 0xFFFFFF) bits |= E_MORE3;
  if (bits & 0xFF0000) bits |= E_MORE2;
  if (bits & 0xFF00) bits |= E_MORE1;
  return bits;
}

// Writes an update if n is active, a removal if only o is, and nothing if neither is or nothing
// changed. The order of fields must match EntityState_ReadFields exactly, as the message carries
// no field names or lengths.
void EntityState_WriteUpdate(const EntityState* n, SizeBuffer* msg, const EntityState* o, ProtocolVersion protocol) {
  int start = msg->cursize;
  if (n->active == 1) {
    uint32_t bits = EntityState_ChangedBits(o, n);
    if (!bits) return;
    const bool nf2 = protocol == PROTOCOL_NF2;
    Msg_PutShort(msg, n->number);
    Msg_PutByte(msg, bits & 0xFF);
    if (bits & E_MORE1) Msg_PutByte(msg, (bits >> 8) & 0xFF);
    if (bits & E_MORE2) Msg_PutByte(msg, (bits >> 16) & 0xFF);
    if (bits & E_MORE3) Msg_PutByte(msg, (bits >> 24) & 0xFF);
    // The flags go before the origin here because RENDER_LOWPRECISION decides how the origin is
    // encoded. NF2 always uses 16-bit coordinates, so its flags can follow later, after the glow
    // colour.
    if (!nf2 && (bits & E_RENDERFLAGS)) Msg_PutByte(msg, n->flags);
    // The reader knows the new flags by now (or they did not change).
    const bool shortorigin = nf2 || (n->flags & RENDER_LOWPRECISION);
    for (int k = 0; k < 3; k++) {
      if (!(bits & (E_ORIGIN1 << k))) continue;
      if (shortorigin)
        Msg_PutCoord16(msg, n->origin[k]);
      else
        Msg_PutFloat(msg, n->origin[k]);
    }
    for (int k = 0; k < 3; k++)
      if (bits & (E_ANGLE1 << k)) Msg_PutAngle8(msg, n->angles[k]);
    if (bits & E_MODEL) Msg_PutByte(msg, n->modelindex & 0xFF);
    if (bits & E_MODELHIGH) Msg_PutByte(msg, (n->modelindex >> 8) & 0xFF);
    if (bits & E_FRAME) Msg_PutByte(msg, n->frame & 0xFF);
    if (bits & E_FRAMEHIGH) Msg_PutByte(msg, (n->frame >> 8) & 0xFF);
    if (bits & E_EFFECTS) Msg_PutByte(msg, static_cast<int>(n->effects & 0xFF));
    if (bits & E_EFFECTSHIGH) Msg_PutByte(msg, static_cast<int>((n->effects >> 8) & 0xFF));
    if (bits & E_COLORMAP) Msg_PutByte(msg, n->colormap);
    if (bits & E_SKIN) Msg_PutByte(msg, n->skin);
    if (bits & E_ALPHA) Msg_PutByte(msg, n->alpha);
    if (bits & E_SCALE) Msg_PutByte(msg, n->scale);
    if (bits & E_GLOWSIZE) Msg_PutByte(msg, n->glowsize);
    if (bits & E_GLOWCOLOR) Msg_PutByte(msg, n->glowcolor);
    if (nf2 && (bits & E_RENDERFLAGS)) Msg_PutByte(msg, n->flags);
    if (bits & E_TAGATTACHMENT) {
      Msg_PutShort(msg, n->tag_entity);
      Msg_PutByte(msg, n->tagindex);
    }
    if (bits & E_LIGHT)
      for (uint16_t l : n->light) Msg_PutShort(msg, l);
    if (bits & E_LIGHTSTYLE) Msg_PutByte(msg, n->lightstyle);
    if (bits & E_LIGHTPFLAGS) Msg_PutByte(msg, n->lightpflags);
  } else if (o->active == 1) {
    // The top bit of the entity number marks a removal: entity 5 goes out as 0x8005. Real numbers
    // therefore have to stay below 0x8000.
    Msg_PutShort(msg, o->number | 0x8000);
  } else {
    return;
  }
  if (EntityFrame_DebugLevel() > 1)
    Con_PrintFormat("sent entity update of size %d for a %s\n", msg->cursize - start,
                    EntityFrame_ClassName(n->active == 1 ? n->number : o->number));
}

// Reads one to four bytes, lowest first, going on while the top bit of the last byte is set: 0x81
// then 0x02 gives 0x0281. A message that ends early yields the bits read so far.
uint32_t EntityState_ReadBitMask() {
  uint32_t bits = 0;
  for (int i = 0; i < 4; i++) {
    int byte = Msg_GetByte();
    if (byte < 0) break;
    bits |= static_cast<uint32_t>(byte) << (8 * i);
    if (!(byte & 0x80)) break;
  }
  return bits;
}

// Overwrites only the fields named in bits, so s must already hold the delta base, or the defaults
// for a new entity.
void EntityState_ReadFields(EntityState* s, uint32_t bits, ProtocolVersion protocol) {
  const bool nf2 = protocol == PROTOCOL_NF2;
  // Each helper replaces one byte and keeps the rest: for 0x0123, low with 0x45 gives 0x0145 and
  // high with 0x02 gives 0x0223. A half that was not sent thus keeps its old value.
  const auto low = [](uint32_t value, int byte) { return (value & ~0xFFu) | static_cast<uint32_t>(byte & 0xFF); };
  const auto high = [](uint32_t value, int byte) {
    return (value & ~0xFF00u) | (static_cast<uint32_t>(byte & 0xFF) << 8);
  };
  if (!nf2 && (bits & E_RENDERFLAGS)) s->flags = static_cast<uint8_t>(Msg_GetByte());
  // Uses the flags just read, or those of the base if they were not sent, which is the same value
  // the writer tested.
  const bool shortorigin = nf2 || (s->flags & RENDER_LOWPRECISION);
  for (int k = 0; k < 3; k++)
    if (bits & (E_ORIGIN1 << k)) s->origin[k] = shortorigin ? Msg_GetCoord16() : Msg_GetFloat();
  for (int k = 0; k < 3; k++)
    if (bits & (E_ANGLE1 << k)) s->angles[k] = Msg_GetAngle8();
  if (bits & E_MODEL) s->modelindex = static_cast<uint16_t>(low(s->modelindex, Msg_GetByte()));
  if (bits & E_MODELHIGH) s->modelindex = static_cast<uint16_t>(high(s->modelindex, Msg_GetByte()));
  if (bits & E_FRAME) s->frame = static_cast<uint16_t>(low(s->frame, Msg_GetByte()));
  if (bits & E_FRAMEHIGH) s->frame = static_cast<uint16_t>(high(s->frame, Msg_GetByte()));
  if (bits & E_EFFECTS) s->effects = low(s->effects, Msg_GetByte());
  if (bits & E_EFFECTSHIGH) s->effects = high(s->effects, Msg_GetByte());
  if (bits & E_COLORMAP) s->colormap = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E_SKIN) s->skin = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E_ALPHA) s->alpha = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E_SCALE) s->scale = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E_GLOWSIZE) s->glowsize = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E_GLOWCOLOR) s->glowcolor = static_cast<uint8_t>(Msg_GetByte());
  if (nf2 && (bits & E_RENDERFLAGS)) s->flags = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E_TAGATTACHMENT) {
    s->tag_entity = static_cast<uint16_t>(Msg_GetShort());
    s->tagindex = static_cast<uint8_t>(Msg_GetByte());
  }
  if (bits & E_LIGHT)
    for (uint16_t& l : s->light) l = static_cast<uint16_t>(Msg_GetShort());
  if (bits & E_LIGHTSTYLE) s->lightstyle = static_cast<uint8_t>(Msg_GetByte());
  if (bits & E_LIGHTPFLAGS) s->lightpflags = static_cast<uint8_t>(Msg_GetByte());
}

// ---- the database ----

EntityFrameDatabase* EntityFrame_AllocDatabase(MemPool* pool) {
  return static_cast<EntityFrameDatabase*>(MEM_ALLOC(pool, sizeof(EntityFrameDatabase)));
}

void EntityFrame_FreeDatabase(EntityFrameDatabase* d) {
  if (d) MEM_FREE(d);
}

// Everything but the frame numbering goes: a server that restarted its
// numbers would send frames the client's database refuses as out of
// sequence, and then delta bases the client never stored.
void EntityFrame_ClearDatabase(EntityFrameDatabase* d) {
  int latest = d->latestframe;
  d->numframes = 0;
  d->ackframenum = 0;
  memset(d->eye, 0, sizeof(d->eye));
  memset(d->frames, 0, sizeof(d->frames));
  d->latestframe = latest;
}

// True if the new frame would overwrite ring entries of the oldest stored frame or exceed the
// frame table. An empty database is never full, so callers must bound numentities themselves.
static bool HistoryFull(const EntityFrameDatabase* d, int numentities) {
  if (!d->numframes) return false;
  int64_t span = static_cast<int64_t>(d->frames[d->numframes - 1].endentity) - d->frames[0].firstentity + numentities;
  return span > MAX_ENTITY_DATABASE || d->numframes >= MAX_ENTITY_HISTORY;
}

// Appends a frame, first emptying the database if it has no room. A negative or oversized count,
// or a frame number not above the stored ones, leaves the frame out.
void EntityFrame_AddFrame(EntityFrameDatabase* d, const float eye[3], int framenum, int numentities,
                          const EntityState* entitydata) {
  memcpy(d->eye, eye, sizeof(d->eye));
  if (numentities < 0 || numentities > MAX_ENTITY_DATABASE) return;
  if (HistoryFull(d, numentities)) EntityFrame_ClearDatabase(d);
  int previous = -1000;
  // Runs one step past the stored frames so that the new number goes through the same ascending
  // check.
  for (int i = 0; i <= d->numframes; i++) {
    int number = i < d->numframes ? d->frames[i].framenum : framenum;
    if (number <= previous) {
      if (i == d->numframes)
        Con_PrintText("EntityFrame_AddFrame: tried to add out of sequence frame to database\n");
      else
        Con_PrintText("EntityFrame_AddFrame: out of sequence frames in database\n");
      return;
    }
    previous = number;
  }
  // Running indices move back by whole rings long before they could
  // overflow; ring positions stay where they were.
  if (d->numframes && d->frames[0].firstentity >= (1 << 30)) {
    // Rounded down to a multiple of the ring size, which must be a power of two for this mask.
    // Subtracting a multiple leaves every index & (MAX_ENTITY_DATABASE - 1) as it was, so no
    // entity data has to move.
    int32_t shift = d->frames[0].firstentity & ~(MAX_ENTITY_DATABASE - 1);
    for (int i = 0; i < d->numframes; i++) {
      d->frames[i].firstentity -= shift;
      d->frames[i].endentity -= shift;
    }
  }
  EntityFrameInfo* info = &d->frames[d->numframes];
  info->framenum = framenum;
  // Frames lie back to back: each starts where the one before it ended. HistoryFull relies on this
  // when it measures the span from first to last.
  info->firstentity = d->numframes ? d->frames[d->numframes - 1].endentity : 0;
  info->endentity = info->firstentity + numentities;
  int position = info->firstentity & (MAX_ENTITY_DATABASE - 1);
  // The copy is split where the ring ends: 30 entities starting 10 places before the end put 10
  // there and the other 20 at the start.
  int first = numentities < MAX_ENTITY_DATABASE - position ? numentities : MAX_ENTITY_DATABASE - position;
  if (first > 0) memcpy(&d->entitydata[position], entitydata, sizeof(EntityState) * static_cast<size_t>(first));
  if (numentities > first)
    memcpy(d->entitydata, entitydata + first, sizeof(EntityState) * static_cast<size_t>(numentities - first));
  d->numframes++;
}

// Keeps the acknowledged frame itself, since it is the next delta base: with 5, 6 and 7 stored,
// acknowledging 6 drops only 5. If the number is not stored, the next fetch fails and the server
// sends a full frame.
void EntityFrame_AckFrame(EntityFrameDatabase* d, int framenum) {
  d->ackframenum = framenum;
  if (!d->numframes || framenum <= d->frames[0].framenum) return;
  int drop = 0;
  while (drop < d->numframes && d->frames[drop].framenum < framenum) drop++;
  d->numframes -= drop;
  memmove(d->frames, d->frames + drop, sizeof(EntityFrameInfo) * static_cast<size_t>(d->numframes));
}

// Copies the frame out of the ring into a plain array. On failure f has frame number -1 and no
// entities, which serves the writer as an empty delta base.
bool EntityFrame_FetchFrame(EntityFrameDatabase* d, int framenum, EntityFrame* f) {
  f->framenum = -1;
  f->numentities = 0;
  f->firstentity = f->endentity = 0;
  memset(f->eye, 0, sizeof(f->eye));
  for (int i = 0; i < d->numframes; i++) {
    const EntityFrameInfo* info = &d->frames[i];
    if (info->framenum != framenum) continue;
    f->framenum = framenum;
    f->firstentity = info->firstentity;
    f->endentity = info->endentity;
    f->numentities = info->endentity - info->firstentity;
    memcpy(f->eye, d->eye, sizeof(f->eye));
    for (int e = 0; e < f->numentities; e++)
      f->entitydata[e] = d->entitydata[(info->firstentity + e) & (MAX_ENTITY_DATABASE - 1)];
    return true;
  }
  return false;
}

// ---- the server's writer ----

enum : int { FRAME_HEADER_SIZE = 1 + 4 + 4 + 12, FRAME_END_SIZE = 2 };

// Returns false, with no frame number used up, if even an empty frame would not fit: header and
// end marker take 21 + 2 bytes. Otherwise it writes a valid frame, perhaps with some changes left
// for later ones.
bool EntityFrame_WriteFrame(SizeBuffer* msg, int maxsize, EntityFrameDatabase* d, int numstates,
                            const EntityState* const* states, int viewentity, ProtocolVersion protocol) {
  if (msg->cursize + FRAME_HEADER_SIZE + FRAME_END_SIZE > maxsize) return false;
  int framenum = d->latestframe + 1;
  d->latestframe = framenum;
  float eye[3] = {0, 0, 0};
  // The eye is the view entity's origin raised by 22, or stays zero if that entity is not among
  // the states.
  for (int i = 0; i < numstates; i++)
    if (states[i]->number == viewentity) {
      memcpy(eye, states[i]->origin, sizeof(eye));
      eye[2] += 22;
      break;
    }
  // Done before the delta base is fetched: after a clear the fetch finds nothing, so this frame
  // goes out against the defaults instead of a base that has just been dropped.
  if (HistoryFull(d, numstates)) EntityFrame_ClearDatabase(d);
  EntityFrame* delta = &d->deltaframe;
  EntityFrame_FetchFrame(d, d->ackframenum, delta);

  Msg_PutByte(msg, svc_entities);
  Msg_PutLong(msg, delta->framenum);
  Msg_PutLong(msg, framenum);
  for (float v : eye) Msg_PutFloat(msg, v);

  // The frame as the client will rebuild it: what is written, what it
  // carries over unchanged, and past a stop the rest of the delta base.
  EntityFrame* built = &d->framedata;
  built->numentities = 0;
  // Holds back two bytes so that the end marker still fits after a stop.
  int limit = maxsize - FRAME_END_SIZE;
  int next = 0;  // first delta entity not yet passed
  bool stopped = false;
  auto removal_fits = [&] { return msg->cursize + 2 <= limit; };
  for (int i = 0; i < numstates && !stopped; i++) {
    const EntityState* n = states[i];
    // If the delta base still holds this entity, it is not matched here and is removed when the
    // merge passes its number.
    if (EntityFrame_SentByProgram(n->number)) continue;
    // Base entities numbered below the current state no longer exist in the new frame. With 3, 5
    // and 8 in the base and 8 next in the states, 3 and 5 are removed first.
    while (next < delta->numentities && delta->entitydata[next].number < n->number) {
      if (!removal_fits()) {
        stopped = true;
        break;
      }
      EntityState_WriteUpdate(&defaultstate, msg, &delta->entitydata[next], protocol);
      next++;
    }
    if (stopped) break;
    const bool hasold = next < delta->numentities && delta->entitydata[next].number == n->number;
    const EntityState* o = hasold ? &delta->entitydata[next] : &defaultstate;
    // The update is built aside because its size is known only once encoded, and half an update
    // must never reach the message. With every field present it takes 47 bytes, well within the
    // buffer.
    unsigned char scratch[128];
    SizeBuffer update = {0, 0, scratch, sizeof(scratch), 0};
    EntityState_WriteUpdate(n, &update, o, protocol);
    if (msg->cursize + update.cursize > limit) {
      // next has not moved on, so the old state of this entity, if any, is carried over below
      // along with the rest.
      stopped = true;
      break;
    }
    SZ_Append(msg, scratch, update.cursize);
    if (hasold) next++;
    if (!update.cursize && !hasold) continue;  // nothing the client could hold
    // An unwritten entity stays exactly what the client keeps, so changes
    // too small to send add up until they are sent.
    built->entitydata[built->numentities] = update.cursize ? *n : *o;
    built->entitydata[built->numentities].number = n->number;
    built->entitydata[built->numentities].active = 1;
    built->numentities++;
  }
  if (!stopped) {
    // States are used up, so whatever is left in the base has gone. Removals that do not fit stay
    // in the built frame and are tried again in a later one.
    for (; next < delta->numentities && removal_fits(); next++)
      EntityState_WriteUpdate(&defaultstate, msg, &delta->entitydata[next], protocol);
  }
  // Whatever was neither updated nor removed is still held by the client. These numbers are all
  // above those already built, so the stored frame stays in ascending order for the next merge.
  for (; next < delta->numentities; next++) built->entitydata[built->numentities++] = delta->entitydata[next];
  // Ends the entity list, in the place where the next entity number would stand.
  Msg_PutShort(msg, 0xFFFF);
  EntityFrame_AddFrame(d, eye, framenum, built->numentities, built->entitydata);
  return true;
}
