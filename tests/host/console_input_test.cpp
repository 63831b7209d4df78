// The console's own commands, map listings, tab completion of the edit line
// and player-name completion, over a game directory of files written here
// and the client's edit line, chat line and scoreboard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs.h"
#include "support/engine_harness.h"

namespace {

// Map files: an entity lump in each known header kind, a ".ent" file that
// wins over the lump, a header of no known kind and a lump outside its file.
const char* kMapFixtures = R"PY(
import os, struct
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f: f.write(data)
def ents(message):
    return ('{\n"classname" "worldspawn"\n"message" "%s"\n}\n' % message).encode()
def bsp(version, lump, offset=None):
    head = struct.pack('<iii', version, 64 if offset is None else offset, len(lump))
    return head.ljust(64, b'\0') + lump
def kbsp(version, lump):
    return (b'KBSP' + struct.pack('<iii', version, 64, len(lump))).ljust(64, b'\0') + lump
write('kv1/maps/lvl1.bsp', bsp(29, ents('The First Level')))
write('kv1/maps/lvl2.bsp', kbsp(46, ents('Second Level')))
write('kv1/maps/lvl3.bsp', bsp(30, ents('Lump Message')))
write('kv1/maps/lvl3.ent', ents('From The Ent File'))
write('kv1/maps/broken.bsp', b'not a map at all')
write('kv1/maps/far.bsp', bsp(29, ents('Never Read'), offset=1 << 30))
write('kv1/a.cfg', b'echo a\n')
write('kv1/b.cfg', b'echo b\n')
write('kv1/sub/c.cfg', b'echo c\n')
)PY";

// The first call builds the game directory and starts the file system; later calls find argv
// filled and return the same directory, so all the tests here share its files, console and
// variables. The three statics outlive the call, which keeps the argument pointers valid.
const ScratchDir& Start() {
  static ScratchDir dir("console_input");
  static std::vector<const char*> argv;
  if (!argv.empty()) return dir;
  NfTest_StartCore();
  {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python runs it. The script writes kv1/ relative to the current directory, which
    // therefore has to be the scratch directory that -basedir names below.
    std::ofstream("fixture.py") << kMapFixtures;
  }
  EXPECT_EQ(system("/usr/bin/python3 fixture.py"), 0);
  static std::string base = dir.Path();
  argv = {"nightforge-test", "-basedir", base.c_str(), "-nohome", nullptr};
  // The count leaves out the closing nullptr: five entries, four arguments.
  Args_Set(4, argv.data());
  FS_RegisterCommands();
  FS_StartUp();
  Game_SelectMode();
  FS_InitPaths();
  CL_FillCoreAsksClient();
  cls.state = ca_disconnected;
  return dir;
}

