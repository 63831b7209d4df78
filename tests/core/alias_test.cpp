// Aliases with their $-variables and the built-in buffer commands, run as
// scripts through the command buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "fake_subsystems.h"
#include "support/engine_harness.h"

// Scripts go through the real command buffer and are judged by what they print, or by the words
// that reach the nf_words command, which leaves them in seen_words. Run queues a script, executes
// the buffer and returns the captured console text. Aliases, variables and commands stay defined
// for the whole process, so the tests use names of their own, while SetUp empties the buffer and
// the recorded words. A test that defines an alias does so in one Run and calls it in a later one
// or further down the same script.
static std::vector<std::string> seen_words;
// Recording starts at word 1 to leave out the command's name. Clearing first means that only the
// latest call is kept, and a call without arguments leaves an empty list.
static void RecordWords() {
  seen_words.clear();
  for (int i = 1; i < Cmd_ArgCount(); i++) seen_words.push_back(Cmd_ArgAt(i));
}

class AliasTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    NfTest_StartCore();
    Cmd_AddCommand("nf_words", RecordWords, "records its arguments");
    Cvar_Get("nf_v", "V", 0, nullptr);
    // Static because the registered variable is used by later tests, long after this function has
    // returned.
    static Cvar secret = {CVAR_PRIVATE, "nf_secret", "hidden", "a private one"};
    Cvar_RegisterVariable(&secret);
  }
  void SetUp() override {
    Cbuf_Clear();
    seen_words.clear();
    Fake_Install();  // cprint's centre message goes to the fake screen
  }
  void TearDown() override { Hooks_Reset(); }
  static std::string Run(const std::string& script) {
    // The capture has to exist before the buffer runs, or the output would be missed.
    ConsoleCapture capture;
    Cbuf_AddText(script.c_str());
    Cbuf_RunBuffer();
    return capture.Text();
  }
  static const CommandAlias* FindAlias(const char* name) {
    // The comparison is exact, so a name in another case is not found.
    for (const CommandAlias* a = cmd_alias; a; a = a->next)
      if (!strcmp(a->name, name)) return a;
    return nullptr;
  }
};

TEST_F(AliasTest, WordVariables) {
  Run("alias nf_show \"echo $1 $2\"\nalias nf_count \"echo $0 $#\"\n");
  // echo writes a space after each word, which is why the expected lines end in " \n".
  EXPECT_EQ(Run("nf_show a b\n"), "a b \n");
  // A missing word gives a warning but does not stop the alias: the text "$2" stays in the line
  // and is echoed.
  EXPECT_EQ(Run("nf_show a\n"), "Warning: Could not expand $2 in alias nf_show\na $2 \n");
  // $# counts the alias name as well: nf_count, x and y make 3.
  EXPECT_EQ(Run("nf_count x y\n"), "nf_count 3 \n");
  EXPECT_EQ(Run("NF_COUNT\n"), "NF_COUNT 1 \n");  // word 0 as typed

  // A word comes back escaped, so quotes inside it survive a quoted use.
  Run("alias nf_one \"nf_words \\\"$1\\\"\"\n");
  // The script's word is say "hi" \o/ once parsed. Expansion puts it back as say \"hi\" \\o/
  // between the alias's own quotes, so the second parse gives the same single word; without the
  // escapes the inner quotes would split it.
  Run("nf_one \"say \\\"hi\\\" \\\\o/\"\n");
  EXPECT_EQ(seen_words, std::vector<std::string>{"say \"hi\" \\o/"});
}

