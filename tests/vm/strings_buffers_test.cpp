// String buffers: creation and handles, growth and shrinking with their
// capacity and count, setting, adding and freeing slots, copying, sorting,
// joining, the console-variable list, and every refusal with its warning.
#include <string>
#include <vector>

#include "core/console.h"
#include "vm/strings_support.h"

namespace {

// Runs the string buffer builtins through the VM call helpers and checks both sides of them: the
// values a program would get back, and the buffer record behind the handle (capacity, count,
// flags, slots). Each test starts from a freshly begun string VM, so its first Create gives handle
// 0, and several tests use that number directly. Slots turns a buffer into one bracketed text,
// which lets a single comparison cover order, holes and count. Problems reach the tests in two
// ways: warnings go to the console, while errors that end the program collect in vmtest_errors.
class BuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a VM that did not
    // load.
    ASSERT_TRUE(StrTest_Begin()) << vmtest_errors;
    Cvar_Set("developer", "1");
  }
  // The variable outlives the fixture object, so the value from SetUp is put back for the tests
  // that follow.
  void TearDown() override { Cvar_Set("developer", "0"); }
  ScratchDir dir_{"vm_strings_buffers"};

  // Reads the record straight from the current program's array, past the builtins. A deleted
  // handle gives nullptr, so dereference the result only for a live one.
  static VmStringBuffer* Buffer(int handle) {
    return static_cast<VmStringBuffer*>(
        Mem_ExpandableArray_LookupIndex(&prvm_current->stringbuffersarray, static_cast<uint32_t>(handle)));
  }
  static int Create() { return static_cast<int>(StrTest_CallFloat(VM_buf_create, {})); }
  static std::string Get(int b, int i) { return StrTest_CallString(VM_bufstr_get, {double(b), double(i)}); }
  static void Set(int b, int i, const char* s) { StrTest_Call(VM_bufstr_set, {double(b), double(i), s}); }
  static float Add(int b, const char* s, bool append) {
    return StrTest_CallFloat(VM_bufstr_add, {double(b), s, append ? 1.0 : 0.0});
  }
  static float Size(int b) { return StrTest_CallFloat(VM_buf_getsize, {double(b)}); }
  // The loop bound is the buffer's count, so holes below it show as [] and unused capacity beyond
  // it does not show at all.
  static std::string Slots(int b) {
    std::string out;
    for (int i = 0; i < Size(b); i++) out.append("[").append(Get(b, i)).append("]");
    return out;
  }
};

