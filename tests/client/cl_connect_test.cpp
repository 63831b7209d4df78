// The connection lifecycle: starting an attempt, the good-bye on
// disconnect, the user-info keys and what they forward, and the connect and
// reconnect commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "client_session_support.h"
#include "core/console.h"
#include "core/info.h"
#include "menu/menu.h"
#include "model/model.h"
#include "render/render.h"

namespace {

// Drives the client's connection code through direct calls and console command lines, then checks
// the global client state, the printed text and the bytes sent or queued. Each test starts
// disconnected with empty user info; those that need a connection open a UdpSink and pass it to
// ClientTest_Connect. Queued empties the reliable stream as it reads, so a second call returns
// only newer commands. Several tests walk through successive states of one connection, so the
// order of their steps matters.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTest_Start();
    cls.state = ca_disconnected;
    cls.connecting = false;
    cls.playing_demo = false;
    // The reconnect test expects no known server at first, which needs the "*ip" key of an earlier
    // test to be gone.
    memset(cls.user_info, 0, sizeof(cls.user_info));
  }
  void TearDown() override {
    ClientTest_Disconnect();
    cls.connecting = false;
    cls.playing_demo = false;
  }
  // The string commands queued on the connection's reliable stream.
  static std::vector<std::string> Queued() {
    // Copied out before the reset below empties the buffer. A connection must exist, as the
    // pointer is not checked.
    std::string bytes(reinterpret_cast<char*>(cls.connection->message.data),
                      static_cast<size_t>(cls.connection->message.cursize));
    SZ_Reset(&cls.connection->message);
    // The decoder is told NF5 even when a test has switched to MW; the string commands checked
    // here read the same in both.
    return bytes.empty() ? std::vector<std::string>{} : ClientTest_Decode("NF5", {bytes});
  }
  static std::string Run(const char* line) {
    ConsoleCapture capture;
    Cmd_RunLine(line, CmdSource_Console);
    return capture.Text();
  }
};

TEST_F(ConnectTest, DisconnectSaysGoodbyeThreeTimesInTheProtocolsForm) {
  struct Case {
    ProtocolVersion protocol;
    size_t header;  // MW packets carry the port key after the sequences
    // Built with an explicit length so that the final zero of the MW form counts: one byte of 4,
    // four letters and the zero make 6. The literal is split after \x04 because the d of "drop"
    // would otherwise be read as another hex digit.
    std::string goodbye;
  } cases[] = {{PROTOCOL_NF5, 0, std::string("\x02", 1)}, {PROTOCOL_MW, 2, std::string("\x04" "drop\0", 6)}};
  for (const Case& c : cases) {
    // A fresh sink for each protocol keeps the packet count of 3 from including the previous case.
    UdpSink sink;
    ClientTest_Connect(sink, c.protocol, 3);
    CL_Disconnect();
    std::vector<std::string> packets = sink.Take();
    ASSERT_EQ(packets.size(), 3u) << c.protocol;
    for (const std::string& p : packets) EXPECT_EQ(p.substr(c.header), c.goodbye);
    EXPECT_EQ(cls.connection, nullptr);
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cls.signon_stage, 0);
  }
  // Demo playback ends without a word to anyone.
  cls.playing_demo = true;
  cls.state = ca_connected;
  cls.signon_stage = 4;
  // The loop above left cls.connection null, so this call has to reset the state without a
  // connection to use.
  CL_Disconnect();
  EXPECT_FALSE(cls.playing_demo);
  EXPECT_EQ(cls.state, ca_disconnected);
  EXPECT_EQ(cls.signon_stage, 0);
}

