// Texture upload: the size a texture has in GL (power-of-two rounding,
// picmip, driver limits), resampling and mipmaps through two scratch buffers
// that live for one frame, whole and sub-rectangle uploads, and the wrap,
// filter, anisotropy and depth-compare parameters with gl_texturemode.
#include <cstring>
#include <strings.h>
#include "core/cmd.h"
#include "core/console.h"
#include "core/text.h"
#include "host/host.h"
#include "host/image.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"

#define PARANOID_CHECK() \
  do {                   \
    if (gl_paranoid.integer) CHECKGLERROR; \
  } while (0)

unsigned int R_TextureKindTarget(int kind) {
  switch (kind) {
    case TEXKIND_3D: return GL_TEXTURE_3D;
    case TEXKIND_CUBEMAP: return GL_TEXTURE_CUBE_MAP;
    case TEXKIND_RECTANGLE: return GL_TEXTURE_RECTANGLE;
    default: return GL_TEXTURE_2D;
  }
}

static unsigned int R_BindingQuery(unsigned int target) {
  switch (target) {
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    default: return GL_TEXTURE_BINDING_2D;
  }
}

// Makes texnum the bound texture of unit 0 and returns the name it displaced, which the caller
// hands to R_RestoreBinding with the same target. The active unit must not change between the two
// calls, or the old name would be bound on the wrong unit.
unsigned int R_BindForUpdate(unsigned int target, unsigned int texnum) {
  // Through the back-end's cache while it runs, so its idea of the active unit stays true.
  if (gl_state.active)
    GL_SelectTextureUnit(0);
  else if (glActiveTextureARB)
    glActiveTextureARB(GL_TEXTURE0);
  GLint previous = 0;
  glGetIntegerv(R_BindingQuery(target), &previous);
  glBindTexture(target, texnum);
  PARANOID_CHECK();
  return static_cast<unsigned int>(previous);
}

void R_RestoreBinding(unsigned int target, unsigned int previous) {
  glBindTexture(target, previous);
  PARANOID_CHECK();
}

// Sizes of 1 or less give 1, exact powers stay as they are, 300 gives 512. The 1 << 30 bound stops
// the shift before it overflows an int.
static int R_RoundUpPowerOfTwo(int size) {
  int p = 1;
  while (p < size && p < (1 << 30)) p <<= 1;
  return p;
}

// Works out the size GL gets, each dimension on its own; the out pointers may be null. The answer
// follows the cvars of the moment, so a later call can differ from the size a texture was made
// with.
void R_CalcGLTextureSize(int kind, unsigned int flags, int inwidth, int inheight, int indepth, int* outwidth,
                         int* outheight, int* outdepth) {
  int limit = kind == TEXKIND_3D        ? gl_caps.max_texture_size_3d
              : kind == TEXKIND_CUBEMAP ? gl_caps.max_texture_size_cube
                                        : gl_caps.max_texture_size_2d;
  int shift = 0;
  if ((kind == TEXKIND_2D || kind == TEXKIND_RECTANGLE) && (flags & TEXFLAG_PICMIP)) {
    // gl_max_size can lower the driver's limit but not raise it, and it counts only for 2D and
    // rectangle textures flagged for picmip. Zero or less shrinks them to 1.
    limit = gl_max_size.integer <= 0 ? 1 : (gl_max_size.integer < limit ? gl_max_size.integer : limit);
    shift = gl_picmip.integer > 0 ? (gl_picmip.integer < 30 ? gl_picmip.integer : 30) : 0;  // negative counts as 0
  }
  // With non-power-of-two support a side is shifted and cut off at the limit. Without it the side
  // is rounded up, shifted, then halved until it fits, so it stays a power of two. With gl_picmip
  // 1, a width of 300 becomes 150 in the first case and 512 >> 1 = 256 in the second; a limit of
  // 200 would bring that 256 down to 128.
  auto size = [&](int input) {
    int s;
    if (gl_caps.texture_npot) {
      s = input >> shift;
      if (s > limit) s = limit;
    } else {
      s = R_RoundUpPowerOfTwo(input < 1 ? 1 : input) >> shift;
      while (s > limit) s >>= 1;
    }
    // The shift can reach 0, as it does for a depth of 1 under picmip, while GL needs at least 1.
    return s <= 0 ? 1 : s;
  };
  if (outwidth) *outwidth = size(inwidth);
  if (outheight) *outheight = size(inheight);
  if (outdepth) *outdepth = size(indepth);
}

