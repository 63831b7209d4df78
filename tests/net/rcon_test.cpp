// The remote console: time- and challenge-signed requests from a Python
// client run on the server and answer in print packets, while stale,
// replayed, wrongly signed and refused forms get nothing; the access rules;
// the engine's own rcon commands reaching a Python listener; pending
// challenge requests; passwords kept out of developer dumps.
#include <gtest/gtest.h>
#include <cstring>
#include <ctime>
#include <string>
#include "core/cmd.h"
#include "net/upper/net_upper.h"
#include "net_test_support.h"
#include "support/python_peer.h"

namespace {

// Password, security level and pending requests are globals that outlive a test, so TearDown stops
// the server and resets the settings that the tests share.
class Rcon : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    cls.state = ca_disconnected;
  }
  void TearDown() override {
    NetTest_StopServer();
    Cvar_Set("rcon_restricted_password", "");
    Cvar_Set("rcon_restricted_commands", "");
    Cvar_Set("developer_networking", "0");
    Cvar_Set("rcon_secure", "2");
    // The pending entries and their count are cleared together, since a count that disagrees with
    // the table would upset the next test that checks rcon_trying.
    for (RconPending& r : cls.rcon_commands) r.command[0] = 0;
    cls.rcon_trying = 0;
  }

  static void SetPassword(const char* secure, const char* password) {
    // Lowering rcon_secure clears the password: set it second.
    Cvar_Set("rcon_secure", secure);
    Cvar_Set("rcon_password", password);
  }

  // Output of echo, which ends every word with a space.
  static std::string Print(const std::string& text) { return HexOf("\xff\xff\xff\xffn" + text); }
};

TEST_F(Rcon, SignedRequestsRunOnceAndEverythingElseIsRefused) {
  // Level 0 accepts plain, time-signed and challenge-signed requests, level 1 drops the plain
  // form, and level 2 leaves the challenge form alone. The Python client sends the same set at
  // each level, and only the expectations change.
  for (const char* secure : {"0", "1", "2"}) {
    SCOPED_TRACE(secure);
    NetTest_StartServer(2);
    SetPassword(secure, "secret");
    PythonPeer peer("rcon_server", {std::to_string(NetTest_ServerPort()), "secret"});
    ASSERT_TRUE(peer.Ready());
    ConsoleCapture capture;
    // The server runs in this thread, inside the pump, so the client gets its answers only while
    // this loop is turning. It ends when the Python process exits.
    ASSERT_TRUE(NetTest_Pump([&] { return peer.Exited(); }, [] { NetConn_RunServer(); }, 30000, 0.01));
    int level = secure[0] - '0';
    // Print gives the expected packet in hex: four 0xFF bytes, the letter n, then the text. An
    // empty field stands for a request that got no answer.
    EXPECT_EQ(peer.Field("time"), level <= 1 ? Print("time signed \n") : "");
    EXPECT_EQ(peer.Field("time_replayed"), "");
    EXPECT_EQ(peer.Field("time_stale"), "");
    EXPECT_EQ(peer.Field("time_wrong_key"), "");
    EXPECT_EQ(peer.Field("challenge"), Print("challenge signed \n"));
    EXPECT_EQ(peer.Field("challenge_replayed"), "");
    EXPECT_EQ(peer.Field("plain"), level == 0 ? Print("plain \n") : "");

    std::string text = capture.Text();
    // The denial lines name the sender by address and port, so the client's own port is needed to
    // find them.
    std::string who = NetTest_Local(peer.Port(0));
    size_t denials = 0;
    // Moving one character past each hit lets find reach the next one. The newline in the search
    // text keeps a port such as 4000 from matching inside 40001.
    for (size_t at = 0; (at = text.find("server denied rcon access to " + who + "\n", at)) != std::string::npos; at++)
      denials++;
    // Replayed, stale and wrong key when the time form is allowed, and the
    // replayed challenge; refused forms are dropped without a word.
    EXPECT_EQ(denials, level <= 1 ? 4u : 1u);
    EXPECT_NE(text.find("server received rcon command from " + who + ":  echo challenge signed;\n"),
              std::string::npos);
    // The password must not turn up anywhere in the console output, neither in the echo of
    // accepted requests nor in the denials.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The server is stopped inside the loop, so that the next level starts with a fresh one.
    NetTest_StopServer();
  }
}

// A password set through the remote console is masked in the server's echo
// of the request (and so in its log), as a typed one is.
TEST_F(Rcon, EchoOfARemotePasswordChangeIsMasked) {
  NetTest_StartServer(2);
  SetPassword("2", "secret");
  // The request is signed with the old password, which is still in force until the command it
  // carries has run.
  PythonPeer peer("rcon_command", {std::to_string(NetTest_ServerPort()), "secret", "rcon_password hunter3"});
  ASSERT_TRUE(peer.Ready());
  ConsoleCapture capture;
  ASSERT_TRUE(NetTest_Pump([&] { return peer.Exited(); }, [] { NetConn_RunServer(); }, 30000, 0.01));
  // The cvar holds the real new value, so the masking touches the printed text and not the command
  // that is executed.
  EXPECT_STREQ(Cvar_StringOf("rcon_password"), "hunter3");
  std::string text = capture.Text();
  EXPECT_NE(text.find("server received rcon command from " + NetTest_Local(peer.Port(0)) +
                      ":  rcon_password \"********\";\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hunter3"), std::string::npos) << text;
  // TearDown does not clear rcon_password, so the changed one is removed here.
  Cvar_Set("rcon_password", "");
}