// The rows run in order on one user info string, so accepted keys stay for later rows. "RATE" is
// stored and forwarded in lower case as rate, while "topcolor" is stored but not sent.
TEST_F(ConnectTest, UserInfoKeysAreCheckedAndOnlySomeAreForwarded) {
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF5);
  struct Case {
    const char* key;
    const char* value;
    // What the caller permits: star lets keys beginning with * through, model lets pmodel through
    // in any case, and quiet drops the message of a refusal.
    bool star, model, quiet;
    const char* printed;
    const char* sent;  // "" for nothing
  } cases[] = {
      {"name", "Ranger", false, false, false, "", "stringcmd name \"Ranger\""},
      {"RATE", "9000", false, false, false, "", "stringcmd rate \"9000\""},
      {"topcolor", "3", false, false, false, "", ""},
      {"team", "red", false, false, false, "", ""},
      {"*ver", "x", false, false, false, "Can't setinfo \"*ver\" \"x\"\n", ""},
      {"*ver", "y", true, false, false, "", ""},
      {"PModel", "1", false, false, false, "Can't setinfo \"PModel\" \"1\"\n", ""},
      {"pmodel", "2", false, true, false, "", ""},
      {"note", "say \"hi\"", true, true, false, "Can't setinfo \"note\" \"say \"hi\"\"\n", ""},
      {"two words", "v", true, true, false, "Can't setinfo \"two words\" \"v\"\n", ""},
      {"note", "line\nbreak", true, true, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // The raw bytes are kept, so a refused key must leave the buffer untouched, not merely give
    // the same value.
    char before[1280];
    memcpy(before, cls.user_info, sizeof(before));
    ConsoleCapture capture;
    CL_SetUserInfo(c.key, c.value, true, c.star, c.model, c.quiet);
    EXPECT_EQ(capture.Text(), c.printed);
    // A quiet refusal prints nothing, so quiet itself counts as refused here. A new row with quiet
    // set and a valid value would need another rule.
    bool refused = c.printed[0] || c.quiet;
    char value[256];
    InfoString_GetValue(cls.user_info, c.key, value, sizeof(value));
    if (refused)
      EXPECT_EQ(memcmp(before, cls.user_info, sizeof(before)), 0);
    else
      EXPECT_STREQ(value, c.value);
    std::vector<std::string> sent = Queued();
    EXPECT_EQ(sent, c.sent[0] ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
  }
  // MW forwards every key as setinfo.
  cls.protocol = PROTOCOL_MW;
  // The same key that NF5 kept to itself two dozen lines up is now forwarded, with only the
  // protocol changed.
  CL_SetUserInfo("topcolor", "4", true, false, false, false);
  EXPECT_EQ(Queued(), std::vector<std::string>{"stringcmd setinfo \"topcolor\" \"4\""});
}

TEST_F(ConnectTest, AnAttemptStartsOnlyWithAnAddressAndASocket) {
  ConsoleCapture capture;
  // An empty address ends in the missing socket message, which the loop below requires to be
  // absent for bad names and ports.
  CL_BeginConnect("");
  EXPECT_FALSE(cls.connecting);
  EXPECT_NE(capture.Text().find("Unable to find a suitable network socket to connect to server.\n"), std::string::npos);
  EXPECT_STREQ(m_return_reason, "No network");

  // An address that names nothing says why, and no attempt starts.
  struct Case {
    const char* address;
    const char* printed;
    const char* reason;
  } refused[] = {
      {"nosuchhost.invalid", "Could not resolve \"nosuchhost.invalid\": no such host name.\n", "Unknown host"},
      {"nosuchhost.invalid:26000", "Could not resolve \"nosuchhost.invalid:26000\": no such host name.\n",
       "Unknown host"},
      {"127.0.0.1:65536", "Bad port in \"127.0.0.1:65536\": ports run from 1 to 65535.\n", "Bad port"},
      {"127.0.0.1:-4", "Bad port in \"127.0.0.1:-4\": ports run from 1 to 65535.\n", "Bad port"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.address);
    // Without this the socket message of the first attempt would still be in the text and fail the
    // check below.
    capture.Clear();
    CL_BeginConnect(c.address);
    EXPECT_FALSE(cls.connecting);
    EXPECT_NE(capture.Text().find(c.printed), std::string::npos) << capture.Text();
    EXPECT_EQ(capture.Text().find("network socket"), std::string::npos) << capture.Text();
    EXPECT_STREQ(m_return_reason, c.reason);
  }

  // Set to something other than -1 so that the reset by a started attempt shows.
  cls.demo_number = 2;
  CL_BeginConnect("127.0.0.1");
  EXPECT_TRUE(cls.connecting);
  EXPECT_EQ(cls.connect_tries_left, 3);
  EXPECT_EQ(cls.connect_next_send, 0);
  // The address had no port, so the default was filled in.
  EXPECT_EQ(cls.connect_address.port, 26000);
  EXPECT_EQ(cls.demo_number, -1);
  EXPECT_STREQ(m_return_reason, "Trying to connect...");

  // A dedicated server has no client to connect.
  cls.connecting = false;
  // The flag was cleared first, otherwise the attempt above would leave it true and hide the
  // result.
  cls.state = ca_dedicated;
  CL_BeginConnect("127.0.0.1:26001");
  EXPECT_FALSE(cls.connecting);
  cls.state = ca_disconnected;
}

TEST_F(ConnectTest, ConnectClearsAPasswordThatWouldTravelInTheClear) {
  EXPECT_EQ(Run("connect"), "connect <serveraddress> : connect to a multiplayer game\n");
  Cvar_Set("rcon_secure", "2");
  Cvar_Set("rcon_password", "sesame");
  Run("connect 127.0.0.1:26002");
  EXPECT_TRUE(cls.connecting);
  EXPECT_EQ(cls.connect_address.port, 26002);
  EXPECT_STREQ(Cvar_StringOf("rcon_password"), "sesame");
  Cvar_Set("rcon_secure", "0");
  // Set again so that the clearing is seen on a known value; the two attempts differ only in
  // rcon_secure and the port.
  Cvar_Set("rcon_password", "sesame");
  Run("connect 127.0.0.1:26003");
  EXPECT_STREQ(Cvar_StringOf("rcon_password"), "");
  // Neither SetUp nor TearDown here touches console variables, so the value is put back by hand.
  Cvar_Set("rcon_secure", "2");
}

TEST_F(ConnectTest, ReconnectJoinsTheLastServerOrWaitsForTheSignOnAgain) {
  EXPECT_EQ(Run("reconnect"), "Reconnect to what server?  (you have not connected to a server yet)\n");
  // The last server is remembered under this key of the user info, and reconnect reads its address
  // from there.
  InfoString_SetValue(cls.user_info, sizeof(cls.user_info), "*ip", "127.0.0.1:26004");
  Run("reconnect");
  EXPECT_TRUE(cls.connecting);
  EXPECT_EQ(cls.connect_address.port, 26004);

  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF5, 0);
  EXPECT_EQ(Run("reconnect"), "reconnect: no signon, ignoring reconnect\n");
  cls.signon_stage = 3;
  // An extra argument only prints the usage and must leave the stage at 3; the plain command after
  // it drops the stage to 0.
  EXPECT_EQ(Run("reconnect now"), "reconnect : wait for signon messages again\n");
  EXPECT_EQ(cls.signon_stage, 3);
  EXPECT_EQ(Run("reconnect"), "");
  EXPECT_EQ(cls.signon_stage, 0);

  cls.protocol = PROTOCOL_MW;
  cls.signon_stage = 2;
  EXPECT_EQ(Run("reconnect"), "reconnecting...\n");
  // Nothing has read the stream since ClientTest_Connect, so the exact match also requires the NF5
  // steps above to have left no command in it.
  EXPECT_EQ(Queued(), std::vector<std::string>{"stringcmd new"});
}

