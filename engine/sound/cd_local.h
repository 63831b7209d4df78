// The CD audio front end's state and the drive back-end's operations it calls.
#pragma once
#include <cstdint>

struct CdAudioState {
  bool enabled = false;
  bool initialized = false;
  bool discValid = false;
  uint8_t maxTrack = 0;
  bool playing = false;
  bool wasPlaying = false;
  bool looping = false;
  uint8_t playTrack = 0;
  int fakeChannel = -1;
  float musicVolume = 0.0f;
  float savedDriveVolume = 1.0f;
  char remap[256][128] = {};
  int playlistPlaying = -1;
  int playlistState = 0;
  int lastPlaylistIndex = -1;
};
extern CdAudioState cdaudio_state;

// Drive back-end: SDL's CD-ROM calls on the host; no drive elsewhere.
void CDAudio_DriveInit();
int CDAudio_DriveOpen();
void CDAudio_DriveClose();
int CDAudio_DriveDiskInfo();
int CDAudio_DrivePlay(int track);
int CDAudio_DriveStop();
int CDAudio_DrivePause();
int CDAudio_DriveResume();
int CDAudio_DriveEject();
void CDAudio_DriveCloseDoor();
float CDAudio_DriveGetVolume();
void CDAudio_DriveSetVolume(float volume);
int CDAudio_DrivePoll();
