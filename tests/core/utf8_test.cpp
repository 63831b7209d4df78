// UTF-8 helpers: counts and offsets against Python's own character handling
// on generated valid text, the skipping rules on malformed bytes, encoding,
// colour-code lengths, padding, and the byte mode of utf8_enable 0.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/python_oracle.h"
#include "support/engine_harness.h"

namespace {

// Switches utf8_enable for the tests whose results depend on it, starting the core each time but
// registering the variable only once per process. The valid-text tests take generated texts, code
// points and byte offsets from PythonSamples, or padded strings from a second Python script, and
// so compare the helpers with an independent implementation. Malformed input, buffer limits and
// colour codes use fixed byte strings with hand-worked results. The last test turns the variable
// off and checks that offsets and lengths then count plain bytes. Tests must set the mode
// themselves, since the value stays from one to the next.
void SetUtf8(bool on) {
  static bool registered = false;
  NfTest_StartCore();
  if (!registered) {
    Utf8_Init();
    registered = true;
  }
  Cvar_SetQuick(&utf8_enable, on ? "1" : "0");
  // A failed ASSERT leaves only this helper; the calling test records the failure and goes on. The
  // macro also requires a function that returns void.
  ASSERT_EQ(utf8_enable.integer, on ? 1 : 0);
}

TEST(Utf8Switch, RegisteredSavedAndOffByDefault) {
  SetUtf8(false);
  Cvar* v = Cvar_Lookup("utf8_enable");
  // The lookup by name must give the very same object, so that a change from the console is what
  // the helpers read.
  ASSERT_EQ(v, &utf8_enable);
  // The default stays "0" whatever value is currently set.
  EXPECT_STREQ(v->defstring, "0");
  EXPECT_TRUE(v->flags & CVAR_SAVE);
  EXPECT_STREQ(v->description, "Enable UTF-8 support. For compatibility, this is disabled by default in most games.");
  // Read at every call, not cached.
  EXPECT_EQ(Utf8_Length("\xC3\xA9"), 2u);
  SetUtf8(true);
  EXPECT_EQ(Utf8_Length("\xC3\xA9"), 1u);
  SetUtf8(false);
  EXPECT_EQ(Utf8_Length("\xC3\xA9"), 2u);
}

// One generated text: its bytes and, per character, the code point and the
// number of bytes Python encodes it in.
struct Sample {
  std::string bytes;
  std::vector<uint32_t> codepoints;
  // One entry longer than codepoints, so offsets[i + 1] - offsets[i] is the byte length of
  // character i even for the last one. An 'a' followed by a two-byte character gives 0, 1, 3.
  std::vector<size_t> offsets;  // byte offset of each character, then the total
};

// The seed is fixed, so each run sees the same texts. The pools leave out surrogates, which Python
// refuses to encode, 0x10FFFF, which the decoder refuses, and zero, which would end a C string.
std::vector<Sample> PythonSamples() {
  bool ok;
  // The script prints one line per text: the bytes in hex, the number of characters, then a
  // "codepoint,length" pair for each character. An empty text prints '-' so that the first word is
  // never missing.
  std::string out = RunPython(R"PY(
import random
rng = random.Random(1144)
pools = [(0x20, 0x7e), (0x80, 0x7ff), (0x800, 0xd7ff), (0xe000, 0xfffd), (0x10000, 0x10fffe)]
edges = [0x7f, 0x80, 0x7ff, 0x800, 0xffff, 0x10000, 0x10fffe, 0xe000, 0xe0ff, 0xd7ff]
texts = ['', 'a', 'a\u00e9 b', '\u20ac', '\U0001d11e', ''.join(map(chr, edges))]
for n in range(80):
    chars = []
    for _ in range(rng.randrange(0, 40)):
        lo, hi = rng.choice(pools)
        chars.append(chr(rng.randint(lo, hi)))
    texts.append(''.join(chars))
for s in texts:
    b = s.encode('utf-8')
    print(b.hex() if b else '-', len(s), ' '.join('%d,%d' % (ord(c), len(c.encode('utf-8'))) for c in s))
)PY",
                              &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<Sample> samples;
  for (const std::string& line : SplitLines(out)) {
    std::vector<std::string> w = SplitWords(line);
    Sample s;
    s.bytes = HexDecode(w[0]);
    size_t count = std::stoul(w[1]);
    // Two leading words, then one per character; a mismatch means the line was split wrongly.
    EXPECT_EQ(w.size(), count + 2) << line;
    size_t offset = 0;
    for (size_t i = 2; i < w.size(); i++) {
      size_t comma = w[i].find(',');
      s.codepoints.push_back(static_cast<uint32_t>(std::stoul(w[i].substr(0, comma))));
      s.offsets.push_back(offset);
      offset += std::stoul(w[i].substr(comma + 1));
    }
    s.offsets.push_back(offset);
    // The encoded lengths must add up to the decoded bytes, which also confirms that '-' decodes
    // to an empty text.
    EXPECT_EQ(offset, s.bytes.size()) << line;
    samples.push_back(s);
  }
  // Six fixed texts and 80 generated ones.
  EXPECT_EQ(samples.size(), 86u);
  return samples;
}

TEST(Utf8Text, CountsAndOffsetsAgreeWithPython) {
  SetUtf8(true);
  for (const Sample& s : PythonSamples()) {
    const char* t = s.bytes.c_str();
    const size_t n = s.codepoints.size(), total = s.bytes.size();
    std::string what = "text " + HexEncode(reinterpret_cast<const unsigned char*>(t), total);
    ASSERT_EQ(Utf8_Length(t), n) << what;

    for (size_t i = 0; i < n; i++) {
      size_t length = 99;
      EXPECT_EQ(Utf8_ByteOffsetOfChar(t, i, &length), static_cast<int>(s.offsets[i])) << what << " char " << i;
      EXPECT_EQ(length, s.offsets[i + 1] - s.offsets[i]) << what << " char " << i;
    }
    // Asking for the character after the last one fails and must leave the length as it was.
    size_t untouched = 99;
    EXPECT_EQ(Utf8_ByteOffsetOfChar(t, n, &untouched), -1) << what;
    EXPECT_EQ(untouched, 99u) << what;

    // The loop runs to n + 1 to ask for more characters than exist; the result then stays at the
    // total size.
    for (size_t k = 0; k <= n + 1; k++) EXPECT_EQ(Utf8_BytesForChars(t, k), s.offsets[k < n ? k : n]) << what;

    // Every byte position: characters before it, the remainder inside a
    // character, whole characters within it and the previous start.
    size_t ch = 0;  // the character holding byte b (n at the end)
    for (size_t b = 0; b <= total; b++) {
      while (ch < n && s.offsets[ch + 1] <= b) ch++;
      // True at the first byte of a character and at the end of the text, where ch has reached n
      // and no character holds b.
      bool atstart = ch == n || s.offsets[ch] == b;
      size_t remainder = 99;
      int index = Utf8_CharIndexOfByte(t, b, &remainder);
      // The index counts characters that begin before byte b. For a two-byte character followed by
      // 'b', byte 1 gives index 1 with remainder 1, and byte 2 gives index 1 with remainder 0.
      EXPECT_EQ(index, static_cast<int>(atstart ? ch : ch + 1)) << what << " byte " << b;
      EXPECT_EQ(remainder, atstart ? 0 : b - s.offsets[ch]) << what << " byte " << b;
      // Only characters complete within the first b bytes count, so one that is merely begun is
      // left out.
      EXPECT_EQ(Utf8_LengthInBytes(t, b), ch) << what << " byte " << b;
      if (b > 0) {
        size_t holder = atstart ? ch - 1 : ch;  // the character holding byte b - 1
        EXPECT_EQ(Utf8_PrevCharStart(t, b), s.offsets[holder]) << what << " byte " << b;
      }
    }
    // Position 0 has no character before it, so it is checked apart from the loop and stays 0.
    EXPECT_EQ(Utf8_PrevCharStart(t, 0), 0u);

    // Decoding walks the same characters; a budget of one byte still takes
    // a whole character.
    const char* p = t;
    for (size_t i = 0; i < n; i++) {
      const char* next = nullptr;
      EXPECT_EQ(Utf8_DecodeCharN(p, &next, 1), s.codepoints[i]) << what << " char " << i;
      EXPECT_EQ(Utf8_DecodeChar(p, &next), s.codepoints[i]) << what << " char " << i;
      EXPECT_EQ(next, t + s.offsets[i + 1]) << what << " char " << i;
      p = next;
    }
    // At the end the decoder meets the terminator and returns 0; the pointer for the next position
    // may be null.
    EXPECT_EQ(Utf8_DecodeChar(p, nullptr), 0u);

    // One element more than the characters leaves room for the terminator. The fill value 7 shows
    // whether the zero was really written.
    std::vector<uint32_t> ucs(n + 1, 7);
    ASSERT_EQ(Utf8_ToUcs4(ucs.data(), t, ucs.size()), n) << what;
    EXPECT_EQ(ucs[n], 0u);
    ucs.pop_back();
    EXPECT_EQ(ucs, s.codepoints) << what;
    // The terminator goes back on because Utf8_FromUcs4 gets no element count and reads up to a
    // zero.
    ucs.push_back(0);
    std::vector<char> back(total + 1, 'x');
    ASSERT_EQ(Utf8_FromUcs4(back.data(), ucs.data(), back.size()), total) << what;
    EXPECT_EQ(std::string(back.data()), s.bytes) << what;

    // This equals n only for samples without a complete colour code. The first pool includes '^',
    // so a changed seed or pool has to keep that true.
    EXPECT_EQ(Utf8_LengthWithoutColors(t, 0, nullptr), n) << what;
  }
}

TEST(Utf8Text, PaddingCountsCharactersLikePython) {
  SetUtf8(true);
  bool ok;
  // The script pads by characters, not bytes. A cut below zero takes the whole text, otherwise
  // only its first characters; left fills on the right with ljust, and the other case uses rjust.
  std::string out = RunPython(R"PY(
import random
rng = random.Random(2144)
texts = ['\u00e9', 'abc', '\u20ac\u00e9x\U0001d11e', 'na\u00efve caf\u00e9', '']
for s in texts:
    for left in (0, 1):
        for width in (0, 3, 8):
            for cut in (-1, 0, 2, 20):
                part = s if cut < 0 else s[:cut]
                padded = part.ljust(width) if left else part.rjust(width)
                e = padded.encode('utf-8')
                print(s.encode('utf-8').hex() or '-', left, width, cut, e.hex() or '-')
)PY",
                              &ok);
  ASSERT_TRUE(ok) << out;
  std::vector<std::string> lines = SplitLines(out);
  // Five texts, two sides, three widths and four cuts make 120 lines.
  ASSERT_EQ(lines.size(), 5u * 2 * 3 * 4);
  for (const std::string& line : lines) {
    std::vector<std::string> w = SplitWords(line);
    ASSERT_EQ(w.size(), 5u);
    std::string text = HexDecode(w[0]);
    char result[64];
    Utf8_PadString(result, sizeof(result), text.c_str(), w[1] == "1", std::stoi(w[2]), std::stoi(w[3]));
    EXPECT_EQ(std::string(result), HexDecode(w[4])) << line;
  }
  // Output is cut to its size and stays terminated.
  char small[4];
  Utf8_PadString(small, sizeof(small), "\xC3\xA9", false, 8, -1);
  // The full result would be seven spaces and the character. Four bytes hold three spaces and the
  // terminator, so the character is never reached.
  EXPECT_STREQ(small, "   ");
}

