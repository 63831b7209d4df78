// The skin frame store and its five loaders. A frame is keyed by its
// extension-less name, texture flags, size and pixel CRC; records never move
// while the store exists, so models may keep pointers to them across purges.
#include "render/r_skin.h"
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "core/sys.h"
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "host/image.h"
#include "host/palette.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"
#include "render/render_local.h"

// Keeps skin records in hash chains and fills their texture slots from DDS files, images or pixels
// passed in. The loaders go through R_Skin_Find, which stamps a record with the current load
// sequence; the file and pixel loaders hand back a frame that already has a base. Callers advance
// the sequence, load or mark what is in use, then purge, which empties the slots of frames with an
// older stamp but leaves the records linked. A find before the store is started sets it up without
// a texture pool. On a dedicated server the loaders return null.
static_assert(offsetof(SkinFrame, reflect) - offsetof(SkinFrame, extra) == 9 * sizeof(RenderTexture*),
              "the texture slots are one run of ten");

namespace {
// Sequence numbers run from 1 to 199; 0 is kept free as the mark of a purged frame.
enum : int { SKINFRAME_FIRST_SEQUENCE = 1, SKINFRAME_SEQUENCE_LIMIT = 200, SKINFRAME_RECORDS_PER_BLOCK = 256 };

struct SkinFrameStore {
  int32_t loadsequence;
  MemExpandableArray records;
  // Heads of singly linked lists, newest record first. The chain depends on the name alone, so
  // variants of one name that differ in flags, size or CRC share a chain.
  SkinFrame* chains[SKINFRAME_CHAINS];
  MemPool* mempool;          // records and kept 8-bit pixels
  TexturePool* texturepool;  // the renderer's; none before it starts
  // Survives a shutdown, so a later start without any other pool uses it again instead of
  // allocating a second one.
  MemPool* ownpool;          // used when loaders run before the renderer starts
};
SkinFrameStore r_skins;
}  // namespace

void R_Skin_Register() {
  for (Cvar* variable : {&r_shadow_bumpscale_basetexture, &r_shadow_bumpscale_bumpmap}) Cvar_RegisterVariable(variable);
}

// The kept 8-bit pixels are separate allocations that only the records point to, so this has to
// run while the records still exist.
static void R_Skin_FreeKeptPixels() {
  uint32_t span = Mem_ExpandableArray_UsedSpan(&r_skins.records);
  for (uint32_t i = 0; i < span; i++) {
    auto* frame = static_cast<SkinFrame*>(Mem_ExpandableArray_LookupIndex(&r_skins.records, i));
    if (frame && frame->qpixels) MEM_FREE(frame->qpixels);
  }
}

// Ends the life of every SkinFrame pointer handed out so far. Textures are not freed here; the
// slots that refer to them simply go away with the records.
void R_Skin_Shutdown() {
  if (r_skins.mempool) {
    R_Skin_FreeKeptPixels();
    Mem_ExpandableArray_Release(&r_skins.records);
  }
  memset(r_skins.chains, 0, sizeof(r_skins.chains));
  r_skins.records = MemExpandableArray{};
  r_skins.mempool = nullptr;
  r_skins.texturepool = nullptr;
}

void R_Skin_Start(MemPool* mempool, TexturePool* texturepool) {
  // A restart drops the old store first, which also makes every earlier record pointer invalid.
  // The pool is then the caller's, else the main one, else the store's own.
  R_Skin_Shutdown();
  if (!mempool) mempool = r_main_mempool;
  if (!mempool) {
    if (!r_skins.ownpool) r_skins.ownpool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    mempool = r_skins.ownpool;
  }
  r_skins.mempool = mempool;
  r_skins.texturepool = texturepool;
  r_skins.loadsequence = SKINFRAME_FIRST_SEQUENCE;
  Mem_ExpandableArray_Setup(&r_skins.records, mempool, sizeof(SkinFrame), SKINFRAME_RECORDS_PER_BLOCK);
}

// A store started this way has no texture pool, and DDS reads return null until a real start
// supplies one.
static void R_Skin_EnsureStore() {
  if (!r_skins.mempool) R_Skin_Start(nullptr, nullptr);
}

int R_Skin_LoadSequence() { return r_skins.loadsequence; }

