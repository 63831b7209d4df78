// The per-frame update: one listener matrix per speaker, the ambient water
// and wind fades, each playing row's eight speaker volumes from distance,
// direction and occlusion, and the merging of static rows that play the
// same sound, before the paint step. Runs on the main thread without the
// audio lock: the mixer may use this frame's or the last frame's volumes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/cvar.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "hud/screen.h"
#include "csprogs/csprogs.h"
#include "model/model.h"
#include "sound/snd_local.h"

// Works out how loud each playing row is in each speaker. S_FrameUpdate drives it: it refreshes
// the distance settings and speaker layout, builds the listener matrices, fades the ambient rows,
// then passes the remaining rows to S_SpatializeChannel and merges static duplicates before
// painting. The order matters, because the row calculations read listener_origin, listener_matrix
// and spatial as set earlier in the same frame. Ambient rows have no position and get their
// volumes in S_SetAmbientLevels.
float listener_origin[3];
Matrix4 listener_matrix[SND_SPEAKERS];

namespace {

enum SpatialMethod { SPATIAL_NONE, SPATIAL_LOG, SPATIAL_POW, SPATIAL_THRESH };

// SpatialScale returns minimum plus a share of difference; the method decides how distance turns
// into that share.
struct SpatialSettings {
  SpatialMethod method;
  float minimum, difference, power, offset, factor;
};
SpatialSettings spatial;  // offset and factor persist between frames

int16_t Bound(float v) {
  if (v < 0) return 0;
  if (v >= 255) return 255;
  return static_cast<int16_t>(v);
}

// BSP models play their entities' sounds from the centre of the box.
bool SoundsFromCentre(const Model* model) {
  return model->type == MODEL_M1BSP || model->type == MODEL_M2BSP || model->type == MODEL_M3BSP;
}

bool SoundsFollowEntities() {
  const Cvar* follow = Cvar_Lookup("cl_gameplayfix_soundsmovewithentities");
  return !follow || follow->integer != 0;  // the client's default is on
}

// Updates the row's origin from its entity, and leaves the last known origin in place when the
// entity cannot be used. Numbers above 32767 are asked from the client program instead of the
// entity array.
void FollowEntity(SoundChannel* ch) {
  if (ch->entity < 1 || cls.state != ca_connected || !SoundsFollowEntities()) return;
  if (ch->entity > 32767) {
    // After a failed lookup the row is set to 32768, a value this test skips, so the sound stays
    // at its last origin and is not looked up again.
    if (ch->entity != 32768 && !CL_VM_GetEntitySoundOrigin(ch->entity, ch->origin)) ch->entity = 32768;
    return;
  }
  if (ch->entity >= cl.entity_count || !cl.entities) return;
  const ClientEntity& e = cl.entities[ch->entity];
  if (!e.current.active) return;
  const Model* model = CL_ModelForIndex(e.current.modelindex);
  // Such a model's matrix origin need not lie near its visible shape. A box from 0 to 128 on an
  // axis puts the sound at 64.
  if (model && SoundsFromCentre(model)) {
    for (int c = 0; c < 3; c++) ch->origin[c] = (e.render.mins[c] + e.render.maxs[c]) * 0.5f;
  } else {
    Matrix4_OriginFromMatrix(&e.render.matrix, ch->origin);
  }
}

// Picks one volume setting, and the order of the tests decides which: static rows first, then
// full-volume rows, then the owner's kind. Channel numbers outside 0 to 7 have no setting and pass
// unscaled, which also keeps the array indexes in range.
float MasterVolume(const SoundChannel* ch, bool isstatic) {
  float master = static_cast<float>(ch->volume);
  if (isstatic) return master * snd_staticvolume.value;
  if (ch->flags & CHANNELFLAG_FULLVOLUME) return master;
  int n = ch->entity_channel;
  if (n < 0 || n > 7) return master;
  if (ch->entity > 32767) return master * snd_csmcchannelvolumes[n].value;
  if (ch->entity == 0) return master * snd_worldchannelvolumes[n].value;
  if (ch->entity >= 1 && ch->entity <= cl.maxclients) return master * snd_playerchannelvolumes[n].value;
  return master * snd_entchannelvolumes[n].value;
}

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

float SpatialScale(float distance) {
  const SpatialSettings& s = spatial;
  switch (s.method) {
    case SPATIAL_LOG:
      // logf(0) is minus infinity, so the limit is written out: a negative factor would turn it
      // into the full share, a positive one into none.
      if (distance == 0) return s.minimum + s.difference * (s.factor < 0 ? 1 : 0);
      // With radii 10 and 1000, offset is 2.303 and factor 0.217. At distance 100 the logarithm is
      // 4.605, the share 0.5, and a range of 0.7 to 1.0 gives 0.85.
      return s.minimum + s.difference * Clamp01((logf(distance) - s.offset) * s.factor);
    case SPATIAL_POW:
      return s.minimum + s.difference * Clamp01((powf(distance, s.power) - s.offset) * s.factor);
    case SPATIAL_THRESH:
      return s.minimum + s.difference * (distance < s.offset ? 1 : 0);
    case SPATIAL_NONE:
      break;
  }
  return 1;
}

void ComputeSettings() {
  spatial.minimum = snd_spatialization_min.value;
  spatial.difference = snd_spatialization_max.value - spatial.minimum;
  if (!snd_spatialization_control.integer) {
    spatial.method = SPATIAL_NONE;
    return;
  }
  float a, b;
  spatial.power = snd_spatialization_power.value;
  if (spatial.power == 0) {
    spatial.method = SPATIAL_LOG;
    float rmin = snd_spatialization_min_radius.value, rmax = snd_spatialization_max_radius.value;
    // Radii below 1 count as 1, whose logarithm is 0, so that zero or negative settings never
    // reach logf.
    a = rmin < 1 ? 0 : logf(rmin);
    b = rmax < 1 ? 0 : logf(rmax);
  } else {
    spatial.method = SPATIAL_POW;
    a = powf(snd_spatialization_min_radius.value, spatial.power);
    b = powf(snd_spatialization_max_radius.value, spatial.power);
  }
  // Equal bounds would make the factor below a division by zero.
  if (a - b == 0) {
    spatial.method = SPATIAL_THRESH;
  } else {
    spatial.offset = a;
    spatial.factor = 1 / (b - a);
  }
}

}  // namespace

