// Key events and who gets them, the console and chat edit lines, and the
// console history with its file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/utf8.h"
#include "fs/fs.h"
#include "host/host.h"
#include "hud/screen.h"
#include "csprogs/csprogs.h"
#include "menu/menu.h"
#include "sound/sound.h"

// Routes each key event to the console line, the chat line, the menu, a playing video, the client
// program or the key's binding, and edits the two text lines. Key_Event picks the receiver from
// key_consoleactive and key_dest at the press and remembers it, so that repeats and the release
// follow the press even when the console or menu opens in between. Bindings and entered console
// lines go to the command buffer as text. Entered lines also join key_history, which
// Key_LoadHistory must set up first and Key_Shutdown writes back to its file.
enum : int { HISTORY_TEXT = 262144, HISTORY_LINES = 4096, KEY_LINEMAX = KEY_LINESIZE - 1 };

static const char history_file_name[] = "nightforge_history.txt";

// Byte 0 of the text is the "]" prompt and the user's text starts at byte 1, so the cursor, a byte
// offset, must not go below 1. Typing starts in insert mode.
KeyEditLine key_editline = {"]", 1, 1};
ChatLine chat_line;
KeyDestination key_dest = key_game;
// Bits that say why the console is open: CONSOLE_OPEN_USER and CONSOLE_OPEN_FORCED are set and
// cleared apart. Any nonzero value sends new key presses to the console instead of key_dest.
int key_consoleactive;
// 0 is up, 1 is down and 2 is down with at least one repeat.
unsigned char key_down[KEY_COUNT];
// The character and the receiver of each key's first press, reused for its repeats and its
// release.
static unsigned char key_press_char[KEY_COUNT];
static int key_press_dest[KEY_COUNT];

static ConLines key_history;
// Index of the history line being shown; -1 while the user edits a line of their own.
static int key_history_position = -1;
// The unfinished line, without its prompt, put aside when browsing starts and restored by going
// down past the newest entry.
static char key_history_saved[KEY_LINESIZE];

// ---- history ----

void Key_LoadHistory() {
  // The store is made once; a later call before Key_Shutdown adds the file's lines to those
  // already there.
  if (!key_history.text) ConLines_Init(&key_history, HISTORY_TEXT, HISTORY_LINES, Mem_ZonePool);
  key_history_position = -1;
  VFile* file = FS_OpenRealFile(history_file_name, "rb", true);
  if (!file) return;
  static char line[KEY_LINESIZE];
  int length = 0;
  for (;;) {
    int c = FS_GetChar(file);
    // The end of the file also ends a line, so a last line without a newline is kept. Empty lines
    // are dropped, which makes "\r\n" count as one line end.
    if (c < 0 || c == '\r' || c == '\n' || c == 0) {
      if (length) ConLines_AddLine(&key_history, line, length, 0);
      length = 0;
      if (c < 0) break;
      continue;
    }
    // Bytes past KEY_LINEMAX are read and dropped, so an overlong line is cut instead of split in
    // two.
    if (length < KEY_LINEMAX) line[length++] = static_cast<char>(c);
  }
  FS_CloseFile(file);
}

int Key_HistoryCount() { return key_history.lines_count; }
const char* Key_HistoryLine(int n) { return ConLines_GetLine(&key_history, n); }

// Such a line is written with its value masked: the file outlives the
// session.
static void Key_WriteHistoryLine(VFile* file, const char* line) {
  // A result of 0 or more is the count of leading bytes to write as they are; a negative one means
  // nothing needs masking.
  const int prefix = Cvar_PrivateLinePrefix(line);
  if (prefix >= 0)
    FS_PrintFormat(file, "%.*s \"********\"\n", prefix, line);
  else
    FS_PrintFormat(file, "%s\n", line);
}

