// The interpreter: every opcode's result read back with prvm_globalget and
// compared bit for bit, the truth rule, calls and parameters, the run-time
// checks with their messages, and the runaway, call-depth and locals limits
// after which the instance keeps working.
#include <cmath>
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "vm/vm_fixture.h"

namespace {

// Runs small assembled programs through the interpreter and judges it by what is left behind:
// globals read back as text, the collected error text, the console output and the profile
// counters. A test builds its source, loads it into an instance, runs one function by name on the
// current instance, then reads the results. Loading again inside a loop replaces the program, so a
// case starts with its globals at their initial values. The error text and the current instance
// are shared state: a test that provokes an error and then runs again clears the text first, or
// the old message would fail the next comparison.
const uint32_t kNaN = 0x7fc00000u, kNegZero = 0x80000000u;

// The fixture restarts the test environment before a test, and the scratch directory lives as long
// as the test object.
class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override { VmTest_Start(); }
  ScratchDir dir_{"vm_exec"};
};

// Globals every opcode case may use: x, y (floats), u, v (vectors),
// s, t (strings), e (entity), r (float result), w (vector result).
std::string OpcodeProgram(const std::string& init, const std::string& statement) {
  // The declarations come first and in a fixed order, because callers search for their exact text
  // and swap in a version with an initial value. The statement under test is the only one before
  // main's done, so nothing else can change r or w.
  return "global float x\nglobal float y\nglobal vector u\nglobal vector v\nglobal string s\nglobal string t\n"
         "global entity e\nglobal float r\nglobal vector w\n" +
         init + "\nfunction main()\n  " + statement + "\n  done\nend\n";
}

// Gives a word as a raw bit literal for the assembler, such as %0x80000000 for negative zero. The
// doubled percent sign prints one, and the eleven characters with their terminator fit in the
// buffer.
std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof(text), "%%0x%08x", v);
  return text;
}

// Operands are kept as bit patterns rather than floats, so that one table can hold a NaN, a
// negative zero and the plain integers that entity and function operands use.
struct OpCase {
  const char* statement;
  uint32_t x, y;        // bits of x and y
  // The comparison is on text, and that text keeps the sign of zero: storing negative zero must
  // read back as "-0", not "0".
  const char* result;   // expected save text of r (or w for vector results)
};

