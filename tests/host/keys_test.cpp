// Keys inside a started engine: key names, the binding commands and the
// binding lines of config.cfg read back through exec, key events routed to
// bindings, the console edit line and the chat line, and the console
// history with its file, also across a real quit.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host_test_support.h"

namespace {

const ScratchDir& Engine() { return HostTest_StartEngine("keys"); }

void RunLine(const std::string& line, CmdSource source = CmdSource_Console) {
  Cbuf_AddTextFrom((line + "\n").c_str(), source);
  Cbuf_RunBuffer();
}

void Tap(int key, int character = 0) {
  Key_Event(key, character, true);
  Key_Event(key, character, false);
}

// Types the text into whatever has the keys, as the SDL glue would.
void Type(const std::string& text) {
  for (unsigned char c : text) Tap(isupper(c) ? tolower(c) : c, c);
}

void TypeLine(const std::string& text) {
  Type(text);
  Tap(K_ENTER, '\r');
}

std::string EditText() { return key_editline.text; }

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine();
    RunLine("unbindall");
    RunLine("in_bindmap 0 0");
    key_dest = key_game;
    key_consoleactive = 0;
    Key_ClearDownState();
    Key_ResetInputLine();
    key_editline.insert = 1;
    Cbuf_Clear();
  }
  void TearDown() override {
    key_dest = key_game;
    key_consoleactive = 0;
    Key_ClearDownState();
    Cbuf_Clear();
  }
};

TEST_F(Keys, NamesAndNumbers) {
  struct Name {
    const char* text;
    int key;
  } names[] = {{"a", 97}, {"A", 97}, {"Mouse1", 512}, {"MOUSE1", 512}, {"KP_0", 157}, {"kp_ins", 157},
               {"TAB", 9}, {";", 59}, {"SEMICOLON", 59}, {"MIDINOTE127", 1023}, {"", -1}, {"nosuchkey", -1},
               {"300", 300}, {"05", 5}, {"99999999", KEY_COUNT}};
  for (const Name& n : names) EXPECT_EQ(Key_KeyForName(n.text), n.key) << n.text;
  struct Number {
    int key;
    const char* name;
  } numbers[] = {{157, "KP_INS"}, {174, "PRINTSCREEN"}, {1000, "MIDINOTE104"}, {300, "<UNKNOWN KEYNUM>"},
                 {-1, "<KEY NOT FOUND>"}, {9, "TAB"}, {97, "a"}, {255, "\xff"}, {59, "SEMICOLON"},
                 {168, "KP_SLASH"}, {529, "MOUSE16"}, {815, "AUX32"}};
  for (const Number& n : numbers) EXPECT_STREQ(Key_NameOfKey(n.key), n.name) << n.key;
}

TEST_F(Keys, BindCommandsAndTheirMessages) {
  RunLine("bind a x");
  RunLine("bind A y");
  EXPECT_STREQ(key_bindings[0]['a'], "y");  // one key for both words
  EXPECT_EQ(key_bindings[0]['A'], nullptr);
  ConsoleCapture capture;
  RunLine("bind A");
  RunLine("bind b");
  RunLine("bind nosuchkey x");
  RunLine("bind 5000 x");
  RunLine("bind");
  RunLine("in_bindmap 8 0");
  RunLine("in_bindmap 1x 0");
  RunLine("in_bind -1 a x");
  RunLine("in_bindmap 0");
  RunLine("unbind");
  RunLine("in_unbind 0");
  RunLine("in_bind 0");
  EXPECT_EQ(capture.Text(),
            "\"A\" = \"y\"\n\"b\" is not bound\n\"nosuchkey\" isn't a valid key\n\"5000\" isn't a valid key\n"
            "bind <key> [command] : attach a command to a key\n8 isn't a valid bindmap\n1x isn't a valid bindmap\n"
            "-1 isn't a valid bindmap\nin_bindmap <bindmap> <fallback>: set current bindmap and fallback\n"
            "unbind <key> : remove commands from a key\nin_unbind <bindmap> <key> : remove commands from a key\n"
            "in_bind <bindmap> <key> [command] : attach a command to a key\n");
  EXPECT_EQ(key_bindmap_foreground, 0);

  // Foreground first, background when the foreground has nothing.
  RunLine("in_bindmap 0x1 02");
  EXPECT_EQ(key_bindmap_foreground, 1);
  EXPECT_EQ(key_bindmap_background, 2);
  RunLine("in_bind 2 b back");
  RunLine("in_bind 1 b front");
  RunLine("in_bind 2 c only_back");
  EXPECT_STREQ(Key_BindingFor('b'), "front");
  EXPECT_STREQ(Key_BindingFor('c'), "only_back");
  EXPECT_EQ(Key_BindingFor('d'), nullptr);
  RunLine("in_bind 1 b \"\"");  // an empty text clears
  EXPECT_STREQ(Key_BindingFor('b'), "back");

  capture.Clear();
  RunLine("bind KP_0 \"say \\\"hi\\\"\"");
  RunLine("bindlist");
  RunLine("in_bindlist 2");
  EXPECT_EQ(capture.Text(false), "^7^2a ^7= \"y\"\n^7^2KP_INS ^7= \"say \\\"hi\\\"\"\n"
                                 "^7^3bindmap 2: ^2b ^7= \"back\"\n^7^3bindmap 2: ^2c ^7= \"only_back\"\n");
  RunLine("unbind a");
  RunLine("in_unbind 2 b");
  EXPECT_EQ(key_bindings[0]['a'], nullptr);
  EXPECT_EQ(key_bindings[2]['b'], nullptr);
}

