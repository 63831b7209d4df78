// The game palette: loaded from "gfx/palette.lmp" (or the built-in one),
// run through the texture gamma of the command line, and split into the
// palettes the texture loaders use for base, colour-map and glow layers;
// the player colour maps; the gamma-ramp builder. The palette is the
// renderer module "Palette" and is rebuilt whenever the modules start.
#include "host/palette.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include "core/args.h"
#include "core/console.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "render/render.h"

// Builds the colour tables that turn 8-bit indexed pictures into 32-bit pixels. Raw RGB bytes are
// loaded first, then passed through a gamma ramp into the complete palette, and the layer palettes
// are selected from that, so the order inside the load matters. The player colour maps are taken
// from the raw bytes and bypass the ramp. Everything is kept in static arrays that are rewritten
// in place by each load. The two ramp builders share one formula and differ in output width and in
// how a zero denominator is treated.
unsigned char Palette_RGB[768];
unsigned int Palette_Complete[256];
unsigned int Palette_Transparent[256];
unsigned int Palette_NoFullbrights[256];
unsigned int Palette_OnlyFullbrights[256];
unsigned int Palette_NoColormap[256];
unsigned int Palette_NoColormapNoFullbrights[256];
unsigned int Palette_PantsAsWhite[256];
unsigned int Palette_ShirtAsWhite[256];
unsigned int Palette_Alpha[256];
unsigned int Palette_Font[256];
unsigned int Palette_EmbeddedPic[256];
unsigned char Palette_FeatureFlags[256];
unsigned char Palette_ShirtColormap[48];
unsigned char Palette_ShirtScoreboard[48];
unsigned char Palette_PantsColormap[48];
unsigned char Palette_PantsScoreboard[48];

// Read only while the palette loads, so a changed name takes effect at the next load. An empty
// name skips the file.
Cvar r_colormap_palette = {CVAR_LOCAL, "r_colormap_palette", "gfx/colormap_palette.lmp",
                           "name of a palette lmp file to override the shirt/pants colors of player models. It "
                           "consists of 16 shirt colors, 16 scoreboard shirt colors, 16 pants colors and 16 "
                           "scoreboard pants colors"};

// The fallback palette when the game has no "gfx/palette.lmp": sixteen
// ramps of sixteen colours; rows 8 to 13 run from light to dark and the last
// two rows are the bright (fullbright) colours.
struct BuiltinPalette {
  unsigned char rgb[768];
};

// Evaluated at compile time. A row scales its peak colour by (level + 1) / 16, so a peak of 255
// runs from 15 to 255.
static constexpr BuiltinPalette Palette_MakeBuiltin() {
  constexpr unsigned char rowpeaks[16][3] = {
      {255, 255, 255}, {255, 191, 127}, {187, 187, 255}, {127, 255, 127}, {255, 127, 127}, {223, 191, 127},
      {255, 223, 159}, {255, 191, 159}, {223, 159, 255}, {255, 159, 223}, {255, 223, 191}, {159, 223, 191},
      {255, 255, 127}, {127, 159, 255}, {255, 127, 0},   {255, 255, 127},
  };
  BuiltinPalette p{};
  for (int row = 0; row < 16; row++) {
    for (int k = 0; k < 16; k++) {
      // Reverses rows 8 to 13, in agreement with the indices 128 to 223 that are flagged as
      // reversed later.
      int level = (row >= 8 && row <= 13) ? 15 - k : k;
      for (int c = 0; c < 3; c++) {
        // Row 0 is a grey ramp that starts at true black and continues 15, 31 and so on up to 239.
        int v = row == 0 ? (level == 0 ? 0 : level * 16 - 1) : rowpeaks[row][c] * (level + 1) / 16;
        p.rgb[(row * 16 + k) * 3 + c] = static_cast<unsigned char>(v);
      }
    }
  }
  // These replace the last four colours of row 15, so they must be written after the ramps.
  constexpr unsigned char tail[4][3] = {{255, 243, 147}, {255, 247, 199}, {255, 255, 255}, {159, 91, 83}};
  for (int i = 0; i < 4; i++)
    for (int c = 0; c < 3; c++) p.rgb[(252 + i) * 3 + c] = tail[i][c];
  return p;
}

