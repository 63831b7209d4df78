// Services shared by the builtins: the extension query of each instance,
// the argument-count check, the error and print builtins, string checks,
// frame-group fields, the buffer-sort comparisons and HTTP completions.
#include <cstring>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "model/model.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_fixture.h"

namespace {

// Exercises the services in two ways. Some tests run a function of the assembled program, which
// passes arguments in the PARM globals and leaves the outcome in has, after and probe for the test
// to read. Others call the C++ helpers directly, having set argc, parameter globals or edict
// fields by hand. The menu and client functions are appended so that one source loads into all
// three instances. In raise and object, after is stored past the error call, so it shows whether
// the program went on.
const std::string kProgram = R"(
field float frame
field float frame2
field float lerpfrac
field float frame1time
field string classname
global entity self
global float has
global float after
global string probe
builtin raiseerror 10 (string a, string b)
builtin objecterror 11 (string a)
builtin checkextension 99 (string name)
builtin consoleprint 339 (string a, string b)
builtin spawn 3 ()
builtin strzone 7 (string s)
function check()
  store_s probe, PARM0
  call1 checkextension
  store_f RETURN, has
  done
end
function checktwo()
  store_s probe, PARM0
  store_s "more", PARM1
  call2 checkextension
  store_f RETURN, has
  done
end
function raise()
  store_s "boom ", PARM0
  store_s "now", PARM1
  call2 raiseerror
  store_f 1, after
  done
end
function object()
  call0 spawn
  store_ent RETURN, self
  store_s "gone", PARM0
  call1 objecterror
  store_f 1, after
  done
end
function print()
  store_s "con", PARM0
  store_s "sole\n", PARM1
  call2 consoleprint
  done
end
function URI_Get_Callback(float id, float status, string data)
  store_f id, has
  store_f status, after
  store_s data, PARM0
  call1 strzone
  store_s RETURN, probe
  done
end
)" + std::string(vmtest_menu_functions) + vmtest_client_functions;

class BuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override { VmTest_Start(); }
  ScratchDir dir_{"vm_builtins"};
};

// The names array is indexed by instance number, so its order has to follow PRVM_SERVERPROG,
// PRVM_CLIENTPROG and PRVM_MENUPROG. The instance is selected after the console command, since
// commands leave none current. The probed name goes into the command line unquoted and so must be
// a single word.
float Check(int instance, const char* name, const char* function = "check") {
  const char* names[] = {"server", "client", "menu"};
  VmTest_Command(std::string("prvm_globalset ") + names[instance] + " probe " + name);
  PRVM_SelectProgByNumber(instance);
  VmTest_Run(function);
  return prvm_instances[instance].globals[PRVM_ED_GlobalOffset("has")].f;
}

TEST_F(BuiltinsTest, ExtensionsPerInstance) {
  for (int i = 0; i < 3; i++) {
    VmTestSetup setup;
    setup.instance = i;
    ASSERT_TRUE(VmTest_LoadSource(kProgram, setup)) << vmtest_errors;
  }
  // Names must match whole and in exact case: NF_MC_SPRINT, one letter short of a known extension,
  // and nf_mc_sprintf both give 0. The columns differ where an extension belongs to some instances
  // only, as NF_CINEMATIC_NFV does to the menu.
  struct Case {
    const char* name;
    float server, client, menu;
  } cases[] = {
      {"NF_MC_SPRINTF", 1, 1, 1},  {"NF_MC_SPRINT", 0, 0, 0},   {"NF_BUTTONCHAT", 1, 1, 0},
      {"NF_CINEMATIC_NFV", 0, 0, 1}, {"JX_PAUSE", 1, 1, 0},      {"nf_mc_sprintf", 0, 0, 0},
      {"CVX_WAL_SUPPORT", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(PRVM_SERVERPROG, c.name), c.server);
    EXPECT_EQ(Check(PRVM_CLIENTPROG, c.name), c.client);
    EXPECT_EQ(Check(PRVM_MENUPROG, c.name), c.menu);
  }
  vmtest_errors.clear();
  EXPECT_EQ(Check(PRVM_SERVERPROG, "NF_MC_SPRINTF", "checktwo"), 1);
  EXPECT_EQ(vmtest_errors, "VM_checkextension wrong parameter count 2 (1 expected ) !\n");
}

