// Putting sounds on rows of the channel table and controlling them: entity
// sounds, static and local sounds, the play commands, stopping and pausing.
// A row's sound is removed only under the audio lock, one row per lock; a
// new row is filled first and its sound stored last, so the audio thread
// never mixes a half-filled row.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/text.h"
#include "sound/snd_local.h"

namespace {

bool Locks() { return !snd_simsound && snd_renderbuffer; }

// The ReplayGain rule, as a base volume. The gain never raises a sound
// above full volume (nor above what was asked, when that is more).
int32_t BaseVolume(const SoundEffect* sfx, float fvol) {
  if (sfx->peak > 0) {
    const float ceiling = fvol > 1 ? fvol : 1;
    fvol *= sfx->volume_factor;
    if (sfx->peak * fvol > 1) fvol = 1 / sfx->peak;
    if (!(fvol <= ceiling)) fvol = ceiling;
  }
  // Within +-2^24 (NaN 0), so that no volume a command or file gives is
  // undefined as an integer or overflows a sum of it.
  const float base = fvol * 255;
  constexpr float kLimit = 16777216.0f;
  if (!(base > -kLimit)) return base == base ? -16777216 : 0;
  return base < kLimit ? static_cast<int32_t>(base) : 16777216;
}

bool Loops(const SoundEffect* sfx) { return sfx->loopstart < sfx->total_length; }

// The first dynamic row of that entity and channel (-1 matches any channel).
int FindEntityChannel(int entity, int entchannel) {
  for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
    const SoundChannel& ch = channels[i];
    if (ch.entity == entity && (ch.entity_channel == entchannel || entchannel == -1)) return i;
  }
  return -1;
}

// The body of play, play2 and playvol: each name is loaded and started at
// the listener, and released again when its file is missing.
void PlayCommand(float fvol, float attenuation, bool readvolume) {
  bool volumeset = !readvolume;
  for (int i = 1; i < Cmd_ArgCount(); i++) {
    char name[SFX_NAME_SIZE];
    Text_Snprintf(name, sizeof(name), "%s", Cmd_ArgAt(i));
    if (!strchr(name, '.')) Text_Snprintf(name + strlen(name), sizeof(name) - strlen(name), ".wav");
    if (!volumeset) {
      if (++i < Cmd_ArgCount()) fvol = static_cast<float>(atof(Cmd_ArgAt(i)));
      volumeset = true;
    }
    if (!snd_initialized.integer || !name[0]) continue;
    SoundEffect* sfx = S_FindName(name);
    if (!sfx || sfx == S_BuiltinNamelessSound()) continue;
    sfx->flags &= ~SFXFLAG_FILEMISSING;
    if (!(sfx->flags & SFXFLAG_LEVELSOUND)) {
      sfx->flags |= SFXFLAG_LEVELSOUND;
      sfx->refcount++;
    }
    if (!nosound.integer && snd_precache.integer) Snd_LoadSoundFile(sfx, true);
    int row = S_StartSoundOnFreeChannel(-1, sfx, listener_origin, fvol, attenuation);
    if (row >= 0) channels[row].flags |= CHANNELFLAG_LOCALSOUND;
    if (!sfx->fetcher) S_FreeSfx(sfx, false);
  }
}

// Shared start of S_StartSoundFrom and S_StartSoundOnFreeChannel.
int StartSound(int entity, int entchannel, SoundEffect* sfx, const float origin[3], float fvol, float attenuation,
               float startposition) {
  if (!snd_renderbuffer || !sfx || nosound.integer) return -1;
  if (sfx == S_BuiltinNamelessSound()) {
    if (entchannel == 0) return -1;
    int row = FindEntityChannel(entity, entchannel);
    // An idle match has no playing sound whose volume could change.
    if (row < 0 || !channels[row].sfx) return -1;
    SoundChannel* ch = &channels[row];
    ch->volume = BaseVolume(ch->sfx, fvol);
    ch->distance_factor = attenuation / snd_soundradius.value;
    S_SpatializeChannel(ch, row >= FIRST_STATIC_CHANNEL);
    return row;
  }
  if (!sfx->fetcher) return -1;
  int row = S_ChooseChannel(entity, entchannel);
  if (row < 0) return -1;
  const uint32_t speed = snd_renderbuffer->format.speed;
  int startframe = static_cast<int>(startposition * static_cast<float>(speed));
  if (startframe == 0) {
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
      if (i != row && channels[i].sfx == sfx && channels[i].position == 0) {
        // The same sound twice at once: the second starts up to 0.1 s late.
        double r = static_cast<double>(rand() & 0x7fffffff);
        startframe = static_cast<int>((r + 0.5) * (1.0 / 2147483648.0) * speed * -0.1);
        break;
      }
    }
  }
  S_PlaySfxOnChannel(sfx, row, 0, origin, false, entity, entchannel, startframe, fvol, attenuation);
  return row;
}

}  // namespace

