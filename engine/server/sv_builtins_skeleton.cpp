// The server builtins over skeleton objects (make, pose, read, combine,
// free) and the frame-group lookups of a model. The objects live in the
// program's own pool, which exists on a dedicated server as well, and go
// with the program when it is unloaded.
#include <cmath>
#include <cstring>
#include <strings.h>
#include "core/mem.h"
#include "model/model_animated.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_skeleton.h"
#include "vm/vm.h"
#include "vm/upper/vm_skeleton.h"

namespace {

VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
float ParmFloat(int n) { return Parm(n)->f; }
VmWord* Result() { return prvm_current->globals + OFS_RETURN; }

void ResultFloat(float f) { Result()->f = f; }
void ResultVector(const float v[3]) {
  for (int i = 0; i < 3; i++) Result()[i].f = v[i];
}

// Truncation of a program number that stays defined for any float.
int32_t Trunc(double x) {
  if (!(x > -2147483648.0 && x < 2147483648.0)) return x > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(x);
}

VmSkeleton* SkeletonParm(int n) {
  double h = ParmFloat(n);
  if (!(h >= 1 && h < PRVM_MAX_SKELETONS + 1)) return nullptr;
  return prvm_current->skeletons[Trunc(h) - 1];
}

// A 1-based bone parameter as an index below the skeleton's bone count, or -1.
int BoneParm(const VmSkeleton* s, int n) {
  double b = ParmFloat(n);
  if (!(b >= 1 && b < s->pose.model->bone_count + 1.0)) return -1;
  return Trunc(b) - 1;
}

const BoneInfo* Bones(const Model* m) { return static_cast<const BoneInfo*>(m->bones); }

void DirectionGlobals(float forward[3], float right[3], float up[3]) {
  for (int i = 0; i < 3; i++) {
    forward[i] = SV_GF(SvGlobals::v_forward + i);
    right[i] = SV_GF(SvGlobals::v_right + i);
    up[i] = SV_GF(SvGlobals::v_up + i);
  }
}

void SetDirectionGlobals(const float forward[3], const float right[3], const float up[3]) {
  for (int i = 0; i < 3; i++) {
    SV_GV(SvGlobals::v_forward)[i] = forward[i];
    SV_GV(SvGlobals::v_right)[i] = right[i];
    SV_GV(SvGlobals::v_up)[i] = up[i];
  }
}

// The matrix of an origin parameter and the direction globals.
void MatrixFromParmAndGlobals(Matrix4* out, int n) {
  float forward[3], right[3], up[3];
  DirectionGlobals(forward, right, up);
  float left[3] = {-right[0], -right[1], -right[2]};
  const float* origin = &Parm(n)->f;
  float o[3] = {origin[0], origin[1], origin[2]};
  Matrix4_FromVectors(out, forward, left, up, o);
}

void SplitIntoResult(const Matrix4* m) {
  float forward[3], left[3], up[3], origin[3];
  Matrix4_ToVectors(m, forward, left, up, origin);
  float right[3] = {-left[0], -left[1], -left[2]};
  SetDirectionGlobals(forward, right, up);
  ResultVector(origin);
}

void ZeroVectorResult() {
  const float zero[3] = {0, 0, 0};
  ResultVector(zero);
  SetDirectionGlobals(zero, zero, zero);
}

// first and last (1-based parameters) as a 0-based range clamped to count.
void BoneRange(int firstparm, int lastparm, int count, int* first, int* last) {
  *first = Trunc(ParmFloat(firstparm) - 1);
  if (*first < 0) *first = 0;
  *last = Trunc(ParmFloat(lastparm) - 1);
  if (*last > count - 1) *last = count - 1;
}

}  // namespace

const Skeleton* SV_SkeletonForHandle(double handle) {
  if (!SV_ProgramIsCurrent() || !(handle >= 1 && handle < PRVM_MAX_SKELETONS + 1)) return nullptr;
  VmSkeleton* s = prvm_current->skeletons[Trunc(handle) - 1];
  return s ? &s->pose : nullptr;
}

void VM_SV_skeleton_new() {
  ResultFloat(0);
  const Model* model = SV_ModelByIndex(Trunc(ParmFloat(0)));
  if (!model || model->bone_count <= 0 || !model->bones) return;
  int slot = 0;
  while (slot < PRVM_MAX_SKELETONS && prvm_current->skeletons[slot]) slot++;
  if (slot == PRVM_MAX_SKELETONS) return;
  size_t bytes = sizeof(VmSkeleton) + sizeof(Matrix4) * static_cast<size_t>(model->bone_count);
  auto* s = static_cast<VmSkeleton*>(MEM_ALLOC(prvm_current->progs_mempool, bytes));
  if (!s) return;
  s->pose.model = model;
  s->pose.relativetransforms = reinterpret_cast<Matrix4*>(s + 1);
  for (int i = 0; i < model->bone_count; i++) Matrix4_CreateIdentity(&s->pose.relativetransforms[i]);
  prvm_current->skeletons[slot] = s;
  ResultFloat(static_cast<float>(slot + 1));
}

