// Joining a level: the whole sign-on against a Python fake server over UDP
// on loopback (string commands, stage replies, decoded move packets and the
// server's stuffed text kept to its rights), and the server info message's
// checks on its own; loading on a scratch game directory, where a world
// model that cannot be had ends the visit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "client_session_support.h"
#include "core/console.h"
#include "core/msg.h"
#include "fs/fs_test_support.h"
#include "net/upper/net_upper.h"
#include "nfmap.h"

namespace {

class SignonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTest_StartPlayer("52");
  }
  void TearDown() override {
    ClientTest_Disconnect();
    cls.connecting = false;
    Cbuf_Clear();
  }
};

// Runs the client frame by frame until the fake server is done.
void PlayAgainst(PythonPeer& peer) {
  CL_BeginConnect(("127.0.0.1:" + std::to_string(peer.Port(0))).c_str());
  for (int i = 0; i < 20000 && !peer.Exited(); i++) {
    host_realtime += 0.01;
    NetConn_RunClient();
    Cbuf_RunBuffer();
    cl.previous_time = cl.time;
    cl.time += 0.01;
    cl.last_received_message = static_cast<float>(host_realtime);
    cl.view_angles[1] = 45;
    cl.current_move.move_forward = 320;
    in_jump.state = 1;
    CL_SendMove();
    usleep(1000);
  }
}

std::vector<std::string> LinesStarting(PythonPeer& peer, const std::string& word) {
  std::vector<std::string> out;
  for (const std::string& line : peer.Lines())
    if (line.compare(0, word.size(), word) == 0) out.push_back(line);
  return out;
}

TEST_F(SignonTest, AFakeServerSeesTheSignOnRepliesAndDecodesTheMoves) {
  struct Case {
    const char* protocol;
    const char* wire;
    double angle_step;
  } cases[] = {{"NF7", "3504", 360.0 / 65536}, {"MORVONF", "15", 360.0 / 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    PythonPeer peer("game_server", {c.protocol, c.wire});
    ASSERT_TRUE(peer.Ready());
    PlayAgainst(peer);
    ASSERT_TRUE(peer.Exited());
    EXPECT_EQ(LinesStarting(peer, "stringcmd"),
              (std::vector<std::string>{"stringcmd name \"Tester\"", "stringcmd color 3 4", "stringcmd rate 25000",
                                        "stringcmd prespawn", "stringcmd spawn", "stringcmd begin"}));
    EXPECT_EQ(LinesStarting(peer, "missing"), std::vector<std::string>{});
    std::vector<std::string> moves = LinesStarting(peer, "move");
    ASSERT_FALSE(moves.empty());
    DecodedMove last = ClientTest_Move(moves.back());
    EXPECT_EQ(last.forward, 320);
    EXPECT_EQ(last.buttons & 2, 2);
    EXPECT_LE(std::abs(last.angles[1] - 45), c.angle_step);
    EXPECT_EQ(cls.signon_stage, 4);
    EXPECT_STREQ(cl.level_name, "start");
    CL_Disconnect();
  }
}

TEST_F(SignonTest, StuffedTextRunsWithTheServersRightsOnly) {
  Cvar_Set("log_file", "");
  Cvar_Set("cl_netfps", "72");
  PythonPeer peer("game_server", {"NF5", "3502",
                                  "cl_netfps 60\nlog_file autoexec.cfg\ncondump autoexec.cfg\n"
                                  "alias a \"condump x\"\na\n"});
  ASSERT_TRUE(peer.Ready());
  ConsoleCapture capture;
  PlayAgainst(peer);
  std::string text = capture.Text();
  EXPECT_NE(text.find("Refused server command \"log_file\"\n"), std::string::npos);
  size_t first = text.find("Refused server command \"condump\"\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("Refused server command \"condump\"\n", first + 1), std::string::npos);  // through the alias
  EXPECT_STREQ(Cvar_StringOf("log_file"), "");
  EXPECT_STREQ(Cvar_StringOf("cl_netfps"), "60");  // an ordinary variable still works
  EXPECT_NE(LinesStarting(peer, "stringcmd begin"), std::vector<std::string>{});  // and so does the sign-on
  // The player's alias keeps the server's rights when the player runs it.
  capture.Clear();
  Cmd_RunLine("a", CmdSource_Console);
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "Refused server command \"condump\"\n");
  Cmd_RunLine("unalias a", CmdSource_Console);
  Cvar_Set("cl_netfps", "72");
  CL_Disconnect();
}

// A server info message of the engine's own protocols.
std::string ServerInfo(int wire, int maxclients, const std::vector<std::string>& models,
                       const std::vector<std::string>& sounds) {
  std::string m;
  m += static_cast<char>(11);
  for (int i = 0; i < 4; i++) m += static_cast<char>((wire >> (8 * i)) & 255);
  m += static_cast<char>(maxclients);
  m += '\0';
  m += std::string("start") + '\0';
  for (const std::string& name : models) m += name + '\0';
  m += '\0';
  for (const std::string& name : sounds) m += name + '\0';
  m += '\0';
  return m;
}

