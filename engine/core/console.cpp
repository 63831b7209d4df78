// The console's output side: the one print routine that cuts text into
// masked lines and hands each to the log, the line store and the terminal;
// the line ring; the log file with its queue of early text; the UDP log and
// remote-console reply packets; the terminal's colour and character
// translation; console start-up, shutdown and width.
#include "core/console.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "core/args.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/text.h"

enum : int {
  CON_TEXTSIZE = 1048576,
  CON_MAXLINES = 16384,
  CON_PRINTLINE_SIZE = 16384,
  CON_PRINTF_SIZE = 16384,  // formatted prints are cut to this size less one
  CON_LINE_CUT = 8192,  // a printed line is cut once it holds this many bytes
  CON_LOGQUEUE_START = 16384,
  CON_PACKET_SIZE = 1400,
  CON_PACKET_HEADER = 5,
  CON_PACKET_SEND_AT = 1398,  // sent once it holds more than this
  CON_LOG_DEFAULT_PORT = 26000,
};

ConLines con_lines;
int con_linewidth = 80;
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
Cvar con_textsize = {CVAR_SAVE, "con_textsize", "8", "console text size in virtual 2D pixels"};
Cvar con_chatsound = {CVAR_SAVE, "con_chatsound", "1", "enables chat sound to play on message"};
Cvar con_nickcompletion = {CVAR_SAVE, "con_nickcompletion", "1", "tab-complete nicks in console and message input"};
Cvar con_nickcompletion_flags = {CVAR_SAVE, "con_nickcompletion_flags", "11",
                                 "Bitfield: 0: add nothing after completion. 1: add the last color after "
                                 "completion. 2: add a quote when starting a quote instead of the color. 4: will "
                                 "replace 1, will force color, even after a quote. 8: ignore non-alphanumerics. 16: "
                                 "ignore spaces. "};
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
static int con_printpos = 0;
static int con_printmask = 0;

static char con_ansi[65536];
static char con_stripped[16384];

// The log: its open file, the name it was opened under, and the queue that
// holds early text until the start-up scripts have chosen the file.
static VFile* con_logfile = nullptr;
static char con_logname[1024];
static unsigned char* con_logqueue = nullptr;
static size_t con_logqueue_size = 0;
static size_t con_logqueue_used = 0;
static bool con_logwriting = false;
static char con_banner[128];

// The UDP log packet and the remote-console reply packet, both NUL-terminated
// in memory when sent.
static char con_udppacket[CON_PACKET_SIZE];
static int con_udppacket_len = 0;
static char con_replypacket[CON_PACKET_SIZE];
static int con_replypacket_len = 0;
static bool con_redirecting = false;
static NetSocket* con_redirect_socket = nullptr;
static const NetAddress* con_redirect_address = nullptr;
static int con_packet_reentry = 0;

static const unsigned char con_packet_header[CON_PACKET_HEADER] = {0xFF, 0xFF, 0xFF, 0xFF, 'n'};

// ---- the line ring ----

void ConLines_Init(ConLines* ring, int textsize, int slots, MemPool* pool) {
  memset(ring, 0, sizeof(*ring));
  if (textsize < 1 || slots < 1) return;
  ring->text = static_cast<char*>(MEM_ALLOC(pool, static_cast<size_t>(textsize)));
  ring->lines = static_cast<ConLine*>(MEM_ALLOC(pool, static_cast<size_t>(slots) * sizeof(ConLine)));
  if (!ring->text || !ring->lines) {
    MEM_FREE(ring->text);
    MEM_FREE(ring->lines);
    memset(ring, 0, sizeof(*ring));
    return;
  }
  ring->active = 1;
  ring->textsize = textsize;
  ring->maxlines = slots;
}

void ConLines_Free(ConLines* ring) {
  ring->active = 0;
  MEM_FREE(ring->text);
  MEM_FREE(ring->lines);
  ring->text = nullptr;
  ring->lines = nullptr;
  ring->lines_count = 0;
}

void ConLines_Clear(ConLines* ring) { ring->lines_count = 0; }

