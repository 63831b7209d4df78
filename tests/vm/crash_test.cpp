// Crash reports, stack traces, the VM state, stack position texts and
// statement tracing.
#include "core/console.h"
#include "core/cvar.h"
#include "host/host.h"
#include "vm/vm_fixture.h"

namespace {

// Runs small assembly programs until a failing builtin call or a warning makes the machine
// describe itself, then compares the console text and the dump file with exact expected strings.
// The fixture starts the machine; a test then loads a program, sets cvars and the clock, opens a
// ConsoleCapture and runs a function by name. Listings and traces number statements through the
// whole program, while stack lines count from the start of the function, so the call to missing is
// both s2 and "inner : statement 1".
const char* const kProgram = R"(
global float after
global float depth
builtin missing 6 ()
function inner()
  add_f depth, 1, depth
  call0 missing
  store_f 1, after
  done
end
function outer()
  call0 inner
  done
end
)";

// The cvar and host_realtime are global and outlive a test. They are put back in TearDown because
// it still runs when a failed ASSERT leaves the test body early.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override { VmTest_Start(); }
  void TearDown() override {
    Cvar_Set("prvm_errordump", "0");
    host_realtime = 0;
  }
  ScratchDir dir_{"vm_crash"};
};

// The search resumes one character after a match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST_F(CrashTest, ErrorHookCrashReportWritesTheDump) {
  VmTestSetup client;
  client.instance = PRVM_CLIENTPROG;
  client.norequired = true;
  // Sends this instance's errors to the crash report, which ends the run. With the default setup
  // the run goes on after the same failing call, as the tracing test shows.
  client.crash_on_error = true;
  ASSERT_TRUE(VmTest_LoadSource(kProgram, client)) << vmtest_errors;
  Cvar_Set("prvm_errordump", "1");
  host_realtime = 12.5;
  ConsoleCapture console;
  VmTest_Run("outer");
  std::string text = console.Text();
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_EQ(prvm_instances[PRVM_CLIENTPROG].depth, 0);
  EXPECT_EQ(prvm_instances[PRVM_CLIENTPROG].localstack_used, 0);
  EXPECT_EQ(prvm_tempstrings.cursize, 0);
  EXPECT_NE(text.find("MorvoC crash report for client:\n"), std::string::npos) << text;
  // The failing statement closes the listing; the stack follows, innermost first.
  EXPECT_NE(text.find("s2: ^3CALL0      missing (=missing())\n"
                      "    test.nfa : inner : statement 1\n"
                      "    test.nfa : outer : statement 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Saving game to crash-client.dmp...\ndone.\n"), std::string::npos);
  // The run was abandoned at the error.
  PRVM_SelectProgByNumber(PRVM_CLIENTPROG);
  EXPECT_EQ(VmTest_GlobalGet("client", "after"), "0");

  std::string dump = dir_.ReadFile("kv1/crash-client.dmp");
  // The head is built in the order the dump is written. The clock prints with six decimals, so
  // 12.5 becomes 12.500000, and the first brace block is empty because neither global of the
  // program is declared saved.
  std::string head = "5\n(crash_dump_of_client_progs)___________\n";
  for (int i = 0; i < 16; i++) head += "(dummy)\n";
  head += "0\n(dummy)\n12.500000\n";
  for (int i = 0; i < 64; i++) head += "m\n";
  head += "{\n}\n// edict 0\n{\n}\n";
  EXPECT_EQ(dump.substr(0, head.size()), head);
  // 38 is the length of the expected closing text, so this compares the very end of the dump.
  EXPECT_EQ(dump.substr(dump.size() - 38), "/*\n// Nightforge extended savegame\n*/\n");
}

TEST_F(CrashTest, ReportAtDepthZeroStillResetsAndDumps) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  // A nonzero value planted by hand, so that the 0 read after the report proves the reset.
  prvm_current->funcoffsets.SV_Shutdown = 3;
  Cvar_Set("prvm_errordump", "1");
  ConsoleCapture console;
  // Kept because the report clears prvm_current, and the instance is still inspected afterwards.
  VmInstance* prog = prvm_current;
  PRVM_ReportCrash();
  EXPECT_EQ(console.Text(), "Saving game to crash-server.dmp...\ndone.\n");
  EXPECT_EQ(prog->funcoffsets.SV_Shutdown, 0);
  EXPECT_EQ(prvm_current, nullptr);
  // The server instance is written as a saved game: its title is the world's
  // message (none here) with the kill counts.
  std::string dump = dir_.ReadFile("kv1/crash-server.dmp");
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(dump.rfind("5\n______________________kills:__0/__0____\n", 0), 0u) << dump.substr(0, 60);
  PRVM_ReportCrash();  // nothing current: nothing happens
}

TEST_F(CrashTest, StackTextsAndTracing) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  char text[64];
  prvm_current = nullptr;
  PRVM_DescribeStackPosition(text, sizeof(text));
  EXPECT_STREQ(text, "<NO PROG>");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  PRVM_DescribeStackPosition(text, sizeof(text));
  EXPECT_STREQ(text, "(server) ");
  ConsoleCapture console;
  PRVM_PrintStackTrace();
  EXPECT_EQ(console.Text(), "");
  PRVM_ShowVMState();
  EXPECT_EQ(console.Text(), "null function executing??\n");

  // The server's error operation returns; after a missing builtin the run
  // goes on, and the trace shows every statement as it runs.
  Cvar_Set("prvm_tracemc", "1");
  console.Clear();
  VmTest_Run("outer");
  Cvar_Set("prvm_tracemc", "0");
  // A trace line is printed before its statement runs: depth still shows 0.0000 at the addition,
  // and the s2 line comes ahead of the error it causes. GLOBAL33 holds the constant 1, shared by
  // s1 and s3.
  EXPECT_EQ(console.Text(),
            "s5: ^3CALL0      inner (=inner())\n"
            "s1: ADD_F      depth (=    0.0000), GLOBAL33, depth\n"
            "s2: ^3CALL0      missing (=missing())\n"
            "VmTest_Error: No such builtin #6 in server; most likely cause: outdated engine build. Try updating!\n"
            "s3: STORE_F    GLOBAL33, after\n"
            "s4: ^5DONE       \n"
            "s6: ^5DONE       \n");
  EXPECT_EQ(prvm_instances[PRVM_SERVERPROG].depth, 0);
}

TEST_F(CrashTest, WarningBacktracePrintsTheStateOnce) {
  // The bad string holds the handle -1. Its store stands right before the division so that the
  // state listed for the division warning includes it.
  ASSERT_TRUE(VmTest_LoadSource(R"(
global string bad = %-1
global string copy
global float r
function main()
  store_s bad, copy
  div 1, 0, r
  done
end
)")) << vmtest_errors;
  Cvar_Set("developer", "1");
  Cvar_Set("prvm_backtraceforwarnings", "1");
  host_realtime = 3;
  ConsoleCapture console;
  VmTest_Run("main");
  Cvar_Set("prvm_backtraceforwarnings", "0");
  Cvar_Set("developer", "0");
  std::string text = console.Text();
  EXPECT_EQ(Count(text, "Attempted division by zero in server\n"), 1u) << text;
  // Listing the state reads the bad handle: that warning prints no state.
  EXPECT_GE(Count(text, "PRVM_GetString: Invalid string offset (-1 < 0)\n"), 1u) << text;
  // A second state listing here would mean that the warning raised inside the listing had started
  // another one, which could repeat without end.
  EXPECT_EQ(Count(text, "test.nfa : main : statement 1\n"), 1u) << text;
}

}  // namespace
