// The built-in menu in a real window under Xvfb, driven by key events through
// the engine's own key-event entry and read back with "screenshot": its
// pictures come from a pack written with Python (each picture one solid
// colour), so where a picture lands shows in the frame.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "host/host_test_support.h"
#include "host/palette.h"
#include "hud/screen.h"
#include "menu/menu.h"
#include "menu/menu_local.h"
#include "render/vid.h"
#include "../render/window_support.h"

namespace {

// The engine in a 640 x 480 window with a 640 x 480 virtual screen, the
// pack mounted (none with "none") and the 2D module restarted so that it
// forgets the pictures it missed at start.
const ScratchDir& Start(const std::string& lmp = "") {
  static bool started;
  const ScratchDir& dir = HostTest_StartEngine("window_menu", {"-window", "-width", "640", "-height", "480"});
  if (started) return dir;
  started = true;
  if (lmp != "none") {
    std::string command =
        "cd '" + dir.Path() + "' && /usr/bin/python3 " NF_SOURCE_DIR "/tests/menu/menu_pack.py " + lmp;
    EXPECT_EQ(system(command.c_str()), 0);
  }
  Window_Console("scr_conforcewhiledisconnected 0; vid_conwidth 640; vid_conheight 480; fs_rescan; r_restart\n");
  Window_Console("scr_screenshot_jpeg 0; scr_screenshot_png 0\n");
  key_consoleactive = 0;
  key_dest = key_game;
  m_state = m_none;
  return dir;
}

struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> bgr;  // top row first
  // Red, green, blue at x, y of the frame (top left origin).
  std::vector<int> At(int x, int y) const {
    const unsigned char* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
    return {p[2], p[1], p[0]};
  }
};

// Draws one frame and reads it back through the screenshot command.
Shot Frame(const ScratchDir& dir) {
  SCR_RefreshScreen();
  std::string out = Window_Console("screenshot\n");
  Shot shot;
  size_t at = out.find("Wrote ");
  if (at == std::string::npos) {
    ADD_FAILURE() << out;
    return shot;
  }
  std::string name = out.substr(at + 6, out.find('\n', at) - at - 6);
  std::string data = ReadAll(dir.Path() + "/kv1/" + name);
  unlink((dir.Path() + "/kv1/" + name).c_str());
  if (data.size() < 18 || data[2] != 2) {
    ADD_FAILURE() << "not an uncompressed TGA: " << name;
    return shot;
  }
  auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  shot.width = byte(12) | byte(13) << 8;
  shot.height = byte(14) | byte(15) << 8;
  bool top_first = byte(17) & 0x20;
  size_t row = static_cast<size_t>(shot.width) * 3;
  shot.bgr.resize(row * shot.height);
  for (int y = 0; y < shot.height; y++) {
    int from = top_first ? y : shot.height - 1 - y;
    memcpy(&shot.bgr[y * row], data.data() + 18 + byte(0) + from * row, row);
  }
  return shot;
}

bool Near(const std::vector<int>& got, std::vector<int> want, int slack = 3) {
  for (int c = 0; c < 3; c++)
    if (abs(got[c] - want[c]) > slack) return false;
  return true;
}

std::string Rgb(const std::vector<int>& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

void Press(int key, int character = 0) {
  Key_Event(key, character, true);
  Key_Event(key, character, false);
}

TEST(WindowMenu, ToggleMenuShowsTheMainPictureAndClosesAgain) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  Window_Console("togglemenu\n");
  ASSERT_EQ(m_state, m_main);
  EXPECT_EQ(key_dest, key_menu);
  EXPECT_FALSE(m_shared.missing_data);
  Shot shot = Frame(dir);
  ASSERT_EQ(shot.width, 640);
  // A 320 x 200 screen in 640 x 480 has its origin at (160, 140); the item
  // picture is at (72, 32) of it, the plaque at (16, 4).
  const std::vector<int> green = {0, 200, 0};
  EXPECT_TRUE(Near(shot.At(232, 172), green)) << Rgb(shot.At(232, 172));
  EXPECT_TRUE(Near(shot.At(471, 283), green)) << Rgb(shot.At(471, 283));
  EXPECT_FALSE(Near(shot.At(231, 172), green)) << Rgb(shot.At(231, 172));
  EXPECT_FALSE(Near(shot.At(472, 284), green)) << Rgb(shot.At(472, 284));
  EXPECT_TRUE(Near(shot.At(176, 144), {0, 0, 200})) << Rgb(shot.At(176, 144));
  // The marker spins beside the first item.
  EXPECT_TRUE(Near(shot.At(214, 172), {250, 120, 0})) << Rgb(shot.At(214, 172));

  Window_Console("togglemenu\n");
  EXPECT_EQ(m_state, m_none);
  EXPECT_EQ(key_dest, key_game);
  shot = Frame(dir);
  EXPECT_FALSE(Near(shot.At(232, 172), green)) << Rgb(shot.At(232, 172));
}

