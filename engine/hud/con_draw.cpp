// Console drawing: the console store's lines word-wrapped at draw time into
// the pull-down console, the notify area and the chat area, with the edit
// line and the chat input line. Wrapped heights are cached in the lines'
// slots until the console width changes. Line text goes only through the
// bounded text routines.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/text.h"
#include "core/utf8.h"
#include "host/host.h"
#include "hud/con_draw.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/screen.h"

// Draws lines of the console store by running one word-wrap routine over each, with a callback
// that either counts rows or draws them. A ConTextLayout carries the font, the area and the
// current row through the wrap, and the drawing callback moves its y down row by row. The notify
// and chat areas pick lines by mask and age and wrap them afresh on every call, while the
// pull-down console keeps row counts in the lines and works upward from its bottom edge.
// Con_DrawFull has to set con_vislines before Con_DrawInputLine, which places the edit line by it.
struct ConTextLayout {
  const Font* font;
  float alignment;  // 0 left, 0.5 centre, 1 right
  float fontsize;
  float x;
  float y;
  float width;
  // A row that would cross ymin or ymax is left out whole, not cut, but still takes up its height.
  float ymin;
  float ymax;
  const char* continuation;
  int colorindex;  // in force at the end of the previous row; -1 at a line start
};

float con_vislines;  // 2D units of the console drawn this frame, 0 when none
static const float con_cursorspeed = 4;

// Measures text for the word wrap. Null text resets the carried colour and gives the font's widest
// character at this size; -1 measures the whole length; 0 or more is a limit, which is handed to
// Draw_TextWidth negated. No colour index is passed on, so measuring cannot disturb the colour the
// drawn rows carry.
static float Con_WordWidthFunc(void* context, const char* text, size_t* length, float available) {
  ConTextLayout* ti = static_cast<ConTextLayout*>(context);
  if (!text) {
    ti->colorindex = -1;
    return ti->font->maxwidth * ti->fontsize;
  }
  if (available == -1)
    return Draw_TextWidth(text, length, ti->fontsize, ti->fontsize, 1, 1, nullptr, false, ti->font, 1000000000.0f);
  if (available >= 0)
    return Draw_TextWidth(text, length, ti->fontsize, ti->fontsize, 1, 1, nullptr, false, ti->font, -available);
  Con_PrintFormat("Con_WordWidthFunc: can't get here (maxWidth should never be %f)\n", available);
  return 0;
}

static int Con_LineCounterFunc(void*, const char*, size_t, float, bool) { return 1; }

static int Con_LineDrawFunc(void* context, const char* line, size_t length, float width, bool continuation) {
  ConTextLayout* ti = static_cast<ConTextLayout*>(context);
  // The 0.001 slack keeps a row that touches an edge exactly from being lost to float rounding.
  if (ti->y >= ti->ymin - 0.001f && ti->y <= ti->ymax - ti->fontsize + 0.001f) {
    float x = static_cast<float>(static_cast<int>(ti->x + (ti->width - width) * ti->alignment));
    // The prefix is drawn without the colour index, so its colour codes do not leak into the
    // line's own colour.
    if (continuation && ti->continuation)
      x = Draw_String(x, ti->y, ti->continuation, strlen(ti->continuation), ti->fontsize, ti->fontsize, 1, 1, 1, 1,
                      1, 1, 0, nullptr, false, ti->font);
    if (length > 0)
      Draw_String(x, ti->y, line, length, ti->fontsize, ti->fontsize, 1, 1, 1, 1, 1, 1, 0, &ti->colorindex, false,
                  ti->font);
  }
  // Advances for skipped rows too; otherwise the rows after them would slide into their place.
  ti->y += ti->fontsize;
  return 1;
}

static int Con_WrappedRows(ConTextLayout* ti, const ConLine& line, float continuationwidth, float width,
                           bool draw) {
  return Text_WordWrap(line.start, static_cast<size_t>(line.len), continuationwidth, width, Con_WordWidthFunc, ti,
                       draw ? Con_LineDrawFunc : Con_LineCounterFunc, ti);
}

// Needs all of the required bits and none of the excluded ones; a required mask of 0 accepts any
// line that is not excluded.
static bool Con_LineSelected(const ConLine& line, int required, int excluded) {
  return (line.mask & required) == required && !(line.mask & excluded);
}

