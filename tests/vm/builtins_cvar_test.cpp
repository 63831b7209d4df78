// The console-variable builtins: names joined from the arguments, private
// variables hidden from the value readers, the type-flag sum, setting, and
// creating variables with the refused flag values, names and commands.
#include "core/cmd.h"
#include "vm/builtins_support.h"

namespace {

// The tests call the builtins directly and don't run main; the program only has to load so that
// there are globals for arguments and results.
const char* const kProgram = "function main()\n  done\nend\n";

Cvar vmtest_saved = {CVAR_SAVE, "vmtest_saved", "5", "a saved engine variable"};
Cvar vmtest_fixed = {CVAR_READONLY, "vmtest_fixed", "7", ""};
Cvar vmtest_secret = {CVAR_PRIVATE, "vmtest_secret", "hunter2", "a private engine variable"};

class CvarBuiltinTest : public BuiltinFixture {
 protected:
  CvarBuiltinTest() : BuiltinFixture("vm_builtins_cvar") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    // The engine's variables outlast a test, so only the first SetUp in a process registers them.
    // A test that changes a shared one puts it back.
    if (!Cvar_Lookup("vmtest_saved")) {
      for (Cvar* v : {&vmtest_saved, &vmtest_fixed, &vmtest_secret}) Cvar_RegisterVariable(v);
      // Flags 0 and no description keep sv_gravity a plain variable, whose type sum is just 1.
      Cvar_Get("sv_gravity", "800", 0, nullptr);
    }
    Load(kProgram);
  }
  float TypeFlags(const char* name) {
    CallBuiltin(VM_cvar_typeflags, {S(name)});
    return ResultFloat();
  }
};

