// Start-up and shutdown of the Ostrel framework: the platform libraries and
// devices, failures of each, closing twice, the setters' debug lines, the
// application record, the settings copy and the exit status of failures.
#include <sys/stat.h>
#include <cstring>
#include "ostrel/app/app_test_support.h"

using namespace ostrel;

namespace {

// Opens and closes the platform through openLibraries and closeWrapper and compares the shared
// platform record, the printed text and the recorded calls. Each row of platform_library_table
// names a library and the member of platform that holds its base and interface, so the loops
// follow the table, while the close order is spelled out by hand. The count below adds up non-null
// pointers, so 0 means that closing also reset them. The later tests cover the setters,
// initContext and libLoadConfig, which fills both options and lib_options.
int OpenHandles() {
  int open = 0;
  for (const PlatformLibraryRow& row : platform_library_table) {
    open += (platform.*row.handle).base != nullptr;
    open += (platform.*row.handle).iface != nullptr;
  }
  return open + (platform.timer_port != nullptr) + (platform.timer_request != nullptr) +
         (platform.timer_base != nullptr) + (platform.timer_iface != nullptr) + (platform.console_base != nullptr) +
         (platform.console_iface != nullptr);
}

// Compares the whole logged text, arguments included, so a call to the same function with another
// number does not count.
bool Recorded(const std::string& call) {
  for (const std::string& made : ostrel_calls)
    if (made == call) return true;
  return false;
}

TEST(OstrelStartup, OpensEveryLibraryAndDeviceAndClosesThemOnce) {
  apptest::AppState state;
  // Set before the libraries open, because openLibraries takes timer_open_time from this clock.
  apptest::fake_now = {1234, 5678};
  openLibraries();
  EXPECT_EQ(ostrel_test_printed, "");
  // Each library has a base and an interface. The other six are the timer's port and request, and
  // a base and an interface for each of the two devices. With the nine libraries in the close list
  // below, that makes 2 x 9 + 6 = 24.
  EXPECT_EQ(OpenHandles(), 2 * PLATFORM_LIBRARY_COUNT + 6);
  EXPECT_EQ(timer_open_time.seconds, 1234u);
  // The port's signal number becomes a mask with that one bit set; number 5, for instance, would
  // give 32.
  EXPECT_EQ(platform.timer_sigmask, 1u << platform.timer_port->sigbit);
  EXPECT_TRUE(Recorded("OpenDevice timer.device 2"));
  EXPECT_TRUE(Recorded("OpenDevice console.device -1"));
  for (const PlatformLibraryRow& row : platform_library_table) EXPECT_EQ(Exec_OpenCount(row.name), 1) << row.name;

  // Drops the opening calls, so that the order read below comes from closeWrapper alone.
  ostrel_calls.clear();
  closeWrapper();
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_TRUE(Recorded("DeletePort"));
  for (const char* name : {"timer.device", "console.device"}) EXPECT_EQ(Exec_OpenCount(name), 0) << name;
  for (const PlatformLibraryRow& row : platform_library_table) EXPECT_EQ(Exec_OpenCount(row.name), 0) << row.name;
  // Libraries close in the framework's order, each interface before its base.
  std::vector<std::string> closed;
  // rfind with position 0 tests for the prefix, and 13 is the length of "CloseLibrary " with its
  // space. The two devices turn up in this list as well, because their bases are logged under the
  // same call.
  for (const std::string& made : ostrel_calls)
    if (made.rfind("CloseLibrary ", 0) == 0) closed.push_back(made.substr(13));
  EXPECT_EQ(closed, (std::vector<std::string>{"timer.device", "console.device", "ogles2.library", "layers.library",
                                              "asl.library", "icon.library", "keymap.library", "Picasso96API.library",
                                              "lowlevel.library", "graphics.library", "intuition.library"}));

  ostrel_calls.clear();
  // The first close left the handles null, so a second one finds nothing to release and must log
  // no call.
  closeWrapper();
  EXPECT_TRUE(ostrel_calls.empty());
}

TEST(OstrelStartup, EachMissingLibraryIsReportedAndStartUpGoesOn) {
  for (const PlatformLibraryRow& row : platform_library_table) {
    apptest::AppState state;
    // Makes this one library fail to open. That costs two handles, its base and its interface:
    // with nine libraries 2 x 8 + 6 = 22 remain. The rest of start-up must not depend on it.
    Exec_SetLibraryVersion(row.name, 0, 0);
    openLibraries();
    EXPECT_EQ(ostrel_test_printed, std::string("Unable to open '") + row.name + "' version 0\n");
    EXPECT_EQ((platform.*row.handle).base, nullptr);
    EXPECT_EQ((platform.*row.handle).iface, nullptr);
    EXPECT_EQ(OpenHandles(), 2 * (PLATFORM_LIBRARY_COUNT - 1) + 6) << row.name;
    closeWrapper();
    EXPECT_EQ(OpenHandles(), 0);
  }
}

// A library that opens without an interface is kept, so a non-null base does not promise a usable
// iface. closeWrapper has to close such a base although there is no interface to drop.
TEST(OstrelStartup, AMissingInterfaceLeavesTheLibraryOpenUntilClosed) {
  apptest::AppState state;
  Exec_SetInterfaceMaker(
      "asl.library", [](const char*, int) -> void* { return nullptr; }, nullptr);
  openLibraries();
  EXPECT_EQ(ostrel_test_printed, "Unable to get the interface for 'asl.library'\n");
  EXPECT_NE(platform.asl.base, nullptr);
  EXPECT_EQ(platform.asl.iface, nullptr);
  closeWrapper();
  EXPECT_EQ(Exec_OpenCount("asl.library"), 0);
}

TEST(OstrelStartup, DevicesNeedTheirPortAndCanFailAlone) {
  {
    apptest::AppState state;
    // Without the port neither device opens, yet the libraries are not affected.
    platform_port_fails = true;
    openLibraries();
    EXPECT_EQ(platform.timer_port, nullptr);
    EXPECT_EQ(platform.timer_base, nullptr);
    EXPECT_EQ(platform.console_base, nullptr);  // steps 2 and 3 need the port
    EXPECT_NE(platform.intuition.iface, nullptr);
  }
  {
    apptest::AppState state;
    // Here the port exists and only the timer device fails, so the console device still opens. The
    // port stays until closeWrapper, after which both it and the request must be null.
    Exec_SetLibraryVersion("timer.device", 0, 0);
    openLibraries();
    EXPECT_NE(platform.timer_port, nullptr);
    EXPECT_EQ(platform.timer_base, nullptr);
    EXPECT_NE(platform.console_iface, nullptr);
    closeWrapper();
    EXPECT_EQ(platform.timer_port, nullptr);
    EXPECT_EQ(platform.timer_request, nullptr);
  }
}

TEST(OstrelStartup, SettersPrintOncePerDebugSwitch) {
  struct Case {
    void (*setter)(int32_t);
    const char* label;
  };
  const Case cases[] = {{setRenderDepth, " renderbpp="},
                        {setStencilDepth, " stencilbpp="},
                        {setVsync, " vsync="},
                        {setFullscreenMode, " FullScreenActivated="},
                        {setShowFps, " FPSactivated="}};
  for (const Case& c : cases) {
    // Counts through the two switches as bits: 0 is neither, 1 is EGL, 2 is GLU and 3 is both. The
    // line is printed once per switch, so 3 expects it twice.
    for (int switches = 0; switches < 4; switches++) {
      apptest::AppState state;
      egl_debug = switches & 1;
      glu_debug = (switches >> 1) & 1;
      c.setter(7);
      std::string line = std::string(c.label) + "7\n";
      std::string want;
      for (int i = 0; i < egl_debug + glu_debug; i++) want += line;
      EXPECT_EQ(ostrel_test_printed, want) << c.label << " switches " << switches;
    }
  }
  apptest::AppState state;
  setRenderDepth(16);
  setStencilDepth(0);
  setVsync(1);
  EXPECT_EQ(render_depth, 16);
  EXPECT_EQ(stencil_depth, 0);
  EXPECT_EQ(vsync_mode, 1);
}

TEST(OstrelStartup, OverlayAndFullscreenSetters) {
  apptest::AppState state;
  setShowFps(1);
  EXPECT_EQ(fps_overlay, 1);
  // 2 is not treated as on: it takes the overlay from 1 back to 0.
  setShowFps(2);
  EXPECT_EQ(fps_overlay, 0);
  options.fullscreen = 0;
  // Asking for mode 0 still writes 1 to options.fullscreen and sets fullscreen_forced, while
  // fullscreen_mode receives the 0. The 0 assigned just before makes that change visible. After
  // this call a settings file with fullscreen 1 no longer changes the mode, as the set-up tests
  // show.
  setFullscreenMode(0);
  EXPECT_EQ(options.fullscreen, 1);
  EXPECT_EQ(fullscreen_forced, 1);
  EXPECT_EQ(fullscreen_mode, 0);
}

TEST(OstrelStartup, InitContextClearsTheRecordAndNotesTheStart) {
  apptest::AppState state;
  RenderContext ctx;
  // Gives the bytes a non-zero pattern, so that a checked field which initContext failed to clear
  // would show.
  memset(static_cast<void*>(&ctx), 0xAB, sizeof(ctx));
  apptest::fake_now = {77, 12};
  initContext(&ctx);
  EXPECT_EQ(ctx.width, 0);
  EXPECT_EQ(ctx.onDraw, nullptr);
  EXPECT_EQ(ctx.glutReserved2, 0u);
  EXPECT_EQ(library_start_time.seconds, 77u);
  EXPECT_EQ(library_start_time.micros, 12u);
  initContext(nullptr);  // a null record is allowed
  setDrawHandler(&ctx, [](RenderContext*) {});
  // The two pointer handlers are separate fields: setting the Alt one must leave onPointerMove
  // null.
  setPointerHandlerAlt(&ctx, [](RenderContext*, int, int) {});
  EXPECT_NE(ctx.onDraw, nullptr);
  EXPECT_NE(ctx.onPointerMoveAlt, nullptr);
  EXPECT_EQ(ctx.onPointerMove, nullptr);
}

TEST(OstrelStartup, PointerBannersDumpTheLibraryOncePerDebugSwitch) {
  apptest::AppState state;
  platform_cpu = {2, 3, 0, 0, 0, 0, 0, "750CXe", "2"};
  showMousePointer(1);
  EXPECT_EQ(ostrel_test_printed, "");
  egl_debug = glu_debug = 1;
  showMousePointer(0);
  // The literal is split after \xA0 because a hex escape takes in all hex digits that follow it,
  // and 7, 5, 0 and C are hex digits.
  const std::string dump =
      "dumpInfo EGL:\ndumpInfo GLU:\nVendor: (none)\nRenderer: (none)\nVersion: (none)\nGLSL: (none)\n"
      "Extensions: (none)\nOstrel library 0.7.21, the Ostrel application framework by the Nightforge developers\n"
      "CPU Family: G3 PowerPC 7x0\nCPU Model: PPC 750 CXE\nCPU Vector Unit: none\nCPU Speed: 0 Mhz\n"
      "CPU:\xA0"
      "750CXe V2\nCPU: 750CXe\n\n";
  // There is one dump per switch, GLU first, and each dump names both EGL and GLU at its head
  // whichever switch caused it. The showmouse lines follow after both dumps, again one per switch.
  EXPECT_EQ(ostrel_test_printed, "Enable Debug GLU renderer with Ostrel library\n" + dump +
                                     "Enable Debug EGL renderer with Ostrel library\n" + dump +
                                     " showmouse=0\n showmouse=0\n");
}

// Two entry points end the program when ogles2_available is 0: initContext, here with the
// libraries already open, and loadShaderProgram, here with neither openLibraries nor initContext
// called before it.
TEST(OstrelStartupDeath, AnUnusableDriverEndsTheProgramWithFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        apptest::AppState state;
        openLibraries();
        ogles2_available = 0;
        RenderContext ctx{};
        initContext(&ctx);
      },
      testing::ExitedWithCode(OSTREL_EXIT_FAILURE), "");
  EXPECT_EXIT(
      {
        apptest::AppState state;
        ogles2_available = 0;
        loadShaderProgram("", "");
      },
      testing::ExitedWithCode(OSTREL_EXIT_FAILURE), "");
}

