// The SDL clock, sleep and core start-up, for builds that link SDL.
#include <SDL.h>
#include "core/sys.h"

uint32_t Sys_TicksMs() { return SDL_GetTicks(); }
void Sys_SleepMs(uint32_t ms) { SDL_Delay(ms); }
void Sys_InitPlatform() { SDL_Init(0); }
void Sys_QuitPlatform() { SDL_Quit(); }
