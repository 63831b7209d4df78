// The three VM instances and the current one: slot set-up and unloading,
// selection, allocation in the progs pool, definition lookups, the binding
// of engine field/global/function names, and the console-variable bindings
// of "autocvar_" globals seen from the variable's side.
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "vm/prvm_local.h"

// Each slot goes through the same cycle: PRVM_InitProg makes it current, empties it and gives it a
// new id, and PRVM_UnloadProg releases what it holds and empties it again. Most of the other
// functions work on prvm_current without testing it for null, so an instance must be selected
// before they are called. Lookups scan the definition tables by name or offset, and
// PRVM_BindEngineFields runs them once per engine name to fill the offset records.
// PRVM_UpdateBoundCvar goes the other way, entering a given instance to copy a console variable
// into its global.
VmInstance prvm_instances[PRVM_PROG_MAX];
VmInstance* prvm_current;

// Kept outside the slots so that clearing one doesn't reset it. It is incremented before use, so
// the first id is 1 and 0 can mean "no program".
static uint32_t prvm_nextid;

static void PRVM_ClearSlot(VmInstance* prog) {
  memset(static_cast<void*>(prog), 0, sizeof(*prog));
  prog->starttime = Sys_DoubleTime();
  prog->profiletime = prog->starttime;
}

// Leaves the slot current but not yet loaded, with Sys_RaiseError as its error hook.
void PRVM_InitProg(int n) {
  if (n < 0 || n >= PRVM_PROG_MAX) Sys_FatalError("PRVM_InitProg: Invalid program number %i", n);
  prvm_current = &prvm_instances[n];
  // Unloading works on prvm_current, so the slot has to be selected first.
  if (prvm_current->loaded) PRVM_UnloadProg();
  // A load that failed left its pool behind; it has no other owner.
  if (prvm_current->progs_mempool) MEM_FREEPOOL(&prvm_current->progs_mempool);
  PRVM_ClearSlot(prvm_current);
  prvm_current->id = ++prvm_nextid;
  prvm_current->Error = Sys_RaiseError;
  prvm_current->leaktest_active = prvm_leaktest.integer;
}

// The order matters: the leak check and ResetVM still need the program's data, which goes with the
// pool. Clearing the slot then zeroes its id and loaded flag, while prvm_current keeps pointing at
// it.
void PRVM_UnloadProg() {
  VmInstance* prog = prvm_current;
  if (!prog) return;
  if (prog->leaktest_active) PRVM_LeakCheck();
  if (prog->ResetVM) prog->ResetVM();
  if (prog->progs_mempool) MEM_FREEPOOL(&prog->progs_mempool);
  PRVM_ClearSlot(prog);
}

// On either error the current instance stays as it was, which VmEntry's constructor by number
// relies on.
void PRVM_SelectProgByNumber(int n) {
  if (n < 0 || n >= PRVM_PROG_MAX) {
    PRVM_ErrorHook()("Invalid program number %i", n);
    return;
  }
  if (!prvm_instances[n].loaded) {
    PRVM_ErrorHook()("%i not loaded !", n);
    return;
  }
  prvm_current = &prvm_instances[n];
}

VmInstance* PRVM_FindProgByName(const char* name) {
  for (VmInstance& prog : prvm_instances) {
    // A cleared slot has a null name, which strcmp must not be given.
    if (!prog.name || strcmp(prog.name, name)) continue;
    if (!prog.loaded) {
      Con_PrintFormat("%s not loaded !\n", name);
      return nullptr;
    }
    return &prog;
  }
  Con_PrintFormat("Invalid program name %s !\n", name);
  return nullptr;
}

bool PRVM_SelectProgByName(const char* name) {
  VmInstance* prog = PRVM_FindProgByName(name);
  if (prog) prvm_current = prog;
  return prog != nullptr;
}

// Accepts any number, so callers can use it as the range check before indexing prvm_instances.
bool PRVM_ProgLoaded(int n) { return n >= 0 && n < PRVM_PROG_MAX && prvm_instances[n].loaded; }

int PRVM_CurrentProgNumber() { return prvm_current ? static_cast<int>(prvm_current - prvm_instances) : -1; }

