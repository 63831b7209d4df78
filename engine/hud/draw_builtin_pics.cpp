// The built-in pictures: character-art cursors and crosshairs, the coloured
// built-in console font and the colour-control dither pattern, and the
// "notexture" checkerboard as the last resort of the picture cache.
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "host/image.h"
#include "host/palette.h"
#include "hud/draw.h"
#include "hud/draw_local.h"
#include "render/r_textures.h"

// One byte per pixel, rows top to bottom; '1'..'7' are white of rising
// alpha in the embedded-picture palette, anything else is transparent.
struct CharArtPic {
  // Draw_LoadPic compares it with strcmp, so a request must match in full, case included. Names
  // must stay unique, because that loop does not stop at a match and a second one would replace
  // the first texture's pointer.
  const char* name;
  int width, height;
  // Holds width * height characters with no break between rows. Null borrows the art of the first
  // entry, so such an entry must not ask for more than its 16x16 pixels.
  const char* art;
};

static const CharArtPic draw_charart[] = {
    {"gfx/talvorcursor001", 16, 16,
     "77.............."
     "777............."
     "7777............"
     "77777..........."
     "777777.........."
     "7777777........."
     "77777777........"
     "777777777......."
     "7777777777......"
     "77777777777....."
     "777777777777...."
     "7777777........."
     "777.7777........"
     "77...7777......."
     "7.....7777......"
     "......7777......"},
    {"ui/mousepointer", 16, 16, nullptr},  // the art of the cursor above
    {"gfx/crosshair1", 16, 16,
     "................"
     "................"
     "................"
     "................"
     "................"
     "................"
     ".......77......."
     "......7777......"
     "......7777......"
     ".......77......."
     "................"
     "................"
     "................"
     "................"
     "................"
     "................"},
    {"gfx/crosshair2", 16, 16,
     "................"
     ".......77......."
     ".......77......."
     ".......77......."
     ".......77......."
     ".......77......."
     "................"
     ".77777....77777."
     ".77777....77777."
     "................"
     ".......77......."
     ".......77......."
     ".......77......."
     ".......77......."
     ".......77......."
     "................"},
    {"gfx/crosshair3", 16, 16,
     "................"
     "................"
     "......4444......"
     "....44....44...."
     "...4........4..."
     "...4........4..."
     "..4....77....4.."
     "..4...7777...4.."
     "..4...7777...4.."
     "..4....77....4.."
     "...4........4..."
     "...4........4..."
     "....44....44...."
     "......4444......"
     "................"
     "................"},
    {"gfx/crosshair4", 16, 16,
     "................"
     "................"
     "..7..........7.."
     "...7........7..."
     "....7......7...."
     ".....7....7....."
     "................"
     "................"
     "................"
     "................"
     ".....7....7....."
     "....7......7...."
     "...7........7..."
     "..7..........7.."
     "................"
     "................"},
    {"gfx/crosshair5", 8, 8,
     "........"
     "...7...."
     "........"
     ".7.7.7.."
     "........"
     "...7...."
     "........"
     "........"},
    {"gfx/crosshair6", 2, 2, "7777"},
    {"gfx/crosshair7", 16, 16,
     "................"
     ".......55......."
     ".......55......."
     ".......55......."
     ".......55......."
     "................"
     "................"
     ".5555..77..5555."
     ".5555..77..5555."
     "................"
     "................"
     ".......55......."
     ".......55......."
     ".......55......."
     ".......55......."
     "................"},
};

// A whole TGA file as bytes, decoded by LoadTGA each time Draw_BuiltinConchars runs.
static const unsigned char draw_conchars_tga[] = {
#include "hud/draw_conchars.inc"
};

// The characters themselves serve as palette indexes, with no conversion: '7' is index 55 and '.'
// is index 46 of Palette_EmbeddedPic. Changing a character in the art therefore needs a matching
// entry in that palette.
static RenderTexture* Draw_CharArtTexture(const CharArtPic& pic) {
  const char* art = pic.art ? pic.art : draw_charart[0].art;
  return R_CreateTexture2D(Draw_TexturePool(), pic.name, pic.width, pic.height,
                           reinterpret_cast<const unsigned char*>(art), TEXFMT_PALETTE, TEXFLAG_ALPHA,
                           Palette_EmbeddedPic);
}

