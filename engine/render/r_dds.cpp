// The DDS file layout: the checks of a header against its file, level
// sizes, the level cap and the header this engine writes. No GL here.
#include <cstring>
#include "core/bytes.h"
#include "render/r_dds.h"
#include "render/render.h"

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
  // The pixel format block is 32 bytes long, from here up to DDS_CAPS at 108; DDS_ParseHeader
  // requires that size.
  DDS_PF_SIZE = 76,
  DDS_PF_FLAGS = 80,
  DDS_PF_FOURCC = 84,
  DDS_PF_BITS = 88,
  DDS_PF_RMASK = 92,
  DDS_PF_GMASK = 96,
  DDS_PF_BMASK = 100,
  DDS_PF_AMASK = 104,
  DDS_CAPS = 108,
};
constexpr uint32_t DDS_CAPS_MIPMAPS = 0x400000;

uint32_t Word(const unsigned char* data, int offset) { return static_cast<uint32_t>(Bytes_LittleLong(data + offset)); }
void PutWord(unsigned char* data, int offset, uint32_t value) { Bytes_StoreLittleLong(data + offset, value); }
}  // namespace

// Partial blocks count as whole ones: a 5 x 5 level is 2 x 2 blocks, 32 bytes at 8 a block,
// against 100 bytes as BGRA.
int64_t DDS_LevelSize(int blockbytes, int64_t width, int64_t height) {
  if (!blockbytes) return width * height * 4;
  return ((width + 3) / 4) * ((height + 3) / 4) * blockbytes;
}

// 256 x 64 takes eight halvings of the larger side, so its chain is 9 levels. A count of 0 is
// returned as 0.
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
  // The size test comes first so that the reads after it stay inside the data; a bare header
  // without pixels is refused as well.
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
    // Both sides are below 2^31, so the 64-bit product can't wrap before it is compared with the
    // file size.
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
  // Words not set below must read 0, among them the masks of compressed files and the code of BGRA
  // ones.
  memset(header, 0, DDS_HEADER_SIZE);
  memcpy(header, "DDS ", 4);
  bool compressed = code != nullptr;
  PutWord(header, DDS_TOTALSIZE, static_cast<uint32_t>(totalsize));
  PutWord(header, DDS_FLAGS, compressed ? 0x000A1007 : 0x0002100F);
  PutWord(header, DDS_HEIGHT, static_cast<uint32_t>(height));
  PutWord(header, DDS_WIDTH, static_cast<uint32_t>(width));
  // Compressed files store the size of level 0 here, BGRA files the bytes of a row: 1024 for a
  // width of 256.
  PutWord(header, DDS_PITCH, compressed ? static_cast<uint32_t>(level0size) : static_cast<uint32_t>(width) * 4);
  PutWord(header, DDS_DEPTH, 1);
  PutWord(header, DDS_LEVELS, static_cast<uint32_t>(levels));
  PutWord(header, DDS_PF_SIZE, 32);
  // DDS_ParseHeader tells the two kinds apart by bit 0x40, which only the BGRA value has.
  PutWord(header, DDS_PF_FLAGS, compressed ? 0x4 : 0x41);
  if (compressed) {
    // Copies exactly four characters, without the terminator.
    memcpy(header + DDS_PF_FOURCC, code, 4);
  } else {
    PutWord(header, DDS_PF_BITS, 32);
    // Stored as little-endian words, these masks put the bytes of a pixel in the order blue,
    // green, red, alpha.
    PutWord(header, DDS_PF_RMASK, 0x00FF0000);
    PutWord(header, DDS_PF_GMASK, 0x0000FF00);
    PutWord(header, DDS_PF_BMASK, 0x000000FF);
    PutWord(header, DDS_PF_AMASK, 0xFF000000);
  }
  // Includes DDS_CAPS_MIPMAPS, so DDS_ParseHeader takes the level count from the file even when it
  // is 1.
  PutWord(header, DDS_CAPS, 0x00401008);
}

