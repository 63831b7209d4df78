// The mixer, which adds every playing row into 32-bit accumulators with its
// fixed-point speaker volumes and converts the sum to the output format, and
// the paint step, which picks the clock and paints ahead into the ring or
// leaves the mixing to the audio thread. The mixer runs inside the audio
// lock (or on the audio thread holding it) and never loads a sound.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "host/host.h"
#include "hud/screen.h"
#include "sound/snd_local.h"

// Turns the channel rows into output: a clock gives the sound time in output frames, and the ring
// is filled from its endframe to a point ahead of that time. S_PaintAndSubmit picks the clock,
// keeps the stretch within the ring's free room and mixes it in pieces that do not wrap.
// SND_MixAllChannels sums each piece in paintbuffer at 16-bit scale, then clips and stores it. The
// frames from startframe to endframe are painted and not yet played. With threaded mixing the
// paint step only settles the clock and returns.
uint32_t soundtime;
// Added to the clock's reading so that sound time does not fall when sound capture starts or
// stops. It grows by whole ring lengths.
uint32_t extrasoundtime;
double snd_starttime;
bool snd_usethreadedmixing;
// A count rather than a flag, so mutes can nest. Above 0 it stops painting under the driver clock
// only.
volatile int32_t snd_blocked;

namespace {

enum : uint32_t { PAINTBUFFER_FRAMES = 2048 };

// Clock modes of the paint step.
enum ClockMode : int { CLOCK_NONE = -1, CLOCK_DRIVER = 0, CLOCK_TIMEDEMO = 1, CLOCK_CAPTURE = 2, CLOCK_SIMULATED = 3 };

struct PaintFrame {
  int32_t sample[SND_SPEAKERS];
};
PaintFrame paintbuffer[PAINTBUFFER_FRAMES];  // static: mixing allocates nothing
CaptureSoundFrame capturebuffer[PAINTBUFFER_FRAMES];  // the mix in canonical channel order

static_assert(sizeof(CaptureSoundFrame::sample) == sizeof(PaintFrame::sample));

ClockMode last_clock = CLOCK_NONE;
// Sound time of the last paint that got the ring; the gap since then sets how far ahead to paint.
uint32_t last_soundtime;
bool last_capturesound;  // video capture recorded sound at the last paint

bool CaptureRecordsSound() { return cls.capturevideo.active && cls.capturevideo.soundrate != 0; }

// Hands the block just mixed to video capture, each speaker entry's
// accumulator at its output channel's place.
void FeedCapture(uint32_t n) {
  const uint32_t used = snd_speakerlayout.channels < SND_SPEAKERS ? snd_speakerlayout.channels : uint32_t{SND_SPEAKERS};
  for (uint32_t f = 0; f < n; f++) {
    // Capture channels that no speaker entry names must be silent, not left over from the previous
    // block.
    memset(capturebuffer[f].sample, 0, sizeof(capturebuffer[f].sample));
    for (uint32_t i = 0; i < used; i++) {
      uint32_t at = snd_speakerlayout.speakers[i].channel;
      if (at < SND_SPEAKERS) capturebuffer[f].sample[at] = paintbuffer[f].sample[i];
    }
  }
  SCR_CaptureVideo_FeedSound(capturebuffer, n);
}

// Adds count frames of a buffer into the accumulators; N is 6 when the
// last two speakers are silent, else 8.
template <int N, typename Sample, int Shift>
void MixFrames(PaintFrame* out, const Sample* in, uint32_t count, int channels, const int32_t v[SND_SPEAKERS]) {
  if (channels == 1) {
    for (uint32_t f = 0; f < count; f++) {
      int32_t s = in[f];
      // A volume of 65536 is unity. Shift 16 keeps 16-bit samples at their scale and shift 8 lifts
      // 8-bit ones to it: 64 * 32768 >> 8 is 8192, the same as 16384 * 32768 >> 16.
      for (int k = 0; k < N; k++) out[f].sample[k] += (s * v[k]) >> Shift;
    }
    return;
  }
  for (uint32_t f = 0; f < count; f++) {
    int32_t l = in[f * 2], r = in[f * 2 + 1];
    // Halved before the multiply, so two full-scale samples cannot overflow.
    int32_t centre = (l + r) >> 1;
    out[f].sample[0] += (l * v[0]) >> Shift;
    out[f].sample[1] += (r * v[1]) >> Shift;
    out[f].sample[2] += (l * v[2]) >> Shift;
    out[f].sample[3] += (r * v[3]) >> Shift;
    out[f].sample[4] += (centre * v[4]) >> Shift;
    out[f].sample[5] += (centre * v[5]) >> Shift;
    if constexpr (N == 8) {
      out[f].sample[6] += (l * v[6]) >> Shift;
      out[f].sample[7] += (r * v[7]) >> Shift;
    }
  }
}

template <typename Sample, int Shift>
void MixBuffer(PaintFrame* out, const Sample* in, uint32_t count, int channels, const int32_t v[SND_SPEAKERS]) {
  if (v[6] || v[7])
    MixFrames<8, Sample, Shift>(out, in, count, channels, v);
  else
    MixFrames<6, Sample, Shift>(out, in, count, channels, v);
}

void PaintChannel(uint32_t index, uint32_t n) {
  SoundChannel* ch = &channels[index];
  SoundEffect* sfx = ch->sfx;
  // Loading happens on the main thread only; an unloaded sound is skipped.
  if (!sfx->fetcher || (ch->flags & CHANNELFLAG_PAUSED)) return;
  uint32_t done = 0;
  // A negative position is a delay in frames. At -300 with n = 2048, the first 300 frames stay
  // untouched and the sound starts at frame 300 of the block.
  if (ch->position < 0) {
    uint32_t skip = static_cast<uint32_t>(-static_cast<int64_t>(ch->position));
    if (skip > n) skip = n;
    ch->position += static_cast<int32_t>(skip);
    done = skip;
  }
  // One block may cross the loop point, even several times. With length 1000, loopstart 200,
  // position 900 and n = 512, it mixes 100 frames, jumps to 200, mixes 412 more and ends at 612.
  while (done < n) {
    int64_t remaining = static_cast<int64_t>(sfx->total_length) - ch->position;
    if (remaining >= 0) {
      uint32_t count = n - done < remaining ? n - done : static_cast<uint32_t>(remaining);
      if (count > 0) {
        int32_t vol = (ch->flags & CHANNELFLAG_FULLVOLUME) ? 256 : Math_TruncToInt(volume.value * 256);
        int32_t v[SND_SPEAKERS];
        bool audible = false;
        for (int k = 0; k < SND_SPEAKERS; k++) {
          int64_t x = static_cast<int64_t>(ch->speaker_volumes[k]) * vol;
          // Each factor has 256 as unity, so the product's unity is 65536: a speaker volume of 128
          // at volume 0.5 gives 16384, a quarter. The cap keeps a 16-bit sample times the volume
          // within 32 bits.
          v[k] = x < 0 ? 0 : x > 65536 ? 65536 : static_cast<int32_t>(x);
          audible = audible || v[k];
        }
        if (audible) {
          uint32_t start = static_cast<uint32_t>(ch->position);
          const SoundBuffer* b = sfx->fetcher->FetchFrames(sfx->fetcher_data, &ch->fetcher_data, &start, count);
          if (!b) {
            if (developer.integer)
              Con_DevPrintFormat("SND_PaintChannel: ERROR: can't get sound buffer from sfx \"%s\"\n", sfx->name);
          } else {
            // The fetcher has set start to the buffer's first frame: position 5000 in a buffer
            // from 4096 gives 904. A buffer that starts after the position makes this wrap to a
            // huge number, which the check below rejects.
            uint32_t first = static_cast<uint32_t>(ch->position) - start;
            int c = b->format.channels;
            // Only frames the buffer holds are read.
            if (first <= b->nbframes && count <= b->nbframes - first && (c == 1 || c == 2)) {
              if (b->format.width == 2)
                MixBuffer<int16_t, 16>(paintbuffer + done,
                                       reinterpret_cast<const int16_t*>(Snd_BufferSamples(b)) + first * c, count, c, v);
              else if (b->format.width == 1)
                MixBuffer<int8_t, 8>(paintbuffer + done,
                                     reinterpret_cast<const int8_t*>(Snd_BufferSamples(b)) + first * c, count, c, v);
            }
          }
        }
        // Advances even if nothing was audible or fetched, so a silent sound keeps its place in
        // time.
        ch->position += static_cast<int32_t>(count);
        done += count;
      }
    }
    if (ch->position >= static_cast<int64_t>(sfx->total_length)) {
      // A loopstart at or beyond the length means the sound has no loop point.
      if (sfx->loopstart < sfx->total_length) {
        ch->position = static_cast<int32_t>(sfx->loopstart);
      } else if (ch->flags & CHANNELFLAG_FORCELOOP) {
        ch->position = 0;
      } else {
        S_HaltChannel(static_cast<int>(index), false);
        return;
      }
      // A looping sound of no length would never advance.
      if (sfx->total_length == 0) return;
    }
  }
}

template <typename T>
T Clamp(int32_t v, int32_t low, int32_t high) {
  return static_cast<T>(v < low ? low : v > high ? high : v);
}

// Clipping waits until here, after all rows are summed, so loud rows can still cancel each other
// out. Mono output averages the first two speakers.
void ConvertOutput(void* output, uint32_t n, const SoundFormat& format) {
  const int channels = format.channels;
  if (format.width == 2) {
    int16_t* out = static_cast<int16_t*>(output);
    for (uint32_t f = 0; f < n; f++) {
      const int32_t* a = paintbuffer[f].sample;
      if (channels == 1)
        *out++ = Clamp<int16_t>((a[0] + a[1]) >> 1, -32768, 32767);
      else
        for (int c = 0; c < channels; c++) *out++ = Clamp<int16_t>(a[c], -32768, 32767);
    }
  } else {
    unsigned char* out = static_cast<unsigned char*>(output);
    // 8-bit output is unsigned around 128: 16384 >> 8 is 64, stored as 192. The mono shift of 9
    // also halves the sum of two speakers.
    for (uint32_t f = 0; f < n; f++) {
      const int32_t* a = paintbuffer[f].sample;
      if (channels == 1)
        *out++ = Clamp<unsigned char>(((a[0] + a[1]) >> 9) + 128, 0, 255);
      else
        for (int c = 0; c < channels; c++) *out++ = Clamp<unsigned char>((a[c] >> 8) + 128, 0, 255);
    }
  }
  // A timedemo does the full mixing work, then overwrites it with silence, which is 0x80 for
  // unsigned 8-bit samples.
  if (cls.timedemo) memset(output, format.width == 1 ? 0x80 : 0, static_cast<size_t>(n) * channels * format.width);
}

}  // namespace

