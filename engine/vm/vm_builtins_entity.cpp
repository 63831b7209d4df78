// Builtins that create and free entities and walk the entity table: the
// next entity in use, the next entity whose field matches, and chains of
// all matching entities linked through a chain field. Field offsets come
// from the program and are checked against the entity's field area before
// any entity is read or written.
#include <cstring>
#include "vm/vm_builtins_local.h"

void VM_spawn() {
  if (!VM_CheckArgs(0, 0, "VM_spawn")) return;
  VmInstance* prog = prvm_current;
  VM_AddBuiltinCost(20);
  VmEdict* edict = PRVM_ED_Alloc();
  if (prvm_current != prog) return;
  VM_ReturnInt(edict ? PRVM_NUM_FOR_EDICT(edict) : 0);
}

void VM_remove() {
  if (!VM_CheckArgs(1, 1, "VM_remove")) return;
  VM_AddBuiltinCost(20);
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  if (PRVM_NUM_FOR_EDICT(edict) <= prvm_current->reserved_edicts) {
    VM_ReportWarning("VM_remove: tried to remove the null entity or a reserved entity!\n");
    return;
  }
  if (edict->priv->free) {
    VM_ReportWarning("VM_remove: tried to remove an already freed entity!\n");
    return;
  }
  PRVM_ED_Release(edict);
}

void VM_nextent() {
  if (!VM_CheckArgs(1, 1, "VM_nextent")) return;
  VmEdict* start = VM_EDICT_ARG(0);
  if (!start) return;
  VmInstance* prog = prvm_current;
  VM_ReturnInt(0);
  // Bounded by the count in use, so a start at or past it finds nothing.
  for (int n = PRVM_NUM_FOR_EDICT(start) + 1; n < prog->num_edicts; n++) {
    VM_AddBuiltinCost(1);
    if (!prog->edicts[n].priv->free) {
      VM_ReturnInt(n);
      return;
    }
  }
}

namespace {

enum VmMatchKind { VM_MATCH_STRING, VM_MATCH_FLOAT, VM_MATCH_FLAGS };

// What an entity's field is compared with.
struct VmMatch {
  VmMatchKind kind;
  int field;
  const char* text;
  float value;
  int32_t bits;
};

}  // namespace

static bool VM_FieldMatches(const VmEdict* edict, const VmMatch& match) {
  const VmWord& word = edict->fields[match.field];
  switch (match.kind) {
    case VM_MATCH_STRING:
      return !strcmp(PRVM_GetString(word.i), match.text);
    case VM_MATCH_FLOAT:
      return word.f == match.value;
    case VM_MATCH_FLAGS:
      return word.f != 0 && (PRVM_TruncToInt(word.f) & match.bits);
  }
  return false;
}

// Reads the comparison value from the argument after the field.
static VmMatch VM_MatchArgs(VmMatchKind kind, int fieldarg) {
  VmMatch match = {kind, VM_HandleArg(fieldarg), "", 0, 0};
  if (kind == VM_MATCH_STRING) match.text = VM_StringArg(fieldarg + 1);
  if (kind == VM_MATCH_FLOAT) match.value = VM_FloatArg(fieldarg + 1);
  if (kind == VM_MATCH_FLAGS) match.bits = VM_IntArg(fieldarg + 1);
  return match;
}

// A field offset from the program must name a word of the field area.
static bool VM_FieldArgOk(int field, const char* builtinname) {
  if (PRVM_FieldOk(field)) return true;
  prvm_current->Error("%s: %s: invalid field offset %i", builtinname, PRVM_Name(), field);
  return false;
}

static void VM_FindNext(VmMatchKind kind, const char* builtinname) {
  if (!VM_CheckArgs(3, 3, builtinname)) return;
  VmEdict* start = VM_EDICT_ARG(0);
  if (!start) return;
  VmInstance* prog = prvm_current;
  VmMatch match = VM_MatchArgs(kind, 1);
  if (!VM_FieldArgOk(match.field, builtinname)) {
    if (prvm_current == prog) VM_ReturnInt(0);
    return;
  }
  VM_ReturnInt(0);
  for (int n = PRVM_NUM_FOR_EDICT(start) + 1; n < prog->num_edicts; n++) {
    VM_AddBuiltinCost(1);
    const VmEdict* edict = &prog->edicts[n];
    if (edict->priv->free || !VM_FieldMatches(edict, match)) continue;
    VM_ReturnInt(n);
    return;
  }
}

void VM_find() { VM_FindNext(VM_MATCH_STRING, "VM_find"); }
void VM_findfloat() { VM_FindNext(VM_MATCH_FLOAT, "VM_findfloat"); }
void VM_findflags() { VM_FindNext(VM_MATCH_FLAGS, "VM_findflags"); }

static void VM_FindChain(VmMatchKind kind, const char* builtinname) {
  if (!VM_CheckArgs(2, 3, builtinname)) return;
  VmInstance* prog = prvm_current;
  int chain = prog->argc == 3 ? VM_HandleArg(2) : prog->fieldoffsets.chain;
  VmMatch match = VM_MatchArgs(kind, 0);
  if (!PRVM_FieldOk(chain)) {
    prog->Error("VM_findchain: %s doesnt have the specified chain field !", PRVM_Name());
    if (prvm_current == prog) VM_ReturnInt(0);
    return;
  }
  if (!VM_FieldArgOk(match.field, builtinname)) {
    if (prvm_current == prog) VM_ReturnInt(0);
    return;
  }
  int32_t head = 0;
  for (int n = 1; n < prog->num_edicts; n++) {
    VM_AddBuiltinCost(1);
    VmEdict* edict = &prog->edicts[n];
    if (edict->priv->free || !VM_FieldMatches(edict, match)) continue;
    edict->fields[chain].i = head;
    head = n;
  }
  VM_ReturnInt(head);
}

void VM_findchain() { VM_FindChain(VM_MATCH_STRING, "VM_findchain"); }
void VM_findchainfloat() { VM_FindChain(VM_MATCH_FLOAT, "VM_findchainfloat"); }
void VM_findchainflags() { VM_FindChain(VM_MATCH_FLAGS, "VM_findchainflags"); }
