// Browser textures without the browser library (the loader finds none):
// the commands make and find nothing and print only their usage texts, and
// engine keys map to the library's key codes.
#include <gtest/gtest.h>
#include <string>
#include "cl_test_support.h"
#include "client/cl_gecko.h"

namespace {

// Runs the gecko commands and calls the browser functions directly while no library can be opened,
// comparing the captured console text exactly. The fixture sets the client up once for its suite,
// so the developer setting carries over from test to test and is set by those whose output depends
// on it. The key code test needs no such setup and stands outside the fixture.
std::string Console(const std::string& line) {
  ConsoleCapture capture;
  Cmd_RunLine(line.c_str(), CmdSource_Console);
  return capture.Text();
}

class Gecko : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ClTest_StartOnce();
    CL_Gecko_Setup();
  }
};

TEST_F(Gecko, CommandsWithoutTheLibraryMakeNothingAndPrintNothing) {
  // With developer on, the failed lookups below would print their reasons and the empty outputs
  // wouldn't match.
  Cvar_Set("developer", "0");
  EXPECT_FALSE(CL_Gecko_OpenLibrary());
  EXPECT_FALSE(CL_Gecko_Embedding_Init());
  for (const char* line : {"gecko_create foo\n", "gecko_navigate foo http://localhost/\n", "gecko_destroy foo\n",
                           "gecko_movecursor foo 0.5 0.5\n"})
    EXPECT_EQ(Console(line), "") << line;
  EXPECT_EQ(CL_Gecko_FindBrowser("_dynamic/gecko/foo"), nullptr);
  EXPECT_EQ(CL_Gecko_CreateBrowser("_dynamic/gecko/bar", -1), nullptr);
  // Unlike the commands above, this one reports a missing browser even with developer off.
  EXPECT_EQ(Console("gecko_injecttext foo hello\n"),
            "cl_gecko_injecttext_f: gecko instance '_dynamic/gecko/foo' couldn't be found!\n");
  // Starts at 1 so that the 0 below proves the function writes a result for a null browser.
  float u = 1, v = 1;
  CL_Gecko_TextureScale(nullptr, &u, &v);
  EXPECT_EQ(u, 0);
  EXPECT_FALSE(CL_Gecko_KeyEvent(nullptr, 'a', 0));
  // Neither call has a result to check; they must simply get through with no library and no
  // browsers.
  CL_Gecko_RefreshTextures();
  CL_Gecko_Teardown();
}

TEST_F(Gecko, FindBrowserSaysWhyUnderDeveloper) {
  Cvar_Set("developer", "1");
  ConsoleCapture capture;
  // The name lacks the _dynamic/gecko/ prefix and is turned down as malformed; the next one is
  // well formed but unknown, which gives the other message.
  EXPECT_EQ(CL_Gecko_FindBrowser("gecko/foo"), nullptr);
  EXPECT_EQ(CL_Gecko_FindBrowser("_dynamic/gecko/foo"), nullptr);
  // Switched back off because the setting outlasts this test.
  Cvar_Set("developer", "0");
  EXPECT_EQ(capture.Text(),
            "CL_Gecko_FindBrowser: Bad gecko texture name 'gecko/foo'!\n"
            "CL_Gecko_FindBrowser: No browser named '_dynamic/gecko/foo'!\n");
}

TEST_F(Gecko, WrongArgumentCountsPrintTheUsage) {
  struct Row {
    const char* line;
    const char* usage;
  };
  // The destroy row has one argument too many and the others too few. The usage appears although
  // there is no library, so the count is checked first.
  const Row rows[] = {
      {"gecko_create\n", "usage: gecko_create <name>\npcreates a browser (full texture path _dynamic/gecko/<name>)\n"},
      {"gecko_destroy a b\n", "usage: gecko_destroy <name>\ndestroys a browser\n"},
      {"gecko_navigate a\n", "usage: gecko_navigate <name> <URI>\nnavigates to a certain URI\n"},
      {"gecko_injecttext a\n", "usage: gecko_injecttext <name> <text>\ninjects a certain text into the browser\n"},
      {"gecko_movecursor a 1\n", "usage: gecko_movecursor <name> <x> <y>\nmove the cursor to a certain position\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(Console(row.line), row.usage) << row.line;
}

TEST(GeckoKeys, EngineKeysMapToTheLibrarysCodes) {
  struct Row {
    int key;
    unsigned int code;
  };
  // The function keys run on without gaps: F1 is 0x110013, so F12 is 11 higher at 0x11001e. Keys
  // without a code of their own, such as 'a' and K_KP_0, pass through unchanged.
  const Row rows[] = {{K_BACKSPACE, 0x110000},
                      {K_TAB, 0x110001},
                      {155 /* CAPSLOCK */, 0x110006},
                      {K_SPACE, 0x110008},
                      {K_DEL, 0x110012},
                      {K_F1, 0x110013},
                      {K_F12, 0x11001e},
                      {154, 0x11001f},
                      {156 /* SCROLLOCK */, 0x110020},
                      {'a', 'a'},
                      {K_KP_0, K_KP_0}};
  for (const Row& row : rows) EXPECT_EQ(CL_Gecko_KeyCode(row.key), row.code) << row.key;
}

}  // namespace
