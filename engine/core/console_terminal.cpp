// The console's terminal output: colour codes translated to ANSI or
// stripped, and console font characters shown as their nearest ASCII.
#include <cstdio>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"

// Prepares one piece of console text and hands it to Sys_WriteToTerminal. Con_PrintToTerminal
// first maps font characters to ASCII if that is switched on, then picks translation, raw output
// or stripping. Both colour passes walk the text once, recognise "^^", "^0" to "^9" and "^xRGB",
// and append through a ConOut that cuts output to its buffer. Each pass fills its own static
// buffer, so a result lasts only until the next call of the same pass.
static char con_ansi[65536];
static char con_stripped[16384];

// Console font characters as the nearest ASCII; 0x20 to 0x7E are themselves
// and 0xA0 to 0xFE are the same glyphs with the high bit set.
static constexpr unsigned char con_asciitable_low[32] = {
    0x00, 0x23, 0x23, 0x23, 0x23, 0x2E, 0x23, 0x23, 0x23, 0x09, 0x0A, 0x23, 0x20, 0x0D, 0x2E, 0x2E,
    0x5B, 0x5D, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x2E, 0x3C, 0x3D, 0x3E};
static constexpr unsigned char con_asciitable_high[32] = {
    0x3C, 0x3D, 0x3E, 0x23, 0x23, 0x2E, 0x23, 0x23, 0x23, 0x23, 0x20, 0x23, 0x20, 0x3E, 0x2E, 0x2E,
    0x5B, 0x5D, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x2E, 0x3C, 0x3D, 0x3E};

// High-bit glyphs drop that bit, so 0xC1 becomes 0x41, "A". Only 0 maps to 0, so a translated
// string keeps its length.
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

// Stops at the first mismatch, and the terminator is no hex digit, so a short string is not read
// past its end.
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
  // Black leaves here through max == min, before the division by max.
  if (max == min || 1 - min / max < 0.2f) return 0;
  int hue;
  if (max == r)
    hue = static_cast<int>((g - b) * 60 / (max - min)) % 360;
  else if (max == g)
    hue = static_cast<int>((b - r) * 60 / (max - min) + 120);
  else
    hue = static_cast<int>((r - g) * 60 / (max - min) + 240);
  // ^xfa0 has a hue of about 40 and gives 3, yellow; ^x00f has 240 and gives 4, blue.
  if (hue <= 35) return 1;
  if (hue <= 79) return 3;
  if (hue <= 149) return 2;
  if (hue <= 199) return 5;
  if (hue <= 269) return 4;
  if (hue <= 329) return 6;
  return 1;
}

// Indexed by colour state. Slot 7 is empty because Con_DigitState turns 7 into 0; no caller may
// ask for state 7.
static const char* const con_ansi_codes[9] = {"\x1b[m",      "\x1b[1;31m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[1;34m",
                                              "\x1b[1;36m", "\x1b[1;35m", nullptr,      "\x1b[0;1m"};

struct ConOut {
  char* buffer;
  size_t size;
  size_t len;
};

// Bytes that don't fit are dropped, and one is kept for the terminator, so size must be at least
// 1.
static void Con_Emit(ConOut* out, const char* bytes, size_t count) {
  for (size_t i = 0; i < count && out->len + 1 < out->size; i++) out->buffer[out->len++] = bytes[i];
  out->buffer[out->len] = 0;
}

// An unchanged colour sends nothing: "^1a^1b" yields one escape sequence for red.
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
      // The colour ends before the line break, so the next line starts plain until it has a code
      // of its own.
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
      // Without three hex digits behind it, ^x is ordinary text and stays.
      Con_Emit(&out, "^x", 2);
      p += 2;
    } else {
      Con_Emit(&out, reinterpret_cast<const char*>(p), 1);
      p++;
    }
  }
  return con_stripped;
}

// Character translation rewrites the caller's line in place, so it must be writable.
void Con_PrintToTerminal(char* line) {
  if (sys_specialcharactertranslation.integer)
    for (unsigned char* p = reinterpret_cast<unsigned char*>(line); *p; p++) *p = Con_AsciiOf(*p);
  switch (sys_colortranslation.integer) {
    case 1: Sys_WriteToTerminal(Con_TranslateAnsi(line)); break;
    case 2: Sys_WriteToTerminal(line); break;
    default: Sys_WriteToTerminal(Con_StripColors(line)); break;
  }
}
