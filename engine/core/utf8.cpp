// UTF-8 text helpers and the utf8_enable switch. Every function reads the
// switch at each call; in UTF-8 mode bytes that do not form a valid character
// are skipped, never rejected, so any byte string can be counted and shown.
#include "core/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/cvar.h"
#include "core/text.h"

Cvar utf8_enable = {CVAR_SAVE, "utf8_enable", "0",
                    "Enable UTF-8 support. For compatibility, this is disabled by default in most games."};

void Utf8_Init() { Cvar_RegisterVariable(&utf8_enable); }

static bool Utf8Mode() { return utf8_enable.integer != 0; }

// Bytes of the sequence a first byte starts; 0 for a byte that cannot start one.
static int SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 0;
}

static const uint32_t kSmallestValue[5] = {0, 0, 0x80, 0x800, 0x10000};

struct FoundChar {
  size_t start;  // offset from the search position
  size_t length;
  uint32_t value;
};

// Looks for the first whole character starting within window bytes of p.
// On failure stop (when given) is the offset where the search gave up.
static bool FindChar(const unsigned char* p, size_t window, FoundChar* found, size_t* stop) {
  size_t k = 0;
  while (k < window) {
    unsigned char b = p[k];
    if (b == 0) break;
    int length = SequenceLength(b);
    if (length == 0) {
      k++;
      continue;
    }
    if (length == 1) {
      *found = {k, 1, b};
      return true;
    }
    uint32_t value = b & (0xFFu >> length);
    int j = 1;
    for (; j < length; j++) {
      unsigned char c = p[k + j];
      if ((c & 0xC0) != 0x80) break;
      value = value << 6 | (c & 0x3F);
    }
    if (j < length) {
      // A truncated sequence costs only its own bytes.
      k += j;
      continue;
    }
    if (value < kSmallestValue[length] || value > 0x10FFFE) {
      k += length;
      continue;
    }
    *found = {k, static_cast<size_t>(length), value};
    return true;
  }
  if (stop) *stop = k;
  return false;
}

enum StepKind { STEP_END, STEP_SKIP, STEP_CHAR };

// One step of the counting walk: ASCII directly, a stray byte below 0xC2 on
// its own, anything else through the search.
static StepKind NextStep(const unsigned char* p, size_t window, FoundChar* found) {
  unsigned char b = *p;
  if (b == 0) return STEP_END;
  if (b < 0x80) {
    *found = {0, 1, b};
    return STEP_CHAR;
  }
  if (b < 0xC2) return STEP_SKIP;
  return FindChar(p, window, found, nullptr) ? STEP_CHAR : STEP_END;
}

static const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// Walks at most chars characters of a NUL-terminated text; returns the
// count walked and stores the bytes they take.
static size_t WalkChars(const char* text, size_t chars, size_t* bytes) {
  const unsigned char* p = Bytes(text);
  size_t count = 0, pos = 0;
  while (count < chars) {
    FoundChar f;
    StepKind step = NextStep(p + pos, 7, &f);
    if (step == STEP_END) break;
    if (step == STEP_SKIP) {
      pos++;
      continue;
    }
    count++;
    pos += f.start + f.length;
  }
  *bytes = pos;
  return count;
}

size_t Utf8_Length(const char* text) {
  if (!Utf8Mode()) return std::strlen(text);
  size_t bytes;
  return WalkChars(text, SIZE_MAX, &bytes);
}

size_t Utf8_LengthInBytes(const char* text, size_t bytes) {
  if (!Utf8Mode()) return strnlen(text, bytes);
  const unsigned char* p = Bytes(text);
  size_t count = 0, pos = 0;
  while (pos < bytes) {
    FoundChar f;
    StepKind step = NextStep(p + pos, bytes - pos, &f);
    if (step == STEP_END) break;
    if (step == STEP_SKIP) {
      pos++;
      continue;
    }
    if (pos + f.start + f.length > bytes) break;
    count++;
    pos += f.start + f.length;
  }
  return count;
}

