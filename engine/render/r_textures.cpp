// The texture manager, renderer module "R_Textures": pools and texture
// records, the texture-type rows, creation with its alpha fallback, whole and
// partial updates with optional kept pixels, dynamic textures and the
// statistics. Pixels reach GL through R_Upload; without a GL context (the
// portable build, SDL's dummy driver) textures exist with GL name 0.
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/host.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"

// Counts for 2D and rectangle textures with TEXFLAG_PICMIP. The tile size is fixed at creation, so
// a change leaves existing textures as they are.
Cvar gl_max_size = {CVAR_SAVE, "gl_max_size", "2048", "maximum allowed texture size, can be used to reduce video memory usage, limited by hardware capabilities (typically 2048, 4096, or 8192)"};
// Works as a right shift of each side under the same flag: 2 turns 512 into 128.
Cvar gl_picmip = {CVAR_SAVE, "gl_picmip", "0", "reduces resolution of textures by powers of 2, for example 1 will halve width/height, reducing texture memory usage by 75%"};
Cvar gl_max_lightmapsize = {CVAR_SAVE, "gl_max_lightmapsize", "1024", "maximum allowed texture size for lightmap textures, use larger values to improve rendering speed, as long as there is enough video memory available (setting it too high for the hardware will cause very bad performance)"};
Cvar r_lerpimages = {CVAR_SAVE, "r_lerpimages", "1", "bilinear filters images when scaling them up to power of 2 size (mode 1), looks better than glquake (mode 0)"};
Cvar gl_texture_anisotropy = {CVAR_SAVE, "gl_texture_anisotropy", "1", "anisotropic filtering quality (if supported by hardware), 1 sample (no anisotropy) and 8 sample (8 tap anisotropy) are recommended values"};
// Takes effect only together with TEXFLAG_COMPRESS and driver support; R_GetTexTypeInfo then picks
// a DXT row for RGBA and BGRA pixels.
Cvar gl_texturecompression = {CVAR_SAVE, "gl_texturecompression", "0", "whether to compress textures, a value of 0 disables compression (even if the individual cvars are 1), 1 enables fast (low quality) compression at startup, 2 enables slow (high quality) compression at startup"};
Cvar gl_texturecompression_color = {CVAR_SAVE, "gl_texturecompression_color", "1", "whether to compress colormap (diffuse) textures"};
Cvar gl_texturecompression_normal = {CVAR_SAVE, "gl_texturecompression_normal", "0", "whether to compress normalmap (normalmap) textures"};
Cvar gl_texturecompression_gloss = {CVAR_SAVE, "gl_texturecompression_gloss", "1", "whether to compress glossmap (specular) textures"};
Cvar gl_texturecompression_glow = {CVAR_SAVE, "gl_texturecompression_glow", "1", "whether to compress glowmap (luma) textures"};
Cvar gl_texturecompression_2d = {CVAR_SAVE, "gl_texturecompression_2d", "0", "whether to compress 2d (hud/menu) textures other than the font"};
Cvar gl_texturecompression_m3bsplightmaps = {CVAR_SAVE, "gl_texturecompression_m3bsplightmaps", "0", "whether to compress lightmaps in m3bsp format levels"};
Cvar gl_texturecompression_m3bspdeluxemaps = {CVAR_SAVE, "gl_texturecompression_m3bspdeluxemaps", "0", "whether to compress deluxemaps in m3bsp format levels (only levels compiled with m3map2 -deluxe have these)"};
Cvar gl_texturecompression_sky = {CVAR_SAVE, "gl_texturecompression_sky", "0", "whether to compress sky textures"};
Cvar gl_texturecompression_lightcubemaps = {CVAR_SAVE, "gl_texturecompression_lightcubemaps", "1", "whether to compress light cubemaps (spotlights and other light projection images)"};
Cvar gl_texturecompression_reflectmask = {CVAR_SAVE, "gl_texturecompression_reflectmask", "1", "whether to compress reflection cubemap masks (mask of which areas of the texture should reflect the generic shiny cubemap)"};
// Read when a texture with TEXFLAG_KEEPPIXELS is created: non-zero gives it a buffer in memory
// that R_UpdateTexture writes to and R_UpdateDynamicTexture sends whole. Switching it later leaves
// existing textures on the path they started with.
Cvar gl_nopartialtextureupdates = {CVAR_SAVE, "gl_nopartialtextureupdates", "1", "use alternate path for dynamic lightmap updates that avoids a possibly slow code path in the driver"};

