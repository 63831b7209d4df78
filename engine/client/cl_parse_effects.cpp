// Readers of the server messages that start sounds, set baselines, place
// static entities, start effects and temporary entities, the beam list, and
// the interpolation step every entity reader runs on a new state.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/cl_parse_local.h"
#include "core/console.h"
#include "core/matrix.h"
#include "core/msg.h"
#include "effects/effects.h"
#include "host/host.h"
#include "host/palette.h"
#include "csprogs/csprogs.h"
#include "model/model.h"
#include "server/server.h"
#include "sound/sound.h"

// ---------------------------------------------------------------------------
// Sounds.

// The MW form: entity, channel and the optional bytes packed in one short.
static bool CL_ReadMWSoundStart(int* volume, float* attenuation, int* entity, int* channel, int* sound) {
  // One unsigned short carries the fixed part: bit 15 announces a volume byte, bit 14 an
  // attenuation byte in 64ths, bits 3 to 12 hold the entity and bits 0 to 2 the channel. For
  // example 0x8029 is entity 5, channel 1, with a volume byte to follow and the attenuation left
  // at 1.
  const int v = CL_ReadUShort();
  // The message ended before the header. The caller still returns true, because the bad-read flag
  // is already set and the command loop reports it.
  if (v < 0) return false;
  *volume = (v & 0x8000) ? Msg_GetByte() : 255;
  *attenuation = (v & 0x4000) ? Msg_GetByte() / 64.0f : 1.0f;
  *entity = (v >> 3) & 1023;
  *channel = v & 7;
  *sound = Msg_GetByte();
  // The optional bytes and the sound number may have failed too; the caller tests for that once it
  // has also read the origin.
  return true;
}

// Decodes one sound start, in the packed MW form or the mask form, then offers it to the client
// program and starts it here when the program does not take it. The whole payload is read before
// any value is judged, so a rejected sound still leaves the reader at the next command and the
// result stays true.
bool CL_ParseStartSoundPacket(bool large) {
  const ProtocolVersion p = cls.protocol;
  if (p == PROTOCOL_MW) {
    int volume, entity, channel, sound;
    float attenuation, origin[3];
    if (!CL_ReadMWSoundStart(&volume, &attenuation, &entity, &channel, &sound)) return true;
    Msg_GetVector(origin, p);
    if (CL_ReadFailed()) return true;
    // When no room can be made for the entity, the sound is dropped but the message goes on.
    if (!CL_ExpandEntities(entity)) return true;
    const float level = volume / 255.0f;
    if (!CL_VM_OfferSound(entity, channel, sound, level, attenuation, origin))
      S_StartEntitySound(entity, channel, cl.sound_table[sound], origin, level, attenuation);
    return true;
  }
  // The mask tells which optional parts follow: 0x1 a volume byte, 0x2 an attenuation byte in
  // 64ths, 0x8 separate entity and channel fields, 0x10 a two-byte sound number. Absent parts mean
  // full volume (255) and attenuation 1.
  const int mask = Msg_GetByte();
  int volume = (mask & 0x1) ? Msg_GetByte() : 255;
  const float attenuation = (mask & 0x2) ? Msg_GetByte() / 64.0f : 1.0f;
  int entity, channel;
  if (mask & 0x8) {
    entity = CL_ReadUShort();
    channel = Msg_GetByte();
  } else {
    // The compact form shares 16 bits: 13 for the entity, 3 for the channel. 0x0123 (291) is
    // entity 36, channel 3.
    const int v = CL_ReadUShort();
    entity = v >> 3;
    channel = v & 7;
  }
  // Two of the protocols send wide sound numbers whatever the mask says. Picking the wrong width
  // would shift the origin and every later command in the message.
  const bool wide = large || (mask & 0x10) || p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
  const int sound = wide ? CL_ReadUShort() : Msg_GetByte();
  float origin[3];
  Msg_GetVector(origin, p);
  // This test has to come before the range checks: a failed read gives -1, which would pass both
  // upper bounds below and then index the sound table.
  if (CL_ReadFailed()) return true;
  if (sound >= MAX_SOUNDS) {
    Con_PrintFormat("CL_ParseStartSoundPacket: sound_num (%i) >= MAX_SOUNDS (%i)\n", sound, MAX_SOUNDS);
    return true;
  }
  if (entity >= MAX_EDICTS) {
    Con_PrintFormat("CL_ParseStartSoundPacket: ent = %i", entity);
    return true;
  }
  // Unlike the two range checks above, a failed expansion drops the sound without printing a line
  // here.
  if (!CL_ExpandEntities(entity)) return true;
  const float level = volume / 255.0f;
  if (!CL_VM_OfferSound(entity, channel, sound, level, attenuation, origin))
    S_StartEntitySound(entity, channel, cl.sound_table[sound], origin, level, attenuation);
  return true;
}

