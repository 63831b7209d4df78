// Command-line option look-up, game-mode selection and cmdline.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "core/args.h"
#include "core/cvar.h"
#include "support/engine_harness.h"

namespace {

// Keeps the words alive while the command line points at them.
struct CommandLine {
  // The pointers refer into these strings, so the vector must not change after construction:
  // growing it could move them.
  std::vector<std::string> words;
  std::vector<const char*> pointers;
  CommandLine(std::initializer_list<std::string> list) : words(list) {
    for (const std::string& w : words) pointers.push_back(w.c_str());
    // The newest object takes over the command line, so a test may declare several in one scope
    // and look up options after each.
    Args_Set(static_cast<int>(pointers.size()), pointers.data());
  }
};

TEST(Args, FindParmIsExact) {
  CommandLine line{"engine", "-GAME", "mod", "-game", "other", "-game"};
  // The result is the word's index, and the first of the two exact matches wins. 0 can mean "not
  // found" because index 0 is the program word.
  EXPECT_EQ(Args_FindParm("-game"), 3);
  EXPECT_EQ(Args_FindParm("-GAME"), 1);
  EXPECT_EQ(Args_FindParm("-gam"), 0);
  CommandLine upper{"engine", "-GAME"};
  EXPECT_EQ(Args_FindParm("-game"), 0);
  CommandLine alone{"-game"};
  EXPECT_EQ(Args_FindParm("-game"), 0);  // the program word is never an option
}

TEST(GameMode, ChosenByNameOrSwitch) {
  struct {
    std::initializer_list<std::string> args;
    GameMode expected;
  } cases[] = {
      {{"/usr/games/nightforge"}, GAME_MORVO},
      {{"/home/p/lumora/engine"}, GAME_LUMORA},         // a directory name counts
      {{"/HOME/LUMORA/ENGINE.EXE"}, GAME_LUMORA},       // letters folded
      {{"C:\\Games\\Korvani.exe"}, GAME_KORVANI},
      {{"/opt/engine.lumora"}, GAME_MORVO},             // the extension is removed
      {{"/opt/dir.lumora/engine"}, GAME_LUMORA},        // a dot before the last slash is no extension
      {{"./emch-talvor"}, GAME_EMCH},                   // the first row in table order
      {{"./hollowmere2"}, GAME_MORVO},                  // the key is hmere2
      {{"./hmere2", "-lumora"}, GAME_LUMORA},
      {{"engine", "-orvash", "-belvarin"}, GAME_BELVARIN},  // the lower row wins
      {{"engine", "-belvarin", "-orvash"}, GAME_BELVARIN},
      {{"lumora", "-morvo"}, GAME_MORVO},
      {{"engine", "-hollowmere2"}, GAME_HOLLOWMERE2},
      {{"engine", "-Lumora"}, GAME_MORVO},              // switches compare exactly
      {{"engine", "-coppergale"}, GAME_COPPERGALE},
  };
  for (const auto& c : cases) {
    // Lives to the end of the iteration, so the words are still valid while the mode is selected
    // and compared.
    CommandLine line(c.args);
    Game_SelectMode();
    EXPECT_EQ(game_mode, c.expected) << *c.args.begin();
    // The table is indexed by the mode itself, so a row out of step with the enum would show up
    // here as wrong names.
    const GameModeEntry& row = game_modes[game_mode];
    EXPECT_STREQ(game_name, row.gamename);
    EXPECT_STREQ(game_basedir, row.basedir);
    // Compared as pointers, which also covers rows without a mod directory.
    EXPECT_EQ(game_moddir, row.moddir);
    EXPECT_STREQ(game_screenshotprefix, row.screenshotprefix);
    EXPECT_STREQ(game_userdirname, row.userdirname);
  }
  EXPECT_STREQ(game_modes[GAME_GMORVO].moddir, "extragmorvo");
  EXPECT_STREQ(game_modes[GAME_ATRIA2P].userdirname, "atria2prototype");
}

TEST(GameMode, Overrides) {
  CommandLine line{"engine", "-belvarin", "-customgamename", "My Game", "-customgamedirname1", "base2",
                   "-customgamedirname2", "", "-customgamescreenshotname", "shot", "-customgameuserdirname",
                   "me", "-customgamename", "second"};
  // The overrides replace the strings but not the mode, which still comes from -belvarin.
  Game_SelectMode();
  EXPECT_EQ(game_mode, GAME_BELVARIN);
  EXPECT_STREQ(game_name, "My Game");  // the first occurrence counts
  EXPECT_STREQ(game_basedir, "base2");
  // An empty directory name means no mod directory at all: the result is null, not "".
  EXPECT_EQ(game_moddir, nullptr);
  EXPECT_STREQ(game_screenshotprefix, "shot");
  EXPECT_STREQ(game_userdirname, "me");

  CommandLine mod{"engine", "-customgamedirname2", "mymod"};
  // The game variables keep the last selection until this is called again, so each new command
  // line needs its own call. The mode returns to the default here.
  Game_SelectMode();
  EXPECT_EQ(game_mode, GAME_MORVO);
  EXPECT_STREQ(game_moddir, "mymod");

  // The option is the last word and has no value after it, so it is ignored and the table's name
  // stays.
  CommandLine last{"engine", "-lumora", "-customgamename"};
  Game_SelectMode();
  EXPECT_EQ(game_mode, GAME_LUMORA);
  EXPECT_STREQ(game_name, "Lumora");
}

TEST(Cmdline, QuotesWordsWithSpaces) {
  NfTest_StartCore();
  CommandLine line{"engine", "-game", "my mod"};
  Args_RegisterCmdline();
  // Each word is followed by a space, the last one included.
  EXPECT_STREQ(Cvar_StringOf("cmdline"), "engine -game \"my mod\" ");
  Cvar* v = Cvar_Lookup("cmdline");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->flags & (CVAR_SAVE | CVAR_READONLY), 0u);
}

TEST(Cmdline, FiftyWordsAndCut) {
  NfTest_StartCore();
  std::vector<std::string> words;
  std::vector<const char*> pointers;
  for (int i = 0; i < 60; i++) words.push_back(std::string("w").append(std::to_string(i)));
  // Pointers are taken in a second loop, once the vector has stopped growing; a reallocation would
  // leave earlier ones dangling.
  for (const std::string& w : words) pointers.push_back(w.c_str());
  Args_Set(static_cast<int>(pointers.size()), pointers.data());
  Args_RegisterCmdline();
  std::string expected;
  // Only the first 50 of the 60 words are joined, w0 to w49.
  for (int i = 0; i < 50; i++) expected.append("w").append(std::to_string(i)).append(" ");
  EXPECT_EQ(Cvar_StringOf("cmdline"), expected);

  const std::string big(10000, 'b');
  CommandLine line{"engine", big, big};
  Args_RegisterCmdline();
  // The full text would be 7 + 10001 + 10001 = 20009 characters. It is cut at 16383, inside the
  // third word, so the closing space is lost too.
  EXPECT_EQ(std::string(Cvar_StringOf("cmdline")), ("engine " + big + " " + big + " ").substr(0, 16383));
}

}  // namespace
