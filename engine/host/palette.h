// The game palette and every table derived from it (texture gamma, layer
// splitting palettes, feature flags, player colour maps, the palette of the
// built-in pictures), and the gamma-ramp builder of the video layer.
//
// A palette of 32-bit entries holds per index the bytes blue, green, red,
// alpha in this order in memory.
#pragma once
#include "core/cvar.h"

extern unsigned char Palette_RGB[768];  // as loaded, no gamma
extern unsigned int Palette_Complete[256];
extern unsigned int Palette_Transparent[256];
extern unsigned int Palette_NoFullbrights[256];
extern unsigned int Palette_OnlyFullbrights[256];
extern unsigned int Palette_NoColormap[256];
extern unsigned int Palette_NoColormapNoFullbrights[256];
extern unsigned int Palette_PantsAsWhite[256];
extern unsigned int Palette_ShirtAsWhite[256];
extern unsigned int Palette_Alpha[256];
extern unsigned int Palette_Font[256];
extern unsigned int Palette_EmbeddedPic[256];

enum : unsigned char {
  PALETTEFEATURE_STANDARD = 1,
  PALETTEFEATURE_REVERSED = 2,
  PALETTEFEATURE_PANTS = 4,
  PALETTEFEATURE_SHIRT = 8,
  PALETTEFEATURE_GLOW = 16,
  PALETTEFEATURE_ZERO = 32,
  PALETTEFEATURE_TRANSPARENT = 128,
};
extern unsigned char Palette_FeatureFlags[256];

// 16 red, green, blue triples each: player colours 0 to 15.
extern unsigned char Palette_ShirtColormap[48];
extern unsigned char Palette_ShirtScoreboard[48];
extern unsigned char Palette_PantsColormap[48];
extern unsigned char Palette_PantsScoreboard[48];

extern Cvar r_colormap_palette;

void Palette_Init();
void Palette_Load();
void Palette_Shutdown();
void Palette_NewMap();
void Palette_BuildDerivedPalettes();

void Palette_MakeGammaRamp16(float prescale, float gamma, float scale, float base, float contrastboost,
                             unsigned short* out, int rampsize);
void Palette_MakeGammaRamp8(float prescale, float gamma, float scale, float base, float contrastboost,
                            unsigned char* out, int rampsize);