// The copy's file: the layer's entries, then its own 26-entry LIBGL block.
TEST(OstrelLibConfig, AMissingFileIsWrittenWithTheCopysLibglBlock) {
  apptest::AppState state;
  options.LIBGL_BLITFB0 = 5;  // a field this copy does not know stays
  libLoadConfig();
  EXPECT_EQ(options.LIBGL_FB, 1);
  EXPECT_EQ(options.LIBGL_ES, 1);
  EXPECT_EQ(options.LIBGL_BLITFB0, 5);
  EXPECT_EQ(lib_options.LIBGL_COPY, 1);
  EXPECT_EQ(lib_options.LIBGL_FBOMAKECURRENT, 1);
  std::string file = state.Read("ostrel.cfg");
  // Read answers "(none)" for a file that does not exist, so the test stops here rather than
  // search that text for keys.
  ASSERT_NE(file, "(none)");
  std::vector<std::string> keys;
  size_t at = 0;
  // A key is found by the newline before it, so comment lines such as "# LIBGL_COPY" are passed
  // over. Stepping past the newline puts the index on the key's first letter and keeps the next
  // search moving forward.
  while ((at = file.find("\nLIBGL_", at)) != std::string::npos) {
    at++;
    keys.push_back(file.substr(at, file.find(' ', at) - at));
  }
  const std::vector<std::string> want = {"LIBGL_ALPHAHACK",
                                         "LIBGL_COPY",
                                         "LIBGL_ES",
                                         "LIBGL_FB",
                                         "LIBGL_FBOMAKECURRENT",
                                         "LIBGL_FORCENPOT",
                                         "LIBGL_FPS",
                                         "LIBGL_GL",
                                         "LIBGL_LOGSHADERERROR",
                                         "LIBGL_MIPMAP",
                                         "LIBGL_NODOWNSAMPLING",
                                         "LIBGL_NOLUMALPHA",
                                         "LIBGL_NOVAOCACHE",
                                         "LIBGL_RECYCLEFBO",
                                         "LIBGL_SILENTSTUB",
                                         "LIBGL_STACKTRACE",
                                         "LIBGL_TEXCOPY",
                                         "LIBGL_FBOFORCETEX",
                                         "LIBGL_VABGRA",
                                         "LIBGL_VSYNC",
                                         "LIBGL_BLENDCOLOR",
                                         "LIBGL_BLENDHACK",
                                         "LIBGL_NOBANNER",
                                         "LIBGL_NOHIGHP",
                                         "LIBGL_NOPSA",
                                         "LIBGL_USEVBO"};
  // Compares the order as well as the names. The block is not sorted (LIBGL_FBOFORCETEX follows
  // LIBGL_TEXCOPY), so writing the keys alphabetically would fail here.
  EXPECT_EQ(keys, want);
  EXPECT_NE(file.find("# LIBGL_COPY\nLIBGL_COPY 1\n"), std::string::npos);
  EXPECT_NE(file.find("# LIBGL_FB\nLIBGL_FB 1\n"), std::string::npos);
  EXPECT_NE(file.find("# Select Bpp\nbpp 1\n"), std::string::npos);
  EXPECT_LT(file.find("\nj2buttonstart "), file.find("\nLIBGL_ALPHAHACK "));
  EXPECT_EQ(file.substr(file.size() - 2), "\n\n");
  // No trace, no archive files, no environment.
  EXPECT_EQ(ostrel_test_printed, "");
  EXPECT_TRUE(ostrel_test_commands.empty());
  EXPECT_EQ(state.Read("LIBGL_ES"), "(none)");
}