// The cast drops the fraction, so for r from 0 up to but not including 1 the result runs from base
// to base + range - 1. Draw_Shade(23, 16, 0.5) gives 23 + 8 = 31.
static int Draw_Shade(int base, int range, double r) { return base + static_cast<int>(range * r); }

// The built-in font's grey level becomes alpha; each pixel gets its own
// random shade of its band of rows.
static RenderTexture* Draw_BuiltinConchars() {
  // Null here makes Draw_LoadPic go on to its last resort, the "notexture" picture.
  unsigned char* pixels = LoadTGA(draw_conchars_tga, sizeof(draw_conchars_tga));
  if (!pixels) return nullptr;
  // LoadTGA leaves the size in globals, so it is copied before another image load can change them.
  int width = Image_Width, height = Image_Height;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
      // One r serves all three colour channels, so a pixel gets lighter or darker as a whole and
      // keeps the tint of its band. With a RAND_MAX of 2147483647 it lies strictly between 0 and
      // 1.
      double r = (rand() + 0.5) / 2147483648.0;
      // Must come before the shading below, which overwrites p[0], the grey level that alpha is
      // taken from.
      p[3] = p[0];
      // Rows 0 to 31 and 128 to 159 share this tint. Bytes are in blue, green, red order, and the
      // largest red is 83 + 63 = 146, so the cast to a byte loses nothing.
      if (y < 32 || (y >= 128 && y < 160)) {
        p[0] = static_cast<unsigned char>(Draw_Shade(23, 16, r));
        p[1] = static_cast<unsigned char>(Draw_Shade(71, 32, r));
        p[2] = static_cast<unsigned char>(Draw_Shade(83, 64, r));
      } else if (y < 128) {
        // Rows 32 to 127 are plain grey between 95 and 158, the same in all three channels.
        p[0] = p[1] = p[2] = static_cast<unsigned char>(Draw_Shade(95, 64, r));
      } else {
        // Rows from 160 down get a reddish shade, since red starts at 96 and blue and green at 27
        // and 43.
        p[0] = static_cast<unsigned char>(Draw_Shade(27, 32, r));
        p[1] = static_cast<unsigned char>(Draw_Shade(43, 32, r));
        p[2] = static_cast<unsigned char>(Draw_Shade(96, 64, r));
      }
    }
  }
  RenderTexture* texture =
      R_CreateTexture2D(Draw_TexturePool(), "conchars", width, height, pixels, TEXFMT_BGRA, TEXFLAG_ALPHA, nullptr);
  MEM_FREE(pixels);
  return texture;
}

static RenderTexture* Draw_DitherPattern() {
  unsigned char pattern[8 * 8];
  // Bit 2 of x ^ y is set when exactly one of the coordinates is in the upper half, which makes a
  // checkerboard of 4x4 squares: x = 5, y = 2 gives 7 & 4, so index 254, while x = 1, y = 2 gives
  // 3 & 4, so index 0.
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) pattern[y * 8 + x] = ((x ^ y) & 4) ? 254 : 0;
  return R_CreateTexture2D(Draw_TexturePool(), "ditherpattern", 8, 8, pattern, TEXFMT_PALETTE, TEXFLAG_NEAREST,
                           Palette_Transparent);
}

// Tries the built-in names in turn and makes a new texture in the 2D pool for a match. Anything
// else gets the shared r_texture_notexture, whose pointer Draw_LoadFont compares against to learn
// that a picture is missing.
RenderTexture* Draw_LoadPic(const char* name, bool quiet) {
  RenderTexture* texture = nullptr;
  for (const CharArtPic& pic : draw_charart)
    if (!strcmp(name, pic.name)) texture = Draw_CharArtTexture(pic);
  if (!texture && !strcmp(name, "gfx/conchars")) texture = Draw_BuiltinConchars();
  if (!texture && !strcmp(name, "gfx/colorcontrol/ditherpattern")) texture = Draw_DitherPattern();
  if (texture) return texture;
  if (!quiet && developer.integer) Con_DevPrintFormat("Draw_CachePic: failed to load %s\n", name);
  return r_texture_notexture;
}
