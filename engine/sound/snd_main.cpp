// The sound system's state, variables and commands, and the opening and
// closing of output: format choice with its retry chain and the speaker
// layout of 3D sound.
#include <cstdlib>
#include <cstring>
#include <utility>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "host/host.h"
#include "sound/snd_local.h"

// Rows 0 to 3 are ambient, 4 to 515 dynamic, and 516 to 1027 are handed out one by one to static
// sounds.
SoundChannel channels[MAX_CHANNELS];
// S_ClearChannelTable sets this to 516, so the ambient and dynamic rows count even when idle;
// S_StaticSound raises it by one for each static row.
uint32_t total_channels;
SoundRingBuffer* snd_renderbuffer;
SpeakerLayout snd_speakerlayout;
MemPool* snd_mempool;
bool snd_simsound;
bool snd_spatialized;

// The gate for the whole system: S_Startup, S_ShutdownSoundSystem and S_LocalSound return early
// while it is 0, as it stays after -nosound.
Cvar snd_initialized = {CVAR_READONLY, "snd_initialized", "0", "indicates the sound subsystem is active"};
Cvar volume = {CVAR_SAVE, "volume", "0.7", "volume of sound effects"};
Cvar bgmvolume = {CVAR_SAVE, "bgmvolume", "1",
                  "volume of background music (such as CD music or replacement files such as "
                  "sound/cdtracks/track002.ogg)"};
Cvar snd_staticvolume = {CVAR_SAVE, "snd_staticvolume", "1",
                         "volume of ambient sound effects (such as swampy sounds at the start of a marsh level)"};
Cvar snd_spatialization_min_radius = {CVAR_SAVE, "snd_spatialization_min_radius", "10000",
                                      "use minimum spatialization above to this radius"};
Cvar snd_spatialization_max_radius = {CVAR_SAVE, "snd_spatialization_max_radius", "100",
                                      "use maximum spatialization below this radius"};
Cvar snd_spatialization_min = {CVAR_SAVE, "snd_spatialization_min", "0.70", "minimum spatializazion of sounds"};
Cvar snd_spatialization_max = {CVAR_SAVE, "snd_spatialization_max", "0.95", "maximum spatialization of sounds"};
Cvar snd_spatialization_power = {CVAR_SAVE, "snd_spatialization_power", "0",
                                 "exponent of the spatialization falloff curve (0: logarithmic)"};
Cvar snd_spatialization_control = {CVAR_SAVE, "snd_spatialization_control", "0",
                                   "enable spatialization control (headphone friendly mode)"};
Cvar snd_spatialization_occlusion = {CVAR_SAVE, "snd_spatialization_occlusion", "1",
                                     "enable occlusion testing on spatialized sounds, which simply quiets sounds "
                                     "that are blocked by the world"};
// Speed, width and channels are requests. After a successful start S_Startup writes the format
// really opened back into them.
Cvar snd_speed = {CVAR_SAVE, "snd_speed", "48000", "sound output frequency, in hertz"};
Cvar snd_width = {CVAR_SAVE, "snd_width", "2", "sound output precision, in bytes (1 and 2 supported)"};
Cvar snd_channels = {CVAR_SAVE, "snd_channels", "2",
                     "number of channels for the sound ouput (2 for stereo; up to 8 supported for 3D sound)"};
Cvar snd_mutewhenidle = {CVAR_SAVE, "snd_mutewhenidle", "1",
                         "whether to disable sound output when game window is inactive"};
Cvar nosound = {0, "nosound", "0", "disables sound"};
Cvar snd_precache = {0, "snd_precache", "1", "loads sounds before they are used"};
Cvar snd_streaming = {CVAR_SAVE, "snd_streaming", "1",
                      "enables keeping compressed ogg sound files compressed, decompressing them only as needed, "
                      "otherwise they will be decompressed completely at load (may use a lot of memory)"};
Cvar ambient_level = {0, "ambient_level", "0.3", "volume of environment noises (water and wind)"};
Cvar ambient_fade = {0, "ambient_fade", "100", "rate of volume fading when moving from one environment to another"};
Cvar snd_noextraupdate = {0, "snd_noextraupdate", "0",
                          "disables extra sound mixer calls that are meant to reduce the chance of sound breakup at "
                          "very low framerates"};
