// A Python client over real UDP on loopback against the server running the
// sample start map: the connectionless handshake, the greeting and sign-on
// messages in order, the three sign-on steps, a datagram every frame within
// the protocol's size limit, and clc_move walking, jumping, stepping up and
// falling with the player, seen through the entity origins of the NF7 frames
// the client decodes.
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
#include "net/upper/net_upper.h"
#include "nfmap.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "support/python_peer.h"
#include "support/engine_harness.h"

namespace {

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
  std::string start, end, peak;
};

// Spawns the start map, lets the Python client sign on and walk for the
// given moves at the yaw, holding jump for the first jumpmoves of them,
// runs after_begin once the player has entered the game, and checks the
// sign-on traffic on the way.
Walk SignOnAndWalk(const std::string& name, int walkmoves, int yaw, int jumpmoves, void (*after_begin)() = nullptr,
                   std::string* tempents = nullptr) {
  Walk walk;
  ScratchDir scratch("sv_client_udp_" + name);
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

  PythonPeer peer("game_client",
                  {std::to_string(port), std::to_string(walkmoves), std::to_string(yaw), std::to_string(jumpmoves)});
  EXPECT_TRUE(peer.Ready());
  peer.Go();
  // The host loop's server part, bounded in passes and time.
  double frame = 0.02;
  for (int pass = 0; pass < 3000 && !peer.Exited(); pass++) {
    host_realtime += frame;
    NetConn_RunServer();
    prvm_current = SV_ServerVM();
    sv.frametime = frame;
    SV_Physics();
    if (after_begin && svs.clients[0].begun) {
      after_begin();
      after_begin = nullptr;
    }
    SV_SendClientMessages();
    prvm_current = nullptr;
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
  walk.peak = peer.Field("peak");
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

// Each move starts at info_player_start (128 384, standing at z 24).
struct MoveCase {
  const char* name;
  int walkmoves, yaw, jumpmoves;
  void (*check)(const Point& start, const Point& end, float peak);
};

const MoveCase kMoves[] = {
    {"walk", 30, 0, 0,
     [](const Point& start, const Point& end, float peak) {
       EXPECT_GT(end.x - start.x, 100);  // walked along +x (yaw 0)
       EXPECT_NEAR(end.y, start.y, 2);
       EXPECT_NEAR(end.z, start.z, 2);  // on the floor all the way
       EXPECT_NEAR(peak, start.z, 2);
     }},
    // Holding the button jumps up about 270^2 / (2 * 800) = 45 units and
    // lands back on the floor.
    {"jump", 0, 0, 8,
     [](const Point& start, const Point& end, float peak) {
       EXPECT_GT(peak, start.z + 35);
       EXPECT_LT(peak, start.z + 50);
       EXPECT_NEAR(end.z, start.z, 2);
       EXPECT_NEAR(end.x, start.x, 2);
     }},
    // North onto the dais 16 units up, too high to walk into and low enough
    // to step onto.
    {"step up", 30, 90, 0,
     [](const Point& start, const Point& end, float peak) {
       EXPECT_GT(end.y, 576);
       EXPECT_NEAR(end.z, start.z + 16, 2);
       EXPECT_LT(peak, start.z + 20);  // stepped, not hopped
     }},
    // South off the edge: the pool's floor is 64 lower.
    {"fall", 20, 270, 0,
     [](const Point& start, const Point& end, float peak) {
       EXPECT_LT(end.y, 256);
       EXPECT_LT(end.z, start.z - 30);
       EXPECT_NEAR(peak, start.z, 2);
     }},
};

TEST(ClientUdpTest, PythonClientSignsOnAndMovesOnTheStartMap) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    for (char& ch : name)
      if (ch == ' ') ch = '_';
    Walk walk = SignOnAndWalk(name, c.walkmoves, c.yaw, c.jumpmoves);
    Point start = Parse(walk.start), end = Parse(walk.end);
    EXPECT_NEAR(start.x, 128, 1) << walk.start;  // info_player_start
    EXPECT_NEAR(start.y, 384, 1);
    ASSERT_FALSE(walk.peak.empty());
    c.check(start, end, std::stof(walk.peak));
    if (::testing::Test::HasFailure()) printf("%s: start %s end %s peak %s\n", c.name, walk.start.c_str(),
                                              walk.end.c_str(), walk.peak.c_str());
  }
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
  SignOnAndWalk("tempents", 5, 0, 0, SendTempEntities, &tempents);
  // spark: chars 127, -128, 5 and the count; the 7.9 flash sends nothing.
  EXPECT_EQ(tempents, "51:10,20,30:127,128,5,7 73:1,2,3:0,255,255,255,255 53:4,5,6:255,127,0");
}

}  // namespace
