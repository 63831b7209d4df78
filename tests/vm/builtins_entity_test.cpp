// The entity search and lifetime builtins: where each search starts and
// stops, the match rules of strings, floats and flag bits, chains linked
// through the default or a given chain field, refused field offsets,
// refused removals and the profile cost of spawning and searching.
#include "host/host.h"
#include "vm/builtins_support.h"

namespace {

// Only the last test runs main. The builtin numbers 1 and 2 must match the table slots which that
// test fills; the other tests use just the fields.
const char* const kProgram = R"(
field string classname
field float health
field float flags
field entity chain
field entity link
field vector origin
builtin spawn 1 ()
builtin nextent 2 (entity e)
function main()
  call0 spawn
  call0 spawn
  store_f %0, PARM0
  call1 nextent
  done
end
)";

// The same without a chain field.
const char* const kChainless = "field string classname\nfunction main()\n  done\nend\n";

// Each test gets a freshly loaded program, so the numbering starts over: 0 is the world, 1 the
// reserved player, and the first spawn is 2. The expected numbers below rest on this.
class EntityBuiltinTest : public BuiltinFixture {
 protected:
  EntityBuiltinTest() : BuiltinFixture("vm_builtins_entity") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    Load(kProgram);
  }
  // Entities 2 .. count-1 in use (1 is the reserved player slot).
  void SpawnUpTo(int count) {
    while (prvm_current->num_edicts < count) ASSERT_NE(PRVM_ED_Alloc(), nullptr);
  }
  // A string field holds a string number, not a pointer, so the name has to be entered as an
  // engine string first.
  static void SetClass(int edict, const char* name) { Field(edict, "classname").i = PRVM_SetEngineString(name); }
  static int FieldOfs(const char* name) { return PRVM_ED_FieldOffset(name); }
  // The start and the field offset travel as integer words, and so does the result. A result of 0,
  // the world, means that nothing was found.
  int Find(VmBuiltin builtin, int start, const char* field, VmArg value) {
    CallBuiltin(builtin, {W(start), W(FieldOfs(field)), value});
    return ResultWord();
  }
};