TEST_F(Keys, ServerTextCannotBindKeys) {
  RunLine("bind q kept");
  ConsoleCapture capture;
  for (const char* line : {"bind q \"rcon_password x\"", "unbindall", "in_bind 0 q y", "unbind q"})
    RunLine(line, CmdSource_Server);
  EXPECT_STREQ(key_bindings[0]['q'], "kept");
  EXPECT_NE(capture.Text().find("Refused server command \"bind\""), std::string::npos);
}

// What Key_SaveBindings writes for the current bindings.
std::string SavedBindings(const ScratchDir& dir) {
  VFile* file = FS_OpenRealFile("bindings.cfg", "wb", false);
  EXPECT_NE(file, nullptr);
  Key_SaveBindings(file);
  FS_CloseFile(file);
  return dir.ReadFile("kv1/bindings.cfg");
}

TEST_F(Keys, SavedBindingLinesReadBackUnchanged) {
  const ScratchDir& dir = Engine();
  Key_Bind(157, 0, "say \"quoted\" and \\ back");
  Key_Bind(174, 0, "screenshot");
  Key_Bind(1000, 0, "echo note");
  Key_Bind(300, 0, "echo unnamed");  // keys without a name are saved by number
  Key_Bind(5, 0, "echo five");       // and not as the character '5'
  Key_Bind('5', 0, "impulse 5");
  Key_Bind(';', 0, "echo semi");
  Key_Bind('a', 3, "echo $cl_netfps costs $$");
  std::string saved = SavedBindings(dir);
  EXPECT_EQ(saved,
            "bind 05 \"echo five\"\n"
            "bind 5 \"impulse 5\"\n"
            "bind SEMICOLON \"echo semi\"\n"
            "bind KP_INS \"say \\\"quoted\\\" and \\\\ back\"\n"
            "bind PRINTSCREEN \"screenshot\"\n"
            "bind 300 \"echo unnamed\"\n"
            "bind MIDINOTE104 \"echo note\"\n"
            "in_bind 3 a \"echo $cl_netfps costs $$\"\n");

  std::vector<std::string> before;
  for (int m = 0; m < KEY_BINDMAPS; m++)
    for (int k = 0; k < KEY_COUNT; k++) before.push_back(key_bindings[m][k] ? key_bindings[m][k] : "");
  RunLine("unbindall");
  RunLine("exec bindings.cfg");
  std::vector<std::string> after;
  for (int m = 0; m < KEY_BINDMAPS; m++)
    for (int k = 0; k < KEY_COUNT; k++) after.push_back(key_bindings[m][k] ? key_bindings[m][k] : "");
  EXPECT_TRUE(before == after);
  EXPECT_EQ(SavedBindings(dir), saved);
}

