// The sound system's shared records and the calls between its files: the
// output ring, sound effects and their decoded buffers, the channel table,
// the speaker layout and the output driver. Everything in the channel table,
// the ring and the records a channel refers to is shared with SDL's audio
// thread under the audio lock (SndSys_LockRenderBuffer); the fields the
// thread reads without it (speaker volumes, flags, base volumes,
// total_channels) are single words or half-words written whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/cvar.h"
#include "core/matrix.h"
#include "sound/sound.h"

struct MemPool;

struct SoundFormat {
  uint32_t speed;     // frames per second
  uint16_t width;     // bytes per sample: 1 or 2
  uint16_t channels;  // samples per frame
};

// Absolute frame f lives at storage frame f % maxframes.
struct SoundRingBuffer {
  SoundFormat format;
  unsigned char* storage;  // maxframes * width * channels bytes: 8-bit unsigned or 16-bit signed host order
  uint32_t maxframes;
  uint32_t startframe;  // first frame not yet consumed by the output
  uint32_t endframe;    // one past the last painted frame
};

// Decoded frames at the output rate; the samples follow the header in the
// same block (8-bit signed, 16-bit signed in host order).
struct SoundBuffer {
  SoundFormat format;
  uint32_t nbframes;
  uint32_t maxframes;
};
static_assert(sizeof(SoundBuffer) == 16, "the samples start 16-byte aligned after the header");
inline unsigned char* Snd_BufferSamples(SoundBuffer* b) { return reinterpret_cast<unsigned char*>(b + 1); }
inline const unsigned char* Snd_BufferSamples(const SoundBuffer* b) {
  return reinterpret_cast<const unsigned char*>(b + 1);
}

struct SoundEffect;
// Per-format decoder behaviour.
struct SoundFetcher {
  // Returns a buffer holding at least count frames from *start on and sets
  // *start to the absolute frame number of its first frame; null on failure.
  const SoundBuffer* (*FetchFrames)(void* sfxdata, void** channeldata, uint32_t* start, uint32_t count);
  void (*EndChannel)(void* channeldata);  // may be null
  void (*FreeSfx)(void* sfxdata);
  const SoundFormat* (*GetFormat)(SoundEffect* sfx);
};

enum : uint32_t {
  SFXFLAG_FILEMISSING = 1,    // the last load failed; not tried again until a precache clears it
  SFXFLAG_LEVELSOUND = 2,     // held by the level's precache list (owns one reference)
  SFXFLAG_STREAMED = 4,
  SFXFLAG_MENUSOUND = 8,      // local or menu sound, never purged
};

enum : int { SFX_NAME_SIZE = 128 };

struct SoundEffect {
  char name[SFX_NAME_SIZE];
  SoundEffect* next;
  int32_t memsize;       // the record, file images and decoded data
  int32_t refcount;      // channels playing it, plus one while SFXFLAG_LEVELSOUND
  uint32_t flags;        // SFXFLAG_
  uint32_t loopstart;    // output frames; not below total_length: not looped
  uint32_t total_length; // output frames
  const SoundFetcher* fetcher;  // null: not loaded
  void* fetcher_data;
  float volume_factor;   // ReplayGain factor
  float peak;            // ReplayGain peak; above 0 enables the factor
};

enum : uint32_t {
  CHANNELFLAG_FORCELOOP = 1,
  CHANNELFLAG_LOCALSOUND = 2,  // not paused by the game's pause
  CHANNELFLAG_PAUSED = 4,
  CHANNELFLAG_FULLVOLUME = 8,
};

enum : int {
  SND_SPEAKERS = 8,
  MAX_CHANNELS = 1028,
  NUM_AMBIENTS = 4,
  MAX_DYNAMIC_CHANNELS = 512,
  FIRST_STATIC_CHANNEL = NUM_AMBIENTS + MAX_DYNAMIC_CHANNELS,  // 516
};

struct SoundChannel {
  int16_t speaker_volumes[SND_SPEAKERS];  // 0..255 (merged static rows may hold more)
  int32_t volume;          // base volume 0..255; ambient rows: the fading level
  SoundEffect* sfx;        // null: idle
  uint32_t flags;          // CHANNELFLAG_
  int32_t position;        // next output frame; negative: frames of delay
  int32_t entity;          // 0 world, 1..maxclients players, 32768 and above client-program entities
  int32_t entity_channel;  // 0 automatic
  float origin[3];
  float distance_factor;   // attenuation / radius; 0: not spatialized
  void* fetcher_data;      // per-channel decoder data
};

struct SpeakerEntry {
  uint32_t channel;  // output channel, for the canonical order of capture
  float yaw;         // degrees counter-clockwise from ahead
  float dotscale;
  float dotbias;
  float ambientvolume;
};

struct SpeakerLayout {
  const char* name;
  uint32_t channels;
  SpeakerEntry speakers[SND_SPEAKERS];
};