TEST(OstrelLibConfig, ReadsItsOwnKeysIntoTheirRecordAndIgnoresUnknownOnes) {
  apptest::AppState state;
  state.Write("ostrel.cfg",
              "LIBGL_COPY 0\nLIBGL_FBOMAKECURRENT 3\nLIBGL_BLITFB0 1\nLIBGL_NOARBPROGRAM 1\nLIBGL_FB 0\nfps 1\n"
              "sound 4\n");
  // The file sets both keys to 1, so starting these fields at 0 shows whether a key unknown to
  // this copy was taken over after all.
  options.LIBGL_BLITFB0 = 0;
  options.LIBGL_NOARBPROGRAM = 0;
  libLoadConfig();
  EXPECT_EQ(lib_options.LIBGL_COPY, 0);
  EXPECT_EQ(lib_options.LIBGL_FBOMAKECURRENT, 3);
  EXPECT_EQ(options.LIBGL_BLITFB0, 0);
  EXPECT_EQ(options.LIBGL_NOARBPROGRAM, 0);
  EXPECT_EQ(options.LIBGL_FB, 0);
  EXPECT_EQ(options.fps, 1);
  // The file's "sound 4" arrives in inputrate, unlike the other keys here, whose fields carry the
  // key's own name.
  EXPECT_EQ(options.inputrate, 4);
  // Writing back keeps what was read.
  libWriteConfig();
  // 3 differs from the default of 1, so writing out defaults in place of the loaded record would
  // fail here.
  EXPECT_NE(state.Read("ostrel.cfg").find("LIBGL_FBOMAKECURRENT 3\n"), std::string::npos);
}

}  // namespace
