// Console variables: numbers, registration over script-made variables,
// setting and its side effects, privacy and the variable commands.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/mem.h"
#include "fake_subsystems.h"
#include "support/engine_harness.h"

// Checks console variables from two sides, direct calls and script text run through the command
// buffer, by looking at records, printed output and what reaches the fakes. SetUp empties the
// buffer and installs fresh fakes, but variables stay registered from one test to the next, since
// nothing here removes them. Hence the distinct names per test, and the static records:
// registration links the caller's own record into the list, so a local one would dangle once its
// test returned. User info travels through the client hook into fake.userinfo, where UserInfo
// reads it back.
static std::string UserInfo(const char* key) {
  char value[256];
  InfoString_GetValue(fake.userinfo, key, value, sizeof(value));
  return value;
}

class CvarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { NfTest_StartCore(); }
  void SetUp() override {
    Cbuf_Clear();
    Fake_Install();
  }
  void TearDown() override {
    Hooks_Reset();
    // developer_extra outlives the fixture. Left on, it would add a trace line to later sets and
    // break the tests that compare printed output exactly.
    Cvar_SetQuick(&developer_extra, "0");
  }
  // The capture starts before the script runs and ends on return, so the result holds just what
  // this script printed.
  static std::string Run(const std::string& script) {
    ConsoleCapture capture;
    Cbuf_AddText(script.c_str());
    Cbuf_RunBuffer();
    return capture.Text();
  }
};

TEST_F(CvarTest, NumbersFollowTheText) {
  // 16777217 is 2^24 + 1, which a float can't hold, so it becomes 16777216. The integer agrees
  // with that and not with the text, so it follows the float. Fractions are cut toward zero (-1.5
  // gives -1), letters after a number are ignored, and 1e10 is held at INT_MAX instead of
  // overflowing.
  struct Case {
    const char* text;
    float value;
    int integer;
  } cases[] = {
      {"16777217", 16777216.0f, 16777216}, {"0.9", 0.9f, 0},  {"-1.5", -1.5f, -1},
      {"abc", 0.0f, 0},                    {" 12x", 12.0f, 12}, {"1e10", 1e10f, INT_MAX},
  };
  Cvar* v = Cvar_Get("nf_number", "0", 0, nullptr);
  for (const Case& c : cases) {
    Cvar_SetQuick(v, c.text);
    EXPECT_EQ(v->value, c.value) << c.text;
    EXPECT_EQ(v->integer, c.integer) << c.text;
    EXPECT_EQ(Cvar_ValueOf("nf_number"), c.value) << c.text;
  }
  // An unknown name reads as zero and as an empty text, not as a null pointer.
  EXPECT_EQ(Cvar_ValueOf("nf_nosuch"), 0.0f);
  EXPECT_STREQ(Cvar_StringOf("nf_nosuch"), "");
}

TEST_F(CvarTest, FloatSettersWriteIntegersPlainly) {
  Cvar* v = Cvar_Get("nf_float", "0", 0, nullptr);
  Cvar_SetQuickFloat(v, 3.0f);
  EXPECT_STREQ(v->string, "3");
  Cvar_SetFloat("nf_float", -2.0f);
  EXPECT_STREQ(v->string, "-2");
  Cvar_SetQuickFloat(v, 0.5f);
  EXPECT_STREQ(v->string, "0.500000");
  // A whole number, but too large for an int, so it takes the six-decimal form. The digits are
  // exact because 10^10 is 9765625 * 1024 and 9765625 fits a float's 24-bit mantissa.
  Cvar_SetQuickFloat(v, 1e10f);
  EXPECT_STREQ(v->string, "10000000000.000000");
}

