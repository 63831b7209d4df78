// The built-in menu's layout, drawing helpers, option rows, sounds and cursor
// moves; all drawing goes through the 2D layer, positions relative to the
// menu origin.
#include <cmath>
#include <cstdio>
#include <cstring>
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/text.h"
#include "core/utf8.h"
#include "host/host.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "menu/menu_local.h"
#include "sound/sound.h"

// Holds the origin and size of the current menu screen and the state of its option list, and draws
// everything relative to them. A screen first calls one of the layout functions, which set the
// origin and darken the background. An option list then starts with M_OptionsBegin and calls one
// row function per option in a fixed order, since each call moves the shared row position and
// index on. The variable helpers at the end tolerate names that don't exist.
MenuShared m_shared;

void M_SoundMove() { S_LocalSound("sound/misc/menu1.wav"); }
void M_SoundChoose() { S_LocalSound("sound/misc/menu2.wav"); }
void M_SoundChange() { S_LocalSound("sound/misc/menu3.wav"); }

// One step up (step < 0) or down a list of count rows, wrapping at both ends.
void M_MoveCursor(int* cursor, int step, int count) {
  M_SoundMove();
  // An empty list leaves the cursor alone; wrapping upwards would set it to -1.
  if (count <= 0) return;
  if (step < 0) {
    if (--*cursor < 0) *cursor = count - 1;
  } else if (++*cursor >= count) {
    *cursor = 0;
  }
}

double M_RealTime() { return host_realtime; }
int M_ConWidth() { return vid_conwidth.integer; }
int M_ConHeight() { return vid_conheight.integer; }

// Centres the menu in the console area and cuts its height to fit. On a 640 by 480 console, 320 by
// 200 starts at 160, 140. The fill covers the whole console, so it must come before the menu's own
// drawing.
void M_LayoutScreen(int width, int height) {
  if (width <= 0) width = 1;
  int conwidth = M_ConWidth(), conheight = M_ConHeight();
  int laidheight = height <= 0 ? 1 : (conheight < height ? conheight : height);
  m_shared.width = static_cast<float>(width);
  m_shared.height = static_cast<float>(laidheight);
  m_shared.x = static_cast<float>((conwidth - width) / 2);
  m_shared.y = static_cast<float>((conheight - laidheight) / 2);
  Draw_Fill(0, 0, static_cast<float>(conwidth), static_cast<float>(conheight), 0, 0, 0, 0.5f, 0);
}

void M_LayoutScreen320(int height) { M_LayoutScreen(M_ConWidth() < 320 ? M_ConWidth() : 320, height); }
void M_LayoutScreen640(int height) { M_LayoutScreen(M_ConWidth() < 640 ? M_ConWidth() : 640, height); }

void M_DrawPic(float x, float y, const char* name) {
  Draw_Pic(m_shared.x + x, m_shared.y + y, Draw_CachePicDefault(name), 0, 0, 1, 1, 1, 1, 0);
}

int M_PicWidth(const char* name) { return Draw_CachePicDefault(name)->width; }

void M_DrawPicCentred(float y, const char* name) {
  M_DrawPic(static_cast<float>((static_cast<int>(m_shared.width) - M_PicWidth(name)) / 2), y, name);
}

void M_Fill(float x, float y, float width, float height, float red, float green, float blue, float alpha) {
  Draw_Fill(m_shared.x + x, m_shared.y + y, width, height, red, green, blue, alpha, 0);
}

void M_PrintColour(float x, float y, const char* text, float red, float green, float blue, float alpha) {
  Draw_ColoredString(m_shared.x + x, m_shared.y + y, text, 0, 8, 8, red, green, blue, alpha, 0, nullptr, true,
                     FONT_MENU);
}

void M_Print(float x, float y, const char* text) { M_PrintColour(x, y, text, 1, 1, 1, 1); }
void M_PrintRed(float x, float y, const char* text) { M_PrintColour(x, y, text, 1, 0, 0, 1); }
void M_PrintText(float x, float y, const char* text, bool enabled) {
  if (enabled)
    M_Print(x, y, text);
  else
    M_PrintColour(x, y, text, 0.4f, 0.4f, 0.4f, 1);
}