// Follows the entity first, so that distance, occlusion and direction all use the current origin.
void S_SpatializeChannel(SoundChannel* ch, bool isstatic) {
  FollowEntity(ch);
  float master = MasterVolume(ch, isstatic);
  const SpeakerLayout& layout = snd_speakerlayout;
  // Sounds of the view entity and sounds without distance falloff have no direction; each speaker
  // gets its plain ambient share.
  if (ch->entity == cl.view_entity || ch->distance_factor == 0) {
    for (int i = 0; i < SND_SPEAKERS; i++) ch->speaker_volumes[i] = Bound(master * layout.speakers[i].ambientvolume);
    return;
  }
  float delta[3] = {listener_origin[0] - ch->origin[0], listener_origin[1] - ch->origin[1],
                    listener_origin[2] - ch->origin[2]};
  float distance = sqrtf(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
  // Falls linearly with distance. With a master of 200 and a distance_factor of 0.001, distance
  // 500 gives 100, and from 1000 on the row is silent.
  float intensity = static_cast<float>((1.0 - static_cast<double>(distance) * ch->distance_factor) * master);
  // The negated test also catches NaN, and leaving here saves the line-of-sight trace for rows out
  // of range.
  if (!(intensity > 0)) {
    memset(ch->speaker_volumes, 0, sizeof(ch->speaker_volumes));
    return;
  }
  bool occluded = false;
  if (snd_spatialization_occlusion.integer && cl.world_model && cl.world_model->LineOfSight)
    occluded = !cl.world_model->LineOfSight(cl.world_model, listener_origin, ch->origin);
  for (int i = 0; i < SND_SPEAKERS; i++) {
    float v[3];
    Matrix4_TransformPoint(&listener_matrix[i], ch->origin, v);
    float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Leaves the cosine of the angle to the speaker's axis, from -1 to 1. A sound exactly at the
    // listener keeps 0, so dotbias alone decides its level.
    if (length != 0) v[0] /= length;
    if (spatial.method != SPATIAL_NONE) v[0] *= SpatialScale(distance);
    const SpeakerEntry& s = layout.speakers[i];
    // With dotscale and dotbias both 0.5, a sound straight ahead of the speaker gets 1, one at its
    // side 0.5 and one behind it 0. At intensity 100 the side case gives 50, or 25 when occluded.
    float dot = v[0] * s.dotscale + s.dotbias;
    float level = intensity * (dot > 0 ? dot : 0);
    if (occluded) level *= 0.5f;
    ch->speaker_volumes[i] = Bound(level);
  }
}

// Fades towards the levels of the listener's place in the world; without a world the levels are 0
// and the sounds fade out.
void S_SetAmbientLevels() {
  unsigned char levels[NUM_AMBIENTS] = {};
  if (cl.world_model && cl.world_model->AmbientLevelsAtPoint)
    cl.world_model->AmbientLevelsAtPoint(cl.world_model, listener_origin, levels, NUM_AMBIENTS);
  // The step grows with frame time: 0.125 s at a fade of 100 gives 12.5, cut to 12. A volume of
  // 180 with target 200 goes to 192, then stops at 200 instead of overshooting.
  int step = Math_TruncToInt((cl.time - cl.previous_time) * ambient_fade.value);
  for (int i = 0; i < NUM_AMBIENTS; i++) {
    SoundChannel* ch = &channels[i];
    if (!ch->sfx || !ch->sfx->fetcher) continue;
    // Levels of 7 and below count as silence.
    int target = levels[i] > 7 ? levels[i] : 0;
    if (cl.time > cl.previous_time) {
      if (ch->volume < target)
        ch->volume = ch->volume + step < target ? ch->volume + step : target;
      else if (ch->volume > target)
        ch->volume = ch->volume - step > target ? ch->volume - step : target;
    }
    for (int k = 0; k < SND_SPEAKERS; k++)
      ch->speaker_volumes[k] =
          static_cast<int16_t>(std::clamp(
              Math_TruncToInt(ch->volume * ambient_level.value * snd_speakerlayout.speakers[k].ambientvolume), -32768,
              32767));
  }
}

void S_FrameUpdate(const Matrix4* listener) {
  if (!snd_renderbuffer || nosound.integer) return;
  ComputeSettings();
  // Must come before the matrices are built, since they use the yaw of the current layout's
  // speakers.
  if (S_LayoutChanged()) S_SetChannelLayout();
  Matrix4 base;
  // The inverse takes world positions into the listener's space; turning that by minus the
  // speaker's yaw puts the speaker's direction on the first axis, the one S_SpatializeChannel
  // reads.
  Matrix4_Invert_Simple(&base, listener);
  Matrix4_OriginFromMatrix(listener, listener_origin);
  for (int j = 0; j < SND_SPEAKERS; j++) {
    Matrix4 rotation;
    Matrix4_CreateFromOriginAnglesScale(&rotation, 0, 0, 0, 0, -snd_speakerlayout.speakers[j].yaw, 0, 1);
    Matrix4_Concat(&listener_matrix[j], &rotation, &base);
  }
  S_SetAmbientLevels();
  R_TimeMark("audioprep");
  cls.sound_stats[0] = cls.sound_stats[1] = 0;
  SoundChannel* combine = nullptr;
  for (uint32_t i = NUM_AMBIENTS; i < total_channels; i++) {
    SoundChannel* ch = &channels[i];
    if (!ch->sfx) continue;
    cls.sound_stats[0]++;
    S_SpatializeChannel(ch, i >= FIRST_STATIC_CHANNEL);
    // The first static row has no earlier one to merge into. Silent rows are skipped, as they
    // would add nothing.
    if (i > FIRST_STATIC_CHANNEL) {
      bool silent = true;
      for (int16_t v : ch->speaker_volumes) silent = silent && v == 0;
      if (silent) continue;
      // Keeps the last target while successive rows play the same sound, and searches again when
      // the sound changes.
      if (!combine || combine == ch || combine->sfx != ch->sfx) {
        combine = nullptr;
        // Just earlier rows qualify: their volumes for this frame are done, while a later row
        // would overwrite the sum when its own turn came.
        for (uint32_t j = FIRST_STATIC_CHANNEL; j < i; j++) {
          if (channels[j].sfx == ch->sfx) {
            combine = &channels[j];
            break;
          }
        }
      }
      if (combine) {
        for (int k = 0; k < SND_SPEAKERS; k++) {
          // Many merged copies saturate instead of wrapping negative.
          int32_t sum = combine->speaker_volumes[k] + ch->speaker_volumes[k];
          // Rows hold at most 255 per speaker before merging, so 128 full copies sum to 32640 and
          // the 129th would pass the 16-bit limit.
          combine->speaker_volumes[k] = static_cast<int16_t>(sum > 32767 ? 32767 : sum);
          ch->speaker_volumes[k] = 0;
        }
      }
    }
    // Counts rows still audible after merging; a row merged into another is all zero by now and is
    // left out.
    for (int16_t v : ch->speaker_volumes) {
      if (v) {
        cls.sound_stats[1]++;
        break;
      }
    }
  }
  R_TimeMark("audiospatialize");
  snd_spatialized = true;
  if (snd_show.integer) Con_PrintFormat("----(%u)----\n", static_cast<unsigned>(cls.sound_stats[1]));
  S_PaintAndSubmit();
}
