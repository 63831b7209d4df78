// DDS texture cache files: a 2D texture loaded straight from DXT1, DXT3, DXT5
// or 32-bit BGRA data with its stored mipmaps, and a GL texture saved with
// the levels read back from the driver. Every number in the file is a
// little-endian 32-bit word; every size from the file is checked in 64 bits
// against the data before it is used.
#include <cstring>
#include <string>
#include <unordered_set>
#include "client/client.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "fs/fs.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_dds.h"
#include "render/r_textures.h"

namespace {
}  // namespace

// Names refused or missing are logged once a run.
static std::unordered_set<std::string> dds_logged_failures;

// Inserting a name that is already in the set yields false, which is how a repeated failure ends
// here without a second log line.
static void DDS_LogFailure(const char* name) {
  if (!dds_logged_failures.insert(name).second) return;
  std::string clean;
  // Control characters are left out so that a name with a line break in it still takes one line of
  // the log. The cast matters where char is signed: bytes of 128 and up would otherwise compare as
  // negative and be dropped.
  for (const char* c = name; *c; c++)
    if (static_cast<unsigned char>(*c) >= 32 && *c != 127) clean += *c;
  Con_AppendToFile("ddstexturefailures.log", "%s\n", clean.c_str());
}

// Shared by the reader and the writer. A null or empty name is refused before FS_ClassifyPath sees
// it, and any non-zero result from that call refuses the rest.
static bool DDS_NameRefused(const char* name) {
  if (!name || !*name || FS_ClassifyPath(name, false)) {
    Con_PrintFormat("^1%s: refused DDS file name\n", name ? name : "");
    return true;
  }
  return false;
}

// The file is checked before a record is taken from the pool, so the early exits have just the
// loaded data to release. The returned texture belongs to the pool; without a GL context it still
// comes back, but with no GL name.
RenderTexture* R_ReadTextureDDS(TexturePool* pool, const char* filename, unsigned int flags, bool* hasalpha,
                                float* avgcolor) {
  if (Sys_IsDedicated() || !pool || DDS_NameRefused(filename)) return nullptr;
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(filename, r_texman.mempool, true, &size);
  if (!data) {
    DDS_LogFailure(filename);
    return nullptr;
  }
  DdsHeader header;
  DdsParseResult parsed = DDS_ParseHeader(data, size, &header);
  if (parsed != DDS_OK) {
    if (parsed == DDS_NOT_DDS)
      Con_PrintFormat("^1%s: not a DDS image\n", filename);
    else if (parsed == DDS_UNSUPPORTED)
      Con_PrintFormat("^1%s: unrecognized/unsupported DDS format\n", filename);
    else
      Con_PrintFormat("^1%s: invalid %s DDS image\n", filename, header.code);
    MEM_FREE(data);
    return nullptr;
  }
  if (header.blockbytes && !gl_caps.s3tc) {
    Con_PrintFormat("^1%s: DDS file is compressed but OpenGL driver does not support S3TC\n", filename);
    MEM_FREE(data);
    return nullptr;
  }
  // This runs before the last checks, so hasalpha and avgcolor may be filled in even when the
  // result is null.
  if (hasalpha || avgcolor) DDS_Summarize(data, header, hasalpha, avgcolor);
  flags &= ~TEXFLAG_ALPHA;
  if (header.levels > 1)
    flags |= TEXFLAG_MIPMAP;
  else
    flags &= ~TEXFLAG_MIPMAP;
  const TexTypeInfo* row = R_GetTexTypeInfo(header.format, flags);
  // Without a row no record is taken, so a failure here leaves nothing half-made in the pool's
  // chain.
  RenderTexture* t = row ? R_TakeTextureRecord(pool, filename) : nullptr;
  if (!t) {
    MEM_FREE(data);
    return nullptr;
  }
  t->texturetype = TEXKIND_2D;
  t->gltexturetypeenum = GL_TEXTURE_2D;
  // Tile size equals input size because the stored levels go to GL as they are, without the
  // rounding and picmip of R_CalcGLTextureSize.
  t->inputwidth = t->tilewidth = static_cast<int>(header.width);
  t->inputheight = t->tileheight = static_cast<int>(header.height);
  t->inputdepth = t->tiledepth = 1;
  t->sides = 1;
  t->inputdatasize = static_cast<int>(size > INT32_MAX ? INT32_MAX : size);
  t->flags = flags;
  t->textype = row;
  t->bytesperpixel = row->internalbytesperpixel;
  t->glformat = row->glformat;
  t->glinternalformat = row->glinternalformat;
  t->gltype = row->gltype;
  CL_LoadingKeepalive(false);
  if (vid_glcontext && glGenTextures) {
    glGenTextures(1, &t->texnum);
    unsigned int previous = R_BindForUpdate(GL_TEXTURE_2D, t->texnum);
    int64_t offset = DDS_HEADER_SIZE, width = header.width, height = header.height;
    int limit = DDS_LevelLimit(header.levels, header.width, header.height);
    int level = 0;
    bool ended_at_one = false;
    for (; level < limit; level++) {
      int64_t levelsize = DDS_LevelSize(header.blockbytes, width, height);
      // Data shorter than its header promises ends the loop here; the levels already passed on
      // stay, and level holds their count.
      if (offset + levelsize > size) break;
      if (header.blockbytes) {
        if (glCompressedTexImage2DARB)
          glCompressedTexImage2DARB(GL_TEXTURE_2D, level, row->glinternalformat, static_cast<GLsizei>(width),
                                    static_cast<GLsizei>(height), 0, static_cast<GLsizei>(levelsize), data + offset);
      } else {
        glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(row->glinternalformat), static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, row->glformat, row->gltype, data + offset);
      }
      if (gl_paranoid.integer) CHECKGLERROR;
      offset += levelsize;
      if (width == 1 && height == 1) {
        ended_at_one = true;
        break;
      }
      // Each side halves on its own and stops at 1: 8x2 is followed by 4x1, 2x1 and 1x1.
      if (width > 1) width >>= 1;
      if (height > 1) height >>= 1;
    }
    // GL treats a mipmapped texture as incomplete when its chain stops short of 1x1, unless the
    // last level is declared. After three levels, level is 3 and the maximum becomes 2.
    if (header.levels > 1 && !ended_at_one)
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level > 0 ? level - 1 : 0);
    R_SetupTextureParams(t->flags, t->textype->format, TEXKIND_2D);
    R_RestoreBinding(GL_TEXTURE_2D, previous);
  }
  MEM_FREE(data);
  return t;
}

