// gles-engine under Xvfb on the sample start map: its context comes through
// the Ostrel hooks (the layer's debug lines show the settings, the bridge
// and the exit), and its screenshot matches minigl-engine's on the same path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <string>
#include "render/window_support.h"

namespace {
int RunProgram(const ScratchDir& dir, const char* program, const std::string& log) {
  std::string command = "cd '" + dir.Path() + "' && timeout 60 '" + program +
                        "' -basedir '" NF_BINARY_DIR "/data/sample' -userdir '" + dir.Path() + "/user' -ostrelprefs '" +
                        dir.Path() + "/prefs' -window -width 320 > " + log + " 2>&1";
  int result = system(command.c_str());
  return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
}
}  // namespace

TEST(OstrelWindowGlesEngine, DrawsThroughTheOstrelHooksAsMiniglEngineDraws) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("ostrel_gles_engine");
  dir.WriteFile("prefs/Env-Archive/Ostrel/ostrel.cfg", "egldebug 1\n");
  // The start map, then the same console text over the view in both
  // programs, a screenshot and quit, on the counted clock: the console has
  // come down as far in both shots whatever the machine's speed.
  dir.WriteFile("user/kv1/autoexec.cfg",
                "sys_usenoclockbutbenchmark 1\ncl_maxfps 100\nscr_screenshot_jpeg 0\nscr_screenshot_png 1\n"
                "alias ostrel_text \"clear; echo Ostrel draws the same frame; toggleconsole\"\n"
                "map start\ndefer 2 ostrel_text\ndefer 3 screenshot\ndefer 3.1 quit\n");
  EXPECT_EQ(RunProgram(dir, NF_MINIGL_PROGRAM, "minigl.txt"), 0) << dir.ReadFile("minigl.txt");
  ASSERT_EQ(rename((dir.Path() + "/user/kv1/screenshots/nf000000.png").c_str(), (dir.Path() + "/minigl.png").c_str()),
            0);
  EXPECT_EQ(RunProgram(dir, NF_GLES_PROGRAM, "gles.txt"), 0) << dir.ReadFile("gles.txt");
  ASSERT_EQ(rename((dir.Path() + "/user/kv1/screenshots/nf000000.png").c_str(), (dir.Path() + "/gles.png").c_str()), 0);

  std::string gles = dir.ReadFile("gles.txt");
  Window_ExpectInOrder(
      gles, {"-------- enter on initialyzeENV_gl4es --------\n", "options.LIBGL_BLITFB0 == 0\n",
             "-------- initialyzeENV_gl4es is initialyzed now!! --------\n", "Enter on aglCreateContext2_gl4es\n",
             "Enter on aglMakeCurrent_gl4es\n", "LIBGL: agl_context_find => agl_context[idx].glstate\n",
             "Enter on aglSetParams2_gl4es\n", "GL_VENDOR: ", "Enter on aglSwapBuffers_gl4es\n",
             "Connection accepted to local:1\n", "Ostrel draws the same frame", "Enter on aglDestroyContext_gl4es\n",
             "-------- enter on shutdownENV_gl4es --------\n"});
  EXPECT_EQ(gles.find("Sanitizer"), std::string::npos) << gles;
  EXPECT_EQ(dir.ReadFile("minigl.txt").find("Enter on agl"), std::string::npos);
  EXPECT_EQ(dir.ReadFile("prefs/Env-Archive/Ostrel/LIBGL_FB"), "2\n");

  // Root-mean-square difference over every channel, against the text's own
  // weight: the frames must be alike and not both empty.
  std::string result = Window_Run("cd '" + dir.Path() +
                                  "' && /usr/bin/python3 -c \""
                                  "from PIL import Image\n"
                                  "import numpy as np\n"
                                  "a = np.asarray(Image.open('minigl.png').convert('RGB'), dtype=float)\n"
                                  "b = np.asarray(Image.open('gles.png').convert('RGB'), dtype=float)\n"
                                  "assert a.shape == b.shape == (240, 320, 3), (a.shape, b.shape)\n"
                                  "print('%.3f %d' % (np.sqrt(((a - b) ** 2).mean()), (b.max(axis=2) > 64).sum()))\n"
                                  "\" 2>&1");
  double rmse = -1;
  int lit = 0;
  ASSERT_EQ(sscanf(result.c_str(), "%lf %d", &rmse, &lit), 2) << result;
  EXPECT_LE(rmse, 2.0) << result;
  EXPECT_GT(lit, 100) << result;
}
