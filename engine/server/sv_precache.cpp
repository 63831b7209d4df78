// Precache indexes of models and sounds, the effect-name index, lookups from
// an index or entity to its model, the sound starters, the particle-burst and
// sprite-effect writers, and the hand-over of the broadcast datagram to the
// clients.
#include <cmath>
#include <cstdio>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/text.h"
#include "fs/fs.h"
#include "server/server.h"
#include "server/sv_progs.h"

// An effect's index is its position here, because SV_EffectIndexByName copies these names slot for
// slot. Moving an entry would renumber the effects after it. The empty entry at 0 keeps that index
// free to mean "no such effect"; names read from files follow from slot 36 on.
static const char* const sv_builtin_effects[] = {
    "",
    "TE_GUNSHOT",
    "TE_GUNSHOTQUAD",
    "TE_SPIKE",
    "TE_SPIKEQUAD",
    "TE_SUPERSPIKE",
    "TE_SUPERSPIKEQUAD",
    "TE_WIZSPIKE",
    "TE_KNIGHTSPIKE",
    "TE_EXPLOSION",
    "TE_EXPLOSIONQUAD",
    "TE_TAREXPLOSION",
    "TE_TELEPORT",
    "TE_LAVASPLASH",
    "TE_SMALLFLASH",
    "TE_FLAMEJET",
    "EF_FLAME",
    "TE_BLOOD",
    "TE_SPARK",
    "TE_PLASMABURN",
    "TE_ZEL_G3",
    "TE_ZEL_SMOKE",
    "TE_ZEL_BIGEXPLOSION",
    "TE_ZEL_PLASMAHIT",
    "EF_STARDUST",
    "TR_ROCKET",
    "TR_GRENADE",
    "TR_BLOOD",
    "TR_WIZSPIKE",
    "TR_SLIGHTBLOOD",
    "TR_KNIGHTSPIKE",
    "TR_VORESPIKE",
    "TR_ULVENNASMOKE",
    "TR_LUMORAPLASMA",
    "TR_GLOWTRAIL",
    "SVC_PARTICLE",
};
// Ties the table to the literal 36 in the copy loop of SV_EffectIndexByName; change both together.
static_assert(sizeof(sv_builtin_effects) / sizeof(sv_builtin_effects[0]) == 36);

static void SV_CopyName(char* out, const char* name) { Text_Snprintf(out, 128, "%s", name); }

// One precache table (models or sounds): how its lookups are named in
// messages, where its free indexes start and what the wire adds to them.
struct PrecacheTable {
  const char* function;  // "SV_ModelIndex"
  const char* limitname;  // "MAX_MODELS"
  const char* builtin;    // "precache_model"
  char (*names)[128];
  // Search covers `first` up to but not including the limit of the protocol in use. `wireoffset`
  // keeps the two tables apart in svc_precache messages.
  int first, classiclimit, limit, wireoffset;
};

// Finds or adds `name`; 0 when it is empty, full, or may not be added now.
static int SV_PrecacheIndex(const PrecacheTable& table, const char* name, int mode, bool* added) {
  *added = false;
  if (!name || !name[0]) return 0;
  char wanted[128];
  // Compares the copy held to the 128-byte slot size, the same form in which names are stored.
  SV_CopyName(wanted, name);
  int limit = SV_ProtocolIsClassic(sv.protocol) ? table.classiclimit : table.limit;
  int i = table.first;
  for (; i < limit; i++) {
    // The used part of a table has no gaps, so the first empty slot ends the search and is also
    // where a new name goes.
    if (!table.names[i][0]) break;
    if (!strcmp(table.names[i], wanted)) return i;
  }
  // Reached only when other names hold the whole range, so a plain lookup of an unknown name in a
  // full table gets this message rather than "not precached".
  if (i == limit) {
    Con_PrintFormat("%s(\"%s\"): i (%i) == %s (%i)\n", table.function, wanted, limit, table.limitname, table.limit);
    return 0;
  }
  if (mode == PRECACHE_LOOKUP) {
    Con_PrintFormat("%s(\"%s\"): not precached\n", table.function, wanted);
    return 0;
  }
  // Once the map runs, only protocols accepted by SV_ProtocolIsNewest may still grow a table.
  // Before that, any protocol may.
  if (sv.state == 1 && !SV_ProtocolIsNewest(sv.protocol)) {
    Con_PrintFormat("%s(\"%s\"): %s can only be done in spawn functions\n", table.function, wanted, table.builtin);
    return 0;
  }
  // Only warns; the name is still added below, and the caller learns of it through `added`.
  if (mode == PRECACHE_WARN)
    Con_PrintFormat("%s(\"%s\"): not precached (fix your code), precaching anyway\n", table.function, wanted);
  SV_CopyName(table.names[i], wanted);
  *added = true;
  return i;
}