void Key_Shutdown() {
  // Without a loaded history the file is left alone rather than replaced by an empty one.
  if (!key_history.text) return;
  VFile* file = FS_OpenReplacement(history_file_name, false, true);
  if (file) {
    for (int i = 0; i < key_history.lines_count; i++) Key_WriteHistoryLine(file, ConLines_GetLine(&key_history, i));
    FS_CloseFile(file);
  }
  ConLines_Free(&key_history);
  // The empty value makes a second shutdown return at once and lets Key_LoadHistory set up a new
  // store.
  key_history = ConLines{};
}

// Only forgets that keys are held: no release binding runs here, and the next press of a held key
// counts as a first press.
void Key_ClearDownState() { memset(key_down, 0, sizeof(key_down)); }

void Key_ResetInputLine() {
  key_editline.text[0] = ']';
  key_editline.text[1] = 0;
  key_editline.cursor = 1;
}

static void Key_SetEditText(const char* text) {
  // Writes behind the prompt, hence one byte less room; longer text is cut.
  Text_Snprintf(key_editline.text + 1, KEY_LINESIZE - 1, "%s", text);
  key_editline.cursor = static_cast<int>(strlen(key_editline.text));
}

// The first step up saves the edited line and shows the newest entry; further steps go to older
// ones and stop at entry 0.
static void Key_HistoryUp() {
  if (key_history_position == -1) {
    if (!key_history.lines_count) return;
    Text_Snprintf(key_history_saved, sizeof(key_history_saved), "%s", key_editline.text + 1);
    key_history_position = key_history.lines_count - 1;
  } else if (key_history_position > 0) {
    key_history_position--;
  }
  Key_SetEditText(ConLines_GetLine(&key_history, key_history_position));
}

static void Key_HistoryDown() {
  if (key_history_position == -1) return;
  if (key_history_position < key_history.lines_count - 1) {
    key_history_position++;
    Key_SetEditText(ConLines_GetLine(&key_history, key_history_position));
  } else {
    key_history_position = -1;
    Key_SetEditText(key_history_saved);
  }
}

// ---- the console edit line ----

static bool Key_IsSeparator(char c) { return c == ' ' || c == '"' || c == '\'' || c == ';'; }

static int Key_LineLength() { return static_cast<int>(strlen(key_editline.text)); }

// Inserts bytes at the cursor (clipped to the line's room); the cursor moves after them.
static void Key_InsertAtCursor(const char* text, int length) {
  int linelength = Key_LineLength();
  // KEY_LINEMAX leaves a byte for the terminator.
  int room = KEY_LINEMAX - linelength;
  if (length > room) length = room;
  if (length <= 0) return;
  char* at = key_editline.text + key_editline.cursor;
  // The + 1 moves the terminator along with the tail. With "]ab", cursor 2 and one byte to insert,
  // the two bytes "b" and 0 move up by one.
  memmove(at + length, at, static_cast<size_t>(linelength - key_editline.cursor + 1));
  memcpy(at, text, static_cast<size_t>(length));
  key_editline.cursor += length;
}

// Line breaks become semicolons, so pasted lines turn into separate commands on one edit line and
// wait there for Enter. "a\r\nb" arrives as "a; b", while a lone "\n" gives "a;b".
static void Key_Paste() {
  char* clip = Sys_GetClipboardText();
  if (!clip) return;
  static char text[KEY_LINESIZE];
  int n = 0;
  for (const char* p = clip; *p && n < KEY_LINEMAX; p++) {
    if (p[0] == '\r' && p[1] == '\n') {
      text[n++] = ';';
      if (n < KEY_LINEMAX) text[n++] = ' ';
      p++;
    } else if (*p == '\r' || *p == '\n' || *p == 8) {
      text[n++] = ';';
    } else {
      text[n++] = *p;
    }
  }
  free(clip);
  // The buffer has no terminator; the length n alone marks its end.
  Key_InsertAtCursor(text, n);
}