TEST_F(AliasTest, WholeTextVariables) {
  Run("alias nf_all \"nf_words $*\"\nalias nf_rest \"nf_words $2-\"\nalias nf_allq \"echo \\\"${* q}\\\"\"\n");
  Run("nf_all \"a b\" c\n");
  EXPECT_EQ(seen_words, (std::vector<std::string>{"a b", "c"}));  // quotes kept
  Run("nf_rest a b \"c d\"\n");
  EXPECT_EQ(seen_words, (std::vector<std::string>{"b", "c d"}));
  // The q form escapes the quotes of "x y", so they survive inside the alias's quoted text and
  // echo prints them.
  EXPECT_EQ(Run("nf_allq \"x y\"\n"), "\"x y\" \n");
  EXPECT_EQ(Run("nf_all\n"), "Warning: Could not expand $* in alias nf_all\n");
  EXPECT_EQ(seen_words, std::vector<std::string>{"$*"});
  // $2- may start one past the last word: with only "a" given it expands to nothing, without a
  // warning. With no words at all the start lies further out, and the next call but one warns.
  EXPECT_EQ(Run("nf_rest a\n"), "");
  EXPECT_TRUE(seen_words.empty());
  EXPECT_EQ(Run("nf_rest\n"), "Warning: Could not expand $2- in alias nf_rest\n");
}

TEST_F(AliasTest, VariablesAndDollarsInAliases) {
  Cvar_Get("nf_dollarval", "$nf_v", 0, nullptr);
  // Braces end the name early, so ${nf_v}s is V followed by s, and $$ yields one dollar sign,
  // leaving $1 as plain text.
  Run("alias nf_var \"echo $nf_v ${nf_v}s $$1 $nf_dollarval\"\nalias nf_priv \"echo $nf_secret\"\n");
  // A "$" that an expansion brings in is not expanded a second time.
  EXPECT_EQ(Run("nf_var w\n"), "V Vs $1 $nf_v \n");
  EXPECT_EQ(Run("nf_priv\n"), "Warning: Could not expand $nf_secret in alias nf_priv\n$nf_secret \n");
  // An unknown function is reported, yet the word is still put in.
  EXPECT_EQ(Run("alias nf_fn \"echo ${1 bogus}\"\nnf_fn z\n"), "Unknown variable function bogus\nz \n");
}

TEST_F(AliasTest, DefinitionListAndRemoval) {
  // Defining nfdef_b again replaces its text instead of adding a second entry, and the list stays
  // sorted by name whatever the order of definition.
  Run("alias nfdef_b first\nalias nfdef_a x\nalias nfdef_c y\nalias nfdef_b second\nalias nfdef_empty\n");
  std::vector<std::string> order;
  for (const CommandAlias* a = cmd_alias; a; a = a->next)
    if (!strncmp(a->name, "nfdef_", 6)) order.push_back(a->name);
  EXPECT_EQ(order, (std::vector<std::string>{"nfdef_a", "nfdef_b", "nfdef_c", "nfdef_empty"}));
  EXPECT_STREQ(FindAlias("nfdef_b")->value, "second \n");
  EXPECT_STREQ(FindAlias("nfdef_empty")->value, "\n");

  std::string name31(31, 'n');
  // 31 letters plus x make 32, one over the longest accepted name; 31 alone pass.
  EXPECT_EQ(Run("alias " + name31 + "x echo\n"), "Alias name is too long\n");
  EXPECT_EQ(Run("alias " + name31 + " echo\n"), "");
  EXPECT_NE(FindAlias(name31.c_str()), nullptr);

  std::string listing = Run("alias\n");
  EXPECT_EQ(listing.rfind("Current alias commands:\n", 0), 0u);
  EXPECT_NE(listing.find("nfdef_a : x \n"), std::string::npos);

  // A name that isn't found doesn't undo the others: nfdef_a is still removed.
  EXPECT_EQ(Run("unalias nfdef_a nfdef_nope\n"), "unalias: nfdef_nope alias not found\n");
  EXPECT_EQ(FindAlias("nfdef_a"), nullptr);
  EXPECT_EQ(Run("unalias\n"), "unalias: Usage: unalias alias1 [alias2 ...]\n");
  EXPECT_EQ(Run("unalias NFDEF_B\n"), "unalias: NFDEF_B alias not found\n");  // exact names only
}

