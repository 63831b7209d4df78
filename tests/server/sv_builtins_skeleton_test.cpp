// The skeleton and frame-group builtins over small models held in the
// server's model table: a two-bone, two-pose skeletal model, a one-bone
// model, a model without bones and a twelve-pose model regrouped by a
// frame-groups text; then a program of our own calling them on a
// Python-written INTERMORVOMODEL, checked against numpy.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "core/mem.h"
#include "core/python_oracle.h"
#include "model/model_animated.h"
#include "nfasm.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_skeleton.h"
#include "vm/upper/vm_skeleton.h"

namespace {

// Checks the skeleton and frame-group builtins at three levels. The fixture puts four hand-made
// models into the server's model table at these indices and calls the builtins directly, passing
// arguments through the parameter globals and reading results from the return and direction
// globals. Another test drives the per-entity pose cache without any builtin. The last one
// assembles a program that calls the builtins itself and compares its saved globals with matrices
// computed in Python. Builtins count bones from 1 and use 0 for none, while the model data counts
// them from 0 and uses -1 for no parent.
constexpr int kTwoBone = 200, kOneBone = 201, kNoBones = 202, kGrouped = 203;

// pose[5] = -23170 with the negative w the decoder makes is +90 degrees
// about z; origins are in 1/64 units.
constexpr int16_t kPoses[2][2][6] = {
    {{64, 128, 192, 0, 0, 0}, {256, 0, 0, 0, 0, -23170}},
    {{192, 128, 64, 0, 0, 0}, {0, 256, 0, 0, 0, 0}},
};
// "Hand" hangs from bone index 0, which the builtins report as parent 1. Its mixed case lets the
// lookup of "HAND" show that case is ignored.
BoneInfo two_bones[2] = {{"root", 0, -1}, {"Hand", 0, 0}};
BoneInfo one_bone[1] = {{"solo", 0, -1}};
// 640 at a scale of 1/64 puts the bone at x = 10, a value none of the two-bone poses has.
int16_t one_pose[6] = {640, 0, 0, 0, 0, 0};

class SkeletonBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins_skeleton");
    SvHarness_Start();
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    // Fields not set below stay zero or null; that is how models[2] comes to have no bones.
    std::memset(models, 0, sizeof(models));
    Model& two = models[0];
    std::strcpy(two.name, "models/two.imm");
    two.is_animated = 1;
    two.frame_count = 2;
    two.pose_count = 2;
    two.bone_count = 2;
    two.bones = two_bones;
    // Turns the stored origin 64, 128, 192 into 1, 2, 3.
    two.pose_scale = 1.0f / 64;
    // The values lie pose by pose, then bone by bone, six to a bone, so the nested array can be
    // passed as one flat run.
    two.packed_poses = const_cast<int16_t*>(&kPoses[0][0][0]);
    Model& one = models[1];
    std::strcpy(one.name, "models/one.imm");
    one.frame_count = one.pose_count = one.bone_count = 1;
    one.bones = one_bone;
    one.pose_scale = 1.0f / 64;
    one.packed_poses = one_pose;
    std::strcpy(models[2].name, "models/flat.mdl");
    models[2].frame_count = 1;
    Model& grouped = models[3];
    std::strcpy(grouped.name, "models/grouped.md3");
    grouped.frame_count = grouped.pose_count = 12;
    // Only this model is given a pool, as it is the one Mod_ApplyFrameGroups is run on.
    grouped.memory_pool = pool = MEM_ALLOCPOOL("skeleton test", 0, nullptr);
    for (int i = 0; i < 4; i++) sv.models[kTwoBone + i] = &models[i];
    world = prvm_current->edicts;
  }
  void TearDown() override {
    // The models are members of the fixture, so the table must let go of them before the server
    // shuts down. The pool is freed after that, and only if SetUp got far enough to make it.
    for (int i = 0; i < 4; i++) sv.models[kTwoBone + i] = nullptr;
    SvHarness_Stop();
    if (pool) MEM_FREEPOOL(&pool);
    scratch.reset();
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  static void Num(int n, float f) { Parm(n)->f = f; }
  // A vector argument fills three consecutive words of its parameter slot.
  static void Vec(int n, float x, float y, float z) { Parm(n)[0].f = x, Parm(n)[1].f = y, Parm(n)[2].f = z; }
  static void Str(int n, const char* s) { Parm(n)->i = PRVM_SetEngineString(s); }
  static float Ret() { return prvm_current->globals[OFS_RETURN].f; }
  static std::string RetString() {
    const char* s = PRVM_GetString(prvm_current->globals[OFS_RETURN].i);
    return s ? s : "";
  }
  static float Call1(void (*b)(), float a) {
    Num(0, a);
    b();
    return Ret();
  }
  static float Call2(void (*b)(), float a, float c) {
    Num(0, a);
    Num(1, c);
    b();
    return Ret();
  }
  static float New(int model) { return Call1(VM_SV_skeleton_new, static_cast<float>(model)); }
  // retain is the share of the old pose that is kept: 0 replaces it, 1 leaves it alone. first and
  // last are bone numbers counted from 1, both included, and a range wider than the skeleton is
  // cut to the bones it has.
  static void BuildPose(float h, VmEdict* e, int model, float retain, float first, float last) {
    Num(0, h);
    Parm(1)->i = PRVM_NUM_FOR_EDICT(e);
    Num(2, static_cast<float>(model));
    Num(3, retain);
    Num(4, first);
    Num(5, last);
    VM_SV_skeleton_buildpose();
  }
  // The bone's origin and the direction globals the builtin sets.
  struct Split {
    float origin[3], forward[3], right[3], up[3];
  };
  // Copies everything out at once, since the next query overwrites the same return and direction
  // globals.
  static Split Query(void (*b)(), float h, float bone) {
    Call2(b, h, bone);
    Split s;
    for (int i = 0; i < 3; i++) {
      s.origin[i] = prvm_current->globals[OFS_RETURN + i].f;
      s.forward[i] = SV_GV(SvGlobals::v_forward)[i];
      s.right[i] = SV_GV(SvGlobals::v_right)[i];
      s.up[i] = SV_GV(SvGlobals::v_up)[i];
    }
    return s;
  }
  // The quarter turn is stored in 16-bit steps and is therefore only nearly exact, so the
  // comparison allows a small error.
  static void ExpectVec(const float* v, float x, float y, float z) {
    EXPECT_NEAR(v[0], x, 1e-3);
    EXPECT_NEAR(v[1], y, 1e-3);
    EXPECT_NEAR(v[2], z, 1e-3);
  }
  // The set and multiply builtins take their rotation from these globals. Query overwrites them,
  // so a test must set them again after each query and before the next such builtin.
  static void SetDirections(const float f[3], const float r[3], const float u[3]) {
    for (int i = 0; i < 3; i++) {
      SV_GV(SvGlobals::v_forward)[i] = f[i];
      SV_GV(SvGlobals::v_right)[i] = r[i];
      SV_GV(SvGlobals::v_up)[i] = u[i];
    }
  }
  Model models[4];
  MemPool* pool = nullptr;
  VmEdict* world = nullptr;
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(SkeletonBuiltinsTest, HandlesComeFromLowestFreeSlotAndBonelessModelsGetNone) {
  EXPECT_EQ(New(kNoBones), 0);
  EXPECT_EQ(New(0), 0);
  EXPECT_EQ(New(kTwoBone), 1);
  EXPECT_EQ(New(kOneBone), 2);
  // Frees the lower handle while 2 is still in use; the next skeleton must then get 1 and not 3.
  Call1(VM_SV_skeleton_free, 1);
  EXPECT_EQ(Call1(VM_SV_skeleton_bonecount, 1), 0);
  EXPECT_EQ(New(kOneBone), 1);
  EXPECT_EQ(Call1(VM_SV_skeleton_bonecount, 1), 1);
  EXPECT_EQ(Call1(VM_SV_skeleton_bonecount, 2), 1);
  // Zero, negative, far too large and never handed out: each of these handles reads as a skeleton
  // with no bones.
  for (float bad : {0.0f, -1.0f, 32769.0f, 3.0f}) EXPECT_EQ(Call1(VM_SV_skeleton_bonecount, bad), 0) << bad;
  Call1(VM_SV_skeleton_free, 1);
  Call1(VM_SV_skeleton_free, 2);
}

TEST_F(SkeletonBuiltinsTest, BoneNamesParentsAndLookups) {
  float h = New(kTwoBone);
  Call2(VM_SV_skeleton_bonename, h, 1);
  EXPECT_EQ(RetString(), "root");
  Call2(VM_SV_skeleton_bonename, h, 3);
  // Read as an integer because the result is a string handle; 0 is the null string, which
  // RetString could not tell from an empty one.
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, 0);
  EXPECT_EQ(Call2(VM_SV_skeleton_boneparent, h, 1), 0);
  EXPECT_EQ(Call2(VM_SV_skeleton_boneparent, h, 2), 1);
  EXPECT_EQ(Call2(VM_SV_skeleton_boneparent, h, 0), 0);
  const struct {
    const char* name;
    float bone;
  } lookups[] = {{"root", 1}, {"HAND", 2}, {"foot", 0}};
  for (const auto& l : lookups) {
    Num(0, h);
    Str(1, l.name);
    VM_SV_skeleton_bonebyname();
    EXPECT_EQ(Ret(), l.bone) << l.name;
  }
  // A new skeleton stands at the identity.
  Split s = Query(VM_SV_skeleton_bonerelative, h, 2);
  ExpectVec(s.origin, 0, 0, 0);
  ExpectVec(s.forward, 1, 0, 0);
  // The second matrix column points left, so even the identity has a right vector of (0, -1, 0).
  ExpectVec(s.right, 0, -1, 0);
  ExpectVec(s.up, 0, 0, 1);
  // A bone out of range zeroes the result and the globals.
  s = Query(VM_SV_skeleton_boneabsolute, h, 5);
  ExpectVec(s.origin, 0, 0, 0);
  ExpectVec(s.forward, 0, 0, 0);
  ExpectVec(s.up, 0, 0, 0);
}