// Reads a sound fixed to a place in the level. The attenuation byte is handed on unscaled, whereas
// CL_ParseStartSoundPacket divides its own by 64.
bool CL_ParseStaticSound(bool large) {
  float origin[3];
  Msg_GetVector(origin, cls.protocol);
  const int sound = large || cls.protocol == PROTOCOL_ULVENNAALT2 ? CL_ReadUShort() : Msg_GetByte();
  const int volume = Msg_GetByte();
  const int attenuation = Msg_GetByte();
  // A cut message and a sound number outside the table are both dropped silently, after the full
  // payload has been read.
  if (CL_ReadFailed() || sound >= MAX_SOUNDS) return true;
  S_StaticSound(cl.sound_table[sound], origin, volume / 255.0f, static_cast<float>(attenuation));
  return true;
}

// ---------------------------------------------------------------------------
// Baselines and static entities.

void CL_ParseBaseline(ClientEntity* entity, bool large) {
  // Starting from defaultstate gives every field the message does not carry, such as effects, its
  // default instead of what the slot held before. No read is checked here; a caller that acts on
  // the result at once has to ask CL_ReadFailed first, as CL_ParseStatic does.
  EntityState* s = &entity->baseline;
  *s = defaultstate;
  s->active = 1;
  const ProtocolVersion p = cls.protocol;
  const bool ulvenna = p == PROTOCOL_ULVENNAALT || p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
  // Model and frame come in three widths: both as shorts in the large form, a short and a byte in
  // the three protocols named above, and two bytes otherwise.
  if (large) {
    s->modelindex = static_cast<uint16_t>(CL_ReadUShort());
    s->frame = static_cast<uint16_t>(CL_ReadUShort());
  } else if (ulvenna) {
    s->modelindex = static_cast<uint16_t>(CL_ReadUShort());
    s->frame = static_cast<uint16_t>(Msg_GetByte());
  } else {
    s->modelindex = static_cast<uint16_t>(Msg_GetByte());
    s->frame = static_cast<uint16_t>(Msg_GetByte());
  }
  s->colormap = static_cast<uint8_t>(Msg_GetByte());
  s->skin = static_cast<uint8_t>(Msg_GetByte());
  // Coordinates and angles alternate on the wire, one pair for each axis, so this cannot be split
  // into a loop for the origin and another for the angles.
  for (int k = 0; k < 3; k++) {
    s->origin[k] = Msg_GetCoord(p);
    s->angles[k] = Msg_GetAngle(p);
  }
  // Both states become the baseline, so nothing from the slot's earlier use remains to be compared
  // or interpolated from.
  entity->previous = entity->current = *s;
}

// Fills the next free row of the static entity list and sets up its render entity once. The row is
// claimed by raising the count, which happens after the payload has proved complete and the model
// index non-zero; until then the row stays free for the next static.
bool CL_ParseStatic(bool large) {
  // A full list is the one case that abandons the message, and it is tested before any of the
  // payload is read.
  if (!cl.static_entities || cl.static_entity_count >= cl.static_entity_capacity) {
    Host_RaiseError("Too many static entities");
    return false;
  }
  ClientEntity* entity = &cl.static_entities[cl.static_entity_count];
  // The row may hold leftovers of an earlier static that was read but not kept, so it is cleared
  // first.
  memset(entity, 0, sizeof(*entity));
  CL_ParseBaseline(entity, large);
  const EntityState& s = entity->baseline;
  if (CL_ReadFailed()) return true;
  // Index 0 means no model. The payload is already consumed, so the entity is skipped and parsing
  // goes on.
  if (s.modelindex == 0) {
    if (developer.integer)
      Con_DevPrintFormat("svc_parsestatic: static entity without model at %f %f %f\n", s.origin[0], s.origin[1],
                         s.origin[2]);
    return true;
  }
  cl.static_entity_count++;
  RenderEntity* r = &entity->render;
  r->model = CL_ModelForIndex(s.modelindex);
  r->frame_groups[0].frame = s.frame;
  r->frame_groups[0].lerp = 1;
  // The animation start lies at random between -10 and -1 (a random value of 0 gives -10, RAND_MAX
  // gives -1), so several statics with the same model do not animate in step.
  r->frame_groups[0].start = -10.0 + 9.0 * (std::rand() / static_cast<double>(RAND_MAX));
  r->skin = s.skin;
  r->effects = s.effects;
  r->alpha = 1;
  r->allow_decals = true;
  Matrix4_CreateFromOriginAnglesScale(&r->matrix, s.origin[0], s.origin[1], s.origin[2], s.angles[0], s.angles[1],
                                      s.angles[2], 1);
  CL_PrepareRenderEntity(r);
  return true;
}

