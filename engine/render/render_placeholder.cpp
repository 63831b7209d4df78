// Placeholder for the renderer parts still to come (the main renderer, the
// GL back-end and mesh buffers): mesh buffers are records that remember
// their target, size and name but hold no GPU data.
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
#include "render/render.h"
#include "render/r_skin.h"
#include "render/r_textures.h"
#include "core/hooks.h"

RenderView r_view;
Cvar r_speeds = {0, "r_speeds", "0", "displays rendering statistics and per-subsystem timings"};
Cvar r_fullbright = {0, "r_fullbright", "0", "makes map very bright and renders faster"};
Cvar r_equalize_entities_fullbright = {CVAR_SAVE, "r_equalize_entities_fullbright", "0", "render fullbright entities by equalizing their lightness, not by not rendering light"};
Cvar r_lerplightstyles = {CVAR_SAVE, "r_lerplightstyles", "0", "enable animation smoothing on flickering lights"};
Cvar r_texture_convertsRGB_2d = {0, "r_texture_convertsRGB_2d", "0", "load textures as sRGB and convert to linear for proper shading"};
void R_FreeDecalSystem(DecalSystem* decalsystem) { *decalsystem = DecalSystem{}; }

void GL_PrintBufferStats() {}
// The built-in textures of the main renderer that the 2D layer draws with.
RenderTexture* r_texture_notexture;
RenderTexture* r_texture_blankgrey128;
static TexturePool* r_main_texturepool;
static MemPool* r_main_mempool;

static void R_Main_Start() {
  r_main_texturepool = R_NewTexturePool();
  if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
  R_Skin_Start(r_main_mempool, r_main_texturepool);
  unsigned char checker[16 * 16 * 4], grey[8 * 8 * 4];
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      unsigned char v = ((x ^ y) & 8) ? 255 : 0;
      unsigned char* p = checker + (y * 16 + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  memset(grey, 128, sizeof(grey));
  r_texture_notexture = R_CreateTexture2D(r_main_texturepool, "notexture", 16, 16, checker, TEXFMT_BGRA,
                                          TEXFLAG_NEAREST | TEXFLAG_PERSISTENT, nullptr);
  r_texture_blankgrey128 = R_CreateTexture2D(r_main_texturepool, "blankgrey128", 8, 8, grey, TEXFMT_BGRA,
                                             TEXFLAG_PERSISTENT, nullptr);
}

static void R_Main_Shutdown() {
  R_Skin_Shutdown();
  R_FreeTexturePool(&r_main_texturepool);
  r_texture_notexture = r_texture_blankgrey128 = nullptr;
}

static void R_Main_NewMap() {}

// The model cache registers last, so its module starts after all others.
void R_InitModules() {
  for (Cvar* variable :
       {&r_speeds, &r_fullbright, &r_equalize_entities_fullbright, &r_lerplightstyles, &r_texture_convertsRGB_2d})
    Cvar_RegisterVariable(variable);
  render_hooks.print_texture_stats = R_PrintTextureStats;
  render_hooks.print_buffer_stats = GL_PrintBufferStats;
  R_Textures_Register();
  R_Skin_Register();
  R_RegisterModule("GL_Main", R_Main_Start, R_Main_Shutdown, R_Main_NewMap);
  Font_Register();
  Draw_Init();
  Mod_RegisterRenderModule();
}

Cvar developer_texturelogging = {0, "developer_texturelogging", "0", "produces a textures.log file containing names of skins and map textures the engine tried to load"};
RenderTexture* r_texture_blanknormalmap;
unsigned short light_style_values[256] = {
#define NF_STYLE8 256, 256, 256, 256, 256, 256, 256, 256
#define NF_STYLE64 NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8
    NF_STYLE64, NF_STYLE64, NF_STYLE64, NF_STYLE64};
#undef NF_STYLE64
#undef NF_STYLE8

bool vid_support_vertex_buffer_object = true;

MeshBuffer* R_Mesh_CreateStaticBufferObject(unsigned int target, const void*, size_t size, const char* name) {
  MeshBuffer* buffer = static_cast<MeshBuffer*>(calloc(1, sizeof(MeshBuffer)));
  if (!buffer) return nullptr;
  buffer->target = target;
  buffer->size = size;
  Text_Snprintf(buffer->name, sizeof(buffer->name), "%s", name ? name : "");
  return buffer;
}

void R_Mesh_FreeBufferObject(MeshBuffer* buffer) { free(buffer); }
Cvar r_fullbrights = {1, "r_fullbrights", "1",
                      "enables glowing pixels in morvo textures (changes need r_restart to take effect)"};

RenderTexture* R_CubeMap_Get(const char*) { return nullptr; }
