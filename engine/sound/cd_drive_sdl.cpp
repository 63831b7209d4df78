// The CD drive back-end through SDL 1.2's CD-ROM calls: one open drive, an
// end-of-track check every few seconds and the `cddrive` command.
#include <SDL.h>
#include <cstdlib>
#include <ctime>
#include "core/cmd.h"
#include "core/console.h"
#include "sound/cd_local.h"

namespace {
// Null means no drive is open. The operations below test it first, so it has to return to null
// whenever the drive is closed.
SDL_CD* cd_drive = nullptr;
long cd_next_check = 0;

bool HasAudioTrack(const SDL_CD* drive) {
  for (int i = 0; i < drive->numtracks; i++)
    if (drive->track[i].type == SDL_AUDIO_TRACK) return true;
  return false;
}

void CloseDrive() {
  if (!cd_drive) return;
  SDL_CDClose(cd_drive);
  cd_drive = nullptr;
}

// The drive count is refreshed first, so the range message reports what SDL sees now.
void CDAudio_CdDrive_f() {
  int n = SDL_CDNumDrives();
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("cddrive <drivenr>\n");
    return;
  }
  int i = atoi(Cmd_ArgAt(1));
  if (i >= n) {
    Con_PrintFormat("Only %i drives!\n", n);
    return;
  }
  // The old drive is given up before the new one is tried, so a failed open leaves no drive open.
  CloseDrive();
  cd_drive = SDL_CDOpen(i);
  if (!cd_drive) {
    Con_PrintFormat("Couldn't open drive %i.\n", i);
    return;
  }
  // Unlike in CDAudio_DriveOpen, a drive with an empty tray or a data disc stays open here; only a
  // message is printed.
  if (SDL_CDStatus(cd_drive) <= 0)
    Con_PrintFormat("No cd in drive %i.\n", i);
  else if (!HasAudioTrack(cd_drive))
    Con_PrintFormat("The CD in drive %i is not an audio CD.\n", i);
  cdaudio_state.discValid = SDL_CDStatus(cd_drive) > 0;
}
}  // namespace

void CDAudio_DriveInit() {
  if (SDL_InitSubSystem(SDL_INIT_CDROM) == -1) Con_PrintText("Failed to init the CDROM SDL subsystem!\n");
  Cmd_AddCommand("cddrive", CDAudio_CdDrive_f, "select an SDL-detected CD drive by number");
}

// Opens drives in order and keeps the first that holds a disc with an audio track. Rejected drives
// are closed again, so -1 means none was left open.
int CDAudio_DriveOpen() {
  int n = SDL_CDNumDrives();
  if (n == -1) return -1;
  Con_PrintFormat("Found %i cdrom drives.\n", n);
  for (int i = 0; i < n; i++) {
    cd_drive = SDL_CDOpen(i);
    if (!cd_drive) {
      Con_PrintFormat("CD drive %i is invalid.\n", i);
      continue;
    }
    if (SDL_CDStatus(cd_drive) <= 0) {
      Con_PrintFormat("No CD in drive %i.\n", i);
      CloseDrive();
    } else if (!HasAudioTrack(cd_drive)) {
      Con_PrintFormat("The CD in drive %i is not an audio cd.\n", i);
      CloseDrive();
    } else {
      return 0;
    }
  }
  return -1;
}

void CDAudio_DriveClose() { CloseDrive(); }

int CDAudio_DriveDiskInfo() {
  if (cd_drive && SDL_CDStatus(cd_drive) > 0) {
    cdaudio_state.discValid = true;
    return cd_drive->numtracks;
  }
  cdaudio_state.discValid = false;
  return -1;
}

// SDL takes a null drive for the last one opened: with none open, -1 here.
int CDAudio_DrivePlay(int track) { return cd_drive ? SDL_CDPlayTracks(cd_drive, track - 1, 0, 1, 0) : -1; }
int CDAudio_DriveStop() { return cd_drive ? SDL_CDStop(cd_drive) : -1; }
int CDAudio_DrivePause() { return cd_drive ? SDL_CDPause(cd_drive) : -1; }
int CDAudio_DriveResume() { return cd_drive ? SDL_CDResume(cd_drive) : -1; }
int CDAudio_DriveEject() { return cd_drive ? SDL_CDEject(cd_drive) : -1; }
void CDAudio_DriveCloseDoor() {}
float CDAudio_DriveGetVolume() { return -1.0f; }
void CDAudio_DriveSetVolume(float) {}

int CDAudio_DrivePoll() {
  if (!cdaudio_state.playing) return 0;
  long now = static_cast<long>(time(nullptr));
  // After a check at second 100 the limit is 102, so seconds 101 and 102 are skipped and the next
  // check runs at 103.
  if (now <= cd_next_check) return 0;
  cd_next_check = now + 2;
  // This reads the status stored in the drive record; the fresh query follows below.
  if (!cd_drive || cd_drive->status <= 0) {
    cdaudio_state.discValid = false;
    return -1;
  }
  // A finished track is started again when looping. Otherwise playing is cleared, and later polls
  // return at the first test.
  if (SDL_CDStatus(cd_drive) == CD_STOPPED) {
    if (cdaudio_state.looping)
      SDL_CDPlayTracks(cd_drive, cdaudio_state.playTrack - 1, 0, 1, 0);
    else
      cdaudio_state.playing = false;
  }
  return 0;
}