// A command queued by a binding, seen through aliases that echo their key.
class KeyEvents : public Keys {
 protected:
  void SetUp() override {
    Keys::SetUp();
    RunLine("alias +probe \"echo pressed $1\"");
    RunLine("alias -probe \"echo released $1\"");
  }
  std::string Ran() {
    ConsoleCapture capture;
    Cbuf_RunBuffer();
    return capture.Text();
  }
};

TEST_F(KeyEvents, PlusBindingsQueueTheirKeyOnPressAndRelease) {
  RunLine("bind MOUSE1 +probe");
  Key_Event(K_MOUSE1, 0, true);
  EXPECT_EQ(Ran(), "pressed 512 \n");
  Key_Event(K_MOUSE1, 0, true);  // auto-repeat
  EXPECT_EQ(Ran(), "");
  Key_Event(K_MOUSE1, 0, false);
  EXPECT_EQ(Ran(), "released 512 \n");

  // Opening the console while the key is held: the release still reaches the game.
  RunLine("bind k +probe");
  Key_Event('k', 'k', true);
  EXPECT_EQ(Ran(), "pressed 107 \n");
  key_consoleactive = CONSOLE_OPEN_USER;
  Key_Event('k', 'k', false);
  EXPECT_EQ(Ran(), "released 107 \n");
  Tap('k', 'k');  // now the console's line takes it
  EXPECT_EQ(Ran(), "");
  EXPECT_EQ(EditText(), "]k");

  // Other bindings run as they are; +attack learns its key.
  key_consoleactive = 0;
  RunLine("bind j \"echo plain\"");
  Tap('j', 'j');
  EXPECT_EQ(Ran(), "plain \n");
  RunLine("bind MOUSE2 +attack");
  Key_Event(513, 0, true);
  Cbuf_RunBuffer();
  EXPECT_EQ(in_attack.keys[0], 513);
  EXPECT_EQ(in_attack.state & 1, 1);
  Key_Event(513, 0, false);
  Cbuf_RunBuffer();
  EXPECT_EQ(in_attack.keys[0], 0);
  EXPECT_EQ(in_attack.state & 1, 0);
}

TEST_F(KeyEvents, EscapeFunctionKeysAndToggleconsole) {
  // SHIFT+ESCAPE toggles the console from the game and from the console.
  Key_Event(K_SHIFT, 0, true);
  Tap(K_ESCAPE, 27);
  EXPECT_EQ(key_consoleactive, CONSOLE_OPEN_USER);
  Tap(K_ESCAPE, 27);
  EXPECT_EQ(key_consoleactive, 0);
  Key_Event(K_SHIFT, 0, false);
  // ESCAPE alone closes a console the user opened.
  key_consoleactive = CONSOLE_OPEN_USER;
  Tap(K_ESCAPE, 27);
  EXPECT_EQ(key_consoleactive, 0);

  // A bound F5 runs in the console and in the menu.
  RunLine("bind F5 \"echo f5\"");
  key_consoleactive = CONSOLE_OPEN_USER;
  Tap(K_F1 + 4);
  EXPECT_EQ(Ran(), "f5 \n");
  key_consoleactive = 0;
  key_dest = key_menu;
  Tap(K_F1 + 4);
  EXPECT_EQ(Ran(), "f5 \n");
  key_dest = key_game;

  // The toggleconsole key closes the console, but types a '^'.
  RunLine("bind BACKQUOTE toggleconsole");
  key_consoleactive = CONSOLE_OPEN_USER;
  Tap('`', '^');
  EXPECT_EQ(key_consoleactive, CONSOLE_OPEN_USER);
  EXPECT_EQ(EditText(), "]^");
  Tap('`', '`');
  EXPECT_EQ(key_consoleactive, 0);
  EXPECT_EQ(EditText(), "]^");

  Key_Event(KEY_COUNT, 'x', true);  // past the last key: ignored
  EXPECT_EQ(Ran(), "");
}

