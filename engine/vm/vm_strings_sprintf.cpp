// The formatted-printing builtin: C's printf language over the parameter
// globals, with explicit argument numbers ("%2$s"), a choice between reading
// a word as a script float or as a raw integer ("h", "l"), vector
// conversions ("%v", "%V") and UTF-8-aware "%s" and "%c". Every conversion
// goes through the bounded formatter with the room left in the output.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "core/utf8.h"
#include "vm/prvm_local.h"
#include "vm/vm_strings.h"

namespace {

enum : int {
  FLAG_ALTERNATE = 1,
  FLAG_ZEROPAD = 2,
  FLAG_LEFT = 4,
  FLAG_SPACE = 8,
  FLAG_PLUS = 16,
  // Widths and precisions beyond the output give the same cut text; the
  // bound keeps them inside what printf accepts.
  FIELD_MAX = VM_STRING_MAX + 1,
};

struct Directive {
  int flags = 0;
  int64_t width = -1;
  int64_t precision = -1;
  int64_t argument = -1;
  bool isfloat = true;
};

}  // namespace

static bool VM_IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits as a non-negative number, saturated.
static int64_t VM_ReadNumber(const char** text) {
  int64_t value = 0;
  const char* p = *text;
  for (; VM_IsDigit(*p); p++)
    if (value < FIELD_MAX * 16) value = value * 10 + (*p - '0');
  *text = p;
  return value;
}

static bool VM_ArgumentValid(int64_t a) { return a >= 1 && a < prvm_current->argc && a < PRVM_MAX_PARMS; }
static const VmWord* VM_ArgumentWords(int64_t a) { return PRVM_G(PRVM_ParmOffset(static_cast<int>(a))); }
static float VM_ArgFloat(int64_t a) { return VM_ArgumentValid(a) ? VM_ArgumentWords(a)->f : 0.0f; }
static int32_t VM_ArgInt(int64_t a) { return VM_ArgumentValid(a) ? VM_ArgumentWords(a)->i : 0; }
static const char* VM_ArgString(int64_t a) { return VM_ArgumentValid(a) ? PRVM_GetString(VM_ArgumentWords(a)->i) : ""; }

static uint32_t VM_ArgUnsigned(int64_t a, bool isfloat) {
  if (!isfloat) return static_cast<uint32_t>(VM_ArgInt(a));
  float f = VM_ArgFloat(a);
  if (f != f) return 0;
  if (f >= 4294967295.0f) return 0xFFFFFFFFu;
  if (f >= 0) return static_cast<uint32_t>(f);
  return static_cast<uint32_t>(PRVM_TruncToInt(f));
}

static double VM_ArgNumber(int64_t a, bool isfloat) {
  return isfloat ? static_cast<double>(VM_ArgFloat(a)) : static_cast<double>(VM_ArgInt(a));
}

// Width or precision from an argument: "*" has already been read; "*N$"
// names the argument, a bare "*" takes the next one. False when digits are
// not followed by "$".
static bool VM_ReadStarArgument(const char** format, int* position, int64_t* value) {
  const char* p = *format;
  if (VM_IsDigit(*p)) {
    int64_t number = VM_ReadNumber(&p);
    if (*p != '$') return false;
    p++;
    *value = number <= 0 ? 0 : PRVM_TruncToInt(VM_ArgFloat(number));
  } else {
    *value = PRVM_TruncToInt(VM_ArgFloat((*position)++));
  }
  *format = p;
  return true;
}

// Parses one directive after its "%"; false when it is invalid.
static bool VM_ParseDirective(const char** format, int* position, Directive* d, char* letter) {
  const char* p = *format;
  bool flags = true, width = true;
  if (VM_IsDigit(*p)) {
    const char* digits = p;
    int64_t number = VM_ReadNumber(&p);
    if (*p == '$') {
      d->argument = number;
      p++;
    } else if (*digits == '0') {
      d->flags |= FLAG_ZEROPAD;
      if (number != 0) {
        d->width = number;
        flags = width = false;
      }
    } else {
      d->width = number;
      flags = width = false;
    }
  }
  if (flags) {
    // The flag bits follow the order of this text.
    static const char flagchars[] = "#0- +";
    for (const char* f; *p && (f = strchr(flagchars, *p)); p++) d->flags |= 1 << (f - flagchars);
  }
  if (width) {
    if (*p == '*') {
      p++;
      int64_t value;
      if (!VM_ReadStarArgument(&p, position, &value)) return false;
      if (value < 0) {
        d->flags |= FLAG_LEFT;
        value = -value;
      }
      d->width = value;
    } else if (VM_IsDigit(*p)) {
      d->width = VM_ReadNumber(&p);
    }
  }
  if (*p == '.') {
    p++;
    if (*p == '*') {
      p++;
      int64_t value;
      if (!VM_ReadStarArgument(&p, position, &value)) return false;
      d->precision = value < 0 ? -1 : value;
    } else if (VM_IsDigit(*p)) {
      d->precision = VM_ReadNumber(&p);
    } else {
      return false;
    }
  }
  for (;; p++) {
    if (*p == 'h')
      d->isfloat = true;
    else if (*p == 'l' || *p == 'L')
      d->isfloat = false;
    else if (*p != 'j' && *p != 't' && *p != 'z')
      break;
  }
  *letter = *p;
  if (*p) p++;
  *format = p;
  if (d->argument < 0) d->argument = (*position)++;
  if (d->width > FIELD_MAX) d->width = FIELD_MAX;
  if (d->precision > FIELD_MAX) d->precision = FIELD_MAX;
  return true;
}

