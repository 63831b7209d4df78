// Placeholder sound until the sound subsystem lands: nothing plays.
#include "sound/sound.h"
#include "core/cvar.h"
#include "core/hooks.h"

Cvar snd_initialized = {CVAR_READONLY, "snd_initialized", "0", "indicates the sound subsystem is active"};

bool S_LocalSound(const char*) { return true; }
void S_InitSoundSystem() {
  sound_hooks.local_sound = [](const char* name) { S_LocalSound(name); };
}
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
bool CL_VideoPlaying() { return false; }
void CL_VideoHandleKey(int, int, bool) {}
void CL_CloseAllVideos() {}
void CL_CloseVideosOwnedBy(int) {}
SoundEffect* S_PrecacheSound(const char*, bool, bool) { return nullptr; }
double CDAudio_PlayPosition() { return -1; }
