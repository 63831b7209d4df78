// Argument reading and result storing for the shared builtins. Any report
// through the instance's Error operation may deselect the instance (the
// client program's hook does); the helpers that can report tell the
// builtin so, and it must then stop without touching the instance.
#pragma once
#include <cstdint>
#include "vm/prvm_local.h"
#include "vm/vm_builtins.h"

enum : int { VM_BUILTIN_TEXT_SIZE = 16384 };

inline float VM_FloatArg(int n) { return PRVM_G_FLOAT(PRVM_ParmOffset(n)); }
// A number argument truncated toward zero.
inline int32_t VM_IntArg(int n) { return PRVM_TruncToInt(VM_FloatArg(n)); }
inline int32_t VM_HandleArg(int n) { return PRVM_G_INT(PRVM_ParmOffset(n)); }
inline const char* VM_StringArg(int n) { return PRVM_G_STRING(PRVM_ParmOffset(n)); }
inline void VM_VectorArg(int n, float out[3]) {
  const VmWord* v = PRVM_G(PRVM_ParmOffset(n));
  out[0] = v[0].f;
  out[1] = v[1].f;
  out[2] = v[2].f;
}

// The vector argument read where it stands.
inline const float* VM_VectorArgWords(int n) { return &PRVM_G(PRVM_ParmOffset(n))->f; }

inline void VM_ReturnFloat(float value) { prvm_current->globals[OFS_RETURN].f = value; }
inline void VM_ReturnInt(int32_t value) { prvm_current->globals[OFS_RETURN].i = value; }
inline void VM_ReturnVector(const float v[3]) {
  VmWord* r = prvm_current->globals + OFS_RETURN;
  r[0].f = v[0];
  r[1].f = v[1];
  r[2].f = v[2];
}
// A temporary copy of text as the result (nothing stored when making it
// deselected the instance).
inline void VM_ReturnTempString(const char* text) {
  VmInstance* prog = prvm_current;
  int32_t handle = PRVM_SetTempString(text);
  if (prvm_current == prog) prog->globals[OFS_RETURN].i = handle;
}

// The argument-count check; false when its report deselected the instance.
inline bool VM_CheckArgs(int minimum, int maximum, const char* name) {
  VmInstance* prog = prvm_current;
  VM_CheckParmCount(minimum, maximum, name);
  return prvm_current == prog;
}

// The empty-string check; false when its report deselected the instance.
inline bool VM_CheckString(const char* text) {
  VmInstance* prog = prvm_current;
  VM_RejectEmptyString(text);
  return prvm_current == prog;
}

// The edict an entity argument names after the edict-number check (the
// world for a bad number); null when the report deselected the instance.
inline VmEdict* VM_EdictArgAt(int n, const char* file, int line) {
  VmInstance* prog = prvm_current;
  VmEdict* edict = PRVM_EdictNumChecked(VM_HandleArg(n), file, line);
  return prvm_current == prog ? edict : nullptr;
}
#define VM_EDICT_ARG(n) VM_EdictArgAt((n), __FILE__, __LINE__)
// The same check for builtins that carry on after its report: the world
// for a bad number, whether or not the instance is still current.
inline VmEdict* VM_CheckedEdictArg(int n, const char* file, int line) {
  return PRVM_EdictNumChecked(VM_HandleArg(n), file, line);
}

// Adds to the builtin count of the program function that called the
// builtin (none when the builtin was started from the engine).
inline void VM_AddBuiltinCost(int64_t amount) {
  if (prvm_current->xfunction) prvm_current->xfunction->builtinsprofile += amount;
}
