// Skeleton objects of a program (its skeleton table) and the bone pose an
// entity is traced and tagged with.
#pragma once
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