void R_FreeResizeBuffers() {
  if (r_texman.resizebuffer) MEM_FREE(r_texman.resizebuffer);
  if (r_texman.colorconvertbuffer) MEM_FREE(r_texman.colorconvertbuffer);
  r_texman.resizebuffer = r_texman.colorconvertbuffer = nullptr;
  r_texman.resizebuffersize = 0;
}

// Grows both buffers together. Old contents are dropped, not copied, so R_Upload reserves once
// before it writes to either. On failure both pointers are null and the size is 0, so the next
// call tries again.
bool R_Textures_ReserveResizeBuffers(int bytes) {
  if (r_texman.resizebuffersize >= bytes) return true;
  R_FreeResizeBuffers();
  r_texman.resizebuffer = static_cast<unsigned char*>(MEM_ALLOC(r_texman.mempool, bytes));
  r_texman.colorconvertbuffer = static_cast<unsigned char*>(MEM_ALLOC(r_texman.mempool, bytes));
  if (!r_texman.resizebuffer || !r_texman.colorconvertbuffer) {
    R_FreeResizeBuffers();
    return false;
  }
  r_texman.resizebuffersize = bytes;
  return true;
}

static void R_TexImage(const RenderTexture* t, unsigned int target, int level, int w, int h, int d,
                       const unsigned char* pixels) {
  if (t->texturetype == TEXKIND_3D) {
    if (glTexImage3DEXT)
      glTexImage3DEXT(target, level, t->glinternalformat, w, h, d, 0, t->glformat, t->gltype, pixels);
  } else {
    glTexImage2D(target, level, static_cast<GLint>(t->glinternalformat), w, h, 0, t->glformat, t->gltype, pixels);
  }
  PARANOID_CHECK();
}

// Brings one image (2D, 3D or a cube side) from the input size to the tile
// size and uploads it with its mipmaps.
static void R_UploadImage(const RenderTexture* t, unsigned int target, const unsigned char* source, int w, int h,
                          int d, int workw, int workh, int workd) {
  // After the first pass source and destination are the same buffer and the image shrinks in
  // place. The caller must have reserved room for the work size.
  unsigned char* resize = r_texman.resizebuffer;
  if (w != workw || h != workh || d != workd) {
    Image_Resample(source, w, h, d, resize, workw, workh, workd, r_lerpimages.integer);
    source = resize;
  }
  w = workw, h = workh, d = workd;
  // Picmip and the size limit can make the tile smaller than the work size; the image is reduced
  // step by step until it fits.
  while (w > t->tilewidth || h > t->tileheight || d > t->tiledepth) {
    Image_MipReduce(source, resize, &w, &h, &d, t->tilewidth, t->tileheight, t->tiledepth);
    source = resize;
  }
  R_TexImage(t, target, 0, w, h, d, source);
  if (!(t->flags & TEXFLAG_MIPMAP)) return;
  // The chain runs down to 1x1x1. The loop ends because Image_MipReduce lowers w, h and d through
  // the pointers it is given, with 1 as the floor of each.
  for (int level = 1; w > 1 || h > 1 || d > 1; level++) {
    Image_MipReduce(source, resize, &w, &h, &d, 1, 1, 1);
    source = resize;
    R_TexImage(t, target, level, w, h, d, source);
  }
}

// Copies the input-sized picture in the top-left corner of a tile-sized image
// (every side and depth slice) row by row into out, which may be the image
// itself: no row lands after where it is read.
static void R_PackTileCorner(const RenderTexture* t, const unsigned char* tile, unsigned char* out, int bpp) {
  // For a picture 50 wide in a tile 64 wide at 4 bytes a pixel, row 1 is read at byte 256 and
  // written at byte 200. The two 200-byte ranges overlap, which memmove allows and memcpy does
  // not.
  const size_t row = static_cast<size_t>(t->inputwidth) * bpp, tilerow = static_cast<size_t>(t->tilewidth) * bpp;
  for (int side = 0; side < t->sides; side++)
    for (int z = 0; z < t->inputdepth; z++)
      for (int r = 0; r < t->inputheight; r++) {
        // Each side takes up tiledepth slices, so earlier sides are skipped by the tile's depth
        // and not by the input's.
        const size_t slice = static_cast<size_t>(side) * t->tiledepth + z;
        memmove(out, tile + (slice * t->tileheight + r) * tilerow, row);
        out += row;
      }
}

