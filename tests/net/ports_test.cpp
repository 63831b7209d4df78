// Start-up options of the network, the server's port choice and its
// fallbacks, the second loopback server port, and cl_port changes.
#include <gtest/gtest.h>
#include <string>
#include "net/upper/net_upper.h"
#include "net_test_support.h"

namespace {

// Both tests that open server ports and the one that moves the client port work on global state,
// so SetUp begins from a disconnected client and TearDown closes server sockets and empties the
// argument list. Without that, a later NetConn_Init would read the options of an earlier test.
class Ports : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    cls.state = ca_disconnected;
  }
  void TearDown() override {
    NetConn_CloseServerPorts();
    NfTest_SetArgs({});
  }
};

TEST_F(Ports, PortOptionSetsThePortOnlyWhenValid) {
  ConsoleCapture capture;
  // A known value goes in first, so the rejected 70000, above the 16-bit limit of 65535, can be
  // shown to leave it untouched.
  Cvar_Set("port", "26000");
  NfTest_SetArgs({"-port", "70000"});
  NetConn_Init();
  EXPECT_NE(capture.Text().find("-port option used, but 70000 is not a valid port number\n"), std::string::npos);
  EXPECT_STREQ(Cvar_StringOf("port"), "26000");
  // The -udpport spelling reaches the same code as -port, and the console line still says -port.
  // Zero passes as valid here.
  NfTest_SetArgs({"-udpport", "0", "-ip", "127.0.0.1"});
  NetConn_Init();
  EXPECT_NE(capture.Text().find("-port option used, setting port cvar to 0\n"), std::string::npos);
  EXPECT_NE(capture.Text().find("-ip option used, setting net_address to \"127.0.0.1\"\n"), std::string::npos);
  EXPECT_STREQ(Cvar_StringOf("port"), "0");
  // Port 0 becomes the default when the server opens its ports.
  NetConn_OpenServerPorts(0);
  EXPECT_STREQ(Cvar_StringOf("port"), "26000");
  EXPECT_NE(capture.Text().find("Server using port 26000\n"), std::string::npos);
  // The -ip option changed this cvar and TearDown does not put it back.
  Cvar_Set("net_address", "");
}

TEST_F(Ports, ABusyPortMovesTheServerToTheNextAndLoopbackToPortTwo) {
  // The process id spreads parallel runs over 30000 to 49999. Process 41234 gets base 31234, and
  // the server is then expected on 31235.
  int base = 30000 + getpid() % 20000;
  NetAddress busy = NetTest_Address(NetTest_Local(base));
  NetSocket* taken = KTNET_OpenSocket_Connectionless(&busy);
  NetAddress loop1 = NetTest_Address("local:1");
  // Loopback port 1 is taken as well, so the server's first choice fails on both transports.
  NetSocket* takenloop = KTNET_OpenSocket_Connectionless(&loop1);
  ASSERT_TRUE(taken && takenloop);
  Cvar_Set("net_address", "127.0.0.1");
  Cvar_Set("port", std::to_string(base).c_str());
  ConsoleCapture capture;
  NetConn_OpenServerPorts(1);
  EXPECT_NE(capture.Text().find("Server failed to open socket on address local:1\n"), std::string::npos);
  EXPECT_NE(capture.Text().find("Server listening on address 127.0.0.1:" + std::to_string(base + 1) + "\n"),
            std::string::npos);
  // Here the client itself holds loopback port 2.
  ASSERT_EQ(sv_numsockets, 1);
  EXPECT_EQ(KTNET_AddressFromSocket(sv_sockets[0])->port, base + 1);
  NetConn_CloseServerPorts();
  // Closing the client's sockets frees loopback port 2. Port 1 is still held by takenloop, so the
  // server's loopback socket must land on 2.
  NetConn_CloseClientPorts();
  ASSERT_EQ(NetConn_OpenLoopbackServerPort(), 1);
  EXPECT_EQ(KTNET_AddressFromSocket(sv_sockets[0])->port, 2);
  NetConn_CloseServerPorts();
  // These two sockets were opened directly by the test, so the test closes them itself.
  KTNET_CloseSocket(taken);
  KTNET_CloseSocket(takenloop);
  Cvar_Set("net_address", "");
}

TEST_F(Ports, ClientPortChangesWaitForTheConnectionToEnd) {
  NetConn_RefreshPorts();
  ASSERT_TRUE(NetConn_ClientPortsOpen());
  // The offset of 7 keeps this port apart from base and base + 1 of the busy-port test in the same
  // process.
  int port = 30000 + (getpid() + 7) % 20000;
  // The sockets are already open when the state becomes connected, so the refresh has a live port
  // that it must leave alone.
  cls.state = ca_connected;
  ConsoleCapture capture;
  Cvar_Set("cl_port", std::to_string(port).c_str());
  NetConn_RefreshPorts();
  EXPECT_NE(capture.Text().find("Changing \"cl_port\" will not take effect until you reconnect.\n"),
            std::string::npos);
  NetAddress inet = NetTest_Address("127.0.0.1:1");
  EXPECT_NE(KTNET_AddressFromSocket(NetConn_ClientSocketFor(&inet))->port, port);
  cls.state = ca_disconnected;
  NetConn_RefreshPorts();
  ASSERT_NE(NetConn_ClientSocketFor(&inet), nullptr);
  EXPECT_EQ(KTNET_AddressFromSocket(NetConn_ClientSocketFor(&inet))->port, port);
  // Back to port 0 and refreshed at once, because TearDown leaves the client's sockets open on the
  // chosen port.
  Cvar_Set("cl_port", "0");
  NetConn_RefreshPorts();
}

}  // namespace
