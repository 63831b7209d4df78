// Lightmaps of third-generation maps: from the lightmap lump or from the
// image files beside the map, whether every second one is a direction map,
// and how many of them share one merged texture.
#include <cstring>
#include <vector>
#include "core/bytes.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/image.h"
#include "model/bsp3_local.h"
#include "model/model_texture.h"
#include "render/render.h"

// Turns a map's lightmaps into textures, taking them from the lump or, when that is empty, from
// numbered image files. Both sources become one list of texel pointers with a common stride. The
// list is then judged for direction maps, which sets how many real lightmaps there are, and that
// number decides how many share a texture. The order matters, since MergePower and
// Bsp3_MergedTextureSlots rely on results stored in the model by the steps before them. Finally
// each lightmap is converted to one pixel layout and either becomes a texture or is copied into
// its slot of a merged one.
enum : int { MAX_LIGHTMAPS = 10000 };
constexpr int TEXF_LINEAR = 0x80, TEXF_ALLOWUPDATES = 0x2000;
// Merged textures are filled piecewise unless the driver compresses them.
constexpr int MergedTextureFlags(bool compress) { return TEXF_LINEAR | (compress ? int{TEXF_COMPRESS} : TEXF_ALLOWUPDATES); }

// One lightmap's texels as read: stride 3 (red, green, blue) or 4 (blue,
// green, red, alpha).
struct LightmapSource {
  // Not owned: points into the lump or into an image that Bsp3_LoadLightmaps frees at its end.
  const unsigned char* texels;
};

// Looks at the first three bytes of each texel only, so the alpha of a 4-byte texel does not
// count.
static bool IsBlack(const unsigned char* texels, int count, int stride) {
  for (int i = 0; i < count; i++)
    if (texels[i * stride] || texels[i * stride + 1] || texels[i * stride + 2]) return false;
  return true;
}

// Decides whether lightmaps come in pairs, light first and direction second. An even count
// suggests it, and the faces can disprove it. A setting already made on the model is left alone.
static void DetectDeluxemaps(Model* model, int count, Bsp3Lump faces, const unsigned char* second, int stride) {
  if (model->deluxe_mapping) return;
  model->deluxe_mapping = !(count & 1);
  model->deluxe_mapping_model_space = 1;
  if (model->deluxe_mapping) {
    int64_t highest = 0;
    for (int32_t off = 0; off + BSP3_FACE_SIZE <= faces.length; off += BSP3_FACE_SIZE) {
      int32_t n = Bytes_LittleLong(faces.data + off + 28);
      // A negative number means the face has no lightmap, so it proves nothing either way.
      if (n < 0) continue;
      // In a paired set faces name only even lightmaps, each with a partner after it. With 4
      // lightmaps, 0 and 2 pass, while 1 is odd and 4 has no partner.
      if ((n & 1) || int64_t{n} + 1 >= count) {
        model->deluxe_mapping = 0;
        break;
      }
      if (int64_t{n} + 1 > highest) highest = int64_t{n} + 1;
    }
    // A highest of 1 means the faces use lightmap 0 alone. If the second lightmap is then all
    // black it holds no directions, and the even count was a coincidence.
    if (model->deluxe_mapping && highest == 1 && count > 1 &&
        IsBlack(second, model->lightmap_size * model->lightmap_size, stride))
      model->deluxe_mapping = 0;
  }
  if (developer.integer) Con_DevPrintFormat("%s is %sdeluxemapped\n", model->name, model->deluxe_mapping ? "" : "not ");
}

// Returns p, where a merged texture holds up to 2^p by 2^p lightmaps, or 0 for no merging. The
// limit counts doublings from 128, so a limit of 4 allows an edge of 2048. Within that and the
// driver's maximum, p grows until 4^p slots hold all the real lightmaps: 10 lightmaps of size 128
// go from 4 slots to 16, giving p = 2.
static int MergePower(const Model* model, int real) {
  int size = model->lightmap_size;
  int s = 0;
  while ((128 << s) < size) s++;
  int limit = mod_m3bsp_lightmapmergepower.integer;
  if (s >= limit || 2 * size > max_texture_size_2d || real <= 1) return 0;
  int p = 1;
  while (s + p + 1 <= limit && (int64_t{size} << (p + 1)) <= max_texture_size_2d &&
         (int64_t{1} << (2 * (p + 1))) < int64_t{4} * real)
    p++;
  return p;
}

