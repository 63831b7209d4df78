// The engine's own client on its own server, as whole programs on the built
// sample game: `map` on a listen machine joins over the in-memory loopback,
// and a second process joins a dedicated server over UDP on 127.0.0.1. Each
// run is bounded by timeout(1); the parser's per-message trace shows the
// entity frames arriving after the sign-on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
const std::string kEngine = "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" NF_ENGINE_PROGRAM
                            "' -basedir '" NF_BINARY_DIR "/data/sample'";
#endif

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
  // No window is needed while the renderer draws nothing; timeout ends the run.
  std::string command = "cd '" + dir.Path() + "' && timeout 6 " + kEngine + " -userdir '" + dir.Path() +
                        "/user' +developer 1 +cl_shownet 2 +map start < /dev/null > output.txt 2>&1";
  ASSERT_NE(system(command.c_str()), -1);
  std::string output = dir.ReadFile("output.txt");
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
  // The client retries its request every second, so it may start before the
  // server listens; the server quits after the client's run.
  std::string command = "cd '" + dir.Path() + "' && ( (sleep 10; echo quit) | timeout 15 " + kEngine +
                        " -userdir server -dedicated -port " + p + " +map start > server.txt 2>&1 & sleep 1; timeout 8 " +
                        kEngine + " -userdir client +developer 1 +cl_shownet 2 +connect 127.0.0.1:" + p +
                        " < /dev/null > client.txt 2>&1; wait )";
  ASSERT_NE(system(command.c_str()), -1);
  std::string client = dir.ReadFile("client.txt");
  std::string server = dir.ReadFile("server.txt");
  std::vector<std::string> road = {"Connection accepted to 127.0.0.1:" + p};
  road.insert(road.end(), kSignon.begin(), kSignon.end());
  size_t signedon = ExpectInOrder(client, road);
  EXPECT_GE(CountFrom(client, signedon, "svc_entities"), 10) << client;
  ExpectInOrder(server, {"Server spawned.", "entered the game"});
}
#endif

}  // namespace