// Ctrl+Q comes here with run false: the line is echoed and kept in the history but not executed.
static void Key_EnterLine(bool run) {
  const char* text = key_editline.text + 1;
  if (run) {
    Cbuf_AddText(text);
    Cbuf_AddText("\n");
  }
  // Empty lines and quit commands stay out of the history. The space in the second comparison
  // keeps a longer word such as "quitter" from matching.
  if (text[0] && strcmp(key_editline.text, "]quit") && strncmp(key_editline.text, "]quit ", 6))
    ConLines_AddLine(&key_history, text, static_cast<int>(strlen(text)), 0);
  // The echo reaches the log file too: a password is shown masked.
  const int prefix = Cvar_PrivateLinePrefix(text);
  if (prefix >= 0)
    Con_PrintFormat("]%.*s \"********\"\n", prefix, text);
  else
    Con_PrintFormat("%s\n", key_editline.text);
  key_history_position = -1;
  // Must follow the last use of text, which points into the line being cleared.
  Key_ResetInputLine();
  if (run && cls.state == ca_disconnected) SCR_RefreshScreen();
}

// Ctrl+TAB: the value of the variable named by the word at the cursor goes after it.
static void Key_AppendVariableValue() {
  // Example: in "]fov" with the cursor at 4, start walks back to 1 and end stops at 4. If the
  // value is "90", the line becomes "]fov 90" with the cursor at 7.
  char* line = key_editline.text;
  int start = key_editline.cursor;
  while (start > 1 && !Key_IsSeparator(line[start - 1])) start--;
  // The cursor touches no word: it stands at a separator or the line's end with another separator,
  // or the prompt, before it.
  if (!line[start] || Key_IsSeparator(line[start])) return;
  int end = start;
  while (line[end] && !Key_IsSeparator(line[end])) end++;
  char name[KEY_LINESIZE];
  memcpy(name, line + start, static_cast<size_t>(end - start));
  name[end - start] = 0;
  const char* value = Cvar_StringOf(name);
  if (!value || !value[0]) return;
  int valuelength = static_cast<int>(strlen(value));
  // Checked before anything is inserted, because Key_InsertAtCursor would cut the value short
  // without a word. The 1 is the space between name and value.
  if (Key_LineLength() + 1 + valuelength > KEY_LINEMAX) {
    Con_PrintText("Couldn't append cvar value, edit line too long.\n");
    return;
  }
  key_editline.cursor = end;
  Key_InsertAtCursor(" ", 1);
  Key_InsertAtCursor(value, valuelength);
}

// Bytes of the colour code starting at p: "^" and a digit, or "^x" and three
// hexadecimal digits; 0 for none.
static int Key_ColorCodeLength(const char* p) {
  if (p[0] != '^') return 0;
  if (p[1] >= '0' && p[1] <= '9') return 2;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // The tests run left to right and stop at the terminator, so a code cut off by the line's end is
  // not read past. "^xf80" gives 5, "^x12" gives 0.
  if (p[1] == 'x' && hex(p[2]) && hex(p[3]) && hex(p[4])) return 5;
  return 0;
}

static void Key_CursorLeft(bool ctrl, bool shift) {
  char* line = key_editline.text;
  int& cursor = key_editline.cursor;
  if (cursor <= 1) return;
  if (ctrl) {
    // Goes back over separators, then to the start of the word before them. In "]say hello" with
    // the cursor at the end, 10, the first step lands on 5 and the second on 1.
    int p = cursor - 1;
    while (p > 1 && Key_IsSeparator(line[p])) p--;
    while (p > 1 && !Key_IsSeparator(line[p - 1])) p--;
    cursor = p < 1 ? 1 : p;
    return;
  }
  if (shift) {  // one visible character: a colour code counts as one
    for (int length : {5, 2}) {
      // The bound keeps the prompt out of the match: a code must start at byte 1 or later.
      if (cursor - length >= 1 && Key_ColorCodeLength(line + cursor - length) == length) {
        cursor -= length;
        return;
      }
    }
  }
  int previous = static_cast<int>(Utf8_PrevCharStart(line, static_cast<size_t>(cursor)));
  cursor = previous < 1 ? 1 : previous;
}