TEST_F(SkeletonBuiltinsTest, BuildPoseBlendsTheEntityFramesIntoTheBones) {
  float h = New(kTwoBone);
  VmEdict* e = PRVM_ED_Alloc();
  SvHarness_Field(e, "frame") = 0;
  // With retain 0 the identity pose of the new skeleton is replaced completely by frame 0.
  BuildPose(h, e, kTwoBone, 0, 1, 2);
  EXPECT_EQ(Ret(), h);
  // Bone 2 is turned 90 degrees about z and stands 4 along x of bone 1,
  // which stands at (1, 2, 3).
  Split rel = Query(VM_SV_skeleton_bonerelative, h, 2);
  ExpectVec(rel.origin, 4, 0, 0);
  // A quarter turn about z carries x onto y, and the right vector (0, -1, 0) onto (1, 0, 0).
  ExpectVec(rel.forward, 0, 1, 0);
  ExpectVec(rel.right, 1, 0, 0);
  Split abs = Query(VM_SV_skeleton_boneabsolute, h, 2);
  // Bone 1 is not rotated, so the absolute origin is a plain sum: (1, 2, 3) + (4, 0, 0).
  ExpectVec(abs.origin, 5, 2, 3);
  ExpectVec(abs.forward, 0, 1, 0);
  ExpectVec(abs.right, 1, 0, 0);
  ExpectVec(abs.up, 0, 0, 1);

  // Retaining all leaves the bones; retaining half averages with frame 1.
  SvHarness_Field(e, "frame") = 1;
  BuildPose(h, e, kTwoBone, 1, 1, 2);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 1).origin, 1, 2, 3);
  // Only bone 1 is in range: half of (1, 2, 3) plus half of frame 1's (3, 2, 1) gives (2, 2, 2),
  // and bone 2 keeps its x of 4.
  BuildPose(h, e, kTwoBone, 0.5f, 1, 1);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 1).origin, 2, 2, 2);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 2).origin, 4, 0, 0);

  // The one-bone model's pose reaches only the bones both models have.
  BuildPose(h, e, kOneBone, 0, 0, 10);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 1).origin, 10, 0, 0);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 2).origin, 4, 0, 0);

  // A missing model changes nothing and answers 0.
  BuildPose(h, e, kNoBones + 50, 0, 1, 2);
  EXPECT_EQ(Ret(), 0);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 1).origin, 10, 0, 0);
  PRVM_ED_Release(e);
  Call1(VM_SV_skeleton_free, h);
}

