// The software mixer behind the ahi.device stand-in: sounds, channels with
// an immediate and a queued sound each, the player hook called every
// 1/player-frequency of output, the channel-info effect reported after each
// mixed block, and the WAV or SDL sink the mix goes to.
#include "ostrel/app/ostrel_ahi.h"
#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// Mixes loaded samples into 16-bit stereo and serves the AhiInterface calls from that mixer.
// Control calls change the AhiAudio behind the handle; Render cuts output into blocks, and
// MixBlock sums the channels of each. Output is pulled by SdlFill on SDL's thread, by WavStep
// inside Exec_Wait, or by Ahi_Render. An audio must be allocated first, a sound loaded before it
// can start, and AHIC_Play set before the player hook runs. The knobs in ahi steer later calls,
// and ahi_current links the allocated audio to its sink.
constexpr int AHI_MAX_CHANNELS = 32;
constexpr int AHI_MAX_SOUNDS = 256;
constexpr uint32_t AHI_WAV_HEADER = 44;

struct AhiSound {
  uint32_t type;
  // Points into the application's memory, which must stay valid until the sound is unloaded.
  const uint8_t* data;
  uint32_t frames;
  bool loaded;
};

// A sound to play: length 0 runs to the end of the sound.
struct AhiSlot {
  uint16_t sound;
  uint32_t offset;
  uint32_t length;
};

struct AhiChannel {
  // When current runs out, next is started and stays in place, so a sound repeats until another
  // slot is queued.
  AhiSlot current, next;
  bool playing;
  uint64_t position;  // 16.16 frames from the current slot's offset
  uint32_t freq;
  int32_t volume, pan;
};

// Allocated zeroed, so CloseSink can run on a record whose sink was never opened.
struct AhiAudio {
  AhiAudioCtrl ctrl;  // first: the record handed out
  uint32_t audioid, mixfreq;
  int channels, sounds;
  AhiHook* player;
  uint32_t playerfreq;    // 16.16 Hz
  // Starts at 0, so the hook runs before the first block is mixed.
  uint64_t until_player;  // 16.16 frames
  bool playing;
  AhiChannel channel[AHI_MAX_CHANNELS];
  AhiSound sound[AHI_MAX_SOUNDS];
  // Owned by the application; it must outlive its use here or be cancelled through SetEffect.
  AhiEffChannelInfo* info;
  AhiOutputKind output;
  FILE* wav;
  uint32_t wav_frames, wav_limit;
  bool sdl_open;
};

struct AhiStandIn {
  AhiOutputKind output = AHI_OUTPUT_SDL;  // a device plays what it mixes
  std::string wav_path;
  uint32_t wav_limit = 0;
  uint32_t maxplaysamples = 1024;
  uint32_t forced_mixfreq = 0;
  bool request_ok = true;
  uint32_t request_id = 0x00020004, request_freq = 48000;
  int32_t request_ioerr = 0;
  std::string failing;
  int32_t ioerr = 0;
};
AhiStandIn ahi;
AhiAudio* ahi_current;  // the audio the WAV sink or SDL mixes
OstrelTask ahi_task = {"main"};
std::atomic<uint32_t> task_signals;
std::mutex signal_lock;
std::condition_variable signal_arrived;