static void Key_CursorRight(bool ctrl, bool shift) {
  char* line = key_editline.text;
  int& cursor = key_editline.cursor;
  int length = Key_LineLength();
  if (cursor >= length) return;
  if (ctrl) {
    // Passes the rest of the current word and then the separators, ending at the start of the next
    // word or at the line's end.
    int p = cursor;
    while (p < length && !Key_IsSeparator(line[p])) p++;
    while (p < length && Key_IsSeparator(line[p])) p++;
    cursor = p;
    return;
  }
  if (shift) {
    int code;
    while ((code = Key_ColorCodeLength(line + cursor)) != 0) cursor += code;
    if (cursor >= length) return;
  }
  int step = static_cast<int>(Utf8_BytesForChars(line + cursor, 1));
  // At least one byte, so the cursor always advances; the next line stops it at the terminator.
  cursor += step < 1 ? 1 : step;
  if (cursor > length) cursor = length;
}

static void Key_DeleteBefore() {
  int& cursor = key_editline.cursor;
  if (cursor <= 1) return;
  int start = static_cast<int>(Utf8_PrevCharStart(key_editline.text, static_cast<size_t>(cursor)));
  if (start < 1) start = 1;
  char* line = key_editline.text;
  // The + 1 carries the terminator along. The move must use the old cursor, so the cursor is set
  // afterwards.
  memmove(line + start, line + cursor, strlen(line + cursor) + 1);
  cursor = start;
}

static void Key_DeleteAt() {
  char* line = key_editline.text;
  int cursor = key_editline.cursor;
  if (!line[cursor]) return;
  int step = static_cast<int>(Utf8_BytesForChars(line + cursor, 1));
  if (step < 1) step = 1;
  memmove(line + cursor, line + cursor + step, strlen(line + cursor + step) + 1);
}

// Lines to scroll: the given fraction of the console height in text rows, minus less, but at least
// 1. With height 480 and text size 8, (2, 3) gives 240 / 8 - 3 = 27 and (4, 1) gives 120 / 8 - 1 =
// 14.
static int Key_ScrollLines(int divisor, int less) {
  // A size of 0 or below counts as 1, which keeps the division defined.
  int textsize = con_textsize.integer > 0 ? con_textsize.integer : 1;
  int lines = (vid_conheight.integer / divisor) / textsize - less;
  return lines > 0 ? lines : 1;
}

static void Key_Scroll(int lines) {
  con_backscroll += lines;
  if (con_backscroll < 0) con_backscroll = 0;
}

static void Key_TypeCharacter(int character) {
  char encoded[8];
  int length = Utf8_EncodeChar(static_cast<uint32_t>(character), encoded, sizeof(encoded));
  if (length <= 0) return;
  char* line = key_editline.text;
  int& cursor = key_editline.cursor;
  if (cursor > KEY_LINEMAX - 1) return;
  int linelength = Key_LineLength();
  if (key_editline.insert || cursor >= linelength) {
    // A character that does not fit whole is refused, since Key_InsertAtCursor would cut its UTF-8
    // bytes.
    if (linelength + length <= KEY_LINEMAX) Key_InsertAtCursor(encoded, length);
    return;
  }
  if (cursor + length > KEY_LINEMAX) return;
  // Overwriting near the end can cover the terminator. With length 5, cursor 4 and a two-byte
  // character, bytes 4 and 5 are written and a new terminator goes to 6.
  bool extends = cursor + length > linelength;
  memcpy(line + cursor, encoded, static_cast<size_t>(length));
  cursor += length;
  if (extends) line[cursor] = 0;
}