TEST_F(AliasTest, AliasCompletion) {
  Run("alias nf_comp_one echo 1\nalias nf_comp_two echo 2\n");
  // The prefix is matched without regard to case, and the first match in list order is returned.
  EXPECT_STREQ(Cmd_FirstAliasCompletion("NF_COMP"), "nf_comp_one");
  EXPECT_EQ(Cmd_CountAliasCompletions("nf_comp_"), 2);
  // An empty prefix counts nothing, although aliases exist.
  EXPECT_EQ(Cmd_CountAliasCompletions(""), 0);
  ConsoleCapture capture;
  Cmd_PrintAliasCompletions("nf_comp_t");
  EXPECT_EQ(capture.Text(), "^5nf_comp_two^7: echo 2 \n");
}

TEST_F(AliasTest, GrowingSelfCallEndsOnTheBufferOverflow) {
  // Each run adds one more echo line behind the self-call until the buffer is full.
  Run("alias nf_grow \"nf_grow; echo " + std::string(2000, 'p') + "\"\n");
  std::string printed = Run("nf_grow\n");
  EXPECT_EQ(printed.rfind("Cbuf_AddText: overflow\n", 0), 0u);
  // The first message has "overflow" at offset 14, so searching from 30 skips it and would find
  // only a second report.
  EXPECT_EQ(printed.find("overflow", 30), std::string::npos);
  EXPECT_EQ(printed.find("Alias loop"), std::string::npos);
  EXPECT_TRUE(Cbuf_IsEmpty());
}

TEST_F(AliasTest, SelfDoublingAliasStopsTheRunAtItsFirstOverflow) {
  // Every copy of the alias would overflow again: one line, and the run ends.
  Run("alias nf_double \"nf_double;nf_double\"\n");
  // The echo behind the alias must not print: the overflow discards the rest of the buffer, not
  // just the text that didn't fit.
  EXPECT_EQ(Run("nf_double\necho dropped\n"), "Cbuf_AddText: overflow\n");
  EXPECT_TRUE(Cbuf_IsEmpty());
  EXPECT_EQ(Run("echo next frame\n"), "next frame \n");
}

TEST_F(AliasTest, NonGrowingLoopIsCutOff) {
  // Each alias is replaced by a single call of the other, so the buffer never fills and only the
  // expansion count can end the loop.
  Run("alias nf_ping nf_pong\nalias nf_pong nf_ping\n");
  std::string printed = Run("nf_ping\necho dropped\n");
  EXPECT_EQ(printed,
            "Alias loop: more than 1048576 alias expansions in one frame, the rest of the command buffer is dropped\n");
  EXPECT_TRUE(Cbuf_IsEmpty());
  EXPECT_EQ(Run("echo next frame\n"), "next frame \n");
}

TEST_F(AliasTest, StuffCmdsInsertsTheCommandLineOnce) {
  // A + word starts a command and a - word ends it, unless a digit follows: -5 stays the value for
  // set and +7 stays an argument of echo. Words outside a command, such as "ignored", are dropped.
  static const char* words[] = {"prog", "-window", "ignored", "+set", "nf_stuffed", "-5", "-nosound",
                                "+echo", "two words", "+7", "x"};
  Args_Set(11, words);
  // The command line is inserted once per process, so no earlier test may run stuffcmds.
  EXPECT_FALSE(Cmd_StuffCmdsDone());
  EXPECT_EQ(Run("stuffcmds\n"), "two words +7 x \n");
  EXPECT_STREQ(Cvar_StringOf("nf_stuffed"), "-5");
  EXPECT_TRUE(Cmd_StuffCmdsDone());
  EXPECT_EQ(Run("stuffcmds\n"), "");
  EXPECT_EQ(Run("stuffcmds now\n"), "stuffcmds : execute command line parameters\n");
  static const char* plain[] = {"nightforge-test"};
  // Later tests get a plain command line again; the arrays are static because the engine keeps
  // pointing at them.
  Args_Set(1, plain);
}