TEST_F(SkeletonBuiltinsTest, SetMultiplyAndCopyBones) {
  float h = New(kTwoBone);
  // These directions are a quarter turn about z: forward along y, right along x.
  float f[3] = {0, 1, 0}, r[3] = {1, 0, 0}, u[3] = {0, 0, 1};
  SetDirections(f, r, u);
  Num(0, h);
  Num(1, 1);
  Vec(2, 8, 0, 0);
  VM_SV_skeleton_setbone();
  Split s = Query(VM_SV_skeleton_bonerelative, h, 1);
  ExpectVec(s.origin, 8, 0, 0);
  ExpectVec(s.forward, 0, 1, 0);
  ExpectVec(s.right, 1, 0, 0);

  // A pure move multiplied on the left shifts both bones' origins.
  float fx[3] = {1, 0, 0}, ry[3] = {0, -1, 0};
  SetDirections(fx, ry, u);
  Num(0, h);
  // The range 0 to 5 takes in both bones. Bone 2 was still at the identity, so the move alone puts
  // it at (0, 0, 2).
  Num(1, 0);
  Num(2, 5);
  Vec(3, 0, 0, 2);
  VM_SV_skeleton_multiplybones();
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 1).origin, 8, 0, 2);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 2).origin, 0, 0, 2);
  SetDirections(fx, ry, u);
  Num(0, h);
  Num(1, 2);
  Vec(2, 1, 1, 0);
  // Changes bone 2 alone, on top of the earlier move: (1, 1, 0) + (0, 0, 2) is (1, 1, 2).
  VM_SV_skeleton_multiplybone();
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 2).origin, 1, 1, 2);

  // Copying from a one-bone skeleton stops at its single bone.
  float one = New(kOneBone);
  SetDirections(fx, ry, u);
  Num(0, one);
  Num(1, 1);
  Vec(2, 0, 0, 9);
  VM_SV_skeleton_setbone();
  // The destination comes first and the source second, followed by the bone range.
  Num(0, h);
  Num(1, one);
  Num(2, 0);
  Num(3, 100);
  VM_SV_skeleton_copybones();
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 1).origin, 0, 0, 9);
  ExpectVec(Query(VM_SV_skeleton_bonerelative, h, 2).origin, 1, 1, 2);

  // Only the skeleton made for the model (or one with as many bones) poses it.
  EXPECT_TRUE(Mod_SkeletonFitsModel(&models[0], SV_SkeletonForHandle(h)));
  // One bone against the model's two, so this skeleton may not pose it.
  EXPECT_FALSE(Mod_SkeletonFitsModel(&models[0], SV_SkeletonForHandle(one)));
  EXPECT_EQ(SV_SkeletonForHandle(99), nullptr);
  Call1(VM_SV_skeleton_free, h);
  Call1(VM_SV_skeleton_free, one);
}