TEST_F(CvarTest, RegistrationTakesOverAScriptMadeVariable) {
  Run("seta nf_late 5 \"from the script\"\n");
  Cvar* made = Cvar_Lookup("nf_late");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->flags, CVAR_SAVE | CVAR_ALLOCATED);

  static Cvar late = {CVAR_NOTIFY, "nf_late", "1", "the engine's own"};
  Cvar_RegisterVariable(&late);
  EXPECT_EQ(Cvar_Lookup("nf_late"), &late);
  EXPECT_STREQ(late.string, "5");
  // The default comes from the script too, so the "1" in the engine's record is lost. Flags are
  // merged, except that CVAR_ALLOCATED goes: this record is static and must not be freed as a
  // script-made one.
  EXPECT_STREQ(late.defstring, "5");
  EXPECT_EQ(late.integer, 5);
  EXPECT_EQ(late.flags, CVAR_NOTIFY | CVAR_SAVE);
  EXPECT_STREQ(late.description, "the engine's own");
  int listed = 0;
  // Look-up by name and the linked list are separate ways to reach a variable, so the record must
  // also turn up on a walk of the list.
  for (Cvar* v = cvar_vars; v; v = v->next) listed += v == &late;
  EXPECT_EQ(listed, 1);

  // A second record of that name changes nothing.
  static Cvar again = {0, "nf_late", "9", ""};
  Cvar_RegisterVariable(&again);
  EXPECT_EQ(Cvar_Lookup("nf_late"), &late);
  EXPECT_STREQ(late.string, "5");
}

TEST_F(CvarTest, NamesThatCannotBeVariables) {
  ConsoleCapture capture;
  EXPECT_EQ(Cvar_Get("", "1", 0, nullptr), nullptr);
  // Commands and variables share one set of names, because a typed line starts with either. A name
  // that is already a command is refused.
  EXPECT_EQ(Cvar_Get("echo", "1", 0, nullptr), nullptr);
  static Cvar command = {0, "exec", "1", ""};
  Cvar_RegisterVariable(&command);
  Cvar_Set("nf_nosuch", "1");
  Cvar_SetQuick(nullptr, "1");
  // One comparison covers the five refused calls, so it checks their order as well as their words.
  EXPECT_EQ(capture.Text(),
            "Cvar_Get: invalid variable name\nCvar_Get: echo is a command\nCvar_RegisterVariable: exec is a command\n"
            "Cvar_Set: variable nf_nosuch not found\nCvar_SetQuick: var == NULL\n");
  EXPECT_EQ(Cvar_Lookup("exec"), nullptr);
}

TEST_F(CvarTest, TypingANameShowsOrSetsIt) {
  static Cvar fixed = {CVAR_READONLY, "nf_fixed", "stone", ""};
  Cvar_RegisterVariable(&fixed);
  Cvar_Get("nf_typed", "a", 0, nullptr);
  // A typed value sets the variable silently and the word after it is ignored. The one line of
  // output comes from the second command, with the default in brackets.
  EXPECT_EQ(Run("nf_typed b extra\nnf_typed\n"), "\"nf_typed\" is \"b\" [\"a\"]\n");
  // Typing the name, set and seta each refuse with their own wording, so the prefix tells which
  // path was taken.
  EXPECT_EQ(Run("nf_fixed x\nset nf_fixed x\nseta nf_fixed x\n"),
            "nf_fixed is read-only\nSet: nf_fixed is read-only\nSetA: nf_fixed is read-only\n");
  EXPECT_STREQ(fixed.string, "stone");
  EXPECT_EQ(Run("set nf_x\nseta\n"),
            "Set: wrong number of parameters, usage: set <variablename> <value> [<description>]\n"
            "SetA: wrong number of parameters, usage: seta <variablename> <value> [<description>]\n");
  Run("set nf_described 1 \"what it does\"\n");
  EXPECT_STREQ(Cvar_DescriptionOf("nf_described"), "what it does");
}

TEST_F(CvarTest, SettingTheSameTextDoesNothing) {
  static Cvar team = {CVAR_USERINFO, "nf_team", "red", ""};
  Cvar_RegisterVariable(&team);
  Cvar_SetQuick(&team, "blue");
  EXPECT_EQ(UserInfo("nf_team"), "blue");
  // Wiping the fake's copy makes a repeated send visible: had the second "blue" been passed on,
  // the key would be back.
  fake.userinfo[0] = 0;
  Cvar_SetQuick(&team, "blue");
  EXPECT_EQ(UserInfo("nf_team"), "");
  // A dedicated server has no user info to send.
  fake.dedicated = true;
  // A new text, so the check for unchanged text can't be what keeps the key away.
  Cvar_SetQuick(&team, "green");
  EXPECT_EQ(UserInfo("nf_team"), "");
}

