// Builtins that work on the program itself (entity fields by definition
// number, entity text, functions called by name), with the smaller shared
// builtins that have no file of their own.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/console.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "vm/vm_builtins_local.h"

// ---- entity fields ----

// The field definition an index argument names, or null when out of range
// (or, for a malformed program, when its words lie outside the field area).
static const ProgsDef* VM_FieldDefArg(int n) {
  int index = VM_IntArg(n);
  VmInstance* prog = prvm_current;
  if (index < 0 || index >= prog->progs.numfielddefs) return nullptr;
  const ProgsDef* def = &prog->fielddefs[index];
  return PRVM_FieldDefFits(def) ? def : nullptr;
}

void VM_entityfieldcount() { VM_ReturnFloat(static_cast<float>(prvm_current->progs.numfielddefs)); }

void VM_entityfieldname() {
  const ProgsDef* def = VM_FieldDefArg(0);
  if (!def) {
    VM_ReportWarning("VM_entityfieldname: %s: field index out of bounds\n", PRVM_Name());
    VM_ReturnTempString("");
    return;
  }
  VM_ReturnInt(def->name);
}

void VM_entityfieldtype() {
  const ProgsDef* def = VM_FieldDefArg(0);
  if (!def) {
    VM_ReportWarning("VM_entityfieldtype: %s: field index out of bounds\n", PRVM_Name());
    VM_ReturnFloat(-1);
    return;
  }
  VM_ReturnFloat(static_cast<float>(def->type));
}

// The definition and entity of the value and parse builtins, after their
// shared warnings; false when either is unusable.
static bool VM_EntityFieldData(const ProgsDef** def, VmEdict** edict) {
  *def = VM_FieldDefArg(0);
  if (!*def) {
    VM_ReportWarning("VM_entityfielddata: %s: field index out of bounds\n", PRVM_Name());
    return false;
  }
  *edict = VM_EDICT_ARG(1);
  if (!*edict) return false;
  if ((*edict)->priv->free) {
    VM_ReportWarning("VM_entityfielddata: %s: entity %i is free !\n", PRVM_Name(), PRVM_NUM_FOR_EDICT(*edict));
    return false;
  }
  return true;
}

void VM_entityfieldvalue() {
  VmInstance* prog = prvm_current;
  const ProgsDef* def;
  VmEdict* edict;
  if (!VM_EntityFieldData(&def, &edict)) {
    if (prvm_current == prog) VM_ReturnTempString("");
    return;
  }
  const VmWord* value = edict->fields + def->ofs;
  bool allzero = true;
  for (int i = 0; i < PRVM_TypeSize(def->type); i++)
    if (value[i].i) allzero = false;
  VM_ReturnTempString(allzero ? "" : PRVM_ED_SaveText(def->type, value));
}

void VM_entityfieldparse() {
  VmInstance* prog = prvm_current;
  const ProgsDef* def;
  VmEdict* edict;
  if (!VM_EntityFieldData(&def, &edict)) {
    if (prvm_current == prog) VM_ReturnFloat(0);
    return;
  }
  bool ok = PRVM_ED_ParseEpair(edict, def, VM_StringArg(2), false);
  if (prvm_current == prog) VM_ReturnFloat(ok ? 1.0f : 0.0f);
}

// ---- entity text ----

void VM_loadentsfromfile() {
  if (!VM_CheckArgs(1, 1, "VM_loadentsfromfile")) return;
  // The spawn functions make temporary strings, which may move the buffer
  // that holds the argument: parse a copy.
  char* text = Mem_DupString(Mem_TemporaryPool, VM_StringArg(0));
  PRVM_ED_LoadFromFile(text);
  MEM_FREE(text);
}

void VM_loadfromfile() {
  if (!VM_CheckArgs(1, 1, "VM_loadfromfile")) return;
  const char* name = VM_StringArg(0);
  if (FS_ClassifyPath(name, false) != 0) {
    VM_ReportWarning(
        "VM_loadfromfile: %s dangerous or non-portable filename \"%s\" not allowed. (contains : or \\ or begins with "
        ".. or /)\n",
        PRVM_Name(), name);
    VM_ReturnFloat(-4);
    return;
  }
  VmInstance* prog = prvm_current;
  unsigned char* data = FS_LoadFile(name, Mem_TemporaryPool, false, nullptr);
  bool loaded = data != nullptr;
  // A failed load still runs the parser on nothing, for its summary.
  PRVM_ED_LoadFromFile(loaded ? reinterpret_cast<const char*>(data) : "");
  if (loaded) MEM_FREE(data);
  if (prvm_current == prog) VM_ReturnFloat(loaded ? 0.0f : -1.0f);
}

