// Tracker-module sounds through libmodplug: always streamed, each playing
// channel running its own player that renders 44100 Hz 16-bit stereo into
// its stream buffer at the output rate. The player loops the module itself.
#include <climits>
#include <cstring>
#include <libmodplug/modplug.h>
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "host/host.h"
#include "sound/snd_stream.h"

namespace {

// Keeps a tracker module in memory as its raw file bytes and turns it into samples piece by piece
// while channels play it. ModPlug_LoadSound test-opens the file, stores it in a ModuleStreamSound
// and attaches that to the effect with modplug_fetcher. The first fetch on a channel opens a
// player and a stream, later fetches reuse, extend or seek them, and ModPlug_EndChannel closes
// both. libmodplug's settings are global, so they are applied before the test load and the players
// opened later depend on them.
struct ModuleStreamSound {
  unsigned char* file;
  int64_t filesize;
  SoundFormat format;  // 44100, 2, 2
  // Lets a fetch write the real length back to the effect, since it becomes known when a player
  // runs out of data.
  SoundEffect* sfx;
  char name[SFX_NAME_SIZE];
};

struct ModuleStreamChannel {
  ModPlugFile* player;
  SoundStream stream;
};

constexpr uint32_t kModuleRate = 44100;
constexpr uint32_t kNeverEnds = 2147384647;

// Reads the current settings first so that fields not set here keep their values. Rate, sample
// size and channel count take effect at the next ModPlug_Load, so this must run before it.
void ApplyPlayerSettings() {
  ModPlug_Settings settings;
  ModPlug_GetSettings(&settings);
  settings.mFlags = MODPLUG_ENABLE_OVERSAMPLING | MODPLUG_ENABLE_NOISE_REDUCTION | MODPLUG_ENABLE_REVERB;
  settings.mChannels = 2;
  settings.mBits = 16;
  settings.mFrequency = kModuleRate;
  settings.mResamplingMode = MODPLUG_RESAMPLE_SPLINE;
  settings.mLoopCount = -1;
  ModPlug_SetSettings(&settings);
}

// On success start is moved to the first frame held in the returned buffer, which may lie before
// the one asked for. The slot is filled after both player and stream are open, so a failed open
// leaves it empty and the next fetch tries again.
const SoundBuffer* ModPlug_FetchSound(void* sfxdata, void** slot, uint32_t* start, uint32_t count) {
  auto* sound = static_cast<ModuleStreamSound*>(sfxdata);
  auto* ch = static_cast<ModuleStreamChannel*>(*slot);
  if (!ch) {
    ch = static_cast<ModuleStreamChannel*>(MEM_ALLOC(snd_streampool, sizeof(ModuleStreamChannel)));
    ch->player = ModPlug_Load(sound->file, static_cast<int>(sound->filesize));
    if (!ch->player) {
      Con_PrintFormat("error while reading ModPlug stream \"%s\"\n", sound->name);
      MEM_FREE(ch);
      return nullptr;
    }
    ModPlug_SetMasterVolume(ch->player, 512);
    Snd_OpenStream(&ch->stream, snd_renderbuffer->format.speed, 2);
    *slot = ch;
  }
  SoundStream* stream = &ch->stream;
  const uint32_t speed = stream->buffer->format.speed;
  if (count > stream->buffer->maxframes) {
    Con_PrintFormat("ModPlug_FetchSound: stream buffer too small (%u sample frames required)\n", count);
    return nullptr;
  }
  SoundStreamState state = Snd_StreamKeep(stream, *start, count);
  if (state == STREAM_HELD) {
    *start = stream->offset;
    return stream->buffer;
  }
  // With 48000 Hz output and a start of 100000, 500000 / 48000 gives 10 fifths, so the player
  // seeks to 2000 ms and the stream restarts at frame 96000, a little before the request. The
  // 64-bit product matters because start * 5 can exceed 32 bits.
  if (state == STREAM_ELSEWHERE) {
    // Seeks land on whole fifths of a second.
    int milliseconds = static_cast<int>(static_cast<uint64_t>(*start) * 5 / speed * 200);
    if (developer.integer) Con_DevPrintFormat("warning: mod file needed to seek (to %d)\n", milliseconds);
    ModPlug_Seek(ch->player, milliseconds);
    uint32_t newoffset = static_cast<uint32_t>(static_cast<float>(speed) * milliseconds / 1000);
    if (!Snd_StreamRestart(stream, newoffset, *start, count, "ModPlug_FetchSound")) return nullptr;
  }
  const uint32_t frames = static_cast<uint32_t>(kModuleRate * 0.2);
  if (!Snd_StreamRoomFor(stream, frames, kModuleRate, "ModPlug_FetchSound")) return nullptr;
  // A frame is two 16-bit channels, 4 bytes, so a block of 8820 frames is 35280 bytes.
  const int wanted = static_cast<int>(frames * 4);
  for (;;) {
    int rendered = 0;
    while (rendered < wanted) {
      int n = ModPlug_Read(ch->player, snd_decodebuffer + rendered, wanted - rendered);
      if (n <= 0) break;
      rendered += n;
    }
    AppendToSndBuffer(stream->buffer, snd_decodebuffer, static_cast<uint32_t>(rendered) / 4, &sound->format);
    if (rendered < wanted) {
      // The module ended: the sound ends where its rendered data does.
      sound->sfx->total_length = stream->offset + stream->buffer->nbframes;
      sound->sfx->loopstart = 0;
      if (developer.integer) Con_DevPrintFormat("ModPlug_Fetch: wanted: %d, got: %d\n", wanted, rendered);
      break;
    }
    if (!Snd_StreamShort(stream, *start, count)) break;
    Snd_StreamKeep(stream, *start, count);
    // Passing no name here goes with a softer outcome: lack of room ends the loop and what was
    // rendered so far is returned, while the check before the loop fails the fetch.
    if (!Snd_StreamRoomFor(stream, frames, kModuleRate, nullptr)) break;
  }
  *start = stream->offset;
  return stream->buffer;
}

void ModPlug_EndChannel(void* channeldata) {
  auto* ch = static_cast<ModuleStreamChannel*>(channeldata);
  if (!ch) return;
  ModPlug_Unload(ch->player);
  Snd_CloseStream(&ch->stream);
  MEM_FREE(ch);
}

void ModPlug_FreeSfx(void* sfxdata) {
  auto* sound = static_cast<ModuleStreamSound*>(sfxdata);
  MEM_FREE(sound->file);
  MEM_FREE(sound);
}

const SoundFormat* ModPlug_GetFormat(SoundEffect* sfx) {
  return &static_cast<ModuleStreamSound*>(sfx->fetcher_data)->format;
}

const SoundFetcher modplug_fetcher = {ModPlug_FetchSound, ModPlug_EndChannel, ModPlug_FreeSfx, ModPlug_GetFormat};

}  // namespace

