// The sprite loaders: KVSP files (versions 1, 2 and 32) that carry their
// pixels, and KVS2 files that name one image file per frame. Both build the
// frame scenes, the extents of every image, one texture per image and the
// bounds. KVSP files carry no sizes, so frames are walked and checked
// against the file before any pixel is read.
#include <cmath>
#include <cstring>
#include <vector>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/host.h"
#include "host/image.h"
#include "host/palette.h"
#include "model/model_animated.h"
#include "model/model_bounds.h"
#include "model/model_texture.h"
#include "render/r_effects.h"
#include "render/render.h"

// Turns a sprite file already held in memory into a filled Model. Mod_KVSP_Load and Mod_KVS2_Load
// each set the model's callbacks, check the version and read the header; the first then hands over
// to SharedSetup, which has CountImages measure the frames before allocating, while the second
// sizes everything from its frame count. Scenes, extents and textures are tied by index: a scene
// holds the number of its first image, which selects both a SpriteFrame and a ModelTexture.
// Extents and bounds are also built on a dedicated server, where no image is loaded.
Cvar r_mipsprites = {CVAR_SAVE, "r_mipsprites", "1",
                     "mipmaps sprites so they render faster in the distance and do not display noise artifacts"};
Cvar r_picmipsprites = {CVAR_SAVE, "r_picmipsprites", "1",
                        "make gl_picmip affect sprites too (saves some graphics memory in sprite heavy games)"};
Cvar r_labelsprites_scale = {CVAR_SAVE, "r_labelsprites_scale", "1",
                             "global scale to apply to label sprites before conversion to HUD coordinates"};
Cvar r_labelsprites_roundtopixels = {CVAR_SAVE, "r_labelsprites_roundtopixels", "1",
                                     "try to make label sprites sharper by rounding their size to 0.5x or 1x and by "
                                     "rounding their position to whole pixels if possible"};

void Mod_InitSprites() {
  Cvar_RegisterVariable(&r_mipsprites);
  Cvar_RegisterVariable(&r_picmipsprites);
  Cvar_RegisterVariable(&r_labelsprites_scale);
  Cvar_RegisterVariable(&r_labelsprites_roundtopixels);
}

// The 810 bytes are the 42 before the version 2 palette plus 256 colours of 3 bytes. A KVS2 frame
// is four 32-bit numbers followed by 64 bytes of image name.
enum : int { KVSP_HEADER1_SIZE = 36, KVSP_HEADER2_SIZE = 810, KVS2_HEADER_SIZE = 12, KVS2_FRAME_SIZE = 80 };

static int32_t Long(const unsigned char* p) { return Bytes_LittleLong(p); }

// The settings are read while a sprite loads, so changing one later does not alter the flags
// already passed for loaded sprites.
static int SpriteTextureFlags(int base) {
  return base | (r_mipsprites.integer ? TEXF_MIPMAP : 0) | (r_picmipsprites.integer ? TEXF_PICMIP : 0);
}

// A '!' anywhere in the model's name makes the sprite lit. The size limit ends the scan even if
// the name fills its array without a terminator.
static bool SpriteIsLit(const Model* model) {
  for (int i = 0; i < MODEL_NAME_SIZE && model->name[i]; i++)
    if (model->name[i] == '!') return true;
  return false;
}

static void SetSpriteSlots(Model* model, const char* format) {
  // The renderer's sprite code draws it; a sprite has no poses, traces or contents.
  model->format_name = format;
  model->type = MODEL_SPRITE;
  model->Render = R_QueueSprite;
  model->PoseVertices = nullptr;
  model->TraceMovingBox = nullptr;
  model->TraceMovingLine = nullptr;
  model->TraceMovingPoint = nullptr;
  model->ContentsAtPoint = nullptr;
}

