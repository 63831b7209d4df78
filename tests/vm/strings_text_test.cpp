// The string builtins: a table of cases checked against a model written in
// Python (urllib's quote for URI escaping), UTF-8 lengths and substrings
// against Python's character counts, malformed UTF-8, the alt-strings of the
// menu, the working-buffer limit on long inputs, and the count message.
#include <string>
#include <vector>

#include "core/console.h"
#include "core/python_oracle.h"
#include "vm/strings_support.h"

namespace {

// Each test starts with an empty program, no temporary strings, no recorded errors and UTF-8 off.
// Tests that switch UTF-8 on rely on TearDown to switch it off again.
class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StrTest_Begin()) << vmtest_errors;
    StrTest_SetUtf8(false);
  }
  void TearDown() override { StrTest_SetUtf8(false); }
  ScratchDir dir_{"vm_strings_text"};
};

// The Python side looks the function up by this name among its globals, so the spelling has to
// match a function in kModel.
struct ModelCase {
  const char* name;  // the Python model's function
  VmBuiltin builtin;
  std::vector<StrArg> args;
};

std::string Hex(const std::string& bytes) {
  return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// One line per case (handed to Python in the script): the function name and its arguments, strings as
// s:<hex>, numbers as n:<value>.
std::string ModelLine(const ModelCase& c) {
  std::string line = c.name;
  for (const StrArg& a : c.args) {
    line += ' ';
    // Anything that is not a string is written from v[0], so a raw word would be sent as 0 and a
    // vector would lose two components. Model cases must use strings and plain numbers.
    if (a.kind == StrArg::String) {
      line += "s:" + Hex(a.text);
    } else {
      char number[32];
      // Nine significant digits identify a float exactly. The model then truncates toward zero, so
      // a length of 2.9 is used as 2.
      snprintf(number, sizeof(number), "n:%.9g", a.v[0]);
      line += number;
    }
  }
  return line;
}

// Each function follows the behaviour a program author reads in the
// builtin's description, written independently of the engine's code.
const char kModel[] = R"PY(
import sys, re, urllib.parse
LIMIT = 16383

def substring(s, start, length):
    n = len(s)
    if start < 0:
        start = min(max(start + n, 0), n)
    if length < 0:
        length += n - start + 1
    if start > n:
        return b''
    part = s[start:] if length < 0 else s[start:start + length]
    return part[:LIMIT]

def replace_model(search, rep, subject, fold):
    f = (lambda b: b.lower()) if fold else (lambda b: b)
    out, i, S, T = b'', 0, len(search), len(subject)
    while i < T:
        window = subject[i:i + S]
        if S and f(window) == f(search[:len(window)]):
            out += rep
            i += S
        else:
            out += subject[i:i + 1]
            i += 1
    return out[:LIMIT]

def strreplace(a, b, c): return replace_model(a, b, c, False)
def strreplacenocase(a, b, c): return replace_model(a, b, c, True)

def strstrofs(s, sub, offset=0):
    if offset < 0 or offset > len(s):
        offset = len(s)
    return str(s.find(sub, offset)).encode()

def strpad(pad, *parts):
    s = b''.join(parts)
    return (s.ljust(pad) if pad > 0 else s.rjust(-pad))[:LIMIT]

DIGITS = {1: 48, 2: 176, 3: 18, 4: 146}
def strconv(c, a, d, *parts):
    s = b''.join(parts)
    out = bytearray()
    for i, b in enumerate(s):
        digit = [base for base in (48, 176, 146, 18) if base <= b <= base + 9]
        letter = [base for base in (97, 65, 225, 193) if base <= b <= base + 25]
        if digit:
            b = DIGITS.get(d, digit[0]) + b - digit[0]
        elif letter:
            base = letter[0]
            upper = {1: False, 2: True}.get(c, base in (65, 193))
            high = {1: False, 2: True, 5: i % 2 == 0, 6: i % 2 == 1}.get(a, base >= 128)
            b = (65 if upper else 97) + (b - base) + (128 if high else 0)
        elif b % 128 >= 16:
            b = {1: b & 0x7f, 2: b | 0x80}.get(a, b)
        out.append(b)
    return bytes(out)

def uri_escape(*parts):
    return urllib.parse.quote(b''.join(parts), safe="!'()*-._~").encode()

def uri_unescape(*parts):
    return re.sub(rb'%([0-9A-Fa-f]{2})', lambda m: bytes([int(m.group(1), 16)]) if int(m.group(1), 16) else b'',
                  b''.join(parts))

def value(word):
    kind, text = word.split(':', 1)
    return bytes.fromhex(text) if kind == 's' else int(float(text))

for line in CASES.split('\n'):
    if not line:
        continue
    words = line.split(' ')
    print(globals()[words[0]](*[value(w) for w in words[1:]]).hex() or '-')
)PY";

