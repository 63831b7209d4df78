// The CD drive back-end where there is no CD-ROM interface: no drive is
// ever found, so every operation reports -1 or does nothing.
#include "core/cmd.h"
#include "core/console.h"
#include "sound/cd_local.h"

namespace {
void CDAudio_CdDrive_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("cddrive <drivenr>\n");
    return;
  }
  Con_PrintFormat("Only %i drives!\n", 0);
}
}  // namespace

void CDAudio_DriveInit() {
  Cmd_AddCommand("cddrive", CDAudio_CdDrive_f, "select an SDL-detected CD drive by number");
}
int CDAudio_DriveOpen() {
  Con_PrintFormat("Found %i cdrom drives.\n", 0);
  return -1;
}
void CDAudio_DriveClose() {}
int CDAudio_DriveDiskInfo() {
  cdaudio_state.discValid = false;
  return -1;
}
int CDAudio_DrivePlay(int) { return -1; }
int CDAudio_DriveStop() { return -1; }
int CDAudio_DrivePause() { return -1; }
int CDAudio_DriveResume() { return -1; }
int CDAudio_DriveEject() { return -1; }
void CDAudio_DriveCloseDoor() {}
float CDAudio_DriveGetVolume() { return -1.0f; }
void CDAudio_DriveSetVolume(float) {}
int CDAudio_DrivePoll() {
  if (!cdaudio_state.playing) return 0;
  cdaudio_state.discValid = false;
  return -1;
}