// Clears the whole record first, so fields not set here are zero. The base and current flags start
// out equal.
static void FillSpriteTexture(ModelTexture* texture, SkinFrame* frame, bool lit, bool additive) {
  memset(texture, 0, sizeof(*texture));
  uint32_t flags;
  if (additive) {
    // Being lit only drops bit 0x20, here and in the two cases below: 0x5064 becomes 0x5044,
    // 0x5062 becomes 0x5042 and 0x60 becomes 0x40. Additive is tested first, so it holds whether
    // or not the image has alpha; a null frame ends in the last case.
    flags = lit ? 0x5044 : 0x5064;
    texture->supercontents = 0x1;
  } else if (frame && frame->hasalpha) {
    flags = lit ? 0x5042 : 0x5062;
    texture->supercontents = 0x1;
  } else {
    flags = lit ? 0x40 : 0x60;
    texture->supercontents = 0x1001;
  }
  texture->basematerialflags = texture->currentmaterialflags = flags;
  texture->skinframe_count = 1;
  texture->skinframes[0] = texture->currentskinframe = frame;
  texture->offsetscale = texture->specularscalemod = texture->specularpowermod = 1;
}

// Squared distance from the origin to the farthest corner. Left -16, right 16, up 16 and down -16
// give 256 + 256 = 512, and SetSpriteBounds takes the root, about 22.6, once for the largest
// image.
static double RadiusCandidate(const SpriteFrame& f) {
  float across = std::fmax(f.left * f.left, f.right * f.right), along = std::fmax(f.up * f.up, f.down * f.down);
  return std::trunc(static_cast<double>(across)) + std::trunc(static_cast<double>(along));
}

static void SetSpriteBounds(Model* model, double largest) {
  float radius = static_cast<float>(std::sqrt(largest));
  for (int c = 0; c < 3; c++) {
    // One cube around the origin serves the plain, yaw and rotated boxes, because the radius
    // reaches the farthest corner whichever way the sprite is turned.
    model->box_mins[c] = model->yaw_box_mins[c] = model->rotated_box_mins[c] = -radius;
    model->box_maxs[c] = model->yaw_box_maxs[c] = model->rotated_box_maxs[c] = radius;
  }
  model->radius = radius;
  model->radius_squared = radius * radius;
}

// A single frame still animates when it is a group of two or more images. The null test matters
// because SharedSetup can return without scenes while frame_count is already set.
static void SetAnimated(Model* model) {
  model->is_animated = model->frame_count > 1 ||
                       (model->frame_count == 1 && model->frame_scenes && model->frame_scenes[0].framecount >= 2);
}

// Walks the frames once; false when a frame, group or image does not fit.
static bool CountImages(const Model* model, const FileBounds& file, const unsigned char* start, int64_t at,
                        int version, int64_t* images) {
  int64_t pixelsize = version == 32 ? 4 : 1;
  *images = 0;
  for (int i = 0; i < model->frame_count; i++) {
    if (!Mod_SectionInFile(file, at, 1, 4)) return false;
    int64_t count = 1;
    // A nonzero kind marks a group: an image count, then one 4-byte interval per image. A group of
    // 3 thus takes 4 + 4 + 12 = 20 bytes before its first image, and SharedSetup must step over
    // the same amount.
    if (Long(start + at) != 0) {
      if (!Mod_SectionInFile(file, at + 4, 1, 4)) return false;
      count = Long(start + at + 4);
      if (count < 1 || !Mod_SectionInFile(file, at + 8, count, 4)) return false;
      at += 4 + count * 4;
    }
    at += 4;
    for (int64_t j = 0; j < count; j++) {
      if (!Mod_SectionInFile(file, at, 1, 16)) return false;
      // Sizes are widened to 64 bits so that w * h cannot overflow before it is checked. An 8 by 4
      // image takes 16 + 32 bytes, or 16 + 128 in version 32. Zero sizes pass here and get the
      // placeholder image later.
      int64_t w = Long(start + at + 8), h = Long(start + at + 12);
      if (w < 0 || h < 0 || !Mod_SectionInFile(file, at + 16, w * h, pixelsize)) return false;
      at += 16 + w * h * pixelsize;
    }
    *images += count;
  }
  return true;
}

