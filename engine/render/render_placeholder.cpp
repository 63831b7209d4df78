// Placeholder for the renderer parts still to come (the main renderer and
// skin frames): skin frames are records that remember the name, size and alpha of the image
// they came from, found again by name, flags and pixel checksum, and live
// as long as the program.
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/image.h"
#include "hud/font.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/render.h"
#include "render/r_textures.h"
#include "core/hooks.h"

void R_FreeDecalSystem(DecalSystem* decalsystem) { *decalsystem = DecalSystem{}; }

unsigned short light_style_values[256] = {
#define NF_STYLE8 256, 256, 256, 256, 256, 256, 256, 256
#define NF_STYLE64 NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8
    NF_STYLE64, NF_STYLE64, NF_STYLE64, NF_STYLE64};
#undef NF_STYLE64
#undef NF_STYLE8

void R_Skin_MarkUsed(SkinFrame*) {}
void R_Skin_NextLoadSequence() {}
void R_Skin_PurgeUnused() {}

static SkinFrame* r_skinframes;  // every frame made so far; they live as long as the program

static SkinFrame* R_Skin_Find(const char* name, int textureflags, unsigned int crc, bool anycrc) {
  for (SkinFrame* frame = r_skinframes; frame; frame = frame->next)
    if (!frame->is_missing && frame->textureflags == textureflags && (anycrc || frame->crc == crc) &&
        !strcmp(frame->name, name))
      return frame;
  return nullptr;
}

static SkinFrame* R_Skin_New(const char* name, int textureflags, int width, int height, unsigned int crc) {
  SkinFrame* frame = static_cast<SkinFrame*>(calloc(1, sizeof(SkinFrame)));
  if (!frame) return nullptr;
  Text_Snprintf(frame->name, sizeof(frame->name), "%s", name);
  frame->textureflags = textureflags;
  frame->width = width;
  frame->height = height;
  frame->crc = crc;
  frame->next = r_skinframes;
  r_skinframes = frame;
  return frame;
}

static bool R_Skin_AnyAlpha(const unsigned char* bgra, int width, int height) {
  for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; i++)
    if (bgra[i * 4 + 3] < 255) return true;
  return false;
}

static SkinFrame* R_Skin_FromBGRA(const char* name, int textureflags, const unsigned char* bgra, int width,
                                  int height, bool checkcrc) {
  if (!name || !bgra || width <= 0 || height <= 0) return nullptr;
  unsigned int crc = Crc16_Block(bgra, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  SkinFrame* frame = R_Skin_Find(name, textureflags, crc, !checkcrc);
  if (frame) return frame;
  frame = R_Skin_New(name, textureflags, width, height, crc);
  if (frame) frame->has_alpha = (textureflags & 1) && R_Skin_AnyAlpha(bgra, width, height);
  return frame;
}

SkinFrame* R_Skin_LoadExternal(const char* name, int textureflags, bool complain) {
  if (!name || !*name) return nullptr;
  SkinFrame* frame = R_Skin_Find(name, textureflags, 0, true);
  if (frame) return frame;
  unsigned char* pixels = Image_LoadPixels(name, complain, false, false);
  if (!pixels) return nullptr;
  frame = R_Skin_FromBGRA(name, textureflags, pixels, Image_Width, Image_Height, false);
  MEM_FREE(pixels);
  return frame;
}

SkinFrame* R_Skin_LoadRGBA(const char* name, int textureflags, const unsigned char* bgra, int width, int height) {
  return R_Skin_FromBGRA(name, textureflags, bgra, width, height, true);
}

SkinFrame* R_Skin_LoadPalette8(const char* name, int textureflags, bool, bool, const unsigned char* pixels,
                               int width, int height) {
  if (!name || !pixels || width <= 0 || height <= 0) return nullptr;
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  unsigned char* bgra = static_cast<unsigned char*>(malloc(count * 4));
  if (!bgra) return nullptr;
  // Index 255 is the transparent entry of the game palette.
  for (size_t i = 0; i < count; i++) {
    bgra[i * 4 + 0] = bgra[i * 4 + 1] = bgra[i * 4 + 2] = pixels[i];
    bgra[i * 4 + 3] = pixels[i] == 255 ? 0 : 255;
  }
  SkinFrame* frame = R_Skin_FromBGRA(name, textureflags, bgra, width, height, true);
  free(bgra);
  return frame;
}

SkinFrame* R_Skin_LoadMissing() {
  if (cls.state == ca_dedicated) return nullptr;
  static SkinFrame* missing;
  if (!missing) {
    missing = R_Skin_New("missing", 0, 16, 16, 0);
    if (missing) missing->is_missing = true;
  }
  return missing;
}

RenderTexture* R_CubeMap_Get(const char*) { return nullptr; }
