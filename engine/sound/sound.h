// Sound services used by the rest of the engine: sound start-up and
// shutdown, the per-frame update, CD audio and video playback upkeep.
#pragma once

struct Matrix4;

bool S_LocalSound(const char* name);
void S_InitSoundSystem();
void S_ShutdownSoundSystem();
void S_StopAllChannels();
void S_UnloadAllSounds();  // after a game-directory switch
void S_FrameUpdate(const Matrix4* listener);
void SndSys_PollEvents();

void CDAudio_RegisterCommands();
void CDAudio_Init();
void CDAudio_FrameUpdate();
void CDAudio_Close();

void CL_AdvanceVideos();
void CL_CloseAllVideos();