// Takes a full picture at the input size, a full one at the tile size, or a rectangle within a
// texture whose tile equals its input. The first two define the levels anew and set the
// parameters; the third patches level 0. Null data stands for zeros. Nothing happens without a
// context or GL name, and every exit after the bind restores the old binding.
void R_Upload(RenderTexture* t, const unsigned char* data, int x, int y, int width, int height, int depth) {
  if (!vid_glcontext || !t->texnum) return;
  unsigned int previous = R_BindForUpdate(t->gltexturetypeenum, t->texnum);
  bool keepsize = gl_caps.texture_npot || t->texturetype == TEXKIND_RECTANGLE;
  // Without non-power-of-two support the picture is first stretched to the next power of two and
  // then halved to the tile: from 512 halving reaches 128, from 300 it would pass through 150 and
  // 75.
  int workw = keepsize ? t->inputwidth : R_RoundUpPowerOfTwo(t->inputwidth);
  int workh = keepsize ? t->inputheight : R_RoundUpPowerOfTwo(t->inputheight);
  int workd = keepsize ? t->inputdepth : R_RoundUpPowerOfTwo(t->inputdepth);
  int64_t pixelbytes = int64_t{t->sides} * t->bytesperpixel;
  int64_t need = int64_t{workw} * workh * workd * pixelbytes;
  int64_t request = int64_t{width} * height * depth * pixelbytes;
  // The buffers must hold the work image as well as the zeroed or converted request, whichever is
  // larger.
  if (request > need) need = request;
  if (need > INT32_MAX || need < 1 || !R_Textures_ReserveResizeBuffers(static_cast<int>(need))) {
    R_RestoreBinding(t->gltexturetypeenum, previous);
    Host_RaiseError("R_Upload: out of memory");
    return;
  }
  const unsigned char* source = data;
  if (!data) {
    memset(r_texman.colorconvertbuffer, 0, static_cast<size_t>(request));
    source = r_texman.colorconvertbuffer;
  } else if (t->textype->format == TEXFMT_PALETTE) {
    Image_PaletteToBGRA(data, r_texman.colorconvertbuffer, width * height * depth * t->sides, t->palette);
    source = r_texman.colorconvertbuffer;
  }
  // Level 0 can be patched only when the tile is the picture itself: with mipmaps the lower levels
  // would go stale, and on a rounded or picmipped tile the coordinates would not match.
  bool partialcapable = !(t->flags & (TEXFLAG_MIPMAP | TEXFLAG_PICMIP)) && t->tilewidth == t->inputwidth &&
                        t->tileheight == t->inputheight && t->tiledepth == t->inputdepth;
  // Depth is left out here and compared with sourced further down. A whole-picture call with depth
  // 1, as R_UpdateTexture makes, fails there when a 3D texture is deeper.
  bool whole = x == 0 && y == 0 && width == t->inputwidth && height == t->inputheight;
  // Kept pixels and blank uploads come at the tile's size, which differs from
  // the input size where sizes are rounded to powers of two.
  bool wholetile = x == 0 && y == 0 && width == t->tilewidth && height == t->tileheight && depth == t->tiledepth;
  if (wholetile && !whole) {
    whole = true;
    if (t->texturetype != TEXKIND_RECTANGLE && t->tilewidth >= t->inputwidth && t->tileheight >= t->inputheight &&
        t->tiledepth >= t->inputdepth) {
      // The picture sits in the tile's top-left corner: packed to its own
      // size it is resampled over the whole tile, as every full upload is,
      // so that the texture covers its picture.
      const int bpp = source == data ? t->textype->inputbytesperpixel : t->bytesperpixel;
      R_PackTileCorner(t, source, r_texman.colorconvertbuffer, bpp);
      source = r_texman.colorconvertbuffer;
      // From here on the source counts as input-sized, so the source sizes and the depth test
      // below must follow the input too.
      wholetile = false;
      depth = t->inputdepth;
    } else {
      // The data already has the final size. A work size equal to the tile makes R_UploadImage
      // skip both the resampling and the reduction.
      workw = t->tilewidth, workh = t->tileheight, workd = t->tiledepth;
    }
  }
  const int sourcew = wholetile ? t->tilewidth : t->inputwidth;
  const int sourceh = wholetile ? t->tileheight : t->inputheight;
  const int sourced = wholetile ? t->tiledepth : t->inputdepth;
  if (partialcapable && !whole) {
    if (t->texturetype == TEXKIND_2D) {
      glTexSubImage2D(t->gltexturetypeenum, 0, x, y, width, height, t->glformat, t->gltype, source);
    } else if (t->texturetype == TEXKIND_3D && glTexSubImage3DEXT) {
      glTexSubImage3DEXT(t->gltexturetypeenum, 0, x, y, 0, width, height, depth, t->glformat, t->gltype, source);
    } else {
      R_RestoreBinding(t->gltexturetypeenum, previous);
      Host_RaiseError("R_Upload: partial update of type other than 2D");
      return;
    }
    PARANOID_CHECK();
    R_RestoreBinding(t->gltexturetypeenum, previous);
    return;
  }
  if (!whole || depth != sourced) {
    R_RestoreBinding(t->gltexturetypeenum, previous);
    Host_RaiseError("R_Upload: partial update not allowed on initial upload or in combination with PICMIP or MIPMAP\n");
    return;
  }
  // Values above 1 ask the driver for its best compression, lower ones for speed. The hint must be
  // set before the images are specified.
  if (glGetCompressedTexImageARB) glHint(GL_TEXTURE_COMPRESSION_HINT, gl_texturecompression.integer > 1 ? GL_NICEST : GL_FASTEST);
  switch (t->texturetype) {
    case TEXKIND_2D:
    case TEXKIND_3D:
      R_UploadImage(t, t->gltexturetypeenum, source, sourcew, sourceh, sourced, workw, workh, workd);
      break;
    case TEXKIND_CUBEMAP: {
      int64_t sidebytes = int64_t{sourcew} * sourceh * sourced * t->bytesperpixel;
      // Palette data was expanded to BGRA; caller data of other formats keeps its own pixel size.
      if (source == data) sidebytes = int64_t{sourcew} * sourceh * sourced * t->textype->inputbytesperpixel;
      // GL numbers the six face targets in sequence, so the sides must lie in the data as +X, -X,
      // +Y, -Y, +Z, -Z.
      for (int side = 0; side < 6; side++)
        R_UploadImage(t, GL_TEXTURE_CUBE_MAP_POSITIVE_X + side, source + side * sidebytes, sourcew, sourceh,
                      sourced, workw, workh, workd);
      break;
    }
    default:  // rectangles are render targets: storage only
      glTexImage2D(GL_TEXTURE_RECTANGLE, 0, static_cast<GLint>(t->glinternalformat), workw, workh, 0, t->glformat,
                   t->gltype, nullptr);
      PARANOID_CHECK();
      break;
  }
  R_SetupTextureParams(t->flags, t->textype->format, t->texturetype);
  R_RestoreBinding(t->gltexturetypeenum, previous);
}

