// The entity-field, program-function and miscellaneous builtins: fields
// read and written by definition number, functions and builtins called by
// name, entity text from a string and from a file, direction vectors,
// turning toward an ideal angle, bit shifts and remainders, the clocks and
// the trace globals.
#include <cmath>
#include "host/host.h"
#include "model/model.h"
#include "vm/builtins_support.h"
#include "vm/upper/vm_upper.h"

namespace {

// addone and bigtemp are bound through the table in LoadWithTable, while number 300 is left
// without a function on purpose. worldspawn and info_test are the spawn functions that entity text
// calls by classname; counter records how often info_test and noargs ran.
const char* const kProgram = R"(
field string classname
field float health
field vector origin
field vector angles
field float ideal_yaw
field float yaw_speed
field float idealpitch
field float pitch_speed
field function think
global entity self
global vector v_forward
global vector v_right
global vector v_up
global float trace_allsolid
global float trace_startsolid
global float trace_fraction
global float trace_inwater
global float trace_inopen
global vector trace_endpos
global vector trace_plane_normal
global float trace_plane_dist
global entity trace_ent
global float trace_nfstartcontents
global float trace_nfhitcontents
global float trace_nfhitm3surfaceflags
global string trace_nfhittexturename
global float counter
builtin addone 5 (float x)
builtin bigtemp 6 ()
builtin missing 300 ()
function add(float a, float b)
  local float r
  add_f a, b, r
  return r
end
function noargs()
  add_f counter, 1, counter
  done
end
function worldspawn()
  done
end
function info_test()
  call0 bigtemp
  add_f counter, 1, counter
  done
end
)";

// Without the direction globals and the turning fields.
const char* const kBare = "field float health\nfunction main()\n  done\nend\n";

// Follows the calling convention of the real builtins: the parameter is read from its global slot
// and the result goes to OFS_RETURN.
void TestAddOne() { prvm_current->globals[OFS_RETURN].f = prvm_current->globals[OFS_PARM0].f + 1; }
// Makes the temporary buffer grow (and move).
void TestBigTemp() { PRVM_SetTempString(std::string(static_cast<size_t>(prvm_tempstrings.capacity), 'x').c_str()); }

class FieldBuiltinTest : public BuiltinFixture {
 protected:
  FieldBuiltinTest() : BuiltinFixture("vm_builtins_fields") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    LoadWithTable(kProgram);
  }
  // Loading replaces the whole program, so the table has to be set again after each Load. Tests
  // use this to change to kBare halfway through.
  void LoadWithTable(const char* source) {
    Load(source);
    // Static, because the program keeps the pointer after this function returns. Being zeroed,
    // slot 300 is within the 400 but empty, which is the case the "No such builtin" report needs.
    static VmBuiltin table[400];
    table[5] = TestAddOne;
    table[6] = TestBigTemp;
    prvm_current->builtins = table;
    prvm_current->numbuiltins = 400;
  }
  int Spawn() { return PRVM_NUM_FOR_EDICT(PRVM_ED_Alloc()); }
  // The entityfield builtins take an index into the field definitions, which is not the word
  // offset that PRVM_ED_FieldOffset returns. Gives -1 for an unknown name.
  static int DefIndex(const char* name) {
    for (int i = 0; i < prvm_current->progs.numfielddefs; i++)
      if (!strcmp(PRVM_GetString(prvm_current->fielddefs[i].name), name)) return i;
    return -1;
  }
  // Reads the word as a float. Entity and string globals hold integers and are compared through .i
  // instead.
  float Global(const char* name) { return prvm_current->globals[PRVM_ED_GlobalOffset(name)].f; }
  // The tolerance is for directions computed with sines and cosines, where a 90 degree angle
  // doesn't give an exact 0.
  void ExpectVector(const char* name, float x, float y, float z) {
    const VmWord* v = prvm_current->globals + PRVM_ED_GlobalOffset(name);
    EXPECT_NEAR(v[0].f, x, 1e-6) << name;
    EXPECT_NEAR(v[1].f, y, 1e-6) << name;
    EXPECT_NEAR(v[2].f, z, 1e-6) << name;
  }
  // std::to_string prints six decimals, so this suits values that were only copied, such as 3.5.
  std::string GlobalVector(const char* name) {
    const VmWord* v = prvm_current->globals + PRVM_ED_GlobalOffset(name);
    return std::to_string(v[0].f) + " " + std::to_string(v[1].f) + " " + std::to_string(v[2].f);
  }
};

