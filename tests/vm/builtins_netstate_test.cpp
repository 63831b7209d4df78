// The builtins of server state, client state, commands for a client slot,
// extended responses, address resolving and uri_get (against Python's
// http.server on 127.0.0.1, with the client-side program held to the
// connected server's host and the player's list).
#include <unistd.h>
#include <cstring>
#include "client/client.h"
#include "core/cmd.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"
#include "support/python_peer.h"
#include "vm/builtins_support.h"
#include "vm/upper/vm_upper.h"

namespace {

// The callback leaves its arguments in globals that the tests read by name. The body goes through
// strzone so that got_body holds a copy that can still be read after the callback has returned.
// calls is raised last, so once a test sees the new count the other globals are already set.
const std::string kProgram = R"(
global float got_id
global float got_status
global string got_body
global float calls
builtin strzone 7 (string s)
function URI_Get_Callback(float id, float status, string data)
  store_f id, got_id
  store_f status, got_status
  store_s data, PARM0
  call1 strzone
  store_s RETURN, got_body
  add_f calls, 1, calls
  done
end
)";

// The tests overwrite engine globals that outlive a single test, so SetUp saves them and TearDown
// puts them back. Some tests point svs.clients and cls.connection at their own static objects, and
// those pointers must not leak into the next test.
class NetStateTest : public BuiltinFixture {
 protected:
  NetStateTest() : BuiltinFixture("vm_netstate") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    // The download queue runs only while its settings say it is enabled.
    if (!Cvar_Lookup("cl_curl_enabled")) Curl_InitCommands();
    saved_sv_active_ = sv.active;
    saved_state_ = cls.state;
    saved_connection_ = cls.connection;
    saved_clients_ = svs.clients;
    saved_maxclients_ = svs.maxclients;
  }
  void TearDown() override {
    sv.active = saved_sv_active_;
    cls.state = saved_state_;
    cls.connection = saved_connection_;
    svs.clients = saved_clients_;
    svs.maxclients = saved_maxclients_;
    // An allowed host left over from one test would let a later test's request through.
    Cvar_Set("csmc_uri_allowedhosts", "");
    BuiltinFixture::TearDown();
  }
  bool saved_sv_active_ = false;
  ClientConnState saved_state_ = ca_uninitialized;
  NetConnection* saved_connection_ = nullptr;
  ClientSlot* saved_clients_ = nullptr;
  int saved_maxclients_ = 0;
};

TEST_F(NetStateTest, ServerAndClientState) {
  Load(kProgram);
  // The expected server state is 1 when a server is active and either has more than one slot or
  // runs dedicated. The client count follows svs.maxclients alone and stays 8 in the last row,
  // where no server is active.
  struct Case {
    bool active;
    int slots;
    ClientConnState state;
    float serverstate;
  } cases[] = {
      {true, 1, ca_connected, 0},     // single player: a server runs, but not one others can join
      {true, 1, ca_dedicated, 1},     // a dedicated server with one slot
      {true, 8, ca_connected, 1},
      {false, 8, ca_dedicated, 0},
  };
  for (const Case& c : cases) {
    sv.active = c.active;
    svs.maxclients = c.slots;
    cls.state = c.state;
    CallBuiltin(VM_serverstate, {});
    EXPECT_EQ(ResultFloat(), c.serverstate) << c.active << " " << c.slots << " " << c.state;
    CallBuiltin(VM_clientcount, {});
    EXPECT_EQ(ResultFloat(), static_cast<float>(c.slots));
  }
  const std::pair<ClientConnState, float> states[] = {
      {ca_uninitialized, 0}, {ca_dedicated, 0}, {ca_disconnected, 1}, {ca_connected, 2}};
  for (auto [state, expected] : states) {
    cls.state = state;
    CallBuiltin(VM_clientstate, {});
    EXPECT_EQ(ResultFloat(), expected) << state;
  }
  CallBuiltin(VM_serverstate, {F(1)});
  EXPECT_NE(vmtest_errors.find("VM_serverstate wrong parameter count 1 (0 expected ) !"), std::string::npos)
      << vmtest_errors;
}

