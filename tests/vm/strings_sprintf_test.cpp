// The formatted-printing builtin: the C conversions against Python's "%"
// operator, then the engine's own extensions (explicit argument numbers,
// "*" widths, integer reading, vectors, UTF-8 "%c" and "%s"), the invalid
// directive warning and the 16383-byte cut.
#include <string>
#include <vector>

#include "core/console.h"
#include "core/python_oracle.h"
#include "vm/strings_support.h"

namespace {

// Every test gets a freshly loaded empty program with UTF-8 off. The console variables outlive a
// test, so TearDown puts back the two that tests here change.
class SprintfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed load returns before clearing vmtest_errors, so the message can show why it failed.
    ASSERT_TRUE(StrTest_Begin()) << vmtest_errors;
    StrTest_SetUtf8(false);
  }
  void TearDown() override {
    StrTest_SetUtf8(false);
    Cvar_Set("developer", "0");
  }
  // As a member it is constructed before SetUp runs and destroyed after TearDown, so the directory
  // exists for the whole test.
  ScratchDir dir_{"vm_strings_sprintf"};
};

// The format is pasted into a single-quoted Python literal, so it must hold no quote or backslash.
// The numbers are narrowed to float on both sides: by StrArg for the builtin and by f() in the
// script.
struct PyCase {
  const char* format;
  std::vector<double> numbers;  // script floats
};

TEST_F(SprintfTest, ConversionsAgreeWithPython) {
  // Python's "%" differs from C on "%#o" (0o prefix), on "+" and " " with
  // unsigned conversions and on the zero flag next to an integer precision;
  // the table keeps to what both define alike.
  const PyCase cases[] = {
      {"%d", {5.7}},
      {"%i", {-5.7}},
      {"%d|%i", {0.0, -0.9}},
      {"[%5d]", {42}},
      {"[%-5d]", {42}},
      {"[%05d]", {42}},
      {"[%05d]", {-42}},
      {"[%+d]", {42}},
      {"[% d]", {42}},
      {"[%+05d]", {7}},
      {"[%.3d]", {7}},
      {"[%8.3d]", {-7}},
      {"[%-+6d]", {3}},
      {"[%.0d]", {5}},
      {"%d", {16777216}},
      {"%d", {-2147483648.0}},
      {"%x", {255}},
      {"%#x", {255}},
      {"%X", {48879}},
      {"%#X", {48879}},
      {"[%08x]", {48879}},
      {"[%#010x]", {255}},
      {"[%-6x]", {10}},
      {"[%.4x]", {10}},
      {"%o", {8}},
      {"[%6o]", {511}},
      {"[%-6o]", {8}},
      {"%u", {123.9}},
      {"[%07u]", {77}},
      {"%e", {12345.678}},
      {"%.2e", {0.000123}},
      {"%E", {-1e30}},
      {"[%+.3e]", {2.5}},
      {"[%12.4e]", {3.0}},
      {"%f", {3.14159}},
      {"%.0f", {2.5}},
      {"%.0f", {3.5}},
      {"[%10.4f]", {-1.5}},
      {"[%-10.2f]", {1.005}},
      {"[%010.3f]", {-3.5}},
      {"[%#.0f]", {3}},
      {"[% .2f]", {2}},
      {"[%+f]", {0}},
      {"%F", {1e10}},
      {"%g", {0.0001}},
      {"%g", {0.00001}},
      {"%g", {123456789}},
      {"%.3g", {3.14159}},
      {"[%#g]", {1.5}},
      {"%G", {1e-10}},
      {"[%+g]", {100}},
      {"[%-12g]", {1e20}},
      {"[%012g]", {-2.25}},
      {"%.10g", {0.1}},
      {"%d %x %o %e %f %g", {1, 2, 3, 4, 5, 6}},
      {"%5.1f%%", {99.44}},
      {"no directives", {}},
  };
  // f() packs a number into four bytes and back, giving Python the same rounded value a script
  // float holds. Without it "%.10g" of 0.1 would print 0.1 in Python, while the float gives
  // 0.1000000015.
  std::string script = "import struct\nf = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]\nrows = [\n";
  for (const PyCase& c : cases) {
    script += "  ('" + std::string(c.format) + "', [";
    for (double v : c.numbers) {
      char number[40];
      // Seventeen significant digits carry a double through text unchanged, so the narrowing to
      // float starts from the same value as on the C++ side.
      snprintf(number, sizeof(number), "f(%.17g),", v);
      script += number;
    }
    script += "]),\n";
  }
  // The pattern collects the conversion letters in order and pairs them with the values; "%%"
  // takes no value, so its letter is dropped. int() truncates toward zero, so -5.7 prints as -5.
  // Results are printed as hex, one line per case.
  script += R"PY(]
import re
for fmt, values in rows:
    # integer conversions take the float truncated toward zero
    letters = re.findall(r'%[-+ #0-9.]*([a-zA-Z%])', fmt)
    letters = [l for l in letters if l != '%']
    args = tuple(int(v) if l in 'diouxX' else v for l, v in zip(letters, values))
    print((fmt % args).encode().hex())
)PY";
  bool ok;
  std::vector<std::string> expected = SplitLines(RunPython(script, &ok));
  ASSERT_TRUE(ok);
  // The loop below indexes expected by case number, so a short or long Python output has to stop
  // the test here.
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const PyCase& c = cases[i];
    SCOPED_TRACE(c.format);
    // The format itself is argument zero of the builtin; the values follow it.
    std::vector<StrArg> args = {StrArg(c.format)};
    for (double v : c.numbers) args.push_back(StrArg(v));
    StrTest_CallList(VM_sprintf, args);
    std::string got = StrTest_String();
    EXPECT_EQ(HexEncode(reinterpret_cast<const unsigned char*>(got.data()), got.size()), expected[i]) << got;
  }
}

