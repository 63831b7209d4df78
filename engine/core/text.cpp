// Text helpers: word wrap, bounded formatting, ASCII case conversion,
// prefix tests, colour-code measuring and stripping, and the rational
// approximation used for capture frame rates.
#include "core/text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Measures, wraps, formats and cleans text, and finds fractions for decimal values. The functions
// that fill a caller's buffer take its size, keep one byte for the terminating zero and cut what
// does not fit. Text_Format instead hands out static buffers in turn, so its results are
// short-lived. The two colour-code functions walk the text by the same caret rules and have to
// change together, or measured and stripped lengths would disagree.
enum : int { TEXT_FORMAT_BUFFERS = 8, TEXT_FORMAT_SIZE = 1024 };

static bool IsWordEnd(char c) { return c == ' ' || c == '\n' || c == '\0'; }

// Adds word widths until one would pass maxwidth, then hands the line to linefunc; the results of
// linefunc are summed and returned. With one unit per character, maxwidth 10 and continuationwidth
// 2, "aaaa bbbbbb" reaches 5 after the space, and 5 + 6 is too wide. So "aaaa " goes out with its
// space, and the next line starts at 2 + 6 = 8.
int Text_WordWrap(const char* text, size_t length, float continuationwidth, float maxwidth, WordWidthFunc widthfunc,
                  void* widthcontext, WordLineFunc linefunc, void* linecontext) {
  size_t probe = 0;
  widthfunc(widthcontext, nullptr, &probe, -1);
  probe = 1;
  float spacewidth = widthfunc(widthcontext, " ", &probe, -1);

  int result = 0;
  size_t linestart = 0;
  float used = 0;
  bool continuation = false;
  size_t i = 0;
  while (i < length) {
    char c = text[i];
    if (c == '\0') break;
    if (c == '\n') {
      result += linefunc(linecontext, text + linestart, i - linestart, used, continuation);
      i++;
      linestart = i;
      used = 0;
      continuation = false;
      continue;
    }
    if (c == ' ') {
      used += spacewidth;
      i++;
      continue;
    }
    size_t wordend = i;
    while (wordend < length && !IsWordEnd(text[wordend])) wordend++;
    size_t wordlength = wordend - i;
    // widthfunc may lower wordlength to the part that fits. The limit leaves out
    // continuationwidth, so that part also fits on a continuation line; the rest of the word is
    // handled in the next round.
    float wordwidth = widthfunc(widthcontext, text + i, &wordlength, maxwidth - continuationwidth);
    if (wordlength == 0) {
      // Not even one character fits: take it anyway, marked as too wide.
      wordlength = 1;
      wordwidth = maxwidth + 1;
    }
    // The first piece on a line is taken whatever its width; otherwise an over-wide one would give
    // empty lines for ever.
    if (used + wordwidth <= maxwidth || i == linestart) {
      used += wordwidth;
    } else {
      result += linefunc(linecontext, text + linestart, i - linestart, used, continuation);
      linestart = i;
      continuation = true;
      used = continuationwidth + wordwidth;
    }
    i += wordlength;
  }
  // Runs even when nothing is left, so empty text gives one empty line and a final newline gives
  // an extra one.
  result += linefunc(linecontext, text + linestart, i - linestart, used, continuation);
  return result;
}

// A result lasts until the eighth call after it reuses its buffer; keep a copy for anything
// longer.
const char* Text_Format(const char* format, ...) {
  static char buffers[TEXT_FORMAT_BUFFERS][TEXT_FORMAT_SIZE];
  static int next = 0;
  char* buffer = buffers[next];
  next = (next + 1) % TEXT_FORMAT_BUFFERS;
  va_list args;
  va_start(args, format);
  // A longer result is simply cut; vsnprintf keeps it terminated.
  if (vsnprintf(buffer, TEXT_FORMAT_SIZE, format, args) < 0) buffer[0] = '\0';
  va_end(args);
  return buffer;
}

// Returns -1 for cut text too, unlike vsnprintf: "abcd" with size 4 leaves "abc" and gives -1.
// With size 0 the buffer is not touched.
int Text_VSnprintf(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return -1;
  int result = vsnprintf(buffer, size, format, args);
  if (result < 0 || static_cast<size_t>(result) >= size) {
    buffer[size - 1] = '\0';
    return -1;
  }
  return result;
}

int Text_Snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Text_VSnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

