// The tokenizing builtins: word tokenizers with their offsets into the
// copied text, the separator tokenizer's empty tokens and separator order,
// the accessors with negative and out-of-range indices, the 8192-token
// table limit, and the one table shared by all instances.
#include <string>
#include <vector>

#include "vm/strings_support.h"

namespace {

class TokenizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StrTest_Begin()) << vmtest_errors;
  }
  ScratchDir dir_{"vm_strings_tokenize"};
};

struct Token {
  std::string text;
  float start, end;
};

std::vector<Token> Tokens(int count) {
  std::vector<Token> tokens;
  for (int i = 0; i < count; i++) {
    Token t;
    t.text = StrTest_CallString(VM_argv, {static_cast<double>(i)});
    t.start = StrTest_CallFloat(VM_argvstartoffset, {static_cast<double>(i)});
    t.end = StrTest_CallFloat(VM_argvendoffset, {static_cast<double>(i)});
    tokens.push_back(t);
  }
  return tokens;
}

std::string Texts(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) out += "[" + t.text + "]";
  return out;
}

TEST_F(TokenizeTest, WordTokenizers) {
  EXPECT_EQ(StrTest_CallFloat(VM_tokenize, {"a   bc"}), 2);
  std::vector<Token> t = Tokens(2);
  EXPECT_EQ(Texts(t), "[a][bc]");
  EXPECT_EQ(t[0].start, 0);
  EXPECT_EQ(t[0].end, 1);
  EXPECT_EQ(t[1].start, 4);
  EXPECT_EQ(t[1].end, 6);

  // The script reader: quotes of both kinds (the start offset is the
  // opening quote), single-character tokens, comments, line ends as blanks.
  // The comment is skipped by the reader, after the start offset was taken.
  EXPECT_EQ(StrTest_CallFloat(VM_tokenize, {" \"x y\"\n{'z'}// note\r\nw"}), 5);
  t = Tokens(5);
  EXPECT_EQ(Texts(t), "[x y][{][z][}][w]");
  EXPECT_EQ(t[0].start, 1);
  EXPECT_EQ(t[0].end, 6);
  EXPECT_EQ(t[2].start, 8);
  EXPECT_EQ(t[4].start, 12);
  EXPECT_EQ(t[4].end, 22);

  // The console reader keeps braces in words and has no apostrophe quotes.
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizeconsolestyle, {"say \"hi there\" {x} 'a b'"}), 5);
  EXPECT_EQ(Texts(Tokens(5)), "[say][hi there][{x}]['a][b']");
  EXPECT_EQ(StrTest_CallFloat(VM_tokenize, {""}), 0);
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizeconsolestyle, {"  \t "}), 0);
}

TEST_F(TokenizeTest, SeparatorTokenizer) {
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {"a,b,", ","}), 2);
  std::vector<Token> t = Tokens(2);
  EXPECT_EQ(Texts(t), "[a][b]");
  EXPECT_EQ(t[1].start, 2);
  EXPECT_EQ(t[1].end, 3);
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {",a", ","}), 2);
  EXPECT_EQ(Texts(Tokens(2)), "[][a]");
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {"", ","}), 1);
  EXPECT_EQ(Texts(Tokens(1)), "[]");
  // Separators are tried in argument order: the comma wins over ", ".
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {"a, b,c", ",", ", "}), 3);
  EXPECT_EQ(Texts(Tokens(3)), "[a][ b][c]");
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {"a, b,c", ", ", ","}), 3);
  t = Tokens(3);
  EXPECT_EQ(Texts(t), "[a][b][c]");
  EXPECT_EQ(t[1].start, 3);
  EXPECT_EQ(t[1].end, 4);
  // Empty separators are ignored; none left: the whole text is one token.
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {"a b", ""}), 1);
  EXPECT_EQ(Texts(Tokens(1)), "[a b]");
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {"1::2:3", "", "::", ":"}), 3);
  EXPECT_EQ(Texts(Tokens(3)), "[1][2][3]");
}

