// Word wrap, bounded formatting, case conversion, prefixes, colour codes
// and the nearest fraction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "core/text.h"

namespace {

// Calls each text helper with literal input and compares both the returned value and the bytes
// left in the output buffer. Most cases sit on a boundary: a full or zero-sized buffer, a colour
// code cut by the size, a word wider than the line. Tables of cases are walked by one loop each.
// The word wrap tests go through Wrap, which gives Text_WordWrap two callbacks sharing one
// WrapRecorder, CharWidth to measure and RecordLine to collect, and the tests then inspect that
// recorder.
TEST(Snprintf, CutsAndReportsOverflow) {
  char small[4];
  EXPECT_EQ(Text_Snprintf(small, sizeof(small), "%s", "hello"), -1);
  EXPECT_STREQ(small, "hel");
  EXPECT_EQ(Text_Snprintf(small, sizeof(small), "%d", 123), 3);
  EXPECT_STREQ(small, "123");
  // With no room at all the result is -1, the same as for a text that was cut.
  EXPECT_EQ(Text_Snprintf(small, 0, "%s", "x"), -1);

  // A result far beyond 16384 bytes is cut at the buffer, never past it.
  const std::string big(40000, 'b');
  // The vector is one byte longer than the size passed below, so the '#' at index 16384 betrays a
  // write past the limit. 16383 characters and the terminator fill the size exactly.
  std::vector<char> buffer(16384 + 1, '#');
  EXPECT_EQ(Text_Snprintf(buffer.data(), 16384, "%s%s", big.c_str(), "!"), -1);
  EXPECT_EQ(strlen(buffer.data()), 16383u);
  EXPECT_EQ(buffer[16384], '#');
}

TEST(Format, RotatesEightBuffersAndCuts) {
  const char* first[8];
  for (int i = 0; i < 8; i++) first[i] = Text_Format("n%d", i);
  // The texts are compared only after all eight calls, so a buffer reused too early would show up
  // here.
  for (int i = 0; i < 8; i++) EXPECT_EQ(std::string(first[i]), std::string("n").append(std::to_string(i)));
  // The ninth call comes round to the first buffer and overwrites "n0", while the second buffer
  // still holds "n1". A result therefore lives only until eight further calls.
  const char* ninth = Text_Format("again");
  EXPECT_EQ(ninth, first[0]);
  EXPECT_STREQ(first[1], "n1");

  const std::string big(20000, 'z');
  const char* cut = Text_Format("%s", big.c_str());
  EXPECT_EQ(std::string(cut), big.substr(0, 1023));
}

TEST(Case, ChangesOnlyAsciiLettersWithinSize) {
  char out[16];
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z', as '`' and '{' are of 'a' and 'z', so a
  // range check that is off by one would change them. The bytes above 127 must pass through
  // untouched.
  Text_ToLower("AbZ@[\xC4\xE4 9", out, sizeof(out));
  EXPECT_STREQ(out, "abz@[\xC4\xE4 9");
  Text_ToUpper("azA`{\xE4", out, sizeof(out));
  EXPECT_STREQ(out, "AZA`{\xE4");
  Text_ToUpper("abcdef", out, 4);
  EXPECT_STREQ(out, "ABC");
  // Five bytes include the terminator. The call with size zero must not write even a terminator,
  // so "keep" survives.
  memcpy(out, "keep", 5);
  Text_ToLower("XYZ", out, 0);
  EXPECT_STREQ(out, "keep");
  // In place.
  char same[] = "MiXeD";
  Text_ToLower(same, same, sizeof(same));
  EXPECT_STREQ(same, "mixed");
}

// The comparison ends with the shorter text, so an empty text matches anything and the order of
// the arguments does not matter. Letter case does count.
TEST(SamePrefix, AgreesUpToTheShorter) {
  struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {{"", "abc", 1}, {"abc", "", 1}, {"ab", "abc", 1}, {"abc", "ab", 1},
               {"abc", "abc", 1}, {"abc", "abd", 0}, {"Abc", "abc", 0}};
  for (const auto& c : cases) EXPECT_EQ(Text_SamePrefix(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(Colors, LengthWithoutColors) {
  struct {
    const char* text;
    // Zero means the whole text; another value is a limit in bytes.
    size_t size;
    size_t expected;
    bool valid;
  } cases[] = {
      {"^1ab^^c^xF0Fd", 0, 5, true},
      {"plain", 0, 5, true},
      {"^x12", 0, 4, true},  // x without three hex digits: caret and x count
      {"^xABz", 0, 5, true},
      {"^q", 0, 2, true},
      {"ab^", 0, 3, false},
      {"ab^1cd", 3, 3, false},  // the size ends the text right after the caret
      {"ab^1cd", 4, 2, true},
      {"^xF0F", 4, 4, true},  // three digits needed inside the size
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected flag makes the check fail if the function never
    // writes it.
    bool valid = !c.valid;
    EXPECT_EQ(Text_LengthWithoutColors(c.text, c.size, &valid), c.expected) << c.text;
    EXPECT_EQ(valid, c.valid) << c.text;
  }
  // The flag pointer may be null. The pair "^^" counts as one visible caret.
  EXPECT_EQ(Text_LengthWithoutColors("^^", 0, nullptr), 1u);
}

TEST(Colors, StripColorCodes) {
  struct {
    const char* in;
    // With escape set, "^^" stays a pair, and a caret at the end or before an incomplete x code is
    // doubled: "end^" becomes "end^^". A caret before some other character, as in "^qz", stays
    // single. Without escape a pair shrinks to one caret.
    bool escape;
    const char* expected;
  } cases[] = {
      {"^1red^7 ^xF00white", false, "red white"},
      {"a^^b", false, "a^b"},
      {"a^^b", true, "a^^b"},
      {"^x1z", false, "^x1z"},
      {"^x1z", true, "^^x1z"},
      {"^qz", true, "^qz"},
      {"end^", false, "end^"},
      {"end^", true, "end^^"},
  };
  char out[64];
  for (const auto& c : cases) {
    EXPECT_EQ(Text_StripColorCodes(c.in, 0, out, sizeof(out), c.escape), 1) << c.in;
    EXPECT_STREQ(out, c.expected) << c.in;
  }
  // In size bounds the input; a too small output stops the copy.
  EXPECT_EQ(Text_StripColorCodes("ab^1cd", 4, out, sizeof(out), false), 1);
  EXPECT_STREQ(out, "ab");
  char small[4] = "###";
  EXPECT_EQ(Text_StripColorCodes("^2abcdef", 0, small, sizeof(small), false), 0);
  EXPECT_STREQ(small, "abc");
  // The escaped pair needs two places, but beside the terminator only one is left, so it is
  // dropped whole instead of being split.
  EXPECT_EQ(Text_StripColorCodes("ab^^", 0, small, sizeof(small), true), 0);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(Text_StripColorCodes("abc", 0, small, 0, false), 0);
  EXPECT_STREQ(small, "ab");

  const std::string big(20000, 'c');
  std::vector<char> buffer(16384 + 1, '#');
  EXPECT_EQ(Text_StripColorCodes(big.c_str(), 0, buffer.data(), 16384, false), 0);
  EXPECT_EQ(strlen(buffer.data()), 16383u);
  EXPECT_EQ(buffer[16384], '#');
}

// Among equal errors the smallest denominator wins: 29.97 is exactly 2997/100, and 5994/200 would
// be no closer. The sign goes to the numerator, and a largest denominator of 0 yields 0/1.
TEST(NearestFraction, SmallestDenominatorOfTheBestError) {
  struct {
    double value;
    int largest;
    int n, d;
  } cases[] = {
      {29.97, 1001, 2997, 100}, {23.976, 1001, 2997, 125}, {25.0, 1001, 25, 1},
      {0.5, 1, 0, 1},  // 1/1 is no better than 0/1
      {-2.5, 2, -5, 2}, {3.14159, 10, 22, 7}, {7.0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    int n = -99, d = -99;
    Math_NearestFraction(c.value, &n, &d, c.largest);
    EXPECT_EQ(n, c.n) << c.value;
    EXPECT_EQ(d, c.d) << c.value;
  }
}

// Word wrap with one width unit per character; the width function cuts a
// word to the available width.
struct WrapRecorder {
  // The three lists grow together, one entry per reported line, so equal indexes describe the same
  // line.
  std::vector<std::string> lines;
  std::vector<bool> continuations;
  std::vector<float> widths;
  int resets = 0;
};

// A null word is the wrapper's request to reset the measuring state and must come with length 0
// and available -1. Otherwise the length is written back, which tells the wrapper how much of the
// word fits: 10 characters with 4 available become 4.
float CharWidth(void* context, const char* word, size_t* length, float available) {
  auto* r = static_cast<WrapRecorder*>(context);
  if (!word) {
    EXPECT_EQ(*length, 0u);
    EXPECT_EQ(available, -1);
    r->resets++;
    return 0;
  }
  // A negative width means no limit, and it is tested first because converting a negative float to
  // size_t is undefined.
  if (available >= 0 && *length > static_cast<size_t>(available)) *length = static_cast<size_t>(available);
  return static_cast<float>(*length);
}

// Returns 10 for every line, so the sum from Text_WordWrap is ten times the number of lines.
int RecordLine(void* context, const char* line, size_t length, float width, bool continuation) {
  auto* r = static_cast<WrapRecorder*>(context);
  r->lines.emplace_back(line, length);
  r->continuations.push_back(continuation);
  r->widths.push_back(width);
  return 10;
}

// The default length npos stands for the whole text; a smaller value ends the input early.
WrapRecorder Wrap(const std::string& text, float continuation, float maxwidth, int* result = nullptr,
                  size_t length = std::string::npos) {
  WrapRecorder r;
  int sum = Text_WordWrap(text.c_str(), length == std::string::npos ? text.size() : length, continuation, maxwidth,
                          CharWidth, &r, RecordLine, &r);
  if (result) *result = sum;
  return r;
}

TEST(WordWrap, BreaksBetweenWordsAndAtLineFeeds) {
  int sum = 0;
  WrapRecorder r = Wrap("aaa bbb ccc\ndd", 0, 7, &sum);
  EXPECT_EQ(r.resets, 1);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"aaa bbb ", "ccc", "dd"}));
  EXPECT_EQ(r.continuations, (std::vector<bool>{false, true, false}));
  // The first width is 8 although the limit is 7: the space after "bbb" hangs over the edge
  // without pushing the word to the next line.
  EXPECT_EQ(r.widths, (std::vector<float>{8, 3, 2}));
  EXPECT_EQ(sum, 30);

  // Continuation lines start at the continuation width.
  r = Wrap("aaa bb cc", 2, 5);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"aaa ", "bb ", "cc"}));
  // "bb " measures 2 + 3 = 5 and "cc" 2 + 2 = 4, the 2 being the continuation width.
  EXPECT_EQ(r.widths, (std::vector<float>{4, 5, 4}));

  // An empty text and a trailing line feed still give a last line.
  r = Wrap("", 0, 10);
  EXPECT_EQ(r.lines, (std::vector<std::string>{""}));
  r = Wrap("x\n", 0, 10);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"x", ""}));
}

TEST(WordWrap, LongWordsAreSplitByTheWidthFunction) {
  WrapRecorder r = Wrap("abcdefghij", 0, 4);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(r.continuations, (std::vector<bool>{false, true, true}));

  // Nothing fits (available width 0): one character each, too wide.
  r = Wrap("ab", 3, 3);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a", "b"}));
  // 4 is one more than the limit of 3, and 7 is that plus the continuation width of the second
  // line.
  EXPECT_EQ(r.widths, (std::vector<float>{4, 7}));
}

TEST(WordWrap, StopsAtNulOrLength) {
  // The explicit size keeps the NUL inside the string, so the length passed on is 5 and the NUL
  // itself has to end the text.
  std::string text("ab\0cd", 5);
  WrapRecorder r = Wrap(text, 0, 10);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"ab"}));
  r = Wrap("abc def", 0, 10, nullptr, 5);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"abc d"}));
}

}  // namespace
