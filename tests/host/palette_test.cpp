// The palette: texture gamma from the command line (computed independently
// in Python), the derived palettes and feature flags, fullbrights from
// gfx/colormap.lmp, player colour maps, the built-in fallback and the gamma
// ramps.
#include <string>
#include <vector>
#include "host/host.h"
#include "host/image_test_support.h"
#include "host/palette.h"

namespace {

// The palette file every test mounts: entry i is (i, 255 - i, (7i) mod 256).
const char* kPaletteFixture = R"PY(
put('kv1/gfx/palette.lmp', bytes(v for i in range(256) for v in (i, 255 - i, (7 * i) % 256)))
)PY";

// Loads the palette with the given command-line options, once the palette
// module is initialised (which registers r_colormap_palette).
void LoadPalette(const std::vector<std::string>& options = {}) {
  // Shared by all tests in the process: the module is initialised once, while the file system
  // start and the palette load are repeated on each call.
  static bool initialised = false;
  std::vector<std::string> all = {"-nohome"};
  all.insert(all.end(), options.begin(), options.end());
  // The options and the scratch directory's files have to be in place before the load below reads
  // them, so a test writes its palette and colormap files before calling this.
  FsTestStart(all);
  if (!initialised) {
    initialised = true;
    Palette_Init();
  }
  Palette_Load();
}

// Returns the entry's four bytes in memory order. The explicit length keeps zero bytes, which
// would otherwise end the string early.
std::string Entry(const unsigned int* palette, int index) {
  return std::string(reinterpret_cast<const char*>(palette + index), 4);
}

// Builds the bytes a palette entry should hold for a file colour: blue, green, red, then alpha
// 255. The fixture's entry 1, (1, 254, 7), becomes 7, 254, 1, 255.
std::string Opaque(const unsigned char* rgb, int index) {
  return Bytes({rgb[index * 3 + 2], rgb[index * 3 + 1], rgb[index * 3], 255});
}

}  // namespace

// The numbers beside each option list are the values after clamping, so the Python side applies no
// limits of its own. The cases reach gamma limits of 0.01 and 10, a lowest contrast of 0.01 and
// brightness limits of 0 and 0.95.
TEST(Palette, TextureGammaFollowsTheCommandLine) {
  ScratchDir dir("palette_gamma");
  struct Case {
    std::vector<std::string> options;
    float gamma, contrast, brightness;  // after clamping
  } cases[] = {
      {{}, 1, 1, 0},
      {{"-texgamma", "2.2", "-texcontrast", "1.5"}, 2.2f, 1.5f, 0},
      {{"-texbrightness", "0.25"}, 1, 1, 0.25f},
      {{"-texbrightness", "2"}, 1, 1, 0.95f},
      {{"-texbrightness", "-1", "-texgamma", "0.001"}, 0.01f, 1, 0},
      {{"-texgamma", "50", "-texcontrast", "0.0001"}, 10, 0.01f, 0},
  };
  for (const Case& c : cases) {
    char script[1024];
    // Each channel goes through the same ramp: i / 255 raised to 1 / gamma, times contrast, plus
    // brightness, then rounded and clamped to a byte. With brightness 0.25 alone, 0 becomes 64 and
    // 255 stays 255.
    snprintf(script, sizeof(script), R"PY(
def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]
step, invgamma = f32(1 / 255), f32(1 / f32(%.9g))
ramp = []
for i in range(256):
    v = f32(i * step) ** invgamma * f32(%.9g) + f32(%.9g)
    ramp.append(max(0, min(255, int(v * 255 + 0.5))))
pal = open('kv1/gfx/palette.lmp', 'rb').read()
put('expect.bin', bytes(b for i in range(256) for b in (ramp[pal[3*i+2]], ramp[pal[3*i+1]], ramp[pal[3*i]], 255)))
)PY",
             static_cast<double>(c.gamma), static_cast<double>(c.contrast), static_cast<double>(c.brightness));
    // This also writes the palette file, so it must run before the load.
    RunImagePython(std::string(kPaletteFixture) + script);
    LoadPalette(c.options);
    std::string expected = ReadWholeFile("expect.bin");
    std::string complete(reinterpret_cast<const char*>(Palette_Complete), sizeof(Palette_Complete));
    EXPECT_EQ(Hex(complete), Hex(expected)) << (c.options.empty() ? "no options" : c.options[0] + " " + c.options[1]);
  }
  // Without options the palette is the file's, opaque; brightness 0.95 lifts
  // black to 242.
  LoadPalette();
  for (int i = 0; i < 256; i++) ASSERT_EQ(Entry(Palette_Complete, i), Opaque(Palette_RGB, i)) << i;
  LoadPalette({"-texbrightness", "2"});
  // Black channels give 0.95 * 255 + 0.5 = 242.75, cut to 242, while the green channel passes 1
  // and is clamped to 255.
  EXPECT_EQ(Entry(Palette_Complete, 0), Bytes({242, 255, 242, 255}));  // entry 0 is (0, 255, 0)
}