// Runs the command before returning, so a test can check its effects on the next line.
void RunLine(const std::string& line) {
  Cbuf_AddText((line + "\n").c_str());
  Cbuf_RunBuffer();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Tab on the edit line "]<text>" with the cursor at the given position (the
// end when -1); returns the line.
std::string Tab(const std::string& text, int cursor = -1) {
  // The prompt "]" takes index 0, so a position in the text is one less than the cursor. For "map
  // lv tail" and position 6 the cursor is 7, just after "lv".
  Text_Snprintf(key_editline.text, sizeof(key_editline.text), "]%s", text.c_str());
  key_editline.cursor = cursor < 0 ? static_cast<int>(text.size()) + 1 : cursor + 1;
  int result = Con_TabComplete();
  EXPECT_EQ(result, key_editline.cursor);
  return key_editline.text + 1;
}

TEST(ConsoleInput, ChatAndConsoleModeCommands) {
  Start();
  key_consoleactive = 0;
  RunLine("echo a notify line");
  RunLine("toggleconsole");
  EXPECT_EQ(key_consoleactive, CONSOLE_OPEN_USER);
  // The newest stored line, the echo from before the toggle, is now marked as hidden from the
  // notify area.
  EXPECT_NE(ConLines_At(&con_lines, con_lines.lines_count - 1).mask & CON_MASK_HIDENOTIFY, 0);
  RunLine("toggleconsole");
  EXPECT_EQ(key_consoleactive, 0);

  struct Case {
    const char* command;
    int mode;
    const char* text;
  } cases[] = {
      {"messagemode", 0, ""},
      {"messagemode2", 1, ""},
      {"commandmode say hello there", -1, "say hello there "},
      {"commandmode", -1, "old text"},  // without words the chat line keeps its text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    key_dest = key_game;
    // The old text tells a cleared line from a kept one, and cursor 8 is its end, so the last case
    // passes the cursor check with both left as they were.
    strcpy(chat_line.text, "old text");
    chat_line.cursor = 8;
    RunLine(c.command);
    EXPECT_EQ(key_dest, key_message);
    EXPECT_EQ(chat_line.mode, c.mode);
    EXPECT_STREQ(chat_line.text, c.text);
    EXPECT_EQ(chat_line.cursor, static_cast<int>(strlen(c.text)));
  }
  // Key focus is global and would carry over into later tests.
  key_dest = key_game;
}

TEST(ConsoleInput, CondumpWritesTheStoredLines) {
  const ScratchDir& dir = Start();
  // Lines left by earlier tests would otherwise show up in the dumps. The exact comparison below
  // also shows that the first condump stored no line itself.
  ConLines_Clear(&con_lines);
  RunLine("condump empty.txt");
  EXPECT_EQ(dir.ReadFile("kv1/empty.txt"), "");
  Con_PrintText("first ^1red\n");
  Con_PrintText("second\n");
  RunLine("condump dump.txt");
  EXPECT_EQ(dir.ReadFile("kv1/dump.txt"), "^7first ^1red\n^7second\n");

  ConsoleCapture capture;
  RunLine("condump");
  RunLine("condump a b");
  EXPECT_EQ(capture.Text(), "usage: condump <filename>\nusage: condump <filename>\n");
}

// The names cover a leading "..", an absolute path, a backslash, ".." in the middle, a drive colon
// and a leading dot.
TEST(ConsoleInput, CondumpRefusesUnsafeNamesAndWritesNothing) {
  const ScratchDir& dir = Start();
  for (const char* name : {"../outside.txt", "/tmp/nf_condump_absolute.txt", "sub\\back.txt", "sub/../up.txt",
                           "c:drive.txt", ".hidden/x.txt"}) {
    SCOPED_TRACE(name);
    ConsoleCapture capture;
    RunLine(std::string("condump \"") + name + "\"");
    std::string text = capture.Text();
    EXPECT_TRUE(Has(text, "nasty filename rejected")) << text;
    EXPECT_TRUE(Has(text, std::string("condump: unable to write file \"") + name + "\"")) << text;
  }
  // These are the places where three of the names would have landed: from kv1, "../outside.txt" is
  // beside it and "sub/../up.txt" is kv1/up.txt. A nonzero stat means there is no such file.
  struct stat st;
  EXPECT_NE(stat((dir.Path() + "/outside.txt").c_str(), &st), 0);
  EXPECT_NE(stat("/tmp/nf_condump_absolute.txt", &st), 0);
  EXPECT_NE(stat((dir.Path() + "/kv1/up.txt").c_str(), &st), 0);
}

TEST(ConsoleInput, MapsListsEveryMapWithLabelAndMessage) {
  Start();
  ConsoleCapture capture;
  RunLine("maps");
  std::string text = capture.Text();
  // The two unreadable maps count towards the five.
  EXPECT_TRUE(Has(text, "^1 5 maps found :\n")) << text;
  // Names are padded on the left to 16 columns. The far map has a known header version, so it
  // keeps its label although its lump lies past the end of the file. The escaped question marks
  // keep the compiler from reading a trigraph.
  for (const char* line : {"          broken (\?\?) ^1**ERROR**^7\n", "             far (M1) ^1**ERROR**^7\n",
                           "            lvl1 (M1) The First Level\n", "            lvl2 (M3) Second Level\n",
                           "            lvl3 (HL) From The Ent File\n"})
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;

  capture.Clear();
  // A single match is listed without the count line.
  RunLine("maps lvl2");
  EXPECT_FALSE(Has(capture.Text(), "maps found")) << capture.Text();
  EXPECT_TRUE(Has(capture.Text(), "lvl2 (M3) Second Level"));

  capture.Clear();
  RunLine("maps a b");
  EXPECT_EQ(capture.Text(), "usage: maps [mapnameprefix]\n");
}

TEST(ConsoleInput, TabCompletesMapNamesAfterMap) {
  Start();
  ConsoleCapture capture;
  // Three maps share "lvl", so the word grows to that common part and gets no space; the cursor is
  // 8, the prompt plus seven characters.
  EXPECT_EQ(Tab("map lv"), "map lvl");
  EXPECT_EQ(key_editline.cursor, 8);
  EXPECT_TRUE(Has(capture.Text(), "3 maps found")) << capture.Text();
  EXPECT_EQ(Tab("map LV"), "map lvl");  // map names are found ignoring case
  // A complete map name gets no space after it, unlike the file and command names below.
  EXPECT_EQ(Tab("changelevel lvl2"), "changelevel lvl2");
  EXPECT_EQ(Tab("map lv tail", 6), "map lvl tail");
}

TEST(ConsoleInput, TabCompletesFileNamesByTheCommandsPattern) {
  Start();
  ConsoleCapture capture;
  EXPECT_EQ(Tab("exec "), "exec ");
  std::string text = capture.Text();
  EXPECT_TRUE(Has(text, " possible filenames\n")) << text;
  for (const char* line : {"\nmaps/\n", "\nsub/\n", "\na.cfg\n", "\nb.cfg\n"}) EXPECT_TRUE(Has(text, line)) << line;
  // A directory ends in a slash without a space, so the next Tab can go on inside it.
  EXPECT_EQ(Tab("exec s"), "exec sub/");
  EXPECT_EQ(Tab("exec sub/"), "exec sub/c.cfg ");
  EXPECT_EQ(Tab("exec a"), "exec a.cfg ");
}

TEST(ConsoleInput, TabCompletesCommandsVariablesAndAliases) {
  Start();
  Cvar_Get("test_zq_unique", "1", 0, "a variable for completion");
  RunLine("alias test_alpha1 \"echo 1\"");
  RunLine("alias test_alpha2 \"echo 2\"");
  ConsoleCapture capture;
  EXPECT_EQ(Tab("test_zq_u"), "test_zq_unique ");
  EXPECT_TRUE(Has(capture.Text(), "1 possible variable:")) << capture.Text();
  // Two aliases match, so completion stops where they differ; a single match gets a space.
  EXPECT_EQ(Tab("test_al"), "test_alpha");
  EXPECT_TRUE(Has(capture.Text(), "2 possible aliases: ")) << capture.Text();
  EXPECT_EQ(Tab("condum"), "condump ");
  // Text after the cursor stays, whether or not anything matched.
  EXPECT_EQ(Tab("test_zq_u rest", 9), "test_zq_unique  rest");
  // Without a match no space is added, and the cursor stays at 7, position 6 plus the prompt.
  EXPECT_EQ(Tab("qqqzzz tail", 6), "qqqzzz tail");
  EXPECT_EQ(key_editline.cursor, 7);
}

ScoreRecord players[3];

void SetPlayers(std::vector<const char*> names) {
  // Clearing first leaves the unused slots with empty names. The caller may pass at most three.
  memset(players, 0, sizeof(players));
  for (size_t i = 0; i < names.size(); i++) strcpy(players[i].name, names[i]);
  cl.scoreboard = players;
  cl.maxclients = 3;
}

TEST(ConsoleInput, PlayerNamesCompleteWithTheirColours) {
  Start();
  SetPlayers({"^1Pla^2yer", "Bob"});
  // The typed letters match the name without its colour codes and ignoring case. After the name
  // the colour in force before it returns: ^7 by default, ^3 in the next line.
  EXPECT_EQ(Tab("say pl"), "say ^1Pla^2yer^7 ");
  EXPECT_EQ(Tab("say ^3hi pl"), "say ^3hi ^1Pla^2yer^3 ");

  char chat[KEY_LINESIZE] = "pl";
  // The result is the new cursor: ten characters of coloured name, two of colour code and a space
  // make 13.
  EXPECT_EQ(Con_CompleteNick(chat, 2, sizeof(chat)), 13);
  EXPECT_STREQ(chat, "^1Pla^2yer^7 ");

  SetPlayers({"Alice", "Alina", "Bob"});
  ConsoleCapture capture;
  strcpy(chat, "hi al");
  // "al" becomes the common part "Ali", without colour code or space, so the cursor moves from 5
  // to 6.
  EXPECT_EQ(Con_CompleteNick(chat, 5, sizeof(chat)), 6);
  EXPECT_STREQ(chat, "hi Ali");
  EXPECT_TRUE(Has(capture.Text(), "2 possible nicks:\nAlice\nAlina\n")) << capture.Text();

  strcpy(chat, "zz");
  EXPECT_EQ(Con_CompleteNick(chat, 2, sizeof(chat)), 2);
  EXPECT_STREQ(chat, "zz");
  // Takes the test's records out of the client state again for the tests that follow.
  cl.scoreboard = nullptr;
  cl.maxclients = 0;
}

}  // namespace
