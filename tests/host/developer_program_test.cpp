// The built sample game as whole programs, with developer 0 and with 1: a
// dedicated server starts on "start", a second process joins it over UDP on
// 127.0.0.1 and quits once in the game, and the server changes to "arches".
// The developer lines of that road appear in the two outputs only with
// developer 1.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "support/engine_child.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kSample = NF_BINARY_DIR "/data/sample";

struct Outputs {
  std::string server, client;
};

Outputs RunRoad(int level) {
  ScratchDir dir("developer_program_" + std::to_string(level));
  int port = FreeUdpPort();
  EXPECT_GT(port, 0);
  std::string p = std::to_string(port), d = std::to_string(level);
  EngineChild server(
      NF_ENGINE_PROGRAM, dir.Path(),
      {"-basedir", kSample, "-userdir", "server", "-dedicated", "-port", p, "+developer", d, "+map", "start"},
      "server.txt", true);
  server.Type("echo road: started");
  EXPECT_TRUE(server.WaitFor("road: started"));
  {
    EngineChild client(NF_ENGINE_PROGRAM, dir.Path(),
                       {"-basedir", kSample, "-userdir", "client", "+developer", d, "+connect", "127.0.0.1:" + p},
                       "client.txt");
    // The client plays until it has the server's greeting of the player
    // (and with developer 1 the last sign-on stage), then quits.
    EXPECT_TRUE(client.WaitFor("entered the game"));
    if (level == 1) {
      EXPECT_TRUE(client.WaitFor("CL_SignonReply: 4"));
    }
    EXPECT_EQ(client.Quit(), 0);
  }
  EXPECT_TRUE(server.WaitFor("dropped"));
  server.Type("map arches");
  server.Type("echo road: arches");
  EXPECT_TRUE(server.WaitFor("road: arches"));
  EXPECT_EQ(server.Quit(), 0);
  return {server.Output(), dir.ReadFile("client.txt")};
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