TEST_F(CvarTest, OldProtocolVariablesSetTheirUserInfoKeys) {
  static Cvar color = {CVAR_OLDUSERINFO, "_cl_color", "0", ""};
  static Cvar rate = {CVAR_OLDUSERINFO, "_cl_rate", "0", ""};
  static Cvar name = {CVAR_OLDUSERINFO, "_cl_name", "player", ""};
  for (Cvar* v : {&color, &rate, &name}) Cvar_RegisterVariable(v);
  // The fake reports and records colour commands only with a connection, so both switches are
  // needed.
  fake.has_connection = true;
  fake.color_commands = true;  // a protocol other than MW
  // The high four bits are the top colour and the low four the bottom: 77 = 4 * 16 + 13. Likewise
  // 18 below gives a top colour of 1.
  Cvar_SetQuick(&color, "77");
  EXPECT_EQ(UserInfo("topcolor"), "4");
  EXPECT_EQ(UserInfo("bottomcolor"), "13");
  EXPECT_EQ(fake.sent, std::vector<std::string>{"color 4 13"});

  // Forget the first command, so that the empty check below speaks for the second set alone.
  fake.sent.clear();
  fake.color_commands = false;  // MW
  Cvar_SetQuick(&color, "18");
  EXPECT_EQ(UserInfo("topcolor"), "1");
  EXPECT_TRUE(fake.sent.empty());

  // The rate is sent as a whole number with its fraction cut off, not rounded to 20001.
  Cvar_SetQuick(&rate, "20000.7");
  EXPECT_EQ(UserInfo("rate"), "20000");
  Cvar_SetQuick(&name, "Ann");
  EXPECT_EQ(UserInfo("name"), "Ann");
}

TEST_F(CvarTest, SwitchingSecureRemoteConsoleOffClearsThePassword) {
  static Cvar secure = {CVAR_OLDUSERINFO, "rcon_secure", "1", ""};
  static Cvar password = {CVAR_PRIVATE, "rcon_password", "", ""};
  Cvar_RegisterVariable(&secure);
  Cvar_RegisterVariable(&password);
  Cvar_SetQuick(&password, "pw");
  // From "1" to "2" the setting stays on and the password survives. Zero is what clears it.
  Cvar_SetQuick(&secure, "2");
  EXPECT_STREQ(password.string, "pw");
  Cvar_SetQuick(&secure, "0");
  EXPECT_STREQ(password.string, "");
}

TEST_F(CvarTest, PrivateValuesAreNeverShown) {
  static Cvar pw = {CVAR_PRIVATE, "nf_pw", "topsecret", "a password"};
  Cvar_RegisterVariable(&pw);
  // The mask is eight stars whatever the length, so it doesn't give away that "topsecret" has nine
  // letters. The default is masked as well, since here it is the same secret.
  EXPECT_EQ(Run("nf_pw\n"), "\"nf_pw\" is \"********\" [\"********\"]\n");
  EXPECT_EQ(Run("cvarlist nf_pw\n"), "nf_pw is \"********\" [\"********\"] a password\n1 cvar beginning with \"nf_pw\"\n");
  ConsoleCapture capture;
  Cvar_PrintCompletions("nf_pw");
  // With this on, sets are traced to the console, one more place where a value could leak.
  Cvar_SetQuick(&developer_extra, "1");
  Cvar_SetQuick(&pw, "newsecret");
  // Cvar_Get on a variable that exists sets its value, so this is another path that could print
  // one.
  Cvar_Get("nf_pw", "third", 0, nullptr);
  Cvar_SetQuick(&developer_extra, "0");
  std::string shown = capture.Text();
  EXPECT_NE(shown.find("^3nf_pw^7 is \"********\" [\"********\"] a password\n"), std::string::npos);
  EXPECT_NE(shown.find("Cvar_SetQuick({\"nf_pw\", \"********\", 32, \"********\"}, \"********\");\n"),
            std::string::npos);
  // "secret" is part of both the first value and "newsecret", so one search covers the two.
  EXPECT_EQ(shown.find("secret"), std::string::npos);
  EXPECT_EQ(shown.find("third"), std::string::npos);
  EXPECT_STREQ(pw.string, "third");
}

