// Placeholder for the overlay pictures server messages ask for, until the
// overlay code lands.
#include "hud/screen.h"

void SHOWLMP_Add(const char*, const char*, int, int) {}
void SHOWLMP_Remove(const char*) {}
