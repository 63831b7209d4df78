// The menu's video-mode rows and the closest-row search, the slider's value
// text and the core's sorted unique string lists.
#include <gtest/gtest.h>
#include <string>
#include "core/filematch.h"
#include "menu/menu.h"
#include "menu/menu_local.h"
#include "support/engine_harness.h"

namespace {

// Each row gives a mode's size and pixel aspect with the name and console size expected for it.
// The name follows the shape on screen, not the pixel counts alone: 1600x1200 with 16/15 tall
// pixels is as high as 1280 square ones, and 1600 to 1280 is 5x4.
TEST(MenuModes, DetectedModesAreNamedAndGetAConsoleThatFits) {
  struct Row {
    int width, height, num, denom;
    const char* description;
    int conwidth, conheight;
  } rows[] = {
      {1920, 1080, 1, 1, "Widescreen 16x9", 640, 480},
      {1280, 1024, 1, 1, "Square Pixel (LCD) 5x4", 640, 512},
      {1600, 1200, 16, 15, "Short Pixel (CRT) 5x4", 640, 512},  // 4:3 of pixels 16/15 tall
      {1024, 600, 1, 1, "Detected mode", 640, 375},
      // Both sizes exceed the mode: only the height is clamped.
      {320, 200, 1, 1, "Widescreen 8x5", 640, 200},
      {1024, 768, 1, 1, "Standard 4x3", 640, 480},
      {720, 480, 1, 1, "NTSC 3x2", 720, 480},
      {256, 224, 1, 1, "NES 8x7", 256, 224},
      {1024, 896, 1, 1, "SNES 8x7", 512, 448},
  };
  for (const Row& r : rows) {
    // Zeroed for each row, so no field can pass on a value left by the row before.
    MenuVideoMode mode{};
    Menu_ClassifyVideoMode(r.width, r.height, r.num, r.denom, &mode);
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    EXPECT_STREQ(mode.description, r.description);
    EXPECT_EQ(mode.conwidth, r.conwidth);
    EXPECT_EQ(mode.conheight, r.conheight);
    // The cast keeps the fraction; integer division would turn 16/15 into 1.
    EXPECT_DOUBLE_EQ(mode.pixelheight, static_cast<double>(r.num) / r.denom);
  }
}

TEST(MenuModes, TheBuiltInTableHasItsRowsInOrder) {
  EXPECT_EQ(menu_builtin_video_modes[0].width, 320);
  EXPECT_EQ(menu_builtin_video_modes[0].height, 240);
  EXPECT_EQ(menu_builtin_video_modes[55].width, 512);
  EXPECT_STREQ(menu_builtin_video_modes[55].description, "SNES 8x7");
  // The rows run from 0 to 55, and a zero width marks the end.
  EXPECT_EQ(menu_builtin_video_modes[56].width, 0);
  EXPECT_STREQ(menu_builtin_video_modes[40].description, "WideScreen 14x9");
}

TEST(MenuModes, TheClosestRowWeighsWidthThenHeightThenPixelHeight) {
  // With fullscreen off the search covers the built-in table, as the count at the end confirms.
  menu_video.fullscreen = false;
  M_Video_FindCurrentMode(640, 400, 1.2f);
  const MenuVideoMode* row = &menu_video.modes[menu_video.current];
  EXPECT_STREQ(row->description, "Tall Pixel (CRT) 8x5");
  EXPECT_EQ(row->width, 640);
  EXPECT_EQ(row->height, 400);
  M_Video_FindCurrentMode(640, 400, 1.0f);
  // Each search moves the shared current index, so the row has to be fetched again.
  row = &menu_video.modes[menu_video.current];
  EXPECT_STREQ(row->description, "WideScreen 8x5");
  EXPECT_EQ(row->height, 400);
  // An exact tie keeps the earlier row.
  M_Video_FindCurrentMode(1280, 1024, 1.0f);
  EXPECT_STREQ(menu_video.modes[menu_video.current].description, "Square Pixel (LCD) 5x4");
  // Larger than every row: the widest one wins.
  M_Video_FindCurrentMode(5000, 5000, 1.0f);
  EXPECT_EQ(menu_video.modes[menu_video.current].width, 3840);
  EXPECT_EQ(menu_video.count, MENU_BUILTIN_VIDEO_MODES);
}

// Nearness to a whole number counts from the value cut toward zero: 2.005 is 0.005 past 2 and
// prints "2", but 0.999 is 0.999 past 0 and keeps its three decimals. A tiny negative prints "0"
// without a sign.
TEST(MenuModes, SliderValuesPrintWholeNumbersWithoutDecimals) {
  struct Row {
    float value;
    const char* text;
  } rows[] = {{2.005f, "2"}, {0.999f, "0.999"}, {0.5f, "0.500"}, {-1.5f, "-1.500"}, {170, "170"}, {-0.004f, "0"}};
  for (const Row& r : rows) {
    char text[32];
    M_FormatSliderValue(text, sizeof(text), r.value);
    EXPECT_STREQ(text, r.text) << r.value;
  }
}

TEST(MenuModes, SortUniqueDropsRepeats) {
  NfTest_StartCore();
  StringList list;
  StringList_Init(&list);
  for (const char* s : {"pak", "mod2", "alpha", "mod2", "beta", "alpha"}) StringList_Add(&list, s);
  StringList_SortUnique(&list);
  // One joined string checks order, count and content together: six entries become four.
  std::string joined;
  for (int i = 0; i < list.count; i++) joined += std::string(list.strings[i]) + " ";
  EXPECT_EQ(joined, "alpha beta mod2 pak ");
  StringList_Free(&list);
}

}  // namespace
