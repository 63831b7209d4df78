// VM console commands: program selection and usage lines, edict and global
// listings, GameCommand hand-over, the field report, the profile reports
// and the function listing.
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "vm/vm_fixture.h"

namespace {

// Feeds command lines to the engine and compares what they print, mostly as exact text. The tests
// rely on prvm_current being null between commands: a command picks its instance by name and must
// leave none selected, which Run checks after each line. Tests that need the instance itself
// select it, and set the pointer back to null before the next Run. The program is shaped for the
// reports: its call tree of main, middle and leaf gives statement counts that can be worked out by
// hand.
const char* const kProgram = R"(
field float health
field vector origin
field string netname
global float x = 2.5
global float hits
global string said
builtin strzone 7 (string s)
builtin addone 5 (float x)
function GameCommand(string text)
  store_s text, PARM0
  call1 strzone
  store_s RETURN, said
  done
end
function leaf()
  add_f hits, 1, hits
  done
end
function middle()
  call0 leaf
  call0 leaf
  done
end
function main()
  call0 middle
  store_f 1, PARM0
  call1 addone
  done
end
)";

class CmdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VmTest_Start();
    ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
    prvm_current = nullptr;
  }
  std::string Run(const std::string& line) {
    ConsoleCapture console;
    VmTest_Command(line);
    EXPECT_EQ(prvm_current, nullptr) << line;
    return console.Text();
  }
  ScratchDir dir_{"vm_cmds"};
};