// The shared state.
extern SoundChannel channels[MAX_CHANNELS];
extern uint32_t total_channels;
extern SoundRingBuffer* snd_renderbuffer;  // null while no output is open
extern SpeakerLayout snd_speakerlayout;
extern MemPool* snd_mempool;
extern bool snd_simsound;          // "-simsound": no driver, no audio thread
extern bool snd_spatialized;       // a frame update ran since output opened
extern bool snd_usethreadedmixing; // the audio thread mixes straight into its stream
extern volatile int32_t snd_blocked;  // mute counter: 0 audible
extern SoundEffect* known_sfx;     // newest first
extern float listener_origin[3];
extern Matrix4 listener_matrix[SND_SPEAKERS];
extern uint32_t soundtime;
extern uint32_t extrasoundtime;
extern double snd_starttime;       // the simulated clock's start

extern Cvar bgmvolume, volume, snd_staticvolume, nosound, snd_precache, snd_streaming, ambient_level,
    ambient_fade, snd_noextraupdate, snd_show, _snd_mixahead, snd_swapstereo, snd_channellayout, snd_soundradius,
    snd_speed, snd_width, snd_channels, snd_mutewhenidle;
extern Cvar snd_spatialization_min_radius, snd_spatialization_max_radius, snd_spatialization_min,
    snd_spatialization_max, snd_spatialization_power, snd_spatialization_control, snd_spatialization_occlusion;
extern Cvar snd_entchannelvolumes[8], snd_worldchannelvolumes[8], snd_playerchannelvolumes[8],
    snd_csmcchannelvolumes[8];

// Output set-up (snd_main.cpp).
void S_Startup();
void S_ReleaseOutput();
void S_SetChannelLayout();
bool S_SwapTest();  // exactly one of snd_swapstereo and v_flipped
bool S_LayoutChanged();
// One step of the cheaper-format chain; false when none is possible.
bool S_CheaperFormat(SoundFormat* format, bool fixedspeed, bool fixedwidth, bool fixedchannels);

// Sound effects and buffers (snd_mem.cpp).
SoundEffect* S_FindName(const char* name);
SoundEffect* S_BuiltinNamelessSound();
bool S_SfxIsPlayable(const SoundEffect* sfx);
void S_FreeSfx(SoundEffect* sfx, bool force);
bool Snd_LoadSoundFile(SoundEffect* sfx, bool complain);
SoundRingBuffer* Snd_AllocRingBuffer(const SoundFormat* format, uint32_t frames, unsigned char* storage);
void Snd_FreeRingBuffer(SoundRingBuffer* ring);
SoundBuffer* Snd_NewSoundBuffer(const unsigned char* samples, uint32_t frames, const SoundFormat* format,
                                uint32_t outputspeed);
bool AppendToSndBuffer(SoundBuffer* buffer, const unsigned char* samples, uint32_t frames, const SoundFormat* format);
void Snd_FreeAllSounds();
// The row loses its sound (decoder channel data, one reference); the caller
// holds the audio lock or output is simulated.
void Snd_ReleaseChannel(SoundChannel* ch);
extern const SoundFetcher wav_fetcher;

// WAV files (snd_wav.cpp).
bool WAV_LoadSound(const char* path, SoundEffect* sfx);

// Channels (snd_channels.cpp).
int S_ChooseChannel(int entity, int entchannel);
void S_PlaySfxOnChannel(SoundEffect* sfx, int row, uint32_t flags, const float origin[3], bool isstatic, int entity,
                        int entchannel, int startframe, float fvol, float attenuation);
int S_StartSoundFrom(int entity, int entchannel, SoundEffect* sfx, const float origin[3], float fvol,
                     float attenuation, float startposition);
int S_StartSoundOnFreeChannel(int entity, SoundEffect* sfx, const float origin[3], float fvol, float attenuation);
int S_ChangeChannelFlags(int index, uint32_t flag, bool set);
void S_ChangeChannelVolume(int index, float fvol);
float S_ChannelPlayPosition(int index);
void S_Play_f();
void S_Play2_f();
void S_PlayVol_f();
void S_ClearChannelTable();

// Spatialization (snd_spatial.cpp).
void S_SpatializeChannel(SoundChannel* ch, bool isstatic);
void S_SetAmbientLevels();

// Mixer (snd_mix.cpp).
void S_PaintAndSubmit();
void SND_MixAllChannels(void* output, uint32_t frames);
void S_SilenceRing();      // the caller holds the lock (or output is simulated)

// Output driver (snd_sdl.cpp; a stand-in without SDL).
bool SndSys_Init(const SoundFormat* requested, SoundFormat* suggested);
void SndSys_Close();
void SndSys_SubmitPainted();
uint32_t SndSys_PlayedFrames();
bool SndSys_LockRenderBuffer();
void SndSys_ReleaseRenderBuffer();
extern bool snd_threaded;  // the driver can mix in its callback

// What the driver asks of the device: a stand-in replaces the device's open
// (tests refuse chosen formats with it). The default opens SDL's device.
struct SndSysDeviceFormat {
  int frequency;
  uint16_t format;  // 0x0008 unsigned 8-bit, 0x9010 / 0x8010 signed 16-bit big / little endian
  int channels;
  int samples;  // buffer size in frames
};
using SndSysOpenFunction = bool (*)(const SndSysDeviceFormat* wanted, SndSysDeviceFormat* obtained);
extern SndSysOpenFunction SndSys_OpenDevice;
bool SndSys_OpenSdlDevice(const SndSysDeviceFormat* wanted, SndSysDeviceFormat* obtained);