// ---------------------------------------------------------------------------
// Interpolation state of a new entity state.

static float CL_LengthSquared(const float a[3], const float b[3]) {
  float sum = 0;
  for (int k = 0; k < 3; k++) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return sum;
}

// Puts both ends of the interpolation at the current state with a duration of 0, so the entity
// appears at its new place instead of gliding there.
static void CL_SnapLerp(ClientEntity* e) {
  e->lerp_duration = 0;
  e->lerp_start = static_cast<float>(cl.mtime[1]);
  memcpy(e->old_origin, e->current.origin, sizeof(e->old_origin));
  memcpy(e->new_origin, e->current.origin, sizeof(e->new_origin));
  memcpy(e->old_angles, e->current.angles, sizeof(e->old_angles));
  memcpy(e->new_angles, e->current.angles, sizeof(e->new_angles));
}

// Begins a new stretch from the last target to the current state. The duration is held between 0
// and 0.1 seconds: a gap of 0.25 is played as 0.1, so a late update does not turn into slow
// motion.
static void CL_AdvanceLerp(ClientEntity* e, double start, double duration) {
  e->lerp_duration = static_cast<float>(duration < 0 ? 0 : duration > 0.1 ? 0.1 : duration);
  e->lerp_start = static_cast<float>(start);
  // The old ends must be taken from the new ones before those are overwritten below; in the other
  // order both ends would be equal and the motion would be lost.
  memcpy(e->old_origin, e->new_origin, sizeof(e->old_origin));
  memcpy(e->old_angles, e->new_angles, sizeof(e->old_angles));
  memcpy(e->new_origin, e->current.origin, sizeof(e->new_origin));
  memcpy(e->new_angles, e->current.angles, sizeof(e->new_angles));
}

// Decides how a freshly read state follows the one before it. The cases are tried in order and the
// first match wins: a new or changed entity, a restarted animation, a jump, stepped movement, then
// plain movement. It expects previous and current to be filled in already and the lerp fields
// still to describe the last stretch.
void CL_ShiftEntityLerpStates(ClientEntity* e) {
  const EntityState& cur = e->current;
  const EntityState& prev = e->previous;
  // Distances are squared and measured from the last lerp target, not from the previous state, so
  // they must be taken before CL_SnapLerp or CL_AdvanceLerp moves that target.
  const float dO = CL_LengthSquared(cur.origin, e->new_origin);
  const float dA = CL_LengthSquared(cur.angles, e->new_angles);
  FrameGroupWeight* groups = e->render.frame_groups;
  // The effects bit is compared by XOR: a flip in either direction is the signal, and a state that
  // repeats the same bit does not trigger it again.
  if (prev.active != 1 || prev.modelindex != cur.modelindex || ((prev.effects ^ cur.effects) & 0x200000)) {
    // True when the flipped bit alone led here. The entity is then the same one in another place,
    // so its shader time and muzzle flash carry on.
    const bool teleport = prev.active == 1 && prev.modelindex == cur.modelindex;
    CL_SnapLerp(e);
    // Both groups get the same frame, weighted 1 and 0, so there is no older pose to blend from.
    groups[0] = {cur.frame, 1, cl.time};
    groups[1] = {cur.frame, 0, cl.time};
    if (!teleport) {
      e->render.shader_time = cl.time;
      e->muzzle_flash = 0;
    }
    e->trail_enabled = false;
  } else if ((prev.effects ^ cur.effects) & 0x100000) {
    // The running animation moves to the second group at full weight and the new one enters at
    // weight 0, so even a restart of the same frame number blends from the old pose. The first
    // group must be copied before it is replaced. The lerp ends are not touched in this case.
    groups[1] = groups[0];
    groups[1].lerp = 1;
    groups[0] = {cur.frame, 0, cl.time};
  } else if (dO > 1000000.0f || (cl.angles_fixed[0] && !cl.angles_fixed[1]) || prev.tagindex != cur.tagindex ||
             prev.tag_entity != cur.tag_entity) {
    // Reached by a move of more than 1000 units (1000000 squared), by view angles fixed in this
    // update but not in the one before, or by a change of tag or of the entity it is attached to.
    // Gliding across such a change would draw the entity where it never was.
    CL_SnapLerp(e);
    e->trail_enabled = false;
  } else if (cur.flags & RENDER_STEP) {
    // Stepped entities begin a new stretch when they have really moved, and it lasts as long as
    // the time since the last one began: a step at 3.05 after one at 3.0 is spread over 0.05
    // seconds. A state without movement leaves the running stretch alone.
    if (dO + dA > 0.01f) CL_AdvanceLerp(e, cl.mtime[1], cl.mtime[1] - e->lerp_start);
  } else {
    // In a local game without the fixed frame rate the duration is 0, so the entity stands at its
    // newest state without delay.
    const bool local_unfixed = cl.is_local_game && !sv_fixedframeratesingleplayer.integer;
    CL_AdvanceLerp(e, prev.time, local_unfixed ? 0 : cur.time - prev.time);
  }
  // This comes after the cases because the first of them clears the flash; set earlier, it would
  // be lost on a new entity.
  if (cur.effects & EF_MUZZLEFLASH) e->muzzle_flash = 1;
}

