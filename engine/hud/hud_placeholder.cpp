// Placeholder for the centre print, the overlay pictures and the timing
// report until they land.
#include "hud/screen.h"

void SCR_SetCenterMessage(const char*) {}
void R_TimeMark(const char*) {}
