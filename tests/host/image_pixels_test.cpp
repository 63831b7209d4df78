// Pixel operations: resampling, mip reduction, channel remixing, filling
// transparent colours, normal maps, sRGB conversion and extension dropping.
#include <cmath>
#include <vector>
#include "host/image_test_support.h"

namespace {

// A w x h picture whose every byte of row y is value(y).
template <typename F>
std::string Rows(int w, int h, F value) {
  std::string s;
  // The cast to char keeps the low byte, so value(y) should stay within 0..255 for the picture to
  // hold what the test expects.
  for (int y = 0; y < h; y++) s += std::string(static_cast<size_t>(w) * 4, static_cast<char>(value(y)));
  return s;
}

// Runs one single-slice resample; the tests pass quality 1 for bilinear and 0 for nearest. The
// output starts as 0xcd bytes, so a row or column the resampler skips shows up as a mismatch
// instead of passing as zero.
std::string Resample(const std::string& in, int iw, int ih, int ow, int oh, int quality) {
  std::string out(static_cast<size_t>(ow) * oh * 4, '\xcd');
  Image_Resample(in.data(), iw, ih, 1, out.data(), ow, oh, 1, quality);
  return out;
}

}  // namespace

TEST(ImageResample, BilinearFillsEveryRowAndRepeatsTheLastInputRow) {
  NfTest_StartCore();
  // 64 rows of value 2y to 128 rows: row i lands halfway between inputs, the
  // last two both copy the last input row.
  std::string out = Resample(Rows(2, 64, [](int y) { return 2 * y; }), 2, 64, 2, 128, 1);
  // Output row 5 sits between input rows 2 and 3, whose values are 4 and 6, which gives 5. Row 127
  // would need input row 64, which does not exist, so it repeats row 63 with its value of 126.
  EXPECT_EQ(out, Rows(2, 128, [](int i) { return i < 126 ? i : 126; }));
  // Across a row the same holds for columns.
  std::string row = Bytes({0, 0, 0, 0, 100, 100, 100, 100});
  EXPECT_EQ(Resample(row, 2, 1, 4, 1, 1), Bytes({0, 0, 0, 0, 50, 50, 50, 50, 100, 100, 100, 100, 100, 100, 100, 100}));
}

// Columns and rows follow different rules. Columns are picked at the centre of the output pixel,
// rows by truncating division: shrinking 3 rows to 2, output row 1 takes input row 1, where
// centred sampling would take row 2.
TEST(ImageResample, NearestTakesCentredSamples) {
  NfTest_StartCore();
  std::string four = Bytes({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4});
  // Output centres 0.5 and 1.5 scale by 4 / 2 to 1 and 3, so the pixels at index 1 and 3 are
  // taken.
  EXPECT_EQ(Resample(four, 4, 1, 2, 1, 0), Bytes({2, 2, 2, 2, 4, 4, 4, 4}));
  // Enlarging scales the centres by 2 / 4 to 0.25, 0.75, 1.25 and 1.75, which truncate to 0, 0, 1,
  // 1.
  EXPECT_EQ(Resample(four.substr(0, 8), 2, 1, 4, 1, 0), Bytes({1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}));
  // Rows: output row i takes input row i * inheight / outheight.
  EXPECT_EQ(Resample(Rows(1, 3, [](int y) { return 10 + y; }), 1, 3, 1, 2, 0), Rows(1, 2, [](int i) { return 10 + i * 3 / 2; }));
}

TEST(ImageResample, DepthOtherThanOneWritesNothing) {
  NfTest_StartCore();
  // The input holds a single 2x2 slice although the call claims a depth of 2, so the depth has to
  // be refused before any second slice is read.
  std::string in(16, '\x11'), out(16, '\xcd');
  ConsoleCapture capture;
  Image_Resample(in.data(), 2, 2, 2, out.data(), 2, 2, 1, 1);
  EXPECT_EQ(out, std::string(16, '\xcd'));
  EXPECT_EQ(capture.Text(), "Image_Resample: 3D resampling not supported\n");
}

