// The font module: its variables, and at every 2D module start the FreeType
// library with the "FONT" memory and texture pools. No face is ever loaded:
// all text is drawn from bitmap fonts.
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include <initializer_list>
#include "hud/font.h"
#include "hud/font_library.h"
#include "render/render.h"

// Registers the font variables and brings up the library and two pools that go with the font
// module. Font_Start acquires the library, the memory pool and the texture pool in that order, and
// Font_Shutdown releases them in reverse. The two pool pointers are the state they share.
static Cvar r_font_disable_freetype = {CVAR_SAVE, "r_font_disable_freetype", "1",
                                       "disable freetype support for fonts entirely"};
static Cvar r_font_use_alpha_textures = {CVAR_SAVE, "r_font_use_alpha_textures", "0",
                                         "use alpha-textures for font rendering, this should safe memory"};
static Cvar r_font_size_snapping = {CVAR_SAVE, "r_font_size_snapping", "1",
                                    "stick to good looking font sizes whenever possible - bad when the mod doesn't "
                                    "support it!"};
static Cvar r_font_kerning = {CVAR_SAVE, "r_font_kerning", "1", "Use kerning if available"};
static Cvar developer_font = {CVAR_SAVE, "developer_font", "0", "prints debug messages about fonts"};

static MemPool* font_mempool;
static TexturePool* font_texturepool;

void Font_Register() {
  for (Cvar* v : {&r_font_disable_freetype, &r_font_use_alpha_textures, &r_font_size_snapping, &r_font_kerning,
                  &developer_font})
    Cvar_RegisterVariable(v);
}

// Reports the first failure on the console and stops there, leaving the later pools unset. Nothing
// is returned, so the caller carries on either way.
void Font_Start() {
  if (!Font_StartLibrary()) {
    Con_PrintText("ERROR: Failed to initialize the FreeType2 library!\n");
    return;
  }
  font_mempool = MEM_ALLOCPOOL("FONT", 0, nullptr);
  if (!font_mempool) {
    Con_PrintText("ERROR: Failed to allocate FONT memory pool!\n");
    return;
  }
  font_texturepool = R_NewTexturePool();
  if (!font_texturepool) Con_PrintText("ERROR: Failed to allocate FONT texture pool!\n");
}

void Font_Shutdown() {
  // Clears the face pointers in the font slots before the library goes down, so no slot can keep a
  // pointer into it.
  for (Font& font : draw_fonts) font.scalable_face = nullptr;
  R_FreeTexturePool(&font_texturepool);
  if (font_mempool) MEM_FREEPOOL(&font_mempool);
  Font_StopLibrary();
}
