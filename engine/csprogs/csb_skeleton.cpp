// The client program's skeleton-object builtins and the frame-group
// questions about a model. The objects live in the client's per-level pool;
// the builtins that read or copy bones only are the server's.
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "client/client.h"
#include "core/mem.h"
#include "csprogs/csprogs.h"
#include "model/model_animated.h"
#include "server/sv_skeleton.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins_local.h"
#include "vm/upper/vm_skeleton.h"

namespace {

VmSkeleton* SkeletonArg(int n) {
  const double h = VM_FloatArg(n);
  if (!(h >= 1 && h < PRVM_MAX_SKELETONS + 1)) return nullptr;
  return prvm_current->skeletons[PRVM_TruncToInt(h) - 1];
}

// A 1-based bone argument as an index below the skeleton's bone count, or -1.
int BoneArg(const VmSkeleton* s, int n) {
  const double b = VM_FloatArg(n);
  if (!(b >= 1 && b < s->pose.model->bone_count + 1.0)) return -1;
  return PRVM_TruncToInt(b) - 1;
}

const BoneInfo* Bones(const Model* m) { return static_cast<const BoneInfo*>(m->bones); }

Model* ModelArg(int n) { return CL_ModelForIndex(VM_IntArg(n)); }

float* GlobalVector(int word) { return &prvm_current->globals[word].f; }

// The matrix of an origin argument and v_forward, v_right, v_up.
void MatrixFromArgAndGlobals(Matrix4* out, int n) {
  const float* right = GlobalVector(CSG_V_RIGHT);
  const float left[3] = {-right[0], -right[1], -right[2]};
  float origin[3];
  VM_VectorArg(n, origin);
  Matrix4_FromVectors(out, GlobalVector(CSG_V_FORWARD), left, GlobalVector(CSG_V_UP), origin);
}

void SplitIntoResult(const Matrix4* m) {
  float forward[3], left[3], up[3], origin[3];
  Matrix4_ToVectors(m, forward, left, up, origin);
  for (int k = 0; k < 3; k++) {
    GlobalVector(CSG_V_FORWARD)[k] = forward[k];
    GlobalVector(CSG_V_RIGHT)[k] = -left[k];
    GlobalVector(CSG_V_UP)[k] = up[k];
  }
  VM_ReturnVector(origin);
}

void ZeroVectorResult() {
  const float zero[3] = {0, 0, 0};
  for (int word : {CSG_V_FORWARD, CSG_V_RIGHT, CSG_V_UP}) std::memcpy(GlobalVector(word), zero, sizeof(zero));
  VM_ReturnVector(zero);
}

// first and last (1-based arguments) as a 0-based range cut at count.
void BoneRange(int firstarg, int lastarg, int count, int* first, int* last) {
  *first = PRVM_TruncToInt(VM_FloatArg(firstarg) - 1.0);
  if (*first < 0) *first = 0;
  *last = PRVM_TruncToInt(VM_FloatArg(lastarg) - 1.0);
  if (*last > count - 1) *last = count - 1;
}

void VM_CL_skeleton_new() {
  VM_ReturnFloat(0);
  const Model* model = ModelArg(0);
  if (!model || model->bone_count <= 0 || !model->bones || !cls.level_pool) return;
  int slot = 0;
  while (slot < PRVM_MAX_SKELETONS && prvm_current->skeletons[slot]) slot++;
  if (slot == PRVM_MAX_SKELETONS) return;
  const size_t bytes = sizeof(VmSkeleton) + sizeof(Matrix4) * static_cast<size_t>(model->bone_count);
  auto* s = static_cast<VmSkeleton*>(MEM_ALLOC(cls.level_pool, bytes));
  if (!s) return;
  s->pose.model = model;
  s->pose.relativetransforms = reinterpret_cast<Matrix4*>(s + 1);
  for (int i = 0; i < model->bone_count; i++) Matrix4_CreateIdentity(&s->pose.relativetransforms[i]);
  prvm_current->skeletons[slot] = s;
  VM_ReturnFloat(static_cast<float>(slot + 1));
}

void VM_CL_skeleton_buildpose() {
  VM_ReturnFloat(0);
  VmSkeleton* s = SkeletonArg(0);
  VmEdict* e = VM_EDICT_ARG(1);
  if (!e || !s) return;
  const Model* model = ModelArg(2);
  if (!model) return;
  const float retain = VM_FloatArg(3);
  int first, last;
  BoneRange(4, 5, s->pose.model->bone_count, &first, &last);
  if (last > model->bone_count - 1) last = model->bone_count - 1;
  ClientEdictPrivate* p = CL_EdictPrivate(e);
  VM_ReadFrameGroupFields(e, p->framegroupblend);
  VmFrameBlend blend[MAX_FRAMEBLENDS];
  VM_FrameBlendFromFrameGroupBlend(blend, p->framegroupblend, model);
  int used = 0;
  for (; used < MAX_FRAMEBLENDS; used++) {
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
      Matrix4_FromBonePose6s(&pose, model->pose_scale, model->packed_poses + (frame * model->bone_count + bone) * 6);
      Matrix4_Accumulate(&m, &pose, blend[i].lerp);
    }
    s->pose.relativetransforms[bone] = m;
  }
  VM_ReturnFloat(VM_FloatArg(0));
}

