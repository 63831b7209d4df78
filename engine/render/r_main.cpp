// The renderer's main module "GL_Main": the feature switches of the render
// path, the small shared textures every other part binds, the new-map
// reading of the world's sky and fog keys, the fog reset, the view cache
// and the frame's screen and bloom texture sizes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "hud/screen.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_cubemap.h"
#include "render/r_postprocess.h"
#include "render/r_shadow_extras.h"
#include "render/r_surftexture.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "render/vid.h"

// Owns the renderer's shared textures and view-sized buffers from start to shutdown. R_Main_Start
// sets the path switches, creates r_main_texturepool and fills the shared pointers from it;
// R_Main_Shutdown releases the users of the pool, then the pool, then drops the pointers. Between
// those, R_View_ReserveCache sizes the visibility arrays in r_view.cache to the world, and
// R_Bloom_Prepare fits the textures in r_bloom_state to the view and settings. Both compare
// remembered sizes with wanted ones, so those sizes must be reset whenever the memory behind them
// goes away.
RenderTexture* r_texture_blanknormalmap;  // "blankbump"
RenderTexture* r_texture_white;           // "blankwhite"
RenderTexture* r_texture_blankgrey128;
RenderTexture* r_texture_black;  // "blankblack"
RenderTexture* r_texture_notexture;
RenderTexture* r_texture_whitecube;
RenderTexture* r_texture_normalizationcube;
RenderLoadFlags r_load_flags;
BloomState r_bloom_state;
TexturePool* r_main_texturepool;

// Only drops pointers and frees nothing; the textures belong to the pool.
static void R_Main_ForgetTextures() {
  r_texture_gammaramps = nullptr;
  r_texture_blanknormalmap = r_texture_white = r_texture_blankgrey128 = r_texture_black = nullptr;
  r_texture_notexture = r_texture_whitecube = r_texture_normalizationcube = nullptr;
}

static RenderTexture* R_Main_Blank(const char* name, unsigned char b, unsigned char g, unsigned char r,
                                   unsigned char a) {
  // The bytes are in blue, green, red, alpha order to match TEXFMT_BGRA.
  const unsigned char pixel[4] = {b, g, r, a};
  return R_CreateTexture2D(r_main_texturepool, name, 1, 1, pixel, TEXFMT_BGRA, TEXFLAG_PERSISTENT, nullptr);
}

void R_MakeCheckerTexture() {
  unsigned char pixels[16 * 16 * 4];
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      unsigned char* p = pixels + (y * 16 + x) * 4;
      p[0] = p[1] = p[2] = ((x ^ y) & 8) ? 128 : 64;  // grey 64 in the top-left and bottom-right squares
      p[3] = 255;
    }
  r_texture_notexture = R_CreateTexture2D(r_main_texturepool, "notexture", 16, 16, pixels, TEXFMT_BGRA,
                                          TEXFLAG_PERSISTENT | TEXFLAG_MIPMAP, nullptr);
}

static void R_Main_MakeCubeMaps() {
  unsigned char white[6 * 4];
  memset(white, 255, sizeof(white));
  r_texture_whitecube = R_CreateTextureCube(r_main_texturepool, "whitecube", 1, white, TEXFMT_BGRA,
                                            TEXFLAG_PERSISTENT | TEXFLAG_CLAMP, nullptr);
  unsigned char* pixels = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, 6 * 64 * 64 * 4));
  // Without the buffer the normalization cube stays null, while the white cube already exists.
  if (!pixels) return;
  for (int side = 0; side < 6; side++)
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) {
        // Maps texel centres to the face's -1 to 1 range: x = 0 gives -0.984375 and x = 63 gives
        // 0.984375.
        float s = (x + 0.5f) / 32 - 1, t = (y + 0.5f) / 32 - 1, v[3];
        switch (side) {
          // The faces run +x, -x, +y, -y, +z, -z, the order OpenGL uses for cube maps.
          case 0:
            v[0] = 1, v[1] = -t, v[2] = -s;
            break;
          case 1:
            v[0] = -1, v[1] = -t, v[2] = s;
            break;
          case 2:
            v[0] = s, v[1] = 1, v[2] = t;
            break;
          case 3:
            v[0] = s, v[1] = -1, v[2] = -t;
            break;
          case 4:
            v[0] = s, v[1] = -t, v[2] = 1;
            break;
          default:
            v[0] = -s, v[1] = -t, v[2] = -1;
            break;
        }
        // Scales the vector to length 127, so 128 plus a component stays between 1 and 255 and
        // needs no clamp.
        float scale = 127 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        unsigned char* p = pixels + ((side * 64 + y) * 64 + x) * 4;
        p[2] = static_cast<unsigned char>(128 + v[0] * scale);
        p[1] = static_cast<unsigned char>(128 + v[1] * scale);
        p[0] = static_cast<unsigned char>(128 + v[2] * scale);
        p[3] = 255;
      }
  r_texture_normalizationcube = R_CreateTextureCube(r_main_texturepool, "normalcube", 64, pixels, TEXFMT_BGRA,
                                                    TEXFLAG_PERSISTENT | TEXFLAG_CLAMP, nullptr);
  MEM_FREE(pixels);
}

