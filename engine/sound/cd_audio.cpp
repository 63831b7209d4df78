// Background music: CD tracks from the drive or replacement sound files on
// one channel, the track renumbering table, the ten music playlists and the
// music volume, with the console command `cd`.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "sound/cd_local.h"
#include "sound/snd_local.h"
#include "sound/sound.h"

// Plays background music either from the CD drive or as a sound file on a mixer channel, with all
// playback state in one shared object. Requests from the `cd` command, CDAudio_Play and the
// playlists meet in PlayTrackByName, which stops the old track and picks the source from the
// cdaudio mode. A fakeChannel of -1 means no sound file is in use, so pause, resume, stop and
// volume then go to the drive. CDAudio_FrameUpdate follows bgmvolume and moves the playlists on;
// CDAudio_RegisterCommands has to run first, since it sets the enabled flag that most of this
// depends on.
CdAudioState cdaudio_state;

namespace {
CdAudioState& cd = cdaudio_state;

Cvar cdaudio = {CVAR_SAVE, "cdaudio", "1",
                "CD playing mode (0 = never access CD drive, 1 = play CD tracks if no replacement available, 2 = "
                "play fake tracks if no CD track available, 3 = play only real CD tracks, 4 = play real CD tracks "
                "even instead of named fake tracks)"};
Cvar cdaudioinitialized = {CVAR_READONLY, "cdaudioinitialized", "0", "indicates if CD Audio system is active"};
Cvar music_playlist_index = {0, "music_playlist_index", "-1",
                             "selects which of the music_playlist_ variables is the active one, -1 disables playlists"};

enum { PLAYLISTS = 10, NAME_SIZE = 128 };
// The cvars keep pointers into names rather than copies made here, so a Playlist has to stay in
// place once it is registered.
struct Playlist {
  char names[4][32];
  Cvar list, current, random, sampleposition;
};
Playlist playlists[PLAYLISTS];

// The longest name, music_playlist_sampleposition with one digit, takes 31 of the 32 bytes with
// its NUL; a longer prefix needs larger name buffers.
void InitPlaylistVariable(Cvar* c, char* name, const char* prefix, int n, const char* value, const char* description) {
  Text_Snprintf(name, 32, "%s%d", prefix, n);
  c->flags = 0;
  c->name = name;
  c->string = value;
  c->description = description;
  Cvar_RegisterVariable(c);
}

// Every character a digit (an empty text passes); its value modulo 256.
bool IsNumber(const char* text) { return strspn(text, "0123456789") == strlen(text); }
// "258" gives 2 and "256" gives 0, which PlayTrackByName refuses. The mask also keeps the value
// usable as an index into the remap table, whose last entry is 255.
unsigned NumberValue(const char* text) { return static_cast<unsigned>(strtoul(text, nullptr, 10)) & 255u; }

// Reads the disc afresh; true when it holds tracks.
bool ReadDisc() {
  cd.discValid = false;
  // Mode 0 must not touch the drive, so it counts as having no disc.
  int tracks = cdaudio.integer ? CDAudio_DriveDiskInfo() : -1;
  if (tracks > 0) {
    cd.discValid = true;
    // A failed read leaves the old maxTrack standing, so the count means something only together
    // with discValid.
    cd.maxTrack = static_cast<uint8_t>(tracks);
  }
  return cd.discValid;
}

// Pausing moves the playing flag into wasPlaying, which is how ResumeTrack tells a paused track
// from a stopped one. If the drive refuses, both flags stay as they were.
void PauseTrack() {
  if (!cd.enabled || !cd.playing) return;
  if (cd.fakeChannel != -1)
    S_ChangeChannelFlags(cd.fakeChannel, CHANNELFLAG_PAUSED, true);
  else if (CDAudio_DrivePause() == -1)
    return;
  cd.wasPlaying = cd.playing;
  cd.playing = false;
}

void ResumeTrack() {
  if (!cd.enabled || cd.playing || !cd.wasPlaying) return;
  if (cd.fakeChannel != -1)
    S_ChangeChannelFlags(cd.fakeChannel, CHANNELFLAG_PAUSED, false);
  else if (CDAudio_DriveResume() == -1)
    return;
  cd.playing = true;
}

// Leaves playlistState at 0, which CDAudio_FrameUpdate takes as leave to start the selected
// playlist again. When the drive refuses to stop, it returns early and the playing flags are not
// cleared.
void StopTrack() {
  if (cd.playlistPlaying >= 0 && cd.playlistPlaying < PLAYLISTS) {
    Cvar* position = &playlists[cd.playlistPlaying].sampleposition;
    // A negative sampleposition turns resuming off and is left alone. Otherwise the position is
    // stored now, because it can only be read while the channel is still held; a finished track
    // stores 0.
    if (position->value >= 0) {
      float at = cd.fakeChannel != -1 ? S_ChannelPlayPosition(cd.fakeChannel) : -1;
      Cvar_SetQuickFloat(position, at >= 0 ? at : 0);
    }
  }
  cd.playlistPlaying = -1;
  cd.playlistState = 0;
  if (cd.fakeChannel != -1) {
    S_HaltChannel(cd.fakeChannel, true);
    cd.fakeChannel = -1;
  } else {
    if (cd.playing && CDAudio_DriveStop() == -1) return;
    if (cd.wasPlaying) {
      // A paused disc track is set running again first and then stopped.
      if (cd.enabled && !cd.playing && CDAudio_DriveResume() != -1) cd.playing = true;
      if (cd.playing && CDAudio_DriveStop() == -1) return;
    }
  }
  cd.wasPlaying = false;
  cd.playing = false;
}

bool PlayDiscTrack(unsigned track, bool complain) {
  // The disc is read only when none is known, so an ordinary track change does not query the drive
  // again.
  if (!cd.discValid) {
    if (!cdaudio.integer || (!ReadDisc() && !cd.discValid)) {
      if (complain && developer.integer) Con_DevPrintText("No CD in player.\n");
      return false;
    }
  }
  // Track 0 is not caught here; PlayTrackByName calls this only with a track above 0.
  if (track > cd.maxTrack) {
    if (complain && developer.integer) Con_DevPrintFormat("CDAudio: Bad track number %u.\n", track);
    return false;
  }
  if (CDAudio_DrivePlay(static_cast<int>(track)) == -1) return false;
  if (cdaudio.integer != 3 && complain && developer.integer) Con_DevPrintFormat("CD track %u playing...\n", track);
  return true;
}

// Plays a random disc track; false when none could start.
bool PlayRandomDiscTrack(unsigned* track) {
  // Looks at maxTrack alone, which may be left from an earlier disc, so callers check discValid
  // beforehand.
  if (cd.maxTrack == 0) {
    if (developer.integer) Con_DevPrintText("No CD in player.\n");
    return false;
  }
  *track = static_cast<unsigned>(rand()) % cd.maxTrack + 1;
  if (CDAudio_DrivePlay(static_cast<int>(*track)) == -1) return false;
  if (cdaudio.integer != 3 && developer.integer) Con_DevPrintFormat("CD track %u playing...\n", *track);
  return true;
}

// Starts the first existing replacement file for the track or name.
bool PlayFakeTrack(unsigned track, const char* name, bool looping, float startposition) {
  // Order is priority: for track 5 the three-digit names such as sound/cdtracks/track005.wav come
  // first, and track05 is tried only after them.
  static const char* const numbered[] = {
      "sound/cdtracks/track%03u.wav", "sound/cdtracks/track%03u.ogg", "music/track%03u.ogg",
      "music/cdtracks/track%03u.ogg", "sound/cdtracks/track%02u.wav", "sound/cdtracks/track%02u.ogg",
      "music/track%02u.ogg",          "music/cdtracks/track%02u.ogg"};
  static const char* const named[] = {"%s",
                                      "%s.wav",
                                      "%s.ogg",
                                      "sound/%s",
                                      "sound/%s.wav",
                                      "sound/%s.ogg",
                                      "sound/cdtracks/%s",
                                      "sound/cdtracks/%s.wav",
                                      "sound/cdtracks/%s.ogg",
                                      "music/%s.ogg",
                                      "music/cdtracks/%s.ogg"};
  char file[NAME_SIZE];
  bool found = false;
  // A track of 0 means the request is a name, not a number.
  if (track) {
    for (const char* format : numbered)
      if (Text_Snprintf(file, sizeof(file), format, track) >= 0 && FS_HasFile(file)) {
        found = true;
        break;
      }
  } else {
    // Names come from programs and servers too: only plain relative paths.
    if (FS_ClassifyPath(name, false) != 0) {
      Con_PrintFormat("Refusing music track \"%s\": not a plain relative file name\n", name);
      return false;
    }
    for (const char* format : named)
      if (Text_Snprintf(file, sizeof(file), format, name) >= 0 && FS_HasFile(file)) {
        found = true;
        break;
      }
  }
  if (!found) return false;
  SoundEffect* sfx = S_PrecacheSound(file, false, true);
  if (!sfx) return false;
  static const float origin[3] = {0, 0, 0};
  // A failed start returns -1, the same value that marks no channel, so the state stays consistent
  // without a reset.
  cd.fakeChannel = S_StartSoundFrom(-1, 0, sfx, origin, cd.musicVolume, 0, startposition);
  if (cd.fakeChannel == -1) return false;
  if (looping) S_ChangeChannelFlags(cd.fakeChannel, CHANNELFLAG_FORCELOOP, true);
  S_ChangeChannelFlags(cd.fakeChannel, CHANNELFLAG_FULLVOLUME, true);
  S_ChangeChannelFlags(cd.fakeChannel, CHANNELFLAG_LOCALSOUND, true);
  if (!track) {
    if (developer.integer) Con_DevPrintFormat("BGM track %s playing...\n", name);
  } else if (cdaudio.integer && developer.integer) {
    Con_DevPrintFormat("Fake CD track %u playing...\n", track);
  }
  return true;
}

// With tryreal false, as the playlists call it, the name is never read as a number: an entry "5"
// is looked up as a file called 5, and the remap table is skipped.
void PlayTrackByName(const char* requested, bool looping, bool tryreal, float startposition) {
  Host_EnsureVideoStarted();
  if (!cd.enabled) return;
  char name[NAME_SIZE];
  Text_Snprintf(name, sizeof(name), "%s", requested);
  unsigned track = 0;
  if (tryreal) {
    if (IsNumber(name)) {
      unsigned t = NumberValue(name);
      // The table is applied once. If entry 2 holds "5", a request for 2 plays track 5 and entry 5
      // is not consulted.
      if (t >= 1 && cd.remap[t][0]) {
        const char* mapped = cd.remap[t];
        bool use = IsNumber(mapped);
        if (!use) {
          int mode = cdaudio.integer;
          // A remap to a number always applies. One to a file name applies in modes 0 and 1, and
          // in mode 2 only if the disc lacks the track; modes 3 and 4 keep the original number.
          use = mode == 0 || mode == 1 || (mode == 2 && (!ReadDisc() || t > cd.maxTrack));
        }
        if (use) Text_Snprintf(name, sizeof(name), "%s", mapped);
      }
    }
    if (IsNumber(name)) {
      track = NumberValue(name);
      if (track == 0) {
        if (developer.integer) Con_DevPrintFormat("CDAudio: Bad track number %u.\n", 0u);
        return;
      }
    }
  }
  // A request for the disc track already running is ignored, so it does not start over. Sound
  // files do restart.
  if (cd.playing && cd.playTrack == track && cd.fakeChannel == -1) return;
  // Has to come before the new start, which overwrites fakeChannel and would lose hold of the old
  // channel.
  StopTrack();

  int mode = cdaudio.integer;
  bool started = false;
  // Mode 4 plays a random disc track for named requests, 3 allows only the disc for numbered ones,
  // and 2 tries the disc quietly before files. Modes 0 and 1 match no branch and go straight to
  // the files.
  if (track == 0 && mode == 4) {
    if (!cd.discValid) {
      if (developer.integer) Con_DevPrintText("No CD in player.\n");
      return;
    }
    if (!PlayRandomDiscTrack(&track)) return;
    started = true;
  } else if (track > 0 && mode == 3) {
    if (!PlayDiscTrack(track, true)) return;
    started = true;
  } else if (track > 0 && mode == 2) {
    started = PlayDiscTrack(track, false);
  } else if (track > 0 && mode == 4) {
    if (!cd.discValid && !ReadDisc()) {
      if (developer.integer) Con_DevPrintText("No CD in player.\n");
      return;
    }
    // In mode 4 a numbered track that is not on the disc, or will not start, is replaced by a
    // random one; sound files are not tried.
    if (track <= cd.maxTrack && CDAudio_DrivePlay(static_cast<int>(track)) != -1) {
      if (developer.integer) Con_DevPrintFormat("CD track %u playing...\n", track);
    } else if (!PlayRandomDiscTrack(&track)) {
      return;
    }
    started = true;
  }
  if (!started) {
    if (!PlayFakeTrack(track, name, looping, startposition)) {
      // The disc is the last resort, and only for numbered tracks outside mode 0.
      if (mode == 0 || track == 0) {
        Con_PrintText("Could not load BGM track.\n");
        return;
      }
      if (!PlayDiscTrack(track, true)) return;
    }
  }
  cd.looping = looping;
  cd.playTrack = static_cast<uint8_t>(track);
  cd.playing = true;
  // At zero volume the track starts paused, so SetMusicVolume can resume it later. PauseTrack does
  // nothing unless playing is already set, hence the order.
  if (cd.musicVolume == 0 || bgmvolume.value == 0) PauseTrack();
}

// Zero volume pauses the music instead of playing it silently, and leaving zero resumes it. The
// stored volume is changed last because the test for leaving zero needs the old value.
void SetMusicVolume(float volume) {
  if (volume == cd.musicVolume) return;
  if (volume == 0) {
    PauseTrack();
    cd.musicVolume = volume;
    return;
  }
  if (cd.musicVolume == 0) ResumeTrack();
  if (cd.fakeChannel != -1)
    S_ChangeChannelVolume(cd.fakeChannel, volume);
  else
    CDAudio_DriveSetVolume(volume);
  cd.musicVolume = volume;
}

// With resume set, the current entry continues at its saved position; otherwise the next or a
// random entry starts from 0.
void PlaylistNext(bool resume) {
  // Comes before sampleposition is read below, because StopTrack is what stores the position of
  // the track being left.
  if (cd.enabled) StopTrack();
  int n = music_playlist_index.integer;
  if (n >= 0 && n < PLAYLISTS && bgmvolume.value > 0) {
    Playlist& p = playlists[n];
    int c = p.current.integer;
    float position = p.sampleposition.value;
    const char* text = p.list.string;
    int count = 0;
    char first[NAME_SIZE] = "";
    while (Parse_TokenConsole(&text)) {
      // The first pass counts the entries and keeps the first one as the fallback.
      if (count == 0) Text_Snprintf(first, sizeof(first), "%s", Parse_TokenBuffer);
      count++;
    }
    if (count > 0) {
      if (resume) {
        if (position < 0) position = 0;
      } else {
        position = 0;
        // The quotient stays below 1, so the random index is at most count - 1.
        if (p.random.integer)
          c = static_cast<int>((rand() + 0.5) / 2147483648.0 * count);
        else
          c = c + 1;
      }
      // Wraps to the start: with 3 entries, index 2 moves on to 3 and becomes 0.
      if (c >= count) c = 0;
      Cvar_SetQuickFloat(&p.current, static_cast<float>(c));
      char word[NAME_SIZE];
      Text_Snprintf(word, sizeof(word), "%s", first);
      // A negative index from the cvar skips this search and plays the first entry.
      if (c >= 0) {
        text = p.list.string;
        for (int i = 0; i <= c && Parse_TokenConsole(&text); i++)
          if (i == c) Text_Snprintf(word, sizeof(word), "%s", Parse_TokenBuffer);
      }
      if (word[0]) {
        PlayTrackByName(word, false, false, position);
        // Only a sound file makes the playlist count as playing, since its end is detected through
        // the channel.
        if (cd.fakeChannel != -1) cd.playlistPlaying = n;
      }
    }
  }
  // -1 records that nothing could be started and keeps CDAudio_FrameUpdate from trying again every
  // frame, as it would with 0.
  cd.playlistState = cd.playlistPlaying >= 0 ? 1 : -1;
}

void CDAudio_Cd_f() {
  const char* command = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : "";
  // Remapping only fills the table, so it does not need video started.
  if (strcasecmp(command, "remap") != 0) Host_EnsureVideoStarted();
  // While a playlist is selected it owns the music: play, loop, stop, pause and resume are
  // ignored.
  bool playlist = music_playlist_index.integer >= 0;

  if (!strcasecmp(command, "on")) {
    cd.enabled = true;
  } else if (!strcasecmp(command, "off")) {
    if (cd.enabled) StopTrack();
    cd.enabled = false;
  } else if (!strcasecmp(command, "reset")) {
    // Also turns a disabled system back on. It is set before StopTrack, which resumes a paused
    // disc track only when enabled.
    cd.enabled = true;
    StopTrack();
    for (auto& entry : cd.remap) entry[0] = 0;
    ReadDisc();
  } else if (!strcasecmp(command, "rescan")) {
    CDAudio_Close();
    CDAudio_Init();
  } else if (!strcasecmp(command, "remap")) {
    // Words fill the table from entry 1: `cd remap 5 7` makes track 1 play 5 and track 2 play 7,
    // and later entries keep their old values. Without words the table is printed.
    int words = Cmd_ArgCount() - 2;
    if (words <= 0) {
      for (unsigned i = 1; i < 256; i++)
        if (cd.remap[i][0]) Con_PrintFormat("  %u -> %s\n", i, cd.remap[i]);
      return;
    }
    // A server can stuff this command: the table ends at entry 255.
    for (int i = 1; i <= words && i < 256; i++) Text_Snprintf(cd.remap[i], NAME_SIZE, "%s", Cmd_ArgAt(i + 1));
  } else if (!strcasecmp(command, "close")) {
    if (cd.enabled && cdaudio.integer) CDAudio_DriveCloseDoor();
  } else if (!strcasecmp(command, "play") || !strcasecmp(command, "loop")) {
    if (playlist) return;
    const char* track = Cmd_ArgCount() > 2 ? Cmd_ArgAt(2) : "";
    float position = Cmd_ArgCount() > 3 ? static_cast<float>(atof(Cmd_ArgAt(3))) : 0;
    PlayTrackByName(track, !strcasecmp(command, "loop"), true, position);
  } else if (!strcasecmp(command, "stop")) {
    if (!playlist && cd.enabled) StopTrack();
  } else if (!strcasecmp(command, "pause")) {
    if (!playlist) PauseTrack();
  } else if (!strcasecmp(command, "resume")) {
    if (!playlist) ResumeTrack();
  } else if (!strcasecmp(command, "eject")) {
    // Music from a sound file does not need the disc and plays on while the tray opens.
    if (cd.fakeChannel == -1 && cd.enabled) StopTrack();
    if (cd.enabled && cdaudio.integer) CDAudio_DriveEject();
    // Makes the next disc request read the drive again, as the disc may have been changed.
    cd.discValid = false;
  } else if (!strcasecmp(command, "info")) {
    ReadDisc();
    if (cd.discValid)
      Con_PrintFormat("%u tracks on CD.\n", static_cast<unsigned>(cd.maxTrack));
    else
      Con_PrintText("No CD in player.\n");
    if (cd.playing)
      Con_PrintFormat("Currently %s track %u\n", cd.looping ? "looping" : "playing",
                      static_cast<unsigned>(cd.playTrack));
    else if (cd.wasPlaying)
      Con_PrintFormat("Paused %s track %u\n", cd.looping ? "looping" : "playing",
                      static_cast<unsigned>(cd.playTrack));
    if (cd.musicVolume >= 0)
      Con_PrintFormat("Volume is %f\n", cd.musicVolume);
    else
      Con_PrintText("Can't get CD volume\n");
  } else {
    static const char* const usage[] = {
        "CD commands:\n",
        "cd on - enables CD audio system\n",
        "cd off - stops and disables CD audio system\n",
        "cd reset - resets CD audio system (clears track remapping and re-reads disc information)\n",
        "cd rescan - rescans disks in drives (to use another disc)\n",
        "cd remap <remap1> [remap2] [remap3] [...] - chooses (possibly emulated) CD tracks to play when a map asks "
        "for a particular track, this has many uses\n",
        "cd close - closes CD tray\n",
        "cd eject - stops playing music and opens CD tray to allow you to change disc\n",
        "cd play <tracknumber> <startposition> - plays selected track in remapping table\n",
        "cd loop <tracknumber> <startposition> - plays and repeats selected track in remapping table\n",
        "cd stop - stops playing current CD track\n",
        "cd pause - pauses CD playback\n",
        "cd resume - unpauses CD playback\n",
        "cd info - prints basic disc information (number of tracks, currently playing track, volume level)\n"};
    for (const char* line : usage) Con_PrintText(line);
  }
}
}  // namespace

