// The server builtins over skeleton objects (make, pose, read, combine,
// free) and the frame-group lookups of a model. The objects live in the
// program's own pool, which exists on a dedicated server as well, and go
// with the program when it is unloaded.
#include "core/mem.h"
#include "model/model_animated.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_skeleton.h"
#include "vm/upper/vm_skeleton.h"
#include "vm/vm.h"
#include "vm/vm_builtins_local.h"

namespace {

// Truncation of a program number that stays defined for any float; NaN is
// the lowest number, so a bone range that ends in NaN is empty.
int32_t Trunc(double x) {
  // Casting a float outside the int32 range is undefined, so the range is tested first. The
  // negated form also catches NaN, for which x > 0 is false: 3e9 gives INT32_MAX, NaN gives
  // INT32_MIN.
  if (!(x > -2147483648.0 && x < 2147483648.0)) return x > 0 ? INT32_MAX : INT32_MIN;
  return static_cast<int32_t>(x);
}

Model* ModelArg(int n) { return SV_ModelByIndex(Trunc(VM_FloatArg(n))); }
MemPool* ProgramPool() { return prvm_current->progs_mempool; }

// The skeleton code in vm/upper takes this table to reach what belongs to the server: its models,
// its memory pool and its view vector globals.
constexpr VmSkeletonSide kServerSide = {.model_arg = ModelArg,
                                        .pool = ProgramPool,
                                        .v_forward = SvGlobals::v_forward,
                                        .v_right = SvGlobals::v_right,
                                        .v_up = SvGlobals::v_up,
                                        .truncate = Trunc};

const BoneInfo* Bones(const Model* m) { return static_cast<const BoneInfo*>(m->bones); }

}  // namespace

const Skeleton* SV_SkeletonForHandle(double handle) {
  // Handles count from 1, so handle 1 is slot 0, and a fraction is dropped: 1.9 also means slot 0.
  // The negated test turns NaN away before it can become an index.
  if (!SV_ProgramIsCurrent() || !(handle >= 1 && handle < PRVM_MAX_SKELETONS + 1)) return nullptr;
  VmSkeleton* s = prvm_current->skeletons[Trunc(handle) - 1];
  // The result points into the skeleton object itself and is valid only until that object is
  // freed.
  return s ? &s->pose : nullptr;
}

void VM_SV_skeleton_new() { VM_SkeletonNew(kServerSide); }

void VM_SV_skeleton_buildpose() {
  // Preset to 0 for the early returns; success replaces it with the handle that was passed in.
  VM_ReturnFloat(0);
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  VmEdict* e = SV_EDICT_ARG(1);
  Model* model = ModelArg(2);
  if (!model) return;
  FrameBlend blend[MAX_FRAMEBLENDS];
  SV_EntityFrameBlend(e, model, blend);
  VM_SkeletonBlendPoses(kServerSide, s, model, blend);
  VM_ReturnFloat(VM_FloatArg(0));
}

void VM_SV_skeleton_bonecount() {
  VM_ReturnFloat(0);
  if (VmSkeleton* s = VM_SkeletonArg(0)) VM_ReturnFloat(static_cast<float>(s->pose.model->bone_count));
}

void VM_SV_skeleton_bonename() {
  VM_ReturnInt(0);
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  // A negative number means that the argument names no bone of this skeleton.
  int b = VM_SkeletonBoneArg(s, 1);
  if (b >= 0) VM_ReturnInt(PRVM_SetTempString(Bones(s->pose.model)[b].name));
}

void VM_SV_skeleton_boneparent() {
  VM_ReturnFloat(0);
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  int b = VM_SkeletonBoneArg(s, 1);
  // The program counts bones from 1, so a stored parent of -1 becomes 0, meaning no parent, and a
  // stored parent of 4 becomes 5.
  if (b >= 0) VM_ReturnFloat(static_cast<float>(Bones(s->pose.model)[b].parent + 1));
}

void VM_SV_skeleton_bonebyname() {
  VM_ReturnFloat(0);
  VmSkeleton* s = VM_SkeletonArg(0);
  if (!s) return;
  const char* name = VM_StringArg(1);
  // A null name is searched for as an empty one, so the lookup is never handed a null pointer.
  VM_ReturnFloat(static_cast<float>(Mod_Alias_FindTagByName(s->pose.model, 0, name ? name : "")));
}

void VM_SV_skeleton_bonerelative() { VM_SkeletonBoneRelative(kServerSide); }
void VM_SV_skeleton_boneabsolute() { VM_SkeletonBoneAbsolute(kServerSide); }
void VM_SV_skeleton_setbone() { VM_SkeletonSetBone(kServerSide); }
void VM_SV_skeleton_multiplybone() { VM_SkeletonMultiplyBone(kServerSide); }
void VM_SV_skeleton_multiplybones() { VM_SkeletonMultiplyBones(kServerSide); }

void VM_SV_skeleton_copybones() {
  VmSkeleton* dst = VM_SkeletonArg(0);
  VmSkeleton* src = VM_SkeletonArg(1);
  if (!dst || !src) return;
  // The smaller skeleton sets the limit, which keeps the index inside both arrays: with 40 and 25
  // bones at most 25 are copied.
  int count = dst->pose.model->bone_count < src->pose.model->bone_count ? dst->pose.model->bone_count
                                                                          : src->pose.model->bone_count;
  int first, last;
  VM_SkeletonBoneRange(kServerSide, 2, 3, count, &first, &last);
  // The last bone is included, and a range whose first exceeds its last copies nothing.
  for (int b = first; b <= last; b++) dst->pose.relativetransforms[b] = src->pose.relativetransforms[b];
}

void VM_SV_skeleton_free() {
  double h = VM_FloatArg(0);
  if (!(h >= 1 && h < PRVM_MAX_SKELETONS + 1)) return;
  // A reference to the table entry, so that the entry itself can be cleared below.
  VmSkeleton*& slot = prvm_current->skeletons[Trunc(h) - 1];
  if (!slot) return;
  MEM_FREE(slot);
  // With the slot cleared, SV_SkeletonForHandle answers null for the old handle, and freeing the
  // same handle again returns at the test above.
  slot = nullptr;
}

void VM_SV_framegroupbyname() { VM_FrameGroupByName(kServerSide); }
void VM_SV_framegroupduration() { VM_FrameGroupDuration(kServerSide); }