// Covers the scalar opcodes where ordinary C++ arithmetic and the program's rules could part,
// chiefly NaN, negative zero, a zero divisor and fractions given to bit operations.
TEST_F(ExecTest, OpcodeResultsBitForBit) {
  // Fractions are cut toward zero before a bit operation: 5.9 and 3.2 become 5 and 3, whose common
  // bits give 1, and -1.5 becomes -1, which already has all bits set, so or-ing 2 into it changes
  // nothing.
  const float f59 = 5.9f, f32 = 3.2f, m15 = -1.5f;
  // With a NaN operand, le and ge give 1 while lt and gt give 0, so le behaves as "not greater"
  // and ge as "not less". Rewriting them as plain C++ <= and >= would turn those results into 0. A
  // NaN given to bitor counts as 0, hence 6 for NaN and 6.
  const OpCase cases[] = {
      {"mul_f x, y, r", VmTest_Bits(3), VmTest_Bits(4), "12"},
      {"div x, y, r", VmTest_Bits(7), VmTest_Bits(2), "3.5"},
      {"div x, y, r", VmTest_Bits(7), 0, "0"},
      {"div x, y, r", VmTest_Bits(-7), kNegZero, "0"},
      {"add_f x, y, r", VmTest_Bits(0.1f), VmTest_Bits(0.2f), "0.300000012"},
      {"sub_f x, y, r", VmTest_Bits(1), VmTest_Bits(0.75f), "0.25"},
      {"eq_f x, y, r", kNaN, kNaN, "0"},
      {"ne_f x, y, r", kNaN, kNaN, "1"},
      {"le x, y, r", kNaN, VmTest_Bits(1), "1"},
      {"ge x, y, r", kNaN, VmTest_Bits(1), "1"},
      {"lt x, y, r", kNaN, VmTest_Bits(1), "0"},
      {"gt x, y, r", VmTest_Bits(1), kNaN, "0"},
      {"le x, y, r", VmTest_Bits(2), VmTest_Bits(1), "0"},
      {"ge x, y, r", VmTest_Bits(1), VmTest_Bits(2), "0"},
      {"eq_f x, y, r", kNegZero, 0, "1"},
      {"not_f x, r", kNegZero, 0, "1"},
      {"not_f x, r", kNaN, 0, "0"},
      {"and x, y, r", kNaN, VmTest_Bits(2), "1"},
      {"and x, y, r", kNegZero, VmTest_Bits(2), "0"},
      {"or x, y, r", kNegZero, kNegZero, "0"},
      {"or x, y, r", kNegZero, VmTest_Bits(-1), "1"},
      {"bitand x, y, r", VmTest_Bits(f59), VmTest_Bits(f32), "1"},
      {"bitor x, y, r", VmTest_Bits(m15), VmTest_Bits(2), "-1"},
      {"bitor x, y, r", kNaN, VmTest_Bits(6), "6"},
      {"eq_e x, y, r", 5, 5, "1"},
      {"ne_fnc x, y, r", 5, 6, "1"},
      {"not_ent x, r", 0, 0, "1"},
      {"store_f x, r", kNegZero, 0, "-0"},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + " x=" + Hex(c.x) + " y=" + Hex(c.y));
    std::string init = "global float pad\n";
    std::string source = OpcodeProgram(init, c.statement);
    // The 14 characters replaced are exactly the declaration "global float x", which is the first
    // line of the source, so the search cannot stop at a later use of x.
    source.replace(source.find("global float x"), 14, "global float x = " + Hex(c.x));
    source.replace(source.find("global float y"), 14, "global float y = " + Hex(c.y));
    ASSERT_TRUE(VmTest_LoadSource(source)) << vmtest_errors;
    VmTest_Run("main");
    EXPECT_EQ(vmtest_errors, "");
    EXPECT_EQ(VmTest_GlobalGet("server", "r"), c.result);
  }
}

// Uses x = 2, u = '1 2 3' and v = '4 5 6'. The product of two vectors is the dot product, 4 + 10 +
// 18 = 32, and lands in the float r, while scaling works in either operand order and fills w.
TEST_F(ExecTest, VectorOpcodes) {
  struct Case {
    const char* statement;
    const char* global;
    const char* result;
  } cases[] = {
      {"mul_v u, v, r", "r", "32"},
      {"mul_fv x, v, w", "w", "8 10 12"},
      {"mul_vf u, x, w", "w", "2 4 6"},
      {"add_v u, v, w", "w", "5 7 9"},
      {"sub_v u, v, w", "w", "-3 -3 -3"},
      {"eq_v u, u, r", "r", "1"},
      {"ne_v u, v, r", "r", "1"},
      {"not_v w, r", "r", "1"},
      {"store_v v, w", "w", "4 5 6"},
  };
  // Case not_v reads w, which has no initial value and is therefore the zero vector, so the
  // expected result is 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string source = OpcodeProgram("", c.statement);
    // The new text must replace the whole old declaration, 14 characters for a float and 15 for a
    // vector, or leftovers would break the line for the assembler.
    source.replace(source.find("global float x"), 14, "global float x = 2");
    source.replace(source.find("global vector u"), 15, "global vector u = '1 2 3'");
    source.replace(source.find("global vector v"), 15, "global vector v = '4 5 6'");
    ASSERT_TRUE(VmTest_LoadSource(source)) << vmtest_errors;
    VmTest_Run("main");
    EXPECT_EQ(VmTest_GlobalGet("server", c.global), c.result);
  }
}