// ---------------------------------------------------------------------------
// Effects.

bool CL_ParseEffectMessage(bool wide) {
  // The wide form widens the model and the start frame; the frame count and the rate are single
  // bytes in both forms.
  float origin[3];
  Msg_GetVector(origin, cls.protocol);
  const int model = wide ? CL_ReadUShort() : Msg_GetByte();
  const int start = wide ? CL_ReadUShort() : Msg_GetByte();
  const int count = Msg_GetByte();
  const int rate = Msg_GetByte();
  if (!CL_ReadFailed()) CL_Effect(origin, model, start, count, static_cast<float>(rate));
  return true;
}

bool CL_ParseTrailParticles() {
  int entity = CL_ReadUShort();
  const int effect = CL_ReadUShort();
  float start[3], end[3];
  Msg_GetVector(start, cls.protocol);
  Msg_GetVector(end, cls.protocol);
  if (CL_ReadFailed()) return true;
  // An entity number out of range does not cost the trail: it becomes 0, and the effect is then
  // emitted without an owner.
  if (entity >= MAX_EDICTS) entity = 0;
  if (!CL_ExpandEntities(entity)) return true;
  const float zero[3] = {0, 0, 0};
  // The length of the trail serves as the effect's count: from (0,0,0) to (3,4,0) it is 5.
  const float distance = std::sqrt(CL_LengthSquared(start, end));
  CL_EmitEffect(effect, distance, start, end, zero, zero, entity ? &cl.entities[entity] : nullptr, 0);
  return true;
}

// ---------------------------------------------------------------------------
// Beams.

void CL_NewBeam(int entity, const float start[3], const float end[3], Model* model, bool lightning) {
  // A bad number is reported, but the beam is still added, as one that belongs to entity 0.
  if (entity >= MAX_EDICTS || entity < 0) {
    Con_PrintFormat("CL_NewBeam: invalid entity number %i\n", entity);
    entity = 0;
  }
  if (!CL_ExpandEntities(entity)) return;
  if (!cl.beams) return;
  // An entity's own row is looked for first, so a beam sent again replaces the old one instead of
  // piling up. Entity 0 skips that search, so its beams can stand side by side. Otherwise the
  // first row without a model is taken.
  int row = -1;
  if (entity)
    for (int i = 0; i < cl.beam_capacity && row < 0; i++)
      if (cl.beams[i].entity == entity) row = i;
  for (int i = 0; i < cl.beam_capacity && row < 0; i++)
    if (!cl.beams[i].model) row = i;
  if (row < 0) {
    Con_PrintText("beam list overflow!\n");
    return;
  }
  // The count is one past the highest row ever used here, not the number of live beams: taking row
  // 4 raises it to at least 5, and filling a lower gap leaves it as it is.
  if (cl.beam_count < row + 1) cl.beam_count = row + 1;
  Beam* b = &cl.beams[row];
  b->entity = entity;
  b->lightning = lightning;
  b->model = model;
  // A beam lasts 0.2 seconds past the current message time, so one that is meant to stay has to be
  // sent again before then.
  b->expire_time = static_cast<float>(cl.mtime[0] + 0.2);
  memcpy(b->start, start, sizeof(b->start));
  memcpy(b->end, end, sizeof(b->end));
}

// ---------------------------------------------------------------------------
// Temporary entities: each type's payload layout, then what it does.
// Layout letters: v vector, f coord, b byte, c char, w unsigned short,
// s string.

struct TempEntityType {
  // The byte after the message code, matched against a row in CL_ParseTempEntity.
  int type;
  const char* layout;
};

