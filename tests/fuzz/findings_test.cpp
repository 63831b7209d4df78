// Faults the fuzz targets found that are not crashes, each shown by a small
// input built here. (Crashing inputs are replayed by the fuzz_*_replay tests
// from tests/data/fuzz/.)
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include "host/image.h"
#include "support/engine_harness.h"

static uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

static std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

static std::string Chunk(const std::string& type, const std::string& data, uint32_t length) {
  return Be32(length) + type + data + Be32(Crc32(type + data));
}

static size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

// An ancillary chunk whose length claims 2 GiB past the end of an 80-byte
// file: zero-filling the claim in kilobyte reads, with a console line for
// each, would be two million lines and seconds of work.
TEST(FuzzFindings, PngChunkPastTheEndIsRefusedAtOnce) {
  NfTest_StartCore();
  if (!JPEG_Available()) GTEST_SKIP() << "built without PNG and JPEG";
  std::string ihdr = Be32(4) + Be32(4) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr, 13) + Be32(0x7ffffff0u) + "vpAg" +
                     std::string(16, '\0');
  ConsoleCapture console;
  EXPECT_EQ(PNG_LoadImage(reinterpret_cast<const unsigned char*>(file.data()), file.size()), nullptr);
  EXPECT_EQ(Count(console.Text(), "overrun"), 1u) << console.Text().substr(0, 2000);
  EXPECT_NE(console.Text().find("PNG_LoadImage: error: unexpected end of data"), std::string::npos);
}