TEST_F(ConnectTest, ModelIndexListShowsEveryOtherIndex) {
  memset(cl.model_table, 0, sizeof(cl.model_table));
  memset(cl.vm_model_table, 0, sizeof(cl.vm_model_table));
  cl.model_table[2] = Mod_ForName("progs/even.mdl", nullptr);
  cl.model_table[3] = Mod_ForName("progs/odd.mdl", nullptr);
  // Slot n of this table is listed as -(n + 1), so slot 1 shows as -2. With the list going in
  // steps of two, -2 and 2 appear and 3 is passed over.
  cl.vm_model_table[1] = Mod_ForName("progs/program.mdl", nullptr);  // index -2
  EXPECT_EQ(Run("cl_modelindexlist"), std::string(" ID: Name                           Type     Triangles\n") +
                                          " -2: progs/program.mdl              --no local model found--      \n" +
                                          "  2: progs/even.mdl                 --no local model found--      \n");
  // The tables are global, so the entries are removed before another test can see them.
  memset(cl.model_table, 0, sizeof(cl.model_table));
  memset(cl.vm_model_table, 0, sizeof(cl.vm_model_table));
}

TEST_F(ConnectTest, TimeRefreshTurnsTheViewOnceAroundAndReportsTheRate) {
  Matrix4_CreateTranslate(&r_view.view.matrix, 10, 20, 30);
  r_view.allow_screen_updates = true;
  std::string text = Run("timerefresh");
  double seconds = -1, fps = -1;
  ASSERT_EQ(sscanf(text.c_str(), "%lf seconds (%lf fps)\n", &seconds, &fps), 2) << text;
  // Zero is allowed, since the whole turn may take less time than the clock can show.
  EXPECT_GE(seconds, 0);
  // the last of the 128 steps, at the same origin
  EXPECT_FLOAT_EQ(r_view.view.matrix.m[0][3], 10);
  EXPECT_FLOAT_EQ(r_view.view.matrix.m[2][3], 30);
  // The last step is 127 of 128, about 357.2 degrees, whose sine is about -0.049. The starting
  // matrix has 0 here, so the check also shows that the view really turned.
  EXPECT_NEAR(r_view.view.matrix.m[1][0], std::sin(127 * 2 * M_PI / 128), 1e-5);
  EXPECT_TRUE(r_view.allow_screen_updates);
}

}  // namespace