static constexpr BuiltinPalette palette_builtin = Palette_MakeBuiltin();
static_assert(sizeof(palette_builtin.rgb) == 768);

static unsigned char* Palette_Bytes(unsigned int* palette, int index) {
  return reinterpret_cast<unsigned char*>(palette + index);
}

// Stores single bytes, so the order in memory is blue, green, red, alpha whatever the machine's
// byte order. Values are cut to eight bits, not clamped.
static void Palette_SetEntry(unsigned int* palette, int index, int b, int g, int r, int a) {
  unsigned char* p = Palette_Bytes(palette, index);
  p[0] = static_cast<unsigned char>(b);
  p[1] = static_cast<unsigned char>(g);
  p[2] = static_cast<unsigned char>(r);
  p[3] = static_cast<unsigned char>(a);
}

// Shared ramp formula; guard marks the 8-bit form's divide-by-zero rule.
static double Palette_RampValue(float prescale, float invgamma, float scale, float base, float contrastboost,
                                int i, int rampsize, bool guard) {
  // Spreads the index over 0 to prescale, dividing by rampsize - 1 so that the last entry reaches
  // the end. The callers therefore handle sizes below 2 themselves.
  float step = prescale / static_cast<float>(rampsize - 1);
  double t = static_cast<double>(i * step);
  // A boost of 1 leaves t unchanged. A boost of 2 lifts 0.5 to 1 / 1.5, about 0.67, while 0 and 1
  // stay where they are.
  double denominator = (contrastboost - 1.0) * t + 1.0;
  if (guard && denominator == 0)
    t = 0;
  else
    t = contrastboost * t / denominator;
  return pow(t, static_cast<double>(invgamma)) * scale + base;
}

// Rounds and clamps; NaN counts as 0.
static int Palette_Quantize(double v, int maximum) {
  // Clamping happens in double, before the cast, so out-of-range values never reach the int
  // conversion. With maximum 255, 0.5 becomes 128.
  double x = v * maximum + 0.5;
  if (x >= maximum) return maximum;
  if (!(x > 0)) return 0;
  return static_cast<int>(x);
}

void Palette_MakeGammaRamp16(float prescale, float gamma, float scale, float base, float contrastboost,
                             unsigned short* out, int rampsize) {
  if (rampsize < 2) {
    // A single entry has no step to compute and gets the base level; a size of zero or less writes
    // nothing.
    if (rampsize == 1) out[0] = static_cast<unsigned short>(Palette_Quantize(base, 65535));
    return;
  }
  float invgamma = 1.0f / gamma;
  for (int i = 0; i < rampsize; i++)
    out[i] = static_cast<unsigned short>(
        Palette_Quantize(Palette_RampValue(prescale, invgamma, scale, base, contrastboost, i, rampsize, false), 65535));
}

void Palette_MakeGammaRamp8(float prescale, float gamma, float scale, float base, float contrastboost,
                            unsigned char* out, int rampsize) {
  if (rampsize < 2) {
    if (rampsize == 1) out[0] = static_cast<unsigned char>(Palette_Quantize(base, 255));
    return;
  }
  float invgamma = 1.0f / gamma;
  for (int i = 0; i < rampsize; i++)
    out[i] = static_cast<unsigned char>(
        Palette_Quantize(Palette_RampValue(prescale, invgamma, scale, base, contrastboost, i, rampsize, true), 255));
}

// Returns the number after a command-line option, or the fallback when the option is absent or is
// the last word. Text that is not a number gives 0 through atof, which the caller's limits then
// handle.
static float Palette_OptionValue(const char* option, float fallback) {
  int i = Args_FindParm(option);
  if (i > 0 && i + 1 < args_count) return static_cast<float>(atof(args_words[i + 1]));
  return fallback;
}

