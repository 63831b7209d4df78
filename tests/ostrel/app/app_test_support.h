// Helpers of the framework's tests: its state put back to program start
// (library handles, switches, timers, fakes, the registry's versions), an
// injected wall clock and sleep, and the GLES2 driver of choice.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "ostrel/app/ostrel_app.h"
#include "ostrel/ostrel_test_support.h"
#include "ostrel/recording_driver.h"

namespace apptest {

inline ostrel::TimeVal fake_now;
inline std::vector<uint32_t> slept;
inline uint64_t fake_eclock;

inline void SetMillis(uint32_t ms) { fake_now = {ms / 1000, (ms % 1000) * 1000}; }

// The registry as the machine stands for it.
inline void RestoreRegistry() {
  for (const char* name : {"intuition.library", "graphics.library", "keymap.library", "icon.library", "asl.library",
                           "layers.library", "lowlevel.library", "timer.device", "console.device"})
    Exec_SetLibraryVersion(name, 54, 0);
  Exec_SetLibraryVersion("Picasso96API.library", 2, 0);
  Exec_SetLibraryVersion("ogles2.library", 3, 3);
}

// The framework at program start, printing into ostrel_test_printed.
class AppState : public OstrelScratch {
 public:
  explicit AppState(bool recording_driver = true) {
    using namespace ostrel;
    closeWrapper();
    clearEglTimers();
    Platform_Reset();
    RestoreRegistry();
    if (recording_driver)
      Exec_SetInterfaceMaker(
          "ogles2.library", [](const char*, int) -> void* { return RecordingDriver(); }, nullptr);
    else
      OGLES2_InstallDriver();
    ogles2_available = 1;
    glu_debug = keys_debug = 0;
    render_depth = 0;
    stencil_depth = 8;
    vsync_mode = fullscreen_mode = screenmode_lister = 0;
    fullscreen_forced = fps_overlay = quit_egl = quit_glues = 0;
    window_width = window_height = 0;
    redisplay_pending = 1;
    timers_active = 0;
    egl_ticks = glu_ticks = TickStats{};
    timers_asks_glut = TimersAsksGlut{};
    glut_position_use = glut_special_joystick = 0;
    chosen_mode = INVALID_ID;
    lib_options = {};
    slept.clear();
    SetMillis(100000);
    Platform_SetWallClock([] { return fake_now; });
    Platform_SetSleep([](uint32_t micros) { slept.push_back(micros); });
    Platform_SetEClock([] { return fake_eclock; });
  }
  ~AppState() {
    ostrel::closeWrapper();
    ostrel::clearEglTimers();
    ostrel::Platform_Reset();
    RestoreRegistry();
  }
};

}  // namespace apptest
