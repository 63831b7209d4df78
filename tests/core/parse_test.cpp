// The four tokenizers and the line splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "core/text.h"

namespace {

// Runs sample texts through the tokenizers and the line splitter and compares the words that come
// out. A tokenizer advances the caller's pointer and leaves its word in the shared
// Parse_TokenBuffer, which the next call overwrites, so each word is copied before going on. Next
// turns an enumerator into the matching call, and All repeats it to the end of the text. Split
// does the same job for Parse_TokenizeLine, which fills buffers of the caller instead.
enum Tokenizer { SIMPLE, SIMPLE_ESCAPES, SCRIPT, VM, CONSOLE };

int Next(Tokenizer which, const char** p, bool newlines) {
  switch (which) {
    case SIMPLE: return Parse_TokenSimple(p, newlines, false);
    case SIMPLE_ESCAPES: return Parse_TokenSimple(p, newlines, true);
    case SCRIPT: return Parse_TokenScript(p, newlines);
    case VM: return Parse_TokenVM(p, newlines);
    case CONSOLE: return Parse_TokenConsole(p);
  }
  return 0;
}

// The return value ends the loop, not an empty buffer: a quoted empty string is a valid token. At
// the end the pointer must be null and the buffer empty, which is checked after every run.
std::vector<std::string> All(Tokenizer which, const char* text, bool newlines = false) {
  std::vector<std::string> out;
  const char* p = text;
  while (Next(which, &p, newlines)) out.push_back(Parse_TokenBuffer);
  EXPECT_EQ(p, nullptr);
  EXPECT_STREQ(Parse_TokenBuffer, "");
  return out;
}

using Tokens = std::vector<std::string>;

struct TokenCase {
  Tokenizer which;
  bool newlines;
  const char* text;
  Tokens expected;
};

TEST(Tokenizers, RulesOfEachTokenizer) {
  // Backslashes differ most. With escapes on, the simple tokenizer turns \n into a newline,
  // reduces \q to q and drops a lone backslash at the end. The console one decodes only the
  // escaped quote and backslash here and keeps the rest, so \n stays two characters and the final
  // backslash survives.
  const TokenCase cases[] = {
      // Line comment, quotes, newline tokens.
      {SIMPLE, false, "word \"a b\" // comment\n1.5", {"word", "a b", "1.5"}},
      {SIMPLE, true, "word \"a b\" // comment\n1.5", {"word", "a b", "\n", "1.5"}},
      {SIMPLE, true, "a\r\nb\rc\n\nd", {"a", "\n", "b", "\n", "c", "\n", "\n", "d"}},
      {SIMPLE, false, "a\r\n\tb", {"a", "b"}},
      // Block comments; a slash that opens nothing starts a word.
      {SIMPLE, false, "a /* x\ny */ b", {"a", "b"}},
      {SIMPLE, false, "/a b/ a//b", {"/a", "b/", "a//b"}},
      // Escapes only with the flag; no single-character tokens.
      {SIMPLE, false, "\"a\\nb\"", {"a\\nb"}},
      {SIMPLE_ESCAPES, false, "\"a\\nb\\tc\\\\d\\qe\\\"f\"", {"a\nb\tc\\dqe\"f"}},
      {SIMPLE_ESCAPES, false, "\"ab\\", {"ab"}},
      {SIMPLE, false, "{a:1}", {"{a:1}"}},
      {SIMPLE, false, "'a b'", {"'a", "b'"}},
      // Empty and unterminated quotes; odd bytes belong to words.
      {SIMPLE, false, "\"\" x \"open end", {"", "x", "open end"}},
      {SIMPLE, false, "\x01\x7f\xff \"q\"r", {"\x01\x7f\xff", "q", "r"}},
      // Script and program tokenizers: punctuation and apostrophes.
      {SCRIPT, false, "{\"a\":1}", {"{", "a", ":", "1", "}"}},
      {SCRIPT, false, "f(x,y);[z] 'it is' /* c */ w", {"f", "(", "x", ",", "y", ")", ";", "[", "z", "]", "it is", "w"}},
      {SCRIPT, false, "'a\\tb' \"don't\"", {"a\tb", "don't"}},
      {SCRIPT, true, "a // c\n{", {"a", "\n", "{"}},
      {VM, false, "key:'v w',\"x\\ny\"", {"key", ":", "v w", ",", "x\ny"}},
      {VM, true, "a\r\nb", {"a", "\n", "b"}},
      // Console: no block comments, no newline tokens, its own escapes.
      {CONSOLE, false, "/* x */", {"/*", "x", "*/"}},
      {CONSOLE, false, "\"a\\nb\"", {"a\\nb"}},
      {CONSOLE, false, "\"say \\\"hi\\\" \\\\ x\"", {"say \"hi\" \\ x"}},
      {CONSOLE, false, "a\nb\r\nc // gone\nd", {"a", "b", "c", "d"}},
      {CONSOLE, false, "\"tail\\", {"tail\\"}},
      {CONSOLE, false, "{a;b}", {"{a;b}"}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(std::string("text: ") + c.text);
    EXPECT_EQ(All(c.which, c.text, c.newlines), c.expected);
  }
}

TEST(Tokenizers, EndOfTextAndUnclosedBlockComment) {
  for (Tokenizer which : {SIMPLE, SCRIPT, VM, CONSOLE}) {
    // A null pointer is valid input and stays null, so calling again after the end is harmless.
    const char* p = nullptr;
    EXPECT_EQ(Next(which, &p, false), 0);
    EXPECT_EQ(p, nullptr);
    p = "  \t ";
    EXPECT_EQ(Next(which, &p, false), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(Parse_TokenBuffer, "");
  }
  for (Tokenizer which : {SIMPLE, SCRIPT, VM}) {
    const char* p = "a /* never closed";
    ASSERT_EQ(Next(which, &p, false), 1);
    EXPECT_EQ(Next(which, &p, false), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(Parse_TokenBuffer, "");
  }
}

TEST(Tokenizers, OverlongTokensAreCutAndConsumed) {
  const std::string word(20000, 'w');
  for (Tokenizer which : {SIMPLE, SIMPLE_ESCAPES, SCRIPT, VM, CONSOLE}) {
    for (const std::string& text : {word + " next", "\"" + word + "\" next"}) {
      const char* p = text.c_str();
      ASSERT_EQ(Next(which, &p, false), 1);
      // One place of the buffer goes to the terminator. The excess is skipped up to the end of the
      // word or quote, otherwise the second call would return more of the w run instead of "next".
      EXPECT_EQ(std::string(Parse_TokenBuffer), word.substr(0, PARSE_TOKEN_SIZE - 1));
      ASSERT_EQ(Next(which, &p, false), 1);
      EXPECT_STREQ(Parse_TokenBuffer, "next");
    }
  }
}

struct LineResult {
  int count;
  Tokens tokens;
  std::string rest;
};

LineResult Split(const char* text, int maxtokens, size_t outputsize, const char* comment) {
  std::vector<char*> tokens(static_cast<size_t>(maxtokens) + 1);
  // One extra byte holds a marker just past the size that the splitter is told, so a write one too
  // far shows up below.
  std::vector<char> output(outputsize + 1, '#');
  const char* p = text;
  LineResult r;
  r.count = Parse_TokenizeLine(&p, tokens.data(), maxtokens, output.data(), outputsize, comment);
  EXPECT_EQ(output[outputsize], '#') << "wrote past the output size";
  // Copied into strings because the local buffers are gone after the return. A refused line has
  // count -1 and adds no tokens.
  for (int i = 0; i < r.count; i++) r.tokens.push_back(tokens[static_cast<size_t>(i)]);
  r.rest = p;
  return r;
}

TEST(TokenizeLine, SplitsOneLine) {
  LineResult r = Split("  a \"b c\" \"\"\td\r\nnext line", 8, 64, nullptr);
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.tokens, (Tokens{"a", "b c", "", "d"}));
  EXPECT_EQ(r.rest, "next line");

  r = Split("x \"unclosed y", 8, 64, nullptr);
  EXPECT_EQ(r.tokens, (Tokens{"x", "unclosed y"}));
  EXPECT_EQ(r.rest, "");

  r = Split("a\rb", 8, 64, nullptr);
  EXPECT_EQ(r.tokens, (Tokens{"a"}));
  EXPECT_EQ(r.rest, "b");

  // An empty line yields no words but is still consumed, so a caller looping over lines moves on.
  r = Split("\nb", 8, 64, nullptr);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.rest, "b");
}

TEST(TokenizeLine, CommentPrefixSkipsRestOfLine) {
  LineResult r = Split("a b # c d\ne", 8, 64, "#");
  EXPECT_EQ(r.tokens, (Tokens{"a", "b"}));
  EXPECT_EQ(r.rest, "e");
  r = Split("// all comment\r\nz", 8, 64, "//");
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.rest, "z");
  // Only at a word start.
  r = Split("a#b", 8, 64, "#");
  EXPECT_EQ(r.tokens, (Tokens{"a#b"}));
}

TEST(TokenizeLine, RefusesTooManyWordsOrTooLittleRoom) {
  EXPECT_EQ(Split("a b c", 2, 64, nullptr).count, -1);
  EXPECT_EQ(Split("a b", 2, 64, nullptr).count, 2);
  // "ab\0cd\0" needs 6 bytes.
  EXPECT_EQ(Split("ab cd", 4, 6, nullptr).count, 2);
  EXPECT_EQ(Split("ab cd", 4, 5, nullptr).count, -1);
  // The quotes take no room in the output: this also needs 3 + 3 = 6 bytes and fails at 5.
  EXPECT_EQ(Split("\"ab\" cd", 4, 5, nullptr).count, -1);
  // A single word that does not fit refuses the line, where the tokenizers above would cut it.
  const std::string longline(20000, 'x');
  EXPECT_EQ(Split(longline.c_str(), 4, PARSE_TOKEN_SIZE, nullptr).count, -1);
}

}  // namespace
