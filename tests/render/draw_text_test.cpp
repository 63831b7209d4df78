// Text measuring with a bitmap font whose cells are all one unit wide but
// 'W' (two): colour codes, the caret cases, byte limits, UTF-8 and the
// at-least-one-character rule, which the console's wrapping relies on; and
// the draw calls a string makes, counted through the recording GL stand-in.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "core/utf8.h"
#include "hud/font.h"
#include "render/gl_entry.h"
#include "support/gl_recorder.h"

namespace {
Font MakeFont() {
  Font font{};
  font.scale = 1;
  for (float& w : font.widths) w = 1;
  font.widths['W'] = 2;
  return font;
}

struct WidthCase {
  const char* text;
  size_t maxlen;
  float width;     // in units of an 8-unit character
  size_t measured;
  int colorout;
};
}  // namespace

TEST(DrawText, ColourCodesCaretsAndLimitsMeasureAsTheyDraw) {
  Font font = MakeFont();
  const WidthCase cases[] = {
      {"^1Red^7White", 0, 9, 12, 7},  // as wide as RedWhite
      {"RedWhite", 0, 9, 8, 7},     // 'W' is two units
      {"^^1", 0, 2, 3, 7},          // a caret and the digit
      {"^xF00hi", 0, 2, 7, 0x1F00F},
      {"^xF0", 0, 4, 4, 7},          // too short for an RGB code
      {"^xF00hi", 4, 4, 4, 7},       // the code does not fit the limit
      {"a^", 2, 2, 2, 7},
      {"ab^3", 0, 2, 4, 3},
  };
  for (const WidthCase& c : cases) {
    size_t maxlen = c.maxlen;
    int color = -1;
    float w = Draw_TextWidth(c.text, &maxlen, 8, 8, 1, 1, &color, false, &font, 1e9f);
    EXPECT_FLOAT_EQ(w, c.width * 8) << c.text;
    EXPECT_EQ(maxlen, c.measured) << c.text;
    EXPECT_EQ(color, c.colorout) << c.text;
  }
}

TEST(DrawText, MaximumWidthStopsBeforeTheCharacterThatPassesIt) {
  Font font = MakeFont();
  size_t maxlen = 0;
  EXPECT_FLOAT_EQ(Draw_TextWidth("abcdef", &maxlen, 8, 8, 1, 1, nullptr, false, &font, 20), 16);
  EXPECT_EQ(maxlen, 2u);
  // A negative maximum: the first character always fits.
  maxlen = 0;
  EXPECT_FLOAT_EQ(Draw_TextWidth("abc", &maxlen, 8, 8, 1, 1, nullptr, false, &font, -5), 8);
  EXPECT_EQ(maxlen, 1u);
  maxlen = 0;
  EXPECT_FLOAT_EQ(Draw_TextWidth("abc", &maxlen, 8, 8, 1, 1, nullptr, false, &font, 5), 0);
  EXPECT_EQ(maxlen, 0u);
  // Ignoring colour codes measures them as text.
  EXPECT_FLOAT_EQ(Draw_StringWidth("^1a", 0, 8, 8, true, &font), 24);
  // A starting colour that is no colour is taken as 7.
  int color = 4242;
  maxlen = 0;
  Draw_TextWidth("x", &maxlen, 8, 8, 1, 1, &color, false, &font, 1e9f);
  EXPECT_EQ(color, 7);
}

TEST(DrawText, Utf8CodesMapToTheFontAndWiderCodesAreSkipped) {
  Font font = MakeFont();
  utf8_enable.integer = 1;
  size_t maxlen = 0;
  // U+E001 is the font's code 1; the euro sign has no cell: no width, but its bytes count.
  EXPECT_FLOAT_EQ(Draw_TextWidth("a\xe2\x82\xac\xee\x80\x81", &maxlen, 8, 8, 1, 1, nullptr, false, &font, 1e9f), 16);
  EXPECT_EQ(maxlen, 7u);
  utf8_enable.integer = 0;
  maxlen = 0;
  EXPECT_FLOAT_EQ(Draw_TextWidth("a\xe2\x82\xac", &maxlen, 8, 8, 1, 1, nullptr, false, &font, 1e9f), 32);
}

namespace {
// Element counts of the draws since the last clear.
std::vector<int> DrawCounts() {
  std::vector<int> counts;
  for (const GLCall& call : GLRecorder_Named("glDrawRangeElements")) counts.push_back(static_cast<int>(call.args[3]));
  GLRecorder_Clear();
  return counts;
}
}  // namespace

TEST(DrawText, CharactersAreDrawnInBatchesOf128AndShadowDoublesThem) {
  Font font = MakeFont();
  GLRecorder_StartBackend(1);
  std::string text(300, 'x');
  Draw_String(0, 0, text.c_str(), 0, 8, 8, 1, 1, 1, 1, 1, 1, 0, nullptr, false, &font);
  EXPECT_EQ(DrawCounts(), (std::vector<int>{128 * 6, 128 * 6, 44 * 6}));
  // Spaces advance without a quad.
  EXPECT_FLOAT_EQ(Draw_String(0, 0, "a b", 0, 8, 8, 1, 1, 1, 1, 1, 1, 0, nullptr, false, &font), 24);
  EXPECT_EQ(DrawCounts(), (std::vector<int>{2 * 6}));
  r_textshadow.value = 1;
  Draw_String(0, 0, "ab", 0, 8, 8, 1, 1, 1, 1, 1, 1, 0, nullptr, false, &font);
  EXPECT_EQ(DrawCounts().size(), 2u);
  Draw_String(0, 0, "ab", 0, 8, 8, 1, 1, 1, 1, 0, 0, 0, nullptr, false, &font);
  EXPECT_EQ(DrawCounts().size(), 1u);  // alpha 0: no shadow pass
  r_textshadow.value = 0;
  GLRecorder_Stop();
}
