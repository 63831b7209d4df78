// Command buffer, $-expansion, tokenizing, dispatch, registration, deferred
// commands and string commands to the server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fake_subsystems.h"
#include "support/engine_harness.h"

// What the recording commands saw.
static std::vector<std::string> seen_words;
// Holds "" both for an empty and for a null argument text; seen_text_null tells the two apart.
static std::string seen_text;
static bool seen_text_null = false;
static std::string seen_calls;

// Copies the words into strings while the command runs, so that a test can look at them after the
// buffer has moved on.
static void RecordWords() {
  seen_words.clear();
  for (int i = 0; i < Cmd_ArgCount(); i++) seen_words.push_back(Cmd_ArgAt(i));
  seen_text_null = Cmd_ArgText() == nullptr;
  seen_text = Cmd_ArgText() ? Cmd_ArgText() : "";
}

static void ConsoleHandler() { seen_calls += "console;"; }
static void ClientHandler() { seen_calls += "client:" + std::string(Cmd_ArgText() ? Cmd_ArgText() : "") + ";"; }
static void SecondHandler() { seen_calls += "second;"; }

// Reads word 1 before and after running another line from inside the handler. The two copies in
// seen_calls match only if the nested run puts the outer words back.
static void OuterHandler() {
  std::string before = Cmd_ArgAt(1);
  Cmd_RunLine("nf_words inner words here", CmdSource_Console);
  seen_calls += "outer:" + before + "/" + Cmd_ArgAt(1) + "/" + std::to_string(Cmd_ArgCount()) + ";";
}

// The string commands sent on the connection.
static std::vector<std::string> SentCommands() { return fake.sent; }

class CmdTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so these commands and variables stay registered from test to
  // test. A test that changes one of them changes it for the tests after it.
  static void SetUpTestSuite() {
    NfTest_StartCore();
    Cmd_AddCommand("nf_words", RecordWords, "records its words");
    Cmd_AddCommand("nf_outer", OuterHandler, "runs a line inside itself");
    // Without a console handler, this command typed locally has to be forwarded to the server,
    // while a line from a client runs ClientHandler.
    Cmd_AddCommandWithClient("nf_clientonly", nullptr, ClientHandler, "client handler only");
    Cmd_AddCommandWithClient("nf_both", ConsoleHandler, ClientHandler, "both handlers");
    Cmd_AddCommand("nf_both", nullptr, nullptr);  // the client-side program defines it too
    Cmd_AddCommand("god", ConsoleHandler, "console only");
    Cmd_AddCommand("nf_programonly", nullptr, "program only");
    Cvar_Get("nf_v", "V", 0, nullptr);
    // Its value is the name of another variable, which the nested form ${$nf_ptr} needs.
    Cvar_Get("nf_ptr", "nf_v", 0, nullptr);
    Cvar_Get("nf_q", "a\"b", 0, nullptr);
    Cvar_Get("nf_b", "c:\\x", 0, nullptr);
    // Static, because the variable stays registered after this function returns.
    static Cvar secret = {CVAR_PRIVATE, "nf_secret", "hidden", "a private one"};
    Cvar_RegisterVariable(&secret);
  }
  // Empties the buffer and the records first, so that neither queued text nor words of an earlier
  // test can satisfy a check.
  void SetUp() override {
    Cbuf_Clear();
    seen_words.clear();
    seen_calls.clear();
    Fake_Install();
  }
  void TearDown() override {
    Hooks_Reset();
    Cbuf_Clear();
  }
  // Capturing starts before the text is queued, so messages from queuing are returned too. The
  // buffer runs just once: what a wait or defer puts off is still pending on return.
  static std::string Run(const std::string& script) {
    ConsoleCapture capture;
    Cbuf_AddText(script.c_str());
    Cbuf_RunBuffer();
    return capture.Text();
  }
  static void Connect() {
    fake.connected = true;
    fake.has_connection = true;
  }
};