// Reads the number of fullbright colours from the byte that follows the first 16384 bytes of the
// colormap. A missing or shorter file means none.
static int Palette_FullbrightCount() {
  int64_t size = 0;
  unsigned char* colormap = FS_LoadFile("gfx/colormap.lmp", Mem_TemporaryPool, true, &size);
  if (!colormap) return 0;
  int count = size > 16384 ? colormap[16384] : 0;
  MEM_FREE(colormap);
  return count;
}

void Palette_BuildDerivedPalettes() {
  // The fullbright colours sit at the end of the palette: a count of 32 makes 224 the first one,
  // and a count of 0 gives 256, which no index reaches.
  int firstfullbright = 256 - Palette_FullbrightCount();

  // Later assignments override earlier ones. Glow can replace the pants or shirt flag when the
  // count is large, and indices 0 and 255 keep their special flags in every case.
  for (int i = 0; i < 256; i++) Palette_FeatureFlags[i] = PALETTEFEATURE_STANDARD;
  for (int i = 128; i < 224; i++) Palette_FeatureFlags[i] = PALETTEFEATURE_REVERSED;
  for (int i = 96; i < 112; i++) Palette_FeatureFlags[i] = PALETTEFEATURE_PANTS;
  for (int i = 16; i < 32; i++) Palette_FeatureFlags[i] = PALETTEFEATURE_SHIRT;
  for (int i = firstfullbright; i < 256; i++) Palette_FeatureFlags[i] = PALETTEFEATURE_GLOW;
  Palette_FeatureFlags[0] = PALETTEFEATURE_ZERO;
  Palette_FeatureFlags[255] = PALETTEFEATURE_TRANSPARENT;

  for (int i = 0; i < 256; i++) {
    bool fullbright = i >= firstfullbright;
    bool colormapped = (i >= 16 && i < 32) || (i >= 96 && i < 112);
    unsigned int c = Palette_Complete[i];
    Palette_Transparent[i] = i == 255 ? 0 : c;
    // Fullbrights become opaque colour 0 here, so the base layer has no holes, whereas the glow
    // layer below uses a fully transparent 0 for everything else.
    Palette_NoFullbrights[i] = fullbright ? Palette_Complete[0] : c;
    Palette_OnlyFullbrights[i] = fullbright ? c : 0;
    Palette_NoColormap[i] = colormapped ? 0 : c;
    Palette_NoColormapNoFullbrights[i] = (colormapped || fullbright) ? 0 : c;
    // Moves the pants range onto the first sixteen colours, so index 100 takes colour 4. The shirt
    // range does the same, which gives layers that can be tinted.
    Palette_PantsAsWhite[i] = (i >= 96 && i < 112) ? Palette_Complete[i - 96] : 0;
    Palette_ShirtAsWhite[i] = (i >= 16 && i < 32) ? Palette_Complete[i - 16] : 0;
    Palette_SetEntry(Palette_Alpha, i, 255, 255, 255, i == 255 ? 0 : 255);
    Palette_Font[i] = i == 0 ? 0 : c;
  }
}

static void Palette_CopyRGB(unsigned char* out, int index) { memcpy(out, Palette_RGB + index * 3, 3); }