TEST_F(SkeletonBuiltinsTest, FrameGroupsByNameAndDuration) {
  // Each line gives start, length, rate and loop flag. Group 0 has ten frames at 15 per second;
  // group 1 starts at 10 and asks for five, but the model has only twelve poses. Afterwards
  // frame_count counts groups instead of poses.
  Mod_ApplyFrameGroups(&models[3], "0 10 15 1\n10 5\n");
  ASSERT_EQ(models[3].frame_count, 2);
  const struct {
    const char* name;
    float index;
  } names[] = {{"groupified_0_anim", 0}, {"GROUPIFIED_1_ANIM", 1}, {"walk", -1}};
  for (const auto& n : names) {
    Num(0, kGrouped);
    Str(1, n.name);
    VM_SV_framegroupbyname();
    EXPECT_EQ(Ret(), n.index) << n.name;
  }
  // This model has two frames but was never given named groups, so the same name finds nothing.
  Num(0, kTwoBone);
  Str(1, "groupified_0_anim");
  VM_SV_framegroupbyname();
  EXPECT_EQ(Ret(), -1);
  // The second group has only the two frames left and the default rate 20.
  EXPECT_NEAR(Call2(VM_SV_framegroupduration, kGrouped, 0), 10.0 / 15, 1e-6);
  EXPECT_NEAR(Call2(VM_SV_framegroupduration, kGrouped, 1), 2.0 / 20, 1e-6);
  EXPECT_EQ(Call2(VM_SV_framegroupduration, kGrouped, 2), 0);
  EXPECT_EQ(Call2(VM_SV_framegroupduration, kGrouped + 20, 0), 0);
  // A rate of zero has to answer 0 instead of dividing by it.
  models[3].frame_scenes[0].framerate = 0;
  EXPECT_EQ(Call2(VM_SV_framegroupduration, kGrouped, 0), 0);
}

}  // namespace

