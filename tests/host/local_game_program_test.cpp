// The engine's own client on its own server, as whole programs on the built
// sample game: `map` on a listen machine joins over the in-memory loopback,
// and a second process joins a dedicated server over UDP on 127.0.0.1. The
// parser's per-message trace shows the entity frames arriving after the
// sign-on; once ten came the programs quit. In every entity protocol this
// test process's own client plays a dedicated server process over UDP, and
// its `entities` listing follows what the server's console changes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "host_test_support.h"
#include "net/net.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kEngine = "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" NF_ENGINE_PROGRAM
                            "' -basedir '" NF_BINARY_DIR "/data/sample'";
const std::string kSample = NF_BINARY_DIR "/data/sample";

// Where each text is found, in this order; npos for a missing one.
size_t ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = output.find(text, at);
    EXPECT_NE(found, std::string::npos) << "missing (in order): " << text << "\n--- output:\n" << output;
    if (found == std::string::npos) return found;
    at = found + text.size();
  }
  return at;
}

int CountFrom(const std::string& output, size_t at, const std::string& text) {
  int count = 0;
  for (; at != std::string::npos && (at = output.find(text, at)) != std::string::npos; at += text.size()) count++;
  return count;
}

// Ten entity frames came after the client's last sign-on stage.
bool TenFramesAfterSignon(const std::string& output) {
  size_t signedon = output.find("CL_SignonReply: 4");
  return signedon != std::string::npos && CountFrom(output, signedon, "svc_entities") >= 10;
}
#endif

// A UDP port on loopback that nothing holds right now.
class LocalGame : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef NF_ENGINE_PROGRAM
    GTEST_SKIP() << "no engine program in this build";
#endif
  }
};

const std::vector<std::string> kSignon = {"Server protocol is NF7", "CL_SignonReply: 1", "CL_SignonReply: 2",
                                          "CL_SignonReply: 3", "CL_SignonReply: 4"};

#ifdef NF_ENGINE_PROGRAM
TEST_F(LocalGame, MapJoinsTheOwnClientOverLoopbackAndFollowsItsEntities) {
  ScratchDir dir("local_game_loopback");
  // No window is needed while the renderer draws nothing.
  EngineChild game(
      NF_ENGINE_PROGRAM, dir.Path(),
      {"-basedir", kSample, "-userdir", dir.Path() + "/user", "+developer", "1", "+cl_shownet", "2", "+map", "start"},
      "output.txt");
  EXPECT_TRUE(game.WaitUntil(TenFramesAfterSignon));
  EXPECT_EQ(game.Quit(), 0);
  std::string output = game.Output();
  std::vector<std::string> road = {"SpawnServer: start", "Server spawned.", "Connection accepted to local:1"};
  road.insert(road.end(), kSignon.begin(), kSignon.end());
  size_t signedon = ExpectInOrder(output, road);
  EXPECT_NE(output.find("entered the game"), std::string::npos) << output;
  EXPECT_GE(CountFrom(output, signedon, "svc_entities"), 10) << output;
}

TEST_F(LocalGame, SecondProcessJoinsADedicatedServerOverUdp) {
  ScratchDir dir("local_game_udp");
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  std::string p = std::to_string(port);
  EngineChild server(
      NF_ENGINE_PROGRAM, dir.Path(),
      {"-basedir", kSample, "-userdir", "server", "-dedicated", "-port", p, "+developer", "1", "+map", "start"},
      "server.txt", true);
  ASSERT_TRUE(server.WaitFor("Server spawned.")) << server.Output();
  EngineChild player(
      NF_ENGINE_PROGRAM, dir.Path(),
      {"-basedir", kSample, "-userdir", "client", "+developer", "1", "+cl_shownet", "2", "+connect", "127.0.0.1:" + p},
      "client.txt");
  EXPECT_TRUE(player.WaitUntil(TenFramesAfterSignon));
  EXPECT_EQ(player.Quit(), 0);
  EXPECT_EQ(server.Quit(), 0);
  std::string client = player.Output();
  std::string server_output = server.Output();
  std::vector<std::string> road = {"Connection accepted to 127.0.0.1:" + p};
  road.insert(road.end(), kSignon.begin(), kSignon.end());
  size_t signedon = ExpectInOrder(client, road);
  EXPECT_GE(CountFrom(client, signedon, "svc_entities"), 10) << client;
  // SDL's dummy video driver gives no window: nothing is uploaded, and
  // nothing complains of it.
  EXPECT_EQ(client.find("Host_Error"), std::string::npos) << client;
  ExpectInOrder(server_output, {"Server spawned.", "entered the game", "dropped"});
}

// The client's `entities` listing: entity number to its integer origin.
std::map<int, std::vector<int>> ListedEntities() {
  ConsoleCapture console;
  Cbuf_AddText("entities\n");
  Cbuf_RunBuffer();
  std::map<int, std::vector<int>> listed;
  std::istringstream lines(console.Text());
  for (std::string line; std::getline(lines, line);) {
    int number, x, y, z;
    size_t open = line.find('(');
    if (open == std::string::npos || sscanf(line.c_str(), "%d:", &number) != 1 ||
        sscanf(line.c_str() + open, "(%d %d %d)", &x, &y, &z) != 3)
      continue;
    listed[number] = {x, y, z};
  }
  return listed;
}