void CDAudio_RegisterCommands() {
  // Returning here leaves the `cd` command and its cvars unregistered and does not set cd.enabled.
  if (Sys_IsDedicated() || Args_FindParm("-nocdaudio")) return;
  CDAudio_DriveInit();
  for (auto& entry : cd.remap) entry[0] = 0;
  Cvar_RegisterVariable(&cdaudio);
  Cvar_RegisterVariable(&cdaudioinitialized);
  Cvar_SetQuickFloat(&cdaudioinitialized, 1);
  cd.enabled = true;
  Cvar_RegisterVariable(&music_playlist_index);
  for (int n = 0; n < PLAYLISTS; n++) {
    Playlist& p = playlists[n];
    InitPlaylistVariable(&p.list, p.names[0], "music_playlist_list", n, "", "list of tracks to play");
    InitPlaylistVariable(&p.current, p.names[1], "music_playlist_current", n, "0",
                         "current track index to play in list");
    InitPlaylistVariable(&p.random, p.names[2], "music_playlist_random", n, "0",
                         "enables random play order if 1, 0 is sequential play");
    InitPlaylistVariable(&p.sampleposition, p.names[3], "music_playlist_sampleposition", n, "-1",
                         "resume position for track, -1 restarts every time");
  }
  Cmd_AddCommand("cd", CDAudio_Cd_f,
                 "execute a CD drive command (cd on/off/reset/remap/close/play/loop/stop/pause/resume/eject/info) - "
                 "use cd by itself for usage");
}

