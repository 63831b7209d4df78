// The sample game started with the words tools/run.sh gives it when there is
// a display: the console names the way to the built-in menu, and Escape on
// the sample's title screen, pressed through xdotool, leaves the console on
// the window (read back through the X server), not a black frame.
#include <gtest/gtest.h>
#include <ctime>
#include <string>
#include <vector>
#include "../render/window_support.h"
#include "core/python_oracle.h"
#include "support/engine_child.h"

namespace {

// The words of run.sh's windowed engine line after the program, split as the
// shell splits them (quotes kept together), the build tree's paths made this
// build's and the script's own arguments dropped.
std::vector<std::string> RunScriptWindowWords() {
  std::string script = ReadAll(NF_SOURCE_DIR "/tools/run.sh");
  size_t at = script.find(" -window");
  if (at == std::string::npos) return {};
  size_t start = script.rfind('\n', at) + 1;
  std::string line = script.substr(start, script.find('\n', at) - start);
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      size_t end = line.find(c, i + 1);
      word += line.substr(i + 1, end - i - 1);
      i = end;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  std::vector<std::string> out;
  for (size_t i = 2; i < words.size(); i++) {  // after "exec" and the program
    if (words[i] == "$@") continue;
    std::string w = words[i];
    if (w.rfind("build/host/", 0) == 0) w = NF_BINARY_DIR "/" + w.substr(11);
    out.push_back(w);
  }
  return out;
}

// "RED LIT": pixels of the picture's bottom right corner that are red (the
// console's version line), and pixels lit anywhere.
std::string ConsoleSigns(const ScratchDir& dir, const std::string& png) {
  return RunPython(
      "import numpy as np\nfrom PIL import Image\n"
      "a = np.asarray(Image.open('" +
      dir.Path() + "/" + png +
      "').convert('RGB')).astype(int)\n"
      "h, w = a.shape[:2]\n"
      "c = a[h - 12:, w // 2:]\n"
      "red = ((c[..., 0] > 120) & (c[..., 1] < 80)).sum()\n"
      "print(red, (a.max(axis=2) > 64).sum())\n");
}

TEST(WindowRunScript, EscapeOnTheTitleScreenShowsTheConsole) {
  NF_SKIP_WITHOUT_DISPLAY();
  std::vector<std::string> words = RunScriptWindowWords();
  ASSERT_GE(words.size(), 3u) << "no windowed engine line in tools/run.sh";
  ScratchDir dir("window_run_script");
  for (const char* extra :
       {"-userdir", "", "-nosound", "+scr_screenshot_jpeg", "0", "+defer", "0", "wait; wait; screenshot"})
    words.push_back(*extra ? extra : dir.Path());
  EngineChild engine(NF_ENGINE_PROGRAM, dir.Path(), words, "out.txt", false, {"SDL_VIDEODRIVER=x11"});
  // The title is up once its frame has been shot; only then is the window
  // looked for, as SDL may make and drop a window of the process before.
  ASSERT_TRUE(engine.WaitFor("Wrote screenshots/nf000000.tga")) << engine.Output();
  std::string id = Window_Run("timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(engine.Pid()) +
                              " 2>/dev/null | head -n 1");
  ASSERT_FALSE(id.empty()) << engine.Output();
  id = id.substr(0, id.find('\n'));
  EXPECT_NE(engine.Output().find("The built-in menu: tools/run.sh -usemmenu"), std::string::npos) << engine.Output();
  Window_Run("cd '" + dir.Path() + "' && xwd -silent -id " + id + " | convert xwd:- title.png");
  std::string title = ConsoleSigns(dir, "title.png");
  EXPECT_LT(atoi(title.c_str()), 10) << "the console's version line shows over the title: " << title;

  Window_Run("xdotool windowraise " + id + " windowfocus --sync " + id + " mousemove --window " + id +
             " 100 100 key Escape");
  // Wait for the console to come up on the window, read back through the X
  // server; a black window never shows it.
  std::string signs;
  bool console = false;
  const time_t deadline = time(nullptr) + 60;
  while (!console && !engine.Exited() && time(nullptr) < deadline) {
    Window_Run("cd '" + dir.Path() + "' && xwd -silent -id " + id + " | convert xwd:- after.png");
    signs = ConsoleSigns(dir, "after.png");
    size_t space = signs.find(' ');
    // The title has no red at all; how many pixels the version line lights
    // depends on the build's date and time, so a few are enough.
    console = atoi(signs.c_str()) >= 5 && space != std::string::npos && atoi(signs.c_str() + space) > 2000;
    if (!console) usleep(250000);
  }
  EXPECT_TRUE(console) << "after Escape the window shows no console: " << signs << "\n" << engine.Output();
  EXPECT_EQ(engine.Quit(60), 0) << engine.Output();
  EXPECT_EQ(engine.Output().find("Sanitizer"), std::string::npos) << engine.Output();
}

}  // namespace