Cvar snd_show = {0, "snd_show", "0", "shows some statistics about sound mixing"};
Cvar _snd_mixahead = {CVAR_SAVE, "_snd_mixahead", "0.15", "how much sound to mix ahead of time"};
Cvar snd_swapstereo = {CVAR_SAVE, "snd_swapstereo", "0", "swaps left/right speakers for old ISA soundblaster cards"};
Cvar snd_channellayout = {0, "snd_channellayout", "0",
                          "channel layout. Can be 0 (auto - snd_restart needed), 1 (standard layout), or 2 (ALSA "
                          "layout)"};
Cvar snd_soundradius = {CVAR_SAVE, "snd_soundradius", "2000",
                        "radius of weapon sounds and other standard sound effects (monster idle noises are half this "
                        "radius and flickering light noises are one third of this radius)"};

#define NF_CHANNEL_TEXT(n, ordinal, whose) \
  "volume multiplier of the " ordinal " entity channel of " whose
// Element i of each array belongs to entity channel i, with 0 the automatic one. The names are
// built by joining adjacent string literals, so the prefix must be a literal too.
#define NF_CHANNEL_VARS(prefix, whose)                                                                       \
  {{CVAR_SAVE, prefix "0volume", "1", "volume multiplier of the auto-allocate entity channel of " whose},     \
   {CVAR_SAVE, prefix "1volume", "1", NF_CHANNEL_TEXT(1, "1st", whose)},                                     \
   {CVAR_SAVE, prefix "2volume", "1", NF_CHANNEL_TEXT(2, "2nd", whose)},                                     \
   {CVAR_SAVE, prefix "3volume", "1", NF_CHANNEL_TEXT(3, "3rd", whose)},                                     \
   {CVAR_SAVE, prefix "4volume", "1", NF_CHANNEL_TEXT(4, "4th", whose)},                                     \
   {CVAR_SAVE, prefix "5volume", "1", NF_CHANNEL_TEXT(5, "5th", whose)},                                     \
   {CVAR_SAVE, prefix "6volume", "1", NF_CHANNEL_TEXT(6, "6th", whose)},                                     \
   {CVAR_SAVE, prefix "7volume", "1", NF_CHANNEL_TEXT(7, "7th", whose)}}
Cvar snd_entchannelvolumes[8] = NF_CHANNEL_VARS("snd_entchannel", "regular entities");
Cvar snd_worldchannelvolumes[8] = NF_CHANNEL_VARS("snd_worldchannel", "the world entity");
Cvar snd_playerchannelvolumes[8] = NF_CHANNEL_VARS("snd_playerchannel", "player entities");
Cvar snd_csmcchannelvolumes[8] = NF_CHANNEL_VARS("snd_csmcchannel", "the world entity");
#undef NF_CHANNEL_VARS
#undef NF_CHANNEL_TEXT