namespace {

// The pose traces and tags use: the frame blend of the model's poses, made
// again for another model, and gone when the entity is dropped.
TEST_F(SkeletonBuiltinsTest, EntityPoseFollowsItsFrameBlendAndModel) {
  VmEdict* e = PRVM_ED_Alloc();
  void* slot = nullptr;
  // A quarter of pose 0 and three quarters of pose 1; the entries left out are zero and have no
  // weight.
  FrameBlend blend[MAX_FRAMEBLENDS] = {{0, 0.25f}, {1, 0.75f}};
  VM_RefreshEdictSkeleton(&slot, e, &models[2], blend);
  // A model without bones leaves the slot null, so callers must be ready for an entity with no
  // pose.
  EXPECT_EQ(slot, nullptr);
  VM_RefreshEdictSkeleton(&slot, e, &models[0], blend);
  ASSERT_NE(slot, nullptr);
  auto* pose = static_cast<const Skeleton*>(slot);
  EXPECT_EQ(pose->model, &models[0]);
  // The fourth column of the bone matrix holds its origin.
  float origin[3] = {pose->relativetransforms[0].m[0][3], pose->relativetransforms[0].m[1][3],
                     pose->relativetransforms[0].m[2][3]};
  // Worked out, x is 0.25 + 2.25 = 2.5 and z is 0.75 + 0.75 = 1.5, while y is 2 in both poses.
  ExpectVec(origin, 0.25f * 1 + 0.75f * 3, 2, 0.25f * 3 + 0.75f * 1);
  FrameBlend first[MAX_FRAMEBLENDS] = {{0, 1}};
  VM_RefreshEdictSkeleton(&slot, e, &models[1], first);
  // The slot is read again because the change of model may have replaced the skeleton the old
  // pointer referred to.
  pose = static_cast<const Skeleton*>(slot);
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->model, &models[1]);
  EXPECT_NEAR(pose->relativetransforms[0].m[0][3], 10, 1e-4);
  VM_DropEdictSkeleton(&slot);
  EXPECT_EQ(slot, nullptr);
  PRVM_ED_Release(e);
}

}  // namespace

namespace {

// The builtins called by a program: the sample game's program with a
// function of our own appended, over a two-bone INTERMORVOMODEL and a
// one-bone one that Python writes (tests/support/nfmodels.py), against the
// bone matrices numpy computes from the same poses.
std::string ModelScript() {
  // The script writes both model files and prints one line per label: the name, a space and the
  // matrix values. Blending is done on the relative matrices first and the parent chain is applied
  // afterwards, so the mixed_abs2 matrix is not a blend of two absolute ones.
  return std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
         "/tests/support')\nfrom nfmodels import *\n" + R"PY(
o, d = imm('kv1/models/two.imm')
imm('kv1/models/one.imm', joints=BASE['joints'][:1], poses=BASE['poses'][:1],
    frames=[f[:1] for f in BASE['frames']], bi=[(0, 0, 0, 0)] * 4, bw=[(255, 0, 0, 0)] * 4)
def chain(rel): return [rel[0], rel[0] @ rel[1]]
wave = [local(d[2][b]) for b in range(2)]                    # scene 1 is pose 2
mixed = [0.25 * wave[b] + 0.75 * local(d[0][b]) for b in range(2)]  # a quarter kept, then scene 0
show('wave_rel1', wave[0]); show('wave_rel2', wave[1]); show('wave_abs2', chain(wave)[1])
show('mixed_rel1', mixed[0]); show('mixed_rel2', mixed[1]); show('mixed_abs2', chain(mixed)[1])
show('own_tag2', chain(mixed)[1])
show('frame_tag2', bones_for(o, d, [(0, 1.0)])[1])
)PY";
}

// Stores what a query left: the returned origin and the direction globals.
std::string Keep(const std::string& label) {
  std::string s;
  for (const char* part : {"o", "f", "r", "u"}) s += "global vector q_" + label + "_" + part + "\n";
  return s;
}
// Must directly follow the query, because the next builtin call overwrites RETURN and may
// overwrite the direction globals.
std::string Save(const std::string& label) {
  return "  store_v RETURN, q_" + label + "_o\n  store_v v_forward, q_" + label + "_f\n  store_v v_right, q_" + label +
         "_r\n  store_v v_up, q_" + label + "_u\n";
}
std::string Bone(const char* builtin, const std::string& label, int bone) {
  return "  store_f skel_two, PARM0\n  store_f " + std::to_string(bone) + ", PARM1\n  call2 " + builtin + "\n" +
         Save(label);
}