void VM_parseentitydata() {
  if (!VM_CheckArgs(2, 2, "VM_parseentitydata")) return;
  VmInstance* prog = prvm_current;
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  if (edict->priv->free) {
    prog->Error("VM_parseentitydata: %s: Can only set already spawned entities (entity %i is free)!", PRVM_Name(),
                PRVM_NUM_FOR_EDICT(edict));
    if (prvm_current != prog) return;
  }
  const char* data = VM_StringArg(1);
  if (!Parse_TokenSimple(&data, false, false) || Parse_TokenBuffer[0] != '{') {
    prog->Error("VM_parseentitydata: %s: Couldn't parse entity data:\n%s", PRVM_Name(), data);
    if (prvm_current != prog) return;
  }
  PRVM_ED_ParseEdict(data, edict);
}

// ---- program functions ----

// The program function of that name; function 0 is the null entry and
// names nothing.
static VmFunction* VM_FunctionNamed(const char* name) {
  VmFunction* function = PRVM_ED_FunctionByName(name);
  return function && function != prvm_current->functions ? function : nullptr;
}

void VM_isfunction() {
  if (!VM_CheckArgs(1, 1, "VM_isfunction")) return;
  const char* name = VM_StringArg(0);
  if (!VM_CheckString(name)) return;
  VM_ReturnFloat(VM_FunctionNamed(name) ? 1.0f : 0.0f);
}

void VM_callfunction() {
  if (!VM_CheckArgs(1, 8, "VM_callfunction")) return;
  VmInstance* prog = prvm_current;
  int last = prog->argc - 1;
  if (last < 0) last = 0;
  if (last >= PRVM_MAX_PARMS) last = PRVM_MAX_PARMS - 1;
  const char* name = VM_StringArg(last);
  if (!VM_CheckString(name)) return;
  VmFunction* function = VM_FunctionNamed(name);
  if (!function) {
    prog->Error("VM_callfunciton: function %s not found !", name);
    return;
  }
  if (function->first_statement < 0) {
    int builtin = -function->first_statement;
    VM_AddBuiltinCost(1);
    // With the same arguments this builtin would find the same name again
    // and call itself without end.
    if (builtin < prog->numbuiltins && prog->builtins[builtin] == VM_callfunction) {
      prog->Error("VM_callfunction: %s is callfunction itself, not called !", name);
      return;
    }
    if (builtin < prog->numbuiltins && prog->builtins[builtin])
      PRVM_CallBuiltin(prog, builtin);
    else
      prog->Error("No such builtin #%i in %s; most likely cause: outdated engine build. Try updating!", builtin,
                  PRVM_Name());
    return;
  }
  // The called function sees the arguments before the name in their places.
  prog->argc--;
  prog->ExecuteProgram(static_cast<uint32_t>(function - prog->functions), "");
  prog->argc++;
}

// ---- angles and vectors ----

// The three direction globals, or false after the builtin's warning.
static bool VM_DirectionGlobals(VmWord** forward, VmWord** right, VmWord** up, const char* warning) {
  const VmGlobalOffsets& g = prvm_current->globaloffsets;
  if (!PRVM_GlobalOk(g.v_forward, 3) || !PRVM_GlobalOk(g.v_right, 3) || !PRVM_GlobalOk(g.v_up, 3)) {
    VM_ReportWarning("%s", warning);
    return false;
  }
  *forward = PRVM_G(g.v_forward);
  *right = PRVM_G(g.v_right);
  *up = PRVM_G(g.v_up);
  return true;
}

static void VM_StoreVector(VmWord* out, const float v[3]) {
  out[0].f = v[0];
  out[1].f = v[1];
  out[2].f = v[2];
}

void VM_makevectors() {
  VmWord *gforward, *gright, *gup;
  if (!VM_DirectionGlobals(&gforward, &gright, &gup,
                           "makevectors: could not find v_forward, v_right, or v_up global variables\n"))
    return;
  if (!VM_CheckArgs(1, 1, "VM_makevectors")) return;
  float angles[3], forward[3], right[3], up[3];
  VM_VectorArg(0, angles);
  Math_AngleVectors(angles, forward, right, up);
  VM_StoreVector(gforward, forward);
  VM_StoreVector(gright, right);
  VM_StoreVector(gup, up);
}

