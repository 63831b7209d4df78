// Skeleton objects of a program (its skeleton table), the bone pose an
// entity is traced and tagged with, and the skeleton builtins both the
// client's and the server's programs have.
#pragma once
#include <cstdint>
#include "model/model_animated.h"

struct VmEdict;

struct VmSkeleton {
  Skeleton pose;
};

// Keeps the entity's pose in *slot (a Skeleton in the program's pool owned by
// the caller's part of the edict record): the bones of the skeleton object
// named by its skeletonindex when that one has as many bones, otherwise the
// frame blend of the model's poses. Nothing happens without a boned model.
void VM_RefreshEdictSkeleton(void** slot, VmEdict* edict, const Model* model, const FrameBlend* frameblend);
void VM_DropEdictSkeleton(void** slot);

// What the client's and the server's skeleton builtins differ in; each side
// passes its own to the builtins below.
struct VmSkeletonSide {
  Model* (*model_arg)(int n);    // the model a model-index argument names, or null
  struct MemPool* (*pool)();     // where new objects live (null: none now)
  int v_forward, v_right, v_up;  // the words of the direction globals
  int32_t (*truncate)(double);   // bone-range arguments to whole numbers
};

// The object a handle argument (1 to 32768) names, or null.
VmSkeleton* VM_SkeletonArg(int n);
// A 1-based bone argument as an index below the skeleton's bone count, or -1.
int VM_SkeletonBoneArg(const VmSkeleton* s, int n);
// The 1-based first and last arguments as a 0-based range cut at count.
void VM_SkeletonBoneRange(const VmSkeletonSide& side, int firstarg, int lastarg, int count, int* first, int* last);
// The posing of buildpose once its arguments are read: the bones of the
// range arguments 4 and 5 keep argument 3's share of their matrix and take
// the rest from the frame blend of model's poses.
void VM_SkeletonBlendPoses(const VmSkeletonSide& side, VmSkeleton* s, const Model* model,
                           FrameBlend blend[MAX_FRAMEBLENDS]);

void VM_SkeletonNew(const VmSkeletonSide& side);
void VM_SkeletonBoneRelative(const VmSkeletonSide& side);
void VM_SkeletonBoneAbsolute(const VmSkeletonSide& side);
void VM_SkeletonSetBone(const VmSkeletonSide& side);
void VM_SkeletonMultiplyBone(const VmSkeletonSide& side);
void VM_SkeletonMultiplyBones(const VmSkeletonSide& side);
void VM_FrameGroupByName(const VmSkeletonSide& side);
void VM_FrameGroupDuration(const VmSkeletonSide& side);