ClientSlot* probe_slot;
std::string probe_argument;
// Runs in the middle of VM_clcommand and notes which slot is current at that moment; the test
// can't see this afterwards, because the slot has been put back by then.
void ProbeFromClient() {
  probe_slot = host_client_slot;
  probe_argument = Cmd_ArgAt(1);
}

TEST_F(NetStateTest, ClientCommandRunsAsTheChosenSlot) {
  Load(kProgram);
  // Static storage keeps the slots alive past the test body, until TearDown restores svs.clients.
  static ClientSlot slots[2];
  slots[0].active = true;
  slots[1].active = false;
  svs.clients = slots;
  svs.maxclients = 2;
  sv.active = true;
  if (!Cmd_IsCommand("nf_probe")) Cmd_AddCommandWithClient("nf_probe", nullptr, ProbeFromClient, "test probe");
  ClientSlot* before = host_client_slot;
  CallBuiltin(VM_clcommand, {F(0), S("nf_probe hello")});
  EXPECT_EQ(probe_slot, &slots[0]);
  EXPECT_EQ(probe_argument, "hello");
  // The caller's slot must be current again, or later server code would act for the wrong client.
  EXPECT_EQ(host_client_slot, before);

  // An inactive slot, a number out of range and a stopped server only warn.
  probe_slot = nullptr;
  // With two slots the valid numbers are 0 and 1: slot 1 is inactive, 2 is one past the end and -1
  // is below the range. These three and the call with the server stopped make the four warnings
  // counted below.
  for (float n : {1.0f, 2.0f, -1.0f}) CallBuiltin(VM_clcommand, {F(n), S("nf_probe x")});
  sv.active = false;
  CallBuiltin(VM_clcommand, {F(0), S("nf_probe x")});
  EXPECT_EQ(probe_slot, nullptr);
  std::string warning = "VM_clientcommand: server: invalid client/server is not active !\n";
  size_t count = 0;
  for (size_t at = Console().find(warning); at != std::string::npos; at = Console().find(warning, at + 1)) count++;
  EXPECT_EQ(count, 4u) << Console();
}

TEST_F(NetStateTest, ExtendedResponsesComeOutOldestFirst) {
  Load(kProgram);
  NetAddress from;
  ASSERT_TRUE(KTNET_AddressFromString(&from, "10.0.0.7:26001", 0));
  for (const char* text : {"A", "B", "C"}) {
    // The literal is split on purpose: a hex escape takes in all hex digits that follow, so the e
    // of extResponse would become part of the last \xff. The four 0xff bytes mark a packet that
    // belongs to no connection.
    std::string packet = std::string("\xff\xff\xff\xff") + "extResponse " + text;
    NetConn_ClientParsePacket(nullptr, reinterpret_cast<const unsigned char*>(packet.data()),
                              static_cast<int>(packet.size()), &from);
    // Client and server keep separate queues, so each packet is handed to both parsers and each
    // queue is emptied by its own builtin.
    NetConn_ServerParsePacket(nullptr, reinterpret_cast<const unsigned char*>(packet.data()),
                              static_cast<int>(packet.size()), &from);
  }
  for (const char* text : {"A", "B", "C"}) {
    CallBuiltin(VM_popextresponse, {});
    EXPECT_EQ(ResultString(), std::string("\"10.0.0.7:26001\" ") + text);
    CallBuiltin(VM_SV_popextresponse, {});
    EXPECT_NE(ResultString().find(text), std::string::npos) << ResultString();
  }
  CallBuiltin(VM_popextresponse, {});
  // An empty queue returns the word 0, the null string, and not a leftover response.
  EXPECT_EQ(ResultWord(), 0);
  CallBuiltin(VM_SV_popextresponse, {});
  EXPECT_EQ(ResultWord(), 0);
}

TEST_F(NetStateTest, AddressResolve) {
  Load(kProgram);
  CallBuiltin(VM_netaddress_resolve, {S("192.168.1.2:26000")});
  // Without a port argument the result has no port, although the input named 26000; the next call
  // shows a given port being appended.
  EXPECT_EQ(ResultString(), "192.168.1.2");
  CallBuiltin(VM_netaddress_resolve, {S("192.168.1.2"), F(27500)});
  EXPECT_EQ(ResultString(), "192.168.1.2:27500");
  CallBuiltin(VM_netaddress_resolve, {S(""), F(1)});
  EXPECT_EQ(ResultString(), "");
}