// A name added while the map runs is announced to every client.
static void SV_AnnouncePrecache(const PrecacheTable& table, int index) {
  if (sv.state != 1) return;
  Msg_PutByte(&sv.reliable_datagram, svc_precache);
  // Model 5 goes out as 5, sound 5 as 32773, so one message type serves both tables.
  Msg_PutShort(&sv.reliable_datagram, index + table.wireoffset);
  Msg_PutString(&sv.reliable_datagram, table.names[index]);
}

int SV_ModelIndex(const char* name, int mode) {
  // The search starts at 2, so this function neither matches nor fills slot 1.
  const PrecacheTable table = {"SV_ModelIndex", "MAX_MODELS", "precache_model", sv.model_precache,
                               2, MAX_MODELS_CLASSIC, MAX_MODELS, 0};
  bool added;
  int i = SV_PrecacheIndex(table, name, mode, &added);
  // Loading and announcing happen once per name, when its slot is filled. A later call finds the
  // name and returns the same index.
  if (added) {
    const char* wanted = sv.model_precache[i];
    // Stored under the same index as the name, which is what SV_ModelByIndex and SV_EdictModel
    // rely on. Names starting with '*' also pass the world's name to the loader.
    sv.models[i] = Mod_LoadModel(wanted, 1, 0, wanted[0] == '*' ? sv.worldname : nullptr);
    SV_AnnouncePrecache(table, i);
  }
  return i;
}

int SV_SoundIndex(const char* name, int mode) {
  const PrecacheTable table = {"SV_SoundIndex", "MAX_SOUNDS", "precache_sound", sv.sound_precache,
                               1, MAX_SOUNDS_CLASSIC, MAX_SOUNDS, 32768};
  bool added;
  int i = SV_PrecacheIndex(table, name, mode, &added);
  if (added) SV_AnnouncePrecache(table, i);
  return i;
}

// Adds the "effect <name>" lines of one effect file to the table.
static void SV_ReadEffectFile(const char* path) {
  unsigned char* data = FS_LoadFile(path, Mem_TemporaryPool, true, nullptr);
  if (!data) return;
  enum : int { MAX_LINE_TOKENS = 16, MAX_TOKEN_LENGTH = 1023 };
  // Static, so these 16 KB stay off the stack; the function must therefore not be entered twice at
  // once.
  static char tokens[MAX_LINE_TOKENS][MAX_TOKEN_LENGTH + 1];
  const char* text = reinterpret_cast<const char*>(data);
  int linenumber = 1;
  bool done = false;
  while (!done) {
    int count = 0;
    bool lineend = false;
    // Gathers one line. The end of the text also ends the loop, yet tokens already gathered are
    // still handled below, so a last line without a newline counts.
    for (;;) {
      if (!Parse_TokenSimple(&text, true, false)) {
        done = true;
        break;
      }
      if (!strcmp(Parse_TokenBuffer, "\n")) {
        lineend = true;
        break;
      }
      // Tokens past the sixteenth are read but dropped. The count then stays at 16, and such a
      // line is not taken for an effect line.
      if (count < MAX_LINE_TOKENS) Text_Snprintf(tokens[count++], sizeof(tokens[0]), "%s", Parse_TokenBuffer);
    }
    if (count == 2 && !strcmp(tokens[0], "effect")) {
      int i = 1;
      // Stops at a free slot or at the same name, so a repeated name keeps its first index and
      // takes no second slot.
      for (; i < MAX_EFFECTS; i++) {
        if (!sv.effect_names[i][0]) break;
        if (!strcmp(sv.effect_names[i], tokens[1])) break;
      }
      if (i == MAX_EFFECTS) {
        Con_PrintFormat("%s:%i: too many effects!\n", path, linenumber);
        // Leaves the outer loop: the rest of the file is ignored, but the buffer is still freed.
        break;
      }
      if (!sv.effect_names[i][0]) SV_CopyName(sv.effect_names[i], tokens[1]);
    }
    if (lineend) linenumber++;
  }
  MEM_FREE(data);
}