TEST_F(TokenizeTest, Accessors) {
  StrTest_Call(VM_tokenize, {"one two three"});
  EXPECT_EQ(StrTest_CallString(VM_argv, {-1.0}), "three");
  EXPECT_EQ(StrTest_CallString(VM_argv, {-3.0}), "one");
  StrTest_Call(VM_argv, {3.0});
  EXPECT_EQ(StrTest_Handle(), 0);
  StrTest_Call(VM_argv, {-4.0});
  EXPECT_EQ(StrTest_Handle(), 0);
  EXPECT_EQ(StrTest_CallFloat(VM_argvstartoffset, {-4.0}), -1);
  EXPECT_EQ(StrTest_CallFloat(VM_argvendoffset, {3.0}), -1);
  EXPECT_EQ(StrTest_CallFloat(VM_argvendoffset, {-1.0}), 13);
  EXPECT_EQ(StrTest_CallString(VM_argv, {1.9}), "two");  // truncated
  StrTest_Call(VM_argvstartoffset, {1.0, 2.0});
  EXPECT_EQ(vmtest_errors, "VM_argv wrong parameter count 2 (1 expected ) !\n");
  vmtest_errors.clear();
  StrTest_Call(VM_tokenizeconsolestyle, {});
  EXPECT_EQ(vmtest_errors, "VM_tokenize wrong parameter count 0 (1 expected ) !\n");
}

TEST_F(TokenizeTest, TableAndTextLimits) {
  std::string words;
  for (int i = 0; i < 9000; i++) words += "a ";
  EXPECT_EQ(StrTest_CallFloat(VM_tokenize, {words}), 8192);  // the text is cut at 16383 bytes first
  EXPECT_EQ(StrTest_CallString(VM_argv, {8191.0}), "a");
  std::string commas(20000, ',');
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {commas, ","}), 8192);
  // Offsets refer to the copy cut at 16383 bytes.
  std::string one(20000, 'x');
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {one, ","}), 1);
  EXPECT_EQ(StrTest_CallFloat(VM_argvendoffset, {0.0}), 16383);
  EXPECT_EQ(StrTest_CallString(VM_argv, {0.0}).size(), 16383u);
  EXPECT_EQ(StrTest_CallFloat(VM_tokenize, {one}), 1);
  EXPECT_EQ(StrTest_CallString(VM_argv, {0.0}).size(), 16383u);
  // Separators inside temporary strings survive the tokens being made,
  // even when that moves the temporary buffer.
  std::string many;
  for (int i = 0; i < 3000; i++) many += "word;";
  StrTest_ResetTemps();
  PRVM_SetTempString(std::string(static_cast<size_t>(prvm_tempstrings.capacity) - 16000, 'f').c_str());
  int32_t capacity = prvm_tempstrings.capacity;
  EXPECT_EQ(StrTest_CallFloat(VM_tokenizebyseparator, {many, ";", "|"}), 3000);
  EXPECT_GT(prvm_tempstrings.capacity, capacity);
  EXPECT_EQ(StrTest_CallString(VM_argv, {2999.0}), "word");
}

TEST_F(TokenizeTest, OneTableForAllInstances) {
  StrTest_Call(VM_tokenize, {"server words here"});
  ASSERT_TRUE(StrTest_Load(PRVM_MENUPROG)) << vmtest_errors;
  // The menu sees the count and offsets the server left.
  EXPECT_EQ(StrTest_CallFloat(VM_argvstartoffset, {2.0}), 13);
  StrTest_Call(VM_tokenize, {"menu"});
  ASSERT_TRUE(StrTest_Load(PRVM_SERVERPROG)) << vmtest_errors;
  EXPECT_EQ(StrTest_CallFloat(VM_argvstartoffset, {1.0}), -1);
}

}  // namespace
