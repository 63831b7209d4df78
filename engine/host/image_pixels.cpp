// Pixel operations on decoded pictures: channel remixing and flips, table
// remapping, palette expansion, sRGB to linear, filling the colour of
// transparent pixels, bilinear and nearest resampling, mip reduction and
// normal maps from height maps.
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "host/image.h"

// Transforms raw byte pixels in buffers the caller supplies, mostly four bytes per pixel with
// alpha last. Buffer lengths are not passed, so the caller must provide enough room. The functions
// can be used in any order; the one state kept between calls is the table in Image_MakeSRGBTables.
// Image_Resample reaches any size through one of two static resamplers, while Image_MipReduce
// halves once per call and updates the caller's dimensions. The function here overwrites just the
// alpha bytes of its output, with channel 0 of the input.
void Image_AlphaFromFirstChannel(unsigned char* out, const unsigned char* in, int width, int height) {
  size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; i++) out[i * 4 + 3] = in[i * 4];
}

// Walks the output in order and works out which input pixel belongs there, so transposing swaps
// the output's width and height. Flips apply to input coordinates: with flipx and inwidth 4, input
// column 0 becomes 3. The output must not overlap the input when pixels move.
void Image_RemixChannels(unsigned char* out, const unsigned char* in, int inwidth, int inheight, bool flipx,
                         bool flipy, bool transpose, int outcomponents, int incomponents, const int* indexmap) {
  int outwidth = transpose ? inheight : inwidth;
  int outheight = transpose ? inwidth : inheight;
  for (int y = 0; y < outheight; y++) {
    for (int x = 0; x < outwidth; x++) {
      int sx = transpose ? y : x;
      int sy = transpose ? x : y;
      if (flipx) sx = inwidth - 1 - sx;
      if (flipy) sy = inheight - 1 - sy;
      const unsigned char* src = in + (static_cast<size_t>(sy) * inwidth + sx) * incomponents;
      for (int c = 0; c < outcomponents; c++) {
        // A negative entry writes a constant, its low byte: -1 gives 255 and -256 gives 0. An
        // entry at or above incomponents gives 0.
        int index = indexmap[c];
        *out++ = index < 0 ? static_cast<unsigned char>(index & 255)
                           : (index < incomponents ? src[index] : 0);
      }
    }
  }
}

// The three tables need 256 entries each. Every byte is read before its own position is written,
// so in and out may be the same buffer.
void Image_RemapRGBTables(const unsigned char* in, unsigned char* out, int pixels, const unsigned char* red,
                          const unsigned char* green, const unsigned char* blue) {
  for (int i = 0; i < pixels; i++, in += 3, out += 3) {
    out[0] = red[in[0]];
    out[1] = green[in[1]];
    out[2] = blue[in[2]];
  }
}

// Copies each palette entry's four bytes in memory order, so the entries must already be laid out
// as the output wants them. The palette needs 256 entries, since any byte may occur as an index.
void Image_PaletteToBGRA(const unsigned char* in, unsigned char* out, int pixels, const unsigned int* palette) {
  for (int i = 0; i < pixels; i++) memcpy(out + static_cast<size_t>(i) * 4, palette + in[i], 4);
}

void Image_MakeSRGBTables(unsigned char* out, const unsigned char* in, int pixels) {
  static unsigned char table[256];
  static bool built = false;
  if (!built) {
    for (int i = 0; i < 256; i++) {
      // The sRGB curve scaled by 256, with the fraction cut off: 128 becomes 54, and values up to
      // 10 become 0 through the linear part.
      double v = i <= 10 ? i / 12.92 : 256.0 * pow((i / 256.0 + 0.055) / 1.055, 2.4);
      table[i] = static_cast<unsigned char>(v > 255 ? 255 : static_cast<int>(v));
    }
    built = true;
  }
  for (int i = 0; i < pixels; i++, in += 4, out += 4) {
    out[0] = table[in[0]];
    out[1] = table[in[1]];
    out[2] = table[in[2]];
    // Alpha is not sRGB coded, so it passes through unchanged.
    out[3] = in[3];
  }
}

