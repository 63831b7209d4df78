// The DDS layout without GL: header checks (sizes, zero dimensions, level
// data against the file), the transparent-mode test of DXT1, the level cap
// and the header this engine writes.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "core/bytes.h"
#include "render/r_dds.h"
#include "render/render.h"

namespace {
// A file of the given size with a standard header (124 at offset 4).
std::vector<unsigned char> DdsFile(const char* code, uint32_t width, uint32_t height, uint32_t levels, size_t size) {
  // The buffer holds at least the 128 header bytes even when a smaller size is asked for, so the
  // fixed-offset stores below stay inside it. Bytes not stored here are zero.
  std::vector<unsigned char> file(size < 128 ? 128 : size);
  memcpy(file.data(), "DDS ", 4);
  Bytes_StoreLittleLong(&file[4], 124);
  Bytes_StoreLittleLong(&file[12], height);
  Bytes_StoreLittleLong(&file[16], width);
  Bytes_StoreLittleLong(&file[28], levels);
  Bytes_StoreLittleLong(&file[76], 32);
  // BGRA is not written as a four-character code: it is described by the word at offset 80 and a
  // depth of 32 bits at offset 88. The other names go in as they stand at offset 84.
  if (!strcmp(code, "BGRA")) {
    Bytes_StoreLittleLong(&file[80], 0x41);
    Bytes_StoreLittleLong(&file[88], 32);
  } else {
    Bytes_StoreLittleLong(&file[80], 0x4);
    memcpy(&file[84], code, 4);
  }
  Bytes_StoreLittleLong(&file[108], levels > 1 ? 0x401008 : 0x1000);
  // DXT1 blocks with colour0 above colour1 (opaque mode).
  for (size_t at = 128; at + 4 <= file.size(); at += 8) Bytes_StoreLittleShort(&file[at], 0xFFFF);
  return file;
}
}  // namespace

