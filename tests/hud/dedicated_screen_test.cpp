// A dedicated server has no window and no GL entry points: the screen
// update and the loading screen must return without drawing anything.
#include <gtest/gtest.h>
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "render/gl_entry.h"
#include "render/vid.h"

TEST(DedicatedScreen, ScreenAndLoadingScreenMakeNoGLCalls) {
  HostTest_StartEngine("dedicated_screen", {"-dedicated", "2"});
  ASSERT_FALSE(vid_glcontext);
  ASSERT_EQ(glClear, nullptr);  // any GL call would crash
  SCR_RefreshScreen();
  EXPECT_EQ(scr_state.ready, 0);
  SCR_ShowLoadingScreen();
  SCR_LoadingStackPush(true, "map", 1);
  SCR_RedrawLoadingIfShown();
  SCR_LoadingStackPop(true);
  SCR_DrawLoadingScreenIfActive(true);
  EXPECT_EQ(scr_loading_stack, nullptr);
}
