// Helpers of the tests that open a real window under Xvfb: the engine
// started in the test process, outside tools (xwininfo, xdotool) run on it.
#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "host/host.h"
#include "hud/screen.h"
#include "support/engine_harness.h"

#define NF_SKIP_WITHOUT_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (run ctest under xvfb-run)"

// Standard output of a shell command.
inline std::string Window_Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Width and height that xwininfo reports for this process's window with that
// title (tests run side by side on one display); 0 x 0 when there is none.
inline void Window_Size(const std::string& title, int* width, int* height) {
  std::string id = Window_Run("xdotool search --pid " + std::to_string(getpid()) + " --name '^" + title +
                              "$' 2>/dev/null | head -n 1");
  std::string info = id.empty() ? "" : Window_Run("xwininfo -id " + id.substr(0, id.find('\n')) + " 2>/dev/null");
  *width = *height = 0;
  size_t w = info.find("Width: "), h = info.find("Height: ");
  if (w != std::string::npos) *width = atoi(info.c_str() + w + 7);
  if (h != std::string::npos) *height = atoi(info.c_str() + h + 8);
}

// The texts appear in the output in this order.
inline void Window_ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = output.find(text, at);
    EXPECT_NE(found, std::string::npos) << "missing (in order): " << text << "\n--- output:\n" << output;
    if (found == std::string::npos) return;
    at = found + text.size();
  }
}

// Runs command lines as the console does and returns what they printed.
inline std::string Window_Console(const char* text) {
  ConsoleCapture console;
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
  return console.Text();
}

// Runs the host's loop for that many seconds of its clock.
inline void Window_RunFor(double seconds) {
  double end = host_realtime + seconds;
  while (host_realtime < end) Host_RunPass();
}

// Draws a frame and saves it as screenshots/<name>.tga; true when written.
inline bool Window_Shot(const std::string& name) {
  SCR_RefreshScreen();
  std::string text = Window_Console(("screenshot screenshots/" + name + ".tga\n").c_str());
  return text.find("Wrote screenshots/" + name + ".tga") != std::string::npos;
}