// A type missing here is a fatal message error, since its length is unknown. A new layout must fit
// TempEntityPayload: at most three v, three f, five b and three c, and one each of w and s,
// because the reader does not check the bounds.
static constexpr TempEntityType temp_entity_types[] = {
    {0, "v"},      {1, "v"},    {2, "v"},    {3, "v"},      {4, "v"},       {5, "wvv"},   {6, "wvv"},  {7, "v"},
    {8, "v"},      {9, "wvv"},  {10, "v"},   {11, "v"},     {12, "vbb"},    {13, "wvv"},  {16, "vfff"}, {17, "swvv"},
    {50, "vcccb"}, {51, "vcccb"}, {52, "vvfw"}, {53, "vbbb"}, {54, "vvvwbbf"}, {55, "vvvwb"}, {56, "vvvwb"},
    {57, "v"},     {58, "v"},   {59, "v"},   {70, "v"},     {72, "v"},      {73, "vbbbbb"}, {74, "vvb"}, {75, "v"},
    {76, "vvv"},   {77, "vvb"}, {78, "v"},   {79, "vvb"},
};

// The MW set: gunshot and blood carry a count byte before the point.
static constexpr TempEntityType mw_temp_entity_types[] = {
    {0, "v"}, {1, "v"}, {2, "bv"}, {3, "v"}, {4, "v"}, {5, "wvv"}, {6, "wvv"}, {7, "v"},
    {8, "v"}, {9, "wvv"}, {10, "v"}, {11, "v"}, {12, "bv"}, {13, "v"},
};

// Room for the largest layouts: type 73 uses all five bytes, type 16 all three coords and type 54
// all three vectors. Members a layout does not mention stay zero.
struct TempEntityPayload {
  float vectors[3][3];
  float coords[3];
  int bytes[5];
  int chars[3];
  int word;
  char name[128];
};

// Walks the layout in wire order with one counter for each repeated letter, so the nth v lands in
// vectors[n-1]. Type 12, "vbb", gives vectors[0], then bytes[0] as the first colour and bytes[1]
// as the range length.
static void CL_ReadTempEntityPayload(const char* layout, TempEntityPayload* out) {
  int v = 0, f = 0, b = 0, c = 0;
  for (const char* p = layout; *p; p++) {
    switch (*p) {
      case 'v': Msg_GetVector(out->vectors[v++], cls.protocol); break;
      case 'f': out->coords[f++] = Msg_GetCoord(cls.protocol); break;
      case 'b': out->bytes[b++] = Msg_GetByte(); break;
      case 'c': out->chars[c++] = Msg_GetChar(); break;
      case 'w': out->word = CL_ReadUShort(); break;
      case 's': {
        const char* text = Msg_GetString();
        // Names are cut to 127 characters; strncpy writes no terminator when it fills its limit,
        // hence the explicit zero below.
        strncpy(out->name, text, sizeof(out->name) - 1);
        out->name[sizeof(out->name) - 1] = 0;
        break;
      }
      default: break;
    }
  }
}

// A missing sound effect is skipped quietly, so callers pass theirs without testing it.
static void CL_TempSound(SoundEffect* sfx, const float origin[3]) {
  if (sfx) S_StartEntitySound(-1, 0, sfx, origin, 1, 1);
}

// Four hits in five give the tink. The rest are ricochets, where both 0 and 3 select the third
// sound: overall 80% tink, 5% each for the first two and 10% for the third.
static void CL_SpikeSound(const float origin[3]) {
  if (std::rand() % 5) {
    CL_TempSound(cl.sfx_tink1, origin);
    return;
  }
  const int r = std::rand() & 3;
  CL_TempSound(r == 1 ? cl.sfx_ric1 : r == 2 ? cl.sfx_ric2 : cl.sfx_ric3, origin);
}

// The point is passed as both corners of the effect's box and the velocity as both of its bounds,
// so neither has any spread. A null velocity means standing still.
static void CL_PointEffect(int effect, const float origin[3], float count, const float* velocity) {
  const float zero[3] = {0, 0, 0};
  const float* v = velocity ? velocity : zero;
  CL_EmitEffect(effect, count, origin, origin, v, v, nullptr, 0);
}

// Moves an impact point out of the world's solid within the radius, so its
// particles and light start in the open.
static void CL_TempNudge(float point[3], float radius) {
  Model* world = cl.world_model;
  // Without a world, or with one whose model has no such test, the point is left where the server
  // put it.
  if (!world || !world->NudgeOutOfSolid) return;
  float out[3];
  world->NudgeOutOfSolid(world, point, out, radius);
  memcpy(point, out, sizeof(out));
}

