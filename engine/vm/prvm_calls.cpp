// The call machinery of the interpreter (call stack, locals stack and
// parameter passing), the per-function profile counters and their reports,
// statement listings, stack traces, the VM state dump and crash reports.
#include <cstdlib>
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "vm/prvm_local.h"

// Enters, leaves and unwinds program functions on the current program's call stack, and reports
// where a program stands and what its functions cost. The running position lives in xfunction and
// xstatement while the stack holds the callers, so both trace writers first copy it into the top
// slot. A crash report prints the state through the same listing and trace code, then drops the
// call state and the current program. The profile reports clear counters as they go, so the next
// report starts afresh.
bool PRVM_EnterFunction(VmFunction* f, int32_t* statement) { return PRVM_Enter(prvm_current, f, statement); }

bool PR_LeaveFunction(int32_t* statement) { return PRVM_Leave(prvm_current, statement); }

// Pops frames until the stack is no deeper than depth, without running the rest of the functions
// left. Locals live at fixed places in globals, so each popped frame puts back the words kept for
// it on the locals stack; otherwise a caller sharing those words would go on with the wrong
// values. A negative depth unwinds to zero.
void PRVM_UnwindTo(int32_t depth) {
  VmInstance* prog = prvm_current;
  while (prog->depth > depth && prog->depth > 0) {
    VmFunction* f = prog->xfunction;
    if (f && prog->localstack_used >= f->locals) {
      // Lowering the top first makes it the start of the saved block: with 30 words used and 12
      // locals it becomes 18, and words 18 to 29 go back to globals from parm_start on.
      prog->localstack_used -= f->locals;
      const int32_t* saved = prog->localstack + prog->localstack_used;
      for (int i = 0; i < f->locals; i++) prog->globals[f->parm_start + i].i = saved[i];
      f->profile_active--;
    }
    prog->depth--;
    // Read after depth is lowered, because that slot holds the position of the caller.
    prog->xfunction = prog->stack[prog->depth].function;
    prog->xstatement = prog->stack[prog->depth].statement;
  }
}

// Forgets the frames instead of popping them: no globals are restored, and xfunction, xstatement
// and profile_active stay as they are. Where callers go on running, PRVM_UnwindTo is needed
// instead.
void PRVM_ResetCounters() {
  prvm_current->depth = 0;
  prvm_current->localstack_used = 0;
}

// Picks the function with the highest start that is not above the statement: with starts at 10, 40
// and 90, statement 57 belongs to the one at 40. Builtins have a negative first_statement and are
// passed over. The result is null if no function starts early enough.
static const VmFunction* PRVM_FunctionHolding(int statement) {
  VmInstance* prog = prvm_current;
  const VmFunction* best = nullptr;
  for (int i = 0; i < prog->progs.numfunctions; i++) {
    const VmFunction* f = &prog->functions[i];
    if (f->first_statement >= 0 && f->first_statement <= statement &&
        (!best || f->first_statement > best->first_statement))
      best = f;
  }
  return best;
}

// The line must already be terminated, since its end is found with strlen. Passing text through
// "%s" keeps percent signs in names and values from being read as directives.
static void PRVM_Append(char* line, size_t size, const char* text) {
  size_t used = strlen(line);
  Text_Snprintf(line + used, size - used, "%s", text);
}

void (*prvm_trace_statement)(int statement) = PRVM_ShowStatement;