void ConLines_DeleteFirst(ConLines* ring) {
  if (ring->lines_count <= 0) return;
  ring->lines_count--;
  ring->lines_first = (ring->lines_first + 1) % ring->maxlines;
}

void ConLines_DeleteLast(ConLines* ring) {
  if (ring->lines_count > 0) ring->lines_count--;
}

void ConLines_FixTimes(ConLines* ring) {
  if (ring->lines_count <= 0) return;
  double diff = client_hooks.time() - ConLines_At(ring, ring->lines_count - 1).addtime;
  if (diff >= 0) return;
  for (int i = 0; i < ring->lines_count; i++) ConLines_At(ring, i).addtime += diff;
}

// Where a text of `need` bytes can go without touching stored lines, or -1.
static int ConLines_FindRoom(const ConLines* ring, int need) {
  if (ring->lines_count == 0) return 0;
  if (ring->lines_count >= ring->maxlines) return -1;
  ConLines* r = const_cast<ConLines*>(ring);
  const ConLine& oldest = ConLines_At(r, 0);
  const ConLine& newest = ConLines_At(r, ring->lines_count - 1);
  int oldest_start = static_cast<int>(oldest.start - ring->text);
  int newest_end = static_cast<int>(newest.start - ring->text) + newest.len + 1;
  if (oldest_start < newest_end) {
    if (ring->textsize - newest_end >= need) return newest_end;
    if (oldest_start >= need) return 0;
  } else if (oldest_start - newest_end >= need) {
    return newest_end;
  }
  return -1;
}

void ConLines_AddLine(ConLines* ring, const char* text, int length, int mask) {
  if (!ring->text || ring->textsize < 1 || length < 0) return;
  ConLines_FixTimes(ring);
  if (length >= ring->textsize) {
    text += length - (ring->textsize - 1);
    length = ring->textsize - 1;
  }
  int start;
  while ((start = ConLines_FindRoom(ring, length + 1)) < 0) ConLines_DeleteFirst(ring);
  char* place = ring->text + start;
  memmove(place, text, static_cast<size_t>(length));
  place[length] = 0;
  ConLine& line = ring->lines[(ring->lines_first + ring->lines_count) % ring->maxlines];
  line.start = place;
  line.len = length;
  line.mask = mask;
  line.addtime = client_hooks.time();
  line.height = -1;
  ring->lines_count++;
}

void ConLines_AddIfActive(ConLines* ring, const char* text, int length, int mask) {
  if (ring->active) ConLines_AddLine(ring, text, length, mask);
}

static bool ConLines_MaskMatches(int mask, int required, int excluded) {
  return (mask & required) == required && !(mask & excluded);
}

int ConLines_FindPrev(const ConLines* ring, int required, int excluded, int start) {
  ConLines* r = const_cast<ConLines*>(ring);
  if (start == -1 || start > ring->lines_count) start = ring->lines_count;
  for (int i = start - 1; i >= 0; i--)
    if (ConLines_MaskMatches(ConLines_At(r, i).mask, required, excluded)) return i;
  return -1;
}

int ConLines_FindNext(const ConLines* ring, int required, int excluded, int start) {
  ConLines* r = const_cast<ConLines*>(ring);
  if (start < -1) start = -1;
  for (int i = start + 1; i < ring->lines_count; i++)
    if (ConLines_MaskMatches(ConLines_At(r, i).mask, required, excluded)) return i;
  return -1;
}

const char* ConLines_GetLine(const ConLines* ring, int n) {
  static char copy[16384];
  copy[0] = 0;
  if (n < 0 || n >= ring->lines_count) return copy;
  const ConLine& line = ConLines_At(const_cast<ConLines*>(ring), n);
  int length = line.len < static_cast<int>(sizeof(copy)) - 1 ? line.len : static_cast<int>(sizeof(copy)) - 1;
  memcpy(copy, line.start, static_cast<size_t>(length));
  copy[length] = 0;
  return copy;
}

// ---- the console store ----