TextureManager r_texman = {false, nullptr, nullptr, {}, nullptr, nullptr, 0, 0, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, false};

// The 18 rows, in the order of the format and condition table.
static constexpr TexTypeInfo tex_rows[] = {
    {TEXFMT_PALETTE, 1, 4, 4.0f, 3, GL_BGRA, GL_UNSIGNED_BYTE},
    {TEXFMT_PALETTE, 1, 4, 4.0f, 4, GL_BGRA, GL_UNSIGNED_BYTE},
    {TEXFMT_RGBA, 4, 4, 0.5f, GL_COMPRESSED_RGB_S3TC_DXT1, GL_RGBA, GL_UNSIGNED_BYTE},
    {TEXFMT_RGBA, 4, 4, 1.0f, GL_COMPRESSED_RGBA_S3TC_DXT5, GL_RGBA, GL_UNSIGNED_BYTE},
    {TEXFMT_RGBA, 4, 4, 4.0f, 3, GL_RGBA, GL_UNSIGNED_BYTE},
    {TEXFMT_RGBA, 4, 4, 4.0f, 4, GL_RGBA, GL_UNSIGNED_BYTE},
    {TEXFMT_BGRA, 4, 4, 0.5f, GL_COMPRESSED_RGB_S3TC_DXT1, GL_BGRA, GL_UNSIGNED_BYTE},
    {TEXFMT_BGRA, 4, 4, 1.0f, GL_COMPRESSED_RGBA_S3TC_DXT5, GL_BGRA, GL_UNSIGNED_BYTE},
    {TEXFMT_BGRA, 4, 4, 4.0f, 3, GL_BGRA, GL_UNSIGNED_BYTE},
    {TEXFMT_BGRA, 4, 4, 4.0f, 4, GL_BGRA, GL_UNSIGNED_BYTE},
    {TEXFMT_DEPTH, 2, 2, 2.0f, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {TEXFMT_DEPTH, 4, 4, 4.0f, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {TEXFMT_ALPHA, 1, 4, 4.0f, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE},
    {TEXFMT_DXT1, 4, 0, 0.5f, GL_COMPRESSED_RGB_S3TC_DXT1, 0, 0},
    {TEXFMT_DXT1A, 4, 0, 0.5f, GL_COMPRESSED_RGBA_S3TC_DXT1, 0, 0},
    {TEXFMT_DXT3, 4, 0, 1.0f, GL_COMPRESSED_RGBA_S3TC_DXT3, 0, 0},
    {TEXFMT_DXT5, 4, 0, 1.0f, GL_COMPRESSED_RGBA_S3TC_DXT5, 0, 0},
    {TEXFMT_COLORBUFFER, 4, 4, 4.0f, 4, GL_BGRA, GL_UNSIGNED_BYTE},
};
// Guards the number of rows, not their order. R_GetTexTypeInfo picks rows by fixed index, so a row
// inserted in the middle shifts the later ones and the indexes must change with it.
static_assert(sizeof(tex_rows) / sizeof(tex_rows[0]) == 18);

// Turns a pixel format and flags into the row that says how the pixels are stored in GL. The
// pointer refers to the constant table, so textures hold it without owning it. An unknown format
// gives null, which R_LoadTexture and R_ReadTextureDDS test for.
const TexTypeInfo* R_GetTexTypeInfo(int format, unsigned int flags) {
  bool alpha = flags & TEXFLAG_ALPHA;
  bool compress = (flags & TEXFLAG_COMPRESS) && gl_texturecompression.integer > 0 && gl_caps.texture_compression;
  switch (format) {
    case TEXFMT_PALETTE: return &tex_rows[alpha ? 1 : 0];
    // RGBA and BGRA have four rows each: a compressed pair and a plain pair, each without and then
    // with alpha. BGRA with alpha is row 8 + 1 = 9 when plain and row 6 + 1 = 7, DXT5, when
    // compressed.
    case TEXFMT_RGBA: return &tex_rows[(compress ? 2 : 4) + alpha];
    case TEXFMT_BGRA: return &tex_rows[(compress ? 6 : 8) + alpha];
    case TEXFMT_DEPTH: return &tex_rows[(flags & TEXFLAG_LOWPRECISION) ? 10 : 11];
    case TEXFMT_ALPHA: return &tex_rows[12];
    case TEXFMT_DXT1: return &tex_rows[13];
    case TEXFMT_DXT1A: return &tex_rows[14];
    case TEXFMT_DXT3: return &tex_rows[15];
    case TEXFMT_DXT5: return &tex_rows[16];
    case TEXFMT_COLORBUFFER: return &tex_rows[17];
    default:
      Host_RaiseError("R_GetTexTypeInfo: unknown texture format");
      return nullptr;
  }
}

static void R_TextureStats_f() { R_PrintTextureStatsOf(true, true, true); }
// Empty because textures outlive a map change here; they stay until something frees them or the
// module shuts down.
static void R_Textures_NewMap() {}

void R_Textures_Register() {
  Cmd_AddCommand("gl_texturemode", R_TextureModeCommand,
                 "set texture filtering mode (GL_NEAREST, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, etc); an additional "
                 "argument 'force' forces the texture mode even in cases where it may not be appropriate");
  Cmd_AddCommand("r_texturestats", R_TextureStats_f, "print information about all loaded textures and some statistics");
  for (Cvar* v : {&gl_max_size, &gl_picmip, &gl_max_lightmapsize, &r_lerpimages, &gl_texture_anisotropy,
                  &gl_texturecompression, &gl_texturecompression_color, &gl_texturecompression_normal,
                  &gl_texturecompression_gloss, &gl_texturecompression_glow, &gl_texturecompression_2d,
                  &gl_texturecompression_m3bsplightmaps, &gl_texturecompression_m3bspdeluxemaps,
                  &gl_texturecompression_sky, &gl_texturecompression_lightcubemaps,
                  &gl_texturecompression_reflectmask, &gl_nopartialtextureupdates})
    Cvar_RegisterVariable(v);
  R_RegisterModule("R_Textures", R_Textures_Start, R_Textures_Shutdown, R_Textures_NewMap);
}

void R_Textures_Start() {
  if (glPixelStorei) {
    // GL expects rows padded to 4 bytes by default, while the pictures here have no padding: an
    // alpha picture 5 wide has 5 bytes a row and GL would step 8. The pack setting does the same
    // for pixels read back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }
  r_texman.mempool = Mem_AllocPool("texture management", 0, nullptr, __FILE__, __LINE__);
  Mem_ExpandableArray_Setup(&r_texman.records, r_texman.mempool, sizeof(RenderTexture), 512);
  r_texman.started = true;
}

// The pools go first, while the record array still exists, because R_FreeTexture hands records
// back to it. Pool and texture pointers that callers still hold are dead afterwards.
void R_Textures_Shutdown() {
  while (r_texman.pools) {
    TexturePool* pool = r_texman.pools;
    R_FreeTexturePool(&pool);
  }
  // Both buffers come from the memory pool released below, so clearing the pointers is enough. The
  // size must go with them, or R_Textures_ReserveResizeBuffers would report room after a restart
  // while there is no buffer.
  r_texman.resizebuffer = r_texman.colorconvertbuffer = nullptr;
  r_texman.resizebuffersize = 0;
  Mem_ExpandableArray_Release(&r_texman.records);
  Mem_FreePool(&r_texman.mempool, __FILE__, __LINE__);
  r_texman.started = false;
}

// Returns null before R_Textures_Start. A new pool goes to the front of the manager's list, which
// the filter, anisotropy and statistics loops follow to reach the textures.
TexturePool* R_NewTexturePool() {
  if (!r_texman.started) return nullptr;
  auto* pool = static_cast<TexturePool*>(MEM_ALLOC(r_texman.mempool, sizeof(TexturePool)));
  if (!pool) return nullptr;
  *pool = TexturePool{TEXTUREPOOL_SENTINEL, nullptr, r_texman.pools};
  r_texman.pools = pool;
  return pool;
}

// Clears the caller's pointer first, so a repeated call through the same variable does nothing.
// The pool's textures go with it, persistent ones too.
void R_FreeTexturePool(TexturePool** poolvariable) {
  if (!poolvariable || !*poolvariable) return;
  TexturePool* pool = *poolvariable;
  *poolvariable = nullptr;
  if (pool->sentinel != TEXTUREPOOL_SENTINEL) {
    Host_RaiseError("R_FreeTexturePool: pool already freed");
    return;
  }
  // link points at the pointer that leads to the pool, so one assignment unlinks it from the head
  // or the middle alike. R_FreeTexture searches its chain the same way.
  TexturePool** link = &r_texman.pools;
  while (*link && *link != pool) link = &(*link)->next;
  if (!*link) {
    Host_RaiseError("R_FreeTexturePool: pool not linked");
    return;
  }
  *link = pool->next;
  // R_FreeTexture edits gltchain through the texture's pool pointer, so the pool's memory must
  // outlast this loop.
  while (pool->gltchain) {
    RenderTexture* first = pool->gltchain;
    R_FreeTexture(first);
    if (pool->gltchain == first) break;  // refused (reported); never loop
  }
  pool->sentinel = 0;
  MEM_FREE(pool);
}

// Unlinks the texture, then releases what it owns: the GL name, the kept pixels and last the
// record. The palette is the caller's and stays. The search starts at the newest texture, so old
// ones in a long chain take longest.
void R_FreeTexture(RenderTexture* texture) {
  if (!texture) {
    Host_RaiseError("R_FreeTexture: texture == NULL");
    return;
  }
  RenderTexture** link = &texture->pool->gltchain;
  while (*link && *link != texture) link = &(*link)->chain;
  if (!*link) {
    Host_RaiseError("R_FreeTexture: texture \"%s\" not linked in pool", texture->identifier);
    return;
  }
  *link = texture->chain;
  if (texture->texnum && glDeleteTextures) glDeleteTextures(1, &texture->texnum);
  if (texture->bufferpixels) MEM_FREE(texture->bufferpixels);
  Mem_ExpandableArray_FreeRecord(&r_texman.records, texture);
}

// The persistent flag protects against this call alone; R_FreeTexture and R_FreeTexturePool ignore
// it. Null is accepted here, while R_FreeTexture raises an error for it.
void R_FreeTextureUnlessPersistent(RenderTexture* texture) {
  if (texture && !(texture->flags & TEXFLAG_PERSISTENT)) R_FreeTexture(texture);
}

// Returns a record already linked at the head of the pool's chain; pool must not be null. Names
// too long for the field are cut. The GL name, kept pixels and callback are not set here, so the
// code relies on a fresh record having them zero.
RenderTexture* R_TakeTextureRecord(TexturePool* pool, const char* identifier) {
  auto* texture = static_cast<RenderTexture*>(Mem_ExpandableArray_TakeRecord(&r_texman.records));
  if (!texture) return nullptr;
  Text_Snprintf(texture->identifier, sizeof(texture->identifier), "%s", identifier ? identifier : "");
  texture->pool = pool;
  texture->chain = pool->gltchain;
  pool->gltchain = texture;
  return texture;
}

// The alpha flag survives only when some pixel is not opaque.
static unsigned int R_AlphaFallback(int format, unsigned int flags, const unsigned char* data, int64_t pixels,
                                    const unsigned int* palette) {
  switch (format) {
    case TEXFMT_PALETTE:
      if (!(flags & TEXFLAG_ALPHA)) return flags;
      // Palette entries carry alpha in the top byte, so 0x00FFFFFF is transparent and keeps the
      // flag. The bytes of data index the palette directly, so it must cover each value that
      // occurs in them.
      if (data && palette)
        for (int64_t i = 0; i < pixels; i++)
          if ((palette[data[i]] >> 24) != 0xFF) return flags;
      return flags & ~TEXFLAG_ALPHA;
    case TEXFMT_RGBA:
    case TEXFMT_BGRA:
      if (!(flags & TEXFLAG_ALPHA)) return flags;
      // The scan stops at the first pixel that is not opaque. Without data there is none to find,
      // so a blank texture loses the flag and gets a row without alpha.
      if (data)
        for (int64_t i = 0; i < pixels; i++)
          if (data[i * 4 + 3] != 0xFF) return flags;
      return flags & ~TEXFLAG_ALPHA;
    case TEXFMT_DEPTH:
    case TEXFMT_DXT1: return flags;
    // The remaining formats, DXT5 and the colour buffer among them, are marked as having alpha
    // whatever the caller passed; their rows do not depend on the flag.
    default: return flags | TEXFLAG_ALPHA;
  }
}

// The common path behind the creators below. Driver support, size and pool are checked first, then
// a record is filled, uploaded and, if asked for, given kept pixels. Null means that the texture
// was refused or no record was left.
static RenderTexture* R_LoadTexture(TexturePool* pool, const char* identifier, int width, int height, int depth,
                                    int sides, const unsigned char* data, int format, unsigned int flags, int kind,
                                    const unsigned int* palette) {
  if (Sys_IsDedicated()) return nullptr;
  if (kind == TEXKIND_3D && !gl_caps.texture_3d) {
    Con_PrintText("R_LoadTexture: 3d texture not supported by driver\n");
    return nullptr;
  }
  if (kind == TEXKIND_CUBEMAP && !gl_caps.cube_map) {
    Con_PrintText("R_LoadTexture: cubemap texture not supported by driver\n");
    return nullptr;
  }
  if (kind == TEXKIND_RECTANGLE && !gl_caps.texture_rectangle) {
    Con_PrintText("R_LoadTexture: rectangle texture not supported by driver\n");
    return nullptr;
  }
  // This first row is needed for the size of an input pixel; the lookup is repeated once the alpha
  // flag is settled, as that can select another row.
  const TexTypeInfo* row = R_GetTexTypeInfo(format, flags);
  if (!row) return nullptr;
  // Counted in 64 bits so that a product beyond int shows up: 32768 x 16384 in BGRA is 2147483648
  // bytes, one more than INT32_MAX, and is refused.
  int64_t size = int64_t{width} * height * depth * sides * row->inputbytesperpixel;
  if (size < 1 || size > INT32_MAX) {
    Con_PrintFormat("R_LoadTexture: bogus texture size (%dx%dx%dx%dbppx%dsides = %d bytes)\n", width, height, depth,
                    row->inputbytesperpixel * 8, sides, static_cast<int>(size > INT32_MAX ? -1 : size));
    return nullptr;
  }
  if (!pool || pool->sentinel != TEXTUREPOOL_SENTINEL) return nullptr;
  flags = R_AlphaFallback(format, flags, data, int64_t{width} * height * depth * sides, palette);
  row = R_GetTexTypeInfo(format, flags);
  RenderTexture* texture = R_TakeTextureRecord(pool, identifier);
  if (!texture) return nullptr;
  texture->inputwidth = width;
  texture->inputheight = height;
  texture->inputdepth = depth;
  texture->inputdatasize = static_cast<int>(size);
  texture->flags = flags;
  texture->textype = row;
  texture->texturetype = kind;
  // The pointer is stored, not the colours. R_Upload reads the palette again at later updates, so
  // it must live as long as the texture can be updated.
  texture->palette = palette;
  texture->sides = sides;
  texture->bytesperpixel = row->internalbytesperpixel;
  texture->glformat = row->glformat;
  texture->glinternalformat = row->glinternalformat;
  texture->gltype = row->gltype;
  texture->gltexturetypeenum = R_TextureKindTarget(kind);
  // Has to come before the upload and the kept pixels, which both use the tile size.
  R_CalcGLTextureSize(kind, flags, width, height, depth, &texture->tilewidth, &texture->tileheight,
                      &texture->tiledepth);
  if (vid_glcontext && glGenTextures) {
    glGenTextures(1, &texture->texnum);
    R_Upload(texture, data, 0, 0, width, height, depth);
  }
  // The kept pixels have the tile's size because R_UpdateDynamicTexture sends them as a whole
  // tile. If the allocation fails, bufferpixels is null and R_UpdateTexture goes to GL directly.
  if ((flags & TEXFLAG_KEEPPIXELS) && gl_nopartialtextureupdates.integer) {
    size_t kept = static_cast<size_t>(texture->tilewidth) * texture->tileheight * texture->tiledepth * sides *
                  texture->bytesperpixel;
    texture->bufferpixels = static_cast<unsigned char*>(MEM_ALLOC(r_texman.mempool, kept));
  }
  CL_LoadingKeepalive(false);
  return texture;
}

RenderTexture* R_CreateTexture2D(TexturePool* pool, const char* identifier, int width, int height,
                                 const unsigned char* data, int format, unsigned int flags,
                                 const unsigned int* palette) {
  return R_LoadTexture(pool, identifier, width, height, 1, 1, data, format, flags, TEXKIND_2D, palette);
}

RenderTexture* R_CreateTexture3D(TexturePool* pool, const char* identifier, int width, int height, int depth,
                                 const unsigned char* data, int format, unsigned int flags,
                                 const unsigned int* palette) {
  return R_LoadTexture(pool, identifier, width, height, depth, 1, data, format, flags, TEXKIND_3D, palette);
}

// The data holds six square sides one after another, in the order of the GL face targets that
// R_Upload counts through.
RenderTexture* R_CreateTextureCube(TexturePool* pool, const char* identifier, int size, const unsigned char* data,
                                   int format, unsigned int flags, const unsigned int* palette) {
  return R_LoadTexture(pool, identifier, size, size, 1, 6, data, format, flags, TEXKIND_CUBEMAP, palette);
}

// R_Upload passes no pixels for a rectangle, so data given here serves the alpha test and does not
// become the picture.
RenderTexture* R_CreateTextureRect(TexturePool* pool, const char* identifier, int width, int height,
                                   const unsigned char* data, int format, unsigned int flags,
                                   const unsigned int* palette) {
  return R_LoadTexture(pool, identifier, width, height, 1, 1, data, format, flags, TEXKIND_RECTANGLE, palette);
}

// With filter a lookup compares depths and filters linearly; without it the nearest stored depth
// is read. A precision of 16 or less selects the 16-bit row, anything higher, 24 and 32 alike, the
// 24-bit one.
static unsigned int R_ShadowMapFlags(int precision, bool filter) {
  unsigned int flags = TEXFLAG_CLAMP | (filter ? TEXFLAG_LINEAR | TEXFLAG_COMPARE : TEXFLAG_NEAREST);
  if (precision <= 16) flags |= TEXFLAG_LOWPRECISION;
  return flags;
}

RenderTexture* R_CreateShadowMapRect(TexturePool* pool, const char* identifier, int width, int height,
                                     int precision, bool filter) {
  return R_LoadTexture(pool, identifier, width, height, 1, 1, nullptr, TEXFMT_DEPTH,
                       R_ShadowMapFlags(precision, filter), TEXKIND_RECTANGLE, nullptr);
}

RenderTexture* R_CreateShadowMap2D(TexturePool* pool, const char* identifier, int width, int height, int precision,
                                   bool filter) {
  return R_LoadTexture(pool, identifier, width, height, 1, 1, nullptr, TEXFMT_DEPTH,
                       R_ShadowMapFlags(precision, filter), TEXKIND_2D, nullptr);
}

RenderTexture* R_CreateShadowMapCube(TexturePool* pool, const char* identifier, int size, int precision,
                                     bool filter) {
  return R_LoadTexture(pool, identifier, size, size, 1, 6, nullptr, TEXFMT_DEPTH,
                       R_ShadowMapFlags(precision, filter), TEXKIND_CUBEMAP, nullptr);
}

// Reports the picture's own size, not the tile's: a picture 300 wide that GL holds at 512 still
// gives 300.
int R_GetTextureWidth(const RenderTexture* texture) { return texture ? texture->inputwidth : 0; }
int R_GetTextureHeight(const RenderTexture* texture) { return texture ? texture->inputheight : 0; }

// Without kept pixels the rectangle goes straight to R_Upload, which refuses a partial one on a
// mipmapped, picmipped or rescaled texture. With them it is copied into memory, and GL sees
// nothing until R_UpdateDynamicTexture is called.
void R_UpdateTexture(RenderTexture* texture, const unsigned char* data, int x, int y, int width, int height) {
  if (!texture) {
    Host_RaiseError("R_UpdateTexture: no texture supplied");
    return;
  }
  if (!data) {
    Host_RaiseError("R_UpdateTexture: no data supplied");
    return;
  }
  if (!texture->texnum) {
    // Without a GL context (no window: SDL's dummy driver) textures are made
    // without a GL name, and an update has nothing to reach.
    if (!vid_glcontext) return;
    Host_RaiseError("R_UpdateTexture: texture has not been uploaded yet");
    return;
  }
  if (!texture->bufferpixels) {
    R_Upload(texture, data, x, y, width, height, 1);
    return;
  }
  // Clip to the tile; rows of the source keep their unclipped stride, also
  // when both x and y are negative.
  const int bpp = texture->bytesperpixel;
  const int64_t stride = int64_t{width} * bpp;
  const unsigned char* source = data;
  int columns = width, rows = height;
  // With x at -3 and a width of 10, the source moves on by three pixels and the remaining 7
  // columns land at x 0.
  if (x < 0) {
    source += int64_t{-x} * bpp;
    columns += x;
    x = 0;
  }
  if (y < 0) {
    source += int64_t{-y} * stride;
    rows += y;
    y = 0;
  }
  // In a tile 64 wide, x at 60 leaves room for 4 columns. A rectangle wholly outside ends with
  // zero or fewer and returns without marking the texture.
  if (columns > texture->tilewidth - x) columns = texture->tilewidth - x;
  if (rows > texture->tileheight - y) rows = texture->tileheight - y;
  if (columns <= 0 || rows <= 0) return;
  texture->dirty = 1;
  // This flag is what makes R_UpdateDynamicTexture upload the kept pixels; dirty alone does not.
  texture->buffermodified = true;
  unsigned char* destination = texture->bufferpixels + (int64_t{y} * texture->tilewidth + x) * bpp;
  for (int row = 0; row < rows; row++) {
    memcpy(destination, source, static_cast<size_t>(columns) * bpp);
    source += stride;
    destination += int64_t{texture->tilewidth} * bpp;
  }
}

// Null data makes R_Upload use zeros, and the tile size is accepted there as a whole upload. Kept
// pixels are not cleared, so sending them later replaces the blank.
void R_BlankTexture(RenderTexture* texture) {
  if (!texture || !texture->texnum) return;
  R_Upload(texture, nullptr, 0, 0, texture->tilewidth, texture->tileheight, texture->tiledepth);
}

// The callback gets data back just as it was passed in, so it must stay valid while the callback
// is set. A null callback still leaves the texture marked as dynamic.
void R_SetTextureUpdater(RenderTexture* texture, TextureUpdateCallback callback, void* data) {
  if (!texture) return;
  texture->updatecallback = callback;
  texture->updatecallback_data = data;
  texture->flags |= TEXFLAG_DYNAMIC;
}

void R_MarkDynamicTextureDirty(RenderTexture* texture) {
  if (texture && (texture->flags & TEXFLAG_DYNAMIC)) texture->dirty = 1;
}

// Brings the texture up to date and returns its GL name, or 0 for null. The callback runs before
// the kept pixels are looked at, so what it writes through R_UpdateTexture goes up in the same
// call. It runs at each call for a dynamic texture, as dirty is not tested.
unsigned int R_UpdateDynamicTexture(RenderTexture* texture) {
  if (!texture) return 0;
  if (texture->flags & TEXFLAG_DYNAMIC) {
    texture->dirty = 0;
    if (texture->updatecallback) texture->updatecallback(texture, texture->updatecallback_data);
  }
  if (texture->buffermodified && texture->bufferpixels) {
    texture->buffermodified = false;
    R_Upload(texture, texture->bufferpixels, 0, 0, texture->tilewidth, texture->tileheight, texture->tiledepth);
  }
  // Cleared a second time because the callback may have set it again through R_UpdateTexture.
  texture->dirty = 0;
  return texture->texnum;
}

// An estimate from the cvars of the moment, not an answer from the driver: after a change of
// gl_picmip it can differ from what was uploaded.
int R_TextureMemorySize(const RenderTexture* t) {
  int w, h, d;
  R_CalcGLTextureSize(t->texturetype, t->flags, t->inputwidth, t->inputheight, t->inputdepth, &w, &h, &d);
  int64_t pixels = int64_t{w} * h * d;
  // A 256x256 chain adds up to 65536 + 16384 + ... + 1 = 87381 pixels; at 0.5 bytes each for DXT1
  // that makes 43690 after the cut to int, which is then multiplied by the sides.
  if (t->flags & TEXFLAG_MIPMAP) {
    while (w > 1 || h > 1 || d > 1) {
      if (w > 1) w >>= 1;
      if (h > 1) h >>= 1;
      if (d > 1) d >>= 1;
      pixels += int64_t{w} * h * d;
    }
  }
  return static_cast<int>(static_cast<float>(pixels) * t->textype->glbytesperpixel) * t->sides;
}

namespace {
// Counts of one pool or of all: every texture, the uploaded and the rest.
struct TextureTotals {
  int count[3];
  int64_t size[3], original[3];
  void Add(const RenderTexture* t, int64_t glsize) {
    // Each texture is counted in slot 0 and in one of the other two, so slot 0 equals their sum.
    for (int k : {0, t->texnum ? 1 : 2}) {
      count[k]++;
      size[k] += glsize;
      original[k] += t->inputdatasize;
    }
  }
  void Print(const char* lead) const {
    const double mb = 1048576.0;
    Con_PrintFormat("%s%i (%.3fMB, %.3fMB original), uploaded %i (%.3fMB, %.3fMB original), upload on demand %i "
                    "(%.3fMB, %.3fMB original)\n",
                    lead, count[0], size[0] / mb, original[0] / mb, count[1], size[1] / mb, original[1] / mb,
                    count[2], size[2] / mb, original[2] / mb);
  }
};
}  // namespace

// The sums of a pool are gathered even when they are not printed, because the grand total is built
// from them.
void R_PrintTextureStatsOf(bool printeach, bool printpool, bool printtotal) {
  TextureTotals total = {};
  if (printeach) Con_PrintText("glsize input loaded mip alpha name\n");
  for (TexturePool* pool = r_texman.pools; pool; pool = pool->next) {
    TextureTotals sums = {};
    for (RenderTexture* t = pool->gltchain; t; t = t->chain) {
      int glsize = R_TextureMemorySize(t);
      sums.Add(t, glsize);
      // Sizes are rounded up to whole kilobytes, so 43690 bytes show as 43; brackets mark a
      // texture that has a GL name.
      if (printeach)
        Con_PrintFormat("%c%4i%c%c%4i%c %s %s %s %s\n", t->texnum ? '[' : ' ', (glsize + 1023) / 1024,
                        t->texnum ? ']' : ' ', ' ', (t->inputdatasize + 1023) / 1024, ' ',
                        t->texnum ? "loaded" : "      ", (t->flags & TEXFLAG_MIPMAP) ? "mip" : "   ",
                        (t->flags & TEXFLAG_ALPHA) ? "alpha" : "     ", t->identifier);
    }
    if (printpool) {
      char lead[64];
      Text_Snprintf(lead, sizeof(lead), "texturepool %10p total: ", static_cast<void*>(pool));
      sums.Print(lead);
    }
    for (int k = 0; k < 3; k++) {
      total.count[k] += sums.count[k];
      total.size[k] += sums.size[k];
      total.original[k] += sums.original[k];
    }
  }
  if (printtotal) total.Print("textures total: ");
}

void R_PrintTextureStats() { R_PrintTextureStatsOf(false, false, true); }
