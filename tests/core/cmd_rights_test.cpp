// Text a server stuffs keeps the server's rights through the command buffer,
// aliases, deferred commands and variables: what writes files, sends packets
// or names files and addresses is refused from it with one console line.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "fake_subsystems.h"
#include "support/engine_harness.h"

static std::vector<std::string> opened_for_writing;
static int local_runs;
static int plain_runs;

class CmdRightsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    NfTest_StartCore();
    Cmd_AddCommand("nf_sendpacket", [] { local_runs++; }, "stands for a command that sends packets", CMD_LOCAL);
    Cmd_AddCommand("nf_signon", [] { plain_runs++; }, "stands for a sign-on command");
    Cvar_Get("nf_viewsize", "100", 0, nullptr);
    static Cvar secret = {CVAR_PRIVATE, "nf_rights_secret", "hidden", "a private one"};
    static Cvar address = {CVAR_LOCAL | CVAR_SAVE, "nf_rights_address", "", "an address"};
    Cvar_RegisterVariable(&secret);
    Cvar_RegisterVariable(&address);
  }
  void SetUp() override {
    Cbuf_Clear();
    Fake_Install();
    opened_for_writing.clear();
    local_runs = plain_runs = 0;
    core_asks_fs.open_real = [](const char* path, const char*, bool) -> VFile* {
      opened_for_writing.push_back(path);
      return nullptr;
    };
    Cvar_Set("log_file", "");
    Cvar_Set("log_dest_udp", "");
    Cvar_Set("nf_viewsize", "100");
    Cvar_Set("nf_rights_address", "");
    Cvar_Set("nf_rights_secret", "hidden");
    // fresh aliases: none of a previous test may leak its source
    Cbuf_AddText("unalias a\nunalias mine\n");
    Cbuf_RunBuffer();
  }
  void TearDown() override {
    Cbuf_AddText("defer clear\n");
    Cbuf_RunBuffer();
    Hooks_Reset();
    Cbuf_Clear();
  }
  static std::string RunFromServer(const std::string& text) {
    ConsoleCapture capture;
    Cbuf_AddTextFrom(text.c_str(), CmdSource_Server);
    Cbuf_RunBuffer();
    return capture.Text();
  }
  static std::string RunFromConsole(const std::string& text) {
    ConsoleCapture capture;
    Cbuf_AddText(text.c_str());
    Cbuf_RunBuffer();
    return capture.Text();
  }
};

TEST_F(CmdRightsTest, ServerTextIsRefusedWhatWritesFilesOrNamesAddresses) {
  struct Case {
    const char* text;
    const char* refused;
  } cases[] = {
      {"log_file autoexec.cfg\n", "log_file"},
      {"condump autoexec.cfg\n", "condump"},
      {"set log_file autoexec.cfg\n", "log_file"},
      {"seta log_dest_udp 127.0.0.1:9\n", "log_dest_udp"},
      {"toggle log_file a b\n", "log_file"},
      {"nf_rights_address 127.0.0.1\n", "nf_rights_address"},
      {"set nf_rights_secret leaked\n", "nf_rights_secret"},
      {"nf_sendpacket 127.0.0.1 hello\n", "nf_sendpacket"},
      {"cvar_resettodefaults_saveonly\n", "cvar_resettodefaults_saveonly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RunFromServer(c.text), "Refused server command \"" + std::string(c.refused) + "\"\n");
  }
  EXPECT_TRUE(opened_for_writing.empty());
  EXPECT_EQ(local_runs, 0);
  EXPECT_STREQ(Cvar_StringOf("log_file"), "");
  EXPECT_STREQ(Cvar_StringOf("log_dest_udp"), "");
  EXPECT_STREQ(Cvar_StringOf("nf_rights_address"), "");
  EXPECT_STREQ(Cvar_StringOf("nf_rights_secret"), "hidden");
}