static void Con_StorePartial(int mask) {
  ConLines_AddIfActive(&con_lines, con_partial, con_partial_len, mask);
  con_partial_len = 0;
}

void Con_PutText(const char* text, int mask) {
  if (!con_lines.text) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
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
      if (con_partial_len >= con_lines.textsize - 1) Con_StorePartial(mask);
    }
  }
}

void Con_HideNotify() {
  for (int i = 0; i < con_lines.lines_count; i++) ConLines_At(&con_lines, i).mask |= CON_MASK_HIDENOTIFY;
}

void Con_CheckResize() {
  float size = con_textsize.value;
  if (!(size >= 1) || size > 128) {
    size = size > 128 ? 128 : 1;
    Cvar_SetQuickFloat(&con_textsize, size);
  }
  int limit = (con_lines.textsize > 0 ? con_lines.textsize : CON_TEXTSIZE) / 4;
  float columns = hud_hooks.console_width() / size;
  int width = !(columns >= 1) ? 1 : columns >= static_cast<float>(limit) ? limit : static_cast<int>(columns);
  if (width == con_linewidth) return;
  con_linewidth = width;
  for (int i = 0; i < con_lines.lines_count; i++) {
    ConLine& line = ConLines_At(&con_lines, i);
    line.height = -1;
    line.mask |= CON_MASK_HIDENOTIFY;
  }
  con_backscroll = 0;
}

// ---- the log ----

static void Con_PutFileText(VFile* file, const char* text) {
  file_hooks.write(file, text, static_cast<int64_t>(strlen(text)));
}

const char* Con_LogBanner(const char* description) {
  char when[64];
  snprintf(when, sizeof(when), "%s", Sys_FormatLocalTime("%a %b %d %H:%M:%S %Y"));
  snprintf(con_banner, sizeof(con_banner), "====== %s (%s) ======\n", description, when);
  return con_banner;
}

void Con_OpenLog() {
  if (!log_file.string || !log_file.string[0]) return;
  con_logfile = file_hooks.open_real(log_file.string, "a", false);
  if (!con_logfile) return;
  snprintf(con_logname, sizeof(con_logname), "%s", log_file.string);
  Con_PutFileText(con_logfile, Con_LogBanner("Log started"));
}

void Con_CloseLog() {
  if (!con_logfile) return;
  Con_PutFileText(con_logfile, Con_LogBanner("Log stopped"));
  Con_PutFileText(con_logfile, "\n");
  file_hooks.close(con_logfile);
  con_logfile = nullptr;
  con_logname[0] = 0;
}

static void Con_QueueLogText(const char* text) {
  size_t length = strlen(text);
  if (con_logqueue_size - con_logqueue_used < length) {
    size_t size = ((con_logqueue_used + length) / con_logqueue_size + 1) * con_logqueue_size;
    unsigned char* grown = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, size));
    if (!grown) return;
    memcpy(grown, con_logqueue, con_logqueue_used);
    MEM_FREE(con_logqueue);
    con_logqueue = grown;
    con_logqueue_size = size;
  }
  memcpy(con_logqueue + con_logqueue_used, text, length);
  con_logqueue_used += length;
}

void Con_WriteLog(const char* text) {
  if (con_logwriting) return;
  con_logwriting = true;
  if (con_logqueue) {
    Con_QueueLogText(text);
  } else {
    const char* wanted = log_file.string ? log_file.string : "";
    bool proceed = true;
    if (strcmp(con_logname, wanted) != 0) {
      Con_CloseLog();
      con_logname[0] = 0;
      if (!wanted[0]) proceed = false;
      else Con_OpenLog();
    }
    if (proceed && con_logfile) Con_PutFileText(con_logfile, text);
  }
  con_logwriting = false;
}

static void Con_StartUdpPacket() {
  memcpy(con_udppacket, con_packet_header, CON_PACKET_HEADER);
  con_udppacket_len = CON_PACKET_HEADER;
}