static unsigned int R_Skin_Chain(const char* basename) {
  // The mask takes the low bits of the CRC, which reaches every chain only if SKINFRAME_CHAINS is
  // a power of two.
  return Crc16_Block(reinterpret_cast<const unsigned char*>(basename), strlen(basename)) & (SKINFRAME_CHAINS - 1);
}

// Returns the record whose five key parts all match and stamps it as used. With add set, null
// means no record could be taken; without it, null normally means the key is unknown. A purged
// record is found again too, with its slots empty, and the loaders refill it in place.
SkinFrame* R_Skin_Find(const char* name, uint32_t textureflags, int comparewidth, int compareheight, int comparecrc,
                       bool add) {
  R_Skin_EnsureStore();
  char basename[SKINFRAME_NAME_SIZE];
  Image_DropImageExtension(name ? name : "", basename, sizeof(basename));
  unsigned int chain = R_Skin_Chain(basename);
  SkinFrame* frame = r_skins.chains[chain];
  for (; frame; frame = frame->next)
    if (!strcmp(frame->basename, basename) && frame->textureflags == textureflags &&
        frame->comparewidth == comparewidth && frame->compareheight == compareheight && frame->comparecrc == comparecrc)
      break;
  if (frame) {
    // A frame without a base looks for a dynamic texture again, since one may have been registered
    // after the record was made.
    if (!frame->base) frame->base = CL_DynTextureLookup(basename);
  } else {
    RenderTexture* dynamic = CL_DynTextureLookup(basename);
    // Even without add a record is made when a dynamic texture goes by this name, so that the
    // texture can be returned as a frame's base.
    if (!add && !dynamic) return nullptr;
    frame = static_cast<SkinFrame*>(Mem_ExpandableArray_TakeRecord(&r_skins.records));
    if (!frame) return nullptr;
    memset(frame, 0, sizeof(*frame));
    memcpy(frame->basename, basename, sizeof(basename));
    frame->textureflags = textureflags;
    frame->comparewidth = comparewidth;
    frame->compareheight = compareheight;
    frame->comparecrc = comparecrc;
    frame->base = dynamic;
    frame->next = r_skins.chains[chain];
    r_skins.chains[chain] = frame;
  }
  frame->loadsequence = r_skins.loadsequence;
  return frame;
}

// Walks all variants of a name: pass null first, then the frame last returned, with the same name
// each time. The frames are not stamped, so walking them does not save them from a purge.
SkinFrame* R_Skin_FindNextByName(SkinFrame* last, const char* name) {
  R_Skin_EnsureStore();
  char basename[SKINFRAME_NAME_SIZE];
  Image_DropImageExtension(name ? name : "", basename, sizeof(basename));
  SkinFrame* frame = last ? last->next : r_skins.chains[R_Skin_Chain(basename)];
  while (frame && strcmp(frame->basename, basename)) frame = frame->next;
  return frame;
}

void R_Skin_MarkUsed(SkinFrame* skinframe) {
  if (skinframe) skinframe->loadsequence = r_skins.loadsequence;
}

void R_Skin_NextLoadSequence() {
  r_skins.loadsequence++;
  // Steps from 199 back to 1. A stale frame would look current again if 199 steps went by without
  // a purge, so the purge belongs in each load cycle.
  if (r_skins.loadsequence >= SKINFRAME_SEQUENCE_LIMIT) r_skins.loadsequence = SKINFRAME_FIRST_SEQUENCE;
}

static void R_Skin_ClearSlots(SkinFrame* frame) {
  for (RenderTexture* SkinFrame::*slot : r_skin_slots) frame->*slot = nullptr;
}

// Frees the textures of frames whose stamp is neither 0 nor current. The record stays in its chain
// with its key and any kept 8-bit pixels, so pointers held by models remain valid and a later load
// of the same key fills the same record.
void R_Skin_Purge() {
  for (SkinFrame* chain : r_skins.chains)
    for (SkinFrame* frame = chain; frame; frame = frame->next) {
      if (!frame->loadsequence || frame->loadsequence == r_skins.loadsequence) continue;
      // The RGBA and embedded loaders put one texture into both slots; without this step the loop
      // below would free it twice.
      if (frame->composite == frame->base) frame->composite = nullptr;  // freed once, through base
      for (RenderTexture* SkinFrame::*slot : r_skin_slots) R_FreeTextureUnlessPersistent(frame->*slot);
      // The slots are emptied even where a texture outlived the call, so the next load does not
      // mistake an old pointer for a finished base.
      R_Skin_ClearSlots(frame);
      frame->loadsequence = 0;
    }
}