TEST(Palette, DerivedPalettesAndFlagsWithoutFullbrights) {
  ScratchDir dir("palette_derived");
  RunImagePython(kPaletteFixture);
  dir.WriteFile("kv1/gfx/colormap.lmp", std::string(16384, '\x20'));  // too short to name fullbrights
  LoadPalette();
  const std::string zero(4, '\0');
  // The loop goes through all entries with the fullbright range empty, so the NoFullbrights
  // palette equals the complete one and the OnlyFullbrights one is all zero.
  for (int i = 0; i < 256; i++) {
    std::string c = Entry(Palette_Complete, i);
    bool shirt = i >= 16 && i < 32, pants = i >= 96 && i < 112;
    EXPECT_EQ(Entry(Palette_Transparent, i), i == 255 ? zero : c) << i;
    EXPECT_EQ(Entry(Palette_NoFullbrights, i), c) << i;
    EXPECT_EQ(Entry(Palette_OnlyFullbrights, i), zero) << i;
    EXPECT_EQ(Entry(Palette_NoColormap, i), shirt || pants ? zero : c) << i;
    EXPECT_EQ(Entry(Palette_NoColormapNoFullbrights, i), shirt || pants ? zero : c) << i;
    // The row's 16 shades are replaced by the first 16 entries: entry 100 takes the colour of
    // entry 4. The shirt row does the same from 16 on.
    EXPECT_EQ(Entry(Palette_PantsAsWhite, i), pants ? Entry(Palette_Complete, i - 96) : zero) << i;
    EXPECT_EQ(Entry(Palette_ShirtAsWhite, i), shirt ? Entry(Palette_Complete, i - 16) : zero) << i;
    EXPECT_EQ(Entry(Palette_Alpha, i), Bytes({255, 255, 255, i == 255 ? 0 : 255})) << i;
    EXPECT_EQ(Entry(Palette_Font, i), i == 0 ? zero : c) << i;
    // The order of the tests matters: 0 and 255 have flags of their own, then come the shirt and
    // pants rows, then 128 to 223. Entries 224 to 254 count as ordinary here because no
    // fullbrights were named.
    int flag = i == 0 ? 32 : i == 255 ? 128 : shirt ? 8 : pants ? 4 : (i >= 128 && i < 224) ? 2 : 1;
    EXPECT_EQ(Palette_FeatureFlags[i], flag) << i;
  }
  // Seven even steps of 255 / 7 rounded down, indexed by the characters '1' to '7': '3' gives 109.
  // Any other index is fully transparent.
  const int alphas[] = {36, 72, 109, 145, 182, 218, 255};
  for (int i = 0; i < 256; i++) {
    bool digit = i >= '1' && i <= '7';
    EXPECT_EQ(Entry(Palette_EmbeddedPic, i), digit ? Bytes({255, 255, 255, alphas[i - '1']}) : zero) << i;
  }
}

TEST(Palette, ColormapLumpNamesTheFullbrights) {
  ScratchDir dir("palette_fullbright");
  RunImagePython(kPaletteFixture);
  // The byte after the 16384 bytes of table is the number of fullbrights, counted back from the
  // end of the palette: 0x20 is 32, so entries 224 to 255 are fullbright.
  dir.WriteFile("kv1/gfx/colormap.lmp", std::string(16384, '\0') + '\x20');
  LoadPalette();
  const std::string zero(4, '\0');
  for (int i = 0; i < 256; i++) {
    bool fullbright = i >= 224;
    std::string c = Entry(Palette_Complete, i);
    // A fullbright entry turns into the colour of entry 0 here, still opaque, whereas the other
    // derived palettes make the removed entries zero.
    EXPECT_EQ(Entry(Palette_NoFullbrights, i), fullbright ? Entry(Palette_Complete, 0) : c) << i;
    EXPECT_EQ(Entry(Palette_OnlyFullbrights, i), fullbright ? c : zero) << i;
    if (fullbright) {
      EXPECT_EQ(Entry(Palette_NoColormapNoFullbrights, i), zero) << i;
      // Entry 255 lies in the fullbright range but keeps its own flag.
      EXPECT_EQ(Palette_FeatureFlags[i], i == 255 ? 128 : 16) << i;
    }
  }
  EXPECT_EQ(Palette_FeatureFlags[223], 2);
}

