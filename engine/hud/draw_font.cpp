// Font slots: loading a slot's picture (with fallbacks and the built-in
// console font as the last resort), its ".width" file, the loadfont command,
// and the registration of the 2D module with its text variables.
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "hud/draw.h"
#include "hud/draw_local.h"
#include "hud/font.h"
#include "render/render.h"

// Keeps the array of font slots and fills each one with a picture, character widths and a scale.
// Draw_Init names the slots and registers the module, whose start calls Draw_LoadAllFonts; that
// and the loadfont command both end in Draw_LoadFont. There the slot's picture is tried first,
// then its fallbacks, then "gfx/conchars", and the widths come from the ".width" file beside
// whichever was found. Without a texture pool only the slot's path and settings are recorded, and
// the next module start loads the picture. While all slots load, a small cache keeps slots that
// share a picture from reading its width file again.
Font draw_fonts[FONT_MAX];

// These settings are copied into a slot when Draw_LoadFont sets its picture path. Changing one
// later does not touch a slot already set up until loadfont is run for it.
static Cvar r_font_postprocess_blur = {CVAR_SAVE, "r_font_postprocess_blur", "0", "font blur amount"};
static Cvar r_font_postprocess_outline = {CVAR_SAVE, "r_font_postprocess_outline", "0", "font outline amount"};
static Cvar r_font_postprocess_shadow_x = {CVAR_SAVE, "r_font_postprocess_shadow_x", "0",
                                           "font shadow X shift amount, applied during outlining"};
static Cvar r_font_postprocess_shadow_y = {CVAR_SAVE, "r_font_postprocess_shadow_y", "0",
                                           "font shadow Y shift amount, applied during outlining"};
static Cvar r_font_postprocess_shadow_z = {CVAR_SAVE, "r_font_postprocess_shadow_z", "0",
                                           "font shadow Z shift amount, applied during blurring"};
static Cvar r_font_hinting = {CVAR_SAVE, "r_font_hinting", "3",
                              "0 = no hinting, 1 = light autohinting, 2 = full autohinting, 3 = full hinting"};
static Cvar r_font_antialias = {CVAR_SAVE, "r_font_antialias", "1", "0 = monochrome, 1 = grey"};

// Names for slots 0 to 7 in index order, used by loadfont and to build the default path
// "gfx/font_<slot>".
static const char* const draw_slot_names[8] = {"default", "console", "sbar",        "notify",
                                               "chat",    "centerprint", "infobar", "menu"};

// An index out of range gives slot 0, so the result is never null.
Font* Draw_FontByIndex(int index) { return (index >= 0 && index < FONT_MAX) ? &draw_fonts[index] : &draw_fonts[0]; }

// The buffer behind out must hold 128 bytes; longer paths are cut to 127 characters.
static void Draw_CopyPath(char* out, const char* path) { Text_Snprintf(out, 128, "%.127s", path); }

static RenderTexture* Draw_FontPicture(const char* path) {
  // A missing picture comes back as r_texture_notexture, without a message because of PIC_QUIET. A
  // new record gets its texture at once, as PIC_LOAD_ON_DEMAND is not passed, so the field can be
  // read directly.
  return Draw_CachePic(path, PIC_QUIET | PIC_NO_COMPRESSION)->texture;
}

// The first few unknown properties of a width file are named, the others
// counted in one line: a file of nothing else costs no more than a good one.
enum : int { DRAW_SHOWN_PROPERTY_WARNINGS = 5 };

