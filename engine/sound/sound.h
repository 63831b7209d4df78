// Sound services used by the rest of the engine: start-up and shutdown,
// sound effects, channels, the per-frame update, and the CD audio and video
// playback upkeep.
#pragma once
#include <cstdint>

struct Matrix4;
struct Cvar;
struct SoundEffect;

// Registers variables and commands; no output yet. With "-nosound" only
// `play` and `play2` exist, doing nothing.
void S_InitSoundSystem();
void S_ShutdownSoundSystem();
// Opens sound output (after the video mode, so the scripts' settings
// apply); nothing when the sound system is not initialised.
void S_Startup();
// Closes output, keeping sounds and channels (around a video restart).
void S_ReleaseOutput();
// The open output's rate and channel count; 0 when none.
uint32_t S_GetOutputSpeed();
uint32_t S_GetOutputChannels();

// The per-frame update with the listener's matrix: spatialization, then
// painting. Nothing while no output is open.
void S_FrameUpdate(const Matrix4* listener);
// An extra paint during a long frame (renderer stages, the menu).
void S_ExtraPaint();
// The window lost or regained the focus (while snd_mutewhenidle is set).
void S_MuteOutput();
void S_UnmuteOutput();
void SndSys_PollEvents();

// Finds or creates the sound, and loads it when snd_precache is set; a
// level sound is held by the current level until the next purge. Null when
// the sound system is off or the name is empty or too long; a sound that
// failed to load is returned unplayable (S_SfxIsPlayable).
SoundEffect* S_PrecacheSound(const char* name, bool complain, bool levelsound);
bool S_SfxIsPlayable(const SoundEffect* sfx);
void S_PrecacheAmbientSounds();  // a new level's precache list starts
void S_PurgeUnusedSounds();      // the sign-on completed
void S_UnloadAllSounds();        // refused while connected; also after a game-directory switch

// Starts a sound on the entity's channel (0 chooses one); the channel row or -1.
int S_StartEntitySound(int entity, int entchannel, SoundEffect* sfx, const float origin[3], float fvol,
                       float attenuation);
// Stops the channel's sound; lock takes the audio lock around it.
void S_HaltChannel(int index, bool lock);
void S_StaticSound(SoundEffect* sfx, const float origin[3], float fvol, float attenuation);
// A menu or console sound at full volume, never paused or purged; false
// when the name is unusable or no channel was free.
bool S_LocalSound(const char* name);
void S_StopEntityChannel(int entity, int entchannel);
void S_StopAllChannels();
void S_SetGameSoundsPaused(bool paused);

// Set while the sound subsystem is up.
extern Cvar snd_initialized;
// Read by the window's event pump: mute while the window is inactive.
extern Cvar snd_mutewhenidle;

// Background music (CD tracks or their replacement files): registration at
// host start, the drive side once the video mode opens, per-frame upkeep.
void CDAudio_RegisterCommands();
void CDAudio_Init();
void CDAudio_FrameUpdate();
void CDAudio_Close();
void CDAudio_StopForSoundReset();
// Play position of the current CD-audio track in seconds, -1 when none plays.
double CDAudio_PlayPosition();
// The server's CD-track message; ignored while a playlist is selected.
void CDAudio_Play(int track, bool looping);
void CDAudio_Pause();
void CDAudio_Resume();

void CL_AdvanceVideos();
// A full-screen video plays: it takes the keys (ESCAPE, SPACE and ENTER stop it).
bool CL_VideoPlaying();
void CL_VideoHandleKey(int key, int character, bool down);
void CL_CloseAllVideos();
// Releases every video opened by that owner (1: the menu program).
void CL_CloseVideosOwnedBy(int owner);
