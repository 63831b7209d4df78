// The byte-code interpreter: runs one function of the current instance to
// completion. Two loops execute the same opcodes: the plain one does nothing
// per statement beyond the dispatch; the slower one also traces and counts
// statements. Statement operands and branch targets were checked when the
// program loaded; entity numbers, field offsets, pointers, function and
// builtin numbers and opcodes are checked here.
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "vm/prvm_local.h"

const char* const prvm_opnames[PRVM_NUM_OPCODES] = {
#define PRVM_OPCODE_LISTING(name, listing, handler) listing,
    PRVM_OPCODE_ROWS(PRVM_OPCODE_LISTING)
#undef PRVM_OPCODE_LISTING
};

namespace {

// State of one run of the interpreter.
struct RunState {
  VmInstance* prog;
  int32_t statement;   // index of the statement executed last
  // The current function's statements not yet in its profile number
  // credit + statement + 1.
  int64_t credit;
  int32_t exitdepth;
  uint32_t jumpsleft;  // taken jumps before the runaway check
  bool abandoned;
};

enum LoopResult { LOOP_END, LOOP_RECHOOSE };

inline bool Truth(VmWord w) { return (w.u & 0x7fffffffu) != 0; }

inline int CompareBytes(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x && *x == *y) x++, y++;
  return static_cast<int>(*x) - static_cast<int>(*y);
}

// A function's locals to and from the locals stack: usually a few words,
// copied in place rather than through a library call. The loader refused
// negative counts.
inline void CopyWords(void* __restrict to, const void* __restrict from, int32_t n) {
  int32_t* d = static_cast<int32_t*>(to);
  const int32_t* s = static_cast<const int32_t*>(from);
  if (static_cast<uint32_t>(n) > 8) {
    memcpy(d, s, static_cast<size_t>(n) * sizeof(*d));
    return;
  }
  switch (n) {
    case 8:
      d[7] = s[7];
      [[fallthrough]];
    case 7:
      d[6] = s[6];
      [[fallthrough]];
    case 6:
      d[5] = s[5];
      [[fallthrough]];
    case 5:
      d[4] = s[4];
      [[fallthrough]];
    case 4:
      d[3] = s[3];
      [[fallthrough]];
    case 3:
      d[2] = s[2];
      [[fallthrough]];
    case 2:
      d[1] = s[1];
      [[fallthrough]];
    case 1:
      d[0] = s[0];
      [[fallthrough]];
    default:
      break;
  }
}

void WorldWriteWarning(VmInstance* prog, int32_t pointer) {
  ProgsDef* def = PRVM_ED_FieldAtOffset(pointer);
  Con_DevPrintFormat("WARNING: assignment to world.%s (field %i) in %s\n",
                     def ? PRVM_GetString(def->name) : "(unnamed)", pointer, PRVM_Name());
  (void)prog;
}

void DoState(VmInstance* prog, VmWord a, VmWord b) {
  int self = prog->globaloffsets.self;
  if (!PRVM_GlobalOk(self)) return;
  VmEdict* ed = PRVM_EDICT_NUM(prog->globals[self].i);
  if (prvm_current != prog) return;
  int time = prog->globaloffsets.time;
  double now = PRVM_GlobalOk(time) ? prog->globals[time].f : 0.0;
  if (PRVM_FieldOk(prog->fieldoffsets.nextthink)) ed->fields[prog->fieldoffsets.nextthink].f = static_cast<float>(now + 0.1);
  if (PRVM_FieldOk(prog->fieldoffsets.frame)) ed->fields[prog->fieldoffsets.frame] = a;
  if (PRVM_FieldOk(prog->fieldoffsets.think)) ed->fields[prog->fieldoffsets.think] = b;
}

