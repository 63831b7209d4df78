// A Python client over real UDP on loopback against the server running the
// sample start map: the connectionless handshake, the greeting and sign-on
// messages in order, the three sign-on steps, a datagram every frame within
// the protocol's size limit, and clc_move walking the player, seen through
// the entity origins of the NF7 frames the client decodes.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "nfmap.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "support/python_peer.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void RunCommand(const char* text) {
  Cbuf_AddText(text);
  Cbuf_AddText("\n");
  Cbuf_RunBuffer();
}

int ServerPort() {
  for (int i = 0; i < sv_numsockets; i++) {
    const NetAddress* a = KTNET_AddressFromSocket(sv_sockets[i]);
    if (a->addresstype == NETADDRESSTYPE_INET4) return a->port;
  }
  return 0;
}

TEST(ClientUdpTest, PythonClientSignsOnAndWalksOnTheStartMap) {
  ScratchDir scratch("sv_client_udp");
  SvHarness_Start();
  Host_RegisterMapCommand();
  Host_RegisterSignonCommands();
  NetConn_Init();
  svs.maxclients_next = svs.maxclients;
  Cvar_SetQuickFloat(&net_port, static_cast<float>(33000 + getpid() % 20000));
  NfMapOutput map;
  std::string error;
  std::string source = ReadAll(std::string(NF_SOURCE_DIR) + "/data/sample/kv1/maps/src/start.map.txt");
  ASSERT_TRUE(NfMap_Build(source, "start.map.txt", NfMapOptions(), &map, &error)) << error;
  scratch.WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  scratch.WriteFile("kv1/progs.dat", ReadAll(SvHarness_SampleProgramPath()));
  RunCommand("sv_protocolname NF7");
  RunCommand("map start");
  ASSERT_TRUE(sv.active);
  int port = ServerPort();
  ASSERT_GT(port, 0);

  const int walkmoves = 30;
  PythonPeer peer("game_client", {std::to_string(port), std::to_string(walkmoves)});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  // The host loop's server part, bounded in passes and time.
  double frame = 0.02;
  for (int pass = 0; pass < 3000 && !peer.Exited(); pass++) {
    host_realtime += frame;
    NetConn_RunServer();
    SV_SelectServerVM();
    sv.frametime = frame;
    SV_Physics();
    SV_SendClientMessages();
    SV_ReleaseServerVM();
    usleep(2000);
  }
  EXPECT_EQ(peer.Field("accepted"), "1");
  std::string reliable = peer.Field("reliable");
  // Greeting, then the sign-on buffer and the spawn reply.
  EXPECT_EQ(reliable.find("print stufftext:cl_serverextension_download 2 serverinfo cdtrack setview signonnum 1"), 0u)
      << reliable;
  EXPECT_NE(reliable.find("signonnum 2"), std::string::npos) << reliable;
  EXPECT_NE(reliable.find("time"), std::string::npos);
  EXPECT_NE(reliable.find("setangle clientdata signonnum 3"), std::string::npos) << reliable;
  EXPECT_EQ(peer.Field("sent"), "prespawn spawn begin");
  std::istringstream protocol(peer.Field("protocol"));
  int wire = 0, models = 0;
  std::string word;
  protocol >> wire >> word >> models;
  EXPECT_EQ(wire, Protocol_WireNumberOf(PROTOCOL_NF7));
  EXPECT_GE(models, 2);  // the world and its submodels
  std::istringstream datagrams(peer.Field("datagrams"));
  int count = 0, biggest = 0;
  datagrams >> count >> word >> biggest;
  EXPECT_GT(count, walkmoves);
  EXPECT_LE(biggest, 1400);
  float sx = 0, sy = 0, sz = 0, ex = 0, ey = 0, ez = 0;
  std::istringstream(peer.Field("start")) >> sx >> sy >> sz;
  std::istringstream(peer.Field("end")) >> ex >> ey >> ez;
  EXPECT_NEAR(sx, 128, 1) << peer.Field("start");  // info_player_start
  EXPECT_NEAR(sy, 384, 1);
  EXPECT_GT(ex - sx, 100) << peer.Field("end");  // walked along +x (yaw 0)
  EXPECT_NEAR(ey, sy, 2);
  EXPECT_NEAR(ez, sz, 2);  // on the floor all the way
  EXPECT_EQ(peer.Field("done"), "");
  if (::testing::Test::HasFailure())
    for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
  EXPECT_TRUE(sv.active);

  Host_ShutdownServer();
  SvHarness_Stop();
  SV_FreeStatsBuffer();
}

}  // namespace