// Strings are compared by text and not by handle: a and c hold different handles to "abc" and must
// still be equal.
TEST_F(ExecTest, StringComparisons) {
  ASSERT_TRUE(VmTest_LoadSource(R"(
global string a = "abc"
global string b = "abd"
global string c
global string empty
global float eq
global float ne
global float notnull
global float notempty
global float nottext
function main()
  eq_s a, c, eq
  ne_s a, b, ne
  not_s @0, notnull
  not_s empty, notempty
  not_s a, nottext
  done
end
)")) << vmtest_errors;
  // c gets a zone string of the same text: another handle, equal text.
  VmTest_Command("prvm_globalset server c abc");
  VmTest_Command("prvm_globalset server empty \"\"");
  // VmTest_Run works on the current instance, so the server is selected explicitly after the
  // console commands.
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmTest_Run("main");
  EXPECT_EQ(VmTest_GlobalGet("server", "eq"), "1");
  // Only the sign is checked, since the size of a text comparison's result is not fixed. "abc"
  // sorts before "abd", so the result is below zero.
  float ne = strtof(VmTest_GlobalGet("server", "ne").c_str(), nullptr);
  EXPECT_LT(ne, 0.0f);  // the sign orders the texts; not a plain 1.0
  EXPECT_EQ(VmTest_GlobalGet("server", "notnull"), "1");
  EXPECT_EQ(VmTest_GlobalGet("server", "notempty"), "1");
  EXPECT_EQ(VmTest_GlobalGet("server", "nottext"), "0");
}

// A branch condition is false for both zeros and true for any other bit pattern tried here,
// including NaN and the smallest denormal 0x00000001. Testing the bits with the sign masked off
// gives this result, whereas a float comparison could lose the denormal on a processor set to
// treat denormals as zero.
TEST_F(ExecTest, BranchesFollowTheTruthRule) {
  struct Case {
    const char* op;
    uint32_t x;
    const char* taken;
  } cases[] = {
      {"if", kNegZero, "0"}, {"if", kNaN, "1"}, {"if", 0x00000001u, "1"},
      {"ifnot", kNegZero, "1"}, {"ifnot", kNaN, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + Hex(c.x));
    // Both paths store into r, 1 at the label and 0 on the fall-through, so r tells which way the
    // branch went.
    std::string source = "global float x = " + Hex(c.x) + "\nglobal float r\nfunction main()\n  " + c.op +
                         " x, yes\n  store_f 0, r\n  done\nyes:\n  store_f 1, r\n  done\nend\n";
    ASSERT_TRUE(VmTest_LoadSource(source)) << vmtest_errors;
    VmTest_Run("main");
    EXPECT_EQ(VmTest_GlobalGet("server", "r"), c.taken);
  }
}

// Follows one spawned entity through address, storep and the field reads, then lets state write to
// it. State works on the entity in self, which is why main stores ent there first.
TEST_F(ExecTest, FieldsPointersAndState) {
  ASSERT_TRUE(VmTest_LoadSource(R"(
field float health
field vector origin
field float frame
field float nextthink
field function think
global entity self
global float time = 1
global entity ent
global float got
global vector gotv
global pointer p
builtin spawn 3 ()
function thinker()
  done
end
function main()
  call0 spawn
  store_ent RETURN, ent
  store_ent ent, self
  address ent, health, p
  storep_f 75, p
  address ent, origin, p
  storep_v '1 2 3', p
  field_f ent, health, got
  field_v ent, origin, gotv
  state 7, thinker
  done
end
)")) << vmtest_errors;
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(VmTest_GlobalGet("server", "got"), "75");
  EXPECT_EQ(VmTest_GlobalGet("server", "gotv"), "1 2 3");
  std::string ent = VmTest_GlobalGet("server", "ent");
  // The variable has to exist before prvm_edictget is told to put a field's value into it.
  Cvar_Get("vmtest_field", "", 0, nullptr);
  VmTest_Command("prvm_edictget server " + ent + " nextthink vmtest_field");
  // State sets nextthink to time plus 0.1. With time at 1 the single-precision sum has exactly the
  // bits of 1.1f, so the comparison can be exact.
  EXPECT_EQ(VmTest_Bits(strtof(Cvar_StringOf("vmtest_field"), nullptr)), VmTest_Bits(1.1f));
  VmTest_Command("prvm_edictget server " + ent + " frame vmtest_field");
  EXPECT_STREQ(Cvar_StringOf("vmtest_field"), "7");
  VmTest_Command("prvm_edictget server " + ent + " think vmtest_field");
  // A function field reads back as the function's name and not as its number.
  EXPECT_STREQ(Cvar_StringOf("vmtest_field"), "thinker");
}

// Global 0 lies directly before the three RETURN words, so returning the vector at @0 overlaps its
// own destination. Copied one word after another, the 0 in global 0 runs through all three words.
// A copy that kept the source intact would give "0 5 6" from the '5 6 7' stored earlier, and
// programs could see the difference.
TEST_F(ExecTest, ReturnCopiesWordsOneAfterAnother) {
  ASSERT_TRUE(VmTest_LoadSource(R"(
global vector r
function zero()
  done @0
end
function main()
  store_v '5 6 7', RETURN
  call0 zero
  store_v RETURN, r
  done
end
)")) << vmtest_errors;
  VmTest_Run("main");
  EXPECT_EQ(VmTest_GlobalGet("server", "r"), "0 0 0");
}

// The vector parameter takes three words and the float after it comes from PARM1, so a wrong step
// between parameter slots shows up in gotf. The callback builtin then starts a nested run of the
// function given in PARM0, and the 7 it returns must still be in RETURN when main goes on.
TEST_F(ExecTest, ParametersAndNestedRuns) {
  ASSERT_TRUE(VmTest_LoadSource(R"(
global vector gotv
global float gotf
global float inner
builtin callback 2 (function f)
function take(vector v, float f)
  store_v v, gotv
  store_f f, gotf
  done
end
function seven()
  return 7
end
function main()
  store_v '1 2 3', PARM0
  store_f 4, PARM1
  call2 take
  store_fnc seven, PARM0
  call1 callback
  store_f RETURN, inner
  done
end
)")) << vmtest_errors;
  // Taken before the run, so the last check shows that the call and the nested run both gave their
  // frames back.
  int depth = prvm_current->depth;
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(VmTest_GlobalGet("server", "gotv"), "1 2 3");
  EXPECT_EQ(VmTest_GlobalGet("server", "gotf"), "4");
  EXPECT_EQ(VmTest_GlobalGet("server", "inner"), "7");
  EXPECT_EQ(prvm_instances[PRVM_SERVERPROG].depth, depth);
}

// Statement counts survive loops: every straight-line run between jumps is
// counted to its function, whether the run ends in a call, a return or an
// error.
TEST_F(ExecTest, StatementProfileCountsEveryRun) {
  // Jumps and calls cut the code into straight runs, and this source ends such runs in a taken
  // branch, a call, a return and an error. Dropping or doubling the count at one of those exits
  // changes the totals below.
  ASSERT_TRUE(VmTest_LoadSource(R"(
field float health
global float i
global float c
global float r
global float n = 3
function leaf()
  add_f i, 0, c
  done
end
function main()
  store_f 0, i
top:
  call0 leaf
  add_f i, 1, i
  lt i, n, c
  if c, top
  done
end
function fails()
  store_f 0, i
again:
  add_f i, 1, i
  lt i, n, c
  if c, again
  field_f %600, health, r
  done
end
)")) << vmtest_errors;
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "");
  VmFunction* main = PRVM_ED_FunctionByName("main");
  VmFunction* leaf = PRVM_ED_FunctionByName("leaf");
  // main: the store, three rounds of four and the return; leaf: three of two.
  EXPECT_EQ(main->profile, 14);
  EXPECT_EQ(leaf->profile, 6);
  EXPECT_EQ(leaf->callcount, 3);
  // The total includes callees: main's own 14 statements and leaf's 6.
  EXPECT_EQ(main->tprofile, 20);
  // In fails, the loop leaves through the branch that is not taken and runs on into a read of
  // edict 600, which is out of range. The statement that raises the error is counted too.
  VmTest_Run("fails");
  EXPECT_EQ(vmtest_errors, "server Progs attempted to read an out of bounds edict number\n");
  // The store, three rounds of three and the failing read.
  EXPECT_EQ(PRVM_ED_FunctionByName("fails")->profile, 11);
}

// The counters with callees, through recursion (a function's own counts
// while it is active again count once more for each outer invocation) and
// a nested run started by a builtin, are the same from the plain loop and
// the statement-counting one.
TEST_F(ExecTest, ProfileTotalsThroughRecursionAndNestedRuns) {
  // With the limit at 3, rec is active three times at once. The first two invocations run all
  // seven statements, and the innermost takes the ifnot past the recursive call and runs six.
  const char* source = R"(
global float d
global float t
global float limit = 3
builtin callback 2 (function f)
builtin addone 5 (float x)
function rec()
  add_f d, 1, d
  store_f d, PARM0
  call1 addone
  lt d, limit, t
  ifnot t, out
  call0 rec
out:
  done
end
function side()
  call1 addone
  done
end
function main()
  store_f 0, d
  call0 rec
  store_fnc side, PARM0
  call1 callback
  done
end
)";
  // The builtins column counts calls made directly by the function, and builtintotal adds those of
  // its callees. For rec that is 3 + 2 + 1 = 6, because each outer invocation counts the inner
  // ones again.
  struct Counts {
    const char* name;
    double profile, builtins, calls, total, builtintotal;
  } expected[] = {
      // rec: 7 + 7 + 6 own statements; the outermost invocation's total
      // holds its own 20 and the inner two's 13 + 6.
      {"rec", 20, 3, 3, 39, 6},
      {"side", 2, 1, 1, 2, 1},
      {"main", 5, 1, 1, 5 + 39 + 2, 1 + 6 + 1},
      {"addone", 0, 0, 4, 0, 0},
      {"callback", 0, 0, 1, 0, 0},
  };
  // The setting chooses between the two interpreter loops. The same table is checked for both, so
  // a change to one loop's counting has to be made in the other as well.
  for (const char* counting : {"0", "1"}) {
    SCOPED_TRACE(counting);
    Cvar_Set("prvm_statementprofiling", counting);
    ASSERT_TRUE(VmTest_LoadSource(source)) << vmtest_errors;
    VmTest_Run("main");
    // Turned off before the results are examined, so an assertion that leaves the test there does
    // not leave the counting loop on for later tests.
    Cvar_Set("prvm_statementprofiling", "0");
    EXPECT_EQ(vmtest_errors, "");
    for (const Counts& c : expected) {
      SCOPED_TRACE(c.name);
      VmFunction* f = PRVM_ED_FunctionByName(c.name);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->profile, c.profile);
      EXPECT_EQ(f->builtinsprofile, c.builtins);
      EXPECT_EQ(f->callcount, c.calls);
      EXPECT_EQ(f->tprofile, c.total);
      EXPECT_EQ(f->tbprofile, c.builtintotal);
      // A nonzero value would mean that an invocation was entered and never closed, which would
      // spoil the totals of the next run.
      EXPECT_EQ(f->profile_active, 0);
    }
    // rec's first statement ran three times; only the counting loop counts.
    VmFunction* rec = PRVM_ED_FunctionByName("rec");
    EXPECT_EQ(prvm_current->statement_profile[rec->first_statement], counting[0] == '1' ? 3 : 0);
    EXPECT_EQ(prvm_current->depth, 0);
    EXPECT_EQ(prvm_current->localstack_used, 0);
    EXPECT_EQ(VmTest_GlobalGet("server", "d"), "3");
  }
}

// An operand error ends the run, so the following store does not happen and after stays 0. A
// builtin number without an implementation is only reported, and the program continues.
TEST_F(ExecTest, RunTimeChecksReport) {
  struct Case {
    const char* statement;
    const char* message;  // "" = no error
    bool continues;       // the next statement still runs
  } cases[] = {
      {"field_f %600, health, r", "server Progs attempted to read an out of bounds edict number", false},
      {"field_f %-1, health, r", "server Progs attempted to read an out of bounds edict number", false},
      {"field_f @0, %2, r", "server attempted to read an invalid field in an edict (2)", false},
      {"field_v @0, %0, w", "server attempted to read an invalid field in an edict (0)", false},
      {"address %512, health, r", "server Progs attempted to address an out of bounds edict number", false},
      {"address @0, %5, r", "server attempted to address an invalid field (5) in an edict", false},
      {"storep_f 1, %1024", "server attempted to write to an out of bounds edict (1024)", false},
      {"storep_v u, %1022", "server attempted to write to an out of bounds edict (1022)", false},
      {"call1 @0", "NULL function in server\nserver CALL outside the program", false},
      {"call0 %99", "server CALL outside the program", false},
      {"call0 missing", "No such builtin #6 in server; most likely cause: outdated engine build. Try updating!", true},
  };
  // The bounds follow from 512 edicts of two field words each, words 0 to 1023. A float store at
  // 1024 is the first outside, and a vector store at 1022 fails because its third word would be
  // 1024. Likewise field_v at field 0 is refused, as three words do not fit in an entity of two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string source =
        "field float health\nfield float armor\nglobal float r\nglobal vector u\nglobal vector w\nglobal float after\n"
        "builtin missing 6 ()\nfunction main()\n  " +
        std::string(c.statement) + "\n  store_f 1, after\n  done\nend\n";
    ASSERT_TRUE(VmTest_LoadSource(source)) << vmtest_errors;
    // The limits in the table depend on these two numbers. If the defaults change, the test stops
    // here instead of failing with puzzling messages.
    ASSERT_EQ(prvm_current->max_edicts, 512);
    ASSERT_EQ(prvm_current->entityfields, 2);
    VmTest_Run("main");
    // The whole error text is compared, so a second message is a failure too. The call through
    // global 0 is the one case that expects two lines.
    EXPECT_EQ(vmtest_errors, std::string(c.message) + "\n");
    EXPECT_EQ(VmTest_GlobalGet("server", "after"), c.continues ? "1" : "0");
  }
}

// Entity 0 is the world. Writing to it is allowed but warned about, and the instance's
// allowworldwrites flag silences the warning without stopping the store.
TEST_F(ExecTest, WorldWritesWarnAndStore) {
  ASSERT_TRUE(VmTest_LoadSource(R"(
field float health
global pointer p
function main()
  address @0, health, p
  storep_f 9, p
  done
end
)")) << vmtest_errors;
  ConsoleCapture console;
  VmTest_Run("main");
  EXPECT_EQ(console.Text(), "WARNING: assignment to world.health (field 0) in server\n");
  // Emptied so that the check after the second run sees only what that run printed.
  console.Clear();
  prvm_instances[PRVM_SERVERPROG].allowworldwrites = 1;
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmTest_Run("main");
  EXPECT_EQ(console.Text(), "");
  Cvar_Get("vmtest_field", "", 0, nullptr);
  VmTest_Command("prvm_edictget server 0 health vmtest_field");
  EXPECT_STREQ(Cvar_StringOf("vmtest_field"), "9");
}

// The menu instance does not support the state opcode. The opcode is reported and skipped, and the
// run goes on to the next statement, as after shows.
TEST_F(ExecTest, StateNeedsTheInstanceFlag) {
  VmTestSetup menu;
  menu.instance = PRVM_MENUPROG;
  // This program defines none of the functions a menu program must have, so the loader is told not
  // to ask for them.
  menu.norequired = true;
  ASSERT_TRUE(VmTest_LoadSource(R"(
global float after
function main()
  state 1, main
  store_f 1, after
  done
end
)",
                                menu))
      << vmtest_errors;
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "OP_STATE not supported by menu\n");
  EXPECT_EQ(VmTest_GlobalGet("menu", "after"), "1");
}