TEST(WindowMenu, ToggleModesOnTheMainMenuAndOnSubScreens) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  struct Row {
    const char* open;
    const char* toggle;
    int screen;
  } rows[] = {
      {"menu_options", "togglemenu 0", m_options},    // 0 on a sub-screen does nothing
      {"menu_options", "togglemenu abc", m_options},  // no number: 0
      {"menu_options", "togglemenu", m_main},         // -1 on a sub-screen opens the main menu
      {"menu_options", "togglemenu 1", m_main},
      {"menu_main", "togglemenu abc", m_none},  // 0 on the main menu closes it
      {"menu_main", "togglemenu 1", m_main},    // 1 keeps it open
  };
  for (const Row& r : rows) {
    Window_Console((std::string(r.open) + "\n" + r.toggle + "\n").c_str());
    EXPECT_EQ(m_state, r.screen) << r.open << " then " << r.toggle;
    M_CloseMenu();
  }
}

TEST(WindowMenu, KeyReleasesAndEscapeReachTheScreen) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Window_Console("menu_options\n");
  Key_Event(MK_DOWN, 0, false);  // a release alone moves nothing
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_main);
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_none);
  EXPECT_EQ(key_dest, key_game);
  // Escape in the game opens the menu.
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_main);
  M_CloseMenu();
}

TEST(WindowMenu, OptionsRowsStopAtTheirLimits) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  Window_Console("menu_options\n");
  for (int i = 0; i < 7; i++) Press(MK_DOWN);  // Field of View
  struct Row {
    const char* set;
    int key;
    const char* variable;
    const char* want;
  } rows[] = {
      {"fov 170", MK_RIGHT, "fov", "170"},
      {"fov 1", MK_LEFT, "fov", "1"},
      {"fov 90.7", MK_RIGHT, "fov", "91"},  // the integer value steps
  };
  for (const Row& r : rows) {
    Window_Console((std::string(r.set) + "\n").c_str());
    Press(r.key);
    EXPECT_STREQ(Cvar_StringOf(r.variable), r.want) << r.set;
  }
  // Show Date and Time with only the date on turns both on.
  for (int i = 0; i < 3; i++) Press(MK_DOWN);
  Window_Console("set showdate 1; set showtime 0\n");
  Press(MK_RIGHT);
  EXPECT_EQ(Cvar_IntegerValueOf("showdate"), 1);
  EXPECT_EQ(Cvar_IntegerValueOf("showtime"), 1);
  // A lighting preset leaves a line end: the next queued command still runs.
  for (int i = 0; i < 12; i++) Press(MK_DOWN);  // row 22
  Window_Console("set r_hdr 1; set gl_flashblend 0; set menu_after 0\n");
  Press(MK_ENTER);
  Cbuf_AddText("set menu_after 1\n");
  Cbuf_RunBuffer();
  EXPECT_EQ(Cvar_IntegerValueOf("r_hdr"), 0);
  EXPECT_EQ(Cvar_IntegerValueOf("gl_flashblend"), 1);
  EXPECT_EQ(Cvar_IntegerValueOf("menu_after"), 1);
  // The scrolled screen still draws.
  Shot shot = Frame(dir);
  EXPECT_EQ(shot.width, 640);
  M_CloseMenu();
}

