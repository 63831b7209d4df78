// The engine program in a window under Xvfb, driven through the built-in
// menu by key presses that xdotool sends: a key bound on the key-binding
// screen is in config.cfg after quitting from the quit screen with 'y'.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "../render/window_support.h"
#include "support/engine_harness.h"
#include "window_engine_process.h"

namespace {

TEST(WindowMenuProgram, KeyBoundInTheMenuIsSavedWhenQuittingWithY) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_menu_program");
  dir.WriteFile("kv1/readme.txt", "scratch game directory\n");
  ASSERT_EQ(system("/usr/bin/python3 " NF_SOURCE_DIR "/tests/menu/menu_pack.py"), 0);
  EngineProcess engine(dir.Path(), {"-basedir", dir.Path(), "-nohome", "-window", "-width", "640", "-height", "480",
                                    "+scr_conforcewhiledisconnected", "0", "+developer", "1"});
  // The keys go in once start-up has opened the menu (60 s at most); the
  // window is looked for then, as SDL may make and drop one before its own.
  auto started = [&dir] {
    return ReadAll(dir.Path() + "/out.txt").find("========Initialized=========") != std::string::npos;
  };
  for (int i = 0; i < 1200 && !started(); i++) usleep(50000);
  ASSERT_TRUE(started()) << ReadAll(dir.Path() + "/out.txt");
  std::string id = Window_Run("timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(engine.pid) +
                              " 2>/dev/null | head -n 1");
  ASSERT_FALSE(id.empty()) << ReadAll(dir.Path() + "/out.txt");
  id = id.substr(0, id.find('\n'));
  Window_Run("xdotool windowfocus --sync " + id + " 2>/dev/null");
  // Main menu (open at start): options, customize controls, "attack", k;
  // back to the main menu, up to "quit", Enter, then y.
  Window_Run("xdotool key --delay 150 Down Down Return Return Return k Escape Escape Up Up Up Return y");
  ASSERT_TRUE(engine.Wait(20)) << ReadAll(dir.Path() + "/out.txt");
  ASSERT_TRUE(WIFEXITED(engine.status));
  EXPECT_EQ(WEXITSTATUS(engine.status), 0);
  std::string config = ReadAll(dir.Path() + "/kv1/config.cfg");
  EXPECT_NE(config.find("bind k \"+attack\""), std::string::npos) << config;
}

}  // namespace