void Con_FlushLog() {
  if (!con_logfile && log_file.string && log_file.string[0]) Con_OpenLog();
  if (!con_logqueue) return;
  unsigned char* queue = con_logqueue;
  size_t used = con_logqueue_used;
  con_logqueue = nullptr;
  if (used) {
    if (con_logfile) file_hooks.write(con_logfile, queue, static_cast<int64_t>(used));
    if (log_dest_udp.string && log_dest_udp.string[0]) {
      size_t done = 0;
      while (done < used) {
        if (con_udppacket_len == 0) Con_StartUdpPacket();
        size_t room = static_cast<size_t>(CON_PACKET_SIZE - 1 - con_udppacket_len);
        size_t chunk = used - done < room ? used - done : room;
        memcpy(con_udppacket + con_udppacket_len, queue + done, chunk);
        con_udppacket_len += static_cast<int>(chunk);
        done += chunk;
        Con_SendLogPacket();
      }
    }
  }
  MEM_FREE(queue);
  con_logqueue_used = con_logqueue_size = 0;
}

void Con_AppendToFile(const char* name, const char* format, ...) {
  VFile* file = file_hooks.open_real(name, "a", true);
  if (!file) return;
  va_list args;
  va_start(args, format);
  file_hooks.vprint(file, format, args);
  va_end(args);
  file_hooks.close(file);
}

// ---- UDP log and remote-console reply ----

static void Con_SendReplyPacket() {
  con_packet_reentry++;
  con_replypacket[con_replypacket_len] = 0;
  net_hooks.send_reply_packet(con_redirect_socket, con_redirect_address, con_replypacket);
  memcpy(con_replypacket, con_packet_header, CON_PACKET_HEADER);
  con_replypacket_len = CON_PACKET_HEADER;
  con_packet_reentry--;
}

void Con_LogPacketPutChar(unsigned char c) {
  if (con_packet_reentry) return;
  con_packet_reentry = 1;
  if (con_redirecting) {
    con_replypacket[con_replypacket_len++] = static_cast<char>(c);
    if (con_replypacket_len > CON_PACKET_SEND_AT) Con_SendReplyPacket();
  } else if (log_dest_udp.string && log_dest_udp.string[0]) {
    if (con_udppacket_len == 0) Con_StartUdpPacket();
    con_udppacket[con_udppacket_len++] = static_cast<char>(c);
    if (con_udppacket_len > CON_PACKET_SEND_AT) Con_SendLogPacket();
  } else {
    con_udppacket_len = 0;
  }
  con_packet_reentry = 0;
}

void Con_SendLogPacket() {
  if (con_udppacket_len > CON_PACKET_HEADER) {
    con_packet_reentry++;
    con_udppacket[con_udppacket_len] = 0;
    bool opened = net_hooks.open_log_ports();
    // The caller may be printing the shared token buffer itself; reading the
    // destination list must not change the text being printed.
    static char saved_token[PARSE_TOKEN_SIZE];
    memcpy(saved_token, Parse_TokenBuffer, sizeof(saved_token));
    const char* list = log_dest_udp.string ? log_dest_udp.string : "";
    while (Parse_TokenConsole(&list)) {
      net_hooks.send_log_packet(Parse_TokenBuffer, CON_LOG_DEFAULT_PORT, con_udppacket);
    }
    memcpy(Parse_TokenBuffer, saved_token, sizeof(saved_token));
    if (opened) net_hooks.close_log_ports();
    con_packet_reentry--;
  }
  con_udppacket_len = 0;
}

void Con_BeginRedirect(NetSocket* socket, const NetAddress* address) {
  memcpy(con_replypacket, con_packet_header, CON_PACKET_HEADER);
  con_replypacket_len = CON_PACKET_HEADER;
  con_redirect_socket = socket;
  con_redirect_address = address;
  con_redirecting = true;
}

void Con_FlushRedirect() {
  if (con_redirecting) Con_SendReplyPacket();
}

void Con_EndRedirect() {
  Con_FlushRedirect();
  Con_ClearRedirect();
}

void Con_ClearRedirect() {
  con_redirecting = false;
  con_redirect_socket = nullptr;
  con_redirect_address = nullptr;
}