// Two passes: newest to oldest to find how many lines fit, then oldest to newest to draw them.
// Both must apply the same mask and age tests, or the row count no longer matches what is drawn.
int Con_DrawNotifyRect(int requiredmask, int excludedmask, float maxage, float x, float y, float width,
                       float height, float fontsize, float alignx, float aligny, const char* continuation) {
  if (fontsize <= 0) return 0;
  // The 0.01 keeps a quotient such as 2.9999 from rounding down and losing a row.
  int available = static_cast<int>(floorf(height / fontsize + 0.01f));
  const Font* font = (requiredmask & CON_MASK_CHAT) ? FONT_CHAT : FONT_NOTIFY;
  ConTextLayout ti{font, alignx, fontsize, x, y, width, y, y + height, continuation, -1};
  float continuationwidth = 0;
  if (continuation && *continuation) {
    size_t length = strlen(continuation);
    continuationwidth = Con_WordWidthFunc(&ti, continuation, &length, -1);
  }
  double now = core_asks_client.time();
  // Starting first at lines_count makes the drawing loop do nothing when no line is selected.
  int rows = 0, first = con_lines.lines_count;
  for (int i = con_lines.lines_count - 1; i >= 0 && rows < available; i--) {
    ConLine& line = ConLines_At(&con_lines, i);
    if (!Con_LineSelected(line, requiredmask, excludedmask)) continue;
    if (maxage != 0 && line.addtime < now - maxage) continue;
    // A line is counted whole, so rows can end above available. The count is not stored in
    // line.height, which belongs to the pull-down console's font and width.
    rows += Con_WrappedRows(&ti, line, continuationwidth, width, false);
    first = i;
  }
  // With aligny 1 the newest row sits on the bottom edge: height 40 at size 8 holds 5 rows, so 6
  // rows start 8 units above y and the first one is skipped by Con_LineDrawFunc.
  ti.y = y + (height - static_cast<float>(rows) * fontsize) * aligny;
  for (int i = first; i < con_lines.lines_count; i++) {
    ConLine& line = ConLines_At(&con_lines, i);
    if (!Con_LineSelected(line, requiredmask, excludedmask)) continue;
    if (maxage != 0 && line.addtime < now - maxage) continue;
    Con_WrappedRows(&ti, line, continuationwidth, width, true);
  }
  return rows;
}

// Flips between 0 and 1 four times a second: at 1.3 s the product 5.2 truncates to 5, which is
// odd, so 1.
static float Con_BlinkPhase() { return static_cast<float>(static_cast<int>(host_realtime * con_cursorspeed) & 1); }

static void Con_DrawChatInput(float y, float fontsize) {
  char cursor[8];
  Utf8_EncodeChar(Con_BlinkPhase() ? 0xE00B : 0xE00A, cursor, sizeof(cursor));
  const char* prompt = chat_line.mode == 1 ? "say_team:" : (chat_line.mode == -1 ? "]" : "say:");
  char text[16384];
  Text_Snprintf(text, sizeof(text), "%s%s%s", prompt, chat_line.text, cursor);
  float width = Draw_StringWidth(text, 0, fontsize, fontsize, false, FONT_CHAT);
  // Input that is too wide moves left so that its end and cursor stay visible: 700 units on a 640
  // screen start at -60. Shorter input starts at 0.
  float x = vid_conwidth.value - width;
  if (x > 0) x = 0;
  Draw_String(x, y, text, 0, fontsize, fontsize, 1, 1, 1, 1, 1, 1, 0, nullptr, false, FONT_CHAT);
}

