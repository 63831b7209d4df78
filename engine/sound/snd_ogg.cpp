// Ogg Vorbis sounds through libvorbisfile: decoded whole into a buffer at
// the output rate, or kept compressed and decoded per playing channel into
// its stream buffer; ReplayGain and loop points come from the comment tags.
// Files come from packs and downloads: libvorbisfile reads them through
// bounded memory callbacks, and sizes it reports are checked before use.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vorbis/vorbisfile.h>
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "host/host.h"
#include "sound/snd_stream.h"

namespace {

// Turns Ogg Vorbis files held in memory into 16-bit samples, through one of two paths picked in
// OGG_LoadSound. The cached path decodes everything at load time, hands the result to wav_fetcher
// and drops the file. The streamed path keeps the file bytes in an OggStreamSound, and
// OGG_FetchSound opens a separate decoder for a channel on its first fetch, reading those shared
// bytes through a MemoryFile with its own position. Both paths use ReadPcm for decoding and
// OGG_ReadTags with ApplyTags for length, loop and volume. Tags must be read while the decoder is
// still open, because the comments belong to it.
struct MemoryFile {
  const unsigned char* data;
  int64_t position;
  int64_t size;
};

struct OggStreamSound {
  unsigned char* file;
  int64_t filesize;
  SoundFormat format;  // the Vorbis stream's rate, 2, channels
  // Copy of the effect's length after the loop tags were applied; a seek beyond it is refused.
  uint32_t total_length;
  char name[SFX_NAME_SIZE];
};

// The decoder keeps a pointer to memfile in this same block, so the block must stay where it was
// allocated until ov_clear has run.
struct OggStreamChannel {
  OggVorbis_File vf;
  MemoryFile memfile;
  // ov_read stores the number of the current logical bitstream here.
  int bitstream;
  SoundStream stream;
};

// Handed to ov_read so that the samples come out in the machine's own byte order.
constexpr int kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
// Longest a sound can be: beyond it a channel position cannot address it.
constexpr double kMaxFrames = 0x7fffffff / 8.0;

// Follows fread: it copies whole items and returns their number. With 10 bytes left, a request for
// 3 items of 4 bytes copies 8 bytes and returns 2.
size_t OGG_MemRead(void* destination, size_t size, size_t count, void* datasource) {
  auto* f = static_cast<MemoryFile*>(datasource);
  if (size == 0) return 0;
  size_t remaining = static_cast<size_t>(f->size - f->position);
  size_t bytes = size * count;
  // Comparing by division also covers a size * count that wrapped around, since bytes is then
  // replaced by what really remains.
  if (count > remaining / size) bytes = size * (remaining / size);
  memcpy(destination, f->data + f->position, bytes);
  f->position += static_cast<int64_t>(bytes);
  return bytes / size;
}

// Returns -1 and leaves the position alone when the target falls outside the file; the end itself
// is allowed.
int OGG_MemSeek(void* datasource, ogg_int64_t offset, int origin) {
  auto* f = static_cast<MemoryFile*>(datasource);
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = f->position; break;
    case SEEK_END: base = f->size; break;
    default: return -1;
  }
  // The bounds are tested without forming base + offset, which could overflow for a huge offset.
  // At position 30 of a 100-byte file, SEEK_CUR accepts -30 to 70.
  if (offset < -base || offset > f->size - base) return -1;
  f->position = base + offset;
  return 0;
}

// Nothing to close: the bytes belong to the loader or the sound and outlive the decoder, so that
// other channels can go on reading them.
int OGG_MemClose(void*) { return 0; }
long OGG_MemTell(void* datasource) { return static_cast<long>(static_cast<MemoryFile*>(datasource)->position); }

constexpr ov_callbacks kMemoryCallbacks = {OGG_MemRead, OGG_MemSeek, OGG_MemClose, OGG_MemTell};

