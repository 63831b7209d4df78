// Placeholder CD audio and video playback until they land: no track or
// video ever plays.
#include "sound/sound.h"

void CDAudio_RegisterCommands() {}
void CDAudio_Init() {}
void CDAudio_FrameUpdate() {}
void CDAudio_Close() {}
void CDAudio_StopForSoundReset() {}
double CDAudio_PlayPosition() { return -1; }
void CDAudio_Play(int, bool) {}
void CDAudio_Pause() {}
void CDAudio_Resume() {}
void CL_AdvanceVideos() {}
bool CL_VideoPlaying() { return false; }
void CL_VideoHandleKey(int, int, bool) {}
void CL_CloseAllVideos() {}
void CL_CloseVideosOwnedBy(int) {}

// No video player yet: nothing opens, so no video is found.
#include "sound/video_calls.h"
ClVideo* CL_OpenVideo(const char*, const char*, int) { return nullptr; }
ClVideo* CL_OpenVideoByName(const char*) { return nullptr; }
void CL_ReleaseVideo(ClVideo*) {}
void CL_ChangeVideoState(ClVideo*, int) {}
int CL_VideoState(const ClVideo*) { return 0; }
void CL_RewindVideo(ClVideo*) {}
