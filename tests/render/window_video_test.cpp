// The window and GL context under Xvfb with Mesa: the mode from the command
// line, the window that xwininfo sees, "-safe", and video restarts that
// choose the render path again.
#include <gtest/gtest.h>
#include <string>
#include "core/args.h"
#include "core/cmd.h"
#include "host/host_test_support.h"
#include "render/gl_entry.h"
#include "render/vid.h"
#include "window_support.h"

TEST(WindowVideo, WidthAloneOpensAWindowOfFourByThree) {
  NF_SKIP_WITHOUT_DISPLAY();
  ConsoleCapture console;
  HostTest_StartEngine("window_width", {"-window", "-width", "800"});
  EXPECT_NE(console.Text().find("Video Mode: window 800x600x32\n"), std::string::npos) << console.Text();
  EXPECT_EQ(vid_height.integer, 600);
  int width, height;
  Window_Size(game_name, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(vid_glcontext);
}

TEST(WindowVideo, HeightAloneGivesTheSameMode) {
  NF_SKIP_WITHOUT_DISPLAY();
  ConsoleCapture console;
  HostTest_StartEngine("window_height", {"-window", "-height", "600"});
  EXPECT_NE(console.Text().find("Video Mode: window 800x600x32\n"), std::string::npos) << console.Text();
  EXPECT_EQ(vid_width.integer, 800);
}

TEST(WindowVideo, SafeTakesPathZeroWithCoreFeaturesOnly) {
  NF_SKIP_WITHOUT_DISPLAY();
  ConsoleCapture console;
  HostTest_StartEngine("window_safe", {"-safe"});
  EXPECT_EQ(R_RenderPath, RENDERPATH_FIXED);
  EXPECT_STREQ(gl_info_extensions.string, " 1.1 ");
  EXPECT_FALSE(vid_fullscreen.integer);
  Window_ExpectInOrder(console.Text(), {"GL_VENDOR: ", "GL_VERSION: ", "Using GL1.1 rendering path - ",
                                        "Video Mode: window 640x480x32\n"});
}

TEST(WindowVideo, RestartWithShadersAllowedTakesTheShaderPath) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_restart", {"-window"});
  EXPECT_EQ(R_RenderPath, RENDERPATH_COMBINE);  // Mesa's GL through SDL: combine and several units
  std::string text = Window_Console("developer 1; vid_gl20 1; vid_restart\n");
  Window_ExpectInOrder(text, {"VID_Restart: changing from window 640x480x32bpp, to window 640x480x32bpp.\n",
                              "Using GL2.0 rendering path - ", ", shadowmapping supported\n",
                              "Video Mode: window 640x480x32\n"});
  EXPECT_EQ(R_RenderPath, RENDERPATH_SHADER);
  text = Window_Console("developer 0; vid_stereobuffer 1; vid_restart\n");
  // No stereo buffer is asked for and Xvfb's visuals have none: the mode
  // opens without stereo and says so.
  EXPECT_NE(text.find("Video Mode: window 640x480x32\n"), std::string::npos) << text;
  EXPECT_EQ(vid_stereobuffer.integer, 0);
  text = Window_Console("r_restart\n");
  EXPECT_EQ(text.rfind("restarting renderer\n", 0), 0u) << text;
}