TEST_F(BuiltinsTest, ErrorAndPrintBuiltins) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  ConsoleCapture console;
  VmTest_Run("raise");
  EXPECT_EQ(vmtest_errors,
            "server: Program error in function raise:\nboom now\nTip: read above for entity information\n\n");
  EXPECT_NE(console.Text().find("======server ERROR in raise:\nboom now\n\nserver EDICT 0:\n"), std::string::npos)
      << console.Text();
  EXPECT_EQ(VmTest_GlobalGet("server", "after"), "1");  // the server's error operation returns

  console.Clear();
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  // The function spawns an edict and makes it self first, because the builtin reports and frees
  // self. Edicts 0 and 1 exist already, so the new one is 2.
  VmTest_Run("object");
  std::string text = console.Text();
  EXPECT_NE(text.find("======OBJECT ERROR======\n\nserver EDICT 2:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("server OBJECT ERROR in object:\ngone\nTip: read above for entity information\n"),
            std::string::npos);
  EXPECT_TRUE(prvm_instances[PRVM_SERVERPROG].edicts[2].priv->free);

  console.Clear();
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  VmTest_Run("print");
  EXPECT_EQ(console.Text(), "console\n");
}

TEST_F(BuiltinsTest, CountAndStringChecks) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  prvm_current->argc = 9;
  EXPECT_FALSE(VM_CheckParmCount(1, 8, "VM_sprintf"));
  prvm_current->argc = 3;
  EXPECT_TRUE(VM_CheckParmCount(1, 8, "VM_sprintf"));
  for (const char* bad : {"", " lead", "\tx", "\nx"}) VM_RejectEmptyString(bad);
  VM_RejectEmptyString("fine");
  EXPECT_EQ(vmtest_errors,
            "VM_sprintf wrong parameter count 9 (1 to 8 expected ) !\nserver: Bad string\nserver: Bad string\n"
            "server: Bad string\nserver: Bad string\n");

  // The size includes the terminator: abc and defgh make eight characters, of which five are kept.
  char joined[6];
  prvm_current->argc = 2;
  prvm_current->globals[OFS_PARM0].i = PRVM_SetTempString("abc");
  prvm_current->globals[OFS_PARM1].i = PRVM_SetTempString("defgh");
  VM_JoinStringParms(0, joined, sizeof(joined));
  EXPECT_STREQ(joined, "abcde");
  VM_JoinStringParms(2, joined, sizeof(joined));
  EXPECT_STREQ(joined, "");
}

TEST_F(BuiltinsTest, FrameGroupFields) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  VmEdict* e = PRVM_ED_Alloc();
  e->fields[PRVM_ED_FieldOffset("frame")].f = 3.9f;
  e->fields[PRVM_ED_FieldOffset("frame2")].f = 5;
  e->fields[PRVM_ED_FieldOffset("lerpfrac")].f = 0.25f;
  e->fields[PRVM_ED_FieldOffset("frame1time")].f = 2;
  VmFrameGroupBlend blend[4] = {};
  blend[3].frame = 77;  // no frame4 field: the caller's value stays
  // Frame numbers are truncated, 3.9 to 3. lerpfrac is the weight of frame2, and the first frame
  // gets the remainder, 1 - 0.25 = 0.75.
  VM_ReadFrameGroupFields(e, blend);
  EXPECT_EQ(blend[0].frame, 3);
  EXPECT_EQ(blend[0].lerp, 0.75f);
  EXPECT_EQ(blend[0].start, 2);
  EXPECT_EQ(blend[1].frame, 5);
  EXPECT_EQ(blend[1].lerp, 0.25f);
  EXPECT_EQ(blend[3].frame, 77);
}

TEST_F(BuiltinsTest, FrameBlends) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  Cvar_Get("r_lerpmodels", "1", 0, nullptr);
  // The numbers act as first frame, frame count, looping and frames per second: scene b covers
  // frames 1 to 4, and scene c frames 5 and 6.
  AnimScene scenes[3] = {{"a", 0, 1, 0, 10}, {"b", 1, 4, 1, 10}, {"c", 5, 2, 0, 10}};
  static Model plain, scened;
  std::strcpy(plain.name, "plain.mdl");
  plain.is_animated = 1;
  plain.frame_count = 8;
  std::strcpy(scened.name, "scened.mdl");
  scened.is_animated = 1;
  scened.frame_count = 3;
  scened.frame_scenes = scenes;
  // Each row gives up to four weighted inputs and the blends expected from them; weights that fall
  // on the same frame are added up. The plain model has frames 0 to 7, so -1 and 8 both fall back
  // to frame 0 and merge to weight 1.
  struct Case {
    const char* what;
    const Model* model;
    const char* lerp;
    VmFrameGroupBlend in[4];
    VmFrameBlend out[3];
  } cases[] = {
      {"two frames", &plain, "1", {{3, 0.75f, 0}, {5, 0.25f, 0}}, {{3, 0.75f}, {5, 0.25f}}},
      {"interpolation off", &plain, "0", {{3, 0.75f, 0}, {5, 0.25f, 0}}, {{3, 1}}},
      {"same frame twice", &plain, "1", {{2, 0.5f, 0}, {2, 0.5f, 0}}, {{2, 1}}},
      {"frames out of range", &plain, "1", {{-1, 0.5f, 0}, {8, 0.5f, 0}}, {{0, 1}}},
      {"looping scene", &scened, "1", {{1, 1, 0.15}}, {{3, 0.5f}, {2, 0.5f}}},
      {"scene past its end", &scened, "1", {{2, 1, -10}}, {{6, 1}}},
      {"not animated", nullptr, "1", {{3, 1, 0}}, {{0, 1}}},
  };
  // Fixes the clock for the scene rows. Scene b started at 0.15, and 0.15 seconds at 10 frames a
  // second is 1.5 frames in, halfway between frames 2 and 3. Scene c started 10.3 seconds ago, far
  // past its two frames, and holds the last one, 6.
  cl.time = 0.3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_Set("r_lerpmodels", c.lerp);
    VmFrameBlend out[8];
    VM_FrameBlendFromFrameGroupBlend(out, c.in, c.model);
    for (int i = 0; i < 8; i++) {
      // All eight outputs are checked: entries beyond the expected ones must be written as zero.
      VmFrameBlend want = i < 3 ? c.out[i] : VmFrameBlend{0, 0};
      EXPECT_EQ(out[i].subframe, want.subframe) << i;
      EXPECT_NEAR(out[i].lerp, want.lerp, 1e-5) << i;
    }
  }
  cl.time = 0;
}