// The sliders in the built-in font: on the Crosshair row the knob stands
// above and below the track in the cell its value gives, and the track's
// other cells hold only the track's middle rows.
TEST(WindowMenu, SlidersShowTheirKnobs) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  Window_Console("menu_options\n");
  for (int value : {0, 7}) {
    Window_Console(("crosshair " + std::to_string(value) + "\n").c_str());
    Shot shot = Frame(dir);
    ASSERT_EQ(shot.width, 640);
    // The fifth row, y 64; its slider after the caption's 22 characters and 7 more.
    const int left = static_cast<int>(m_shared.x) + 232, top = static_cast<int>(m_shared.y) + 64;
    auto lit = [&](int cell, int row) {
      int n = 0;
      for (int x = 0; x < 8; x++) {
        std::vector<int> c = shot.At(left + cell * 8 + x, top + row);
        n += std::max({c[0], c[1], c[2]}) > 40;
      }
      return n;
    };
    const int knob = value == 0 ? 0 : 9;
    for (int cell = 0; cell < 10; cell++) {
      SCOPED_TRACE("crosshair " + std::to_string(value) + ", cell " + std::to_string(cell));
      EXPECT_GE(lit(cell, 3) + lit(cell, 4), 8) << "no track";
      if (cell == knob) {
        EXPECT_GE(lit(cell, 1), 4) << "no knob";
        EXPECT_GE(lit(cell, 6), 4) << "no knob";
      } else {
        EXPECT_EQ(lit(cell, 1) + lit(cell, 6), 0);
      }
    }
  }
  M_CloseMenu();
}

TEST(WindowMenu, EnterOnTheFirstOptionRowsChangesNoVariable) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Window_Console("menu_options\n");
  Press(MK_ENTER);
  EXPECT_EQ(m_state, m_keys);
  EXPECT_EQ(key_dest, key_menu_grabbed);
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_options);
  Press(MK_DOWN);
  Press(MK_DOWN);
  Press(MK_ENTER);
  EXPECT_EQ(m_state, m_reset);
  Press('x', 'x');  // any other key does nothing
  EXPECT_EQ(m_state, m_reset);
  Press('n', 'n');
  EXPECT_EQ(m_state, m_options);
  M_CloseMenu();
}

TEST(WindowMenu, KeyBindingGrabsTheNextKey) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Window_Console("unbindall\nbind x +attack\n");
  Window_Console("menu_keys\n");
  ASSERT_EQ(key_dest, key_menu_grabbed);
  Press(MK_ENTER);  // "attack"
  Press('k', 'k');
  Cbuf_RunBuffer();
  ASSERT_TRUE(key_bindings[0]['k']);
  EXPECT_STREQ(key_bindings[0]['k'], "+attack");
  EXPECT_STREQ(key_bindings[0]['x'], "+attack");

  // Escape while grabbing binds nothing and keeps the old keys.
  Press(MK_ENTER);
  Press(MK_ESCAPE);
  Cbuf_RunBuffer();
  EXPECT_EQ(m_state, m_keys);
  EXPECT_STREQ(key_bindings[0]['k'], "+attack");

  // With five keys bound, a sixth replaces them all.
  Window_Console("bind a +attack; bind b +attack; bind c +attack\n");
  int keys[5];
  M_KeysBoundTo("+attack", keys);
  ASSERT_NE(keys[4], -1);
  Press(MK_ENTER);
  Press('z', 'z');
  Cbuf_RunBuffer();
  M_KeysBoundTo("+attack", keys);
  EXPECT_EQ(keys[0], 'z');
  EXPECT_EQ(keys[1], -1);

  // Backspace clears the row; the next row is "next weapon".
  Press(MK_BACKSPACE);
  M_KeysBoundTo("+attack", keys);
  EXPECT_EQ(keys[0], -1);
  Press(MK_DOWN);
  Press(MK_ENTER);
  Press('q', 'q');
  Cbuf_RunBuffer();
  EXPECT_STREQ(key_bindings[0]['q'], "impulse 10");
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_options);
  M_CloseMenu();
}

