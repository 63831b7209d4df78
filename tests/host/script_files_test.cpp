// Script files through the file system: exec of command scripts and the
// saved variable lines of config.cfg read back through exec.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/fs.h"
#include "script_files.h"
#include "support/engine_harness.h"

// Files for exec live in the scratch directory the file system reads.
class AliasFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { NfTest_StartCore(); }
  void SetUp() override {
    // Commands left queued by an earlier test would run in this test's first Run and show up in
    // its captured output.
    Cbuf_Clear();
    ScriptFiles_Start(dir);
  }
  void Write(const std::string& name, const std::string& text) { ScriptFiles_Write(dir, name, text); }
  // Queues the script and runs the buffer once. Text after a wait stays queued, so a test that
  // needs it calls Cbuf_RunBuffer again itself.
  static std::string Run(const std::string& script) {
    ConsoleCapture capture;
    Cbuf_AddText(script.c_str());
    Cbuf_RunBuffer();
    return capture.Text();
  }
  ScratchDir dir{"alias-exec"};
};

TEST_F(AliasFileTest, ExecRunsTheFileBeforeTheRestOfTheBuffer) {
  Write("nf_last.cfg", "echo one\necho two");
  // The file has no newline after "echo two", yet "echo after" must stay a command of its own and
  // not join that line.
  EXPECT_EQ(Run("exec nf_last.cfg\necho after\n"), "execing nf_last.cfg\none \ntwo \nafter \n");
  EXPECT_EQ(Run("exec nf_missing.cfg\n"), "couldn't exec nf_missing.cfg\n");
  EXPECT_EQ(Run("exec\n"), "exec <filename> : execute a script file\n");
}

// A script that runs itself, or two that run each other twice each (a tree
// of runs), stop at 32 scripts deep with one line: the rest of those
// scripts is skipped, and what followed them, in the buffer or in a script
// that ran them, still runs. Honest nesting runs through.
TEST_F(AliasFileTest, ScriptsThatRunThemselvesStopAtTheNestingBound) {
  Write("deep.cfg", "echo in\nexec deep.cfg\necho out\n");
  std::string out = Run("exec deep.cfg\necho after\n");
  // Each run starts the next, so runs 1 to 32 print "in" and the 33rd exec is refused. No "out"
  // follows, since all 32 scripts lose their remaining lines.
  EXPECT_EQ(NfTest_Count(out, "execing deep.cfg\n"), 32u) << out;
  EXPECT_EQ(NfTest_Count(out, "in \n"), 32u);
  EXPECT_EQ(NfTest_Count(out, "out \n"), 0u);
  EXPECT_EQ(NfTest_Count(out, "nested"), 1u) << out;
  EXPECT_NE(out.find("exec deep.cfg: scripts nested deeper than 32; the rest of them is skipped\nafter \n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(Cbuf_IsEmpty());

  Write("ring_a.cfg", "exec ring_b.cfg\nexec ring_b.cfg\n");
  Write("ring_b.cfg", "exec ring_a.cfg\nexec ring_a.cfg\n");
  Write("around.cfg", "echo before\nexec ring_a.cfg\necho around done\n");
  out = Run("exec around.cfg;echo after\n");
  // around.cfg takes the first of the 32 levels, leaving 31 for the ring. If only the innermost
  // script were cut short, the second exec lines would start further runs and push the count past
  // 32.
  EXPECT_EQ(NfTest_Count(out, "execing"), 32u);
  EXPECT_EQ(NfTest_Count(out, "nested"), 1u);
  EXPECT_NE(out.find("the rest of them is skipped\naround done \nafter \n"), std::string::npos) << out;

  Write("outer.cfg", "exec middle.cfg\necho outer done\n");
  Write("middle.cfg", "exec inner.cfg\necho middle done\n");
  Write("inner.cfg", "echo inner\n");
  EXPECT_EQ(Run("exec outer.cfg\n"),
            "execing outer.cfg\nexecing middle.cfg\nexecing inner.cfg\ninner \nmiddle done \nouter done \n");
}

TEST_F(AliasFileTest, ExecOfADefaultConfigLocksTheDefaults) {
  static Cvar lockme = {0, "nf_lockme", "engine", ""};
  Cvar_RegisterVariable(&lockme);
  Write("nf_default.cfg", "nf_lockme script\n");
  // An ordinary variable line is enough: run from this file, it moves the default from "engine" to
  // "script" along with the value.
  Run("exec nf_default.cfg\n");
  EXPECT_STREQ(lockme.string, "script");
  EXPECT_STREQ(lockme.defstring, "script");
  EXPECT_TRUE(lockme.flags & CVAR_DEFAULTLOCKED);
}

TEST_F(AliasFileTest, ScriptRunsToItsTextsAndEffects) {
  // A quoted semicolon stays text, $$ gives one dollar sign, and // starts a comment after a space
  // but not inside a word. The quoted "Ann Lee" reaches the alias as the single argument $1.
  Write("nf_script.cfg",
                "// a player's settings\n"
                "set nf_name \"Ann Lee\"; set nf_team red  // trailing comment\n"
                "alias nf_greet \"echo hello $1 of ${nf_team}\"\n"
                "nf_greet \"$nf_name\"\n"
                "echo \"semi;colon\" $$nf_team//kept\n"
                "wait\n"
                "echo after the wait\n"
                "defer 0 \"echo deferred\"\n");
  EXPECT_EQ(Run("exec nf_script.cfg\n"),
            "execing nf_script.cfg\nhello Ann Lee of red \nsemi;colon $nf_team//kept \n");
  EXPECT_STREQ(Cvar_StringOf("nf_name"), "Ann Lee");
  ConsoleCapture capture;
  // The wait ended the first run, so this one continues after it. It also executes the defer line,
  // whose delay of 0 still holds the command back until the next run.
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "after the wait \n");
  capture.Clear();
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "deferred \n");
}