// ---- the terminal ----

// Console font characters as the nearest ASCII; 0x20 to 0x7E are themselves
// and 0xA0 to 0xFE are the same glyphs with the high bit set.
static constexpr unsigned char con_asciitable_low[32] = {
    0x00, 0x23, 0x23, 0x23, 0x23, 0x2E, 0x23, 0x23, 0x23, 0x09, 0x0A, 0x23, 0x20, 0x0D, 0x2E, 0x2E,
    0x5B, 0x5D, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x2E, 0x3C, 0x3D, 0x3E};
static constexpr unsigned char con_asciitable_high[32] = {
    0x3C, 0x3D, 0x3E, 0x23, 0x23, 0x2E, 0x23, 0x23, 0x23, 0x23, 0x20, 0x23, 0x20, 0x3E, 0x2E, 0x2E,
    0x5B, 0x5D, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x2E, 0x3C, 0x3D, 0x3E};

unsigned char Con_AsciiOf(unsigned char c) {
  if (c < 0x20) return con_asciitable_low[c];
  if (c < 0x7F) return c;
  if (c == 0x7F || c == 0xFF) return 0x3C;
  if (c < 0xA0) return con_asciitable_high[c - 0x80];
  return static_cast<unsigned char>(c - 0x80);
}

static int Con_HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static bool Con_IsHexColor(const unsigned char* p) {
  return p[0] == '^' && p[1] == 'x' && Con_HexDigit(p[2]) >= 0 && Con_HexDigit(p[3]) >= 0 && Con_HexDigit(p[4]) >= 0;
}

// The digit colour nearest to a ^xRGB colour by hue; 0 for greys.
static int Con_HexColorState(const unsigned char* digits) {
  float r = static_cast<float>(Con_HexDigit(digits[0]) * 17) / 255.0f;
  float g = static_cast<float>(Con_HexDigit(digits[1]) * 17) / 255.0f;
  float b = static_cast<float>(Con_HexDigit(digits[2]) * 17) / 255.0f;
  float max = r > g ? (r > b ? r : b) : (g > b ? g : b);
  float min = r < g ? (r < b ? r : b) : (g < b ? g : b);
  if (max == min || 1 - min / max < 0.2f) return 0;
  int hue;
  if (max == r)
    hue = static_cast<int>((g - b) * 60 / (max - min)) % 360;
  else if (max == g)
    hue = static_cast<int>((b - r) * 60 / (max - min) + 120);
  else
    hue = static_cast<int>((r - g) * 60 / (max - min) + 240);
  if (hue <= 35) return 1;
  if (hue <= 79) return 3;
  if (hue <= 149) return 2;
  if (hue <= 199) return 5;
  if (hue <= 269) return 4;
  if (hue <= 329) return 6;
  return 1;
}

static const char* const con_ansi_codes[9] = {"\x1b[m",      "\x1b[1;31m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[1;34m",
                                              "\x1b[1;36m", "\x1b[1;35m", nullptr,      "\x1b[0;1m"};

struct ConOut {
  char* buffer;
  size_t size;
  size_t len;
};

static void Con_Emit(ConOut* out, const char* bytes, size_t count) {
  for (size_t i = 0; i < count && out->len + 1 < out->size; i++) out->buffer[out->len++] = bytes[i];
  out->buffer[out->len] = 0;
}

static void Con_SetAnsiState(ConOut* out, int* state, int wanted) {
  if (*state == wanted) return;
  *state = wanted;
  Con_Emit(out, con_ansi_codes[wanted], strlen(con_ansi_codes[wanted]));
}

static int Con_DigitState(unsigned char digit) {
  switch (digit) {
    case '0':
    case '7': return 0;
    case '8':
    case '9': return 8;
    default: return digit - '0';
  }
}