TEST(Palette, PlayerColourMaps) {
  ScratchDir dir("palette_colormaps");
  RunImagePython(kPaletteFixture);
  LoadPalette();
  for (int i = 0; i < 16; i++) {
    // Each player colour picks one shade from its row of 16: the thirteenth, or the fifth in rows
    // 8 to 13. Colour 3 takes entry 60 and colour 8 takes entry 132. The scoreboard uses the ninth
    // shade of every row.
    int shirt = (i >= 8 && i <= 13) ? 16 * i + 4 : 16 * i + 12;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_ShirtColormap + i * 3), 3),
              std::string(reinterpret_cast<char*>(Palette_RGB + shirt * 3), 3)) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_ShirtScoreboard + i * 3), 3),
              std::string(reinterpret_cast<char*>(Palette_RGB + (16 * i + 8) * 3), 3)) << i;
  }
  // Each table is 16 colours of three bytes, 48 in all.
  EXPECT_EQ(memcmp(Palette_PantsColormap, Palette_ShirtColormap, 48), 0);
  EXPECT_EQ(memcmp(Palette_PantsScoreboard, Palette_ShirtScoreboard, 48), 0);

  // 100 bytes replace the two shirt tables, and pants copy them.
  std::string file;
  // Each byte holds its own position, so a table read from the wrong offset shows up as a
  // mismatch.
  for (int i = 0; i < 200; i++) file += static_cast<char>(i);
  dir.WriteFile("kv1/gfx/colormap_palette.lmp", file.substr(0, 100));
  LoadPalette();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_ShirtColormap), 48), file.substr(0, 48));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_ShirtScoreboard), 48), file.substr(48, 48));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_PantsColormap), 48), file.substr(0, 48));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_PantsScoreboard), 48), file.substr(48, 48));
  // 192 bytes give all four.
  dir.WriteFile("kv1/gfx/colormap_palette.lmp", file.substr(0, 192));
  LoadPalette();
  // The four tables follow each other in 48-byte blocks: shirt, shirt scoreboard, pants, pants
  // scoreboard. Pants therefore start at 96 and their scoreboard at 144.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_PantsColormap), 48), file.substr(96, 48));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Palette_PantsScoreboard), 48), file.substr(144, 48));
}

TEST(Palette, BuiltInPaletteWhenTheGameHasNone) {
  ScratchDir dir("palette_builtin");
  // A palette takes 256 * 3 = 768 bytes, so this file is one byte short. Its fill value 16 occurs
  // in none of the colours checked below, so a partly used file would be noticed.
  dir.WriteFile("kv1/gfx/palette.lmp", std::string(767, '\x10'));  // too short
  NfTest_StartCore();
  Cvar_SetQuick(&developer, "1");
  ConsoleCapture out;
  LoadPalette();
  // Put back at once because the cvar outlives this test.
  Cvar_SetQuick(&developer, "0");
  EXPECT_NE(out.Text().find("Couldn't load gfx/palette.lmp, falling back on internal palette\n"), std::string::npos)
      << out.Text();
  std::string rgb(reinterpret_cast<char*>(Palette_RGB), 768);
  EXPECT_EQ(rgb.substr(0, 15), Bytes({0, 0, 0, 15, 15, 15, 31, 31, 31, 47, 47, 47, 63, 63, 63}));
  EXPECT_EQ(rgb.substr(768 - 12), Bytes({255, 243, 147, 255, 247, 199, 255, 255, 255, 159, 91, 83}));
}

TEST(Palette, GammaRamps) {
  std::vector<unsigned short> ramp16(256);
  Palette_MakeGammaRamp16(1, 1, 1, 0, 1, ramp16.data(), 256);
  // Multiplying by 257 spreads 0 to 255 exactly over 16 bits, since 255 * 257 = 65535.
  for (int i = 0; i < 256; i++) EXPECT_EQ(ramp16[static_cast<size_t>(i)], i * 257) << i;

  // Values clamp at both ends.
  Palette_MakeGammaRamp16(1, 1, 2, -0.25f, 1, ramp16.data(), 256);
  // The ends come to -0.25 and 2 - 0.25 = 1.75 before clamping.
  EXPECT_EQ(ramp16[0], 0);
  EXPECT_EQ(ramp16[255], 65535);

  // The 8-bit form treats a zero contrast-boost denominator as t = 0.
  unsigned char ramp8[5];
  Palette_MakeGammaRamp8(1, 1, 1, 0.5f, 0, ramp8, 5);
  // Only the last entry, where t is 1, meets the zero denominator. What remains is the offset 0.5,
  // and 127.5 + 0.5 gives 128.
  EXPECT_EQ(ramp8[4], static_cast<int>(0.5 * 255 + 0.5));

  // A boost of 2 brightens the middle: t = 2t / (t + 1).
  Palette_MakeGammaRamp8(1, 1, 1, 0, 2, ramp8, 5);
  // The five entries stand for t = 0, 0.25, 0.5, 0.75 and 1. For 0.25 the boost gives 0.5 / 1.25 =
  // 0.4, which is 102; the ends stay at 0 and 255.
  const int boosted[5] = {0, static_cast<int>(255 * 0.4 + 0.5), static_cast<int>(255 * (2.0 / 3) + 0.5),
                          static_cast<int>(255 * (6.0 / 7) + 0.5), 255};
  for (int i = 0; i < 5; i++) EXPECT_EQ(ramp8[i], boosted[i]) << i;
}