TEST(DdsLayout, HeadersAreCheckedAgainstTheFile) {
  // The sizes are 128 header bytes plus level 0. DXT1 at 4x4 is one 8-byte block (136), DXT5 at
  // 8x8 is four 16-byte blocks (64), and BGRA at 2x2 is 4 pixels of 4 bytes (16). One byte less
  // must fail. At 0x10000 x 0x10000 BGRA needs 2^34 bytes, which a 32-bit product would wrap to 0
  // and so accept.
  struct Case {
    const char* code;
    uint32_t width, height;
    size_t size;
    DdsParseResult result;
  } cases[] = {
      {"DXT1", 4, 4, 136, DDS_OK},
      {"DXT5", 8, 8, 128 + 64, DDS_OK},
      {"BGRA", 2, 2, 128 + 16, DDS_OK},
      {"DXT3", 8, 8, 128 + 63, DDS_INVALID},  // short level 0
      {"BGRA", 2, 2, 128 + 15, DDS_INVALID},
      {"DXT1", 4, 4, 128, DDS_NOT_DDS},  // header only
      {"DXT1", 0, 4, 136, DDS_INVALID},
      {"BGRA", 4, 0, 200, DDS_INVALID},
      {"DXT1", 0x7FFFFFFB, 0x7FFFFFFB, 136, DDS_INVALID},  // 64-bit size far past the file
      {"BGRA", 0x10000, 0x10000, 200, DDS_INVALID},
      {"ATI2", 4, 4, 200, DDS_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> file = DdsFile(c.code, c.width, c.height, 1, c.size);
    DdsHeader header;
    EXPECT_EQ(DDS_ParseHeader(file.data(), static_cast<int64_t>(c.size), &header), c.result)
        << c.code << " " << c.width << "x" << c.height << " in " << c.size;
  }
  std::vector<unsigned char> file = DdsFile("DXT1", 4, 4, 1, 136);
  DdsHeader header;
  Bytes_StoreLittleLong(&file[4], 137);  // total size above the file
  EXPECT_EQ(DDS_ParseHeader(file.data(), 136, &header), DDS_NOT_DDS);
}

TEST(DdsLayout, Dxt1TransparentBlocksAndLevelCap) {
  // 8x4 pixels make two DXT1 blocks, at offsets 128 and 136.
  std::vector<unsigned char> file = DdsFile("DXT1", 8, 4, 1, 128 + 16);
  DdsHeader header;
  ASSERT_EQ(DDS_ParseHeader(file.data(), 144, &header), DDS_OK);
  EXPECT_EQ(header.format, TEXFMT_DXT1);
  // Only the second block changes, so the parser has to look beyond the first one to find the
  // transparent mode, which DXT1 selects when colour0 is not above colour1.
  Bytes_StoreLittleShort(&file[136], 0x1234);
  Bytes_StoreLittleShort(&file[138], 0x1234);  // second block: colour0 == colour1
  ASSERT_EQ(DDS_ParseHeader(file.data(), 144, &header), DDS_OK);
  EXPECT_EQ(header.format, TEXFMT_DXT1A);
  file = DdsFile("DXT5", 64, 64, 0xFFFFFFFFu, 128 + 4096);
  ASSERT_EQ(DDS_ParseHeader(file.data(), 128 + 4096, &header), DDS_OK);
  EXPECT_EQ(header.levels, 0xFFFFFFFFu);
  // The parser hands on the level count as stored; this call bounds it. 64 halves through 32, 16,
  // 8, 4 and 2 to 1, which is 7 levels.
  EXPECT_EQ(DDS_LevelLimit(header.levels, 64, 64), 7);
  EXPECT_EQ(DDS_LevelLimit(3, 64, 64), 3);
  EXPECT_EQ(DDS_LevelLimit(5, 1, 1), 1);
  // The first argument is the bytes per 4x4 block, with 0 for plain 4-byte pixels: 64 x 32 blocks
  // x 8 = 16384, 3x1 rounds up to one block of 16, and 3 x 5 x 4 = 60.
  EXPECT_EQ(DDS_LevelSize(8, 256, 128), 16384);
  EXPECT_EQ(DDS_LevelSize(16, 3, 1), 16);
  EXPECT_EQ(DDS_LevelSize(0, 3, 5), 60);
}

TEST(DdsLayout, WrittenHeaderWords) {
  unsigned char header[128];
  DDS_FillHeader(header, 128 + 16384, 256, 128, 1, "DXT1", 16384);
  // The lambda reads the buffer by reference, so it also serves the second header written below.
  auto word = [&](int offset) { return static_cast<uint32_t>(Bytes_LittleLong(header + offset)); };
  EXPECT_EQ(memcmp(header, "DDS ", 4), 0);
  EXPECT_EQ(word(4), 128u + 16384u);
  EXPECT_EQ(word(8), 0x000A1007u);
  EXPECT_EQ(word(12), 128u);
  EXPECT_EQ(word(16), 256u);
  EXPECT_EQ(word(20), 16384u);
  EXPECT_EQ(word(28), 1u);
  EXPECT_EQ(word(80), 0x4u);
  EXPECT_EQ(memcmp(header + 84, "DXT1", 4), 0);
  EXPECT_EQ(word(108), 0x00401008u);
  DDS_FillHeader(header, 128 + 64, 4, 4, 1, nullptr, 64);
  EXPECT_EQ(word(8), 0x0002100Fu);
  // With a null code this word is the bytes per row, 4 pixels x 4 = 16; for DXT1 above it was the
  // size of the whole level.
  EXPECT_EQ(word(20), 16u);
  EXPECT_EQ(word(80), 0x41u);
  EXPECT_EQ(word(88), 32u);
  EXPECT_EQ(word(92), 0x00FF0000u);
  EXPECT_EQ(word(104), 0xFF000000u);
  DdsHeader parsed;
  unsigned char file[128 + 64] = {};
  memcpy(file, header, 128);
  EXPECT_EQ(DDS_ParseHeader(file, sizeof(file), &parsed), DDS_OK);  // our own total size is accepted
  EXPECT_EQ(parsed.format, TEXFMT_BGRA);
}