// Reads the widths and properties of a ".width" file; false when it ends
// before 256 widths.
static bool Draw_ReadWidthFile(const char* text, Font* font, float* scale, int* unknown) {
  // Added only to widths that follow the property in the file: "0.5 extraspacing 0.1 0.5" gives
  // 0.5 and then 0.6.
  float extraspacing = 0;
  const char* p = text;
  int n = 0;
  while (n < 256) {
    if (!Parse_TokenSimple(&p, false, false)) return false;
    // The first character alone tells a width from a property name, so a property cannot start
    // with a digit, sign or dot.
    char c = Parse_TokenBuffer[0];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      font->widths[n++] = extraspacing + static_cast<float>(atof(Parse_TokenBuffer));
      continue;
    }
    // The name is copied because reading its value overwrites Parse_TokenBuffer.
    char property[64];
    Text_Snprintf(property, sizeof(property), "%s", Parse_TokenBuffer);
    // The value is consumed for unknown properties too, otherwise a number after one would be
    // taken for a width.
    if (!Parse_TokenSimple(&p, false, false)) return false;
    if (!strcmp(property, "extraspacing"))
      extraspacing = static_cast<float>(atof(Parse_TokenBuffer));
    else if (!strcmp(property, "scale"))
      *scale = static_cast<float>(atof(Parse_TokenBuffer));
    else if (++*unknown <= DRAW_SHOWN_PROPERTY_WARNINGS)
      Con_PrintFormat("Warning: skipped unknown font property %s\n", property);
  }
  // Reading stops at the 256th width, so properties placed after it have no effect.
  return true;
}

// The widths one ".width" file gives, kept while Draw_LoadAllFonts runs:
// every slot that falls back to the same picture reads its file once.
struct WidthFileResult {
  char name[160];
  bool read;      // the file was there (else only widths 1..255 are set, to 1)
  bool complete;  // the file was missing, or gave all 256 widths
  float widths[256];
  float scale;
};
// FONT_MAX entries are enough, since each slot looks up one width file per Draw_LoadAllFonts.
static WidthFileResult draw_width_cache[FONT_MAX];
static int draw_width_cache_count = -1;  // -1 while no Draw_LoadAllFonts runs

// Fills the font's widths and scale from the width file; false when the
// file ends before 256 widths (what it gave is kept, as for a fresh read).
static bool Draw_LoadWidths(const char* widthfile, Font* font, float* scale) {
  // With the count at -1 this loop does not run and nothing is stored below, so loadfont reads the
  // file afresh.
  for (int i = 0; i < draw_width_cache_count; i++) {
    const WidthFileResult& kept = draw_width_cache[i];
    if (strcmp(kept.name, widthfile)) continue;
    // A missing file never sets widths[0], so the copy leaves it alone too, starting at index 1
    // and moving 255 floats instead of 256.
    const int first = kept.read ? 0 : 1;
    memcpy(font->widths + first, kept.widths + first, sizeof(font->widths) - first * sizeof(font->widths[0]));
    *scale = kept.scale;
    return kept.complete;
  }
  // Defaults set before reading, so characters that a short file does not reach keep width 1.
  for (int i = 1; i < 256; i++) font->widths[i] = 1;
  *scale = 1;
  bool complete = true;
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(widthfile, Mem_TemporaryPool, true, &size);
  const bool read = data != nullptr;
  if (read) {
    int unknown = 0;
    complete = Draw_ReadWidthFile(reinterpret_cast<const char*>(data), font, scale, &unknown);
    MEM_FREE(data);
    if (unknown > DRAW_SHOWN_PROPERTY_WARNINGS)
      Con_PrintFormat("Warning: %s: %i more unknown font properties skipped\n", widthfile,
                      unknown - DRAW_SHOWN_PROPERTY_WARNINGS);
  }
  // Missing and short files are stored as well, so they are not looked up again for the next slot
  // and their warnings appear once.
  if (draw_width_cache_count >= 0 && draw_width_cache_count < FONT_MAX) {
    WidthFileResult& kept = draw_width_cache[draw_width_cache_count++];
    Text_Snprintf(kept.name, sizeof(kept.name), "%s", widthfile);
    kept.read = read;
    kept.complete = complete;
    memcpy(kept.widths, font->widths, sizeof(kept.widths));
    kept.scale = *scale;
  }
  return complete;
}