static void Key_ConsoleLineInput(int key, int character) {
  bool ctrl = key_down[K_CTRL] != 0, shift = key_down[K_SHIFT] != 0;
  // Keypad keys type their character, so the keypad arrows do not navigate.
  if (key >= K_KP_0 && key <= K_KP_9) {
    // Setting key as well lets the keypad take part in the shortcuts below: Ctrl with keypad plus
    // enlarges the text like Ctrl and '+'.
    key = character = '0' + key - K_KP_0;
  } else if (key == K_KP_PERIOD) {
    key = character = '.';
  } else if (key == K_KP_SLASH) {
    key = character = '/';
  } else if (key == K_KP_MINUS) {
    key = character = '-';
  } else if (key == K_KP_PLUS) {
    key = character = '+';
  }

  // The shortcuts must come before the typing at the end, or their letters would land in the line.
  // Shift+INS is tested ahead of plain INS, which switches between inserting and overwriting.
  if ((ctrl && (key == 'v' || key == 'V')) || (shift && key == K_INS)) return Key_Paste();
  if (key == K_INS) {
    key_editline.insert ^= 1;
    return;
  }
  if (key == K_ENTER || key == K_KP_ENTER) return Key_EnterLine(true);
  if (ctrl && key == 'q') return Key_EnterLine(false);
  if (ctrl && key == 'l') return Cbuf_AddText("clear\n");
  if (ctrl && key == 'u') return Key_ResetInputLine();
  if (key == K_TAB) {
    if (ctrl)
      Key_AppendVariableValue();
    else
      key_editline.cursor = Con_TabComplete();
    return;
  }
  if (key == K_LEFTARROW) return Key_CursorLeft(ctrl, shift);
  if (key == K_RIGHTARROW) return Key_CursorRight(ctrl, shift);
  if (key == K_UPARROW || (ctrl && key == 'p')) return Key_HistoryUp();
  if (key == K_DOWNARROW || (ctrl && key == 'n')) return Key_HistoryDown();
  if (key == K_BACKSPACE || (ctrl && key == 'h')) return Key_DeleteBefore();
  if (key == K_DEL) return Key_DeleteAt();
  if (key == K_PGUP || key == K_PGDN) {
    int lines = ctrl ? Key_ScrollLines(4, 1) : Key_ScrollLines(2, 3);
    return Key_Scroll(key == K_PGUP ? lines : -lines);
  }
  if (key == K_MWHEELUP || key == K_MWHEELDOWN) {
    int lines = ctrl ? 1 : (shift ? Key_ScrollLines(4, 1) : 5);
    return Key_Scroll(key == K_MWHEELUP ? lines : -lines);
  }
  if (ctrl && key == '+') {
    // The size moves in steps of 1 and stops growing once above 127; the shrinking branch likewise
    // needs a value above 1.
    if (con_textsize.value <= 127) Cvar_SetQuickFloat(&con_textsize, con_textsize.value + 1);
    return;
  }
  if (ctrl && key == '-') {
    if (con_textsize.value > 1) Cvar_SetQuickFloat(&con_textsize, con_textsize.value - 1);
    return;
  }
  if (ctrl && key == '0') {
    Cvar_SetQuick(&con_textsize, con_textsize.defstring ? con_textsize.defstring : con_textsize.string);
    return;
  }
  if (key == K_HOME) {
    key_editline.cursor = 1;
    if (ctrl) con_backscroll = 1048576;
    return;
  }
  if (key == K_END) {
    key_editline.cursor = Key_LineLength();
    if (ctrl) con_backscroll = 0;
    return;
  }
  // Control characters, below 32, are not typed.
  if (character > 31) Key_TypeCharacter(character);
}

// ---- the chat line ----

