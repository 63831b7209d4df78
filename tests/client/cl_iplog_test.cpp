// Print scanning and the IP log: status reports printed by the server add
// their players' addresses (written once to the log file), ping reports set
// the scoreboard's pings and hide themselves when asked for silently, the
// file is loaded line by line, and iplog_list shows what was collected.
#include <gtest/gtest.h>
#include <string>
#include "cl_test_support.h"
#include "client/cl_parse_local.h"
#include "core/args.h"
#include "fs/fs.h"

namespace {

const ScratchDir& Files() {
  static ScratchDir dir("cl_iplog");
  static bool ready;
  if (ready) return dir;
  ready = true;
  dir.WriteFile("kv1/placeholder.txt", "");
  ClTest_StartFileSystem(dir);
  return dir;
}

class IPLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Files();
    ClTest_NewLevel(PROTOCOL_NF7, 4);
    CL_IPLog_Shutdown();  // each test loads its own file
    Cvar_Set("cl_iplog_name", "iplog.txt");
    remove((Files().Path() + "/kv1/iplog.txt").c_str());
  }
  void TearDown() override { Cvar_Set("cl_iplog_name", Cvar_DefaultOf("cl_iplog_name")); }

  static void Name(int row, const char* name) { snprintf(cl.scoreboard[row].name, 64, "%s", name); }

  // Prints each line as svc_print does; what was shown.
  static std::string Print(std::initializer_list<const char*> lines) {
    ConsoleCapture capture;
    for (const char* line : lines) {
      ServerMessage m;
      m.Byte(svc_print).String(line);
      ClTest_Parse(m);
    }
    return capture.Text();
  }

  static std::string LogFile() { return Files().ReadFile("kv1/iplog.txt"); }

  static std::string List(const std::string& line) {
    ConsoleCapture capture;
    Cmd_RunLine(line.c_str(), CmdSource_Console);
    return capture.Text();
  }
};

TEST_F(IPLog, StatusReportsAddEachAddressAndNameOnce) {
  Name(0, "bob");
  Name(1, "robot");
  Name(2, "carol");
  std::string shown = Print({"host:     test server\n", "map:      dm4\n", "players:  3 active (4 max)\n",
                             "#1   bob       10  0:30\n", "   10.0.0.5:26000\n", "#2   robot      0  0:30\n",
                             "   botclient\n", "#3   carol      5  0:10\n", "   192.168.1.9:26001\n"});
  EXPECT_NE(shown.find("   10.0.0.5:26000"), std::string::npos);  // the report itself is shown
  EXPECT_EQ(LogFile(), "10.0.0.5:26000 bob\n192.168.1.9:26001 carol\n");

  // The same address and name again: not stored twice; another name is.
  Name(0, "bobby");
  Print({"host:    again\n", "players: 2 active\n", "#3 carol\n", " 192.168.1.9:26001\n", "#1 bobby\n",
         " 10.0.0.5:26000\n"});
  EXPECT_EQ(LogFile(), "10.0.0.5:26000 bob\n192.168.1.9:26001 carol\n10.0.0.5:26000 bobby\n");

  // Rows outside the scoreboard, empty rows and lines out of place add nothing.
  Print({"host:    x\n", "players: 9\n", "#9 nobody\n", " 1.1.1.1:1\n", "#4 empty\n", " 2.2.2.2:2\n",
         "#1 bob\n", "no leading space\n", " 3.3.3.3:3\n"});
  EXPECT_EQ(LogFile(), "10.0.0.5:26000 bob\n192.168.1.9:26001 carol\n10.0.0.5:26000 bobby\n");
}

TEST_F(IPLog, ControlCharactersInNamesNeverReachTheFile) {
  Name(0, "ev\ril\n10.9.9.9 admin\001");
  Print({"host:    x\n", "players: 1\n", "#1 ev\n", "   10.0.0.7:26000\r\n"});
  EXPECT_EQ(LogFile(), "10.0.0.7:26000 evil10.9.9.9 admin\n");
  CL_IPLog_Shutdown();
  std::string listed = List("iplog_list 10.9");
  EXPECT_EQ(listed.find("admin"), std::string::npos);
}