namespace {

// S_SetChannelLayout picks a row by its index, so the order 8, 6, 4, 2, 1 channels must stay. Yaw
// grows counter-clockwise: 45 is front left and 315 front right. Entries 0 and 1, and likewise 2
// and 3, are left and right partners, which the stereo swap relies on.
constexpr SpeakerLayout kLayouts[5] = {
    {"surround71", 8, {{0, 45, 0.2f, 0.2f, 0.5f}, {1, 315, 0.2f, 0.2f, 0.5f}, {2, 135, 0.2f, 0.2f, 0.5f},
                       {3, 225, 0.2f, 0.2f, 0.5f}, {4, 0, 0.2f, 0.2f, 0.5f}, {5, 0, 0, 0, 0},
                       {6, 90, 0.2f, 0.2f, 0.5f}, {7, 180, 0.2f, 0.2f, 0.5f}}},
    {"surround51", 6, {{0, 45, 0.2f, 0.2f, 0.5f}, {1, 315, 0.2f, 0.2f, 0.5f}, {2, 135, 0.2f, 0.2f, 0.5f},
                       {3, 225, 0.2f, 0.2f, 0.5f}, {4, 0, 0.2f, 0.2f, 0.5f}, {5, 0, 0, 0, 0}}},
    {"surround40", 4, {{0, 45, 0.3f, 0.3f, 0.8f}, {1, 315, 0.3f, 0.3f, 0.8f}, {2, 135, 0.3f, 0.3f, 0.8f},
                       {3, 225, 0.3f, 0.3f, 0.8f}}},
    {"stereo", 2, {{0, 90, 0.5f, 0.5f, 1}, {1, 270, 0.5f, 0.5f, 1}}},
    {"mono", 1, {{0, 0, 0, 1, 1}}},
};

// The cheaper-format chain's thresholds.
struct FormatLevel {
  uint32_t speed, width, channels;
};
// Each column rises or stays level from row to row, which LevelOf needs for its search. Comparing
// the row numbers of speed, width and channels tells S_CheaperFormat which of them is the most
// expensive.
constexpr FormatLevel kLevels[7] = {{8000, 1, 1},  {11025, 1, 2}, {22050, 2, 2}, {44100, 2, 2},
                                    {48000, 2, 6}, {96000, 2, 6}, {96000, 2, 8}};

enum : uint32_t { SPEED_MIN = 8000, SPEED_MAX = 96000 };

// Outlives S_ReleaseOutput, so a restart is held to the speed of the first successful start.
SoundFormat previous_format;       // speed 0: none yet
// Lets the next S_Startup continue the sound clock beyond the frames already painted; 0 means
// there is nothing to continue from.
uint32_t released_painted_frame;   // the ring's endframe at the last release
// S_Startup resets this to 0, so an automatic layout is settled anew for each output.
int layout_mode;                   // 0 not chosen, 1 standard, 2 ALSA
// This and the value below record what the current layout was built from; S_LayoutChanged compares
// them with the present settings.
bool layout_swapped;
int layout_cvar_value;

// Finds the first row whose field is at least the value. Speed 32000 gives level 3 (44100) and 4
// channels give level 4 (6 channels). The search stops at 6, so a value beyond the table still
// gets a valid row.
template <typename Level>
int LevelOf(uint32_t value, Level field) {
  int i = 0;
  while (i < 6 && kLevels[i].*field < value) i++;
  return i;
}

void S_SoundInfo_f() {
  if (!snd_renderbuffer) {
    Con_PrintText("sound system not started\n");
    return;
  }
  Con_PrintFormat("%5d speakers\n", snd_renderbuffer->format.channels);
  Con_PrintFormat("%5d frames\n", snd_renderbuffer->maxframes);
  Con_PrintFormat("%5d samplebits\n", snd_renderbuffer->format.width * 8);
  Con_PrintFormat("%5d speed\n", snd_renderbuffer->format.speed);
  Con_PrintFormat("%5u total_channels\n", total_channels);
}

void S_SoundList_f() {
  int total = 0;
  for (SoundEffect* sfx = known_sfx; sfx; sfx = sfx->next) {
    // Without a fetcher there is no format to ask for, so an unloaded sound is listed by name only
    // and left out of the total.
    if (!sfx->fetcher) {
      Con_PrintFormat("    (  unknown  ) unloaded : %s\n", sfx->name);
      continue;
    }
    const SoundFormat* format = sfx->fetcher->GetFormat(sfx);
    // The letters mean L looped, S streamed, K referenced by a channel or the level, and P kept as
    // a menu sound. A format with more than one channel is shown as stereo.
    Con_PrintFormat("%c%c%c%c(%2db, %6s) %8i : %s\n", sfx->loopstart < sfx->total_length ? 'L' : ' ',
                    sfx->flags & SFXFLAG_STREAMED ? 'S' : ' ', sfx->refcount > 0 ? 'K' : ' ',
                    sfx->flags & SFXFLAG_MENUSOUND ? 'P' : ' ', format->width * 8,
                    format->channels == 1 ? "mono" : "stereo", sfx->memsize, sfx->name);
    total += sfx->memsize;
  }
  Con_PrintFormat("Total resident: %i\n", total);
}

// Loaded effects are kept across the restart. Their buffers hold frames at the output rate, which
// is why S_Startup insists on the previous speed.
void S_Restart_f() {
  if (cls.state == ca_connected) {
    Con_PrintText("snd_restart would wreak havoc if you do that while connected!\n");
    return;
  }
  S_ReleaseOutput();
  S_Startup();
}

void S_StopAllChannels_f() { S_StopAllChannels(); }
void S_UnloadAllSounds_f() { S_UnloadAllSounds(); }

}  // namespace