// Line feeds as \n, for a one-line Python literal (the lines hold no quotes).
std::string Escaped(const std::string& text) {
  // A raw line feed would end the Python literal early; written as an escape, it becomes a line
  // feed again when Python reads the literal.
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Each case is run twice, by the Python model and by the builtin, and the two results are compared
// as hex. One Python process handles all cases, and its output is matched to them by position.
TEST_F(StringsTest, AgreesWithTheModel) {
  const std::string hello = "hello";
  // These bytes are not valid UTF-8. With UTF-8 off, substring has to count them one by one, so
  // start 1 and length 2 give 0xe9 0xff.
  const std::string high = "\x80\xe9\xff x";
  // A negative start counts from the end, and a length of -1 reaches the end: "hello" from 2 with
  // -2 has length -2 + 5 - 2 + 1 = 2, giving "ll". In the replace cases a match cut off by the end
  // of the subject still counts, so "cd" to "X" turns "abc" into "abX". An empty search text
  // changes nothing. For strstrofs, an offset outside the text is moved to its end.
  const std::vector<ModelCase> cases = {
      {"substring", VM_substring, {hello, -3.0, 2.0}},
      {"substring", VM_substring, {hello, 1.0, -1.0}},
      {"substring", VM_substring, {hello, 9.0, 2.0}},
      {"substring", VM_substring, {hello, -1.0, 1.0}},
      {"substring", VM_substring, {hello, -9.0, 3.0}},
      {"substring", VM_substring, {hello, 2.0, -2.0}},
      {"substring", VM_substring, {hello, 0.0, -9.0}},
      {"substring", VM_substring, {hello, 5.0, 1.0}},
      {"substring", VM_substring, {hello, 1.9, 2.9}},
      {"substring", VM_substring, {hello, -2.5, 9.0}},
      {"substring", VM_substring, {high, 1.0, 2.0}},
      {"strreplace", VM_strreplace, {"cd", "X", "abc"}},
      {"strreplace", VM_strreplace, {"b", "", "abcb"}},
      {"strreplace", VM_strreplace, {"ab", "[ab]", "abababa"}},
      {"strreplace", VM_strreplace, {"aa", "b", "aaaaa"}},
      {"strreplace", VM_strreplace, {"xyz", "Q", "axyzbxy"}},
      {"strreplace", VM_strreplace, {"long search", "Q", "lo"}},
      {"strreplace", VM_strreplace, {"AB", "x", "abAB"}},
      {"strreplace", VM_strreplace, {"", "X", "abc"}},
      {"strreplace", VM_strreplace, {"a", Repeat("b", 100), Repeat("a", 200)}},
      {"strreplacenocase", VM_strreplacenocase, {"AB", "x", "abAbaB"}},
      {"strreplacenocase", VM_strreplacenocase, {"\xc9", "x", "\xe9\xc9"}},
      {"strstrofs", VM_strstrofs, {"abcabc", "c", 3.0}},
      {"strstrofs", VM_strstrofs, {"abc", "c", 10.0}},
      {"strstrofs", VM_strstrofs, {"abc", "", 10.0}},
      {"strstrofs", VM_strstrofs, {"abcabc", "bc"}},
      {"strstrofs", VM_strstrofs, {"abcabc", "a", -1.0}},
      {"strstrofs", VM_strstrofs, {"abc", "", 1.0}},
      {"strstrofs", VM_strstrofs, {"abc", "x"}},
      {"strpad", VM_strpad, {5.0, "ab"}},
      {"strpad", VM_strpad, {-5.0, "ab"}},
      {"strpad", VM_strpad, {2.0, "abcd"}},
      {"strpad", VM_strpad, {-3.0, "abc"}},
      {"strpad", VM_strpad, {0.0, "ab"}},
      {"strconv", VM_strconv, {2.0, 0.0, 0.0, "abc"}},
      {"strconv", VM_strconv, {0.0, 5.0, 0.0, "aaaa"}},
      {"strconv", VM_strconv, {1.0, 6.0, 3.0, "AbC 09!\x80\x8f\x90\xb0\xe1\xda~"}},
      {"strconv", VM_strconv, {0.0, 1.0, 2.0, "\xe1\xc1\xb3\x93\x15\xa0\xff"}},
      {"strconv", VM_strconv, {2.0, 2.0, 4.0, "z9 ", "Zq", "\x01\x11"}},
      {"strconv", VM_strconv, {7.0, 7.0, 7.0, "aZ0\xb5\x95\x15"}},
      {"uri_escape", VM_uri_escape, {"a b/c"}},
      {"uri_escape", VM_uri_escape, {"AZaz09!'()*-._~"}},
      {"uri_escape", VM_uri_escape, {"\"#$%&+,:;<=>?@[\\]^`{|}\x7f"}},
      {"uri_escape", VM_uri_escape, {"\x01\x80\xc3\xa9\xff", "x y"}},
      {"uri_unescape", VM_uri_unescape, {"%41%00%4"}},
      {"uri_unescape", VM_uri_unescape, {"%zz%4g%%41%e9%C3%A9"}},
      {"uri_unescape", VM_uri_unescape, {"100%", "%2", "0"}},
      {"uri_unescape", VM_uri_unescape, {"a%20b%2Fc%2f"}},
  };
  std::string input;
  for (const ModelCase& c : cases) input += ModelLine(c) + "\n";
  bool ok;
  // CASES has to be defined ahead of the model, whose last loop reads it as the script runs. That
  // loop skips the empty piece after the final line feed.
  std::string script = "CASES = '" + Escaped(input) + "'\n" + kModel;
  std::vector<std::string> expected = SplitLines(RunPython(script, &ok));
  ASSERT_TRUE(ok);
  // The builtin results are compared by index, so one missing output line would shift the later
  // expectations.
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(ModelLine(cases[i]));
    StrTest_CallList(cases[i].builtin, cases[i].args);
    std::string got =
        cases[i].builtin == VM_strstrofs ? std::to_string(static_cast<int>(StrTest_Float())) : StrTest_String();
    // An empty result is written as "-" on both sides, so it never becomes an empty output line.
    EXPECT_EQ(got.empty() ? "-" : Hex(got), expected[i]);
  }
  EXPECT_EQ(vmtest_errors, "");
}

