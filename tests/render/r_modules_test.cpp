// The renderer module registry: start and shutdown order, repeated starts,
// late registrations, the slot limit and restarts.
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include "render/render.h"
#include "support/engine_harness.h"

// A trace shared by all the callbacks: + marks a start, - a shutdown and * a new map, each
// followed by the module's letter, so one string comparison checks both which callbacks ran and
// their order.
static std::string calls;
// Generates three plain functions for a module. #n turns the argument into a string that joins the
// sign before it, so StartA appends "+A".
#define NF_MODULE(n)                                 \
  static void Start##n() { calls += "+" #n; }        \
  static void Stop##n() { calls += "-" #n; }         \
  static void NewMap##n() { calls += "*" #n; }
NF_MODULE(A)
NF_MODULE(B)
NF_MODULE(C)
static void Nothing() {}

// Registers A, B and C in that order before each test, which is the order the expected strings
// rely on.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    calls.clear();
    R_RegisterModule("A", StartA, StopA, NewMapA);
    R_RegisterModule("B", StartB, StopB, NewMapB);
    R_RegisterModule("C", StartC, StopC, NewMapC);
  }
};

TEST_F(ModulesTest, StartInOrderShutDownInReverse) {
  R_StartModules();
  R_NewMapModules();
  R_ShutdownModules();
  R_ShutdownModules();  // inactive modules are skipped silently
  EXPECT_EQ(calls, "+A+B+C*A*B*C-C-B-A");
}

TEST_F(ModulesTest, SecondStartReportsEachModuleAndCallsNothing) {
  R_StartModules();
  calls.clear();
  ConsoleCapture console;
  R_StartModules();
  EXPECT_EQ(calls, "");
  EXPECT_EQ(console.Text(),
            "R_StartModules: module \"A\" already active\nR_StartModules: module \"B\" already active\n"
            "R_StartModules: module \"C\" already active\n");
}

TEST_F(ModulesTest, LateModuleWaitsForTheNextStart) {
  R_StartModules();
  static std::string late;
  // The lambdas capture nothing, as the string is static, and so they can be passed as plain
  // function pointers.
  R_RegisterModule("D", [] { late += "+D"; }, [] { late += "-D"; }, [] { late += "*D"; });
  R_NewMapModules();
  EXPECT_EQ(late, "");
  ConsoleCapture console;
  R_StartModules();
  EXPECT_EQ(late, "+D");
  EXPECT_NE(console.Text().find("module \"C\" already active"), std::string::npos);
  EXPECT_EQ(console.Text().find("\"D\" already"), std::string::npos);
}

TEST_F(ModulesTest, RepeatedNameIsRefusedAndTheTableHasTwentySlots) {
  ConsoleCapture console;
  R_RegisterModule("B", Nothing, Nothing, Nothing);
  EXPECT_EQ(console.Text(), "R_RegisterModule: module \"B\" registered twice\n");
  // Seventeen names and the three from SetUp fill exactly twenty slots; the refused second B took
  // none.
  static const char* names[] = {"m4",  "m5",  "m6",  "m7",  "m8",  "m9",  "m10", "m11", "m12",
                                "m13", "m14", "m15", "m16", "m17", "m18", "m19", "m20"};
  for (const char* name : names) R_RegisterModule(name, Nothing, Nothing, Nothing);
  console.Clear();
  R_RegisterModule("m20", Nothing, Nothing, Nothing);  // a repeat of a full table only prints
  EXPECT_EQ(console.Text(), "R_RegisterModule: module \"m20\" registered twice\n");
  // The exit happens in a child process, so this table is unaffected. The test matches the child's
  // stderr only, hence dup2 sends stdout there too.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        R_RegisterModule("m21", Nothing, Nothing, Nothing);
      },
      ::testing::ExitedWithCode(1), "ran out of renderer module slots \\(20\\)");
}