static void R_Main_SetPathSwitches() {
  // Reading or writing compressed textures needs both capabilities; without them the two cvars
  // have no effect.
  bool dds = gl_caps.texture_compression && gl_caps.s3tc;
  r_load_flags.dds_load = dds && r_texture_dds_load.integer;
  r_load_flags.dds_save = dds && r_texture_dds_save.integer;
  bool shaders = R_RenderPath == RENDERPATH_SHADER;
  // Normal and gloss maps are loaded for the shader path alone, the fog mask for the other paths
  // alone.
  r_load_flags.normalmap = r_load_flags.gloss = shaders;
  r_load_flags.fogmask = !shaders;
  Cvar_SetQuickFloat(&r_textureunits, static_cast<float>(gl_caps.texture_units));
  // The comparison relies on the order of the render path values: COMBINE and those after it count
  // as able to combine.
  Cvar_SetQuickFloat(&gl_combine, R_RenderPath >= RENDERPATH_COMBINE ? 1.0f : 0.0f);
  Cvar_SetQuickFloat(&r_glsl, shaders ? 1.0f : 0.0f);
}

// The pool must exist before R_Skin_Start and the texture makers run, because they take it as
// their source. Without cube map support both cube pointers stay null from R_Main_ForgetTextures.
void R_Main_Start() {
  R_PlayerSkins_Free();
  R_Main_ForgetTextures();
  R_Main_SetPathSwitches();
  R_FrameScratch_Reset();
  r_main_texturepool = R_NewTexturePool();
  R_Skin_Start(r_main_mempool, r_main_texturepool);
  // Read as red, green, blue this is 128, 128, 255, a normal pointing straight out of the surface.
  r_texture_blanknormalmap = R_Main_Blank("blankbump", 255, 128, 128, 128);
  r_texture_white = R_Main_Blank("blankwhite", 255, 255, 255, 255);
  r_texture_blankgrey128 = R_Main_Blank("blankgrey128", 128, 128, 128, 255);
  r_texture_black = R_Main_Blank("blankblack", 0, 0, 0, 255);
  R_MakeCheckerTexture();
  if (gl_caps.cube_map) R_Main_MakeCubeMaps();
  r_bloom_state = BloomState{};
  r_water_state = WaterViewState{};
  r_view.fog.mask_table_density = 0;
  R_Coronas_StartQueries();
}

void R_Main_Shutdown() {
  R_PlayerSkins_Free();
  R_Fog_Shutdown();
  R_FrameScratch_Reset();
  R_View_FreeCache();
  R_Skin_Shutdown();
  R_CubeMap_Unload();
  R_FreeTexturePool(&r_main_texturepool);
  // The pool is gone, so pointers to its textures would dangle.
  R_Main_ForgetTextures();
  // The bloom textures came from the same pool and need no separate free. Their sizes must go too,
  // or R_Bloom_MakeTexture would find a matching size and keep a dead pointer.
  r_bloom_state = BloomState{};
  r_water_state = WaterViewState{};
  R_Coronas_FreeQueries();
}

// Only the map's base name picks the override, and the file layer checks the
// path, so a world name from the server cannot point the read elsewhere.
static bool R_Main_ReadEntityOverride(const char* worldname) {
  char name[128];
  Text_Snprintf(name, sizeof(name), "%s", worldname);
  size_t length = strlen(name);
  // The length test keeps the suffix comparison from starting before the string.
  if (length < 4 || strcmp(name + length - 4, ".bsp")) return false;
  char base[128], path[160];
  FS_CopyWithoutExtension(FS_BaseNameOf(name), base, sizeof(base));
  if (!base[0]) return false;
  // A world named "maps/town.bsp" leads to "maps/town.ent".
  Text_Snprintf(path, sizeof(path), "maps/%s.ent", base);
  char* text = reinterpret_cast<char*>(FS_LoadFile(path, Mem_TemporaryPool, true, nullptr));
  if (!text) return false;
  CL_ReadWorldspawnKeys(text);
  MEM_FREE(text);
  return true;
}

void R_Main_NewMap() {
  R_PlayerSkins_Free();
  Model* world = r_view.scene.world_model;
  if (world) {
    if (R_Main_ReadEntityOverride(world->name)) return;
    // The map's own entity text is read only when no override was found.
    if (world->entity_text) CL_ReadWorldspawnKeys(world->entity_text);
  }
  R_View_FreeCache();
  R_FrameScratch_Reset();
}

