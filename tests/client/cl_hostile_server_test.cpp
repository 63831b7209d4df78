// A hostile server over UDP on loopback (the Python fake server): wild
// floats in every field the client turns into integers, and alias bombs in
// stuffed text. The client must stay connected, keep moving and keep its
// frame short.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>
#include "client_session_support.h"
#include "core/console.h"
#include "hud/screen.h"
#include "net/upper/net_upper.h"
#include "video/nfv_playback.h"

namespace {

class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTest_StartPlayer("0");
  }
  void TearDown() override {
    CL_Disconnect();
    cls.connecting = false;
    Cbuf_Clear();
  }
};

// Full client frames (messages, the buffer, the move, the world update with
// prediction) until the fake server is done; calls each() after every frame.
template <typename Each>
void PlayAgainst(PythonPeer& peer, Each each) {
  CL_BeginConnect(("127.0.0.1:" + std::to_string(peer.Port(0))).c_str());
  for (int i = 0; i < 20000 && !peer.Exited(); i++) {
    host_realtime += 0.01;
    NetConn_RunClient();
    Cbuf_RunBuffer();
    cl.previous_time = cl.time;
    cl.current_move.move_forward = 320;
    CL_SendMove();
    CL_AdvanceWorld();
    each();
    usleep(1000);
  }
}

TEST_F(HostileServerTest, WildTimesAnglesAndCoordinatesLeaveTheClientPlaying) {
  PythonPeer peer("hostile_float_server", {});
  ASSERT_TRUE(peer.Ready());
  double wildest = 0;  // the largest clock or view angle seen (NaN sticks)
  PlayAgainst(peer, [&] {
    if (cls.signon_stage == 4) Cmd_RunLine("entities", CmdSource_Console);  // prints the wild origins
    for (double v : {cl.time, cl.mtime[0], cl.mtime[1], cl.current_move.time, double{cl.view_angles[0]},
                     double{cl.view_angles[1]}, double{cl.view_angles[2]}})
      if (!(std::fabs(v) <= wildest)) wildest = std::isnan(v) ? v : std::fabs(v);
  });
  ASSERT_TRUE(peer.Exited());
  EXPECT_LE(wildest, 1000);
  EXPECT_EQ(cls.state, ca_connected);
  EXPECT_EQ(cls.signon_stage, 4);
  // The sane frame after the wild ones is taken as it stands.
  EXPECT_DOUBLE_EQ(cl.mtime[0], 20.0);
  // The client kept sending movement the Python side could decode.
  std::vector<std::string> moves;
  for (const std::string& line : peer.Lines())
    if (line.compare(0, 5, "move ") == 0) moves.push_back(line);
  ASSERT_FALSE(moves.empty());
  DecodedMove last = ClientTest_Move(moves.back());
  EXPECT_EQ(last.forward, 320);
}

TEST_F(HostileServerTest, StuffedAliasBombsEndWithinOneFrameWithOneLine) {
  static int expansions;
  cmd_budget.alias = [](const CommandAlias*) { return ++expansions > 0; };
  for (const char* bomb : {"alias a a; a\n", "alias b \"b;b\"; b\n"}) {
    SCOPED_TRACE(bomb);
    PythonPeer peer("game_server", {"NF7", "3504", bomb});
    ASSERT_TRUE(peer.Ready());
    ConsoleCapture console;
    int most = 0;  // expansions in the busiest frame
    PlayAgainst(peer, [&] {
      if (expansions > most) most = expansions;
      expansions = 0;
    });
    ASSERT_TRUE(peer.Exited());
    std::string text = console.Text();
    const std::string line = "Alias loop in server text: more than 4096 alias expansions in one frame";
    EXPECT_NE(text.find(line), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(text.find("overflow"), std::string::npos);
    EXPECT_LE(most, 4096);
    EXPECT_TRUE(Cbuf_IsEmpty());
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_EQ(cls.signon_stage, 4);
    CL_Disconnect();
    Cbuf_Clear();
  }
  cmd_budget.alias = [](const CommandAlias*) { return true; };
}

// A server stuffing a capture under a name of newlines (strftime's %n), its
// settings and the full-screen video: each command is refused with one line,
// nothing changes (so config.cfg would save none of it) and no capture runs.
TEST_F(HostileServerTest, StuffedCaptureSettingsAndVideoAreRefused) {
  if (!Cvar_Lookup("cl_capturevideo")) SCR_CaptureVideo_RegisterCvars();
  const char* names[] = {"cl_capturevideo_nameformat", "cl_capturevideo_ogg", "cl_capturevideo", "cl_capturevideo_fps"};
  PythonPeer peer("game_server", {"NF7", "3504",
                                  "cl_capturevideo_nameformat %n%s%n; cl_capturevideo_ogg 0; cl_capturevideo 1; "
                                  "seta cl_capturevideo_fps 1000; playvideo intro\n"});
  ASSERT_TRUE(peer.Ready());
  ConsoleCapture console;
  PlayAgainst(peer, [] {});
  ASSERT_TRUE(peer.Exited());
  const std::string text = console.Text();
  for (const char* name : names) {
    EXPECT_NE(text.find(std::string("Refused server command \"") + name + "\"\n"), std::string::npos)
        << name << "\n"
        << text.substr(0, 2000);
    EXPECT_STREQ(Cvar_StringOf(name), Cvar_DefaultOf(name)) << name;
  }
  EXPECT_NE(text.find("Refused server command \"playvideo\"\n"), std::string::npos) << text.substr(0, 2000);
  EXPECT_FALSE(cls.capturevideo.active);
  EXPECT_FALSE(cl_fullscreen_video);
  EXPECT_EQ(cls.state, ca_connected);
}

}  // namespace