TEST_F(KeyEvents, ConsoleLineEditing) {
  key_consoleactive = CONSOLE_OPEN_USER;
  Type("abc");
  Tap(K_LEFTARROW);
  Tap(K_LEFTARROW);
  Type("X");
  EXPECT_EQ(EditText(), "]aXbc");
  Tap(K_INS);  // overwrite mode replaces bytes without moving the rest
  Type("YZ");
  EXPECT_EQ(EditText(), "]aXYZ");
  Type("!");
  EXPECT_EQ(EditText(), "]aXYZ!");
  Tap(K_INS);
  Tap(K_HOME);
  Tap(K_DEL);
  EXPECT_EQ(EditText(), "]XYZ!");
  Tap(K_END);
  Tap(K_BACKSPACE);
  EXPECT_EQ(EditText(), "]XYZ");
  // Keypad keys type their characters; the keypad arrows do not move.
  Tap(K_KP_0 + 4, 0);
  Tap(K_KP_PLUS, 0);
  EXPECT_EQ(EditText(), "]XYZ4+");
  // A two-byte character is removed whole.
  Cvar_Set("utf8_enable", "1");
  Key_ResetInputLine();
  Tap('e', 0xe9);
  EXPECT_EQ(EditText(), "]\xc3\xa9");
  Tap(K_LEFTARROW);
  EXPECT_EQ(key_editline.cursor, 1);
  Tap(K_RIGHTARROW);
  Tap(K_BACKSPACE);
  EXPECT_EQ(EditText(), "]");
  Cvar_Set("utf8_enable", "0");
  // Shift+arrows step over colour codes as one character.
  Type("a^1b");
  Key_Event(K_SHIFT, 0, true);
  Tap(K_LEFTARROW);
  Tap(K_LEFTARROW);
  EXPECT_EQ(key_editline.cursor, 2);
  Tap(K_RIGHTARROW);
  EXPECT_EQ(key_editline.cursor, 5);
  Key_Event(K_SHIFT, 0, false);
  // Ctrl+TAB appends the value of the variable named at the cursor.
  Key_ResetInputLine();
  Type("cl_netfps");
  Key_Event(K_CTRL, 0, true);
  Tap(K_TAB);
  Key_Event(K_CTRL, 0, false);
  EXPECT_EQ(EditText(), std::string("]cl_netfps ") + Cvar_StringOf("cl_netfps"));
  // The line never passes its size.
  Key_ResetInputLine();
  for (int i = 0; i < KEY_LINESIZE + 10; i++) Key_Event('z', 'z', true), Key_Event('z', 0, false);
  EXPECT_EQ(strlen(key_editline.text), static_cast<size_t>(KEY_LINESIZE - 1));
  Key_ResetInputLine();
}

TEST_F(KeyEvents, EnteredLinesRunAndGoToTheHistory) {
  key_consoleactive = CONSOLE_OPEN_USER;
  int before = Key_HistoryCount();
  ConsoleCapture capture;
  TypeLine("echo one");
  Cbuf_RunBuffer();
  TypeLine("");
  TypeLine("quit now");  // not stored (and not run here)
  TypeLine("quit");
  Cbuf_Clear();
  TypeLine("echo two");
  Cbuf_RunBuffer();
  EXPECT_EQ(capture.Text(), "]echo one\none \n]\n]quit now\n]quit\n]echo two\ntwo \n");
  ASSERT_EQ(Key_HistoryCount(), before + 2);
  EXPECT_STREQ(Key_HistoryLine(before), "echo one");
  EXPECT_STREQ(Key_HistoryLine(before + 1), "echo two");

  Type("draft");
  Tap(K_UPARROW);
  EXPECT_EQ(EditText(), "]echo two");
  Tap(K_UPARROW);
  EXPECT_EQ(EditText(), "]echo one");
  EXPECT_EQ(key_editline.cursor, 9);
  Tap(K_DOWNARROW);
  Tap(K_DOWNARROW);
  EXPECT_EQ(EditText(), "]draft");  // past the newest: the text being typed comes back
  Tap(K_DOWNARROW);
  EXPECT_EQ(EditText(), "]draft");
  Key_ResetInputLine();
}

TEST_F(KeyEvents, ChatLine) {
  key_dest = key_message;
  chat_line.mode = -1;  // a console command
  chat_line.text[0] = 0;
  chat_line.cursor = 0;
  Type("echo chat\xe9");
  Tap(K_BACKSPACE);
  EXPECT_STREQ(chat_line.text, "echo chat");
  ConsoleCapture capture;
  Tap(K_ENTER, '\r');
  EXPECT_EQ(capture.Text(), "chat \n");
  EXPECT_EQ(key_dest, key_game);
  EXPECT_STREQ(chat_line.text, "");
  key_dest = key_message;
  Type("gone");
  Tap(K_ESCAPE, 27);
  EXPECT_EQ(key_dest, key_game);
  EXPECT_STREQ(chat_line.text, "");
}

