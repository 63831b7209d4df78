// String builtins of all three instances. Characters follow utf8_enable
// (core/utf8.h). Every result is built in a working buffer of
// VM_STRING_MAX + 1 bytes before it becomes a temporary string, because
// making a temporary string may move the texts the arguments point into.
#include "vm/vm_strings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/mathlib.h"
#include "core/text.h"
#include "core/utf8.h"
#include "vm/prvm_local.h"

namespace {

// One byte more than VM_STRING_MAX, so a text of the full 16383 bytes still has room for its
// terminator. The static buffers below are sized by this, and TextOut relies on it without being
// told a size.
enum : int { TEXT_SIZE = VM_STRING_MAX + 1 };

// A bounded output of at most VM_STRING_MAX bytes, always terminated.
struct TextOut {
  // Borrowed, not owned: the buffer must hold at least TEXT_SIZE bytes, since the limit checks use
  // VM_STRING_MAX and never ask for the real size.
  char* data;
  // Bytes written so far, without the terminator. It never exceeds VM_STRING_MAX, so data[used] is
  // a valid place for the closing zero.
  size_t used = 0;
  explicit TextOut(char* buffer) : data(buffer) { data[0] = 0; }
  bool Put(char c) {
    if (used >= VM_STRING_MAX) return false;
    data[used++] = c;
    data[used] = 0;
    return true;
  }
  // Both bytes or neither, so an escape pair is never split.
  bool PutPair(char a, char b) {
    // With 16382 bytes used one more byte would fit but a pair would not, so the pair is refused
    // and the text stays as it was.
    if (used + 2 > VM_STRING_MAX) return false;
    data[used++] = a;
    data[used++] = b;
    data[used] = 0;
    return true;
  }
  // Unlike Put and PutPair this cuts the text to the room left and reports nothing. The cut counts
  // bytes, and once the output is full the copy has length 0. The length is given by the caller,
  // so the text needs no terminator.
  void PutText(const char* text, size_t length) {
    size_t room = VM_STRING_MAX - used;
    if (length > room) length = room;
    memcpy(data + used, text, length);
    used += length;
    data[used] = 0;
  }
};

}  // namespace

static int32_t VM_ParmInt(int n) { return PRVM_TruncToInt(PRVM_G_FLOAT(PRVM_ParmOffset(n))); }
// The pointer leads into program string memory and is good only until the next temporary string is
// made, so builtins finish with their arguments before returning a string.
static const char* VM_ParmString(int n) { return PRVM_G_STRING(PRVM_ParmOffset(n)); }
static void VM_ReturnFloat(double value) { prvm_current->globals[OFS_RETURN].f = static_cast<float>(value); }
// Has to be the last step of a builtin that reads string arguments, because storing the temporary
// string may move the texts they point into.
static void VM_ReturnString(const char* text) { prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(text); }

// Negative values wrap through the signed conversion (-1 gives 4294967295).
static uint32_t VM_FloatToUnsigned(float value) {
  // NaN is the one value that differs from itself. It has to be caught first, because converting
  // it to an integer is undefined.
  if (value != value) return 0;
  // The float constant rounds up to 4294967296, so whatever passes this test is below 2 to the
  // 32nd and the cast on the next line is defined.
  if (value >= 4294967295.0f) return 0xFFFFFFFFu;
  if (value >= 0) return static_cast<uint32_t>(value);
  return static_cast<uint32_t>(PRVM_TruncToInt(value));
}

// A character count from a program number; negative means "to the end".
static size_t VM_CharCount(int64_t count) { return count < 0 ? SIZE_MAX : static_cast<size_t>(count); }

void VM_strlen() {
  VM_CheckParmCount(1, 1, "VM_strlen");
  VM_ReturnFloat(static_cast<double>(Utf8_Length(VM_ParmString(0))));
}

void VM_strcat() {
  static char text[TEXT_SIZE];
  VM_CheckParmCount(1, 8, "VM_strcat");
  VM_JoinStringParms(0, text, sizeof(text));
  VM_ReturnString(text);
}