TEST(WindowMenu, SetupWrapsColoursAndRatesAndQueuesItsChanges) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  // A server may set the name to 16,383 characters: the screen keeps what fits.
  Cvar_Set("_cl_name", std::string(16383, 'n').c_str());
  Window_Console("_cl_color 240; _cl_rate 25000\n");
  Window_Console("menu_setup\n");
  Press(MK_DOWN);
  Press(MK_RIGHT);  // shirt 15 -> 0
  Press(MK_DOWN);
  Press(MK_DOWN);
  Press(MK_RIGHT);  // rate 25000 -> 1000
  Press(MK_DOWN);
  ConsoleCapture capture;
  Press(MK_ENTER);  // accept
  EXPECT_EQ(m_state, m_multiplayer);
  Cbuf_RunBuffer();
  EXPECT_EQ(Cvar_IntegerValueOf("_cl_rate"), 1000);
  EXPECT_EQ(Cvar_IntegerValueOf("_cl_color"), 0);
  // The name was cut to the buffer and differs, so it went out quoted.
  EXPECT_EQ(std::string(Cvar_StringOf("_cl_name")), std::string(31, 'n'));

  // A name with quotes and a semicolon arrives whole, and nothing else runs.
  Cvar_Set("_cl_name", "x");
  Window_Console("set menu_injected 0\nmenu_setup\n");
  for (int i = 0; i < 4; i++) Press(MK_UP);  // back to the name row
  Press(MK_BACKSPACE);
  for (char c : std::string("a\"; set menu_injected 1; \"")) Press(c, c);
  Press(MK_UP);  // wraps to "Accept Changes"
  Press(MK_ENTER);
  Cbuf_RunBuffer();
  EXPECT_STREQ(Cvar_StringOf("_cl_name"), "a\"; set menu_in");  // 15 characters typed
  EXPECT_EQ(Cvar_IntegerValueOf("menu_injected"), 0);
  // A rate between two rows counts as the lower one.
  Window_Console("_cl_rate 1200\nmenu_setup\n");
  Press(MK_UP);
  Press(MK_RIGHT);
  Press(MK_DOWN);
  Press(MK_ENTER);
  Cbuf_RunBuffer();
  EXPECT_EQ(Cvar_IntegerValueOf("_cl_rate"), 1500);
  M_CloseMenu();
}

TEST(WindowMenu, QuitNoReturnsToTheRememberedScreenOrCloses) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  Window_Console("menu_options\nmenu_quit\nmenu_quit\n");  // the second keeps the first remembered screen
  EXPECT_EQ(m_state, m_quit);
  Press('n', 'n');
  EXPECT_EQ(m_state, m_options);
  EXPECT_EQ(key_dest, key_menu);
  M_CloseMenu();
  Window_Console("menu_quit\n");
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_none);
  EXPECT_EQ(key_dest, key_game);
}

TEST(WindowMenu, VideoScreenListsTheModesSdlReports) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  // Under Xvfb SDL reports one mode, the screen's own size.
  std::string root = Window_Run("xwininfo -root");
  int width = atoi(root.c_str() + root.find("Width: ") + 7), height = atoi(root.c_str() + root.find("Height: ") + 8);
  ASSERT_GE(menu_detected_video_mode_count, 1);
  EXPECT_EQ(menu_detected_video_modes[0].width, width);
  EXPECT_EQ(menu_detected_video_modes[0].height, height);
  EXPECT_EQ(menu_detected_video_modes[menu_detected_video_mode_count].width, 0);

  Window_Console("vid_fullscreen 0\nmenu_video\n");
  EXPECT_EQ(menu_video.modes, menu_builtin_video_modes);
  EXPECT_STREQ(menu_video.modes[menu_video.current].description, "Standard 4x3");
  EXPECT_EQ(menu_video.modes[menu_video.current].width, 640);
  // Full screen makes the list follow the detected modes at the next draw.
  Cvar_SetQuick(&vid_fullscreen, "1");
  Frame(dir);
  EXPECT_EQ(menu_video.modes, menu_detected_video_modes);
  Cvar_SetQuick(&vid_fullscreen, "0");
  Frame(dir);
  EXPECT_EQ(menu_video.modes, menu_builtin_video_modes);

  // Rows below the minimum size are skipped; with every row below it the
  // selection goes once around and stops.
  int start = menu_video.current;
  Window_Console("vid_minwidth 100000\n");
  Press(MK_RIGHT);
  EXPECT_EQ(menu_video.current, start);
  Window_Console("vid_minwidth 0; vid_minheight 481\n");
  Press(MK_RIGHT);
  EXPECT_GT(menu_video.modes[menu_video.current].height, 480);
  Window_Console("vid_minheight 0\n");

  // Escape puts back the bits per pixel of the mode in use.
  Press(MK_DOWN);
  int bits = vid_mode.bitsperpixel;
  Press(MK_RIGHT);
  EXPECT_NE(Cvar_IntegerValueOf("vid_bitsperpixel"), bits);
  Press(MK_ESCAPE);
  EXPECT_EQ(Cvar_IntegerValueOf("vid_bitsperpixel"), bits);
  EXPECT_EQ(m_state, m_options);
  M_CloseMenu();
}

