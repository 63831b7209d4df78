// RIFF/WAVE files of uncompressed PCM, with the loop point of their cue and
// LIST chunks, decoded whole into a buffer at the output rate. Files come
// from packs and downloads: every field is read through the byte-order
// helpers within the file image, chunk positions are 64-bit and bounded by
// the file, and the format is checked before anything divides by it.
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "host/host.h"
#include "sound/snd_local.h"

namespace {

// Chunk header: 4-byte name, 32-bit length; content follows.
enum : int64_t { CHUNK_HEADER = 8, FMT_FIELDS_END = 24, CUE_LOOPSTART = 32, LIST_LENGTH = 24, LIST_MARK = 28 };

// A view of the loaded file that owns nothing: WAV_LoadSound frees the data. Chunk positions are
// byte offsets from its start and point at the chunk's name.
struct WavImage {
  const unsigned char* data;
  int64_t size;
};

// Position of the first chunk with that name from position on, or -1.
int64_t FindChunk(const WavImage& file, int64_t position, const char* name) {
  // Only the header has to lie within the file. A chunk whose content runs past the end is still
  // returned, so callers test with Holds or cut the length.
  while (position + CHUNK_HEADER <= file.size) {
    int32_t length = Bytes_LittleLong(file.data + position + 4);
    // A negative length would move the search backwards, so it ends the search, even at a chunk
    // with the right name.
    if (length < 0) return -1;
    if (!memcmp(file.data + position, name, 4)) return position;
    // Content is padded to an even size: a length of 5 advances by 8 + 6 = 14 bytes.
    position += CHUNK_HEADER + ((static_cast<int64_t>(length) + 1) & ~int64_t{1});
  }
  return -1;
}

// The position just after the chunk at position.
int64_t NextChunk(const WavImage& file, int64_t chunk) {
  // Expects a chunk returned by FindChunk, whose header is known to be in the file and whose
  // length is not negative.
  int64_t length = Bytes_LittleLong(file.data + chunk + 4);
  return chunk + CHUNK_HEADER + ((length + 1) & ~int64_t{1});
}

bool Holds(const WavImage& file, int64_t position, int64_t bytes) { return position >= 0 && position + bytes <= file.size; }

}  // namespace