void VM_substring() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(3, 3, "VM_substring");
  const char* s = VM_ParmString(0);
  // Start and length are held in 64 bits so that adding the character count to them cannot
  // overflow.
  int64_t start = VM_ParmInt(1);
  int64_t length = VM_ParmInt(2);
  // The character count of s, or -1 while it is not known. Counting walks the whole text, so it is
  // done only when a negative start or length needs it.
  int64_t n = -1;
  if (start < 0) {
    n = static_cast<int64_t>(Utf8_Length(s));
    // A negative start counts back from the end: for "hello", -2 becomes -2 + 5 = 3, the first
    // character of "lo". Going back further than the text reaches is clamped to 0.
    start += n;
    if (start < 0) start = 0;
    if (start > n) start = n;
  }
  if (length < 0) {
    if (n < 0) n = static_cast<int64_t>(Utf8_Length(s));
    // A negative length leaves characters off the end, with -1 meaning none. For "hello" from 1,
    // -1 gives -1 + 5 - 1 + 1 = 4, "ello", and -2 gives 3, "ell". It uses start after its
    // adjustment, so this step must come second.
    length += n - start + 1;
  }
  out[0] = 0;
  int offset = Utf8_ByteOffsetOfChar(s, static_cast<size_t>(start), nullptr);
  // A negative offset means the start lies outside the text, and the result is then the empty
  // string set above.
  if (offset >= 0) {
    size_t bytes = Utf8_BytesForChars(s + offset, VM_CharCount(length));
    if (bytes > VM_STRING_MAX) bytes = VM_STRING_MAX;
    memcpy(out, s + offset, bytes);
    out[bytes] = 0;
  }
  VM_ReturnString(out);
}

void VM_stov() {
  static char text[TEXT_SIZE];
  VM_CheckParmCount(1, 1, "VM_stov");
  VM_JoinStringParms(0, text, sizeof(text));
  float v[3];
  Math_ParseVector(text, v);
  // A vector result takes three consecutive words from OFS_RETURN on.
  VmWord* result = PRVM_G(OFS_RETURN);
  result[0].f = v[0];
  result[1].f = v[1];
  result[2].f = v[2];
}

void VM_strzone() {
  static char text[TEXT_SIZE];
  VM_CheckParmCount(1, 1, "VM_strzone");
  VM_JoinStringParms(0, text, sizeof(text));
  // Sized from the joined text rather than the working buffer, so the program is charged only for
  // what it keeps, terminator included.
  size_t size = strlen(text) + 1;
  // The return global is cleared first, so a refusal by the memory check leaves 0 there and not
  // the value of an earlier call.
  prvm_current->globals[OFS_RETURN].i = 0;
  if (!PRVM_StringMemoryAllows(size, "VM_strzone")) return;
  char* block = nullptr;
  int32_t handle = PRVM_NewZoneString(size, &block);
  if (block) memcpy(block, text, size);
  prvm_current->globals[OFS_RETURN].i = handle;
}

void VM_strunzone() {
  VM_CheckParmCount(1, 1, "VM_strunzone");
  // Takes the raw handle rather than the text, because the handle is what identifies the
  // allocation made by VM_strzone.
  PRVM_FreeString(PRVM_G_INT(OFS_PARM0));
}

void VM_strstrofs() {
  VM_CheckParmCount(2, 3, "VM_strstrofs");
  const char* s = VM_ParmString(0);
  const char* sub = VM_ParmString(1);
  size_t offset = 0;
  // The start is given in characters but strstr works on bytes, so it is converted first. Without
  // a third argument the search begins at the first byte.
  if (prvm_current->argc >= 3) offset = Utf8_BytesForChars(s, VM_CharCount(VM_ParmInt(2)));
  const char* found = strstr(s + offset, sub);
  // The position is counted in characters from the beginning of s, not from where the search
  // began: "abcabc" searched for "b" from 2 starts at "cabc", finds byte 4 and returns 4.
  VM_ReturnFloat(found ? static_cast<double>(Utf8_LengthInBytes(s, static_cast<size_t>(found - s))) : -1.0);
}

void VM_str2chr() {
  VM_CheckParmCount(2, 2, "VM_str2chr");
  const char* s = VM_ParmString(0);
  size_t offset = Utf8_BytesForChars(s, VM_CharCount(VM_ParmInt(1)));
  double code = 0;
  // A position at or beyond the end returns 0, as does a negative one, which VM_CharCount turns
  // into "to the end".
  if (offset < strlen(s)) {
    if (utf8_enable.integer)
      code = Utf8_DecodeChar(s + offset, nullptr);
    else
      code = static_cast<unsigned char>(s[offset]);
  }
  VM_ReturnFloat(code);
}

