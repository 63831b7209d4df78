// The server builtin table and its conventions, the entity state builtins
// and the custom client stats, called the way the interpreter calls them.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "core/msg.h"
#include "model/collision.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "vm/vm_builtins.h"

namespace {

// Calls server builtins directly, the way the interpreter does: a test writes arguments into the
// program's parameter globals, sets the argument count, runs the function, then checks the return
// global, entity fields, signon bytes, stats or captured console text. SetUp gives each test a
// newly spawned box world with one solid submodel, "*1", and one allocated entity. Parameter
// globals keep their values between calls, and several tests rely on that by rewriting only the
// slot that changes. The stat bindings are kept outside the program, so TearDown drops them before
// it stops the harness.
class SvBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins");
    SvHarness_Start();
    Cvar_Set("developer", "1");  // warnings are developer messages
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.submodels = {{{-8, -8, -4}, {8, 8, 4}, SUPERCONTENTS_SOLID}};
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    entity = PRVM_ED_Alloc();
  }
  void TearDown() override {
    SV_FreeStatsBuffer();
    SvHarness_Stop();
    Cvar_Set("developer", "0");
    scratch.reset();
  }
  // Calls a builtin with argc arguments already in the parameter globals.
  static void Call(VmBuiltin builtin, int argc) {
    // The count is stated by hand and need not match the slots that were filled, which lets a test
    // pass a wrong count on purpose.
    prvm_current->argc = argc;
    builtin();
  }
  // Gives the first word of argument n. A float, entity or string uses that word alone, a vector
  // uses it and the next two.
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  // Entities travel as edict numbers in the integer member, not as pointers.
  static void SetEntity(int n, VmEdict* e) { Parm(n)->i = PRVM_NUM_FOR_EDICT(e); }
  static void SetVector(int n, float x, float y, float z) {
    Parm(n)[0].f = x, Parm(n)[1].f = y, Parm(n)[2].f = z;
  }
  static void SetString(int n, const char* text) { Parm(n)->i = PRVM_SetEngineString(text); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  std::unique_ptr<ScratchDir> scratch;
  VmEdict* entity = nullptr;
};

TEST_F(SvBuiltinsTest, TableHoldsTheNumberedRows) {
  const VmBuiltin* table = SV_BuiltinTable();
  int filled = 0;
  // Each comparison adds 0 or 1, so null rows are left out of the total. Adding or removing a
  // builtin changes the number expected below.
  for (int i = 0; i < SV_NUM_BUILTINS; i++) filled += table[i] != nullptr;
  EXPECT_EQ(filled, 245);
  EXPECT_EQ(table[0], nullptr);
  EXPECT_EQ(table[5], nullptr);
  EXPECT_EQ(table[2], VM_setorigin);
  EXPECT_EQ(table[232], VM_SV_AddStat);
  EXPECT_EQ(table[99], VM_checkextension);
  // Numbers that share one procedure.
  EXPECT_EQ(table[19], table[76]);
  EXPECT_EQ(table[20], table[75]);
  EXPECT_EQ(table[68], table[77]);
  EXPECT_EQ(table[229], table[230]);
  EXPECT_STREQ(SV_BuiltinName(16), "VM_SV_traceline");
  // A number without a builtin has a null name, not an empty string, so callers must test the
  // pointer.
  EXPECT_EQ(SV_BuiltinName(631), nullptr);
  EXPECT_EQ(table[434], VM_getsurfacenumpoints);
  EXPECT_EQ(table[629], VM_SV_getsurfacetriangle);
}

TEST_F(SvBuiltinsTest, WrongCountIsReportedOnceAndTheCallGoesOn) {
  ConsoleCapture console;
  SetEntity(0, entity);
  SetVector(1, 10, 20, 30);
  // Both arguments are in place but only one is announced. The builtin complains and still reads
  // the second slot, which is why origin z becomes 30.
  Call(VM_setorigin, 1);
  EXPECT_EQ(Count(console.Text(), "VM_setorigin wrong parameter count 1 (2 expected ) !"), 1);
  EXPECT_EQ(entity->fields[SvFields::origin + 2].f, 30);  // from the stale parameter globals

  console.Clear();
  // Optional arguments change the wording: a fixed count prints "2 expected", a range prints "0 to
  // 1 expected".
  Call(VM_SV_makestatic, 2);
  EXPECT_NE(console.Text().find("VM_SV_makestatic wrong parameter count 2 (0 to 1 expected ) !"), std::string::npos);
}

