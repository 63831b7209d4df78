// Entering instances from engine code: every entry puts back the instance
// it found current, on its own end or, when a frame abort jumps over it, in
// PRVM_AbandonEntries; and the debug build's check that a builtin runs with
// its own instance current.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include "vm/prvm_local.h"

namespace {

// The innermost open entry; each links to the one it began inside.
VmEntry* prvm_entry_top;

}  // namespace

VmEntry::VmEntry(VmInstance* prog) { Begin(prog); }

VmEntry::VmEntry(int n) {
  if (PRVM_ProgLoaded(n)) {
    Begin(&prvm_instances[n]);
    return;
  }
  PRVM_SelectProgByNumber(n);  // reports it and changes nothing
  Begin(prvm_current);
}

void VmEntry::Begin(VmInstance* prog) {
  previous_ = prvm_current;
  entered_ = prog;
  entered_id_ = prog ? prog->id : 0;
  depth_ = prog ? prog->depth : 0;
  tempsize_ = prvm_tempstrings.cursize;
  outer_ = prvm_entry_top;
  open_ = true;
  prvm_entry_top = this;
  prvm_current = prog;
}

void VmEntry::End() {
  if (!open_) return;
  open_ = false;
  // Scopes end innermost first; an early End out of that order still
  // leaves the chain whole.
  assert(prvm_entry_top == this);
  if (prvm_entry_top == this) {
    prvm_entry_top = outer_;
  } else {
    for (VmEntry* e = prvm_entry_top; e; e = e->outer_)
      if (e->outer_ == this) {
        e->outer_ = outer_;
        break;
      }
  }
  prvm_current = previous_;
}

void PRVM_AbandonEntries() {
  while (VmEntry* e = prvm_entry_top) {
    VmInstance* prog = e->entered_;
    if (prog && prog->loaded) {
      // A program loaded during the entry ran only inside it.
      const int32_t depth = prog->id == e->entered_id_ ? e->depth_ : 0;
      if (prog->depth > depth) {
        prvm_current = prog;
        PRVM_UnwindTo(depth);
      }
    }
    PRVM_RestoreTempStrings(e->tempsize_);
    e->open_ = false;
    prvm_entry_top = e->outer_;
    prvm_current = e->previous_;
  }
}

bool PRVM_EntryOpenFor(const VmInstance* prog) {
  for (const VmEntry* e = prvm_entry_top; e; e = e->outer_)
    if (e->entered_ == prog) return true;
  return false;
}

void PRVM_SwitchCurrent(VmInstance* prog) { prvm_current = prog; }

void PRVM_ForgetCurrent(const VmInstance* prog) {
  if (prvm_current == prog) prvm_current = nullptr;
}

#ifndef NDEBUG

namespace {

const char* InstanceName(const VmInstance* prog) {
  if (!prog) return "none";
  return prog->name ? prog->name : "unnamed";
}

[[noreturn]] void BuiltinMisuse(const char* when, const VmInstance* prog, int number) {
  fprintf(stderr, "builtin #%i of the %s program %s while the current instance is %s\n", number, InstanceName(prog),
          when, InstanceName(prvm_current));
  fflush(stderr);
  abort();
}

}  // namespace

VmBuiltinCall PRVM_CheckBuiltinEntry(const VmInstance* prog, int number) {
  if (prvm_current != prog) BuiltinMisuse("entered", prog, number);
  return {prog->id, PRVM_CrashReportsOf(prog)};
}

void PRVM_CheckBuiltinReturn(const VmInstance* prog, VmBuiltinCall call, int number) {
  if (prvm_current == prog) return;
  // A program its error hook switched off (the crash report ends its run)
  // or that was unloaded meanwhile is no one's to return to.
  const bool switched_off = !prog->loaded || prog->id != call.id || PRVM_CrashReportsOf(prog) != call.crashreports;
  if (!switched_off) BuiltinMisuse("returned", prog, number);
}

#endif