TEST_F(CmdTest, LinesSplitAtSeparatorsOutsideQuotesAndComments) {
  // Echo prints a space after each word, hence the blank before each line feed in the expected
  // text. Two slashes start a comment only at the beginning of a word, so a//b stays whole.
  struct Case {
    const char* script;
    const char* printed;
  } cases[] = {
      {"echo a;echo b\n", "a \nb \n"},
      {"echo \"a;b\"\n", "a;b \n"},
      {"echo a //b\n", "a \n"},
      {"echo a//b\n", "a//b \n"},
      {"// whole line\necho c\n", "c \n"},
      {"echo \"x \\\" ; y\"\n", "x \" ; y \n"},  // an escaped quote does not close the quotes
      {"echo \"// in quotes\"\n", "// in quotes \n"},
      {"echo a\r\necho b", "a \nb \n"},  // carriage returns end lines; the last line needs no line feed
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.printed) << c.script;
}

TEST_F(CmdTest, DollarVariablesExpandInBufferLines) {
  // A name that cannot be expanded is left as written, braces included, after a warning; a private
  // variable is treated like a missing one. The plain ${} form escapes quotes and backslashes, so
  // c:\x comes out with two backslashes, while asis inserts the value unchanged.
  struct Case {
    const char* line;
    const char* printed;
  } cases[] = {
      {"echo $nf_v", "V \n"},
      {"echo $$nf_v", "$nf_v \n"},
      {"echo ${nf_v}x", "Vx \n"},
      {"echo $nf_missing", "Warning: Could not expand $nf_missing\n$nf_missing \n"},
      {"echo ${nf_missing}!", "Warning: Could not expand $nf_missing\n${nf_missing}! \n"},
      {"echo ${$nf_ptr}", "V \n"},
      {"echo \"${nf_q}\"", "a\"b \n"},
      {"echo ${nf_b}", "c:\\\\x \n"},
      {"echo ${nf_b asis}", "c:\\x \n"},
      {"echo ${nf_v bogus}", "Unknown variable function bogus\nV \n"},
      {"echo $nf_secret", "Warning: Could not expand $nf_secret\n$nf_secret \n"},
      {"echo 5$", "5$ \n"},
      {"echo $ x", "Warning: Could not expand $\n$ x \n"},
      {"echo ${nf_v", "${nf_v \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(std::string(c.line) + "\n"), c.printed) << c.line;
}

TEST_F(CmdTest, AliasLinesKeepTheirVariablesForLater) {
  Run("alias nf_later echo $nf_v\n");
  const CommandAlias* alias = cmd_alias;
  while (alias && strcmp(alias->name, "nf_later")) alias = alias->next;
  ASSERT_NE(alias, nullptr);
  // The variable is stored by name, not by value. The words were joined again with a space after
  // each, and the line feed ends the line when the alias is run.
  EXPECT_STREQ(alias->value, "echo $nf_v \n");
  EXPECT_EQ(Run("nf_later\n"), "V \n");
}

TEST_F(CmdTest, WordsArgumentTextAndLimits) {
  Run("nf_words  one \"two words\"  three\n");
  // Splitting drops the quotes and the extra blanks, but the argument text keeps both as typed.
  EXPECT_EQ(seen_words, (std::vector<std::string>{"nf_words", "one", "two words", "three"}));
  EXPECT_EQ(seen_text, "one \"two words\"  three");
  // An index past the last word gives an empty string, not null.
  EXPECT_EQ(std::string(Cmd_ArgAt(7)), "");

  Run("nf_words\n");
  EXPECT_TRUE(seen_text_null);

  std::string line = "nf_words";
  // With the command name this makes 81 words. The limit is 80, so w80 is dropped and w79 is the
  // last one kept.
  for (int i = 1; i <= 80; i++) line += " w" + std::to_string(i);
  Run(line + "\n");
  ASSERT_EQ(seen_words.size(), 80u);
  EXPECT_EQ(seen_words.back(), "w79");

  // Words that outgrow the word space end the line there; the rest runs.
  std::string big(6000, 'x');
  ConsoleCapture capture;
  // The line goes straight to Cmd_RunLine because the buffer would ignore one this long. The name
  // and two big words take 9 + 6001 + 6001 = 12011 bytes with their NULs; a third would need
  // 18012, more than 16464, so three words remain and the command still runs.
  Cmd_RunLine(("nf_words " + big + " " + big + " " + big).c_str(), CmdSource_Console);
  EXPECT_EQ(seen_words.size(), 3u);
  EXPECT_NE(capture.Text().find("Cmd_TokenizeString: ran out of 16464 character buffer space for command arguements\n"),
            std::string::npos);
}

TEST_F(CmdTest, OverlongLineIsIgnoredAndTheNextRuns) {
  // The command name and its blank take 9 characters, so this line has exactly 16383, the longest
  // the buffer accepts.
  std::string longest = "nf_words " + std::string(16383 - 9, 'y');
  Run(longest + "\n");
  ASSERT_EQ(seen_words.size(), 2u);
  EXPECT_EQ(seen_words[1].size(), 16383u - 9);

  seen_words.clear();
  // One more character makes the line too long. It is dropped whole, not cut, and the line after
  // it still runs.
  std::string printed = Run(longest + "z\necho next\n");
  EXPECT_TRUE(seen_words.empty());
  EXPECT_EQ(printed, "Warning: console input buffer had an overlong line. Ignored.\nnext \n");
}

TEST_F(CmdTest, LineRunInsideAHandlerKeepsTheHandlersWords) {
  Run("nf_outer first second\n");
  // Word 1 and the count of 3 are the outer line's again, although the inner line had four words
  // of its own.
  EXPECT_EQ(seen_calls, "outer:first/first/3;");
  EXPECT_EQ(seen_words, (std::vector<std::string>{"nf_words", "inner", "words", "here"}));
}

TEST_F(CmdTest, WaitStopsTheRunUntilTheNextFrame) {
  EXPECT_EQ(Run("wait;echo later\n"), "");
  // The text after wait stays queued, and the next buffer run picks it up.
  EXPECT_FALSE(Cbuf_IsEmpty());
  ConsoleCapture capture;
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "later \n");
}

TEST_F(CmdTest, DeferredCommandRunsAtTheNextBufferRun) {
  // Even a delay of 0 does not run the text within the same buffer run; it waits for the next one.
  EXPECT_EQ(Run("defer 0 \"echo deferred\"\n"), "");
  ConsoleCapture capture;
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "deferred \n");
  // The command leaves the pending list once it has run, so the listing is empty.
  EXPECT_EQ(Run("defer\n"), "No commands are pending.\n");
}

