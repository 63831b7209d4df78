// Builtins that read, set, describe and create console variables. Private
// variables stay hidden from the value readers.
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/text.h"
#include "vm/vm_builtins_local.h"

static char vm_cvar_name[VM_BUILTIN_TEXT_SIZE];
static char vm_cvar_value[VM_BUILTIN_TEXT_SIZE];

// The joined arguments as a variable name, after the bad-name check; null
// when the check's report deselected the instance.
static const char* VM_CvarNameArgs(const char* builtinname) {
  if (!VM_CheckArgs(1, 8, builtinname)) return nullptr;
  VM_JoinStringParms(0, vm_cvar_name, sizeof(vm_cvar_name));
  if (!VM_CheckString(vm_cvar_name)) return nullptr;
  return vm_cvar_name;
}

// The variable when it exists and is not private.
static const Cvar* VM_VisibleCvar(const char* name) {
  const Cvar* variable = Cvar_Lookup(name);
  return variable && !(variable->flags & CVAR_PRIVATE) ? variable : nullptr;
}

void VM_cvar() {
  const char* name = VM_CvarNameArgs("VM_cvar");
  if (!name) return;
  const Cvar* variable = VM_VisibleCvar(name);
  VM_ReturnFloat(variable ? variable->value : 0.0f);
}

void VM_cvar_typeflags() {
  // The count message names VM_cvar.
  const char* name = VM_CvarNameArgs("VM_cvar");
  if (!name) return;
  const Cvar* variable = Cvar_Lookup(name);
  int flags = 0;
  if (variable) {
    flags = 1;
    if (variable->flags & CVAR_SAVE) flags |= 2;
    if (variable->flags & CVAR_PRIVATE) flags |= 4;
    if (!(variable->flags & CVAR_ALLOCATED)) flags |= 8;
    // Variables made without a description share the empty text.
    if (variable->description && variable->description[0]) flags |= 16;
    if (variable->flags & CVAR_READONLY) flags |= 32;
  }
  VM_ReturnFloat(static_cast<float>(flags));
}

void VM_cvar_string() {
  const char* name = VM_CvarNameArgs("VM_cvar_string");
  if (!name) return;
  const Cvar* variable = VM_VisibleCvar(name);
  VM_ReturnTempString(variable ? variable->string : "");
}

void VM_cvar_defstring() {
  const char* name = VM_CvarNameArgs("VM_cvar_defstring");
  if (!name) return;
  VM_ReturnTempString(Cvar_DefaultOf(name));
}

void VM_cvar_description() {
  const char* name = VM_CvarNameArgs("VM_cvar_description");
  if (!name) return;
  VM_ReturnTempString(Cvar_DescriptionOf(name));
}

void VM_cvar_set() {
  if (!VM_CheckArgs(2, 8, "VM_cvar_set")) return;
  Text_Snprintf(vm_cvar_name, sizeof(vm_cvar_name), "%s", VM_StringArg(0));
  if (!VM_CheckString(vm_cvar_name)) return;
  // The client program came from the server: it may set what server text
  // may, and neither the player's local settings (files, addresses, the
  // budgets that bound programs and videos) nor private ones.
  const Cvar* variable = Cvar_Lookup(vm_cvar_name);
  if (prvm_current == &prvm_instances[PRVM_CLIENTPROG] && variable && (variable->flags & (CVAR_LOCAL | CVAR_PRIVATE))) {
    VM_ReportWarning("VM_cvar_set: the client program may not set %s\n", vm_cvar_name);
    return;
  }
  VM_JoinStringParms(1, vm_cvar_value, sizeof(vm_cvar_value));
  Cvar_Set(vm_cvar_name, vm_cvar_value);
}

void VM_registercvar() {
  if (!VM_CheckArgs(2, 3, "VM_registercvar")) return;
  VM_ReturnFloat(0.0f);
  const char* name = VM_StringArg(0);
  const char* value = VM_StringArg(1);
  int flags = prvm_current->argc >= 3 ? VM_IntArg(2) : 0;
  // Only the 8 public flag bits; a negative number would reach the engine's
  // own bits (allocated, default locked).
  if (flags < 0 || flags > 255) return;
  if (Cvar_Lookup(name)) return;
  if (Cmd_IsCommand(name)) {
    VM_ReportWarning("VM_registercvar: %s is a command\n", name);
    return;
  }
  if (Cvar_Get(name, value, static_cast<uint32_t>(flags), nullptr)) VM_ReturnFloat(1.0f);
}