void CDAudio_Init() {
  if (Args_FindParm("-nocdaudio")) return;
  CDAudio_DriveOpen();
  cd.discValid = false;
  // Finding no disc is only reported; start-up carries on, since sound files can still be played.
  if (!ReadDisc()) Con_PrintText("CDAudio_Init: No CD in player.\n");
  // Kept so that CDAudio_Close can put the drive's volume back. A negative reading means it is
  // unknown, and 1 is used instead.
  cd.savedDriveVolume = CDAudio_DriveGetVolume();
  if (cd.savedDriveVolume < 0) {
    Con_PrintText("Can't get initial CD volume\n");
    cd.savedDriveVolume = 1.0f;
  } else {
    Con_PrintFormat("Initial CD volume: %g\n", cd.savedDriveVolume);
  }
  cd.initialized = true;
  Con_PrintText("CD Audio Initialized\n");
}

void CDAudio_Close() {
  // Makes a second call harmless and lets `cd rescan` call this without checking.
  if (!cd.initialized) return;
  CDAudio_DriveSetVolume(cd.savedDriveVolume);
  // Has to precede CDAudio_DriveClose, because stopping a disc track still sends commands to the
  // drive.
  if (cd.enabled) StopTrack();
  CDAudio_DriveClose();
  cd.initialized = false;
}

