// The built-in console font as the engine decodes it: every character of
// printable ASCII and the menu slider's cells keeps its ink inside its own
// cell with an empty border, the letters share one baseline and fill most of
// the cell's width, descenders stay in their cells, the underscore is a bar
// below the baseline thick enough to show at half size, and the slider's
// knob stands taller than its track.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include "core/mem.h"
#include "host/image.h"
#include "support/engine_harness.h"

namespace {

const unsigned char kConchars[] = {
#include "hud/draw_conchars.inc"
};

// Where one cell's ink is (rows and columns 0..15 of the cell), counting
// texels of at least `level`.
struct Ink {
  int top = 16, bottom = -1, left = 16, right = -1, count = 0;
  bool border = false;  // any ink at all on the cell's outer row or column
};

class Font {
 public:
  Font() {
    NfTest_StartCore();
    pixels_ = LoadTGA(kConchars, sizeof(kConchars));
    width_ = Image_Width;
    height_ = Image_Height;
  }
  ~Font() { MEM_FREE(pixels_); }
  bool Loaded() const { return pixels_ && width_ == 256 && height_ == 256; }

  // The grey level (every channel alike) at x, y of the cell of code.
  int At(int code, int x, int y) const {
    size_t px = static_cast<size_t>((code / 16) * 16 + y) * 256 + static_cast<size_t>((code % 16) * 16 + x);
    return pixels_[px * 4];
  }

  Ink InkOf(int code, int level = 128) const {
    Ink ink;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        int v = At(code, x, y);
        if (v > 0 && (x == 0 || y == 0 || x == 15 || y == 15)) ink.border = true;
        if (v < level) continue;
        ink.count++;
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
      }
    return ink;
  }

 private:
  unsigned char* pixels_ = nullptr;
  int width_ = 0, height_ = 0;
};

std::string Name(int code) {
  return "code " + std::to_string(code) + (code < 127 ? " '" + std::string(1, static_cast<char>(code)) + "'" : "");
}

TEST(DrawConchars, EveryGlyphHasInkInsideItsOwnCell) {
  Font font;
  ASSERT_TRUE(font.Loaded());
  for (int code = 0; code < 256; code++) {
    Ink ink = font.InkOf(code);
    EXPECT_FALSE(ink.border) << Name(code) << ": ink on the cell's border";
    bool drawn = (code > 32 && code < 127) || (code >= 128 && code <= 131);
    if (drawn) {
      EXPECT_GE(ink.count, 4) << Name(code) << " holds no ink";
    }
  }
  EXPECT_EQ(font.InkOf(' ', 1).count, 0);
}

TEST(DrawConchars, LettersShareABaselineAndFillTheCellsWidth) {
  Font font;
  ASSERT_TRUE(font.Loaded());
  const int baseline = font.InkOf('H').bottom;
  const int capital = font.InkOf('H').top;
  const int small = font.InkOf('x').top;
  EXPECT_GE(small - capital, 2) << "lower case as tall as capitals";
  for (const char* c = "ABCDEHIKLMNORSTUVWXZabcdehikmnorstuvwxz0123456789"; *c; c++)
    EXPECT_EQ(font.InkOf(*c).bottom, baseline) << Name(*c) << " off the baseline";
  // Lower case without ascenders stays below the capitals' top: no stroke
  // of another glyph sits on it.
  for (const char* c = "acemnorsuvwxz"; *c; c++) EXPECT_GE(font.InkOf(*c).top, small - 1) << Name(*c);
  for (const char* c = "gjpqy"; *c; c++) EXPECT_GE(font.InkOf(*c).bottom, baseline + 2) << Name(*c) << " descender";
  for (const char* c = "MWmw@#"; *c; c++) {
    Ink ink = font.InkOf(*c);
    EXPECT_GE(ink.right - ink.left + 1, 12) << Name(*c) << " is " << ink.right - ink.left + 1 << " columns wide";
  }
}

TEST(DrawConchars, UnderscoreIsAThickBarBelowTheBaseline) {
  Font font;
  ASSERT_TRUE(font.Loaded());
  const int baseline = font.InkOf('H').bottom;
  Ink bar = font.InkOf('_', 200);
  EXPECT_GT(bar.top, baseline + 1);
  EXPECT_GE(bar.bottom - bar.top + 1, 2);
  EXPECT_GE(bar.right - bar.left + 1, 12);
  EXPECT_EQ(bar.count, (bar.bottom - bar.top + 1) * (bar.right - bar.left + 1)) << "not a solid bar";
  EXPECT_EQ(font.InkOf('_', 1).top, bar.top) << "ink above the bar";
}

TEST(DrawConchars, SliderKnobStandsAboveItsTrack) {
  Font font;
  ASSERT_TRUE(font.Loaded());
  Ink track = font.InkOf(129), knob = font.InkOf(131);
  EXPECT_GE(track.right - track.left + 1, 14) << "the track runs across its cell";
  EXPECT_LE(track.bottom - track.top + 1, 4);
  EXPECT_LE(knob.top, track.top - 3);
  EXPECT_GE(knob.bottom, track.bottom + 3);
  for (int end : {128, 130}) {
    Ink ink = font.InkOf(end);
    EXPECT_LE(ink.top, track.top - 2) << Name(end);
    // The track goes on through the end that meets it.
    int inner = end == 128 ? 14 : 1;
    EXPECT_GE(font.At(end, inner, track.top), 128) << Name(end);
  }
}

}  // namespace
