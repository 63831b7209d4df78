// The 2D picture cache: one record per picture name in a fixed array of
// 1024, hashed by CRC into 256 buckets, found from the client's dynamic
// textures, image files, ".lmp" files, "gfx.wad" lumps or the built-in
// pictures. Records are handed out in order and only all forgotten together,
// at the 2D module's shutdown. A record may hold one of the renderer's shared
// persistent textures ("notexture", "blankgrey128"): the cache never frees those.
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/image.h"
#include "host/palette.h"
#include "host/wad.h"
#include "hud/draw.h"
#include "hud/draw_local.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "render/r_textures.h"

// Turns picture names into cached records with a size and a texture, loading a name once and
// returning the same record afterwards. Draw_CachePic tries the sources in order, and
// Draw_GetPicTexture loads the texture of an on-demand record when it is wanted and stamps the
// record as used. Draw_FrameUpdate frees on-demand textures whose stamp has grown old, while
// Draw_NewPic and Draw_DropPic let callers supply or release a picture's pixels themselves.
// Records do not move in the array, so a CachePic pointer stays good until the module stops or
// starts.
enum : int { MAX_CACHED_PICS = 1024, CACHEPICHASHSIZE = 256 };
// Pictures larger than this in either direction are refused as broken data.
enum : int64_t { DRAW_MAX_PIC_SIZE = 16384 };

struct DrawPicCache {
  TexturePool* pool;
  // Both the number of records in use and the index of the next free one.
  int numcachepics;
  CachePic* hash[CACHEPICHASHSIZE];
  CachePic pics[MAX_CACHED_PICS];
  // Counts the sweeps of Draw_FrameUpdate and is compared with each record's lastused.
  int upkeep_counter = 1;
  double next_upkeep;
};
static DrawPicCache draw_cache;

TexturePool* Draw_TexturePool() { return draw_cache.pool; }

static int Draw_HashName(const char* name) {
  // Folds the high byte of the 16-bit CRC into the low one, so both affect the bucket: 0x1234
  // gives 0x34 ^ 0x12 = 0x26, bucket 38.
  unsigned c = Crc16_Block(reinterpret_cast<const unsigned char*>(name), strlen(name));
  return static_cast<int>((c ^ (c >> 8)) & (CACHEPICHASHSIZE - 1));
}

static CachePic* Draw_FindPic(const char* name) {
  for (CachePic* pic = draw_cache.hash[Draw_HashName(name)]; pic; pic = pic->chain)
    if (!strcmp(name, pic->name)) return pic;
  return nullptr;
}

// The caller must have checked that the array is not full and that the name has no record yet.
static CachePic* Draw_TakeRecord(const char* name) {
  // The record is reset before use, because Draw_ForgetPictures leaves old contents in the array.
  CachePic* pic = &draw_cache.pics[draw_cache.numcachepics++];
  *pic = CachePic{};
  Text_Snprintf(pic->name, sizeof(pic->name), "%s", name);
  int bucket = Draw_HashName(pic->name);
  pic->chain = draw_cache.hash[bucket];
  draw_cache.hash[bucket] = pic;
  return pic;
}

