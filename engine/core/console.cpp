// The console's print routine, which cuts text into masked lines and hands
// each to the log, the line store and the terminal, and the console's
// start-up. An output may print in turn, so each finished line leaves the
// shared line buffer before any output sees it.
#include "core/console.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console_local.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/text.h"

// Collects printed text into lines and sends each finished one to the log, the store and the
// terminal. Text enters through Con_PrintMasked, directly or from a format routine, and gathers in
// con_printline until a line feed or the length cut ends it. Con_FinishLine then resets that
// shared state and runs the outputs. Con_PutText gathers once more in con_partial, so a cut line
// becomes whole again in the store. Con_Create has to set up the store before con_initialized lets
// lines into it; earlier lines reach only the other outputs.
enum : int {
  CON_TEXTSIZE = 1048576,
  CON_MAXLINES = 16384,
  CON_PRINTLINE_SIZE = 16384,
  CON_PRINTF_SIZE = 16384,  // formatted prints are cut to this size less one
  CON_LINE_CUT = 8192,  // a printed line is cut once it holds this many bytes
};

ConLines con_lines;
// Columns at the current text size. Measured line heights depend on it, so Con_CheckResize
// discards them when it changes.
int con_linewidth = 80;
// Set near the end of Con_Create; until then finished lines skip the store.
int con_initialized = 0;
int con_backscroll = 0;
bool con_nostdout = false;

Cvar sys_colortranslation = {0, "sys_colortranslation", "1",
                             "terminal console color translation (supported values: 0 = strip color codes, 1 = "
                             "translate to ANSI codes, 2 = no translation)"};
Cvar sys_specialcharactertranslation = {0, "sys_specialcharactertranslation", "1",
                                        "terminal console conchars to ASCII translation (set to 0 if your "
                                        "conchars.tga is for an 8bit character set or if you want raw output)"};
Cvar developer = {CVAR_SAVE, "developer", "0", "prints debugging messages and information (recommended for all developers and level designers)"};
Cvar developer_extra = {0, "developer_extra", "0", "prints additional debugging messages, often very verbose!"};
Cvar developer_insane = {0, "developer_insane", "0", "prints huge streams of information about internal workings, entire contents of files being read/written, etc.  Not recommended!"};
Cvar developer_loadfile = {0, "developer_loadfile", "0", "prints name and size of every file loaded via the FS_LoadFile function (which is almost everything)"};
Cvar developer_loading = {0, "developer_loading", "0", "prints information about files as they are loaded or unloaded successfully"};
Cvar developer_entityparsing = {0, "developer_entityparsing", "0", "prints detailed network entities information each time a packet is received"};
Cvar timestamps = {CVAR_SAVE, "timestamps", "0", "prints timestamps on console messages"};
Cvar timeformat = {CVAR_SAVE, "timeformat", "[%Y-%m-%d %H:%M:%S] ", "time format to use on timestamped console messages"};
Cvar log_file = {CVAR_LOCAL, "log_file", "", "filename to log messages to"};
Cvar log_dest_udp = {CVAR_LOCAL, "log_dest_udp", "",
                     "UDP address to log messages to (in MW rcon compatible format); multiple destinations can be "
                     "separated by spaces; DO NOT SPECIFY DNS NAMES HERE"};
Cvar con_chat = {CVAR_SAVE, "con_chat", "0", "how many chat lines to show in a dedicated chat area"};
Cvar con_chatpos = {CVAR_SAVE, "con_chatpos", "0",
                    "where to put chat (negative: lines from bottom of screen, positive: lines below notify, 0: at "
                    "top)"};
Cvar con_chatsize = {CVAR_SAVE, "con_chatsize", "8", "chat text size in virtual 2D pixels (if con_chat is enabled)"};
Cvar con_chattime = {CVAR_SAVE, "con_chattime", "30", "how long chat lines last, in seconds"};
Cvar con_chatwidth = {CVAR_SAVE, "con_chatwidth", "1.0", "relative chat window width"};
Cvar con_notify = {CVAR_SAVE, "con_notify", "4", "how many notify lines to show"};
Cvar con_notifyalign = {CVAR_SAVE, "con_notifyalign", "",
                        "how to align notify lines: 0 = left, 0.5 = center, 1 = right, empty string = game default)"};