// Reads the format, the loop and the samples in that order, and changes the sound only once its
// buffer exists, so a failed load leaves it as it was. Needs snd_renderbuffer, whose speed is the
// rate converted to.
bool WAV_LoadSound(const char* path, SoundEffect* sfx) {
  if (sfx->fetcher) return true;
  int64_t filesize = 0;
  unsigned char* data = FS_LoadFile(path, snd_mempool, true, &filesize);
  if (!data) return false;
  WavImage file = {data, filesize};
  auto fail = [data] {
    MEM_FREE(data);
    return false;
  };
  if (filesize < 12 || memcmp(data, "RIFF", 4) || memcmp(data + 8, "WAVE", 4)) return fail();
  if (developer_loading.integer > 1) Con_PrintFormat("Loading WAV file \"%s\"\n", path);

  // Starts zeroed so that a missing, cut-off or non-PCM fmt chunk leaves 0 channels, and the
  // channel check below then ends the load.
  SoundFormat format = {};
  int64_t fmt = FindChunk(file, 12, "fmt ");
  if (fmt < 0) {
    Con_PrintText("Missing fmt chunk\n");
  } else if (!Holds(file, fmt, FMT_FIELDS_END)) {
    Con_PrintFormat("%s has a fmt chunk that runs past the end of the file\n", sfx->name);
  } else if (Bytes_LittleShort(data + fmt + 8) != 1) {
    Con_PrintText("Microsoft PCM format only\n");
  } else {
    format.channels = static_cast<uint16_t>(Bytes_LittleShort(data + fmt + 10));
    format.speed = static_cast<uint32_t>(Bytes_LittleLong(data + fmt + 12));
    format.width = static_cast<uint16_t>(static_cast<uint16_t>(Bytes_LittleShort(data + fmt + 22)) / 8);
  }
  if (format.channels != 1 && format.channels != 2) {
    Con_PrintFormat("%s has an unsupported number of channels (%i)\n", sfx->name, format.channels);
    return fail();
  }
  if (format.width != 1 && format.width != 2) {
    Con_PrintFormat("%s has an unsupported sample width (%i bits)\n", sfx->name, format.width * 8);
    return fail();
  }
  // The rate is a divisor further down, so 0 must not pass. A negative value in the file shows up
  // here as one above 0x7fffffff.
  if (format.speed == 0 || format.speed > 0x7fffffff) {
    Con_PrintFormat("%s has an unsupported sample rate (%u Hz)\n", sfx->name, format.speed);
    return fail();
  }

  bool looped = false;
  uint32_t loopstart = 0;
  // Stays -1 when no loop length is found; the sound then runs to the end of its data.
  int64_t loopend = -1;
  int64_t cue = FindChunk(file, 12, "cue ");
  if (cue >= 0 && Holds(file, cue, CUE_LOOPSTART + 4)) {
    looped = true;
    loopstart = static_cast<uint32_t>(Bytes_LittleLong(data + cue + CUE_LOOPSTART));
    // Only a LIST chunk after the cue chunk is considered.
    int64_t list = FindChunk(file, NextChunk(file, cue), "LIST");
    if (list >= 0 && Holds(file, list, LIST_MARK + 4) && !memcmp(data + list + LIST_MARK, "mark", 4))
      loopend = static_cast<int64_t>(loopstart) + static_cast<uint32_t>(Bytes_LittleLong(data + list + LIST_LENGTH));
  }

  // Searches from the first chunk again, so the data may come before or after the cue chunk.
  int64_t chunk = FindChunk(file, 12, "data");
  if (chunk < 0) {
    Con_PrintText("Missing data chunk\n");
    return fail();
  }
  int64_t length = Bytes_LittleLong(data + chunk + 4);
  int64_t present = filesize - (chunk + CHUNK_HEADER);
  if (length > present) {
    if (developer.integer)
      Con_DevPrintFormat("%s: data chunk runs past the end of the file, %lld of %lld bytes used\n", sfx->name,
                         static_cast<long long>(present), static_cast<long long>(length));
    length = present;
  }
  unsigned char* samples = data + chunk + CHUNK_HEADER;
  // Rounds down to whole frames: 10 bytes of 16-bit stereo make 2 frames.
  int64_t frames = length / format.width / format.channels;
  if (loopend >= 0) {
    // A loop end within the data cuts off what follows it: loop start 1000 and length 5000 keep
    // 6000 frames. One beyond the data is reported and ignored.
    if (frames < loopend)
      Con_PrintFormat("Sound %s has a bad loop length\n", sfx->name);
    else
      frames = loopend;
  }
  if (format.width == 2) {
    for (int64_t i = 0; i < frames * format.channels; i++) {
      int16_t sample = Bytes_LittleShort(samples + i * 2);
      memcpy(samples + i * 2, &sample, 2);
    }
  }
  SoundBuffer* buffer =
      Snd_NewSoundBuffer(samples, static_cast<uint32_t>(frames), &format, snd_renderbuffer->format.speed);
  if (!buffer) return fail();
  sfx->fetcher_data = buffer;
  sfx->fetcher = &wav_fetcher;
  sfx->total_length = buffer->nbframes;
  sfx->memsize += static_cast<int32_t>(sizeof(SoundBuffer) +
                                       static_cast<size_t>(buffer->maxframes) * format.width * format.channels);
  // A loop start equal to the total length marks a sound that does not loop.
  if (!looped) {
    sfx->loopstart = sfx->total_length;
  } else {
    // The loop start is in frames of the file's rate: 1000 at 22050 Hz becomes 2000 at 44100 Hz
    // output. One at or past the end becomes the total length.
    double scaled = static_cast<double>(snd_renderbuffer->format.speed) * loopstart / format.speed;
    sfx->loopstart = scaled < sfx->total_length ? static_cast<uint32_t>(scaled) : sfx->total_length;
  }
  sfx->flags &= ~SFXFLAG_STREAMED;
  MEM_FREE(data);
  return true;
}