void VM_CL_skeleton_bonerelative() {
  ZeroVectorResult();
  VmSkeleton* s = SkeletonArg(0);
  if (!s) return;
  const int b = BoneArg(s, 1);
  if (b >= 0) SplitIntoResult(&s->pose.relativetransforms[b]);
}

void VM_CL_skeleton_boneabsolute() {
  ZeroVectorResult();
  VmSkeleton* s = SkeletonArg(0);
  if (!s) return;
  const int b = BoneArg(s, 1);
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

void VM_CL_skeleton_setbone() {
  VmSkeleton* s = SkeletonArg(0);
  if (!s) return;
  const int b = BoneArg(s, 1);
  if (b >= 0) MatrixFromArgAndGlobals(&s->pose.relativetransforms[b], 2);
}

void MultiplyBones(VmSkeleton* s, int first, int last, int originarg) {
  Matrix4 built;
  MatrixFromArgAndGlobals(&built, originarg);
  for (int b = first; b <= last; b++) {
    Matrix4 out;
    Matrix4_Concat(&out, &built, &s->pose.relativetransforms[b]);
    s->pose.relativetransforms[b] = out;
  }
}

void VM_CL_skeleton_multiplybone() {
  VmSkeleton* s = SkeletonArg(0);
  if (!s) return;
  const int b = BoneArg(s, 1);
  if (b >= 0) MultiplyBones(s, b, b, 2);
}

void VM_CL_skeleton_multiplybones() {
  VmSkeleton* s = SkeletonArg(0);
  if (!s) return;
  int first, last;
  BoneRange(1, 2, s->pose.model->bone_count, &first, &last);
  MultiplyBones(s, first, last, 3);
}

void VM_CL_framegroupbyname() {
  VM_ReturnFloat(-1);
  const Model* model = ModelArg(0);
  const char* name = VM_StringArg(1);
  if (!model || !model->frame_scenes || !name) return;
  for (int i = 0; i < model->frame_count; i++) {
    if (strcasecmp(model->frame_scenes[i].name, name) == 0) {
      VM_ReturnFloat(static_cast<float>(i));
      return;
    }
  }
}

void VM_CL_framegroupduration() {
  VM_ReturnFloat(0);
  const Model* model = ModelArg(0);
  if (!model || !model->frame_scenes) return;
  const double g = VM_FloatArg(1);
  if (!(g >= 0 && g < model->frame_count)) return;
  const AnimScene& scene = model->frame_scenes[PRVM_TruncToInt(g)];
  if (scene.framerate != 0) VM_ReturnFloat(static_cast<float>(scene.framecount / static_cast<double>(scene.framerate)));
}

}  // namespace

void CSB_RegisterSkeleton(CsBuiltinTable* table) {
  CSB_Set(table, 263, VM_CL_skeleton_new);
  CSB_Set(table, 264, VM_CL_skeleton_buildpose);
  CSB_Set(table, 265, VM_SV_skeleton_bonecount);
  CSB_Set(table, 266, VM_SV_skeleton_bonename);
  CSB_Set(table, 267, VM_SV_skeleton_boneparent);
  CSB_Set(table, 268, VM_SV_skeleton_bonebyname);
  CSB_Set(table, 269, VM_CL_skeleton_bonerelative);
  CSB_Set(table, 270, VM_CL_skeleton_boneabsolute);
  CSB_Set(table, 271, VM_CL_skeleton_setbone);
  CSB_Set(table, 272, VM_CL_skeleton_multiplybone);
  CSB_Set(table, 273, VM_CL_skeleton_multiplybones);
  CSB_Set(table, 274, VM_SV_skeleton_copybones);
  CSB_Set(table, 275, VM_SV_skeleton_free);
  CSB_Set(table, 276, VM_CL_framegroupbyname);
  CSB_Set(table, 277, VM_CL_framegroupduration);
}