// Decodes into destination until it is full or the stream ends; the bytes.
long ReadPcm(OggVorbis_File* vf, unsigned char* destination, long bytes, int* bitstream) {
  long done = 0;
  while (done < bytes) {
    // ov_read may return far less than asked, so it is called until the block is full. The
    // arguments 2 and 1 ask for 16-bit signed samples.
    long n = ov_read(vf, reinterpret_cast<char*>(destination) + done, static_cast<int>(bytes - done), kBigEndian, 2,
                     1, bitstream);
    // Zero is the end of the stream and a negative value an error; both stop here and the bytes
    // gathered so far still count.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// A tag's value in Vorbis frames scaled to output frames, within [0, limit].
uint32_t Clamped(double value, uint32_t limit) {
  // Written as a negation so that NaN, which fails every comparison, gives 0 as well.
  if (!(value > 0)) return 0;
  return value < limit ? static_cast<uint32_t>(value) : limit;
}

// A loop position (in output frames) that lies inside the sound: a tag that
// is not a number or falls outside 0 .. total is ignored, as if absent.
bool InsideSound(double position, uint32_t total) { return position >= 0 && position <= total; }

// Positions are in output frames. A peak of 0 means no usable peak tag was found.
struct OggTags {
  uint32_t loopstart;
  uint32_t total_length;
  float peak;
  float gain;
};

// Loop tags count frames at the file's rate and are scaled by r. For a 22050 Hz file at 44100 Hz
// output r is 2: LOOP_START=11025 becomes 22050, and LOOP_LENGTH=22050 then ends the loop at 22050
// + 44100 = 66150.
OggTags OGG_ReadTags(OggVorbis_File* vf, uint32_t rate, uint32_t outputspeed, uint32_t total_length) {
  // Without usable tags the loop start equals the length and the whole sound is kept.
  OggTags tags = {total_length, total_length, 0, 0};
  vorbis_comment* vc = ov_comment(vf, -1);
  if (!vc) return tags;
  const double r = static_cast<double>(outputspeed) / rate;
  auto query = [vc](const char* tag, double* value) {
    char* text = vorbis_comment_query(vc, tag, 0);
    if (!text) return false;
    *value = strtod(text, nullptr);
    return true;
  };
  double value;
  // A peak whose inverse is not a finite float, or a gain that is not a
  // number, is ignored: either would make the volume factor infinite.
  if (query("REPLAYGAIN_TRACK_PEAK", &value) && value > 0 && std::isfinite(static_cast<float>(value)) &&
      std::isfinite(1 / static_cast<float>(value)))
    tags.peak = static_cast<float>(value);
  if (query("REPLAYGAIN_TRACK_GAIN", &value) && std::isfinite(static_cast<float>(value)))
    tags.gain = static_cast<float>(value);
  // Fixed copy of the untrimmed length, so that bounds tests do not depend on a loop end stored
  // into tags.
  const uint32_t total = tags.total_length;
  // The loop start of a family, when its tag lies inside the sound.
  auto start = [&](const char* tag) {
    // A start outside the sound counts as missing, which lets the next tag family be tried.
    if (!query(tag, &value) || !InsideSound(r * value, total)) return false;
    tags.loopstart = Clamped(r * value, total);
    return true;
  };
  // The end of the loop at an end position or after a length from the start.
  auto end = [&](const char* tag, bool length) {
    // The result tells whether the tag exists, not whether it was used: an end outside the sound
    // leaves the length unchanged and still keeps the alternative tag from being read.
    if (!query(tag, &value)) return false;
    const double at = length ? tags.loopstart + r * value : r * value;
    if (InsideSound(at, total)) tags.total_length = Clamped(at, total);
    return true;
  };
  // Families are tried in order and the first with a valid start wins. LOOPPOINT has no end tag,
  // so its loop runs to the end of the sound.
  if (start("LOOP_START")) {
    if (!end("LOOP_END", false)) end("LOOP_LENGTH", true);
  } else if (start("LOOPSTART")) {
    if (!end("LOOPLENGTH", true)) end("LOOPEND", false);
  } else {
    start("LOOPPOINT");
  }
  return tags;
}

// The gain is in decibels and takes effect only together with a peak.
void ApplyTags(SoundEffect* sfx, const OggTags& tags, const char* path) {
  sfx->loopstart = tags.loopstart;
  sfx->total_length = tags.total_length;
  if (tags.peak != 0) {
    // Both bounds are finite (see OGG_ReadTags), so the factor is too.
    float factor = std::min(std::pow(10.0f, tags.gain / 20.0f), FLT_MAX);
    // Limits the boost so that the loudest sample reaches full scale at most. A gain of +6 dB
    // gives a factor of about 2.0, but a peak of 0.8 allows 1 / 0.8 = 1.25, so 1.25 is used.
    if (1 / tags.peak < factor) factor = 1 / tags.peak;
    sfx->volume_factor = factor;
    sfx->peak = tags.peak;
    if (developer_loading.integer > 1)
      Con_PrintFormat("Ogg sound file \"%s\" uses ReplayGain (gain %f, peak %f)\n", path, factor, tags.peak);
  }
}

// Works in output frames towards the caller and in file frames towards the decoder. On success
// start becomes the first frame of the returned buffer; null means failure, and a channel that was
// already opened stays in the slot for OGG_EndChannel.
const SoundBuffer* OGG_FetchSound(void* sfxdata, void** slot, uint32_t* start, uint32_t count) {
  auto* sound = static_cast<OggStreamSound*>(sfxdata);
  auto* ch = static_cast<OggStreamChannel*>(*slot);
  if (!ch) {
    ch = static_cast<OggStreamChannel*>(MEM_ALLOC(snd_streampool, sizeof(OggStreamChannel)));
    ch->memfile = {sound->file, 0, sound->filesize};
    if (ov_open_callbacks(&ch->memfile, &ch->vf, nullptr, 0, kMemoryCallbacks) != 0) {
      Con_PrintFormat("error while reading Ogg Vorbis stream \"%s\"\n", sound->name);
      // A failed ov_open_callbacks leaves nothing to clear, so releasing the block is enough; the
      // slot stays empty.
      MEM_FREE(ch);
      return nullptr;
    }
    ch->bitstream = 0;
    Snd_OpenStream(&ch->stream, snd_renderbuffer->format.speed, sound->format.channels);
    *slot = ch;
  }
  SoundStream* stream = &ch->stream;
  const uint32_t speed = stream->buffer->format.speed;
  const uint32_t rate = sound->format.speed;
  if (count > stream->buffer->maxframes) {
    Con_PrintFormat("OGG_FetchSound: stream buffer too small (%u sample frames required)\n", count);
    return nullptr;
  }
  SoundStreamState state = Snd_StreamKeep(stream, *start, count);
  if (state == STREAM_HELD) {
    *start = stream->offset;
    return stream->buffer;
  }
  if (state == STREAM_ELSEWHERE) {
    if (*start > sound->total_length) {
      Con_PrintFormat("OGG_FetchSound: asked for a start position after the end of the sfx! (%u > %u)\n", *start,
                      sound->total_length);
      return nullptr;
    }
    // Seeks land on whole fifths of a second.
    uint32_t fifths = static_cast<uint32_t>(static_cast<uint64_t>(*start) * 5 / speed);
    // With a 44100 Hz file, 48000 Hz output and a start of 100000, there are 10 whole fifths, so
    // the target is 10 * 8820 = 88200 file frames and newoffset is 96000 output frames.
    ogg_int64_t target = static_cast<ogg_int64_t>(fifths) * (rate / 5);
    int result = ov_pcm_seek(&ch->vf, target);
    if (result != 0) {
      Con_PrintFormat("OGG_FetchSound: mov_pcm_seek(..., %d) returned %d\n", static_cast<int>(*start), result);
      return nullptr;
    }
    uint32_t newoffset = static_cast<uint32_t>(static_cast<float>(target) / rate * speed);
    if (!Snd_StreamRestart(stream, newoffset, *start, count, "OGG_FetchSound")) return nullptr;
  }
  const uint32_t frames = static_cast<uint32_t>(static_cast<float>(rate) * 0.2f);
  if (!Snd_StreamRoomFor(stream, frames, rate, "OGG_FetchSound")) return nullptr;
  const uint32_t framebytes = 2u * sound->format.channels;
  uint32_t bytes = frames * framebytes;
  // A capped block is cut to whole frames, otherwise the left and right samples of the next block
  // would be swapped or split.
  if (bytes > SND_DECODEBUFFER_BYTES) bytes = SND_DECODEBUFFER_BYTES - SND_DECODEBUFFER_BYTES % framebytes;
  for (;;) {
    long decoded = ReadPcm(&ch->vf, snd_decodebuffer, bytes, &ch->bitstream);
    AppendToSndBuffer(stream->buffer, snd_decodebuffer, static_cast<uint32_t>(decoded) / framebytes, &sound->format);
    // A block cut short by the end of the stream is still appended; the next read then returns 0
    // and leaves the loop.
    if (decoded <= 0 || !Snd_StreamShort(stream, *start, count)) break;
    // Gives the stream a chance to drop frames before start, so that there may be room for another
    // block.
    Snd_StreamKeep(stream, *start, count);
    if (!Snd_StreamRoomFor(stream, frames, rate, nullptr)) break;
  }
  *start = stream->offset;
  return stream->buffer;
}

// The decoder is cleared before its block is freed, since it lives inside it. The file bytes stay
// with the sound.
void OGG_EndChannel(void* channeldata) {
  auto* ch = static_cast<OggStreamChannel*>(channeldata);
  if (!ch) return;
  ov_clear(&ch->vf);
  Snd_CloseStream(&ch->stream);
  MEM_FREE(ch);
}

// Channel decoders read straight from these file bytes, so they must have been ended before this
// runs.
void OGG_FreeSfx(void* sfxdata) {
  auto* sound = static_cast<OggStreamSound*>(sfxdata);
  MEM_FREE(sound->file);
  MEM_FREE(sound);
}

const SoundFormat* OGG_GetFormat(SoundEffect* sfx) { return &static_cast<OggStreamSound*>(sfx->fetcher_data)->format; }

const SoundFetcher ogg_fetcher = {OGG_FetchSound, OGG_EndChannel, OGG_FreeSfx, OGG_GetFormat};

}  // namespace

// Returns true at once for an effect that already has a fetcher. On failure the file data is
// released and the effect has no fetcher, so loading can be tried again.
bool OGG_LoadSound(const char* path, SoundEffect* sfx) {
  if (sfx->fetcher) return true;
  int64_t filesize = 0;
  unsigned char* data = FS_LoadFile(path, snd_mempool, true, &filesize);
  if (!data) return false;
  if (developer_loading.integer > 1) Con_PrintFormat("Loading Ogg Vorbis file \"%s\"\n", path);
  MemoryFile memfile = {data, 0, filesize};
  OggVorbis_File vf;
  if (ov_open_callbacks(&memfile, &vf, nullptr, 0, kMemoryCallbacks) != 0) {
    Con_PrintFormat("error while opening Ogg Vorbis file \"%s\"\n", path);
    MEM_FREE(data);
    return false;
  }
  // For refusals after the decoder was opened: both it and the file data have to go. The earlier
  // open failure frees the data alone.
  auto fail = [&vf, data] {
    ov_clear(&vf);
    MEM_FREE(data);
    return false;
  };
  vorbis_info* vi = ov_info(&vf, -1);
  if (vi->channels != 1 && vi->channels != 2) {
    Con_PrintFormat("%s has an unsupported number of channels (%i)\n", sfx->name, vi->channels);
    return fail();
  }
  const uint32_t speed = snd_renderbuffer->format.speed;
  const uint32_t rate = static_cast<uint32_t>(vi->rate);
  const uint16_t channels = static_cast<uint16_t>(vi->channels);
  const SoundFormat format = {rate, 2, channels};
  // A damaged last page can claim any length: more than a channel can play is refused.
  const ogg_int64_t pcmframes = ov_pcm_total(&vf, -1);
  // Computed in double so that a false, enormous length cannot wrap before it is tested.
  const double outframes = static_cast<double>(speed) / rate * static_cast<double>(pcmframes);
  // Both lengths are tested because a lower output rate makes outframes smaller than pcmframes.
  // The limit also bounds the decoded size: 268435455 stereo frames take 1073741820 bytes, which
  // fits the int that ReadPcm passes on.
  if (pcmframes < 0 || outframes > kMaxFrames || static_cast<double>(pcmframes) > kMaxFrames) {
    Con_PrintFormat("%s has an unsupported length (%lld sample frames)\n", sfx->name,
                    static_cast<long long>(pcmframes));
    return fail();
  }
  const int64_t decodedbytes = pcmframes * channels * 2;
  const int64_t streambytes = static_cast<int64_t>(Snd_StreamCapacity(speed)) * 2 * channels;

  // Setting 0 caches, 2 and above streams, and 1 streams when decoding would cost clearly more
  // memory. A minute of 44100 Hz stereo decodes to 10584000 bytes; with a 1000000-byte file and
  // stream buffers of 400000 bytes the threshold is 2200000, so it is streamed.
  if (snd_streaming.integer && (decodedbytes > filesize + 3 * streambytes || snd_streaming.integer >= 2)) {
    if (developer_loading.integer > 1) Con_PrintFormat("Ogg sound file \"%s\" will be streamed\n", path);
    Snd_PrepareStreamPool();
    auto* sound = static_cast<OggStreamSound*>(MEM_ALLOC(snd_mempool, sizeof(OggStreamSound)));
    sound->file = data;
    sound->filesize = filesize;
    sound->format = format;
    strcpy(sound->name, sfx->name);
    sfx->memsize += static_cast<int32_t>(sizeof(OggStreamSound) + filesize);
    sfx->fetcher = &ogg_fetcher;
    sfx->fetcher_data = sound;
    sfx->flags |= SFXFLAG_STREAMED;
    OggTags tags = OGG_ReadTags(&vf, rate, speed, static_cast<uint32_t>(outframes));
    ApplyTags(sfx, tags, path);
    // Taken after ApplyTags, which may have shortened the sound to its loop end.
    sound->total_length = sfx->total_length;
    // Closes just the loader's decoder, whose MemoryFile is a local variable. The data is not
    // freed, because the sound owns it now.
    ov_clear(&vf);
    return true;
  }

  if (developer_loading.integer > 1) Con_PrintFormat("Ogg sound file \"%s\" will be cached\n", path);
  auto* decoded = static_cast<unsigned char*>(MEM_ALLOC(snd_mempool, static_cast<size_t>(decodedbytes)));
  int bitstream = 0;
  long got = ReadPcm(&vf, decoded, static_cast<long>(decodedbytes), &bitstream);
  // The length follows from the bytes really decoded, which can be fewer than the file claimed.
  SoundBuffer* buffer = Snd_NewSoundBuffer(decoded, static_cast<uint32_t>(got / (channels * 2)), &format, speed);
  if (!buffer) {
    MEM_FREE(decoded);
    return fail();
  }
  sfx->fetcher_data = buffer;
  sfx->fetcher = &wav_fetcher;
  sfx->flags &= ~SFXFLAG_STREAMED;
  sfx->memsize += static_cast<int32_t>(sizeof(SoundBuffer) + static_cast<size_t>(buffer->maxframes) * 2 * channels);
  // Uses the converted buffer's own frame count as the limit, so a loop tag cannot point past the
  // samples that exist.
  OggTags tags = OGG_ReadTags(&vf, rate, speed, buffer->nbframes);
  ApplyTags(sfx, tags, path);
  // Drops the frames after the loop end; the tags can shorten the length but not extend it.
  buffer->nbframes = sfx->total_length;
  ov_clear(&vf);
  MEM_FREE(data);
  MEM_FREE(decoded);
  return true;
}
