// The engine program end to end: started as a child process on a game
// directory, with lines piped into its standard input, its output and the
// files it leaves read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "support/engine_harness.h"

namespace {

struct EngineRun {
  int status = -1;  // exit status
  std::string output;
};

// Runs the engine with the options, feeding it the input; base directory
// and user directory are the scratch directory unless the options say.
EngineRun RunEngine(const ScratchDir& dir, const std::string& options, const std::string& input) {
#ifndef NF_ENGINE_PROGRAM
  (void)dir, (void)options, (void)input;
  return {};
#else
  dir.WriteFile("input.txt", input);
  std::string command = "cd '" + dir.Path() + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" NF_ENGINE_PROGRAM
                        "' " + options + " < input.txt > output.txt 2>&1";
  int result = system(command.c_str());
  EngineRun run;
  run.status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  run.output = dir.ReadFile("output.txt");
  return run;
#endif
}

// The texts appear in the output in this order.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = output.find(text, at);
    EXPECT_NE(found, std::string::npos) << "missing (in order): " << text << "\n--- output:\n" << output;
    if (found != std::string::npos) at = found + text.size();
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef NF_ENGINE_PROGRAM
    GTEST_SKIP() << "no engine program in this build";
#endif
  }
};

TEST_F(HostProgram, SampleGameRunsDedicatedWithTypedLines) {
  ScratchDir dir("host_program_sample");
  EngineRun run = RunEngine(dir, "-basedir '" NF_SOURCE_DIR "/data/sample' -userdir '" + dir.Path() + "/user' -dedicated",
                      "hello\nwait\nwait\nno_such_command\necho typed $sample_difficulty\nquit\n");
  EXPECT_EQ(run.status, 0) << run.output;
  ExpectInOrder(run.output, {"AmigaOS4", "execing morvo.rc", "sample game: default.cfg", "sample game: autoexec.cfg",
                             "Welcome to the Nightforge sample game.", "Hello from the sample game.",
                             "Unknown command \"no_such_command\"", "typed 1"});
  // Every start-up script the engine asks for is there.
  EXPECT_EQ(run.output.find("couldn't exec"), std::string::npos) << run.output;
  // A dedicated server keeps no configuration.
  EXPECT_FALSE(FileExists(dir.Path() + "/user/kv1/config.cfg"));
}

TEST_F(HostProgram, StartupScriptThatRunsStuffcmdsReplacesTheDefaults) {
  ScratchDir dir("host_program_rc");
  dir.WriteFile("kv1/morvo.rc", "echo rc ran\nstuffcmds\n");
  dir.WriteFile("kv1/default.cfg", "echo default ran\n");
  EngineRun run = RunEngine(dir, "-basedir . -nohome -dedicated +echo from_cmdline", "quit\n");
  EXPECT_EQ(run.status, 0);
  ExpectInOrder(run.output, {"rc ran", "from_cmdline"});
  EXPECT_EQ(run.output.find("default ran"), std::string::npos) << run.output;
}

TEST_F(HostProgram, StartOptionsQueueTheirCommandsAfterTheScripts) {
  struct Case {
    const char* options;
    std::vector<std::string> expected;
  } cases[] = {
      {"-dedicated", {"script done", "map start", "menu toggled"}},
      {"-dedicated -benchmark demo1", {"script done", "timedemo demo1", "map start"}},
      {"-dedicated -demo demo2", {"script done", "playdemo demo2", "map start"}},
      {"-dedicated 4 -listen", {"Only one of -dedicated or -listen can be specified", "script done", "map start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ScratchDir dir("host_program_options");
    // Stand-ins for the commands the start options run.
    dir.WriteFile("kv1/autoexec.cfg",
                  "alias map \"echo map $1\"\nalias timedemo \"echo timedemo $1\"\nalias playdemo \"echo playdemo $1\"\n"
                  "alias togglemenu \"echo menu toggled\"\necho script done\n");
    EngineRun run = RunEngine(dir, std::string("-basedir . -nohome ") + c.options, "quit\n");
    EXPECT_EQ(run.status, 0);
    ExpectInOrder(run.output, c.expected);
  }
}

TEST_F(HostProgram, DeveloperOptionMakesDeveloperTheDefault) {
  ScratchDir dir("host_program_developer");
  EngineRun run = RunEngine(dir, "-basedir . -nohome -dedicated -developer",
                      "developer 0\ncvar_resettodefaults_all\necho developer is $developer\nquit\n");
  EXPECT_EQ(run.status, 0);
  ExpectInOrder(run.output, {"developer is 1"});
}

// Not dedicated (no window in these tests): the scripts drive the quit.
TEST_F(HostProgram, QuitWritesConfigOnlyAfterTwoFramesAndNotForBenchmarks) {
  struct Case {
    const char* options;
    const char* autoexec;
    bool written;
  } cases[] = {
      {"", "seta test_saved 42\ncl_maxfps 100\nsys_usenoclockbutbenchmark 1\ndefer 0.5 quit\n", true},
      {"", "seta test_saved 42\nquit\n", false},
      {"-benchmark demo1", "seta test_saved 42\ncl_maxfps 100\nsys_usenoclockbutbenchmark 1\ndefer 0.5 quit\n", false},
      {"-capturedemo demo1", "seta test_saved 42\ncl_maxfps 100\nsys_usenoclockbutbenchmark 1\ndefer 0.5 quit\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " / " + c.autoexec);
    ScratchDir dir("host_program_config");
    dir.WriteFile("kv1/autoexec.cfg", std::string("log_file engine.log\necho logged line\n") + c.autoexec);
    EngineRun run = RunEngine(dir, std::string("-basedir . -nohome ") + c.options, "");
    EXPECT_EQ(run.status, 0) << run.output;
    std::string config = dir.ReadFile("kv1/config.cfg");
    EXPECT_EQ(config.find("test_saved") != std::string::npos, c.written) << config;
    // The log holds the start-up lines, also after a quit during the
    // scripts, and was closed on the way down.
    ExpectInOrder(dir.ReadFile("kv1/engine.log"), {"Log started", "logged line", "Log stopped"});
  }
}

}  // namespace
