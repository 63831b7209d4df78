// Fractal noise and value noise against an independent Python computation
// over the same rand() sequence, plus the size checks and the corner cases.
#include <cstdlib>
#include <vector>
#include "host/image_test_support.h"
#include "host/noise.h"

namespace {

// Records the first count values that rand() gives for the seed, then seeds again, so that the
// code under test draws the very same values from the start. The generator must not be touched
// between this call and the call it is meant for, or the recording and the real draws no longer
// line up.
std::vector<int> RandSequence(unsigned seed, size_t count) {
  srand(seed);
  std::vector<int> values(count);
  for (int& v : values) v = rand();
  srand(seed);
  return values;
}

// Leaves a comma after the last value, which Python accepts inside a list literal.
std::string Join(const std::vector<int>& values) {
  std::string s;
  for (int v : values) s += std::to_string(v) + ",";
  return s;
}

// The algorithm as described, in Python, fed with the recorded values.
const char* kFractalOracle = R"PY(
def fractal(size, grid, rand, amplitude, quick):
    v = [[0] * size for _ in range(size)]
    m = size - 1
    def get(y, x): return v[y & m][x & m]
    def set(y, x, value): v[y & m][x & m] = value & 255 if quick else value
    g, k = min(grid, size), 0
    while True:
        for y in range(0, size, g):
            for x in range(0, size, g):
                set(y, x, get(y, x) + (rand[k] & amplitude)); k += 1
        if g == 1: break
        h = g // 2
        for y in range(0, size, g):
            for x in range(0, size, g):
                set(y + h, x + h, (get(y, x) + get(y, x + g) + get(y + g, x) + get(y + g, x + g)) >> 2)
        for y in range(0, size, g):
            for x in range(0, size, g):
                set(y, x + h, (get(y, x) + get(y, x + g) + get(y - h, x + h) + get(y + h, x + h)) >> 2)
                set(y + h, x, (get(y, x) + get(y + g, x) + get(y + h, x - h) + get(y + h, x + h)) >> 2)
        g, amplitude = h, amplitude >> 1
    cells = [c for row in v for c in row]
    if quick: return bytes(cells)
    lo, hi = min([0] + cells), max([0] + cells)
    return bytes(((c - lo) * 256) // (hi - lo + 1) for c in cells)
)PY";

// Counts one draw per grid cell at each level while the grid halves down to 1. For size 8 and grid
// 4 that is 2 * 2 + 4 * 4 + 8 * 8 = 84 values. The oracle indexes its list once per draw, so a
// shorter recording would end the script with an index error.
size_t RandCalls(int size, int grid) {
  size_t n = 0;
  for (int g = grid; g >= 1; g /= 2) n += static_cast<size_t>(size / g) * static_cast<size_t>(size / g);
  return n;
}

}  // namespace

// Each case runs the full and the quick generator from one recorded sequence. The last case has a
// grid larger than its size, which must act as a grid equal to the size.
TEST(FractalNoise, MatchesAnIndependentComputation) {
  ScratchDir dir("noise_fractal");
  NfTest_StartCore();
  struct Case {
    int size, grid;
    unsigned seed;
  } cases[] = {{8, 4, 1234}, {16, 16, 5}, {32, 2, 77}, {4, 64, 9}};
  for (const Case& c : cases) {
    std::vector<int> values = RandSequence(c.seed, RandCalls(c.size, c.grid < c.size ? c.grid : c.size));
    std::string full(static_cast<size_t>(c.size) * c.size, '\0'), quick = full;
    Noise_Fractal2D(reinterpret_cast<unsigned char*>(full.data()), c.size, c.grid);
    // The full run has used up the sequence, so the quick run needs the seed set again to start at
    // the first recorded value.
    srand(c.seed);
    Noise_Fractal2DQuick(reinterpret_cast<unsigned char*>(quick.data()), c.size, c.grid);
    // The two forms mask the same draws differently: 32767 for the full one, whose cells are then
    // scaled to bytes, and 127 for the quick one, which keeps bytes throughout.
    RunImagePython(std::string(kFractalOracle) + "rand = [" + Join(values) + "]\n" +
                   "put('full.bin', fractal(" + std::to_string(c.size) + ", " + std::to_string(c.grid) +
                   ", rand, 32767, False))\n" + "put('quick.bin', fractal(" + std::to_string(c.size) + ", " +
                   std::to_string(c.grid) + ", rand, 127, True))\n");
    EXPECT_EQ(Hex(full), Hex(ReadWholeFile("full.bin"))) << c.size << " " << c.grid;
    EXPECT_EQ(Hex(quick), Hex(ReadWholeFile("quick.bin"))) << c.size << " " << c.grid;
    // The amplitude halves at each level and averaging never exceeds the largest neighbour, so a
    // cell reaches at most 127 + 63 + 31 + 15 + 7 + 3 + 1 = 247 and never wraps.
    for (unsigned char b : quick) EXPECT_LE(b, 247);
  }
}