static void CL_TempFlash(const float point[3], float radius, const float color[3], float decay, float lifetime) {
  Matrix4 matrix;
  Matrix4_CreateTranslate(&matrix, point[0], point[1], point[2]);
  CL_AddLightFlash(&matrix, radius, color, decay, lifetime, nullptr, 0, true, 1, 0.25f, 0.25f, 1, 1);
}

// The radius of 350 shrinks by 700 a second and so reaches zero just as the 0.5 second lifetime
// ends.
static void CL_ExplosionFlash(const float point[3], const float color[3]) {
  CL_TempFlash(point, 350, color, 700, 0.5f);
}

// The server picks a palette range by its first colour and length (bytes
// each): the range is cut at the palette's end so that every colour picked
// from it exists. Length 0 means the first colour alone.
static void CL_PaletteRange(int start, int count, int* kept_start, int* kept_count) {
  // The steps depend on their order: the start is wrapped to 0..255, the length raised to at least
  // 1, then cut. Start 250 with length 20 keeps 6 colours, 250 to 255. At least one always
  // remains, which the modulo in case 12 relies on.
  start &= 255;
  if (count < 1) count = 1;
  if (count > 256 - start) count = 256 - start;
  *kept_start = start;
  *kept_count = count;
}

static void CL_PaletteColor(int index, float color[3]) {
  // Dividing by 127.5 maps a byte of 255 to 2.0, so flash colours run from 0 to 2.
  for (int k = 0; k < 3; k++) color[k] = Palette_RGB[index * 3 + k] * (1.0f / 127.5f);
}

// These are effect numbers for CL_EmitEffect, not the type bytes of the message: type 0 starts
// TE_SPIKE, which is 3. Inserting a name shifts all those after it up to the next explicit value;
// 16 is left out.
enum : int {
  TE_GUNSHOT = 1, TE_GUNSHOTQUAD, TE_SPIKE, TE_SPIKEQUAD, TE_SUPERSPIKE, TE_SUPERSPIKEQUAD, TE_WIZSPIKE,
  TE_KNIGHTSPIKE, TE_EXPLOSION, TE_EXPLOSIONQUAD, TE_TAREXPLOSION, TE_TELEPORT, TE_LAVASPLASH, TE_SMALLFLASH,
  TE_FLAMEJET, TE_BLOOD = 17, TE_SPARK, TE_PLASMABURN, TE_ZEL_G3, TE_ZEL_SMOKE, TE_ZEL_BIGEXPLOSION,
  TE_ZEL_PLASMAHIT,
};

// An impact with its nudge radius, effect and sound.
static void CL_TempImpact(float point[3], float radius, int effect, float count, SoundEffect* sound, bool spike) {
  // The nudge changes the caller's point and must come first, so that the effect and the sound
  // start from the corrected place.
  if (radius > 0) CL_TempNudge(point, radius);
  CL_PointEffect(effect, point, count, nullptr);
  if (spike) CL_SpikeSound(point);
  if (sound) CL_TempSound(sound, point);
}

static void CL_TempBeam(int type, TempEntityPayload* in) {
  // Type 13 falls through to the beam model; it gets here from the engine protocols alone, as MW
  // gives 13 another meaning.
  Model* model = type == 5 ? cl.model_bolt : type == 6 ? cl.model_bolt2 : type == 9 ? cl.model_bolt3 : cl.model_beam;
  CL_NewBeam(in->word, in->vectors[0], in->vectors[1], model, type == 5 || type == 6);
}

// The types the engine protocols and MW share the meaning of.
static bool CL_RunCommonTempEntity(int type, TempEntityPayload* in) {
  float* point = in->vectors[0];
  // Types 2, 3, 12 and 13 are absent on purpose: the two sets give them different payloads or
  // effects. The false returned for them sends the caller on to its own switch.
  switch (type) {
    case 0: CL_TempImpact(point, 4, TE_SPIKE, 1, nullptr, true); return true;
    case 1: CL_TempImpact(point, 4, TE_SUPERSPIKE, 1, nullptr, true); return true;
    case 4: CL_TempImpact(point, 10, TE_TAREXPLOSION, 1, cl.sfx_r_exp3, false); return true;
    case 5: case 6: case 9: CL_TempBeam(type, in); return true;
    case 7: CL_TempImpact(point, 4, TE_WIZSPIKE, 1, cl.sfx_wizhit, false); return true;
    case 8: CL_TempImpact(point, 4, TE_KNIGHTSPIKE, 1, cl.sfx_knighthit, false); return true;
    case 10: CL_PointEffect(TE_LAVASPLASH, point, 1, nullptr); return true;
    case 11: CL_PointEffect(TE_TELEPORT, point, 1, nullptr); return true;
    default: return false;
  }
}

