// Test-only shim for the 32-bit PowerPC build run under qemu-ppc 7.2.
//
// glibc's double sin, cos, atan2 (and others) save the FPSCR with the
// POWER9 instruction mffscrni. Older processors run that encoding as a plain
// mffs, and glibc then sets the rounding mode itself, so it works on real
// hardware; qemu 7.2 raises SIGILL for it on every 32-bit CPU model. This
// handler does what the hardware does: FRT = FPSCR, then the next
// instruction. Any other illegal instruction still ends the program.
//
// Linked into every test program; on other targets it is empty.

#if defined(__powerpc__) && !defined(__powerpc64__) && defined(__linux__)
#include <asm/ptrace.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>

namespace {

void OnIllegalInstruction(int, siginfo_t*, void* context) {
  mcontext_t* mc = static_cast<ucontext_t*>(context)->uc_mcontext.uc_regs;
  unsigned long nip = mc->gregs[PT_NIP];
  uint32_t insn;
  std::memcpy(&insn, reinterpret_cast<const void*>(nip), sizeof(insn));
  // Primary opcode 63, extended opcode 583: the mffs family; the newer forms
  // have a non-zero field in bits 11 to 15.
  if ((insn & 0xFC0007FEu) == 0xFC00048Eu && ((insn >> 16) & 0x1F) != 0) {
    uint64_t fpscr;
    std::memcpy(&fpscr, &mc->fpregs.fpscr, sizeof(fpscr));
    uint64_t value = 0xFFF8000000000000ull | (fpscr & 0xFFFFFFFFull);
    std::memcpy(&mc->fpregs.fpregs[(insn >> 21) & 0x1F], &value, sizeof(value));
    mc->gregs[PT_NIP] = nip + 4;
    return;
  }
  signal(SIGILL, SIG_DFL);  // not ours: fault again, as without the shim
}

bool Install() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnIllegalInstruction;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGILL, &action, nullptr) == 0;
}

const bool installed = Install();

}  // namespace
#endif
