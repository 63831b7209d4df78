// The screen update, screenshots and cube maps in a real window under Xvfb:
// out-of-range screen settings corrected after one frame, screenshots read
// back from GL and decoded by Pillow and pngcheck, numbering, refused names,
// the TGA retry after a failed JPEG, and envmap's twelve TGA faces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <array>
#include <cstdlib>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "client/client.h"
#include "host/host.h"
#include "hud/con_draw.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "window_support.h"

namespace {
// The 320 x 240 window size is a fixed premise of the tests below: the scissor halves, the pixel
// positions, the stereo rectangles, the picture sizes and the refused 512 envmap all rest on it.
// Tests that look at files do so below the directory returned here.
const ScratchDir& StartWindow() {
  return HostTest_StartEngine("window_screen", {"-window", "-width", "320", "-height", "240"});
}

// Puts the script in the scratch root but runs it from kv1, so that its relative paths, such as
// screenshots/nf000001.png, start in the game directory. The result is system()'s status: a failed
// assert ends Python with a nonzero exit code, so callers compare with 0. Each call overwrites the
// previous check.py.
int Python(const ScratchDir& dir, const std::string& script) {
  dir.WriteFile("check.py", script);
  return system(("cd '" + dir.Path() + "/kv1' && /usr/bin/python3 ../check.py").c_str());
}

// Fills the back buffer with one colour, as a frame would leave it.
void FillBackBuffer(float r, float g, float b) {
  // glClear obeys the scissor test, which lets the loading screen test use this function to paint
  // just the upper half of the buffer.
  glDrawBuffer(GL_BACK);
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
}

// The path is taken from the scratch root, not from kv1, so that a test can also look for files
// written beside the game directory. A directory counts as existing too.
bool Exists(const ScratchDir& dir, const std::string& relative) {
  struct stat st;
  return stat((dir.Path() + "/" + relative).c_str(), &st) == 0;
}
}  // namespace

// Reads the cvar's own string after the frame, so a clamped copy kept elsewhere would not be
// enough: the setting itself must be rewritten. Both ends of each range are tried, for example fov
// 0 becomes 1 and fov 200 becomes 170.
TEST(WindowScreen, OneFrameForcesTheScreenSettingsIntoRange) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartWindow();
  struct Row {
    const char* set;
    const char* name;
    const char* expected;
  } rows[] = {
      {"viewsize 150", "viewsize", "120"},  {"viewsize 10", "viewsize", "30"},
      {"fov 0", "fov", "1"},                {"fov 200", "fov", "170"},
      {"vid_conwidth 100", "vid_conwidth", "160"}, {"vid_conheight 30000", "vid_conheight", "24576"},
      {"vid_conwidth 40000", "vid_conwidth", "32768"}, {"vid_conheight 10", "vid_conheight", "90"},
  };
  for (const Row& row : rows) {
    Window_Console((std::string(row.set) + "\n").c_str());
    SCR_RefreshScreen();
    EXPECT_STREQ(Cvar_Lookup(row.name)->string, row.expected) << row.set;
  }
  // The forced value also decides the status bar's height: 150 becomes 120, which leaves no bar,
  // 110 leaves 24 lines and 100 leaves 48. The sizedown command takes one step of 10, from 110 to
  // 100.
  Window_Console("viewsize 150\n");
  SCR_RefreshScreen();
  EXPECT_EQ(scr_state.sbar_lines, 0);
  Window_Console("viewsize 110\n");
  SCR_RefreshScreen();
  EXPECT_EQ(scr_state.sbar_lines, 24);
  Window_Console("sizedown\n");
  SCR_RefreshScreen();
  EXPECT_EQ(scr_state.sbar_lines, 48);
  EXPECT_STREQ(viewsize.string, "100");
  Window_Console("vid_conwidth 640; vid_conheight 480; fov 90; viewsize 100\n");
}