int SV_EffectIndexByName(const char* name) {
  // The table is built on the first call and kept while the flag stays set. Since sv.name picks
  // the second file, the result belongs to the map that was current then.
  if (!sv.effects_loaded) {
    sv.effects_loaded = true;
    memset(sv.effect_names, 0, sizeof(sv.effect_names));
    for (int i = 0; i < 36; i++) SV_CopyName(sv.effect_names[i], sv_builtin_effects[i]);
    // The general file is read before the map's own, so its new names get the lower indexes.
    SV_ReadEffectFile("effectinfo.txt");
    char path[128];
    snprintf(path, sizeof(path), "maps/%s_effectinfo.txt", sv.name);
    SV_ReadEffectFile(path);
  }
  // A null name still builds the table on a first call, then yields 0.
  if (!name) return 0;
  for (int i = 1; i < MAX_EFFECTS && sv.effect_names[i][0]; i++)
    if (!strcmp(sv.effect_names[i], name)) return i;
  return 0;
}

Model* SV_ModelByIndex(int index) {
  if (index < 1 || index >= MAX_MODELS) return nullptr;
  return sv.models[index];
}

Model* SV_EdictModel(VmEdict* edict) {
  if (!edict || edict->priv->free) return nullptr;
  float value = edict->fields[SvFields::modelindex].f;
  // Written as a negated range test so that NaN fails too, and done before the cast because
  // converting an out-of-range float to int is undefined. A value of 1.9 selects model 1.
  if (!(value >= 1 && value < static_cast<float>(MAX_MODELS))) return nullptr;
  return sv.models[static_cast<int>(value)];
}

// Attenuation as a byte of 64ths; the largest, 4, is 255 rather than a
// wrapped 0 (which would mean "heard everywhere").
static int SV_AttenuationByte(float attenuation) {
  // 1 becomes 64; 4 becomes 256 and is held at 255. Callers have already limited the value to 0 to
  // 4.
  int value = static_cast<int>(attenuation * 64);
  return value > 255 ? 255 : value;
}

void SV_StartSound(VmEdict* entity, int channel, const char* sample, int volume, float attenuation) {
  if (volume < 0 || volume > 255) {
    Con_PrintFormat("SV_StartSound: volume = %i\n", volume);
    return;
  }
  // The negated form also turns away NaN.
  if (!(attenuation >= 0 && attenuation <= 4)) {
    Con_PrintFormat("SV_StartSound: attenuation = %f\n", attenuation);
    return;
  }
  if (channel < 0 || channel > 7) {
    Con_PrintFormat("SV_StartSound: channel = %i\n", channel);
    return;
  }
  // Tested before anything is written, so a message goes in whole or not at all. The longest form
  // takes nine bytes plus three coordinates. Being ahead of the lookup, it also means a dropped
  // sound is not precached.
  if (sv.datagram.cursize > 1003) return;
  int soundnum = SV_SoundIndex(sample, PRECACHE_WARN);
  if (!soundnum) return;
  int entnum = PRVM_NUM_FOR_EDICT(entity);
  // Volume 255 and attenuation 1 are the defaults and are left out; the bits tell the reader which
  // optional parts follow.
  int bits = 0;
  if (volume != 255) bits |= 1;
  if (attenuation != 1) bits |= 2;
  // Entity and channel share 16 bits while they fit: 8191 * 8 + 7 is exactly 65535. Larger numbers
  // use the separate form.
  if (entnum > 8191) bits |= 8;
  if (soundnum > 255) bits |= 16;
  SizeBuffer* msg = &sv.datagram;
  Msg_PutByte(msg, svc_sound);
  Msg_PutByte(msg, bits);
  if (bits & 1) Msg_PutByte(msg, volume);
  if (bits & 2) Msg_PutByte(msg, SV_AttenuationByte(attenuation));
  if (bits & 8) {
    Msg_PutShort(msg, entnum);
    Msg_PutByte(msg, channel);
  } else {
    // The channel takes the low three bits, which is why it may not exceed 7: entity 10 on channel
    // 3 gives 83.
    Msg_PutShort(msg, entnum * 8 + channel);
  }
  // PROTOCOL_ULVENNAALT2 gets the two-byte index even when bit 16 is clear.
  if ((bits & 16) || sv.protocol == PROTOCOL_ULVENNAALT2)
    Msg_PutShort(msg, soundnum);
  else
    Msg_PutByte(msg, soundnum);
  const VmWord* f = entity->fields;
  // The sound comes from the middle of the entity's box: origin 24 with mins -24 and maxs 32 gives
  // 28 on that axis.
  for (int i = 0; i < 3; i++)
    Msg_PutCoord(msg,
                 f[SvFields::origin + i].f + (f[SvFields::mins + i].f + f[SvFields::maxs + i].f) * 0.5f,
                 sv.protocol);
  SV_FlushBroadcastBuffer();
}