// With override the path and settings are replaced; without it they are set only if the slot has
// no path yet, so a font chosen earlier survives a restart of the module.
void Draw_LoadFont(bool override, const char* path, Font* font) {
  if (override || !font->picture_path[0]) {
    Draw_CopyPath(font->picture_path, path);
    font->antialias = r_font_antialias.integer;
    font->hinting = r_font_hinting.integer;
    font->outline = r_font_postprocess_outline.value;
    font->blur = r_font_postprocess_blur.value;
    font->shadow_x = r_font_postprocess_shadow_x.value;
    font->shadow_y = r_font_postprocess_shadow_y.value;
    font->shadow_z = r_font_postprocess_shadow_z.value;
  }
  if (!Draw_TexturePool()) return;
  char widthfile[160];
  const char* found = font->picture_path;
  font->texture = Draw_FontPicture(found);
  // Stops at the first picture that loads; an empty path marks the end of the fallback list.
  for (int i = 0; font->texture == r_texture_notexture && i < FONT_MAX_FALLBACKS && font->fallback_paths[i][0]; i++) {
    RenderTexture* texture = Draw_FontPicture(font->fallback_paths[i]);
    if (texture == r_texture_notexture) continue;
    font->texture = texture;
    found = font->fallback_paths[i];
  }
  if (font->texture == r_texture_notexture) {
    font->texture = Draw_CachePic("gfx/conchars", PIC_NO_COMPRESSION)->texture;
    found = "gfx/conchars";
  }
  // Follows the picture really found: if "gfx/a" is missing and fallback "gfx/b" loads,
  // "gfx/b.width" is read. A path of at most 127 characters plus ".width" fits in 160 bytes.
  Text_Snprintf(widthfile, sizeof(widthfile), "%s.width", found);
  float scale = 1;
  // A file with too few widths ends the load here, with maxwidth and scale still at their earlier
  // values.
  if (!Draw_LoadWidths(widthfile, font, &scale)) return;
  float widest = 0;
  // Index 0 is skipped because it is not set when the file is missing. A widest character of 0.75
  // with scale 2 gives a maxwidth of 1.5.
  for (int i = 1; i < 256; i++)
    if (font->widths[i] > widest) widest = font->widths[i];
  font->maxwidth = scale * widest;
  font->scale = scale;
  if (font == FONT_CONSOLE) con_linewidth = -1;
}

void Draw_LoadAllFonts() {
  draw_width_cache_count = 0;
  for (Font& font : draw_fonts) {
    char path[160];
    Text_Snprintf(path, sizeof(path), "gfx/font_%s", font.slot_name);
    Draw_LoadFont(false, path, &font);
  }
  // Ends the sharing, so a width file edited later is seen by the next loadfont.
  draw_width_cache_count = -1;
}

// "path[:face]": the path and face index of one font list entry.
static void Draw_ParseFontEntry(const char* entry, size_t length, char* path, int32_t* face) {
  // The search is bounded by length because the entry is not terminated there: a comma and further
  // entries may follow. For "gfx/vera-sans:2,gfx/fallback:1" the length is 15 and the colon is at
  // 13, giving a path of 13 characters and face 2, as atoi stops at the comma.
  const char* colon = static_cast<const char*>(memchr(entry, ':', length));
  size_t pathlength = colon ? static_cast<size_t>(colon - entry) : length;
  *face = colon ? atoi(colon + 1) : 0;
  Text_Snprintf(path, 128, "%.*s", static_cast<int>(pathlength > 127 ? 127 : pathlength), entry);
}