TEST_F(FieldBuiltinTest, FieldsByDefinitionNumber) {
  CallBuiltin(VM_entityfieldcount, {});
  EXPECT_EQ(ResultFloat(), prvm_current->progs.numfielddefs);
  int health = DefIndex("health"), origin = DefIndex("origin");
  // Stops the test if the name wasn't found, since -1 would turn the calls below into checks of
  // the out-of-bounds case.
  ASSERT_GT(health, 0);
  CallBuiltin(VM_entityfieldname, {F(static_cast<float>(health))});
  EXPECT_EQ(ResultString(), "health");
  CallBuiltin(VM_entityfieldtype, {F(static_cast<float>(origin))});
  EXPECT_EQ(ResultFloat(), ev_vector);

  int e = Spawn();
  CallBuiltin(VM_entityfieldvalue, {F(static_cast<float>(health)), W(e)});
  // A field whose words are all zero reads as an empty string, not as "0".
  EXPECT_EQ(ResultString(), "");
  CallBuiltin(VM_entityfieldparse, {F(static_cast<float>(health)), W(e), S("1.5")});
  EXPECT_EQ(ResultFloat(), 1);
  EXPECT_EQ(Field(e, "health").f, 1.5f);
  CallBuiltin(VM_entityfieldvalue, {F(static_cast<float>(health)), W(e)});
  EXPECT_EQ(ResultString(), "1.5");
  CallBuiltin(VM_entityfieldparse, {F(static_cast<float>(origin)), W(e), S("1 -2 0.1")});
  CallBuiltin(VM_entityfieldvalue, {F(static_cast<float>(origin)), W(e)});
  // Numbers are written with nine significant digits, enough to restore a float exactly. The float
  // nearest to 0.1 therefore shows as 0.100000001, while 1 and -2 stay short.
  EXPECT_EQ(ResultString(), "1 -2 0.100000001");
  // A vector with only its last word set is not empty.
  Field(e, "origin").f = 0;
  (&Field(e, "origin"))[1].f = 0;
  CallBuiltin(VM_entityfieldvalue, {F(static_cast<float>(origin)), W(e)});
  EXPECT_EQ(ResultString(), "0 0 0.100000001");

  int think = DefIndex("think");
  // For a function field the text is a function name, and what gets stored is that function's
  // number. An unknown name gives 0 with no error report.
  CallBuiltin(VM_entityfieldparse, {F(static_cast<float>(think)), W(e), S("noargs")});
  EXPECT_EQ(ResultFloat(), 1);
  EXPECT_EQ(Field(e, "think").i, PRVM_ED_FunctionNumber("noargs"));
  CallBuiltin(VM_entityfieldparse, {F(static_cast<float>(think)), W(e), S("nosuch")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(FieldBuiltinTest, FieldIndexAndFreeEntityWarnings) {
  int e = Spawn();
  int health = DefIndex("health");
  // The definition count is the first index past the end; together with -1 it covers both sides of
  // the range.
  float outside = static_cast<float>(prvm_current->progs.numfielddefs);
  CallBuiltin(VM_entityfieldname, {F(-1)});
  EXPECT_EQ(ResultString(), "");
  CallBuiltin(VM_entityfieldtype, {F(-1)});
  EXPECT_EQ(ResultFloat(), -1);
  CallBuiltin(VM_entityfieldtype, {F(outside)});
  EXPECT_EQ(ResultFloat(), -1);
  CallBuiltin(VM_entityfieldvalue, {F(outside), W(e)});
  EXPECT_EQ(ResultString(), "");
  CallBuiltin(VM_entityfieldparse, {F(-1), W(e), S("1")});
  EXPECT_EQ(ResultFloat(), 0);
  // The 3 is set before the release so that the refused write of 9 can be detected in the storage
  // afterwards.
  Field(e, "health").f = 3;
  PRVM_ED_Release(&prvm_current->edicts[e]);
  CallBuiltin(VM_entityfieldvalue, {F(static_cast<float>(health)), W(e)});
  EXPECT_EQ(ResultString(), "");
  CallBuiltin(VM_entityfieldparse, {F(static_cast<float>(health)), W(e), S("9")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(Field(e, "health").f, 3);
  // Reading and parsing share one check, so both calls on the freed entity print this same line.
  std::string free = "VM_entityfielddata: server: entity " + std::to_string(e) + " is free !\n";
  EXPECT_EQ(Console(),
            "VM_entityfieldname: server: field index out of bounds\n"
            "VM_entityfieldtype: server: field index out of bounds\n"
            "VM_entityfieldtype: server: field index out of bounds\n"
            "VM_entityfielddata: server: field index out of bounds\n"
            "VM_entityfielddata: server: field index out of bounds\n" +
                free + free);
}

TEST_F(FieldBuiltinTest, CallfunctionRunsProgramFunctionsAndBuiltinsByName) {
  CallBuiltin(VM_callfunction, {S("noargs")});
  EXPECT_EQ(Global("counter"), 1);
  // The last argument is the function's name and those before it are its parameters, so add
  // receives 2 and 3.5.
  CallBuiltin(VM_callfunction, {F(2), F(3.5f), S("add")});
  EXPECT_EQ(ResultFloat(), 5.5f);
  // add itself ran with two arguments. The caller's count of three must be back once it returns.
  EXPECT_EQ(prvm_current->argc, 3);
  CallBuiltin(VM_callfunction, {F(41), S("addone")});
  EXPECT_EQ(ResultFloat(), 42);
  EXPECT_EQ(vmtest_errors, "");

  CallBuiltin(VM_callfunction, {S("nosuch")});
  // This name is found, but its table slot is null, so the report differs from that for an unknown
  // function.
  CallBuiltin(VM_callfunction, {S("missing")});
  // An empty name brings two reports, as the lookup still takes place after "Bad string".
  CallBuiltin(VM_callfunction, {S("")});
  EXPECT_EQ(vmtest_errors,
            "VM_callfunciton: function nosuch not found !\n"
            "No such builtin #300 in server; most likely cause: outdated engine build. Try updating!\n"
            "server: Bad string\n"
            "VM_callfunciton: function  not found !\n");

  ClearReports();
  CallBuiltin(VM_isfunction, {S("add")});
  EXPECT_EQ(ResultFloat(), 1);
  // A builtin declared by the program counts as a function too.
  CallBuiltin(VM_isfunction, {S("addone")});
  EXPECT_EQ(ResultFloat(), 1);
  CallBuiltin(VM_isfunction, {S("nosuch")});
  EXPECT_EQ(ResultFloat(), 0);
  CallBuiltin(VM_isfunction, {S("")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(vmtest_errors, "server: Bad string\n");
}

TEST_F(FieldBuiltinTest, EntityTextFromAString) {
  // The spawn function moves the temporary buffer that held the text.
  CallBuiltin(VM_loadentsfromfile,
              {S("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_test\" \"health\" \"7\" }\n"
                 "{ \"classname\" \"info_test\" \"health\" \"8\" }")});
  // One count for each info_test; worldspawn doesn't touch the counter.
  EXPECT_EQ(Global("counter"), 2);
  EXPECT_EQ(vmtest_errors, "");
  // The worldspawn block fills the world itself and takes no new entity. The two info_test blocks
  // become 2 and 3, after the reserved player.
  EXPECT_EQ(prvm_current->num_edicts, 4);
  // The last block was read after bigtemp had moved the buffer, so its 8 shows that the parser
  // doesn't depend on the old memory.
  EXPECT_EQ(Field(3, "health").f, 8);

  int e = Spawn();
  CallBuiltin(VM_parseentitydata, {W(e), S("{ \"health\" \"12\" \"origin\" \"1 2 3\" }")});
  EXPECT_EQ(Field(e, "health").f, 12);
  EXPECT_EQ(vmtest_errors, "");
  // Without the opening brace the text is refused. Only the start of the report is compared,
  // because more text may follow it.
  CallBuiltin(VM_parseentitydata, {W(e), S("\"health\" \"13\"")});
  EXPECT_EQ(vmtest_errors.rfind("VM_parseentitydata: server: Couldn't parse entity data:\n", 0), 0u) << vmtest_errors;
  ClearReports();
  // The number still names an entity in storage, but a freed one must not be filled.
  PRVM_ED_Release(&prvm_current->edicts[e]);
  CallBuiltin(VM_parseentitydata, {W(e), S("{ \"health\" \"14\" }")});
  EXPECT_EQ(vmtest_errors, "VM_parseentitydata: server: Can only set already spawned entities (entity " +
                               std::to_string(e) + " is free)!\n");
}

TEST_F(FieldBuiltinTest, EntityTextFromAFile) {
  VmTest_WriteGameFile("maps/test.ent", std::string("{ \"classname\" \"worldspawn\" }\n"
                                                    "{ \"classname\" \"info_test\" }\n"));
  // One name for each rule: an absolute path, a leading "..", a ".." further in, a backslash and a
  // colon. The third doesn't begin with ".." and is refused all the same.
  for (const char* name : {"/etc/passwd", "../progs.dat", "maps/../progs.dat", "maps\\test.ent", "c:test.ent"}) {
    SCOPED_TRACE(name);
    ClearReports();
    CallBuiltin(VM_loadfromfile, {S(name)});
    EXPECT_EQ(ResultFloat(), -4);
    EXPECT_EQ(Console(), std::string("VM_loadfromfile: server dangerous or non-portable filename \"") + name +
                             "\" not allowed. (contains : or \\ or begins with .. or /)\n");
  }
  // None of the refused names got as far as running a spawn function.
  EXPECT_EQ(Global("counter"), 0);
  CallBuiltin(VM_loadfromfile, {S("maps/none.ent")});
  // A file that can't be found gives -1, which a program can tell from the -4 of a refused name.
  EXPECT_EQ(ResultFloat(), -1);
  // A successful load says so, whatever the result word held.
  prvm_current->globals[OFS_RETURN].f = 7;
  CallBuiltin(VM_loadfromfile, {S("maps/test.ent")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(Global("counter"), 1);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(FieldBuiltinTest, DirectionVectors) {
  // Yaw turns counterclockwise seen from above: at 90 degrees forward goes from +x to +y, and
  // right goes from -y to +x.
  CallBuiltin(VM_makevectors, {V(0, 90, 0)});
  ExpectVector("v_forward", 0, 1, 0);
  ExpectVector("v_right", 1, 0, 0);
  ExpectVector("v_up", 0, 0, 1);
  // A positive pitch looks down, so 90 degrees points forward along -z.
  CallBuiltin(VM_makevectors, {V(90, 0, 0)});
  ExpectVector("v_forward", 0, 0, -1);
  // The direction is scaled to unit length, so 5 becomes 1.
  CallBuiltin(VM_vectorvectors, {V(5, 0, 0)});
  ExpectVector("v_forward", 1, 0, 0);
  ExpectVector("v_right", 0, -1, 0);
  ExpectVector("v_up", 0, 0, 1);
  // The length is 5, which gives -3 / 5 = -0.6 and 4 / 5 = 0.8.
  CallBuiltin(VM_vectorvectors, {V(0, -3, 4)});
  ExpectVector("v_forward", 0, -0.6f, 0.8f);
  // A zero vector has no direction. It must stay zero and not turn into NaN through a division by
  // its length.
  CallBuiltin(VM_vectorvectors, {V(0, 0, 0)});
  ExpectVector("v_forward", 0, 0, 0);
  EXPECT_EQ(vmtest_errors, "");

  LoadWithTable(kBare);
  CallBuiltin(VM_makevectors, {V(0, 0, 0)}, 3);
  CallBuiltin(VM_vectorvectors, {V(1, 0, 0)});
  EXPECT_EQ(Console(),
            "makevectors: could not find v_forward, v_right, or v_up global variables\n"
            "vectorvectors: could not find v_forward, v_right, or v_up global variables\n");
  // The count is checked only when the globals exist.
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(FieldBuiltinTest, TurningTowardTheIdealAngle) {
  int e = Spawn();
  // changeyaw finds its entity through the self global, whereas VM_changepitch takes it as an
  // argument.
  prvm_current->globals[PRVM_ED_GlobalOffset("self")].i = e;
  VmWord* angles = &Field(e, "angles");
  // The turn takes the shorter way round and is limited by speed. From 350 to 10 the difference is
  // -340, which wraps to 20 and is cut to 15; 365 then becomes 5. From 100 to 300 the difference
  // of 200 wraps to -160, so the angle goes down through 0 and ends at 300. With -30 the start
  // counts as 330, and 5 more make 335.
  struct Case {
    float current, ideal, speed, result;
  } cases[] = {
      {350, 10, 15, 5}, {10, 350, 15, 355}, {0, 90, 45, 45}, {0, 90, 100, 90},
      {-30, 20, 5, 335}, {720, 0, 10, 720},  // already there after anglemod: untouched
      {100, 300, 500, 300}, {200, 10, 1000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " -> " + std::to_string(c.ideal));
    angles[1].f = c.current;
    Field(e, "ideal_yaw").f = c.ideal;
    Field(e, "yaw_speed").f = c.speed;
    // A count of five draws no report, as the check after the loop confirms: changeyaw doesn't
    // look at its argument count.
    CallBuiltin(changeyaw, {}, 5);
    EXPECT_FLOAT_EQ(angles[1].f, c.result);
    // Pitch is the first word of angles and yaw the second. Both builtins must give the same
    // result for the same numbers.
    angles[0].f = c.current;
    Field(e, "idealpitch").f = c.ideal;
    Field(e, "pitch_speed").f = c.speed;
    CallBuiltin(VM_changepitch, {W(e)});
    EXPECT_FLOAT_EQ(angles[0].f, c.result);
  }
  EXPECT_EQ(vmtest_errors, "");

  // With self at 0 the world would be turned, so this is refused with a message.
  prvm_current->globals[PRVM_ED_GlobalOffset("self")].i = 0;
  CallBuiltin(changeyaw, {});
  PRVM_ED_Release(&prvm_current->edicts[e]);
  CallBuiltin(VM_changepitch, {W(e)});
  EXPECT_EQ(Console(),
            "changeyaw: can not modify world entity\n"
            "changepitch: can not modify free entity\n");
  LoadWithTable(kBare);
  e = Spawn();
  CallBuiltin(VM_changepitch, {W(e)});
  // No self global: nothing is turned and nothing said.
  CallBuiltin(changeyaw, {});
  EXPECT_EQ(Console(), "changepitch: angles, idealpitch, or pitch_speed field(s) not found\n");
}

TEST_F(FieldBuiltinTest, ShiftsRemaindersAndTheFreeFlag) {
  // Operands are truncated to integers first, so 5.9 shifted by 2 is 5 * 4 = 20. A negative count
  // shifts right: 12 by -2 is 3. The shift works on the magnitude, which is why -3 by 1 gives 6
  // and not -6.
  struct Case {
    VmBuiltin builtin;
    float a, b, result;
  } cases[] = {
      {VM_bitshift, -3, 1, 6},       {VM_bitshift, 1, -1, 0},           {VM_bitshift, 12, -2, 3},
      {VM_bitshift, 5.9f, 2, 20},    {VM_bitshift, 0, 5, 0},            {VM_bitshift, 1, 31, -2147483648.0f},
      {VM_bitshift, 3, 31, -2147483648.0f}, {VM_bitshift, 1, 32, 0},   {VM_bitshift, 1, 63, 0},
      {VM_bitshift, 1, 64, 0},       {VM_bitshift, 1, -40, 0},          {VM_bitshift, -2147483648.0f, -31, 1},
      {VM_module, 7, 3, 1},          {VM_module, -7, 3, -1},            {VM_module, 7, -3, 1},
      {VM_module, 7.9f, 2.5f, 1},    {VM_module, 5, 0, 0},              {VM_module, -2147483648.0f, -1, 0},
  };
  // Rows at the edge of the integer range: 1 by 31 sets the sign bit and reads as -2147483648, and
  // counts of 32 or more give 0, where a plain C++ shift of a 32-bit int would be undefined.
  // Remainders take the sign of the first operand, a divisor of 0 gives 0, and so does -2147483648
  // by -1, whose quotient wouldn't fit.
  for (const Case& c : cases) {
    CallBuiltin(c.builtin, {F(c.a), F(c.b)});
    EXPECT_EQ(ResultFloat(), c.result) << (c.builtin == VM_module ? "module " : "bitshift ") << c.a << " " << c.b;
  }
  int e = Spawn();
  CallBuiltin(VM_wasfreed, {W(e)});
  EXPECT_EQ(ResultFloat(), 0);
  PRVM_ED_Release(&prvm_current->edicts[e]);
  CallBuiltin(VM_wasfreed, {W(e)});
  EXPECT_EQ(ResultFloat(), 1);
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(FieldBuiltinTest, Clocks) {
  // 1234.5 is exact in a float, so the results can be compared without a tolerance.
  host_realtime = 1234.5;
  CallBuiltin(VM_gettime, {});
  EXPECT_EQ(ResultFloat(), 1234.5f);
  CallBuiltin(VM_gettime, {F(0)});
  EXPECT_EQ(ResultFloat(), 1234.5f);
  // Timer 4 gives -1 without a message, unlike the unknown timer 7 further down.
  CallBuiltin(VM_gettime, {F(4)});
  EXPECT_EQ(ResultFloat(), -1);
  double before = Sys_DoubleTime();
  CallBuiltin(VM_gettime, {F(1)});
  // At large values a float can't hold fractions of a second well, so the result may round to just
  // below the time taken before the call. One second of slack allows for that.
  EXPECT_GE(ResultFloat(), static_cast<float>(before) - 1);
  // Checked before timer 7 is asked for, so that the warning below is known to come from that call
  // alone.
  EXPECT_EQ(Console(), "");
  CallBuiltin(VM_gettime, {F(7)});
  EXPECT_EQ(ResultFloat(), 1234.5f);
  EXPECT_EQ(Console(), "VM_gettime: server: unsupported timer specified, returning realtime\n");
  // Later tests share this clock.
  host_realtime = 0;
}

TEST_F(FieldBuiltinTest, TraceGlobals) {
  int e = Spawn();
  // Cleared first, so members not set here, such as startsolid and the texture, are zero or null.
  TraceResult trace = {};
  trace.allsolid = 1;
  // Any nonzero inopen is stored as 1; with 7 the test can tell this from a plain copy.
  trace.inopen = 7;
  trace.fraction = 0.25;
  trace.endpos[0] = 1;
  trace.endpos[1] = 2;
  trace.endpos[2] = 3.5;
  trace.plane.normal[2] = 1;
  trace.plane.dist = 64;
  // The trace holds a pointer, but the program sees the entity's number.
  trace.ent = &prvm_current->edicts[e];
  trace.startcontents = 1;
  trace.hitcontents = 32;
  trace.hitm3surfaceflags = 4;
  VM_StoreTraceGlobals(&trace);
  EXPECT_EQ(Global("trace_allsolid"), 1);
  EXPECT_EQ(Global("trace_startsolid"), 0);
  EXPECT_EQ(Global("trace_inopen"), 1);
  EXPECT_EQ(Global("trace_fraction"), 0.25f);
  EXPECT_EQ(GlobalVector("trace_endpos"), "1.000000 2.000000 3.500000");
  EXPECT_EQ(GlobalVector("trace_plane_normal"), "0.000000 0.000000 1.000000");
  EXPECT_EQ(Global("trace_plane_dist"), 64);
  EXPECT_EQ(prvm_current->globals[PRVM_ED_GlobalOffset("trace_ent")].i, e);
  EXPECT_EQ(Global("trace_nfhitcontents"), 32);
  EXPECT_EQ(Global("trace_nfhitm3surfaceflags"), 4);
  // Without a texture the global must hold string number 0, the null string.
  EXPECT_EQ(prvm_current->globals[PRVM_ED_GlobalOffset("trace_nfhittexturename")].i, 0);
  VM_ZeroTraceGlobals();
  for (const char* name : {"trace_allsolid", "trace_inopen", "trace_fraction", "trace_plane_dist", "trace_ent",
                           "trace_nfstartcontents", "trace_nfhitcontents"})
    EXPECT_EQ(prvm_current->globals[PRVM_ED_GlobalOffset(name)].i, 0) << name;
  EXPECT_EQ(GlobalVector("trace_endpos"), "0.000000 0.000000 0.000000");
  // A program without the globals is left alone.
  LoadWithTable(kBare);
  VM_StoreTraceGlobals(&trace);
  VM_ZeroTraceGlobals();
  EXPECT_EQ(vmtest_errors, "");
}

}  // namespace