// One character of the font as text: code points from 0xE000 name the font's
// cells in either text mode.
static void M_CharacterText(int character, char out[8]) {
  // The mask keeps the code point within 0xE000 to 0xE0FF, three bytes in UTF-8, so the buffer has
  // room to spare. If encoding fails the text is empty and nothing unterminated is printed.
  out[0] = 0;
  if (Utf8_EncodeChar(0xE000u + static_cast<unsigned>(character & 255), out, 8) <= 0) out[0] = 0;
}

static void M_DrawCharacterColour(float x, float y, int character, float grey) {
  char text[8];
  M_CharacterText(character, text);
  M_PrintColour(x, y, text, grey, grey, grey, 1);
}

void M_DrawCharacter(float x, float y, int character) { M_DrawCharacterColour(x, y, character, 1); }

// Switches between characters 12 and 13 every quarter of a second.
void M_DrawCursor(float x, float y) { M_DrawCharacter(x, y, 12 + (static_cast<int>(M_RealTime() * 4) & 1)); }

void M_DrawTextCursor(float x, float y) { M_DrawCharacter(x, y, 10 + (static_cast<int>(M_RealTime() * 4) & 1)); }

void M_DrawMarker(float x, float y) {
  char name[32];
  // Six pictures at ten a second: at 1.35 seconds, 13 % 6 + 1 picks the second.
  Text_Snprintf(name, sizeof(name), "gfx/menudot%i", static_cast<int>(M_RealTime() * 10) % 6 + 1);
  M_DrawPic(x, y, name);
}

// width counts 8 unit characters and is used up two at a time, so an odd width is rounded up. A
// width of 4 with 2 lines draws two middle columns, puts the right edge at x + 40 and the bottom
// edge at y + 24.
void M_DrawFramedBox(float x, float y, int width, int lines) {
  float cx = x, cy = y;
  M_DrawPic(cx, cy, "gfx/box_tl");
  for (int n = 0; n < lines; n++) {
    cy += 8;
    M_DrawPic(cx, cy, "gfx/box_ml");
  }
  M_DrawPic(cx, cy + 8, "gfx/box_bl");
  cx += 8;
  for (; width > 0; width -= 2) {
    cy = y;
    M_DrawPic(cx, cy, "gfx/box_tm");
    for (int n = 0; n < lines; n++) {
      cy += 8;
      M_DrawPic(cx, cy, n == 0 ? "gfx/box_mm" : "gfx/box_mm2");
    }
    M_DrawPic(cx, cy + 8, "gfx/box_bm");
    cx += 16;
  }
  cy = y;
  M_DrawPic(cx, cy, "gfx/box_tr");
  for (int n = 0; n < lines; n++) {
    cy += 8;
    M_DrawPic(cx, cy, "gfx/box_mr");
  }
  M_DrawPic(cx, cy + 8, "gfx/box_br");
}

void M_FormatSliderValue(char* out, size_t size, float value) {
  // Values less than 0.01 above a whole number drop their decimals: 2.005 prints as 2, but 1.995
  // as 1.995.
  int whole = static_cast<int>(value);
  if (std::fabs(value - static_cast<float>(whole)) < 0.01f)
    Text_Snprintf(out, size, "%i", whole);
  else
    Text_Snprintf(out, size, "%.3f", static_cast<double>(value));
}

static void M_DrawSliderColour(float x, float y, float value, float minimum, float maximum, float grey) {
  float f = maximum != minimum ? (value - minimum) / (maximum - minimum) : 0;
  // The negated test also turns a NaN into 0.
  if (!(f >= 0)) f = 0;
  if (f > 1) f = 1;
  M_DrawCharacterColour(x - 8, y, 128, grey);
  for (int i = 0; i < 10; i++) M_DrawCharacterColour(x + static_cast<float>(i) * 8, y, 129, grey);
  M_DrawCharacterColour(x + 80, y, 130, grey);
  // The knob travels 72 units, nine cells, so it stays on the ten-cell track; 5 in a range of 0 to
  // 10 puts it at x + 36.
  M_DrawCharacterColour(x + 72 * f, y, 131, grey);
  char text[32];
  M_FormatSliderValue(text, sizeof(text), value);
  M_PrintText(x + 96, y, text, grey == 1);
}

void M_DrawSlider(float x, float y, float value, float minimum, float maximum) {
  M_DrawSliderColour(x, y, value, minimum, maximum, 1);
}

// ---- option rows ----