void VM_chr2str() {
  static char out[TEXT_SIZE];  // off the stack: builtins run inside nested program calls
  VM_CheckParmCount(0, 8, "VM_chr2str");
  size_t used = 0;
  // Bounded by argc and also by PRVM_MAX_PARMS, so a larger argument count cannot make it read
  // past the parameter globals.
  for (int i = 0; i < prvm_current->argc && i < PRVM_MAX_PARMS && used < VM_STRING_MAX; i++) {
    int n = Utf8_EncodeChar(static_cast<uint32_t>(VM_ParmInt(i)), out + used, sizeof(out) - used);
    // A character that cannot be encoded ends the text there; the characters before it are kept.
    if (n < 0) break;
    used += static_cast<size_t>(n);
  }
  out[used] = 0;
  VM_ReturnString(out);
}

// One byte of strconv: c case mode, a high-bit mode, d digit form, i the
// byte's position.
static unsigned char VM_ConvertByte(unsigned char b, size_t i, int c, int a, int d) {
  // First bytes of the four runs of ten digits. A digit is settled inside this loop, so the case
  // and high-bit modes do not affect it.
  static const int digitbases[4] = {48, 176, 146, 18};
  for (int base : digitbases) {
    if (b < base || b > base + 9) continue;
    // Indexed by d, with slot 0 unused because d outside 1 to 4 leaves the digit alone. With d 2,
    // byte 55 ('7') becomes 176 + 7 = 183.
    static const int targets[5] = {0, 48, 176, 18, 146};
    if (d >= 1 && d <= 4) return static_cast<unsigned char>(targets[d] + (b - base));
    return b;
  }
  // Lower case, upper case, then the same two with the high bit set (97 + 128 and 65 + 128).
  static const int letterbases[4] = {97, 65, 225, 193};
  for (int base : letterbases) {
    if (b < base || b > base + 25) continue;
    // A letter is taken apart into place, case and high bit, and put together again below. Modes
    // that match no test keep the original property. Byte 98 ('b') with c 2 and a 2 becomes 65 + 1
    // + 128 = 194.
    int place = b - base;
    bool upper = base == 65 || base == 193;
    bool high = base >= 128;
    if (c == 1) upper = false;
    if (c == 2) upper = true;
    if (a == 1) high = false;
    if (a == 2) high = true;
    // Modes 5 and 6 alternate by byte position: 5 sets the high bit at even positions, 6 at odd
    // ones, and both clear it at the others.
    if (a == 5) high = (i % 2) == 0;
    if (a == 6) high = (i % 2) == 1;
    return static_cast<unsigned char>((upper ? 65 : 97) + place + (high ? 128 : 0));
  }
  // Bytes whose low seven bits are under 16, such as tab and newline, keep their high bit as it
  // is. This also means no byte is ever converted to 0, so VM_strconv can work in place without
  // shortening its text.
  if ((b % 128) >= 16) {
    if (a == 1) return static_cast<unsigned char>(b & 0x7F);
    if (a == 2) return static_cast<unsigned char>(b | 0x80);
  }
  return b;
}

void VM_strconv() {
  static char text[TEXT_SIZE];
  VM_CheckParmCount(3, 8, "VM_strconv");
  int c = VM_ParmInt(0), a = VM_ParmInt(1), d = VM_ParmInt(2);
  VM_JoinStringParms(3, text, sizeof(text));
  for (size_t i = 0; text[i]; i++)
    text[i] = static_cast<char>(VM_ConvertByte(static_cast<unsigned char>(text[i]), i, c, a, d));
  VM_ReturnString(text);
}

void VM_strpad() {
  static char text[TEXT_SIZE], out[TEXT_SIZE];
  VM_CheckParmCount(1, 8, "VM_strpad");
  // Wider pads than the buffer give the same cut result, and keep the
  // width inside what printf accepts.
  int32_t pad = VM_ParmInt(0);
  if (pad > TEXT_SIZE) pad = TEXT_SIZE;
  if (pad < -TEXT_SIZE) pad = -TEXT_SIZE;
  VM_JoinStringParms(1, text, sizeof(text));
  // The sign is flipped because printf pads on the right for a negative width: pad 5 with "ab"
  // gives "ab" and three spaces, pad -5 puts the spaces in front. The clamps above also keep the
  // negation from overflowing.
  Text_Snprintf(out, sizeof(out), "%*s", -pad, text);
  VM_ReturnString(out);
}