// Appends to the sample game's source, so the result is still a program the server can spawn with.
// The body of skel_run is put together from several pieces and stays open until the final "done"
// and "end"; text added in between becomes part of the function.
std::string SkeletonProgram() {
  std::ifstream in(std::string(NF_SOURCE_DIR) + "/data/sample/src/progs.nfa");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text += R"(
builtin skeleton_new 263 (float model)
builtin skeleton_buildpose 264 (float skel, entity e, float model, float retain, float first, float last)
builtin skeleton_bonecount 265 (float skel)
builtin skeleton_bonebyname 268 (float skel, string name)
builtin skeleton_bonerelative 269 (float skel, float bone)
builtin skeleton_boneabsolute 270 (float skel, float bone)
builtin gettaginfo 452 (entity e, float tag)
field float skeletonindex
global float model_two
global float model_one
global float skel_two
global float skel_one
global float skel_bones
global float skel_arm
)";
  // Declares the result globals ahead of the code that stores into them. These labels must match
  // those the Python script prints and those the test loops over.
  for (const char* label : {"wave_rel1", "wave_rel2", "wave_abs2", "mixed_rel1", "mixed_rel2", "mixed_abs2",
                            "own_tag2", "frame_tag2"})
    text += Keep(label);
  // self is the posed entity, showing scene 1 of the two-bone model.
  text += R"(
function skel_run
  local pointer p
  store_f model_two, PARM0
  call1 skeleton_new
  store_f RETURN, skel_two
  store_f model_one, PARM0
  call1 skeleton_new
  store_f RETURN, skel_one
  store_f skel_two, PARM0
  call1 skeleton_bonecount
  store_f RETURN, skel_bones
  store_f skel_two, PARM0
  store_s "ARM", PARM1
  call2 skeleton_bonebyname
  store_f RETURN, skel_arm
  store_f skel_two, PARM0
  store_ent self, PARM1
  store_f model_two, PARM2
  store_f 0, PARM3
  store_f 1, PARM4
  store_f 2, PARM5
  call6 skeleton_buildpose
)";
  // Records the pose of scene 1, built with nothing retained, before the next build changes the
  // bones.
  text += Bone("skeleton_bonerelative", "wave_rel1", 1) + Bone("skeleton_bonerelative", "wave_rel2", 2) +
          Bone("skeleton_boneabsolute", "wave_abs2", 2);
  // Scene 0 over a quarter of what the bones hold.
  text += R"(
  address self, frame, p
  storep_f 0, p
  store_f skel_two, PARM0
  store_ent self, PARM1
  store_f model_two, PARM2
  store_f 0.25, PARM3
  store_f 0, PARM4
  store_f 9, PARM5
  call6 skeleton_buildpose
)";
  // The last bone was given as 9, which is cut to the two that exist, so both bones hold the
  // mixture here.
  text += Bone("skeleton_bonerelative", "mixed_rel1", 1) + Bone("skeleton_bonerelative", "mixed_rel2", 2) +
          Bone("skeleton_boneabsolute", "mixed_abs2", 2);
  // Tags follow the entity's own skeleton; the one-bone model's skeleton
  // does not fit, and the entity's frame poses it instead.
  text += R"(
  address self, skeletonindex, p
  storep_f skel_two, p
  store_ent self, PARM0
  store_f 2, PARM1
  call2 gettaginfo
)";
  text += Save("own_tag2");
  // Only skeletonindex changes between the two tag queries, so a different answer can come only
  // from which skeleton was accepted.
  text += R"(
  address self, skeletonindex, p
  storep_f skel_one, p
  store_ent self, PARM0
  store_f 2, PARM1
  call2 gettaginfo
)";
  text += Save("frame_tag2");
  text += "  done\nend\n";
  return text;
}