Cvar con_notifysize = {CVAR_SAVE, "con_notifysize", "8", "notify text size in virtual 2D pixels"};
Cvar con_notifytime = {CVAR_SAVE, "con_notifytime", "3", "how long notify lines last, in seconds"};
// Con_CheckResize forces this into the range 1 to 128 and writes the corrected value back.
Cvar con_textsize = {CVAR_SAVE, "con_textsize", "8", "console text size in virtual 2D pixels"};
Cvar con_chatsound = {CVAR_SAVE, "con_chatsound", "1", "enables chat sound to play on message"};
Cvar con_nickcompletion = {CVAR_SAVE, "con_nickcompletion", "1", "tab-complete nicks in console and message input"};
// The default 11 is 1 + 2 + 8: restore the last color, close an opened quote, and skip punctuation
// in names while matching.
Cvar con_nickcompletion_flags = {CVAR_SAVE, "con_nickcompletion_flags", "11",
                                 "Bitfield: 0: add nothing after completion. 1: add the last color after "
                                 "completion. 2: add a quote when starting a quote instead of the color. 4: will "
                                 "replace 1, will force color, even after a quote. 8: ignore non-alphanumerics. 16: "
                                 "ignore spaces. "};
// Con_TabComplete finds this and its two siblings below by building "con_completion_" plus the
// typed command, so the part after the prefix must stay equal to the command's name.
Cvar con_completion_playdemo = {CVAR_SAVE, "con_completion_playdemo", "*.dem",
                                "completion pattern for the playdemo command"};
Cvar con_completion_timedemo = {CVAR_SAVE, "con_completion_timedemo", "*.dem",
                                "completion pattern for the timedemo command"};
Cvar con_completion_exec = {CVAR_SAVE, "con_completion_exec", "*.cfg", "completion pattern for the exec command"};

// The line being fed into the store, and a carriage return that makes the
// next text replace the line just stored.
static char con_partial[CON_TEXTSIZE];
static int con_partial_len = 0;
static bool con_partial_cr = false;

// The printed line being built.
static char con_printline[CON_PRINTLINE_SIZE];
// Bytes appended to the current line, including dropped ones. 0 means that the next byte starts a
// new line and gets the color and time prefix.
static int con_printpos = 0;
// Mask bits taken when the line was started; a print that continues an open line does not add its
// own.
static int con_printmask = 0;

// ---- the console store ----

static void Con_StorePartial(int mask) {
  ConLines_AddIfActive(&con_lines, con_partial, con_partial_len, mask);
  con_partial_len = 0;
}

// Text without a line feed waits in con_partial for the next call, and a stored line gets the mask
// of the call that ended it. For "10%\r20%\n" the first part is stored at once and deleted when
// the 2 arrives, which leaves only "20%".
void Con_PutText(const char* text, int mask) {
  if (!con_lines.text) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    // The deletion waits for the next byte, so a line ended by a carriage return stays stored
    // until something replaces it. The store may have been cleared in between, hence the count
    // check.
    if (con_partial_cr) {
      if (con_lines.lines_count > 0) ConLines_DeleteLast(&con_lines);
      con_partial_cr = false;
    }
    if (*p == '\n') {
      Con_StorePartial(mask);
    } else if (*p == '\r') {
      Con_StorePartial(mask);
      con_partial_cr = true;
    } else {
      con_partial[con_partial_len++] = static_cast<char>(*p);
      // An overlong line is split here, before the next byte could run past con_partial, which has
      // the size the store was created with.
      if (con_partial_len >= con_lines.textsize - 1) Con_StorePartial(mask);
    }
  }
}

void Con_HideNotify() {
  for (int i = 0; i < con_lines.lines_count; i++) ConLines_At(&con_lines, i).mask |= CON_MASK_HIDENOTIFY;
}

void Con_CheckResize() {
  float size = con_textsize.value;
  // Written as a negated comparison so that a NaN also fails it and becomes 1.
  if (!(size >= 1) || size > 128) {
    size = size > 128 ? 128 : 1;
    Cvar_SetQuickFloat(&con_textsize, size);
  }
  int limit = (con_lines.textsize > 0 ? con_lines.textsize : CON_TEXTSIZE) / 4;
  float columns = core_asks_hud.console_width() / size;
  // The range is checked before the cast, because converting a float that does not fit an int is
  // undefined. A width of 640 at text size 8 gives 80 columns; a NaN or anything below 1 gives 1.
  int width = !(columns >= 1) ? 1 : columns >= static_cast<float>(limit) ? limit : static_cast<int>(columns);
  if (width == con_linewidth) return;
  con_linewidth = width;
  for (int i = 0; i < con_lines.lines_count; i++) {
    ConLine& line = ConLines_At(&con_lines, i);
    // The wrapped row count belongs to the old width; -1 has it measured again.
    line.height = -1;
    line.mask |= CON_MASK_HIDENOTIFY;
  }
  con_backscroll = 0;
}

