// Sound effects: the registry by name, precaching, purging and freeing,
// the loader that tries each file format, the conversion of decoded PCM to
// the output rate, the buffer fetcher of sounds decoded whole, and the
// output ring's allocation. Loading runs only on the main thread.
#include <atomic>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/screen.h"
#include "sound/snd_local.h"

// Keeps each named sound once in a linked list headed by known_sfx and turns its name into samples
// the mixer can read. A lookup creates an entry without samples; loading attaches a fetcher and
// its data, so a null fetcher marks a sound not loaded. References from channel rows and the level
// flag keep an entry through a purge, while a forced free ignores them. PCM is brought to the
// output rate once, when its buffer is built, so the mixer never resamples.
SoundEffect* known_sfx;

namespace {

SoundEffect nameless_sfx;  // changes the volume of what an entity channel plays
SoundEffect* ambient_sfx[2];  // water and wind

// The buffer holds the whole sound, so it starts at frame 0 whatever frame was asked for. The
// mixer subtracts this start from its position to index the samples.
const SoundBuffer* WAV_GetSoundBuffer(void* sfxdata, void**, uint32_t* start, uint32_t) {
  *start = 0;
  return static_cast<const SoundBuffer*>(sfxdata);
}
void WAV_FreeSfx(void* sfxdata) { MEM_FREE(sfxdata); }
const SoundFormat* WAV_GetFormat(SoundEffect* sfx) { return &static_cast<SoundBuffer*>(sfx->fetcher_data)->format; }

bool EndsWith(const char* path, const char* extension) {
  size_t n = strlen(path);
  // Shorter paths would put path + n - 4 before the string. The extension must have four
  // characters: "a.wav" is compared from index 1.
  return n > 3 && strcasecmp(path + n - 4, extension) == 0;
}

// Tries "name.wav" then its ".ogg" twin, or ".ogg", or a tracker module.
bool TryLoadPath(char* path, SoundEffect* sfx) {
  if (EndsWith(path, ".wav")) {
    if (WAV_LoadSound(path, sfx)) return true;
    // "ogg" is as long as "wav", so the rewrite fits the caller's buffer. The caller's path is
    // changed and must be built afresh before another try.
    strcpy(path + strlen(path) - 3, "ogg");
  }
  // Ogg Vorbis and tracker modules are not decoded yet: refused as unknown.
  return false;
}

// Holds the sound for the current level (one reference while flagged).
void HoldForLevel(SoundEffect* sfx) {
  sfx->flags &= ~SFXFLAG_FILEMISSING;
  // Precaching a sound twice must not add a second reference, as S_PrecacheAmbientSounds gives
  // back one per flag.
  if (!(sfx->flags & SFXFLAG_LEVELSOUND)) {
    sfx->flags |= SFXFLAG_LEVELSOUND;
    sfx->refcount++;
  }
}

// A channel row loses its sound: the decoder's per-channel data, one
// reference. The caller holds the audio lock.
void ClearChannelSound(SoundChannel* ch) {
  // The row must have a sound, since sfx is dereferenced at once.
  SoundEffect* sfx = ch->sfx;
  if (sfx->fetcher && sfx->fetcher->EndChannel && ch->fetcher_data) sfx->fetcher->EndChannel(ch->fetcher_data);
  sfx->refcount--;
  ch->fetcher_data = nullptr;
  ch->sfx = nullptr;
}

void PrecacheAmbient(int slot, const char* name) {
  if (!ambient_sfx[slot] && snd_initialized.integer) {
    if (SoundEffect* sfx = S_FindName(name)) {
      HoldForLevel(sfx);
      if (!nosound.integer && snd_precache.integer) Snd_LoadSoundFile(sfx, false);
      ambient_sfx[slot] = sfx;
    }
  }
  if (SoundEffect* sfx = ambient_sfx[slot]) {
    // The row's own reference, separate from the level's, which S_PrecacheAmbientSounds drops
    // right afterwards.
    sfx->refcount++;
    SoundChannel* ch = &channels[slot];
    ch->flags |= CHANNELFLAG_FORCELOOP;
    ch->volume = 0;
    // The row is mixed once its sound is seen: the sound goes in last.
    std::atomic_thread_fence(std::memory_order_release);
    ch->sfx = sfx;
  }
}

}  // namespace