void VM_infoadd() {
  static char info[TEXT_SIZE], value[TEXT_SIZE];
  VM_CheckParmCount(2, 8, "VM_infoadd");
  // The info string is copied out first because InfoString_SetValue edits its buffer in place, and
  // the program's own string must not change.
  TextOut copy(info);
  const char* source = VM_ParmString(0);
  copy.PutText(source, strlen(source));
  const char* key = VM_ParmString(1);
  VM_JoinStringParms(2, value, sizeof(value));
  InfoString_SetValue(info, sizeof(info), key, value);
  VM_ReturnString(info);
}

void VM_infoget() {
  static char value[TEXT_SIZE];
  VM_CheckParmCount(2, 2, "VM_infoget");
  InfoString_GetValue(VM_ParmString(0), VM_ParmString(1), value, sizeof(value));
  VM_ReturnString(value);
}

// Folds only A to Z, whatever the locale, so bytes of 128 and above pass unchanged. Taking an
// unsigned char keeps those bytes from turning negative.
static int VM_FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

static int VM_CompareNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int x = VM_FoldAscii(static_cast<unsigned char>(a[i]));
    int y = VM_FoldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x - y;
    // Both bytes are equal here, so a zero means both texts ended. This is what stops the loop
    // when n is SIZE_MAX.
    if (!x) break;
  }
  return 0;
}

void VM_strncmp() {
  VM_CheckParmCount(2, 3, "VM_strncmp");
  const char* a = VM_ParmString(0);
  const char* b = VM_ParmString(1);
  // The limit counts bytes, not characters. Without a third argument there is none, and a limit of
  // 0 makes any two texts equal.
  size_t n = prvm_current->argc >= 3 ? VM_FloatToUnsigned(PRVM_G_FLOAT(OFS_PARM2)) : SIZE_MAX;
  VM_ReturnFloat(strncmp(a, b, n));
}

void VM_strncasecmp() {
  VM_CheckParmCount(2, 3, "VM_strncasecmp");
  const char* a = VM_ParmString(0);
  const char* b = VM_ParmString(1);
  size_t n = prvm_current->argc >= 3 ? VM_FloatToUnsigned(PRVM_G_FLOAT(OFS_PARM2)) : SIZE_MAX;
  VM_ReturnFloat(VM_CompareNoCase(a, b, n));
}

void VM_strlennocol() {
  VM_CheckParmCount(1, 1, "VM_strlennocol");
  VM_ReturnFloat(static_cast<double>(Utf8_LengthWithoutColors(VM_ParmString(0), 0, nullptr)));
}

void VM_strdecolorize() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(1, 1, "VM_strdecolorize");
  Text_StripColorCodes(VM_ParmString(0), 0, out, sizeof(out), true);
  VM_ReturnString(out);
}

void VM_strtolower() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(1, 1, "VM_strtolower");
  Text_ToLower(VM_ParmString(0), out, sizeof(out));
  VM_ReturnString(out);
}

void VM_strtoupper() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(1, 1, "VM_strtoupper");
  Text_ToUpper(VM_ParmString(0), out, sizeof(out));
  VM_ReturnString(out);
}

// A match also counts when the subject ends before a mismatch, so a search
// text cut by the subject's end still matches. An empty search text never
// matches (it would match everywhere without advancing): the subject comes
// back unchanged.
static void VM_Replace(bool nocase) {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(3, 3, "VM_strreplace");
  const char* search = VM_ParmString(0);
  const char* replace = VM_ParmString(1);
  const char* subject = VM_ParmString(2);
  size_t searchlength = strlen(search), replacelength = strlen(replace), subjectlength = strlen(subject);
  TextOut result(out);
  // Once the output is full nothing more can change it.
  for (size_t i = 0; i < subjectlength && result.used < VM_STRING_MAX;) {
    size_t j = 0;
    if (searchlength) {
      while (j < searchlength && i + j < subjectlength) {
        unsigned char x = static_cast<unsigned char>(subject[i + j]), y = static_cast<unsigned char>(search[j]);
        if (nocase ? VM_FoldAscii(x) != VM_FoldAscii(y) : x != y) break;
        j++;
      }
    }
    // i is below subjectlength, so the second test needs at least one matching byte. Searching
    // "foobar" for "bard" with replacement "X" reaches the end after "bar" and gives "fooX"; i
    // then moves past the end, which the loop condition allows for.
    if (searchlength && (j == searchlength || i + j == subjectlength)) {
      // The replacement goes only to the output, so a search text contained in it is not replaced
      // again.
      result.PutText(replace, replacelength);
      i += searchlength;
    } else {
      result.Put(subject[i]);
      i++;
    }
  }
  VM_ReturnString(out);
}