// Spreads colour from visible pixels into those with alpha 0, one pixel further per pass, so that
// later filtering does not blend in a stray colour. Alpha itself stays 0. Returns how many pixels
// really changed, or 0 if the working memory is not available.
int Image_FillTransparentColors(unsigned char* pixels, int width, int height) {
  if (width < 1 || height < 1) return 0;
  size_t count = static_cast<size_t>(width) * height;
  // 1: needs a colour; 2: coloured this pass; 0: available as a neighbour.
  unsigned char* state = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, count));
  if (!state) return 0;
  size_t needing = 0;
  for (size_t i = 0; i < count; i++) {
    state[i] = pixels[i * 4 + 3] == 0 ? 1 : 0;
    needing += state[i];
  }
  int changed = 0;
  // A wholly transparent picture has no colour to spread, so the loop is skipped.
  if (needing == count) needing = 0;
  while (needing) {
    size_t donethispass = 0;
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        size_t i = static_cast<size_t>(y) * width + x;
        if (state[i] != 1) continue;
        // Neighbours wrap round the edges, as in a tiled texture: at width 4, the left neighbour
        // of column 0 is column 3.
        size_t neighbours[4] = {
            static_cast<size_t>((y + height - 1) % height) * width + x,
            static_cast<size_t>((y + 1) % height) * width + x,
            static_cast<size_t>(y) * width + (x + width - 1) % width,
            static_cast<size_t>(y) * width + (x + 1) % width,
        };
        int n = 0;
        unsigned int sum[4] = {}, weighted[3] = {};
        for (size_t j : neighbours) {
          // Pixels coloured in this same pass are in state 2 and are left out, so the result does
          // not depend on the scan order.
          if (state[j] != 0) continue;
          const unsigned char* p = pixels + j * 4;
          n++;
          for (int c = 0; c < 4; c++) sum[c] += p[c];
          for (int c = 0; c < 3; c++) weighted[c] += p[c] * p[3];
        }
        if (!n) continue;
        unsigned char* p = pixels + i * 4;
        unsigned char colour[3];
        // Averages by alpha, rounded to nearest: 200 at alpha 255 beside 100 at alpha 0 gives 200.
        // If all the neighbours have alpha 0, being filled in earlier passes, the plain average is
        // used.
        for (int c = 0; c < 3; c++)
          colour[c] = static_cast<unsigned char>(sum[3] ? (weighted[c] + sum[3] / 2) / sum[3]
                                                        : (sum[c] + n / 2) / n);
        if (memcmp(p, colour, 3)) changed++;
        memcpy(p, colour, 3);
        state[i] = 2;
        donethispass++;
      }
    }
    if (!donethispass) break;
    // The new colours become neighbours for the next pass only now, after the whole picture has
    // been scanned.
    for (size_t i = 0; i < count; i++)
      if (state[i] == 2) state[i] = 0;
    needing -= donethispass;
  }
  MEM_FREE(state);
  return changed;
}

// ---- resampling ----

static void Image_ResampleLerpRow(const unsigned char* in, unsigned char* out, int inwidth, int outwidth) {
  // Positions are 16.16 fixed point. From 2 pixels to 4 the step is 32768, so the output is a,
  // halfway between a and b, b, b. An input width below 32768 keeps the positions within int.
  int step = static_cast<int>(static_cast<float>(inwidth) * 65536.0f / static_cast<float>(outwidth));
  int f = 0;
  for (int j = 0; j < outwidth; j++, f += step, out += 4) {
    int x = f >> 16;
    const unsigned char* a = in + x * 4;
    // The last input pixel has no right neighbour to blend with, so it is copied.
    if (x < inwidth - 1) {
      int lerp = f & 65535;
      for (int c = 0; c < 4; c++) out[c] = static_cast<unsigned char>(a[c] + (((a[c + 4] - a[c]) * lerp) >> 16));
    } else {
      memcpy(out, a, 4);
    }
  }
}