TEST(FractalNoise, SameSeedSameNoise) {
  NfTest_StartCore();
  std::string a(64 * 64, '\0'), b = a;
  srand(42);
  Noise_Fractal2D(reinterpret_cast<unsigned char*>(a.data()), 64, 8);
  srand(42);
  Noise_Fractal2D(reinterpret_cast<unsigned char*>(b.data()), 64, 8);
  EXPECT_EQ(a, b);
  // Two buffers left at zero would also be equal, so this proves that something was written.
  EXPECT_NE(a, std::string(a.size(), '\0'));
}

// With one cell there is a single draw and nothing to average. The scaling range starts at 0, so
// the cell is 256 * v / (v + 1) rounded down: v = 0 gives 0, v = 100 gives 253, and from v = 255
// on it is 255.
TEST(FractalNoise, SingleCell) {
  NfTest_StartCore();
  for (unsigned seed : {1u, 2u, 3u}) {
    int v = RandSequence(seed, 1)[0] & 32767;
    unsigned char cell = 0xEE;
    Noise_Fractal2D(&cell, 1, 1);
    EXPECT_EQ(cell, 256 * v / (v + 1)) << v;
  }
}

TEST(FractalNoise, SizesMustBePowersOfTwo) {
  NfTest_StartCore();
  struct Case {
    int size, grid;
    const char* message;
  } cases[] = {
      {3, 1, "fractalnoise: size must be power of 2\n"},
      {0, 1, "fractalnoise: size must be power of 2\n"},
      {8, 0, "fractalnoise: grid must be power of 2\n"},
      {8, 6, "fractalnoise: grid must be power of 2\n"},
  };
  for (const Case& c : cases) {
    for (auto generate : {Noise_Fractal2D, Noise_Fractal2DQuick}) {
      // The buffer is smaller than the 64 cells of an 8 by 8 request, so a bad grid has to be
      // refused before anything is written. The fill byte reveals any write that stays inside it.
      std::string out(16, '\x5a');
      ConsoleCapture capture;
      generate(reinterpret_cast<unsigned char*>(out.data()), c.size, c.grid);
      EXPECT_EQ(capture.Text(), c.message) << c.size << " " << c.grid;
      EXPECT_EQ(out, std::string(16, '\x5a'));
    }
  }
}

