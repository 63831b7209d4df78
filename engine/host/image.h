// Pictures: loading by name through the per-game-mode format lists, the
// decoders and writers of each format, and the pixel operations of the
// texture manager and the screenshot code.
//
// Pixels are 4 bytes each in the order blue, green, red, alpha, rows top to
// bottom without padding, allocated in the temporary pool and freed by the
// caller. Every decoder sets Image_Width and Image_Height to the size of the
// image it has just decoded; callers read them right after the call.
#pragma once
#include <cstddef>
#include <cstdint>

struct TexturePool;
struct RenderTexture;

extern int Image_Width;
extern int Image_Height;

// A decoder takes the whole file in memory and returns pixels or null.
using ImageDecoder = unsigned char* (*)(const unsigned char* data, size_t size);

unsigned char* Image_LoadPixels(const char* name, bool complain, bool allowfixtrans, bool tolinear);
RenderTexture* Image_LoadTextureFile(TexturePool* pool, const char* name, bool complain, uint32_t textureflags,
                                     bool allowfixtrans, bool tolinear);

unsigned char* LoadTGA(const unsigned char* data, size_t size);
unsigned char* LoadPCX(const unsigned char* data, size_t size);
unsigned char* LoadWAL(const unsigned char* data, size_t size);
// Decodes a PCX into exactly width x height palette indices (player skins).
bool Image_LoadPCXIndexed(const unsigned char* data, size_t size, unsigned char* indices, int width, int height);

// Copies in without a trailing "tga", "pcx", "lmp", "png" or "jpg" extension.
void Image_DropImageExtension(const char* in, char* out, size_t size);

void Image_AlphaFromFirstChannel(unsigned char* out, const unsigned char* in, int width, int height);
// Output component c is input component indexmap[c], or the low byte of
// indexmap[c] itself when it is negative. With transpose the output has
// inheight columns and inwidth rows.
void Image_RemixChannels(unsigned char* out, const unsigned char* in, int inwidth, int inheight, bool flipx,
                         bool flipy, bool transpose, int outcomponents, int incomponents, const int* indexmap);
void Image_RemapRGBTables(const unsigned char* in, unsigned char* out, int pixels, const unsigned char* red,
                          const unsigned char* green, const unsigned char* blue);
void Image_PaletteToBGRA(const unsigned char* in, unsigned char* out, int pixels, const unsigned int* palette);
// sRGB-encoded colour to linear; alpha copied. out may equal in.
void Image_MakeSRGBTables(unsigned char* out, const unsigned char* in, int pixels);
int Image_FillTransparentColors(unsigned char* pixels, int width, int height);
void Image_Resample(const void* in, int inwidth, int inheight, int indepth, void* out, int outwidth, int outheight,
                    int outdepth, int quality);
// Halves towards the target size; in and out may be the same block.
void Image_MipReduce(const unsigned char* in, unsigned char* out, int* width, int* height, int* depth,
                     int targetwidth, int targetheight, int targetdepth);
void Image_NormalmapFromHeightmap(const unsigned char* in, unsigned char* out, int width, int height, bool clamp,
                                  float bumpscale);

// Rows already bottom to top as blue, green, red; work holds
// 18 + width x height x 3 bytes and receives the header and the pixels.
bool Image_WriteTGA_RGB(const char* name, int width, int height, const unsigned char* pixels, unsigned char* work);
// Top-to-bottom BGRA pixels; 24-bit when every pixel is opaque.
bool Image_WriteTGA_BGRA(const char* name, int width, int height, const unsigned char* pixels);

void Image_FixTrans_f();

// PNG and JPEG (libpng and libjpeg; a build without them refuses them).
unsigned char* PNG_LoadImage(const unsigned char* data, size_t size);
// Pixels are blue, green, red (and alpha with hasalpha), rows bottom to top.
bool PNG_SaveImage(const char* name, int width, int height, bool hasalpha, const unsigned char* pixels);
unsigned char* JPEG_LoadImage(const unsigned char* data, size_t size);
// Pixels are red, green, blue, rows bottom to top.
bool JPEG_SaveImage(const char* name, int width, int height, const unsigned char* pixels);
// Pixels are red, green, blue, rows top to bottom; returns the size, or 0
// when no quality fits the budget.
size_t JPEG_SaveImage_to_Buffer(unsigned char* buffer, size_t budget, int width, int height,
                                const unsigned char* pixels);
// The picture compressed into at most budget bytes; the block belongs to
// the cache and must not be freed.
bool Image_CompressJPEGCached(const char* name, int budget, unsigned char** block, size_t* size);
bool JPEG_Available();
void JPEG_Release();