// Returns the file size, or a negative code: -1 no texture, -2 no way to read it back, -3
// uncompressed and skipped by request, -4 too large or out of memory, -5 name refused or write
// failed. Each exit after the bind restores the previous binding.
int R_WriteTextureDDS(RenderTexture* texture, const char* filename, bool skipuncompressed) {
  if (!texture) return -1;
  if (!vid_glcontext || !glGetTexLevelParameteriv ||
      (gl_strings.version && !strcmp(gl_strings.version, "2.0.5885 WinXP Release")))
    return -2;
  unsigned int previous = R_BindForUpdate(texture->gltexturetypeenum, texture->texnum);
  GLint internalformat = 0;
  // The driver is asked for the format it holds, since that can differ from the one requested at
  // upload.
  glGetTexLevelParameteriv(texture->gltexturetypeenum, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalformat);
  int blockbytes = 0;
  const char* code = nullptr;
  switch (internalformat) {
    case GL_COMPRESSED_RGB_S3TC_DXT1:
    case GL_COMPRESSED_RGBA_S3TC_DXT1: blockbytes = 8, code = "DXT1"; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT3: blockbytes = 16, code = "DXT3"; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT5: blockbytes = 16, code = "DXT5"; break;
    default:
      if (skipuncompressed) {
        R_RestoreBinding(texture->gltexturetypeenum, previous);
        return -3;
      }
  }
  if (code && !glGetCompressedTexImageARB) {
    R_RestoreBinding(texture->gltexturetypeenum, previous);
    return -2;
  }
  // Sixteen entries cover a full chain from 32768 down to 1. The offsets are worked out first so
  // that a single allocation takes the header and all levels.
  int64_t widths[16], heights[16], offsets[16];
  int levels = 0;
  int64_t total = DDS_HEADER_SIZE, w = texture->tilewidth, h = texture->tileheight;
  while (levels < 16) {
    widths[levels] = w, heights[levels] = h, offsets[levels] = total;
    total += DDS_LevelSize(blockbytes, w, h);
    levels++;
    if (!(texture->flags & TEXFLAG_MIPMAP) || (w == 1 && h == 1)) break;
    if (w > 1) w >>= 1;
    if (h > 1) h >>= 1;
  }
  auto* file = total <= INT32_MAX ? static_cast<unsigned char*>(MEM_ALLOC(r_texman.mempool, size_t(total))) : nullptr;
  if (!file) {
    R_RestoreBinding(texture->gltexturetypeenum, previous);
    return -4;
  }
  DDS_FillHeader(file, total, texture->tilewidth, texture->tileheight, levels, code,
                 DDS_LevelSize(blockbytes, widths[0], heights[0]));
  for (int level = 0; level < levels; level++) {
    if (code)
      glGetCompressedTexImageARB(texture->gltexturetypeenum, level, file + offsets[level]);
    else
      glGetTexImage(texture->gltexturetypeenum, level, GL_BGRA, GL_UNSIGNED_BYTE, file + offsets[level]);
  }
  R_RestoreBinding(texture->gltexturetypeenum, previous);
  // The name is checked last, so a refused one still costs the read-back but is not written.
  bool written = !DDS_NameRefused(filename) && FS_WriteFile(filename, file, total);
  MEM_FREE(file);
  return written ? static_cast<int>(total) : -5;
}
