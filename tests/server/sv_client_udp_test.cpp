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

struct Walk {
  std::string start, end;
};

// Spawns the start map, lets the Python client sign on and walk for the
// given moves at the yaw, and checks the sign-on traffic on the way.
Walk SignOnAndWalk(int walkmoves, int yaw, void (*after_begin)() = nullptr, std::string* tempents = nullptr) {
  Walk walk;
  ScratchDir scratch("sv_client_udp_" + std::to_string(yaw));
  SvHarness_Start();
  Host_RegisterMapCommand();
  Host_RegisterSignonCommands();
  NetConn_Init();
  svs.maxclients_next = svs.maxclients;
  Cvar_SetQuickFloat(&net_port, static_cast<float>(33000 + getpid() % 20000));
  NfMapOutput map;
  std::string error;
  std::string source = ReadAll(std::string(NF_SOURCE_DIR) + "/data/sample/kv1/maps/src/start.map.txt");
  EXPECT_TRUE(NfMap_Build(source, "start.map.txt", NfMapOptions(), &map, &error)) << error;
  scratch.WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  scratch.WriteFile("kv1/progs.dat", ReadAll(SvHarness_SampleProgramPath()));
  RunCommand("sv_protocolname NF7");
  RunCommand("map start");
  EXPECT_TRUE(sv.active);
  int port = ServerPort();
  EXPECT_GT(port, 0);

  PythonPeer peer("game_client", {std::to_string(port), std::to_string(walkmoves), std::to_string(yaw)});
  EXPECT_TRUE(peer.Ready());
  peer.Go();
  // The host loop's server part, bounded in passes and time.
  double frame = 0.02;
  for (int pass = 0; pass < 3000 && !peer.Exited(); pass++) {
    host_realtime += frame;
    NetConn_RunServer();
    SV_SelectServerVM();
    sv.frametime = frame;
    SV_Physics();
    if (after_begin && svs.clients[0].begun) {
      after_begin();
      after_begin = nullptr;
    }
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
  if (tempents) *tempents = peer.Field("tempents");
  walk.start = peer.Field("start");
  walk.end = peer.Field("end");
  EXPECT_EQ(peer.Field("done"), "");
  if (::testing::Test::HasFailure())
    for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
  EXPECT_TRUE(sv.active);

  Host_ShutdownServer();
  SvHarness_Stop();
  SV_FreeStatsBuffer();
  return walk;
}

struct Point {
  float x = 0, y = 0, z = 0;
};
Point Parse(const std::string& text) {
  Point p;
  std::istringstream(text) >> p.x >> p.y >> p.z;
  return p;
}

TEST(ClientUdpTest, PythonClientSignsOnAndWalksAlongTheHall) {
  Walk walk = SignOnAndWalk(30, 0);
  Point start = Parse(walk.start), end = Parse(walk.end);
  EXPECT_NEAR(start.x, 128, 1) << walk.start;  // info_player_start
  EXPECT_NEAR(start.y, 384, 1);
  EXPECT_GT(end.x - start.x, 100) << walk.end;  // walked along +x (yaw 0)
  EXPECT_NEAR(end.y, start.y, 2);
  EXPECT_NEAR(end.z, start.z, 2);  // on the floor all the way
}

TEST(ClientUdpTest, WalkingOffTheEdgeFallsIntoThePool) {
  Walk walk = SignOnAndWalk(20, 270);  // toward -y: the pool's floor is 64 lower
  Point start = Parse(walk.start), end = Parse(walk.end);
  EXPECT_LT(end.y, 256) << walk.end;
  EXPECT_LT(end.z, start.z - 30) << walk.end;
}

// The program's temporary entities as the client decodes them.
void SendTempEntities() {
  VmWord* g = prvm_current->globals;
  auto vec = [g](int n, float x, float y, float z) {
    g[PRVM_ParmOffset(n)].f = x, g[PRVM_ParmOffset(n) + 1].f = y, g[PRVM_ParmOffset(n) + 2].f = z;
  };
  vec(0, 10, 20, 30);
  vec(1, 300, -300, 5);
  g[PRVM_ParmOffset(2)].f = 7;
  prvm_current->argc = 3;
  VM_SV_te_spark();
  for (float radius : {8.0f, 7.9f}) {
    vec(0, 1, 2, 3);
    g[PRVM_ParmOffset(1)].f = radius;
    g[PRVM_ParmOffset(2)].f = 1;
    vec(3, 1, 1, 1);
    prvm_current->argc = 4;
    VM_SV_te_customflash();
  }
  vec(0, 4, 5, 6);
  vec(1, 1, 0.5f, -1);
  prvm_current->argc = 2;
  VM_SV_te_explosionrgb();
}

TEST(ClientUdpTest, TemporaryEntitiesReachThePythonClient) {
  std::string tempents;
  SignOnAndWalk(5, 0, SendTempEntities, &tempents);
  // spark: chars 127, -128, 5 and the count; the 7.9 flash sends nothing.
  EXPECT_EQ(tempents, "51:10,20,30:127,128,5,7 73:1,2,3:0,255,255,255,255 53:4,5,6:255,127,0");
}

}  // namespace
