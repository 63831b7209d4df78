// Entering instances from engine code: entries put back what they found,
// in nesting order; a frame abort out of nested runs of two programs ends
// every entry and leaves both programs able to run again; and the debug
// build stops a builtin that returns with another instance current.
#include <csetjmp>
#include "core/console.h"
#include "host/host.h"
#include "vm/vm_fixture.h"

namespace {

enum : int { NEST_BUILTIN = 50, ABORT_BUILTIN = 51, LEAVE_BUILTIN = 52 };

// Server side: outer() calls nest(), which runs the menu's deep() inside an
// entry; deep() calls abort() when asked to.
const char* const kServerProgram = R"(
builtin nest 50 ()
global float before
global float after
function outer(float keep)
  local float mine
  store_f 7, mine
  store_f 1, before
  call0 nest
  store_f RETURN, after
  done
end
)";

const char* const kMenuProgram = R"(
builtin abort 51 ()
builtin leave 52 ()
global float reached
function deep(float kept)
  local float mine
  store_f 9, mine
  add_f reached, 1, reached
  call0 abort
  done
end
function leaving()
  call0 leave
  done
end
)";

// What the abort builtin does, and what the leave builtin leaves current.
bool s_abort;
VmInstance* s_leave_current;

void NestBuiltin() {
  {
    VmEntry entry(PRVM_MENUPROG);
    prvm_current->globals[OFS_PARM0].f = 5;
    prvm_current->ExecuteProgram(static_cast<uint32_t>(PRVM_ED_FunctionNumber("deep")), "deep missing");
  }
  // The server's own builtin carries on with its own instance.
  prvm_current->globals[OFS_RETURN].f = prvm_current == &prvm_instances[PRVM_SERVERPROG] ? 2 : -1;
}

void AbortBuiltin() {
  PRVM_SetTempString("made inside the nested run");
  if (s_abort) Host_AbortFrame();
}

void LeaveBuiltin() { prvm_current = s_leave_current; }

float Global(int instance, const char* name) {
  VmEntry entry(instance);
  const int ofs = PRVM_ED_GlobalOffset(name);
  return ofs < 0 ? -12345.0f : prvm_current->globals[ofs].f;
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VmTest_Start();
    VmTestSetup server;
    server.norequired = true;
    ASSERT_TRUE(VmTest_LoadSource(kServerProgram, server)) << vmtest_errors;
    Install(&prvm_instances[PRVM_SERVERPROG]);
    VmTestSetup menu;
    menu.instance = PRVM_MENUPROG;
    menu.norequired = true;
    ASSERT_TRUE(VmTest_LoadSource(kMenuProgram, menu)) << vmtest_errors;
    Install(&prvm_instances[PRVM_MENUPROG]);
    prvm_current = nullptr;
    s_abort = false;
  }
  void TearDown() override {
    for (VmInstance& prog : prvm_instances) {
      VmEntry entry(&prog);
      if (prog.loaded) PRVM_UnloadProg();
    }
    prvm_current = nullptr;
  }
  // The fixture's table with the three builtins of these programs.
  void Install(VmInstance* prog) {
    tables_.emplace_back(prog->builtins, prog->builtins + prog->numbuiltins);
    tables_.back()[NEST_BUILTIN] = NestBuiltin;
    tables_.back()[ABORT_BUILTIN] = AbortBuiltin;
    tables_.back()[LEAVE_BUILTIN] = LeaveBuiltin;
    prog->builtins = tables_.back().data();
  }
  void RunOuter() {
    VmEntry entry(PRVM_SERVERPROG);
    prvm_current->globals[OFS_PARM0].f = 3;
    VmTest_Run("outer");
  }
  ScratchDir dir_{"vm_entry"};
  std::vector<std::vector<VmBuiltin>> tables_;
};