void VM_strreplace() { VM_Replace(false); }
void VM_strreplacenocase() { VM_Replace(true); }

void VM_hash() {
  static char text[TEXT_SIZE];
  VM_CheckParmCount(2, 8, "VM_hash");
  // The first argument picks the caseless checksum; the text to hash is joined from the second
  // argument on.
  bool caseless = VM_ParmInt(0) != 0;
  VM_JoinStringParms(1, text, sizeof(text));
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text);
  size_t length = strlen(text);
  VM_ReturnFloat(caseless ? Crc16_BlockNoCase(data, length) : Crc16_Block(data, length));
}

static bool VM_UriSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminator of its list, so a zero byte has to be excluded separately.
  return c && strchr("!'()*-._~", c) != nullptr;
}

void VM_uri_escape() {
  static char text[TEXT_SIZE], out[TEXT_SIZE];
  static const char hex[] = "0123456789ABCDEF";
  VM_CheckParmCount(1, 8, "VM_uri_escape");
  VM_JoinStringParms(0, text, sizeof(text));
  size_t used = 0;
  // At most three bytes per step, stopping at 16381: never over 16383.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && used < VM_STRING_MAX - 2; p++) {
    if (VM_UriSafe(*p)) {
      out[used++] = static_cast<char>(*p);
    } else {
      out[used++] = '%';
      // The pointer is to unsigned char, so the shift gives 0 to 15 for high bytes too. A space
      // (32) becomes %20, and a multibyte character is escaped byte by byte.
      out[used++] = hex[*p >> 4];
      out[used++] = hex[*p & 15];
    }
  }
  out[used] = 0;
  VM_ReturnString(out);
}

static int VM_HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The terminator lands here as well, which keeps VM_uri_unescape from reading beyond the end of
  // a text cut inside an escape.
  return -1;
}

void VM_uri_unescape() {
  static char text[TEXT_SIZE], out[TEXT_SIZE];
  VM_CheckParmCount(1, 8, "VM_uri_unescape");
  VM_JoinStringParms(0, text, sizeof(text));
  size_t used = 0;
  for (const char* p = text; *p;) {
    int high = p[0] == '%' ? VM_HexValue(p[1]) : -1;
    // The second digit is looked at only when the first was valid, so p[2] is never read past the
    // terminator.
    int low = high >= 0 ? VM_HexValue(p[2]) : -1;
    if (low >= 0) {
      // A decoded zero byte would end the result early, so it is dropped: "a%00b" gives "ab".
      if (high || low) out[used++] = static_cast<char>(high * 16 + low);
      p += 3;
    } else {
      // A percent sign without two hex digits is copied as it stands. No step writes more bytes
      // than it reads, so the output needs no limit check.
      out[used++] = *p++;
    }
  }
  out[used] = 0;
  VM_ReturnString(out);
}

void VM_chr() {
  char out[8] = {};
  VM_CheckParmCount(1, 1, "VM_chr");
  Utf8_EncodeChar(static_cast<uint32_t>(VM_ParmInt(0)), out, sizeof(out));
  VM_ReturnString(out);
}

// ---- alt-strings: parts in single quotes, a backslash escapes the next byte

void VM_altstr_count() {
  VM_CheckParmCount(1, 1, "VM_altstr_count");
  int quotes = 0;
  for (const char* p = VM_ParmString(0); *p; p++) {
    if (*p == '\\') {
      // A backslash as the last byte escapes nothing; stepping over it would carry p beyond the
      // terminator.
      if (!p[1]) break;
      p++;
    } else if (*p == '\'') {
      quotes++;
    }
  }
  // Two quotes make a part and the division drops an unclosed one: 'a' 'b without its last quote
  // has three and counts as 1.
  VM_ReturnFloat(quotes / 2);
}