void Draw_LoadFontCommand() {
  if (Cmd_ArgCount() < 2) {
    Con_PrintText("Available font commands:\n");
    for (const Font& font : draw_fonts) Con_PrintFormat("  loadfont %s gfx/tgafile[...] [sizes...]\n", font.slot_name);
    Con_PrintText(
        "A font can simply be gfx/tgafile, or alternatively you\ncan specify multiple fonts and faces\n"
        "Like this: gfx/vera-sans:2,gfx/fallback:1\nto load face 2 of the font gfx/vera-sans and use face 1\n"
        "of gfx/fallback as fallback font.\nYou can also specify a list of font sizes to load, like this:\n"
        "loadfont console gfx/conchars,gfx/fallback 8 12 16 24 32\nIn many cases, 8 12 16 24 32 should be a good "
        "choice.\n");
    return;
  }
  Font* font = nullptr;
  for (Font& slot : draw_fonts)
    if (!strcmp(slot.slot_name, Cmd_ArgAt(1))) {
      font = &slot;
      break;
    }
  if (!font) {
    Con_PrintText("font function not found\n");
    return;
  }
  char mainpath[128];
  // Clears what an earlier loadfont left, so a shorter list does not keep old fallbacks or faces.
  memset(font->fallback_paths, 0, sizeof(font->fallback_paths));
  memset(font->fallback_face_indexes, 0, sizeof(font->fallback_face_indexes));
  font->face_index = 0;
  if (Cmd_ArgCount() < 3) {
    Draw_CopyPath(mainpath, "gfx/conchars");
  } else {
    const char* arg = Cmd_ArgAt(2);
    size_t first = strcspn(arg, ",");
    const char* colon = static_cast<const char*>(memchr(arg, ':', first));
    size_t pathpart = colon ? static_cast<size_t>(colon - arg) : first;
    // A path over 127 characters is cut to fit, and its face index stays 0.
    if (pathpart <= 127)
      Draw_ParseFontEntry(arg, first, mainpath, &font->face_index);
    else
      Draw_CopyPath(mainpath, arg);
    const char* rest = arg + first;
    // A trailing comma adds no entry, and entries beyond FONT_MAX_FALLBACKS are ignored.
    for (int i = 0; i < FONT_MAX_FALLBACKS && *rest == ',' && rest[1]; i++) {
      rest++;
      size_t length = strcspn(rest, ",");
      Draw_ParseFontEntry(rest, length, font->fallback_paths[i], &font->fallback_face_indexes[i]);
      rest += length;
    }
  }
  font->requested_sizes[0] = 0;
  for (int i = 1; i < FONT_MAX_SIZES; i++) font->requested_sizes[i] = -1;
  for (int k = 3, stored = 0; k < Cmd_ArgCount() && stored < FONT_MAX_SIZES; k++, stored++) {
    float value = static_cast<float>(atof(Cmd_ArgAt(k)));
    // A size outside the range leaves its position at the default instead of moving later ones up:
    // "8 0 16" stores 8, -1, 16.
    if (value > 0.001f && value < 1000) font->requested_sizes[k - 3] = value;
  }
  Draw_LoadFont(true, mainpath, font);
}

void Draw_Init() {
  for (Cvar* v : {&r_font_postprocess_blur, &r_font_postprocess_outline, &r_font_postprocess_shadow_x,
                  &r_font_postprocess_shadow_y, &r_font_postprocess_shadow_z, &r_font_hinting, &r_font_antialias,
                  &r_textshadow, &r_textbrightness, &r_textcontrast})
    Cvar_RegisterVariable(v);
  Cmd_AddCommand("loadfont", Draw_LoadFontCommand,
                 "loadfont function tganame loads a font; example: loadfont console gfx/veramono; loadfont without "
                 "arguments lists the available functions");
  R_RegisterModule("GL_Draw", Draw_Start, Draw_Shutdown, Draw_NewMap);
  Text_Snprintf(draw_fonts[0].slot_name, 128, "%s", draw_slot_names[0]);
  // Set in advance, so Draw_LoadAllFonts keeps "gfx/conchars" for slot 0 and does not use
  // "gfx/font_default".
  Draw_CopyPath(draw_fonts[0].picture_path, "gfx/conchars");
  for (int i = 1; i < 8; i++) Text_Snprintf(draw_fonts[i].slot_name, 128, "%s", draw_slot_names[i]);
  // Slots that already have a name keep it and use up no number; with none named, slot 8 becomes
  // "user0" and slot 9 "user1".
  for (int i = 8, user = 0; i < FONT_MAX; i++)
    if (!draw_fonts[i].slot_name[0]) Text_Snprintf(draw_fonts[i].slot_name, 128, "user%d", user++);
}