void SND_MixAllChannels(void* output, uint32_t frames) {
  const SoundFormat& format = snd_renderbuffer->format;
  const size_t framebytes = static_cast<size_t>(format.width) * format.channels;
  unsigned char* out = static_cast<unsigned char*>(output);
  while (frames) {
    uint32_t n = frames < PAINTBUFFER_FRAMES ? frames : PAINTBUFFER_FRAMES;
    memset(paintbuffer, 0, sizeof(PaintFrame) * n);
    for (uint32_t i = 0; i < total_channels; i++)
      if (channels[i].sfx) PaintChannel(i, n);
    // Capture gets the sums before clipping, and only when the mixing is not left to the audio
    // thread.
    if (!snd_usethreadedmixing && cls.capturevideo.active) FeedCapture(n);
    ConvertOutput(out, n, format);
    out += n * framebytes;
    frames -= n;
  }
}

// Takes no lock itself; S_PaintAndSubmit locks the ring around it unless the output is simulated.
void S_SilenceRing() {
  SoundRingBuffer* ring = snd_renderbuffer;
  memset(ring->storage, ring->format.width == 1 ? 0x80 : 0,
         static_cast<size_t>(ring->maxframes) * ring->format.width * ring->format.channels);
}

void S_PaintAndSubmit() {
  SoundRingBuffer* ring = snd_renderbuffer;
  if (!ring || nosound.integer) return;
  const uint32_t speed = ring->format.speed;
  snd_usethreadedmixing = false;
  ClockMode mode;
  uint32_t newsoundtime;
  const bool capturesound = CaptureRecordsSound();
  if (cls.timedemo) {
    mode = CLOCK_TIMEDEMO;
    newsoundtime = static_cast<uint32_t>(cl.mtime[0] * speed);
  } else if (capturesound && !cls.capturevideo.realtime) {
    mode = CLOCK_CAPTURE;
    // Time follows the captured frame number, not real time: frame 60 at a rate of 30 and 48000 Hz
    // is sound frame 96000.
    newsoundtime = static_cast<uint32_t>(cls.capturevideo.frame * static_cast<double>(speed) /
                                         cls.capturevideo.rendered_rate);
  } else if (snd_simsound) {
    mode = CLOCK_SIMULATED;
    newsoundtime = static_cast<uint32_t>((host_realtime - snd_starttime) * speed);
  } else {
    mode = CLOCK_DRIVER;
    snd_usethreadedmixing = snd_threaded && !capturesound;
    newsoundtime = SndSys_PlayedFrames();
  }
  if (mode != last_clock) {
    // The clocks do not share a zero point, so a change drops what was painted and restarts the
    // ring at the new reading. The first paint comes here too, as last_clock starts at CLOCK_NONE.
    soundtime = ring->startframe = ring->endframe = newsoundtime;
    if (snd_simsound) {
      S_SilenceRing();
    } else if (SndSys_LockRenderBuffer()) {
      S_SilenceRing();
      SndSys_ReleaseRenderBuffer();
    }
    last_clock = mode;
  }
  if (mode == CLOCK_DRIVER && (snd_blocked > 0 || snd_usethreadedmixing)) return;
  newsoundtime += extrasoundtime;
  if (newsoundtime < soundtime) {
    if (capturesound != last_capturesound) {
      // The capture's clock starts again at 0: keep the sound time rising.
      uint32_t behind = soundtime - newsoundtime;
      // Rounded up to whole rings, so a frame's place in the ring does not shift: 30000 behind
      // with a ring of 22050 adds 44100.
      uint32_t add = (behind + ring->maxframes - 1) / ring->maxframes * ring->maxframes;
      extrasoundtime += add;
      newsoundtime += add;
      if (developer.integer)
        Con_DevPrintFormat("S_PaintAndSubmit: new extra sound time = %u\n", extrasoundtime);
    } else if (mode == CLOCK_DRIVER) {
      Con_PrintFormat("S_PaintAndSubmit: WARNING: newsoundtime < soundtime (%u < %u)\n", newsoundtime, soundtime);
    }
  }
  soundtime = newsoundtime;
  last_capturesound = capturesound;
  // On failure soundtime has moved but last_soundtime has not, so the next paint sees the longer
  // gap and may paint further ahead.
  if (!snd_simsound && !SndSys_LockRenderBuffer()) {
    if (developer.integer) Con_DevPrintText(">> S_PaintAndSubmit: SndSys_LockRenderBuffer() failed\n");
    return;
  }
  // If the output has overtaken the painted end, the missed frames are skipped: endframe 1000 and
  // soundtime 1500 resume at 1500.
  uint32_t painted = ring->endframe > soundtime ? ring->endframe : soundtime;
  // The frames to paint ahead, at most the ring: any _snd_mixahead gives a
  // count the ring can hold (NaN none).
  const auto frames = [ring](double ahead) {
    return ahead > 0 ? static_cast<uint32_t>(std::fmin(ahead, static_cast<double>(ring->maxframes))) : 0u;
  };
  uint32_t end;
  if (mode != CLOCK_DRIVER) {
    end = soundtime + frames(static_cast<double>(speed) * _snd_mixahead.value);
  } else {
    double ahead = static_cast<double>(speed) * _snd_mixahead.value;
    // Slow frames get more lead: three times the gap since the last paint, at most 0.3 seconds. At
    // 48000 Hz a gap of 1200 frames asks for 3600, while 6000 is cut from 18000 to 14400.
    double catchup = 3.0 * (soundtime - last_soundtime);
    if (catchup > 0.3 * speed) catchup = 0.3 * speed;
    end = soundtime + frames(ahead > catchup ? ahead : catchup);
  }
  // Keeps unplayed frames from being overwritten. A ring of 22050 holding frames 10000 to 14000
  // can be painted up to 32050.
  uint32_t limit = painted + ring->maxframes - (ring->endframe - ring->startframe);
  if (end > limit) end = limit;
  const size_t framebytes = static_cast<size_t>(ring->format.width) * ring->format.channels;
  while (painted < end) {
    uint32_t offset = painted % ring->maxframes;
    // Stops at the ring's end so each mix writes one unbroken stretch. Painting 22000 to 22500 in
    // a ring of 22050 takes 50 frames, then 450 from offset 0.
    uint32_t n = end - painted < ring->maxframes - offset ? end - painted : ring->maxframes - offset;
    SND_MixAllChannels(ring->storage + offset * framebytes, n);
    painted += n;
    ring->endframe = painted;
  }
  // Frames before the sound time count as played, which frees their room for the next paint.
  if (ring->startframe < soundtime) ring->startframe = soundtime;
  if (snd_simsound) {
    // Simulated output has no driver to play the frames, so the ring is marked empty at once.
    ring->startframe = ring->endframe;
  } else {
    SndSys_ReleaseRenderBuffer();
    SndSys_SubmitPainted();
  }
  last_soundtime = soundtime;
  // Milliseconds painted ahead: 4800 frames at 48000 Hz give 100. The 64-bit product keeps the
  // multiplication from overflowing.
  cls.sound_stats[2] = static_cast<int>(static_cast<uint64_t>(ring->endframe - ring->startframe) * 1000 / speed);
  R_TimeMark("audiomix");
}

// Paints between regular updates, but not until snd_spatialized is set.
void S_ExtraPaint() {
  if (!snd_noextraupdate.integer && snd_spatialized) S_PaintAndSubmit();
}

// Each call needs a matching S_UnmuteOutput, or painting under the driver clock stays stopped.
void S_MuteOutput() { snd_blocked = snd_blocked + 1; }
void S_UnmuteOutput() { snd_blocked = snd_blocked - 1; }
