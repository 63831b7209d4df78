// The bone pose of an entity, from its skeleton object or its frame blend.
#include <cstring>
#include "core/mem.h"
#include "vm/prvm_local.h"
#include "vm/vm.h"
#include "vm/upper/vm_skeleton.h"

// Maintains a cached bone pose for an entity in a slot the caller owns. A refresh drops the cache
// when the model changes, allocates it from the current program's pool when needed, then fills it
// from the entity's skeleton object or, failing that, from the weighted poses of its frame blend.
// Dropping nulls the slot, so it can be repeated.
void VM_DropEdictSkeleton(void** slot) {
  if (*slot) MEM_FREE(*slot);
  *slot = nullptr;
}

static const VmSkeleton* VM_EdictSkeletonObject(VmEdict* edict, const Model* model) {
  int field = prvm_current->fieldoffsets.skeletonindex;
  if (!PRVM_FieldOk(field)) return nullptr;
  double h = edict->fields[field].f;
  // The negated test also rejects NaN. Handles are 1-based: 1 names slot 0.
  if (!(h >= 1 && h < PRVM_MAX_SKELETONS + 1)) return nullptr;
  const VmSkeleton* s = prvm_current->skeletons[static_cast<int>(h) - 1];
  // Equal bone counts keep the copy in the refresh within both matrix arrays.
  if (!s || s->pose.model->bone_count != model->bone_count) return nullptr;
  return s;
}

void VM_RefreshEdictSkeleton(void** slot, VmEdict* edict, const Model* model, const FrameBlend* frameblend) {
  auto* skeleton = static_cast<Skeleton*>(*slot);
  if (skeleton && skeleton->model != model) {
    VM_DropEdictSkeleton(slot);
    skeleton = nullptr;
  }
  if (!model || model->bone_count <= 0) return;
  if (!skeleton) {
    // Header and matrices share one block, so a single free releases both.
    size_t bytes = sizeof(Skeleton) + sizeof(Matrix4) * static_cast<size_t>(model->bone_count);
    skeleton = static_cast<Skeleton*>(MEM_ALLOC(prvm_current->progs_mempool, bytes));
    if (!skeleton) return;
    skeleton->model = model;
    skeleton->relativetransforms = reinterpret_cast<Matrix4*>(skeleton + 1);
    *slot = skeleton;
  }
  int bones = model->bone_count;
  if (const VmSkeleton* object = VM_EdictSkeletonObject(edict, model)) {
    std::memcpy(skeleton->relativetransforms, object->pose.relativetransforms, sizeof(Matrix4) * bones);
    return;
  }
  // The blend adds onto these matrices, so they must start at zero.
  for (int b = 0; b < bones; b++) Matrix4_Clear(&skeleton->relativetransforms[b]);
  if (!frameblend || !model->packed_poses) return;
  for (int i = 0; i < MAX_FRAMEBLENDS && frameblend[i].lerp != 0; i++) {
    // A pose past the model's table is not read.
    int64_t frame = frameblend[i].subframe;
    if (frame < 0 || frame >= model->pose_count) continue;
    for (int b = 0; b < bones; b++) {
      Matrix4 pose;
      // Each bone takes six numbers: with 10 bones, frame 2, bone 3 starts at (20 + 3) * 6 = 138.
      Matrix4_FromBonePose6s(&pose, model->pose_scale, model->packed_poses + (frame * bones + b) * 6);
      Matrix4_Accumulate(&skeleton->relativetransforms[b], &pose, frameblend[i].lerp);
    }
  }
}
