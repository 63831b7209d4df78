// The built sample game as whole programs, with developer 0 and with 1: a
// dedicated server starts on "start", a second process joins it over UDP on
// 127.0.0.1 and leaves, and the server changes to "arches". The developer
// lines of that road appear in the two outputs only with developer 1.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/sys.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kEngine =
    "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" NF_ENGINE_PROGRAM "' -basedir '" NF_BINARY_DIR "/data/sample'";

// Waits (at most 30 seconds) until the file holds the text.
bool WaitFor(const ScratchDir& dir, const char* file, const std::string& text) {
  for (double end = Sys_DoubleTime() + 30; Sys_DoubleTime() < end; usleep(50000))
    if (dir.ReadFile(file).find(text) != std::string::npos) return true;
  return false;
}

struct Outputs {
  std::string server, client;
};

Outputs RunRoad(int level) {
  ScratchDir dir("developer_program_" + std::to_string(level));
  int port = FreeUdpPort();
  EXPECT_GT(port, 0);
  std::string p = std::to_string(port), d = std::to_string(level);
  // The client leaves by itself once it has played a while.
  dir.WriteFile("client/kv1/autoexec.cfg", "defer 4 \"disconnect; quit\"\n");
  std::string server = "cd '" + dir.Path() + "' && timeout 90 " + kEngine + " -userdir server -dedicated -port " + p +
                       " +developer " + d + " +map start > server.txt 2>&1";
  FILE* console = popen(server.c_str(), "w");
  EXPECT_TRUE(console);
  if (!console) return {};
  auto type = [&](const std::string& line) {
    fputs((line + "\n").c_str(), console);
    fflush(console);
  };
  type("echo road: started");
  EXPECT_TRUE(WaitFor(dir, "server.txt", "road: started"));
  std::string client = "cd '" + dir.Path() + "' && timeout 40 " + kEngine + " -userdir client +developer " + d +
                       " +connect 127.0.0.1:" + p + " < /dev/null > client.txt 2>&1";
  EXPECT_NE(system(client.c_str()), -1);
  EXPECT_TRUE(WaitFor(dir, "server.txt", "entered the game"));
  EXPECT_TRUE(WaitFor(dir, "server.txt", "dropped"));
  type("map arches");
  type("echo road: arches");
  EXPECT_TRUE(WaitFor(dir, "server.txt", "road: arches"));
  type("quit");
  pclose(console);
  return {dir.ReadFile("server.txt"), dir.ReadFile("client.txt")};
}
#endif

TEST(DeveloperProgram, SampleGameRoadPrintsDeveloperLinesOnlyWithDeveloper) {
#ifndef NF_ENGINE_PROGRAM
  GTEST_SKIP() << "no engine program in this build";
#else
  struct Line {
    const char* text;
    bool server;  // in the server's output, else in the client's
  } lines[] = {
      {"SpawnServer: start\n", true},
      {"Stats for m1bsp model \"maps/start.bsp\": ", true},
      {"Server spawned.\n", true},
      {"Client 127.0.0.1:", true},
      {"SpawnServer: arches\n", true},
      {"Stats for m3bsp model \"maps/arches.bsp\": ", true},
      {"Serverinfo packet received.\n", false},
      {"Server protocol is NF7\n", false},
      {"CL_SignonReply: 4\n", false},
      {"CL_Disconnect\n", false},
      {"Sending clc_disconnect\n", false},
  };
  Outputs runs[2] = {RunRoad(0), RunRoad(1)};
  for (int level = 0; level < 2; level++) {
    SCOPED_TRACE("developer " + std::to_string(level));
    const Outputs& run = runs[level];
    // Both runs went the whole road.
    EXPECT_NE(run.server.find("entered the game"), std::string::npos) << run.server;
    EXPECT_NE(run.server.find("road: arches"), std::string::npos) << run.server;
    for (const Line& line : lines) {
      const std::string& output = line.server ? run.server : run.client;
      EXPECT_EQ(output.find(line.text) != std::string::npos, level == 1)
          << line.text << "\n--- " << (line.server ? "server" : "client") << ":\n"
          << output;
    }
  }
#endif
}

}  // namespace
