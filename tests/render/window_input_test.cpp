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
#include "sound/snd_local.h"
#include "window_support.h"

namespace {
std::string OurWindow() {
  std::string id = Window_Run("xdotool search --sync --pid " + std::to_string(getpid()) + " 2>/dev/null | head -n 1");
  return id.substr(0, id.find('\n'));
}

// Pumps the window's events and runs what bindings queued, until the text
// is printed (the X server may be slow to deliver on a busy machine).
std::string PumpUntil(const std::string& text) {
  ConsoleCapture console;
  for (int i = 0; i < kProgramTimeout * 100 && console.Text().find(text) == std::string::npos; i++) {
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

TEST(WindowInput, GrabbedMouseMotionTurnsTheView) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_input_motion", {"-window"});
  Window_Console("m_filter 0; m_accelerate 1; freelook 0; cl_talvorcursor 0; sensitivity 2; m_yaw 0.5\n");
  key_dest = key_game;
  key_consoleactive = 0;
  cl.sensitivity_scale = 1;
  cl.view_zoom = 1;
  std::string id = OurWindow();
  ASSERT_FALSE(id.empty());
  Window_Run("xdotool windowraise " + id + " mousemove --window " + id + " 320 240");
  // The screen update grabs the mouse once it lands; until then the test does.
  VID_SetMouseGrab(false, true, true);
  for (int i = 0; i < 20; i++) {  // the grab settles and the skipped frames pass
    VID_PumpEvents();
    CL_InputMove();
    usleep(10000);
  }
  float yaw = cl.view_angles[1];
  Window_Run("xdotool mousemove_relative -- 40 0");
  float moved = 0;
  for (int i = 0; i < kProgramTimeout * 100 && moved < 39.5f; i++) {
    usleep(10000);
    VID_PumpEvents();
    CL_InputMove();
    moved = (yaw - cl.view_angles[1]) / (0.5f * 2);  // yaw falls by m_yaw x sensitivity per pixel
  }
  EXPECT_NEAR(moved, 40, 0.5) << "yaw " << yaw << " -> " << cl.view_angles[1] << " delta " << mouse_delta_x;
  VID_SetMouseGrab(false, false, false);
}

// The window's focus mutes sound once while snd_mutewhenidle is set, and
// regaining it unmutes once: the mute counter goes back to 0, never below.
TEST(WindowInput, FocusMutesAndUnmutesSoundOnce) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_input_focus", {"-window"});
  Window_Console("snd_mutewhenidle 1\n");
  std::string id = OurWindow();
  ASSERT_FALSE(id.empty());
  auto pumped = [](int32_t wanted) {
    for (int i = 0; i < kProgramTimeout * 100 && snd_blocked != wanted; i++) {
      VID_PumpEvents();
      usleep(10000);
    }
    for (int i = 0; i < 5; i++) VID_PumpEvents();  // further pumps change nothing
    return static_cast<int32_t>(snd_blocked);
  };
  Window_Run("xdotool mousemove 1000 700");  // Xvfb has no window manager to give the focus
  EXPECT_EQ(pumped(1), 1);
  Window_Run("xdotool windowraise " + id + " windowfocus " + id + " mousemove --window " + id + " 100 100");
  EXPECT_EQ(pumped(0), 0);
  Window_Run("xdotool mousemove 1000 700");
  EXPECT_EQ(pumped(1), 1);
  Window_Console("snd_mutewhenidle 0\n");
  EXPECT_EQ(pumped(0), 0);
}