// All lines but one lack an argument; the prvm_fields line has one too many.
TEST_F(CmdsTest, WrongArgumentCountsPrintUsage) {
  struct Case {
    const char* line;
    const char* usage;
  } cases[] = {
      {"prvm_edict server", "prvm_edict <program name> <edict number> <optional field name wildcard>\n"},
      {"prvm_edicts", "prvm_edicts <program name> <optional field name wildcard>\n"},
      {"prvm_edictcount", "prvm_count <program name>\n"},
      {"prvm_fields server x", "prvm_fields <program name>\n"},
      {"prvm_globals", "prvm_globals <program name> <optional name wildcard>\n"},
      {"prvm_global server", "prvm_global <program name> <global name>\n"},
      {"prvm_globalset server x", "prvm_globalset <program name> <global name> <value>\n"},
      {"prvm_edictset server 0 health", "prvm_edictset <program name> <edict number> <field> <value>\n"},
      {"prvm_edictget server 0", "prvm_edictget <program name> <edict number> <field> [<cvar>]\n"},
      {"prvm_globalget server", "prvm_globalget <program name> <global> [<cvar>]\n"},
      {"prvm_profile", "prvm_profile <program name>\n"},
      {"prvm_childprofile", "prvm_childprofile <program name>\n"},
      {"prvm_callprofile", "prvm_callprofile <program name>\n"},
      {"prvm_printfunction server", "usage: prvm_printfunction <program name> <function name>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.usage) << c.line;
}

TEST_F(CmdsTest, ProgramSelection) {
  EXPECT_EQ(Run("prvm_edicts menu"), "Invalid program name menu !\n");
  EXPECT_EQ(Run("prvm_edictget menu 0 health"), "Invalid program name menu !\nWrong program name menu !\n");
  EXPECT_EQ(Run("cl_cmd hello"), "Invalid program name client !\nclient program not loaded.\n");
  // A slot set up but not loaded has its name.
  VmTestSetup menu;
  menu.instance = PRVM_MENUPROG;
  // This program is refused at loading, but the attempt sets up the menu instance. The answer then
  // changes from an invalid name to menu not loaded.
  VmTest_WriteGameFile("menu.dat", VmTest_Assemble("function f()\n done\nend\n", 1));
  EXPECT_FALSE(VmTest_Load("menu.dat", menu));
  prvm_current = nullptr;
  EXPECT_EQ(Run("menu_cmd x"), "menu not loaded !\nmenu program not loaded.\n");
}

TEST_F(CmdsTest, EdictListings) {
  VmTest_Command("prvm_edictset server 0 health 100");
  VmTest_Command("prvm_edictset server 0 origin \"1 2 3\"");
  VmTest_Command("prvm_edictset server 0 netname world");
  EXPECT_EQ(Run("prvm_edict server 0"),
            "\nserver EDICT 0:\n"
            "health           100.0000\n"
            "origin         '    1.0000     2.0000     3.0000'\n"
            "netname        world\n");
  EXPECT_EQ(Run("prvm_edict server 0 h*"), "\nserver EDICT 0:\nhealth           100.0000\n");
  EXPECT_EQ(Run("prvm_edict server 2"), "Bad edict number\n");
  // The server's count (this program has none of the fixed fields it reads).
  EXPECT_EQ(Run("prvm_edictcount server"),
            "num_edicts:  2\nactive    :  2\nview      :  0\ntouch     :  0\nstep      :  0\n");
  std::string all = Run("prvm_edicts server");
  EXPECT_EQ(all.rfind("server: 2 entities\n", 0), 0u) << all;
  EXPECT_NE(all.find("\nserver EDICT 1:\n"), std::string::npos);
  // The components of a vector are left out; origin stands for all three.
  EXPECT_EQ(all.find("origin_x"), std::string::npos);

  std::string fields = Run("prvm_fields server");
  EXPECT_NE(fields.find("float    health              1\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("vector   origin              1\n"), std::string::npos) << fields;
  EXPECT_EQ(fields.find("origin_y"), std::string::npos);
  // health and netname take one word each and origin three, so five words of 4 bytes make 20 bytes
  // per edict, and 512 edicts make 10240. The summary counts the five words as fields, and health,
  // origin and netname as the three in use.
  EXPECT_NE(fields.find("server: 5 entity fields (3 in use), totalling 20 bytes per edict (20 in use), 512 edicts "
                        "allocated, 10240 bytes total spent on edict fields (10240 needed)\n"),
            std::string::npos)
      << fields;
}

TEST_F(CmdsTest, GlobalCommands) {
  EXPECT_EQ(Run("prvm_global server x"), "x:     2.5000\n");
  EXPECT_EQ(Run("prvm_global server nope"), "No global 'nope' in server!\n");
  EXPECT_EQ(Run("prvm_globalset server nope 1"), "No global 'nope' in server!\n");
  Run("prvm_globalset server x -4");
  EXPECT_EQ(VmTest_GlobalGet("server", "x"), "-4");
  EXPECT_EQ(Run("prvm_globalget server x"), "-4\n");
  // The pattern matches health, since field names are also globals, and hits. The other
  // definitions count as culled, hence numdefs - 2, and each global word takes 4 bytes.
  std::string list = Run("prvm_globals server h*");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  int numglobals = prvm_current->progs.numglobals;
  int numdefs = prvm_current->progs.numglobaldefs;
  prvm_current = nullptr;
  EXPECT_EQ(list, "server :health\nhits\n" + std::to_string(numglobals) + " global variables, " +
                      std::to_string(numdefs - 2) + " culled, totalling " + std::to_string(numglobals * 4) +
                      " bytes\n");
}

TEST_F(CmdsTest, GameCommandGetsTheArgumentText) {
  // The temporary string buffer must be back at this level after both commands. Text that reaches
  // GameCommand as a temporary string therefore lasts only for the call, and the program keeps it
  // with strzone.
  int32_t fill = prvm_tempstrings.cursize;
  // The two spaces before the last word must survive: the text is handed over as typed, not
  // rebuilt from separate arguments.
  Run("sv_cmd give all  now");
  EXPECT_EQ(VmTest_GlobalGet("server", "said"), "give all  now");
  Run("sv_cmd");
  EXPECT_EQ(VmTest_GlobalGet("server", "said"), "");
  EXPECT_EQ(prvm_tempstrings.cursize, fill);

  ASSERT_TRUE(VmTest_LoadSource("function main()\n done\nend\n")) << vmtest_errors;
  prvm_current = nullptr;
  EXPECT_EQ(Run("sv_cmd x"), "server program do not support GameCommand!\n");
}

TEST_F(CmdsTest, ProfileReports) {
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  // One run takes 4 statements in main, 3 in middle and 2 in each of two leaf calls, so main with
  // its callees makes 4 + 3 + 4 = 11. Three runs give leaf 12, main 12 and middle 9.
  for (int i = 0; i < 3; i++) VmTest_Run("main");
  prvm_current = nullptr;
  std::string report = Run("prvm_profile server 2");
  EXPECT_EQ(report.rfind("server Profile:\n[CallCount] [Statement] [BuiltinCt] [StmtTotal] [BltnTotal] [self]\n", 0),
            0u);
  // leaf: 6 calls of 2 statements; main: 3 runs of 4 statements and a
  // builtin call each, 11 statements with its callees. Those two lead (leaf
  // first among equal keys); middle is cut by the count.
  EXPECT_NE(report.find("          6          12           0          12           0 100.00% leaf\n"),
            std::string::npos)
      << report;
  // The percentage is a function's own statements and builtin calls over the same sum with its
  // callees: (12 + 3) / (33 + 3) = 15 / 36 = 41.67%.
  EXPECT_NE(report.find("          3          12           3          33           3  41.67% main\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("middle"), std::string::npos);
  int lines = 0;
  for (char c : report) lines += c == '\n';
  EXPECT_EQ(lines, 2 + 2);
  // Every counter was reset, even of the functions not printed.
  EXPECT_EQ(Run("prvm_profile server"),
            "server Profile:\n[CallCount] [Statement] [BuiltinCt] [StmtTotal] [BltnTotal] [self]\n");

  // The reports above zeroed the counters, so the child report needs a fresh run.
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmTest_Run("main");
  prvm_current = nullptr;
  std::string children = Run("prvm_childprofile server");
  // With children main leads: 4 own statements, 1 builtin, 7 + 4 below.
  EXPECT_NE(children.find("          1           4           1          11           1  41.67% main\n"),
            std::string::npos)
      << children;
  EXPECT_NE(children.find("----------------------- builtin ----------------------- addone\n"), std::string::npos);

  std::string calls = Run("prvm_callprofile server");
  // Times differ from run to run, so only the fixed text around them is matched.
  EXPECT_EQ(calls.rfind("server Call Profile:\n", 0), 0u);
  EXPECT_NE(calls.find(" main\nTotal time since last profile reset: "), std::string::npos) << calls;
  EXPECT_NE(calls.find("\n       - used by MC code of this VM: "), std::string::npos);
}

TEST_F(CmdsTest, FunctionListing) {
  // Functions in the table out of statement order: the listing of the
  // first ends where the next function in statement order begins.
  std::vector<unsigned char> bytes = VmTest_Assemble(R"(
global float a
builtin addone 5 (float x)
function first()
  add_f a, 1, a
  done
end
function second()
  done
end
function third()
  done
end
)",
                                                     5927);
  // The header holds the offset of the function table at byte 32, and each record is 36 bytes
  // long. Records 3 and 4 trade places, so that second no longer follows first in the table; an
  // end taken from the next record would come too late.
  size_t functions = static_cast<size_t>(Bytes_LittleLong(bytes.data() + 32));
  std::vector<unsigned char> record(bytes.begin() + functions + 36 * 3, bytes.begin() + functions + 36 * 4);
  std::copy(bytes.begin() + functions + 36 * 4, bytes.begin() + functions + 36 * 5, bytes.begin() + functions + 36 * 3);
  std::copy(record.begin(), record.end(), bytes.begin() + functions + 36 * 4);
  VmTest_WriteGameFile("progs.dat", bytes);
  ASSERT_TRUE(VmTest_Load("progs.dat")) << vmtest_errors;
  prvm_current = nullptr;
  // Must be on while first runs, or its statements have no counts to list. The counts are the 1 in
  // front of each operation.
  Cvar_Set("prvm_statementprofiling", "1");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmTest_Run("first");
  prvm_current = nullptr;
  std::string listing = Run("prvm_printfunction server first");
  Cvar_Set("prvm_statementprofiling", "0");
  // The function second begins at statement 3, which closes the range and is not printed itself.
  // The global a shows 1.0000 because the single run added 1 to zero.
  EXPECT_EQ(listing,
            "server progs: disassembly of function first (statements 1-3, locals 31-30):\n"
            "s1:       1 ADD_F      a (=    1.0000), GLOBAL33, a\n"
            "s2:       1 ^5DONE       \n");
  // A builtin has no statements to list, so its number is given instead.
  EXPECT_EQ(Run("prvm_printfunction server addone"), "server progs: function addone is builtin #5\n");
  EXPECT_EQ(Run("prvm_printfunction server nosuch"), "server progs: no function named nosuch\n");
}

}  // namespace