// Changes ASCII letters only. Each byte is read before the same index is written, so in and out
// may be the same buffer.
void Text_ToLower(const char* in, char* out, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && in[i]; i++) {
    char c = in[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  out[i] = '\0';
}

void Text_ToUpper(const char* in, char* out, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && in[i]; i++) {
    char c = in[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
  }
  out[i] = '\0';
}

// True when either text begins with the other: "map" matches "maps" but not "mod". A null or empty
// text matches everything.
int Text_SamePrefix(const char* a, const char* b) {
  if (!a || !b || !*a || !*b) return 1;
  for (; *a && *b; a++, b++)
    if (*a != *b) return 0;
  return 1;
}

static bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when p (inside [p, end)) starts "x" and three hex digits.
static bool IsRgbCode(const char* p, const char* end) {
  return end - p >= 4 && p[0] == 'x' && IsHexDigit(p[1]) && IsHexDigit(p[2]) && IsHexDigit(p[3]);
}

// A size of 0 means up to the terminating zero. A digit code or an x code counts nothing and "^^"
// counts one, so "^1ab^^" gives 3. Only a lone caret at the end makes valid false.
size_t Text_LengthWithoutColors(const char* text, size_t size, bool* valid) {
  const char* end = text + (size ? size : strlen(text));
  size_t count = 0;
  bool ok = true;
  for (const char* p = text; p < end && *p;) {
    if (*p != '^') {
      count++;
      p++;
      continue;
    }
    if (p + 1 >= end || p[1] == '\0') {
      count++;
      ok = false;
      break;
    }
    char c = p[1];
    if (c == '^') {
      count++;
      p += 2;
    } else if (IsDigit(c)) {
      p += 2;
    } else if (IsRgbCode(p + 1, end)) {
      p += 5;
    } else {
      count += 2;
      p += 2;
    }
  }
  if (valid) *valid = ok;
  return count;
}

// Returns 1 when everything fitted and 0 when the output was cut; the cut text is still
// terminated. With escapecarets, literal carets come out doubled: "^1a^^b" becomes "a^^b" instead
// of "a^b".
int Text_StripColorCodes(const char* in, size_t insize, char* out, size_t outsize, bool escapecarets) {
  if (outsize == 0) return 0;
  const char* end = in + (insize ? insize : strlen(in));
  size_t used = 0;
  // Stores one unit whole or not at all, keeping room for the terminator.
  auto put = [&](const char* bytes, size_t n) {
    if (used + n >= outsize) return false;
    memcpy(out + used, bytes, n);
    used += n;
    return true;
  };
  const char* caret = escapecarets ? "^^" : "^";
  size_t caretlength = escapecarets ? 2 : 1;
  bool fit = true;
  for (const char* p = in; p < end && *p && fit;) {
    if (*p != '^') {
      fit = put(p, 1);
      p++;
      continue;
    }
    if (p + 1 >= end || p[1] == '\0') {
      fit = put(caret, caretlength);
      break;
    }
    char c = p[1];
    if (c == '^') {
      fit = put(caret, caretlength);
      p += 2;
    } else if (IsDigit(c)) {
      p += 2;
    } else if (IsRgbCode(p + 1, end)) {
      p += 5;
    } else if (c == 'x') {
      // Removing a later code can bring hex digits up against this x: "^x^1f00" would become the
      // colour code "^xf00". With escapecarets the doubled caret prevents that.
      fit = put(caret, caretlength) && put("x", 1);
      p += 2;
    } else {
      fit = put(p, 2);
      p += 2;
    }
  }
  out[used] = '\0';
  return fit ? 1 : 0;
}

// Tries every denominator up to largest with its nearest numerator. For 0.75 and a largest of 10
// it goes through 1/1 and 2/3 to 3/4. The starting 0/1 stays for NaN, for infinity and when
// largest is below 1.
void Math_NearestFraction(double value, int* numerator, int* denominator, int largest) {
  int bestn = 0, bestd = 1;
  double besterror = std::fabs(value);
  for (int d = 1; d <= largest; d++) {
    double n = std::floor(value * d + 0.5);
    // A numerator outside int cannot be stored; larger d only grows it.
    if (!(std::fabs(n) < 2147483647.0)) break;
    double error = std::fabs(value - n / d);
    // Strictly less, so 6/8 does not replace an equal 3/4 and the smallest denominator wins.
    if (error < besterror) {
      besterror = error;
      bestn = static_cast<int>(n);
      bestd = d;
    }
  }
  *numerator = bestn;
  *denominator = bestd;
}