TEST_F(EntryTest, NestedEntriesPutBackWhatEachFound) {
  VmInstance* server = &prvm_instances[PRVM_SERVERPROG];
  VmInstance* menu = &prvm_instances[PRVM_MENUPROG];
  {
    VmEntry a(server);
    EXPECT_EQ(prvm_current, server);
    {
      VmEntry b(PRVM_MENUPROG);
      EXPECT_EQ(prvm_current, menu);
      EXPECT_TRUE(PRVM_EntryOpenFor(server));
      {
        VmEntry none(nullptr);
        EXPECT_EQ(prvm_current, nullptr);
      }
      EXPECT_EQ(prvm_current, menu);
      b.End();
      EXPECT_EQ(prvm_current, server);
      b.End();  // once only
      EXPECT_EQ(prvm_current, server);
    }
    EXPECT_EQ(prvm_current, server);
    // An empty slot is reported and changes nothing meanwhile.
    vmtest_errors.clear();
    {
      VmEntry empty(PRVM_CLIENTPROG);
      EXPECT_EQ(prvm_current, server);
    }
    EXPECT_NE(vmtest_errors.find("1 not loaded !"), std::string::npos) << vmtest_errors;
  }
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_FALSE(PRVM_EntryOpenFor(server));
}

TEST_F(EntryTest, ABuiltinEnteringAnotherProgramGetsItsOwnInstanceBack) {
  RunOuter();
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_EQ(Global(PRVM_MENUPROG, "reached"), 1);
  EXPECT_EQ(Global(PRVM_SERVERPROG, "after"), 2);
}

TEST_F(EntryTest, FrameAbortInNestedRunsEndsEveryEntry) {
  VmInstance* server = &prvm_instances[PRVM_SERVERPROG];
  VmInstance* menu = &prvm_instances[PRVM_MENUPROG];
  s_abort = true;
  const int32_t tempsize = prvm_tempstrings.cursize;
  if (setjmp(host_abortpoint) == 0) {
    host_abortpoint_live = true;
    RunOuter();
    ADD_FAILURE() << "the abort did not jump";
  }
  host_abortpoint_live = false;
  // What was current before the outermost entry is current again, and
  // nothing of the abandoned runs is left on either stack.
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_FALSE(PRVM_EntryOpenFor(server));
  EXPECT_FALSE(PRVM_EntryOpenFor(menu));
  EXPECT_EQ(prvm_tempstrings.cursize, tempsize);
  for (VmInstance* prog : {server, menu}) {
    EXPECT_EQ(prog->depth, 0) << prog->name;
    EXPECT_EQ(prog->localstack_used, 0) << prog->name;
  }
  EXPECT_EQ(Global(PRVM_SERVERPROG, "before"), 1);
  EXPECT_EQ(Global(PRVM_SERVERPROG, "after"), 0);

  // Both run to the end next time, at the same depth as a fresh start.
  s_abort = false;
  RunOuter();
  EXPECT_EQ(Global(PRVM_MENUPROG, "reached"), 2);
  EXPECT_EQ(Global(PRVM_SERVERPROG, "after"), 2);
  EXPECT_EQ(server->depth, 0);
  EXPECT_EQ(menu->depth, 0);
}

#ifndef NDEBUG
TEST_F(EntryTest, DebugBuildStopsABuiltinReturningWithAnotherInstanceCurrent) {
  struct Case {
    VmInstance* left;
    const char* message;
  };
  const Case cases[] = {
      {&prvm_instances[PRVM_SERVERPROG],
       "builtin #52 of the menu program returned while the current instance is server"},
      {nullptr, "builtin #52 of the menu program returned while the current instance is none"},
  };
  for (const Case& c : cases) {
    s_leave_current = c.left;
    EXPECT_DEATH(
        {
          VmEntry entry(PRVM_MENUPROG);
          VmTest_Run("leaving");
        },
        c.message);
  }
  // Its own instance left current passes.
  s_leave_current = &prvm_instances[PRVM_MENUPROG];
  VmEntry entry(PRVM_MENUPROG);
  VmTest_Run("leaving");
  EXPECT_EQ(prvm_current, &prvm_instances[PRVM_MENUPROG]);
}
#endif

}  // namespace