TEST_F(SprintfTest, Extensions) {
  const float fivepointseven = 5.7f;
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%d %i", fivepointseven, fivepointseven}), "5 5");
  // With "l" or "L" the argument's 32-bit word is read as an integer instead of a float, so the
  // raw word -1 prints as ffffffff.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%ld|%lx|%Lu", StrArg::Word(5), StrArg::Word(-1), StrArg::Word(7)}),
            "5|ffffffff|7");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%lhd", 2.0}), "2");   // the last length letter wins
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%jztd", 3.0}), "3");  // skipped letters
  // Without a length letter the float is first converted to a signed integer, and its bits are
  // then printed unsigned: -2.0 becomes FFFFFFFE.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%x %X %u", -1.0, -2.0, -1.0}), "ffffffff FFFFFFFE 4294967295");
  // A float beyond the integer range is expected to stop at the largest 32-bit value, not to wrap.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%d", 1e20}), "2147483647");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%05.1f", 3.14159}), "003.1");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%2$s %1$s", "a", "b"}), "b a");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%2$s %s %s", "a", "b"}), "b a b");  // numbers keep the counter
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%9$s|%0$d|%3$d", "a"}), "|0|0");    // missing arguments
  // A negative "*" width means left-justify with its absolute value, so -4 gives a width of 4 with
  // the spaces after the 7.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%*d]", -4.0, 7.0}), "[7   ]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%*d]", 4.0, 7.0}), "[   7]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%-*d]", -4.0, 7.0}), "[7   ]");
  // "*2$" takes the width from argument 2 without moving the counter, so the value is still
  // argument 1: 7 in a width of 3.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%*2$d]", 7.0, 3.0}), "[  7]");
  // Argument number 0 names no argument, so the width reads as 0 and nothing is padded.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%*0$d]", 7.0}), "[7]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%.*f]", 2.0, 3.14159}), "[3.14]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%.*f]", -2.0, 1.0}), "[1.000000]");  // negative: not set
  // The precision 1 comes from argument 3 and the value from argument 1; the 9 is never printed.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%.*3$f]", 1.0, 9.0, 1.0}), "[1.0]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%*.*s]", 5.0, 2.0, "abcdef"}), "[   ab]");
  // Leading zeros count as flags, not as a width or an argument number.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%0d|%00d", 5.0, 6.0}), "5|6");

  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%v", StrArg::Vec(1, 2.5f, 3)}), "1 2.5 3");
  // Precision and width apply to each component separately: at two significant digits 1234 becomes
  // 1.2E+03, while -0.5 needs no exponent.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%.2V", StrArg::Vec(1e-5f, 1234, -0.5f)}), "1E-05 1.2E+03 -0.5");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%5v]", StrArg::Vec(1, 2, 3)}), "[    1     2     3]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%lv", StrArg::Vec(0, 0, 0)}), "0 0 0");
  // With no arguments at all a vector reads as zeros and a string as empty, and no error is
  // recorded.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%v|%s"}), "0 0 0|");

  StrTest_SetUtf8(true);
  // In UTF-8 mode "%c" encodes the number as a character, so 228 takes two bytes; the "#" flag on
  // the next line asks for the single raw byte.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%c", 228.0}), "\xc3\xa4");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%#c", 228.0}), "\xe4");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%3c][%-3c]", 0x20AC, 65.0}), "[  \xe2\x82\xac][A  ]");
  const std::string twochars = "\xc3\xa9\xc3\xa8";
  // The text is four bytes but two characters. Width 3 therefore adds one space when counting
  // characters and none with "#", which counts bytes. Precision 1 likewise keeps one whole
  // two-byte character.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%3s]", twochars}), "[ " + twochars + "]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%#3s]", twochars}), "[" + twochars + "]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%.1s]", twochars}), "[\xc3\xa9]");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%-4s]", twochars}), "[" + twochars + "  ]");
  StrTest_SetUtf8(false);
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%c", 228.0}), "\xe4");
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%3s]", twochars}), "[" + twochars + "]");
  // With UTF-8 off the precision counts bytes, so the cut falls inside the first character.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"[%.1s]", twochars}), "[\xc3]");
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(SprintfTest, InvalidDirectivesEndTheText) {
  Cvar_Set("developer", "1");
  // No values are passed, so "%d" prints 0 for its missing argument before the bad directive is
  // reached. The rest runs from the bad "%" to the end of the format.
  const struct {
    const char* format;
    const char* result;
    const char* rest;  // the text the warning quotes
  } cases[] = {
      {"a%.fb", "a", "%.fb"},    {"x%qy", "x", "%qy"}, {"end %", "end ", "%"},
      {"%d %*5d", "0 ", "%*5d"}, {"%s%l", "", "%l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // A new capture for each case keeps an earlier warning from satisfying the search below.
    ConsoleCapture console;
    EXPECT_EQ(StrTest_CallString(VM_sprintf, {c.format}), c.result);
    EXPECT_NE(console.Text().find(std::string("VM_sprintf: invalid directive in server: ") + c.rest + "\n"),
              std::string::npos)
        << console.Text();
  }
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"100%%"}), "100%");
}