bool ModPlug_LoadSound(const char* path, SoundEffect* sfx) {
  if (sfx->fetcher) return true;
  int64_t filesize = 0;
  unsigned char* data = FS_LoadFile(path, snd_mempool, true, &filesize);
  if (!data) return false;
  if (developer_loading.integer > 1) Con_PrintFormat("Loading ModPlug file \"%s\"\n", path);
  ApplyPlayerSettings();
  // ModPlug_Load takes an int size, so larger files are refused here; the cast in
  // ModPlug_FetchSound relies on this test.
  ModPlugFile* check = filesize <= INT_MAX ? ModPlug_Load(data, static_cast<int>(filesize)) : nullptr;
  if (!check) {
    Con_PrintFormat("error while opening ModPlug file \"%s\"\n", path);
    MEM_FREE(data);
    return false;
  }
  ModPlug_Unload(check);
  if (developer_loading.integer > 1) Con_PrintFormat("\"%s\" will be streamed\n", path);
  Snd_PrepareStreamPool();
  auto* sound = static_cast<ModuleStreamSound*>(MEM_ALLOC(snd_mempool, sizeof(ModuleStreamSound)));
  // From here the sound owns the file bytes, and ModPlug_FreeSfx releases them.
  sound->file = data;
  sound->filesize = filesize;
  sound->format = {kModuleRate, 2, 2};
  sound->sfx = sfx;
  strcpy(sound->name, sfx->name);
  sfx->memsize += static_cast<int32_t>(sizeof(ModuleStreamSound) + filesize);
  sfx->fetcher = &modplug_fetcher;
  sfx->fetcher_data = sound;
  // The length is unknown until a player runs dry, so a huge placeholder stands in;
  // ModPlug_FetchSound replaces both values then.
  sfx->total_length = kNeverEnds;
  sfx->loopstart = kNeverEnds;
  sfx->flags |= SFXFLAG_STREAMED;
  return true;
}