TEST_F(IPLog, TheLogFileNameIsLocalAndPathChecked) {
  // Server text may not point the log elsewhere.
  Cbuf_AddTextFrom("cl_iplog_name ../../stolen.txt\n", CmdSource_Server);
  Cbuf_RunBuffer();
  EXPECT_STREQ(Cvar_StringOf("cl_iplog_name"), "iplog.txt");
  // A name the file layer does not rate safe is neither read nor written.
  Cvar_Set("cl_iplog_name", "../escaped.txt");
  Name(0, "bob");
  std::string shown = Print({"host:    x\n", "players: 1\n", "#1 bob\n", "   10.0.0.5:26000\n"});
  EXPECT_NE(shown.find("cl_iplog_name \"../escaped.txt\" is not a safe file name"), std::string::npos);
  EXPECT_TRUE(Files().ReadFile("escaped.txt").empty());
  EXPECT_NE(List("iplog_list").find("10.0.0.5:26000  bob\n"), std::string::npos);  // kept in memory
}

TEST_F(IPLog, PingReportsSetScoreboardPings) {
  Name(0, "bob");
  Name(2, "alice^7[afk]");  // the report may name only the start
  std::string shown = Print({"Client ping times:\n", "  25 bob\n", "9999999 alice\n", "  0 unconnected\n",
                             "after the report\n"});
  EXPECT_EQ(cl.scoreboard[0].ping, 25);
  EXPECT_EQ(cl.scoreboard[2].ping, 9999);
  EXPECT_NE(shown.find("  25 bob"), std::string::npos);
  EXPECT_NE(shown.find("after the report"), std::string::npos);
  EXPECT_EQ(cl.parsingtextmode, 0);

  // Asked for silently (demo playback): the whole report is hidden.
  cls.playing_demo = true;
  shown = Print({"Client ping times:\n", "  40 bob\n", "  50 alice\n", "shown again\n"});
  cls.playing_demo = false;
  EXPECT_EQ(cl.scoreboard[0].ping, 40);
  EXPECT_EQ(cl.scoreboard[2].ping, 50);
  EXPECT_EQ(shown.find("ping times"), std::string::npos);
  EXPECT_EQ(shown.find("bob"), std::string::npos);
  EXPECT_NE(shown.find("shown again"), std::string::npos);

  // A name that does not match ends the report.
  Cvar_Set("developer", "1");
  shown = Print({"Client ping times:\n", "  30 mallory\n", "  31 alice\n"});
  Cvar_Set("developer", "0");
  EXPECT_NE(shown.find("player names 'bob' and 'mallory\n' didn't match"), std::string::npos);
  EXPECT_EQ(cl.scoreboard[2].ping, 50);
}

TEST_F(IPLog, FileLoadsLineByLineAndListsByPrefix) {
  Files().WriteFile("kv1/iplog.txt",
                    "// saved players\r\n10.0.0.1:26000 ann\r\n\n10.0.0.2:26000 ben b\r10.1.0.3 cat\n"
                    "192.168.100.200:26000 dee\nnoname\n10.0.0.1:26000 ann\n");
  std::string listed = List("iplog_list");
  EXPECT_NE(listed.find("iplog.txt:3: could not parse address and name:\n\n"), std::string::npos);
  EXPECT_NE(listed.find("iplog.txt:7: could not parse address and name:\nnoname\n"), std::string::npos);
  EXPECT_NE(listed.find("Listing all iplog entries\naddress         name\n10.0.0.1:26000  ann\n"
                        "10.0.0.2:26000  ben b\n10.1.0.3        cat\n192.168.100.200:26000 dee\n"
                        "10.0.0.1:26000  ann\n"),
            std::string::npos);

  listed = List("iplog_list 10.0.");
  EXPECT_NE(listed.find("Listing iplog addresses beginning with 10.0.\naddress         name\n10.0.0.1:26000  ann\n"
                        "10.0.0.2:26000  ben b\n10.0.0.1:26000  ann\n"),
            std::string::npos);
  EXPECT_EQ(listed.find("cat"), std::string::npos);
  EXPECT_NE(List("iplog_list a b").find("usage: iplog_list 123.456.789.\n"), std::string::npos);

  // A file of comments loads nothing.
  CL_IPLog_Shutdown();
  Files().WriteFile("kv1/iplog.txt", "// one\n// two\n");
  listed = List("iplog_list");
  EXPECT_EQ(listed, "Listing all iplog entries\naddress         name\n");
}

}  // namespace