// The two switches cancel out: with both on, or both off, left and right stay as they are.
bool S_SwapTest() {
  const Cvar* flipped = Cvar_Lookup("v_flipped");  // the renderer's mirror switch, when it has one
  return (snd_swapstereo.integer != 0) != (flipped && flipped->integer != 0);
}

bool S_LayoutChanged() { return S_SwapTest() != layout_swapped || snd_channellayout.integer != layout_cvar_value; }

// Builds snd_speakerlayout for the open output, or for stereo when there is none. The table row is
// copied first, then mirrored if asked, then reordered for the standard layout, and last the
// settings used are recorded.
void S_SetChannelLayout() {
  uint32_t count = snd_renderbuffer ? snd_renderbuffer->format.channels : 2;
  // Counts of 3, 5 and 7 pass S_Startup's range check but have no row here, so they end up with
  // the mono layout.
  int row = count == 8 ? 0 : count == 6 ? 1 : count == 4 ? 2 : count == 2 ? 3 : count == 1 ? 4 : -1;
  if (row < 0) {
    Con_PrintFormat("S_SetChannelLayout: can't find the speaker layout for %hu channels. Defaulting to mono output\n",
                    static_cast<unsigned short>(count));
    row = 4;
  }
  snd_speakerlayout = kLayouts[row];
  SpeakerEntry* s = snd_speakerlayout.speakers;
  uint32_t n = snd_speakerlayout.channels;
  bool swap = S_SwapTest();
  // Whole entries trade places, so each keeps its own channel number while its position in the
  // array changes. This must come before the reordering below, which moves the pair at 2 and 3 to
  // 4 and 5.
  if (swap) {
    if (n == 8) std::swap(s[6], s[7]);
    if (n >= 4) std::swap(s[2], s[3]);
    if (n >= 2) std::swap(s[0], s[1]);
  }
  // The unsigned cast turns a negative value into a huge one, so a single test catches both ends;
  // such values become 1.
  if (static_cast<uint32_t>(snd_channellayout.integer) > 2) Cvar_SetQuickFloat(&snd_channellayout, 1);
  int mode = snd_channellayout.integer;
  // On 0 the layout already in use for this output is kept. Right after S_Startup there is none,
  // so 1 is chosen and also written to the variable.
  if (mode == 0) {
    if (layout_mode)
      mode = layout_mode;
    else {
      Cvar_SetQuickFloat(&snd_channellayout, 1);
      mode = 1;
    }
  }
  if (n == 6 || n == 8) {
    // The table is in ALSA order, with the rear pair at 2 and 3. The standard order puts entries 4
    // and 5 there and moves the rear pair behind them: 0 1 2 3 4 5 becomes 0 1 4 5 2 3.
    if (mode == 1) {
      std::swap(s[2], s[4]);
      std::swap(s[3], s[5]);
    }
    Con_PrintFormat("S_SetChannelLayout: using %s speaker layout for 3D sound\n", mode == 1 ? "standard" : "ALSA");
  }
  layout_mode = mode;
  layout_swapped = swap;
  // Read again after the corrections above, so that a value written here does not look like a
  // change to S_LayoutChanged.
  layout_cvar_value = snd_channellayout.integer;
}

