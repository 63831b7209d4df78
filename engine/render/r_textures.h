// The texture manager: texture records and pools, the texture-type rows, GL
// sizes, upload and parameters, and DDS cache files. A texture belongs to
// its pool and is freed with it; pools live between the manager's module
// start and shutdown.
#pragma once
#include <cstdint>
#include "core/cvar.h"
#include "core/mem.h"
#include "render/render.h"

enum TextureKind : int { TEXKIND_2D = 0, TEXKIND_3D = 1, TEXKIND_CUBEMAP = 2, TEXKIND_RECTANGLE = 3 };

enum : unsigned int {
  TEXFLAG_ALPHA = 0x1,
  TEXFLAG_MIPMAP = 0x2,
  TEXFLAG_CLAMP = 0x20,
  TEXFLAG_NEAREST = 0x40,
  TEXFLAG_LINEAR = 0x80,
  TEXFLAG_PICMIP = 0x100,
  TEXFLAG_COMPRESS = 0x200,
  TEXFLAG_PERSISTENT = 0x400,
  TEXFLAG_COMPARE = 0x800,
  TEXFLAG_LOWPRECISION = 0x1000,
  TEXFLAG_KEEPPIXELS = 0x2000,
  TEXFLAG_DYNAMIC = 0x80000,
};

// One row of the texture-type table.
struct TexTypeInfo {
  int format;
  int inputbytesperpixel;     // of the caller's data
  int internalbytesperpixel;  // of the working buffers and kept pixels
  float glbytesperpixel;      // for memory statistics
  unsigned int glinternalformat;
  unsigned int glformat;
  unsigned int gltype;
};

using TextureUpdateCallback = void (*)(RenderTexture* texture, void* data);

struct RenderTexture {
  // Read directly by the back-end's texture binding: keep these first.
  unsigned int texnum;  // GL name, 0 before the GL object exists
  int dirty;            // fetch through R_UpdateDynamicTexture before binding
  unsigned int gltexturetypeenum;  // GL target
  TextureUpdateCallback updatecallback;
  void* updatecallback_data;
  unsigned char* bufferpixels;  // kept pixels (tile size), or null
  bool buffermodified;          // the kept pixels changed since the last upload
  TexturePool* pool;
  RenderTexture* chain;  // next texture of the pool
  char identifier[160];
  int inputwidth, inputheight, inputdepth;
  int inputdatasize;  // bytes of the caller's pixels
  unsigned int flags;
  const TexTypeInfo* textype;
  int texturetype;  // TextureKind
  const unsigned int* palette;  // 256 BGRA entries, palette format only
  int tilewidth, tileheight, tiledepth;  // the size in GL
  int sides;
  int bytesperpixel;  // internal
  unsigned int glformat, glinternalformat, gltype;
};

enum : uint32_t { TEXTUREPOOL_SENTINEL = 0xC0DEDBADu };
struct TexturePool {
  uint32_t sentinel;
  RenderTexture* gltchain;  // newest texture first
  TexturePool* next;
};

extern Cvar gl_max_size, gl_picmip, gl_max_lightmapsize, r_lerpimages, gl_texture_anisotropy, gl_texturecompression,
    gl_texturecompression_color, gl_texturecompression_normal, gl_texturecompression_gloss,
    gl_texturecompression_glow, gl_texturecompression_2d, gl_texturecompression_sky,
    gl_texturecompression_lightcubemaps, gl_texturecompression_reflectmask, gl_nopartialtextureupdates;

// Manager state shared by the manager, the upload and the DDS files.
struct TextureManager {
  bool started;
  TexturePool* pools;  // newest first
  MemPool* mempool;    // "texture management"
  MemExpandableArray records;
  unsigned char* resizebuffer;
  unsigned char* colorconvertbuffer;
  int resizebuffersize;
  float lastanisotropy;  // last applied to existing textures
  int filter_mipmap, filter_mag;  // current filters
  bool filter_forced;
};
extern TextureManager r_texman;

void R_Textures_Register();
void R_Textures_Start();
void R_Textures_Shutdown();
const TexTypeInfo* R_GetTexTypeInfo(int format, unsigned int flags);
RenderTexture* R_CreateTexture3D(TexturePool* pool, const char* identifier, int width, int height, int depth,
                                 const unsigned char* data, int format, unsigned int flags,
                                 const unsigned int* palette);
RenderTexture* R_CreateTextureCube(TexturePool* pool, const char* identifier, int size, const unsigned char* data,
                                   int format, unsigned int flags, const unsigned int* palette);
RenderTexture* R_CreateTextureRect(TexturePool* pool, const char* identifier, int width, int height,
                                   const unsigned char* data, int format, unsigned int flags,
                                   const unsigned int* palette);
RenderTexture* R_CreateShadowMapRect(TexturePool* pool, const char* identifier, int width, int height,
                                     int precision, bool filter);
RenderTexture* R_CreateShadowMap2D(TexturePool* pool, const char* identifier, int width, int height, int precision,
                                   bool filter);
RenderTexture* R_CreateShadowMapCube(TexturePool* pool, const char* identifier, int size, int precision,
                                     bool filter);
void R_FreeTextureUnlessPersistent(RenderTexture* texture);
int R_GetTextureWidth(const RenderTexture* texture);
int R_GetTextureHeight(const RenderTexture* texture);
void R_BlankTexture(RenderTexture* texture);
void R_SetTextureUpdater(RenderTexture* texture, TextureUpdateCallback callback, void* data);
void R_MarkDynamicTextureDirty(RenderTexture* texture);
unsigned int R_UpdateDynamicTexture(RenderTexture* texture);
void R_Textures_Frame();
void R_PrintTextureStatsOf(bool printeach, bool printpool, bool printtotal);
// Bytes the texture takes in GL (tile size, mipmaps, sides).
int R_TextureMemorySize(const RenderTexture* texture);
// Adds a record (no GL object yet) at the head of the pool's list.
RenderTexture* R_TakeTextureRecord(TexturePool* pool, const char* identifier);

// Upload and parameters.
void R_CalcGLTextureSize(int kind, unsigned int flags, int inwidth, int inheight, int indepth, int* outwidth,
                         int* outheight, int* outdepth);
void R_Upload(RenderTexture* texture, const unsigned char* data, int x, int y, int width, int height, int depth);
void R_SetupTextureParams(unsigned int flags, int format, int kind);
bool R_Textures_ReserveResizeBuffers(int bytes);
void R_FreeResizeBuffers();
void R_TextureModeCommand();
// The GL target of a kind, and the binding query of that target.
unsigned int R_TextureKindTarget(int kind);
// Binds the texture on unit 0 and returns what was bound there before.
unsigned int R_BindForUpdate(unsigned int target, unsigned int texnum);
void R_RestoreBinding(unsigned int target, unsigned int previous);

// DDS cache files.
// Also tells, when asked, whether the file has alpha and its average colour.
RenderTexture* R_ReadTextureDDS(TexturePool* pool, const char* filename, unsigned int flags, bool* hasalpha = nullptr,
                                float* avgcolor = nullptr);
int R_WriteTextureDDS(RenderTexture* texture, const char* filename, bool skipuncompressed);
