// Players joining a dedicated engine program over real UDP on loopback,
// as Python clients of tests/support/nfnet.py: a client that signed on,
// died without a word and starts again on the same port, and a crowd of
// clients of one host joining at once under the connect-flood rule.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "host/fs_test_support.h"
#include "net/upper/net_upper.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"
#include "support/python_peer.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kSample = NF_BINARY_DIR "/data/sample";

// A dedicated server on the sample start map, waited for until it runs.
struct DedicatedServer {
  DedicatedServer(const ScratchDir& dir, int slots, const std::vector<std::string>& settings)
      : port(FreeUdpPort()), program(NF_ENGINE_PROGRAM, dir.Path(), Words(slots, settings, port), "server.txt") {}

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

void WaitForExit(PythonPeer& peer, double seconds) {
  for (int i = 0; i < seconds * 20 && !peer.Exited(); i++) usleep(50000);
}

// The server's connection to a client that comes back on the same port
// starts over with it, so the greeting is read at once.
TEST(PlayersJoinProgram, AKilledClientStartedAgainOnItsPortSignsOnAtOnce) {
  ScratchDir dir("players_join_rejoin");
  DedicatedServer server(dir, 4, {});
  ASSERT_GT(server.port, 0);
  ASSERT_TRUE(server.program.WaitFor("Server spawned.\n")) << server.program.Output();

  PythonPeer first("signon_client", {std::to_string(server.port), "0", "20"});
  ASSERT_TRUE(first.Ready());
  WaitForExit(first, 25);
  ASSERT_NE(first.Field("joined"), "never") << server.program.Output();
  ASSERT_NE(first.Field("joined"), "(missing)");

  PythonPeer again("signon_client", {std::to_string(server.port), std::to_string(first.Port(0)), "10"});
  ASSERT_TRUE(again.Ready());
  WaitForExit(again, 15);
  const std::string joined = again.Field("joined");
  ASSERT_NE(joined, "never") << server.program.Output();
  ASSERT_NE(joined, "(missing)");
  EXPECT_LT(atof(joined.c_str()), 2.0) << joined;
}

// With a one-second block, 24 players behind one address get in one block
// apart, though each retries twice a second.
TEST(PlayersJoinProgram, TwentyFourClientsOfOneHostAllJoinUnderTheConnectFloodRule) {
  ScratchDir dir("players_join_crowd");
  DedicatedServer server(dir, 24, {"+net_connectfloodblockingtimeout", "1"});
  ASSERT_GT(server.port, 0);
  ASSERT_TRUE(server.program.WaitFor("Server spawned.\n")) << server.program.Output();

  PythonPeer crowd("crowd_clients", {std::to_string(server.port), "24", "40"});
  ASSERT_TRUE(crowd.Ready());
  crowd.Go();
  WaitForExit(crowd, 50);
  EXPECT_EQ(crowd.Field("joined"), "24") << "joined at " << crowd.Field("times");
  EXPECT_LT(atof(crowd.Field("slowest").c_str()), 40.0);
}
#endif

}  // namespace