// Sounds decoded whole keep no per-channel data, so there is no EndChannel; ClearChannelSound
// tests for that.
const SoundFetcher wav_fetcher = {WAV_GetSoundBuffer, nullptr, WAV_FreeSfx, WAV_GetFormat};

void Snd_ReleaseChannel(SoundChannel* ch) { ClearChannelSound(ch); }

SoundEffect* S_BuiltinNamelessSound() { return &nameless_sfx; }

// An unknown name gets a new entry without samples. Names are compared exactly, so a difference in
// letter case makes another sound. The nameless sound is never in the list, so purging and freeing
// all sounds pass it by.
SoundEffect* S_FindName(const char* name) {
  if (!snd_initialized.integer || !name) return nullptr;
  if (!name[0]) return &nameless_sfx;
  // Leaves room for the terminating zero, on which the strcpy below depends.
  if (strlen(name) >= SFX_NAME_SIZE) {
    Con_PrintFormat("S_FindName: sound name too long (%s)\n", name);
    return nullptr;
  }
  for (SoundEffect* sfx = known_sfx; sfx; sfx = sfx->next)
    if (!strcmp(sfx->name, name)) return sfx;
  // Flags, refcount and fetcher are not set here, so the entry relies on zero-filled memory.
  SoundEffect* sfx = static_cast<SoundEffect*>(MEM_ALLOC(snd_mempool, sizeof(SoundEffect)));
  strcpy(sfx->name, name);
  sfx->memsize = static_cast<int32_t>(sizeof(SoundEffect));
  sfx->next = known_sfx;
  known_sfx = sfx;
  return sfx;
}

// Returns the entry even if loading fails or is switched off; S_SfxIsPlayable tells whether it has
// samples.
SoundEffect* S_PrecacheSound(const char* name, bool complain, bool levelsound) {
  if (!snd_initialized.integer || !name || !name[0]) return nullptr;
  SoundEffect* sfx = S_FindName(name);
  if (!sfx || sfx == &nameless_sfx) return sfx;
  sfx->flags &= ~SFXFLAG_FILEMISSING;
  if (levelsound) HoldForLevel(sfx);
  if (!nosound.integer && snd_precache.integer) Snd_LoadSoundFile(sfx, complain);
  return sfx;
}

bool S_SfxIsPlayable(const SoundEffect* sfx) { return sfx && (sfx->fetcher || sfx == &nameless_sfx); }

// Unforced, a sound with references or the menu flag stays. Forced, it goes regardless, and
// pointers to it kept elsewhere dangle.
void S_FreeSfx(SoundEffect* sfx, bool force) {
  if (!force && (sfx->refcount > 0 || (sfx->flags & SFXFLAG_MENUSOUND))) return;
  if (developer_loading.integer) Con_PrintFormat("unloading sound %s\n", sfx->name);
  SoundEffect** link = &known_sfx;
  while (*link && *link != sfx) link = &(*link)->next;
  if (!*link) {
    Con_PrintFormat("S_FreeSfx: Can't find SFX %s in the list!\n", sfx->name);
    return;
  }
  *link = sfx->next;
  for (uint32_t i = 0; i < total_channels; i++) {
    if (channels[i].sfx != sfx) continue;
    // The lock keeps the mixer off the row while it is cleared. It is released only if it was
    // obtained.
    bool locked = !snd_simsound && snd_renderbuffer && SndSys_LockRenderBuffer();
    ClearChannelSound(&channels[i]);
    if (locked) SndSys_ReleaseRenderBuffer();
  }
  // The samples go only after every row has let go of the sound.
  if (sfx->fetcher && sfx->fetcher->FreeSfx) sfx->fetcher->FreeSfx(sfx->fetcher_data);
  // Cleared so that PrecacheAmbient looks the name up again instead of using a freed entry.
  for (SoundEffect*& ambient : ambient_sfx)
    if (ambient == sfx) ambient = nullptr;
  MEM_FREE(sfx);
}

void S_PurgeUnusedSounds() {
  for (SoundEffect *sfx = known_sfx, *next; sfx; sfx = next) {
    // Read first, because the call may free sfx.
    next = sfx->next;
    S_FreeSfx(sfx, false);
  }
}

void S_PrecacheAmbientSounds() {
  PrecacheAmbient(0, "sound/ambience/water1.wav");
  PrecacheAmbient(1, "sound/ambience/wind2.wav");
  // Runs after the ambient rows have taken their references. A level sound with no other reference
  // drops to 0 and can go at the next purge.
  for (SoundEffect* sfx = known_sfx; sfx; sfx = sfx->next) {
    if (!(sfx->flags & SFXFLAG_LEVELSOUND)) continue;
    sfx->flags &= ~SFXFLAG_LEVELSOUND;
    sfx->refcount--;
  }
}

