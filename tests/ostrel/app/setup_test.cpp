// Window set-up without a window: the settings' display choices, the
// screen-mode requester and the set-up failures that end the program.
#include "ostrel/app/app_test_support.h"

using namespace ostrel;

namespace {

// Runs loadGLFunctions against a written ostrel.cfg and adjustable platform_ variables, then
// checks the globals and the record it fills. The tests that expect a result of 1 first take away
// the driver's interface; set-up then succeeds with app_window still null. Failures that end the
// program run in a child process, whose output is matched as text. An AppState is built first in
// each case, before settings are written or globals changed.
constexpr uint32_t MODE = 0x40000;

// The library itself still opens; asking for its interface is what yields null. Call it before
// loadGLFunctions, which does the asking.
void NoDriverInterface() {
  Exec_SetInterfaceMaker(
      "ogles2.library", [](const char*, int) -> void* { return nullptr; }, nullptr);
}

// Replaces the whole mode list, so MODE is the one entry a search can find.
void OneMode(int width, int height) { platform_modes = {{MODE, "Test: mode", width, height, true}}; }

// Inside a death test the printed lines go to standard error, where the
// test's pattern looks.
void PrintToStderr() {
  ostrel_print_hook = [](const char* text) { fputs(text, stderr); };
}

// The file holds choices, not values: bpp 0 and 2 mean depths 16 and 32, and no bpp line means 24.
// fullscreen is taken over for 0 and 1 and otherwise leaves the 7. fps 1 turns the overlay on in a
// window and off in full screen; with fullscreen 3 neither applies and the 3 stays.
TEST(OstrelSetup, DisplayChoicesFromTheSettings) {
  struct Case {
    const char* settings;
    bool forced;  // setFullscreenMode(0) first
    int32_t depth, lister, mode, overlay;
  };
  // Start values: depth 0, lister 0, mode 7, overlay 3 (none of them a
  // choice, so that "unchanged" shows).
  const Case cases[] = {
      {"bpp 0\n", false, 16, 0, 0, 0},
      {"bpp 2\n", false, 32, 0, 0, 0},
      {"bpp 7\nfullscreen 4\nfps 5\n", false, 0, 0, 7, 3},
      {"lister 1\nfullscreen 0\n", false, 24, 0, 0, 0},
      {"lister 1\nfullscreen 2\n", false, 24, 0, 7, 0},
      {"lister 0\nfullscreen 1\n", false, 24, 0, 1, 0},
      {"lister 0\nfullscreen 1\n", true, 24, 0, 0, 0},
      {"fps 1\nfullscreen 0\n", false, 24, 0, 0, 1},
      {"fps 1\nfullscreen 1\n", false, 24, 0, 1, 0},
      {"fps 1\nfullscreen 3\n", false, 24, 0, 7, 3},
  };
  for (const Case& c : cases) {
    apptest::AppState state;
    NoDriverInterface();
    state.Write("ostrel.cfg", c.settings);
    fullscreen_mode = 7;
    fps_overlay = 3;
    // Comes after the start values because the setter itself writes fullscreen_mode 0. That 0 must
    // then survive the file's fullscreen 1.
    if (c.forced) setFullscreenMode(0);
    RenderContext ctx{};
    EXPECT_EQ(loadGLFunctions(&ctx, "t", 320, 200, 0), 1) << c.settings;
    EXPECT_EQ(render_depth, c.depth) << c.settings;
    EXPECT_EQ(screenmode_lister, c.lister) << c.settings;
    EXPECT_EQ(fullscreen_mode, c.mode) << c.settings;
    EXPECT_EQ(fps_overlay, c.overlay) << c.settings;
    EXPECT_EQ(app_window, nullptr);
    EXPECT_EQ(ctx.width, 320);
    EXPECT_EQ(window_height, 200);
    EXPECT_EQ(ctx.lookupScratch, 0u);
  }
}

TEST(OstrelSetup, DebugSwitchesAreCopiedOnlyFor0And1) {
  apptest::AppState state;
  NoDriverInterface();
  state.Write("ostrel.cfg", "egldebug 1\ngludebug 2\nkeysdebug 1\nvsync 1\n");
  // gludebug 2 is not a choice, so this 0 must still be there after the load.
  glu_debug = 0;
  RenderContext ctx{};
  loadGLFunctions(&ctx, "t", 100, 100, 3);
  EXPECT_EQ(egl_debug, 1);
  EXPECT_EQ(glu_debug, 0);
  EXPECT_EQ(keys_debug, 1);
  EXPECT_EQ(vsync_mode, 1);
  // The size lines come before the settings switch the debug on.
  EXPECT_EQ(ostrel_test_printed.find(" width=100\n"), std::string::npos);
}

// The size lines are printed before the record is checked, and the check comes before the
// libraries open. A null record therefore leaves text behind but no handles.
TEST(OstrelSetup, ANullRecordReturns0BeforeOpeningAnything) {
  apptest::AppState state;
  glu_debug = 1;
  EXPECT_EQ(loadGLFunctions(nullptr, "t", 10, 20, 3), 0);
  EXPECT_EQ(platform.intuition.base, nullptr);
  EXPECT_EQ(ostrel_test_printed, " width=10\n height=20\n flags=3\n");
}

// The picked mode wins over the caller's size and the file's depth: 320 x 200 becomes 800 x 600,
// and render_depth becomes the requester's 16 where settings without bpp give 24.
TEST(OstrelSetup, TheRequestersModeSetsTheSize) {
  apptest::AppState state;
  NoDriverInterface();
  state.Write("ostrel.cfg", "lister 1\nfullscreen 1\negldebug 1\n");
  OneMode(800, 600);
  platform_requester.mode_id = MODE;
  platform_requester.depth = 16;
  RenderContext ctx{};
  EXPECT_EQ(loadGLFunctions(&ctx, "t", 320, 200, 0), 1);
  EXPECT_EQ(platform_requester.opened, 1);
  EXPECT_EQ(platform_requester.title, "Choose a screenmode (must be a Radeon HD screenmode).");
  EXPECT_EQ(platform_requester.min_width, 640);
  EXPECT_EQ(platform_requester.min_depth, 16);
  EXPECT_EQ(screenmode_lister, 1);
  EXPECT_EQ(fullscreen_mode, 1);
  EXPECT_EQ(chosen_mode, MODE);
  EXPECT_EQ(render_depth, 16);
  EXPECT_EQ(ctx.width, 800);
  EXPECT_EQ(window_height, 600);
  EXPECT_NE(ostrel_test_printed.find("Opening screen EGL: Test: mode\n"), std::string::npos);
}

// Each failure prints its lines, closes the libraries and ends the program
// with a failure status.
TEST(OstrelSetupDeath, FailuresEndTheProgramWithTheirLines) {
  // This style starts the test binary afresh for each child, so whatever a case needs is arranged
  // inside the EXPECT_EXIT statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*arrange)(apptest::AppState& state);
    const char* pattern;
  };
  const Case cases[] = {
      {"requester cancelled",
       [](apptest::AppState& state) {
         // Both lines are needed to reach the requester: in the table of display choices, lister 1
         // with fullscreen 0 or 2 leaves screenmode_lister at 0.
         state.Write("ostrel.cfg", "lister 1\nfullscreen 1\n");
         platform_requester.cancel = true;
       },
       "Cancelled, you have not a minimum depth on your screenmode monitor.\nExiting now.\n"
       "EGL library Wrapper GURU...\n"},
      {"no requester",
       [](apptest::AppState& state) {
         state.Write("ostrel.cfg", "lister 1\nfullscreen 1\n");
         platform_requester.alloc_fails = true;
       },
       "ERROR: Could not allocate the screen mode requester. Exiting.\nEGL library Wrapper GURU...\n"},
      {"mode without dimensions",
       [](apptest::AppState& state) {
         state.Write("ostrel.cfg", "lister 1\nfullscreen 1\n");
         platform_modes = {{MODE, "m", 0, 0, false}};
         platform_requester.mode_id = MODE;
       },
       "ERROR: Could not get the display dimensions\nEGL library Wrapper GURU...\n"},
      {"no mode for the size",
       [](apptest::AppState& state) {
         // bpp 2 is the 32 in the expected line, and the single 320 x 200 mode does not fit the
         // 640 x 480 requested below.
         state.Write("ostrel.cfg", "fullscreen 1\nbpp 2\n");
         OneMode(320, 200);
       },
       "Invalid video mode...\nERROR: Could not get the display dimensions = 640X480/32 \n"
       "Please choice with a selector 24bit of Detph and retry\nEGL library Wrapper GURU...\n"},
      {"no window",
       [](apptest::AppState& state) {
         // fullscreen 0 leads to the window path. The driver keeps its interface here, since
         // without one set-up returns 1 with no window opened.
         state.Write("ostrel.cfg", "fullscreen 0\n");
         platform_window_fails = true;
       },
       "ERROR: Could not open window on Lib Ostrel\nEGL library Wrapper GURU...\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          apptest::AppState state;
          PrintToStderr();
          c.arrange(state);
          RenderContext ctx{};
          loadGLFunctions(&ctx, "t", 640, 480, 0);
        },
        testing::ExitedWithCode(OSTREL_EXIT_FAILURE), c.pattern)
        << c.name;
  }
}

}  // namespace
