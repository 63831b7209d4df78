// Edicts and string handles: the reuse delay, storage growth and the edict
// limit, number checks, every kind of string handle with its warnings and
// refused frees, the temporary buffer's growth, and the leak check.
#include "core/console.h"
#include "core/cvar.h"
#include "host/host.h"
#include "vm/vm_fixture.h"

namespace {

// Exercises the instance's storage from the engine side: edicts are allocated and released under a
// hand-set clock, string handles of several kinds are created, read and freed, and a program is
// unloaded with and without leaks. Most tests call the PRVM functions directly on prvm_current,
// which a load leaves pointing at the server instance; the program's own functions run in the leak
// test alone. Errors collect in vmtest_errors until they are cleared, while warnings go to the
// console and are captured with developer at 1.
const char* const kProgram = R"(
field float health
global entity kept
builtin spawn 3 ()
builtin strzone 7 (string s)
function leak()
  call0 spawn
  store_s "lost text", PARM0
  call1 strzone
  done
end
function keep()
  call0 spawn
  store_ent RETURN, kept
  done
end
)";

// SetUp fixes the two reuse cvars so that the delays tested below do not depend on their defaults
// or on an earlier test.
class EdictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VmTest_Start();
    Cvar_Set("prvm_reuseedicts_neverinsameframe", "1");
    Cvar_Set("prvm_reuseedicts_startuptime", "2");
  }
  void TearDown() override { host_realtime = 0; }
  ScratchDir dir_{"vm_edict"};
};

TEST_F(EdictTest, ReleasedEdictsWaitBeforeReuse) {
  // The instance starts at 100; the start-up time is 2 seconds.
  struct Case {
    double released, now;
    bool alwaysallow;
    bool reused;
  } cases[] = {
      {100.5, 100.5, false, false},  // same frame as the release
      {100.5, 100.75, false, true},  // a later frame within the start-up time
      {110, 110, false, false},      // after start-up: same frame
      {110, 110.5, false, false},    // within a second
      {110, 111.25, false, true},    // more than a second later
      {120, 120, true, true},        // while map entities spawn: at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // A fresh load per case leaves no freed edict from the case before, which the second
    // allocation could otherwise pick up.
    ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
    prvm_current->starttime = 100;
    // The clock is set before the release because the delay is measured from that moment.
    host_realtime = c.released;
    VmEdict* victim = PRVM_ED_Alloc();
    PRVM_ED_Release(victim);
    host_realtime = c.now;
    // Equal to the current clock, this lifts the delay; 0 leaves it in force. It is cleared after
    // the allocation so that it cannot affect the next case.
    prvm_reuse_alwaysallow_time = c.alwaysallow ? c.now : 0;
    VmEdict* next = PRVM_ED_Alloc();
    prvm_reuse_alwaysallow_time = 0;
    EXPECT_EQ(next == victim, c.reused);
  }
}

// Release and allocation share the clock value 100.5, the case refused in the first row above; the
// cvar alone makes the difference.
TEST_F(EdictTest, SameFrameReuseWhenAllowed) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  prvm_current->starttime = 100;
  host_realtime = 100.5;
  Cvar_Set("prvm_reuseedicts_neverinsameframe", "0");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmEdict* e = PRVM_ED_Alloc();
  PRVM_ED_Release(e);
  EXPECT_EQ(PRVM_ED_Alloc(), e);
}