void S_ClearChannelTable() {
  total_channels = FIRST_STATIC_CHANNEL;
  memset(channels, 0, sizeof(channels));
}

void S_HaltChannel(int index, bool lock) {
  if (index < 0 || static_cast<uint32_t>(index) >= total_channels) return;
  bool locked = lock && Locks() && SndSys_LockRenderBuffer();
  if (channels[index].sfx) Snd_ReleaseChannel(&channels[index]);
  if (locked) SndSys_ReleaseRenderBuffer();
}

int S_ChooseChannel(int entity, int entchannel) {
  if (entchannel != 0) {
    int row = FindEntityChannel(entity, entchannel);
    if (row >= 0) {
      S_HaltChannel(row, true);
      return row;
    }
  }
  int best = -1;
  int32_t bestlife = 0x7fffffff;
  for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
    const SoundChannel& ch = channels[i];
    if (!ch.sfx) return i;
    if (ch.entity == cl.view_entity && entity != cl.view_entity) continue;
    if ((ch.flags & CHANNELFLAG_FORCELOOP) || Loops(ch.sfx)) continue;
    int32_t life = static_cast<int32_t>(ch.sfx->total_length) - ch.position;
    if (life < bestlife) {
      bestlife = life;
      best = i;
    }
  }
  if (best >= 0) S_HaltChannel(best, true);
  return best;
}

void S_PlaySfxOnChannel(SoundEffect* sfx, int row, uint32_t flags, const float origin[3], bool isstatic, int entity,
                        int entchannel, int startframe, float fvol, float attenuation) {
  if (!sfx) {
    Con_PrintText("S_PlaySfxOnChannel called with NULL??\n");
    return;
  }
  SoundChannel* ch = &channels[row];
  if (ch->sfx) {
    Con_PrintFormat("S_PlaySfxOnChannel(%s): channel %i already in use??  Clearing.\n", sfx->name, row);
    S_HaltChannel(row, true);
  }
  memset(ch, 0, sizeof(*ch));
  memcpy(ch->origin, origin, sizeof(ch->origin));
  ch->flags = flags;
  ch->position = startframe;
  ch->entity = entity;
  ch->entity_channel = entchannel;
  if (isstatic) {
    if (!Loops(sfx) && (cls.protocol == PROTOCOL_MORVO || cls.protocol == PROTOCOL_MW))
      if (developer.integer)
        Con_DevPrintFormat("Morvo compatibility warning: Static sound \"%s\" is not looped\n", sfx->name);
    ch->distance_factor = attenuation / (snd_soundradius.value * 64);
  } else {
    ch->distance_factor = attenuation / snd_soundradius.value;
  }
  ch->volume = BaseVolume(sfx, fvol);
  S_SpatializeChannel(ch, isstatic);
  sfx->refcount++;
  // The audio thread mixes a row once it sees its sound: every other field
  // must be stored first.
  std::atomic_thread_fence(std::memory_order_release);
  ch->sfx = sfx;
}

int S_StartSoundFrom(int entity, int entchannel, SoundEffect* sfx, const float origin[3], float fvol,
                     float attenuation, float startposition) {
  return StartSound(entity, entchannel, sfx, origin, fvol, attenuation, startposition);
}

int S_StartEntitySound(int entity, int entchannel, SoundEffect* sfx, const float origin[3], float fvol,
                       float attenuation) {
  return StartSound(entity, entchannel, sfx, origin, fvol, attenuation, 0);
}

int S_StartSoundOnFreeChannel(int entity, SoundEffect* sfx, const float origin[3], float fvol, float attenuation) {
  if (sfx == S_BuiltinNamelessSound()) return -1;
  return StartSound(entity, 0, sfx, origin, fvol, attenuation, 0);
}