TEST(Utf8Malformed, LengthSkipsWhatIsNotACharacter) {
  SetUtf8(true);
  struct Case {
    const char* text;
    size_t length;
  };
  // Some literals are split because a \x escape takes every hex digit that follows: "\x82A" would
  // be read as one escape. The search for the next character gives up after 7 unusable bytes: six
  // 0xF5 bytes still let 'a' be found as the seventh, while seven end the text. Stray continuation
  // bytes do not use up that window.
  const Case cases[] = {
      {"\xC0\x80"
       "A",
       1},  // overlong pair bytes skipped one by one
      {"\xE2\x82"
       "A",
       1},                      // truncated sequence costs only its bytes
      {"\xF4\x90\x80\x80", 0},  // above 0x10FFFF
      {"\xF4\x8F\xBF\xBF", 0},  // 0x10FFFF itself is refused
      {"\xF4\x8F\xBF\xBE", 1},  // 0x10FFFE is the largest accepted
      {"\xE0\x80\x80"
       "ab",
       2},                      // overlong three-byte form
      {"\xF0\x80\x80\x80", 0},  // overlong four-byte form
      {"\xED\xA0\x80", 1},      // surrogates are accepted
      {"\xC3", 0},              // truncated by the end of the text
      {"\xF5\xF5\xF5\xF5\xF5\xF5\xF5"
       "abc",
       0},  // nothing in the window of 7: the text ends
      {"\xF5\xF5\xF5\xF5\xF5\xF5"
       "abc",
       3},  // a found within the window
      {"\x80\x80\x80\x80\x80\x80\x80"
       "abc",
       3},  // stray continuation bytes one at a time
      {"\xC3\xA9\x80\xC3\xA9", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8_Length(c.text), c.length)
        << HexEncode(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text));
}