// Changes one field per call, and S_Startup retries after each. With nothing fixed, 48000 Hz
// 16-bit stereo goes to 44100, 22050 and 11025 Hz, then to 8 bits, then mono, then 8000 Hz, after
// which the answer is false.
bool S_CheaperFormat(SoundFormat* f, bool fixedspeed, bool fixedwidth, bool fixedchannels) {
  // Each field is either at its minimum or fixed, so no step is left. This exit also keeps the
  // "level - 1" lookups below from reaching row -1.
  if ((f->speed == SPEED_MIN || fixedspeed) && (f->width == 1 || fixedwidth) && (f->channels == 1 || fixedchannels))
    return false;
  // Bringing a value into range counts as a step of its own, here and for width and channels.
  // These steps do not look at the fixed flags.
  if (f->speed < SPEED_MIN || f->speed > SPEED_MAX) {
    f->speed = f->speed < SPEED_MIN ? SPEED_MIN : SPEED_MAX;
    return true;
  }
  if (f->width < 1 || f->width > 2) {
    f->width = f->width < 1 ? 1 : 2;
    return true;
  }
  if (f->channels < 1 || f->channels > 8) {
    f->channels = f->channels < 1 ? 1 : 8;
    return true;
  }
  int speedlevel = LevelOf(f->speed, &FormatLevel::speed);
  int widthlevel = LevelOf(f->width, &FormatLevel::width);
  int channellevel = LevelOf(f->channels, &FormatLevel::channels);
  // Channels go first when they tie for the highest level. 8 channels drop to 6, and both 6 and 4
  // drop to 2, because 4 is not in the table.
  if (channellevel >= speedlevel && channellevel >= widthlevel && !fixedchannels) {
    f->channels = static_cast<uint16_t>(kLevels[channellevel - 1].channels);
    return true;
  }
  // Speed wins a tie with width: at 22050 Hz and 2 bytes both are at level 2, and the speed falls
  // to 11025.
  if (speedlevel >= widthlevel && !fixedspeed) {
    f->speed = kLevels[speedlevel - 1].speed;
    return true;
  }
  // Two bytes are level 2, and the row below holds 1, so one step reaches the minimum.
  if (widthlevel > 0 && !fixedwidth) {
    f->width = static_cast<uint16_t>(kLevels[widthlevel - 1].width);
    return true;
  }
  // The width cannot go lower: lower whatever else still can, so the chain
  // ends with the width at 1 or 2 bytes.
  if (!fixedchannels && channellevel > 0) {
    f->channels = static_cast<uint16_t>(kLevels[channellevel - 1].channels);
    return true;
  }
  // Reached, for example, with a fixed width of 2 bytes at 11025 Hz mono: the speed ranks below
  // the width but can still drop to 8000.
  if (!fixedspeed && speedlevel > 0) {
    f->speed = kLevels[speedlevel - 1].speed;
    return true;
  }
  return false;
}