TEST_F(SvBuiltinsTest, BadEntityNumberStandsForTheWorldWhichIsRefused) {
  ConsoleCapture console;
  // Two messages follow from one bad number: the lookup reports it and yields the world, then the
  // builtin refuses to modify the world.
  Parm(0)->i = -1;  // 4294967295 as an edict number
  SetVector(1, 1, 2, 3);
  Call(VM_setorigin, 2);
  std::string text = console.Text();
  EXPECT_NE(text.find("PRVM_EDICT_NUM: server: bad number -1"), std::string::npos) << text;
  EXPECT_NE(text.find("setorigin: can not modify world entity"), std::string::npos) << text;
  // The call asked for x = 1, so a 0 here shows that nothing was written.
  EXPECT_EQ(prvm_current->edicts[0].fields[SvFields::origin].f, 0);

  VmEdict* gone = PRVM_ED_Alloc();
  PRVM_ED_Release(gone);
  console.Clear();
  // The number of a released edict is still in range, so it passes the lookup and has to be caught
  // by the separate check for free entities.
  SetEntity(0, gone);
  Call(VM_setsize, 3);
  EXPECT_NE(console.Text().find("setsize: can not modify free entity"), std::string::npos);
}

TEST_F(SvBuiltinsTest, SetsizeKeepsABackwardsBoxAndReportsOnce) {
  ConsoleCapture console;
  SetEntity(0, entity);
  // Only x is backwards: mins 5 against maxs 1. The box is stored as given, and size x comes out
  // as 1 - 5 = -4.
  SetVector(1, 5, -1, -1);
  SetVector(2, 1, 1, 1);
  Call(VM_setsize, 3);
  EXPECT_EQ(Count(console.Text(), "SetMinMaxSize: backwards mins/maxs"), 1);
  EXPECT_EQ(entity->fields[SvFields::mins].f, 5);
  // The vectors mins, maxs and size lie one after another, three floats each, so maxs + 3 is the
  // start of size.
  EXPECT_EQ(entity->fields[SvFields::maxs + 3].f, -4);  // size.x
}

TEST_F(SvBuiltinsTest, SetmodelTakesTheModelBoxOrNothing) {
  SetEntity(0, entity);
  SetString(1, "*1");
  Call(VM_setmodel, 2);
  EXPECT_EQ(entity->fields[SvFields::modelindex].f, 2);
  EXPECT_STREQ(PRVM_GetString(entity->fields[SvFields::model].i), "*1");
  // This is size z. It is compared with the loaded model's own box, not with the 8 units (-4 to 4)
  // given in SetUp.
  EXPECT_EQ(entity->fields[SvFields::maxs + 3 + 2].f, sv.models[2]->box_maxs[2] - sv.models[2]->box_mins[2]);

  // An empty name is a valid request to remove the model: index, name and all nine box floats go
  // back to zero.
  SetString(1, "");
  Call(VM_setmodel, 2);
  EXPECT_EQ(entity->fields[SvFields::modelindex].f, 0);
  EXPECT_STREQ(PRVM_GetString(entity->fields[SvFields::model].i), "");
  for (int c = 0; c < 9; c++) EXPECT_EQ(entity->fields[SvFields::mins + c].f, 0) << c;  // mins, maxs, size

  // By index: out of range or empty slots change nothing.
  ConsoleCapture console;
  SetEntity(0, entity);
  // 8192 lies outside the index range, while 40 is inside it but has no model. Each has its own
  // message, and the index stays at the 0 left by the empty name above.
  Parm(1)->f = 8192;
  Call(VM_SV_setmodelindex, 2);
  Parm(1)->f = 40;
  Call(VM_SV_setmodelindex, 2);
  EXPECT_NE(console.Text().find("setmodelindex: invalid modelindex"), std::string::npos);
  EXPECT_NE(console.Text().find("setmodelindex: model not precached"), std::string::npos);
  EXPECT_EQ(entity->fields[SvFields::modelindex].f, 0);
  // The float index is cut, not rounded: 2.7 selects model 2.
  Parm(1)->f = 2.7f;
  Call(VM_SV_setmodelindex, 2);
  EXPECT_EQ(entity->fields[SvFields::modelindex].f, 2);

  Parm(0)->f = 2;
  Call(VM_SV_modelnameforindex, 1);
  EXPECT_STREQ(PRVM_GetString(prvm_current->globals[OFS_RETURN].i), "*1");
  Parm(0)->f = 0;
  Call(VM_SV_modelnameforindex, 1);
  // Index 0 means no model, and the answer is string handle 0.
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, 0);
}