static void Image_ResampleLerp(const unsigned char* in, int inwidth, int inheight, unsigned char* out, int outwidth,
                               int outheight) {
  size_t inrow = static_cast<size_t>(inwidth) * 4, outrow = static_cast<size_t>(outwidth) * 4;
  unsigned char* buffer = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, outrow * 2));
  if (!buffer) return;
  unsigned char* row1 = buffer;
  unsigned char* row2 = buffer + outrow;
  int step = static_cast<int>(static_cast<float>(inheight) * 65536.0f / static_cast<float>(outheight));
  // oldy is the input row held in row1, and row2 holds the one after it. Starting at -2 keeps row
  // 0 from looking like a repeat or the next row.
  int f = 0, oldy = -2;
  for (int i = 0; i < outheight; i++, f += step, out += outrow) {
    int y = f >> 16;
    if (y < inheight - 1) {
      if (y != oldy) {
        // Moving down one input row makes the old row2 the new row1, so a swap saves resampling it
        // again.
        if (y == oldy + 1) {
          unsigned char* t = row1;
          row1 = row2;
          row2 = t;
        } else {
          Image_ResampleLerpRow(in + inrow * y, row1, inwidth, outwidth);
        }
        Image_ResampleLerpRow(in + inrow * (y + 1), row2, inwidth, outwidth);
        oldy = y;
      }
      int lerp = f & 65535;
      for (size_t c = 0; c < outrow; c++)
        out[c] = static_cast<unsigned char>(row1[c] + (((row2[c] - row1[c]) * lerp) >> 16));
    } else {
      // On the last input row there is nothing below to blend with, so row1 is copied out
      // unblended.
      if (y != oldy) {
        if (y == oldy + 1) {
          unsigned char* t = row1;
          row1 = row2;
          row2 = t;
        } else {
          Image_ResampleLerpRow(in + inrow * y, row1, inwidth, outwidth);
        }
        oldy = y;
      }
      memcpy(out, row1, outrow);
    }
  }
  // Freed through buffer, since the swaps may have left row1 pointing at the second half.
  MEM_FREE(buffer);
}

static void Image_ResampleNearest(const unsigned char* in, int inwidth, int inheight, unsigned char* out,
                                  int outwidth, int outheight) {
  // Widening to 64 bits keeps the shift from overflowing.
  uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(inwidth) << 16) / static_cast<uint64_t>(outwidth));
  for (int i = 0; i < outheight; i++) {
    const unsigned char* row = in + static_cast<size_t>(static_cast<int64_t>(i) * inheight / outheight) * inwidth * 4;
    // Starting half a step in samples the middle of each span: from 4 pixels to 2, columns 1 and 3
    // are taken. Rows have no such offset, so 4 to 2 takes rows 0 and 2.
    uint32_t pos = step >> 1;
    for (int j = 0; j < outwidth; j++, pos += step, out += 4) memcpy(out, row + (pos >> 16) * 4, 4);
  }
}

// A nonzero quality selects bilinear filtering, zero the nearest pixel. Sizes below 1 return with
// the output untouched.
void Image_Resample(const void* in, int inwidth, int inheight, int indepth, void* out, int outwidth, int outheight,
                    int outdepth, int quality) {
  if (indepth != 1 || outdepth != 1) {
    Con_PrintText("Image_Resample: 3D resampling not supported\n");
    return;
  }
  if (inwidth < 1 || inheight < 1 || outwidth < 1 || outheight < 1) return;
  const unsigned char* src = static_cast<const unsigned char*>(in);
  unsigned char* dst = static_cast<unsigned char*>(out);
  if (quality)
    Image_ResampleLerp(src, inwidth, inheight, dst, outwidth, outheight);
  else
    Image_ResampleNearest(src, inwidth, inheight, dst, outwidth, outheight);
}

