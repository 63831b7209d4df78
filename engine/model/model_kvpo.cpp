// The KVPO (first-generation alias) loader: one fixed scale for all frames,
// palette skins and skin groups embedded in the file, seam vertices split
// into a back-side copy, frame groups, and extra skins found as image files
// beside the model. The format carries no sizes, so every section is walked
// and checked against the file before anything is read from it.
#include <cstring>
#include <vector>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_bounds.h"
#include "model/model_fields.h"
#include "model/model_texture.h"
#include "render/render.h"

// Turns an alias model held in memory into render arrays in two passes. Mod_MDL_Load first moves a
// Walk over skins, texture coordinates, triangles and frames, noting where each section begins;
// the second pass reads from those offsets without further bounds tests, so a change to a record's
// layout has to be made in both. Seam splitting and renumbering settle the final vertices before
// the arrays are allocated. Skins come last: skin files win, otherwise LoadEmbeddedSkins reads the
// images the walk has measured.
enum : int { KVPO_HEADER_SIZE = 84, KVPO_TEXCOORD_SIZE = 12, KVPO_TRIANGLE_SIZE = 16, KVPO_FRAME_HEAD = 24 };

static int32_t Long(const unsigned char* p) { return Bytes_LittleLong(p); }

namespace {
// A cursor over the file that refuses every read past its end.
struct Walk {
  const unsigned char* start;
  FileBounds file;
  int64_t at;
  // After a successful Take the checked bytes lie behind the cursor, which is why the loader reads
  // them at walk.at minus their size. A refused section leaves the cursor where it was.
  bool Take(int64_t count, int64_t size) {
    if (!Mod_SectionInFile(file, at, count, size)) return false;
    at += count * size;
    return true;
  }
};
}  // namespace

// Turns seconds per frame into frames per second: 0.05 gives 20. Zero, negative, tiny and NaN
// intervals all fail the comparison and get the fixed rate 10, so the division is not reached with
// them.
static float RateFromInterval(const Model* model, float interval) {
  if (interval >= 0.01f) return 1.0f / interval;
  Con_PrintFormat("%s has an invalid interval %f, changing to 0.1\n", model->name, interval);
  return 10;
}