// Asks the access rules directly, with no packet sent. The result is the text that names the kind
// of access, or null when it is refused. The commands go in as a begin and end pointer, so a zero
// byte inside them is part of the input and does not end it.
const char* Access(const std::string& password, const std::string& commands) {
  NetAddress from = NetTest_Address("10.9.9.9:1");
  return RCon_Authenticate(&from, password.c_str(), commands.data(), commands.data() + commands.size(),
                           RCon_CheckPlainPassword, nullptr, 0);
}

TEST_F(Rcon, AccessNamesTheUserOfAListAndFiltersRestrictedCommands) {
  // A list is split at spaces, and each entry is compared as a whole, user name included. That is
  // why bob alone is refused while bob:two is accepted.
  SetPassword("0", "alice:one bob:two");
  EXPECT_STREQ(Access("bob:two", "status"), "rcon (username bob)");
  EXPECT_EQ(Access("bob", "status"), nullptr);
  // With a single entry there is no one to tell apart, so the access text carries no user name.
  SetPassword("0", "alice:one");
  EXPECT_EQ(Access("bob:two", "status"), nullptr);
  EXPECT_STREQ(Access("alice:one", "status"), "rcon");

  // The restricted password works beside the full one. Its command list mixes a bare word with
  // quoted patterns that contain spaces.
  Cvar_Set("rcon_restricted_password", "guest");
  Cvar_Set("rcon_restricted_commands", "status \"map *\" \"kick bob\"");
  // A bare status also allows arguments, map * demands one, and kick bob must match exactly. A
  // zero byte separates commands just as a line would, and each part must be allowed: status with
  // quit fails, status with status 1 passes. The explicit lengths 11 and 15 keep the text behind
  // the zero byte in the string.
  struct Case {
    std::string commands;
    bool allowed;
  } cases[] = {
      {"status", true},        {"status all", true},          {"statusx", false},
      {"status;quit", false},  {std::string("status\0quit", 11), false},
      {std::string("status\0status 1", 15), true},
      {"map e1m1", true},      {"map", false},                {"map \"e1m1\"", false},
      {"kick bob", true},      {"kick bobby", false},         {"status\n", false},
  };
  // Each entry is tried with the guest password, so a pass must report restricted access and not
  // the full kind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    const char* access = Access("guest", c.commands);
    if (c.allowed) {
      ASSERT_NE(access, nullptr);
      EXPECT_STREQ(access, "restricted rcon");
    } else {
      EXPECT_EQ(access, nullptr);
    }
  }
}

TEST_F(Rcon, TimeSignaturesMustBeFreshAndAreSingleUse) {
  SetPassword("1", "key");
  NetAddress from = NetTest_Address("10.9.9.8:1");
  // One reading of the clock for every request: a second passing between two
  // of them would make a repeat a new request.
  const long now = static_cast<long>(time(nullptr));
  // Signs a command as a client would whose clock is offset seconds away, then returns the
  // server's verdict: 1 for accepted, 0 for refused. The digest covers the n characters of time
  // and command without the terminator, and 3 is the length of the key.
  auto check = [&](long offset, const char* command) {
    char text[128];
    int n = snprintf(text, sizeof(text), "%ld.000001 %s", now + offset, command);
    unsigned char digest[16];
    EXPECT_TRUE(RCon_Digest(digest, text, n, "key", 3));
    return RCon_CheckTimeAuth(&from, "key", reinterpret_cast<char*>(digest), text, n);
  };
  // The window is 5 seconds and the refused offsets are 8. The spare 3 seconds matter for the
  // request from the future, which comes closer to the window as the real clock moves on after now
  // was read.
  Cvar_Set("rcon_secure_maxdiff", "5");
  EXPECT_EQ(check(-8, "echo a"), 0);
  EXPECT_EQ(check(8, "echo b"), 0);
  EXPECT_EQ(check(0, "echo c"), 1);
  EXPECT_EQ(check(0, "echo c"), 0);  // the same request again
  // Same second but another command, so the signature differs and the request counts as new.
  EXPECT_EQ(check(0, "echo d"), 1);
}

