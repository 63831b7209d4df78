// Players joining a dedicated engine program over real UDP on loopback,
// as Python clients of tests/support/nfnet.py: a client that signed on,
// died without a word and starts again on the same port, and a crowd of
// clients of one host joining at once under the connect-flood rule.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#include "fs/fs_test_support.h"
#include "net/upper/net_upper.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"
#include "support/python_peer.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kSample = NF_BINARY_DIR "/data/sample";

// A dedicated server on the sample start map, waited for until it runs,
// with its console on a pipe.
struct DedicatedServer {
  DedicatedServer(const ScratchDir& dir, int slots, const std::vector<std::string>& settings)
      : port(FreeUdpPort()), program(NF_ENGINE_PROGRAM, dir.Path(), Words(slots, settings, port), "server.txt", true) {}

  static std::vector<std::string> Words(int slots, const std::vector<std::string>& settings, int port) {
    std::vector<std::string> words = {"-basedir",
                                      kSample,
                                      "-userdir",
                                      "user",
                                      "-dedicated",
                                      std::to_string(slots),
                                      "-port",
                                      std::to_string(port),
                                      "+sv_protocolname",
                                      "NF7",
                                      "+developer",
                                      "1",
                                      "+sv_clientsperhost",
                                      "0"};
    words.insert(words.end(), settings.begin(), settings.end());
    words.insert(words.end(), {"+map", "start"});
    return words;
  }

  int port;
  EngineChild program;
};

// The server's connection to a client that comes back on the same port
// starts over with it, so the greeting comes on the fresh connection and
// no packet of the old one stands in its way.
TEST(PlayersJoinProgram, AKilledClientStartedAgainOnItsPortSignsOnAtOnce) {
  ScratchDir dir("players_join_rejoin");
  DedicatedServer server(dir, 4, {});
  ASSERT_GT(server.port, 0);
  ASSERT_TRUE(server.program.WaitFor("Server spawned.\n")) << server.program.Output();
  const std::string bound = std::to_string(kProgramTimeout);

  PythonPeer first("signon_client", {std::to_string(server.port), "0", bound});
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(first.WaitExit());
  ASSERT_NE(first.Field("joined"), "never") << server.program.Output();
  ASSERT_NE(first.Field("joined"), "(missing)");

  PythonPeer again("signon_client", {std::to_string(server.port), std::to_string(first.Port(0)), bound});
  ASSERT_TRUE(again.Ready());
  ASSERT_TRUE(again.WaitExit());
  EXPECT_EQ(again.Field("stale"), "0") << server.program.Output();
  EXPECT_NE(again.Field("joined"), "never");
  EXPECT_NE(again.Field("joined"), "(missing)");
}

// The seconds each player of the server's last status listing has been
// connected, once the listing is whole; false before.
bool ConnectedSeconds(const std::string& output, std::vector<int>* seconds) {
  size_t at = output.rfind("players:  ");
  int active = -1;
  if (at == std::string::npos || sscanf(output.c_str() + at, "players:  %d active", &active) != 1) return false;
  seconds->clear();
  std::istringstream lines(output.substr(at));
  for (std::string line; std::getline(lines, line) && static_cast<int>(seconds->size()) < active;) {
    unsigned number = 0;
    int frags = 0, h = 0, m = 0, s = 0;
    char name[64];
    if (sscanf(line.c_str(), "#%u %63s %d %d:%d:%d", &number, name, &frags, &h, &m, &s) == 6)
      seconds->push_back(h * 3600 + m * 60 + s);
  }
  return static_cast<int>(seconds->size()) == active;
}

// With a one-second block, 24 players behind one address get in one block
// apart, though each retries twice a second, and all are in the game at
// once. The server's own clock shows the spacing: its status gives whole
// seconds since each connect, read at one instant, so connects a block or
// more apart never share a second.
TEST(PlayersJoinProgram, TwentyFourClientsOfOneHostAllJoinUnderTheConnectFloodRule) {
  ScratchDir dir("players_join_crowd");
  DedicatedServer server(dir, 24, {"+net_connectfloodblockingtimeout", "1"});
  ASSERT_GT(server.port, 0);
  ASSERT_TRUE(server.program.WaitFor("Server spawned.\n")) << server.program.Output();

  PythonPeer crowd("crowd_clients", {std::to_string(server.port), "24", std::to_string(kProgramTimeout), "1"});
  ASSERT_TRUE(crowd.Ready());
  for (int i = 0; i < kProgramTimeout * 100 && crowd.Field("times") == "(missing)" && !crowd.Exited(); i++)
    usleep(10000);
  EXPECT_EQ(crowd.Field("joined"), "24") << "joined at " << crowd.Field("times");
  server.program.Type("status");
  std::vector<int> seconds;
  ASSERT_TRUE(server.program.WaitUntil([&](const std::string& out) { return ConnectedSeconds(out, &seconds); }))
      << server.program.Output();
  EXPECT_EQ(seconds.size(), 24u);
  std::sort(seconds.begin(), seconds.end());
  EXPECT_TRUE(std::adjacent_find(seconds.begin(), seconds.end()) == seconds.end())
      << "two connects within a block: " << ::testing::PrintToString(seconds);
  crowd.Go();
  EXPECT_TRUE(crowd.WaitExit());
}
#endif

}  // namespace
