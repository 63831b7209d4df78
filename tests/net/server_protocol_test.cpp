// The server's connectionless protocol against a Python client on loopback
// UDP: challenges, information and status replies, the legacy server-info
// request, rejections, an accepted connect and the per-host reply limit;
// the sv_public gates and the connect-flood table in-process.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "core/args.h"
#include "fs/fs.h"
#include "net/upper/net_upper.h"
#include "net_test_support.h"
#include "vm/vm.h"
#include "support/python_peer.h"

namespace {

// The flood timeout is 0 during these tests because the Python client connects several times from
// one host and would otherwise be blocked. The fixed host name lets replies be compared byte for
// byte.
class ServerProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    Cvar_Set("hostname", "Test Host");
    Cvar_Set("sv_public", "0");
    Cvar_Set("net_connectfloodblockingtimeout", "0");
  }
  void TearDown() override {
    NetTest_StopServer();
    Cvar_Set("net_connectfloodblockingtimeout", "5");
    Cvar_Set("sv_public", "0");
  }

  // The four 0xFF bytes mark a connectionless packet. They are a literal of their own, so a text
  // that begins with a letter such as a or c cannot run into the last escape.
  static std::string Prefixed(const std::string& text) { return "\xff\xff\xff\xff" + text; }

  // The part that information and status replies share. The numbers are fixed, so it fits only a
  // server of two slots that holds one bot and nobody else.
  static std::string Header(const char* kind) {
    return std::string(kind) + "\n\\gamename\\" + (game_name ? game_name : "") + "\\modname\\" + fs_modname +
           "\\gameversion\\0\\sv_maxclients\\2\\clients\\1\\bots\\1\\mapname\\testmap\\hostname\\Test Host\\protocol\\3";
  }
};

TEST_F(ServerProtocol, PythonClientGetsTheRepliesOfEveryRequest) {
  NetTest_StartServer(2);
  // Slot 1 is filled by hand without a connection, which makes it count as a bot. Slot 0 stays
  // free for the Python client.
  ClientSlot* bot = &svs.clients[1];
  bot->active = true;
  // The quote and the backslash would break the reply's format. The status line below shows the
  // name as Bot Q, without them.
  snprintf(bot->name, sizeof(bot->name), "Bot \"Q\\");
  bot->frags = 5;
  int port = NetTest_ServerPort();
  ASSERT_NE(port, 0);
  PythonPeer peer("server_queries", {std::to_string(port)});
  ASSERT_TRUE(peer.Ready());
  ConsoleCapture capture;
  ASSERT_TRUE(NetTest_Pump([&] { return peer.Exited(); }, [] { NetConn_RunServer(); }, 20000, 0.01));

  std::string challenge = peer.Field("challenge");
  // The field is in hex, two digits a byte: 4 prefix bytes, 10 for the word and its space, and 11
  // for the challenge make 50 digits.
  ASSERT_EQ(challenge.size(), 2u * (4 + 10 + 11)) << challenge;
  EXPECT_EQ(challenge.substr(0, 28), HexOf(Prefixed("challenge ")));
  // The first 28 digits are the 14 bytes before the challenge. Its characters must be printable
  // and free of those with a meaning in console or info text.
  for (size_t i = 28; i < challenge.size(); i += 2) {
    int c = std::stoi(challenge.substr(i, 2), nullptr, 16);
    EXPECT_TRUE(c >= 33 && c <= 126 && !strchr("\"%/;\\", c)) << c;
  }
  // The same client asking again gets the same challenge, so a repeated request does not spoil one
  // it already holds.
  EXPECT_EQ(peer.Field("challenge_again"), challenge);
  EXPECT_EQ(peer.Field("info"), HexOf(Prefixed(Header("infoResponse"))));
  EXPECT_EQ(peer.Field("info_challenge"), HexOf(Prefixed(Header("infoResponse") + "\\challenge\\xyz")));
  EXPECT_EQ(peer.Field("status"), HexOf(Prefixed(Header("statusResponse") + "\n5 0 \"Bot Q\"\n")));

  char self[64];
  // The legacy reply contains the server's own address as text. Taking it from the socket that
  // serves this peer keeps the expectation right whatever address the socket is bound to.
  NetAddress probe = NetTest_Address(NetTest_Local(port));
  KTNET_AddressToString(KTNET_AddressFromSocket(NetConn_ServerSocketFor(&probe)), self, sizeof(self), 1);
  // After the three texts come one client, two slots and protocol 3, a byte each. The zero bytes
  // are added as characters, because a string literal would end at them.
  std::string body = std::string("\x83") + self + '\0' + "Test Host" + '\0' + "testmap" + '\0' + "\x01\x02\x03";
  std::string legacy = std::string("\x80\x00\x00", 3) + static_cast<char>(4 + body.size()) + body;
  EXPECT_EQ(peer.Field("legacy_info"), HexOf(legacy));
  EXPECT_EQ(peer.Field("legacy_info_wrong_game"), "none");
  EXPECT_EQ(peer.Field("connect_wrong_protocol"), HexOf(Prefixed("reject Wrong game protocol.")));
  // A challenge that was not given to this client gets silence, while a wrong protocol number gets
  // a reason.
  EXPECT_EQ(peer.Field("connect_foreign_challenge"), "none");
  EXPECT_EQ(peer.Field("connect"), HexOf(Prefixed("accept")));
  // The repeated connect is answered again without using another slot. The next client is refused
  // because slot 0 holds the player and slot 1 the bot.
  EXPECT_EQ(peer.Field("connect_again"), HexOf(Prefixed("accept")));
  EXPECT_EQ(peer.Field("connect_full"), HexOf(Prefixed("reject Server is full.")));
  // One type byte, 16 characters and a zero byte make 18. With the 4 header bytes the length byte
  // is 22, since it counts the whole packet.
  std::string full = std::string("\x82") + "Server is full.\n" + '\0';
  EXPECT_EQ(peer.Field("legacy_connect_full"),
            HexOf(std::string("\x80\x00\x00", 3) + static_cast<char>(4 + full.size()) + full));
  std::string version = std::string("\x82") + "Incompatible version.\n" + '\0';
  EXPECT_EQ(peer.Field("legacy_connect_version"),
            HexOf(std::string("\x80\x00\x00", 3) + static_cast<char>(4 + version.size()) + version));
  EXPECT_EQ(peer.Field("ping"), HexOf(Prefixed("ack")));
  // The upper bound is the limit of eight replies per host and second. The lower one shows that
  // the burst was not ignored altogether.
  int burst = std::stoi(peer.Field("burst_replies"));
  EXPECT_GE(burst, 1);
  EXPECT_LE(burst, 8);

  // The accepted player holds slot 0 on the server's UDP socket.
  ASSERT_TRUE(svs.clients[0].active);
  ASSERT_NE(svs.clients[0].netconnection, nullptr);
  EXPECT_EQ(svs.clients[0].netconnection->peeraddress.port, peer.Port(0));
}