TEST(WindowMenu, ColourControlMeanRowMovesAllThree) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start();
  Window_Console("v_color_enable 0; v_color_black_r 0.1; v_color_black_g 0.2; v_color_black_b 0.3\n");
  Window_Console("menu_options_colorcontrol\n");
  for (int i = 0; i < 9; i++) Press(MK_DOWN);
  Press(MK_RIGHT);
  for (const char* name : {"v_color_black_r", "v_color_black_g", "v_color_black_b"})
    EXPECT_NEAR(Cvar_ValueOf(name), 0.2125, 1e-5) << name;
  EXPECT_EQ(Cvar_IntegerValueOf("v_color_enable"), 1);
  // The chart below the 18 rows (origin (160, 112) of a 320 x 256 screen):
  // dither stripes from y 176, the red patch of intensity 0.5 from y 212.
  Window_Console("menu_options_colorcontrol_correctionvalue 0.5\n");
  Window_Console("v_color_enable 0; v_color_black_r 0; v_color_black_g 0; v_color_black_b 0\n");
  Shot shot = Frame(dir);
  EXPECT_TRUE(Near(shot.At(170, 330), {128, 0, 0}, 4)) << Rgb(shot.At(170, 330));
  int dark = 0, bright = 0;
  for (int x = 164; x < 180; x++)
    for (int y = 288; y < 292; y++) {
      int grey = shot.At(x, y)[1];
      dark += grey < 64;
      bright += grey > 192;
    }
  EXPECT_GT(dark, 8);
  EXPECT_GT(bright, 8);
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_options);
  M_CloseMenu();
}

TEST(WindowMenu, WithoutTheMainPictureTheMenuOffersConsoleAndQuit) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start("none");
  Window_Console("togglemenu\n");
  EXPECT_TRUE(m_shared.missing_data);
  EXPECT_EQ(m_shared.main_items, 2);
  Press(MK_DOWN);
  Press(MK_ENTER);
  EXPECT_EQ(m_state, m_quit);
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_main);
  Press(MK_DOWN);  // wraps to "Open Console"
  Press(MK_ENTER);
  EXPECT_TRUE(key_consoleactive);
  key_consoleactive = 0;
  M_CloseMenu();
}

// The player picture of the setup screen: broken files leave the screen
// running (under the sanitizers) without a picture.
void SetupWithPicture(const std::string& lmp) {
  const ScratchDir& dir = Start(lmp);
  Window_Console("_cl_color 3\nmenu_setup\n");
  Frame(dir);
  Frame(dir);
  EXPECT_EQ(m_state, m_setup);
  M_CloseMenu();
}

TEST(WindowMenu, PlayerPictureWithANegativeWidthIsRefused) {
  NF_SKIP_WITHOUT_DISPLAY();
  SetupWithPicture("-1 2 8");
}

TEST(WindowMenu, PlayerPictureWiderThanTheLimitIsRefused) {
  NF_SKIP_WITHOUT_DISPLAY();
  SetupWithPicture("100000 1 100000");
}

TEST(WindowMenu, PlayerPictureLongerThanItsFileIsRefused) {
  NF_SKIP_WITHOUT_DISPLAY();
  SetupWithPicture("65536 65536 64");
}

TEST(WindowMenu, PlayerPictureTakesTheShirtAndPantsColours) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Start("2 2 4");
  Window_Console("_cl_color 3\nmenu_setup\n");  // shirt 0, pants 3
  Shot shot = Frame(dir);
  // At (172, 56) of the origin (160, 140): index 16 -> 0, 100 -> 52, 5 stays, 31 -> 15.
  const int expected[4] = {0, 52, 5, 15};
  const int at[4][2] = {{332, 196}, {333, 196}, {332, 197}, {333, 197}};
  for (int i = 0; i < 4; i++) {
    const unsigned char* c = reinterpret_cast<const unsigned char*>(&Palette_Complete[expected[i]]);
    EXPECT_TRUE(Near(shot.At(at[i][0], at[i][1]), {c[2], c[1], c[0]}, 4))
        << i << ": " << Rgb(shot.At(at[i][0], at[i][1]));
  }
  M_CloseMenu();
}

}  // namespace