static void Palette_LoadColormaps() {
  for (int i = 0; i < 16; i++) {
    // Picks a fairly light shade of each row: index 76 for row 4, but 132 for row 8, because the
    // reversed rows have their light end first.
    int shirt = (i >= 8 && i <= 13) ? 16 * i + 4 : 16 * i + 12;
    Palette_CopyRGB(Palette_ShirtColormap + i * 3, shirt);
    Palette_CopyRGB(Palette_ShirtScoreboard + i * 3, 16 * i + 8);
  }
  int64_t size = 0;
  unsigned char* file = nullptr;
  if (r_colormap_palette.string && r_colormap_palette.string[0])
    file = FS_LoadFile(r_colormap_palette.string, Mem_TemporaryPool, true, &size);
  // The data is four blocks of 48 bytes. From 96 bytes the shirt blocks are used, and from 192 the
  // pants blocks as well; a shorter file changes nothing.
  if (file && size >= 96) {
    memcpy(Palette_ShirtColormap, file, 48);
    memcpy(Palette_ShirtScoreboard, file + 48, 48);
  }
  if (file && size >= 192) {
    memcpy(Palette_PantsColormap, file + 96, 48);
    memcpy(Palette_PantsScoreboard, file + 144, 48);
  } else {
    // Runs after the shirt override, so a file holding only shirt colours also sets the pants.
    memcpy(Palette_PantsColormap, Palette_ShirtColormap, 48);
    memcpy(Palette_PantsScoreboard, Palette_ShirtScoreboard, 48);
  }
  if (file) MEM_FREE(file);
}

void Palette_Load() {
  float gamma = Palette_OptionValue("-texgamma", 1);
  float contrast = Palette_OptionValue("-texcontrast", 1);
  float brightness = Palette_OptionValue("-texbrightness", 0);
  // The negated comparison also catches NaN. The lower limit keeps 1 / gamma finite in the ramp.
  if (!(gamma >= 0.01f)) gamma = 0.01f;
  if (gamma > 10) gamma = 10;
  if (!(contrast >= 0.01f)) contrast = 0.01f;
  if (contrast > 10) contrast = 10;
  if (!(brightness >= 0)) brightness = 0;
  if (brightness >= 0.95f) brightness = 0.95f;

  unsigned char ramp[256];
  // Contrast acts as the scale and brightness as the base. The defaults give an identity ramp; a
  // brightness of 0.1 raises entry 0 to 26.
  Palette_MakeGammaRamp8(1, gamma, contrast, brightness, 1, ramp, 256);

  int64_t size = 0;
  unsigned char* file = FS_LoadFile("gfx/palette.lmp", Mem_TemporaryPool, true, &size);
  // A file that is too short is treated like a missing one, but is still freed below.
  if (file && size >= 768) {
    memcpy(Palette_RGB, file, 768);
  } else {
    if (developer.integer) Con_DevPrintText("Couldn't load gfx/palette.lmp, falling back on internal palette\n");
    memcpy(Palette_RGB, palette_builtin.rgb, 768);
  }
  if (file) MEM_FREE(file);

  for (int i = 0; i < 256; i++) {
    const unsigned char* rgb = Palette_RGB + i * 3;
    // The ramp is applied only here. Palette_RGB keeps the unmodified bytes, which the colour maps
    // read next.
    Palette_SetEntry(Palette_Complete, i, ramp[rgb[2]], ramp[rgb[1]], ramp[rgb[0]], 255);
  }

  Palette_LoadColormaps();

  memset(Palette_EmbeddedPic, 0, sizeof(Palette_EmbeddedPic));
  // The characters '1' to '7' become white with rising alpha: 36 for '1', 145 for '4' and 255 for
  // '7'. All other characters stay transparent.
  for (int k = 1; k <= 7; k++) Palette_SetEntry(Palette_EmbeddedPic, '0' + k, 255, 255, 255, k * 255 / 7);

  // Comes last of the steps because every derived table that holds colours copies them from
  // Palette_Complete.
  Palette_BuildDerivedPalettes();
}

// The tables are static arrays, so stopping the module has nothing to release.
void Palette_Shutdown() {}
void Palette_NewMap() {}

void Palette_Init() {
  R_RegisterModule("Palette", Palette_Load, Palette_Shutdown, Palette_NewMap);
  // Registered before the first load, which reads this variable to find the colour map file.
  Cvar_RegisterVariable(&r_colormap_palette);
  Palette_Load();
}