// Function number 0 and a number past the table are both refused before anything runs, and the
// message carries the text the caller passed in.
TEST_F(ExecTest, EntryChecks) {
  ASSERT_TRUE(VmTest_LoadSource(R"(
global float r
builtin addone 5 (float x)
function main()
  done
end
)")) << vmtest_errors;
  SVVM_ExecuteProgram(0, "test caller");
  EXPECT_EQ(vmtest_errors, "SVVM_ExecuteProgram: test caller\n");
  vmtest_errors.clear();
  SVVM_ExecuteProgram(1000, "out of range");
  EXPECT_EQ(vmtest_errors, "SVVM_ExecuteProgram: out of range\n");
  // A builtin as the entry function runs as a call without statements.
  vmtest_errors.clear();
  // Parameters are placed by the caller before the entry, exactly as for a call from program code.
  // The builtin adds one to the 41 and leaves 42 in RETURN.
  prvm_current->globals[OFS_PARM0].f = 41;
  SVVM_ExecuteProgram(static_cast<uint32_t>(PRVM_ED_FunctionNumber("addone")), "builtin");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].f, 42.0f);
}

// A loop whose IF is taken n - 1 times.
std::string LoopProgram(int n) {
  return "global float i\nglobal float n = " + std::to_string(n) +
         "\nglobal float t\nglobal float after\nfunction main()\n  store_f 0, i\ntop:\n  add_f i, 1, i\n"
         "  lt i, n, t\n  if t, top\n  done\nend\nfunction other()\n  store_f 1, after\n  done\nend\n";
}