TEST_F(CmdTest, UnknownWordsAreSilentOnlyDuringStartUp) {
  EXPECT_EQ(Run("nf_nosuchthing\n"), "");
  // A frame count above zero marks the end of start-up; from then on an unknown word is reported.
  fake.frames = 1;
  EXPECT_EQ(Run("nf_nosuchthing\n"), "Unknown command \"nf_nosuchthing\"\n");
}

TEST_F(CmdTest, CommandNamesMatchIgnoringCaseWhenRun) {
  Run("NF_WORDS x\n");
  EXPECT_EQ(seen_words.size(), 2u);
  EXPECT_TRUE(Cmd_IsCommand("nf_words"));
  // Running a line folds case, but this lookup wants the exact registered spelling.
  EXPECT_FALSE(Cmd_IsCommand("NF_WORDS"));
}

TEST_F(CmdTest, BufferRefusesTextThatWouldReachItsMaximum) {
  // One byte less than the maximum: a line to prove the text stays, then line feeds.
  std::string held = "echo kept\n";
  // Fills the buffer to one byte below its maximum, so a single further byte is refused at either
  // end. Both refusals print the same message.
  held += std::string(CBUF_MAXSIZE - 1 - held.size(), '\n');
  Cbuf_AddText(held.c_str());
  ConsoleCapture capture;
  Cbuf_AddText("x");
  Cbuf_PrependText("y");
  EXPECT_EQ(capture.Text(), "Cbuf_AddText: overflow\nCbuf_AddText: overflow\n");
  capture.Clear();
  Cbuf_RunBuffer();
  // The refused bytes left no trace: the queued line runs intact, and the many empty lines print
  // nothing.
  EXPECT_EQ(capture.Text(), "kept \n");
  EXPECT_TRUE(Cbuf_IsEmpty());
}

TEST_F(CmdTest, PrependedTextRunsFirst) {
  Cbuf_AddText("echo second\n");
  Cbuf_PrependText("echo first\n");
  ConsoleCapture capture;
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "first \nsecond \n");
}

