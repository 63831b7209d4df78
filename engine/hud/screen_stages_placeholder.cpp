// Placeholder for the frame stages the screen update calls but other
// modules own (client program, light editor): each draws nothing.
#include "hud/screen_stages.h"

int menu_absolute_pointer = 1;

void R_Shadow_Editor_ShowProperties() {}