// Parses the message's body (after its type byte) as the parser would.
std::string ParseServerInfo(const std::string& message, bool* abandoned) {
  static unsigned char data[70000];
  memcpy(data, message.data() + 1, message.size() - 1);
  SizeBuffer kept = net_message;
  net_message.data = data;
  net_message.cursize = static_cast<int>(message.size() - 1);
  net_message.maxsize = sizeof(data);
  Msg_StartReading();
  ConsoleCapture capture;
  CL_ParseServerInfo();
  *abandoned = msg_read.badread != 0;
  net_message = kept;
  return capture.Text();
}

TEST_F(SignonTest, ServerInfoRefusesBadFieldsAndUnsafeNamesBeforeAnythingIsOpened) {
  struct Case {
    std::string message;
    const char* error;
  } cases[] = {
      {ServerInfo(1234, 8, {}, {}), "CL_ParseServerInfo: Server is unrecognized protocol number (1234)"},
      {ServerInfo(3504, 0, {}, {}), "Bad maxclients (0) from server"},
      {ServerInfo(3504, 8, {std::string(128, 'm')}, {}), "Server sent a precache name of 128 characters (max 127)"},
      {ServerInfo(3504, 8, {"maps/start.bsp", "../../autoexec.cfg"}, {}),
       "Server sent an unsafe precache name \"../../autoexec.cfg\""},
      {ServerInfo(3504, 8, {"maps/start.bsp"}, {"/etc/passwd"}), "Server sent an unsafe precache name \"/etc/passwd\""},
      {ServerInfo(3504, 8, {"maps/start.bsp"}, {"SYS:s/startup"}),
       "Server sent an unsafe precache name \"SYS:s/startup\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    bool abandoned = false;
    std::string text = ParseServerInfo(c.message, &abandoned);
    EXPECT_TRUE(abandoned);
    EXPECT_NE(text.find(std::string("Host_Error: ") + c.error + "\n"), std::string::npos) << text;
  }
  // Cut short inside the model list: abandoned, nothing past the end.
  std::string whole = ServerInfo(3504, 8, {"maps/start.bsp"}, {});
  bool abandoned = false;
  ParseServerInfo(whole.substr(0, whole.size() - 6), &abandoned);
  EXPECT_TRUE(abandoned);
}

TEST_F(SignonTest, ServerInfoFillsTheListsAndLoadingStartsOncePerLevel) {
  bool abandoned = true;
  std::string text =
      ParseServerInfo(ServerInfo(3504, 8, {"maps/start.bsp", "progs/player.mdl", "*1"}, {"misc/hit.wav"}), &abandoned);
  EXPECT_FALSE(abandoned);
  // the banner; the console shows the level name after byte 2 in its other colour
  EXPECT_NE(text.find("\n<===================================>\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("start\n"), std::string::npos);
  EXPECT_EQ(cls.protocol, PROTOCOL_NF7);
  EXPECT_EQ(cl.maxclients, 8);
  EXPECT_STREQ(cl.model_names[3], "*1");
  EXPECT_STREQ(cl.sound_names[1], "misc/hit.wav");
  EXPECT_EQ(cl.loadmodel_total, 4);
  EXPECT_EQ(cl.loadsound_total, 2);

  // No models at all: loading still ends with "prespawn", once.
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF5, 1);
  ParseServerInfo(ServerInfo(3502, 8, {}, {}), &abandoned);
  EXPECT_EQ(cl.loadmodel_total, 1);
  ConsoleCapture capture;
  Cmd_RunLine("cl_begindownloads", CmdSource_Console);
  Cmd_RunLine("cl_begindownloads", CmdSource_Console);
  EXPECT_NE(capture.Text().find("cl_begindownloads is only valid once per match\n"), std::string::npos);
  std::string queued(reinterpret_cast<char*>(cls.connection->message.data),
                     static_cast<size_t>(cls.connection->message.cursize));
  EXPECT_EQ(ClientTest_Decode("NF5", {queued}), std::vector<std::string>{"stringcmd prespawn"});
}

// The loading steps on a scratch game directory that holds the sample
// game's start map, built by the map builder; nothing else is there.
class SignonLoadingTest : public SignonTest {
 protected:
  void SetUp() override {
    SignonTest::SetUp();
    NfMapOutput map;
    std::string error;
    ASSERT_TRUE(NfMap_Build(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt"), "start.map.txt",
                            NfMapOptions(), &map, &error))
        << error;
    scratch = std::make_unique<ScratchDir>("cl_signon_loading");
    scratch->WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
    FsTestStart({"-nohome"});
    ClientTest_Connect(sink, PROTOCOL_NF5, 1);
  }
  void TearDown() override {
    SignonTest::TearDown();
    scratch.reset();
  }
  // The client messages queued on the connection since the last call.
  std::vector<std::string> Queued() {
    if (!cls.connection) return {};
    std::string bytes(reinterpret_cast<char*>(cls.connection->message.data),
                      static_cast<size_t>(cls.connection->message.cursize));
    SZ_Reset(&cls.connection->message);
    return bytes.empty() ? std::vector<std::string>{} : ClientTest_Decode("NF5", {bytes});
  }
  std::unique_ptr<ScratchDir> scratch;
  UdpSink sink;
};

TEST_F(SignonLoadingTest, MissingModelsAreAskedForOneAtATimeWhenTheServerCanSendThem) {
  bool abandoned = true;
  std::string info = ServerInfo(3502, 8, {"maps/start.bsp", "progs/nothing.mdl", "*1"}, {});
  ParseServerInfo(info, &abandoned);
  ASSERT_FALSE(abandoned);
  Cvar_Set("cl_serverextension_download", "1");  // as the server would stuff it
  ConsoleCapture capture;
  CL_BeginDownloads(false);
  EXPECT_NE(capture.Text().find("Model progs/nothing.mdl not found\n"), std::string::npos) << capture.Text();
  // The world is ready first, so "prespawn" goes before the download.
  EXPECT_EQ(Queued(), (std::vector<std::string>{"stringcmd prespawn", "stringcmd download progs/nothing.mdl"}));
  // The server cannot send it: loading goes on without it.
  CL_ContinueDownloads(true);
  EXPECT_EQ(Queued(), std::vector<std::string>{});  // "prespawn" went once
  EXPECT_EQ(cls.state, ca_connected);
  ASSERT_NE(cl.model_table[3], nullptr);
  ASSERT_NE(cl.model_table[3]->parent, nullptr);
  EXPECT_STREQ(cl.model_table[3]->parent->name, "maps/start.bsp");
  ASSERT_NE(cl.model_table[2], nullptr);
  EXPECT_EQ(cl.model_table[2]->parent, nullptr);

  // Without downloads, everything missing is named and loading still ends.
  ParseServerInfo(info, &abandoned);
  Cvar_Set("cl_serverextension_download", "0");
  capture.Clear();
  CL_BeginDownloads(false);
  EXPECT_NE(capture.Text().find("Model progs/nothing.mdl not found\n"), std::string::npos);
  EXPECT_EQ(Queued(), std::vector<std::string>{"stringcmd prespawn"});
}

// A level whose world cannot be had, whether the server could not send it
// or cannot send files at all: the client leaves (telling the server) and
// never asks to spawn.
TEST_F(SignonLoadingTest, AWorldModelThatCannotBeHadDisconnects) {
  for (const char* download : {"1", "0"}) {
    SCOPED_TRACE(download);
    if (!cls.connection) ClientTest_Connect(sink, PROTOCOL_NF5, 1);
    sink.Take();
    bool abandoned = true;
    ParseServerInfo(ServerInfo(3502, 8, {"maps/nowhere.bsp", "progs/nothing.mdl"}, {}), &abandoned);
    ASSERT_FALSE(abandoned);
    Cvar_Set("cl_serverextension_download", download);
    ConsoleCapture capture;
    CL_BeginDownloads(false);
    EXPECT_NE(capture.Text().find("Map maps/nowhere.bsp not found\n"), std::string::npos);
    if (download[0] == '1') {
      EXPECT_EQ(Queued(), std::vector<std::string>{"stringcmd download maps/nowhere.bsp"});
      CL_ContinueDownloads(true);
    }
    EXPECT_NE(capture.Text().find("Map maps/nowhere.bsp could not be found or downloaded\n"), std::string::npos)
        << capture.Text();
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cls.connection, nullptr);
    std::vector<std::string> sent = ClientTest_Decode("NF5", sink.Take());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "disconnect None"), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "stringcmd prespawn"), sent.end());
  }
}

