// The DDS file layout without GL: header checks, level sizes and the header
// this engine writes.
#pragma once
#include <cstdint>

// Level 0 starts right after the header.
constexpr int DDS_HEADER_SIZE = 128;

enum DdsParseResult : int { DDS_OK, DDS_NOT_DDS, DDS_INVALID, DDS_UNSUPPORTED };

struct DdsHeader {
  uint32_t width, height;
  uint32_t levels;     // as the file says (1 without the mipmap capability)
  int format;          // TEXFMT_BGRA, DXT1, DXT1A, DXT3 or DXT5
  int blockbytes;      // 8 or 16; 0 for BGRA
  const char* code;    // "DXT1", "DXT3", "DXT5" or "BGRA", for messages
};

// Checks the header of a whole file against its size; widths and heights of
// 0 are invalid.
DdsParseResult DDS_ParseHeader(const unsigned char* data, int64_t size, DdsHeader* out);
// Bytes of one level: blocks of 4 x 4 pixels, or 4 bytes a pixel for BGRA.
int64_t DDS_LevelSize(int blockbytes, int64_t width, int64_t height);
// Levels worth uploading: the file's count, at most one per halving down to 1 x 1.
int DDS_LevelLimit(uint32_t levels, uint32_t width, uint32_t height);
// The 128-byte header; code null for BGRA.
void DDS_FillHeader(unsigned char* header, int64_t totalsize, int width, int height, int levels, const char* code,
                    int64_t level0size);
// Whether level 0 of a checked file has a pixel that is not opaque, and its
// average colour as the skin frames compute it (either output may be null).
void DDS_Summarize(const unsigned char* data, const DdsHeader& header, bool* hasalpha, float avgcolor[4]);