void M_OptionsBegin(int cursor, int rows) {
  m_shared.row_y = 32;
  m_shared.row_index = 0;
  m_shared.row_cursor = cursor;
  // Scrolls so the cursor stays near the middle, by starting row_y above the list's top at 32.
  // With height 200 there are 21 visible rows; for 40 rows and cursor 20, s is 10 and row_y is
  // -48, which puts row 10 at 32. The limit stops the scroll at the last full page.
  int visible = static_cast<int>((m_shared.height - 32) / 8);
  int s = cursor - visible / 2;
  if (s >= 0) {
    int limit = rows - visible > 0 ? rows - visible : 0;
    m_shared.row_y = (4 - (s < limit ? s : limit)) * 8;
  }
}

// Draws the caption of the next row when it is visible; false when not.
static bool M_OptionsRowStart(const char* caption, bool enabled) {
  // Rows scrolled off the top aren't drawn, but callers still run M_OptionsRowEnd for them, or the
  // later rows would shift.
  if (m_shared.row_y < 32) return false;
  float y = static_cast<float>(m_shared.row_y);
  if (m_shared.row_index == m_shared.row_cursor)
    M_Fill(48, y, 320, 8, 0.5f + 0.2f * static_cast<float>(std::sin(M_RealTime() * M_PI)), 0, 0, 0.5f);
  M_PrintText(48, y, caption, enabled);
  return true;
}

static void M_OptionsRowEnd() {
  m_shared.row_y += 8;
  m_shared.row_index++;
}

// Captions start at 48, six cells in, so seven cells more than the length leaves one blank cell,
// which a slider's left end fills. Five characters give 96.
static float M_OptionsValueX(const char* caption) { return static_cast<float>((strlen(caption) + 7) * 8); }

void M_OptionsRowText(const char* caption) {
  M_OptionsRowStart(caption, true);
  M_OptionsRowEnd();
}

void M_OptionsRowSliderEnabled(bool enabled, const char* caption, float value, float minimum, float maximum) {
  if (M_OptionsRowStart(caption, enabled))
    M_DrawSliderColour(M_OptionsValueX(caption), static_cast<float>(m_shared.row_y), value, minimum, maximum,
                       enabled ? 1 : 0.4f);
  M_OptionsRowEnd();
}

void M_OptionsRowSlider(const char* caption, float value, float minimum, float maximum) {
  M_OptionsRowSliderEnabled(true, caption, value, minimum, maximum);
}

void M_OptionsRowCheckboxEnabled(bool enabled, const char* caption, bool value) {
  if (M_OptionsRowStart(caption, enabled))
    M_PrintText(M_OptionsValueX(caption), static_cast<float>(m_shared.row_y), value ? "on" : "off", enabled);
  M_OptionsRowEnd();
}

void M_OptionsRowCheckbox(const char* caption, bool value) { M_OptionsRowCheckboxEnabled(true, caption, value); }

// ---- variables ----

float M_Clamp(float value, float minimum, float maximum) {
  if (value < minimum) return minimum;
  if (value >= maximum) return maximum;
  return value;
}

void M_SetVariable(const char* name, float value) {
  if (Cvar* variable = Cvar_Lookup(name)) Cvar_SetQuickFloat(variable, value);
}

float M_Value(const char* name) {
  Cvar* variable = Cvar_Lookup(name);
  return variable ? variable->value : 0;
}

int M_Integer(const char* name) {
  Cvar* variable = Cvar_Lookup(name);
  return variable ? variable->integer : 0;
}

// An unknown name reads as 0 and the write is then ignored.
void M_Toggle(const char* name) { M_SetVariable(name, M_Integer(name) ? 0.0f : 1.0f); }

void M_QuoteForCommand(char* out, size_t size, const char* text) {
  // A line end ends a command even inside quotes: such characters are dropped.
  char plain[1024];
  size_t n = 0;
  // The unsigned cast keeps UTF-8 bytes from 128 up, which a signed char would make negative and
  // drop. Text beyond 1023 bytes is cut.
  for (; *text && n + 1 < sizeof(plain); text++)
    if (static_cast<unsigned char>(*text) >= 32) plain[n++] = *text;
  plain[n] = 0;
  // When the escaped text can't be produced, the result is empty and no partial argument reaches a
  // command.
  if (!Cmd_EscapeArgument(out, size, plain, "\"\\$")) out[0] = 0;
}