// Values shown beside operands are read from the globals now, not from when the statement last
// ran. Numbers outside the program print nothing.
void PRVM_ShowStatement(int i) {
  VmInstance* prog = prvm_current;
  if (i < 0 || i >= prog->progs.numstatements) return;
  const ProgsStatement* st = &prog->statements[i];
  static char line[2048];
  Text_Snprintf(line, sizeof(line), "s%i: ", i);
  if (prog->statement_linenums) {
    const VmFunction* f = PRVM_FunctionHolding(i);
    PRVM_Append(line, sizeof(line),
                Text_Format("%s:%i: ", f ? PRVM_GetString(f->file) : "", prog->statement_linenums[i]));
  }
  if (prvm_statementprofiling.integer) PRVM_Append(line, sizeof(line), Text_Format("%7.0f ", prog->statement_profile[i]));
  int op = st->op >= PRVM_NUM_OPCODES && prog->statement_rawops ? prog->statement_rawops[i] : st->op;
  if (op < PRVM_NUM_OPCODES) {
    const char* name = prvm_opnames[st->op];
    PRVM_Append(line, sizeof(line), name);
    PRVM_Append(line, sizeof(line), " ");
    size_t length = strlen(name);
    // A leading caret and digit count as no width, like a console colour code: such a name of
    // eight bytes counts as six and gets four more spaces, which keeps the operands lined up.
    if (name[0] == '^' && name[1] >= '0' && name[1] <= '9') length -= 2;
    for (size_t k = length; k < 10; k++) PRVM_Append(line, sizeof(line), " ");
  }
  switch (st->op) {
    case OP_IF: case OP_IFNOT:
      PRVM_Append(line, sizeof(line), PRVM_GlobalLabelValue(st->a));
      // Jumps are relative and signed 16-bit: a b of 65533 is -3, so a branch at statement 120
      // shows s117.
      PRVM_Append(line, sizeof(line), Text_Format(", s%i", i + static_cast<int16_t>(st->b)));
      break;
    case OP_GOTO:
      PRVM_Append(line, sizeof(line), Text_Format("s%i", i + static_cast<int16_t>(st->a)));
      break;
    case OP_STORE_F: case OP_STORE_V: case OP_STORE_S: case OP_STORE_ENT: case OP_STORE_FLD: case OP_STORE_FNC:
      PRVM_Append(line, sizeof(line), PRVM_GlobalLabelValue(st->a));
      PRVM_Append(line, sizeof(line), ", ");
      PRVM_Append(line, sizeof(line), PRVM_GlobalLabel(st->b));
      break;
    case OP_FIELD_F: case OP_FIELD_V: case OP_FIELD_S: case OP_FIELD_ENT: case OP_FIELD_FLD: case OP_FIELD_FNC:
    case OP_ADDRESS:
      if (st->a) PRVM_Append(line, sizeof(line), PRVM_GlobalLabelValue(st->a));
      if (st->b) {
        PRVM_Append(line, sizeof(line), ", ");
        PRVM_Append(line, sizeof(line), PRVM_GlobalLabel(st->b));
      }
      if (st->c) {
        PRVM_Append(line, sizeof(line), ", ");
        PRVM_Append(line, sizeof(line), PRVM_GlobalLabel(st->c));
      }
      break;
    default:
      if (st->a) PRVM_Append(line, sizeof(line), PRVM_GlobalLabelValue(st->a));
      if (st->b) {
        PRVM_Append(line, sizeof(line), ", ");
        // Both operands come from the same static buffer of PRVM_GlobalLabelValue, so the first
        // must be in the line before the second is fetched.
        PRVM_Append(line, sizeof(line), PRVM_GlobalLabelValue(st->b));
      }
      if (st->c) {
        PRVM_Append(line, sizeof(line), ", ");
        PRVM_Append(line, sizeof(line), PRVM_GlobalLabel(st->c));
      }
      break;
  }
  PRVM_Append(line, sizeof(line), "\n");
  Con_PrintText(line);
}

// Makes the running function visible to a walk from depth down to 1. Slot 0 is left out of those
// walks, as it holds what was current before the first call.
static void PRVM_StoreCurrentPosition() {
  VmInstance* prog = prvm_current;
  prog->stack[prog->depth].statement = prog->xstatement;
  prog->stack[prog->depth].function = prog->xfunction;
}

void PRVM_PrintStackTrace() {
  VmInstance* prog = prvm_current;
  PRVM_StoreCurrentPosition();
  for (int i = prog->depth; i > 0; i--) {
    const VmStackFrame* frame = &prog->stack[i];
    if (!frame->function)
      Con_PrintText("<NULL FUNCTION>\n");
    else
      Con_PrintFormat("%12s : %s : statement %i\n", PRVM_GetString(frame->function->file),
                      PRVM_GetString(frame->function->name), frame->statement - frame->function->first_statement);
  }
}