void SV_StartPointSound(const float origin[3], const char* sample, int volume, float attenuation) {
  if (volume < 0 || volume > 255) {
    Con_PrintFormat("SV_StartPointSound: volume = %i\n", volume);
    return;
  }
  if (!(attenuation >= 0 && attenuation <= 4)) {
    Con_PrintFormat("SV_StartPointSound: attenuation = %f\n", attenuation);
    return;
  }
  if (sv.datagram.cursize > 1003) return;
  int soundnum = SV_SoundIndex(sample, PRECACHE_WARN);
  if (!soundnum) return;
  int bits = 0;
  if (volume != 255) bits |= 1;
  if (attenuation != 1) bits |= 2;
  if (soundnum > 255) bits |= 16;
  SizeBuffer* msg = &sv.datagram;
  Msg_PutByte(msg, svc_sound);
  Msg_PutByte(msg, bits);
  if (bits & 1) Msg_PutByte(msg, volume);
  if (bits & 2) Msg_PutByte(msg, SV_AttenuationByte(attenuation));
  // Entity 0 and channel 0 in the packed form, as the sound belongs to a point and not to an
  // entity.
  Msg_PutShort(msg, 0);
  if (bits & 16)
    Msg_PutShort(msg, soundnum);
  else
    Msg_PutByte(msg, soundnum);
  for (int i = 0; i < 3; i++) Msg_PutCoord(msg, origin[i], sv.protocol);
  SV_FlushBroadcastBuffer();
}

void SV_WriteParticleBurst(const float origin[3], const float direction[3], int colour, int count) {
  if (sv.datagram.cursize > 1006) return;
  SizeBuffer* msg = &sv.datagram;
  Msg_PutByte(msg, svc_particle);
  for (int i = 0; i < 3; i++) Msg_PutCoord(msg, origin[i], sv.protocol);
  for (int i = 0; i < 3; i++) {
    float v = direction[i] * 16;
    // The direction travels as signed 16ths: 1.5 becomes 24, while 10 becomes 160 and is held at
    // 127. NaN fails both comparisons and `v == v`, so it is sent as 0.
    int b = v < -128 ? -128 : v >= 127 ? 127 : v == v ? static_cast<int>(v) : 0;
    Msg_PutChar(msg, b);
  }
  Msg_PutByte(msg, count);
  Msg_PutByte(msg, colour);
  SV_FlushBroadcastBuffer();
}

void SV_WriteSpriteEffect(const float origin[3], int modelindex, int startframe, int framecount, int framerate) {
  SizeBuffer* msg = &sv.datagram;
  // One value above 255 switches both model index and start frame to two bytes. That form is two
  // bytes longer, hence its lower size bound.
  if (modelindex > 255 || startframe > 255) {
    if (msg->cursize <= 1005) {
      Msg_PutByte(msg, svc_effect2);
      for (int i = 0; i < 3; i++) Msg_PutCoord(msg, origin[i], sv.protocol);
      Msg_PutShort(msg, modelindex);
      Msg_PutShort(msg, startframe);
      Msg_PutByte(msg, framecount);
      Msg_PutByte(msg, framerate);
    }
  } else if (msg->cursize <= 1007) {
    Msg_PutByte(msg, svc_effect);
    for (int i = 0; i < 3; i++) Msg_PutCoord(msg, origin[i], sv.protocol);
    Msg_PutByte(msg, modelindex);
    Msg_PutByte(msg, startframe);
    Msg_PutByte(msg, framecount);
    Msg_PutByte(msg, framerate);
  }
  // Runs even when the effect did not fit, which empties the datagram for the next writer.
  SV_FlushBroadcastBuffer();
}

void SV_FlushBroadcastBuffer() {
  if (sv.datagram.cursize <= 0) return;
  for (int i = 0; i < svs.maxclients && svs.clients; i++) {
    ClientSlot* slot = &svs.clients[i];
    // Slots without a connection, such as bots, have no queue to serve.
    if (!slot->spawned || !slot->netconnection || !slot->tables) continue;
    SizeBuffer* queue = &slot->unreliablemsg;
    // A client gets the whole block or none of it. One with a full queue misses it without holding
    // up the others.
    if (queue->cursize + sv.datagram.cursize > queue->maxsize) continue;
    if (slot->num_unreliable_splitpoints >= SV_MAX_UNRELIABLE_SPLITPOINTS) continue;
    memcpy(queue->data + queue->cursize, sv.datagram.data, static_cast<size_t>(sv.datagram.cursize));
    queue->cursize += sv.datagram.cursize;
    // Records the offset where this block ends: 20 bytes added to a queue of 100 store 120.
    slot->tables->unreliable_splitpoints[slot->num_unreliable_splitpoints++] = queue->cursize;
  }
  // Emptied whether or not any client took the data; nothing is kept for a retry.
  sv.datagram.cursize = 0;
}
