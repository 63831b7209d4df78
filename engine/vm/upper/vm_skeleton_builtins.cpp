// The skeleton-object builtins of the client and server programs: making
// objects, posing and reading their bones, and the frame-group questions
// about a model, each side giving its models, pool and direction globals.
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include "core/matrix.h"
#include "core/mem.h"
#include "vm/upper/vm_skeleton.h"
#include "vm/vm_builtins_local.h"

namespace {

// Lets scripts create skeleton objects and read or change their bones through handles into the
// current program's skeleton table. Matrices cross over as an origin, in an argument or the return
// value, plus three direction globals, which reading calls overwrite and writing calls take as
// input. Bone matrices are stored relative to the parent, and the absolute form is worked out on
// request. The side passed in supplies the models, the pool, the places of the globals and the
// rounding of bone ranges.
float* DirectionGlobal(int word) { return &prvm_current->globals[word].f; }

// The matrix of an origin argument and the direction globals.
void MatrixFromArgAndGlobals(const VmSkeletonSide& side, Matrix4* out, int n) {
  const float* right = DirectionGlobal(side.v_right);
  // Scripts keep a right vector while the matrix code takes a left one, so the sign is flipped
  // here and flipped back in SplitIntoResult.
  const float left[3] = {-right[0], -right[1], -right[2]};
  float origin[3];
  VM_VectorArg(n, origin);
  Matrix4_FromVectors(out, DirectionGlobal(side.v_forward), left, DirectionGlobal(side.v_up), origin);
}

void SplitIntoResult(const VmSkeletonSide& side, const Matrix4* m) {
  float forward[3], left[3], up[3], origin[3];
  Matrix4_ToVectors(m, forward, left, up, origin);
  for (int k = 0; k < 3; k++) {
    DirectionGlobal(side.v_forward)[k] = forward[k];
    DirectionGlobal(side.v_right)[k] = -left[k];
    DirectionGlobal(side.v_up)[k] = up[k];
  }
  VM_ReturnVector(origin);
}

// Readers call this before checking their arguments, so a bad handle or bone leaves zeros in place
// of directions from an earlier call.
void ZeroVectorResult(const VmSkeletonSide& side) {
  const float zero[3] = {0, 0, 0};
  for (int word : {side.v_forward, side.v_right, side.v_up}) std::memcpy(DirectionGlobal(word), zero, sizeof(zero));
  VM_ReturnVector(zero);
}

const BoneInfo* Bones(const Model* m) { return static_cast<const BoneInfo*>(m->bones); }

void MultiplyBones(const VmSkeletonSide& side, VmSkeleton* s, int first, int last, int originarg) {
  Matrix4 built;
  MatrixFromArgAndGlobals(side, &built, originarg);
  for (int b = first; b <= last; b++) {
    // The product goes to a separate matrix because the bone is also an input. The script's matrix
    // is on the left, so it acts after the bone's own. An empty range, with first above last,
    // changes nothing.
    Matrix4 out;
    Matrix4_Concat(&out, &built, &s->pose.relativetransforms[b]);
    s->pose.relativetransforms[b] = out;
  }
}

}  // namespace

VmSkeleton* VM_SkeletonArg(int n) {
  const double h = VM_FloatArg(n);
  // The negated test turns NaN away before the conversion to an integer.
  if (!(h >= 1 && h < PRVM_MAX_SKELETONS + 1)) return nullptr;
  return prvm_current->skeletons[PRVM_TruncToInt(h) - 1];
}

int VM_SkeletonBoneArg(const VmSkeleton* s, int n) {
  const double b = VM_FloatArg(n);
  // Fractions are cut off: with 10 bones, 3.9 gives index 2 and 10.5 still gives 9, while 11 gives
  // -1. The caller must have checked s for null.
  if (!(b >= 1 && b < s->pose.model->bone_count + 1.0)) return -1;
  return PRVM_TruncToInt(b) - 1;
}

void VM_SkeletonBoneRange(const VmSkeletonSide& side, int firstarg, int lastarg, int count, int* first, int* last) {
  *first = side.truncate(VM_FloatArg(firstarg) - 1.0);
  // Arguments 0 and 99 with 20 bones become 0 and 19. Only these two ends are cut, so first can
  // still lie above last, and loops over the range then do nothing.
  if (*first < 0) *first = 0;
  *last = side.truncate(VM_FloatArg(lastarg) - 1.0);
  if (*last > count - 1) *last = count - 1;
}

void VM_SkeletonBlendPoses(const VmSkeletonSide& side, VmSkeleton* s, const Model* model,
                           FrameBlend blend[MAX_FRAMEBLENDS]) {
  const float retain = VM_FloatArg(3);
  int first, last;
  VM_SkeletonBoneRange(side, 4, 5, s->pose.model->bone_count, &first, &last);
  // The posing model may have fewer bones than the skeleton's own; bones past its end keep their
  // matrices.
  if (last > model->bone_count - 1) last = model->bone_count - 1;
  int used = 0;
  for (; used < MAX_FRAMEBLENDS; used++) {
    // Scales the caller's weights in place to make room for the kept share: with retain 0.25,
    // weights 0.6 and 0.4 become 0.45 and 0.3, and all shares still sum to 1. With retain 1 the
    // first weight turns 0, no pose is used and the bones stay as they were.
    blend[used].lerp *= 1 - retain;
    if (blend[used].lerp == 0) break;
  }
  for (int bone = first; bone <= last; bone++) {
    Matrix4 m;
    Matrix4_Clear(&m);
    Matrix4_Accumulate(&m, &s->pose.relativetransforms[bone], retain);
    for (int i = 0; i < used && model->packed_poses && model->pose_count > 0; i++) {
      // A pose beyond the model's table counts as its first.
      int64_t frame = blend[i].subframe;
      if (frame < 0 || frame >= model->pose_count) frame = 0;
      Matrix4 pose;
      // The pose table is laid out by the posing model's bone count, which can differ from the
      // skeleton's.
      Matrix4_FromBonePose6s(&pose, model->pose_scale, model->packed_poses + (frame * model->bone_count + bone) * 6);
      Matrix4_Accumulate(&m, &pose, blend[i].lerp);
    }
    s->pose.relativetransforms[bone] = m;
  }
}