// "%" and the flags in the order # 0 - space +, then the field letters.
static void VM_BuildFormat(char* out, const Directive& d, bool alternate, const char* tail) {
  char* o = out;
  *o++ = '%';
  if (alternate && (d.flags & FLAG_ALTERNATE)) *o++ = '#';
  if (d.flags & FLAG_ZEROPAD) *o++ = '0';
  if (d.flags & FLAG_LEFT) *o++ = '-';
  if (d.flags & FLAG_SPACE) *o++ = ' ';
  if (d.flags & FLAG_PLUS) *o++ = '+';
  strcpy(o, tail);
}

void VM_sprintf() {
  static char out[VM_STRING_MAX + 1];  // off the stack: builtins run inside nested program calls
  const size_t outsize = sizeof(out);
  size_t used = 0;
  out[0] = 0;
  const char* format = PRVM_G_STRING(OFS_PARM0);
  int position = 1;
  const char* p = format;
  // Output is written while two bytes are free; once full, later text and
  // directives are neither written nor checked.
  while (*p && used + 1 < outsize) {
    if (*p != '%') {
      out[used++] = *p++;
      continue;
    }
    if (p[1] == '%') {
      out[used++] = '%';
      p += 2;
      continue;
    }
    const char* start = p;
    p++;
    Directive d;
    char letter = 0;
    bool valid = VM_ParseDirective(&p, &position, &d, &letter);
    char* o = out + used;
    size_t room = outsize - used;
    int width = static_cast<int>(d.width < 0 ? 0 : d.width);
    int precision = static_cast<int>(d.precision);
    int roomprecision = d.precision < 0 ? static_cast<int>(room) : precision;
    bool left = (d.flags & FLAG_LEFT) != 0;
    char fmt[48];
    int written = -1;
    switch (valid ? letter : 0) {
      case 'd':
      case 'i': {
        int32_t value = d.isfloat ? PRVM_TruncToInt(VM_ArgFloat(d.argument)) : VM_ArgInt(d.argument);
        // An unset precision stays unset: a precision would turn the
        // zero-pad flag off ("%05d" pads with zeros).
        if (d.precision < 0) {
          VM_BuildFormat(fmt, d, true, letter == 'd' ? "*d" : "*i");
          written = Text_Snprintf(o, room, fmt, width, value);
        } else {
          VM_BuildFormat(fmt, d, true, letter == 'd' ? "*.*d" : "*.*i");
          written = Text_Snprintf(o, room, fmt, width, precision, value);
        }
        break;
      }
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        unsigned value = VM_ArgUnsigned(d.argument, d.isfloat);
        char tail[5] = {'*', '.', '*', letter, 0};
        if (d.precision < 0) {
          tail[1] = letter;
          tail[2] = 0;
          VM_BuildFormat(fmt, d, true, tail);
          written = Text_Snprintf(o, room, fmt, width, value);
        } else {
          VM_BuildFormat(fmt, d, true, tail);
          written = Text_Snprintf(o, room, fmt, width, precision, value);
        }
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        char tail[5] = {'*', '.', '*', letter, 0};
        VM_BuildFormat(fmt, d, true, tail);
        written =
            Text_Snprintf(o, room, fmt, width, d.precision < 0 ? 6 : precision, VM_ArgNumber(d.argument, d.isfloat));
        break;
      }
      case 'v':
      case 'V': {
        char one[16];
        const char tail[5] = {'*', '.', '*', letter == 'v' ? 'g' : 'G', 0};
        VM_BuildFormat(one, d, true, tail);
        Text_Snprintf(fmt, sizeof(fmt), "%s %s %s", one, one, one);
        double v[3] = {0, 0, 0};
        if (VM_ArgumentValid(d.argument)) {
          const VmWord* words = VM_ArgumentWords(d.argument);
          for (int k = 0; k < 3; k++) v[k] = d.isfloat ? words[k].f : words[k].i;
        }
        int p6 = d.precision < 0 ? 6 : precision;
        written = Text_Snprintf(o, room, fmt, width, p6, v[0], width, p6, v[1], width, p6, v[2]);
        break;
      }
      case 'c': {
        unsigned value = VM_ArgUnsigned(d.argument, d.isfloat);
        if (d.flags & FLAG_ALTERNATE) {
          VM_BuildFormat(fmt, d, false, "*c");
          written = Text_Snprintf(o, room, fmt, width, static_cast<int>(static_cast<unsigned char>(value)));
        } else {
          char character[8] = {};
          Utf8_EncodeChar(value, character, sizeof(character));
          Utf8_PadString(o, room, character, left, width, roomprecision);
          written = static_cast<int>(strlen(o));
        }
        break;
      }
      case 's': {
        const char* text = VM_ArgString(d.argument);
        if (d.flags & FLAG_ALTERNATE) {
          VM_BuildFormat(fmt, d, false, "*.*s");
          written = Text_Snprintf(o, room, fmt, width, roomprecision, text);
        } else {
          Utf8_PadString(o, room, text, left, width, roomprecision);
          written = static_cast<int>(strlen(o));
        }
        break;
      }
      default:
        VM_ReportWarning("VM_sprintf: invalid directive in %s: %s\n", PRVM_Name(), start);
        out[used] = 0;
        prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(out);
        return;
    }
    // A conversion that did not fit keeps what fitted and fills the output.
    if (written < 0)
      used = outsize - 1;
    else
      used += static_cast<size_t>(written);
    if (used > outsize - 1) used = outsize - 1;
  }
  out[used] = 0;
  prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(out);
}