void CDAudio_FrameUpdate() {
  if (!cd.enabled) return;
  // Runs first so that a track started below begins at the current volume.
  SetMusicVolume(bgmvolume.value);
  // A running playlist whose channel is gone or reports a negative position has finished its
  // track, so the next entry starts.
  if (cd.playlistState > 0 && (cd.fakeChannel == -1 || S_ChannelPlayPosition(cd.fakeChannel) < 0)) {
    PlaylistNext(false);
    cd.lastPlaylistIndex = music_playlist_index.integer;
  } else if (music_playlist_index.integer != cd.lastPlaylistIndex ||
             (bgmvolume.value > 0 && cd.playlistState == 0 && music_playlist_index.integer >= 0)) {
    PlaylistNext(true);
    // Without this the changed index would be seen again next frame and the playlist restarted
    // each time.
    cd.lastPlaylistIndex = music_playlist_index.integer;
  }
  // The drive is polled only when it could be the source: no sound file in use, mode not 0 and
  // volume not 0.
  if (cd.fakeChannel == -1 && cdaudio.integer && bgmvolume.value != 0) CDAudio_DrivePoll();
}

// StopTrack sets playlistState to 0, so a selected playlist picks up again in a later
// CDAudio_FrameUpdate while bgmvolume is above 0.
void CDAudio_StopForSoundReset() {
  if (cd.enabled) StopTrack();
}

// Returns -1 for disc tracks too, as only a sound file has a channel to ask.
double CDAudio_PlayPosition() { return cd.fakeChannel != -1 ? S_ChannelPlayPosition(cd.fakeChannel) : -1.0; }

// Does nothing while a playlist is selected. The track is cut to one byte, so 258 asks for track
// 2, and passed on as text so that the remap table applies.
void CDAudio_Play(int track, bool looping) {
  if (music_playlist_index.integer >= 0) return;
  char text[20];
  Text_Snprintf(text, sizeof(text), "%d", static_cast<uint8_t>(track));
  PlayTrackByName(text, looping, true, 0);
}

// Unlike `cd pause`, this also works while a playlist is selected.
void CDAudio_Pause() { PauseTrack(); }
void CDAudio_Resume() { ResumeTrack(); }
