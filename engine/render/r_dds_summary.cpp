// What the skin cache needs to know of a DDS file without GL: whether level 0
// has a pixel that is not opaque, and its average colour, decoded block by
// block from DXT1, DXT3 or DXT5 data or read from BGRA pixels. The caller has
// checked the header, so level 0 lies inside the data.
#include <cstring>
#include "core/bytes.h"
#include "render/r_dds.h"
#include "render/r_skin.h"
#include "render/render.h"

namespace {
void Expand565(unsigned int c, unsigned char* bgra) {
  unsigned int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  bgra[0] = static_cast<unsigned char>((b << 3) | (b >> 2));
  bgra[1] = static_cast<unsigned char>((g << 2) | (g >> 4));
  bgra[2] = static_cast<unsigned char>((r << 3) | (r >> 2));
  bgra[3] = 255;
}

// Sixteen BGRA pixels of a colour block; the transparent mode only in DXT1.
void DecodeColorBlock(const unsigned char* block, bool dxt1, unsigned char out[16][4]) {
  unsigned int c0 = static_cast<uint16_t>(Bytes_LittleShort(block)),
               c1 = static_cast<uint16_t>(Bytes_LittleShort(block + 2));
  unsigned char palette[4][4];
  Expand565(c0, palette[0]);
  Expand565(c1, palette[1]);
  for (int k = 0; k < 3; k++) {
    if (c0 > c1 || !dxt1) {
      palette[2][k] = static_cast<unsigned char>((2 * palette[0][k] + palette[1][k]) / 3);
      palette[3][k] = static_cast<unsigned char>((palette[0][k] + 2 * palette[1][k]) / 3);
    } else {
      palette[2][k] = static_cast<unsigned char>((palette[0][k] + palette[1][k]) / 2);
      palette[3][k] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = (c0 > c1 || !dxt1) ? 255 : 0;
  uint32_t indices = static_cast<uint32_t>(Bytes_LittleLong(block + 4));
  for (int i = 0; i < 16; i++) memcpy(out[i], palette[(indices >> (2 * i)) & 3], 4);
}

void DecodeExplicitAlpha(const unsigned char* block, unsigned char out[16][4]) {
  for (int i = 0; i < 16; i++) {
    unsigned int nibble = (block[i / 2] >> (4 * (i & 1))) & 15;
    out[i][3] = static_cast<unsigned char>(nibble * 17);
  }
}

void DecodeInterpolatedAlpha(const unsigned char* block, unsigned char out[16][4]) {
  unsigned int a0 = block[0], a1 = block[1];
  unsigned int table[8] = {a0, a1};
  if (a0 > a1) {
    for (unsigned int k = 2; k < 8; k++) table[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
  } else {
    for (unsigned int k = 2; k < 6; k++) table[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
    table[6] = 0;
    table[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; i++) bits |= uint64_t{block[2 + i]} << (8 * i);
  for (int i = 0; i < 16; i++) out[i][3] = static_cast<unsigned char>(table[(bits >> (3 * i)) & 7]);
}
}  // namespace

void DDS_Summarize(const unsigned char* data, const DdsHeader& header, bool* hasalpha, float avgcolor[4]) {
  SkinColorSum sum{};
  bool alpha = false;
  const unsigned char* level = data + DDS_HEADER_SIZE;
  int64_t width = header.width, height = header.height;
  if (!header.blockbytes) {
    int64_t count = width * height;
    sum.Add(level, count);
    for (int64_t i = 0; i < count && !alpha; i++) alpha = level[i * 4 + 3] != 255;
  } else {
    bool dxt1 = header.format == TEXFMT_DXT1 || header.format == TEXFMT_DXT1A;
    int64_t columns = (width + 3) / 4, rows = (height + 3) / 4;
    for (int64_t by = 0; by < rows; by++)
      for (int64_t bx = 0; bx < columns; bx++) {
        const unsigned char* block = level + (by * columns + bx) * header.blockbytes;
        unsigned char pixels[16][4];
        DecodeColorBlock(dxt1 ? block : block + 8, dxt1, pixels);
        if (header.format == TEXFMT_DXT3) DecodeExplicitAlpha(block, pixels);
        if (header.format == TEXFMT_DXT5) DecodeInterpolatedAlpha(block, pixels);
        // Blocks at the right and bottom edges reach past the image.
        for (int y = 0; y < 4 && by * 4 + y < height; y++)
          for (int x = 0; x < 4 && bx * 4 + x < width; x++) {
            sum.Add(pixels[y * 4 + x], 1);
            if (pixels[y * 4 + x][3] != 255) alpha = true;
          }
      }
  }
  if (hasalpha) *hasalpha = alpha;
  if (avgcolor) sum.Result(avgcolor);
}
