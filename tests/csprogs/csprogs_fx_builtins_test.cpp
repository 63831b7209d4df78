// The client program's effect, particle-spawner, tag and skeleton builtins,
// called from a small program of our own in the engine without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/client_session.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/python_oracle.h"
#include "core/bytes.h"
#include "csprogs/cs_tags.h"
#include "csprogs/csprogs.h"
#include "effects/effectinfo.h"
#include "effects/particles.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "model/model_animated.h"
#include "csprogs_test_support.h"
#include "nfasm.h"
#include "vm/vm.h"

namespace {

// CSMC_ConsoleCommand runs the step named by the global `op`.
constexpr const char* kProgram = R"(
builtin spawn 14 ()
builtin particleeffectnum 335 (string s)
builtin te_explosion2 427 (vector org, float color, float count)
builtin te_blood 405 (vector org, vector vel, float count)
builtin particle 48 (vector org, vector dir, float color, float count)
builtin gettaginfo 452 (entity e, float tag)
builtin initparticlespawner 522 (float max)
builtin particlethemesave 525 ()
builtin particletheme 524 (float t)
builtin particlethemefree 526 (float t)
builtin spawnparticle 527 (vector org, vector vel)
builtin skeleton_new 263 (float model)
builtin skeleton_bonecount 265 (float s)
builtin skeleton_boneparent 267 (float s, float b)
builtin skeleton_bonebyname 268 (float s, string n)
builtin skeleton_bonerelative 269 (float s, float b)
builtin skeleton_boneabsolute 270 (float s, float b)
builtin skeleton_buildpose 264 (float s, entity e, float model, float retain, float first, float last)
builtin skeleton_free 275 (float s)
field entity tag_entity
field float tag_index
field float scale
global float op
global float r1
global float r2
global float r3
global vector rv
global vector rv2
global entity ent
global float gettaginfo_parent
global string gettaginfo_name
global vector gettaginfo_offset
global vector gettaginfo_forward
global vector gettaginfo_right
global vector gettaginfo_up
global float particle_type
global float particle_blendmode
global float particle_orientation
global vector particle_color1
global vector particle_color2
global float particle_tex
global float particle_size
global float particle_sizeincrease
global float particle_alpha
global float particle_alphafade
global float particle_time
global float particle_gravity
global float particle_bounce
global float particle_airfriction
global float particle_liquidfriction
global float particle_originjitter
global float particle_velocityjitter
global float particle_qualityreduction
global float particle_stretch
global vector particle_staincolor1
global vector particle_staincolor2
global float particle_stainalpha
global float particle_stainsize
global float particle_staintex
global float particle_delayspawn
global float particle_delaycollision
global float particle_angle
global float particle_spin
function CSMC_Init()
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return 0
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  local float t
  eq_f op, 1, t
  if t, names
  eq_f op, 2, t
  if t, init
  eq_f op, 3, t
  if t, save
  eq_f op, 4, t
  if t, worldtag
  eq_f op, 5, t
  if t, palette
  eq_f op, 6, t
  if t, spawnone
  eq_f op, 7, t
  if t, entitytag
  eq_f op, 8, t
  if t, skeleton
  eq_f op, 9, t
  if t, load
  eq_f op, 10, t
  if t, free
  return 0
names:
  store_s "TE_EXPLOSION", PARM0
  call1 particleeffectnum
  store_f RETURN, r1
  store_s "NO_SUCH_EFFECT", PARM0
  call1 particleeffectnum
  store_f RETURN, r2
  store_s "", PARM0
  call1 particleeffectnum
  store_f RETURN, r3
  return 1
init:
  store_f r1, PARM0
  call1 initparticlespawner
  store_f RETURN, r1
  return 1
save:
  call0 particlethemesave
  store_f RETURN, r1
  return 1
worldtag:
  store_ent world, PARM0
  store_f 0, PARM1
  call2 gettaginfo
  store_v RETURN, rv
  return 1
palette:
  store_v '1 2 3', PARM0
  store_f 300, PARM1
  store_f 0, PARM2
  call3 te_explosion2
  store_v '1 2 3', PARM0
  store_f -7, PARM1
  store_f 100000, PARM2
  call3 te_explosion2
  store_v '1 2 3', PARM0
  store_v '0 0 0', PARM1
  store_f 300, PARM2
  store_f 2, PARM3
  call4 particle
  store_v '0 0 0', PARM0
  store_v '0 0 0', PARM1
  store_f 0.5, PARM2
  call3 te_blood
  return 1
load:
  store_f r1, PARM0
  call1 particletheme
  return 1
free:
  store_f r1, PARM0
  call1 particlethemefree
  return 1
spawnone:
  store_v '0 0 0', PARM0
  store_v '0 0 0', PARM1
  call2 spawnparticle
  store_f RETURN, r1
  return 1
entitytag:
  store_ent ent, PARM0
  store_f r1, PARM1
  call2 gettaginfo
  store_v RETURN, rv
  return 1
skeleton:
  store_f r1, PARM0
  call1 skeleton_new
  store_f RETURN, r2
  store_f r2, PARM0
  call1 skeleton_bonecount
  store_f RETURN, r3
  store_f r2, PARM0
  store_ent ent, PARM1
  store_f r1, PARM2
  store_f 0, PARM3
  store_f 0, PARM4
  store_f 1000, PARM5
  call6 skeleton_buildpose
  store_f r2, PARM0
  store_f 2, PARM1
  call2 skeleton_boneabsolute
  store_v RETURN, rv
  store_f r2, PARM0
  store_f 1, PARM1
  call2 skeleton_bonerelative
  store_v RETURN, rv2
  return 1
end
)";

