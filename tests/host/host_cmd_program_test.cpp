// The game commands between two whole programs on the built sample game:
// the engine's own client joins a dedicated server over UDP on 127.0.0.1,
// changes its settings, chats and asks for the status; the server's console
// then lists the players and kicks the client. Each run is bounded by
// timeout(1).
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

void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = output.find(text, at);
    EXPECT_NE(found, std::string::npos) << "missing (in order): " << text << "\n--- output:\n" << output;
    if (found == std::string::npos) return;
    at = found + text.size();
  }
}

#endif

TEST(HostCommandPrograms, ClientSettingsChatStatusAndKickBetweenTwoPrograms) {
#ifndef NF_ENGINE_PROGRAM
  GTEST_SKIP() << "no engine program in this build";
#else
  ScratchDir dir("host_cmd_programs");
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  std::string p = std::to_string(port);
  // Once signed on, the client renames itself, picks colours and a rate,
  // talks and asks for the status.
  dir.WriteFile("client/kv1/autoexec.cfg",
                "defer 5 \"name Ranger; color 4 11; rate 500; say hello all; status\"\n");
  std::string command = "cd '" + dir.Path() + "' && ( (sleep 9; echo status; echo 'kick # 1 enough'; sleep 1; "
                        "echo quit) | timeout 17 " + kEngine + " -userdir server -dedicated -port " + p +
                        " +developer 1 +map start > server.txt 2>&1 & sleep 1; timeout 12 " + kEngine +
                        " -userdir client +connect 127.0.0.1:" + p + " < /dev/null > client.txt 2>&1; wait )";
  ASSERT_NE(system(command.c_str()), -1);
  std::string client = dir.ReadFile("client.txt");
  std::string server = dir.ReadFile("server.txt");

  // The server saw the new name and the chat line, and its console lists
  // the player with the address; the player was kicked with the reason.
  ExpectInOrder(server, {"Server spawned.", "entered the game", "changed name to Ranger", "Ranger: hello all",
                         "players:  1 active (", "#1   Ranger", "   127.0.0.1:", "Client \"Ranger\" dropped"});
  // The client's status reply hides the address by default.
  ExpectInOrder(client, {"Connection accepted to 127.0.0.1:" + p, "Ranger: hello all", "host:     ", "map:      start",
                         "players:  1 active (", "#1   Ranger", "   hidden\n", "Kicked by Console: enough"});
  EXPECT_EQ(client.find("127.0.0.1:" + p + " "), std::string::npos);
#endif
}

}  // namespace