void S_StaticSound(SoundEffect* sfx, const float origin[3], float fvol, float attenuation) {
  if (!snd_renderbuffer || !sfx || nosound.integer) return;
  if (!sfx->fetcher) {
    Con_PrintFormat("S_StaticSound: \"%s\" hasn't been precached\n", sfx->name);
    return;
  }
  if (total_channels == MAX_CHANNELS) {
    Con_PrintText("S_StaticSound: total_channels == MAX_CHANNELS\n");
    return;
  }
  int row = static_cast<int>(total_channels++);
  S_PlaySfxOnChannel(sfx, row, CHANNELFLAG_FORCELOOP, origin, true, 0, 0, 0, fvol, attenuation);
}

bool S_LocalSound(const char* name) {
  if (!snd_initialized.integer || nosound.integer) return true;
  SoundEffect* sfx = name && name[0] ? S_FindName(name) : nullptr;
  if (!sfx) {
    Con_PrintFormat("S_LocalSound: can't precache %s\n", name ? name : "");
    return false;
  }
  sfx->flags &= ~SFXFLAG_FILEMISSING;
  if (!nosound.integer && snd_precache.integer) Snd_LoadSoundFile(sfx, true);
  sfx->flags |= SFXFLAG_MENUSOUND;
  static const float origin[3] = {0, 0, 0};
  int row = S_StartSoundOnFreeChannel(cl.view_entity, sfx, origin, 1, 0);
  if (row < 0) return false;
  channels[row].flags |= CHANNELFLAG_LOCALSOUND;
  return true;
}

void S_StopEntityChannel(int entity, int entchannel) {
  for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
    if (channels[i].entity != entity || channels[i].entity_channel != entchannel) continue;
    if (static_cast<uint32_t>(i) < total_channels) S_HaltChannel(i, true);
    return;
  }
}

void S_StopAllChannels() {
  if (!snd_renderbuffer) return;
  CDAudio_StopForSoundReset();
  bool locks = Locks();
  if (locks && !SndSys_LockRenderBuffer()) return;
  for (uint32_t i = 0; i < total_channels; i++)
    if (channels[i].sfx) Snd_ReleaseChannel(&channels[i]);
  S_ClearChannelTable();
  S_SilenceRing();
  if (locks) SndSys_ReleaseRenderBuffer();
}

void S_SetGameSoundsPaused(bool paused) {
  for (uint32_t i = 0; i < total_channels; i++) {
    SoundChannel& ch = channels[i];
    if (!ch.sfx || (ch.flags & CHANNELFLAG_LOCALSOUND)) continue;
    if (paused)
      ch.flags |= CHANNELFLAG_PAUSED;
    else
      ch.flags &= ~CHANNELFLAG_PAUSED;
  }
}

int S_ChangeChannelFlags(int index, uint32_t flag, bool set) {
  if (index < 0 || static_cast<uint32_t>(index) >= total_channels) return 0;
  if (flag != CHANNELFLAG_FORCELOOP && flag != CHANNELFLAG_LOCALSOUND && flag != CHANNELFLAG_PAUSED &&
      flag != CHANNELFLAG_FULLVOLUME)
    return 0;
  if (set)
    channels[index].flags |= flag;
  else
    channels[index].flags &= ~flag;
  return 1;
}

void S_ChangeChannelVolume(int index, float fvol) {
  if (index < 0 || static_cast<uint32_t>(index) >= total_channels || !channels[index].sfx) return;
  channels[index].volume = BaseVolume(channels[index].sfx, fvol);
}

float S_ChannelPlayPosition(int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= total_channels) return -1;
  const SoundChannel& ch = channels[index];
  // Without output there is no rate to count in; a zero-length sound has no position.
  if (!ch.sfx || !snd_renderbuffer) return -1;
  uint32_t length = ch.sfx->total_length;
  uint32_t position = length ? static_cast<uint32_t>(ch.position) % length : 0;
  return static_cast<float>(position) / static_cast<float>(snd_renderbuffer->format.speed);
}

void S_Play_f() { PlayCommand(1, 1, false); }
void S_Play2_f() { PlayCommand(1, 0, false); }
void S_PlayVol_f() { PlayCommand(1, 0, true); }