static const char* Con_TranslateAnsi(const char* line) {
  ConOut out = {con_ansi, sizeof(con_ansi), 0};
  con_ansi[0] = 0;
  int state = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  while (*p) {
    if (p[0] == '^' && p[1] == '^') {
      Con_Emit(&out, "^", 1);
      p += 2;
    } else if (p[0] == '^' && p[1] >= '0' && p[1] <= '9') {
      Con_SetAnsiState(&out, &state, Con_DigitState(p[1]));
      p += 2;
    } else if (Con_IsHexColor(p)) {
      Con_SetAnsiState(&out, &state, Con_HexColorState(p + 2));
      p += 5;
    } else if (*p == '\n') {
      Con_SetAnsiState(&out, &state, 0);
      Con_Emit(&out, "\n", 1);
      p++;
    } else {
      Con_Emit(&out, reinterpret_cast<const char*>(p), 1);
      p++;
    }
  }
  Con_SetAnsiState(&out, &state, 0);
  return con_ansi;
}

static const char* Con_StripColors(const char* line) {
  ConOut out = {con_stripped, sizeof(con_stripped), 0};
  con_stripped[0] = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  while (*p) {
    if (p[0] == '^' && p[1] == '^') {
      Con_Emit(&out, "^", 1);
      p += 2;
    } else if (p[0] == '^' && p[1] >= '0' && p[1] <= '9') {
      p += 2;
    } else if (Con_IsHexColor(p)) {
      p += 5;
    } else if (p[0] == '^' && p[1] == 'x') {
      Con_Emit(&out, "^x", 2);
      p += 2;
    } else {
      Con_Emit(&out, reinterpret_cast<const char*>(p), 1);
      p++;
    }
  }
  return con_stripped;
}

void Con_PrintToTerminal(char* line) {
  if (sys_specialcharactertranslation.integer)
    for (unsigned char* p = reinterpret_cast<unsigned char*>(line); *p; p++) *p = Con_AsciiOf(*p);
  switch (sys_colortranslation.integer) {
    case 1: Sys_WriteToTerminal(Con_TranslateAnsi(line)); break;
    case 2: Sys_WriteToTerminal(line); break;
    default: Sys_WriteToTerminal(Con_StripColors(line)); break;
  }
}

// ---- printing ----

static void Con_AppendToLine(unsigned char c) {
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
  bool store = con_initialized && !host_hooks.dedicated();
  if (store) con_printmask = 0;
  con_printpos = 0;
  Con_WriteLog(line);
  if (store) Con_PutText(line, mask);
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

static void Con_PlayChatSound(const unsigned char* message) {
  if (!con_chatsound.integer) return;
  unsigned char teammark = game_mode == GAME_LUMORA ? '\r' : '(';
  bool team = message[0] == teammark;
  sound_hooks.local_sound(team && client_hooks.team_chat_sound() ? "sound/misc/talk2.wav"
                                                                  : "sound/misc/talk.wav");
}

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
        if (c == 1) con_printmask = CON_MASK_CHAT;
        Con_AppendToLine('^');
        Con_AppendToLine('3');
        c = *++p;
        // A marker at the very end leaves the line open for the next call.
        if (!c) {
          for (const char* s = prefix; *s; s++) Con_AppendToLine(static_cast<unsigned char>(*s));
          break;
        }
        Con_LogPacketPutChar(c);
      }
      for (const char* s = prefix; *s; s++) Con_AppendToLine(static_cast<unsigned char>(*s));
    }
    Con_AppendToLine(c);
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

void Con_Create() {
  con_linewidth = 80;
  ConLines_Init(&con_lines, CON_TEXTSIZE, CON_MAXLINES, Mem_ZonePool);
  con_logqueue = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, CON_LOGQUEUE_START));
  con_logqueue_size = con_logqueue ? CON_LOGQUEUE_START : 0;
  con_logqueue_used = 0;
  for (Cvar* v : {&sys_colortranslation, &sys_specialcharactertranslation, &log_file, &log_dest_udp})
    Cvar_RegisterVariable(v);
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
  con_initialized = 1;
  if (developer.integer) Con_DevPrintText("Console initialized.\n");
}

void Con_Destroy() { ConLines_Free(&con_lines); }
