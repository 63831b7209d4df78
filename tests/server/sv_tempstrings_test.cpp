// A server program's run that makes temporary strings without end (strcat
// of a 16,383-byte text, 16,000 and 40,000 times): the temporary strings
// stay within the program's string budget (prvm_stringmemory) with one
// message, the process grows by no more than that budget and 16 MB at its
// peak, and the buffer they took is given back when the run ends. Each
// count runs in a process of its own, whose peak is its run's alone.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "server/server_harness.h"
#include "server/sv_progs.h"
#include "vm/vm.h"
#include "vm/vm_fixture.h"

namespace {

class SvTempStrings : public ::testing::TestWithParam<int> {};

TEST_P(SvTempStrings, ARunsTemporaryStringsStayWithinTheStringBudget) {
  ScratchDir scratch("sv_tempstrings");
  SvHarness_Start();
  ASSERT_TRUE(SvHarness_SpawnSampleWith(
      VmTest_StrcatLoopSource("function temp_loop", '"' + std::string(16383, 'a') + '"', std::to_string(GetParam()))));
  ASSERT_EQ(prvm_stringmemory.value, 33554432.0f);
  if (NfTest_PeakResidentSinceReset(true) < 0) GTEST_SKIP() << "no /proc/self/clear_refs";

  SvProgramEntry entry;
  VmInstance* prog = prvm_current;
  const int32_t loop = PRVM_ED_FunctionNumber("temp_loop");
  ASSERT_GT(loop, 0);
  ConsoleCapture console;
  NfTest_PeakResidentSinceReset(true);
  const int64_t start = NfTest_PeakResidentSinceReset(false);
  prog->ExecuteProgram(static_cast<uint32_t>(loop), "missing");
  const int64_t peak = NfTest_PeakResidentSinceReset(false);
  ASSERT_EQ(prvm_current, prog);
  const std::string refusal =
      "PRVM_SetTempString: server would hold more than prvm_stringmemory (33554432 bytes) with its temporary strings";
  const size_t at = console.Text().find(refusal);
  EXPECT_NE(at, std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find(refusal, at + 1), std::string::npos) << console.Text();
  EXPECT_LT(peak - start, (int64_t{32} << 20) + (int64_t{16} << 20));
  EXPECT_LE(prvm_tempstrings.capacity, 1 << 20);
  entry.End();
  SvHarness_Stop();
}

INSTANTIATE_TEST_SUITE_P(Calls, SvTempStrings, ::testing::Values(16000, 40000));

}  // namespace