void VM_SkeletonNew(const VmSkeletonSide& side) {
  VM_ReturnFloat(0);
  const Model* model = side.model_arg(0);
  MemPool* pool = side.pool();
  // A model without bones, or a side with no pool at present, leaves the 0 set above as the
  // result.
  if (!model || model->bone_count <= 0 || !model->bones || !pool) return;
  int slot = 0;
  while (slot < PRVM_MAX_SKELETONS && prvm_current->skeletons[slot]) slot++;
  if (slot == PRVM_MAX_SKELETONS) return;
  // The matrices follow the object in the same block, so they are freed together.
  const size_t bytes = sizeof(VmSkeleton) + sizeof(Matrix4) * static_cast<size_t>(model->bone_count);
  auto* s = static_cast<VmSkeleton*>(MEM_ALLOC(pool, bytes));
  if (!s) return;
  s->pose.model = model;
  s->pose.relativetransforms = reinterpret_cast<Matrix4*>(s + 1);
  // Identity matrices make the new object usable before any bone is posed.
  for (int i = 0; i < model->bone_count; i++) Matrix4_CreateIdentity(&s->pose.relativetransforms[i]);
  prvm_current->skeletons[slot] = s;
  // Handles are slot plus one, which keeps 0 free to mean failure.
  VM_ReturnFloat(static_cast<float>(slot + 1));
}

void VM_SkeletonBoneRelative(const VmSkeletonSide& side) {
  ZeroVectorResult(side);
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  const int b = VM_SkeletonBoneArg(s, 1);
  if (b >= 0) SplitIntoResult(side, &s->pose.relativetransforms[b]);
}

void VM_SkeletonBoneAbsolute(const VmSkeletonSide& side) {
  ZeroVectorResult(side);
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  const int b = VM_SkeletonBoneArg(s, 1);
  if (b < 0) return;
  const Model* model = s->pose.model;
  Matrix4 m = s->pose.relativetransforms[b];
  // Parents come before their children, but a broken table must not loop.
  int steps = 0;
  // Each parent is multiplied on the left: for bone 5 with parent 2, whose parent is 0, the result
  // is M0 * M2 * M5. A parent outside the table, such as -1 at a root, ends the climb.
  for (int p = Bones(model)[b].parent; p >= 0 && p < model->bone_count && steps < model->bone_count;
       p = Bones(model)[p].parent, steps++) {
    Matrix4 out;
    Matrix4_Concat(&out, &s->pose.relativetransforms[p], &m);
    m = out;
  }
  SplitIntoResult(side, &m);
}

void VM_SkeletonSetBone(const VmSkeletonSide& side) {
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  const int b = VM_SkeletonBoneArg(s, 1);
  // Replaces the bone's relative matrix outright, whereas the multiply builtins build on it.
  if (b >= 0) MatrixFromArgAndGlobals(side, &s->pose.relativetransforms[b], 2);
}

void VM_SkeletonMultiplyBone(const VmSkeletonSide& side) {
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  const int b = VM_SkeletonBoneArg(s, 1);
  if (b >= 0) MultiplyBones(side, s, b, b, 2);
}

void VM_SkeletonMultiplyBones(const VmSkeletonSide& side) {
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  int first, last;
  VM_SkeletonBoneRange(side, 1, 2, s->pose.model->bone_count, &first, &last);
  MultiplyBones(side, s, first, last, 3);
}

void VM_FrameGroupByName(const VmSkeletonSide& side) {
  // Stands as the answer when the model, its scenes or the name is missing or nothing matches,
  // since 0 is a valid group.
  VM_ReturnFloat(-1);
  const Model* model = side.model_arg(0);
  const char* name = VM_StringArg(1);
  if (!model || !model->frame_scenes || !name) return;
  for (int i = 0; i < model->frame_count; i++) {
    // Case is ignored, and the first of several equal names wins.
    if (strcasecmp(model->frame_scenes[i].name, name) == 0) {
      VM_ReturnFloat(static_cast<float>(i));
      return;
    }
  }
}

void VM_FrameGroupDuration(const VmSkeletonSide& side) {
  VM_ReturnFloat(0);
  const Model* model = side.model_arg(0);
  if (!model || !model->frame_scenes) return;
  const double g = VM_FloatArg(1);
  if (!(g >= 0 && g < model->frame_count)) return;
  const AnimScene& scene = model->frame_scenes[PRVM_TruncToInt(g)];
  // The length in seconds: 30 frames at 10 per second give 3. A rate of 0 skips the division and
  // leaves 0.
  if (scene.framerate != 0) VM_ReturnFloat(static_cast<float>(scene.framecount / static_cast<double>(scene.framerate)));
}
