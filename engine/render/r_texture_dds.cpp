// DDS texture cache files: a 2D texture loaded straight from DXT1, DXT3, DXT5
// or 32-bit BGRA data with its stored mipmaps, and a GL texture saved with
// the levels read back from the driver. Every number in the file is a
// little-endian 32-bit word; every size from the file is checked in 64 bits
// against the data before it is used.
#include <cstring>
#include <string>
#include <unordered_set>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/mem.h"
#include "host/fs.h"
#include "render/gl_entry.h"
#include "render/r_dds.h"
#include "render/r_textures.h"

namespace {
// Header words by byte offset.
enum : int {
  DDS_MAGIC = 0,
  DDS_TOTALSIZE = 4,
  DDS_FLAGS = 8,
  DDS_HEIGHT = 12,
  DDS_WIDTH = 16,
  DDS_PITCH = 20,
  DDS_DEPTH = 24,
  DDS_LEVELS = 28,
  DDS_PF_SIZE = 76,
  DDS_PF_FLAGS = 80,
  DDS_PF_FOURCC = 84,
  DDS_PF_BITS = 88,
  DDS_PF_RMASK = 92,
  DDS_PF_GMASK = 96,
  DDS_PF_BMASK = 100,
  DDS_PF_AMASK = 104,
  DDS_CAPS = 108,
  DDS_HEADER_SIZE = 128,
};
constexpr uint32_t DDS_CAPS_MIPMAPS = 0x400000;

uint32_t Word(const unsigned char* data, int offset) { return static_cast<uint32_t>(Bytes_LittleLong(data + offset)); }
void PutWord(unsigned char* data, int offset, uint32_t value) { Bytes_StoreLittleLong(data + offset, value); }
}  // namespace

// Names refused or missing are logged once a run.
static std::unordered_set<std::string> dds_logged_failures;

int64_t DDS_LevelSize(int blockbytes, int64_t width, int64_t height) {
  if (!blockbytes) return width * height * 4;
  return ((width + 3) / 4) * ((height + 3) / 4) * blockbytes;
}

int DDS_LevelLimit(uint32_t levels, uint32_t width, uint32_t height) {
  uint32_t largest = width > height ? width : height;
  int chain = 1;
  while (largest > 1) {
    largest >>= 1;
    chain++;
  }
  return levels < static_cast<uint32_t>(chain) ? static_cast<int>(levels) : chain;
}

DdsParseResult DDS_ParseHeader(const unsigned char* data, int64_t size, DdsHeader* out) {
  *out = DdsHeader{};
  if (size <= DDS_HEADER_SIZE || memcmp(data, "DDS ", 4) || Word(data, DDS_TOTALSIZE) > size ||
      Word(data, DDS_PF_SIZE) != 32)
    return DDS_NOT_DDS;
  out->levels = (Word(data, DDS_CAPS) & DDS_CAPS_MIPMAPS) ? Word(data, DDS_LEVELS) : 1;
  out->width = Word(data, DDS_WIDTH);
  out->height = Word(data, DDS_HEIGHT);
  uint32_t pfflags = Word(data, DDS_PF_FLAGS);
  const uint64_t w = out->width, h = out->height;
  if ((pfflags & 0x40) && Word(data, DDS_PF_BITS) == 32) {
    out->format = TEXFMT_BGRA;
    out->blockbytes = 0;
    out->code = "BGRA";
    if (!w || !h || w >= 0x7FFFFFFF || h >= 0x7FFFFFFF || DDS_HEADER_SIZE + w * h * 4 > uint64_t(size))
      return DDS_INVALID;
    return DDS_OK;
  }
  if (!memcmp(data + DDS_PF_FOURCC, "DXT1", 4)) {
    out->format = TEXFMT_DXT1, out->blockbytes = 8, out->code = "DXT1";
  } else if (!memcmp(data + DDS_PF_FOURCC, "DXT3", 4)) {
    out->format = TEXFMT_DXT3, out->blockbytes = 16, out->code = "DXT3";
  } else if (!memcmp(data + DDS_PF_FOURCC, "DXT5", 4)) {
    out->format = TEXFMT_DXT5, out->blockbytes = 16, out->code = "DXT5";
  } else {
    return DDS_UNSUPPORTED;
  }
  if (!w || !h || w >= 0x7FFFFFFC || h >= 0x7FFFFFFC) return DDS_INVALID;
  int64_t level0 = DDS_LevelSize(out->blockbytes, int64_t(w), int64_t(h));
  if (DDS_HEADER_SIZE + level0 > size) return DDS_INVALID;
  if (out->format == TEXFMT_DXT1) {
    // A block whose first colour is not above its second uses the transparent mode.
    for (int64_t offset = DDS_HEADER_SIZE; offset + 8 <= DDS_HEADER_SIZE + level0; offset += 8)
      if (static_cast<uint16_t>(Bytes_LittleShort(data + offset)) <= static_cast<uint16_t>(Bytes_LittleShort(data + offset + 2))) {
        out->format = TEXFMT_DXT1A;
        break;
      }
  }
  return DDS_OK;
}

