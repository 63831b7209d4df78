// Events sent by xdotool to the engine's window under Xvfb: a right click
// reaches its binding.
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cvar.h"
#include "host/host_test_support.h"
#include "render/vid.h"
#include "window_support.h"

namespace {
std::string OurWindow() {
  std::string id = Window_Run("xdotool search --sync --pid " + std::to_string(getpid()) + " 2>/dev/null | head -n 1");
  return id.substr(0, id.find('\n'));
}

// Pumps the window's events and runs what bindings queued, until the text
// is printed or two seconds passed.
std::string PumpUntil(const std::string& text) {
  ConsoleCapture console;
  for (int i = 0; i < 200 && console.Text().find(text) == std::string::npos; i++) {
    VID_PumpEvents();
    Cbuf_RunBuffer();
    usleep(10000);
  }
  return console.Text();
}
}  // namespace

TEST(WindowInput, RightClickRunsTheMouse2Binding) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_input_click", {"-window"});
  Window_Console("bind MOUSE2 \"echo m2\"\n");
  key_dest = key_game;
  key_consoleactive = 0;
  std::string id = OurWindow();
  ASSERT_FALSE(id.empty());
  Window_Run("xdotool windowraise " + id + " mousemove --window " + id + " 100 100 sleep 0.2 click 3");
  std::string text = PumpUntil("m2");
  EXPECT_NE(text.find("m2"), std::string::npos) << text;
}