// Matches whole words only. With "AHI_AllocAudioRequest" in the list, a plain substring search
// would make AHI_AllocAudio fail too.
bool Fails(const char* name) {
  size_t n = strlen(name);
  for (size_t at = ahi.failing.find(name); at != std::string::npos; at = ahi.failing.find(name, at + 1)) {
    bool starts = at == 0 || ahi.failing[at - 1] == ' ';
    bool ends = at + n == ahi.failing.size() || ahi.failing[at + n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// Valid only for pointers that AllocAudio returned, since it relies on ctrl being the first
// member.
AhiAudio* AudioOf(AhiAudioCtrl* ctrl) { return reinterpret_cast<AhiAudio*>(ctrl); }

// The 0 for an unknown type is what makes LoadSound refuse it, so the mixer meets only the four
// known layouts.
uint32_t FrameSize(uint32_t type) {
  switch (type) {
    case AHIST_M8S:
      return 1;
    case AHIST_M16S:
      return 2;
    case AHIST_S8S:
      return 2;
    case AHIST_S16S:
      return 4;
    default:
      return 0;
  }
}

// Left and right of one frame of a sound, 16-bit scale.
void SampleAt(const AhiSound& s, uint32_t frame, int32_t* left, int32_t* right) {
  // The 16-bit cases copy with memcpy because the application's address need not be aligned;
  // samples are taken in the host's byte order. 8-bit values are scaled by 256, so -128 becomes
  // -32768.
  const uint8_t* p = s.data + static_cast<size_t>(frame) * FrameSize(s.type);
  int16_t w[2];
  switch (s.type) {
    case AHIST_M8S:
      *left = *right = static_cast<int8_t>(p[0]) * 256;
      return;
    case AHIST_S8S:
      *left = static_cast<int8_t>(p[0]) * 256, *right = static_cast<int8_t>(p[1]) * 256;
      return;
    case AHIST_M16S:
      memcpy(w, p, 2), *left = *right = w[0];
      return;
    default:
      memcpy(w, p, 4), *left = w[0], *right = w[1];
      return;
  }
}

// The slot clipped to its sound; false when nothing of it can play.
bool Playable(const AhiAudio* a, AhiSlot* slot) {
  if (slot->sound == AHI_NOSOUND || slot->sound >= a->sounds) return false;
  const AhiSound& s = a->sound[slot->sound];
  if (!s.loaded || slot->offset >= s.frames) return false;
  // With a sound of 1000 frames, offset 900 and length 200, the length becomes 100. A slot that
  // passes has at least one frame, which MixChannel depends on.
  uint32_t room = s.frames - slot->offset;
  if (slot->length == 0 || slot->length > room) slot->length = room;
  return true;
}

// An unplayable slot, such as AHI_NOSOUND, stops the channel; this is how a queued silence ends a
// sound.
void Start(AhiAudio* a, AhiChannel* c, AhiSlot slot) {
  c->current = slot;
  c->position = 0;
  c->playing = Playable(a, &c->current);
}

void MixChannel(AhiAudio* a, AhiChannel* c, int32_t* mix, uint32_t frames) {
  // The step is in 16.16 source frames per output frame: 22050 Hz into a 44100 Hz mix gives
  // 0x8000, so each source frame is used twice. A frequency of 0 gives step 0, and the channel
  // keeps its place without sounding.
  uint64_t step = (static_cast<uint64_t>(c->freq) << 16) / a->mixfreq;
  for (uint32_t i = 0; i < frames && c->playing && step; i++) {
    while (c->playing && (c->position >> 16) >= c->current.length) {
      // The overshoot carries into the next slot to keep loops in time: a length of 100 left at
      // position 100.5 continues at 0.5. The cap holds the new position inside a slot shorter than
      // the overshoot, so one pass settles the loop.
      uint64_t over = c->position - (static_cast<uint64_t>(c->current.length) << 16);
      Start(a, c, c->next);
      c->position = c->playing ? std::min(over, (static_cast<uint64_t>(c->current.length) << 16) - 1) : 0;
    }
    if (!c->playing) break;
    int32_t left, right;
    SampleAt(a->sound[c->current.sound], c->current.offset + static_cast<uint32_t>(c->position >> 16), &left, &right);
    // Volume is 16.16 with 0x10000 as unity; the 64-bit product keeps full-scale samples from
    // overflowing.
    int64_t l = static_cast<int64_t>(left) * c->volume >> 16, r = static_cast<int64_t>(right) * c->volume >> 16;
    // Pan applies to mono sounds only. A sample of 16384 at unity volume and pan 0x8000 adds 8192
    // to each side, and pan 0 sends it all to the left.
    if (a->sound[c->current.sound].type == AHIST_M8S || a->sound[c->current.sound].type == AHIST_M16S) {
      l = l * (0x10000 - c->pan) >> 16;
      r = r * c->pan >> 16;
    }
    mix[2 * i] += static_cast<int32_t>(l);
    mix[2 * i + 1] += static_cast<int32_t>(r);
    c->position += step;
  }
}

void MixBlock(AhiAudio* a, int16_t* out, uint32_t frames) {
  // Room for 1024 stereo frames, so frames must not exceed that; Render keeps to it. Channels are
  // summed in 32 bits and clamped once at the end, so loud channels can still cancel each other.
  int32_t mix[2 * 1024];
  memset(mix, 0, sizeof(int32_t) * 2 * frames);
  for (int ch = 0; ch < a->channels; ch++) MixChannel(a, &a->channel[ch], mix, frames);
  if (out)
    for (uint32_t i = 0; i < 2 * frames; i++) out[i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
  if (a->info && a->info->func && a->info->func->entry) {
    const AhiChannel& c = a->channel[0];
    // The record has room for one offset, so only channel 0 is reported. The value can lie at or
    // past the slot's end, because the switch to the next slot happens when the next frame is
    // mixed.
    a->info->offset[0] = c.playing ? c.current.offset + static_cast<uint32_t>(c.position >> 16) : 0;
    a->info->func->entry(a->info->func, &a->ctrl, a->info);
  }
}

void Render(AhiAudio* a, int16_t* out, uint32_t frames) {
  while (frames) {
    // The block is capped by the mixer's buffer as well as by maxplaysamples, where 0 counts as
    // 1024. Without a player, 3000 frames are mixed as 1024, 1024 and 952.
    uint32_t n = std::min<uint32_t>(frames, std::min<uint32_t>(ahi.maxplaysamples ? ahi.maxplaysamples : 1024, 1024));
    if (a->playing && a->player && a->playerfreq) {
      if (a->until_player < 0x10000) {
        a->player->entry(a->player, &a->ctrl, nullptr);
        // Shifting by 32 gives 16.16 frames after dividing by a 16.16 frequency. At 44100 Hz and a
        // 50 Hz player the period is exactly 882 frames.
        a->until_player += (static_cast<uint64_t>(a->mixfreq) << 32) / a->playerfreq;
      }
      n = std::min<uint32_t>(n, static_cast<uint32_t>((a->until_player + 0xFFFF) >> 16));
      a->until_player -= static_cast<uint64_t>(n) << 16;
    }
    MixBlock(a, out, n);
    if (out) out += 2 * n;
    frames -= n;
  }
}

// Writes bytes by shifting, so the file is little-endian on any host.
void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Written with 0 frames when the file opens, to reserve the space, and again from CloseSink with
// the real count. A stereo 16-bit frame is 4 bytes, hence the factors of 4. The last seek puts the
// file position back behind the audio data.
void WavHeader(FILE* f, uint32_t rate, uint32_t frames) {
  uint8_t h[AHI_WAV_HEADER];
  memcpy(h, "RIFF", 4), PutLE(h + 4, 36 + frames * 4, 4), memcpy(h + 8, "WAVEfmt ", 8);
  PutLE(h + 16, 16, 4), PutLE(h + 20, 1, 2), PutLE(h + 22, 2, 2), PutLE(h + 24, rate, 4);
  PutLE(h + 28, rate * 4, 4), PutLE(h + 32, 4, 2), PutLE(h + 34, 16, 2);
  memcpy(h + 36, "data", 4), PutLE(h + 40, frames * 4, 4);
  fseek(f, 0, SEEK_SET);
  fwrite(h, 1, sizeof(h), f);
  fseek(f, 0, SEEK_END);
}

// Mixes one player period into the WAV file; false once the limit is met.
bool WavStep(AhiAudio* a) {
  if (a->wav_limit && a->wav_frames >= a->wav_limit) return false;
  // The step is a fiftieth of a second, 882 frames at 44100 Hz, whatever the player's frequency.
  // The step that reaches the limit still returns true, so Exec_Wait looks at the signals once
  // more before giving up.
  uint32_t n = std::max<uint32_t>(a->mixfreq / 50, 1);
  if (a->wav_limit) n = std::min(n, a->wav_limit - a->wav_frames);
  int16_t block[2 * 1024];
  uint8_t bytes[4 * 1024];
  while (n) {
    uint32_t part = std::min<uint32_t>(n, 1024);
    Render(a, block, part);
    for (uint32_t i = 0; i < 2 * part; i++) PutLE(bytes + 2 * i, static_cast<uint16_t>(block[i]), 2);
    fwrite(bytes, 4, part, a->wav);
    a->wav_frames += part;
    n -= part;
  }
  return true;
}

void SdlFill(void*, Uint8* stream, int len) {
  if (ahi_current && ahi_current->playing) {
    // len is in bytes, and each stereo frame takes 4.
    Render(ahi_current, reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / 4);
  } else {
    memset(stream, 0, static_cast<size_t>(len));
  }
}

bool OpenSink(AhiAudio* a) {
  // The knobs are copied here, so a later Ahi_SetOutput affects only the next audio.
  a->output = ahi.output;
  a->wav_limit = ahi.wav_limit;
  if (a->output == AHI_OUTPUT_WAV) {
    a->wav = fopen(ahi.wav_path.c_str(), "wb");
    if (!a->wav) return false;
    WavHeader(a->wav, a->mixfreq, 0);
  } else if (a->output == AHI_OUTPUT_SDL) {
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) return false;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(a->mixfreq);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = SdlFill;
    // With no obtained spec passed, SDL converts to what the hardware needs, so the callback keeps
    // the rate and format asked for. The device opens paused, and SdlFill is first called after
    // ControlAudio starts it.
    if (SDL_OpenAudio(&want, nullptr) < 0) return false;
    a->sdl_open = true;
  }
  return true;
}

void CloseSink(AhiAudio* a) {
  if (a->wav) {
    // Only now is the frame count known, so the header is rewritten before the file closes.
    WavHeader(a->wav, a->mixfreq, a->wav_frames);
    fclose(a->wav);
    a->wav = nullptr;
  }
  if (a->sdl_open) {
    SDL_CloseAudio();
    a->sdl_open = false;
  }
}

// ahi.device's "main" interface.
AhiAudioRequester* AllocAudioRequest(const OstrelTagItem*) {
  Ostrel_Record("AHI_AllocAudioRequest");
  if (Fails("AHI_AllocAudioRequest")) return nullptr;
  return new AhiAudioRequester{};
}

bool AudioRequest(AhiAudioRequester* req, const OstrelTagItem*) {
  Ostrel_Record("AHI_AudioRequest");
  if (!req) return false;
  if (!ahi.request_ok) {
    // A refusal leaves the requester's record untouched and sets the error that Dos_IoErr returns;
    // a success does not reset that error.
    ahi.ioerr = ahi.request_ioerr;
    return false;
  }
  req->audioid = ahi.request_id;
  req->mixfreq = ahi.request_freq;
  return true;
}

void FreeAudioRequest(AhiAudioRequester* req) {
  if (req) Ostrel_Record("AHI_FreeAudioRequest");
  delete req;
}

AhiAudioCtrl* AllocAudio(const OstrelTagItem* tags) {
  auto* a = new AhiAudio{};
  a->audioid = static_cast<uint32_t>(Ostrel_GetTagData(AHIA_AudioID, AHI_DEFAULT_ID, tags));
  a->mixfreq = static_cast<uint32_t>(Ostrel_GetTagData(AHIA_MixFreq, 44100, tags));
  // The forced rate replaces the requested one before the sink opens, so the header, SDL and the
  // step calculation all agree on it.
  if (ahi.forced_mixfreq) a->mixfreq = ahi.forced_mixfreq;
  a->channels = static_cast<int>(Ostrel_GetTagData(AHIA_Channels, 1, tags));
  a->sounds = static_cast<int>(Ostrel_GetTagData(AHIA_Sounds, 1, tags));
  a->player = reinterpret_cast<AhiHook*>(Ostrel_GetTagData(AHIA_PlayerFunc, 0, tags));
  a->playerfreq = static_cast<uint32_t>(Ostrel_GetTagData(AHIA_PlayerFreq, 0, tags));
  Ostrel_Record("AHI_AllocAudio id %08x freq %u channels %d sounds %d player %s %08x", a->audioid, a->mixfreq,
                a->channels, a->sounds, a->player ? "yes" : "no", a->playerfreq);
  bool sane = a->channels >= 1 && a->channels <= AHI_MAX_CHANNELS && a->sounds >= 1 && a->sounds <= AHI_MAX_SOUNDS &&
              a->mixfreq >= 1000 && a->mixfreq <= 192000;
  // OpenSink comes last so that a refused request creates no file and opens no device. CloseSink
  // then undoes whatever a failed opening left.
  if (Fails("AHI_AllocAudio") || !sane || ahi_current || !OpenSink(a)) {
    CloseSink(a);
    delete a;
    return nullptr;
  }
  // Channels begin idle, at unity volume and centre pan, with frequency 0; they stay silent until
  // both a sound and a frequency are set.
  for (AhiChannel& c : a->channel) c = {{AHI_NOSOUND, 0, 0}, {AHI_NOSOUND, 0, 0}, false, 0, 0, 0x10000, 0x8000};
  ahi_current = a;
  return &a->ctrl;
}

void FreeAudio(AhiAudioCtrl* ctrl) {
  if (!ctrl) return;
  Ostrel_Record("AHI_FreeAudio");
  AhiAudio* a = AudioOf(ctrl);
  if (a->sdl_open) SDL_PauseAudio(1);
  // The sink closes before the record is deleted, because SDL's callback reaches it through
  // ahi_current.
  CloseSink(a);
  if (ahi_current == a) ahi_current = nullptr;
  delete a;
}

uint32_t ControlAudio(AhiAudioCtrl* ctrl, const OstrelTagItem* tags) {
  if (!ctrl || Fails("AHI_ControlAudio")) return AHIE_UNKNOWN;
  AhiAudio* a = AudioOf(ctrl);
  for (const OstrelTagItem* t = tags; t && t->tag; t++) {
    if (t->tag == AHIC_Play) {
      Ostrel_Record("AHI_ControlAudio Play %d", t->data ? 1 : 0);
      // Under SDL's audio lock: once stopped, no mix is running or starts,
      // so the application may unload the sounds.
      if (a->sdl_open) SDL_LockAudio();
      a->playing = t->data != 0;
      if (a->sdl_open) {
        SDL_PauseAudio(a->playing ? 0 : 1);
        SDL_UnlockAudio();
      }
    } else if (t->tag == AHIC_MixFreq_Query && t->data) {
      *reinterpret_cast<uint32_t*>(t->data) = a->mixfreq;
    }
  }
  return AHIE_OK;
}

bool GetAudioAttrs(uint32_t audioid, AhiAudioCtrl* ctrl, const OstrelTagItem* tags) {
  uint32_t id = ctrl ? AudioOf(ctrl)->audioid : audioid;
  // The buffer length is looked up ahead of the walk, so it may stand after AHIDB_Name in the
  // list. Without it no name is written, and a longer name is cut to fit.
  size_t buflen = static_cast<size_t>(Ostrel_GetTagData(AHIDB_BufferLen, 0, tags));
  for (const OstrelTagItem* t = tags; t && t->tag; t++) {
    if (!t->data) continue;
    if (t->tag == AHIDB_MaxPlaySamples) *reinterpret_cast<uint32_t*>(t->data) = ahi.maxplaysamples;
    if (t->tag == AHIDB_AudioID) *reinterpret_cast<uint32_t*>(t->data) = id;
    if (t->tag == AHIDB_Name && buflen)
      snprintf(reinterpret_cast<char*>(t->data), buflen, "Software mixer:HiFi 16 bit stereo");
  }
  return true;
}

uint32_t LoadSound(uint16_t sound, uint32_t type, void* info, AhiAudioCtrl* ctrl) {
  auto* si = static_cast<AhiSampleInfo*>(info);
  Ostrel_Record("AHI_LoadSound %u type %u frames %u", sound, si ? si->type : 0, si ? si->length : 0);
  if (!ctrl || !si || Fails("AHI_LoadSound")) return AHIE_UNKNOWN;
  AhiAudio* a = AudioOf(ctrl);
  if ((type != AHIST_SAMPLE && type != AHIST_DYNAMICSAMPLE) || sound >= a->sounds || !FrameSize(si->type) ||
      !si->address)
    return AHIE_UNKNOWN;
  // Nothing is copied, so changes the application makes to the sample memory are heard, as a
  // dynamic sample needs.
  a->sound[sound] = {si->type, static_cast<const uint8_t*>(si->address), si->length, true};
  return AHIE_OK;
}

void UnloadSound(uint16_t sound, AhiAudioCtrl* ctrl) {
  Ostrel_Record("AHI_UnloadSound %u", sound);
  if (!ctrl) return;
  AhiAudio* a = AudioOf(ctrl);
  if (sound >= a->sounds) return;
  // Clearing the entry also makes any queued slot for this sound fail in Playable when its turn
  // comes.
  a->sound[sound] = {};
  for (int ch = 0; ch < a->channels; ch++)
    if (a->channel[ch].current.sound == sound) a->channel[ch].playing = false;
}

uint32_t SampleFrameSize(uint32_t type) { return FrameSize(type); }

void SetVol(uint16_t channel, int32_t volume, int32_t pan, AhiAudioCtrl* ctrl, uint32_t) {
  Ostrel_Record("AHI_SetVol %u %d %d", channel, volume, pan);
  if (!ctrl || channel >= AudioOf(ctrl)->channels) return;
  AhiChannel& c = AudioOf(ctrl)->channel[channel];
  // Values outside 0 to 0x10000 are clamped rather than refused, so a negative volume becomes
  // silence.
  c.volume = std::clamp(volume, 0, 0x10000);
  c.pan = std::clamp(pan, 0, 0x10000);
}

void SetFreq(uint16_t channel, uint32_t freq, AhiAudioCtrl* ctrl, uint32_t) {
  Ostrel_Record("AHI_SetFreq %u %u", channel, freq);
  if (!ctrl || channel >= AudioOf(ctrl)->channels) return;
  AudioOf(ctrl)->channel[channel].freq = freq;
}

void SetSound(uint16_t channel, uint16_t sound, uint32_t offset, int32_t length, AhiAudioCtrl* ctrl, uint32_t flags) {
  Ostrel_Record("AHI_SetSound %u %u %u %d %s", channel, sound, offset, length, flags & AHISF_IMM ? "imm" : "queued");
  if (!ctrl || channel >= AudioOf(ctrl)->channels) return;
  AhiAudio* a = AudioOf(ctrl);
  AhiChannel& c = a->channel[channel];
  // A length of 0 or less is stored as 0, which Playable expands to the rest of the sound.
  AhiSlot slot = {sound, offset, length > 0 ? static_cast<uint32_t>(length) : 0};
  c.next = slot;
  // An immediate sound is also its own next slot, so it loops until something else is queued. A
  // queued slot alone does not wake an idle channel.
  if (flags & AHISF_IMM) Start(a, &c, slot);
}

uint32_t SetEffect(void* effect, AhiAudioCtrl* ctrl) {
  if (!effect || !ctrl) return AHIE_UNKNOWN;
  auto* info = static_cast<AhiEffChannelInfo*>(effect);
  Ostrel_Record("AHI_SetEffect %08x", info->effect);
  // The cancel bit is masked out before the type check, and cancelling clears whichever record is
  // installed.
  if ((info->effect & ~AHIET_CANCEL) != AHIET_CHANNELINFO) return AHIE_UNKNOWN;
  AudioOf(ctrl)->info = (info->effect & AHIET_CANCEL) ? nullptr : info;
  return AHIE_OK;
}

uint32_t Play(AhiAudioCtrl* ctrl, const OstrelTagItem* tags) {
  if (!ctrl) return AHIE_UNKNOWN;
  AhiAudio* a = AudioOf(ctrl);
  uint32_t ch = static_cast<uint32_t>(Ostrel_GetTagData(AHIP_BeginChannel, 0, tags));
  Ostrel_Record("AHI_Play %u", ch);
  if (ch >= static_cast<uint32_t>(a->channels)) return AHIE_UNKNOWN;
  AhiChannel& c = a->channel[ch];
  // Absent tags keep the channel's present frequency, volume and pan. An absent AHIP_Sound means
  // AHI_NOSOUND, which stops the channel.
  c.freq = static_cast<uint32_t>(Ostrel_GetTagData(AHIP_Freq, c.freq, tags));
  c.volume = static_cast<int32_t>(Ostrel_GetTagData(AHIP_Vol, static_cast<uintptr_t>(c.volume), tags));
  c.pan = static_cast<int32_t>(Ostrel_GetTagData(AHIP_Pan, static_cast<uintptr_t>(c.pan), tags));
  uint16_t sound = static_cast<uint16_t>(Ostrel_GetTagData(AHIP_Sound, AHI_NOSOUND, tags));
  c.next = {sound, 0, 0};
  Start(a, &c, c.next);
  return AHIE_OK;
}

// Filled by position, so the entries must follow the member order of AhiInterface.
AhiInterface ahi_main = {
    AllocAudioRequest, AudioRequest,    FreeAudioRequest, AllocAudio, FreeAudio, ControlAudio, GetAudioAttrs, LoadSound,
    UnloadSound,       SampleFrameSize, SetVol,           SetFreq,    SetSound,  SetEffect,    Play};

void* MakeAhiInterface(const char* name, int version) {
  if (strcmp(name, "main") != 0 || version > 1 || Fails("GetInterface")) return nullptr;
  return &ahi_main;
}

// The device's interface is ours from program start.
const bool ahi_installed = (Exec_SetInterfaceMaker("ahi.device", MakeAhiInterface, nullptr), true);
}  // namespace

OstrelTask* Exec_FindTask() { return &ahi_task; }

uint32_t Exec_SetSignal(uint32_t newsignals, uint32_t mask) {
  uint32_t old = task_signals.load();
  // A failed exchange reloads old, so a signal set meanwhile by another thread is kept and shows
  // in the returned value.
  while (!task_signals.compare_exchange_weak(old, (old & ~mask) | (newsignals & mask))) {
  }
  return old;
}

void Exec_Signal(OstrelTask*, uint32_t mask) {
  // The lock keeps the bit from being set between a waiter's test and its sleep, which would lose
  // the wake-up.
  std::lock_guard<std::mutex> hold(signal_lock);
  task_signals |= mask;
  signal_arrived.notify_all();
}

uint32_t Exec_Wait(uint32_t mask) {
  AhiAudio* a = ahi_current;
  if (a && a->wav) {
    // The waiting thread does the mixing itself, and the player hook it runs can set the awaited
    // signal. Without a frame limit this loop ends only when a signal arrives.
    while (!(task_signals & mask))
      if (!WavStep(a)) return mask;
  } else if (a && a->sdl_open) {
    std::unique_lock<std::mutex> hold(signal_lock);
    auto arrived = [mask] { return (task_signals & mask) != 0; };
    if (!a->wav_limit) {
      signal_arrived.wait(hold, arrived);
    } else if (!signal_arrived.wait_for(hold, std::chrono::milliseconds(1000ull * a->wav_limit / a->mixfreq),
                                        arrived)) {
      return mask;
    }
  }
  // Testing and clearing are one atomic step, so no signal is lost between them. With no sink open
  // the call does not block and may return 0.
  return task_signals.fetch_and(~mask) & mask;
}

void* Exec_AllocVec(uint32_t size, uint32_t flags) {
  if (Fails("AllocVec")) return nullptr;
  // Memory is cleared only when both bits of the constant are set; otherwise its contents are
  // undefined.
  return (flags & MEMF_PUBLIC_CLEAR) == MEMF_PUBLIC_CLEAR ? calloc(1, size) : malloc(size);
}

void Exec_FreeVec(void* block) { free(block); }

int32_t Dos_IoErr() { return ahi.ioerr; }

void Ahi_SetOutput(AhiOutputKind kind, const char* path, uint32_t limit) {
  ahi.output = kind;
  ahi.wav_path = path ? path : "";
  ahi.wav_limit = limit;
}

// The block size takes effect from the next Render call, the mixing rate only from the next
// AllocAudio.
void Ahi_SetModeAttrs(uint32_t maxplaysamples, uint32_t mixfreq) {
  ahi.maxplaysamples = maxplaysamples;
  ahi.forced_mixfreq = mixfreq;
}

void Ahi_SetRequesterAnswer(bool ok, uint32_t audioid, uint32_t mixfreq, int32_t ioerr) {
  ahi.request_ok = ok;
  ahi.request_id = audioid;
  ahi.request_freq = mixfreq;
  ahi.request_ioerr = ioerr;
}

void Ahi_SetFailing(const char* names) { ahi.failing = names ? names : ""; }

void Ahi_Render(AhiAudioCtrl* audio, int16_t* out, uint32_t frames) {
  // A stopped audio yields silence and its channels do not advance.
  if (audio && AudioOf(audio)->playing) {
    Render(AudioOf(audio), out, frames);
  } else if (out) {
    memset(out, 0, static_cast<size_t>(frames) * 4);
  }
}

void Ahi_ResetStandIn() {
  // An audio still allocated is not freed here and keeps blocking new allocations, so it should be
  // freed first.
  ahi = AhiStandIn{};
  task_signals = 0;
  Exec_SetLibraryVersion("ahi.device", 6, 0);
  Exec_SetInterfaceMaker("ahi.device", MakeAhiInterface, nullptr);
}