void VM_altstr_prepare() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(1, 1, "VM_altstr_prepare");
  TextOut result(out);
  for (const char* p = VM_ParmString(0); *p; p++)
    if (*p == '\'' ? !result.PutPair('\\', '\'') : !result.Put(*p)) break;
  VM_ReturnString(out);
}

// The text after unescaped quote number count, or null when it has fewer.
static const char* VM_AltstrAfterQuote(const char* p, int64_t count) {
  for (int64_t passed = 0; passed < count; p++) {
    if (!*p) return nullptr;
    if (*p == '\\') {
      if (!p[1]) return nullptr;
      p++;
    } else if (*p == '\'') {
      passed++;
    }
  }
  return p;
}

// Copies text up to and including unescaped quote number count, keeping
// escape pairs as they are so the other parts stay intact; returns where
// copying stopped and whether that many quotes were found.
static const char* VM_AltstrCopyPrefix(TextOut* out, const char* p, int64_t count, bool* found) {
  // The count is 64 bits wide because callers pass twice a 32-bit part number plus one or two.
  int64_t passed = 0;
  while (*p && passed < count) {
    if (*p == '\\' && p[1]) {
      // When the output is full the copy stops with p still on a byte of the text. Callers can
      // tell this from reaching the end, where *p is 0.
      if (!out->PutPair(p[0], p[1])) break;
      p += 2;
      continue;
    }
    if (*p == '\'') passed++;
    if (!out->Put(*p)) break;
    p++;
  }
  *found = passed >= count;
  return p;
}

void VM_altstr_get() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(2, 2, "VM_altstr_get");
  // Stays 0 when the part number is negative or the text has no such part.
  prvm_current->globals[OFS_RETURN].i = 0;
  int64_t part = VM_ParmInt(1);
  if (part < 0) return;
  const char* p = VM_AltstrAfterQuote(VM_ParmString(0), 2 * part + 1);
  if (!p) return;
  TextOut result(out);
  for (; *p && *p != '\''; p++) {
    // The backslash is dropped and the byte after it copied, so an escaped quote belongs to the
    // part and does not end it.
    if (*p == '\\') {
      if (!p[1]) break;
      p++;
    }
    if (!result.Put(*p)) break;
  }
  VM_ReturnString(out);
}

void VM_altstr_set() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(3, 3, "VM_altstr_set");
  const char* s = VM_ParmString(0);
  int64_t part = VM_ParmInt(1);
  const char* value = VM_ParmString(2);
  TextOut result(out);
  if (part < 0) {
    // There is no such part: the text stays as it is.
    result.PutText(s, strlen(s));
    VM_ReturnString(out);
    return;
  }
  bool found;
  // Copies up to and including the opening quote of the part. For 'a' 'b' with part 1 and value x
  // that is 'a' ', then x follows, the old b is skipped, and the rest from the closing quote gives
  // 'a' 'x'.
  const char* p = VM_AltstrCopyPrefix(&result, s, 2 * part + 1, &found);
  result.PutText(value, strlen(value));
  if (found) {
    while (*p && *p != '\'') p += (*p == '\\' && p[1]) ? 2 : 1;
    result.PutText(p, strlen(p));
  }
  VM_ReturnString(out);
}

void VM_altstr_ins() {
  static char out[TEXT_SIZE];
  VM_CheckParmCount(3, 3, "VM_altstr_ins");
  const char* s = VM_ParmString(0);
  int64_t part = VM_ParmInt(1);
  const char* value = VM_ParmString(2);
  TextOut result(out);
  // Part -1 (or lower) inserts before the first part.
  int64_t quotes = part < -1 ? 0 : 2 * part + 2;
  bool found;
  const char* p = VM_AltstrCopyPrefix(&result, s, quotes, &found);
  // Inserts after the closing quote of the part, or at the end when the text has fewer parts. If
  // neither holds, copying stopped because the output was full, and nothing is added.
  if (found || !*p) {
    result.Put('\'');
    result.PutText(value, strlen(value));
    result.Put('\'');
    result.PutText(p, strlen(p));
  }
  VM_ReturnString(out);
}