// The only test that calls Noise_Value4D: its tables are drawn on the first
// call of the process, right after the seed below.
TEST(ValueNoise, MatchesAnIndependentComputation) {
  ScratchDir dir("noise_value");
  NfTest_StartCore();
  // The first 256 draws become lattice values and the next 256 the hash table. Nothing may call
  // rand() between here and the first Noise_Value4D call below.
  std::vector<int> values = RandSequence(2024, 512);
  // The points cover whole coordinates, the wrap at 256, and negative and fractional ones. For
  // -1.25 the floor is -2, so the cell is 254 with a fraction of 0.75; 255.5 blends cell 255 with
  // cell 0.
  const float points[][4] = {
      {0, 0, 0, 0},     {1, 0, 0, 0},        {0.5f, 0, 0, 0},     {256, 0, 0, 0},   {3, 7, 11, 200},
      {-1.25f, 2.5f, 0.75f, 9.125f}, {300.3f, -40.6f, 1e-3f, 255.5f}, {17.9f, 17.9f, 17.9f, 17.9f},
  };
  std::string results;
  for (const auto& p : points) {
    char line[64];
    snprintf(line, sizeof(line), "%.9g\n", static_cast<double>(Noise_Value4D(p[0], p[1], p[2], p[3])));
    results += line;
  }
  std::string script = "rand = [" + Join(values) + "]\n" + R"PY(
import math
lattice = [r / 2147483647 * 2 - 1 for r in rand[:256]]
lattice = [struct.unpack('<f', struct.pack('<f', v))[0] for v in lattice]
hashes = [int(r * 256 / 2 ** 31) & 255 for r in rand[256:512]]
def cell(c):
    f = math.floor(c)
    i = int(f) & 255
    return i, (0 if i == 255 else i + 1), c - f
def noise(x, y, z, w):
    (x0, x1, tx), (y0, y1, ty), (z0, z1, tz), (w0, w1, tw) = cell(x), cell(y), cell(z), cell(w)
    def at(X, Y, Z, W): return lattice[X ^ hashes[Y ^ hashes[Z ^ hashes[W]]]]
    def lerp(a, b, t): return a * (1 - t) + b * t
    def alongx(Y, Z, W): return lerp(at(x0, Y, Z, W), at(x1, Y, Z, W), tx)
    def alongy(Z, W): return lerp(alongx(y0, Z, W), alongx(y1, Z, W), ty)
    def alongz(W): return lerp(alongy(z0, W), alongy(z1, W), tz)
    return lerp(alongz(w0), alongz(w1), tw)
f32 = lambda v: struct.unpack('<f', struct.pack('<f', v))[0]
points = )PY";
  script += "[";
  for (const auto& p : points) {
    char item[128];
    snprintf(item, sizeof(item), "(%.9g, %.9g, %.9g, %.9g),", static_cast<double>(p[0]), static_cast<double>(p[1]),
             static_cast<double>(p[2]), static_cast<double>(p[3]));
    script += item;
  }
  script += "]\nput('expect.txt', ''.join('%.9g\\n' % noise(*[f32(c) for c in p]) for p in points).encode())\n";
  RunImagePython(script);
  std::vector<double> expected, got;
  std::istringstream e(ReadWholeFile("expect.txt")), g(results);
  for (double v; e >> v;) expected.push_back(v);
  for (double v; g >> v;) got.push_back(v);
  // Both counts are checked first because the loop below indexes the two lists together.
  ASSERT_EQ(expected.size(), std::size(points));
  ASSERT_EQ(got.size(), std::size(points));
  // The oracle blends in double precision, so the results are compared within a tolerance instead
  // of bit for bit.
  for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], expected[i], 2e-6) << i;

  // Lattice points exactly, the 256 period and the linear midpoint.
  EXPECT_EQ(Noise_Value4D(256, 0, 0, 0), Noise_Value4D(0, 0, 0, 0));
  EXPECT_FLOAT_EQ(Noise_Value4D(0.5f, 0, 0, 0), (Noise_Value4D(0, 0, 0, 0) + Noise_Value4D(1, 0, 0, 0)) / 2);
  // Every result is a weighted mean of lattice values between -1 and 1, so it cannot leave that
  // range. The sweep moves each axis at its own pace, with x running from -300 to about 439.6.
  for (int i = 0; i < 2000; i++) {
    float v = Noise_Value4D(i * 0.37f - 300, i * 1.1f, i * -0.05f, i * 7.3f);
    EXPECT_GE(v, -1.0f);
    EXPECT_LE(v, 1.0f);
  }
}