// Character counts and substrings in UTF-8 mode follow Python's str.
TEST_F(StringsTest, Utf8LengthsAndSubstringsMatchPython) {
  StrTest_SetUtf8(true);
  const char* texts[] = {"a\xc3\xa9 b", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                         "a\xf0\x9f\x98\x80"
                         "b\xe2\x82\xac",
                         "plain", ""};
  // These two lists repeat the loops in the Python script below. Values and order must stay the
  // same in both places, or results are compared with the wrong lines.
  const int starts[] = {0, 1, 2, -1, -3, 7};
  const int lengths[] = {1, 2, -1, -2, 10};
  std::string script = "texts = [";
  // decode() turns the bytes into a Python str, so len and slicing there count characters and not
  // bytes.
  for (const char* t : texts) script += "bytes.fromhex('" + Hex(t) + "').decode(),";
  // Each text yields one line with its length, then 6 x 5 = 30 substring lines. For a
  // three-character text, start 1 and length -2 give -2 + 3 - 1 + 1 = 1, the middle character.
  script += R"PY(]
for s in texts:
    n = len(s)
    print(n)
    for start in (0, 1, 2, -1, -3, 7):
        for length in (1, 2, -1, -2, 10):
            st = min(max(start + n, 0), n) if start < 0 else start
            ln = length + n - st + 1 if length < 0 else length
            part = '' if st > n else (s[st:] if ln < 0 else s[st:st + ln])
            print(part.encode().hex() or '-')
)PY";
  bool ok;
  std::vector<std::string> expected = SplitLines(RunPython(script, &ok));
  ASSERT_TRUE(ok);
  // Walks the expected lines in the order the script printed them and moves on once per
  // comparison. The bounds checks end the test if the output is too short.
  size_t line = 0;
  for (const char* t : texts) {
    SCOPED_TRACE(Hex(t));
    ASSERT_LT(line, expected.size());
    EXPECT_EQ(std::to_string(static_cast<int>(StrTest_CallFloat(VM_strlen, {t}))), expected[line++]);
    for (int start : starts) {
      for (int length : lengths) {
        SCOPED_TRACE(std::to_string(start) + " " + std::to_string(length));
        std::string got =
            Hex(StrTest_CallString(VM_substring, {t, static_cast<double>(start), static_cast<double>(length)}));
        ASSERT_LT(line, expected.size());
        EXPECT_EQ(got.empty() ? "-" : got, expected[line++]);
      }
    }
  }
}