TEST(Utf8Malformed, IndexingAroundBrokenBytes) {
  SetUtf8(true);
  size_t length = 0, remainder = 99;
  // The characters start at bytes 0, 1, 3 and 4, so character 2 is the space at byte 3, and index
  // 4 is past the last one.
  EXPECT_EQ(Utf8_ByteOffsetOfChar("a\xC3\xA9 b", 2, &length), 3);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(Utf8_ByteOffsetOfChar("a\xC3\xA9 b", 4, &length), -1);
  EXPECT_EQ(Utf8_ByteOffsetOfChar("\xE2\x82"
                                  "AB",
                                  1, &length),
            3);  // the broken bytes before A are skipped

  EXPECT_EQ(Utf8_CharIndexOfByte("\xC3\xA9"
                                 "b",
                                 1, &remainder),
            1);
  EXPECT_EQ(remainder, 1u);
  EXPECT_EQ(Utf8_CharIndexOfByte("\xC3\xA9"
                                 "b",
                                 2, &remainder),
            1);
  EXPECT_EQ(remainder, 0u);
  // A position beyond the end of an empty text is no failure: index 0, remainder 0.
  EXPECT_EQ(Utf8_CharIndexOfByte("", 5, &remainder), 0);
  EXPECT_EQ(remainder, 0u);
  // Skipped bytes belong to the character before them.
  EXPECT_EQ(Utf8_CharIndexOfByte("\xC3\xA9\x80"
                                 "b",
                                 2, &remainder),
            1);
  // The remainder is measured from the start of the two-byte character at byte 0, so the stray
  // byte adds to it.
  EXPECT_EQ(remainder, 2u);
  EXPECT_EQ(Utf8_CharIndexOfByte("\xC3\xA9\x80"
                                 "b",
                                 3, &remainder),
            1);
  EXPECT_EQ(remainder, 0u);
  // A search that finds nothing before the position fails.
  remainder = 99;
  EXPECT_EQ(Utf8_CharIndexOfByte("\xF5\xF5\xF5\xF5\xF5\xF5\xF5\xF5"
                                 "a",
                                 8, &remainder),
            -1);
  EXPECT_EQ(remainder, 99u);

  EXPECT_EQ(Utf8_PrevCharStart("\xC3\xA9"
                               "b",
                               2),
            0u);
  EXPECT_EQ(Utf8_PrevCharStart("\xC3\xA9"
                               "b",
                               3),
            2u);
  // Going back from byte 4 passes both stray bytes and the continuation byte before it reaches the
  // character at byte 0.
  EXPECT_EQ(Utf8_PrevCharStart("\xC3\xA9\x80\x80"
                               "b",
                               4),
            0u);

  // A budget counts only characters that fit entirely.
  EXPECT_EQ(Utf8_LengthInBytes("a\xE2\x82\xAC"
                               "b",
                               3),
            1u);
  // 'a' takes one byte and the euro sign three, so only a budget of 4 covers both.
  EXPECT_EQ(Utf8_LengthInBytes("a\xE2\x82\xAC"
                               "b",
                               4),
            2u);
  EXPECT_EQ(Utf8_BytesForChars("\x80\x80"
                               "ab",
                               1),
            3u);  // skipped bytes are part of the span
}