TEST_F(EntityBuiltinTest, FindStartsAfterTheStartAndStopsAtTheCountInUse) {
  SpawnUpTo(6);
  SetClass(1, "door");
  SetClass(3, "door");
  SetClass(5, "door");
  // Feeding each result back in as the next start walks all matches: 0, 1, 3, 5 and then 0 again.
  // The start itself is left out, or the walk would stay on the first match.
  EXPECT_EQ(Find(VM_find, 0, "classname", S("door")), 1);
  EXPECT_EQ(Find(VM_find, 1, "classname", S("door")), 3);
  EXPECT_EQ(Find(VM_find, 3, "classname", S("door")), 5);
  EXPECT_EQ(Find(VM_find, 5, "classname", S("door")), 0);
  // Text is compared with regard to case.
  EXPECT_EQ(Find(VM_find, 0, "classname", S("Door")), 0);
  // Free entities are skipped; unset strings match the empty text.
  PRVM_ED_Release(&prvm_current->edicts[3]);
  EXPECT_EQ(Find(VM_find, 1, "classname", S("door")), 5);
  // Entity 1 is a "door", so 2 is the first one whose classname was never set.
  EXPECT_EQ(Find(VM_find, 0, "classname", S("")), 2);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(EntityBuiltinTest, FloatAndFlagMatches) {
  SpawnUpTo(6);
  Field(2, "health").f = 5;
  Field(3, "health").f = -0.0f;
  Field(4, "flags").f = 6;
  Field(5, "flags").f = 0.5f;
  // 0 matches 0 and -0 (entity 1 has 0 as well).
  EXPECT_EQ(Find(VM_findfloat, 0, "health", F(0)), 1);
  // Entity 2 holds 5 and is passed over; 3 holds -0, which equals 0 as a float though its bits
  // differ.
  EXPECT_EQ(Find(VM_findfloat, 1, "health", F(0)), 3);
  EXPECT_EQ(Find(VM_findfloat, 0, "health", F(5)), 2);
  // A flag search asks for a shared bit: 6 & 2 is 2, so entity 4 matches, while 6 & 1 below is 0.
  EXPECT_EQ(Find(VM_findflags, 0, "flags", F(2)), 4);
  EXPECT_EQ(Find(VM_findflags, 0, "flags", F(1)), 0);
  // 0.5 truncates to 0 on both sides: nothing matches.
  EXPECT_EQ(Find(VM_findflags, 0, "flags", F(0.5f)), 0);
  // -1 has all bits set and so matches any value that is nonzero after truncation. That is the 6
  // of entity 4.
  EXPECT_EQ(Find(VM_findflags, 0, "flags", F(-1)), 4);
}

TEST_F(EntityBuiltinTest, ChainsLinkMatchesDownward) {
  SpawnUpTo(14);
  for (int n : {4, 9, 12}) SetClass(n, "light");
  const int sentinel = 77;
  // The sentinel tells a link that was never written from the 0 that ends a chain.
  for (int n = 0; n < 14; n++) Field(n, "chain").i = sentinel;
  CallBuiltin(VM_findchain, {W(FieldOfs("classname")), S("light")});
  // The result is the head of the chain, the highest match. Each match points to the next lower
  // one: 12, 9, 4, then 0. Entities that don't match keep their old link.
  EXPECT_EQ(ResultWord(), 12);
  EXPECT_EQ(Field(12, "chain").i, 9);
  EXPECT_EQ(Field(9, "chain").i, 4);
  EXPECT_EQ(Field(4, "chain").i, 0);
  EXPECT_EQ(Field(5, "chain").i, sentinel);
  EXPECT_EQ(Field(0, "chain").i, sentinel);

  // A chain field of the program's own choosing.
  Field(2, "health").f = 1;
  Field(7, "health").f = 1;
  // The optional third argument picks the field to link through. The default chain field must then
  // stay untouched, as the sentinel in entity 7 shows.
  CallBuiltin(VM_findchainfloat, {W(FieldOfs("health")), F(1), W(FieldOfs("link"))});
  EXPECT_EQ(ResultWord(), 7);
  EXPECT_EQ(Field(7, "link").i, 2);
  EXPECT_EQ(Field(2, "link").i, 0);
  EXPECT_EQ(Field(7, "chain").i, sentinel);

  Field(3, "flags").f = 4;
  // One common bit is enough: 4 & 12 is 4, so entity 3 matches although bit 8 is missing.
  CallBuiltin(VM_findchainflags, {W(FieldOfs("flags")), F(12)});
  EXPECT_EQ(ResultWord(), 3);
  CallBuiltin(VM_findchainflags, {W(FieldOfs("flags")), F(1)});
  EXPECT_EQ(ResultWord(), 0);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(EntityBuiltinTest, BadFieldOffsetsAreRefusedBeforeAnyAccess) {
  SpawnUpTo(4);
  // Valid offsets run from 0 to entityfields - 1, which makes this count the first one that must
  // be refused.
  const int fields = prvm_current->entityfields;
  SetClass(2, "x");
  Field(2, "chain").i = 55;
  struct Case {
    VmBuiltin builtin;
    std::initializer_list<VmArg> args;
    const char* report;
  } cases[] = {
      {VM_find, {W(0), W(fields), S("x")}, "VM_find: server: invalid field offset %i\n"},
      {VM_findfloat, {W(0), W(-1), F(0)}, "VM_findfloat: server: invalid field offset -1\n"},
      {VM_findflags, {W(0), W(1 << 30), F(1)}, "VM_findflags: server: invalid field offset 1073741824\n"},
      {VM_findchain, {W(fields + 2), S("x")}, "VM_findchain: server: invalid field offset %i\n"},
      {VM_findchain, {W(FieldOfs("classname")), S("x"), W(fields)},
       "VM_findchain: server doesnt have the specified chain field !\n"},
      {VM_findchainfloat, {W(FieldOfs("health")), F(0), W(-5)},
       "VM_findchain: server doesnt have the specified chain field !\n"},
  };
  for (const Case& c : cases) {
    char report[128];
    // Only the VM_find row and the first VM_findchain row contain %i, and they need fields and
    // fields + 2. For the other rows printf ignores the extra argument.
    snprintf(report, sizeof(report), c.report, c.builtin == VM_find ? fields : fields + 2);
    SCOPED_TRACE(report);
    ClearReports();
    // The 99 shows that the builtin itself writes the 0, and that it isn't left over from the call
    // before.
    prvm_current->globals[OFS_RETURN].i = 99;
    CallBuiltin(c.builtin, c.args);
    EXPECT_EQ(vmtest_errors, report);
    EXPECT_EQ(ResultWord(), 0);
    // Entity 2 has the classname "x" and would match, so a link written before the check would
    // replace the 55.
    EXPECT_EQ(Field(2, "chain").i, 55);
  }
}

TEST_F(EntityBuiltinTest, ProgramWithoutChainFieldIsReported) {
  Load(kChainless);
  SpawnUpTo(3);
  // The empty text would match entities with an unset classname, so the 0 below comes from the
  // missing chain field and not from a lack of matches.
  CallBuiltin(VM_findchain, {W(FieldOfs("classname")), S("")});
  EXPECT_EQ(vmtest_errors, "VM_findchain: server doesnt have the specified chain field !\n");
  EXPECT_EQ(ResultWord(), 0);
}

TEST_F(EntityBuiltinTest, NextentSkipsFreeEntitiesAndEndsAtTheWorld) {
  SpawnUpTo(5);
  PRVM_ED_Release(&prvm_current->edicts[3]);
  // With five entities in use, 4 is the last. 7 and 511 are within the storage but past that
  // count, so they end at the world without a report.
  const int expect[][2] = {{0, 1}, {1, 2}, {2, 4}, {4, 0}, {7, 0}, {511, 0}};
  for (const auto& e : expect) {
    CallBuiltin(VM_nextent, {W(e[0])});
    EXPECT_EQ(ResultWord(), e[1]) << e[0];
  }
  // A number beyond the storage is reported and read as the world.
  CallBuiltin(VM_nextent, {W(100000)});
  EXPECT_EQ(ResultWord(), 1);
  EXPECT_NE(vmtest_errors.find("PRVM_EDICT_NUM: server: bad number 100000"), std::string::npos) << vmtest_errors;
}

TEST_F(EntityBuiltinTest, RemoveRefusesReservedAndFreedEntities) {
  SpawnUpTo(4);
  CallBuiltin(VM_remove, {W(3)});
  EXPECT_TRUE(prvm_current->edicts[3].priv->free);
  EXPECT_EQ(Console(), "");
  float freetime = prvm_current->edicts[3].priv->freetime;
  // The clock moves on so that a second release would show as a new freetime.
  host_realtime += 5;
  CallBuiltin(VM_remove, {W(3)});
  EXPECT_EQ(prvm_current->edicts[3].priv->freetime, freetime);
  for (int n : {0, 1}) {
    CallBuiltin(VM_remove, {W(n)});
    EXPECT_FALSE(prvm_current->edicts[n].priv->free) << n;
  }
  EXPECT_EQ(Console(),
            "VM_remove: tried to remove an already freed entity!\n"
            "VM_remove: tried to remove the null entity or a reserved entity!\n"
            "VM_remove: tried to remove the null entity or a reserved entity!\n");
  // Quiet without developer.
  Cvar_Set("developer", "0");
  ClearReports();
  CallBuiltin(VM_remove, {W(0)});
  EXPECT_EQ(Console(), "");
  // The clock is shared by all tests, so it goes back to 0.
  host_realtime = 0;
}

TEST_F(EntityBuiltinTest, SpawnAndSearchesCountTowardTheCaller) {
  // The program keeps a pointer to the table, so it must outlive this function. The index is the
  // number declared in kProgram; slots not filled stay null.
  static VmBuiltin table[8];
  table[1] = VM_spawn;
  table[2] = VM_nextent;
  prvm_current->builtins = table;
  prvm_current->numbuiltins = 8;
  VmTest_Run("main");
  EXPECT_EQ(vmtest_errors, "");
  // The world, the reserved player and the two spawned entities.
  EXPECT_EQ(prvm_current->num_edicts, 4);
  // Two spawns (1 + 20 each) and a search examining one entity (1 + 1).
  VmFunction* main = PRVM_ED_FunctionByName("main");
  EXPECT_EQ(main->builtinsprofile, 44);
}

}  // namespace