TEST_F(CmdTest, RegistrationRules) {
  ConsoleCapture capture;
  Cmd_AddCommand("nf_words", SecondHandler, "again");
  EXPECT_EQ(capture.Text(), "Cmd_AddCommand: nf_words already defined\n");
  Run("nf_words a\n");
  // The first handler is still in place: it recorded two words, and SecondHandler added nothing to
  // seen_calls.
  EXPECT_EQ(seen_words.size(), 2u);
  EXPECT_EQ(seen_calls, "");

  capture.Clear();
  Cmd_AddCommand("nf_v", SecondHandler, "a variable's name");
  // Commands and variables share one set of names, so a variable's name cannot become a command.
  EXPECT_EQ(capture.Text(), "Cmd_AddCommand: nf_v already defined as a var\n");
  EXPECT_FALSE(Cmd_IsCommand("nf_v"));

  // The list stays in byte order.
  for (const ConsoleCommand* c = cmd_functions; c && c->next; c = c->next)
    EXPECT_LT(strcmp(c->name, c->next->name), 0) << c->name;
}

TEST_F(CmdTest, ClientSourceRunsOnlyClientHandlers) {
  fake.client_name = "Bob";
  ConsoleCapture capture;
  // A command without a client handler and a variable are both refused, with the whole line named
  // in the message. The third line has a client handler and runs it with its argument text.
  Cmd_RunLine("god", CmdSource_Client);
  Cmd_RunLine("nf_v X", CmdSource_Client);
  Cmd_RunLine("nf_clientonly hello there", CmdSource_Client);
  EXPECT_EQ(capture.Text(), "player \"Bob\" tried to god\nplayer \"Bob\" tried to nf_v X\n");
  EXPECT_EQ(seen_calls, "client:hello there;");
  EXPECT_STREQ(Cvar_StringOf("nf_v"), "V");
}

TEST_F(CmdTest, OnlyLocalLinesAreOfferedToTheClientSideProgram) {
  Cmd_RunLine("nf_both remote", CmdSource_Client);
  EXPECT_TRUE(fake.offered.empty());
  EXPECT_EQ(seen_calls, "client:remote;");

  seen_calls.clear();
  // The program sees the line first; as it does not take it, the console handler runs as well.
  Cmd_RunLine("nf_both local", CmdSource_Console);
  EXPECT_EQ(fake.offered, (std::vector<std::string>{"nf_both local"}));
  EXPECT_EQ(seen_calls, "console;");

  // A line the program takes runs nothing else.
  seen_calls.clear();
  fake.program_takes_lines = true;
  Cmd_RunLine("nf_both taken", CmdSource_Console);
  EXPECT_EQ(seen_calls, "");

  // A program-only command without the program cannot run.
  fake.program_takes_lines = false;
  EXPECT_EQ(Run("nf_programonly\n"), "Command \"nf_programonly\" can not be executed\n");
  // After this the command is no longer offered to the program. The flag was set at registration,
  // which happens once per suite, so later tests cannot count on it.
  Cmd_ClearClientProgramFlags();
  fake.offered.clear();
  Run("nf_both again\n");
  EXPECT_TRUE(fake.offered.empty());
}

TEST_F(CmdTest, ClientOnlyCommandsAreForwardedWhenConnected) {
  EXPECT_EQ(Run("nf_clientonly a b\n"), "Can not send command \"nf_clientonly\", not connected.\n");
  EXPECT_EQ(Run("cmd say hi\n"), "Can't \"say hi\", not connected\n");
  Connect();
  EXPECT_EQ(Run("nf_clientonly a \"b c\"\nnf_clientonly\ncmd say hi\ncmd\n"), "");
  // Four lines give three sends, because cmd without words sends nothing. A command without
  // arguments keeps the blank after its name, and quotes are sent as typed.
  EXPECT_EQ(SentCommands(), (std::vector<std::string>{"nf_clientonly a \"b c\"", "nf_clientonly ", "say hi"}));
}