TEST_F(EdictTest, StorageGrowsInStepsUpToTheLimit) {
  // The limit of 600 lies less than one doubling above the initial 512, so the growth has to stop
  // at the limit.
  VmTestSetup setup;
  setup.limit_edicts = 600;
  ASSERT_TRUE(VmTest_LoadSource(kProgram, setup)) << vmtest_errors;
  VmInstance* prog = prvm_current;
  EXPECT_EQ(prog->max_edicts, 512);
  // Two edicts are in use before any allocation, so the first one allocated gets number 2.
  EXPECT_EQ(prog->num_edicts, 2);
  while (prog->num_edicts < 511) ASSERT_NE(PRVM_ED_Alloc(), nullptr);
  EXPECT_EQ(vmtest_begingrow, 0);
  // The allocation that makes the edicts in use reach the storage grows it.
  VmEdict* e = PRVM_ED_Alloc();
  // Number 511 is the last slot of the old storage. Taking it brings the count to 512, equal to
  // the storage, and that triggers the growth.
  EXPECT_EQ(PRVM_NUM_FOR_EDICT(e), 511);
  EXPECT_EQ(prog->max_edicts, 600);
  EXPECT_EQ(vmtest_begingrow, 1);
  EXPECT_EQ(vmtest_endgrow, 1);
  // Growth moved the field area; every edict points into the new one.
  EXPECT_EQ(prog->edicts[599].fields, prog->edictsfields + 599 * prog->entityfields);
  while (prog->num_edicts < 600) ASSERT_NE(PRVM_ED_Alloc(), nullptr);
  EXPECT_EQ(PRVM_ED_Alloc(), nullptr);
  EXPECT_EQ(vmtest_errors, "server: PRVM_ED_Alloc: no free edicts\n");

  // Numbers from program data are checked against the storage.
  vmtest_errors.clear();
  // Valid numbers run from 0 to 599. A bad one reports an error and yields edict 0, so the caller
  // still gets a usable pointer.
  EXPECT_EQ(PRVM_EDICT_NUM(600), prog->edicts);
  EXPECT_EQ(vmtest_errors.rfind("PRVM_EDICT_NUM: server: bad number 600 (called at ", 0), 0u) << vmtest_errors;
}

// One integer encodes the kind of string by range: constants lie below stringssize, temporary
// strings start there, and table entries start at PRVM_KNOWNSTRING_BASE. The failing handles below
// probe the edges of these ranges.
TEST_F(EdictTest, StringHandles) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  VmInstance* prog = prvm_current;
  static const char engine_text[] = "engine owned";
  int32_t h = PRVM_SetEngineString(engine_text);
  EXPECT_EQ(h, PRVM_KNOWNSTRING_BASE);  // the first entry of the table
  EXPECT_EQ(PRVM_SetEngineString(engine_text), h);
  // This compares addresses, not text: the table keeps the engine's own pointer, so the text must
  // outlive the handle.
  EXPECT_EQ(PRVM_GetString(h), engine_text);
  EXPECT_STREQ(PRVM_GetString(PRVM_KNOWNSTRING_BASE), prog->knownstrings[0]);

  char* block;
  // The size includes the terminating zero, hence 6 for "zoned". A size of 0 gives handle 0 and
  // takes no table entry, which is why the warning below reports 2 entries.
  int32_t zone = PRVM_NewZoneString(6, &block);
  memcpy(block, "zoned", 6);
  EXPECT_STREQ(PRVM_GetString(zone), "zoned");
  EXPECT_EQ(PRVM_NewZoneString(0, &block), 0);

  Cvar_Set("developer", "1");
  struct Warn {
    int32_t handle;
    std::string warning;
  } warnings[] = {
      {-1, "PRVM_GetString: Invalid string offset (-1 < 0)\n"},
      {0x30000000, "PRVM_GetString: Invalid constant-string offset (805306368 >= " +
                       std::to_string(prog->stringssize) + " prog->stringssize)\n"},
      {PRVM_KNOWNSTRING_BASE + 500, "PRVM_GetString: Invalid zone-string offset (500 >= 2)\n"},
      {prog->stringssize + prvm_tempstrings.cursize, "PRVM_GetString: Invalid temp-string offset (" +
                                                         std::to_string(prvm_tempstrings.cursize) + " >= " +
                                                         std::to_string(prvm_tempstrings.cursize) +
                                                         " vm_tempstringsbuf.cursize)\n"},
  };
  for (const Warn& w : warnings) {
    SCOPED_TRACE(w.handle);
    ConsoleCapture console;
    // A bad handle reads as an empty string, not as null.
    EXPECT_STREQ(PRVM_GetString(w.handle), "");
    EXPECT_EQ(console.Text(), w.warning);
  }
  Cvar_Set("developer", "0");

  // Row order matters: zone is freed without a message first, so the next row meets an entry
  // already free. 1073741923 is the table base 1073741824 plus 99.
  struct Free {
    int32_t handle;
    std::string message;
  } frees[] = {
      {0, "PRVM_FreeString: attempt to free a NULL string"},
      {-5, "PRVM_FreeString: invalid string offset -5"},
      {1, "PRVM_FreeString: attempt to free a constant string"},
      {prog->stringssize + 1, "PRVM_FreeString: invalid string offset " + std::to_string(prog->stringssize + 1)},
      {PRVM_KNOWNSTRING_BASE + 99, "PRVM_FreeString: invalid string offset 1073741923"},
      {h, "PRVM_FreeString: attempt to free a string owned by the engine"},
      {zone, ""},
      {zone, "PRVM_FreeString: attempt to free a non-existent or already freed string"},
  };
  for (const Free& f : frees) {
    SCOPED_TRACE(f.handle);
    vmtest_errors.clear();
    PRVM_FreeString(f.handle);
    EXPECT_EQ(vmtest_errors, f.message.empty() ? "" : f.message + "\n");
  }
  // The freed entry is taken again first.
  EXPECT_EQ(PRVM_NewZoneString(3, &block), zone);
}