// Sets the parameters of whatever texture is bound to the kind's target, so R_Upload and
// R_ReadTextureDDS call it between bind and restore.
void R_SetupTextureParams(unsigned int flags, int format, int kind) {
  unsigned int target = R_TextureKindTarget(kind);
  if (gl_caps.anisotropy && (flags & TEXFLAG_MIPMAP)) {
    float aniso = gl_texture_anisotropy.value;
    // An out-of-range value is also written back to the cvar: a setting of 16 where the driver
    // allows 8 reads 8 afterwards.
    if (aniso < 1) {
      aniso = 1;
      Cvar_SetQuickFloat(&gl_texture_anisotropy, aniso);
    } else if (aniso > gl_caps.max_anisotropy) {
      aniso = gl_caps.max_anisotropy;
      Cvar_SetQuickFloat(&gl_texture_anisotropy, aniso);
    }
    glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, aniso);
  }
  GLint wrap = (flags & TEXFLAG_CLAMP) ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  if (kind == TEXKIND_3D) glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
  bool mip = flags & TEXFLAG_MIPMAP;
  GLint minfilter, magfilter;
  // A forced gl_texturemode beats the texture's own flags, and nearest beats linear when both are
  // set.
  if (!r_texman.filter_forced && (flags & TEXFLAG_NEAREST)) {
    minfilter = mip ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
    magfilter = GL_NEAREST;
  } else if (!r_texman.filter_forced && (flags & TEXFLAG_LINEAR)) {
    // A linear texture ignores the current mode's choice within a level but follows its choice
    // between levels: GL_NEAREST_MIPMAP_LINEAR leads to GL_LINEAR_MIPMAP_LINEAR here.
    if (!mip)
      minfilter = GL_LINEAR;
    else if (r_texman.filter_mipmap == GL_NEAREST_MIPMAP_LINEAR || r_texman.filter_mipmap == GL_LINEAR_MIPMAP_LINEAR)
      minfilter = GL_LINEAR_MIPMAP_LINEAR;
    else
      minfilter = GL_LINEAR_MIPMAP_NEAREST;
    magfilter = GL_LINEAR;
  } else {
    // Without mipmaps the magnification filter serves for both, because a mipmap filter on a
    // single-level texture makes it incomplete in GL.
    minfilter = mip ? r_texman.filter_mipmap : r_texman.filter_mag;
    magfilter = r_texman.filter_mag;
  }
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minfilter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magfilter);
  // In compare mode a lookup yields the result of r <= stored depth instead of the depth itself;
  // mode 0 returns the depth, which is read as luminance.
  if (format == TEXFMT_DEPTH) {
    if (gl_caps.shadow) {
      glTexParameteri(target, GL_TEXTURE_COMPARE_MODE,
                      (flags & TEXFLAG_COMPARE) ? static_cast<GLint>(GL_COMPARE_R_TO_TEXTURE) : 0);
      glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    glTexParameteri(target, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  }
  PARANOID_CHECK();
}

namespace {
struct FilterMode {
  const char* name;
  int minification, magnification;
};
constexpr FilterMode filter_modes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};
}  // namespace

