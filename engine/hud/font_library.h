// The scalable-font library under the font module (FreeType on the host).
#pragma once

// False when the library does not start.
bool Font_StartLibrary();
void Font_StopLibrary();