void* PRVM_Alloc(size_t size, const char* file, int line) {
  return Mem_Alloc(prvm_current->progs_mempool, nullptr, size, 16, file, line);
}

void PRVM_MemFree(void* block) { Mem_Free(block, __FILE__, __LINE__); }

// The size is in words. The save flag is masked off first, since a saved vector global still takes
// three.
int PRVM_TypeSize(int type) { return (type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1; }

bool PRVM_GlobalDefFits(const ProgsDef* def) {
  // The sum is made in 64 bits so that a huge offset can't wrap past the test. With 100 globals a
  // vector at 97 fits (97 + 3 = 100), but one at 98 does not.
  return static_cast<int64_t>(def->ofs) + PRVM_TypeSize(def->type) <= prvm_current->progs.numglobals;
}

bool PRVM_FieldDefFits(const ProgsDef* def) {
  return static_cast<int64_t>(def->ofs) + PRVM_TypeSize(def->type) <= prvm_current->entityfields;
}

// Definitions whose words lie outside the globals or the field area are
// never handed out, so nothing reads or writes through them.
ProgsDef* PRVM_ED_FieldByName(const char* name) {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < prog->progs.numfielddefs; i++) {
    ProgsDef* def = &prog->fielddefs[i];
    // The first definition with this name decides: if it doesn't fit, a later one of the same name
    // is not tried.
    if (!strcmp(PRVM_GetString(def->name), name)) return PRVM_FieldDefFits(def) ? def : nullptr;
  }
  return nullptr;
}

ProgsDef* PRVM_ED_GlobalByName(const char* name) {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    ProgsDef* def = &prog->globaldefs[i];
    if (!strcmp(PRVM_GetString(def->name), name)) return PRVM_GlobalDefFits(def) ? def : nullptr;
  }
  return nullptr;
}

int PRVM_ED_FieldOffset(const char* name) {
  ProgsDef* def = PRVM_ED_FieldByName(name);
  // Offset 0 is a valid place, so a missing name gives -1.
  return def ? def->ofs : -1;
}

int PRVM_ED_GlobalOffset(const char* name) {
  ProgsDef* def = PRVM_ED_GlobalByName(name);
  return def ? def->ofs : -1;
}

VmFunction* PRVM_ED_FunctionByName(const char* name) {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < prog->progs.numfunctions; i++)
    if (!strcmp(PRVM_GetString(prog->functions[i].name), name)) return &prog->functions[i];
  return nullptr;
}

int PRVM_ED_FunctionNumber(const char* name) {
  VmFunction* f = PRVM_ED_FunctionByName(name);
  // A missing name gives 0, the number the interpreter treats as the null function.
  return f ? static_cast<int>(f - prvm_current->functions) : 0;
}

// Definition 0 is the program's null field; it names nothing.
ProgsDef* PRVM_ED_FieldAtOffset(int ofs) {
  VmInstance* prog = prvm_current;
  for (int i = 1; i < prog->progs.numfielddefs; i++) {
    ProgsDef* def = &prog->fielddefs[i];
    // Only a definition's first word matches, so the offset of a vector's second word doesn't find
    // the vector. Unlike the lookup by name, a definition that doesn't fit is passed over and the
    // search goes on.
    if (def->ofs == ofs && PRVM_FieldDefFits(def)) return def;
  }
  return nullptr;
}

ProgsDef* PRVM_ED_GlobalAtOffset(int ofs) {
  VmInstance* prog = prvm_current;
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    ProgsDef* def = &prog->globaldefs[i];
    if (def->ofs == ofs && PRVM_GlobalDefFits(def)) return def;
  }
  return nullptr;
}

struct BoundName {
  const char* name;
  size_t slot;  // byte offset inside the offsets record
};