// Writes the trace on one line, innermost function first, and stops once the buffer is full.
// Statement numbers count from the function's own start, as in PRVM_PrintStackTrace.
void PRVM_DescribeStackPosition(char* buffer, size_t size) {
  if (!size) return;
  VmInstance* prog = prvm_current;
  if (!prog) {
    Text_Snprintf(buffer, size, "<NO PROG>");
    return;
  }
  Text_Snprintf(buffer, size, "(%s) ", PRVM_Name());
  PRVM_StoreCurrentPosition();
  for (int i = prog->depth; i > 0 && strlen(buffer) + 1 < size; i--) {
    const VmStackFrame* frame = &prog->stack[i];
    size_t used = strlen(buffer);
    if (!frame->function)
      Text_Snprintf(buffer + used, size - used, "<NULL> ");
    else
      Text_Snprintf(buffer + used, size - used, "%s:%s(%i) ", PRVM_GetString(frame->function->file),
                    PRVM_GetString(frame->function->name), frame->statement - frame->function->first_statement);
  }
}

void PRVM_ShowVMState() {
  VmInstance* prog = prvm_current;
  if (prog->statestring) Con_PrintFormat("Caller-provided information: %s\n", prog->statestring);
  if (prog->xfunction) {
    // Shows up to seven statements before the current one, in program order and not in the order
    // they ran. In a function starting at 100 and stopped at 103, the start of 96 is raised to 100
    // and four lines appear.
    int first = prog->xstatement - 7;
    if (first < prog->xfunction->first_statement) first = prog->xfunction->first_statement;
    for (int i = first; i <= prog->xstatement; i++) PRVM_ShowStatement(i);
  } else {
    Con_PrintText("null function executing??\n");
  }
  PRVM_PrintStackTrace();
}

uint32_t prvm_crash_reports[PRVM_PROG_MAX + 1];

// The report and the dump come first because they need the call depth and the current program,
// which are cleared at the end. No locals are put back into globals, and afterwards prvm_current
// is null, so PRVM_UnwindTo must not follow.
void PRVM_ReportCrash() {
  VmInstance* prog = prvm_current;
  if (!prog) return;
  PRVM_CrashReportsOf(prog)++;
  prog->funcoffsets.SV_Shutdown = 0;
  if (prog->depth > 0) {
    Con_PrintFormat("MorvoC crash report for %s:\n", PRVM_Name());
    PRVM_ShowVMState();
  }
  if (prvm_errordump.integer) {
    char name[256];
    Text_Snprintf(name, sizeof(name), "crash-%s.dmp", PRVM_Name());
    vm_asks_upper.save_game(name);
  }
  prog->depth = 0;
  prog->localstack_used = 0;
  PRVM_RestoreTempStrings(0);
  prvm_current = nullptr;
}

// Adding callcount gives a builtin, or a function with no counted statements, a key above zero
// once it has been called, so it still gets listed and cleared.
static double PRVM_ProfileKey(const VmFunction* f, bool withchildren) {
  return static_cast<double>(withchildren ? f->tprofile + f->tbprofile + f->callcount
                                          : f->profile + f->builtinsprofile + f->callcount);
}

// Sorts by picking the largest key on each pass; clearing the picked function's counters takes it
// out of the next pass and ends the loop. Passes go on beyond the limit, so functions that are not
// printed are cleared too.
void PRVM_ProfileReport(int limit, double minimum, bool withchildren) {
  VmInstance* prog = prvm_current;
  Con_PrintFormat("%s Profile:\n[CallCount] [Statement] [BuiltinCt] [StmtTotal] [BltnTotal] [self]\n", PRVM_Name());
  for (int picked = 0;; picked++) {
    VmFunction* best = nullptr;
    double max = 0;
    for (int i = 0; i < prog->progs.numfunctions; i++) {
      VmFunction* f = &prog->functions[i];
      double key = PRVM_ProfileKey(f, withchildren);
      if (key > max) {
        max = key;
        best = f;
      }
    }
    if (!best) break;
    if (picked < limit && max >= minimum) {
      if (best->first_statement < 0)
        Con_PrintFormat("%11.0f ----------------------- builtin ----------------------- %s\n",
                        static_cast<double>(best->callcount), PRVM_GetString(best->name));
      else
        Con_PrintFormat("%11.0f %11.0f %11.0f %11.0f %11.0f %6.2f%% %s\n", static_cast<double>(best->callcount),
                        static_cast<double>(best->profile), static_cast<double>(best->builtinsprofile),
                        static_cast<double>(best->tprofile), static_cast<double>(best->tbprofile),
                        static_cast<double>(best->profile + best->builtinsprofile) * 100.0 /
                            static_cast<double>(best->tprofile + best->tbprofile),
                        PRVM_GetString(best->name));
    }
    best->profile = best->builtinsprofile = best->tprofile = best->tbprofile = best->callcount = 0;
  }
}