TEST_F(SvBuiltinsTest, PrecacheModelReturnsItsArgumentEvenWhenRefused) {
  sv.protocol = PROTOCOL_MORVO;  // no precaching once the map runs
  sv.state = 1;
  SetString(0, "progs/late.mdl");
  // Kept as a handle because the builtin must give back the very same string reference, which
  // comparing the text would not prove.
  int32_t handle = Parm(0)->i;
  Call(VM_SV_precache_model, 1);
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, handle);
  // Looks the name up without adding it, so 0 confirms that the refused model got no slot.
  EXPECT_EQ(SV_ModelIndex("progs/late.mdl", PRECACHE_LOOKUP), 0);
  sv.state = 0;
  SetString(0, "misc/hum.wav");
  Call(VM_SV_precache_sound, 1);
  // Unlike the model builtin, which returns its argument, this one returns a number: 1 for the
  // first sound.
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].f, 1);
}

TEST_F(SvBuiltinsTest, CopyentityCopiesTheFieldsAndMayCopyOntoItself) {
  entity->fields[SvFields::origin].f = 64;
  entity->fields[SvFields::health].f = 42;
  VmEdict* other = PRVM_ED_Alloc();
  SetEntity(0, entity);
  SetEntity(1, other);
  Call(VM_SV_copyentity, 2);
  EXPECT_EQ(other->fields[SvFields::health].f, 42);
  EXPECT_EQ(other->fields[SvFields::origin].f, 64);
  // Source and destination are now the same edict, and its fields must come through unchanged.
  SetEntity(1, entity);
  Call(VM_SV_copyentity, 2);
  EXPECT_EQ(entity->fields[SvFields::health].f, 42);

  ConsoleCapture console;
  // Slot 1 still names the test entity, so the world is refused here purely as a source.
  SetEntity(0, prvm_current->edicts);
  Call(VM_SV_copyentity, 2);
  EXPECT_NE(console.Text().find("copyentity: can not read world entity"), std::string::npos);
}

TEST_F(SvBuiltinsTest, MakestaticWritesTheSignonAndFreesTheEntity) {
  // Values too big for one byte are split low byte first: frame 256 becomes 0, 1 and model 300
  // becomes 0x2c, 1. In the last case only the model index is two bytes wide, while the frame
  // stays one.
  struct Case {
    ProtocolVersion protocol;
    float modelindex, frame;
    std::vector<int> head;  // code, model index and frame bytes
  } cases[] = {
      {PROTOCOL_NF7, 2, 256, {56, 2, 0, 0, 1}},      // a large frame needs the long form
      {PROTOCOL_MORVO, 300, 0, {56, 0x2c, 1, 0, 0}},  // so does a large model index
      {PROTOCOL_MORVO, 2, 3, {20, 2, 3}},
      {PROTOCOL_ULVENNAALT, 2, 3, {20, 2, 0, 3}},
  };
  for (const Case& c : cases) {
    VmEdict* e = PRVM_ED_Alloc();
    sv.protocol = c.protocol;
    // Emptying the buffer makes each case's message start at data[0].
    sv.signon.cursize = 0;
    e->fields[SvFields::modelindex].f = c.modelindex;
    e->fields[SvFields::frame].f = c.frame;
    e->fields[SvFields::skin].f = 1;
    SetEntity(0, e);
    Call(VM_SV_makestatic, 1);
    // The head is followed by at least the colormap and skin bytes. ASSERT ends the test before
    // bytes that were not written are compared.
    ASSERT_GE(sv.signon.cursize, static_cast<int>(c.head.size()) + 2);
    for (size_t i = 0; i < c.head.size(); i++) EXPECT_EQ(sv.signon.data[i], c.head[i]) << c.protocol << " " << i;
    EXPECT_EQ(sv.signon.data[c.head.size() + 1], 1);  // skin after colormap
    // The call uses up the entity, which is why each case allocates its own.
    EXPECT_TRUE(e->priv->free);
  }
}