// The cvars are preset for one game mode only, while the fog values in r_view are reset in every
// mode.
void R_ResetFog() {
  if (game_mode == GAME_ULVENNA) {
    Cvar_Set("gl_fogenable", "0");
    Cvar_Set("gl_fogdensity", "0.2");
    Cvar_Set("gl_fogred", "0.3");
    Cvar_Set("gl_foggreen", "0.3");
    Cvar_Set("gl_fogblue", "0.3");
  }
  ViewFog& fog = r_view.fog;
  fog.density = fog.red = fog.green = fog.blue = 0;
  fog.alpha = 1;
  fog.start = 0;
  fog.end = 16384;
  fog.top_height = 1073741824.0f;
  fog.fade_depth = 128;
  fog.height_texture_name[0] = 0;
}

// Old contents are dropped and the new array is zeroed. A request for 0 bytes still allocates 1,
// so the pointer does not look missing to R_View_ReserveCache next time.
static void R_View_Realloc(unsigned char** array, int bytes) {
  if (*array) MEM_FREE(*array);
  *array = static_cast<unsigned char*>(MEM_ALLOC(r_main_mempool, bytes > 0 ? bytes : 1));
  memset(*array, 0, bytes > 0 ? bytes : 1);
}

void R_View_ReserveCache() {
  ViewCache& c = r_view.cache;
  Model* world = r_view.scene.world_model;
  int leafs = world ? world->leaf_count : 1, clusters = world ? world->pvs_cluster_count : 1;
  int clusterbytes = world ? world->pvs_row_bytes : 1, surfaces = world ? world->all_surface_count : 1;
  // The count as well as the capacity: the visible flags are indexed by count.
  int entities = std::max(r_view.scene.entity_capacity, r_view.scene.entity_count);
  // The entity array only ever grows here, whereas the world arrays below are replaced on any
  // change of size, smaller ones included.
  if (entities > c.entity_capacity || !c.entity_visible) {
    c.entity_capacity = entities;
    R_View_Realloc(&c.entity_visible, c.entity_capacity);
  }
  // The array is one row of bits, clusterbytes long, but a changed cluster count also replaces it.
  if (clusters != c.world_clusters || clusterbytes != c.world_cluster_bytes || !c.world_pvsbits) {
    c.world_clusters = clusters;
    c.world_cluster_bytes = clusterbytes;
    R_View_Realloc(&c.world_pvsbits, clusterbytes);
  }
  if (leafs != c.world_leafs || !c.world_leaf_visible) {
    c.world_leafs = leafs;
    R_View_Realloc(&c.world_leaf_visible, leafs);
  }
  if (surfaces != c.world_surfaces || !c.world_surface_visible) {
    c.world_surfaces = surfaces;
    R_View_Realloc(&c.world_surface_visible, surfaces);
  }
}

void R_View_FreeCache() {
  ViewCache& c = r_view.cache;
  for (unsigned char** array : {&c.entity_visible, &c.world_pvsbits, &c.world_leaf_visible, &c.world_surface_visible})
    if (*array) MEM_FREE(*array), *array = nullptr;
  // Zeroing the remembered sizes along with the pointers makes the next reserve allocate
  // everything afresh.
  c = ViewCache{};
}

static int R_Bloom_PowerOf2(int n) { return static_cast<int>(Math_CeilPowerOf2(static_cast<uint32_t>(n))); }

// Keeps the texture while the wanted size is unchanged, otherwise replaces it. A wanted width or
// height of 0 frees it and creates none.
static void R_Bloom_MakeTexture(RenderTexture** texture, int* width, int* height, int wantwidth, int wantheight,
                                const char* name, unsigned int flags) {
  if (wantwidth == *width && wantheight == *height) return;
  if (*texture) R_FreeTexture(*texture);
  *texture = nullptr;
  *width = wantwidth;
  *height = wantheight;
  if (wantwidth && wantheight)
    *texture = R_CreateTexture2D(r_main_texturepool, name, wantwidth, wantheight, nullptr, TEXFMT_COLORBUFFER,
                                 TEXFLAG_CLAMP | flags, nullptr);
}