// Skins as stored in the file, then any "<model>_<n>" images after them.
static void LoadEmbeddedSkins(Model* model, const unsigned char* start, int64_t skinsat, int skins, int width,
                              int height, int images) {
  MemPool* pool = model->memory_pool;
  model->textures_per_skin = 1;
  model->texture_count = images;
  model->skin_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * (skins > 0 ? skins : 1)));
  model->textures = static_cast<ModelTexture*>(MEM_ALLOC(pool, sizeof(ModelTexture) * (images > 0 ? images : 1)));
  if (!model->skin_scenes || !model->textures) {
    model->skin_count = model->texture_count = 0;
    return;
  }
  int flags = Mod_SkinTextureFlags();
  int paletteflags = r_mipskins.integer ? 0x102 : 0x100;
  int64_t imagesize = int64_t(width) * height;
  int64_t at = skinsat;
  // Index of the current skin's first texture in the flat array. A single skin followed by a group
  // of three gives scenes starting at 0 and 1, and the next skin would start at 4.
  int first = 0;
  char name[MODEL_NAME_SIZE + 32] = "";
  for (int k = 0; k < skins; k++) {
    int32_t type = Long(start + at);
    at += 4;
    int count = 1;
    float rate = 10;
    // A nonzero type marks a group: a count, that many float intervals, then that many images.
    // Only the first interval sets the rate, and a group of 3 skips 4 + 12 bytes to reach its
    // first image.
    if (type != 0) {
      count = Long(start + at);
      rate = RateFromInterval(model, Bytes_LittleFloat(start + at + 4));
      at += 4 + int64_t(count) * 4;
    }
    Text_Snprintf(name, sizeof(name), "skin %i", k);
    Mod_SetScene(&model->skin_scenes[k], name, first, count, rate);
    // Stepping at in the loop header keeps the offset right when the body leaves early through
    // continue.
    for (int j = 0; j < count; j++, at += imagesize) {
      if (type == 0)
        Text_Snprintf(name, sizeof(name), "%s_%i", model->name, k);
      else
        Text_Snprintf(name, sizeof(name), "%s_%i_%i", model->name, k, j);
      ModelTexture* texture = &model->textures[first + j];
      if (Mod_TextureFromShader(texture, name, false, true, flags) || Sys_IsDedicated()) continue;
      SkinFrame* frame = R_Skin_LoadPalette8(name, paletteflags, true, r_fullbrights.integer != 0, start + at,
                                             width, height);
      Mod_TextureFromSkinFrame(texture, frame);
    }
    first += count;
  }
  model->skin_count = skins;

  // Extra skins as image files next to the model.
  for (;;) {
    char external[MODEL_NAME_SIZE + 32];
    // Numbering carries on from the current skin count, so with 2 stored skins the search starts
    // at number 2 and stops at the first number without an image.
    Text_Snprintf(external, sizeof(external), "%s_%i", model->name, model->skin_count);
    SkinFrame* frame = R_Skin_LoadExternal(external, flags, false);
    if (!frame) break;
    int skinsnow = model->skin_count, texturesnow = model->texture_count;
    AnimScene* scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * (skinsnow + 1)));
    ModelTexture* textures = static_cast<ModelTexture*>(MEM_ALLOC(pool, sizeof(ModelTexture) * (texturesnow + 1)));
    // Both new arrays must exist before the old ones are released; a failure here ends the search
    // with the skins gathered so far still in place.
    if (!scenes || !textures) break;
    memcpy(scenes, model->skin_scenes, sizeof(AnimScene) * skinsnow);
    memcpy(textures, model->textures, sizeof(ModelTexture) * texturesnow);
    MEM_FREE(model->skin_scenes);
    MEM_FREE(model->textures);
    model->skin_scenes = scenes;
    model->textures = textures;
    Mod_TextureFromSkinFrame(&textures[texturesnow], frame);
    Mod_SetScene(&scenes[skinsnow], skins > 0 ? name : "", texturesnow, 1, 10);
    model->skin_count++;
    model->texture_count++;
    // The textures moved: each names itself as its current frame again.
    for (int i = 0; i < model->texture_count; i++) textures[i].currentframe = &textures[i];
  }
}