TEST(Utf8Malformed, DecodingReportsWhereItStopped) {
  const char* next = nullptr;
  const char* broken =
      "\xE2\x82"
      "A";
  EXPECT_EQ(Utf8_DecodeChar(broken, &next), static_cast<uint32_t>('A'));
  // The next position lies behind the character found, including the two broken bytes skipped
  // before it.
  EXPECT_EQ(next, broken + 3);
  const char* nothing =
      "\xF5\xF5\xF5\xF5\xF5\xF5\xF5"
      "a";
  EXPECT_EQ(Utf8_DecodeChar(nothing, &next), 0u);
  // Although nothing was decoded, the position moves past the seven bytes searched and now points
  // at 'a'. A caller that continues from there makes progress.
  EXPECT_EQ(next, nothing + 7);
  const char* euro = "\xE2\x82\xAC";
  // With no budget nothing is read and the position stays put.
  EXPECT_EQ(Utf8_DecodeCharN(euro, &next, 0), 0u);
  EXPECT_EQ(next, euro);
  const char* stray =
      "\x80\x80"
      "a";
  // Skipped bytes use up the budget too: two stray bytes exhaust a budget of 2, while 3 just
  // reaches the 'a'.
  EXPECT_EQ(Utf8_DecodeCharN(stray, &next, 2), 0u);
  EXPECT_EQ(next, stray + 2);
  EXPECT_EQ(Utf8_DecodeCharN(stray, &next, 3), static_cast<uint32_t>('a'));
  const char* empty = "";
  EXPECT_EQ(Utf8_DecodeChar(empty, &next), 0u);
  // The position stops on the terminator, never behind it.
  EXPECT_EQ(next, empty);
}

