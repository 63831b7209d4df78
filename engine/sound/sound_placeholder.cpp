// Placeholder sound until the sound subsystem lands: nothing plays.
#include "sound/sound.h"

bool S_LocalSound(const char*) { return true; }
void S_InitSoundSystem() {}
void S_ShutdownSoundSystem() {}
void S_StopAllChannels() {}
void S_UnloadAllSounds() {}
void S_FrameUpdate(const Matrix4*) {}
void SndSys_PollEvents() {}
void CDAudio_RegisterCommands() {}
void CDAudio_Init() {}
void CDAudio_FrameUpdate() {}
void CDAudio_Close() {}
void CL_AdvanceVideos() {}
void CL_CloseAllVideos() {}