// Where an echoed line is cut to hide a password: after the name of the
// first command, of any on the line, that sets a private variable.
TEST_F(CvarTest, PrivateLinePrefixFindsThePasswordInAnyCommandOfTheLine) {
  static Cvar pw = {CVAR_PRIVATE, "nf_linepw", "", "a password"};
  Cvar_RegisterVariable(&pw);
  // The prefix is the number of characters up to the end of the name, closing quote included, or
  // -1 for nothing to hide. "echo hi; " is 9 characters and nf_linepw another 9, giving 18; two
  // quotes make 9 into 11. A bare name counts even without a value. An escaped quote doesn't end
  // the quoted argument, so the semicolon after it starts no new command.
  struct Case {
    const char* line;
    int prefix;
  } cases[] = {
      {"nf_linepw new", 9},
      {"  nf_linepw new", 11},
      {"\"nf_linepw\" new", 11},
      {"nf_linepw", 9},
      {"echo hi; nf_linepw new", 18},
      {"echo hi;nf_linepw new; echo after", 17},
      {"echo hi\nnf_linepw new", 17},
      {"echo \"a; nf_linepw new\"", -1},  // one quoted argument: nothing is set
      {"echo \"a\\\"; nf_linepw\"", -1},
      {"nf_linepwx new", -1},
      {"echo nf_linepw", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Cvar_PrivateLinePrefix(c.line), c.prefix) << c.line;
}

TEST_F(CvarTest, NotifyAnnouncesToPlayersAndHidesPrivateValues) {
  static Cvar open = {CVAR_NOTIFY, "nf_announced", "off", ""};
  static Cvar hidden = {CVAR_NOTIFY | CVAR_PRIVATE, "nf_announcedpw", "", ""};
  Cvar_RegisterVariable(&open);
  Cvar_RegisterVariable(&hidden);
  Cvar_SetQuick(&open, "quiet");  // no server runs: nobody to tell
  fake.server_active = true;
  Cvar_SetQuick(&open, "on");
  Cvar_SetQuick(&open, "on");  // unchanged: no second announcement
  Cvar_SetQuick(&hidden, "letmein");
  // Four sets leave two entries: the fake drops "quiet" while no server is active, and the
  // repeated "on" is not sent.
  EXPECT_EQ(fake.announced, (std::vector<std::string>{"\"nf_announced\" changed to \"on\"\n",
                                                      "\"nf_announcedpw\" changed to \"********\"\n"}));
}

TEST_F(CvarTest, ListingsAndCompletion) {
  for (const char* name : {"nf_list_a", "nf_list_b", "nf_list_c"}) Cvar_Get(name, "1", 0, "listed");
  // The full list also holds the core's variables and those of other tests, so it is searched, not
  // compared whole.
  std::string all = Run("cvarlist\n");
  EXPECT_NE(all.find("nf_list_b is \"1\" [\"1\"] listed\n"), std::string::npos);
  EXPECT_NE(all.find(" cvar(s)\n"), std::string::npos);
  EXPECT_EQ(Run("cvarlist nf_list_?\n"),
            "nf_list_a is \"1\" [\"1\"] listed\nnf_list_b is \"1\" [\"1\"] listed\nnf_list_c is \"1\" [\"1\"] listed\n"
            "3 cvars matching \"nf_list_?\"\n");
  // The list filter minds case, while completion below doesn't. The plural is used above one,
  // hence "0 cvar".
  EXPECT_EQ(Run("cvarlist NF_LIST\n"), "0 cvar beginning with \"NF_LIST\"\n");

  EXPECT_STREQ(Cvar_FirstCompletion("NF_LIST_"), "nf_list_a");
  EXPECT_EQ(Cvar_FirstCompletion(""), nullptr);
  EXPECT_EQ(Cvar_CountCompletions("nf_list_"), 3);
  // The list ends with a null pointer and belongs to the caller. The names are copied out before
  // it is freed.
  const char** list = Cvar_CompletionList("nf_list_");
  std::vector<std::string> names;
  for (const char** p = list; *p; p++) names.push_back(*p);
  MEM_FREE(list);
  EXPECT_EQ(names, (std::vector<std::string>{"nf_list_a", "nf_list_b", "nf_list_c"}));
}

TEST_F(CvarTest, NextWithFlagsWalksTheNameOrder) {
  Cvar* a = Cvar_Get("nf_next_a", "1", CVAR_SAVE, nullptr);
  Cvar_Get("nf_next_b", "1", 0, nullptr);
  Cvar* c = Cvar_Get("nf_next_c", "1", CVAR_SAVE, nullptr);
  // The search begins after the named variable, so nf_next_a isn't returned although it has the
  // flag, and nf_next_b is passed over for lacking it.
  EXPECT_EQ(Cvar_NextWithFlags("nf_next_a", CVAR_SAVE), c);
  // Flags of 0 filter nothing. An empty name starts at the head of the list.
  EXPECT_EQ(Cvar_NextWithFlags("nf_next_a", 0), Cvar_Lookup("nf_next_b"));
  EXPECT_EQ(Cvar_NextWithFlags("", 0), cvar_vars);
  EXPECT_EQ(Cvar_NextWithFlags("nf_next_missing", 0), nullptr);
  EXPECT_NE(a, nullptr);
  // Strictly rising names also mean that no name is in the list twice.
  for (Cvar* v = cvar_vars; v && v->next; v = v->next) EXPECT_LT(strcmp(v->name, v->next->name), 0) << v->name;
}

TEST_F(CvarTest, LockDefaultsOnlyOnce) {
  static Cvar locked = {0, "nf_locked", "a", ""};
  Cvar_RegisterVariable(&locked);
  Cvar_SetQuick(&locked, "b");
  Run("cvar_lockdefaults\n");
  EXPECT_STREQ(locked.defstring, "b");
  // Changing the value after the lock must not move the default: the second command leaves "b"
  // until the locks are cleared.
  Cvar_SetQuick(&locked, "c");
  Run("cvar_lockdefaults\n");
  EXPECT_STREQ(locked.defstring, "b");
  Cvar_ClearDefaultLocks();
  Run("cvar_lockdefaults\n");
  EXPECT_STREQ(locked.defstring, "c");
}

TEST_F(CvarTest, ResetToDefaultsBySavedFlag) {
  static Cvar plain = {0, "nf_reset_plain", "p", ""};
  static Cvar saved = {CVAR_SAVE, "nf_reset_saved", "s", ""};
  static Cvar kept = {CVAR_SAVE | CVAR_NORESETTODEFAULTS, "nf_reset_kept", "k", ""};
  for (Cvar* v : {&plain, &saved, &kept}) Cvar_RegisterVariable(v);
  struct Case {
    const char* command;
    bool plainreset, savedreset;
  } cases[] = {
      {"cvar_resettodefaults_all", true, true},
      {"cvar_resettodefaults_nosaveonly", true, false},
      {"cvar_resettodefaults_saveonly", false, true},
  };
  for (const Case& c : cases) {
    // Put all three back to "changed" before each command. Otherwise "saved", reset by the first
    // command, would still read "s" when the second is expected to leave it alone.
    for (Cvar* v : {&plain, &saved, &kept}) Cvar_SetQuick(v, "changed");
    Run(std::string(c.command) + "\n");
    EXPECT_STREQ(plain.string, c.plainreset ? "p" : "changed") << c.command;
    EXPECT_STREQ(saved.string, c.savedreset ? "s" : "changed") << c.command;
    // CVAR_NORESETTODEFAULTS wins over the saved flag, even for the command that resets both
    // kinds.
    EXPECT_STREQ(kept.string, "changed") << c.command;
  }
}
