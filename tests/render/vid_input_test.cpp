// The tables from SDL key symbols and buttons to engine keys, joystick axis
// scaling, and the window icon's XPM reader.
#include <gtest/gtest.h>
#include <cstdlib>
#include "render/vid.h"
#include "render/vid_icon.h"
#include "support/engine_harness.h"

TEST(VidKeys, SymbolsAndButtonsMapToEngineKeys) {
  struct Case {
    // Symbols of printable characters mostly map to themselves (97 to 97), special ones to engine
    // numbers (8 to 127), and those without an engine key give 0, among them the capital 65 and
    // the invalid -1.
    int symbol, key;
  } keys[] = {{8, 127},   {9, 9},     {13, 13},   {27, 27},   {32, 32},   {19, 153},  {318, 153}, {37, 0},
              {65, 0},    {97, 97},   {64, 64},   {126, 0},   {127, 148}, {256, 157}, {265, 166}, {266, 167},
              {271, 172}, {272, 173}, {273, 128}, {274, 129}, {275, 131}, {276, 130}, {277, 147}, {280, 150},
              {281, 149}, {282, 135}, {293, 146}, {300, 154}, {302, 156}, {303, 134}, {306, 133}, {313, 132},
              {321, 101}, {322, 0},   {323, 0},   {-1, 0}};
  for (const Case& c : keys) EXPECT_EQ(VID_KeyForSdlSymbol(c.symbol), c.key) << c.symbol;
  // Mouse buttons count from 1, so button n becomes 511 + n except that 2 and 3 trade places; 18
  // gives 529, the last one. Joystick buttons count from 0, so 47 gives 768 + 47 = 815.
  EXPECT_EQ(VID_KeyForMouseButton(1), 512);
  EXPECT_EQ(VID_KeyForMouseButton(3), 513);  // the right button is MOUSE2
  EXPECT_EQ(VID_KeyForMouseButton(2), 514);
  EXPECT_EQ(VID_KeyForMouseButton(4), 515);
  EXPECT_EQ(VID_KeyForMouseButton(18), 529);
  EXPECT_EQ(VID_KeyForMouseButton(19), 0);
  EXPECT_EQ(VID_KeyForJoystickButton(47), 815);
  EXPECT_EQ(VID_KeyForJoystickButton(48), 0);
}

TEST(VidKeys, JoystickAxesClampAndIgnoreTheDeadZone) {
  // Dividing by 32767 alone would give slightly less than -1, so this needs the clamp.
  EXPECT_FLOAT_EQ(IN_JoystickAxisValue(-32768, 0, 1), -1);
  EXPECT_FLOAT_EQ(IN_JoystickAxisValue(static_cast<int>(0.15 * 32767), 0.2f, 1), 0);
  // Past the dead zone the value is not rescaled: 16384 / 32767 is about 0.5, where stretching the
  // rest of the range would give 0.375.
  EXPECT_NEAR(IN_JoystickAxisValue(16384, 0.2f, -1), -0.5, 0.001);
}

TEST(VidIcon, XpmColoursTransparencyAndFaults) {
  NfTest_StartCore();
  // The header reads width, height, colours and characters per key; three colour lines and two
  // pixel rows follow.
  static const char* const good[] = {"2 2 3 1", "a c #ff00ff", "b c None", "c c #102030", "ab", "cc", nullptr};
  XpmImage image;
  ASSERT_TRUE(VID_ParseXpm(good, &image));
  EXPECT_EQ(image.palette[0][0], 254);  // an opaque magenta stays visible
  EXPECT_EQ(image.transparent, 1);
  EXPECT_EQ(image.palette[1][0], 255);
  // Pixels hold palette indices row by row: 1 is the b of "ab", 3 the last c of "cc".
  EXPECT_EQ(image.pixels[1], 1);
  EXPECT_EQ(image.pixels[3], 2);
  free(image.pixels);
  ASSERT_TRUE(VID_ParseXpm(vid_icon_engine, &image));
  EXPECT_EQ(image.width * 100 + image.colors, 4891);
  free(image.pixels);

  static const char* const notxpm[] = {"hello", nullptr};
  static const char* const wide[] = {"2 2 3 2", nullptr};
  static const char* const odd[] = {"1 1 1 1", "a x #000000", "a", nullptr};
  // Capturing starts after the good images, so the text compared below holds just the three
  // refusals in call order.
  ConsoleCapture console;
  EXPECT_FALSE(VID_ParseXpm(notxpm, &image));
  EXPECT_FALSE(VID_ParseXpm(wide, &image));
  EXPECT_FALSE(VID_ParseXpm(odd, &image));
  EXPECT_EQ(console.Text(),
            "Sorry, but this does not even look similar to an XPM.\n"
            "This XPM's palette is either huge or idiotically unoptimized. It's key size is 2\n"
            "This XPM's palette looks odd. Can't continue.\n");
}
