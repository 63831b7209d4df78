// Console output: line building and masks, the line ring and terminal
// translation.
#include "core/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fake_subsystems.h"
#include "support/engine_harness.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    Fake_Install();
  }
  void TearDown() override { Hooks_Reset(); }
};

std::string NewestLine() {
  if (con_lines.lines_count == 0) return "<none>";
  const ConLine& line = ConLines_At(&con_lines, con_lines.lines_count - 1);
  return std::string(line.start, static_cast<size_t>(line.len));
}

// Needs at least one stored line: unlike NewestLine, it does not check the count.
int NewestMask() { return ConLines_At(&con_lines, con_lines.lines_count - 1).mask; }

// What a call writes to standard output.
template <typename F>
std::string CaptureStdout(F&& call) {
  // Text still buffered must go to the real output first, or it would turn up in the captured
  // text.
  fflush(stdout);
  int saved = dup(1);
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  dup2(fds[1], 1);
  // Nothing reads the pipe until the call has returned, so its output has to fit into the pipe's
  // buffer.
  call();
  fflush(stdout);
  // Putting the old output back drops one copy of the pipe's write end, and closing fds[1] drops
  // the other. The read loop sees the end of the data only when both are gone.
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

std::string Terminal(const std::string& line) {
  // The print function takes a pointer to writable characters, so it gets its own NUL-ended copy.
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back(0);
  return CaptureStdout([&] { Con_PrintToTerminal(copy.data()); });
}

TEST_F(ConsoleTest, FragmentsOfALineAreStoredAsOneLineWithTheirMask) {
  int before = con_lines.lines_count;
  Con_PrintText("abc");
  // A line without its line feed is not yet counted.
  EXPECT_EQ(con_lines.lines_count, before);
  Con_PrintText("def\n");
  EXPECT_EQ(con_lines.lines_count, before + 1);
  EXPECT_EQ(NewestLine(), "^7abcdef");
  EXPECT_EQ(NewestMask(), CON_MASK_PRINT);

  Con_DevPrintFormat("dev %d\n", 4);
  EXPECT_EQ(NewestLine(), "^7dev 4");
  EXPECT_EQ(NewestMask(), CON_MASK_DEVELOPER);
  // A line takes the mask of the print that started it.
  Con_PrintfMasked(64, "%s", "mixed ");
  // The first line was begun with mask 64 and keeps it although an ordinary print finishes it; the
  // second begins in the ordinary print.
  Con_PrintText("line\nnext\n");
  EXPECT_EQ(ConLines_At(&con_lines, con_lines.lines_count - 2).mask, 64);
  EXPECT_EQ(NewestLine(), "^7next");
  EXPECT_EQ(NewestMask(), CON_MASK_PRINT);
}

TEST_F(ConsoleTest, LongLinesAreCutAtTheLineLimit) {
  std::string text(10000, 'x');
  Con_PrintText((text + "\n").c_str());
  // The cut-off start carries no line feed, so the store joins both halves; each
  // half begins with its own prefix.
  std::string stored = NewestLine();
  // 10000 characters plus two colour prefixes of two characters. The first piece is 2 + 8190 =
  // 8192 long, which is where the second prefix starts.
  ASSERT_EQ(stored.size(), 10004u);
  EXPECT_EQ(stored.substr(0, 2), "^7");
  EXPECT_EQ(stored.substr(8190, 6), "xx^7xx");
  EXPECT_EQ(stored.find("^7", 2), 8192u);
}

TEST_F(ConsoleTest, ChatMarkersSetTheMaskColourAndSound) {
  // Marker \1 sets the chat mask, the colour ^3 and a sound, while \2 sets just the colour. The
  // team sound needs both its setting and a text that starts with a bracket. A time stamp goes
  // after the colour codes.
  struct Case {
    const char* text;
    bool teamsound, chatsound, stamps;
    const char* line;
    int mask;
    const char* sound;
  } cases[] = {
      {"\1(team) hi\n", true, true, false, "^7^3(team) hi", CON_MASK_CHAT, "sound/misc/talk2.wav"},
      {"\1(team) hi\n", false, true, false, "^7^3(team) hi", CON_MASK_CHAT, "sound/misc/talk.wav"},
      {"\1all hi\n", true, true, false, "^7^3all hi", CON_MASK_CHAT, "sound/misc/talk.wav"},
      {"\1quiet\n", true, false, false, "^7^3quiet", CON_MASK_CHAT, nullptr},
      {"\2notice\n", true, true, false, "^7^3notice", CON_MASK_PRINT, nullptr},
      {"\1hi\n", false, true, true, "^7^3[T] hi", CON_MASK_CHAT, "sound/misc/talk.wav"},
      {"plain\n", false, true, true, "^7[T] plain", CON_MASK_PRINT, nullptr},
  };
  // A fixed text in place of a real time format keeps the expected lines independent of the clock.
  Cvar_SetQuick(&timeformat, "[T] ");
  for (const Case& c : cases) {
    fake.sounds.clear();
    fake.team_chat_sound = c.teamsound;
    Cvar_SetQuick(&con_chatsound, c.chatsound ? "1" : "0");
    Cvar_SetQuick(&timestamps, c.stamps ? "1" : "0");
    Con_PrintText(c.text);
    EXPECT_EQ(NewestLine(), c.line) << c.text;
    EXPECT_EQ(NewestMask(), c.mask) << c.text;
    EXPECT_EQ(fake.sounds, c.sound ? std::vector<std::string>{c.sound} : std::vector<std::string>{}) << c.text;
  }
  // A marker that ends the text leaves the line open for the next print.
  Cvar_SetQuick(&timestamps, "0");
  // The prefix and colour are already stored with the open line, so the next print adds no second
  // prefix.
  Con_PrintText("\2");
  Con_PrintText("later\n");
  EXPECT_EQ(NewestLine(), "^7^3later");
  // This game marks team messages with a carriage return.
  fake.sounds.clear();
  fake.team_chat_sound = true;
  game_mode = GAME_LUMORA;
  Con_PrintText("\1\rteam\n");
  // The game mode is global, so it is put back before the check.
  game_mode = GAME_MORVO;
  EXPECT_EQ(fake.sounds, std::vector<std::string>{"sound/misc/talk2.wav"});
  Cvar_SetQuick(&con_chatsound, "1");
  fake.team_chat_sound = false;
}

TEST_F(ConsoleTest, CarriageReturnReplacesTheStoredLine) {
  int before = con_lines.lines_count;
  Con_PrintText("abc\rdef\n");
  EXPECT_EQ(con_lines.lines_count, before + 1);
  // The prefix ^7 belonged to the replaced start of the line and went with it.
  EXPECT_EQ(NewestLine(), "def");
}

TEST_F(ConsoleTest, DedicatedServerStoresItsLinesAndNostdoutSilencesTheTerminal) {
  int before = con_lines.lines_count;
  fake.dedicated = true;
  // The terminal gets escape sequences, while the stored line keeps the colour codes as written.
  EXPECT_EQ(CaptureStdout([] { Con_PrintText("^1served\n"); }), "\x1b[1;31mserved\x1b[m\n");
  fake.dedicated = false;
  EXPECT_EQ(con_lines.lines_count, before + 1);
  EXPECT_EQ(NewestLine(), "^7^1served");

  // Only the terminal falls silent; the line is still stored.
  con_nostdout = true;
  EXPECT_EQ(CaptureStdout([] { Con_PrintText("hidden\n"); }), "");
  con_nostdout = false;
  EXPECT_EQ(NewestLine(), "^7hidden");
}

TEST_F(ConsoleTest, TerminalColourTranslation) {
  // Mode 1 turns colour codes into escape sequences, mode 0 removes them and mode 2 passes the
  // text through. In mode 1 a repeated colour sends nothing new, and an open colour is reset
  // before a line feed or at the end. An incomplete or invalid code stays as text: ^x1 in front of
  // ^9 is printed, while the ^9 is removed.
  struct Case {
    int mode;
    const char* in;
    const char* out;
  } cases[] = {
      {1, "^xF00red\n", "\x1b[1;31mred\x1b[m\n"},
      {1, "^x888grey", "grey"},
      {1, "a^qb^", "a^qb^"},
      {1, "^^x", "^x"},
      {1, "^7^0plain", "plain"},
      {1, "^1a^1b^2c", "\x1b[1;31mab\x1b[1;32mc\x1b[m"},
      {1, "^3y^4b^5c^6m", "\x1b[1;33my\x1b[1;34mb\x1b[1;36mc\x1b[1;35mm\x1b[m"},
      {1, "^8a^9b^7c", "\x1b[0;1mab\x1b[mc"},
      {1, "^x0f0g^x00Fb^x0FFc^xFF0y", "\x1b[1;32mg\x1b[1;34mb\x1b[1;36mc\x1b[1;33my\x1b[m"},
      {1, "^xF0Fm", "\x1b[1;31mm\x1b[m"},  // the hue of magenta comes out negative: red
      {1, "^xFA0o", "\x1b[1;33mo\x1b[m"},
      {1, "^xFDDpale", "pale"},  // too little saturation: grey
      {1, "^x12z", "^x12z"},
      {1, "^2a\nb", "\x1b[1;32ma\x1b[m\nb"},
      {0, "a^^b^1c^xZZd", "a^bc^xZZd"},
      {0, "^x123^x1^9e", "^x1e"},
      {0, "^qend^", "^qend^"},
      {2, "^1raw^^", "^1raw^^"},
  };
  for (const Case& c : cases) {
    Cvar_SetQuick(&sys_colortranslation, std::to_string(c.mode).c_str());
    EXPECT_EQ(Terminal(c.in), c.out) << c.mode << " " << c.in;
  }
  Cvar_SetQuick(&sys_colortranslation, "1");
}

TEST_F(ConsoleTest, TerminalCharacterTranslation) {
  // Mode 2 leaves colour codes alone, so the result shows the character translation by itself.
  Cvar_SetQuick(&sys_colortranslation, "2");
  const std::string in = "\x01\x05\x09\x0c\x10\x12\x1f\x7f\x80\x8a\x91\x9c\xa1\xe1\xfe\xff ok";
  // Bytes such as 0xA1, 0xE1 and 0xFE print as the character without the top bit: 0xE1 becomes
  // 0x61, the letter a.
  EXPECT_EQ(Terminal(in), std::string("#.\t [0><< ].!a~< ok"));
  Cvar_SetQuick(&sys_specialcharactertranslation, "0");
  EXPECT_EQ(Terminal(in), in);
  Cvar_SetQuick(&sys_specialcharactertranslation, "1");
  Cvar_SetQuick(&sys_colortranslation, "1");
}

TEST_F(ConsoleTest, HideNotifyClearAndResize) {
  Con_PrintText("one\ntwo\n");
  Con_HideNotify();
  EXPECT_TRUE(NewestMask() & CON_MASK_HIDENOTIFY);
  EXPECT_TRUE(ConLines_At(&con_lines, con_lines.lines_count - 2).mask & CON_MASK_HIDENOTIFY);

  fake.console_width = 640;  // vid_conwidth
  Cvar_SetQuick(&con_textsize, "8");
  Con_CheckResize();
  // 640 units of width divided by a text size of 8 give 80 characters.
  EXPECT_EQ(con_linewidth, 80);
  Con_PrintText("fresh\n");
  // The scroll position and the height of 3 are markers: a resize to the same width must leave
  // them alone, a real one must reset them.
  con_backscroll = 7;
  ConLines_At(&con_lines, con_lines.lines_count - 1).height = 3;
  Con_CheckResize();  // same width: nothing changes
  EXPECT_EQ(con_backscroll, 7);
  EXPECT_FALSE(NewestMask() & CON_MASK_HIDENOTIFY);

  Cvar_SetQuick(&con_textsize, "0");
  Con_CheckResize();
  // A size of 0 is raised to 1 and written back to the variable, so the width is never divided by
  // zero.
  EXPECT_STREQ(con_textsize.string, "1");
  EXPECT_EQ(con_linewidth, 640);
  EXPECT_EQ(con_backscroll, 0);
  EXPECT_EQ(ConLines_At(&con_lines, con_lines.lines_count - 1).height, -1);
  EXPECT_TRUE(NewestMask() & CON_MASK_HIDENOTIFY);
  Cvar_SetQuick(&con_textsize, "500");
  Con_CheckResize();
  EXPECT_STREQ(con_textsize.string, "128");
  // The size is held to 128, and 640 / 128 = 5.
  EXPECT_EQ(con_linewidth, 5);
  fake.console_width = 100000000;
  Con_CheckResize();
  // 100000000 / 128 would be 781250; the width is capped at 262144.
  EXPECT_EQ(con_linewidth, 262144);
  fake.console_width = 640;
  Cvar_SetQuick(&con_textsize, "8");
  Con_CheckResize();

  Cmd_RunLine("clear", CmdSource_Console);
  EXPECT_EQ(con_lines.lines_count, 0);
}

// The ring against a model of what it must hold: the newest lines in order,
// each intact, as many as fit.
TEST(ConLinesTest, RingKeepsTheNewestLinesIntact) {
  NfTest_StartCore();
  ConLines ring;
  // Just 64 bytes of text and 6 lines, so both limits are reached again and again in the loop
  // below.
  ConLines_Init(&ring, 64, 6, Mem_ZonePool);
  ASSERT_EQ(ring.active, 1);
  std::deque<std::string> added;
  for (int i = 0; i < 300; i++) {
    // As 7 and 23 share no factor, the lengths run through all values from 0 to 22, the empty line
    // included.
    int length = (i * 7) % 23;
    std::string text(static_cast<size_t>(length), static_cast<char>('a' + i % 26));
    if (length > 1) text[0] = static_cast<char>('0' + i % 10);
    ConLines_AddLine(&ring, text.data(), length, 8);
    added.push_back(text);
    ASSERT_GE(ring.lines_count, 1);
    ASSERT_LE(ring.lines_count, 6);
    for (int n = 0; n < ring.lines_count; n++) {
      const std::string& want = added[added.size() - static_cast<size_t>(ring.lines_count) + static_cast<size_t>(n)];
      ConLine& line = ConLines_At(&ring, n);
      ASSERT_EQ(std::string(line.start, static_cast<size_t>(line.len)), want) << "add " << i << " line " << n;
      ASSERT_EQ(line.start[line.len], 0);
      ASSERT_GE(line.start, ring.text);
      // The NUL after the text must also lie inside the text space.
      ASSERT_LE(line.start + line.len, ring.text + ring.textsize - 1);
    }
  }
  // A text longer than the whole text space keeps its end.
  std::string huge(100, 'h');
  huge[99] = 'E';
  ConLines_AddLine(&ring, huge.data(), 100, 8);
  EXPECT_EQ(ring.lines_count, 1);
  // 64 bytes hold 63 characters and the NUL, so the first 100 - 63 = 37 characters are dropped.
  EXPECT_EQ(std::string(ConLines_GetLine(&ring, 0)), huge.substr(37));
  EXPECT_STREQ(ConLines_GetLine(&ring, 5), "");
  ConLines_Free(&ring);
  EXPECT_EQ(ring.active, 0);
  EXPECT_EQ(ring.text, nullptr);
  ConLines_AddIfActive(&ring, "x", 1, 8);  // inactive: nothing
}

TEST(ConLinesTest, SearchingByMaskAndFixingTimes) {
  NfTest_StartCore();
  Fake_Install();
  ConLines ring;
  ConLines_Init(&ring, 256, 8, Mem_ZonePool);
  fake.time = 10;
  const int masks[] = {8, 1, 4 | 128, 8, 1 | 128};
  for (int m : masks) ConLines_AddLine(&ring, "line", 4, m);
  struct Case {
    bool prev;
    int required, excluded, start, want;
  } cases[] = {
      {true, 8, 0, -1, 3},  {true, 8, 0, 3, 0},  {true, 1, 128, -1, 1}, {true, 4, 0, 2, -1},
      {false, 1, 0, -1, 1}, {false, 1, 0, 1, 4}, {false, 0, 128, 0, 1}, {false, 8, 0, 3, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.prev ? ConLines_FindPrev(&ring, c.required, c.excluded, c.start)
                     : ConLines_FindNext(&ring, c.required, c.excluded, c.start),
              c.want)
        << c.prev << " " << c.required << " " << c.excluded << " " << c.start;

  // The client clock went back by 6 seconds: every line moves with it.
  fake.time = 4;
  // Adding a line is what notices the earlier clock: the stored times of 10 move back to 4, so no
  // line lies in the future.
  ConLines_AddLine(&ring, "new", 3, 8);
  for (int n = 0; n < ring.lines_count; n++) EXPECT_DOUBLE_EQ(ConLines_At(&ring, n).addtime, 4) << n;
  ConLines_DeleteLast(&ring);
  ConLines_DeleteFirst(&ring);
  EXPECT_EQ(ring.lines_count, 4);
  EXPECT_EQ(ConLines_At(&ring, 0).mask, 1);
  ConLines_Free(&ring);
  Hooks_Reset();
}

}  // namespace