TEST_F(CvarBuiltinTest, ReadersJoinTheirArgumentsAndHidePrivateValues) {
  // "sv_" and "gravity" join to "sv_gravity", so the names may arrive in pieces.
  CallBuiltin(VM_cvar, {S("sv_"), S("gravity")});
  EXPECT_EQ(ResultFloat(), 800);
  CallBuiltin(VM_cvar_string, {S("vmtest_"), S("saved")});
  EXPECT_EQ(ResultString(), "5");

  // "hunter2" would read as 0 anyway for want of digits. With "42" a result of 0 can only come
  // from hiding the value.
  Cvar_Set("vmtest_secret", "42");
  CallBuiltin(VM_cvar, {S("vmtest_secret")});
  EXPECT_EQ(ResultFloat(), 0);
  CallBuiltin(VM_cvar_string, {S("vmtest_secret")});
  EXPECT_EQ(ResultString(), "");

  CallBuiltin(VM_cvar, {S("no_such_variable")});
  EXPECT_EQ(ResultFloat(), 0);
  CallBuiltin(VM_cvar_string, {S("no_such_variable")});
  EXPECT_EQ(ResultString(), "");

  // The value must differ from the default, or the "5" below could be either one.
  Cvar_Set("vmtest_saved", "9");
  CallBuiltin(VM_cvar_defstring, {S("vmtest_saved")});
  EXPECT_EQ(ResultString(), "5");
  CallBuiltin(VM_cvar_description, {S("vmtest_saved")});
  EXPECT_EQ(ResultString(), "a saved engine variable");
  CallBuiltin(VM_cvar_defstring, {S("no_such_variable")});
  EXPECT_EQ(ResultString(), "");
  Cvar_Set("vmtest_saved", "5");
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(CvarBuiltinTest, BadNamesAreReportedAndStillLookedUp) {
  for (const char* name : {"", " sv_gravity", "\tx", "\nx", "\rx"}) {
    SCOPED_TRACE(name);
    ClearReports();
    // The report doesn't end the call. The lookup goes on with the name as given, so " sv_gravity"
    // with its leading space finds nothing and gives 0, not 800.
    CallBuiltin(VM_cvar, {S(name)});
    EXPECT_EQ(vmtest_errors, "server: Bad string\n");
    EXPECT_EQ(ResultFloat(), 0);
  }
  ClearReports();
  CallBuiltin(VM_cvar_set, {S(""), S("1")});
  EXPECT_EQ(vmtest_errors, "server: Bad string\n");
}

TEST_F(CvarBuiltinTest, TypeFlagsSumTheVariableKind) {
  EXPECT_EQ(TypeFlags("no_such_variable"), 0);
  // Comparing the rows shows the parts: 2 goes with CVAR_SAVE, 4 with CVAR_PRIVATE, 32 with
  // CVAR_READONLY, 16 with a description that isn't empty, and 8 with the variables registered in
  // SetUp.
  EXPECT_EQ(TypeFlags("vmtest_saved"), 1 + 2 + 8 + 16);
  EXPECT_EQ(TypeFlags("vmtest_fixed"), 1 + 8 + 32);
  EXPECT_EQ(TypeFlags("vmtest_secret"), 1 + 4 + 8 + 16);
  EXPECT_EQ(TypeFlags("sv_gravity"), 1);
  // No arguments joins to an empty name, which is reported too.
  CallBuiltin(VM_cvar_typeflags, {S("x")}, 0);
  EXPECT_EQ(vmtest_errors, "VM_cvar wrong parameter count 0 (1 to 8 expected ) !\nserver: Bad string\n");
}

TEST_F(CvarBuiltinTest, SetTakesTheNameAloneAndJoinsTheValue) {
  // Only the first argument is the name. The rest join without a separator, so "1", "2" and "5"
  // store "125".
  CallBuiltin(VM_cvar_set, {S("sv_gravity"), S("1"), S("2"), S("5")});
  EXPECT_STREQ(Cvar_StringOf("sv_gravity"), "125");
  ClearReports();
  CallBuiltin(VM_cvar_set, {S("vmtest_unknown"), S("1")});
  EXPECT_EQ(Cvar_Lookup("vmtest_unknown"), nullptr);
  EXPECT_NE(Console().find("Cvar_Set: variable vmtest_unknown not found"), std::string::npos) << Console();
  // The reader test expects 800 again.
  Cvar_Set("sv_gravity", "800");
}

TEST_F(CvarBuiltinTest, RegistercvarCreatesOnlyNewPlainVariables) {
  // An existing name gives 0, so neither vmtest_made nor vmtest_kept may exist before this test.
  CallBuiltin(VM_registercvar, {S("vmtest_made"), S("3")});
  EXPECT_EQ(ResultFloat(), 1);
  EXPECT_STREQ(Cvar_StringOf("vmtest_made"), "3");
  EXPECT_STREQ(Cvar_DefaultOf("vmtest_made"), "3");
  EXPECT_EQ(TypeFlags("vmtest_made"), 1);

  // A second registration fails and leaves the old value "3" in place.
  CallBuiltin(VM_registercvar, {S("vmtest_made"), S("4")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_STREQ(Cvar_StringOf("vmtest_made"), "3");

  CallBuiltin(VM_registercvar, {S("vmtest_kept"), S("1"), F(CVAR_SAVE)});
  EXPECT_EQ(ResultFloat(), 1);
  EXPECT_EQ(TypeFlags("vmtest_kept"), 1 + 2);

  // Flags beyond the public 8 bits, negative ones included (they would set
  // the engine's own bits), create nothing.
  for (float flags : {256.0f, -1.0f, -2147483648.0f}) {
    SCOPED_TRACE(flags);
    // 256 is the first value past the 8 bits (0 to 255), while -1 has every bit set, public ones
    // included, and is still refused whole.
    CallBuiltin(VM_registercvar, {S("vmtest_refused"), S("1"), F(flags)});
    EXPECT_EQ(ResultFloat(), 0);
    EXPECT_EQ(Cvar_Lookup("vmtest_refused"), nullptr);
  }

  ClearReports();
  CallBuiltin(VM_registercvar, {S("echo"), S("1")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(Cvar_Lookup("echo"), nullptr);
  EXPECT_EQ(Console(), "VM_registercvar: echo is a command\n");

  // A name the variable store refuses is not reported as created.
  CallBuiltin(VM_registercvar, {S(""), S("1")});
  EXPECT_EQ(ResultFloat(), 0);
  // Unlike the readers and VM_cvar_set, this builtin raises no "Bad string" for an empty name.
  EXPECT_EQ(vmtest_errors, "");
}

}  // namespace