// Adds a block to the running totals, so an image may be fed in pieces. Colours are weighted by
// alpha, and pure black pixels count towards the alpha average but not the colour, so black areas
// do not darken the result.
void SkinColorSum::Add(const unsigned char* bgra, int64_t count) {
  for (int64_t i = 0; i < count; i++) {
    const unsigned char* p = bgra + i * 4;
    alpha += p[3];
    if (p[0] + p[1] + p[2] == 0) continue;
    weight += p[3];
    red += uint64_t{p[3]} * p[2];
    green += uint64_t{p[3]} * p[1];
    blue += uint64_t{p[3]} * p[0];
  }
  pixels += count;
}

void SkinColorSum::Result(float out[4]) const {
  if (pixels <= 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // One opaque red and one opaque black pixel give red 65025 and weight 255, so d is 65025 and red
  // comes out as 1.0, not 0.5. With no weight the colour totals are zero as well, and the plain
  // 255 avoids dividing zero by zero.
  double d = weight ? 255.0 * static_cast<double>(weight) : 255.0;
  out[0] = static_cast<float>(static_cast<double>(red) / d);
  out[1] = static_cast<float>(static_cast<double>(green) / d);
  out[2] = static_cast<float>(static_cast<double>(blue) / d);
  out[3] = static_cast<float>(static_cast<double>(alpha) / (255.0 * static_cast<double>(pixels)));
}

void R_Skin_AverageColor(const unsigned char* bgra, int width, int height, float out[4]) {
  SkinColorSum sum{};
  if (width > 0 && height > 0) sum.Add(bgra, int64_t{width} * height);
  sum.Result(out);
}

static bool R_Skin_AnyAlpha(const unsigned char* bgra, int64_t pixels) {
  for (int64_t i = 0; i < pixels; i++)
    if (bgra[i * 4 + 3] != 255) return true;
  return false;
}

// The texture compression bit survives only when its setting allows it.
static uint32_t R_Skin_Compress(uint32_t flags, const Cvar& setting) {
  return setting.integer ? flags : flags & ~TEXFLAG_COMPRESS;
}

static RenderTexture* R_Skin_Texture(const SkinFrame* frame, const char* suffix, const unsigned char* bgra, int width,
                                     int height, uint32_t flags) {
  // The extra 16 bytes leave room for a suffix behind the longest base name.
  char name[SKINFRAME_NAME_SIZE + 16];
  Text_Snprintf(name, sizeof(name), "%s%s", frame->basename, suffix);
  return R_CreateTexture2D(r_skins.texturepool, name, width, height, bgra, TEXFMT_BGRA, flags, nullptr);
}

static RenderTexture* R_Skin_ReadDDS(const char* basename, const char* suffix, uint32_t flags,
                                     int32_t* hasalpha = nullptr, float* avgcolor = nullptr) {
  // Happens when a loader runs before the renderer has started; callers then fall back to the
  // image files.
  if (!r_skins.texturepool) return nullptr;
  char name[SKINFRAME_NAME_SIZE + 32];
  Text_Snprintf(name, sizeof(name), "dds/%s%s.dds", basename, suffix);
  bool alpha = false;
  RenderTexture* texture = R_ReadTextureDDS(r_skins.texturepool, name, flags, &alpha, avgcolor);
  // Written only on success, so the caller's initial value stands when no file was read.
  if (texture && hasalpha) *hasalpha = alpha;
  return texture;
}

static void R_Skin_SaveDDS(const SkinFrame* frame, RenderTexture* texture, const char* suffix) {
  // Saving needs the setting, the GL entry that reads compressed texels back, and a texture;
  // callers may therefore pass an empty slot.
  if (!r_load_flags.dds_save || !glGetCompressedTexImageARB || !texture) return;
  char name[SKINFRAME_NAME_SIZE + 32];
  Text_Snprintf(name, sizeof(name), "dds/%s%s.dds", frame->basename, suffix);
  R_WriteTextureDDS(texture, name, true);
}

// White with the image's alpha, as the fog mask of an image with alpha.
static RenderTexture* R_Skin_FogMask(const SkinFrame* frame, const char* suffix, const unsigned char* bgra, int width,
                                     int height, uint32_t flags) {
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto* mask = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
  // Running out of memory costs only the fog texture; the rest of the skin still loads.
  if (!mask) return nullptr;
  for (size_t i = 0; i < bytes; i += 4) {
    mask[i] = mask[i + 1] = mask[i + 2] = 255;
    mask[i + 3] = bgra[i + 3];
  }
  RenderTexture* texture = R_Skin_Texture(frame, suffix, mask, width, height, flags);
  MEM_FREE(mask);
  return texture;
}

static RenderTexture* R_Skin_NormalFromHeight(const SkinFrame* frame, const unsigned char* bgra, int width, int height,
                                              float scale, uint32_t flags) {
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto* normals = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
  if (!normals) return nullptr;
  Image_NormalmapFromHeightmap(bgra, normals, width, height, false, scale);
  RenderTexture* texture = R_Skin_Texture(frame, "_nmap", normals, width, height, flags);
  MEM_FREE(normals);
  return texture;
}

// A companion image "<basename><suffix>" as a texture of the same name.
static RenderTexture* R_Skin_Companion(const SkinFrame* frame, const char* suffix, uint32_t flags) {
  char name[SKINFRAME_NAME_SIZE + 16];
  Text_Snprintf(name, sizeof(name), "%s%s", frame->basename, suffix);
  unsigned char* pixels = Image_LoadPixels(name, false, false, r_texture_convertsRGB_skin.integer != 0);
  if (!pixels) return nullptr;
  // Image_Width and Image_Height describe the latest image load, so they have to be used before
  // another image is read.
  RenderTexture* texture = R_Skin_Texture(frame, suffix, pixels, Image_Width, Image_Height, flags);
  MEM_FREE(pixels);
  return texture;
}

// Tries three sources in order: a ready \"_norm\" image, a \"_bump\" height image, then heights
// taken from the base pixels. The first image that loads ends the search. basepixels is null when
// the base came from a DDS file, and the last source then drops out.
static void R_Skin_LoadNormalMap(SkinFrame* frame, const unsigned char* basepixels, int basewidth, int baseheight) {
  uint32_t flags = R_Skin_Compress(frame->textureflags | TEXFLAG_ALPHA, gl_texturecompression_normal);
  char name[SKINFRAME_NAME_SIZE + 16];
  Text_Snprintf(name, sizeof(name), "%s_norm", frame->basename);
  // The sRGB argument stays false here and for the height image, because these pixels hold
  // directions or heights and a colour curve would bend them.
  if (unsigned char* pixels = Image_LoadPixels(name, false, false, false)) {
    frame->nmap = R_Skin_Texture(frame, "_nmap", pixels, Image_Width, Image_Height, flags);
    MEM_FREE(pixels);
    return;
  }
  if (r_shadow_bumpscale_bumpmap.value > 0) {
    Text_Snprintf(name, sizeof(name), "%s_bump", frame->basename);
    if (unsigned char* pixels = Image_LoadPixels(name, false, false, false)) {
      frame->nmap =
          R_Skin_NormalFromHeight(frame, pixels, Image_Width, Image_Height, r_shadow_bumpscale_bumpmap.value, flags);
      MEM_FREE(pixels);
      return;
    }
  }
  if (r_shadow_bumpscale_basetexture.value > 0 && basepixels)
    frame->nmap =
        R_Skin_NormalFromHeight(frame, basepixels, basewidth, baseheight, r_shadow_bumpscale_basetexture.value, flags);
}

SkinFrame* R_Skin_LoadExternal(const char* name, uint32_t textureflags, bool complain) {
  if (Sys_IsDedicated() || !name) return nullptr;
  // Looks without adding, so a name that has no image does not leave an empty record behind. A
  // frame with a base, loaded or dynamic, is returned without touching the disk.
  SkinFrame* frame = R_Skin_Find(name, textureflags, 0, 0, 0, false);
  if (frame && frame->base) return frame;

  RenderTexture* ddsbase = nullptr;
  int32_t ddsalpha = 0;
  float ddscolor[4] = {0, 0, 0, 0};
  unsigned char* pixels = nullptr;
  if (r_load_flags.dds_load) {
    char basename[SKINFRAME_NAME_SIZE];
    Image_DropImageExtension(name, basename, sizeof(basename));
    ddsbase = R_Skin_ReadDDS(basename, "", textureflags, &ddsalpha, ddscolor);
  }
  if (!ddsbase) {
    pixels = Image_LoadPixels(name, complain, true, r_texture_convertsRGB_skin.integer != 0);
    if (!pixels) return nullptr;
  }
  // Copied now because every companion image loaded below overwrites the globals. After a DDS base
  // there are no pixels and the two values go unused.
  int basewidth = Image_Width, baseheight = Image_Height;
  if (developer_loading.integer) Con_PrintFormat("loading skin \"%s\"\n", name);
  if (!frame) frame = R_Skin_Find(name, textureflags, 0, 0, 0, true);
  if (!frame) {
    if (pixels) MEM_FREE(pixels);
    if (ddsbase) R_FreeTexture(ddsbase);
    return nullptr;
  }
  // Empties what an earlier load left, since the steps below treat a null slot as still to be
  // filled.
  R_Skin_ClearSlots(frame);
  frame->hasalpha = 0;
  const uint32_t flags = frame->textureflags;

  if (ddsbase) {
    frame->base = ddsbase;
    frame->hasalpha = ddsalpha;
    memcpy(frame->avgcolor, ddscolor, sizeof(ddscolor));
    if (r_load_flags.fogmask && frame->hasalpha)
      frame->fog = R_Skin_ReadDDS(frame->basename, "_mask", flags | TEXFLAG_ALPHA);
  } else {
    // Only the image path has pixels in memory, so alpha, fog mask and average colour are worked
    // out here; a DDS base brings its alpha flag and average from the reader and its fog mask from
    // a file.
    frame->base =
        R_Skin_Texture(frame, "", pixels, basewidth, baseheight, R_Skin_Compress(flags, gl_texturecompression_color));
    int64_t count = int64_t{basewidth} * baseheight;
    if (flags & TEXFLAG_ALPHA) {
      frame->hasalpha = R_Skin_AnyAlpha(pixels, count);
      if (r_load_flags.fogmask && frame->hasalpha)
        frame->fog = R_Skin_FogMask(frame, "_mask", pixels, basewidth, baseheight,
                                    R_Skin_Compress(flags, gl_texturecompression_color));
    }
    R_Skin_AverageColor(pixels, basewidth, baseheight, frame->avgcolor);
    R_Skin_SaveDDS(frame, frame->base, "");
    R_Skin_SaveDDS(frame, frame->fog, "_mask");
  }

  // Ready-made DDS companions come first. Each slot that stays empty is then tried as an image
  // below, and a result from an image is offered for saving so that a later run can find it here.
  if (r_load_flags.dds_load) {
    if (r_load_flags.normalmap) frame->nmap = R_Skin_ReadDDS(frame->basename, "_norm", flags | TEXFLAG_ALPHA);
    frame->glow = R_Skin_ReadDDS(frame->basename, "_glow", flags);
    if (r_load_flags.gloss) frame->gloss = R_Skin_ReadDDS(frame->basename, "_gloss", flags);
    frame->pants = R_Skin_ReadDDS(frame->basename, "_pants", flags);
    frame->shirt = R_Skin_ReadDDS(frame->basename, "_shirt", flags);
    frame->reflect = R_Skin_ReadDDS(frame->basename, "_reflect", flags);
  }
  if (r_load_flags.normalmap && !frame->nmap) {
    R_Skin_LoadNormalMap(frame, pixels, basewidth, baseheight);
    R_Skin_SaveDDS(frame, frame->nmap, "_norm");
  }
  if (!frame->glow) {
    uint32_t glowflags = R_Skin_Compress(flags, gl_texturecompression_glow);
    frame->glow = R_Skin_Companion(frame, "_glow", glowflags);
    if (!frame->glow) {
      // A luma image stands in for a glow image, under the glow name.
      char luma[SKINFRAME_NAME_SIZE + 16];
      Text_Snprintf(luma, sizeof(luma), "%s_luma", frame->basename);
      if (unsigned char* image = Image_LoadPixels(luma, false, false, r_texture_convertsRGB_skin.integer != 0)) {
        frame->glow = R_Skin_Texture(frame, "_glow", image, Image_Width, Image_Height, glowflags);
        MEM_FREE(image);
      }
    }
    R_Skin_SaveDDS(frame, frame->glow, "_glow");
  }
  if (!frame->gloss && r_load_flags.gloss) {
    frame->gloss = R_Skin_Companion(frame, "_gloss", R_Skin_Compress(flags, gl_texturecompression_gloss));
    R_Skin_SaveDDS(frame, frame->gloss, "_gloss");
  }
  if (!frame->pants) {
    frame->pants = R_Skin_Companion(frame, "_pants", R_Skin_Compress(flags, gl_texturecompression_color));
    R_Skin_SaveDDS(frame, frame->pants, "_pants");
  }
  if (!frame->shirt) {
    frame->shirt = R_Skin_Companion(frame, "_shirt", R_Skin_Compress(flags, gl_texturecompression_color));
    R_Skin_SaveDDS(frame, frame->shirt, "_shirt");
  }
  if (!frame->reflect) {
    frame->reflect = R_Skin_Companion(frame, "_reflect", R_Skin_Compress(flags, gl_texturecompression_reflectmask));
    R_Skin_SaveDDS(frame, frame->reflect, "_reflect");
  }
  // Held until the end because the normal map may be built from the base pixels.
  if (pixels) MEM_FREE(pixels);
  return frame;
}

// Finds or adds the frame of a pixel block; none when it already has a base
// (returned through existing) or when there are no pixels.
static SkinFrame* R_Skin_BeginPixels(const char* name, uint32_t textureflags, const unsigned char* pixels, size_t bytes,
                                     int width, int height, SkinFrame** existing) {
  *existing = nullptr;
  // The CRC is part of the key, so changed pixels under the same name get a frame of their own
  // instead of the old texture.
  int crc = pixels ? Crc16_Block(pixels, bytes) : 0;
  SkinFrame* frame = R_Skin_Find(name, textureflags, width, height, crc, true);
  if (!frame) return nullptr;
  if (frame->base) {
    *existing = frame;
    return nullptr;
  }
  // Reached for a new or purged frame, and also for a palette skin whose base has not been built
  // yet.
  R_Skin_ClearSlots(frame);
  frame->hasalpha = 0;
  return pixels ? frame : nullptr;
}

static size_t R_Skin_PixelCount(int width, int height) {
  return width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
}

SkinFrame* R_Skin_LoadRGBA(const char* name, uint32_t textureflags, const unsigned char* bgra, int width, int height) {
  if (Sys_IsDedicated() || !name) return nullptr;
  size_t count = R_Skin_PixelCount(width, height);
  SkinFrame* existing;
  // A zero or negative size is passed on as null pixels. The result is then null unless the key
  // already has a base, and the loader returns whatever existing holds.
  SkinFrame* frame =
      R_Skin_BeginPixels(name, textureflags, count ? bgra : nullptr, count * 4, width, height, &existing);
  if (!frame) return existing;
  if (developer_loading.integer) Con_PrintFormat("loading 32bit skin \"%s\"\n", name);
  const uint32_t flags = frame->textureflags;
  if (r_load_flags.normalmap && r_shadow_bumpscale_basetexture.value > 0)
    frame->nmap = R_Skin_NormalFromHeight(frame, bgra, width, height, r_shadow_bumpscale_basetexture.value,
                                          flags | TEXFLAG_ALPHA);
  // One texture serves both slots, as no separate colour layers are split off.
  frame->base = frame->composite = R_Skin_Texture(frame, "", bgra, width, height, flags);
  if (flags & TEXFLAG_ALPHA) {
    frame->hasalpha = R_Skin_AnyAlpha(bgra, static_cast<int64_t>(count));
    if (r_load_flags.fogmask && frame->hasalpha) frame->fog = R_Skin_FogMask(frame, "_fog", bgra, width, height, flags);
  }
  R_Skin_AverageColor(bgra, width, height, frame->avgcolor);
  return frame;
}

// Average colour of palette pixels, each through its 32-bit palette entry.
static void R_Skin_PaletteAverage(const unsigned char* pixels, int width, int height, const unsigned int* palette,
                                  float out[4]) {
  size_t count = R_Skin_PixelCount(width, height);
  auto* bgra = count ? static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, count * 4)) : nullptr;
  if (!bgra) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  Image_PaletteToBGRA(pixels, bgra, static_cast<int>(count), palette);
  R_Skin_AverageColor(bgra, width, height, out);
  MEM_FREE(bgra);
}