// Both the fixture and the free-standing tests call this before they touch engine state, and
// LoadProgram calls it again for the scratch directory it passes on. The reference belongs to the
// harness, so callers do not release it.
const ScratchDir& Engine() { return HostTest_StartEngine("csprogs_fx", {"+developer", "1"}); }

// Loads `source` as the announced client program (a new name for each
// program: the game directory's listing is read once).
void LoadProgram(const std::string& source, const char* name = "csprogs.dat") {
  // The source is assembled on every call. The fixture can keep using csprogs.dat because its text
  // never changes, while each different program, and the reload in the middle of a test, takes a
  // name of its own.
  CsTest_LoadProgram(Engine(), CsTest_Assemble(source), name);
}

// A global is one VmWord, or three in a row for a vector, so callers index [0] to [2]. Entities
// and strings are read through `i`, floats through `f`. The name is looked up on each use and no
// pointer is kept across a program change.
VmWord* ProgramGlobal(const char* name) { return CsTest_Global(name); }

// Runs step `op` with r1 = `arg`; the console text it printed.
std::string Step(int op, float arg = 0) {
  // r1 is both the argument and the result: steps 1, 2, 3 and 6 overwrite it with what the builtin
  // returned, while the others leave the argument there. Without an argument it is reset to 0, so
  // a result from an earlier step cannot be mistaken for a new one.
  ProgramGlobal("op")->f = static_cast<float>(op);
  ProgramGlobal("r1")->f = arg;
  // The word "step" has no meaning of its own: CSMC_ConsoleCommand ignores its line and branches
  // on `op`, returning 1 for a step it knows and 0 otherwise.
  return CsTest_Run([] { CL_VM_OfferCommand("step"); });
}

float F(const char* name) { return ProgramGlobal(name)->f; }
// Returns a copy of the three words, which a later step cannot change.
std::vector<float> V(const char* name) {
  const VmWord* w = ProgramGlobal(name);
  return {w[0].f, w[1].f, w[2].f};
}

// Gives each test a newly loaded kProgram and unloads it afterwards, so saved themes and spawner
// settings do not pass from one test to the next. Tests set globals, run a step and read the
// globals back.
class ClientFxBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine();
    // The effect table is read again before the program loads, so the name lookups do not depend
    // on what an earlier test did to it.
    CL_ReloadEffectInfo();
    LoadProgram(kProgram);
  }
  void TearDown() override { CsTest_Run([] { CL_VM_Unload(); }); }
};

TEST_F(ClientFxBuiltins, EffectNamesAnswerTheirNumbers) {
  // Step 1 makes three lookups in one run and keeps each answer in its own global. A failed lookup
  // has to answer -1 itself; it cannot pass by leaving the 9 of the lookup before it.
  Step(1);
  EXPECT_EQ(F("r1"), 9);
  EXPECT_EQ(F("r2"), -1);
  EXPECT_EQ(F("r3"), -1);
}

// A colour count of 0, a first colour of 300 or -7 and a count far past the
// palette stay inside it (the sanitizers watch the lookups).
TEST_F(ClientFxBuiltins, PaletteArgumentsStayInsideThePalette) {
  // Four calls run in a row: te_explosion2 with colour 300 and count 0, te_explosion2 with -7 and
  // 100000, particle with colour 300, and te_blood with a count of 0.5. The program still being
  // loaded afterwards shows that none of them ended it.
  const std::string out = Step(5);
  EXPECT_TRUE(CL_VM_Loaded()) << out;
  // te_explosion2 is called with three arguments, particle with four and te_blood with three, and
  // these counts must be accepted.
  EXPECT_EQ(out.find("wrong parameter count"), std::string::npos) << out;
}