TEST(SkeletonProgramTest, APythonWrittenModelIsPosedByTheProgramAsNumpyComputes) {
  ScratchDir scratch("sv_builtins_skeleton_program");
  SvHarness_Start();
  bool ok = false;
  // Runs before the spawn, so the model files exist by the time the server looks them up.
  std::string oracle = RunPython(ModelScript(), &ok);
  ASSERT_TRUE(ok) << oracle;
  std::map<std::string, std::vector<double>> want;
  for (const std::string& line : SplitLines(oracle)) {
    // The label ends at the first space; the rest of the line is numbers.
    size_t space = line.find(' ');
    want[line.substr(0, space)] = ParseNumbers(line.substr(space + 1));
  }
  NfAsmOptions options;
  options.crc = 5927;
  std::vector<unsigned char> program;
  std::string error;
  ASSERT_TRUE(NfAsm_Assemble(SkeletonProgram(), "skeleton.nfa", options, &program, nullptr, &error)) << error;
  scratch.WriteFile("kv1/skelprogs.dat", std::string(program.begin(), program.end()));
  SvHarnessMap map;
  map.world = SvHarness_BoxWorld();
  map.entities = "{ \"classname\" \"worldspawn\" }";
  ASSERT_TRUE(SvHarness_Spawn(map, "skelprogs.dat"));

  int two = SV_ModelIndex("models/two.imm", PRECACHE_SILENT), one = SV_ModelIndex("models/one.imm", PRECACHE_SILENT);
  ASSERT_TRUE(sv.models[two] && sv.models[two]->bone_count == 2);
  ASSERT_TRUE(sv.models[one] && sv.models[one]->bone_count == 1);
  VmEdict* e = PRVM_ED_Alloc();
  SV_EF(e, EF_modelindex) = static_cast<float>(two);
  // The entity starts on scene 1, the wave pose; the program itself switches it to scene 0 before
  // the second build.
  SvHarness_Field(e, "frame") = 1;
  SvHarness_Global("model_two") = static_cast<float>(two);
  SvHarness_Global("model_one") = static_cast<float>(one);
  // The program reads the entity to pose from self, so this must be set before the run.
  SV_GI(SvGlobals::self) = PRVM_NUM_FOR_EDICT(e);
  SV_RunProgram(PRVM_ED_FunctionNumber("skel_run"), "skel_run is missing");

  EXPECT_EQ(SvHarness_Global("skel_two"), 1);
  EXPECT_EQ(SvHarness_Global("skel_one"), 2);
  EXPECT_EQ(SvHarness_Global("skel_bones"), 2);
  // "ARM" must find bone 2 of the model.
  EXPECT_EQ(SvHarness_Global("skel_arm"), 2);
  for (const char* label : {"wave_rel1", "wave_rel2", "wave_abs2", "mixed_rel1", "mixed_rel2", "mixed_abs2",
                            "own_tag2", "frame_tag2"}) {
    SCOPED_TRACE(label);
    const std::vector<double>& m = want[label];
    // A label the script did not print yields an empty vector; stopping here keeps the indexing
    // below within bounds.
    ASSERT_EQ(m.size(), 16u);
    // A vector global takes three consecutive slots, so component c lies c places after the offset
    // of its name.
    auto got = [&](const char* part, int c) {
      return SV_GF(PRVM_ED_GlobalOffset((std::string("q_") + label + "_" + part).c_str()) + c);
    };
    for (int r = 0; r < 3; r++) {
      // The matrix is stored row by row, four values to a row: column 3 is the origin, columns 0,
      // 1 and 2 are forward, left and up.
      EXPECT_NEAR(got("o", r), m[r * 4 + 3], 2e-3);
      EXPECT_NEAR(got("f", r), m[r * 4 + 0], 2e-3);
      EXPECT_NEAR(got("r", r), -m[r * 4 + 1], 2e-3);  // the right vector is minus the left column
      EXPECT_NEAR(got("u", r), m[r * 4 + 2], 2e-3);
    }
  }
  // The mixed pose differs from the frame's, so the two tag answers tell
  // which pose was used.
  const std::vector<double>& own = want["own_tag2"];
  const std::vector<double>& frame = want["frame_tag2"];
  // Compares x and z of the two origins. The gap must be well above the 2e-3 tolerance, or a tag
  // taken from the wrong skeleton could still pass.
  EXPECT_GT(std::fabs(own[3] - frame[3]) + std::fabs(own[11] - frame[11]), 0.05);
  PRVM_ED_Release(e);
  SvHarness_Stop();
}

}  // namespace
