// Turns each server entity into the compact network state the entity
// protocols compare and send: the program's fields clamped into small
// integers, the box used for visibility with its cached map clusters, and
// the change flags of program-networked entities.
#include <algorithm>
#include <cstring>
#include "core/args.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"

// One edict is reduced to one EntityState: early tests reject what need not be sent, then the
// fields are scaled and narrowed, the cull box is computed, and program-networked entities pass
// their change flags on. The viewer number here only decides who may get low precision, so it has
// to be set before states are built. Two results outlive the call: the box and its clusters in the
// edict's private data, and the flags gathered in each client's tables.
int sv_cull_viewer_entity;

namespace {

// A negative offset reads as 0, so callers can treat an absent field like an unset one.
float Opt(VmEdict* e, int32_t offset, int component = 0) {
  return offset >= 0 ? e->fields[offset + component].f : 0.0f;
}
int32_t OptInt(VmEdict* e, int32_t offset) { return offset >= 0 ? e->fields[offset].i : 0; }

int Clamp(int32_t value, int lo, int hi) { return std::clamp<int32_t>(value, lo, hi); }

}  // namespace

// The edict must belong to the current program, whose field offsets are used. False means the
// entity is not sent; cs is untouched then, since every rejection comes before the first write to
// it.
bool SV_BuildEntityState(VmEdict* ent, EntityState* cs, int number) {
  const VmFieldOffsets& f = prvm_current->fieldoffsets;
  int32_t sendentity = OptInt(ent, f.SendEntity);
  int32_t customize = OptInt(ent, f.customizeentityforclient);
  if (sv_onlycsmcnetworking.integer && !sendentity && number > svs.maxclients) return false;
  const float* origin = SV_EV(ent, SvFields::origin);
  double distance2 = static_cast<double>(origin[0]) * origin[0] + static_cast<double>(origin[1]) * origin[1] +
                     static_cast<double>(origin[2]) * origin[2];
  // 4e18 is the square of 2e9, so entities that far from the origin are dropped.
  if (distance2 >= 4e18) return false;

  // Truncated into 32 bits; out-of-range and NaN values saturate.
  double effectsvalue = SV_EF(ent, SvFields::effects);
  // NaN is the one value unequal to itself. It has to go first, because clamp would let it through
  // and converting it to an integer is undefined. The step through int64_t keeps negative values
  // defined: -1 becomes 0xFFFFFFFF.
  if (effectsvalue != effectsvalue) effectsvalue = 0;
  uint32_t effects = static_cast<uint32_t>(static_cast<int64_t>(std::clamp(effectsvalue, -2147483648.0, 4294967295.0)));
  int modelindex = SV_EInt(ent, SvFields::modelindex);
  if (modelindex < 1 || modelindex >= MAX_MODELS || !SV_EI(ent, SvFields::model) ||
      !PRVM_GetString(SV_EI(ent, SvFields::model))[0] || !SV_ModelByIndex(modelindex))
    modelindex = 0;
  // Sent in units of 4 to fit a byte: a glow_size of 200 becomes 50, and the radius below
  // multiplies it back to 200.
  int glowsize = Clamp(SV_TruncToInt(Opt(ent, f.glow_size) * 0.25f), 0, 255);
  int viewmodelforclient = OptInt(ent, f.viewmodelforclient);
  uint8_t flags = 0;
  if (Opt(ent, f.glow_trail)) flags |= RENDER_GLOWTRAIL;
  if (viewmodelforclient) flags |= RENDER_VIEWMODEL;
  uint16_t light[4];
  // Colours are in 1/256 steps, so 1.0 is stored as 256.
  for (int c = 0; c < 3; c++)
    light[c] = static_cast<uint16_t>(Clamp(SV_TruncToInt(Opt(ent, f.color, c) * 256), 0, 65535));
  light[3] = static_cast<uint16_t>(Clamp(SV_TruncToInt(Opt(ent, f.light_lev)), 0, 65535));
  uint8_t lightstyle = static_cast<uint8_t>(SV_TruncToInt(Opt(ent, f.style)));
  uint8_t lightpflags = static_cast<uint8_t>(SV_TruncToInt(Opt(ent, f.pflags)));

  int radius = 0;
  bool radius_set = false;
  if (game_mode == GAME_DUSKMERE) {
    if (effects & 16) {
      effects &= ~16u;
      lightpflags |= 128;
    }
    // This effect is replaced by a fixed light of radius 200, and its bit is cleared so that it
    // isn't sent as well. radius_set keeps the next step from recomputing the radius.
    if (effects & 32) {
      effects &= ~32u;
      lightpflags |= 128;
      light[0] = 51, light[1] = 256, light[2] = 51, light[3] = 200;
      radius = 200;
      radius_set = true;
    }
  }
  if (!radius_set) radius = (lightpflags & 128) ? light[3] : 0;
  // The largest radius wins: a glowsize of 50 gives 200, and effect bit 4 then raises it to 400.
  if (glowsize) radius = std::max(radius, glowsize * 4);
  if (flags & RENDER_GLOWTRAIL) radius = std::max(radius, 100);
  static constexpr struct {
    uint32_t bit;
    int radius;
  } effect_radii[] = {{1, 80}, {2, 100}, {4, 400}, {8, 200}, {64, 200}, {128, 200}, {1024, 250}, {2048, 100}};
  for (const auto& er : effect_radii)
    if (effects & er.bit) radius = std::max(radius, er.radius);

  // Client entities and those with a customize function are kept even with nothing to show.
  if (!customize && number > svs.maxclients && !radius && !modelindex) return false;

  *cs = defaultstate;
  cs->number = static_cast<uint16_t>(number);
  cs->active = 1;
  for (int c = 0; c < 3; c++) {
    cs->origin[c] = origin[c];
    cs->angles[c] = SV_EF(ent, SvFields::angles + c);
  }
  cs->flags = flags;
  cs->effects = effects;
  cs->customizeentityforclient = static_cast<uint32_t>(customize);
  cs->colormap = static_cast<uint8_t>(SV_EInt(ent, SvFields::colormap));
  cs->modelindex = static_cast<uint16_t>(modelindex);
  cs->skin = static_cast<uint8_t>(SV_EInt(ent, SvFields::skin));
  cs->frame = static_cast<uint16_t>(SV_EInt(ent, SvFields::frame));
  cs->viewmodelforclient = static_cast<uint16_t>(viewmodelforclient);
  cs->exteriormodeltoclient = static_cast<uint16_t>(OptInt(ent, f.exteriormodeltoclient));
  cs->nodrawtoclient = static_cast<uint16_t>(OptInt(ent, f.nodrawtoclient));
  cs->drawonlytoclient = static_cast<uint16_t>(OptInt(ent, f.drawonlytoclient));
  cs->tag_entity = static_cast<uint16_t>(OptInt(ent, f.tag_entity));
  cs->glowsize = static_cast<uint8_t>(glowsize);
  cs->tagindex = static_cast<uint8_t>(SV_TruncToInt(Opt(ent, f.tag_index)));

  // An all-zero colour counts as unset and leaves the default in place. Otherwise 1.0 is stored as
  // 32.
  auto tint = [&](int32_t offset, uint8_t out[3]) {
    if (offset < 0 || !(Opt(ent, offset, 0) || Opt(ent, offset, 1) || Opt(ent, offset, 2))) return;
    for (int c = 0; c < 3; c++) out[c] = static_cast<uint8_t>(Clamp(SV_TruncToInt(Opt(ent, offset, c) * 32), 0, 255));
  };
  tint(f.colormod, cs->colormod);
  tint(f.glowmod, cs->glowmod);

  if (float alpha = Opt(ent, f.alpha)) cs->alpha = static_cast<uint8_t>(Clamp(SV_TruncToInt(alpha * 255.0f), 0, 255));
  // Read after alpha, so a nonzero renderamt overrides it.
  if (float amount = Opt(ent, f.renderamt)) cs->alpha = static_cast<uint8_t>(Clamp(SV_TruncToInt(amount), 0, 255));
  if (float scale = Opt(ent, f.scale)) cs->scale = static_cast<uint8_t>(Clamp(SV_TruncToInt(scale * 16.0f), 0, 255));
  if (float glowcolor = Opt(ent, f.glow_color)) cs->glowcolor = static_cast<uint8_t>(SV_TruncToInt(glowcolor));

  if (Opt(ent, f.fullbright)) cs->effects |= 0x200;
  // Must precede the box choice below: a modelflags value of 8 becomes 0x8000000, the bit that
  // selects the yaw box.
  if (float modelflags = Opt(ent, f.modelflags))
    cs->effects |= static_cast<uint32_t>(SV_TruncToInt(modelflags)) << 24;

  if (SV_EInt(ent, SvFields::movetype) == MOVETYPE_STEP) cs->flags |= RENDER_STEP;
  if ((cs->effects & 0x400000) && number != sv_cull_viewer_entity &&
      std::all_of(cs->origin, cs->origin + 3, [](float v) { return v >= -32768 && v <= 32767; }))
    cs->flags |= RENDER_LOWPRECISION;
  // Tests the field itself, because cs->colormap keeps only the low 8 bits: 1042 was cut to 18.
  if (SV_EF(ent, SvFields::colormap) >= 1024) cs->flags |= RENDER_COLORMAPPED;
  if (cs->viewmodelforclient) cs->flags |= RENDER_VIEWMODEL;

  for (int c = 0; c < 4; c++) cs->light[c] = light[c];
  cs->lightstyle = lightstyle;
  cs->lightpflags = lightpflags;
  cs->cullradius = static_cast<uint16_t>(radius);

  float cullmins[3], cullmaxs[3];
  Model* model = modelindex ? SV_ModelByIndex(modelindex) : nullptr;
  if (model && model->type != MODEL_NULL) {
    // Scale is held in sixteenths, so 24 gives 1.5.
    float s = cs->scale * (1.0f / 16.0f);
    const float *lo = model->box_mins, *hi = model->box_maxs;
    // Pitch or roll needs the box that holds under rotation; yaw alone takes the yaw box. Both
    // choices avoid rotating the model's box here.
    if (cs->angles[0] || cs->angles[2]) {
      lo = model->rotated_box_mins, hi = model->rotated_box_maxs;
    } else if (cs->angles[1] || ((cs->effects | static_cast<uint32_t>(model->effect_flags)) & 0x8000000)) {
      lo = model->yaw_box_mins, hi = model->yaw_box_maxs;
    }
    for (int c = 0; c < 3; c++) {
      cullmins[c] = cs->origin[c] + s * lo[c];
      cullmaxs[c] = cs->origin[c] + s * hi[c];
    }
  } else {
    for (int c = 0; c < 3; c++) {
      cullmins[c] = cs->origin[c] + SV_EF(ent, SvFields::mins + c);
      cullmaxs[c] = cs->origin[c] + SV_EF(ent, SvFields::maxs + c);
    }
  }
  // The radius can only widen the box, never shrink it.
  if (radius) {
    for (int c = 0; c < 3; c++) {
      cullmins[c] = std::min(cullmins[c], cs->origin[c] - radius);
      cullmaxs[c] = std::max(cullmaxs[c], cs->origin[c] + radius);
    }
  }
  for (int c = 0; c < 3; c++) cs->boxcenter[c] = (cullmins[c] + cullmaxs[c]) * 0.5f;

  ServerEdictPrivate* priv = SV_EdictPrivate(ent);
  // An unmoved entity keeps its cluster list. After a change the count is -1 until a complete list
  // is found, so an old list is never paired with a new box. A count of 0 is valid: only solid
  // leaves were reached.
  if (memcmp(cullmins, priv->cullmins, sizeof(cullmins)) || memcmp(cullmaxs, priv->cullmaxs, sizeof(cullmaxs))) {
    memcpy(priv->cullmins, cullmins, sizeof(cullmins));
    memcpy(priv->cullmaxs, cullmaxs, sizeof(cullmaxs));
    priv->numclusters = -1;
    Model* world = sv.worldmodel;
    if (world && world->ClustersInBox) {
      // The walk lists every leaf the box reaches, and many leaves share a
      // cluster: the distinct clusters are kept, so that a box over many
      // small leaves still gets the cheap bit test when culled.
      enum { MAX_BOX_LEAVES = 256 };
      int leaves[MAX_BOX_LEAVES];
      int count = world->ClustersInBox(world, cullmins, cullmaxs, MAX_BOX_LEAVES, leaves);
      if (count >= 0 && count <= MAX_BOX_LEAVES) {
        int distinct = 0;
        for (int i = 0; i < count && distinct <= 16; i++) {
          int c = leaves[i];
          if (c < 0) continue;  // solid leaves are never visible
          bool seen = false;
          for (int j = 0; j < distinct && !seen; j++) seen = priv->clusters[j] == c;
          if (seen) continue;
          // A seventeenth distinct cluster isn't stored. The value 17 only marks the overflow and
          // leaves numclusters at -1.
          if (distinct == 16) {
            distinct = 17;
            break;
          }
          priv->clusters[distinct++] = c;
        }
        if (distinct <= 16) priv->numclusters = distinct;
      }
    }
  }

  if (!sendentity) return true;
  uint32_t sendflags = static_cast<uint32_t>(SV_TruncToInt(Opt(ent, f.SendFlags)));
  // Cleared once read, so each change is handed out a single time; the clients' tables hold it
  // from here on.
  if (f.SendFlags >= 0) ent->fields[f.SendFlags].f = 0;
  if (float version = Opt(ent, f.Version)) {
    int v = SV_TruncToInt(version);
    if (number >= 0 && number < MAX_EDICTS) {
      // A changed nonzero version, say from 3 to 4, sets all 24 flags whatever SendFlags held.
      if (v != sv.csmc_entity_version[number]) sendflags = 0xFFFFFF;
      sv.csmc_entity_version[number] = static_cast<uint8_t>(v);
    }
  }
  // Flags are OR-ed in, so changes still pending for a client from earlier frames are kept.
  if (sendflags && number >= 0 && number < MAX_EDICTS)
    for (int i = 0; i < svs.maxclients && svs.clients; i++)
      if (ClientEntityTables* tables = svs.clients[i].tables) tables->csmc_sendflags[number] |= sendflags;
  // 2 marks an entity networked by its program, where 1 is an ordinary one.
  cs->active = 2;
  return true;
}