// ---- printing ----

static void Con_AppendToLine(unsigned char c) {
  // A byte that does not fit is dropped but still counted, so the position can pass the buffer's
  // end and Con_FinishLineIn has to clamp it.
  if (con_printpos <= CON_PRINTLINE_SIZE - 3) con_printline[con_printpos] = static_cast<char>(c);
  con_printpos++;
}

// The line is taken out of the shared buffer first: an output that prints
// (a log file that cannot be opened says so) starts a line of its own
// instead of writing into this one.
static void Con_FinishLineIn(char* line) {
  int end = con_printpos < CON_PRINTLINE_SIZE - 1 ? con_printpos : CON_PRINTLINE_SIZE - 1;
  memcpy(line, con_printline, static_cast<size_t>(end));
  line[end] = 0;
  int mask = con_printmask;
  // A dedicated server keeps its lines as well, for condump.
  bool store = con_initialized;
  if (store) con_printmask = 0;
  // Must come before the outputs run: a nested print has to find position 0 to start its own line.
  con_printpos = 0;
  Con_WriteLog(line);
  if (store) Con_PutText(line, mask);
  // The terminal comes last because it receives the line as writable text; the log and the store
  // have read it by then.
  if (!con_nostdout) Con_PrintToTerminal(line);
}

// Prints reach here from deep inside nested program calls, and the target's
// task stack is small: the outermost print keeps its text in static
// buffers, and only a print made while one is under way (an output that
// complains) takes its buffer from the stack.
[[gnu::noinline]] static void Con_FinishNestedLine() {
  char line[CON_PRINTLINE_SIZE];
  Con_FinishLineIn(line);
}

// The depth counter tells whether the static buffer still holds an outer line that its outputs are
// reading; if so, the nested line goes to the stack version.
static void Con_FinishLine() {
  static char line[CON_PRINTLINE_SIZE];
  static int depth = 0;
  if (depth) {
    Con_FinishNestedLine();
    return;
  }
  depth++;
  Con_FinishLineIn(line);
  depth--;
}

// Expects the text after the chat marker byte. Its first byte tells a team message, with a mark
// that depends on the game; the second sound also needs the client's consent.
static void Con_PlayChatSound(const unsigned char* message) {
  if (!con_chatsound.integer) return;
  unsigned char teammark = game_mode == GAME_LUMORA ? '\r' : '(';
  bool team = message[0] == teammark;
  core_asks_sound.local_sound(team && core_asks_client.team_chat_sound() ? "sound/misc/talk2.wav"
                                                                  : "sound/misc/talk.wav");
}

void Con_FinishPendingLine() {
  // The line is already open, so this line feed adds no prefix and the line keeps the mask it was
  // started with.
  if (con_printpos > 0) Con_PrintText("\n");
}

// With timestamps off, "\001hi\n" becomes "^7^3hi\n" with the chat mask: each line starts in color
// 7, and a leading byte 1 or 2 is swallowed and switches to color 3. Byte 2 leaves the mask alone.
// These bytes are markers only at the start of a line.
void Con_PrintMasked(int mask, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    unsigned char c = *p;
    Con_LogPacketPutChar(c);
    if (con_printpos == 0) {
      // The sound comes before the line exists, so anything it prints stays
      // out of the chat line.
      if (c == 1) Con_PlayChatSound(p + 1);
      con_printmask |= mask;
      Con_AppendToLine('^');
      Con_AppendToLine('7');
      const char* prefix = timestamps.integer ? Sys_FormatLocalTime(timeformat.string) : "";
      if (c == 1 || c == 2) {
        // Replaces the caller's bits instead of adding to them, so a chat line is not also a plain
        // print line.
        if (c == 1) con_printmask = CON_MASK_CHAT;
        Con_AppendToLine('^');
        Con_AppendToLine('3');
        c = *++p;
        // A marker at the very end leaves the line open for the next call.
        if (!c) {
          // The prefix has to go in now, since the next call finds the line already started.
          // Leaving the loop here also keeps its p++ from stepping past the terminator.
          for (const char* s = prefix; *s; s++) Con_AppendToLine(static_cast<unsigned char>(*s));
          break;
        }
        Con_LogPacketPutChar(c);
      }
      for (const char* s = prefix; *s; s++) Con_AppendToLine(static_cast<unsigned char>(*s));
    }
    Con_AppendToLine(c);
    // A line cut by length has no line feed, so Con_PutText keeps it as partial text and joins the
    // next piece to it. That piece starts at position 0 and gets a prefix of its own.
    if (c == '\n' || con_printpos >= CON_LINE_CUT) Con_FinishLine();
  }
}

