// Placeholder for the menu program until its glue lands: no program can run,
// so starting it falls back to the built-in menu as a failed load would.
#include "menu/menu.h"

void MP_Start() { Menu_SetRouting(true); }
void MP_SendKey(int, int, bool) {}
void MP_DrawFrame() {}
void MP_Toggle(int) {}
void MP_Stop() {}