// The limit is on taken jumps, not on statements. With n = 10000000 the branch is taken 9999999
// times and the loop ends by itself, and one more round reaches the limit.
TEST_F(ExecTest, RunawayLimit) {
  ASSERT_TRUE(VmTest_LoadSource(LoopProgram(10000000)));  // 9999999 taken jumps
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(VmTest_GlobalGet("server", "i"), "10000000");

  ASSERT_TRUE(VmTest_LoadSource(LoopProgram(10000001)));  // the 10000000th jump stops it
  // The profile listing goes to the console and not into the error text, so it is captured
  // separately.
  ConsoleCapture console;
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors,
            "server runaway loop counter hit limit of 10000000 jumps\ntip: read above for list of most-executed "
            "functions\n");
  EXPECT_NE(console.Text().find("server Profile:\n"), std::string::npos);
  EXPECT_NE(console.Text().find(" main\n"), std::string::npos);
  // The add at the top of the round had already run when its jump was refused, so i equals the
  // number of jumps attempted.
  EXPECT_EQ(VmTest_GlobalGet("server", "i"), "10000000");
  // The instance stays usable.
  vmtest_errors.clear();
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmTest_Run("other");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(VmTest_GlobalGet("server", "after"), "1");

  // Without the check ("-norunaway") the same loop finishes.
  prvm_runawaycheck = false;
  ASSERT_TRUE(VmTest_LoadSource(LoopProgram(10000001)));
  VmTest_Run("main");
  // The flag is global to the engine and would otherwise stay off for the tests that follow.
  prvm_runawaycheck = true;
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(VmTest_GlobalGet("server", "i"), "10000001");
}