TEST_F(Rcon, EngineCommandsSendTheFormRconSecureSelects) {
  // The listener plays the server and knows just the first entry of the list, since that is the
  // one the engine has to send.
  PythonPeer peer("rcon_listener", {"alice:one"});
  ASSERT_TRUE(peer.Ready());
  // The commands below send from the client's sockets, so those must be open first.
  NetConn_RefreshPorts();
  std::string target = NetTest_Local(peer.Port(0));
  Cvar_Set("rcon_address", target.c_str());
  ConsoleCapture capture;
  SetPassword("0", "alice:one bob:two");
  Cmd_RunLine("rcon status", CmdSource_Console);
  EXPECT_NE(capture.Text().find("plain text"), std::string::npos);  // the warning
  SetPassword("1", "alice:one bob:two");
  Cmd_RunLine("rcon echo timed", CmdSource_Console);
  SetPassword("2", "alice:one bob:two");
  // At level 2 the command cannot go out yet. The engine asks for a challenge and keeps the
  // command pending, which is the 1 in rcon_trying.
  Cmd_RunLine("rcon echo hi", CmdSource_Console);
  EXPECT_EQ(cls.rcon_trying, 1);
  // Running the client lets it read the challenge, sign the stored command and send it, which
  // brings the count back to 0.
  ASSERT_TRUE(NetTest_Pump([&] { return cls.rcon_trying == 0; }, [] { NetConn_RunClient(); }, 5000, 0.001));
  // The listener is told to stop before the test waits for it, and its fields are read after it
  // has exited.
  Cmd_RunLine(("packet " + target + " stop").c_str(), CmdSource_Console);
  peer.WaitExit();

  EXPECT_EQ(peer.Field("plain"), "rcon alice:one status");
  EXPECT_EQ(peer.Field("time_signed"), "1 1 echo timed");
  EXPECT_NE(peer.Field("getchallenge"), "(missing)");
  EXPECT_EQ(peer.Field("challenge_signed"), "1 0123456789a echo hi 1");
  // An empty value differs from (missing), so this shows that the listener reached its end.
  EXPECT_EQ(peer.Field("done"), "");
}

TEST_F(Rcon, PendingChallengeRequestsTimeOutOrGiveWayToTheSeventeenth) {
  NetConn_RefreshPorts();
  Cvar_Set("rcon_address", "local:777");
  SetPassword("2", "pw");
  NetAddress serveraddress = NetTest_Address("local:777");
  // This socket receives but does not answer, so the requests stay pending until the test moves
  // the clock.
  NetSocket* server = KTNET_OpenSocket_Connectionless(&serveraddress);
  ASSERT_NE(server, nullptr);
  ConsoleCapture capture;
  // There is room for 16 pending commands. The last one, cmd16, pushes out the oldest, cmd0, and
  // the count stays at 16.
  for (int i = 0; i < 17; i++) Cmd_RunLine(("srcon cmd" + std::to_string(i)).c_str(), CmdSource_Console);
  // One challenge request for all of them.
  char buffer[64];
  NetAddress from;
  int requests = 0;
  // Reads until the socket is empty. Each packet that is exactly the challenge request adds 1, so
  // other traffic would not be counted.
  for (int n; (n = KTNET_Read(server, buffer, sizeof(buffer), &from)) > 0;)
    requests += std::string(buffer, static_cast<size_t>(n)) == "\xff\xff\xff\xffgetchallenge";
  EXPECT_EQ(requests, 1);
  KTNET_CloseSocket(server);
  EXPECT_NE(capture.Text().find("rcon to local:777 (for command cmd0) failed: too many buffered commands"),
            std::string::npos);
  EXPECT_EQ(cls.rcon_trying, 16);
  // The clock is moved by hand past the time limit, so the test does not have to wait.
  host_realtime += 6;
  // One call for each entry is enough even if a call drops no more than one of them.
  for (int i = 0; i < 16; i++) RCon_ExpirePending();
  EXPECT_EQ(cls.rcon_trying, 0);
  EXPECT_NE(capture.Text().find("rcon to local:777 (for command cmd16) failed: challenge request timed out\n"),
            std::string::npos);
  // Nothing without an argument, and nothing printed.
  capture.Clear();
  Cmd_RunLine("rcon", CmdSource_Console);
  EXPECT_EQ(cls.rcon_trying, 0);
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(Rcon, DeveloperDumpsNeverShowThePassword) {
  NetConn_RefreshPorts();
  // Level 0 puts the password itself into the packet, which is the case where a dump could show
  // it.
  SetPassword("0", "hunter2pw");
  Cvar_Set("rcon_address", "local:778");
  Cvar_Set("developer_networking", "1");
  ConsoleCapture capture;
  Cmd_RunLine("rcon status", CmdSource_Console);
  Cmd_RunLine("ztrcon status", CmdSource_Console);
  Cvar_Set("developer_networking", "0");
  std::string text = capture.Text();
  // Proves that packets were dumped at all. Without this, the checks below would also pass on
  // empty output.
  EXPECT_NE(text.find("KTNET_Write("), std::string::npos);
  EXPECT_EQ(text.find("hunter2pw"), std::string::npos);
  // These are the bytes of hun, the start of the password, as a hex dump would show them with
  // spaces, and below without.
  EXPECT_EQ(text.find("68 75 6e"), std::string::npos);
  EXPECT_EQ(text.find("68756e"), std::string::npos);
}

}  // namespace
