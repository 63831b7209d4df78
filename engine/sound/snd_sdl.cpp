// Sound output through SDL 1.2's audio device: opening it in exactly the
// requested format (or reporting what it offered), the ring it owns while
// open, and the callback on SDL's audio thread, which either mixes straight
// into SDL's stream or copies what the main thread painted. SDL's audio
// lock guards everything the callback reads or writes.
#include <SDL.h>
#include <atomic>
#include <cmath>
#include "core/console.h"
#include "core/mathlib.h"
#include "core/sys.h"
#include "host/host.h"
#include "render/render.h"
#include "sound/snd_local.h"

// Opens an SDL audio device and feeds it from a callback that SDL runs on its own thread.
// SndSys_Init asks for a format, accepts the device if rate, sample format and channels match,
// allocates the ring and then lets the callback start. In threaded mixing the callback mixes
// directly into SDL's stream; otherwise it consumes frames from the ring between startframe and
// endframe. The main thread takes the lock around its own ring access and reads two atomic
// counters without it.
bool snd_threaded;
// SndSys_Init opens the device through this pointer, so another opener can be put in its place.
SndSysOpenFunction SndSys_OpenDevice = SndSys_OpenSdlDevice;

namespace {

// Advanced in the copying mode alone, by the frames SDL asked for, including those the ring could
// not supply.
std::atomic<uint32_t> played_frames;
// Frames the callback could not fill, printed by the main thread: the
// console is not safe to write from the audio thread.
std::atomic<uint32_t> missing_frames;

void Buffer_Callback(void*, Uint8* stream, int length) {
  SoundRingBuffer* ring = snd_renderbuffer;
  const int framesize = ring->format.channels * ring->format.width;
  // A partial frame would shift the channels against each other, so it is treated as fatal.
  if (length % framesize)
    Sys_FatalError("SDL sound: invalid buffer length passed to Buffer_Callback (%d bytes)\n", length);
  const uint32_t frames = static_cast<uint32_t>(length / framesize);
  SDL_LockAudio();
  if (snd_usethreadedmixing) {
    SND_MixAllChannels(stream, frames);
    // Mixing has already run when sound is blocked, and its output is overwritten with silence:
    // 0x80 is the midpoint of unsigned 8-bit samples, 0 that of signed 16-bit ones.
    if (snd_blocked) memset(stream, ring->format.width == 1 ? 0x80 : 0, static_cast<size_t>(length));
  } else {
    // The frame counters keep growing and are reduced to a place in the ring by the modulo. With
    // maxframes 1000, startframe 2900, endframe 3100 and 256 frames wanted, n is 200 at offset
    // 900: 100 frames come from the end of the ring, 100 from its beginning, and 56 are missing.
    uint32_t available = ring->endframe - ring->startframe;
    uint32_t n = available < frames ? available : frames;
    uint32_t offset = ring->startframe % ring->maxframes;
    uint32_t first = n < ring->maxframes - offset ? n : ring->maxframes - offset;
    memcpy(stream, ring->storage + static_cast<size_t>(offset) * framesize, static_cast<size_t>(first) * framesize);
    if (n > first)
      memcpy(stream + static_cast<size_t>(first) * framesize, ring->storage,
             static_cast<size_t>(n - first) * framesize);
    ring->startframe += n;
    if (n < frames && developer_insane.integer && vid_activewindow) missing_frames += frames - n;
    played_frames += frames;
  }
  SDL_UnlockAudio();
}

void PrintDeviceFormat(const char* title, const SndSysDeviceFormat& s) {
  Con_PrintFormat("%s\n\tChannels  : %i\n\tFormat    : 0x%X\n\tFrequency : %i\n\tSamples   : %i\n", title, s.channels,
                  s.format, s.frequency, s.samples);
}

}  // namespace