#define PRVM_FIELD_ENTRY(n) {#n, offsetof(VmFieldOffsets, n)},
#define PRVM_GLOBAL_ENTRY(n) {#n, offsetof(VmGlobalOffsets, n)},
#define PRVM_FUNCTION_ENTRY(n) {#n, offsetof(VmFunctionNumbers, n)},
static const BoundName prvm_boundfields[] = {PRVM_BOUND_FIELDS(PRVM_FIELD_ENTRY)};
static const BoundName prvm_boundglobals[] = {PRVM_BOUND_GLOBALS(PRVM_GLOBAL_ENTRY)};
static const BoundName prvm_boundfunctions[] = {PRVM_BOUND_FUNCTIONS(PRVM_FUNCTION_ENTRY)};
// These counts must be changed together with the name lists, or the build stops here.
static_assert(sizeof(prvm_boundfields) / sizeof(prvm_boundfields[0]) == 119);
static_assert(sizeof(prvm_boundglobals) / sizeof(prvm_boundglobals[0]) == 42);
static_assert(sizeof(prvm_boundfunctions) / sizeof(prvm_boundfunctions[0]) == 33);

// The slot must be the byte offset of a 32-bit member, as four bytes are written there.
static void PRVM_StoreSlot(void* record, size_t slot, int32_t value) {
  memcpy(static_cast<unsigned char*>(record) + slot, &value, sizeof(value));
}

void PRVM_BindEngineFields() {
  VmInstance* prog = prvm_current;
  // Filling with 0xff bytes makes each 32-bit offset -1, the same value a failed lookup stores;
  // function numbers start from 0 for the same reason.
  memset(&prog->fieldoffsets, 0xff, sizeof(prog->fieldoffsets));
  memset(&prog->globaloffsets, 0xff, sizeof(prog->globaloffsets));
  memset(&prog->funcoffsets, 0, sizeof(prog->funcoffsets));
  // Fields, then globals, then functions: the order of the lookups.
  for (const BoundName& b : prvm_boundfields) PRVM_StoreSlot(&prog->fieldoffsets, b.slot, PRVM_ED_FieldOffset(b.name));
  for (const BoundName& b : prvm_boundglobals)
    PRVM_StoreSlot(&prog->globaloffsets, b.slot, PRVM_ED_GlobalOffset(b.name));
  for (const BoundName& b : prvm_boundfunctions)
    PRVM_StoreSlot(&prog->funcoffsets, b.slot, PRVM_ED_FunctionNumber(b.name));
}

// The id tells a reloaded program from the one that was in the slot before; 0 means none is
// loaded.
int PRVM_LoadedProgramId(int instance) {
  return PRVM_ProgLoaded(instance) ? static_cast<int>(prvm_instances[instance].id) : 0;
}

// Reads up to three numbers separated by blanks; missing ones stay 0.
void PRVM_ParseVectorText(const char* text, VmWord out[3]) {
  out[0].f = out[1].f = out[2].f = 0;
  const char* s = text;
  for (int i = 0; i < 3; i++) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') s++;
    if (!*s) break;
    char* end;
    double v = strtod(s, &end);
    // Text that isn't a number ends the parse, so "1 x 3" gives 1 0 0 and "1 2" gives 1 2 0.
    if (end == s) break;
    out[i].f = static_cast<float>(v);
    s = end;
  }
}

void PRVM_UpdateBoundCvar(int instance, Cvar* variable) {
  if (!PRVM_ProgLoaded(instance)) return;
  VmInstance* prog = &prvm_instances[instance];
  // The definition check below reads prvm_current, so the instance must be entered before it runs.
  VmEntry entry(prog);
  int index = variable->globaldefindex[instance];
  // The index was recorded for one particular program. After a reload the slot has another id, and
  // the old index could name an unrelated global, so the update is skipped.
  if (static_cast<uint32_t>(variable->globaldefindex_progid[instance]) == prog->id && index >= 0 &&
      index < prog->progs.numglobaldefs && PRVM_GlobalDefFits(&prog->globaldefs[index])) {
    const ProgsDef* def = &prog->globaldefs[index];
    VmWord* g = prog->globals + def->ofs;
    switch (def->type & ~DEF_SAVEGLOBAL) {
      case ev_float:
        g->f = variable->value;
        break;
      case ev_vector:
        PRVM_ParseVectorText(variable->string, g);
        break;
      case ev_string:
        // The text is changed under the variable's own string number, and the global is then set
        // to that number, replacing whatever string the program had assigned to it.
        PRVM_ChangeEngineString(variable->globaldefindex_stringno[instance], variable->string);
        g->i = variable->globaldefindex_stringno[instance];
        break;
      default:
        break;
    }
  }
}