void VM_SV_skeleton_buildpose() {
  ResultFloat(0);
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  VmEdict* e = PRVM_EdictNumChecked(Parm(1)->i, "svvm_cmds", __LINE__);
  Model* model = SV_ModelByIndex(Trunc(ParmFloat(2)));
  if (!model) return;
  float retain = ParmFloat(3);
  int first, last;
  BoneRange(4, 5, s->pose.model->bone_count, &first, &last);
  if (last > model->bone_count - 1) last = model->bone_count - 1;
  FrameBlend blend[MAX_FRAMEBLENDS];
  SV_EntityFrameBlend(e, model, blend);
  int used = 0;
  for (; used < MAX_FRAMEBLENDS; used++) {
    blend[used].lerp *= 1 - retain;
    if (blend[used].lerp == 0) break;
  }
  for (int bone = first; bone <= last; bone++) {
    Matrix4 m;
    Matrix4_Clear(&m);
    Matrix4_Accumulate(&m, &s->pose.relativetransforms[bone], retain);
    for (int i = 0; i < used; i++) {
      // A pose beyond the model's table counts as its first.
      int64_t frame = blend[i].subframe;
      if (frame < 0 || frame >= model->pose_count) frame = 0;
      if (!model->packed_poses || model->pose_count <= 0) break;
      Matrix4 pose;
      Matrix4_FromBonePose6s(&pose, model->pose_scale, model->packed_poses + (frame * model->bone_count + bone) * 6);
      Matrix4_Accumulate(&m, &pose, blend[i].lerp);
    }
    s->pose.relativetransforms[bone] = m;
  }
  ResultFloat(ParmFloat(0));
}

void VM_SV_skeleton_bonecount() {
  ResultFloat(0);
  if (VmSkeleton* s = SkeletonParm(0)) ResultFloat(static_cast<float>(s->pose.model->bone_count));
}

void VM_SV_skeleton_bonename() {
  Result()->i = 0;
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  int b = BoneParm(s, 1);
  if (b >= 0) Result()->i = PRVM_SetTempString(Bones(s->pose.model)[b].name);
}

void VM_SV_skeleton_boneparent() {
  ResultFloat(0);
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  int b = BoneParm(s, 1);
  if (b >= 0) ResultFloat(static_cast<float>(Bones(s->pose.model)[b].parent + 1));
}

void VM_SV_skeleton_bonebyname() {
  ResultFloat(0);
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  const char* name = PRVM_GetString(Parm(1)->i);
  ResultFloat(static_cast<float>(Mod_Alias_FindTagByName(s->pose.model, 0, name ? name : "")));
}

void VM_SV_skeleton_bonerelative() {
  ZeroVectorResult();
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  int b = BoneParm(s, 1);
  if (b >= 0) SplitIntoResult(&s->pose.relativetransforms[b]);
}

void VM_SV_skeleton_boneabsolute() {
  ZeroVectorResult();
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  int b = BoneParm(s, 1);
  if (b < 0) return;
  const Model* model = s->pose.model;
  Matrix4 m = s->pose.relativetransforms[b];
  // Parents come before their children, but a broken table must not loop.
  int steps = 0;
  for (int p = Bones(model)[b].parent; p >= 0 && p < model->bone_count && steps < model->bone_count;
       p = Bones(model)[p].parent, steps++) {
    Matrix4 out;
    Matrix4_Concat(&out, &s->pose.relativetransforms[p], &m);
    m = out;
  }
  SplitIntoResult(&m);
}

void VM_SV_skeleton_setbone() {
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  int b = BoneParm(s, 1);
  if (b >= 0) MatrixFromParmAndGlobals(&s->pose.relativetransforms[b], 2);
}

void VM_SV_skeleton_multiplybone() {
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  int b = BoneParm(s, 1);
  if (b < 0) return;
  Matrix4 built, out;
  MatrixFromParmAndGlobals(&built, 2);
  Matrix4_Concat(&out, &built, &s->pose.relativetransforms[b]);
  s->pose.relativetransforms[b] = out;
}

void VM_SV_skeleton_multiplybones() {
  VmSkeleton* s = SkeletonParm(0);
  if (!s) return;
  int first, last;
  BoneRange(1, 2, s->pose.model->bone_count, &first, &last);
  Matrix4 built;
  MatrixFromParmAndGlobals(&built, 3);
  for (int b = first; b <= last; b++) {
    Matrix4 out;
    Matrix4_Concat(&out, &built, &s->pose.relativetransforms[b]);
    s->pose.relativetransforms[b] = out;
  }
}

void VM_SV_skeleton_copybones() {
  VmSkeleton* dst = SkeletonParm(0);
  VmSkeleton* src = SkeletonParm(1);
  if (!dst || !src) return;
  int count = dst->pose.model->bone_count < src->pose.model->bone_count ? dst->pose.model->bone_count
                                                                          : src->pose.model->bone_count;
  int first, last;
  BoneRange(2, 3, count, &first, &last);
  for (int b = first; b <= last; b++) dst->pose.relativetransforms[b] = src->pose.relativetransforms[b];
}

void VM_SV_skeleton_free() {
  double h = ParmFloat(0);
  if (!(h >= 1 && h < PRVM_MAX_SKELETONS + 1)) return;
  VmSkeleton*& slot = prvm_current->skeletons[Trunc(h) - 1];
  if (!slot) return;
  MEM_FREE(slot);
  slot = nullptr;
}

void VM_SV_framegroupbyname() {
  ResultFloat(-1);
  const Model* model = SV_ModelByIndex(Trunc(ParmFloat(0)));
  const char* name = PRVM_GetString(Parm(1)->i);
  if (!model || !model->frame_scenes || !name) return;
  for (int i = 0; i < model->frame_count; i++) {
    if (strcasecmp(model->frame_scenes[i].name, name) == 0) {
      ResultFloat(static_cast<float>(i));
      return;
    }
  }
}

void VM_SV_framegroupduration() {
  ResultFloat(0);
  const Model* model = SV_ModelByIndex(Trunc(ParmFloat(0)));
  if (!model || !model->frame_scenes) return;
  double g = ParmFloat(1);
  if (!(g >= 0 && g < model->frame_count)) return;
  const AnimScene& scene = model->frame_scenes[Trunc(g)];
  if (scene.framerate != 0) ResultFloat(static_cast<float>(scene.framecount / static_cast<double>(scene.framerate)));
}