static void Key_MessageLineInput(int key, int character) {
  if (key == K_ENTER || character == '\n' || character == '\r') {
    if (chat_line.mode < 0) {
      Cmd_RunLine(chat_line.text, CmdSource_Console);
    } else {
      static char text[KEY_LINESIZE + 16];
      Text_Snprintf(text, sizeof(text), "%s %s", chat_line.mode ? "say_team" : "say ", chat_line.text);
      Cmd_SendToServer(text);
    }
    // Sending ends like Escape, so the shared branch below closes and empties the line.
    key = K_ESCAPE;
  }
  if (key == K_ESCAPE) {
    key_dest = key_game;
    chat_line.text[0] = 0;
    chat_line.cursor = 0;
    return;
  }
  if (key == K_BACKSPACE) {
    if (chat_line.cursor > 0) {
      chat_line.cursor = static_cast<int>(Utf8_PrevCharStart(chat_line.text, static_cast<size_t>(chat_line.cursor)));
      // Ends the text at the new cursor, so whatever followed the cursor goes too.
      chat_line.text[chat_line.cursor] = 0;
    }
    return;
  }
  if (key == K_TAB) {
    chat_line.cursor = Con_CompleteNick(chat_line.text, chat_line.cursor, KEY_LINESIZE);
    return;
  }
  if (character && chat_line.cursor < KEY_LINEMAX) {
    int length = Utf8_EncodeChar(static_cast<uint32_t>(character), chat_line.text + chat_line.cursor,
                                 static_cast<size_t>(KEY_LINESIZE - chat_line.cursor));
    // The character was encoded straight into the line; it counts only if a terminator still fits
    // behind it. Otherwise the other branch puts the terminator back at the old cursor.
    if (length > 0 && chat_line.cursor + length <= KEY_LINEMAX) {
      chat_line.cursor += length;
      chat_line.text[chat_line.cursor] = 0;
    } else {
      chat_line.text[chat_line.cursor] = 0;
    }
  }
}

// ---- key events ----

// The active menu's hooks; both stay empty until the menu starts.
static void Key_MenuEvent(int key, int character, bool down) {
  if (core_asks_menu.key) core_asks_menu.key(key, character, down);
}

static void Key_ToggleMenu(int mode) {
  if (core_asks_menu.toggle) core_asks_menu.toggle(mode);
}

// A "+" binding gets the key number as its argument, so the button command can tell which key
// holds it. Key 32 bound to "+jump" queues "+jump 32" here and "-jump 32" in Key_ReleaseBinding;
// other bindings do nothing on release.
static void Key_RunBinding(const char* binding, int key) {
  static char text[KEY_LINESIZE + 16];
  if (binding[0] == '+')
    Text_Snprintf(text, sizeof(text), "%s %i\n", binding, key);
  else
    Text_Snprintf(text, sizeof(text), "%s\n", binding);
  Cbuf_AddText(text);
}

static void Key_ReleaseBinding(const char* binding, int key) {
  if (binding[0] != '+') return;
  static char text[KEY_LINESIZE + 16];
  Text_Snprintf(text, sizeof(text), "-%s %i\n", binding + 1, key);
  Cbuf_AddText(text);
}

// Compares the first 13 characters only, so a binding that goes on after "toggleconsole" matches
// too.
static bool Key_TogglesConsole(const char* binding) { return binding && !strncmp(binding, "toggleconsole", 13); }