TEST_F(ClientFxBuiltins, ThemeSlotsRunOutAfterTheLargestTable) {
  // 5000 is more than the table may hold, yet the call still answers 1. The request is cut down
  // and not refused, which the count of saves below measures.
  Step(2, 5000);
  EXPECT_EQ(F("r1"), 1);
  // Saving without an argument takes the next free slot. Numbers start at 1 because slot 0 holds
  // the default theme, so the last number, 2047, means a table of 2048. ASSERT ends the test at
  // the first wrong number instead of reporting every one after it.
  for (int expected = 1; expected <= 2047; expected++) {
    Step(3);
    ASSERT_EQ(F("r1"), expected);
  }
  // The 2048th save finds nothing free and answers -1. At the largest size the message does not
  // suggest asking for more, unlike the one for the small table below.
  const std::string out = Step(3);
  EXPECT_EQ(F("r1"), -1);
  EXPECT_NE(out.find("VM_CL_ParticleThemeSave: no free theme slots\n"), std::string::npos) << out;

  // A small request gets 4 themes and the hint to ask for more.
  Step(2, 1);
  // Setting the spawner up again starts with an empty table, so numbering restarts at 1. Slot 0
  // counts among the 4 themes, which leaves 1, 2 and 3 to save into; the fourth save fails.
  for (int expected : {1, 2, 3}) {
    Step(3);
    EXPECT_EQ(F("r1"), expected);
  }
  EXPECT_NE(Step(3).find("try initparticlespawner() with highter max_themes"), std::string::npos);
}

TEST_F(ClientFxBuiltins, ThemesPackColoursAndScaleAlpha) {
  Step(2, 8);
  // 300 does not fit in a colour byte: 300 - 256 = 44 is what loads back, and green and blue stay
  // 0.
  ProgramGlobal("particle_color1")[0].f = 300;
  ProgramGlobal("particle_alpha")->f = 0.5f;
  // The number itself is not kept: 7 is saved and 1 is loaded.
  ProgramGlobal("particle_qualityreduction")->f = 7;
  Step(3);
  ASSERT_EQ(F("r1"), 1);
  // The globals are cleared between saving and loading, so the values checked below can only have
  // come from the stored theme and not from what the save left behind.
  ProgramGlobal("particle_color1")[0].f = 0;
  ProgramGlobal("particle_alpha")->f = 0;
  Step(9, 1);
  EXPECT_EQ(V("particle_color1"), (std::vector<float>{44, 0, 0}));  // past the red byte
  EXPECT_EQ(F("particle_alpha"), 0.5f);
  EXPECT_EQ(F("particle_qualityreduction"), 1);
  // Freed twice: the second time warns and loads theme 0.
  Step(10, 1);
  const std::string out = Step(10, 1);
  EXPECT_NE(out.find("VM_CL_ParticleThemeFree: theme #1 already freed"), std::string::npos) << out;
  // These are the values of theme 0, which have replaced the 44 and 0.5 loaded from theme 1 above.
  EXPECT_EQ(V("particle_color1"), (std::vector<float>{128, 128, 128}));
  EXPECT_EQ(F("particle_alpha"), 1);
  // Theme 0 cannot be freed; a theme never saved loads theme 0.
  EXPECT_NE(Step(10, 0).find("VM_CL_ParticleThemeFree: bad theme number 0"), std::string::npos);
  // Number 5 lies inside the table of 8 asked for above, so this reaches the case of an empty slot
  // and not that of a number out of range.
  EXPECT_NE(Step(9, 5).find("VM_CL_ParticleTheme: theme #5 not exists"), std::string::npos);
}

// The spawner's bindings belong to the program that set it up: the next
// program finds it not set up until it sets it up itself.
TEST_F(ClientFxBuiltins, SpawnerIsClearedWhenTheProgramUnloads) {
  // The setup must succeed first, otherwise the failure expected after the reload would prove
  // nothing.
  Step(2, 16);
  ASSERT_EQ(F("r1"), 1);
  CsTest_Run([] { CL_VM_Unload(); });
  // The same source is loaded again, so the only difference from the first program is that this
  // one never ran the init step. TearDown unloads this second program.
  LoadProgram(kProgram, "second.dat");
  // r1 goes in as 7, so the 0 read back must be the answer of spawnparticle and not a value left
  // over.
  const std::string out = Step(6, 7);
  EXPECT_EQ(F("r1"), 0);
  EXPECT_NE(out.find("VM_CL_SpawnParticle: particle spawner not initialized"), std::string::npos) << out;
}