#ifdef NF_NO_CURL
TEST_F(NetStateTest, UriGetFailsCleanlyWithoutLibcurl) {
  Load(kProgram);
  // The request must fail by its return value alone, with no program error, so that a program can
  // handle the refusal itself.
  CallBuiltin(VM_uri_get, {S("http://127.0.0.1:1/hello"), F(7)});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(vmtest_errors, "");
}
#else
// Runs the transfers until the callback has run n times (at most 10 s).
bool WaitForCalls(float n) {
  for (int i = 0; i < 1000; i++) {
    Curl_Run();
    if (PRVM_ProgLoaded(PRVM_SERVERPROG) && std::stof(VmTest_GlobalGet("server", "calls")) >= n) return true;
    usleep(10000);
  }
  return false;
}

TEST_F(NetStateTest, UriGetCallsTheProgramBack) {
  PythonPeer http("http_server", {});
  ASSERT_TRUE(http.Ready());
  std::string base = "http://127.0.0.1:" + std::to_string(http.Port(0));
  Load(kProgram);
  // A status of 0 means success, a positive one is the HTTP error code and -1 means that no answer
  // came. The 404 row shows that the body of an error page is still delivered.
  struct Case {
    std::string uri;
    float id;
    float status;
    const char* body;
  } cases[] = {
      {base + "/hello", 7, 0, "hello from python"},
      {base + "/missing", 8, 404, "no such page"},
      {base + "/redirect", 9, 0, "hello from python"},  // the server program follows redirects
      {"http://127.0.0.1:" + std::to_string(http.Port(1)) + "/hello", 10, -1, ""},  // refused
  };
  float calls = 0;
  for (const Case& c : cases) {
    // The previous round left prvm_current null, and CallBuiltin needs a program selected.
    PRVM_SelectProgByNumber(PRVM_SERVERPROG);
    CallBuiltin(VM_uri_get, {S(c.uri), F(c.id)});
    ASSERT_EQ(ResultFloat(), 1) << c.uri;
    // The transfer runs with no program current, so the callback has to select the server program
    // by itself.
    prvm_current = nullptr;
    // The program's counter is not reset between cases: the third case waits for a total of 3.
    ASSERT_TRUE(WaitForCalls(++calls)) << c.uri;
    EXPECT_EQ(VmTest_GlobalGet("server", "got_id"), std::to_string(static_cast<int>(c.id))) << c.uri;
    EXPECT_EQ(std::stof(VmTest_GlobalGet("server", "got_status")), c.status) << c.uri;
    EXPECT_EQ(VmTest_GlobalGet("server", "got_body"), c.body) << c.uri;
  }
  // Schemes other than HTTP, HTTPS and FTP never start.
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  CallBuiltin(VM_uri_get, {S("file:///etc/passwd"), F(11)});
  EXPECT_EQ(ResultFloat(), 0);
}

TEST_F(NetStateTest, UriGetWithoutCallbackReportsAndDropsTheBody) {
  PythonPeer http("http_server", {});
  ASSERT_TRUE(http.Ready());
  Load("global float calls\nfunction main()\n  done\nend\n");
  CallBuiltin(VM_uri_get, {S("http://127.0.0.1:" + std::to_string(http.Port(0)) + "/hello"), F(1)});
  EXPECT_NE(vmtest_errors.find("uri_get called by server without URI_Get_Callback defined"), std::string::npos)
      << vmtest_errors;
  EXPECT_EQ(ResultFloat(), 1);
  prvm_current = nullptr;
  // No callback can signal the end here, so the loop runs its full 300 rounds, about 3 s, to give
  // the transfer time to finish.
  for (int i = 0; i < 300; i++, usleep(10000)) Curl_Run();
  EXPECT_EQ(VmTest_GlobalGet("server", "calls"), "0");
}