TEST_F(SvBuiltinsTest, ExtensionsAndShutdownHook) {
  for (const char* name : {"NF_SV_POINTSOUND", "YSK_STRINGS", "NF_SV_PLAYERPHYSICS"}) {
    Parm(0)->i = PRVM_SetEngineString(name);
    Call(VM_checkextension, 1);
    EXPECT_EQ(prvm_current->globals[OFS_RETURN].f, 1) << name;
  }
  // The reset hook runs the program's SV_Shutdown once: here a function that
  // copies self's origin into a global.
  VmEdict* e = PRVM_ED_Alloc();
  e->fields[SvFields::origin].f = 99;
  prvm_current->globals[SvGlobals::self].i = PRVM_NUM_FOR_EDICT(e);
  // Borrows a spawn function already in the test program as the shutdown function, since its
  // effect can be read from a global.
  prvm_current->funcoffsets.SV_Shutdown = PRVM_ED_FunctionNumber("info_player_start");
  SVVM_ResetVM();
  EXPECT_EQ(SvHarness_Global("player_spawn_origin_x"), 99);
  // Cleared first, so that a second run of the hook would show up as a changed value.
  SvHarness_Global("player_spawn_origin_x") = 0;
  SVVM_ResetVM();
  EXPECT_EQ(SvHarness_Global("player_spawn_origin_x"), 0);
}

TEST_F(SvBuiltinsTest, AddStatBindsFieldsIntoEachClientsStats) {
  // Custom stats use indices 32 to 255. A string (type 1) fills four of them, so 252 is its last
  // possible start: from 253 it would need 253 to 256.
  struct Case {
    float index, type;
    const char* warning;  // null: accepted
  } cases[] = {
      {31, 2, "index may not be less than 32"},
      {256, 2, "index >= MAX_CL_STATS"},
      {253, 1, "index > (MAX_CL_STATS-4) with string"},
      {32, 2, nullptr},
      {33, 8, nullptr},
      {255, 2, nullptr},
      {252, 1, nullptr},
      {240, 1, nullptr},
  };
  int health = SvFields::health, netname = SvFields::player_name;
  for (const Case& c : cases) {
    ConsoleCapture console;
    Parm(0)->f = c.index;
    Parm(1)->f = c.type;
    // The third argument is a field offset, not a value. The field is read later, when the stats
    // are written.
    Parm(2)->i = c.type == 1 ? netname : health;
    Call(VM_SV_AddStat, 3);
    if (c.warning)
      EXPECT_NE(console.Text().find(std::string("PF_SV_AddStat: ") + c.warning), std::string::npos) << c.index;
    else
      EXPECT_EQ(console.Text().find("PF_SV_AddStat"), std::string::npos) << c.index;
  }
  // One field tests both number formats: type 2 cuts 2.9 to the integer 2, type 8 keeps the
  // float's bit pattern.
  entity->fields[health].f = 2.9f;
  entity->fields[netname].i = PRVM_SetEngineString("abcdefghijklmnopqrst");  // 20 characters
  int32_t stats[MAX_CLIENTSTATS] = {};
  SV_WriteClientStats(nullptr, entity, nullptr, stats);
  EXPECT_EQ(stats[31], 0);
  EXPECT_EQ(stats[32], 2);
  float f = 2.9f;
  int32_t bits;
  memcpy(&bits, &f, 4);
  EXPECT_EQ(stats[33], bits);
  // Text is packed four characters to a stat, the first in the low byte.
  EXPECT_EQ(stats[240], 'a' | 'b' << 8 | 'c' << 16 | 'd' << 24);
  // Stats 240 to 243 hold 16 bytes. The last is the terminator, so the 20-character name is cut
  // after "o".
  EXPECT_EQ(stats[243], 'm' | 'n' << 8 | 'o' << 16);  // 15 characters and a NUL
  EXPECT_EQ(stats[252], stats[240]);
  // The string at 252 covers 252 to 255 and was bound after the record for 255, so the order of
  // the AddStat calls does not decide what ends up here.
  EXPECT_EQ(stats[255], 2);  // the later record bound to 255 wins over the string's tail

  // A new map forgets every binding.
  SV_FreeStatsBuffer();
  int32_t fresh[MAX_CLIENTSTATS] = {};
  SV_WriteClientStats(nullptr, entity, nullptr, fresh);
  EXPECT_EQ(fresh[32], 0);
}

TEST_F(SvBuiltinsTest, StatFieldOutsideTheEntityIsNotRead) {
  Parm(0)->f = 40;
  Parm(1)->f = 2;
  // An offset far beyond the entity's fields. The index and type are valid, so only the offset can
  // keep stat 40 at zero.
  Parm(2)->i = 1 << 30;
  Call(VM_SV_AddStat, 3);
  int32_t stats[MAX_CLIENTSTATS] = {};
  SV_WriteClientStats(nullptr, entity, nullptr, stats);
  EXPECT_EQ(stats[40], 0);
}

}  // namespace