TEST(Utf8Encode, EncodeChar) {
  struct Case {
    bool utf8;
    uint32_t codepoint;
    size_t size;
    int result;
    const char* bytes;  // what the buffer holds afterwards, terminator included
    size_t written;
  };
  // The result is the byte count without the terminator, -1 when character and terminator do not
  // fit, and 0 for a code point of 0 or above 0x10FFFF. Byte mode keeps the low eight bits, so
  // 0xE041 becomes 'A' and 0x20AC becomes 0xAC. When space is short, byte mode still writes its
  // byte, but UTF-8 mode leaves an empty text. Encoding accepts 0x10FFFF, which decoding refuses.
  const Case cases[] = {
      {false, 0xE041, 8, 1, "A", 2},  {false, 'A', 8, 1, "A", 2},
      {false, 0xE9, 8, 1, "\xE9", 2}, {false, 0x20AC, 8, 1, "\xAC", 2},
      {false, 'A', 1, -1, "A", 1},    {false, 0, 8, 0, "", 0},
      {true, 'A', 2, 1, "A", 2},      {true, 0x20AC, 8, 3, "\xE2\x82\xAC", 4},
      {true, 0x20AC, 3, -1, "", 1},   {true, 0x7FF, 3, 2, "\xDF\xBF", 3},
      {true, 0x7FF, 2, -1, "", 1},    {true, 0x10FFFF, 5, 4, "\xF4\x8F\xBF\xBF", 5},
      {true, 0x10000, 4, -1, "", 1},  {true, 0xD800, 8, 3, "\xED\xA0\x80", 4},
      {true, 0x110000, 8, 0, "", 0},  {true, 0x20AC, 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    SetUtf8(c.utf8);
    char buffer[8];
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(Utf8_EncodeChar(c.codepoint, buffer, c.size), c.result) << c.utf8 << " U+" << std::hex << c.codepoint;
    EXPECT_EQ(std::string(buffer, c.written), std::string(c.bytes, c.written))
        << c.utf8 << " U+" << std::hex << c.codepoint;
    // The first byte after the expected output must still hold the fill value.
    EXPECT_EQ(buffer[c.written], 'z') << "wrote past the form, U+" << std::hex << c.codepoint;
  }

  SetUtf8(true);
  size_t length = 99;
  // Zero and values above 0x10FFFF have no encoding here, so the result is null and not an empty
  // text.
  EXPECT_EQ(Utf8_EncodeCharStatic(0, &length), nullptr);
  EXPECT_EQ(Utf8_EncodeCharStatic(0x110000, &length), nullptr);
  const char* e = Utf8_EncodeCharStatic(0xE9, &length);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "\xC3\xA9");
  EXPECT_EQ(length, 2u);
  e = Utf8_EncodeCharStatic(0x1D11E, &length);
  EXPECT_STREQ(e, "\xF0\x9D\x84\x9E");
  EXPECT_EQ(length, 4u);
  SetUtf8(false);
  e = Utf8_EncodeCharStatic(0xE0E9, &length);
  EXPECT_STREQ(e, "\xE9");
  EXPECT_EQ(length, 1u);
}