void S_UnloadAllSounds() {
  if (!snd_initialized.integer) return;
  if (cls.state == ca_connected) {
    Con_PrintText("snd_unloadallsounds would wreak havoc if you do that while connected!\n");
    return;
  }
  S_StopAllChannels();
  ambient_sfx[0] = ambient_sfx[1] = nullptr;
  Snd_FreeAllSounds();
}

void Snd_FreeAllSounds() {
  while (known_sfx) S_FreeSfx(known_sfx, true);
  ambient_sfx[0] = ambient_sfx[1] = nullptr;
}

// A failure is remembered in SFXFLAG_FILEMISSING, so later calls skip the files until a precache
// clears it. A missing ring fails without that mark, so a later call can still succeed.
bool Snd_LoadSoundFile(SoundEffect* sfx, bool complain) {
  if (sfx->fetcher) return true;
  if ((sfx->flags & SFXFLAG_FILEMISSING) || !snd_renderbuffer) return false;
  sfx->peak = 0;
  if (developer_loading.integer) Con_PrintFormat("loading sound %s\n", sfx->name);
  SCR_LoadingStackPush(true, sfx->name, 1);
  char path[144];
  bool loaded = false;
  // "ambience/drip.wav" is tried as "sound/ambience/drip.wav", then as written. A name already
  // starting with "sound/" is tried only as written.
  if (strncasecmp(sfx->name, "sound/", 6)) {
    Text_Snprintf(path, sizeof(path), "sound/%s", sfx->name);
    loaded = TryLoadPath(path, sfx);
  }
  if (!loaded) {
    Text_Snprintf(path, sizeof(path), "%s", sfx->name);
    loaded = TryLoadPath(path, sfx);
  }
  // Popped before the result is tested, so success and failure both balance the push.
  SCR_LoadingStackPop(false);
  if (loaded) return true;
  sfx->flags |= SFXFLAG_FILEMISSING;
  if (complain) Con_DevPrintFormat("failed to load sound \"%s\"\n", sfx->name);
  return false;
}

SoundRingBuffer* Snd_AllocRingBuffer(const SoundFormat* format, uint32_t frames, unsigned char* storage) {
  if (!frames && storage) return nullptr;
  SoundRingBuffer* ring = static_cast<SoundRingBuffer*>(MEM_ALLOC(snd_mempool, sizeof(SoundRingBuffer)));
  ring->format = *format;
  // The default is half a second, rounded up: 11025 Hz gives 5513 frames.
  ring->maxframes = frames ? frames : (format->speed + 1) / 2;
  ring->storage = storage ? storage
                          : static_cast<unsigned char*>(MEM_ALLOC(
                                snd_mempool, static_cast<size_t>(ring->maxframes) * format->width * format->channels));
  return ring;
}

void Snd_FreeRingBuffer(SoundRingBuffer* ring) {
  if (!ring) return;
  // Storage handed to Snd_AllocRingBuffer is released here too, so the ring owns it.
  MEM_FREE(ring->storage);
  MEM_FREE(ring);
}

SoundBuffer* Snd_NewSoundBuffer(const unsigned char* samples, uint32_t frames, const SoundFormat* format,
                                uint32_t outputspeed) {
  double capacity = static_cast<double>(frames) * outputspeed / format->speed;
  if (capacity > 0x7fffffff / 8.0) return nullptr;  // beyond what a channel position can address
  // Computed as AppendToSndBuffer computes outcount, so the one append below fits exactly: 11025
  // frames at 22050 Hz need 22050 at 44100 Hz.
  uint32_t maxframes = static_cast<uint32_t>(capacity);
  size_t bytes = sizeof(SoundBuffer) + static_cast<size_t>(maxframes) * format->width * format->channels;
  SoundBuffer* buffer = static_cast<SoundBuffer*>(MEM_ALLOC(snd_mempool, bytes));
  buffer->format = {outputspeed, format->width, format->channels};
  buffer->maxframes = maxframes;
  if (!AppendToSndBuffer(buffer, samples, frames, format)) {
    MEM_FREE(buffer);
    return nullptr;
  }
  return buffer;
}

