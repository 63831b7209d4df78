// The video player's calls that the menu program's video builtins use:
// videos are opened by owner and found again by their picture name.
#pragma once

struct ClVideo;
// Opens the file to play into the named picture; null when it cannot.
ClVideo* CL_OpenVideo(const char* file, const char* name, int owner);
ClVideo* CL_OpenVideoByName(const char* name);  // null when none has it
void CL_ReleaseVideo(ClVideo* video);
void CL_ChangeVideoState(ClVideo* video, int state);  // 1..5
int CL_VideoState(const ClVideo* video);
void CL_RewindVideo(ClVideo* video);
