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

namespace {

struct Program {
  pid_t pid = -1;
  int status = -1;
  explicit Program(const ScratchDir& dir, const std::vector<std::string>& words) {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.Path().c_str()) != 0) _exit(127);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout)) _exit(127);
      dup2(1, 2);
      std::vector<std::string> copy = words;
      std::vector<char*> argv;
      std::string program = NF_ENGINE_PROGRAM;
      argv.push_back(program.data());
      for (std::string& w : copy) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  // Waits up to seconds for the exit; false when it still runs.
  bool Wait(double seconds) {
    for (int i = 0; i < seconds * 20; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      usleep(50000);
    }
    return false;
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(WindowMenuProgram, KeyBoundInTheMenuIsSavedWhenQuittingWithY) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_menu_program");
  dir.WriteFile("kv1/readme.txt", "scratch game directory\n");
  ASSERT_EQ(system("/usr/bin/python3 " NF_SOURCE_DIR "/tests/menu/menu_pack.py"), 0);
  Program engine(dir, {"-basedir", dir.Path(), "-nohome", "-window", "-width", "640", "-height", "480",
                       "+scr_conforcewhiledisconnected", "0", "+developer", "1"});
  std::string id =
      Window_Run("timeout 30 xdotool search --sync --pid " + std::to_string(engine.pid) + " 2>/dev/null | head -n 1");
  ASSERT_FALSE(id.empty()) << ReadAll(dir.Path() + "/out.txt");
  id = id.substr(0, id.find('\n'));
  // The keys go in once start-up has opened the menu (60 s at most).
  auto started = [&dir] {
    return ReadAll(dir.Path() + "/out.txt").find("========Initialized=========") != std::string::npos;
  };
  for (int i = 0; i < 1200 && !started(); i++) usleep(50000);
  ASSERT_TRUE(started()) << ReadAll(dir.Path() + "/out.txt");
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
