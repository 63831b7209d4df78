// The client's connect sequence on loopback UDP: retries against a silent
// port until it gives up, and the handshake with a Python fake server while
// another host tries to refuse or take the connection.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "menu/menu.h"
#include "net/upper/net_upper.h"
#include "net_test_support.h"
#include "support/python_peer.h"

namespace {

// Starts a connection attempt with NetConn_BeginConnect and then feeds it replies in one of two
// ways: NetConn_RunClient is pumped against a Python process, or finished packets are handed
// straight to NetConn_ClientParsePacket. The outcome is read from the shared cls, from
// m_return_reason and from captured console text. Because cls outlives a test, the fixture puts it
// back to disconnected before and after each one. A peer has to be ready before its port is asked
// for, and its output is read once it has exited.
class ClientProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    cls.state = ca_disconnected;
  }
  // The flags are cleared by hand as well, because a test may end with its attempt still pending,
  // as the one with truncated replies does.
  void TearDown() override {
    CL_DropConnection();
    cls.connecting = false;
    cls.state = ca_disconnected;
  }
};

TEST_F(ClientProtocol, ASilentServerGetsTwelveRequestsAndTheAttemptFails) {
  PythonPeer peer("silent", {});
  ASSERT_TRUE(peer.Ready());
  ConsoleCapture capture;
  Cvar_SetQuickFloat(&developer, 1);  // the status lines are developer text
  ASSERT_TRUE(NetConn_BeginConnect(NetTest_Local(peer.Port(0)).c_str()));
  double start = host_realtime;
  double firstsend = -1;
  // The pump runs until the attempt gives up by itself, and firstsend notes the time of the first
  // pass. The tolerance of 0.25 around 12 seconds allows for the clock moving in steps of 0.1.
  ASSERT_TRUE(NetTest_Pump([&] { return !cls.connecting; },
                           [&] {
                             NetConn_RunClient();
                             if (firstsend < 0) firstsend = host_realtime;
                           },
                           400, 0.1));
  EXPECT_NEAR(host_realtime - firstsend, 12.0, 0.25);
  EXPECT_GT(host_realtime, start);
  peer.Go();
  peer.WaitExit();

  // Twelve tries of two packets each: a challenge request and a legacy connect request, since the
  // client cannot know yet which kind of server it faces.
  EXPECT_EQ(peer.Field("packets"), "24");
  std::string challenge = HexOf("\xff\xff\xff\xffgetchallenge");
  // The length has to be given because the literal contains zero bytes. It also stands in the
  // header as 0x0c: 4 bytes of header, 1 of type, 5 of "MORVO", 1 terminator and 1 version byte
  // make 12.
  std::string legacy = HexOf(std::string("\x80\x00\x00\x0c\x01MORVO\x00\x03", 12));
  int challenges = 0, connects = 0;
  for (const std::string& line : peer.Lines()) {
    if (line == "packet " + challenge) challenges++;
    if (line == "packet " + legacy) connects++;
  }
  EXPECT_EQ(challenges, 12);
  EXPECT_EQ(connects, 12);
  std::string text = capture.Text();
  // The text was fetched before this, and the cvar goes back to 0 so that later tests do not print
  // developer lines.
  Cvar_SetQuickFloat(&developer, 0);
  // The status line keeps 31 characters.
  EXPECT_NE(text.find("Connect: Waiting 10 seconds for\n"), std::string::npos);
  EXPECT_NE(text.find("Connect: Failed\n"), std::string::npos);
  EXPECT_STREQ(m_return_reason, "Connect: Failed");
}

TEST_F(ClientProtocol, HandshakeWithAFakeServerIgnoresAThirdHost) {
  PythonPeer peer("fake_server", {});
  ASSERT_TRUE(peer.Ready());
  ConsoleCapture capture;
  ASSERT_TRUE(NetConn_BeginConnect(NetTest_Local(peer.Port(0)).c_str()));
  // Being connected is not enough to stop: the peer must have exited too, or the fields read below
  // might not have been reported yet.
  ASSERT_TRUE(NetTest_Pump([&] { return cls.state == ca_connected && peer.Exited(); }, [] { NetConn_RunClient(); },
                           20000, 0.01));
  char protocols[1400];
  // The expected list comes from the protocol table itself, so a protocol added there does not
  // break the comparison below.
  Protocol_ListNames(protocols, sizeof(protocols));
  EXPECT_EQ(peer.Field("connect"),
            std::string("connect\\protocol\\nightforge 3\\protocols\\") + protocols + "\\challenge\\k3yK3yk3yK3");
  // The client must not answer the third host in any way, and the refusal text "Go away" must not
  // reach the console either.
  EXPECT_EQ(peer.Field("intruder_heard"), "0");
  ASSERT_NE(cls.connection, nullptr);
  EXPECT_EQ(cls.connection->peeraddress.port, peer.Port(0));
  EXPECT_EQ(cls.protocol, PROTOCOL_NF3);
  EXPECT_FALSE(cls.connecting);
  std::string text = capture.Text();
  EXPECT_EQ(text.find("Go away"), std::string::npos);
  EXPECT_NE(text.find("Connection accepted to 127.0.0.1:" + std::to_string(peer.Port(0)) + "\n"), std::string::npos);
  char ip[64];
  // The client stores the address of the server, port included, under "*ip" in its own user info.
  InfoString_GetValue(cls.user_info, "*ip", ip, sizeof(ip));
  EXPECT_EQ(std::string(ip), NetTest_Local(peer.Port(0)));
}

