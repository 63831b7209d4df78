// The video player's calls that the menu program's video builtins use:
// videos are opened by owner and found again by their picture name.
#pragma once

struct ClientVideo;
// Opens the file to play into the named picture; null when it cannot.
ClientVideo* CL_OpenVideo(const char* file, const char* name, int owner);
ClientVideo* CL_OpenVideoByName(const char* name);  // null when none has it
void CL_ReleaseVideo(ClientVideo* video);
void CL_ChangeVideoState(ClientVideo* video, int state);  // 1..5
int CL_VideoState(const ClientVideo* video);
void CL_RewindVideo(ClientVideo* video);