size_t Utf8_BytesForChars(const char* text, size_t chars) {
  if (!Utf8Mode()) return strnlen(text, chars);
  size_t bytes;
  WalkChars(text, chars, &bytes);
  return bytes;
}

int Utf8_ByteOffsetOfChar(const char* text, size_t index, size_t* length) {
  if (!Utf8Mode()) {
    if (index <= std::strlen(text)) {
      if (length) *length = 1;
      return static_cast<int>(index);
    }
    if (length) *length = 0;
    return -1;
  }
  const unsigned char* p = Bytes(text);
  size_t pos = 0;
  for (size_t i = 0;; i++) {
    FoundChar f;
    if (!FindChar(p + pos, 7, &f, nullptr)) return -1;
    size_t start = pos + f.start;
    if (i == index) {
      if (length) *length = f.length;
      return static_cast<int>(start);
    }
    pos = start + f.length;
  }
}

int Utf8_CharIndexOfByte(const char* text, size_t position, size_t* remainder) {
  if (!Utf8Mode()) {
    if (remainder) *remainder = 0;
    return static_cast<int>(position);
  }
  const unsigned char* p = Bytes(text);
  size_t count = 0, last = 0, pos = 0;
  while (pos < position && p[pos]) {
    unsigned char b = p[pos];
    if (b < 0x80) {
      last = pos++;
      count++;
      continue;
    }
    if (b < 0xC2) {
      pos++;
      continue;
    }
    FoundChar f;
    if (!FindChar(p + pos, 7, &f, nullptr)) return -1;
    size_t start = pos + f.start;
    if (start >= position) {
      pos = start;
      break;
    }
    last = start;
    count++;
    pos = start + f.length;
  }
  // position is at a boundary when a character starts there or the text
  // ends there; otherwise it lies inside the last character or in skipped
  // bytes after it.
  size_t r = 0;
  if (count > 0 && pos >= position) {
    bool boundary = false;
    if (pos == position) {
      unsigned char b = p[pos];
      if (b < 0x80) {
        boundary = true;
      } else if (b >= 0xC2) {
        FoundChar f;
        boundary = !FindChar(p + pos, 7, &f, nullptr) || f.start == 0;
      }
    }
    if (!boundary) r = position - last;
  }
  if (remainder) *remainder = r;
  return static_cast<int>(count);
}

size_t Utf8_PrevCharStart(const char* text, size_t position) {
  if (!Utf8Mode()) return position ? position - 1 : 0;
  const unsigned char* p = Bytes(text);
  size_t last = 0, pos = 0;
  while (pos < position && p[pos]) {
    unsigned char b = p[pos];
    if (b < 0x80) {
      last = pos++;
      continue;
    }
    if (b < 0xC2) {
      pos++;
      continue;
    }
    FoundChar f;
    if (!FindChar(p + pos, 7, &f, nullptr)) break;
    size_t start = pos + f.start;
    if (start >= position) break;
    last = start;
    pos = start + f.length;
  }
  return last;
}

uint32_t Utf8_DecodeCharN(const char* text, const char** next, size_t budget) {
  FoundChar f;
  size_t stop = 0;
  if (budget && FindChar(Bytes(text), budget, &f, &stop)) {
    if (next) *next = text + f.start + f.length;
    return f.value;
  }
  if (next) *next = text + stop;
  return 0;
}

uint32_t Utf8_DecodeChar(const char* text, const char** next) { return Utf8_DecodeCharN(text, next, 7); }

int Utf8_EncodeChar(uint32_t codepoint, char* buffer, size_t size) {
  if (size == 0 || codepoint == 0) return 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(buffer);
  if (!Utf8Mode() || codepoint < 0x80) {
    out[0] = static_cast<unsigned char>(codepoint >= 0xE000 ? codepoint - 0xE000 : codepoint);
    if (size < 2) return -1;
    out[1] = 0;
    return 1;
  }
  int length;
  if (codepoint < 0x800)
    length = 2;
  else if (codepoint <= 0xFFFF)
    length = 3;
  else if (codepoint <= 0x10FFFF)
    length = 4;
  else
    return 0;
  if (size < static_cast<size_t>(length) + 1) {
    out[0] = 0;
    return -1;
  }
  static const unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (int i = length - 1; i > 0; i--) {
    out[i] = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
    codepoint >>= 6;
  }
  out[0] = static_cast<unsigned char>(kLead[length] | codepoint);
  out[length] = 0;
  return length;
}

