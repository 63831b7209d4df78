// Skin frames: the textures of one material image (base, colour-map layers,
// normal, gloss and glow maps, fog and reflection masks) in one global store,
// found again by extension-less name, texture flags, size and pixel checksum.
// A map change keeps only the frames marked since the load sequence advanced;
// the others lose their textures but keep their records for a later reload.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/cvar.h"

struct RenderTexture;
struct TexturePool;
struct MemPool;

enum : int { SKINFRAME_NAME_SIZE = 128, SKINFRAME_CHAINS = 1024, SKINFRAME_SLOTS = 10 };

struct SkinFrame {
  // The ten texture slots, kept in this order (see r_skin_slots).
  RenderTexture* extra;                // filled by no loader; cleared and freed like the others
  RenderTexture* composite;            // base and colour-map layers merged; the base itself for 32-bit loads
  RenderTexture* base;                 // none: the frame is not loaded
  RenderTexture* pants;                // colour-map layer tinted with the pants colour
  RenderTexture* shirt;                // colour-map layer tinted with the shirt colour
  RenderTexture* nmap;                 // normal map
  RenderTexture* gloss;                // specular map
  RenderTexture* glow;                 // self-lit map
  RenderTexture* fog;                  // white with the image's alpha
  RenderTexture* reflect;              // reflection mask
  SkinFrame* next;                     // next frame of the same hash chain
  char basename[SKINFRAME_NAME_SIZE];  // as requested, without an image extension
  uint32_t textureflags;               // flags the frame was requested with
  int32_t comparewidth;                // requester's size and pixel CRC-16 (0 for files)
  int32_t compareheight;
  int32_t comparecrc;
  int32_t loadsequence;  // load sequence when last found or marked; 0 once purged
  int32_t hasalpha;      // some pixel's alpha is not 255 (looked for only with the alpha flag)
  float avgcolor[4];     // average red, green, blue (alpha-weighted, non-black pixels) and alpha, 0..1
  // 8-bit palette frames: the pixels kept until their textures are generated.
  unsigned char* qpixels;  // in the store's memory pool, owned by the frame
  int32_t qwidth, qheight;
  int32_t qhascolormapping;    // the pixels use the colour-map ranges
  int32_t qgeneratebase;       // base without colour map, pants and shirt still to make
  int32_t qgeneratecomposite;  // the merged image still to make
  int32_t qgeneratenmap;       // the normal map still to make
  int32_t qgenerateglow;       // the glow texture still to make
};

// The slots as one array, in the order they are cleared and freed.
inline constexpr RenderTexture* SkinFrame::*r_skin_slots[SKINFRAME_SLOTS] = {
    &SkinFrame::extra, &SkinFrame::composite, &SkinFrame::base, &SkinFrame::pants, &SkinFrame::shirt,
    &SkinFrame::nmap,  &SkinFrame::gloss,     &SkinFrame::glow, &SkinFrame::fog,   &SkinFrame::reflect};

extern Cvar r_texture_convertsRGB_skin, r_shadow_bumpscale_basetexture, r_shadow_bumpscale_bumpmap;

void R_Skin_Register();
// Renderer start: an empty store in these pools, load sequence 1. Loaders
// called before it set the store up with no texture pool (no textures).
// Which optional layers they look for is the main module's r_load_flags.
void R_Skin_Start(MemPool* mempool, TexturePool* texturepool);
// Releases every record; their textures go with the renderer's texture pool.
void R_Skin_Shutdown();
int R_Skin_LoadSequence();

SkinFrame* R_Skin_Find(const char* name, uint32_t textureflags, int comparewidth, int compareheight, int comparecrc,
                       bool add);
SkinFrame* R_Skin_FindNextByName(SkinFrame* last, const char* name);
void R_Skin_MarkUsed(SkinFrame* skinframe);
void R_Skin_NextLoadSequence();
// Frees the textures of every frame not marked in the current load sequence.
void R_Skin_Purge();
// An image file of that name with its companion images, or none (silently
// unless complain) when the base image is missing.
SkinFrame* R_Skin_LoadExternal(const char* name, uint32_t textureflags, bool complain);
SkinFrame* R_Skin_LoadRGBA(const char* name, uint32_t textureflags, const unsigned char* bgra, int width, int height);
// 8-bit game-palette pixels; the textures are made when the frame is first drawn.
SkinFrame* R_Skin_LoadPalette8(const char* name, uint32_t textureflags, bool colormapped, bool fullbrights,
                               const unsigned char* pixels, int width, int height);
SkinFrame* R_Skin_LoadEmbedded8bit(const char* name, uint32_t textureflags, const unsigned char* pixels, int width,
                                   int height, const unsigned int* palette, const unsigned int* alphapalette);
// The placeholder "missing": no textures, a random average colour.
SkinFrame* R_Skin_LoadMissing();

// Average colour of BGRA pixels: alpha-weighted red, green and blue of the
// pixels that are not black, then the average alpha of all pixels.
struct SkinColorSum {
  uint64_t alpha, weight, red, green, blue;  // 64-bit sums
  int64_t pixels;
  void Add(const unsigned char* bgra, int64_t count);
  void Result(float out[4]) const;
};
void R_Skin_AverageColor(const unsigned char* bgra, int width, int height, float out[4]);