// Both handshakes refuse a host that holds its share of the slots, while
// slots are free for others.
TEST_F(ServerProtocol, OneHostGetsOnlyItsShareOfSlotsByEitherHandshake) {
  // Three slots, so the second connect is refused for its address and not because the server is
  // full.
  NetTest_StartServer(3);
  Cvar_Set("sv_clientsperhost", "1");
  PythonPeer peer("host_share", {std::to_string(NetTest_ServerPort())});
  ASSERT_TRUE(peer.Ready());
  ASSERT_TRUE(NetTest_Pump([&] { return peer.Exited(); }, [] { NetConn_RunServer(); }, 20000, 0.01));
  // Put back here because TearDown does not touch this setting.
  Cvar_Set("sv_clientsperhost", "3");
  EXPECT_EQ(peer.Field("first"), HexOf(Prefixed("accept")));
  EXPECT_EQ(peer.Field("second"), HexOf(Prefixed("reject Too many connections from your address.")));
  std::string refusal = std::string("\x82") + "Too many connections from your address.\n" + '\0';
  EXPECT_EQ(peer.Field("legacy"), HexOf(std::string("\x80\x00\x00", 3) + static_cast<char>(4 + refusal.size()) + refusal));
}

TEST_F(ServerProtocol, RepliesToOneHostAreLimitedPerSecond) {
  NetAddress a = NetTest_Address("10.1.1.1:5"), a2 = NetTest_Address("10.1.1.1:6"), b = NetTest_Address("10.1.1.2:5");
  NetAddress local = NetTest_Address("local:9");
  // Moves past the window of replies that earlier tests may have used up.
  host_realtime += 10;
  // Two ports of one host take turns, four replies each. Together they use up the eight, so the
  // count belongs to the host.
  for (int i = 0; i < 8; i++) EXPECT_TRUE(NetConn_AllowQueryReply(i % 2 ? &a : &a2)) << i;
  EXPECT_FALSE(NetConn_AllowQueryReply(&a));
  EXPECT_FALSE(NetConn_AllowQueryReply(&a2));  // every port of one host
  EXPECT_TRUE(NetConn_AllowQueryReply(&b));
  // Twenty in a row go through, since loopback is not subject to the limit.
  for (int i = 0; i < 20; i++) EXPECT_TRUE(NetConn_AllowQueryReply(&local));
  host_realtime += 1.0;
  EXPECT_TRUE(NetConn_AllowQueryReply(&a));
}