// Settles the wanted format, opens output with it and starts the ring. Later sources override
// earlier ones: variables, environment, command line, then the previous speed. A "fixed" flag
// marks a value that S_CheaperFormat must not lower.
void S_Startup() {
  if (!snd_initialized.integer) return;
  SoundFormat f = {static_cast<uint32_t>(snd_speed.integer), static_cast<uint16_t>(snd_width.integer),
                   static_cast<uint16_t>(snd_channels.integer)};
  bool fixedspeed = false, fixedwidth = false, fixedchannels = false;
  if (const char* text = getenv("MORVO_SOUND_CHANNELS")) {
    f.channels = static_cast<uint16_t>(atoi(text));
    fixedchannels = true;
  }
  if (const char* text = getenv("MORVO_SOUND_SPEED")) {
    f.speed = static_cast<uint32_t>(atoi(text));
    fixedspeed = true;
  }
  if (const char* text = getenv("MORVO_SOUND_SAMPLEBITS")) {
    // Both sources give bits while the format holds bytes, so 16 becomes 2 here.
    f.width = static_cast<uint16_t>(atoi(text) / 8);
    fixedwidth = true;
  }
  // Only the first of the three options found counts, and it replaces the channel count from the
  // environment.
  if (Args_FindParm("-sndquad")) {
    f.channels = 4;
    fixedchannels = true;
  } else if (Args_FindParm("-sndstereo")) {
    f.channels = 2;
    fixedchannels = true;
  } else if (Args_FindParm("-sndmono")) {
    f.channels = 1;
    fixedchannels = true;
  }
  // The option needs a word after it; as the last word on the command line it is ignored.
  if (int i = Args_FindParm("-sndspeed"); i && i + 1 < args_count) {
    f.speed = static_cast<uint32_t>(atoi(args_words[i + 1]));
    fixedspeed = true;
  }
  if (int i = Args_FindParm("-sndbits"); i && i + 1 < args_count) {
    f.width = static_cast<uint16_t>(atoi(args_words[i + 1]) / 8);
    fixedwidth = true;
  }
  // From the second start on the speed is fixed, whatever the variables, environment or command
  // line ask for.
  if (previous_format.speed) {
    fixedspeed = true;
    if (f.speed != previous_format.speed) {
      Con_PrintFormat("S_Startup: sound speed has changed! This is NOT supported yet. Falling back to previous speed "
                      "(%u Hz)\n",
                      previous_format.speed);
      f.speed = previous_format.speed;
    }
  }
  // A value out of range is clamped and no longer counts as fixed, so the retries may lower it
  // further. With "-sndbits 24", for instance, the width 3 becomes 2 and can still drop to 1.
  if (f.speed < SPEED_MIN || f.speed > SPEED_MAX) {
    f.speed = f.speed < SPEED_MIN ? SPEED_MIN : SPEED_MAX;
    fixedspeed = false;
  }
  if (f.width < 1 || f.width > 2) {
    f.width = f.width < 1 ? 1 : 2;
    fixedwidth = false;
  }
  if (f.channels < 1 || f.channels > 8) {
    f.channels = f.channels < 1 ? 1 : 8;
    fixedchannels = false;
  }

  // Simulated output takes the format as it stands, because there is no device that could refuse
  // it.
  if (snd_simsound) {
    snd_renderbuffer = Snd_AllocRingBuffer(&f, 0, nullptr);
    Con_PrintText("S_Startup: simulating sound output\n");
  } else {
    for (;;) {
      Con_PrintFormat("S_Startup: initializing sound output format: %dHz, %d bit, %d channels...\n",
                      static_cast<int>(f.speed), f.width * 8, f.channels);
      // Zeroed for each attempt, so a nonzero speed after a failure shows that the driver really
      // made a suggestion.
      SoundFormat suggested = {};
      if (SndSys_Init(&f, &suggested)) break;
      Con_PrintText("S_Startup: sound output initialization FAILED\n");
      // A suggestion replaces all three fields, including those marked fixed. Only without one
      // does the chain of cheaper formats take over.
      if (suggested.speed) {
        f = suggested;
        Con_PrintFormat("           Driver has suggested %dHz, %d bit, %d channels. Retrying...\n",
                        static_cast<int>(f.speed), f.width * 8, f.channels);
      } else if (!S_CheaperFormat(&f, fixedspeed, fixedwidth, fixedchannels)) {
        Con_PrintText("S_Startup: SndSys_Init failed.\n");
        // Giving up here leaves previous_format and the variables as they were, so a later attempt
        // starts from the same request.
        snd_spatialized = false;
        return;
      }
    }
  }
  previous_format = f;
  Con_PrintFormat("Sound format: %dHz, %d channels, %d bits per sample\n", static_cast<int>(f.speed), f.channels,
                  f.width * 8);
  // Written only on a difference, so the variables end up describing the format in use.
  if (snd_speed.integer != static_cast<int>(f.speed)) Cvar_SetQuickFloat(&snd_speed, static_cast<float>(f.speed));
  if (snd_width.integer != f.width) Cvar_SetQuickFloat(&snd_width, f.width);
  if (snd_channels.integer != f.channels) Cvar_SetQuickFloat(&snd_channels, f.channels);
  // Must come before the call below, which would otherwise carry over the mode of the previous
  // output. That call also needs the ring, since it reads the channel count from it.
  layout_mode = 0;
  S_SetChannelLayout();
  snd_starttime = host_realtime;
  // Rounds the last painted frame up to a whole number of rings. With 100000 frames painted and a
  // ring of 65536, the clock resumes at 131072. It thus does not run backwards, and the first new
  // frame falls on storage frame 0.
  if (released_painted_frame) {
    uint32_t m = snd_renderbuffer->maxframes;
    extrasoundtime = (released_painted_frame + m - 1) / m * m;
    Con_PrintFormat("S_Startup: extra sound time = %u\n", extrasoundtime);
    soundtime = extrasoundtime;
  } else {
    extrasoundtime = 0;
  }
  // Equal start and end frames mean an empty ring: nothing is painted yet.
  snd_renderbuffer->startframe = snd_renderbuffer->endframe = soundtime;
}

