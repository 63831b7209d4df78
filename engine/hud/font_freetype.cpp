// FreeType under the font module: only started and stopped, no face loaded.
#include <ft2build.h>
#include FT_FREETYPE_H
#include "hud/font_library.h"

static FT_Library font_library;

bool Font_StartLibrary() {
  if (font_library) return true;
  if (FT_Init_FreeType(&font_library) == 0) return true;
  font_library = nullptr;
  return false;
}

void Font_StopLibrary() {
  if (font_library) FT_Done_FreeType(font_library);
  font_library = nullptr;
}