TEST_F(Keys, HistoryFileReadsLinesAndClipsLongOnes) {
  const ScratchDir& dir = Engine();
  Key_Shutdown();
  std::string longline(20000, 'w');
  dir.WriteFile("kv1/nightforge_history.txt", "first\r\n\nsecond\rthird" + std::string(1, '\0') + longline);
  Key_LoadHistory();
  ASSERT_EQ(Key_HistoryCount(), 4);
  EXPECT_STREQ(Key_HistoryLine(0), "first");
  EXPECT_STREQ(Key_HistoryLine(2), "third");
  EXPECT_EQ(std::string(Key_HistoryLine(3)), std::string(KEY_LINESIZE - 1, 'w'));

  // A password typed at the console stays usable in the ring, masked in the file.
  key_consoleactive = CONSOLE_OPEN_USER;
  ConsoleCapture echo;
  TypeLine("rcon_password hunter2");
  TypeLine("  rcon_password \"two words\"; echo after");
  Cbuf_RunBuffer();
  // The console's echo (and so the log) shows it masked too.
  EXPECT_EQ(echo.Text().find("hunter2"), std::string::npos) << echo.Text();
  EXPECT_NE(echo.Text().find("]rcon_password \"********\"\n"), std::string::npos) << echo.Text();
  EXPECT_STREQ(Key_HistoryLine(4), "rcon_password hunter2");
  Key_Shutdown();
  std::string file = dir.ReadFile("kv1/nightforge_history.txt");
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("two words"), std::string::npos);
  EXPECT_NE(file.find("\nrcon_password \"********\"\n  rcon_password \"********\"\n"), std::string::npos) << file;
  Key_LoadHistory();
  Cvar_Set("rcon_password", "");
}

// The program quits through its own quit command: the history file and
// config.cfg are written by the real shutdown, then read back here.
TEST_F(Keys, QuitWritesHistoryAndBindingsThatReload) {
  const ScratchDir& dir = Engine();
  Key_Shutdown();
  dir.WriteFile("kv1/nightforge_history.txt", "");
  Key_LoadHistory();
  EXPECT_EXIT(
      {
        Host_FrameCount = 3;  // past the start-up frames, so the configuration is written
        // The process ends after the engine's shutdown, before the static
        // scratch directory this process shares with the parent is removed.
        atexit([] { _exit(0); });
        key_consoleactive = CONSOLE_OPEN_USER;
        TypeLine("bind KP_0 \"say \\\"hi\\\"\"");
        TypeLine("bind a x");
        TypeLine("bind A y");
        TypeLine("in_bind 4 MOUSE1 \"echo \\\\ back\"");
        TypeLine("in_bindmap 8 0");
        Cbuf_RunBuffer();
        TypeLine("quit");
        Cbuf_RunBuffer();
        _exit(5);  // quit did not exit
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir.ReadFile("kv1/nightforge_history.txt"),
            "bind KP_0 \"say \\\"hi\\\"\"\nbind a x\nbind A y\nin_bind 4 MOUSE1 \"echo \\\\ back\"\n"
            "in_bindmap 8 0\n");
  std::string config = dir.ReadFile("kv1/config.cfg");
  std::string bindings = config.substr(0, config.find("\n", config.rfind("bind ")) + 1);
  EXPECT_EQ(bindings, "bind a \"y\"\nbind KP_INS \"say \\\"hi\\\"\"\nin_bind 4 MOUSE1 \"echo \\\\ back\"\n");
  RunLine("exec config.cfg");
  EXPECT_STREQ(key_bindings[0]['a'], "y");
  EXPECT_STREQ(key_bindings[0][157], "say \"hi\"");
  EXPECT_STREQ(key_bindings[4][512], "echo \\ back");
  EXPECT_EQ(SavedBindings(dir), bindings);

  ConsoleCapture capture;
  RunLine("in_bindmap 8 0");
  EXPECT_EQ(capture.Text(), "8 isn't a valid bindmap\n");
}

}  // namespace