// One loop; Slow selects the tracing and statement-counting variant.
template <bool Slow>
LoopResult RunLoop(RunState* rs) {
  VmInstance* const prog = rs->prog;
  VmWord* const g = prog->globals;
  const int32_t exitdepth = rs->exitdepth;
  const int32_t tracechosen = prog->trace;
  const char* const name = PRVM_Name();
  const ProgsStatement* st = prog->statements + rs->statement;
  // The current function's statements not yet in its profile number
  // (st - base) / 8; a jump moves base with st, so that its run stays
  // counted.
  uintptr_t base = reinterpret_cast<uintptr_t>(prog->statements) - static_cast<uintptr_t>(rs->credit + 1) * sizeof(*st);
  uint32_t jumpsleft = rs->jumpsleft;
  // Only engine code (builtins, error hooks) can change what chose the loop;
  // a return looks again after it ran.
  bool recheck = false;

  // One entry per opcode row, then the one for an opcode the loader refused.
  static const void* const dispatch[PRVM_NUM_OPCODES + 1] = {
#define PRVM_OPCODE_HANDLER(name, listing, handler) &&handler,
      PRVM_OPCODE_ROWS(PRVM_OPCODE_HANDLER)
#undef PRVM_OPCODE_HANDLER
      &&op_bad,
  };

#define A g[st->a]
#define B g[st->b]
#define C g[st->c]
#define INDEX() static_cast<int32_t>(st - prog->statements)
#define EXIT(result)                                                                                 \
  do {                                                                                               \
    rs->statement = INDEX();                                                                         \
    rs->credit = static_cast<int64_t>(reinterpret_cast<uintptr_t>(prog->statements) - base) / 8 - 1; \
    rs->jumpsleft = jumpsleft;                                                                       \
    return result;                                                                                   \
  } while (0)
// Nothing counted yet up to this statement.
#define MARK() (base = reinterpret_cast<uintptr_t>(st))
// The current function's statements up to this one go into its profile
// before anything can read it (a call, a return, an error).
#define ACCOUNT()                                                                                             \
  do {                                                                                                        \
    prog->xfunction->profile += static_cast<int64_t>((reinterpret_cast<uintptr_t>(st) - base) / sizeof(*st)); \
    MARK();                                                                                                   \
  } while (0)
// Reports through the error hook with the failing statement recorded, then
// abandons the run.
#define FAIL(...)               \
  do {                          \
    ACCOUNT();                  \
    prog->xstatement = INDEX(); \
    prog->Error(__VA_ARGS__);   \
    rs->abandoned = true;       \
    EXIT(LOOP_END);             \
  } while (0)
#define NEXT()                                        \
  do {                                                \
    ++st;                                             \
    if constexpr (Slow) {                             \
      if (prog->trace != tracechosen) {               \
        --st;                                         \
        EXIT(LOOP_RECHOOSE);                          \
      }                                               \
      if (prog->trace) prvm_trace_statement(INDEX()); \
      prog->statement_profile[INDEX()] += 1;          \
    }                                                 \
    goto* dispatch[st->op];                           \
  } while (0)
#define JUMP(offset)                                                                    \
  do {                                                                                  \
    intptr_t by = static_cast<int16_t>(offset);                                         \
    base += static_cast<uintptr_t>(by - 1) * sizeof(*st);                               \
    st += by - 1;                                                                       \
    if (--jumpsleft == 0 && prvm_runawaycheck) [[unlikely]] {                           \
      prog->xstatement = INDEX();                                                       \
      ACCOUNT();                                                                        \
      PRVM_ProfileReport(1 << 30, 1000000, false);                                      \
      prog->Error(                                                                      \
          "%s runaway loop counter hit limit of %d jumps\ntip: read above for list of " \
          "most-executed functions",                                                    \
          name, PRVM_RUNAWAY_LIMIT);                                                    \
      rs->abandoned = true;                                                             \
      EXIT(LOOP_END);                                                                   \
    }                                                                                   \
    NEXT();                                                                             \
  } while (0)

  // st is the statement before the next one to execute.
  NEXT();

op_mul_f: C.f = A.f * B.f; NEXT();
op_mul_v: C.f = g[st->a].f * g[st->b].f + g[st->a + 1].f * g[st->b + 1].f + g[st->a + 2].f * g[st->b + 2].f; NEXT();
op_mul_fv: {
  float f = A.f, x = g[st->b].f, y = g[st->b + 1].f, z = g[st->b + 2].f;
  g[st->c].f = f * x; g[st->c + 1].f = f * y; g[st->c + 2].f = f * z;
  NEXT();
}
op_mul_vf: {
  float f = B.f, x = g[st->a].f, y = g[st->a + 1].f, z = g[st->a + 2].f;
  g[st->c].f = x * f; g[st->c + 1].f = y * f; g[st->c + 2].f = z * f;
  NEXT();
}
op_div:
  if (B.f == 0.0f) {
    // A warning may print the VM state: let it show this statement.
    prog->xstatement = INDEX();
    if (developer.integer) VM_ReportWarning("Attempted division by zero in %s\n", name);
    C.f = 0.0f;
  } else {
    C.f = A.f / B.f;
  }
  NEXT();
op_add_f: C.f = A.f + B.f; NEXT();
op_add_v: {
  float x = g[st->a].f + g[st->b].f, y = g[st->a + 1].f + g[st->b + 1].f, z = g[st->a + 2].f + g[st->b + 2].f;
  g[st->c].f = x; g[st->c + 1].f = y; g[st->c + 2].f = z;
  NEXT();
}
op_sub_f: C.f = A.f - B.f; NEXT();
op_sub_v: {
  float x = g[st->a].f - g[st->b].f, y = g[st->a + 1].f - g[st->b + 1].f, z = g[st->a + 2].f - g[st->b + 2].f;
  g[st->c].f = x; g[st->c + 1].f = y; g[st->c + 2].f = z;
  NEXT();
}
op_eq_f: C.f = A.f == B.f; NEXT();
op_eq_v:
  C.f = g[st->a].f == g[st->b].f && g[st->a + 1].f == g[st->b + 1].f && g[st->a + 2].f == g[st->b + 2].f;
  NEXT();
// String handles may be invalid: their warning may print the VM state.
op_eq_s: prog->xstatement = INDEX(); C.f = !CompareBytes(PRVM_GetString(A.i), PRVM_GetString(B.i)); NEXT();
op_eq_e: C.f = A.i == B.i; NEXT();
op_ne_f: C.f = !(A.f == B.f); NEXT();
op_ne_v:
  C.f = !(g[st->a].f == g[st->b].f) || !(g[st->a + 1].f == g[st->b + 1].f) || !(g[st->a + 2].f == g[st->b + 2].f);
  NEXT();
op_ne_s: prog->xstatement = INDEX(); C.f = static_cast<float>(CompareBytes(PRVM_GetString(A.i), PRVM_GetString(B.i))); NEXT();
op_ne_e: C.f = A.i != B.i; NEXT();
op_le: C.f = !(A.f > B.f); NEXT();
op_ge: C.f = !(A.f < B.f); NEXT();
op_lt: C.f = A.f < B.f; NEXT();
op_gt: C.f = A.f > B.f; NEXT();
op_not_f: C.f = !Truth(A); NEXT();
op_not_v: C.f = g[st->a].f == 0.0f && g[st->a + 1].f == 0.0f && g[st->a + 2].f == 0.0f; NEXT();
op_not_s: prog->xstatement = INDEX(); C.f = !A.i || !*PRVM_GetString(A.i); NEXT();
op_not_e: C.f = !A.i; NEXT();
op_and: C.f = Truth(A) && Truth(B); NEXT();
op_or: C.f = Truth(A) || Truth(B); NEXT();
op_bitand: C.f = static_cast<float>(PRVM_TruncToInt(A.f) & PRVM_TruncToInt(B.f)); NEXT();
op_bitor: C.f = static_cast<float>(PRVM_TruncToInt(A.f) | PRVM_TruncToInt(B.f)); NEXT();

op_field: {
  uint32_t e = A.u, f = B.u;
  if (e >= static_cast<uint32_t>(prog->max_edicts)) FAIL("%s Progs attempted to read an out of bounds edict number", name);
  if (f >= static_cast<uint32_t>(prog->entityfields))
    FAIL("%s attempted to read an invalid field in an edict (%i)", name, B.i);
  C = prog->edictsfields[static_cast<size_t>(e) * prog->entityfields + f];
  NEXT();
}
op_field_v: {
  uint32_t e = A.u, f = B.u;
  if (e >= static_cast<uint32_t>(prog->max_edicts)) FAIL("%s Progs attempted to read an out of bounds edict number", name);
  if (static_cast<uint64_t>(f) + 2 >= static_cast<uint64_t>(prog->entityfields))
    FAIL("%s attempted to read an invalid field in an edict (%i)", name, B.i);
  const VmWord* v = prog->edictsfields + static_cast<size_t>(e) * prog->entityfields + f;
  VmWord x = v[0], y = v[1], z = v[2];
  g[st->c] = x; g[st->c + 1] = y; g[st->c + 2] = z;
  NEXT();
}
op_address: {
  uint32_t e = A.u, f = B.u;
  if (e >= static_cast<uint32_t>(prog->max_edicts))
    FAIL("%s Progs attempted to address an out of bounds edict number", name);
  if (f >= static_cast<uint32_t>(prog->entityfields))
    FAIL("%s attempted to address an invalid field (%i) in an edict", name, B.i);
  C.i = static_cast<int32_t>(e * static_cast<uint32_t>(prog->entityfields) + f);
  NEXT();
}
op_store: B = A; NEXT();
op_store_v: {
  VmWord x = g[st->a], y = g[st->a + 1], z = g[st->a + 2];
  g[st->b] = x; g[st->b + 1] = y; g[st->b + 2] = z;
  NEXT();
}
op_storep: {
  uint32_t p = B.u;
  if (p >= static_cast<uint32_t>(prog->entityfieldsarea))
    FAIL("%s attempted to write to an out of bounds edict (%i)", name, B.i);
  if (p < static_cast<uint32_t>(prog->entityfields) && !prog->allowworldwrites) WorldWriteWarning(prog, B.i);
  prog->edictsfields[p] = A;
  NEXT();
}
op_storep_v: {
  uint32_t p = B.u;
  if (static_cast<uint64_t>(p) + 2 >= static_cast<uint64_t>(static_cast<uint32_t>(prog->entityfieldsarea)))
    FAIL("%s attempted to write to an out of bounds edict (%i)", name, B.i);
  if (p < static_cast<uint32_t>(prog->entityfields) && !prog->allowworldwrites) WorldWriteWarning(prog, B.i);
  VmWord x = g[st->a], y = g[st->a + 1], z = g[st->a + 2];
  VmWord* v = prog->edictsfields + p;
  v[0] = x; v[1] = y; v[2] = z;
  NEXT();
}

op_if:
  if (Truth(A)) JUMP(st->b);
  NEXT();
op_ifnot:
  if (!Truth(A)) JUMP(st->b);
  NEXT();
op_goto:
  JUMP(st->a);

op_call: {
  ACCOUNT();
  const int32_t at = INDEX();
  prog->xstatement = at;
  prog->argc = st->op - OP_CALL0;
  uint32_t number = A.u;
  if (!number || number >= static_cast<uint32_t>(prog->progs.numfunctions)) [[unlikely]] {
    if (!number) {
      prog->Error("NULL function in %s", name);
      if (prvm_current != prog) {
        rs->abandoned = true;
        EXIT(LOOP_END);
      }
      number = A.u;
    }
    if (!number || number >= static_cast<uint32_t>(prog->progs.numfunctions)) {
      prog->Error("%s CALL outside the program", name);
      rs->abandoned = true;
      EXIT(LOOP_END);
    }
  }
  VmFunction* f = &prog->functions[number];
  f->callcount += 1;
  if (f->first_statement < 0) {
    int32_t builtin = -f->first_statement;
    prog->xfunction->builtinsprofile += 1;
    if (builtin < prog->numbuiltins && prog->builtins[builtin]) [[likely]]
      PRVM_CallBuiltin(prog, builtin);
    else
      prog->Error("No such builtin #%i in %s; most likely cause: outdated engine build. Try updating!", builtin, name);
    if (prvm_current != prog) {
      rs->abandoned = true;
      EXIT(LOOP_END);
    }
    recheck = true;
    NEXT();
  }
  // Entering f: what PRVM_Enter does, which reports the overflows.
  const int32_t depth = prog->depth, used = prog->localstack_used, locals = f->locals;
  if (depth >= PRVM_MAX_STACK_DEPTH - 1 || used + locals > PRVM_LOCALSTACK_SIZE) [[unlikely]] {
    int32_t entry;
    if (!PRVM_Enter(prog, f, &entry)) {
      rs->abandoned = true;
      EXIT(LOOP_END);
    }
    st = prog->statements + entry;
    MARK();
    NEXT();
  }
  VmStackFrame* frame = &prog->stack[depth];
  prog->depth = depth + 1;
  frame->statement = at;
  frame->function = prog->xfunction;
  frame->profile_acc = -f->profile;
  frame->builtinsprofile_acc = -f->builtinsprofile;
  CopyWords(prog->localstack + used, g + f->parm_start, locals);
  prog->localstack_used = used + locals;
  PRVM_CopyParameters(g, f);
  f->profile_active++;
  prog->xfunction = f;
  st = prog->statements + f->first_statement - 1;
  MARK();
  NEXT();
}

op_done: {
  ACCOUNT();
  VmFunction* const f = prog->xfunction;
  prog->xstatement = INDEX();
  // One word after another: DONE of word 0 fills the whole return slot.
  g[OFS_RETURN] = g[st->a];
  g[OFS_RETURN + 1] = g[st->a + 1];
  g[OFS_RETURN + 2] = g[st->a + 2];
  // Leaving f: what PRVM_Leave does, which reports the underflows.
  const int32_t depth = prog->depth - 1, used = prog->localstack_used - f->locals;
  if ((depth | used) < 0) [[unlikely]] {
    int32_t back;
    (void)PRVM_Leave(prog, &back);  // fails and says which stack ran under
    rs->abandoned = true;
    EXIT(LOOP_END);
  }
  prog->localstack_used = used;
  CopyWords(g + f->parm_start, prog->localstack + used, f->locals);
  prog->depth = depth;
  f->profile_active--;
  VmStackFrame* frame = &prog->stack[depth];
  prog->xfunction = frame->function;
  // What f and its callees did during this invocation; the popped frame
  // needs no copy of it.
  const int64_t statements_done = frame->profile_acc + f->profile;
  const int64_t builtins_done = frame->builtinsprofile_acc + f->builtinsprofile;
  if (depth > 0) {
    frame[-1].profile_acc += statements_done;
    frame[-1].builtinsprofile_acc += builtins_done;
  }
  if (!f->profile_active) {
    f->tprofile += statements_done;
    f->tbprofile += builtins_done;
  }
  if (depth <= exitdepth) EXIT(LOOP_END);
  st = prog->statements + frame->statement;
  MARK();
  if (recheck) [[unlikely]] {
    recheck = false;
    bool slow = prvm_statementprofiling.integer || prog->trace;
    if (slow != Slow || (Slow && prog->trace != tracechosen)) EXIT(LOOP_RECHOOSE);
  }
  NEXT();
}

op_state:
  ACCOUNT();
  recheck = true;
  if (!(prog->flags & PRVM_FLAG_STATE_ALLOWED)) {
    prog->xstatement = INDEX();
    prog->Error("OP_STATE not supported by %s", name);
    if (prvm_current != prog) {
      rs->abandoned = true;
      EXIT(LOOP_END);
    }
    NEXT();
  }
  DoState(prog, A, B);
  if (prvm_current != prog) {
    rs->abandoned = true;
    EXIT(LOOP_END);
  }
  NEXT();

op_bad:
  // The loader stored every opcode of 66 and above as 66.
  FAIL("Bad opcode %i in %s", prog->statement_rawops ? prog->statement_rawops[INDEX()] : st->op, name);

#undef EXIT
#undef INDEX
#undef MARK
#undef A
#undef B
#undef C
#undef ACCOUNT
#undef FAIL
#undef NEXT
#undef JUMP
}