void S_ReleaseOutput() {
  if (!snd_renderbuffer) return;
  // Must be read before the ring goes away; S_Startup derives the next starting time from it.
  released_painted_frame = snd_renderbuffer->endframe;
  // The simulated ring was allocated by S_Startup, so it is freed here; real output is closed by
  // the driver.
  if (snd_simsound) {
    Snd_FreeRingBuffer(snd_renderbuffer);
    snd_renderbuffer = nullptr;
  } else {
    SndSys_Close();
  }
  snd_spatialized = false;
}

// A speed or channel count of 0 tells the caller that no output is open.
uint32_t S_GetOutputSpeed() { return snd_renderbuffer ? snd_renderbuffer->format.speed : 0; }
uint32_t S_GetOutputChannels() { return snd_renderbuffer ? snd_renderbuffer->format.channels : 0; }

// Registers the variables and commands and prepares empty tables. It opens no output; that is left
// to S_Startup, which does nothing until snd_initialized is set here.
void S_InitSoundSystem() {
  for (Cvar* v : {&volume, &bgmvolume, &snd_staticvolume}) Cvar_RegisterVariable(v);
  for (Cvar* group : {snd_entchannelvolumes, snd_worldchannelvolumes, snd_playerchannelvolumes, snd_csmcchannelvolumes})
    for (int i = 0; i < 8; i++) Cvar_RegisterVariable(&group[i]);
  for (Cvar* v : {&snd_spatialization_min_radius, &snd_spatialization_max_radius, &snd_spatialization_min,
                  &snd_spatialization_max, &snd_spatialization_power, &snd_spatialization_control,
                  &snd_spatialization_occlusion, &snd_speed, &snd_width, &snd_channels, &snd_mutewhenidle})
    Cvar_RegisterVariable(v);
  // The variables registered above exist even without sound, but those below do not. play and
  // play2 remain as commands without effect, and snd_initialized stays 0.
  if (Args_FindParm("-nosound")) {
    Cmd_AddCommand("play", Host_NoOperation_f, "does nothing because -nosound was specified");
    Cmd_AddCommand("play2", Host_NoOperation_f, "does nothing because -nosound was specified");
    return;
  }
  snd_mempool = MEM_ALLOCPOOL("sound", 0, nullptr);
  snd_simsound = Args_FindParm("-simsound") != 0;
  Cmd_AddCommand("play", S_Play_f, "play a sound at your current location (not heard by anyone else)");
  Cmd_AddCommand("play2", S_Play2_f, "play a sound globally throughout the level (not heard by anyone else)");
  Cmd_AddCommand("playvol", S_PlayVol_f,
                 "play a sound at the specified volume level at your current location (not heard by anyone else)");
  Cmd_AddCommand("stopsound", S_StopAllChannels_f, "silence");
  Cmd_AddCommand("soundlist", S_SoundList_f, "list loaded sounds");
  Cmd_AddCommand("soundinfo", S_SoundInfo_f, "print sound system information (such as channels and speed)");
  Cmd_AddCommand("snd_restart", S_Restart_f, "restart sound system");
  Cmd_AddCommand("snd_unloadallsounds", S_UnloadAllSounds_f, "unload all sound files");
  for (Cvar* v : {&nosound, &snd_precache, &snd_initialized, &snd_streaming, &ambient_level, &ambient_fade,
                  &snd_noextraupdate, &snd_show, &_snd_mixahead, &snd_swapstereo, &snd_channellayout,
                  &snd_soundradius})
    Cvar_RegisterVariable(v);
  // Opens the gate for S_Startup and the play commands, once the variable itself is registered.
  Cvar_SetQuickFloat(&snd_initialized, 1);
  known_sfx = nullptr;
  S_ClearChannelTable();
  // Lets core code play a local sound through a hook; the wrapper drops S_LocalSound's result.
  core_asks_sound.local_sound = [](const char* name) { S_LocalSound(name); };
}

void S_ShutdownSoundSystem() {
  // After -nosound there is no pool and no output to release, so nothing is done.
  if (!snd_initialized.integer) return;
  // The order matters: output is closed before the effects are freed, as the audio thread could
  // still be mixing their samples, and the pool goes last.
  S_ReleaseOutput();
  Snd_FreeAllSounds();
  Cvar_SetQuickFloat(&snd_initialized, 0);
  MEM_FREEPOOL(&snd_mempool);
}