bool SndSys_OpenSdlDevice(const SndSysDeviceFormat* wanted, SndSysDeviceFormat* obtained) {
  SDL_AudioSpec w = {}, o = {};
  w.freq = wanted->frequency;
  w.format = wanted->format;
  w.channels = static_cast<Uint8>(wanted->channels);
  w.samples = static_cast<Uint16>(wanted->samples);
  w.callback = Buffer_Callback;
  // Passing a second spec makes SDL report the device's real format instead of converting
  // silently, which is what the comparison in SndSys_Init needs.
  if (SDL_OpenAudio(&w, &o) < 0) return false;
  *obtained = {o.freq, o.format, o.channels, o.samples};
  return true;
}

// On a format mismatch it returns false with the device's format in suggested, if given, so that
// the caller can ask again with it.
bool SndSys_Init(const SoundFormat* requested, SoundFormat* suggested) {
  snd_threaded = false;
  if (developer.integer) Con_DevPrintText("SndSys_Init: using the SDL module\n");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
    Con_PrintText("Initializing the SDL Audio subsystem failed!\n");
    return false;
  }
  // The device buffer covers at least 1/25 second, rounded up to a power of two: 44100 / 25 = 1764
  // becomes 2048 frames.
  SndSysDeviceFormat wanted = {
      static_cast<int>(requested->speed), static_cast<uint16_t>(requested->width == 1 ? AUDIO_U8 : AUDIO_S16SYS),
      requested->channels, static_cast<int>(Math_CeilPowerOf2(static_cast<uint32_t>(ceil(requested->speed / 25.0))))};
  PrintDeviceFormat("Wanted audio format:", wanted);
  SndSysDeviceFormat obtained = {};
  if (!SndSys_OpenDevice(&wanted, &obtained)) {
    Con_PrintFormat("Failed to open the audio device! (%s)\n", SDL_GetError());
    return false;
  }
  PrintDeviceFormat("Obtained audio format:", obtained);
  // The buffer size is not compared, because the callback copes with whatever length it is given.
  if (obtained.frequency != wanted.frequency || obtained.format != wanted.format ||
      obtained.channels != wanted.channels) {
    SDL_CloseAudio();
    if (suggested)
      *suggested = {static_cast<uint32_t>(obtained.frequency), static_cast<uint16_t>(obtained.format == AUDIO_U8 ? 1 : 2),
                    static_cast<uint16_t>(obtained.channels)};
    return false;
  }
  snd_threaded = true;
  // SDL opens the device paused. The ring must exist and the counter be reset before
  // SDL_PauseAudio(0), because the callback uses the ring without a null test.
  snd_renderbuffer = Snd_AllocRingBuffer(requested, 0, nullptr);
  if (snd_channellayout.integer == 0) Cvar_SetQuickFloat(&snd_channellayout, 1);
  played_frames = 0;
  SDL_PauseAudio(0);
  return true;
}

void SndSys_Close() {
  // Closing first stops the callback, so the ring is no longer in use when it is freed.
  SDL_CloseAudio();
  if (snd_renderbuffer) {
    Snd_FreeRingBuffer(snd_renderbuffer);
    snd_renderbuffer = nullptr;
  }
}

// Nothing to push: the callback fetches painted frames from the ring itself.
void SndSys_SubmitPainted() {}
uint32_t SndSys_PlayedFrames() { return played_frames; }
// A successful lock must be matched by SndSys_ReleaseRenderBuffer, or the callback stays blocked.
bool SndSys_LockRenderBuffer() {
  SDL_LockAudio();
  return true;
}
void SndSys_ReleaseRenderBuffer() { SDL_UnlockAudio(); }

void SndSys_PollEvents() {
  // Reads and clears in one atomic step, so frames the callback adds meanwhile are kept for the
  // next poll.
  uint32_t missing = missing_frames.exchange(0);
  if (missing && developer.integer) Con_DevPrintFormat("SDL sound: %u sample frames missing\n", missing);
}