TEST(ImageMipReduce, HalvesTowardsTheTarget) {
  NfTest_StartCore();
  // 5x5 to 1x1 in one step gives 2x2, dropping the last row and column.
  std::string in;
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 5; x++) in += std::string(4, static_cast<char>(y * 40 + x * 4));
  std::string out(in.size(), '\0');
  int w = 5, h = 5, d = 1;
  // The sizes are passed by pointer and come back as the reduced ones, and the later calls depend
  // on that. One call does one halving step, so 5x5 stops at 2x2 even though the target is 1x1.
  Image_MipReduce(reinterpret_cast<const unsigned char*>(in.data()), reinterpret_cast<unsigned char*>(out.data()), &w,
                  &h, &d, 1, 1, 1);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  // Shifting drops the fraction. The four sums here divide evenly into 22, 30, 102 and 110;
  // rounding down is exercised by the in-place cases below.
  auto avg = [](int a, int b, int c, int e) { return (a + b + c + e) >> 2; };
  EXPECT_EQ(out.substr(0, 16), Bytes({avg(0, 4, 40, 44), avg(0, 4, 40, 44), avg(0, 4, 40, 44), avg(0, 4, 40, 44),
                                      avg(8, 12, 48, 52), avg(8, 12, 48, 52), avg(8, 12, 48, 52), avg(8, 12, 48, 52),
                                      avg(80, 84, 120, 124), avg(80, 84, 120, 124), avg(80, 84, 120, 124),
                                      avg(80, 84, 120, 124), avg(88, 92, 128, 132), avg(88, 92, 128, 132),
                                      avg(88, 92, 128, 132), avg(88, 92, 128, 132)}));

  // Only the width above its target: horizontal pairs, in place.
  std::string wide = Bytes({10, 20, 30, 40, 11, 21, 31, 41, 50, 50, 50, 50, 60, 60, 60, 61});
  w = 2, h = 2;
  Image_MipReduce(reinterpret_cast<unsigned char*>(wide.data()), reinterpret_cast<unsigned char*>(wide.data()), &w, &h,
                  &d, 1, 2, 1);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 2);
  // Odd sums round down: 10 and 11 give 10, 50 and 61 give 55.
  EXPECT_EQ(wide.substr(0, 8), Bytes({10, 20, 30, 40, 55, 55, 55, 55}));
  // Only the height: vertical pairs.
  std::string tall = Bytes({0, 0, 0, 0, 9, 9, 9, 9});
  w = 1, h = 2;
  Image_MipReduce(reinterpret_cast<unsigned char*>(tall.data()), reinterpret_cast<unsigned char*>(tall.data()), &w, &h,
                  &d, 1, 1, 1);
  EXPECT_EQ(h, 1);
  // (0 + 9) / 2 is 4.5 and is stored as 4.
  EXPECT_EQ(tall.substr(0, 4), Bytes({4, 4, 4, 4}));

  // Width and height are both 1 after the previous call, so this one finds nothing left to halve
  // and just prints its message.
  ConsoleCapture capture;
  Image_MipReduce(reinterpret_cast<unsigned char*>(tall.data()), reinterpret_cast<unsigned char*>(tall.data()), &w, &h,
                  &d, 1, 1, 1);
  EXPECT_EQ(capture.Text(), "Image_MipReduce: desired size already achieved\n");
}