TEST(Utf8Encode, Ucs4Limits) {
  SetUtf8(true);
  uint32_t ucs[4] = {7, 7, 7, 7};
  // A size of zero writes nothing, not even the terminator.
  EXPECT_EQ(Utf8_ToUcs4(ucs, "abc", 0), 0u);
  EXPECT_EQ(ucs[0], 7u);
  EXPECT_EQ(Utf8_ToUcs4(ucs, "a\xC3\xA9z", 3), 2u);  // size counts the terminator
  EXPECT_EQ(ucs[0], static_cast<uint32_t>('a'));
  EXPECT_EQ(ucs[1], 0xE9u);
  EXPECT_EQ(ucs[2], 0u);

  char out[8];
  const uint32_t euro_a[] = {0x20AC, 'a', 0};
  // The euro sign and the terminator take exactly four bytes, so 'a' finds no room. With one byte
  // less even the euro sign is refused.
  EXPECT_EQ(Utf8_FromUcs4(out, euro_a, 4), 3u);
  EXPECT_STREQ(out, "\xE2\x82\xAC");
  EXPECT_EQ(Utf8_FromUcs4(out, euro_a, 3), 0u);
  EXPECT_STREQ(out, "");
  const uint32_t a_euro_b[] = {'a', 0x20AC, 'b', 0};
  // After 'a' three bytes remain, one too few for the euro sign and the terminator. 'b' alone
  // would fit, but it is not tried.
  EXPECT_EQ(Utf8_FromUcs4(out, a_euro_b, 4), 1u);  // the first that does not fit ends the text
  EXPECT_STREQ(out, "a");
  const uint32_t skipped[] = {'a', 0x110000, 'b', 0};
  // A code point that cannot be encoded is left out and the copy continues, unlike one that merely
  // does not fit.
  EXPECT_EQ(Utf8_FromUcs4(out, skipped, 8), 2u);
  EXPECT_STREQ(out, "ab");
  // Room for the terminator alone still gives an empty text; no room at
  // all writes nothing.
  std::memset(out, 'z', sizeof(out));
  EXPECT_EQ(Utf8_FromUcs4(out, skipped, 1), 0u);
  EXPECT_EQ(out[0], '\0');
  out[0] = 'z';
  EXPECT_EQ(Utf8_FromUcs4(out, skipped, 0), 0u);
  EXPECT_EQ(out[0], 'z');

  SetUtf8(false);
  // In byte mode the control byte 0x01 and the byte 0xE9 gain 0xE000, while the ASCII letter keeps
  // its value. The way back drops the upper bits again, so both directions agree.
  EXPECT_EQ(Utf8_ToUcs4(ucs,
                        "\x01"
                        "a\xE9",
                        4),
            3u);
  EXPECT_EQ(ucs[0], 0xE001u);
  EXPECT_EQ(ucs[1], static_cast<uint32_t>('a'));
  EXPECT_EQ(ucs[2], 0xE0E9u);
  const uint32_t legacy[] = {0xE001, 'a', 0xE0E9, 0};
  EXPECT_EQ(Utf8_FromUcs4(out, legacy, 8), 3u);
  EXPECT_STREQ(out,
               "\x01"
               "a\xE9");
}