TEST(WindowScreen, SlowFramesLowerTheViewQualityWithinItsBounds) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartWindow();
  // Without fading the average stays at 50 ms: quality 1 / (40 x 0.05).
  Window_Console("cl_minfps 40; cl_minfps_fade 0\n");
  // A draw time of 0.05 s is 20 frames a second, half of the 40 asked for, hence the quality of
  // 0.5 after the next frame.
  scr_state.average_draw_time = 0.05;
  SCR_RefreshScreen();
  EXPECT_DOUBLE_EQ(scr_state.quality, 0.5);
  SCR_RefreshScreen();  // 0.5 x 0.5^4 is raised to the minimum
  EXPECT_FLOAT_EQ(r_view.view.quality, 0.25f);
  Window_Console("cl_minfps 0\n");
  SCR_RefreshScreen();
  // With no minimum frame rate the slow average no longer counts, and the quality is back at 1.
  // The view's quality is then 0.5 x 1^4 = 0.5 in the check below.
  EXPECT_DOUBLE_EQ(scr_state.quality, 1);
  SCR_RefreshScreen();
  EXPECT_FLOAT_EQ(r_view.view.quality, 0.5f);  // the scale alone
  Window_Console("cl_minfps 40; cl_minfps_fade 0.2\n");
}

// Reads one window pixel (origin at the bottom left) of the back buffer.
std::array<int, 3> BackPixel(int x, int y) {
  // The starting value 9 occurs in none of the expected colours, so a read that stores nothing
  // cannot pass for black.
  unsigned char rgb[3] = {9, 9, 9};
  // One RGB pixel is a row of three bytes; an alignment of 1 keeps GL from counting it as a padded
  // row of four.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

TEST(WindowScreen, LoadingScreenKeepsTheLastFrameOnlyWhenAsked) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartWindow();
  using Rgb = std::array<int, 3>;
  const Rgb black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0};
  // Corners clear of the centred picture and of the status bars at the bottom.
  const int top_y = 236, low_y = 40;
  // The fields top and low are expected after the first draw, top_after after a second draw at the
  // same host_realtime. The top and bottom colours differ so that a picture kept upside down would
  // show.
  struct Row {
    const char* background;
    bool second_clear;  // clear flag of a second draw in the same host frame
    Rgb top, low, top_after;
  } rows[] = {
      {"0", false, black, black, black},
      {"1", false, red, green, red},  // upright: the GL rows are flipped back
      {"1", true, red, green, black},  // a clearing draw drops the kept frame
  };
  for (const Row& row : rows) {
    Window_Console((std::string("scr_loadingscreen_background ") + row.background + "\n").c_str());
    // The last frame: red above, green below.
    FillBackBuffer(0, 1, 0);
    // GL counts rows from the bottom, so y 120 to 239 is the upper half. The whole buffer is green
    // first and red then covers this half; the test must be switched off again or the loading
    // screen would be clipped to it.
    glScissor(0, 120, 320, 120);
    glEnable(GL_SCISSOR_TEST);
    FillBackBuffer(1, 0, 0);
    glDisable(GL_SCISSOR_TEST);
    host_realtime += 1;  // a new host frame: the first draw of a load
    SCR_LoadingStackPush(false, "map", 1);
    SCR_DrawLoadingScreen(false);
    // Mesa keeps the swapped picture in the back buffer, which reads back here.
    EXPECT_EQ(BackPixel(4, top_y), row.top) << row.background;
    EXPECT_EQ(BackPixel(4, low_y), row.low) << row.background;
    SCR_DrawLoadingScreen(row.second_clear);
    EXPECT_EQ(BackPixel(4, top_y), row.top_after) << row.background << " " << row.second_clear;
    // Undoes the push above, so that the next row begins a load of its own.
    SCR_UnwindLoadingStack();
  }
  Window_Console("scr_loadingscreen_background 0\n");
}