TEST_F(ClientFxBuiltins, TagInfoOfTheWorldIsTheIdentity) {
  // The y part of v_right starts at a wrong value, so the test fails if the builtin returns early
  // for the world without writing the direction vectors.
  ProgramGlobal("v_right")[1].f = 5;
  const std::string out = Step(4);
  EXPECT_EQ(V("rv"), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(V("v_forward"), (std::vector<float>{1, 0, 0}));
  // The y axis of the matrix points left, so the right vector of an identity matrix is (0, -1, 0).
  EXPECT_EQ(V("v_right"), (std::vector<float>{0, -1, 0}));
  EXPECT_EQ(V("v_up"), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(F("gettaginfo_parent"), 0);
  EXPECT_NE(out.find("gettagindex: can't affect world entity"), std::string::npos) << out;
}

// Every entity of a chain stands one unit along x from its parent.
TEST_F(ClientFxBuiltins, AttachmentChainsEndAfter255Parents) {
  Model box{};
  std::strcpy(box.name, "models/box.bsp");
  box.type = MODEL_M1BSP;
  // The table now points at a local variable. The slot has to be cleared before this test returns,
  // which happens near the end.
  cl.model_table[4] = &box;
  VmInstance* prog = &prvm_instances[PRVM_CLIENTPROG];
  // Stays in scope to the end of the test, so the allocations, the matrix calls and the releases
  // all run with the client program entered.
  VmEntry entry(prog);
  const VmFieldOffsets& f = prog->fieldoffsets;
  // The offset is used as an index into an entity's fields below, so a negative one must stop the
  // test here.
  ASSERT_GE(f.tag_entity, 0);
  std::vector<VmEdict*> chain;
  // Each new entity becomes the parent of the one before: chain[0] hangs on chain[1], and so on up
  // to chain[256], which has no parent. So chain[i] has 256 - i parents: 255 for chain[1] and 256
  // for chain[0].
  for (int i = 0; i < 257; i++) {
    VmEdict* e = PRVM_ED_Alloc();
    e->fields[CSF_MODELINDEX].f = 4;
    // With one unit per entity and no rotation, the x of the final origin counts the entities
    // composed: 256 for chain[1].
    e->fields[CSF_ORIGIN].f = 1;
    if (!chain.empty()) chain.back()->fields[f.tag_entity].i = PRVM_NUM_FOR_EDICT(e);
    chain.push_back(e);
  }
  Matrix4 m;
  float origin[3];
  // 255 parents: all 256 entities are composed.
  EXPECT_EQ(CL_GetTagMatrix(&m, chain[1], 0), CL_TAG_OK);
  Matrix4_OriginFromMatrix(&m, origin);
  EXPECT_EQ(origin[0], 256);
  // The 256th parent ends the walk, the part composed so far kept.
  EXPECT_EQ(CL_GetTagMatrix(&m, chain[0], 0), CL_TAG_RUNAWAY);
  // Attached to itself: the same.
  chain[256]->fields[f.tag_entity].i = PRVM_NUM_FOR_EDICT(chain[256]);
  // Only the limit on parents ends this walk, since following the link never reaches an entity
  // without a parent.
  EXPECT_EQ(CL_GetTagMatrix(&m, chain[256], 0), CL_TAG_RUNAWAY);
  // A scale of 0 is 1; the entity on its own is its matrix.
  chain[256]->fields[f.tag_entity].i = 0;
  chain[256]->fields[CSF_ANGLES].f = 0;
  EXPECT_EQ(CL_GetTagMatrix(&m, chain[256], 0), CL_TAG_OK);
  Matrix4_OriginFromMatrix(&m, origin);
  EXPECT_EQ(origin[0], 1);
  // The loop above never set the scale field, so it is still 0. Taken literally, that would shrink
  // the matrix to a point.
  EXPECT_EQ(Matrix4_ScaleFromMatrix(&m), 1);
  // Entity 0 is the world and gets a result code of its own, apart from the codes for a missing
  // model and an endless chain.
  EXPECT_EQ(CL_GetTagMatrix(&m, prog->edicts, 0), CL_TAG_WORLD);
  // The pitch is negated for an animated mesh only.
  chain[256]->fields[CSF_ANGLES].f = 30;
  // The same entity is converted twice, with only the type of its model changed in between. A
  // pitch of 30 must give the matrix for 30 with the BSP model and for -30 with the alias model.
  for (ModelType type : {MODEL_M1BSP, MODEL_ALIAS}) {
    box.type = type;
    Matrix4 want;
    Matrix4_CreateFromOriginAnglesScale(&want, 1, 0, 0, type == MODEL_ALIAS ? -30 : 30, 0, 0, 1);
    CL_EntityToWorldMatrix(chain[256], &m, false);
    // Compares all 16 elements as one flat run, with a small tolerance for rounding in the sines
    // and cosines.
    for (int k = 0; k < 16; k++) EXPECT_NEAR((&m.m[0][0])[k], (&want.m[0][0])[k], 1e-6) << type;
  }
  // Serves two ends: it removes the pointer to the local model, and it sets up the missing-model
  // case checked next, as the entity's model index still says 4.
  cl.model_table[4] = nullptr;
  EXPECT_EQ(CL_GetTagMatrix(&m, chain[256], 0), CL_TAG_NO_MODEL);
  for (VmEdict* e : chain) PRVM_ED_Release(e);
}

// A two-bone model that Python writes (tests/support/nfmodels.py), posed
// and read by the program's skeleton and tag builtins, against the bone
// matrices numpy computes from the same poses.
std::string ModelScript() {
  // The support directory goes on Python's path first, because the import after it depends on
  // that. Bones count from 0 in the script but from 1 in the labels and builtins, so mixed[1] is
  // shown as mixed_rel2. An absolute matrix is the root's matrix times the bone's own.
  return std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
         "/tests/support')\nfrom nfmodels import *\n" + R"PY(
o, d = imm('kv1/models/two.imm')
def chain(rel): return [rel[0], rel[0] @ rel[1]]
wave = [local(d[2][b]) for b in range(2)]                           # scene 1 is pose 2
mixed = [0.5 * wave[b] + 0.5 * local(d[0][b]) for b in range(2)]    # half kept, then scene 0
show('wave_rel1', wave[0]); show('wave_abs2', chain(wave)[1])
show('mixed_rel2', mixed[1]); show('mixed_abs2', chain(mixed)[1])
)PY";
}

// Declares the four vectors that hold one bone matrix: for wave_rel1 these are q_wave_rel1_o, _f,
// _r and _u, for origin, forward, right and up.
std::string Keep(const std::string& label) {
  std::string s;
  for (const char* part : {"o", "f", "r", "u"}) s += "global vector q_" + label + "_" + part + "\n";
  return s;
}
// Has to follow the builtin call directly: RETURN and the v_ vectors are shared, and the next call
// that answers a matrix overwrites them.
std::string Save(const std::string& label) {
  return "  store_v RETURN, q_" + label + "_o\n  store_v v_forward, q_" + label + "_f\n  store_v v_right, q_" + label +
         "_r\n  store_v v_up, q_" + label + "_u\n";
}
// Reads one bone of the skeleton in `skel`, with numbers starting at 1, and saves the result under
// the label.
std::string Bone(const char* builtin, const std::string& label, int bone) {
  return "  store_f skel, PARM0\n  store_f " + std::to_string(bone) + ", PARM1\n  call2 " + builtin + "\n" + Save(label);
}
// The frame is written into the entity through the pointer `p`, which the enclosing function must
// declare, because buildpose takes its animation state from the entity. A `retain` of 0 replaces
// the pose held by the skeleton, while 0.5 keeps half of it. The bone range of 0 to 1000 runs past
// both ends of a two-bone model.
std::string Pose(float frame, float retain) {
  return "  address ent, frame, p\n  storep_f " + std::to_string(frame) +
         ", p\n  store_f skel, PARM0\n  store_ent ent, PARM1\n  store_f mdl, PARM2\n  store_f " +
         std::to_string(retain) + ", PARM3\n  store_f 0, PARM4\n  store_f 1000, PARM5\n  call6 skeleton_buildpose\n";
}

// Each label ties together a line printed by the Python script, four globals made by Keep and one
// Bone call. A new label needs all three.
constexpr const char* kLabels[] = {"wave_rel1", "wave_abs2", "mixed_rel2", "mixed_abs2"};

// Joins fixed text with generated parts into one program. CSMC_ConsoleCommand is opened in one
// literal and closed in the last, so the poses and bone reads appended between them become its
// body.
std::string SkeletonProgram() {
  std::string text = R"(
builtin skeleton_new 263 (float model)
builtin skeleton_buildpose 264 (float skel, entity e, float model, float retain, float first, float last)
builtin skeleton_bonecount 265 (float skel)
builtin skeleton_boneparent 267 (float skel, float bone)
builtin skeleton_bonebyname 268 (float skel, string name)
builtin skeleton_bonerelative 269 (float skel, float bone)
builtin skeleton_boneabsolute 270 (float skel, float bone)
builtin skeleton_free 275 (float skel)
builtin gettaginfo 452 (entity e, float tag)
builtin setattachment 443 (entity e, entity parent, string tag)
builtin gettagindex 451 (entity e, string tag)
field entity tag_entity
field float tag_index
global entity ent
global entity child
global float armtag
global float notag
global float mdl
global float skel
global float bones
global float rootparent
global float arm
global float freed
global vector tag0
global float gettaginfo_parent
global string gettaginfo_name
global vector gettaginfo_offset
global vector gettaginfo_forward
global vector gettaginfo_right
global vector gettaginfo_up
global float pad
)";
  // These are declarations, so they are added before the first function begins.
  for (const char* label : kLabels) text += Keep(label);
  text += R"(
function CSMC_Init()
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return 0
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  local pointer p
  store_f mdl, PARM0
  call1 skeleton_new
  store_f RETURN, skel
  store_f skel, PARM0
  call1 skeleton_bonecount
  store_f RETURN, bones
  store_f skel, PARM0
  store_f 1, PARM1
  call2 skeleton_boneparent
  store_f RETURN, rootparent
  store_f skel, PARM0
  store_s "ARM", PARM1
  call2 skeleton_bonebyname
  store_f RETURN, arm
)";
  // Frame 1 with nothing retained gives the `wave` pose of the Python script. Bone 1 is read
  // relative to its parent and bone 2 as an absolute matrix.
  text += Pose(1, 0) + Bone("skeleton_bonerelative", "wave_rel1", 1) + Bone("skeleton_boneabsolute", "wave_abs2", 2);
  // This call depends on the one before: it keeps half of the frame 1 pose still in the skeleton
  // and adds half of frame 0, which is `mixed` in the script. Swapping the two poses would change
  // the result.
  text += Pose(0, 0.5f) + Bone("skeleton_bonerelative", "mixed_rel2", 2) +
          Bone("skeleton_boneabsolute", "mixed_abs2", 2);
  // Tag 0 is the entity's own origin: no bone is read for it.
  text += R"(
  store_ent ent, PARM0
  store_f 0, PARM1
  call2 gettaginfo
  store_v RETURN, tag0
  store_f skel, PARM0
  call1 skeleton_free
  store_f skel, PARM0
  call1 skeleton_bonecount
  store_f RETURN, freed
  store_ent ent, PARM0
  store_s "arm", PARM1
  call2 gettagindex
  store_f RETURN, armtag
  store_ent ent, PARM0
  store_s "leg", PARM1
  call2 gettagindex
  store_f RETURN, notag
  store_ent child, PARM0
  store_ent ent, PARM1
  store_s "ARM", PARM2
  call3 setattachment
  return 1
