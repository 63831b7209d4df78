// `map` inside one engine: the host loop spawns the sample game's start map
// (built here by the map builder), its own client joins over the loopback,
// signs on and keeps the server's entities, checked against the server's own
// edicts.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "client/client.h"
#include "core/cmd.h"
#include "host/host.h"
#include "host_test_support.h"
#include "nfmap.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "support/engine_harness.h"

namespace {

// Runs passes until the client has been signed on for some frames (at most
// ten seconds); the frames run after the sign-on.
int RunUntilSignedOn() {
  int firstframe = -1;
  double end = host_realtime + 10;
  for (int pass = 0; pass < 20000 && host_realtime < end; pass++) {
    Host_RunPass();
    if (firstframe < 0 && cls.signon_stage == 4) firstframe = Host_FrameCount;
    if (firstframe >= 0 && Host_FrameCount - firstframe > 20) break;
  }
  return firstframe < 0 ? 0 : Host_FrameCount - firstframe;
}

TEST(HostLocalGame, MapConnectsTheOwnClientWhichFollowsTheServer) {
  std::string progs = ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat");
  ASSERT_FALSE(progs.empty()) << "the sample program was not built";
  NfMapOutput map;
  std::string error;
  ASSERT_TRUE(NfMap_Build(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt"), "start.map.txt",
                          NfMapOptions(), &map, &error)) << error;
  const ScratchDir& dir = HostTest_StartEngine("host_local_game");
  dir.WriteFile("kv1/progs.dat", progs);
  dir.WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\nmap start\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  ASSERT_TRUE(sv.active);
  ASSERT_TRUE(cls.connecting);

  EXPECT_GT(RunUntilSignedOn(), 20);
  ASSERT_EQ(cls.state, ca_connected);
  ASSERT_EQ(cls.signon_stage, 4);
  EXPECT_TRUE(svs.clients[0].active);
  EXPECT_TRUE(svs.clients[0].begun);
  // The client holds the player the server spawned, where the server has it.
  ASSERT_EQ(cl.view_entity, 1);
  ASSERT_GT(cl.entity_count, 1);
  ASSERT_TRUE(cl.entity_active[1]);
  const float* server = SV_EV(svs.clients[0].edict, EF_origin);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(cl.entities[1].current.origin[c], server[c], 0.5f) << c;

  // A new level while playing drops the old connection and joins again.
  Cbuf_AddText("map start\n");
  Cbuf_RunBuffer();
  ASSERT_TRUE(sv.active);
  EXPECT_TRUE(cls.connecting);
  EXPECT_NE(cls.state, ca_connected);
  EXPECT_GT(RunUntilSignedOn(), 20);
  EXPECT_EQ(cls.signon_stage, 4);
  EXPECT_TRUE(svs.clients[0].begun);
}

TEST(HostLocalGame, MapWithoutALevelStartsNoConnection) {
  HostTest_StartEngine("host_local_game");
  Cbuf_AddText("disconnect\nmap nosuch\n");
  Cbuf_RunBuffer();
  EXPECT_FALSE(sv.active);
  EXPECT_FALSE(cls.connecting);
  EXPECT_EQ(cls.state, ca_disconnected);
}

}  // namespace