TEST_F(CmdTest, ChatMacrosInTeamMessages) {
  Connect();
  // The time of 125 seconds is what %t shows as 2:5, minutes and seconds without a leading zero.
  // Unknown macros, a doubled percent sign and lines that are not chat pass through unchanged.
  fake.stats = {75, 50, 0, 30, 0x2 | 0x20 | 0x400000 | 0x80000, 125.0};
  struct Case {
    const char* text;
    const char* sent;
  } cases[] = {
      {"say_team health %h", "say_team health 75"},
      {"say %a %x %c", "say 50 0 30"},
      {"say %r", "say I need rockets"},
      {"say %w", "say SSG::::RL:"},
      {"say %p", "say quad eyes"},
      {"say %t", "say 2:5"},
      {"say %%h %z %b 100%", "say %%h %z %b 100%"},
      {"name %h", "name %h"},
  };
  for (const Case& c : cases) {
    fake.sent.clear();
    Cmd_SendToServer(c.text);
    EXPECT_EQ(SentCommands(), std::vector<std::string>{c.sent}) << c.text;
  }
  fake.stats.rockets = 5;
  fake.sent.clear();
  Cmd_SendToServer("say %r");
  // Without items %r asks for the launcher even though there are 5 rockets, %w leaves just its
  // five colons and %p becomes empty.
  fake.stats.items = 0;
  Cmd_SendToServer("say %r %w %p.");
  EXPECT_EQ(SentCommands(), (std::vector<std::string>{"say I have RL", "say I need RL ::::: ."}));

  fake.chat_macros = false;  // locs_enable 0
  fake.sent.clear();
  Cmd_SendToServer("say_team %h");
  EXPECT_EQ(SentCommands(), std::vector<std::string>{"say_team %h"});
}

TEST_F(CmdTest, EscapeArgumentDoublesTheChosenCharactersAndReportsCuts) {
  char out[16];
  // Quotes and backslashes get a backslash in front, while a dollar sign is written twice.
  EXPECT_EQ(Cmd_EscapeArgument(out, sizeof(out), "a\"b\\c$d", "\"\\$"), 1);
  EXPECT_STREQ(out, "a\\\"b\\\\c$$d");
  EXPECT_EQ(Cmd_EscapeArgument(out, sizeof(out), "a\"b\\c$d", "$"), 1);
  EXPECT_STREQ(out, "a\"b\\c$$d");
  // A plain character needs room for itself and the NUL, a doubled one for both characters and the NUL.
  EXPECT_EQ(Cmd_EscapeArgument(out, 3, "ab", "$"), 1);
  EXPECT_STREQ(out, "ab");
  // After the a, two bytes are left, but the doubled sign and the NUL need three. The pair is left
  // out as a whole and the result 0 reports the cut.
  EXPECT_EQ(Cmd_EscapeArgument(out, 3, "a$", "$"), 0);
  EXPECT_STREQ(out, "a");
}

TEST_F(CmdTest, CheckParmAndCompletion) {
  Run("nf_words A b B\n");
  // The result is the index of the first matching word. The search begins after the command name,
  // so 0 can mean not found.
  EXPECT_EQ(Cmd_CheckParm("b"), 2);
  EXPECT_EQ(Cmd_CheckParm("c"), 0);
  EXPECT_EQ(Cmd_CheckParm("nf_words"), 0);

  EXPECT_STREQ(Cmd_FirstCompletion("NF_W"), "nf_words");
  // An empty prefix matches nothing rather than everything.
  EXPECT_EQ(Cmd_FirstCompletion(""), nullptr);
  EXPECT_EQ(Cmd_CountCompletions(""), 0);
  EXPECT_EQ(Cmd_CountCompletions("nf_c"), 1);
  // The list ends with a null pointer and the caller has to free it; the names are copied into
  // strings before that.
  const char** list = Cmd_CompletionList("nf_");
  std::vector<std::string> names;
  for (const char** p = list; *p; p++) names.push_back(*p);
  MEM_FREE(list);
  EXPECT_EQ(names, (std::vector<std::string>{"nf_both", "nf_clientonly", "nf_outer", "nf_programonly", "nf_words"}));
  ConsoleCapture capture;
  Cmd_PrintCompletions("nf_wo");
  EXPECT_EQ(capture.Text(), "^2nf_words^7: records its words\n");
}