// Creates no texture. It keeps a copy of the pixels and records in the qgenerate flags which
// textures can be made from them later, so a repeated call with the same key runs through again
// until the frame has a base.
SkinFrame* R_Skin_LoadPalette8(const char* name, uint32_t textureflags, bool colormapped, bool fullbrights,
                               const unsigned char* pixels, int width, int height) {
  if (Sys_IsDedicated() || !name) return nullptr;
  size_t count = R_Skin_PixelCount(width, height);
  SkinFrame* existing;
  SkinFrame* frame = R_Skin_BeginPixels(name, textureflags, count ? pixels : nullptr, count, width, height, &existing);
  if (!frame) return existing;
  if (developer_loading.integer) Con_PrintFormat("loading morvo skin \"%s\"\n", name);
  // A reload of the same key replaces the pixels an earlier call kept.
  if (frame->qpixels) MEM_FREE(frame->qpixels);
  // Allocated from the store's pool, as the copy must outlive this call; it is freed at a reload
  // or at shutdown.
  frame->qpixels = static_cast<unsigned char*>(MEM_ALLOC(r_skins.mempool, count));
  if (!frame->qpixels) return nullptr;
  memcpy(frame->qpixels, pixels, count);
  frame->qwidth = width;
  frame->qheight = height;
  unsigned char features = 0;
  // One pass collects the features of every palette index used, so a skin without pants or shirt
  // colours asks for no separate base even when colormapped is set.
  for (size_t i = 0; i < count; i++) features |= Palette_FeatureFlags[pixels[i]];
  frame->hasalpha = 0;
  frame->qhascolormapping = frame->qgeneratebase =
      colormapped && (features & (PALETTEFEATURE_PANTS | PALETTEFEATURE_SHIRT));
  frame->qgeneratecomposite = 1;
  frame->qgeneratenmap = r_shadow_bumpscale_basetexture.value > 0;
  frame->qgenerateglow = fullbrights && (features & PALETTEFEATURE_GLOW);
  R_Skin_PaletteAverage(pixels, width, height, Palette_Complete, frame->avgcolor);
  return frame;
}