TEST_F(BuffersTest, CreateAndDelete) {
  // The type must be exactly "string", case included. A refused call uses up no handle, as the
  // next Create still gives 0.
  EXPECT_EQ(StrTest_CallFloat(VM_buf_create, {"list"}), -1);
  EXPECT_EQ(StrTest_CallFloat(VM_buf_create, {"String"}), -1);
  EXPECT_EQ(Create(), 0);
  EXPECT_EQ(StrTest_CallFloat(VM_buf_create, {"string"}), 1);
  // 258 is 0x102, and the flags keep 0x02 of it.
  EXPECT_EQ(StrTest_CallFloat(VM_buf_create, {"string", 258.0}), 2);
  EXPECT_EQ(Buffer(2)->flags, 2);  // the low byte
  StrTest_Call(VM_buf_del, {1.0});
  EXPECT_EQ(Buffer(1), nullptr);
  EXPECT_EQ(Create(), 1);                               // the lowest free handle again
  for (int i = 3; i < 70; i++) EXPECT_EQ(Create(), i);  // past one record array
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(BuffersTest, GrowthAndShrink) {
  int b = Create();
  // Setting a slot beyond the end makes count the index plus one, here 6, and leaves slots 0 to 4
  // as holes.
  Set(b, 5, "five");
  EXPECT_EQ(Buffer(b)->capacity, 128);
  EXPECT_EQ(Buffer(b)->count, 6);
  EXPECT_EQ(Slots(b), "[][][][][][five]");
  StrTest_Call(VM_bufstr_get, {double(b), 2.0});
  EXPECT_EQ(StrTest_Handle(), 0);  // an empty slot gives the null string
  // Index 300 needs 301 slots; the capacity goes from 128 to the next power of two that holds
  // them, 512, and the old slots survive the move.
  Set(b, 300, "far");
  EXPECT_EQ(Buffer(b)->capacity, 512);
  EXPECT_EQ(Get(b, 5), "five");
  // Clearing the last slot takes count back over the whole empty run to the last filled slot, 5,
  // so it drops from 301 to 6.
  Set(b, 300, "");
  EXPECT_EQ(Buffer(b)->count, 6);
  // With no filled slot left the array itself is released, not just emptied.
  Set(b, 5, "");
  EXPECT_EQ(Buffer(b)->count, 0);
  EXPECT_EQ(Buffer(b)->capacity, 0);
  EXPECT_EQ(Buffer(b)->slots, nullptr);
  // 999999 is the highest index accepted; 1000000 is refused in the refusals test. The capacity
  // becomes 2^20.
  Set(b, 999999, "last");
  EXPECT_EQ(Size(b), 1000000);
  EXPECT_EQ(Buffer(b)->capacity, 1048576);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(BuffersTest, AddAndFree) {
  int b = Create();
  EXPECT_EQ(Add(b, "a", false), 0);
  EXPECT_EQ(Add(b, "b", false), 1);
  EXPECT_EQ(Add(b, "c", false), 2);
  // Freeing a slot in the middle leaves a hole and keeps count at 3, which is what separates the
  // two kinds of adding below.
  StrTest_Call(VM_bufstr_free, {double(b), 1.0});
  EXPECT_EQ(Add(b, "z", true), 3);   // appending always uses count
  EXPECT_EQ(Add(b, "y", false), 1);  // otherwise the first empty slot
  EXPECT_EQ(Slots(b), "[a][y][c][z]");
  // Slot 3 is the last one, so this time count shrinks, from 4 to 3.
  StrTest_Call(VM_bufstr_free, {double(b), 3.0});
  StrTest_Call(VM_bufstr_free, {double(b), 50.0});  // beyond count: nothing to free
  EXPECT_EQ(Size(b), 3);
  Set(b, 1, "replaced");
  EXPECT_EQ(Get(b, 1), "replaced");
  // Stored strings are copies: the temporary texts they came from may go.
  StrTest_ResetTemps();
  EXPECT_EQ(Get(b, 0), "a");
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(BuffersTest, CopySortImplode) {
  int a = Create(), b = Create();
  Set(a, 0, "x");
  Set(a, 2, "y");
  // The destination starts longer than the source, with count 8, so the copy has to drop slots as
  // well as fill them.
  Set(b, 7, "old");
  Buffer(b)->flags = 9;
  StrTest_Call(VM_buf_copy, {double(a), double(b)});
  EXPECT_EQ(Slots(b), "[x][][y]");
  EXPECT_EQ(Buffer(b)->capacity, Buffer(a)->capacity);
  // The copy replaces the contents but leaves the destination its own flags.
  EXPECT_EQ(Buffer(b)->flags, 9);
  // Different pointers for equal text: the buffers do not share their strings.
  EXPECT_NE(Buffer(b)->slots[0], Buffer(a)->slots[0]);
  // The separator goes before each filled slot, the first included, and the hole at slot 1 adds
  // nothing.
  EXPECT_EQ(StrTest_CallString(VM_buf_implode, {double(a), ","}), ",x,y");
  EXPECT_EQ(StrTest_CallString(VM_buf_implode, {double(a), ""}), "xy");

  int s = Create();
  for (const char* t : {"pear", "apple", "fig", "banana"}) Add(s, t, true);
  // Slots 4 and 5 stay empty, giving the sort holes to drop: count goes from 7 to 5.
  Set(s, 6, "cherry");
  StrTest_Call(VM_buf_sort, {double(s), 0.0, 0.0});
  EXPECT_EQ(Slots(s), "[apple][banana][cherry][fig][pear]");  // empty slots dropped
  // A nonzero third argument reverses the order.
  StrTest_Call(VM_buf_sort, {double(s), 0.0, 1.0});
  EXPECT_EQ(Slots(s), "[pear][fig][cherry][banana][apple]");
  int p = Create();
  for (const char* t : {"b2", "a9", "b1", "a1"}) Add(p, t, true);
  // The second argument limits the comparison to that many characters. With 1, "a9" and "a1" are
  // equal and may come out either way round.
  StrTest_Call(VM_buf_sort, {double(p), 1.0, 0.0});
  std::string sorted = Slots(p);
  EXPECT_EQ(sorted.substr(0, 1 + 2 * 4 + 1).find("[a"), 0u);  // a-strings first, in any order
  // Two a-strings take four characters each with their brackets, so the first b-string starts at
  // 8.
  EXPECT_EQ(sorted.find("[b"), 8u);

  // The join stops before the text would pass 16382 bytes.
  int big = Create();
  const std::string piece(5000, 'q');
  for (int i = 0; i < 5; i++) Add(big, piece.c_str(), true);
  std::string joined = StrTest_CallString(VM_buf_implode, {double(big), "-"});
  // Each piece costs 5001 bytes with its separator. Three make 15003; a fourth would make 20004
  // and is left out whole, not cut.
  EXPECT_EQ(joined.size(), 3 * 5001u);
  StrTest_Call(VM_buf_implode, {double(Create()), ","});
  EXPECT_EQ(StrTest_Handle(), 0);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(BuffersTest, CvarList) {
  Cvar_Get("zz_alpha", "1", 0, nullptr);
  Cvar_Get("zz_beta", "1", 0, nullptr);
  Cvar_Get("zz_betamax", "1", 0, nullptr);
  Cvar_Get("zzz", "1", 0, nullptr);
  int b = Create();
  Set(b, 3, "gone");
  // A pattern without wildcards matches as a prefix. "zzz" lacks the underscore and stays out, and
  // the old text in slot 3 is replaced.
  StrTest_Call(VM_buf_cvarlist, {double(b), "zz_"});
  EXPECT_EQ(Slots(b), "[zz_alpha][zz_beta][zz_betamax]");
  // The list gets an array of exactly its own length, not the 128 slots that setting a string
  // starts with.
  EXPECT_EQ(Buffer(b)->capacity, 3);
  // The third argument excludes, also by prefix, so "zz_beta" removes "zz_betamax" too.
  StrTest_Call(VM_buf_cvarlist, {double(b), "zz_", "zz_beta"});
  EXPECT_EQ(Slots(b), "[zz_alpha]");
  // With wildcards, "zz*" takes in all four names and "*max" then removes "zz_betamax".
  StrTest_Call(VM_buf_cvarlist, {double(b), "zz*", "*max"});
  EXPECT_EQ(Slots(b), "[zz_alpha][zz_beta][zzz]");
  StrTest_Call(VM_buf_cvarlist, {double(b), "z?_*a"});  // the whole name must match
  EXPECT_EQ(Slots(b), "[zz_alpha][zz_beta]");
  StrTest_Call(VM_buf_cvarlist, {double(b), "ZZ_"});  // names are case-sensitive
  EXPECT_EQ(Size(b), 0);
  EXPECT_EQ(Buffer(b)->slots, nullptr);
  StrTest_Call(VM_buf_cvarlist, {double(b), ""});
  int all = 0;
  // Counted from the live list, as the engine's own variables are in it beside the four made here.
  for (Cvar* v = cvar_vars; v; v = v->next) all++;
  EXPECT_EQ(Size(b), all);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(BuffersTest, RefusalsWarnAndChangeNothing) {
  int b = Create();
  Set(b, 0, "keep");
  const std::string name = " used in server\n";
  // The handles are literals: 0 is the buffer made above, while 7 and 9 were not created.
  struct {
    VmBuiltin builtin;
    std::vector<StrArg> args;
    std::string warning;
  } cases[] = {
      {VM_buf_del, {7.0}, "VM_buf_del: invalid buffer 7" + name},
      {VM_buf_getsize, {-1.0}, "VM_buf_getsize: invalid buffer -1" + name},
      {VM_buf_copy, {7.0, 0.0}, "VM_buf_copy: invalid source buffer 7" + name},
      {VM_buf_copy, {0.0, 0.0}, "VM_buf_copy: source == destination (0) in server\n"},
      {VM_buf_copy, {0.0, 9.0}, "VM_buf_copy: invalid destination buffer 9" + name},
      {VM_buf_sort, {7.0, 0.0, 0.0}, "VM_buf_sort: invalid buffer 7" + name},
      {VM_buf_implode, {7.0, ","}, "VM_buf_implode: invalid buffer 7" + name},
      {VM_bufstr_get, {7.0, 0.0}, "VM_bufstr_get: invalid buffer 7" + name},
      {VM_bufstr_get, {0.0, -1.0}, "VM_bufstr_get: invalid string index -1" + name},
      {VM_bufstr_set, {7.0, 0.0, "x"}, "VM_bufstr_set: invalid buffer 7" + name},
      {VM_bufstr_set, {0.0, 1000000.0, "x"}, "VM_bufstr_set: invalid string index 1000000" + name},
      {VM_bufstr_set, {0.0, -1.0, "x"}, "VM_bufstr_set: invalid string index -1" + name},
      {VM_bufstr_add, {7.0, "x", 0.0}, "VM_bufstr_add: invalid buffer 7" + name},
      {VM_bufstr_add, {0.0, "", 0.0}, "VM_bufstr_add: can not add an empty string to buffer 0 in server\n"},
      {VM_bufstr_free, {7.0, 0.0}, "VM_bufstr_free: invalid buffer 7" + name},
      {VM_bufstr_free, {0.0, -2.0}, "VM_bufstr_free: invalid string index -2" + name},
      {VM_buf_cvarlist, {7.0, ""}, "VM_bufstr_free: invalid buffer 7" + name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    // A new capture for each case, so a warning from an earlier one cannot satisfy the check.
    ConsoleCapture console;
    StrTest_CallList(c.builtin, c.args);
    EXPECT_NE(console.Text().find(c.warning), std::string::npos) << console.Text();
    EXPECT_EQ(Slots(b), "[keep]");
  }
  EXPECT_EQ(StrTest_CallFloat(VM_bufstr_add, {7.0, "x", 0.0}), -1);
  EXPECT_EQ(StrTest_CallFloat(VM_buf_getsize, {7.0}), -1);
  int empty = Create();
  ConsoleCapture console;
  StrTest_Call(VM_buf_sort, {double(empty), 0.0, 0.0});
  EXPECT_NE(console.Text().find("VM_buf_sort: tried to sort empty buffer 1 in server\n"), std::string::npos);
  EXPECT_EQ(vmtest_errors, "");
}

// prvm_stringmemory bounds what zone strings and buffers hold together:
// the builtin that would pass it ends the program with the error and stores
// nothing (a far slot asks for a slot array of 2^20 pointers).
TEST_F(BuffersTest, StringMemoryBudgetEndsTheProgramThatPassesIt) {
  Cvar_Set("prvm_stringmemory", "65536");
  const int b = Create();
  // The slot array alone would need 2^20 pointers, 8 MiB at 8 bytes each, against a budget of 64
  // KiB.
  Set(b, 999999, "far");
  EXPECT_NE(vmtest_errors.find("VM_bufstr_set: server would hold more than prvm_stringmemory (65536 bytes)"),
            std::string::npos)
      << vmtest_errors;
  EXPECT_EQ(Size(b), 0);
  const std::string text(1000, 'x');
  int added = 0;
  // Adds until the budget error appears; 1000 is just a stop. The refused call is counted in added
  // as well.
  for (vmtest_errors.clear(); vmtest_errors.empty() && added < 1000; added++) Add(b, text.c_str(), true);
  EXPECT_NE(vmtest_errors.find("VM_bufstr_add: "), std::string::npos) << vmtest_errors;
  int zoned = 0;
  // Zone strings draw on what the buffer left of the same budget, so this loop ends early too.
  for (vmtest_errors.clear(); vmtest_errors.empty() && zoned < 1000; zoned++) StrTest_Call(VM_strzone, {text.c_str()});
  EXPECT_NE(vmtest_errors.find("VM_strzone: "), std::string::npos) << vmtest_errors;
  // 64 KiB in all, bookkeeping included: fewer than 64 copies of 1001 bytes.
  EXPECT_GT(added, 16);
  // Both totals include their refused call, so at most 61 texts were really stored.
  EXPECT_LT(added + zoned, 64);
  vmtest_errors.clear();
  // TearDown does not reset this variable, so the test restores the default itself.
  Cvar_Set("prvm_stringmemory", prvm_stringmemory.defstring);
}

}  // namespace
