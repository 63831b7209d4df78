// What both capture writers share: opening the output file, and the colour
// conversion of captured frames to planar Y'CbCr 4:2:0.
#include <cassert>
#include <cstddef>
#include <cstdio>
#include "fs/fs.h"
#include "video/capture.h"

// The callbacks are stored even when the file can't be opened, and writerdata is left null for the
// writer to fill in after success. The extension must be set before the call, as it becomes part
// of the name.
bool SCR_CaptureVideo_OpenWriter(CaptureVideoState* c, void (*endvideo)(), void (*videoframe)(int count),
                                 void (*soundframe)(const CaptureSoundFrame* samples, uint32_t length)) {
  char name[160];
  snprintf(name, sizeof(name), "%s.%s", c->basename, c->extension);
  c->videofile = FS_OpenRealFile(name, "wb", false);
  c->endvideo = endvideo;
  c->videoframe = videoframe;
  c->soundframe = soundframe;
  c->writerdata = nullptr;
  return c->videofile != nullptr;
}

// Rows are Y', Cb and Cr; columns are red, green and blue.
static constexpr double kCoefficients[3][3] = {
    {0.299, 0.587, 0.114},
    {-0.169, -0.332, 0.5},
    {0.5, -0.419, -0.0813},
};

// With ramps, components first go through three consecutive 256-entry tables (red, green, blue) in
// which 65535 stands for 255; null leaves them unchanged. Products truncate toward zero, so white
// sums to 76 + 149 + 29 = 254.
void SCR_CaptureVideo_BuildTables(CaptureTables* tables, const uint16_t* ramps) {
  for (int k = 0; k < 3; k++) {
    for (int v = 0; v < 256; v++) {
      double component = ramps ? ramps[k * 256 + v] * 255.0 / 65535.0 : v;
      for (int c = 0; c < 3; c++)
        tables->scale[c][k][v] = static_cast<int16_t>(component * kCoefficients[c][k]);
    }
  }
  for (int i = 0; i < 256; i++) {
    // Luma index 255 gives 16 + 219 = 235, and chroma index 128 gives 16 + 112 = 128, so neutral
    // colour stays neutral.
    tables->normalize[0][i] = static_cast<uint8_t>(16 + i * 220 / 256);
    tables->normalize[1][i] = tables->normalize[2][i] = static_cast<uint8_t>(16 + i * 224 / 256);
  }
}

// The coefficients of each output sum to at most 1 in magnitude per sign,
// so every summed index stays within 0..255 for components up to 255.
static inline uint8_t Normalize(const uint8_t* table, int index) {
  assert(index >= 0 && index < 256);
  return table[index & 255];
}

void SCR_CaptureVideo_ConvertFrame(const CaptureTables* t, const unsigned char* image, int w, int h,
                                   unsigned char* y, int ystride, unsigned char* cb, int cbstride,
                                   unsigned char* cr, int crstride) {
  const size_t rowbytes = static_cast<size_t>(w) * 4;
  for (int row = 0; row < h; row++) {
    // The image is stored bottom row first, four bytes a pixel with blue first, so output row 0
    // reads input row h - 1.
    const unsigned char* in = image + static_cast<size_t>(h - 1 - row) * rowbytes;
    unsigned char* out = y + static_cast<size_t>(row) * ystride;
    for (int x = 0; x < w; x++, in += 4)
      out[x] = Normalize(t->normalize[0], t->scale[0][0][in[2]] + t->scale[0][1][in[1]] + t->scale[0][2][in[0]]);
  }
  // Halving rounds down: with h = 5, two chroma rows come from the top four image rows, and b
  // never points before the image.
  for (int j = 0; j < h / 2; j++) {
    const unsigned char* a = image + static_cast<size_t>(h - 1 - 2 * j) * rowbytes;
    const unsigned char* b = a - rowbytes;
    unsigned char* outb = cb + static_cast<size_t>(j) * cbstride;
    unsigned char* outr = cr + static_cast<size_t>(j) * crstride;
    for (int i = 0; i < w / 2; i++, a += 8, b += 8) {
      // Each pixel is shifted before the sum, so the sum never exceeds 252.
      int bl = (a[0] >> 2) + (a[4] >> 2) + (b[0] >> 2) + (b[4] >> 2);
      int gr = (a[1] >> 2) + (a[5] >> 2) + (b[1] >> 2) + (b[5] >> 2);
      int rd = (a[2] >> 2) + (a[6] >> 2) + (b[2] >> 2) + (b[6] >> 2);
      outb[i] = Normalize(t->normalize[1], 128 + t->scale[1][0][rd] + t->scale[1][1][gr] + t->scale[1][2][bl]);
      outr[i] = Normalize(t->normalize[2], 128 + t->scale[2][0][rd] + t->scale[2][1][gr] + t->scale[2][2][bl]);
    }
  }
}
