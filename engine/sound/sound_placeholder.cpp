// Placeholder sound until the sound subsystem lands: nothing plays.
#include "sound/sound.h"

bool S_LocalSound(const char*) { return true; }