// Writes after the nbframes already held and raises that count last, so a refused append leaves
// the buffer as it was.
bool AppendToSndBuffer(SoundBuffer* buffer, const unsigned char* samples, uint32_t frames, const SoundFormat* format) {
  if (buffer->format.width != format->width || buffer->format.channels != format->channels) {
    Con_PrintText("AppendToSndBuffer: incompatible sound formats!\n");
    return false;
  }
  uint32_t outcount = static_cast<uint32_t>(static_cast<double>(frames) * buffer->format.speed / format->speed);
  if (outcount > buffer->maxframes - buffer->nbframes) {
    Con_PrintText("AppendToSndBuffer: sound buffer too short!\n");
    return false;
  }
  const uint32_t channels = format->channels;
  const uint32_t width = format->width;
  unsigned char* out = Snd_BufferSamples(buffer) + static_cast<size_t>(buffer->nbframes) * width * channels;
  if (format->speed == buffer->format.speed) {
    size_t count = static_cast<size_t>(outcount) * channels;
    if (width == 1) {
      // Unsigned 8-bit samples become signed: 0, 128 and 255 turn into -128, 0 and 127.
      for (size_t i = 0; i < count; i++) out[i] = static_cast<unsigned char>(samples[i] - 128);
    } else {
      memcpy(out, samples, count * width);
    }
    buffer->nbframes += outcount;
    return true;
  }
  // Positions below have 14 fraction bits and stay under format->speed * 16384 within a block. As
  // 262144 * 16384 is 2^32, this limit keeps them from wrapping.
  if (static_cast<uint64_t>(format->speed) * channels > 262144) {
    Con_PrintFormat("ResampleSfx: sound quality too high for resampling (%uHz, %u channel(s))\n", format->speed,
                    channels);
    return false;
  }
  if (!outcount) return true;
  // Input frames per output frame, in 1/16384ths. From 22050 to 44100 Hz it is 8192, so output
  // frame 3 lies at 24576, halfway between input frames 1 and 2.
  const uint32_t step = static_cast<uint32_t>(static_cast<double>(format->speed) / buffer->format.speed * 16384);
  const uint32_t blockout = buffer->format.speed;
  uint32_t inputleft = frames;
  uint32_t remaining = outcount;
  const unsigned char* in = samples;
  // Each full pass turns one second of input into one second of output and restarts positions at
  // 0, so the error of the truncated step cannot build up. From 44100 to 48000 Hz, 15052.8 becomes
  // 15052, about 2 input frames short per second.
  while (remaining) {
    uint32_t n = remaining < blockout ? remaining : blockout;
    uint32_t interpolated = n;
    if (remaining < blockout) {
      // The last block reads no frame beyond the input's end.
      uint64_t last = inputleft ? (static_cast<uint64_t>(inputleft - 1) * 16384 + step - 1) / step : 0;
      // Output frames from here on repeat an input frame. With two input frames left and step
      // 8192, last is 2, so samples 100, 200 become 100, 150, 200, 200.
      if (last < interpolated) interpolated = static_cast<uint32_t>(last);
    }
    for (uint32_t i = 0; i < n; i++) {
      uint32_t position = i * step;
      uint32_t s = position >> 14;
      if (s >= inputleft) s = inputleft - 1;
      int32_t f = static_cast<int32_t>(position & 16383);
      bool interpolate = i < interpolated && s + 1 < inputleft;
      for (uint32_t c = 0; c < channels; c++) {
        if (width == 2) {
          int16_t a, b;
          memcpy(&a, in + (static_cast<size_t>(s) * channels + c) * 2, 2);
          if (interpolate) {
            memcpy(&b, in + (static_cast<size_t>(s + 1) * channels + c) * 2, 2);
            a = static_cast<int16_t>(a + (((b - a) * f) >> 14));
          }
          memcpy(out, &a, 2);
          out += 2;
        } else {
          int32_t a = in[static_cast<size_t>(s) * channels + c];
          if (interpolate) {
            int32_t b = in[static_cast<size_t>(s + 1) * channels + c];
            a = a + (((b - a) * f) >> 14);
          }
          *out++ = static_cast<unsigned char>(a - 128);
        }
      }
    }
    remaining -= n;
    uint32_t advance = inputleft < format->speed ? inputleft : format->speed;
    in += static_cast<size_t>(advance) * channels * width;
    inputleft -= advance;
  }
  buffer->nbframes += outcount;
  return true;
}