// A function that recurses until `depth` invocations are active.
std::string RecursionProgram(int depth) {
  // The counter d goes up once per invocation, and recursion stops when it reaches the limit, so
  // with depth 3 the function calls itself twice. The function other does no recursion and serves
  // to show that the instance still runs.
  return "global float d\nglobal float limit = " + std::to_string(depth) +
         "\nglobal float t\nglobal float after\nfunction rec()\n  add_f d, 1, d\n  lt d, limit, t\n  ifnot t, out\n"
         "  call0 rec\nout:\n  done\nend\nfunction other()\n  store_f 1, after\n  done\nend\n";
}

// Finds the exact edge: 1023 active invocations, with the one started by the engine among them,
// are allowed and the 1024th overflows.
TEST_F(ExecTest, CallDepthLimit) {
  ASSERT_TRUE(VmTest_LoadSource(RecursionProgram(1023)));
  VmTest_Run("rec");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(prvm_instances[PRVM_SERVERPROG].depth, 0);

  ASSERT_TRUE(VmTest_LoadSource(RecursionProgram(1024)));
  VmTest_Run("rec");
  EXPECT_EQ(vmtest_errors, "stack overflow\n");
  // The abandoned run's frames are unwound, and its callers' locals return.
  EXPECT_EQ(prvm_instances[PRVM_SERVERPROG].depth, 0);
  // Locals saved for callers must be released along with the frames, or each aborted run would
  // leave less room on the locals stack.
  EXPECT_EQ(prvm_instances[PRVM_SERVERPROG].localstack_used, 0);
  vmtest_errors.clear();
  VmTest_Run("other");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(VmTest_GlobalGet("server", "after"), "1");
}