void DDS_FillHeader(unsigned char* header, int64_t totalsize, int width, int height, int levels, const char* code,
                    int64_t level0size) {
  memset(header, 0, DDS_HEADER_SIZE);
  memcpy(header, "DDS ", 4);
  bool compressed = code != nullptr;
  PutWord(header, DDS_TOTALSIZE, static_cast<uint32_t>(totalsize));
  PutWord(header, DDS_FLAGS, compressed ? 0x000A1007 : 0x0002100F);
  PutWord(header, DDS_HEIGHT, static_cast<uint32_t>(height));
  PutWord(header, DDS_WIDTH, static_cast<uint32_t>(width));
  PutWord(header, DDS_PITCH, compressed ? static_cast<uint32_t>(level0size) : static_cast<uint32_t>(width) * 4);
  PutWord(header, DDS_DEPTH, 1);
  PutWord(header, DDS_LEVELS, static_cast<uint32_t>(levels));
  PutWord(header, DDS_PF_SIZE, 32);
  PutWord(header, DDS_PF_FLAGS, compressed ? 0x4 : 0x41);
  if (compressed) {
    memcpy(header + DDS_PF_FOURCC, code, 4);
  } else {
    PutWord(header, DDS_PF_BITS, 32);
    PutWord(header, DDS_PF_RMASK, 0x00FF0000);
    PutWord(header, DDS_PF_GMASK, 0x0000FF00);
    PutWord(header, DDS_PF_BMASK, 0x000000FF);
    PutWord(header, DDS_PF_AMASK, 0xFF000000);
  }
  PutWord(header, DDS_CAPS, 0x00401008);
}

static void DDS_LogFailure(const char* name) {
  if (!dds_logged_failures.insert(name).second) return;
  std::string clean;
  for (const char* c = name; *c; c++)
    if (static_cast<unsigned char>(*c) >= 32 && *c != 127) clean += *c;
  Con_AppendToFile("ddstexturefailures.log", "%s\n", clean.c_str());
}

static bool DDS_NameRefused(const char* name) {
  if (!name || !*name || FS_ClassifyPath(name, false)) {
    Con_PrintFormat("^1%s: refused DDS file name\n", name ? name : "");
    return true;
  }
  return false;
}

RenderTexture* R_ReadTextureDDS(TexturePool* pool, const char* filename, unsigned int flags) {
  if (cls.state == ca_dedicated || !pool || DDS_NameRefused(filename)) return nullptr;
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
  flags &= ~TEXFLAG_ALPHA;
  if (header.levels > 1)
    flags |= TEXFLAG_MIPMAP;
  else
    flags &= ~TEXFLAG_MIPMAP;
  const TexTypeInfo* row = R_GetTexTypeInfo(header.format, flags);
  RenderTexture* t = row ? R_TakeTextureRecord(pool, filename) : nullptr;
  if (!t) {
    MEM_FREE(data);
    return nullptr;
  }
  t->texturetype = TEXKIND_2D;
  t->gltexturetypeenum = GL_TEXTURE_2D;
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
    int64_t offset = 128, width = header.width, height = header.height;
    int limit = DDS_LevelLimit(header.levels, header.width, header.height);
    int level = 0;
    bool ended_at_one = false;
    for (; level < limit; level++) {
      int64_t levelsize = DDS_LevelSize(header.blockbytes, width, height);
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
      if (width > 1) width >>= 1;
      if (height > 1) height >>= 1;
    }
    if (header.levels > 1 && !ended_at_one)
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level > 0 ? level - 1 : 0);
    R_SetupTextureParams(t->flags, t->textype->format, TEXKIND_2D);
    R_RestoreBinding(GL_TEXTURE_2D, previous);
  }
  MEM_FREE(data);
  return t;
}

int R_WriteTextureDDS(RenderTexture* texture, const char* filename, bool skipuncompressed) {
  if (!texture) return -1;
  if (!vid_glcontext || !glGetTexLevelParameteriv ||
      (gl_strings.version && !strcmp(gl_strings.version, "2.0.5885 WinXP Release")))
    return -2;
  unsigned int previous = R_BindForUpdate(texture->gltexturetypeenum, texture->texnum);
  GLint internalformat = 0;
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
  bool written = !DDS_NameRefused(filename) && FS_WriteFile(filename, file, total);
  MEM_FREE(file);
  return written ? static_cast<int>(total) : -5;
}