// Gives the slots across and down in merged texture m, shrinking the last one to powers of two
// that still fit what remains. With p = 2 and 21 real lightmaps, texture 0 is 4 by 4 and texture
// 1, with 5 left, is 4 by 2. The merge power, the pairing and the lightmap count must be stored in
// the model first.
void Bsp3_MergedTextureSlots(const Model* model, int m, int* across, int* down) {
  int p = model->lightmap_merge_power;
  int real = model->deluxe_mapping ? model->lightmap_count / 2 : model->lightmap_count;
  int64_t remaining = real - int64_t{m} * (int64_t{1} << (2 * p));
  int64_t row = int64_t{1} << p;
  int64_t w = 1, h = 1;
  while (w < remaining && w < row) w *= 2;
  // Rows are added only once a row is full, so 3 remaining lightmaps give 4 by 1.
  if (w == row && remaining > w)
    while (w * h < remaining && h < row) h *= 2;
  *across = p ? static_cast<int>(w) : 1;
  *down = p ? static_cast<int>(h) : 1;
}

void Bsp3_LoadLightmaps(Model* model, Bsp3Lump lightmaps, Bsp3Lump faces) {
  // Set before the early returns, so the model has a usable size even when no lightmaps are
  // loaded.
  model->lightmap_size = 128;
  if (Sys_IsDedicated() || mod_m3bsp_nolightmaps.integer) return;
  std::vector<LightmapSource> sources;
  std::vector<unsigned char*> images;  // external files, freed at the end
  int stride;
  if (lightmaps.length) {
    if (developer_loading.integer) Con_PrintText("Using internal lightmaps\n");
    if (lightmaps.length % BSP3_LIGHTMAP_BYTES)
      Host_RaiseError("Mod_M3BSP_LoadLightmaps: funny lump size in %s", model->name);
    int count = lightmaps.length / BSP3_LIGHTMAP_BYTES;
    if (count > MAX_LIGHTMAPS) count = MAX_LIGHTMAPS;
    for (int i = 0; i < count; i++) sources.push_back({lightmaps.data + int64_t{i} * BSP3_LIGHTMAP_BYTES});
    stride = 3;
  } else {
    if (developer_loading.integer) Con_PrintText("Using external lightmaps\n");
    char stem[MODEL_NAME_SIZE], name[MODEL_NAME_SIZE + 16];
    FS_CopyWithoutExtension(model->name, stem, sizeof(stem));
    Text_Snprintf(name, sizeof(name), "%s/lm_%04d", stem, 0);
    unsigned char* first = Image_LoadPixels(name, false, false, false);
    if (!first) return;
    // The image size lives in globals that the next load overwrites, so the first side is kept for
    // comparing.
    int side = Image_Width;
    if (side <= 0 || static_cast<uint32_t>(side) != Math_CeilPowerOf2(static_cast<uint32_t>(side)) ||
        Image_Height != side) {
      Host_RaiseError("Mod_M3BSP_LoadLightmaps: invalid external lightmap size in %s", model->name);
      MEM_FREE(first);
      return;
    }
    model->lightmap_size = side;
    images.push_back(first);
    // Numbers must run without a gap: the first missing or wrongly sized file ends the list, and
    // those before it are kept.
    for (int i = 1; i < MAX_LIGHTMAPS; i++) {
      Text_Snprintf(name, sizeof(name), "%s/lm_%04d", stem, i);
      unsigned char* next = Image_LoadPixels(name, false, false, false);
      if (!next) break;
      if (Image_Width != side || Image_Height != side) {
        MEM_FREE(next);
        Con_PrintFormat(
            "Mod_M3BSP_LoadLightmaps: mismatched lightmap size in %s - external lightmap %s/lm_%04d does not match "
            "earlier ones\n",
            model->name, stem, i);
        break;
      }
      images.push_back(next);
    }
    for (unsigned char* image : images) sources.push_back({image});
    stride = 4;
  }
  int count = static_cast<int>(sources.size());
  int size = model->lightmap_size;
  model->lightmap_count = count;
  size_t texels = static_cast<size_t>(size) * static_cast<size_t>(size);
  unsigned char* buffer = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, texels * 4));
  if (count) DetectDeluxemaps(model, count, faces, count > 1 ? sources[1].texels : nullptr, stride);

  // With direction maps, 10 lightmaps are 5 real ones. The texture count is rounded up, so 21 real
  // ones at 16 to a texture need 2.
  int real = model->deluxe_mapping ? count / 2 : count;
  int p = MergePower(model, real);
  int64_t perTexture = int64_t{1} << (2 * p);
  model->lightmap_merge_power = p;
  model->lightmap_merge_row = 1 << p;
  model->lightmap_texture_count = static_cast<int32_t>((real + perTexture - 1) / perTexture);
  if (model->lightmap_texture_count) {
    size_t bytes = sizeof(RenderTexture*) * static_cast<size_t>(model->lightmap_texture_count);
    model->lightmap_textures = static_cast<RenderTexture**>(MEM_ALLOC(model->memory_pool, bytes));
    memset(model->lightmap_textures, 0, bytes);
    if (model->deluxe_mapping) {
      model->deluxemap_textures = static_cast<RenderTexture**>(MEM_ALLOC(model->memory_pool, bytes));
      memset(model->deluxemap_textures, 0, bytes);
    }
  }
  if (!model->texture_pool) model->texture_pool = R_NewTexturePool();
  // Marks textures already attempted. A null table entry cannot tell this, because creation may
  // yield no texture.
  std::vector<unsigned char> created(static_cast<size_t>(model->lightmap_texture_count), 0);
  for (int i = 0; i < count && model->lightmap_texture_count; i++) {
    const unsigned char* in = sources[static_cast<size_t>(i)].texels;
    for (size_t t = 0; t < texels; t++) {
      const unsigned char* texel = in + t * static_cast<size_t>(stride);
      unsigned char* out = buffer + 4 * t;
      // Lump texels are red first and image texels blue first; both leave here as blue, green, red
      // and opaque alpha.
      out[0] = stride == 3 ? texel[2] : texel[0];
      out[1] = texel[1];
      out[2] = stride == 3 ? texel[0] : texel[2];
      out[3] = 255;
    }
    // Both halves of a pair share one number k, and so the same texture index and slot. With pairs
    // and 4 to a texture, i = 11 is the direction map of k = 5, which goes to texture 1, slot 1.
    int k = model->deluxe_mapping ? i / 2 : i;
    bool direction = model->deluxe_mapping && (i & 1);
    int m = static_cast<int>(k / perTexture), slot = static_cast<int>(k % perTexture);
    // An odd count leaves a last lightmap without its direction map's place.
    if (m >= model->lightmap_texture_count) break;
    RenderTexture** table = direction ? model->deluxemap_textures : model->lightmap_textures;
    bool compress = direction ? gl_texturecompression_m3bspdeluxemaps.integer : gl_texturecompression_m3bsplightmaps.integer;
    char name[32];
    Text_Snprintf(name, sizeof(name), direction ? "deluxemap%04i" : "lightmap%04i", m);
    if (!p) {
      table[m] = R_CreateTexture2D(model->texture_pool, name, size, size, buffer, TEXFMT_BGRA,
                                   TEXF_LINEAR | (compress ? int{TEXF_COMPRESS} : 0), nullptr);
      continue;
    }
    int across, down;
    // Slots fill row by row: with 4 across, slot 5 lies in column 1 of row 1, so a 128 lightmap
    // starts at (128, 128).
    Bsp3_MergedTextureSlots(model, m, &across, &down);
    if (!created[static_cast<size_t>(m)]) {
      created[static_cast<size_t>(m)] = 1;
      int64_t remaining = real - int64_t{m} * perTexture;
      int used = static_cast<int>(remaining < int64_t{across} * down ? remaining : int64_t{across} * down);
      if (developer_loading.integer)
        Con_PrintFormat("lightmap merge texture #%i is %ix%i (%i of %i used)\n", m, size * across, size * down, used,
                        across * down);
      int lmflags = MergedTextureFlags(gl_texturecompression_m3bsplightmaps.integer);
      Text_Snprintf(name, sizeof(name), "lightmap%04i", m);
      model->lightmap_textures[m] = R_CreateTexture2D(model->texture_pool, name, size * across, size * down, nullptr,
                                                      TEXFMT_BGRA, lmflags, nullptr);
      // Made along with the light texture and at the same size, so the direction map that follows
      // finds its texture ready and one slot position serves both.
      if (model->deluxe_mapping) {
        int dmflags = MergedTextureFlags(gl_texturecompression_m3bspdeluxemaps.integer);
        Text_Snprintf(name, sizeof(name), "deluxemap%04i", m);
        model->deluxemap_textures[m] = R_CreateTexture2D(model->texture_pool, name, size * across, size * down,
                                                         nullptr, TEXFMT_BGRA, dmflags, nullptr);
      }
    }
    // No texture on a dedicated server or before video starts.
    if (table[m]) R_UpdateTexture(table[m], buffer, (slot % across) * size, (slot / across) * size, size, size);
  }
  MEM_FREE(buffer);
  for (unsigned char* image : images) MEM_FREE(image);
}