TEST_F(AliasFileTest, SavedVariableLinesReadBackUnchanged) {
  static Cvar atdefault = {CVAR_SAVE, "nf_saved_default", "d", ""};
  static Cvar changed = {CVAR_SAVE, "nf_saved_changed", "d", ""};
  static Cvar unsaved = {0, "nf_saved_unsaved", "d", ""};
  for (Cvar* v : {&atdefault, &changed, &unsaved}) Cvar_RegisterVariable(v);
  const char* tricky = "say \"hi\" $nf_v; \\o/ // not a comment";
  Cvar_SetQuick(&changed, tricky);
  Cvar_SetQuick(&unsaved, "x");
  Run("seta nf_saved_made \"made by seta\"\n");

  VFile* file = FS_OpenRealFile("nf_saved.cfg", "wb", false);
  ASSERT_NE(file, nullptr);
  Cvar_WriteSaved(file);
  FS_CloseFile(file);
  std::istringstream lines(ScriptFiles_Read(dir, "nf_saved.cfg"));
  std::vector<std::string> ours;
  for (std::string line; std::getline(lines, line);)
    if (line.find("nf_saved_") != std::string::npos) ours.push_back(line);
  // nf_saved_default is absent because it still has its default, nf_saved_unsaved because it lacks
  // CVAR_SAVE. Quotes and backslashes gain a backslash and the dollar sign is doubled; the
  // semicolon and slashes need only the surrounding quotes.
  EXPECT_EQ(ours, (std::vector<std::string>{
                      "\"nf_saved_changed\" \"say \\\"hi\\\" $$nf_v; \\\\o/ // not a comment\"",
                      "seta \"nf_saved_made\" \"made by seta\"",
                  }));

  // Both values are changed first, so a match after the exec can only come from the file.
  Cvar_SetQuick(&changed, "other");
  Cvar_Set("nf_saved_made", "other");
  // With nf_v defined, a dollar sign that lost its doubling would pull this value into the string
  // and fail the comparison.
  Cvar_Get("nf_v", "must not appear", 0, nullptr);
  EXPECT_EQ(Run("exec nf_saved.cfg\n"), "execing nf_saved.cfg\n");
  EXPECT_STREQ(changed.string, tricky);
  EXPECT_STREQ(Cvar_StringOf("nf_saved_made"), "made by seta");
  EXPECT_TRUE(Cvar_Lookup("nf_saved_made")->flags & CVAR_SAVE);
}
