// Demos in the whole program on the built sample game: a listen game
// recorded for counted frames and stopped from the command line, then
// "-benchmark" times it and the program quits by itself. Each run is bounded
// by timeout(1).
#include <gtest/gtest.h>
#include <cstdlib>
#include <regex>
#include <string>
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kEngine = "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout " +
                            std::to_string(kProgramTimeout) +
                            " '" NF_ENGINE_PROGRAM "' -basedir '" NF_BINARY_DIR "/data/sample'";

std::string Waits(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += " +wait";
  return text;
}

TEST(DemoProgram, BenchmarkTimesARecordedDemoAndQuits) {
  ScratchDir dir("demo_program");
  // 200 frames of a game at 50 a second, then 50 more after the stop.
  std::string record = "cd '" + dir.Path() + "' && " + kEngine + " -userdir '" + dir.Path() +
                       "/user' +cl_maxfps 50 +map start +record d" + Waits(200) + " +stop" + Waits(50) +
                       " +quit < /dev/null > record.txt 2>&1";
  ASSERT_NE(system(record.c_str()), -1);
  std::string recorded = dir.ReadFile("record.txt");
  ASSERT_NE(recorded.find("recording to d.dem."), std::string::npos) << recorded;
  ASSERT_NE(recorded.find("Completed demo"), std::string::npos) << recorded;

  std::string bench = "cd '" + dir.Path() + "' && " + kEngine + " -userdir '" + dir.Path() +
                      "/user' -benchmark d < /dev/null > bench.txt 2>&1; echo $? > status.txt";
  ASSERT_NE(system(bench.c_str()), -1);
  std::string output = dir.ReadFile("bench.txt");
  EXPECT_EQ(dir.ReadFile("status.txt"), "0\n") << output;  // quit, not the timeout's 124
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(\d+ frames \d+\.\d{7} seconds \d+\.\d{7} fps, one-second fps )"
                                                   R"(min/avg/max: \d+ \d+ \d+ \(\d+ seconds\))")))
      << output;
  std::string log = dir.ReadFile("user/kv1/benchmark.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(date .+ \| enginedate .+ \| demo d\.dem \| commandline .*-benchmark d.* )"
                                               R"(\| result \d+ frames .+ \(\d+ seconds\)\n)")))
      << log;
}
#endif

}  // namespace
