// Placeholder renderer until the renderer lands: no textures, no modules and
// no window (the window counts as active).
#include "render/render.h"
#include "core/hooks.h"

bool vid_activewindow = true;
RenderView r_view;

void R_PrintTextureStats() {}
void GL_PrintBufferStats() {}
void R_RegisterRestartCommand() {}
void R_InitModules() {
  render_hooks.print_texture_stats = R_PrintTextureStats;
  render_hooks.print_buffer_stats = GL_PrintBufferStats;
}
void R_ShutdownModules() {}
void R_RestartModules() {}
void VID_InitShared() {}
void VID_InitSdl() {}
void VID_OpenWithFallbacks() {}
void VID_CloseVideo() {}
void VID_PumpEvents() {}

Cvar developer_texturelogging = {0, "developer_texturelogging", "0", "produces a textures.log file containing names of skins and map textures the engine tried to load"};
void R_RegisterModule(const char*, RenderModuleHook, RenderModuleHook, RenderModuleHook) {}
RenderTexture* R_CreateTexture2D(TexturePool*, const char*, int, int, const unsigned char*, int, unsigned int, const unsigned int*) { return nullptr; }