// Uses the same pick-and-clear order on totaltime, then moves profiletime to now so that the next
// report measures from here.
void PRVM_CallProfileReport() {
  VmInstance* prog = prvm_current;
  Con_PrintFormat("%s Call Profile:\n", PRVM_Name());
  double sum = 0;
  for (;;) {
    VmFunction* best = nullptr;
    double max = 0;
    for (int i = 0; i < prog->progs.numfunctions; i++) {
      VmFunction* f = &prog->functions[i];
      if (f->totaltime > max) {
        max = f->totaltime;
        best = f;
      }
    }
    if (!best) break;
    Con_PrintFormat("%9.4f %s\n", best->totaltime, PRVM_GetString(best->name));
    sum += best->totaltime;
    best->totaltime = 0;
  }
  double now = Sys_DoubleTime();
  Con_PrintFormat("Total time since last profile reset: %9.4f\n", now - prog->profiletime);
  Con_PrintFormat("       - used by MC code of this VM: %9.4f\n", sum);
  prog->profiletime = now;
}

static void PRVM_ProfileCommand(bool withchildren, const char* usage) {
  PrvmCommandEntry entry(2, 3, usage);
  if (!entry.Entered()) return;
  // Without a count the limit is about a billion, in effect none. Text that is not a number reads
  // as 0, which prints just the heading but still clears the counters.
  int limit = Cmd_ArgCount() == 3 ? atoi(Cmd_ArgAt(2)) : 1 << 30;
  PRVM_ProfileReport(limit, 1, withchildren);
}

void PRVM_Profile_f() { PRVM_ProfileCommand(false, "prvm_profile <program name>\n"); }
void PRVM_ChildProfile_f() { PRVM_ProfileCommand(true, "prvm_childprofile <program name>\n"); }

void PRVM_CallProfile_f() {
  PrvmCommandEntry entry(2, 2, "prvm_callprofile <program name>\n");
  if (!entry.Entered()) return;
  PRVM_CallProfileReport();
}

void PRVM_PrintFunction_f() {
  PrvmCommandEntry entry(3, 3, "usage: prvm_printfunction <program name> <function name>\n");
  if (!entry.Entered()) return;
  VmInstance* prog = prvm_current;
  const char* name = Cmd_ArgAt(2);
  VmFunction* f = PRVM_ED_FunctionByName(name);
  if (!f) {
    Con_PrintFormat("%s progs: no function named %s\n", PRVM_Name(), name);
  } else if (f->first_statement < 0) {
    Con_PrintFormat("%s progs: function %s is builtin #%i\n", PRVM_Name(), name, -f->first_statement);
  } else {
    // Functions store no length, so the listing ends before the nearest higher start of another
    // function, or at the end of the program for the last one. With starts at 10, 40 and 90, the
    // function at 40 lists 40 to 89.
    int end = prog->progs.numstatements;
    for (int i = 0; i < prog->progs.numfunctions; i++) {
      int first = prog->functions[i].first_statement;
      if (first > f->first_statement && first < end) end = first;
    }
    Con_PrintFormat("%s progs: disassembly of function %s (statements %i-%i, locals %i-%i):\n", PRVM_Name(), name,
                    f->first_statement, end, f->parm_start, f->parm_start + f->locals - 1);
    for (int i = f->first_statement; i < end; i++) {
      PRVM_ShowStatement(i);
      // Cleared once shown, so the next listing counts executions from this one on.
      prog->statement_profile[i] = 0;
    }
  }
}