void Con_DrawNotifyArea() {
  ConLines_FixTimes(&con_lines);
  if (con_notify.value < 0) Cvar_SetQuickFloat(&con_notify, 0);
  float v = game_mode == GAME_CINDERMARCH ? 8 : 0;
  // A set cvar wins, even when it is 0; only an empty string falls back to the game's default.
  float align = con_notifyalign.string[0] ? con_notifyalign.value : (game_mode == GAME_LUMORA ? 0.5f : 0);
  float conw = vid_conwidth.value;
  float notifyheight = con_notify.value * con_notifysize.value;
  float inputy, inputsize;
  if (con_chat.integer <= 0) {
    int rows = Con_DrawNotifyRect(0, 0x86, con_notifytime.value, 0, v, conw, notifyheight, con_notifysize.value,
                                  align, 0, nullptr);
    inputy = v + static_cast<float>(rows) * con_notifysize.value;
    inputsize = con_notifysize.value;
  } else {
    float n = static_cast<float>(con_chat.integer), p = con_chatpos.value, chatsize = con_chatsize.value;
    float chaty, notifyy;
    if (p == 0) {
      chaty = v;
      // The extra row beyond the n chat rows leaves room for the chat input line.
      notifyy = v + (n + 1) * chatsize;
    } else if (p > 0) {
      notifyy = v;
      // Position 1 puts the chat directly below the notify rows; each further step moves it down
      // by one notify row.
      chaty = v + (p - 1 + con_notify.value) * con_notifysize.value;
    } else {
      notifyy = v;
      // Counts up from the bottom: with n 5, p -1, size 8 and height 480 the chat starts at 432
      // and the input line at 472, the last row. A lower p leaves free rows beneath.
      chaty = vid_conheight.value - (n - p) * chatsize;
    }
    char continuation[32];
    if (utf8_enable.integer)
      Text_Snprintf(continuation, sizeof(continuation), "^3\xee\x80\x8c\xee\x80\x8c\xee\x80\x8c ");
    else
      Text_Snprintf(continuation, sizeof(continuation), "^3\x0c\x0c\x0c ");
    Con_DrawNotifyRect(0, 0x87, con_notifytime.value, 0, notifyy, conw, notifyheight, con_notifysize.value, align,
                       0, nullptr);
    // Aligned to the bottom, so the newest chat row stays next to the input line placed just below
    // this area.
    Con_DrawNotifyRect(CON_MASK_CHAT, CON_MASK_INPUT, con_chattime.value, 0, chaty, conw * con_chatwidth.value,
                       n * chatsize, chatsize, 0, 1, continuation);
    inputy = chaty + n * chatsize;
    inputsize = chatsize;
  }
  if (key_dest == key_message) Con_DrawChatInput(inputy, inputsize);
}

void Con_DrawInputLine() {
  if (!key_consoleactive) return;
  enum : size_t { LINE = 16384 };
  // The 8 spare bytes take the growth when a multi-byte cursor goes in.
  char text[LINE + 8] = {};
  Text_Snprintf(text, LINE, "%s", key_editline.text);
  size_t length = strlen(text);
  size_t cursorpos = key_editline.cursor < 0 ? 0 : static_cast<size_t>(key_editline.cursor);
  if (cursorpos > length) cursorpos = length;
  if (Con_BlinkPhase()) {
    bool insert = key_editline.insert != 0;
    if (utf8_enable.integer && length < 16381) {
      size_t oldlen = 0;
      // The cursor replaces the whole character it stands on; at the end of the text oldlen stays
      // 0 and it is appended.
      if (cursorpos < length) {
        const char* next = text + cursorpos;
        Utf8_DecodeCharN(text + cursorpos, &next, length - cursorpos);
        oldlen = static_cast<size_t>(next - (text + cursorpos));
        // When the decoder does not move forward, one byte is replaced.
        if (oldlen == 0) oldlen = 1;
      }
      char cursor[8];
      int cursorlen = Utf8_EncodeChar(insert ? 0xE08D : 0xE00B, cursor, sizeof(cursor));
      if (cursorlen > 0) {
        // The + 1 carries the terminating zero along with the tail.
        memmove(text + cursorpos + cursorlen, text + cursorpos + oldlen, length - cursorpos - oldlen + 1);
        memcpy(text + cursorpos, cursor, static_cast<size_t>(cursorlen));
      }
    } else if (utf8_enable.integer) {
      text[cursorpos] = insert ? '+' : '-';
    } else {
      // At the end of the text this overwrites the terminator; the buffer was zeroed, so the next
      // byte ends the string.
      text[cursorpos] = static_cast<char>(insert ? 0x8D : 0x0B);
    }
  }
  float size = con_textsize.value;
  float before = Draw_StringWidth(text, cursorpos, size, size, false, FONT_CONSOLE);
  // Long input scrolls to hold the cursor at 95% of the width: on a 640 screen with 700 units
  // before the cursor, x is -92 and the cursor lands at 608.
  float x = vid_conwidth.value * 0.95f - before;
  if (x > 0) x = 0;
  float y = con_vislines - 2 * size;
  Draw_String(x, y, text, 0, size, size, 1, 1, 1, 1, 1, 1, 0, nullptr, false, FONT_CONSOLE);
}