const char* Utf8_EncodeCharStatic(uint32_t codepoint, size_t* length) {
  static char buffer[5];
  int n = Utf8_EncodeChar(codepoint, buffer, sizeof(buffer));
  if (n <= 0) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = static_cast<size_t>(n);
  return buffer;
}

size_t Utf8_ToUcs4(uint32_t* out, const char* text, size_t size) {
  if (size == 0) return 0;
  const unsigned char* p = Bytes(text);
  size_t n = 0;
  if (!Utf8Mode()) {
    for (; n < size - 1 && p[n]; n++) out[n] = (p[n] < 0x20 || p[n] >= 0x80) ? 0xE000u + p[n] : p[n];
  } else {
    size_t pos = 0;
    while (n < size - 1) {
      FoundChar f;
      if (!FindChar(p + pos, 7, &f, nullptr)) break;
      out[n++] = f.value;
      pos += f.start + f.length;
    }
  }
  out[n] = 0;
  return n;
}

size_t Utf8_FromUcs4(char* out, const uint32_t* in, size_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    // Room for the terminator only: still leave a valid (empty) text.
    out[0] = 0;
    return 0;
  }
  size_t pos = 0;
  for (; *in; in++) {
    int n = Utf8_EncodeChar(*in, out + pos, size - pos);
    if (n == 0) continue;  // not encodable
    if (n < 0) break;      // does not fit with the terminator
    pos += static_cast<size_t>(n);
  }
  out[pos] = 0;
  return pos;
}

static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
static bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

size_t Utf8_LengthWithoutColors(const char* text, size_t limit, bool* valid) {
  if (!Utf8Mode()) return Text_LengthWithoutColors(text, limit, valid);
  const unsigned char* p = Bytes(text);
  const unsigned char* end = limit ? p + limit : nullptr;
  auto at_end = [end](const unsigned char* q) { return (end && q >= end) || *q == 0; };
  // The bytes 0x80 to 0xC0 after a counted byte belong to its character.
  auto skip_tail = [&](const unsigned char* q) {
    while (!at_end(q) && *q >= 0x80 && *q <= 0xC0) q++;
    return q;
  };
  size_t count = 0;
  while (!at_end(p)) {
    if (*p != '^') {
      count++;
      p = skip_tail(p + 1);
      continue;
    }
    if (at_end(p + 1)) {
      // An unfinished colour code.
      if (valid) *valid = false;
      return count + 1;
    }
    unsigned char c = p[1];
    if (IsDigit(c)) {
      p += 2;
    } else if (c == '^') {
      count++;
      p += 2;
    } else if (c == 'x' && !at_end(p + 2) && IsHexDigit(p[2]) && !at_end(p + 3) && IsHexDigit(p[3]) && !at_end(p + 4) &&
               IsHexDigit(p[4])) {
      p += 5;
    } else {
      count += 2;
      p = skip_tail(p + 2);
    }
  }
  if (valid) *valid = true;
  return count;
}

char* Utf8_PadString(char* out, size_t outsize, const char* text, bool leftalign, int minwidth, int maxwidth) {
  if (!Utf8Mode()) {
    std::snprintf(out, outsize, "%*.*s", leftalign ? -minwidth : minwidth, maxwidth, text);
    return out;
  }
  // Widths count characters, not bytes.
  size_t bytes = Utf8_BytesForChars(text, maxwidth < 0 ? SIZE_MAX : static_cast<size_t>(maxwidth));
  size_t chars = Utf8_LengthInBytes(text, bytes);
  int pad = minwidth - static_cast<int>(chars);
  if (pad < 0) pad = 0;
  std::snprintf(out, outsize, "%*s%.*s%*s", leftalign ? 0 : pad, "", static_cast<int>(bytes), text, leftalign ? pad : 0,
                "");
  return out;
}
