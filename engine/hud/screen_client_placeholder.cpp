// Placeholder for the view effects and overlay pictures server messages
// ask for, until the view code lands.
#include "hud/screen.h"

void V_ParseDamage(int, int, const float*) {}
void SHOWLMP_Add(const char*, const char*, int, int) {}
void SHOWLMP_Remove(const char*) {}