// The checks run in order of precedence: Escape, the grabbed menu, function keys, console, menu,
// video, then game and chat. Moving one changes who gets a key that two of them want.
void Key_Event(int key, int character, bool down) {
  // The key indexes the per-key arrays below, so this must come first.
  if (key < 0 || key >= KEY_COUNT) return;
  const char* binding = Key_BindingFor(key);
  if (developer_insane.integer)
    Con_PrintfMasked(CON_MASK_DEVELOPER, "Key_Event(%i, '%c', %s) keydown %i bind \"%s\"\n", key,
                     character ? character : '?', down ? "down" : "up", key_down[key], binding ? binding : "");
  int dest = key_consoleactive ? key_console : key_dest;
  bool repeat = false;
  if (down) {
    if (!key_down[key]) {
      key_press_dest[key] = dest;
      key_down[key] = 1;
      key_press_char[key] = static_cast<unsigned char>(character);
    } else {
      repeat = true;
      key_down[key] = 2;
      dest = key_press_dest[key];
      character = key_press_char[key];
    }
  } else {
    key_down[key] = 0;
    dest = key_press_dest[key];
    character = key_press_char[key];
  }
  bool first = down && !repeat;
  // key_void marks a press already used up, such as one that toggled the console; its repeats and
  // its release end here.
  if (dest == key_void) return;

  if (key == K_ESCAPE) {
    if (repeat) return;
    // Shift+Escape toggles the console whoever has the keys. Marking the press void keeps its
    // release from reaching the menu or the game if Shift is let go first.
    if (key_down[K_SHIFT]) {
      if (down) {
        Con_ToggleConsole_f();
        key_press_dest[key] = key_void;
      }
      return;
    }
    switch (dest) {
      case key_game:
        if (!CL_VM_PassInput(down, K_ESCAPE, character) && down) Key_ToggleMenu(1);
        return;
      case key_message:
        if (down) Key_MessageLineInput(K_ESCAPE, character);
        return;
      case key_menu:
      case key_menu_grabbed:
        Key_MenuEvent(K_ESCAPE, character, down);
        return;
      case key_console:
        if (!down) return;
        // A forced console cannot be closed by the user, so Escape withdraws the user's own bit
        // and toggles the menu instead.
        if (!(key_consoleactive & CONSOLE_OPEN_FORCED)) {
          Con_ToggleConsole_f();
        } else {
          key_consoleactive &= ~CONSOLE_OPEN_USER;
          Key_ToggleMenu(1);
        }
        return;
      default:
        Con_PrintText("Key_Event: Bad key_dest\n");
        return;
    }
  }

  // Stands before the function keys, so a grabbing menu receives those as well.
  if (dest == key_menu_grabbed) {
    if (CL_VideoPlaying())
      CL_VideoHandleKey(key, character, down);
    else
      Key_MenuEvent(key, character, down);
    return;
  }

  // Function keys run their bindings even while the console, menu or chat line has the keys. In
  // GAME_WYRDFALL they go on like other keys.
  if (key >= K_F1 && key <= K_F12 && game_mode != GAME_WYRDFALL) {
    if (binding) {
      if (first)
        Key_RunBinding(binding, key);
      else if (!down)
        Key_ReleaseBinding(binding, key);
    }
    return;
  }

  if (dest == key_console) {
    if (!down) return;
    // The key closes the console only if the user opened it. A key that produces '^' is typed
    // instead, so colour codes can still be entered.
    if (con_closeontoggleconsole.integer && Key_TogglesConsole(binding) && (key_consoleactive & CONSOLE_OPEN_USER) &&
        character != '^')
      Con_ToggleConsole_f();
    else
      Key_ConsoleLineInput(key, character);
    return;
  }

  if (dest == key_menu) {
    if (down && con_closeontoggleconsole.integer && Key_TogglesConsole(binding) && character != '^') {
      Con_ToggleConsole_f();
      // The release would otherwise go to the menu, which never saw the press.
      key_press_dest[key] = key_void;
      return;
    }
    if (CL_VideoPlaying())
      CL_VideoHandleKey(key, character, down);
    else
      Key_MenuEvent(key, character, down);
    return;
  }

  if (CL_VideoPlaying()) {
    CL_VideoHandleKey(key, character, down);
    return;
  }

  if (dest == key_game) {
    // The client program sees game keys first; a true result means it took the key and no binding
    // runs.
    if (CL_VM_PassInput(down, key, character)) return;
    if (binding) {
      if (first)
        Key_RunBinding(binding, key);
      else if (!down)
        Key_ReleaseBinding(binding, key);
    }
    return;
  }
  if (dest == key_message) {
    if (down) Key_MessageLineInput(key, character);
    return;
  }
  Con_PrintText("Key_Event: Bad key_dest\n");
}