void Mod_MDL_Load(Model* model, const unsigned char* start, const unsigned char* end) {
  Walk walk = {start, {end - start}, KVPO_HEADER_SIZE};
  if (walk.file.size < KVPO_HEADER_SIZE) {
    Host_RaiseError("%s is not a valid model", model->name);
    return;
  }
  int32_t version = Long(start + 4);
  if (version != 6) {
    Host_RaiseError("%s has wrong version number (%i should be %i)", model->name, version, 6);
    return;
  }
  MemPool* pool = model->memory_pool;
  model->format_name = "MDL";
  model->type = MODEL_ALIAS;
  model->surfaces = static_cast<ModelSurface*>(MEM_ALLOC(pool, sizeof(ModelSurface)));
  model->sorted_surfaces = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t)));
  if (!model->surfaces || !model->sorted_surfaces) return;
  model->sorted_surfaces[0] = 0;
  model->surface_count = model->all_surface_count = 1;

  // Header words and their largest accepted values. The comparison is unsigned, so a negative
  // count fails too: -1 becomes 4294967295. Later size arithmetic counts on these limits.
  struct {
    int offset;
    uint32_t limit;
  } checks[] = {{48, 65535}, {52, 65535}, {56, 65535}, {60, 65535}, {64, 65535}, {68, 65535}, {72, 1}};
  for (const auto& check : checks) {
    uint32_t value = static_cast<uint32_t>(Long(start + check.offset));
    if (value > check.limit) {
      Host_RaiseError("model %s has an invalid ##VALUE (%d exceeds %d - %d)", model->name, static_cast<int>(value),
                      0, static_cast<int>(check.limit) + 1);
      return;
    }
  }
  int skins = Long(start + 48), width = Long(start + 52), height = Long(start + 56), filevertices = Long(start + 60),
      triangles = Long(start + 64), frames = Long(start + 68);
  model->sync_type = Long(start + 72);
  if (triangles > 0 && filevertices == 0) {
    Host_RaiseError("%s has triangles but no vertices", model->name);
    return;
  }
  uint32_t flags = static_cast<uint32_t>(Long(start + 76));
  // Moves the low byte to the top, keeps the two middle bytes and drops the file's top byte:
  // 0x00000108 becomes 0x08000100.
  model->effect_flags = static_cast<int32_t>((flags << 24) | (flags & 0x00ffff00u));
  for (int c = 0; c < 3; c++) {
    model->fixed_frame_scale[c] = Bytes_LittleFloat(start + 8 + c * 4);
    model->fixed_frame_translate[c] = Bytes_LittleFloat(start + 20 + c * 4);
  }

  // Walk the skins and the frames once to count them and to see that they fit.
  int64_t imagesize = int64_t(width) * height, skinsat = walk.at, images = 0;
  for (int k = 0; k < skins; k++) {
    if (!walk.Take(1, 4)) return (void)Host_RaiseError("%s is not a valid model", model->name);
    int64_t count = 1;
    if (Long(start + walk.at - 4) != 0) {
      if (!walk.Take(1, 4)) return (void)Host_RaiseError("%s is not a valid model", model->name);
      count = Long(start + walk.at - 4);
      // An empty group is refused, because later code reads the first interval of each group and
      // would take image bytes for it.
      if (count < 1 || !walk.Take(count, 4)) return (void)Host_RaiseError("%s is not a valid model", model->name);
    }
    if (!walk.Take(count, imagesize)) return (void)Host_RaiseError("%s is not a valid model", model->name);
    images += count;
  }
  int64_t texcoordsat = walk.at;
  if (!walk.Take(filevertices, KVPO_TEXCOORD_SIZE)) return (void)Host_RaiseError("%s is not a valid model", model->name);
  int64_t trianglesat = walk.at;
  if (!walk.Take(triangles, KVPO_TRIANGLE_SIZE)) return (void)Host_RaiseError("%s is not a valid model", model->name);
  // One stored frame is 24 bytes of head and 4 bytes per file vertex, so 100 vertices make 424
  // bytes. singles counts stored frames, with group members counted one by one.
  int64_t framesat = walk.at, singlesize = KVPO_FRAME_HEAD + 4 * int64_t(filevertices), singles = 0;
  for (int f = 0; f < frames; f++) {
    if (!walk.Take(1, 4)) return (void)Host_RaiseError("%s is not a valid model", model->name);
    int64_t count = 1;
    if (Long(start + walk.at - 4) != 0) {
      // A frame group has 12 bytes ahead of its intervals, against 4 for a skin group; the count
      // is the first word of them.
      if (!walk.Take(1, 12)) return (void)Host_RaiseError("%s is not a valid model", model->name);
      count = Long(start + walk.at - 12);
      if (count < 1 || !walk.Take(count, 4)) return (void)Host_RaiseError("%s is not a valid model", model->name);
    }
    if (!walk.Take(count, singlesize)) return (void)Host_RaiseError("%s is not a valid model", model->name);
    singles += count;
  }
  // Posing reads frame 0 of every vertex.
  if (singles == 0 && filevertices > 0) {
    Host_RaiseError("%s has vertices but no frames", model->name);
    return;
  }
  // A seam can double the vertices; the frames must stay a sane size.
  if (singles * 2 * filevertices > MOD_MAX_VERTEX_FRAME_ENTRIES) {
    Con_PrintFormat("%s: too many vertex frames\n", model->name);
    return;
  }
  model->vertex_frame_count = model->pose_count = static_cast<int32_t>(singles);

  // Texture coordinates, with a back-side copy for every file vertex.
  int64_t candidates = 2 * int64_t(filevertices);
  std::vector<float> texcoords(static_cast<size_t>(candidates) * 2);
  std::vector<int32_t> onseam(static_cast<size_t>(filevertices));
  // A zero width or height passes the header check, so the divisor falls back to 1.
  float sw = width > 0 ? static_cast<float>(width) : 1.0f, sh = height > 0 ? static_cast<float>(height) : 1.0f;
  for (int64_t v = 0; v < filevertices; v++) {
    const unsigned char* st = start + texcoordsat + v * KVPO_TEXCOORD_SIZE;
    onseam[v] = Long(st);
    // The half moves the coordinate to the texel's centre: texel 31 of a 64-wide skin gives 31.5 /
    // 64 = 0.4921875, and its back-side copy, half a skin to the right, 0.9921875.
    float s = (Long(st + 4) + 0.5f) / sw, t = (Long(st + 8) + 0.5f) / sh;
    texcoords[v * 2] = s;
    texcoords[v * 2 + 1] = t;
    texcoords[(filevertices + v) * 2] = s + 0.5f;
    texcoords[(filevertices + v) * 2 + 1] = t;
  }

  std::vector<int32_t> elements(static_cast<size_t>(triangles) * 3);
  for (int64_t t = 0; t < triangles; t++)
    for (int k = 0; k < 3; k++) elements[t * 3 + k] = Long(start + trianglesat + t * KVPO_TRIANGLE_SIZE + 4 + k * 4);
  // The indexes come straight from the file, so the check runs before any of them is used to look
  // into onseam or renumber.
  Mod_ValidateElements(elements.data(), triangles, 0, filevertices, __FILE__, __LINE__);
  for (int64_t t = 0; t < triangles; t++) {
    // A nonzero first word leaves the triangle on the front coordinates. In the others, seam
    // corners move to the copy: with 100 file vertices, seam vertex 7 becomes candidate 107.
    if (Long(start + trianglesat + t * KVPO_TRIANGLE_SIZE) != 0) continue;
    for (int k = 0; k < 3; k++)
      if (onseam[elements[t * 3 + k]]) elements[t * 3 + k] += filevertices;
  }

  // Keep only the candidates some triangle uses.
  std::vector<int32_t> renumber(static_cast<size_t>(candidates), -1);
  // Entries pass through three states: -1 unused, 0 used, then the final index. If only candidates
  // 1 and 4 are used they become 0 and 1, so the order survives and unused copies take no room in
  // the frames.
  for (int32_t e : elements) renumber[e] = 0;
  int32_t vertices = 0;
  for (int64_t c = 0; c < candidates; c++)
    if (renumber[c] == 0) renumber[c] = vertices++;
  for (int32_t& e : elements) e = renumber[e];

  model->vertex_count = vertices;
  model->triangle_count = triangles;
  model->texcoords = static_cast<float*>(MEM_ALLOC(pool, sizeof(float) * 2 * (vertices > 0 ? vertices : 1)));
  model->elements32 = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t) * (elements.size() + 1)));
  model->triangle_neighbors = static_cast<int32_t*>(MEM_ALLOC(pool, sizeof(int32_t) * (elements.size() + 1)));
  model->elements16 = static_cast<uint16_t*>(MEM_ALLOC(pool, sizeof(uint16_t) * (elements.size() + 1)));
  model->frame_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * (frames > 0 ? frames : 1)));
  AliasVertex* frameverts =
      static_cast<AliasVertex*>(MEM_ALLOC(pool, sizeof(AliasVertex) * static_cast<size_t>(vertices * singles + 1)));
  if (!model->texcoords || !model->elements32 || !model->triangle_neighbors || !model->elements16 ||
      !model->frame_scenes || !frameverts) {
    Con_PrintFormat("%s: out of memory\n", model->name);
    model->vertex_count = model->triangle_count = 0;
    return;
  }
  for (int64_t c = 0; c < candidates; c++)
    if (renumber[c] >= 0) {
      model->texcoords[renumber[c] * 2] = texcoords[c * 2];
      model->texcoords[renumber[c] * 2 + 1] = texcoords[c * 2 + 1];
    }
  for (size_t i = 0; i < elements.size(); i++) {
    model->elements32[i] = elements[i];
    model->elements16[i] = static_cast<uint16_t>(elements[i]);
  }

  // Second pass over the frames: at retraces the walk from framesat and f is the running index of
  // the stored frame, so the steps here must match those of the walk exactly.
  int64_t at = framesat, f = 0;
  for (int i = 0; i < frames; i++) {
    int32_t type = Long(start + at);
    at += 4;
    int32_t count = 1;
    float rate = 10;
    if (type != 0) {
      count = Long(start + at);
      // at is on the count word here, so the first interval lies 12 bytes on, past the count and 8
      // bytes that are not read.
      rate = RateFromInterval(model, Bytes_LittleFloat(start + at + 12));
      at += 12 + int64_t(count) * 4;
    }
    char name[16];
    // The name fills the last 16 bytes of the 24-byte frame head. at already points at the first
    // stored frame, so a group takes the name of its first member.
    Mod_CopyFieldName(name, sizeof(name), start + at + 8, sizeof(name));
    Mod_SetScene(&model->frame_scenes[i], name, static_cast<int>(f), count, rate);
    for (int32_t j = 0; j < count; j++, f++, at += singlesize) {
      const unsigned char* verts = start + at + KVPO_FRAME_HEAD;
      for (int64_t v = 0; v < filevertices; v++) {
        // Both copies of a seam vertex take the same 4 bytes; they differ in texture coordinates
        // alone. An entry of -1 was dropped and has no slot.
        if (renumber[v] >= 0) memcpy(&frameverts[f * vertices + renumber[v]], verts + v * 4, 4);
        if (renumber[filevertices + v] >= 0) memcpy(&frameverts[f * vertices + renumber[filevertices + v]], verts + v * 4, 4);
      }
    }
  }
  model->frame_count = frames;
  model->alias_vertex_frames = frameverts;

  Mod_Alias_SetSlots(model, Mod_BlendVertexFramesKVPO);
  Mod_ComputeTriangleNeighbors(model->triangle_neighbors, model->elements32, triangles);
  Mod_Alias_CalculateBoundingBox();
  Mod_Alias_CompileFrameVectors();

  model->skin_count = skins;
  SkinFile* skinfiles = Mod_LoadSkinFiles();
  if (skinfiles) {
    // The count is read back after Mod_LoadSkinFiles rather than taken from the header, and the
    // images inside the file are not loaded on this path.
    int count = model->skin_count;
    model->skin_scenes = static_cast<AnimScene*>(MEM_ALLOC(pool, sizeof(AnimScene) * count));
    model->textures = static_cast<ModelTexture*>(MEM_ALLOC(pool, sizeof(ModelTexture) * count));
    model->textures_per_skin = 1;
    model->texture_count = model->textures ? count : 0;
    if (model->textures) Mod_SetupAliasSkins(model->textures, skinfiles, "default", "");
    Mod_FreeSkinFiles(skinfiles);
    for (int s = 0; model->skin_scenes && s < count; s++) Mod_SetScene(&model->skin_scenes[s], "", s, 1, 10);
  } else {
    LoadEmbeddedSkins(model, start, skinsat, skins, width, height, static_cast<int>(images));
  }

  ModelSurface* surface = &model->surfaces[0];
  memset(surface, 0, sizeof(*surface));
  surface->texture = model->texture_count > 0 ? model->textures : nullptr;
  surface->triangle_count = triangles;
  surface->vertex_count = vertices;
  Mod_Alias_SetAnimatedOrStatic(model);
}
