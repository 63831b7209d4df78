// The client program's skeleton-object builtins and the frame-group
// questions about a model. The objects live in the client's per-level pool;
// the builtins that read or copy bones only are the server's.
#include "client/client.h"
#include "core/mem.h"
#include "csprogs/csprogs.h"
#include "model/model_animated.h"
#include "server/sv_skeleton.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins_local.h"
#include "vm/upper/vm_skeleton.h"

namespace {

// Connects the shared skeleton code to the client by passing it kClientSide, which says where to
// look up models, which pool to allocate from and which globals hold the direction vectors. Most
// builtins here are thin wrappers around that code. Building a pose is the exception: it first
// turns an entity's frame-group fields into a blend for the model. Registration then mixes these
// wrappers with server functions in one run of slots.
Model* ModelArg(int n) { return CL_ModelForIndex(VM_IntArg(n)); }
// Being a function, it reads the pool at the time of the call, so the constant table never holds
// the pool of an earlier level.
MemPool* LevelPool() { return cls.level_pool; }

// The objects live in the level's pool, which goes with the level.
constexpr VmSkeletonSide kClientSide = {.model_arg = ModelArg,
                                        .pool = LevelPool,
                                        .v_forward = CSG_V_FORWARD,
                                        .v_right = CSG_V_RIGHT,
                                        .v_up = CSG_V_UP,
                                        .truncate = PRVM_TruncToInt};

void VM_CL_skeleton_new() { VM_SkeletonNew(kClientSide); }

void VM_CL_skeleton_buildpose() {
  // Set first, so each early return below reports failure as 0.
  VM_ReturnFloat(0);
  VmSkeleton* s = VM_SkeletonArg(0);
  VmEdict* e = VM_EDICT_ARG(1);
  if (!e || !s) return;
  const Model* model = ModelArg(2);
  if (!model) return;
  ClientEdictPrivate* p = CL_EdictPrivate(e);
  // The entity's fields are read into its private frame-group state, which is then resolved into
  // single frames and weights for this model.
  VM_ReadFrameGroupFields(e, p->framegroupblend);
  VmFrameBlend vmblend[MAX_FRAMEBLENDS];
  VM_FrameBlendFromFrameGroupBlend(vmblend, p->framegroupblend, model);
  FrameBlend blend[MAX_FRAMEBLENDS];
  // The program side and the model side use different blend types, so subframe and weight are
  // copied over entry by entry.
  for (int i = 0; i < MAX_FRAMEBLENDS; i++) blend[i] = {vmblend[i].subframe, vmblend[i].lerp};
  VM_SkeletonBlendPoses(kClientSide, s, model, blend);
  // Success gives back the skeleton number the program passed in.
  VM_ReturnFloat(VM_FloatArg(0));
}

void VM_CL_skeleton_bonerelative() { VM_SkeletonBoneRelative(kClientSide); }
void VM_CL_skeleton_boneabsolute() { VM_SkeletonBoneAbsolute(kClientSide); }
void VM_CL_skeleton_setbone() { VM_SkeletonSetBone(kClientSide); }
void VM_CL_skeleton_multiplybone() { VM_SkeletonMultiplyBone(kClientSide); }
void VM_CL_skeleton_multiplybones() { VM_SkeletonMultiplyBones(kClientSide); }
void VM_CL_framegroupbyname() { VM_FrameGroupByName(kClientSide); }
void VM_CL_framegroupduration() { VM_FrameGroupDuration(kClientSide); }

}  // namespace

void CSB_RegisterSkeleton(CsBuiltinTable* table) {
  CSB_Set(table, 263, VM_CL_skeleton_new);
  CSB_Set(table, 264, VM_CL_skeleton_buildpose);
  // This slot and the other VM_SV_ ones take the server's function directly, without kClientSide.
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