TEST_F(CmdRightsTest, ServerTextStillRunsOrdinaryCommandsAndVariables) {
  EXPECT_EQ(RunFromServer("nf_signon\nnf_viewsize 80\necho hello\n"), "hello \n");
  EXPECT_EQ(plain_runs, 1);
  EXPECT_STREQ(Cvar_StringOf("nf_viewsize"), "80");
  // the player's own text keeps every right (the stand-in file layer opens nothing)
  EXPECT_EQ(RunFromConsole("condump mine.txt\nnf_sendpacket x\nnf_rights_address 127.0.0.1\n"),
            "condump: unable to write file \"mine.txt\"\n");
  EXPECT_EQ(opened_for_writing, (std::vector<std::string>{"mine.txt"}));
  EXPECT_EQ(local_runs, 1);
  EXPECT_STREQ(Cvar_StringOf("nf_rights_address"), "127.0.0.1");
}

TEST_F(CmdRightsTest, AliasesCarryTheRightsOfWhoeverDefinedOrRunsThem) {
  // A server's alias stays the server's when the player runs it later.
  EXPECT_EQ(RunFromServer("alias a \"condump x; nf_viewsize 90\"\n"), "");
  EXPECT_EQ(RunFromConsole("a\n"), "Refused server command \"condump\"\n");
  EXPECT_STREQ(Cvar_StringOf("nf_viewsize"), "90");
  EXPECT_EQ(RunFromServer("a\n"), "Refused server command \"condump\"\n");

  // The player's alias run by the server gets only the server's rights.
  RunFromConsole("alias mine \"condump y\"\n");
  EXPECT_EQ(RunFromServer("mine\n"), "Refused server command \"condump\"\n");
  EXPECT_TRUE(opened_for_writing.empty());
  // ... and keeps the player's when the player runs it.
  EXPECT_EQ(RunFromConsole("mine\n"), "condump: unable to write file \"y\"\n");
  EXPECT_EQ(opened_for_writing, (std::vector<std::string>{"y"}));
}

TEST_F(CmdRightsTest, ServerBytesTaintTheWholeLineAndLaterDeferredText) {
  // Server text without a line end joins the player's next text into one line.
  ConsoleCapture capture;
  Cbuf_AddTextFrom("cond", CmdSource_Server);
  Cbuf_AddText("ump joined\n");
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "Refused server command \"condump\"\n");

  // A deferred command keeps its source until it runs.
  EXPECT_EQ(RunFromServer("defer 0 \"condump later\"\n"), "");
  EXPECT_EQ(RunFromConsole(""), "Refused server command \"condump\"\n");
  EXPECT_TRUE(opened_for_writing.empty());

  // Text prepended in front of queued player text keeps each its own source.
  capture.Clear();
  Cbuf_AddText("nf_sendpacket mine\n");
  Cbuf_PrependTextFrom("nf_sendpacket theirs\n", CmdSource_Server);
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "Refused server command \"nf_sendpacket\"\n");
  EXPECT_EQ(local_runs, 1);
}

TEST_F(CmdRightsTest, ServerAliasBombsEndInOneRunWithOneLineAndThePlayersTextRuns) {
  static int expansions;
  cmd_budget.alias = [](const CommandAlias*) { return ++expansions > 0; };
  const std::string message =
      "Alias loop in server text: more than 4096 alias expansions in one frame, the server's commands are dropped\n";
  for (const char* bomb : {"alias a a; a\n", "alias a \"a;a\"; a\n", "alias a \"a;a;echo flood\"; a\n"}) {
    SCOPED_TRACE(bomb);
    expansions = 0;
    ConsoleCapture capture;
    Cbuf_AddTextFrom(bomb, CmdSource_Server);
    Cbuf_AddText("echo mine\n");
    Cbuf_RunBuffer();
    std::string printed = capture.Text();
    EXPECT_EQ(printed.find(message), printed.rfind(message));
    EXPECT_NE(printed.find(message), std::string::npos);
    EXPECT_EQ(printed.find("overflow"), std::string::npos);
    EXPECT_NE(printed.find("mine \n"), std::string::npos);
    EXPECT_TRUE(Cbuf_IsEmpty());
    EXPECT_LE(expansions, 4096);
    // The server's alias run later by the player is held to the same budget.
    expansions = 0;
    capture.Clear();
    Cbuf_AddText("a\n");
    Cbuf_RunBuffer();
    EXPECT_EQ(capture.Text().find(message), capture.Text().rfind(message));
    EXPECT_TRUE(Cbuf_IsEmpty());
    EXPECT_LE(expansions, 4096);
  }
  cmd_budget.alias = [](const CommandAlias*) { return true; };
}