static void Con_DrawBackground(float rows) {
  float alpha = cls.signon_stage == 4 ? scr_conalpha.value : 1;
  float conw = vid_conwidth.value, conh = vid_conheight.value;
  CachePic* pic = scr_conbrightness.value < 0.01f ? nullptr : Draw_CachePic("gfx/conback", PIC_QUIET);
  RenderTexture* texture = pic ? Draw_GetPicTexture(pic) : nullptr;
  if (!texture || texture == r_texture_notexture) {
    // Fill and picture are both a full screen high and shifted up so that their bottom edge lies
    // at rows: 240 of 480 gives y -240.
    Draw_Fill(0, rows - conh, conw, conh, 0, 0, 0, alpha, 0);
    return;
  }
  float b = scr_conbrightness.value;
  Draw_Pic(0, rows - conh, pic, conw, conh, b, b, b, alpha, 0);
}

void Con_DrawFull(float rows) {
  if (rows <= 0) return;
  int excluded = developer.integer ? 0 : CON_MASK_DEVELOPER;
  if (con_backscroll < 0) con_backscroll = 0;
  con_vislines = rows;
  float size = con_textsize.value, conw = vid_conwidth.value;
  Con_DrawBackground(rows);
  float versionwidth = Draw_StringWidth(host_versionstring, 0, size, size, true, FONT_CONSOLE);
  Draw_String(conw - versionwidth, rows - size, host_versionstring, 0, size, size, 1, 1, 1, 0, 0, 1, 0, nullptr,
              true, FONT_CONSOLE);

  // The two lowest rows are kept for the edit line and, under it, the version string.
  float bottom = rows - 2 * size;
  ConTextLayout ti{FONT_CONSOLE, 0, size, 0, 0, conw, 0, bottom, nullptr, -1};
  // The wrapped height of a line, measured once per width.
  auto height = [&](ConLine& line) {
    // A negative height means not measured yet. The drawing loop places lines by this count, so it
    // must match the rows the wrap really draws.
    if (line.height < 0) line.height = Con_WrappedRows(&ti, line, 0, conw, false);
    return line.height;
  };
  int total = 0, start = -1, hidden = 0;
  for (int i = con_lines.lines_count - 1; i >= 0; i--) {
    ConLine& line = ConLines_At(&con_lines, i);
    if (!Con_LineSelected(line, 0, excluded)) continue;
    int h = height(line);
    // con_backscroll counts rows below the visible bottom. With heights 1 and 3 from the newest
    // and a backscroll of 2, the second line is the start and 1 of its rows is hidden.
    if (total + h > con_backscroll) {
      start = i;
      hidden = con_backscroll - total;
      break;
    }
    total += h;
  }
  if (start < 0) {
    // Scrolled past the oldest line: the backscroll is pulled back so that just the first row of
    // that line remains at the bottom. The next frame's search then finds the same line and hidden
    // count by itself.
    if (total > 0) con_backscroll = total - 1;
    start = -1;
    for (int i = 0; i < con_lines.lines_count && start < 0; i++)
      if (Con_LineSelected(ConLines_At(&con_lines, i), 0, excluded)) start = i;
    hidden = 0;
    if (start >= 0) hidden = height(ConLines_At(&con_lines, start)) - 1;
    if (hidden < 0) hidden = 0;
  }
  // Newest first, upward: each line starts where its rows end at the current bottom.
  float linebottom = bottom + static_cast<float>(hidden) * size;
  // Stops once the top of the screen is reached, so older lines above it are not wrapped. The
  // hidden rows lie below ymax and are skipped by Con_LineDrawFunc.
  for (int i = start; i >= 0 && start >= 0 && linebottom > 0; i--) {
    ConLine& line = ConLines_At(&con_lines, i);
    if (!Con_LineSelected(line, 0, excluded)) continue;
    int h = height(line);
    ti.y = linebottom - static_cast<float>(h) * size;
    Con_WrappedRows(&ti, line, 0, conw, true);
    linebottom -= static_cast<float>(h) * size;
  }
  if (key_consoleactive) Con_DrawInputLine();
}
