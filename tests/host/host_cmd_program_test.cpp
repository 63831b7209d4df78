// The game commands between the engine's own client (this test process)
// and a dedicated server program on the built sample game, over UDP on
// 127.0.0.1: once in the game the client changes its settings, chats and
// asks for the status; the server's console then lists the players and
// kicks the client. Every wait is on its event.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "host_test_support.h"
#include "render/vid.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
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

TEST(HostCommandPrograms, ClientSettingsChatStatusAndKickAgainstADedicatedServerProgram) {
#ifndef NF_ENGINE_PROGRAM
  GTEST_SKIP() << "no engine program in this build";
#else
  const ScratchDir& dir = HostTest_StartEngine("host_cmd_programs", {"-nosound"});
  dir.WriteFile("kv1/maps/start.bsp", ReadAll(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp"));
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  std::string p = std::to_string(port);
  EngineChild server(NF_ENGINE_PROGRAM, dir.Path(),
                     {"-basedir", NF_BINARY_DIR "/data/sample", "-userdir", "server", "-dedicated", "-port", p,
                      "+developer", "1", "+map", "start"},
                     "server.txt", true);
  ASSERT_TRUE(server.WaitFor("Server spawned.")) << server.Output();

  ConsoleCapture capture;
  Cbuf_AddText(("connect 127.0.0.1:" + p + "\n").c_str());
  vid_activewindow = true;
  Host_StartLoop();
  ASSERT_TRUE(HostTest_RunUntil([] { return cls.signon_stage == 4; })) << capture.Text();
  // Once signed on, the client renames itself, picks colours and a rate,
  // talks and asks for the status.
  Cbuf_AddText("name Ranger; color 4 11; rate 500; say hello all; status\n");
  EXPECT_TRUE(HostTest_RunUntil([&] { return capture.Text().find("#1   Ranger") != std::string::npos; }))
      << capture.Text();
  server.Type("status");
  EXPECT_TRUE(server.WaitFor("#1   Ranger"));
  server.Type("kick # 1 enough");
  EXPECT_TRUE(HostTest_RunUntil([] { return cls.state == ca_disconnected; }));
  EXPECT_EQ(server.Quit(), 0);
  std::string client = capture.Text();

  // The server saw the new name and the chat line, and its console lists
  // the player with the address; the player was kicked with the reason.
  ExpectInOrder(server.Output(), {"Server spawned.", "entered the game", "changed name to Ranger", "Ranger: hello all",
                                  "players:  1 active (", "#1   Ranger", "   127.0.0.1:", "Client \"Ranger\" dropped"});
  // The client's status reply hides the address by default.
  ExpectInOrder(client, {"Connection accepted to 127.0.0.1:" + p, "Ranger: hello all", "host:     ", "map:      start",
                         "players:  1 active (", "#1   Ranger", "   hidden\n", "Kicked by Console: enough"});
  EXPECT_EQ(client.find("127.0.0.1:" + p + " "), std::string::npos);
#endif
}

}  // namespace