TEST_F(SprintfTest, OutputIsCutAt16383Bytes) {
  Cvar_Set("developer", "1");
  const std::string big(20000, 'x');
  // A conversion that does not fit keeps what fitted; later text and
  // directives (even invalid ones) produce nothing and are not checked.
  ConsoleCapture console;
  // "ab" leaves room for 16381 of the 20000 letters. The "%q" after the cut would be invalid if it
  // were reached, and developer is on so that its missing warning means something.
  std::string out = StrTest_CallString(VM_sprintf, {"ab%s%d%q", big, 5.0});
  EXPECT_EQ(out.size(), 16383u);
  EXPECT_EQ(out.substr(0, 3), "abx");
  EXPECT_EQ(console.Text().find("invalid directive"), std::string::npos);
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {big}).size(), 16383u);
  // Huge widths and precisions, written in the format or passed through "*", must be cut like long
  // text.
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%999999999d", 1.0}).size(), 16383u);
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%.99999999f", 1.0}).size(), 16383u);
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%*d", 1e9, 1.0}).size(), 16383u);
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%*d", -1e9, 1.0}).size(), 16383u);
  EXPECT_EQ(StrTest_CallString(VM_sprintf, {"%99999v", StrArg::Vec(1, 2, 3)}).size(), 16383u);
  // 16380 spaces leave three bytes, so the last string keeps "abc".
  std::string tail = StrTest_CallString(VM_sprintf, {"%16380s%s", "", "abcdef"});
  EXPECT_EQ(tail.substr(16380), "abc");
  StrTest_SetUtf8(true);
  std::string wide;
  for (int i = 0; i < 10000; i++) wide += "\xe2\x82\xac";
  // In UTF-8 mode just the upper bound is checked, so a result that stops short of a character
  // that does not fit still passes.
  EXPECT_LE(StrTest_CallString(VM_sprintf, {"%s%c", wide, 0x20AC}).size(), 16383u);
  EXPECT_LE(StrTest_CallString(VM_sprintf, {"%20000c", 0x20AC}).size(), 16383u);
}

}  // namespace