TEST_F(StringsTest, MalformedUtf8) {
  StrTest_SetUtf8(true);
  // The literals are split after a hex escape because a following A, C or "abc" would otherwise be
  // read as more hex digits. Bad bytes add nothing to the length, but they differ in what they
  // take with them: the seven 0x80 bytes leave "abc" counted as 3, while the 0xf5 run is expected
  // to give 0 for the whole text.
  struct {
    const char* text;
    float length;
  } lengths[] = {
      {"\xc0\x80"
       "A",
       1},  // overlong pair skipped
      {"\xe2\x82"
       "A",
       1},                      // cut three-byte sequence
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xf5\xf5\xf5\xf5\xf5\xf5\xf5"
       "abc",
       0},
      {"\x80\x80\x80\x80\x80\x80\x80"
       "abc",
       3},
  };
  for (const auto& c : lengths) EXPECT_EQ(StrTest_CallFloat(VM_strlen, {c.text}), c.length) << Hex(c.text);
  // Character positions skip the bad bytes; what comes back is the text's own.
  EXPECT_EQ(StrTest_CallString(VM_substring, {"\xc0\x80"
                                              "AB\xe2\x82"
                                              "C",
                                              1.0, 5.0}),
            "B\xe2\x82"
            "C");
  // The index counts characters, so 1 is the second character although it starts at byte 2. An
  // index past the end gives 0.
  EXPECT_EQ(StrTest_CallFloat(VM_str2chr, {"\xc3\xa9\xe2\x82\xac", 1.0}), 0x20AC);
  EXPECT_EQ(StrTest_CallFloat(VM_str2chr, {"\xc3\xa9", 5.0}), 0);
  // Both the offset and the result are in characters: the search starts at the second accented
  // letter and finds "x" at 3, which is byte 5.
  EXPECT_EQ(StrTest_CallFloat(VM_strstrofs, {"\xc3\xa9x\xc3\xa9x", "x", 2.0}), 3);
  // 0x110000 lies above the last Unicode code point and adds nothing, while the characters around
  // it are kept.
  EXPECT_EQ(StrTest_CallString(VM_chr2str, {228.0, 0x20AC, 0x110000, 65.0}),
            "\xc3\xa4\xe2\x82\xac"
            "A");
  EXPECT_EQ(StrTest_CallString(VM_chr, {0x1F600}), "\xf0\x9f\x98\x80");
  // The colour code "^1" has no length and "^^" counts as one visible caret, so the accented
  // letter, the caret and "x" make 3.
  EXPECT_EQ(StrTest_CallFloat(VM_strlennocol, {"^1\xc3\xa9^^x"}), 3);
  StrTest_SetUtf8(false);
  EXPECT_EQ(StrTest_CallFloat(VM_strlen, {"\xc3\xa9"}), 2);
  EXPECT_EQ(StrTest_CallFloat(VM_str2chr, {"a\xe9", 1.0}), 233);
  // With UTF-8 off each number gives a single byte: 228 is written as it is, and 0xE041 comes out
  // as 0x41, the letter A.
  EXPECT_EQ(StrTest_CallString(VM_chr2str, {228.0, 0xE041, 66.0}),
            "\xe4"
            "AB");
  EXPECT_EQ(StrTest_CallString(VM_chr2str, {}), "");
}

