// The cross-built (big-endian) programs with peers of the host's byte order
// over UDP on 127.0.0.1, in the default protocol and in NF3: this build's
// dedicated server, run under the emulator, with a Python player
// (tests/support/nfnet.py), and this test process's own client (of this
// build too, on SDL's dummy video driver without sound) on the host's
// dedicated minigl-engine. Both ends check what a player would: the sign-on,
// entity updates while walking and after, the chat line coming back, the
// server's status listing the player, and an orderly quit. Every wait is on
// its event, bounded generously: under the emulator everything is slow.
#include <gtest/gtest.h>
#include <unistd.h>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/sys.h"
#include "host_test_support.h"
#include "net/protocol.h"
#include "render/vid.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"
#include "support/python_peer.h"

namespace {

const std::string kSample = NF_BINARY_DIR "/data/sample";

// A dedicated server program's words: the sample game's start map in the
// protocol, outside deathmatch, so that the player starts on the
// single-player start facing +x.
std::vector<std::string> ServerWords(int port, const char* protocol) {
  return {"-basedir",  kSample, "-userdir",   "server", "-dedicated", "-port", std::to_string(port),
          "+sv_protocolname", protocol, "+deathmatch", "0", "+developer", "1", "+map", "start"};
}

bool WaitForField(const PythonPeer& peer, const std::string& word) {
  for (double end = Sys_DoubleTime() + kProgramTimeout; Sys_DoubleTime() < end; usleep(50000))
    if (peer.Field(word) != "(missing)") return true;
  return false;
}

class PowerPcServer : public ::testing::TestWithParam<const char*> {};

TEST_P(PowerPcServer, APlayerOfTheHostSignsOnWalksChatsAndIsListed) {
  const char* protocol = GetParam();
  ScratchDir dir(std::string("byte_order_server_") + protocol);
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  EngineChild server(NF_ENGINE_PROGRAM, dir.Path(), ServerWords(port, protocol), "server.txt", true);
  ASSERT_TRUE(server.WaitFor("Server spawned.")) << server.Output();
  PythonPeer player("player", {std::to_string(port), protocol, "hello from the host"});
  ASSERT_TRUE(player.Ready());
  player.Go();
  // Signed on, walked, heard its own chat line and ten entity frames after it.
  EXPECT_TRUE(WaitForField(player, "kept"));
  server.Type("status");
  EXPECT_TRUE(server.WaitFor("#1   walker "));
  EXPECT_EQ(server.Quit(), 0);
  EXPECT_TRUE(WaitForField(player, "done"));

  EXPECT_EQ(player.Field("accepted"), "1");
  EXPECT_EQ(player.Field("signon"), "4");
  // At info_player_start, then 64 units or more along +x (yaw 0) on the floor.
  float start[3] = {}, walked[3] = {};
  std::istringstream(player.Field("start")) >> start[0] >> start[1] >> start[2];
  std::istringstream(player.Field("walked")) >> walked[0] >> walked[1] >> walked[2];
  EXPECT_NEAR(start[0], 128, 1) << player.Field("start");
  EXPECT_NEAR(start[1], 384, 1);
  EXPECT_NEAR(start[2], 24, 2);
  EXPECT_GE(walked[0], start[0] + 64) << player.Field("walked");
  EXPECT_NEAR(walked[1], start[1], 1);
  EXPECT_NEAR(walked[2], 24, 1);
  EXPECT_EQ(player.Field("chat"), "\\x01walker: hello from the host");  // with the chat marker
  int walking = 0, chatting = 0, after = 0;
  std::istringstream(player.Field("frames")) >> walking >> chatting >> after;
  EXPECT_GT(walking, 0);
  EXPECT_GE(after, 10);
  EXPECT_EQ(player.Field("bad"), "0");
  EXPECT_EQ(player.Field("disconnected"), "1");

  std::string output = server.Output();
  std::string wire = protocol == std::string("NF7") ? "3504" : "3500";
  for (const std::string& text : std::initializer_list<std::string>{
           "walker entered the game", "walker: hello from the host", "protocol: " + wire + " (" + protocol + ")",
           "players:  1 active", std::string("Client \"walker\" dropped")})
    EXPECT_NE(output.find(text), std::string::npos) << text << "\n--- server:\n" << output;
  if (HasFailure())
    for (const std::string& line : player.Lines()) printf("player: %s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(DefaultAndOlderProtocol, PowerPcServer, ::testing::Values("NF7", "NF3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

const float* ViewOrigin() {
  int view = cl.view_entity;
  if (cls.signon_stage != 4 || view <= 0 || view >= cl.entity_count || !cl.entity_active[view]) return nullptr;
  return cl.entities[view].current.origin;
}

class HostServer : public ::testing::TestWithParam<const char*> {};

TEST_P(HostServer, ThisClientSignsOnWalksChatsAndIsListed) {
  const char* protocol = GetParam();
  const ScratchDir& dir = HostTest_StartEngine("byte_order_client", {"-nosound"});
  dir.WriteFile("kv1/maps/start.bsp", ReadAll(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp"));
  int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  EngineChild server(NF_HOST_ENGINE_PROGRAM, dir.Path(), ServerWords(port, protocol), "server.txt", true);
  ASSERT_TRUE(server.WaitFor("Server spawned.")) << server.Output();

  ConsoleCapture capture;
  Cbuf_AddText(("name ppc\nconnect 127.0.0.1:" + std::to_string(port) + "\n").c_str());
  vid_activewindow = true;
  Host_StartLoop();
  ASSERT_TRUE(HostTest_RunUntil([] { return ViewOrigin() != nullptr; })) << capture.Text();
  EXPECT_EQ(Protocol_WireNumberOf(cls.protocol), Protocol_WireNumberOf(Protocol_LookupByName(protocol)));
  const float start[3] = {ViewOrigin()[0], ViewOrigin()[1], ViewOrigin()[2]};
  EXPECT_NEAR(start[0], 128, 1);  // info_player_start
  EXPECT_NEAR(start[1], 384, 1);

  Cbuf_AddText("+forward\n");
  EXPECT_TRUE(HostTest_RunUntil([&] { return ViewOrigin() && ViewOrigin()[0] >= start[0] + 64; }));
  Cbuf_AddText("-forward\n");
  Host_RunPass();
  ASSERT_NE(ViewOrigin(), nullptr);
  EXPECT_NEAR(ViewOrigin()[1], start[1], 1);
  EXPECT_NEAR(ViewOrigin()[2], 24, 1);
  // Updates keep coming after the walk: another second of server time.
  const double walked = cl.mtime[0];
  EXPECT_TRUE(HostTest_RunUntil([&] { return cl.mtime[0] >= walked + 1; }));

  Cbuf_AddText("say hello from powerpc\n");
  EXPECT_TRUE(HostTest_RunUntil([&] { return capture.Text().find("ppc: hello from powerpc") != std::string::npos; }));
  server.Type("status");
  EXPECT_TRUE(server.WaitFor("#1   ppc "));
  server.Type("quit");
  EXPECT_TRUE(HostTest_RunUntil([] { return cls.state == ca_disconnected; }));
  EXPECT_EQ(server.WaitExit(), 0);

  // Without a window nothing is uploaded, and nothing complains of it.
  EXPECT_EQ(capture.Text().find("Host_Error"), std::string::npos) << capture.Text();
  std::string output = server.Output();
  for (const std::string& text :
       std::initializer_list<std::string>{"ppc entered the game", "ppc: hello from powerpc", "players:  1 active",
                                          std::string("Client \"ppc\" dropped")})
    EXPECT_NE(output.find(text), std::string::npos) << text << "\n--- server:\n" << output;
}

INSTANTIATE_TEST_SUITE_P(DefaultAndOlderProtocol, HostServer, ::testing::Values("NF7", "NF3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
