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

// A printed line as the terminal shows it and as condump stores it, both
// without their colour: ANSI sequences and colour codes go.
std::string Uncoloured(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i = line.find('m', i);
      if (i == std::string::npos) break;
    } else if (line[i] == '^' && i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1]))) {
      i++;
    } else if (line[i] == '^' && i + 1 < line.size() && line[i + 1] == '^') {
      out += line[++i];
    } else {
      out += line[i];
    }
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Uncoloured(text.substr(start, end - start));
    while (!line.empty() && line.back() == ' ') line.pop_back();  // echo ends its words with one
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The dump of a dedicated server on the sample game holds every line the
// console had printed by then, in order: from the first line the console
// stored (the program file's check comes before the console exists) up to
// the dump.
TEST_F(HostProgram, DedicatedServerCondumpHoldsEveryLineItPrinted) {
  ScratchDir dir("host_program_condump");
  EngineRun run = RunEngine(dir,
                            "-basedir '" NF_BINARY_DIR "/data/sample' -userdir '" + dir.Path() +
                                "/user' -dedicated +sys_specialcharactertranslation 0",
                            "echo hello-marker\nstatus\ncondump d2.txt\necho after-dump\nquit\n");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> dump = Lines(dir.ReadFile("user/kv1/d2.txt"));
  std::vector<std::string> printed = Lines(run.output);
  ASSERT_FALSE(dump.empty()) << run.output;
  size_t first = 0;
  while (first < printed.size() && printed[first] != dump[0]) first++;
  size_t end = first;
  while (end < printed.size() && printed[end] != "after-dump") end++;
  ASSERT_LT(end, printed.size()) << run.output;
  std::vector<std::string> expected(printed.begin() + static_cast<long>(first),
                                    printed.begin() + static_cast<long>(end));
  EXPECT_EQ(dump, expected);
  ExpectInOrder(dir.ReadFile("user/kv1/d2.txt"),
                {"AmigaOS4", "sample game: autoexec.cfg", "hello-marker", "map:      start"});
}

// A line printed without its line feed just before quitting (a sprite frame
// whose picture is missing) reaches the terminal and the log as a line of
// its own.
TEST_F(HostProgram, LinePrintedWithoutItsLineFeedBeforeQuitReachesTerminalAndLog) {
  ScratchDir dir("host_program_partial");
  std::string sprite = std::string("KVS2") + std::string("\x02\0\0\0\x01\0\0\0", 8);
  for (int word : {16, 16, 8, 8}) sprite += std::string(1, static_cast<char>(word)) + std::string(3, '\0');
  sprite += std::string("gfx/nosuch_frame") + std::string(64 - 16, '\0');
  dir.WriteFile("kv1/sprites/bad.sp2", sprite);
  dir.WriteFile("kv1/autoexec.cfg", "log_file engine.log\nmodelprecache sprites/bad.sp2\nquit\n");
  EngineRun run = RunEngine(dir, "-basedir . -nohome", "");
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string line = "Mod_KVS2_Load: failed to load gfx/nosuch_frame\n";
  EXPECT_NE(run.output.find("\n" + line), std::string::npos) << run.output;
  std::string log = dir.ReadFile("kv1/engine.log");
  EXPECT_NE(log.find("^7" + line), std::string::npos) << log;
  ExpectInOrder(log, {"Log started", line, "Log stopped"});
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

// A script that runs itself, started from the command line, ends at the
// nesting bound with one line, and the map behind it on the command line
// starts (one only it names, apart from the dedicated server's own).
TEST_F(HostProgram, ASelfRunningScriptOnTheCommandLineLetsTheMapStart) {
  ScratchDir dir("host_program_deep");
  dir.WriteFile("user/kv1/deep.cfg", "exec deep.cfg\n");
  dir.WriteFile("user/kv1/maps/second.bsp", ReadAll(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp"));
  EngineRun run = RunEngine(dir,
                            "-basedir '" NF_BINARY_DIR "/data/sample' -userdir '" + dir.Path() +
                                "/user' -dedicated +developer 1 +exec deep.cfg +map second",
                            "wait\nquit\n");
  EXPECT_EQ(run.status, 0) << run.output;
  ExpectInOrder(run.output, {"execing deep.cfg", "exec deep.cfg: scripts nested deeper than 32; the rest of them is "
                                                 "skipped", "SpawnServer: second"});
  EXPECT_EQ(NfTest_Count(run.output, "nested deeper"), 1u);
}

// An idle dedicated server whose frame and longest wait are 99999999
// (seconds and milliseconds) sleeps as long as its sleep's 32 bits of
// microseconds hold; on the counted clock its sleeps take no time.
TEST_F(HostProgram, WaitsPastWhatTheSleepHoldsAreSaturated) {
  ScratchDir dir("host_program_maxwait");
  EngineRun run = RunEngine(dir,
                            "-basedir '" NF_BINARY_DIR "/data/sample' -userdir '" + dir.Path() +
                                "/user' -dedicated +sys_usenoclockbutbenchmark 1 +host_maxwait 99999999 "
                                "+sys_ticrate 99999999 +alias startmap_dm 'echo idle'",
                            "wait\nwait\nwait\necho typed\nquit\n");
  EXPECT_EQ(run.status, 0) << run.output;
  ExpectInOrder(run.output, {"idle", "typed"});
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