// Requests from the engine's own UDP and loopback client sockets.
TEST_F(ServerProtocol, PublicSettingGatesRemoteRequestsOnly) {
  NetTest_StartServer(2);
  NetConn_RefreshPorts();
  NetAddress udpserver = NetTest_Address(NetTest_Local(NetTest_ServerPort()));
  NetAddress loopserver = NetTest_Address("local:1");
  NetSocket* udp = NetConn_ClientSocketFor(&udpserver);
  NetSocket* loop = NetConn_ClientSocketFor(&loopserver);
  ASSERT_TRUE(udp && loop);
  // Sends a request from the given client socket and runs the server up to 50 times until
  // something comes back. The short sleep gives a UDP packet time to arrive, and false means that
  // at least 50 ms passed in silence.
  auto answered = [&](NetSocket* s, const NetAddress* to, const char* text) {
    std::string packet = Prefixed(text);
    NetConn_Write(s, packet.data(), static_cast<int>(packet.size()), to);
    for (int i = 0; i < 50; i++) {
      host_realtime += 1.5;  // past the reply limit's window
      NetConn_RunServer();
      char buffer[2048];
      NetAddress from;
      if (NetConn_Read(s, buffer, sizeof(buffer), &from) > 0) return true;
      usleep(1000);
    }
    return false;
  };
  // The remote flag is the expectation for UDP, while loopback must be answered in each case. At
  // -1 information and status are withheld but challenges are still given, and at -2 challenges
  // stop too.
  struct Case {
    const char* sv_public;
    const char* request;
    bool remote;
  } cases[] = {
      {"0", "getinfo", true},       {"-1", "getinfo", false},     {"-1", "getstatus", false},
      {"-1", "getchallenge", true}, {"-2", "getchallenge", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sv_public) + " " + c.request);
    Cvar_Set("sv_public", c.sv_public);
    EXPECT_EQ(answered(udp, &udpserver, c.request), c.remote);
    EXPECT_TRUE(answered(loop, &loopserver, c.request));
  }
}

// The block counts from the last accepted connect of a host, whatever its
// port; refused retries in between never stretch it.
TEST_F(ServerProtocol, ConnectFloodBlocksAHostForTheTimeoutAfterEachAcceptedConnect) {
  Cvar_Set("net_connectfloodblockingtimeout", "5");
  NetAddress a = NetTest_Address("10.2.2.2:7"), other_port = NetTest_Address("10.2.2.2:8");
  NetAddress other_host = NetTest_Address("10.2.2.3:7");
  // A start 100 seconds ahead leaves any earlier block behind.
  const double start = host_realtime + 100;
  // Times are seconds after the start. The connect at 0 blocks through 4.5, and the one at 5.5 is
  // accepted and blocks again until after 8. Had the refusal at 4.5 counted, 5.5 would still be
  // blocked. The other host at 0.5 is not affected.
  struct Step {
    double at;
    const NetAddress* from;
    int blocked;
  } steps[] = {
      {0, &a, 0},   {0.5, &other_host, 0}, {1, &other_port, 1}, {2, &a, 1}, {3, &other_port, 1},
      {4.5, &a, 1}, {5.5, &other_port, 0},  {6, &a, 1},         {8, &a, 1}, {10.6, &a, 0},
  };
  for (const Step& s : steps) {
    host_realtime = start + s.at;
    EXPECT_EQ(NetConn_CheckConnectFlood(s.from), s.blocked) << "at " << s.at;
  }
  // The connect just accepted at 10.6 would block the next one. Clearing through another port
  // lifts the block for the whole host.
  NetConn_ClearConnectFlood(&other_port);
  EXPECT_EQ(NetConn_CheckConnectFlood(&a), 0);
}