void ExecuteProgram(uint32_t number, const char* errormessage, const char* entrymessage, const char* tempmessage) {
  VmInstance* prog = prvm_current;
  if (!prog) return;
  double starttime = Sys_DoubleTime();
  if (!number || number >= static_cast<uint32_t>(prog->progs.numfunctions)) {
    int self = prog->globaloffsets.self;
    if (PRVM_GlobalOk(self) && prog->globals[self].i) PRVM_ED_PrintEdict(PRVM_EDICT_NUM(prog->globals[self].i), nullptr);
    if (prvm_current == prog) prog->Error(entrymessage, errormessage);
    return;
  }
  prog->trace = prvm_tracemc.integer;
  int32_t tempsize = prvm_tempstrings.cursize;
  int32_t exitdepth = prog->depth;
  VmFunction* entry = &prog->functions[number];

  if (entry->first_statement < 0) {
    // A builtin started directly (a think field naming one, say) runs like a
    // call without arguments; it has no statements to enter.
    int32_t builtin = -entry->first_statement;
    entry->callcount += 1;
    prog->argc = 0;
    if (builtin < prog->numbuiltins && prog->builtins[builtin])
      PRVM_CallBuiltin(prog, builtin);
    else
      prog->Error("No such builtin #%i in %s; most likely cause: outdated engine build. Try updating!", builtin,
                  PRVM_Name());
  } else {
    RunState rs = {prog, 0, 0, exitdepth, PRVM_RUNAWAY_LIMIT, false};
    if (PRVM_EnterFunction(entry, &rs.statement)) {
      entry->callcount += 1;
      rs.credit = -static_cast<int64_t>(rs.statement) - 1;
      for (;;) {
        bool slow = prvm_statementprofiling.integer || prog->trace;
        LoopResult result = slow ? RunLoop<true>(&rs) : RunLoop<false>(&rs);
        if (result == LOOP_END) break;
      }
    }
  }

  if (prvm_current == prog) {
    // An abandoned run leaves nothing behind: the callers' locals come back
    // and the next run (or the caller of a nested one) starts from a sound
    // stack.
    if (prog->depth > exitdepth) PRVM_UnwindTo(exitdepth);
    if (developer_insane.integer && prvm_tempstrings.cursize > tempsize)
      Con_DevPrintFormat(tempmessage, PRVM_GetString(entry->name), prvm_tempstrings.cursize - tempsize);
    entry->totaltime += Sys_DoubleTime() - starttime;
  }
  PRVM_RestoreTempStrings(tempsize);
  vm_asks_upper.program_ran();
}

}  // namespace

void SVVM_ExecuteProgram(uint32_t function, const char* errormessage) {
  ExecuteProgram(function, errormessage, "SVVM_ExecuteProgram: %s",
                 "SVVM_ExecuteProgram: %s used %i bytes of tempstrings\n");
}

void CLVM_ExecuteProgram(uint32_t function, const char* errormessage) {
  ExecuteProgram(function, errormessage, "CLVM_ExecuteProgram: %s",
                 "CLVM_ExecuteProgram: %s used %i bytes of tempstrings\n");
}

void MVM_ExecuteProgram(uint32_t function, const char* errormessage) {
  ExecuteProgram(function, errormessage, "MVM_ExecuteProgram: %s",
                 "MVM_ExecuteProgram: %s used %i bytes of tempstrings\n");
}