void VM_vectorvectors() {
  VmWord *gforward, *gright, *gup;
  if (!VM_DirectionGlobals(&gforward, &gright, &gup,
                           "vectorvectors: could not find v_forward, v_right, or v_up global variables\n"))
    return;
  if (!VM_CheckArgs(1, 1, "VM_vectorvectors")) return;
  float forward[3], right[3], up[3];
  VM_VectorArg(0, forward);
  Math_VectorNormalizeLength(forward);
  Math_VectorVectors(forward, right, up);
  VM_StoreVector(gforward, forward);
  VM_StoreVector(gright, right);
  VM_StoreVector(gup, up);
}

static double VM_AngleMod(double a) { return a - 360.0 * std::floor(a / 360.0); }

// Turns one component of an entity's angles toward its ideal value by at
// most its speed; the messages start with the builtin's own name.
static void VM_TurnToward(VmEdict* edict, int component, int idealfield, int speedfield, const char* name,
                          const char* fieldnames) {
  VmInstance* prog = prvm_current;
  if (edict == prog->edicts) {
    VM_ReportWarning("%s: can not modify world entity\n", name);
    return;
  }
  if (edict->priv->free) {
    VM_ReportWarning("%s: can not modify free entity\n", name);
    return;
  }
  int angles = prog->fieldoffsets.angles;
  if (!PRVM_FieldOk(angles, 3) || !PRVM_FieldOk(idealfield) || !PRVM_FieldOk(speedfield)) {
    VM_ReportWarning("%s: angles, %s field(s) not found\n", name, fieldnames);
    return;
  }
  VmWord* angle = &edict->fields[angles + component];
  double current = VM_AngleMod(angle->f);
  double ideal = edict->fields[idealfield].f;
  double speed = edict->fields[speedfield].f;
  if (current == ideal) return;
  double move = ideal - current;
  if (ideal > current) {
    if (move >= 180) move -= 360;
  } else if (move <= -180) {
    move += 360;
  }
  if (move > 0) {
    if (move > speed) move = speed;
  } else if (move < -speed) {
    move = -speed;
  }
  angle->f = static_cast<float>(VM_AngleMod(current + move));
}

void changeyaw() {
  VmInstance* prog = prvm_current;
  int self = prog->globaloffsets.self;
  if (!PRVM_GlobalOk(self)) return;
  VmEdict* edict = PRVM_EDICT_NUM(prog->globals[self].i);
  if (prvm_current != prog) return;
  VM_TurnToward(edict, 1, prog->fieldoffsets.ideal_yaw, prog->fieldoffsets.yaw_speed, "changeyaw",
                "ideal_yaw, or yaw_speed");
}

void VM_changepitch() {
  if (!VM_CheckArgs(1, 1, "VM_changepitch")) return;
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  VmInstance* prog = prvm_current;
  VM_TurnToward(edict, 0, prog->fieldoffsets.idealpitch, prog->fieldoffsets.pitch_speed, "changepitch",
                "idealpitch, or pitch_speed");
}

// ---- numbers ----

void VM_bitshift() {
  if (!VM_CheckArgs(2, 2, "VM_bitshift")) return;
  int32_t number = VM_IntArg(0);
  // The sign goes first; the magnitude of -2^31 stays 2^31 as unsigned.
  uint32_t n = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  int32_t count = VM_IntArg(1);
  uint32_t result = 0;
  if (count < 0) {
    if (count > -32) result = n >> -count;
  } else if (count < 32) {
    result = n << count;
  }
  VM_ReturnFloat(static_cast<float>(static_cast<int32_t>(result)));
}

void VM_module() {
  if (!VM_CheckArgs(2, 2, "VM_module")) return;
  int32_t a = VM_IntArg(0), b = VM_IntArg(1);
  // Division by 0 (and the one quotient that overflows) gives 0 rather
  // than stopping the program.
  int32_t result = (b == 0 || (b == -1 && a == INT32_MIN)) ? 0 : a % b;
  VM_ReturnFloat(static_cast<float>(result));
}

void VM_wasfreed() {
  if (!VM_CheckArgs(1, 1, "VM_wasfreed")) return;
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  VM_ReturnFloat(edict->priv->free ? 1.0f : 0.0f);
}