// Entering a function saves its locals on a stack of limited size. The assembled program is
// patched by hand so that a single call needs more room than that stack has.
TEST_F(ExecTest, LocalsStackLimit) {
  // A function with 20000 locals: the globals are extended at the end of
  // the file to hold them.
  std::vector<unsigned char> bytes = VmTest_Assemble(
      "global float after\nfunction big()\n  local float first\n  done\nend\nfunction other()\n  store_f 1, after\n"
      "  done\nend\n",
      5927);
  // Byte 52 of the header holds the number of globals and byte 32 the offset of the function
  // records.
  int numglobals = Bytes_LittleLong(bytes.data() + 52);
  // Grows the file by 80000 zero bytes, four for each added global. Without them the loader would
  // refuse the larger count as reaching past the end of the file.
  bytes.resize(bytes.size() + 20000 * 4, 0);
  Bytes_StoreLittleLong(bytes.data() + 52, static_cast<uint32_t>(numglobals + 20000));
  // Skips record 0, the null function, with its 36 bytes, which makes this the record of big. The
  // word at byte 8 of a record is its number of locals.
  size_t big = static_cast<size_t>(Bytes_LittleLong(bytes.data() + 32) + 36);
  Bytes_StoreLittleLong(bytes.data() + big + 8, 20000);
  VmTest_WriteGameFile("progs.dat", bytes);
  ASSERT_TRUE(VmTest_Load("progs.dat")) << vmtest_errors;
  VmTest_Run("big");
  EXPECT_EQ(vmtest_errors, "PRVM_ExecuteProgram: locals stack overflow in server\n");
  vmtest_errors.clear();
  VmTest_Run("other");
  EXPECT_EQ(vmtest_errors, "");
  EXPECT_EQ(VmTest_GlobalGet("server", "after"), "1");
}

// With developer set, a division by zero prints a warning, but it is not an error and the program
// runs on.
TEST_F(ExecTest, DivisionByZeroWarnsOnlyForDevelopers) {
  ASSERT_TRUE(VmTest_LoadSource("global float r = 5\nfunction main()\n  div 1, 0, r\n  done\nend\n"));
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  VmTest_Run("main");
  Cvar_Set("developer", "0");
  EXPECT_EQ(console.Text(), "Attempted division by zero in server\n");
  // The result is positive zero in all its bits. Since r starts at 5, the zero must come from the
  // division.
  EXPECT_EQ(VmTest_GlobalBits("server", "r"), 0u);
}

}  // namespace