static void SharedSetup(Model* model, const FileBounds& file, const unsigned char* start, int64_t at, int version,
                        const unsigned int* palette, bool additive) {
  // Images found as separate files get bit 0x200 on top of the flags used for pixels stored in the
  // sprite.
  int fileflags = SpriteTextureFlags(0x221), pixelflags = SpriteTextureFlags(0x21);
  if (model->frame_count < 1) {
    Host_RaiseError("Mod_Sprite_SharedSetup: Invalid # of frames: %d", model->frame_count);
    return;
  }
  bool lit = SpriteIsLit(model);
  int64_t images = 0;
  // This must come before the allocations and the main loop: it supplies the image total, and the
  // loop reads counts, sizes and pixels without checking them against the file again.
  if (!CountImages(model, file, start, at, version, &images)) {
    Host_RaiseError("Mod_Sprite_SharedSetup: %s has frames that do not fit the file", model->name);
    return;
  }
  MemPool* pool = model->memory_pool;
  // Scenes are counted per frame, extents and textures per image, since a group has several images
  // in one scene.
  model->frame_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * model->frame_count));
  SpriteFrame* frames = static_cast<SpriteFrame*>(MEM_ALLOC(pool, sizeof(SpriteFrame) * images));
  model->textures = static_cast<ModelTexture*>(MEM_ALLOC(pool, sizeof(ModelTexture) * images));
  if (!model->frame_scenes || !frames || !model->textures) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    // Pointers that did succeed are cleared too, so the model is not left with scenes but no
    // textures.
    model->frame_scenes = nullptr;
    model->textures = nullptr;
    return;
  }
  model->sprite_frames = frames;
  model->textures_per_skin = 1;
  model->texture_count = static_cast<int32_t>(images);

  int64_t pixelsize = version == 32 ? 4 : 1;
  int running = 0;
  double largest = 0;
  for (int i = 0; i < model->frame_count; i++) {
    int32_t kind = Long(start + at);
    at += 4;
    int count = 1;
    float rate = 10;
    if (kind != 0) {
      count = Long(start + at);
      float interval = Bytes_LittleFloat(start + at + 4);
      // Written as a negated comparison so that NaN is rejected along with zero, negative and tiny
      // values; the rate therefore stays at about 100 or below.
      if (!(interval >= 0.01f)) {
        Host_RaiseError("Mod_Sprite_SharedSetup: invalid interval");
        return;
      }
      // The first interval sets the rate of the whole group: 0.05 gives 20 images a second. Later
      // intervals are skipped, and a single frame keeps the default of 10.
      rate = 1.0f / interval;
      at += 4 + int64_t(count) * 4;
    }
    AnimScene* scene = &model->frame_scenes[i];
    Text_Snprintf(scene->name, sizeof(scene->name), "frame %i", i);
    // A single frame, a group of 3 and another single frame start at images 0, 1 and 4, five
    // images in all.
    scene->firstframe = running;
    scene->framecount = count;
    scene->loop = 1;
    scene->framerate = rate;
    for (int j = 0; j < count; j++) {
      int k = running + j;
      int32_t ox = Long(start + at), oy = Long(start + at + 4), w = Long(start + at + 8), h = Long(start + at + 12);
      const unsigned char* pixels = start + at + 16;
      SpriteFrame& f = frames[k];
      // The file gives the top left corner relative to the origin, with up positive. Origin (-16,
      // 16) and size 32 by 32 give up 16, down -16, left -16 and right 16. The sums are done in 64
      // bits because the corner can lie near the 32-bit limits.
      f.up = static_cast<float>(oy);
      f.down = static_cast<float>(int64_t(oy) - h);
      f.left = static_cast<float>(ox);
      f.right = static_cast<float>(int64_t(ox) + w);
      largest = std::fmax(largest, RadiusCandidate(f));
      // The offset moves on before the dedicated server test, or the next image would be read from
      // the wrong place; pixels already points at this image's data.
      at += 16 + int64_t(w) * h * pixelsize;
      if (Sys_IsDedicated()) continue;
      SkinFrame* skin = nullptr;
      if (w < 1 || h < 1) {
        skin = R_Skin_LoadMissing();
      } else {
        char name[128];
        // The second image of the third frame, when that frame is a group, is named with _2_1; a
        // single image there gets just _2.
        if (count == 1)
          Text_Snprintf(name, sizeof(name), "%s_%i", model->name, i);
        else
          Text_Snprintf(name, sizeof(name), "%s_%i_%i", model->name, i, j);
        // An external image of that name replaces the stored pixels, which are converted only when
        // none is found.
        skin = R_Skin_LoadExternal(name, fileflags, false);
        if (!skin) {
          size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
          std::vector<unsigned char> bgra(n * 4);
          if (version == 32) {
            for (size_t p = 0; p < n; p++) {
              // Stored pixels are in red, green, blue, alpha order, so red and blue change places.
              bgra[p * 4 + 0] = pixels[p * 4 + 2];
              bgra[p * 4 + 1] = pixels[p * 4 + 1];
              bgra[p * 4 + 2] = pixels[p * 4 + 0];
              bgra[p * 4 + 3] = pixels[p * 4 + 3];
            }
          } else {
            // Version 1 passes no palette and falls back to the built-in one.
            Image_PaletteToBGRA(pixels, bgra.data(), static_cast<int>(n), palette ? palette : Palette_Transparent);
          }
          skin = R_Skin_LoadRGBA(name, pixelflags, bgra.data(), w, h);
          if (!skin) skin = R_Skin_LoadMissing();
        }
      }
      FillSpriteTexture(&model->textures[k], skin, lit, additive);
    }
    running += count;
  }
  SetSpriteBounds(model, largest);
}

