// Both programs under Xvfb: each opens its window, draws cleared frames for
// a moment and quits cleanly; minigl-engine's GL provider lacks the
// programmable families and takes render path 0, gles-engine a higher one;
// asked for stereo on a display without it, each opens a mode without.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <string>
#include "window_support.h"

namespace {
struct ProgramRun {
  int status;
  std::string output;
};

// The commands after the window's options; by default one frame, then quit.
ProgramRun RunProgram(const ScratchDir& dir, const char* program, const std::string& commands = "'+defer' 1 quit") {
  std::string command = "cd '" + dir.Path() + "' && timeout 60 '" + program +
                        "' -basedir '" NF_BINARY_DIR "/data/sample' -nohome -window -width 320 " + commands +
                        " > out.txt 2>&1";
  int result = system(command.c_str());
  return {WIFEXITED(result) ? WEXITSTATUS(result) : -1, dir.ReadFile("out.txt")};
}
}  // namespace

TEST(WindowPrograms, BothProgramsOpenTheirWindowAndQuitCleanly) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_programs");
  ProgramRun minigl = RunProgram(dir, NF_MINIGL_PROGRAM);
  EXPECT_EQ(minigl.status, 0) << minigl.output;
  Window_ExpectInOrder(minigl.output, {"GL_VENDOR: ", "Using GL1.1 rendering path - 1 texture units, two pass rendering\n",
                                       "Video Mode: window 320x240x32\n"});
  ProgramRun gles = RunProgram(dir, NF_GLES_PROGRAM);
  EXPECT_EQ(gles.status, 0) << gles.output;
  Window_ExpectInOrder(gles.output, {"GL_VENDOR: ", "Using GL1.3 rendering path - ", "Video Mode: window 320x240x32\n"});
  for (const std::string* output : {&minigl.output, &gles.output})
    EXPECT_EQ(output->find("Sanitizer"), std::string::npos) << *output;
}

// Asked for quad-buffered stereo on a display without stereo visuals, both
// programs open a mode without it: the mode line does not claim it, the
// setting reads 0 afterwards, and frames draw both eyes as one without a GL
// error.
TEST(WindowPrograms, StereoBufferWithoutStereoVisualsDrawsOneEye) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_programs_stereo");
  for (const char* program : {NF_MINIGL_PROGRAM, NF_GLES_PROGRAM}) {
    SCOPED_TRACE(program);
    std::string frames;
    for (int i = 0; i < 20; i++) frames += " +wait";
    ProgramRun run =
        RunProgram(dir, program, "+vid_stereobuffer 1 +gl_paranoid 1" + frames + " +vid_stereobuffer +quit");
    EXPECT_EQ(run.status, 0) << run.output;
    Window_ExpectInOrder(run.output, {"Video Mode: window 320x240x32\n", "\"vid_stereobuffer\" is \"0\""});
    EXPECT_EQ(run.output.find("320x240x32 stereo"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("GL_INVALID_"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
  }
}