TEST_F(ServerProtocol, StatusThatCannotHoldItsPlayersBecomesInformation) {
  NetTest_StartServer(16);
  // Sixteen player lines of 70 characters, made of a 63-character name and 7 around it, take 1120.
  // With the 400 of the host name that is 1520, more than the 1400 of the buffer.
  Cvar_Set("hostname", std::string(400, 'h').c_str());
  for (int i = 0; i < 16; i++) {
    svs.clients[i].active = true;
    memset(svs.clients[i].name, 'n', 63);
  }
  char reply[1400];
  ASSERT_EQ(NetConn_BuildStatusResponse(nullptr, reply, sizeof(reply), true), 1);
  // The 17 characters are 4 prefix bytes, 12 of infoResponse and the newline. No further newline
  // may follow, because player lines would each bring one.
  EXPECT_EQ(strncmp(reply, "\xff\xff\xff\xffinfoResponse\n", 17), 0);
  EXPECT_EQ(strchr(reply + 17, '\n'), nullptr);
}

TEST_F(ServerProtocol, TheSeventeenthExtResponseOverwritesTheOldest) {
  NetTest_StartServer(1);
  NetAddress from = NetTest_Address("10.3.3.3:1");
  NetSocket* s = NetConn_ServerSocketFor(&from);
  // The packets go straight into the parser, so none can be lost or reordered on the way.
  for (int i = 0; i < 17; i++) {
    std::string packet = Prefixed("extResponse text" + std::to_string(i));
    NetConn_ServerParsePacket(s, reinterpret_cast<const unsigned char*>(packet.data()),
                              static_cast<int>(packet.size()), &from);
  }
  // Sixteen responses are kept. Number 16 replaced number 0, so the oldest left is text1, and
  // text2 to text16 make up the 15 that remain.
  const char* oldest = NetConn_TakeServerExtResponse();
  ASSERT_NE(oldest, nullptr);
  EXPECT_STREQ(oldest, "'10.3.3.3:1' text1");
  int rest = 0;
  while (NetConn_TakeServerExtResponse()) rest++;
  EXPECT_EQ(rest, 15);
}

// A server program's status texts, from an instance filled by hand.
TEST_F(ServerProtocol, StatusCarriesTheProgramsWorldAndPlayerStatus) {
  NetTest_StartServer(2);
  svs.clients[0].active = true;
  svs.clients[0].frags = 3;
  snprintf(svs.clients[0].name, sizeof(svs.clients[0].name), "runner");
  svs.clients[1].active = true;
  svs.clients[1].frags = 4;
  snprintf(svs.clients[1].name, sizeof(svs.clients[1].name), "walker");
  // Program strings are offsets into this block. The world's text starts at 1 and takes 14
  // characters and a zero byte, so the player's starts at 16.
  static char strings[] = "\0big\\ news\nhere\0 fa st\t\"\\x\r\n";
  static VmWord globals[4], fields[3][2];
  static VmEdict edicts[3];
  VmInstance& prog = prvm_instances[PRVM_SERVERPROG];
  // The real instance is copied and put back after the reply is built, so that the server does not
  // go on with these hand-made arrays.
  VmInstance saved = prog;
  prog.loaded = 1;
  prog.strings = strings;
  prog.stringssize = sizeof(strings);
  prog.globals = globals;
  prog.progs.numglobals = 4;
  // Global number 2 is named as the world status and holds the string offset 1.
  prog.globaloffsets.worldstatus = 2;
  globals[2].i = 1;
  // Each entity has two field words, and the second is the client status. Entity 0 is the world,
  // so slot 0 belongs to entity 1. The static arrays start at zero, which leaves the second player
  // without a status.
  prog.entityfields = 2;
  prog.fieldoffsets.clientstatus = 1;
  prog.num_edicts = 3;
  prog.edicts = edicts;
  for (int i = 0; i < 3; i++) edicts[i].fields = fields[i];
  fields[1][1].i = 16;  // the first player's entity
  char reply[1400];
  ASSERT_EQ(NetConn_BuildStatusResponse(nullptr, reply, sizeof(reply), true), 1);
  prog = saved;
  std::string text(reply);
  // The world status loses its backslash and newline but keeps the space.
  EXPECT_NE(text.find("\\protocol\\3\\mcstatus\\big newshere\n"), std::string::npos) << text;
  // The player status also loses its blanks and quote, becomes fastx and takes the place of the 3
  // frags. The player without a status keeps the 4.
  EXPECT_NE(text.find("\nfastx 0 \"runner\"\n4 0 \"walker\"\n"), std::string::npos) << text;
}

}  // namespace
