// Placeholder renderer until the renderer lands: no textures, no modules and
// no window (the window counts as active). Mesh buffers are records that
// remember their target, size and name but hold no GPU data.
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include "core/text.h"
#include "model/model.h"
#include "render/render.h"
#include "core/hooks.h"

bool vid_activewindow = true;
RenderView r_view;
Cvar r_speeds = {0, "r_speeds", "0", "displays rendering statistics and per-subsystem timings"};
Cvar r_fullbright = {0, "r_fullbright", "0", "makes map very bright and renders faster"};
Cvar r_equalize_entities_fullbright = {CVAR_SAVE, "r_equalize_entities_fullbright", "0", "render fullbright entities by equalizing their lightness, not by not rendering light"};
Cvar r_lerplightstyles = {CVAR_SAVE, "r_lerplightstyles", "0", "enable animation smoothing on flickering lights"};
void R_FreeDecalSystem(DecalSystem* decalsystem) { *decalsystem = DecalSystem{}; }

void R_PrintTextureStats() {}
void GL_PrintBufferStats() {}
void R_RegisterRestartCommand() {}
// The model cache registers last, so its module starts after all others.
void R_InitModules() {
  for (Cvar* variable : {&r_speeds, &r_fullbright, &r_equalize_entities_fullbright, &r_lerplightstyles})
    Cvar_RegisterVariable(variable);
  render_hooks.print_texture_stats = R_PrintTextureStats;
  render_hooks.print_buffer_stats = GL_PrintBufferStats;
  Mod_RegisterRenderModule();
}
void R_ShutdownModules() {}
void R_RestartModules() {}
Cvar gl_paranoid = {0, "gl_paranoid", "0", "enables OpenGL error checking and other tests"};
void VID_InitShared() { Cvar_RegisterVariable(&gl_paranoid); }
void VID_InitSdl() {}
void VID_OpenWithFallbacks() {}
void VID_CloseVideo() {}
void VID_PumpEvents() {}

Cvar developer_texturelogging = {0, "developer_texturelogging", "0", "produces a textures.log file containing names of skins and map textures the engine tried to load"};
void R_RegisterModule(const char*, RenderModuleHook, RenderModuleHook, RenderModuleHook) {}
RenderTexture* R_CreateTexture2D(TexturePool*, const char*, int, int, const unsigned char*, int, unsigned int, const unsigned int*) { return nullptr; }
void R_FreeTexturePool(TexturePool** pool) { *pool = nullptr; }

bool vid_support_vertex_buffer_object = true;
int max_texture_size_2d = 2048;

MeshBuffer* R_Mesh_CreateStaticBufferObject(unsigned int target, const void*, size_t size, const char* name) {
  MeshBuffer* buffer = static_cast<MeshBuffer*>(calloc(1, sizeof(MeshBuffer)));
  if (!buffer) return nullptr;
  buffer->target = target;
  buffer->size = size;
  Text_Snprintf(buffer->name, sizeof(buffer->name), "%s", name ? name : "");
  return buffer;
}

void R_Mesh_FreeBufferObject(MeshBuffer* buffer) { free(buffer); }
void R_Skin_MarkUsed(SkinFrame*) {}