void R_Bloom_Prepare() {
  BloomState& b = r_bloom_state;
  const ViewDef& v = r_view.view;
  const int maxsize = gl_caps.max_texture_size_2d > 0 ? gl_caps.max_texture_size_2d : max_texture_size_2d;
  int r = std::max(r_bloom_resolution.integer, 1);
  int bw = std::min(r, vid_pixel_height);
  // Keeps the window's shape: resolution 320 in a 1280 by 720 window gives 320 by 180. The
  // division is skipped for a window of zero width.
  int bh = vid_pixel_width ? std::clamp(bw * vid_pixel_height / vid_pixel_width, 1, std::max(vid_pixel_height, 1)) : 1;
  bw = std::min(bw, maxsize);
  bh = std::min(bh, maxsize);
  int screenw, screenh, bloomw, bloomh;
  // Where any size is allowed the screen texture matches the view. Otherwise it is sized from the
  // whole window as a power of two, and the texture coordinates below select the used part.
  if (gl_caps.texture_npot) {
    screenw = v.width, screenh = v.height, bloomw = bw, bloomh = bh;
  } else {
    screenw = R_Bloom_PowerOf2(vid_pixel_width), screenh = R_Bloom_PowerOf2(vid_pixel_height);
    bloomw = R_Bloom_PowerOf2(bw), bloomh = R_Bloom_PowerOf2(bh);
  }
  bool stereo = R_StereoActive();
  // The blur effects do not count in stereo.
  bool wanted = r_hdr.integer || r_bloom.integer || (!stereo && (r_motionblur.value > 0 || r_damageblur.value > 0));
  // Switches all four effects off if a setting is out of range or the view exceeds the largest
  // texture. This has to precede the tests below, which read the same cvars to decide which
  // textures are needed.
  if (wanted && (r_bloom_resolution.value < 4 || r_bloom_blur.value < 1 || r_bloom_blur.value >= 512 ||
                 v.width > maxsize || v.height > maxsize)) {
    Cvar_SetQuickFloat(&r_hdr, 0);
    Cvar_SetQuickFloat(&r_bloom, 0);
    Cvar_SetQuickFloat(&r_motionblur, 0);
    Cvar_SetQuickFloat(&r_damageblur, 0);
  }
  // The screen copy is given up only when no effect, saturation, gamma step or blur would read it.
  if (!r_glsl_postprocess.integer && (R_StereoAnaglyphActive() || r_glsl_saturation.value == 1) &&
      (!v_glslgamma.integer || vid_gamma_trivial) && !r_bloom.integer && !r_hdr.integer &&
      (stereo || !(r_motionblur.value > 0 || r_damageblur.value > 0)))
    screenw = screenh = 0;
  if (!r_bloom.integer && !r_hdr.integer) bloomw = bloomh = 0;
  R_Bloom_MakeTexture(&b.texture_screen, &b.screen_texture_width, &b.screen_texture_height, screenw, screenh, "screen",
                      TEXFLAG_NEAREST);
  R_Bloom_MakeTexture(&b.texture_bloom, &b.bloom_texture_width, &b.bloom_texture_height, bloomw, bloomh, "bloom",
                      TEXFLAG_LINEAR);
  // Works the size out again from this view rather than the window, so a 640 by 360 view at
  // resolution 320 uses 320 by 180.
  bw = std::min(r, v.height);
  bh = v.width ? bw * v.height / v.width : 1;
  bw = std::max(bw, 1);
  bh = std::clamp(bh, 1, std::max(v.height, 1));
  // The drawn area may not exceed the texture; with bloom and HDR off the texture is 0 by 0 and so
  // is the area.
  bw = std::min(bw, b.bloom_texture_width);
  bh = std::min(bh, b.bloom_texture_height);
  b.bloom_width = bw;
  b.bloom_height = bh;
  auto quad = [](float* array, float s, float t) {
    // Runs round the quad from (0,t) over (s,t) and (s,0) to (0,0), so the first two corners carry
    // the larger t.
    const float corners[8] = {0, t, s, t, s, 0, 0, 0};
    memcpy(array, corners, sizeof(corners));
  };
  // The used fraction of the texture: a 1280 wide view in a 2048 wide texture gives 0.625. A
  // missing texture gives 0 instead of a division by zero.
  quad(b.screen_texcoord2f, b.screen_texture_width ? float(v.width) / b.screen_texture_width : 0,
       b.screen_texture_height ? float(v.height) / b.screen_texture_height : 0);
  quad(b.bloom_texcoord2f, b.bloom_texture_width ? float(bw) / b.bloom_texture_width : 0,
       b.bloom_texture_height ? float(bh) / b.bloom_texture_height : 0);
  if (r_hdr.integer || r_bloom.integer) {
    b.enabled = true;
    b.hdr = r_hdr.integer != 0;
  }
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  // Turns a y measured from the top into one from the bottom: height 720, bh 180 and v.y 0 give
  // 540, so the area covers the top 180 rows.
  R_View_MakeOrtho(&b.viewport, &identity, v.x, vid_pixel_height - bh - v.y, bw, bh, 0, 0, 1, 1, -10, 100, nullptr);
}