// Replies straight into the router, from the target and from elsewhere.
TEST_F(ClientProtocol, OnlyTheTargetCanAcceptOrRejectAndSevenBytesAreNoAcceptance) {
  NetConn_RefreshPorts();
  ASSERT_TRUE(NetConn_BeginConnect("127.0.0.1:26123"));
  // This is a copy, because packets are still delivered from the target after the attempt has
  // ended.
  NetAddress target = cls.connect_address, other = NetTest_Address("127.0.0.2:26123");
  // The same host as the target, but port 26124 instead of 26123: for these text replies the port
  // has to match as well.
  NetAddress sameport_otherhost = NetTest_Address("127.0.0.1:26124");
  // Puts the four 0xff bytes in front that mark a connectionless packet and calls the parser
  // directly, so no socket or timing is involved.
  auto deliver = [&](const std::string& text, const NetAddress& from) {
    std::string packet = "\xff\xff\xff\xff" + text;
    NetConn_ClientParsePacket(cls.connect_socket, reinterpret_cast<const unsigned char*>(packet.data()),
                              static_cast<int>(packet.size()), &from);
  };
  deliver("reject nope", other);
  deliver("accept", sameport_otherhost);
  EXPECT_TRUE(cls.connecting);
  EXPECT_EQ(cls.connection, nullptr);
  // With the newline the text has seven bytes, and the reply counts only when it is exactly the
  // six of "accept".
  deliver("accept\n", target);
  EXPECT_EQ(cls.connection, nullptr);
  // The reason is what follows "reject ", cut from 40 characters to 31. A refusal from the target
  // also ends the attempt.
  deliver("reject " + std::string(40, 'r'), target);
  EXPECT_FALSE(cls.connecting);
  EXPECT_EQ(std::string(m_return_reason), std::string(31, 'r'));
  // Acceptance without an attempt is ignored.
  deliver("accept", target);
  EXPECT_EQ(cls.connection, nullptr);

  // The legacy accept: from the target host, to the port in the reply.
  ASSERT_TRUE(NetConn_BeginConnect("127.0.0.1:26123"));
  // A control header with length 9, the accept code 0x81 and a port of four bytes, low byte first:
  // 0x3039 = 12345.
  std::string foreign("\x80\x00\x00\x09\x81\x39\x30\x00\x00", 9);
  NetConn_ClientParsePacket(cls.connect_socket, reinterpret_cast<const unsigned char*>(foreign.data()), 9, &other);
  EXPECT_EQ(cls.connection, nullptr);
  NetConn_ClientParsePacket(cls.connect_socket, reinterpret_cast<const unsigned char*>(foreign.data()), 9, &target);
  ASSERT_NE(cls.connection, nullptr);
  // The connection goes to the port named in the reply, not to 26123, where the request was sent.
  EXPECT_EQ(cls.connection->peeraddress.port, 12345);
  EXPECT_EQ(cls.protocol, PROTOCOL_MORVO);
}

TEST_F(ClientProtocol, TruncatedRepliesAreDroppedWithADeveloperMessage) {
  NetConn_RefreshPorts();
  ASSERT_TRUE(NetConn_BeginConnect("127.0.0.1:26125"));
  NetAddress target = cls.connect_address;
  // The messages about dropped packets are developer text and would not be printed without this.
  Cvar_Set("developer", "1");
  ConsoleCapture capture;
  // An accept whose port is cut short, and a packet of no known kind.
  std::string cut("\x80\x00\x00\x07\x81\x39\x30", 7);
  // The header says 7 and the packet has 7 bytes, so the length check passes. The fault shows only
  // when four bytes of port are read and two are there.
  NetConn_ClientParsePacket(cls.connect_socket, reinterpret_cast<const unsigned char*>(cut.data()), 7, &target);
  std::string junk("\x00\x10\x00\x99junkjunk", 12);
  EXPECT_EQ(NetConn_ClientParsePacket(cls.connect_socket, reinterpret_cast<const unsigned char*>(junk.data()), 12,
                                      &target),
            0);
  Cvar_Set("developer", "0");
  EXPECT_EQ(cls.connection, nullptr);
  // A damaged reply does not end the attempt, so a good one can still be accepted later.
  EXPECT_TRUE(cls.connecting);
  std::string text = capture.Text();
  EXPECT_NE(text.find("Dropped a malformed control reply from 127.0.0.1:26125\n"), std::string::npos);
  EXPECT_NE(text.find("Dropped a packet of 12 bytes from 127.0.0.1:26125"), std::string::npos);
}

}  // namespace