void R_TextureModeCommand() {
  if (Cmd_ArgCount() == 1) {
    Con_PrintFormat("Texture mode is %sforced\n", r_texman.filter_forced ? "" : "not ");
    // The minification values in the table are all different, so that field alone identifies the
    // current mode.
    for (const FilterMode& mode : filter_modes)
      if (mode.minification == r_texman.filter_mipmap) {
        Con_PrintFormat("%s\n", mode.name);
        return;
      }
    Con_PrintText("current filter is unknown???\n");
    return;
  }
  const FilterMode* chosen = nullptr;
  for (const FilterMode& mode : filter_modes)
    if (!strcasecmp(mode.name, Cmd_ArgAt(1))) {
      chosen = &mode;
      break;
    }
  if (!chosen) {
    Con_PrintText("bad filter name\n");
    return;
  }
  r_texman.filter_mipmap = chosen->minification;
  r_texman.filter_mag = chosen->magnification;
  // Forcing lasts until the next change: a mode given without the word clears it.
  r_texman.filter_forced = Cmd_ArgCount() > 2 && !strcasecmp(Cmd_ArgAt(2), "force");
  // Without a context the stored filters still count, since R_SetupTextureParams reads them at
  // later uploads.
  if (!vid_glcontext) return;
  for (TexturePool* pool = r_texman.pools; pool; pool = pool->next)
    for (RenderTexture* t = pool->gltchain; t; t = t->chain) {
      if (!t->texnum) continue;
      if (!r_texman.filter_forced && (t->flags & (TEXFLAG_NEAREST | TEXFLAG_LINEAR))) continue;
      unsigned int previous = R_BindForUpdate(t->gltexturetypeenum, t->texnum);
      glTexParameteri(t->gltexturetypeenum, GL_TEXTURE_MIN_FILTER,
                      (t->flags & TEXFLAG_MIPMAP) ? r_texman.filter_mipmap : r_texman.filter_mag);
      glTexParameteri(t->gltexturetypeenum, GL_TEXTURE_MAG_FILTER, r_texman.filter_mag);
      R_RestoreBinding(t->gltexturetypeenum, previous);
    }
}

// Drops the scratch buffers, which R_Upload allocates again on demand, then applies a changed
// anisotropy cvar to the existing mipmapped textures.
void R_Textures_Frame() {
  R_FreeResizeBuffers();
  if (gl_texture_anisotropy.value == r_texman.lastanisotropy) return;
  float aniso = gl_texture_anisotropy.value < 1 ? 1 : gl_texture_anisotropy.value;
  float maximum = gl_caps.max_anisotropy > 1 ? gl_caps.max_anisotropy : 1;
  if (aniso > maximum) aniso = maximum;
  // The clamped value goes to lastanisotropy and to the cvar so that the two match next frame. If
  // the cvar kept 16 while 8 was remembered, the test above would fail each frame and all textures
  // would be walked again.
  r_texman.lastanisotropy = aniso;
  Cvar_SetQuickFloat(&gl_texture_anisotropy, aniso);
  if (!vid_glcontext || !gl_caps.anisotropy) return;
  for (TexturePool* pool = r_texman.pools; pool; pool = pool->next)
    for (RenderTexture* t = pool->gltchain; t; t = t->chain) {
      if (!t->texnum || !(t->flags & TEXFLAG_MIPMAP)) continue;
      unsigned int previous = R_BindForUpdate(t->gltexturetypeenum, t->texnum);
      glTexParameterf(t->gltexturetypeenum, GL_TEXTURE_MAX_ANISOTROPY, aniso);
      R_RestoreBinding(t->gltexturetypeenum, previous);
    }
}