// Host passes for a while of real time, or until done says so.
template <typename Done>
void RunClientFor(double seconds, Done done) {
  double end = Sys_DoubleTime() + seconds;
  while (Sys_DoubleTime() < end && !done()) {
    Host_RunPass();
    usleep(1000);
  }
}

bool Near(const std::vector<int>& listed, int x, int y, int z) {
  return listed.size() == 3 && abs(listed[0] - x) <= 1 && abs(listed[1] - y) <= 1 && abs(listed[2] - z) <= 1;
}

std::string Describe(const std::map<int, std::vector<int>>& listed) {
  std::string text;
  for (const auto& [number, o] : listed)
    text += std::to_string(number) + ":(" + std::to_string(o[0]) + " " + std::to_string(o[1]) + " " +
            std::to_string(o[2]) + ") ";
  return text;
}

class UdpGame : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
#ifndef NF_ENGINE_PROGRAM
    GTEST_SKIP() << "no engine program in this build";
#endif
  }
};

// A dedicated server in the protocol; this process's client joins it over
// UDP. The server's console then moves the lift (entity 10, its brush
// model placed by its origin), gives the deathmatch start (12, no model)
// the lift's model, and takes the lift's model away.
TEST_P(UdpGame, EntitiesAppearMoveAndVanishOnTheClientAsOnTheServer) {
  const char* protocol = GetParam();
  const ScratchDir& dir = HostTest_StartEngine("udp_game");
  std::ifstream map(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp", std::ios::binary);
  dir.WriteFile("kv1/maps/start.bsp", std::string(std::istreambuf_iterator<char>(map), {}));
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  std::string command = "cd '" + dir.Path() + "' && timeout " + std::to_string(kProgramTimeout) + " " + kEngine +
                        " -userdir server -dedicated -port " + std::to_string(port) + " +sv_protocolname " + protocol +
                        " +sv_cullentities_pvs 0 +sv_cullentities_trace 0 +map start > server.txt 2>&1";
  FILE* server = popen(command.c_str(), "w");
  ASSERT_TRUE(server);
  auto console = [&](const std::string& line) {
    fputs((line + "\n").c_str(), server);
    fflush(server);
  };
  ConsoleCapture capture;
  Cbuf_AddText(("cl_maxfps 100\nconnect 127.0.0.1:" + std::to_string(port) + "\n").c_str());
  vid_activewindow = true;
  Host_StartLoop();
  // The lift rises as the map starts, to rest at its top.
  RunClientFor(kProgramTimeout, [] {
    return cls.signon_stage == 4 && cl.entity_count > 10 && cl.entity_active[10] &&
           cl.entities[10].current.origin[2] > 175;
  });
  RunClientFor(1, [] { return false; });
  ASSERT_EQ(cls.signon_stage, 4) << capture.Text();
  EXPECT_EQ(cls.connection->peeraddress.addresstype, NETADDRESSTYPE_INET4);
  // MORVO shares its wire number with MORVONF, which the client takes it for.
  EXPECT_EQ(Protocol_WireNumberOf(cls.protocol), Protocol_WireNumberOf(Protocol_LookupByName(protocol)));

  auto before = ListedEntities();
  EXPECT_TRUE(before.count(1)) << "no player: " << Describe(before);
  EXPECT_TRUE(before.count(10) && Near(before[10], 0, 0, 176)) << Describe(before);
  EXPECT_FALSE(before.count(12)) << Describe(before);

  console("prvm_edictset server 10 origin \"0 0 40\"");
  console("prvm_edictset server 12 model *2");
  console("prvm_edictset server 12 modelindex 3");
  RunClientFor(kProgramTimeout, [] {
    return cl.entity_count > 12 && cl.entity_active[12] && static_cast<int>(cl.entities[10].current.origin[2]) == 40;
  });
  RunClientFor(0.3, [] { return false; });
  auto after = ListedEntities();
  EXPECT_TRUE(after.count(10) && Near(after[10], 0, 0, 40)) << Describe(after);
  EXPECT_TRUE(after.count(12) && Near(after[12], 1536, 256, 24)) << Describe(after);

  console("prvm_edictset server 10 modelindex 0");
  RunClientFor(kProgramTimeout, [] { return !cl.entity_active[10]; });
  RunClientFor(0.3, [] { return false; });
  auto gone = ListedEntities();
  EXPECT_FALSE(gone.count(10)) << Describe(gone);
  EXPECT_TRUE(gone.count(12)) << Describe(gone);
  EXPECT_TRUE(gone.count(1)) << Describe(gone);

  Cbuf_AddText("disconnect\n");
  Cbuf_RunBuffer();
  console("quit");
  pclose(server);
  if (HasFailure()) printf("--- server:\n%s\n", dir.ReadFile("server.txt").c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryEntityProtocol, UdpGame,
                         ::testing::Values("NF7", "NF6", "NF5", "NF4", "NF3", "NF2", "NF1", "MORVONF", "MORVO",
                                           "RAVURORIZUZU", "ULVENNAALT", "ULVENNAALT2", "ULVENNAALT3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
#endif

}  // namespace