TEST(ImageRemixChannels, FlipsTransposeAndConstants) {
  NfTest_StartCore();
  // 3x2 one-byte pixels: value = 10 * row + column.
  std::string in = Bytes({0, 1, 2, 10, 11, 12});
  // Remixes the same 3x2 input with the given flips and transpose. Sizes passed are those of the
  // input; with t set the output is 2 wide and 3 high but still six bytes.
  auto remix = [&](bool fx, bool fy, bool t) {
    std::string out(6, '\0');
    const int map[1] = {0};
    Image_RemixChannels(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                        3, 2, fx, fy, t, 1, 1, map);
    return out;
  };
  EXPECT_EQ(remix(false, false, false), in);
  EXPECT_EQ(remix(true, false, false), Bytes({2, 1, 0, 12, 11, 10}));
  EXPECT_EQ(remix(false, true, false), Bytes({10, 11, 12, 0, 1, 2}));
  EXPECT_EQ(remix(false, false, true), Bytes({0, 10, 1, 11, 2, 12}));  // 2 wide, 3 high
  // Both flips turn the input into {12, 11, 10, 2, 1, 0}; reading that column by column gives this
  // order.
  EXPECT_EQ(remix(true, true, true), Bytes({12, 2, 11, 1, 10, 0}));

  // BGRA to RGB, and a constant component from a negative index.
  std::string bgra = Bytes({1, 2, 3, 4});
  std::string out(4, '\0');
  // Entry c names the input component that goes to output component c, so output 0 takes input 2,
  // whose value is 3.
  const int torgb[3] = {2, 1, 0};
  Image_RemixChannels(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bgra.data()),
                      1, 1, false, false, false, 3, 4, torgb);
  EXPECT_EQ(out.substr(0, 3), Bytes({3, 2, 1}));
  const int withconstant[4] = {0, 1, 2, -1};
  Image_RemixChannels(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bgra.data()),
                      1, 1, false, false, false, 4, 4, withconstant);
  EXPECT_EQ(out, Bytes({1, 2, 3, 255}));
}

TEST(ImageFillTransparentColors, SpreadsNeighbourColoursPassByPass) {
  NfTest_StartCore();
  // Fully transparent: nothing to take colours from.
  std::string clear = Bytes({5, 6, 7, 0, 8, 9, 10, 0});
  // The return value counts the pixels that were given a colour, not the passes.
  EXPECT_EQ(Image_FillTransparentColors(reinterpret_cast<unsigned char*>(clear.data()), 2, 1), 0);
  EXPECT_EQ(clear, Bytes({5, 6, 7, 0, 8, 9, 10, 0}));

  // 5x1, wrapping: blue, three holes, red. The outer holes take their one
  // opaque neighbour in the first pass; the middle one then averages two
  // transparent neighbours without weighting. Alpha never changes.
  std::string row = Bytes({255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255});
  EXPECT_EQ(Image_FillTransparentColors(reinterpret_cast<unsigned char*>(row.data()), 5, 1), 3);
  // Bytes are in BGRA order. The middle hole gets (255 + 0) / 2 rounded up to 128 in blue and red.
  // Colours found in a pass must not feed the same pass: otherwise the middle hole could copy its
  // left neighbour's blue before the right one was filled.
  EXPECT_EQ(row, Bytes({255, 0, 0, 255, 255, 0, 0, 0, 128, 0, 128, 0, 0, 0, 255, 0, 0, 0, 255, 255}));

  // Neighbours weigh by their alpha.
  std::string weighted = Bytes({200, 0, 0, 51, 0, 0, 0, 0, 0, 0, 100, 204});
  EXPECT_EQ(Image_FillTransparentColors(reinterpret_cast<unsigned char*>(weighted.data()), 3, 1), 1);
  // Alphas 51 and 204 add up to 255, so the blue is 200 * 51 / 255 = 40 and the red 100 * 204 /
  // 255 = 80; unweighted averaging would give 100 and 50. Adding 127 rounds to nearest.
  EXPECT_EQ(weighted.substr(4, 4), Bytes({(200 * 51 + 127) / 255, 0, (100 * 204 + 127) / 255, 0}));
}