TEST_F(AliasTest, ToggleCycles) {
  Cvar* t = Cvar_Get("nf_toggle", "0", 0, nullptr);
  struct Case {
    const char* before;
    const char* command;
    const char* after;
  } cases[] = {
      {"0", "toggle nf_toggle", "1"},      {"7", "toggle nf_toggle", "0"},
      {"5", "toggle nf_toggle 3", "0"},    {"0", "toggle nf_toggle 3", "3"},
      {"3", "toggle nf_toggle 3", "0"},    {"a", "toggle nf_toggle a b c", "b"},
      {"c", "toggle nf_toggle a b c", "a"}, {"zz", "toggle nf_toggle a b c", "a"},
      {"B", "toggle nf_toggle a b c", "a"},
  };
  for (const Case& c : cases) {
    Cvar_SetQuick(t, c.before);
    Run(std::string(c.command) + "\n");
    EXPECT_STREQ(t->string, c.after) << c.before << " / " << c.command;
  }
  EXPECT_EQ(Run("toggle nf_nope\n"), "ERROR : CVar 'nf_nope' not found\n");
  EXPECT_EQ(Run("toggle\n").rfind("Toggle Console Variable - Usage\n  toggle <variable> - toggles between 0 and 1\n", 0),
            0u);
}

TEST_F(AliasTest, DeferListsClearsAndRefuses) {
  Run("defer 100 \"echo later\"\n");
  std::string listing = Run("defer\n");
  EXPECT_EQ(listing.rfind("-> In ", 0), 0u);
  // The last 13 characters are the command part; the remaining time before it varies and is left
  // unchecked.
  EXPECT_EQ(listing.substr(listing.size() - 13), ": echo later\n");
  EXPECT_EQ(Run("defer CLEAR\ndefer\n"), "No commands are pending.\n");
  EXPECT_EQ(Run("defer 1\n"), "usage: defer <seconds> <command>\n       defer clear\n");
}

TEST_F(AliasTest, CommandListingsAndApropos) {
  EXPECT_EQ(Run("cmdlist nf_w\n"), "nf_words : records its arguments\n1 Command beginning with \"nf_w\"\n\n");
  // A wildcard has to match the whole name and changes the wording from "beginning with" to
  // "matching".
  EXPECT_EQ(Run("cmdlist ?ait\n"), "wait : make script execution wait for next rendered frame\n"
                                   "1 Command matching \"?ait\"\n\n");
  EXPECT_EQ(Run("cmdlist NF_W\n"), "0 Command beginning with \"NF_W\"\n\n");
  std::string all = Run("cmdlist\n");
  EXPECT_NE(all.find("stuffcmds : execute commandline parameters (must be present in morvo.rc script)\n"),
            std::string::npos);
  EXPECT_NE(all.find(" Commands\n\n"), std::string::npos);

  Cmd_AddCommand("nf_apro_cmd", RecordWords, "finds APROTEST things");
  Cvar_Get("nf_apro_var", "1", CVAR_PRIVATE, "hidden aprotest variable");
  Run("alias nf_a_alias echo aprotest\n");
  // The search ignores case and looks beyond names: all three hits come from a description or an
  // alias's text. The private variable is listed with its value masked.
  EXPECT_EQ(Run("apropos aprotest\n"),
            "cvar ^3nf_apro_var^7 is \"********\" [\"********\"] hidden aprotest variable\n"
            "command ^2nf_apro_cmd^7: finds APROTEST things\n"
            "alias ^5nf_a_alias^7: echo aprotest \n"
            "3 results\n\n");
  EXPECT_EQ(Run("apropos\n"), "usage: apropos <string>\n");
}

TEST_F(AliasTest, CprintShowsTheJoinedTextWithEscapes) {
  Run("cprint \"line1\\nline2\" back\\\\slash \\x\ncprint\n");
  EXPECT_EQ(fake.centre_prints, std::vector<std::string>{"line1\nline2 back\\slash \\x"});
}