void Mod_KVSP_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  FileBounds file = {end - start};
  SetSpriteSlots(model, "SPR1");
  // A file under 8 bytes counts as version 0, so the version is not read past the end and the file
  // is refused below.
  int32_t version = file.size >= 8 ? Long(start + 4) : 0;
  if ((version == 1 || version == 32) && file.size >= KVSP_HEADER1_SIZE) {
    model->frame_count = Long(start + 24);
    model->sprite_type = Long(start + 8);
    model->sync_type = Long(start + 32);
    SharedSetup(model, file, start, KVSP_HEADER1_SIZE, version, nullptr, false);
  } else if (version == 2 && file.size >= KVSP_HEADER2_SIZE) {
    model->frame_count = Long(start + 28);
    model->sprite_type = Long(start + 8);
    model->sync_type = Long(start + 36);
    int32_t format = Long(start + 12);
    // Exactly 256 colours are required because the pixel data starts at a fixed offset behind a
    // full palette.
    int colours = static_cast<uint16_t>(Bytes_LittleShort(start + 40));
    if (colours != 256) {
      Host_RaiseError("Mod_KVSP_Load: unexpected number of palette colors %i (should be 256)", colours);
      return;
    }
    if (format < 0 || format > 3) {
      Host_RaiseError("Mod_KVSP_Load: unknown texFormat (%i, should be 0, 1, 2, or 3)", format);
      return;
    }
    unsigned int palette[256];
    const unsigned char* rgb = start + 42;
    for (int i = 0; i < 256; i++) {
      // In format 2 every entry takes the last colour and uses its own index as alpha, so pixel
      // value 128 is that colour at about half opacity. Other formats start out opaque.
      int from = format == 2 ? 255 : i;
      unsigned char entry[4] = {rgb[from * 3 + 2], rgb[from * 3 + 1], rgb[from * 3],
                                static_cast<unsigned char>(format == 2 ? i : 255)};
      // Copying bytes keeps the blue, green, red, alpha order in memory on any byte order.
      memcpy(&palette[i], entry, 4);
    }
    // Format 3 makes index 255 fully transparent, while format 1 keeps its colours and is drawn
    // additively.
    if (format == 3) palette[255] = 0;
    SharedSetup(model, file, start, KVSP_HEADER2_SIZE, 2, palette, format == 1);
  } else if (version == 1 || version == 2 || version == 32) {
    Host_RaiseError("Mod_KVSP_Load: %s is too short for its header", model->name);
    return;
  } else {
    Host_RaiseError("Mod_KVSP_Load: %s has wrong version number (%i). Only %i (morvo), %i (HalfLife), and %i "
                    "(sprite32) supported", model->name, version, 1, 2, 32);
    return;
  }
  SetAnimated(model);
}