// Each dimension above its target is halved once, not taken all the way there, so callers repeat
// the call. Writing never overtakes reading, which lets in and out be the same buffer.
void Image_MipReduce(const unsigned char* in, unsigned char* out, int* width, int* height, int* depth,
                     int targetwidth, int targetheight, int targetdepth) {
  if (*depth != 1 || targetdepth != 1) {
    Con_PrintText("Image_Resample: 3D resampling not supported\n");
    // Only the dimensions shrink here; no pixels are written.
    if (*width > targetwidth) *width >>= 1;
    if (*height > targetheight) *height >>= 1;
    if (*depth > targetdepth) *depth >>= 1;
    return;
  }
  int w = *width, h = *height;
  size_t inrow = static_cast<size_t>(w) * 4;
  if (w > targetwidth) {
    // An odd last column is dropped (5 becomes 2), and starting each row from inrow keeps the
    // reads aligned despite it. The averages round down.
    int nw = w >> 1;
    if (h > targetheight) {
      int nh = h >> 1;
      for (int y = 0; y < nh; y++) {
        const unsigned char* a = in + inrow * (y * 2);
        const unsigned char* b = a + inrow;
        for (int x = 0; x < nw; x++, a += 8, b += 8, out += 4)
          for (int c = 0; c < 4; c++) out[c] = static_cast<unsigned char>((a[c] + a[c + 4] + b[c] + b[c + 4]) >> 2);
      }
      *height = nh;
    } else {
      for (int y = 0; y < h; y++) {
        const unsigned char* a = in + inrow * y;
        for (int x = 0; x < nw; x++, a += 8, out += 4)
          for (int c = 0; c < 4; c++) out[c] = static_cast<unsigned char>((a[c] + a[c + 4]) >> 1);
      }
    }
    *width = nw;
  } else if (h > targetheight) {
    int nh = h >> 1;
    for (int y = 0; y < nh; y++) {
      const unsigned char* a = in + inrow * (y * 2);
      const unsigned char* b = a + inrow;
      for (int x = 0; x < w; x++, a += 4, b += 4, out += 4)
        for (int c = 0; c < 4; c++) out[c] = static_cast<unsigned char>((a[c] + b[c]) >> 1);
    }
    *height = nh;
  } else {
    Con_PrintText("Image_MipReduce: desired size already achieved\n");
  }
}

// Derives slopes from the neighbours' brightness, wrapping at the edges. Neighbours are read after
// earlier pixels are written, so out must not be in.
void Image_NormalmapFromHeightmap(const unsigned char* in, unsigned char* out, int width, int height, bool,
                                  float bumpscale) {
  auto heightat = [in, width](int x, int y) {
    const unsigned char* p = in + (static_cast<size_t>(y) * width + x) * 4;
    return static_cast<float>(p[0] + p[1] + p[2]);
  };
  // A larger bumpscale shortens z and so tilts the normals more. It must not be zero, as it is the
  // divisor.
  float iz = 1530.0f / bumpscale;
  for (int y = 0; y < height; y++) {
    int up = (y + height - 1) % height, down = (y + 1) % height;
    for (int x = 0; x < width; x++, out += 4) {
      int left = (x + width - 1) % width, right = (x + 1) % width;
      float nx = heightat(left, y) - heightat(right, y);
      float ny = heightat(x, down) - heightat(x, up);
      float nz = iz;
      float length = std::sqrt(nx * nx + ny * ny + nz * nz);
      if (length) {
        nx /= length;
        ny /= length;
        nz /= length;
      }
      const unsigned char* self = in + (static_cast<size_t>(y) * width + x) * 4;
      // Maps -1 to 1 onto 1 to 255, with z in byte 0 and x in byte 2. A flat area gives 255, 128,
      // 128. At bumpscale 1, a left neighbour of 765 and a right one of 0 give x = 184 and z =
      // 241.
      out[0] = static_cast<unsigned char>(static_cast<int>(128.0f + nz * 127.0f));
      out[1] = static_cast<unsigned char>(static_cast<int>(128.0f + ny * 127.0f));
      out[2] = static_cast<unsigned char>(static_cast<int>(128.0f + nx * 127.0f));
      // Alpha carries the height itself, the average of the three colour bytes.
      out[3] = static_cast<unsigned char>((self[0] + self[1] + self[2]) / 3);
    }
  }
}
