// The conversion and debugging builtins: number, vector and entity texts,
// text to number, entity numbers from floats with their checks, the time
// formatter against Python's, and the dumps, tracing switches and forced
// stops.
#include <ctime>
#include "core/cmd.h"
#include "core/python_oracle.h"
#include "vm/builtins_support.h"

namespace {

const char* const kProgram = "field float health\nglobal entity self\nfunction main()\n  done\nend\n";

class ConvertBuiltinTest : public BuiltinFixture {
 protected:
  ConvertBuiltinTest() : BuiltinFixture("vm_builtins_convert") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    Load(kProgram);
  }
  std::string Text(VmBuiltin builtin, std::initializer_list<VmArg> args) {
    CallBuiltin(builtin, args);
    return ResultString();
  }
};

TEST_F(ConvertBuiltinTest, NumbersAndVectorsAsText) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {3, "3"},
      {3.5f, "3.500000"},
      {-0.0f, "0"},
      {0.1f, "0.100000"},
      {-7, "-7"},
      {16777216, "16777216"},
      {-2147483648.0f, "-2147483648"},
      // Beyond a 32-bit integer the decimals come back, not a clamped number.
      {2147483648.0f, "2147483648.000000"},
      {-1e10f, "-10000000000.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(VM_ftos, {F(c.value)}), c.text) << c.value;
  EXPECT_EQ(Text(VM_vtos, {V(1, -2.3f, 300)}), "'  1.0  -2.3 300.0'");
  EXPECT_EQ(Text(VM_vtos, {V(-1234567, 0, 0.04f)}), "'-1234567.0   0.0   0.0'");
  // The largest floats stay within the text's limit.
  std::string big = Text(VM_vtos, {V(-3.4e38f, -3.4e38f, -3.4e38f)});
  EXPECT_EQ(big.size(), 3 * 42 + 4u);
  EXPECT_EQ(big.substr(big.size() - 3), ".0'") << big;
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(ConvertBuiltinTest, TextToNumbers) {
  CallBuiltin(VM_stof, {S("1"), S("2.5")});
  EXPECT_EQ(ResultFloat(), 12.5f);
  CallBuiltin(VM_stof, {S("letters")});
  EXPECT_EQ(ResultFloat(), 0);
  CallBuiltin(VM_stof, {S("  -4e2xyz")});
  EXPECT_EQ(ResultFloat(), -400);
  CallBuiltin(VM_itof, {W(-5)});
  EXPECT_EQ(ResultFloat(), -5);
  CallBuiltin(VM_itof, {W(16777217)});
  EXPECT_EQ(ResultFloat(), 16777216);
}

TEST_F(ConvertBuiltinTest, EntitiesAndNumbers) {
  while (prvm_current->num_edicts < 5) PRVM_ED_Alloc();
  PRVM_ED_Release(&prvm_current->edicts[4]);
  EXPECT_EQ(Text(VM_etos, {W(7)}), "entity 7");
  CallBuiltin(VM_etof, {W(3)});
  EXPECT_EQ(ResultFloat(), 3);

  struct Case {
    float value;
    int entity;
    bool reported;
  } cases[] = {{3.9f, 3, false}, {4, 0, false}, {-1, 0, false}, {40000, 0, false}, {600, 0, true}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ClearReports();
    CallBuiltin(VM_ftoe, {F(c.value)});
    EXPECT_EQ(ResultWord(), c.entity);
    EXPECT_EQ(vmtest_errors.find("PRVM_EDICT_NUM: server: bad number 600") == 0, c.reported) << vmtest_errors;
  }

  // Numbers beyond the storage are reported and read as the world.
  ClearReports();
  EXPECT_EQ(Text(VM_etos, {W(70000)}), "entity 0");
  CallBuiltin(VM_etof, {W(-3)});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_NE(vmtest_errors.find("bad number 70000"), std::string::npos);
  EXPECT_NE(vmtest_errors.find("bad number -3"), std::string::npos);
}

TEST_F(ConvertBuiltinTest, StrftimeFormatsUtcAndLocalTime) {
  // Both sides read the clock; run them again should the second turn over.
  for (int attempt = 0; attempt < 3; attempt++) {
    std::string python = RunPython(
        "import time\nt = time.time()\n"
        "print(time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(t)))\n"
        "print(time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(t)))\n");
    std::string utc = Text(VM_strftime, {F(0), S("%Y-%m-%d "), S("%H:%M:%S")});
    std::string local = Text(VM_strftime, {F(1), S("%Y-%m-%d %H:%M:%S")});
    if (python == utc + "\n" + local + "\n" || attempt == 2) {
      EXPECT_EQ(python, utc + "\n" + local + "\n");
      break;
    }
  }
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  EXPECT_EQ(Text(VM_strftime, {F(0), S("%Y")}), std::to_string(parts.tm_year + 1900));
  // A result longer than the buffer gives the empty text.
  std::string many;
  for (int i = 0; i < 1000; i++) many += "%Y";
  EXPECT_EQ(Text(VM_strftime, {F(0), S(many), S(many), S(many), S(many), S(many)}), "");
}

TEST_F(ConvertBuiltinTest, DumpsAndTracing) {
  while (prvm_current->num_edicts < 3) PRVM_ED_Alloc();
  prvm_current->edicts[2].fields[PRVM_ED_FieldOffset("health")].f = 42;
  CallBuiltin(VM_eprint, {W(2)});
  EXPECT_NE(Console().find("server EDICT 2:"), std::string::npos) << Console();
  EXPECT_NE(Console().find("42"), std::string::npos) << Console();

  ClearReports();
  CallBuiltin(VM_coredump, {});
  EXPECT_EQ(Console(), "");
  Cbuf_RunBuffer();
  EXPECT_NE(Console().find("server: 3 entities"), std::string::npos) << Console();
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);

  CallBuiltin(VM_traceon, {});
  EXPECT_EQ(prvm_current->trace, 1);
  CallBuiltin(VM_traceoff, {});
  EXPECT_EQ(prvm_current->trace, 0);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(ConvertBuiltinTest, ForcedStopsGoThroughTheErrorOperation) {
  CallBuiltin(VM_crash, {});
  CallBuiltin(VM_breakstatement, {F(1), F(2)});
  CallBuiltin(VM_crash, {F(1)});
  EXPECT_EQ(vmtest_errors,
            "Crash called by server\n"
            "server: break statement\n"
            "VM_crash wrong parameter count 1 (0 expected ) !\n"
            "Crash called by server\n");
}

TEST_F(ConvertBuiltinTest, ClientErrorHookStopsTheBuiltin) {
  // The client program's hook ends with the crash report, which deselects
  // the instance; the builtin must not touch it afterwards.
  VmTestSetup setup;
  setup.instance = PRVM_CLIENTPROG;
  setup.crash_on_error = true;
  Load(vmtest_client_functions, setup);
  VmInstance* prog = prvm_current;
  prog->globals[OFS_RETURN].i = 1234;
  CallBuiltin(VM_etos, {W(90000)});
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_EQ(prog->globals[OFS_RETURN].i, 1234);

  // The same for a wrong argument count reported by the shared check.
  Load(vmtest_client_functions, setup);
  prog = prvm_current;
  prog->globals[OFS_RETURN].i = 1234;
  CallBuiltin(VM_checkextension, {W(0), W(0)});
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_EQ(prog->globals[OFS_RETURN].i, 1234);
}

}  // namespace
