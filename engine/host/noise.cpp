// Fractal noise grids (diamond-square on a wrapping square grid) and 4D
// value noise, all drawn from the C library's rand(), so a run seeded the
// same way makes the same textures.
#include "host/noise.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"

// Fills square byte grids with tiling fractal noise and evaluates a smooth 4D noise function. The
// two grid generators check their sizes, clear their cells and run the same passes; one works in
// int cells and rescales to bytes, the other works in the output bytes directly. The 4D noise uses
// two static tables filled on its first call, which takes 512 values from rand() and so shifts
// whatever is drawn afterwards.
static bool Noise_IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

static bool Noise_CheckSizes(int size, int* startgrid) {
  if (!Noise_IsPowerOfTwo(size)) {
    Con_PrintText("fractalnoise: size must be power of 2\n");
    return false;
  }
  if (!Noise_IsPowerOfTwo(*startgrid)) {
    Con_PrintText("fractalnoise: grid must be power of 2\n");
    return false;
  }
  // A start grid larger than the picture is lowered in the caller's copy rather than refused.
  if (*startgrid > size) *startgrid = size;
  return true;
}

// The diamond-square passes over any cell type; get and set wrap the
// coordinates. Values are summed in int.
template <typename Cell>
static void Noise_Passes(Cell* grid, int size, int startgrid, int amplitude) {
  // Masking wraps negative coordinates too: with size 64, -1 & 63 is 63. This is what makes the
  // edges tile, and it needs a power of two.
  int mask = size - 1;
  auto at = [grid, size, mask](int y, int x) -> Cell& { return grid[(y & mask) * size + (x & mask)]; };
  // The cells must start at zero, since randomness is added to them. The amplitude stays a run of
  // low one bits as it halves (127, 63, 31), so it works as a mask.
  for (int g = startgrid;; g >>= 1, amplitude >>= 1) {
    for (int y = 0; y < size; y += g)
      for (int x = 0; x < size; x += g) at(y, x) = static_cast<Cell>(at(y, x) + (rand() & amplitude));
    if (g == 1) break;
    int h = g >> 1;
    // Centres are finished over the whole grid first, because the edge midpoints below average two
    // corners with two centres.
    for (int y = 0; y < size; y += g)
      for (int x = 0; x < size; x += g)
        at(y + h, x + h) = static_cast<Cell>((at(y, x) + at(y, x + g) + at(y + g, x) + at(y + g, x + g)) >> 2);
    for (int y = 0; y < size; y += g)
      for (int x = 0; x < size; x += g) {
        at(y, x + h) = static_cast<Cell>((at(y, x) + at(y, x + g) + at(y - h, x + h) + at(y + h, x + h)) >> 2);
        at(y + h, x) = static_cast<Cell>((at(y, x) + at(y + g, x) + at(y + h, x - h) + at(y + h, x + h)) >> 2);
      }
  }
}

void Noise_Fractal2D(unsigned char* out, int size, int startgrid) {
  if (!Noise_CheckSizes(size, &startgrid)) return;
  size_t cells = static_cast<size_t>(size) * static_cast<size_t>(size);
  int* values = static_cast<int*>(Mem_Alloc(Mem_TemporaryPool, nullptr, cells * sizeof(int), 16, "fractalnoise", __LINE__));
  if (!values) return;
  memset(values, 0, cells * sizeof(int));
  Noise_Passes(values, size, startgrid, 32767);
  int minimum = 0, maximum = 0;
  for (size_t i = 0; i < cells; i++) {
    if (values[i] < minimum) minimum = values[i];
    if (values[i] > maximum) maximum = values[i];
  }
  // The added 1 prevents division by zero on a flat grid and keeps the top value in a byte: with
  // minimum 0 and maximum 999, 999 * 256 / 1000 gives 255.
  int range = maximum - minimum + 1;
  for (size_t i = 0; i < cells; i++) out[i] = static_cast<unsigned char>(((values[i] - minimum) * 256) / range);
  MEM_FREE(values);
}

void Noise_Fractal2DQuick(unsigned char* out, int size, int startgrid) {
  if (!Noise_CheckSizes(size, &startgrid)) return;
  memset(out, 0, static_cast<size_t>(size) * static_cast<size_t>(size));
  // Byte cells cannot overflow: the largest sum is 127 + 63 + 31 + 15 + 7 + 3 + 1 = 247.
  Noise_Passes(out, size, startgrid, 127);
}

static float noise_lattice[256];
static unsigned char noise_hash[256];

static void Noise_FillTables() {
  for (int i = 0; i < 256; i++) noise_lattice[i] = static_cast<float>(rand() / 2147483647.0 * 2.0 - 1.0);
  for (int i = 0; i < 256; i++) noise_hash[i] = static_cast<unsigned char>(static_cast<int>(rand() * 256.0 / 2147483648.0) & 255);
}

// Cell index (floor modulo 256), its neighbour and the fraction.
static void Noise_Cell(float c, int* i0, int* i1, float* t) {
  if (!std::isfinite(c)) c = 0;
  double f = floor(static_cast<double>(c));
  // Wrapping before the cast keeps huge coordinates within int. For -0.25 the floor is -1, the
  // cell 255, its neighbour 0 and the fraction 0.75.
  double wrapped = f - 256.0 * floor(f / 256.0);
  *i0 = static_cast<int>(wrapped) & 255;
  *i1 = *i0 == 255 ? 0 : *i0 + 1;
  *t = static_cast<float>(c - f);
}

static float Noise_Lerp(float a, float b, float t) { return a * (1 - t) + b * t; }

float Noise_Value4D(float x, float y, float z, float w) {
  // A filled table cannot have 0 here, as that would need a rand() value halfway between two
  // integers.
  if (noise_lattice[0] == 0) Noise_FillTables();
  int ix[2], iy[2], iz[2], iw[2];
  float tx, ty, tz, tw;
  Noise_Cell(x, &ix[0], &ix[1], &tx);
  Noise_Cell(y, &iy[0], &iy[1], &ty);
  Noise_Cell(z, &iz[0], &iz[1], &tz);
  Noise_Cell(w, &iw[0], &iw[1], &tw);
  float alongw[2];
  for (int d = 0; d < 2; d++) {
    float alongz[2];
    for (int c = 0; c < 2; c++) {
      float alongy[2];
      for (int b = 0; b < 2; b++) {
        // Hashes w, z and y into one row; XOR of two bytes stays below 256. The sixteen corners
        // are then blended along x, y, z and w in turn.
        int row = noise_hash[iy[b] ^ noise_hash[iz[c] ^ noise_hash[iw[d]]]];
        alongy[b] = Noise_Lerp(noise_lattice[ix[0] ^ row], noise_lattice[ix[1] ^ row], tx);
      }
      alongz[c] = Noise_Lerp(alongy[0], alongy[1], ty);
    }
    alongw[d] = Noise_Lerp(alongz[0], alongz[1], tz);
  }
  return Noise_Lerp(alongw[0], alongw[1], tw);
}