TEST(ImageNormalmap, FlatAndSlopedHeights) {
  NfTest_StartCore();
  std::string flat = Rows(3, 3, [](int) { return 90; });
  std::string out(flat.size(), '\0');
  Image_NormalmapFromHeightmap(reinterpret_cast<const unsigned char*>(flat.data()), reinterpret_cast<unsigned char*>(out.data()),
                               3, 3, false, 1);
  // A flat surface points straight along z, stored in the blue byte as 128 + 127 = 255, while x
  // and y rest at 128.
  for (int i = 0; i < 9; i++) EXPECT_EQ(out.substr(static_cast<size_t>(i) * 4, 4), Bytes({255, 128, 128, 90})) << i;

  // Height rising to the right (wrapping): the middle column leans to -x.
  std::string slope;
  for (int x : {0, 50, 100}) slope += Bytes({x, x, x, 255});
  out.assign(slope.size(), '\0');
  Image_NormalmapFromHeightmap(reinterpret_cast<const unsigned char*>(slope.data()), reinterpret_cast<unsigned char*>(out.data()),
                               3, 1, false, 1);
  // The x part is the left neighbour minus the right one summed over three colour bytes: 3 * (0 -
  // 100) = -300. Normalised and truncated, x becomes 103 and z becomes 252.
  float nx = -300.0f, nz = 1530.0f, length = std::sqrt(nx * nx + nz * nz);
  EXPECT_EQ(static_cast<unsigned char>(out[4 + 2]), static_cast<unsigned char>(static_cast<int>(128 + nx / length * 127)));
  EXPECT_EQ(static_cast<unsigned char>(out[4 + 0]), static_cast<unsigned char>(static_cast<int>(128 + nz / length * 127)));
  // With a single row, the rows above and below wrap to the same pixels, so there is no vertical
  // slope.
  EXPECT_EQ(static_cast<unsigned char>(out[4 + 1]), 128);
  // The input alpha is 255, so 50 shows that the output alpha carries the height.
  EXPECT_EQ(static_cast<unsigned char>(out[4 + 3]), 50);
}

TEST(ImageSRGB, TableMatchesTheFormula) {
  ScratchDir dir("image_srgb");
  // The script computes the table independently of the engine, truncating to whole numbers: 10 /
  // 12.92 becomes 0, and input 255 becomes 253.
  RunImagePython(R"PY(
put('expect.bin', bytes(min(255, int(i / 12.92 if i <= 10 else 256 * ((i / 256 + 0.055) / 1.055) ** 2.4))
                        for i in range(256)))
)PY");
  std::string expected = ReadWholeFile("expect.bin");
  // Must stop the test on failure, since the loop below indexes all 256 entries.
  ASSERT_EQ(expected.size(), 256u);
  std::string pixels;
  // Alpha runs opposite to the colours, so converting it by mistake would show.
  for (int i = 0; i < 256; i++) pixels += Bytes({i, i, i, 255 - i});
  // Source and destination are the same buffer, so this also covers conversion in place.
  Image_MakeSRGBTables(reinterpret_cast<unsigned char*>(pixels.data()), reinterpret_cast<const unsigned char*>(pixels.data()), 256);
  for (int i = 0; i < 256; i++) {
    EXPECT_EQ(pixels.substr(static_cast<size_t>(i) * 4, 4),
              std::string(3, expected[static_cast<size_t>(i)]) + static_cast<char>(255 - i)) << i;
  }
}

// Matching is case-sensitive and looks at the end of the name alone: "a.TGA" and "x.tga.bak" stay
// whole, as does a dot in a directory name. A size of 3 leaves room for two characters and the
// terminator, hence "lo".
TEST(ImageNames, DropImageExtension) {
  struct Case {
    const char* in;
    size_t size;
    const char* out;
  } cases[] = {
      {"gfx/conback.lmp", 128, "gfx/conback"}, {"a.tga", 128, "a"},          {"a.jpg", 128, "a"},
      {"a.png", 128, "a"},                     {"a.pcx", 128, "a"},          {"a.TGA", 128, "a.TGA"},
      {"a.wal", 128, "a.wal"},                 {"maps.d/x", 128, "maps.d/x"}, {"x.tga.bak", 128, "x.tga.bak"},
      {"long.tga", 3, "lo"},
  };
  for (const Case& c : cases) {
    char out[128];
    // Filling with 'z' exposes a missing terminator, because the comparison would run on into the
    // filler.
    memset(out, 'z', sizeof(out));
    Image_DropImageExtension(c.in, out, c.size);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // With size 0 not even a terminator may be written, so the 'q' has to survive.
  char untouched[2] = {'q', 0};
  Image_DropImageExtension("a.tga", untouched, 0);
  EXPECT_STREQ(untouched, "q");
}
