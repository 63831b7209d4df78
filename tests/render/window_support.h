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
#include "core/cvar.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/vid.h"
#include "support/engine_harness.h"

// The game-playing helpers at the end live in window_support.cpp, in the
// nf_window_support library (tests that use them link it).

#define NF_SKIP_WITHOUT_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (a WINDOW test of nf_test gets its own)"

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

// Starts the host's loop at the window tests' pace (100 client frames and
// 50 server steps a second) on the engine's counted clock, which moves on
// only by the time the host sleeps until its next frame: a test runs the
// same frames, and its game the same time, on a fast idle machine and on a
// slow busy one. Waits on events outside the process (other programs,
// sockets) must not count on this clock.
inline void Window_StartLoop() {
  Cvar_Set("sys_usenoclockbutbenchmark", "1");
  Cvar_Set("cl_maxfps", "100");
  Cvar_Set("sys_ticrate", "0.02");
  vid_activewindow = true;
  Host_StartLoop();
}

// Runs the host's loop for that many seconds of its clock (on the counted
// clock of Window_StartLoop: for that many frames at 100 a second).
inline void Window_RunFor(double seconds) {
  double end = host_realtime + seconds;
  while (host_realtime < end) Host_RunPass();
}

// Runs the host's loop until it has run that many more frames (a pass may
// only wait for the next one).
inline void Window_RunFrames(int frames) {
  const int end = Host_FrameCount + frames;
  while (Host_FrameCount < end) Host_RunPass();
}

// Draws a frame and saves it as screenshots/<name>.tga; true when written.
inline bool Window_Shot(const std::string& name) {
  SCR_RefreshScreen();
  std::string text = Window_Console(("screenshot screenshots/" + name + ".tga\n").c_str());
  return text.find("Wrote screenshots/" + name + ".tga") != std::string::npos;
}

// One file of a test's game directory: its path under the directory and its bytes.
struct WindowFile {
  std::string path, bytes;
};

// How a test's engine starts: a scratch game directory holding the sample
// program and the files, the host's steady pace, then the settings line.
struct WindowGame {
  const char* name;
  std::vector<WindowFile> files;
  std::string settings;
  // Queued after the settings and played until sign-on, then a second more
  // for the player to land (null: no level yet).
  const char* map = nullptr;
  // Writes more files before the loop starts (an outside tool's, say).
  void (*prepare)(const ScratchDir& dir) = nullptr;
  std::vector<std::string> args = {"-window", "-width", "320", "-height", "240"};
};

// Starts the engine in this process as the game says (once per process; a
// later call returns the same directory).
const ScratchDir& Window_StartEngine(const WindowGame& game);

// The level compiled from the builder source (an empty one, and a failed
// check, when it does not build).
std::string Window_BuildMap(const char* source, const char* name);

// Runs the host until the client has signed on (stage 4, 20 seconds at
// most), then `settle` seconds more.
void Window_AwaitSignOn(double settle);

// Starts (or restarts) a local game on the map and waits for its sign-on.
void Window_Play(const char* map, double settle);

// Command-line words that run an engine program on the counted clock at the
// pace of Window_StartLoop: its frames, defers and game time then come out
// the same on any machine.
inline const char* const kWindowCountedClock = "+sys_usenoclockbutbenchmark 1 +cl_maxfps 100 +sys_ticrate 0.02";

// Runs the engine program in a 320 x 240 window on the game in dir (-nohome
// -safe) with the settings line, starts the map and saves
// screenshots/<shot>.tga once the player has landed (2 s of the counted
// clock), then quits. Checks that it ended with status 0, wrote the shot
// and printed no GL error or sanitizer report; returns its output.
std::string Window_ProgramShot(const ScratchDir& dir, const char* program, const std::string& settings, const char* map,
                               const std::string& shot);

// What the script printed, run in the directory with numpy as np, Pillow's
// Image, and shot(name[, mode]): screenshots/<name>.tga as a float array.
std::string Window_Numpy(const ScratchDir& dir, const std::string& script);

// Pixels of the two screenshots whose colour differs by more than 24 in some
// channel, from that row down.
int Window_Changed(const ScratchDir& dir, const std::string& a, const std::string& b, int from_row = 0);

// Root mean square difference of the two screenshots' colours, 0..255.
double Window_Rmse(const ScratchDir& dir, const std::string& a, const std::string& b);
