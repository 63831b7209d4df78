// The stream buffer of a channel playing a sound that is decoded while it
// plays: its size, what it still holds of the frames the mixer asks for,
// and the room left for a refill. Runs inside the audio lock.
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "sound/snd_stream.h"

// Keeps a sliding window of decoded frames for each stream. Snd_StreamKeep moves the window
// forward to the frame asked for, Snd_StreamRestart empties it after a seek, and Snd_StreamRoomFor
// and Snd_StreamShort tell whether a refill fits and whether one more is needed. The window is
// offset plus the buffer's nbframes, so the two must change together. The pool must exist before
// Snd_OpenStream allocates from it.
unsigned char snd_decodebuffer[SND_DECODEBUFFER_BYTES];
MemPool* snd_streampool;

void Snd_PrepareStreamPool() {
  // Made once and kept: a channel may still hold its decoder while the
  // sound system restarts.
  if (!snd_streampool) snd_streampool = MEM_ALLOCPOOL("sound streams", 0, nullptr);
}

uint32_t Snd_StreamCapacity(uint32_t outputspeed) {
  // The fraction is rounded up: 11025 gives 3307.5 and so 3308 frames.
  return static_cast<uint32_t>(std::ceil(static_cast<float>(outputspeed) * 0.3f));
}

void Snd_OpenStream(SoundStream* stream, uint32_t outputspeed, uint16_t channels) {
  uint32_t capacity = Snd_StreamCapacity(outputspeed);
  auto* buffer = static_cast<SoundBuffer*>(
      MEM_ALLOC(snd_streampool, sizeof(SoundBuffer) + static_cast<size_t>(capacity) * 2 * channels));
  buffer->format = {outputspeed, 2, channels};
  buffer->nbframes = 0;
  buffer->maxframes = capacity;
  stream->buffer = buffer;
  stream->offset = 0;
}

void Snd_CloseStream(SoundStream* stream) {
  if (stream->buffer) MEM_FREE(stream->buffer);
  // With the pointer cleared, a second close does nothing.
  stream->buffer = nullptr;
}

SoundStreamState Snd_StreamKeep(SoundStream* stream, uint32_t start, uint32_t count) {
  SoundBuffer* b = stream->buffer;
  // Summed in 64 bits, since offset plus length could wrap in 32.
  uint64_t end = static_cast<uint64_t>(stream->offset) + b->nbframes;
  if (stream->offset <= start && end >= static_cast<uint64_t>(start) + count) return STREAM_HELD;
  // A start exactly at the end passes: zero frames are kept and offset moves on.
  if (start < stream->offset || start > end) return STREAM_ELSEWHERE;
  uint32_t skip = start - stream->offset;
  size_t framebytes = static_cast<size_t>(b->format.width) * b->format.channels;
  b->nbframes -= skip;
  // With offset 1000, 500 frames and start 1200, skip is 200 and the last 300 frames move to the
  // front. The ranges may overlap, hence memmove.
  memmove(Snd_BufferSamples(b), Snd_BufferSamples(b) + skip * framebytes, b->nbframes * framebytes);
  stream->offset = start;
  return STREAM_KEPT;
}

bool Snd_StreamRestart(SoundStream* stream, uint32_t newoffset, uint32_t start, uint32_t count, const char* fetcher) {
  stream->buffer->nbframes = 0;
  stream->offset = newoffset;
  // Counts the lead-in too: newoffset 800, start 1000 and count 400 need 600 frames. Expects
  // newoffset at or before start.
  uint64_t needed = static_cast<uint64_t>(start) - newoffset + count;
  if (needed > stream->buffer->maxframes) {
    Con_PrintFormat("%s: stream buffer too small after seek (%u sample frames required)\n", fetcher,
                    static_cast<unsigned>(needed));
    return false;
  }
  return true;
}

bool Snd_StreamRoomFor(const SoundStream* stream, uint32_t frames, uint32_t rate, const char* fetcher) {
  const SoundBuffer* b = stream->buffer;
  uint64_t resampled = static_cast<uint64_t>(static_cast<double>(frames) * b->format.speed / rate);
  uint64_t total = b->nbframes + resampled;
  if (total > b->maxframes) {
    if (fetcher)
        Con_PrintFormat("%s: stream buffer overflow (%u sample frames / %u)\n", fetcher, static_cast<unsigned>(total),
                      b->maxframes);
    return false;
  }
  return true;
}

bool Snd_StreamShort(const SoundStream* stream, uint32_t start, uint32_t count) {
  return static_cast<uint64_t>(stream->offset) + stream->buffer->nbframes < static_cast<uint64_t>(start) + count;
}