// A picture of 8-bit pixels after an 8-byte little-endian width and height,
// accepted only when the sizes are sane and the pixels are all there.
static bool Draw_LumpSizeOk(const unsigned char* data, int64_t size, const char* name, int* width, int* height) {
  if (size < 8) return false;
  // Read as signed 32-bit values, so a huge size shows up as negative and is refused, then widened
  // so that w * h cannot overflow. A 320x200 picture needs 8 + 64000 = 64008 bytes.
  int64_t w = static_cast<int32_t>(Bytes_LittleLong(data)), h = static_cast<int32_t>(Bytes_LittleLong(data + 4));
  if (w <= 0 || h <= 0 || w > DRAW_MAX_PIC_SIZE || h > DRAW_MAX_PIC_SIZE || 8 + w * h > size) {
    Con_PrintFormat("Draw_CachePic: %s has a bad size (%lld x %lld in %lld bytes)\n", name,
                    static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(size));
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// False when there is no ".lmp"; one of 8 bytes or less is there but ignored.
static bool Draw_LoadFromLmp(CachePic* pic, bool haveimage) {
  char path[160];
  Text_Snprintf(path, sizeof(path), "%.127s.lmp", pic->name);
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(path, Mem_TemporaryPool, true, &size);
  if (!data) return false;
  if (developer_loading.integer) Con_PrintFormat("loading lump \"%s\"\n", pic->name);
  int width, height;
  if (size > 8 && Draw_LumpSizeOk(data, size, path, &width, &height)) {
    // The lump's size is taken even when an image file supplies the pixels, so a replacement of
    // higher resolution keeps the lump's dimensions in the record.
    pic->width = width;
    pic->height = height;
    if (!haveimage)
      pic->texture = R_CreateTexture2D(draw_cache.pool, pic->name, width, height, data + 8, TEXFMT_PALETTE,
                                       static_cast<unsigned>(pic->textureflags), Palette_Transparent);
  }
  MEM_FREE(data);
  // Also true after a bad size, in which case gfx.wad is not tried for a "gfx/" name.
  return true;
}

static void Draw_LoadFromWad(CachePic* pic, bool haveimage) {
  // Guards the + 4 below, which skips "gfx/": "gfx/conchars" looks up the lump "conchars".
  if (strlen(pic->name) < 4) return;
  const char* lumpname = pic->name + 4;
  size_t size = 0;
  unsigned char* lump = W_LumpByName(lumpname, &size);
  if (!lump) return;
  if (developer_loading.integer) Con_PrintFormat("loading gfx.wad lump \"%s\"\n", lumpname);
  // This lump is read without a width and height in front: its first 128 * 128 = 16384 bytes are
  // the pixels, so the size check of other lumps cannot be used. It also has a palette of its own.
  if (!strcmp(pic->name, "gfx/conchars")) {
    if (size < 128 * 128) {
      Con_PrintFormat("Draw_CachePic: gfx.wad lump %s holds %lld bytes, not 16384\n", lumpname,
                      static_cast<long long>(size));
      return;
    }
    pic->width = pic->height = 128;
    if (!haveimage)
      pic->texture = R_CreateTexture2D(draw_cache.pool, pic->name, 128, 128, lump, TEXFMT_PALETTE,
                                       static_cast<unsigned>(pic->textureflags), Palette_Font);
    return;
  }
  int width, height;
  if (!Draw_LumpSizeOk(lump, static_cast<int64_t>(size), lumpname, &width, &height)) return;
  pic->width = width;
  pic->height = height;
  if (!haveimage)
    pic->texture = R_CreateTexture2D(draw_cache.pool, pic->name, width, height, lump + 8, TEXFMT_PALETTE,
                                     static_cast<unsigned>(pic->textureflags), Palette_Transparent);
}

CachePic* Draw_CachePic(const char* name, int flags) {
  CachePic* pic = Draw_FindPic(name);
  // A known name returns its record whatever the flags; only the first request decides them.
  if (pic) return pic;
  // A full cache hands out record 0 instead of null, so callers can use the result without a
  // check.
  if (draw_cache.numcachepics == MAX_CACHED_PICS) {
    Con_PrintText("Draw_CachePic: numcachepics == MAX_CACHED_PICS\n");
    return &draw_cache.pics[0];
  }
  pic = Draw_TakeRecord(name);
  if (RenderTexture* dynamic = CL_DynTextureLookup(pic->name)) {
    pic->texture = dynamic;
    pic->width = R_GetTextureWidth(dynamic);
    pic->height = R_GetTextureHeight(dynamic);
    return pic;
  }
  unsigned flagsout = (flags & PIC_WRAP) ? TEXFLAG_ALPHA : (TEXFLAG_ALPHA | TEXFLAG_CLAMP);
  if (!(flags & PIC_NO_COMPRESSION) && gl_texturecompression_2d.integer) flagsout |= TEXFLAG_COMPRESS;
  pic->textureflags = static_cast<int32_t>(flagsout);
  // Kept only if an image file is found below.
  pic->load_on_demand = flags & PIC_LOAD_ON_DEMAND;

  bool isgfx = !strncmp(pic->name, "gfx/", 4);
  const bool tolinear = r_texture_convertsRGB_2d.integer != 0;
  unsigned char* pixels = Image_LoadPixels(pic->name, false, true, tolinear);
  if (!pixels && isgfx) pixels = Image_LoadPixels(pic->name + 4, false, true, tolinear);
  if (pixels) {
    pic->width = Image_Width;
    pic->height = Image_Height;
    // For an on-demand picture the pixels are decoded here only to learn the size;
    // Draw_GetPicTexture makes the texture later.
    if (!pic->load_on_demand)
      pic->texture = R_CreateTexture2D(draw_cache.pool, pic->name, pic->width, pic->height, pixels, TEXFMT_BGRA,
                                       flagsout, nullptr);
  } else {
    // Draw_GetPicTexture can reload image files and built-in pictures but not lumps, so a picture
    // without an image file must not be freed by the upkeep sweep.
    pic->load_on_demand = 0;
    pic->textureflags &= ~static_cast<int32_t>(TEXFLAG_COMPRESS);
  }

  // Runs even when an image was loaded, since a lump may still set the size. The wad is tried when
  // the name is outside "gfx/" or has no ".lmp".
  if (!isgfx || !Draw_LoadFromLmp(pic, pixels != nullptr)) Draw_LoadFromWad(pic, pixels != nullptr);

  if (pixels) {
    MEM_FREE(pixels);
    return pic;
  }
  // A texture at this point came from a lump. Otherwise the built-in pictures are the last source,
  // and the size is read from the texture they return.
  if (pic->texture) return pic;
  pic->texture = Draw_LoadPic(pic->name, (flags & PIC_QUIET) != 0);
  pic->width = R_GetTextureWidth(pic->texture);
  pic->height = R_GetTextureHeight(pic->texture);
  return pic;
}

CachePic* Draw_CachePicDefault(const char* name) { return Draw_CachePic(name, 0); }

RenderTexture* Draw_GetPicTexture(CachePic* pic) {
  if (pic->load_on_demand && !pic->texture) {
    unsigned flags = static_cast<unsigned>(pic->textureflags);
    const bool tolinear = r_texture_convertsRGB_2d.integer != 0;
    pic->texture = Image_LoadTextureFile(draw_cache.pool, pic->name, false, flags, true, tolinear);
    if (!pic->texture && !strncmp(pic->name, "gfx/", 4))
      pic->texture = Image_LoadTextureFile(draw_cache.pool, pic->name + 4, false, flags, true, tolinear);
    // Quiet, and the result may be the shared "notexture", which is why the sweep frees through
    // R_FreeTextureUnlessPersistent.
    if (!pic->texture) pic->texture = Draw_LoadPic(pic->name, true);
  }
  // Stamped on every request, as this is what keeps an on-demand texture through the next sweep.
  pic->lastused = draw_cache.upkeep_counter;
  return pic->texture;
}

// Sweeps at most once per 0.05 seconds. A texture last used while the counter was 7 survives that
// sweep, as 7 < 7 is false; the counter becomes 8, and the following sweep frees it unless it was
// requested again.
void Draw_FrameUpdate() {
  if (draw_cache.next_upkeep > host_realtime) return;
  draw_cache.next_upkeep = host_realtime + 0.05;
  for (int i = 0; i < draw_cache.numcachepics; i++) {
    CachePic* pic = &draw_cache.pics[i];
    if (pic->load_on_demand && pic->texture && pic->lastused < draw_cache.upkeep_counter) {
      R_FreeTextureUnlessPersistent(pic->texture);
      pic->texture = nullptr;
    }
  }
  // Raised after the loop; raising it before would free textures used since the last sweep.
  draw_cache.upkeep_counter++;
}

CachePic* Draw_NewPic(const char* name, int width, int height, int alpha, const unsigned char* pixels_bgra) {
  CachePic* pic = Draw_FindPic(name);
  if (pic) {
    // With an unchanged size the pixels are replaced in the existing texture, so its pointer stays
    // the same and alpha is not looked at.
    if (pic->texture && R_GetTextureWidth(pic->texture) == width && R_GetTextureHeight(pic->texture) == height) {
      R_UpdateTexture(pic->texture, pixels_bgra, 0, 0, width, height);
      return pic;
    }
    if (pic->texture) R_FreeTextureUnlessPersistent(pic->texture);
    pic->texture = nullptr;
  } else {
    if (draw_cache.numcachepics == MAX_CACHED_PICS) {
      Con_PrintText("Draw_NewPic: numcachepics == MAX_CACHED_PICS\n");
      // The new pixels are not stored in this case.
      return &draw_cache.pics[0];
    }
    pic = Draw_TakeRecord(name);
  }
  pic->width = width;
  pic->height = height;
  unsigned flags = TEXFLAG_KEEPPIXELS | (alpha ? TEXFLAG_ALPHA : 0u);
  pic->texture = R_CreateTexture2D(draw_cache.pool, pic->name, width, height, pixels_bgra, TEXFMT_BGRA, flags,
                                   nullptr);
  return pic;
}

// The record stays in its bucket with no texture and a size of 0, so pointers to it remain usable.
// Draw_CachePic then returns it as it is, and Draw_NewPic can fill it again.
void Draw_DropPic(const char* name) {
  CachePic* pic = Draw_FindPic(name);
  if (!pic || !pic->texture) return;
  R_FreeTextureUnlessPersistent(pic->texture);
  pic->texture = nullptr;
  pic->width = pic->height = 0;
}

// Frees no textures. Records handed out earlier will be reused for other names, so pointers to
// them must not be kept past this.
static void Draw_ForgetPictures() {
  draw_cache.numcachepics = 0;
  memset(draw_cache.hash, 0, sizeof(draw_cache.hash));
}

// The pool comes first, because Draw_LoadFont loads nothing without one. The records are cleared
// before the fonts load, or the fonts' own records would be lost.
void Draw_Start() {
  draw_cache.pool = R_NewTexturePool();
  Draw_ForgetPictures();
  Font_Start();
  Draw_LoadAllFonts();
  SCR_DrawLoadingScreenIfActive(true);
}

void Draw_Shutdown() {
  Font_Shutdown();
  SCR_ForgetLoadingBackground();
  // Frees the pool's textures together, after which the records still point at them; they are
  // forgotten right after.
  R_FreeTexturePool(&draw_cache.pool);
  Draw_ForgetPictures();
}

// Empty because cached pictures are kept across maps; it exists to be passed to R_RegisterModule.
void Draw_NewMap() {}
