// Overlay pictures the server shows and hides: the table grows by 16 up to
// its cap of 256 labels, and a server naming 1000 labels over UDP (the
// Python fake server on loopback) leaves the client connected with the
// extra labels dropped and said so in developer text.
#include <gtest/gtest.h>

#include <string>
#include "client_session_support.h"
#include "core/console.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "net/upper/net_upper.h"

namespace {

const OverlayPic* Table() { return static_cast<const OverlayPic*>(cl.shown_pictures); }

TEST(ClOverlayPics, TableGrowsBySixteenAndReusesLabelsAndFreedEntries) {
  ClientTest_Start();
  CL_ResetLevelState();
  for (int i = 0; i < 16; i++) SHOWLMP_Add(std::string("l").append(std::to_string(i)).c_str(), "gfx/a", i, 2 * i);
  EXPECT_EQ(cl.shown_picture_capacity, 16);
  SHOWLMP_Add("l3", "gfx/again", 7, 8);  // the same label is replaced in place
  EXPECT_EQ(cl.shown_picture_capacity, 16);
  EXPECT_STREQ(Table()[3].picture, "gfx/again");
  EXPECT_EQ(Table()[3].x, 7);
  SHOWLMP_Add("l16", "gfx/b", 1, 1);  // the 17th label
  EXPECT_EQ(cl.shown_picture_capacity, 32);
  EXPECT_EQ(cl.shown_picture_count, 17);
  EXPECT_STREQ(Table()[0].label, "l0");  // kept across the growth
  SHOWLMP_Remove("l5");
  EXPECT_FALSE(Table()[5].active);
  SHOWLMP_Add("new", "gfx/c", 0, 0);  // takes the first inactive entry
  EXPECT_STREQ(Table()[5].label, "new");
  SHOWLMP_Add(std::string(40, 'x').c_str(), std::string(200, 'p').c_str(), 0, 0);
  EXPECT_EQ(std::string(Table()[17].label).size(), 31u);
  EXPECT_EQ(std::string(Table()[17].picture).size(), 127u);
}

TEST(ClOverlayPics, AThousandLabelsFromAServerStopAtTheCap) {
  ClientTest_StartPlayer("0");
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  PythonPeer peer("showlmp_server", {"1000", "20"});
  ASSERT_TRUE(peer.Ready());
  CL_BeginConnect(("127.0.0.1:" + std::to_string(peer.Port(0))).c_str());
  for (int i = 0; i < 20000 && !peer.Exited(); i++) {
    host_realtime += 0.01;
    NetConn_RunClient();
    Cbuf_RunBuffer();
    cl.previous_time = cl.time;
    CL_SendMove();
    CL_AdvanceWorld();
    usleep(1000);
  }
  ASSERT_TRUE(peer.Exited());
  EXPECT_EQ(cls.state, ca_connected);
  EXPECT_EQ(cls.signon_stage, 4);
  EXPECT_EQ(cl.shown_picture_capacity, OVERLAY_PIC_LIMIT);
  EXPECT_EQ(cl.shown_picture_count, OVERLAY_PIC_LIMIT);
  EXPECT_STREQ(Table()[255].label, "label0255");
  EXPECT_NE(console.Text().find("\"label0999\" dropped"), std::string::npos);
  Cvar_Set("developer", "0");
  CL_Disconnect();
  Cbuf_Clear();
}

}  // namespace
