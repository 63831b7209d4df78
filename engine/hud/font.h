// Bitmap fonts in 16 named slots, their width files, the loadfont command,
// and text drawing and measuring with colour codes. Measuring follows the
// drawing rules exactly, so layout matches what is drawn. Text from outside
// (servers, programs) goes through these bounded routines, never through a
// format string.
#pragma once
#include <cstddef>
#include <cstdint>

struct RenderTexture;
struct Cvar;

enum : int { FONT_MAX = 16, FONT_MAX_FALLBACKS = 3, FONT_MAX_SIZES = 8 };

struct Font {
  RenderTexture* texture;
  float widths[256];  // advance of each code in character cells
  float maxwidth;     // scale x the widest of widths[1..255]
  float scale;        // from the width file, default 1
  char picture_path[128];
  char slot_name[128];
  int32_t face_index;                  // stored, not read
  float requested_sizes[FONT_MAX_SIZES];  // stored, not read
  char fallback_paths[FONT_MAX_FALLBACKS][128];
  int32_t fallback_face_indexes[FONT_MAX_FALLBACKS];
  void* scalable_face;  // always null: no scalable face is ever attached
  int32_t antialias;
  int32_t hinting;
  float outline, blur, shadow_x, shadow_y, shadow_z;
};

extern Font draw_fonts[FONT_MAX];
#define FONT_DEFAULT (&draw_fonts[0])
#define FONT_CONSOLE (&draw_fonts[1])
#define FONT_SBAR (&draw_fonts[2])
#define FONT_NOTIFY (&draw_fonts[3])
#define FONT_CHAT (&draw_fonts[4])
#define FONT_CENTERPRINT (&draw_fonts[5])
#define FONT_INFOBAR (&draw_fonts[6])
#define FONT_MENU (&draw_fonts[7])
// The slot a program selects by index; any other index is slot 0.
Font* Draw_FontByIndex(int index);

extern Cvar r_textshadow, r_textbrightness, r_textcontrast;

// Returns x after the last character. colorindex (may be null) is the
// starting colour in and the colour in force out; -1, or anything neither
// 0..9 nor an RGB code, draws as 7. A character size of 0 x 0 means 1 x 1
// with pixel snapping off. maxlen 0 = unlimited.
float Draw_String(float x, float y, const char* text, size_t maxlen, float width, float height, float widthfactor,
                  float heightfactor, float red, float green, float blue, float alpha, int flags, int* colorindex,
                  bool ignorecolorcodes, const Font* font);
float Draw_ColoredString(float x, float y, const char* text, size_t maxlen, float width, float height, float red,
                         float green, float blue, float alpha, int flags, int* colorindex, bool ignorecolorcodes,
                         const Font* font);
// maxlen in/out: bytes allowed in (0 = unlimited), bytes measured out. A
// maximum width of 0 or below means at least one character within its
// absolute value.
float Draw_TextWidth(const char* text, size_t* maxlen, float width, float height, float widthfactor,
                     float heightfactor, int* colorindex, bool ignorecolorcodes, const Font* font, float maxwidth);
float Draw_StringWidth(const char* text, size_t maxlen, float width, float height, bool ignorecolorcodes,
                       const Font* font);
void Draw_GetTextColor(float out[4], int colorindex, bool shadow, float red, float green, float blue, float alpha);

void Draw_LoadFont(bool override, const char* path, Font* font);
void Draw_LoadFontCommand();
// Registers the 2D module, its variables, loadfont and the font module.
void Draw_Init();
// The font side of the 2D module's start and shutdown.
void Font_Register();
void Font_Start();
void Font_Shutdown();
void Draw_LoadAllFonts();