static void CL_RunTempEntity(int type, TempEntityPayload* in) {
  if (CL_RunCommonTempEntity(type, in)) return;
  float* point = in->vectors[0];
  // A bit mask: 1 lets plain gunshots make the spike sounds, 2 the quad ones.
  const int ric = cl_sound_ric_gunshot.integer;
  switch (type) {
    case 2: CL_TempImpact(point, 4, TE_GUNSHOT, 1, nullptr, (ric & 1) != 0); break;
    case 3: CL_TempImpact(point, 10, TE_EXPLOSION, 1, cl.sfx_r_exp3, false); break;
    case 12: {
      CL_TempNudge(point, 10);
      int start, count;
      CL_PaletteRange(in->bytes[0], in->bytes[1], &start, &count);
      CL_SpawnColorExplosion(point, start, count);
      float color[3];
      // The flash takes one random colour of the same range as the particles. With the range 250
      // to 255 the index is 250 plus 0 to 5.
      CL_PaletteColor(start + std::rand() % count, color);
      CL_ExplosionFlash(point, color);
      CL_TempSound(cl.sfx_r_exp3, point);
      break;
    }
    case 13: CL_TempBeam(type, in); break;
    case 16: {
      CL_TempNudge(point, 10);
      CL_SpawnExplosion(point);
      // The colour arrives as three coords and is doubled, which brings 1.0 to the same 2.0 that a
      // full colour byte gives elsewhere.
      const float color[3] = {in->coords[0] * 2, in->coords[1] * 2, in->coords[2] * 2};
      CL_ExplosionFlash(point, color);
      CL_TempSound(cl.sfx_r_exp3, point);
      break;
    }
    case 17: {
      // The name comes from the server and would be loaded as a file, so it has to pass the check
      // before Mod_LoadModel sees it. A refused name costs the beam, not the message.
      if (!CL_ServerNameIsSafe(in->name)) {
        Con_PrintFormat("CL_ParseTempEntity: refused model name \"%s\"\n", in->name);
        break;
      }
      CL_NewBeam(in->word, in->vectors[0], in->vectors[1], Mod_LoadModel(in->name, 0, 0, nullptr), false);
      break;
    }
    case 50: case 51: {
      CL_TempNudge(point, 4);
      // Velocity is sent as signed chars, so each axis ranges from -128 to 127.
      const float velocity[3] = {static_cast<float>(in->chars[0]), static_cast<float>(in->chars[1]),
                                 static_cast<float>(in->chars[2])};
      CL_PointEffect(type == 50 ? TE_BLOOD : TE_SPARK, point, static_cast<float>(in->bytes[0]), velocity);
      break;
    }
    case 52: {
      // One speed bounds all three axes: 40 gives velocities between -40 and 40. The first two
      // vectors are the corners of the box and the word is the count.
      const float s = in->coords[0];
      const float low[3] = {-s, -s, -s}, high[3] = {s, s, s};
      CL_EmitEffect(TE_BLOOD, static_cast<float>(in->word), in->vectors[0], in->vectors[1], low, high, nullptr, 0);
      break;
    }
    case 53: {
      CL_TempNudge(point, 10);
      CL_SpawnExplosion(point);
      float color[3];
      for (int k = 0; k < 3; k++) color[k] = in->bytes[k] * (1.0f / 127.5f);
      CL_ExplosionFlash(point, color);
      CL_TempSound(cl.sfx_r_exp3, point);
      break;
    }
    case 54:
      // The arguments do not follow the wire order: the second byte goes first, as a flag, and the
      // first byte goes last.
      CL_SpawnBlobExplosion(in->bytes[1] != 0, in->coords[0], in->vectors[0], in->vectors[1], in->vectors[2],
                            in->word, in->bytes[0]);
      break;
    case 55: case 56:
      CL_ParticleRain(in->vectors[0], in->vectors[1], in->vectors[2], in->word, in->bytes[0], type == 55 ? 0 : 1);
      break;
    case 57: CL_TempImpact(point, 4, TE_GUNSHOTQUAD, 1, nullptr, (ric & 2) != 0); break;
    case 58: CL_TempImpact(point, 4, TE_SPIKEQUAD, 1, nullptr, true); break;
    case 59: CL_TempImpact(point, 4, TE_SUPERSPIKEQUAD, 1, nullptr, true); break;
    case 70: CL_TempImpact(point, 10, TE_EXPLOSIONQUAD, 1, cl.sfx_r_exp3, false); break;
    case 72: CL_TempImpact(point, 10, TE_SMALLFLASH, 1, nullptr, false); break;
    case 73: {
      CL_TempNudge(point, 4);
      // Adding 1 keeps both values above zero, so the decay below never divides by zero. Bytes 24
      // and 127 give a radius of 200 and half a second, hence a decay of 400 a second that ends
      // the light exactly on time.
      const float radius = (in->bytes[0] + 1) * 8.0f;
      const float lifetime = (in->bytes[1] + 1) / 256.0f;
      float color[3];
      for (int k = 0; k < 3; k++) color[k] = in->bytes[2 + k] * (1.0f / 127.5f);
      CL_TempFlash(point, radius, color, radius / lifetime, lifetime);
      break;
    }
    case 74: CL_PointEffect(TE_FLAMEJET, point, static_cast<float>(in->bytes[0]), in->vectors[1]); break;
    case 75: CL_TempImpact(point, 4, TE_PLASMABURN, 1, nullptr, false); break;
    case 76:
      CL_EmitEffect(TE_ZEL_G3, 1, in->vectors[0], in->vectors[1], in->vectors[2], in->vectors[2], nullptr, 0);
      break;
    case 77: CL_TempImpact(point, 4, TE_ZEL_SMOKE, static_cast<float>(in->bytes[0]), nullptr, false); break;
    case 78: CL_TempImpact(point, 10, TE_ZEL_BIGEXPLOSION, 1, cl.sfx_r_exp3, false); break;
    case 79: CL_TempImpact(point, 5, TE_ZEL_PLASMAHIT, static_cast<float>(in->bytes[0]), nullptr, false); break;
    default: break;
  }
}