TEST(Utf8Colors, LengthWithoutColors) {
  struct Case {
    bool utf8;
    const char* text;
    // A limit in bytes, with 0 meaning the whole text.
    size_t limit;
    size_t length;
    bool valid;
  };
  // Codes cost nothing and "^^" costs one: "^1a b^^c" counts a, space, b, one caret and c, which
  // makes 5. A caret on the last byte within the limit still counts as a character but makes the
  // text invalid.
  const Case cases[] = {
      {true, "^1a b^^c", 0, 5, true},   {true, "^x1F2hi", 0, 2, true},
      {true, "ab^", 0, 3, false},       {true, "^1\xC3\xA9^2\xE2\x82\xAC", 0, 2, true},
      {true, "^\xC3\xA9z", 0, 3, true},  // caret and a character: two, the character's tail skipped
      {true, "\xC3\xA9^", 0, 2, false}, {true, "^x12", 0, 4, true},  // no three hex digits: caret and x count
      {true, "^xF0Fd", 0, 1, true},     {true, "abc", 2, 2, true},
      {true, "a^1", 2, 2, false},   // the limit cuts the code
      {true, "^x1F2", 4, 4, true},  // hex digits beyond the limit do not count as a code
      {false, "\xC3\xA9", 0, 2, true},  {false, "^1ab^^c^xF0Fd", 0, 5, true},
  };
  for (const Case& c : cases) {
    SetUtf8(c.utf8);
    // Set to the opposite first, so a flag that is never written fails the check.
    bool valid = !c.valid;
    EXPECT_EQ(Utf8_LengthWithoutColors(c.text, c.limit, &valid), c.length) << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
  }
}

TEST(Utf8ByteMode, EveryByteIsACharacter) {
  SetUtf8(false);
  const char* t = "a\xC3\xA9z";
  size_t length = 99, remainder = 99;
  EXPECT_EQ(Utf8_Length(t), 4u);
  EXPECT_EQ(Utf8_LengthInBytes(t, 2), 2u);
  EXPECT_EQ(Utf8_LengthInBytes(t, 10), 4u);
  EXPECT_EQ(Utf8_BytesForChars(t, 3), 3u);
  EXPECT_EQ(Utf8_BytesForChars(t, 10), 4u);
  EXPECT_EQ(Utf8_ByteOffsetOfChar(t, 2, &length), 2);
  EXPECT_EQ(length, 1u);
  // In byte mode the index just past the last byte is accepted and gives the end offset, where
  // UTF-8 mode returns -1. Only index 5 fails, and it sets the length to 0.
  EXPECT_EQ(Utf8_ByteOffsetOfChar(t, 4, &length), 4);
  EXPECT_EQ(Utf8_ByteOffsetOfChar(t, 5, &length), -1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Utf8_CharIndexOfByte(t, 2, &remainder), 2);
  EXPECT_EQ(remainder, 0u);
  EXPECT_EQ(Utf8_PrevCharStart(t, 0), 0u);
  EXPECT_EQ(Utf8_PrevCharStart(t, 2), 1u);
  // Decoding is always UTF-8.
  EXPECT_EQ(Utf8_DecodeChar("\xC3\xA9", nullptr), 0xE9u);

  char out[16];
  // The two bytes count as two characters here, so a width of 3 adds a single space.
  EXPECT_STREQ(Utf8_PadString(out, sizeof(out), "\xC3\xA9", false, 3, -1), " \xC3\xA9");
  EXPECT_STREQ(Utf8_PadString(out, sizeof(out), "abcdef", true, 4, 2), "ab  ");
  EXPECT_STREQ(Utf8_PadString(out, sizeof(out), "abc", false, 0, -1), "abc");
}

}  // namespace
