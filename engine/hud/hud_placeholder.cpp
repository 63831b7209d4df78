// Placeholder screen services until the 2D and HUD subsystem lands.
#include "hud/screen.h"

Cvar vid_conwidth = {CVAR_SAVE, "vid_conwidth", "640", "virtual width of 2D graphics system"};
Cvar vid_conheight = {CVAR_SAVE, "vid_conheight", "480", "virtual height of 2D graphics system"};

void SCR_SetCenterMessage(const char*) {}
