// The portable build has no FreeType: the font module starts without it.
#include "hud/font_library.h"

bool Font_StartLibrary() { return true; }
void Font_StopLibrary() {}