SkinFrame* R_Skin_LoadEmbedded8bit(const char* name, uint32_t textureflags, const unsigned char* pixels, int width,
                                   int height, const unsigned int* palette, const unsigned int* alphapalette) {
  if (Sys_IsDedicated() || !name || !palette) return nullptr;
  size_t count = R_Skin_PixelCount(width, height);
  SkinFrame* existing;
  SkinFrame* frame = R_Skin_BeginPixels(name, textureflags, count ? pixels : nullptr, count, width, height, &existing);
  if (!frame) return existing;
  if (developer_loading.integer) Con_PrintFormat("loading embedded 8bit image \"%s\"\n", name);
  const uint32_t flags = frame->textureflags;
  frame->base = frame->composite =
      R_CreateTexture2D(r_skins.texturepool, frame->basename, width, height, pixels, TEXFMT_PALETTE, flags, palette);
  if (flags & TEXFLAG_ALPHA) {
    // Reads the fourth byte of each used palette entry and stops at the first below 255; unused
    // transparent entries do not count.
    for (size_t i = 0; i < count && !frame->hasalpha; i++)
      frame->hasalpha = reinterpret_cast<const unsigned char*>(&palette[pixels[i]])[3] != 255;
    if (r_load_flags.fogmask && frame->hasalpha && alphapalette) {
      char fogname[SKINFRAME_NAME_SIZE + 8];
      Text_Snprintf(fogname, sizeof(fogname), "%s_fog", frame->basename);
      // Same indices through another palette: alphapalette turns the image into its fog mask
      // without a second pixel buffer.
      frame->fog =
          R_CreateTexture2D(r_skins.texturepool, fogname, width, height, pixels, TEXFMT_PALETTE, flags, alphapalette);
    }
  }
  R_Skin_PaletteAverage(pixels, width, height, palette, frame->avgcolor);
  return frame;
}

SkinFrame* R_Skin_LoadMissing() {
  if (Sys_IsDedicated()) return nullptr;
  // The fixed key makes all callers share one record. Its slots are left empty, and each call
  // draws a new random average colour between 0 and 1 with full alpha.
  SkinFrame* frame = R_Skin_Find("missing", TEXFLAG_NEAREST, 0, 0, 0, true);
  if (!frame) return nullptr;
  R_Skin_ClearSlots(frame);
  frame->hasalpha = 0;
  for (int i = 0; i < 3; i++) frame->avgcolor[i] = static_cast<float>(static_cast<double>(rand()) / RAND_MAX);
  frame->avgcolor[3] = 1;
  return frame;
}