TEST(WindowScreen, SideBySideViewsKeepTheirLetterboxedRectangles) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartWindow();
  // In side-by-side stereo the last eye's 3D view stays after the frame.
  cls.signon_stage = 4;
  // The view is two fifths of the window, 128 x 96, and the second eye's ends at the right edge:
  // 192 + 128 = 320. The letterbox percentage shortens the height, and y centres what is left: at
  // 50 the height is 48 and y is (240 - 48) / 2 = 96. Values outside 0 to 100 act as the nearer
  // end, so 150 gives height 0 and -20 the full 96.
  struct Row {
    const char* letterbox;
    int x, y, width, height;
  } rows[] = {{"0", 192, 72, 128, 96}, {"50", 192, 96, 128, 48}, {"150", 192, 120, 128, 0}, {"-20", 192, 72, 128, 96}};
  for (const Row& row : rows) {
    Window_Console((std::string("r_stereo_sidebyside 1; r_letterbox ") + row.letterbox + "\n").c_str());
    SCR_RefreshScreen();
    EXPECT_EQ(scr_state.stereo_side, 1);
    EXPECT_EQ(r_view.view.x, row.x) << row.letterbox;
    EXPECT_EQ(r_view.view.y, row.y) << row.letterbox;
    EXPECT_EQ(r_view.view.width, row.width) << row.letterbox;
    EXPECT_EQ(r_view.view.height, row.height) << row.letterbox;
  }
  Window_Console("r_stereo_sidebyside 0; r_letterbox 0\n");
  // The stage was set by hand without a connection and must not outlast this test. The checks
  // above are EXPECTs, so this line is reached even when a row fails.
  cls.signon_stage = 0;
}

TEST(WindowScreen, AnaglyphStereoMasksTheColoursOfEachEye) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartWindow();
  // The second eye gets the colours after "red" in the setting's name: cyan means green and blue
  // together.
  struct Row {
    const char* set;
    bool second_eye[3];
  } rows[] = {{"r_stereo_redcyan 1", {false, true, true}},
              {"r_stereo_redblue 1", {false, false, true}},
              {"r_stereo_redgreen 1", {false, true, false}}};
  for (const Row& row : rows) {
    Window_Console((std::string(row.set) + "\n").c_str());
    EXPECT_TRUE(R_StereoActive());
    SCR_RefreshScreen();  // the mask of the last eye drawn stays
    for (int c = 0; c < 3; c++) EXPECT_EQ(r_view.view.colormask[c], row.second_eye[c]) << row.set << " " << c;
    // The three modes are separate settings, so each is switched off before the next row turns on
    // its own.
    Window_Console("r_stereo_redcyan 0; r_stereo_redblue 0; r_stereo_redgreen 0\n");
  }
  EXPECT_FALSE(R_StereoActive());
  // The mask changes only when a view is set up, so a frame without stereo has to be drawn before
  // all three colours are back.
  SCR_RefreshScreen();
  for (bool on : r_view.view.colormask) EXPECT_TRUE(on);
}

TEST(WindowScreen, ScreenshotsReadTheFrameBackInEachFormat) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartWindow();
  // The two settings choose the format: JPEG, then PNG, and TGA once both are 0. The number runs
  // on across the formats, from 000000 to 000002, which holds as long as no nf shot was in the
  // directory before.
  Window_Console("scr_screenshot_jpeg 1; scr_screenshot_png 0\n");
  FillBackBuffer(0.2f, 0.4f, 0.6f);
  std::string jpeg = Window_Console("screenshot\n");
  EXPECT_NE(jpeg.find("Wrote screenshots/nf000000.jpg\n"), std::string::npos) << jpeg;
  Window_Console("scr_screenshot_jpeg 0; scr_screenshot_png 1\n");
  FillBackBuffer(0.2f, 0.4f, 0.6f);
  std::string png = Window_Console("screenshot\n");
  EXPECT_NE(png.find("Wrote screenshots/nf000001.png\n"), std::string::npos) << png;
  Window_Console("scr_screenshot_png 0\n");
  FillBackBuffer(1, 0, 0);
  std::string tga = Window_Console("screenshot\n");
  EXPECT_NE(tga.find("Wrote screenshots/nf000002.tga\n"), std::string::npos) << tga;
  ASSERT_EQ(system(("pngcheck -q '" + dir.Path() + "/kv1/screenshots/nf000001.png' > /dev/null").c_str()), 0);
  // The fill of 0.2, 0.4 and 0.6 is 51, 102 and 153 out of 255. JPEG is lossy and may be off by 6,
  // PNG by 1 for rounding, while the TGA's pure red must be exact.
  EXPECT_EQ(Python(dir, R"PY(
from PIL import Image
size = (320, 240)
for name, want, slack in (('nf000000.jpg', (51, 102, 153), 6), ('nf000001.png', (51, 102, 153), 1),
                          ('nf000002.tga', (255, 0, 0), 0)):
    im = Image.open('screenshots/' + name).convert('RGB')
    assert im.size == size, (name, im.size)
    for x, y in ((0, 0), (319, 239), (160, 120), (5, 200)):
        got = im.getpixel((x, y))
        assert all(abs(a - b) <= slack for a, b in zip(got, want)), (name, x, y, got)
)PY"), 0);
}