end
)";
  return text;
}

TEST(ClientSkeletonObjects, APythonWrittenModelIsPosedAsNumpyComputes) {
  Engine();
  bool ok = false;
  // This runs before Mod_LoadModel because the script writes the model file as well as printing
  // the expected matrices.
  const std::string oracle = RunPython(ModelScript(), &ok);
  ASSERT_TRUE(ok) << oracle;
  std::map<std::string, std::vector<double>> want;
  // Each line is a label, a space and the numbers of one matrix.
  for (const std::string& line : SplitLines(oracle)) {
    const size_t space = line.find(' ');
    want[line.substr(0, space)] = ParseNumbers(line.substr(space + 1));
  }
  LoadProgram(SkeletonProgram(), "skeleton.dat");
  Model* two = Mod_LoadModel("models/two.imm", false, true, nullptr);
  ASSERT_TRUE(two && two->bone_count == 2);
  // Slot 3 is what both the entity's model index and the program's `mdl` refer to below, so the
  // three must change together.
  cl.model_table[3] = two;

  VmInstance* prog = &prvm_instances[PRVM_CLIENTPROG];
  VmEdict* e;
  VmEdict* child;
  {
    // The entry covers only the two allocations and is closed before CsTest_Run calls into the
    // program.
    VmEntry entry(prog);
    e = PRVM_ED_Alloc();
    child = PRVM_ED_Alloc();
  }
  e->fields[CSF_MODELINDEX].f = 3;
  // Gives the origin (10, 20, 30), with three different parts so that swapped axes would show in
  // tag0.
  for (int k = 0; k < 3; k++) e->fields[CSF_ORIGIN + k].f = 10.0f * (k + 1);
  // The program refers to entities by number, which is the distance from the start of the edict
  // array.
  ProgramGlobal("ent")->i = static_cast<int32_t>(e - prog->edicts);
  ProgramGlobal("child")->i = static_cast<int32_t>(child - prog->edicts);
  ProgramGlobal("mdl")->f = 3;
  // Starts at a wrong value, so the 0 expected later shows that gettaginfo wrote it.
  ProgramGlobal("gettaginfo_parent")->f = 9;
  const std::string out = CsTest_Run([] { CL_VM_OfferCommand("pose"); });

  EXPECT_EQ(F("skel"), 1) << out;
  EXPECT_EQ(F("bones"), 2);
  // Bone 1 is the root, and 0 stands for having no parent, which is why bone numbers start at 1.
  EXPECT_EQ(F("rootparent"), 0);
  // The skeleton lookup asks for "ARM" and gettagindex below asks for "arm". Both must find bone
  // 2, so upper and lower case are treated alike.
  EXPECT_EQ(F("arm"), 2);
  // The program asks for the bone count once more after freeing the skeleton; a freed handle
  // answers 0.
  EXPECT_EQ(F("freed"), 0);
  for (const char* label : kLabels) {
    SCOPED_TRACE(label);
    const std::vector<double>& m = want[label];
    // A label the script did not print gives an empty vector here, and this stops the test before
    // it is indexed.
    ASSERT_EQ(m.size(), 16u);
    auto got = [&](const char* part, int c) {
      return ProgramGlobal((std::string("q_") + label + "_" + part).c_str())[c].f;
    };
    // The expected matrix is stored row by row, four numbers to a row, with forward, left, up and
    // origin as its columns. For r = 1 the y of the origin is m[7] and the y of forward is m[4].
    for (int r = 0; r < 3; r++) {
      EXPECT_NEAR(got("o", r), m[r * 4 + 3], 2e-3);
      EXPECT_NEAR(got("f", r), m[r * 4 + 0], 2e-3);
      EXPECT_NEAR(got("r", r), -m[r * 4 + 1], 2e-3);  // right is minus the left column
      EXPECT_NEAR(got("u", r), m[r * 4 + 2], 2e-3);
    }
  }
  EXPECT_EQ(V("tag0"), (std::vector<float>{10, 20, 30}));
  EXPECT_EQ(F("gettaginfo_parent"), 0);
  EXPECT_EQ(ProgramGlobal("gettaginfo_name")->i, 0);
  EXPECT_EQ(V("gettaginfo_offset"), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(V("gettaginfo_forward"), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(F("armtag"), 2);
  // The missing "leg" answers 0, the same number as the entity's own origin, so the warning
  // checked next is what tells the two apart.
  EXPECT_EQ(F("notag"), 0);
  EXPECT_NE(out.find("VM_CL_gettagindex(entity #" + std::to_string(ProgramGlobal("ent")->i) + "): tag \"leg\" not found"),
            std::string::npos)
      << out;
  const VmFieldOffsets& f = prog->fieldoffsets;
  // setattachment was given a tag name, but the child keeps the parent's entity number and the
  // tag's index, 2 for "ARM".
  EXPECT_EQ(child->fields[f.tag_entity].i, ProgramGlobal("ent")->i);
  EXPECT_EQ(child->fields[f.tag_index].f, 2);
  // Empties the slot so that a later test does not find this model in it.
  cl.model_table[3] = nullptr;
  CsTest_Run([] { CL_VM_Unload(); });
}

// A client program asking for hostile particle counts and lengths: 1e9
// sparks (a float counter that 1 no longer decrements), 2e9 server particles,
// a 1e30-unit rocket trail, a 2e9-particle cube and 1e9 rain drops (4 x the
// count overflowed an int). Each call ends, well within the generous bound
// against the minutes or the forever it took, having filled the empty store
// at most, and the walk along the trail stops after its longest length.
constexpr const char* kHostileParticles = R"(
builtin te_spark 411 (vector org, vector vel, float count)
builtin pointparticles 337 (float effect, vector org, vector vel, float count)
builtin trailparticles 336 (entity e, float effect, vector start, vector end)
builtin te_particlecube 408 (vector mins, vector maxs, vector vel, float count, float color, float gravity, float randomvel)
builtin te_particlerain 409 (vector mins, vector maxs, vector vel, float count, float color)
function CSMC_Init()
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return 0
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  return 0
end
function sparks()
  store_v '0 0 0', PARM0
  store_v '0 0 0', PARM1
  store_f 1e9, PARM2
  call3 te_spark
  done
end
function server_particles()
  store_f 35, PARM0
  store_v '0 0 0', PARM1
  store_v '0 0 0', PARM2
  store_f 2e9, PARM3
  call4 pointparticles
  done
end
function far_trail()
  store_ent world, PARM0
  store_f 25, PARM1
  store_v '0 0 0', PARM2
  store_v '1e30 0 0', PARM3
  call4 trailparticles
  done
end
function cube()
  store_v '-8 -8 -8', PARM0
  store_v '8 8 8', PARM1
  store_v '0 0 0', PARM2
  store_f 2e9, PARM3
  store_f 20, PARM4
  store_f 1, PARM5
  store_f 4, PARM6
  call7 te_particlecube
  done
end
function rain()
  store_v '-8 -8 -8', PARM0
  store_v '8 8 8', PARM1
  store_v '0 0 -100', PARM2
  store_f 1e9, PARM3
  store_f 20, PARM4
  call5 te_particlerain
  done
end
)";

// Slots below particle_count can be dead, so the live ones are counted by a nonzero typeindex.
int LiveParticles() {
  const Particle* p = CL_Particles();
  int n = 0;
  for (int i = 0; i < cl.particle_count; i++) n += p[i].typeindex != 0;
  return n;
}

// The slots are cleared while particle_count still bounds them; setting the count to 0 first would
// make the loop do nothing. Resetting freeindex makes the search for a free slot begin at the
// front again.
void EmptyParticleStore() {
  Particle* p = CL_Particles();
  for (int i = 0; i < cl.particle_count; i++) p[i].typeindex = 0;
  cl.particle_count = 0;
  cl_particlestore.freeindex = 0;
}

TEST(ClientHostileParticles, HugeCountsAndLengthsEndWithTheStoreFull) {
  Engine();
  CL_ReloadEffectInfo();
  LoadProgram(kHostileParticles, "hostile_particles.dat");
  ASSERT_NE(CL_Particles(), nullptr);
  // Taken once before all cases, as the limit that each of them is measured against.
  const int capacity = cl.particle_capacity;
  ASSERT_GT(capacity, 0);
  struct Case {
    const char* function;
    bool fills;  // the request asks for more than the store holds
  } cases[] = {{"sparks", true}, {"server_particles", true}, {"far_trail", false}, {"cube", true}, {"rain", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // Each case starts from nothing, so a full store at the end is the work of that call alone.
    EmptyParticleStore();
    // Static, so that the lambda below can use it without capturing anything.
    static const char* s_function;
    s_function = c.function;
    // Processor time, which a busy machine does not stretch as it does the clock's.
    const std::clock_t start = std::clock();
    const std::string out = CsTest_Run([] {
      CsmcEntry entry;
      // The test functions are not reachable through CSMC_ConsoleCommand, so each is looked up by
      // name and executed directly.
      prvm_current->ExecuteProgram(static_cast<uint32_t>(PRVM_ED_FunctionNumber(s_function)), "missing");
      entry.End();
    });
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_LT(seconds, 10.0);
    ASSERT_TRUE(CL_VM_Loaded()) << out;
    EXPECT_LE(cl.particle_capacity, capacity);  // nothing grew during the call
    if (c.fills) {
      // A request far above the capacity fills every slot, and the particles beyond that are
      // dropped.
      EXPECT_EQ(LiveParticles(), capacity);
    } else {
      // Two particles a step of 3 units (smoke and fire) over the longest trail.
      EXPECT_GT(LiveParticles(), 0);
      // The extra 2 allow for one more step at the end of the trail. If the longest trail were
      // 3000 units, that would be 1000 steps and at most 2002 particles.
      EXPECT_LE(LiveParticles(), 2 * static_cast<int>(PARTICLE_TRAIL_MAX_LENGTH / 3) + 2);
    }
  }
  // Leaves no particles behind for tests that run later in the same engine.
  EmptyParticleStore();
  CsTest_Run([] { CL_VM_Unload(); });
}

}  // namespace
