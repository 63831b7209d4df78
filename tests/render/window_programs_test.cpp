// Both programs under Xvfb: each opens its window, draws cleared frames for
// a moment and quits cleanly; minigl-engine's GL provider lacks the
// programmable families and takes render path 0, gles-engine a higher one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <string>
#include "window_support.h"

namespace {
struct ProgramRun {
  int status;
  std::string output;
};

ProgramRun RunProgram(const ScratchDir& dir, const char* program) {
  std::string command = "cd '" + dir.Path() + "' && timeout 60 '" + program + "' -basedir '" NF_BINARY_DIR
                        "/data/sample' -nohome -window -width 320 '+defer' 1 quit > out.txt 2>&1";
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