TEST_F(NetStateTest, ClientProgramReachesOnlyItsServerAndListedHosts) {
  PythonPeer http("http_server", {});
  ASSERT_TRUE(http.Ready());
  std::string port = std::to_string(http.Port(0));
  VmTestSetup client;
  client.instance = PRVM_CLIENTPROG;
  client.norequired = true;
  Load(kProgram, client);
  static NetConnection connection;
  struct Case {
    ClientConnState state;
    const char* server;  // the connected server's address
    const char* list;
    std::string uri;
    bool allowed;
  } cases[] = {
      {ca_disconnected, "", "", "http://127.0.0.1:" + port + "/hello", false},
      {ca_connected, "10.1.2.3:26000", "", "http://127.0.0.1:" + port + "/hello", false},
      {ca_connected, "127.0.0.1:26000", "", "http://127.0.0.1:" + port + "/hello", true},
      {ca_connected, "127.0.0.1:26000", "", "http://user@127.0.0.1:" + port + "/hello", true},
      {ca_connected, "10.1.2.3:26000", "", "http://10.9.9.9/@127.0.0.1/hello", false},
      {ca_connected, "local", "", "http://127.0.0.1:" + port + "/hello", true},  // a local game
      {ca_disconnected, "", "example.org 127.0.0.1", "http://127.0.0.1:" + port + "/hello", true},
      {ca_disconnected, "", "example.org", "http://127.0.0.1:" + port + "/hello", false},
  };
  float calls = 0;
  for (const Case& c : cases) {
    cls.state = c.state;
    // An empty server address stands for no connection at all.
    cls.connection = c.server[0] ? &connection : nullptr;
    if (c.server[0]) {
      ASSERT_TRUE(KTNET_AddressFromString(&connection.peeraddress, c.server, 26000));
    }
    Cvar_Set("csmc_uri_allowedhosts", c.list);
    // Without this, a refusal printed for an earlier row could satisfy the check of this one.
    ClearReports();
    PRVM_SelectProgByNumber(PRVM_CLIENTPROG);
    CallBuiltin(VM_uri_get, {S(c.uri), F(5)});
    EXPECT_EQ(ResultFloat(), c.allowed ? 1 : 0) << c.uri << " via " << c.server << " list " << c.list;
    prvm_current = nullptr;
    if (!c.allowed) {
      EXPECT_NE(Console().find("refused"), std::string::npos) << Console();
      // A refused request never calls back, so there is nothing to wait for and calls must not be
      // raised.
      continue;
    }
    calls++;
    bool done = false;
    // The same pumping as WaitForCalls, but on the client program's counter.
    for (int i = 0; i < 1000 && !done; i++, usleep(10000)) {
      Curl_Run();
      done = std::stof(VmTest_GlobalGet("client", "calls")) >= calls;
    }
    ASSERT_TRUE(done) << c.uri;
    EXPECT_EQ(VmTest_GlobalGet("client", "got_body"), "hello from python");
  }
  // A redirect is not followed for the client-side program: the callback
  // gets the redirect's status and no body from elsewhere.
  cls.state = ca_connected;
  cls.connection = &connection;
  ASSERT_TRUE(KTNET_AddressFromString(&connection.peeraddress, "127.0.0.1:26000", 0));
  PRVM_SelectProgByNumber(PRVM_CLIENTPROG);
  CallBuiltin(VM_uri_get, {S("http://127.0.0.1:" + port + "/redirect"), F(6)});
  ASSERT_EQ(ResultFloat(), 1);
  prvm_current = nullptr;
  bool done = false;
  for (int i = 0; i < 1000 && !done; i++, usleep(10000)) {
    Curl_Run();
    // calls still holds the total from the loop, so one more callback ends the wait.
    done = std::stof(VmTest_GlobalGet("client", "calls")) > calls;
  }
  ASSERT_TRUE(done);
  // The server program gets status 0 and the target's body for this same path, as
  // UriGetCallsTheProgramBack shows. Following it here would let an allowed host send the client
  // on to one that was never checked.
  EXPECT_EQ(VmTest_GlobalGet("client", "got_status"), "302");
  EXPECT_EQ(VmTest_GlobalGet("client", "got_body"), "");
}
#endif

}  // namespace
