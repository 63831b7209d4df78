// Sound services used by the rest of the engine: sound start-up and
// shutdown, the per-frame update, CD audio and video playback upkeep.
#pragma once

struct Matrix4;
struct Cvar;
struct SoundEffect;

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
// A full-screen video plays: it takes the keys (ESCAPE, SPACE and ENTER stop it).
bool CL_VideoPlaying();
void CL_VideoHandleKey(int key, int character, bool down);
void CL_CloseAllVideos();
// Releases every video opened by that owner (1: the menu program).
void CL_CloseVideosOwnedBy(int owner);

// Set while the sound subsystem is up; the program builtins only precache
// sounds then.
extern Cvar snd_initialized;
// Finds or loads the sound effect and marks it as owned by the server side;
// none when it cannot be loaded.
SoundEffect* S_PrecacheSound(const char* name, bool complain, bool serversound);
// Play position of the current CD-audio track in seconds, -1 when none plays.
double CDAudio_PlayPosition();
// What server messages start and stop.
void S_StartEntitySound(SoundEffect* sfx, int entity, int channel, const float origin[3], float volume,
                        float attenuation);
void S_StaticSound(SoundEffect* sfx, const float origin[3], float volume, float attenuation);
void S_StopSound(int entity, int channel);
void S_PauseGameSounds(bool paused);
void CDAudio_Play(int track, bool looping);
void CDAudio_Pause();
void CDAudio_Resume();
