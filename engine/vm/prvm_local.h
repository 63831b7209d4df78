// Helpers shared by the virtual machine's own files only.
#pragma once
#include <optional>
#include "core/hooks.h"
#include "core/mathlib.h"
#include "core/sys.h"
#include "vm/prvm_hooks.h"
#include "vm/vm.h"

// A console command's way into the program its argument 1 names: with an
// argument count from fewest to most and that program loaded, the command
// works inside an entry to it; otherwise the usage or the reason has been
// printed (the wrong-name line only where asked for) and nothing is entered.
class PrvmCommandEntry {
 public:
  PrvmCommandEntry(int fewest, int most, const char* usage, bool wrongname = false);
  bool Entered() const { return entry_.has_value(); }

 private:
  std::optional<VmEntry> entry_;
};

// The error operation of the current instance, or the engine error routine
// when no instance is current or the slot has none.
using VmErrorHook = void (*)(const char* format, ...);
inline VmErrorHook PRVM_ErrorHook() {
  return prvm_current && prvm_current->Error ? prvm_current->Error : Sys_RaiseError;
}

// The loaded slot of that name, selecting nothing; prints why there is none
// as PRVM_SelectProgByName does.
VmInstance* PRVM_FindProgByName(const char* name);

// Real time of the current host pass, the clock of edict reuse decisions.
inline double PRVM_RealTime() { return core_asks_host.pass_time(); }

// The name of the current instance for messages ("" for an unnamed slot).
inline const char* PRVM_Name() { return prvm_current && prvm_current->name ? prvm_current->name : ""; }

// Whether a field offset taken from a bound or fixed offset may be used
// with an edict's field area (all its words inside it).
inline bool PRVM_FieldOk(int ofs, int words = 1) {
  return ofs >= 0 && static_cast<int64_t>(ofs) + words <= prvm_current->entityfields;
}
inline bool PRVM_GlobalOk(int ofs, int words = 1) {
  return ofs >= 0 && static_cast<int64_t>(ofs) + words <= prvm_current->progs.numglobals;
}

// Runs a program function through the instance's ExecuteProgram operation.
inline void PRVM_Run(int function, const char* message) {
  if (prvm_current && prvm_current->ExecuteProgram)
    prvm_current->ExecuteProgram(static_cast<uint32_t>(function), message);
}

// Crash reports made so far of each slot's program, then of instances
// outside the table (PRVM_ReportCrash): the debug build's builtin check
// tells by them that an error hook ended the program's run.
extern uint32_t prvm_crash_reports[PRVM_PROG_MAX + 1];
inline uint32_t& PRVM_CrashReportsOf(const VmInstance* prog) {
  int slot = 0;
  while (slot < PRVM_PROG_MAX && prog != &prvm_instances[slot]) slot++;
  return prvm_crash_reports[slot];
}

// Pops the frames and saved locals of an abandoned run down to a depth,
// restoring the callers' locals, so the instance can run again.
void PRVM_UnwindTo(int32_t depth);

// Reads up to three numbers separated by blanks; missing ones stay 0.
void PRVM_ParseVectorText(const char* text, VmWord out[3]);

// Truncation toward zero to a 32-bit integer; out-of-range values saturate
// and NaN gives 0, so no input is undefined.
inline int32_t PRVM_TruncToInt(double value) { return Math_TruncToInt(value); }

// Copies each parameter slot's 1 or 3 words into the next of f's first
// locals, in order. Unrolled: a call has few parameters, and a loop's set-up
// costs more than copying one.
inline void PRVM_CopyParameters(VmWord* g, const VmFunction* f) {
  VmWord* o = g + f->parm_start;
  const int32_t count = f->numparms;
#pragma GCC unroll 8
  for (int32_t i = 0; i < PRVM_MAX_PARMS; i++) {
    if (i >= count) break;
    const VmWord* parm = g + OFS_PARM0 + 3 * i;
    if (f->parm_size[i] == 1) {
      *o++ = parm[0];
    } else {
      o[0] = parm[0];
      o[1] = parm[1];
      o[2] = parm[2];
      o += 3;
    }
  }
}

// Entering and leaving a program function (the interpreter calls these
// directly; PRVM_EnterFunction and PR_LeaveFunction wrap them). Enter pushes
// a frame and the callee's locals and copies the parameters; it yields the
// statement before the callee's first. Leave restores the locals, pops the
// frame and accounts the profile totals; it yields the calling statement.
inline bool PRVM_Enter(VmInstance* prog, VmFunction* f, int32_t* statement) {
  if (!f) [[unlikely]] {
    prog->Error("PRVM_EnterFunction: NULL function in %s", PRVM_Name());
    return false;
  }
  if (prog->depth >= PRVM_MAX_STACK_DEPTH - 1) [[unlikely]] {
    prog->Error("stack overflow");
    return false;
  }
  VmStackFrame* frame = &prog->stack[prog->depth++];
  frame->statement = prog->xstatement;
  frame->function = prog->xfunction;
  frame->profile_acc = -f->profile;
  frame->builtinsprofile_acc = -f->builtinsprofile;
  if (prog->localstack_used + f->locals > PRVM_LOCALSTACK_SIZE) [[unlikely]] {
    // The frame holds nothing of the callee: drop it, so that unwinding the
    // abandoned run restores exactly what was pushed.
    prog->depth--;
    prog->Error("PRVM_ExecuteProgram: locals stack overflow in %s", PRVM_Name());
    return false;
  }
  VmWord* g = prog->globals;
  int32_t* saved = prog->localstack + prog->localstack_used;
  const VmWord* locals = g + f->parm_start;
  for (int i = 0; i < f->locals; i++) saved[i] = locals[i].i;
  prog->localstack_used += f->locals;
  PRVM_CopyParameters(g, f);
  f->profile_active++;
  prog->xfunction = f;
  *statement = f->first_statement - 1;
  return true;
}

inline bool PRVM_Leave(VmInstance* prog, int32_t* statement) {
  if (prog->depth <= 0) [[unlikely]] {
    prog->Error("prog stack underflow in %s", PRVM_Name());
    return false;
  }
  VmFunction* f = prog->xfunction;
  if (!f) [[unlikely]] {
    prog->Error("PR_LeaveFunction: NULL function in %s", PRVM_Name());
    return false;
  }
  if (prog->localstack_used - f->locals < 0) [[unlikely]] {
    prog->Error("PRVM_ExecuteProgram: locals stack underflow in %s", PRVM_Name());
    return false;
  }
  prog->localstack_used -= f->locals;
  VmWord* locals = prog->globals + f->parm_start;
  const int32_t* saved = prog->localstack + prog->localstack_used;
  for (int i = 0; i < f->locals; i++) locals[i].i = saved[i];
  prog->depth--;
  f->profile_active--;
  const VmStackFrame* frame = &prog->stack[prog->depth];
  prog->xfunction = frame->function;
  // What f and its callees did during this invocation; the popped frame
  // needs no copy of it.
  const int64_t statements = frame->profile_acc + f->profile;
  const int64_t builtins = frame->builtinsprofile_acc + f->builtinsprofile;
  if (prog->depth > 0) {
    VmStackFrame* caller = &prog->stack[prog->depth - 1];
    caller->profile_acc += statements;
    caller->builtinsprofile_acc += builtins;
  }
  if (!f->profile_active) {
    f->tprofile += statements;
    f->tbprofile += builtins;
  }
  *statement = frame->statement;
  return true;
}
