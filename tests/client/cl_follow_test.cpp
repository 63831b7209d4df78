// Following a server's entities: after the sign-on against the Python fake
// server over UDP on loopback, entity frames move an entity and the client's
// world update places it frame by frame. The server sends each frame once
// the client has acknowledged the one before, so that each is read on its
// own however slowly either side runs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include "client_session_support.h"
#include "core/cmd.h"
#include "core/sys.h"
#include "net/upper/net_upper.h"

namespace {

TEST(ClientFollow, EntityFramesMoveTheEntityFrameByFrame) {
  ClientTest_Start();
  for (auto [name, value] : {std::pair{"_cl_name", "Tester"}, {"_cl_color", "0"}, {"_cl_rate", "25000"}})
    if (!Cvar_Lookup(name)) Cvar_Get(name, value, 0, nullptr);
  cls.state = ca_disconnected;
  Cbuf_Clear();
  PythonPeer peer("game_server", {"NF7", "3504", "", "10", "ack"});
  ASSERT_TRUE(peer.Ready());
  CL_BeginConnect(("127.0.0.1:" + std::to_string(peer.Port(0))).c_str());
  std::set<int> seen;  // entity 5's x origins, as received
  for (const double end = Sys_WallClockTime() + kProgramTimeout; Sys_WallClockTime() < end && !peer.Exited();) {
    host_realtime += 0.01;
    NetConn_RunClient();
    Cbuf_RunBuffer();
    cl.previous_time = cl.time;
    CL_SendMove();
    CL_AdvanceWorld();
    if (cls.signon_stage == 4 && cl.entities && cl.entity_count > 5 && cl.entity_active[5])
      seen.insert(static_cast<int>(cl.entities[5].current.origin[0]));
    usleep(1000);
  }
  ASSERT_TRUE(peer.Exited());
  EXPECT_EQ(cls.signon_stage, 4);
  // Loopback loses nothing: every frame's position was seen.
  EXPECT_EQ(seen, (std::set<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(cl.entity_count, 6);
  // The world update drew it between its last two positions.
  EXPECT_GE(cl.entities[5].render.matrix.m[0][3], 90.0f);
  EXPECT_LE(cl.entities[5].render.matrix.m[0][3], 100.0f);
  EXPECT_DOUBLE_EQ(cl.mtime[0], static_cast<double>(10.0f + 10 * 0.05f));
  CL_Disconnect();
  Cbuf_Clear();
}

}  // namespace
