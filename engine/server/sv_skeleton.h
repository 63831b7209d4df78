// Skeleton objects of the server program: made, posed and read by its
// skeleton builtins, handed to entities by handle.
#pragma once

struct Skeleton;

// The skeleton behind a handle (1 to 32768), or null for a bad handle or an
// empty slot.
const Skeleton* SV_SkeletonForHandle(double handle);

void VM_SV_skeleton_new();
void VM_SV_skeleton_buildpose();
void VM_SV_skeleton_bonecount();
void VM_SV_skeleton_bonename();
void VM_SV_skeleton_boneparent();
void VM_SV_skeleton_bonebyname();
void VM_SV_skeleton_bonerelative();
void VM_SV_skeleton_boneabsolute();
void VM_SV_skeleton_setbone();
void VM_SV_skeleton_multiplybone();
void VM_SV_skeleton_multiplybones();
void VM_SV_skeleton_copybones();
void VM_SV_skeleton_free();
void VM_SV_framegroupbyname();
void VM_SV_framegroupduration();
