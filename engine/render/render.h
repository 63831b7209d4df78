// Renderer services used by the rest of the engine: the renderer modules,
// the shared video layer and the SDL window.
#pragma once
#include <cstddef>
#include "core/cvar.h"
#include "core/matrix.h"

void R_PrintTextureStats();
void GL_PrintBufferStats();

void R_RegisterRestartCommand();
void R_InitModules();
void R_ShutdownModules();
void R_RestartModules();  // after a game-directory switch

void VID_InitShared();
void VID_InitSdl();
void VID_OpenWithFallbacks();
void VID_CloseVideo();
void VID_PumpEvents();
extern bool vid_activewindow;  // the window has the input focus

// The view of the frame being drawn, as far as the host's sound update uses it.
struct RenderView {
  bool rendered;   // a view was rendered this frame; the host clears it
  Matrix4 matrix;  // the view's placement
};
extern RenderView r_view;

// Renderer modules and 2D textures, as the palette and the image loader use them.
struct TexturePool;
struct RenderTexture;
enum TextureFormat : int {
  TEXFMT_PALETTE = 0,
  TEXFMT_RGBA = 1,
  TEXFMT_BGRA = 2,
  TEXFMT_DEPTH = 3,
  TEXFMT_ALPHA = 4,
  TEXFMT_DXT1 = 5,
  TEXFMT_DXT1A = 6,
  TEXFMT_DXT3 = 7,
  TEXFMT_DXT5 = 8,
  TEXFMT_COLORBUFFER = 9,
};
using RenderModuleHook = void (*)();
void R_RegisterModule(const char* name, RenderModuleHook start, RenderModuleHook shutdown, RenderModuleHook newmap);
RenderTexture* R_CreateTexture2D(TexturePool* pool, const char* name, int width, int height,
                                 const unsigned char* data, int format, unsigned int flags,
                                 const unsigned int* palette);
extern Cvar developer_texturelogging;
void R_FreeTexturePool(TexturePool** pool);
TexturePool* R_NewTexturePool();
// Replaces a rectangle of a texture made with the allow-updates flag.
void R_UpdateTexture(RenderTexture* texture, const unsigned char* data, int x, int y, int width, int height);
// The flat normal texture: the light direction of surfaces without direction maps.
extern RenderTexture* r_texture_blanknormalmap;
// Current brightness of each light style as first-generation light sampling reads it (256 = normal).
extern unsigned short light_style_values[256];
extern Cvar gl_texturecompression_m3bsplightmaps;
extern Cvar gl_texturecompression_m3bspdeluxemaps;

// Static GPU buffers of meshes. The video layer says whether the GL has
// buffer objects; without them nothing is created.
#ifndef GL_ARRAY_BUFFER
#define GL_ARRAY_BUFFER 0x8892
#define GL_ELEMENT_ARRAY_BUFFER 0x8893
#endif
struct MeshBuffer {
  unsigned int target;
  size_t size;
  char name[128];
};
extern bool vid_support_vertex_buffer_object;
MeshBuffer* R_Mesh_CreateStaticBufferObject(unsigned int target, const void* data, size_t size, const char* name);
void R_Mesh_FreeBufferObject(MeshBuffer* buffer);

// Skin frames: one skin image of a model or map surface. The model code
// reads only has_alpha. MarkUsed stamps one with the current load sequence
// so that the renderer's new-map purge keeps it; nothing for none.
struct SkinFrame {
  SkinFrame* next;
  char name[128];
  int textureflags;
  int width, height;
  unsigned int crc;   // of the pixels it was made from
  bool has_alpha;     // loaded with the alpha flag and some alpha below 255
  bool is_missing;    // the shared placeholder
};
void R_Skin_MarkUsed(SkinFrame* skinframe);
// An image file of that name, or none (silently unless complain).
SkinFrame* R_Skin_LoadExternal(const char* name, int textureflags, bool complain);
SkinFrame* R_Skin_LoadRGBA(const char* name, int textureflags, const unsigned char* bgra, int width, int height);
SkinFrame* R_Skin_LoadPalette8(const char* name, int textureflags, bool colormapped, bool glow,
                               const unsigned char* pixels, int width, int height);
// The shared placeholder "missing"; none on a dedicated server.
SkinFrame* R_Skin_LoadMissing();
RenderTexture* R_CubeMap_Get(const char* name);
extern Cvar r_fullbrights;

extern Cvar gl_paranoid;

// The largest 2D texture the video driver accepts.
extern int max_texture_size_2d;