static void CL_RunMWTempEntity(int type, TempEntityPayload* in) {
  if (CL_RunCommonTempEntity(type, in)) return;
  float* point = in->vectors[0];
  switch (type) {
    case 2: {
      CL_TempNudge(point, 4);
      // The count byte is also the spread: 20 emits 20 inside a box reaching 20 units from the
      // point in each direction.
      const float n = static_cast<float>(in->bytes[0]);
      const float low[3] = {point[0] - n, point[1] - n, point[2] - n};
      const float high[3] = {point[0] + n, point[1] + n, point[2] + n};
      const float zero[3] = {0, 0, 0};
      CL_EmitEffect(TE_GUNSHOT, n, low, high, zero, zero, nullptr, 0);
      if (cl_sound_ric_gunshot.integer & 1) CL_SpikeSound(point);
      break;
    }
    case 3:
      CL_TempImpact(point, 10, TE_EXPLOSION, 1, cl.sfx_r_exp3, false);
      // MW explosions add an animated model on top of the particles: start frame 0, 6 frames, at a
      // rate of 10.
      CL_Effect(point, cl.mw_model_indices[3], 0, 6, 10);
      break;
    case 12: CL_TempImpact(point, 4, TE_BLOOD, static_cast<float>(in->bytes[0]), nullptr, false); break;
    case 13: CL_TempImpact(point, 4, TE_BLOOD, 2.5f, nullptr, false); break;
    default: break;
  }
}

// Looks up the type's layout in the table of the current protocol, reads the payload as laid out,
// then runs the effect. Reading and running are kept apart so that a cut message starts nothing
// half filled.
bool CL_ParseTempEntity() {
  const bool mw = cls.protocol == PROTOCOL_MW;
  const int type = Msg_GetByte();  // -1 when the message ends here
  const char* layout = nullptr;
  if (mw) {
    for (const TempEntityType& entry : mw_temp_entity_types)
      if (entry.type == type) layout = entry.layout;
  } else {
    for (const TempEntityType& entry : temp_entity_types)
      if (entry.type == type) layout = entry.layout;
  }
  // Without a layout the payload's length is unknown and the next command cannot be found, so the
  // message is given up. A message that ends before the type byte gets here as well, as -1 matches
  // no row.
  if (!layout) {
    Host_RaiseError("CL_ParseTempEntity: bad type %d (hex %02X)", type, type & 0xFF);
    return false;
  }
  TempEntityPayload payload{};
  CL_ReadTempEntityPayload(layout, &payload);
  if (CL_ReadFailed()) return true;
  if (mw)
    CL_RunMWTempEntity(type, &payload);
  else
    CL_RunTempEntity(type, &payload);
  return true;
}