TEST(WindowScreen, NumberingSkipsShotsAlreadyThereWhateverTheirFormat) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartWindow();
  Window_Console("scr_screenshot_jpeg 1; scr_screenshot_name skip\n");
  // One byte is enough, since the numbering looks at names and not at contents. The .tga takes
  // number 1 although the next shot is a JPEG, which leaves 2.
  dir.WriteFile("kv1/screenshots/skip000000.jpg", "x");
  dir.WriteFile("kv1/screenshots/skip000001.tga", "x");
  std::string out = Window_Console("screenshot\n");
  EXPECT_NE(out.find("Wrote screenshots/skip000002.jpg\n"), std::string::npos) << out;
  // A new prefix starts again at 0.
  out = Window_Console("scr_screenshot_name other%Y\nscreenshot\n");
  // The prefix is expanded as a time format: in a year 2031 the file would be other2031000000.jpg.
  std::string year = Sys_FormatLocalTime("%Y");
  EXPECT_NE(out.find("Wrote screenshots/other" + year + "000000.jpg\n"), std::string::npos) << out;
  Window_Console("scr_screenshot_name nf\n");
}

TEST(WindowScreen, UnsafeOrWrongNamesWriteNothing) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartWindow();
  std::string out = Window_Console("screenshot a.bmp\n");
  EXPECT_NE(out.find("screenshot: supplied filename must end in .jpg or .tga or .png\n"), std::string::npos) << out;
  EXPECT_FALSE(Exists(dir, "kv1/a.bmp"));
  std::string outside = dir.Path() + "/outside.jpg";
  for (std::string command : {std::string("screenshot ../x.jpg"), "screenshot " + outside, std::string("screenshot a\\b.jpg"),
                              std::string("envmap ../sky 128")}) {
    out = Window_Console((command + "\n").c_str());
    EXPECT_NE(out.find("Refusing to write"), std::string::npos) << command << "\n" << out;
    EXPECT_EQ(out.find("Wrote"), std::string::npos) << command << "\n" << out;
  }
  // From kv1, "../x.jpg" leads to the scratch root, which is where a file that got out would lie.
  EXPECT_FALSE(Exists(dir, "x.jpg"));
  EXPECT_FALSE(Exists(dir, "outside.jpg"));
  EXPECT_FALSE(Exists(dir, "sky"));
  for (const char* prefix : {"../up", "c:x", "a\\b", "/abs"}) {
    // Set directly, so that the backslash and the slashes reach the setting without passing
    // through the console's parser.
    Cvar_Set("scr_screenshot_name", prefix);
    out = Window_Console("screenshot\n");
    EXPECT_EQ(out.find("Wrote"), std::string::npos) << prefix << "\n" << out;
    EXPECT_NE(out.find("Refusing"), std::string::npos) << prefix << "\n" << out;
  }
  EXPECT_FALSE(Exists(dir, "up000000.jpg"));
  Window_Console("scr_screenshot_name nf\n");
}

TEST(WindowScreen, FailedJpegIsRetriedAsTgaUnderItsOwnName) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartWindow();
  // A directory where the JPEG should go makes the JPEG write fail.
  ASSERT_EQ(mkdir((dir.Path() + "/kv1/blocked.jpg").c_str(), 0777), 0);
  FillBackBuffer(0, 1, 0);
  std::string out = Window_Console("screenshot blocked.jpg\n");
  // The retry keeps the base name and changes just the extension. An explicit name is also used as
  // given, without the screenshots directory or a number.
  Window_ExpectInOrder(out, {"Unable to write blocked.jpg\n", "Wrote blocked.tga\n"});
  EXPECT_EQ(Python(dir, R"PY(
from PIL import Image
im = Image.open('blocked.tga').convert('RGB')
assert im.size == (320, 240) and im.getpixel((10, 10)) == (0, 255, 0), (im.size, im.getpixel((10, 10)))
)PY"), 0);
}

