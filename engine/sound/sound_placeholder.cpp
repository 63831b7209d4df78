// Placeholder video playback until it lands: no video ever plays.
#include "sound/sound.h"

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