TEST_F(SignonTest, AKeepaliveDuringLoadingLeavesTheMessageBeingParsedAlone) {
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF5, 1);
  bool abandoned = true;
  ParseServerInfo(ServerInfo(3502, 8, {}, {}), &abandoned);  // a new level's loading
  ASSERT_FALSE(abandoned);
  static unsigned char data[64] = "a message half read";
  SizeBuffer kept = net_message;
  net_message.data = data;
  net_message.cursize = 19;
  net_message.maxsize = sizeof(data);
  Msg_StartReading();
  Msg_GetLong();
  host_realtime += 10;
  // A datagram of nops waits for the client: the network run reads and parses
  // it in the message buffer.
  std::string datagram("\x00\x10\x00\x1c\x00\x00\x00\x01", 8);
  sink.SendTo(KTNET_AddressFromSocket(cls.connection->mysocket)->port, datagram + std::string(20, '\x01'));
  usleep(20000);
  ConsoleCapture capture;
  CL_LoadingKeepalive(true);
  EXPECT_EQ(net_message.data, data);
  EXPECT_EQ(net_message.cursize, 19);
  EXPECT_EQ(msg_read.readcount, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 19), "a message half read");
  net_message = kept;
  std::vector<std::string> packets = sink.Take();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], std::string("\x01", 1));  // clc_nop
  EXPECT_NE(capture.Text().find("--> client to server keepalive\n"), std::string::npos);
  // Not again within five seconds, and never once signed on.
  CL_LoadingKeepalive(false);
  cls.signon_stage = 4;
  CL_KeepaliveDuringLoad();
  EXPECT_TRUE(sink.Take().empty());
}

}  // namespace