TEST(WindowScreen, EnvmapWritesTwelveFacesOrSaysWhy) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartWindow();
  // Three refusals with different causes: 300 is not an allowed size, 512 is allowed but larger
  // than the window, and a missing size prints the usage.
  std::string out = Window_Console("envmap sky 300\n");
  EXPECT_NE(out.find("envmap: size must be one of 128, 256, 512, or 1024\n"), std::string::npos) << out;
  out = Window_Console("envmap sky 512\n");
  EXPECT_NE(out.find("envmap: your resolution is not big enough to render that size\n"), std::string::npos) << out;
  out = Window_Console("envmap sky\n");
  EXPECT_EQ(out.rfind("envmap <basename> <size>: save out 6 cubic environment map images", 0), 0u) << out;
  // Must come before the successful call below, which creates this directory.
  EXPECT_FALSE(Exists(dir, "kv1/env"));
  Window_Console("envmap sky 128\n");
  // An 18-byte header for uncompressed 24-bit colour, then the pixels and nothing after them: 18 +
  // 128 x 128 x 3 = 49170 bytes. The suffixes are two naming schemes of six faces each.
  EXPECT_EQ(Python(dir, R"PY(
import struct
for suffix in ('rt', 'ft', 'lf', 'bk', 'up', 'dn', 'px', 'py', 'nx', 'ny', 'pz', 'nz'):
    data = open('env/sky%s.tga' % suffix, 'rb').read()
    idlen, cmap, kind = data[0], data[1], data[2]
    width, height, bits = struct.unpack_from('<HHB', data, 12)
    assert (idlen, cmap, kind, width, height, bits) == (0, 0, 2, 128, 128, 24), (suffix, data[:18])
    assert len(data) == 18 + 128 * 128 * 3, (suffix, len(data))
)PY"), 0);
}

TEST(WindowScreen, DownloadRowsAndTheTextWidthFollowEachFrame) {
  NF_SKIP_WITHOUT_DISPLAY();
  StartWindow();
  Window_Console("vid_conwidth 640; vid_conheight 480; con_textsize 8; scr_conforcewhiledisconnected 1\n");
  key_dest = key_game;
  SCR_RefreshScreen();
  ASSERT_TRUE(key_consoleactive & CONSOLE_OPEN_FORCED);
  EXPECT_EQ(scr_state.console_bottom_margin, 0);
  EXPECT_EQ(con_vislines, 480);
  // A 640-unit width holds 80 characters of 8 units.
  EXPECT_EQ(con_linewidth, 80);
  // An in-band download, then an HTTP one for this map with the line saying
  // what follows: a row each.
  Text_Snprintf(cls.mw_download_name, sizeof(cls.mw_download_name), "maps/e1m1.bsp");
  SCR_RefreshScreen();
  EXPECT_EQ(scr_state.console_bottom_margin, 8);
  Curl_RequireBeginDownloads();
  ASSERT_TRUE(Curl_Begin("http://127.0.0.1:1/rows.pk3", nullptr, false, true, nullptr, 0, nullptr, nullptr, 0));
  SCR_RefreshScreen();
  // Three rows of 8 units: the in-band download, the HTTP one and the line about what follows. The
  // console gives up that height at its bottom.
  EXPECT_EQ(scr_state.console_bottom_margin, 24);
  EXPECT_EQ(con_vislines, 480 - 24);
  // Both kinds of download have to be cleared, the HTTP ones and the in-band name, before the
  // margin can return to 0.
  Curl_AbortAll();
  Curl_ResetPending();
  cls.mw_download_name[0] = 0;
  SCR_RefreshScreen();
  EXPECT_EQ(scr_state.console_bottom_margin, 0);
  // The console's text width follows the virtual width at the next frame.
  Window_Console("vid_conwidth 320\n");
  SCR_RefreshScreen();
  EXPECT_EQ(con_linewidth, 40);
  Window_Console("vid_conwidth 640\n");
}