TEST_F(BuiltinsTest, BufferSortComparisons) {
  const char *empty = "", *abc = "abc", *abd = "abd";
  vm_bufsort_length = 2;
  EXPECT_EQ(VM_BufSortAscending(&abc, &abd), 0);  // only two characters compared
  vm_bufsort_length = 3;
  EXPECT_LT(VM_BufSortAscending(&abc, &abd), 0);
  EXPECT_GT(VM_BufSortDescending(&abc, &abd), 0);
  // Empty strings sort last in both directions, so the descending order is not the plain reverse
  // of the ascending one.
  EXPECT_EQ(VM_BufSortAscending(&empty, &abc), 1);
  EXPECT_EQ(VM_BufSortAscending(&abc, &empty), -1);
  EXPECT_EQ(VM_BufSortDescending(&empty, &abc), 1);
  // Two empty slots are equal, so each comparison is a consistent order:
  // a against b is always the opposite of b against a.
  const char* none = nullptr;
  const char* slots[] = {none, empty, abc, abd};
  for (auto compare : {VM_BufSortAscending, VM_BufSortDescending})
    for (const char*& a : slots)
      for (const char*& b : slots) {
        int ab = compare(&a, &b), ba = compare(&b, &a);
        EXPECT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0))) << (a ? a : "null") << " / " << (b ? b : "null");
      }
  EXPECT_EQ(VM_BufSortAscending(&empty, &none), 0);
}

TEST_F(BuiltinsTest, HttpCompletion) {
  ASSERT_TRUE(VmTest_LoadSource(kProgram)) << vmtest_errors;
  // Builds the record that a finished download hands over. It comes from the zone because
  // VM_UriGetFinished frees it, and its start time is matched against the instance's to tell one
  // load of a program from the next. The buffer is filled to its end with no terminator.
  auto record = [](double starttime) {
    auto* t = static_cast<VmUriTransfer*>(MEM_ALLOC(Mem_ZonePool, sizeof(VmUriTransfer)));
    t->instance = PRVM_SERVERPROG;
    t->starttime = starttime;
    t->id = 42;
    memset(t->buffer, 'x', sizeof(t->buffer));
    return t;
  };
  // The download layer hands it back between frames, with no instance current.
  prvm_current = nullptr;
  VM_UriGetFinished(200, 20000, record(prvm_instances[PRVM_SERVERPROG].starttime));
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_EQ(VmTest_GlobalGet("server", "has"), "42");
  EXPECT_EQ(VmTest_GlobalGet("server", "after"), "200");
  // Reading the string needs a current instance again; the text is still there because the
  // callback kept a strzone copy.
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  EXPECT_EQ(strlen(PRVM_G_STRING(PRVM_ED_GlobalOffset("probe"))), 16383u);  // cut to 16383 bytes

  // An answer for an instance that was loaded again since is dropped.
  VmTest_Command("prvm_globalset server after 0");
  VM_UriGetFinished(404, 5, record(prvm_instances[PRVM_SERVERPROG].starttime - 1));
  EXPECT_EQ(VmTest_GlobalGet("server", "after"), "0");
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  PRVM_UnloadProg();
  // An answer for an instance that holds no program is freed, not delivered.
  uint32_t zone = Mem_ZonePool->totalsize;
  VM_UriGetFinished(404, 5, record(0));
  EXPECT_EQ(Mem_ZonePool->totalsize, zone);
}

}  // namespace