TEST_F(EdictTest, TemporaryBufferGrowsByDoubling) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  prvm_tempstrings.cursize = 0;
  int32_t small = PRVM_SetTempString("short");
  ASSERT_EQ(prvm_tempstrings.capacity, 65536);
  EXPECT_EQ(small, prvm_current->stringssize);
  // With the 6 bytes of "short" and its own terminator this needs 70007 bytes, more than 65536, so
  // one doubling to 131072 is enough.
  std::string big(70000, 'x');
  Cvar_Set("developer", "1");
  ConsoleCapture console;
  int32_t handle = PRVM_SetTempString(big.c_str());
  Cvar_Set("developer", "0");
  EXPECT_EQ(prvm_tempstrings.capacity, 131072);
  EXPECT_EQ(console.Text(), "PRVM_SetTempString: enlarging tempstrings buffer (64KB -> 128KB)\n");
  EXPECT_EQ(PRVM_GetString(handle), big);
  // The older handle survives the growth because it is an offset from stringssize and the contents
  // are carried over.
  EXPECT_STREQ(PRVM_GetString(small), "short");
  EXPECT_EQ(PRVM_SetTempString(nullptr), 0);
  prvm_tempstrings.cursize = 0;
}

TEST_F(EdictTest, LeakCheckOnUnload) {
  Cvar_Set("prvm_leaktest", "1");
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  VmTest_Run("leak");
  ConsoleCapture console;
  PRVM_UnloadProg();
  std::string text = console.Text();
  // Nothing runs during the unload, so the origin was recorded when the string was made. leak(2)
  // is the third statement, the call to strzone, and leak(0) below is the call to spawn.
  EXPECT_NE(text.find("Unreferenced string found!\n  Value: lost text\n  Origin: (server) test.nfa:leak(2) \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Unreferenced edict found!\n  Allocated at: (server) test.nfa:leak(0) \n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("server EDICT 2:"), std::string::npos) << text;

  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  // The spawned edict is stored in the global kept, and that reference is what stops it from being
  // reported.
  VmTest_Run("keep");
  console.Clear();
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  PRVM_UnloadProg();
  Cvar_Set("prvm_leaktest", "0");
  EXPECT_EQ(console.Text(), "Congratulations. No leaks found.\n");
}

}  // namespace
