// Placeholder for the sounds and CD audio that server messages start: with
// no mixer yet nothing plays.
#include "sound/sound.h"

void S_StartEntitySound(SoundEffect*, int, int, const float*, float, float) {}
void S_StaticSound(SoundEffect*, const float*, float, float) {}
void S_StopSound(int, int) {}
void S_PauseGameSounds(bool) {}
void CDAudio_Play(int, bool) {}
void CDAudio_Pause() {}
void CDAudio_Resume() {}