void Mod_KVS2_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  FileBounds file = {end - start};
  int fileflags = SpriteTextureFlags(0x221);
  SetSpriteSlots(model, "SPR2");
  int32_t version = file.size >= 8 ? Long(start + 4) : 0;
  if (version != 2) {
    Host_RaiseError("Mod_KVS2_Load: %s has wrong version number (%i should be 2 (morvo 2)", model->name, version);
    return;
  }
  int32_t frames = file.size >= KVS2_HEADER_SIZE ? Long(start + 8) : 0;
  if (frames < 1) {
    Host_RaiseError("Mod_KVS2_Load: Invalid # of frames: %d", frames);
    return;
  }
  // The frames have a fixed size, so this one test covers each record read in both loops below.
  if (!Mod_SectionInFile(file, KVS2_HEADER_SIZE, frames, KVS2_FRAME_SIZE)) {
    Host_RaiseError("Mod_KVS2_Load: %s has frames that do not fit the file", model->name);
    return;
  }
  model->frame_count = frames;
  model->sprite_type = 2;
  model->sync_type = 0;
  bool lit = SpriteIsLit(model);
  MemPool* pool = model->memory_pool;
  model->frame_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * frames));
  SpriteFrame* extents = static_cast<SpriteFrame*>(MEM_ALLOC(pool, sizeof(SpriteFrame) * frames));
  model->textures = static_cast<ModelTexture*>(MEM_ALLOC(pool, sizeof(ModelTexture) * frames));
  if (!model->frame_scenes || !extents || !model->textures) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    model->frame_scenes = nullptr;
    model->textures = nullptr;
    return;
  }
  model->sprite_frames = extents;
  model->textures_per_skin = 1;
  model->texture_count = frames;
  double largest = 0;
  for (int i = 0; i < frames; i++) {
    const unsigned char* frame = start + KVS2_HEADER_SIZE + int64_t(i) * KVS2_FRAME_SIZE;
    int64_t w = Long(frame), h = Long(frame + 4), ox = Long(frame + 8), oy = Long(frame + 12);
    AnimScene* scene = &model->frame_scenes[i];
    Text_Snprintf(scene->name, sizeof(scene->name), "frame %i", i);
    scene->firstframe = i;
    scene->framecount = 1;
    scene->loop = 1;
    scene->framerate = 10;
    // Here the origin is measured from the image's left edge, hence the negated ox, unlike in
    // SharedSetup. Size 64 by 32 with origin (32, 16) gives left -32, right 32, up 16 and down
    // -16.
    extents[i] = {static_cast<float>(oy), static_cast<float>(oy - h), static_cast<float>(-ox),
                  static_cast<float>(w - ox)};
    largest = std::fmax(largest, RadiusCandidate(extents[i]));
  }
  SetSpriteBounds(model, largest);
  if (!Sys_IsDedicated()) {
    for (int i = 0; i < frames; i++) {
      const unsigned char* frame = start + KVS2_HEADER_SIZE + int64_t(i) * KVS2_FRAME_SIZE;
      // A name may fill all 64 bytes without a terminator, so the copy has room for one more.
      char name[65];
      size_t length = 0;
      while (length < 64 && frame[16 + length]) length++;
      memcpy(name, frame + 16, length);
      name[length] = 0;
      // A name that fails the check never reaches the loader and is reported and replaced like an
      // image that did not load.
      SkinFrame* skin = Mod_ImageNameIsSafe(name) ? R_Skin_LoadExternal(name, fileflags, false) : nullptr;
      if (!skin) {
        Con_PrintFormat("Mod_KVS2_Load: failed to load %s", name);
        skin = R_Skin_LoadMissing();
      }
      FillSpriteTexture(&model->textures[i], skin, lit, false);
    }
  }
  SetAnimated(model);
}