TEST_F(StringsTest, SimpleMembers) {
  EXPECT_EQ(StrTest_CallString(VM_strcat, {"a", "bc", "", "d"}), "abcd");
  // The leading quote is skipped before the three components are read.
  StrTest_Call(VM_stov, {"'1 2.5 -3'"});
  EXPECT_EQ(PRVM_G(OFS_RETURN)[0].f, 1.0f);
  EXPECT_EQ(PRVM_G(OFS_RETURN)[1].f, 2.5f);
  EXPECT_EQ(PRVM_G(OFS_RETURN)[2].f, -3.0f);

  StrTest_Call(VM_strzone, {"kept"});
  int32_t zone = StrTest_Handle();
  // Handles from strzone carry this bit.
  EXPECT_EQ(zone & PRVM_KNOWNSTRING_BASE, PRVM_KNOWNSTRING_BASE);
  // Dropping all temporaries shows that the zoned text does not depend on the temporary string it
  // was made from.
  StrTest_ResetTemps();
  EXPECT_STREQ(PRVM_GetString(zone), "kept");
  StrTest_Call(VM_strunzone, {StrArg::Word(zone)});
  EXPECT_EQ(vmtest_errors, "");
  StrTest_Call(VM_strunzone, {StrArg::Word(zone)});
  EXPECT_NE(vmtest_errors, "");  // the second free is reported by the string layer
  // The error was provoked on purpose and has to be cleared, because the test ends by expecting
  // none.
  vmtest_errors.clear();

  // Arguments after the key are joined to form the value, so "2" and "3" store "23". With no
  // value, as on the next line, the key is removed.
  EXPECT_EQ(StrTest_CallString(VM_infoadd, {"\\a\\1", "b", "2", "3"}), "\\a\\1\\b\\23");
  EXPECT_EQ(StrTest_CallString(VM_infoadd, {"\\a\\1\\b\\2", "a"}), "\\b\\2");
  EXPECT_EQ(StrTest_CallString(VM_infoget, {"\\name\\Player\\team\\red", "team"}), "red");
  EXPECT_EQ(StrTest_CallString(VM_infoget, {"\\name\\Player", "missing"}), "");

  EXPECT_LT(StrTest_CallFloat(VM_strncmp, {"abc", "abd"}), 0);
  // The optional third argument limits the comparison to that many bytes, so the difference at the
  // third letter is not seen.
  EXPECT_EQ(StrTest_CallFloat(VM_strncmp, {"abc", "abd", 2.0}), 0);
  EXPECT_GT(StrTest_CallFloat(VM_strncmp, {"\xe9", "a"}), 0);  // bytes compare unsigned
  EXPECT_EQ(StrTest_CallFloat(VM_strncasecmp, {"HeLLo", "hello"}), 0);
  EXPECT_EQ(StrTest_CallFloat(VM_strncasecmp, {"ABx", "aby", 2.0}), 0);
  EXPECT_NE(StrTest_CallFloat(VM_strncasecmp, {"\xc9", "\xe9"}), 0);  // only A to Z fold
  // A negative limit behaves as if no limit had been given.
  EXPECT_EQ(StrTest_CallFloat(VM_strncmp, {"abc", "abd", -1.0}), StrTest_CallFloat(VM_strncmp, {"abc", "abd"}));

  // The visible characters are a, the space, b, one caret for "^^" and c. On the next line "^x1F2"
  // is a single colour code, leaving "hi".
  EXPECT_EQ(StrTest_CallFloat(VM_strlennocol, {"^1a b^^c"}), 5);
  EXPECT_EQ(StrTest_CallFloat(VM_strlennocol, {"^x1F2hi"}), 2);
  // Both colour codes go, "^^" stays doubled, and the lone caret at the end is doubled too, so it
  // cannot start a colour code when more text is appended.
  EXPECT_EQ(StrTest_CallString(VM_strdecolorize, {"^1a^x123b^^c^"}), "ab^^c^^");
  EXPECT_EQ(StrTest_CallString(VM_strtolower, {"MiXeD \xc9"}), "mixed \xc9");
  EXPECT_EQ(StrTest_CallString(VM_strtoupper, {"MiXeD \xe9"}), "MIXED \xe9");

  // An empty text leaves the hash at its starting value, 0xFFFF.
  EXPECT_EQ(StrTest_CallFloat(VM_hash, {0.0, ""}), 65535);
  // A nonzero first argument makes the hash ignore case; with 0 the same two words have to differ.
  EXPECT_EQ(StrTest_CallFloat(VM_hash, {1.0, "ABC"}), StrTest_CallFloat(VM_hash, {0.0, "abc"}));
  EXPECT_NE(StrTest_CallFloat(VM_hash, {0.0, "ABC"}), StrTest_CallFloat(VM_hash, {0.0, "abc"}));
  // Text split over several arguments hashes like the joined text.
  EXPECT_EQ(StrTest_CallFloat(VM_hash, {0.0, "12", "3"}), StrTest_CallFloat(VM_hash, {0.0, "123"}));
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(StringsTest, AltStrings) {
  // As text this is 'a' 'b\'c': two quoted parts, the second holding an escaped quote that must
  // not end it.
  const std::string two = "'a' 'b\\'c'";
  EXPECT_EQ(StrTest_CallFloat(VM_altstr_count, {two}), 2);
  // A part without its closing quote is not counted. On the next line a backslash as the last byte
  // must not make the scan run past the end.
  EXPECT_EQ(StrTest_CallFloat(VM_altstr_count, {"'a' 'b"}), 1);
  EXPECT_EQ(StrTest_CallFloat(VM_altstr_count, {"'a'\\"}), 1);
  // Reading a part removes the escaping, so the result holds a plain quote.
  EXPECT_EQ(StrTest_CallString(VM_altstr_get, {two, 1.0}), "b'c");
  EXPECT_EQ(StrTest_CallString(VM_altstr_get, {two, 0.0}), "a");
  StrTest_Call(VM_altstr_get, {two, 2.0});
  // An index past the last part or below zero returns handle 0. The call helper fills the return
  // global with another value first, so this shows the builtin stored it.
  EXPECT_EQ(StrTest_Handle(), 0);
  StrTest_Call(VM_altstr_get, {two, -1.0});
  EXPECT_EQ(StrTest_Handle(), 0);
  EXPECT_EQ(StrTest_CallString(VM_altstr_prepare, {"it's 'x'"}), "it\\'s \\'x\\'");

  EXPECT_EQ(StrTest_CallString(VM_altstr_set, {"'a' 'b' 'c'", 1.0, "X"}), "'a' 'X' 'c'");
  // The replaced part ends at its real closing quote; the escaped one inside it must not leave "q"
  // behind.
  EXPECT_EQ(StrTest_CallString(VM_altstr_set, {"'a' 'b\\'q' 'c'", 1.0, "X"}), "'a' 'X' 'c'");
  // With an index past the last part, the new text is added at the end without quotes.
  EXPECT_EQ(StrTest_CallString(VM_altstr_set, {"'a'", 3.0, "X"}), "'a'X");
  // The new part goes directly after the part with the given index. An index past the end adds it
  // after the last part, and -1 puts it before the first.
  EXPECT_EQ(StrTest_CallString(VM_altstr_ins, {"'a' 'c'", 0.0, "b"}), "'a''b' 'c'");
  EXPECT_EQ(StrTest_CallString(VM_altstr_ins, {"'a'", 5.0, "z"}), "'a''z'");
  EXPECT_EQ(StrTest_CallString(VM_altstr_ins, {"'a'", -1.0, "z"}), "'z''a'");
  // Escaped quotes in the parts before the changed one stay escaped, so
  // every other part reads back unchanged.
  const std::string escaped = "'it\\'s' 'old' 'end'";
  std::string set = StrTest_CallString(VM_altstr_set, {escaped, 1.0, "new"});
  EXPECT_EQ(set, "'it\\'s' 'new' 'end'");
  std::string inserted = StrTest_CallString(VM_altstr_ins, {escaped, 0.0, "mid"});
  // Inserting after part 0 moves the later parts up by one, so "mid" is part 1 and "end" goes from
  // 2 to 3.
  EXPECT_EQ(StrTest_CallFloat(VM_altstr_count, {inserted}), 4);
  EXPECT_EQ(StrTest_CallString(VM_altstr_get, {inserted, 0.0}), "it's");
  EXPECT_EQ(StrTest_CallString(VM_altstr_get, {inserted, 1.0}), "mid");
  EXPECT_EQ(StrTest_CallString(VM_altstr_get, {inserted, 3.0}), "end");
}

// Results stay within 16383 bytes whatever the input length, and nothing
// reads or writes past a buffer (the sanitizer build checks that).
TEST_F(StringsTest, LongInputsAreCut) {
  const std::string big(40000, 'A');
  const std::string quotes(20000, '\'');
  // The size checks here use the engine's own constant, while the exact escape check below spells
  // out 16383.
  const size_t limit = VM_STRING_MAX;
  // full is true unless a case sets it otherwise. The two exceptions are infoadd, which is held to
  // the upper bound alone, and chr2str, whose eight letters come nowhere near the limit.
  struct Case {
    const char* what;
    VmBuiltin builtin;
    std::vector<StrArg> args;
    bool full = true;  // the result fills the buffer
  } cases[] = {
      {"strcat", VM_strcat, {big, big}},
      {"substring", VM_substring, {big, 10.0, -1.0}},
      {"strtolower", VM_strtolower, {big}},
      {"strtoupper", VM_strtoupper, {big}},
      {"strdecolorize", VM_strdecolorize, {std::string(30000, '^')}},
      {"strreplace", VM_strreplace, {"A", "xyz", big}},
      {"strpad", VM_strpad, {1e9, "ab"}},
      {"strpad negative", VM_strpad, {-1e9, "ab"}},
      {"strconv", VM_strconv, {2.0, 2.0, 1.0, big}},
      {"uri_escape", VM_uri_escape, {std::string(20000, ' ')}},
      {"uri_unescape", VM_uri_unescape, {big}},
      {"infoadd", VM_infoadd, {"\\k\\" + big, "k", "v"}, false},
      {"infoget", VM_infoget, {"\\k\\" + big, "k"}},
      {"chr2str", VM_chr2str, {65.0, 66.0, 67.0, 68.0, 69.0, 70.0, 71.0, 72.0}, false},
      {"altstr_prepare", VM_altstr_prepare, {quotes}},
      {"altstr_set", VM_altstr_set, {"'a' '" + big + "'", 0.0, big}},
      {"altstr_ins", VM_altstr_ins, {quotes, 2.0, big}},
      {"altstr_get", VM_altstr_get, {"'" + big + "'", 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StrTest_CallList(c.builtin, c.args);
    std::string out = StrTest_String();
    EXPECT_LE(out.size(), limit);
    if (c.full) {
      // Two bytes of slack allow for output that grows in units: a three-byte escape that no
      // longer fits leaves up to two bytes unused, and a two-byte one leaves up to one.
      EXPECT_GE(out.size(), limit - 2);
    }
  }
  // Escapes are never split: the escaped text ends in a whole "%20".
  std::string escaped = StrTest_CallString(VM_uri_escape, {std::string(20000, ' ')});
  // 16383 is 3 x 5461, so whole "%20" groups fill the limit exactly.
  EXPECT_EQ(escaped.size(), 16383u);
  EXPECT_EQ(escaped.substr(escaped.size() - 3), "%20");
  std::string prepared = StrTest_CallString(VM_altstr_prepare, {quotes});
  // Each quote becomes two bytes, a backslash and the quote, so an odd size would mean the last
  // pair had been cut in half.
  EXPECT_EQ(prepared.size() % 2, 0u);
  StrTest_SetUtf8(true);
  std::string wide;
  for (int i = 0; i < 9000; i++) wide += "\xc3\xa9";
  // Measuring a text is not bound by the result limit: all 9000 characters in 18000 bytes are
  // counted.
  EXPECT_EQ(StrTest_CallFloat(VM_strlen, {wide}), 9000);
  EXPECT_LE(StrTest_CallString(VM_substring, {wide, 1.0, 9000.0}).size(), limit);
  EXPECT_EQ(vmtest_errors, "");
}

// The builtins called here report a wrong argument count and still return a result. The expected
// messages are compared whole, so the recorded errors are cleared between the calls.
TEST_F(StringsTest, WrongCountIsReportedAndTheBuiltinStillRuns) {
  EXPECT_EQ(StrTest_CallFloat(VM_strlen, {"abc", "x"}), 3);
  EXPECT_EQ(vmtest_errors, "VM_strlen wrong parameter count 2 (1 expected ) !\n");
  vmtest_errors.clear();
  EXPECT_EQ(StrTest_CallString(VM_strreplacenocase, {"a", "b"}), "");
  // The message names VM_strreplace although the call went through VM_strreplacenocase. With the
  // subject argument missing, the result is empty.
  EXPECT_EQ(vmtest_errors, "VM_strreplace wrong parameter count 2 (3 expected ) !\n");
  vmtest_errors.clear();
  // With no arguments the result must be an empty string; the marker value the call helper puts
  // into the return global has to be overwritten.
  StrTest_Call(VM_strcat, {});
  EXPECT_EQ(vmtest_errors, "VM_strcat wrong parameter count 0 (1 to 8 expected ) !\n");
  EXPECT_EQ(StrTest_String(), "");
}

}  // namespace