void Con_PrintText(const char* text) { Con_PrintMasked(CON_MASK_PRINT, text); }
void Con_DevPrintText(const char* text) { Con_PrintMasked(CON_MASK_DEVELOPER, text); }

[[gnu::noinline]] static void Con_VPrintMaskedNested(int mask, const char* format, va_list args) {
  char message[CON_PRINTF_SIZE];
  Text_VSnprintf(message, sizeof(message), format, args);
  Con_PrintMasked(mask, message);
}

// The static message must stay intact until Con_PrintMasked has walked through it, so a formatted
// print made meanwhile uses the stack version.
static void Con_VPrintMasked(int mask, const char* format, va_list args) {
  static char message[CON_PRINTF_SIZE];
  static int depth = 0;
  if (depth) {
    Con_VPrintMaskedNested(mask, format, args);
    return;
  }
  depth++;
  Text_VSnprintf(message, sizeof(message), format, args);
  Con_PrintMasked(mask, message);
  depth--;
}

void Con_PrintFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Con_VPrintMasked(CON_MASK_PRINT, format, args);
  va_end(args);
}

void Con_DevPrintFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Con_VPrintMasked(CON_MASK_DEVELOPER, format, args);
  va_end(args);
}

void Con_PrintfMasked(int mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Con_VPrintMasked(mask, format, args);
  va_end(args);
}

// ---- start-up and shutdown ----

static void Con_Clear_f() { ConLines_Clear(&con_lines); }

// The memory pools and the command and cvar systems must be usable before this runs, as it
// allocates the store from Mem_ZonePool and registers with both.
void Con_Create() {
  con_linewidth = 80;
  ConLines_Init(&con_lines, CON_TEXTSIZE, CON_MAXLINES, Mem_ZonePool);
  Con_StartLogQueue();
  for (Cvar* v : {&sys_colortranslation, &sys_specialcharactertranslation, &log_file, &log_dest_udp})
    Cvar_RegisterVariable(v);
  // Runs after log_file is registered and replaces its empty default.
  if (Args_FindParm("-condebug")) Cvar_SetQuick(&log_file, "mconsole.log");
  for (Cvar* v : {&con_chat, &con_chatpos, &con_chatsize, &con_chattime, &con_chatwidth, &con_notify,
                  &con_notifyalign, &con_notifysize, &con_notifytime, &con_textsize, &con_chatsound,
                  &con_nickcompletion, &con_nickcompletion_flags, &con_completion_playdemo,
                  &con_completion_timedemo, &con_completion_exec})
    Cvar_RegisterVariable(v);
  Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f, "opens or closes the console");
  Cmd_AddCommand("messagemode", Con_MessageMode_f, "input a chat message to say to everyone");
  Cmd_AddCommand("messagemode2", Con_MessageMode2_f, "input a chat message to say to only your team");
  Cmd_AddCommand("commandmode", Con_CommandMode_f, "input a console command");
  Cmd_AddCommand("clear", Con_Clear_f, "clear console history");
  Cmd_AddCommand("maps", Con_Maps_f, "list information about available maps");
  Cmd_AddCommand("condump", Con_ConDump_f, "output console history to a file (see also log_file)",
                 CMD_LOCAL);
  // Only now do lines enter the store; the message below is the first that this function itself
  // can put there.
  con_initialized = 1;
  if (developer.integer) Con_DevPrintText("Console initialized.\n");
}

void Con_Destroy() { ConLines_Free(&con_lines); }
