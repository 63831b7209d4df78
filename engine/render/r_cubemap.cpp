// The cube-map cache: each base name is looked up case-blind, loaded from
// the first suffix set that has any side, and kept (a failed name keeps no
// texture, so it is never tried again) until the renderer stops.
#include "render/r_cubemap.h"
#include <cstring>
#include <strings.h>
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/image.h"
#include "render/r_textures.h"
#include "render/render_local.h"

namespace {

struct CubeMapEntry {
  char name[CUBEMAP_NAME_SIZE];
  RenderTexture* texture;
};

CubeMapEntry cubemaps[CUBEMAP_MAX];
int cubemap_count;

// One side of a set: its file suffix and how its picture turns into the side.
struct CubeSide {
  const char* suffix;
  bool flipx, flipy, transpose;
};

// Sides +x, -x, +y, -y, +z, -z of each naming scheme, tried in this order.
constexpr int CUBE_SETS = 3;
constexpr CubeSide cube_sides[CUBE_SETS][6] = {
    {{"px", 0, 0, 0}, {"nx", 0, 0, 0}, {"py", 0, 0, 0}, {"ny", 0, 0, 0}, {"pz", 0, 0, 0}, {"nz", 0, 0, 0}},
    {{"posx", 0, 0, 0}, {"negx", 0, 0, 0}, {"posy", 0, 0, 0}, {"negy", 0, 0, 0}, {"posz", 0, 0, 0}, {"negz", 0, 0, 0}},
    {{"rt", 1, 0, 1}, {"lf", 0, 1, 1}, {"ft", 1, 1, 0}, {"bk", 0, 0, 0}, {"up", 1, 0, 1}, {"dn", 1, 0, 1}},
};

RenderTexture* WhiteCube() { return r_texture_whitecube; }

// Copies the usable sides of one set into a fresh buffer; null when none of
// them loads. size receives the side length.
unsigned char* LoadSet(const char* name, const CubeSide* set, int* size) {
  static const int identity[4] = {0, 1, 2, 3};
  const bool tolinear = Cvar_ValueOf("r_texture_convertsRGB_cubemap") != 0;
  unsigned char* buffer = nullptr;
  int s = 0;
  for (int k = 0; k < 6; k++) {
    char path[256];
    if (Text_Snprintf(path, sizeof(path), "%s%s", name, set[k].suffix) < 0) continue;
    unsigned char* image = Image_LoadPixels(path, false, false, tolinear);
    if (!image) continue;
    const int w = Image_Width, h = Image_Height;
    if (w != h || w <= 0 || (s && w != s)) {
      Con_PrintFormat("Cubemap image \"%s\" (%ix%i) is not square, OpenGL requires square cubemaps.\n", path, w, h);
      MEM_FREE(image);
      continue;
    }
    if (!buffer) {
      s = w;
      buffer = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, size_t{6} * static_cast<size_t>(s) * s * 4));
      if (!buffer) {
        MEM_FREE(image);
        return nullptr;
      }
    }
    Image_RemixChannels(buffer + static_cast<size_t>(k) * s * s * 4, image, s, s, set[k].flipx, set[k].flipy,
                        set[k].transpose, 4, 4, identity);
    MEM_FREE(image);
  }
  *size = s;
  return buffer;
}

void PrintTried(const char* name) {
  Con_DevPrintFormat("failed to load cubemap \"%s\"\n", name);
  if (!developer_loading.integer) return;
  Con_DevPrintText("(tried tried images ");
  for (int set = 0; set < CUBE_SETS; set++)
    for (int k = 0; k < 6; k++)
      Con_DevPrintFormat("%s\"%s%s.tga\"", set || k ? ", " : "", name, cube_sides[set][k].suffix);
  Con_DevPrintText(" and was unable to find any of them).\n");
}

}  // namespace

RenderTexture* R_CubeMap_Load(const char* name) {
  // Names come from maps, shaders and light files: the same check the file
  // layer applies, once for the base name, before any side is asked for.
  if (FS_ClassifyPath(name, false)) {
    Con_PrintFormat("cubemap name \"%s\" refused\n", name ? name : "");
    return nullptr;
  }
  unsigned char* buffer = nullptr;
  int size = 0;
  for (int set = 0; set < CUBE_SETS && !buffer; set++) buffer = LoadSet(name, cube_sides[set], &size);
  if (!buffer) {
    PrintTried(name);
    return nullptr;
  }
  if (developer_loading.integer) Con_DevPrintFormat("loading cubemap \"%s\"\n", name);
  unsigned int flags = TEXFLAG_LINEAR | (gl_texturecompression_lightcubemaps.integer ? TEXFLAG_COMPRESS : 0u);
  RenderTexture* texture = R_CreateTextureCube(r_main_texturepool, name, size, buffer, TEXFMT_BGRA, flags, nullptr);
  MEM_FREE(buffer);
  return texture;
}

RenderTexture* R_CubeMap_Get(const char* name) {
  if (!name) return WhiteCube();
  // Entries hold names cut to 63 characters: a longer name is looked up cut.
  char cut[CUBEMAP_NAME_SIZE];
  Text_Snprintf(cut, sizeof(cut), "%s", name);
  for (int i = 0; i < cubemap_count; i++)
    if (!strcasecmp(cubemaps[i].name, cut)) return cubemaps[i].texture ? cubemaps[i].texture : WhiteCube();
  if (cubemap_count >= CUBEMAP_MAX) return WhiteCube();
  CubeMapEntry* entry = &cubemaps[cubemap_count++];
  memcpy(entry->name, cut, sizeof(cut));
  entry->texture = R_CubeMap_Load(entry->name);
  return entry->texture ? entry->texture : WhiteCube();
}

void R_CubeMap_Unload() {
  for (int i = 0; i < cubemap_count; i++) {
    if (developer_loading.integer) Con_DevPrintFormat("unloading cubemap \"%s\"\n", cubemaps[i].name);
    if (cubemaps[i].texture) R_FreeTexture(cubemaps[i].texture);
    cubemaps[i].texture = nullptr;
  }
  cubemap_count = 0;
}
