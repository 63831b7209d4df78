// What the client program tests share: assembling a program, announcing it
// as a server does, loading it, and running an engine step that may abort.
#pragma once
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "csprogs/csprogs.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "nfasm.h"

// Runs `step` with the abort point armed; the console text it printed.
inline std::string CsTest_Run(void (*step)()) {
  ConsoleCapture capture;
  if (setjmp(host_abortpoint) == 0) {
    host_abortpoint_live = true;
    step();
  }
  host_abortpoint_live = false;
  return capture.Text();
}

// The client program `source` assembles to; an assembly error fails the test.
inline std::string CsTest_Assemble(const std::string& source) {
  NfAsmOptions options;
  options.client = true;
  std::vector<unsigned char> program;
  std::string error;
  EXPECT_TRUE(NfAsm_Assemble(source, "csprogs.nfa", options, &program, nullptr, &error)) << error;
  return std::string(program.begin(), program.end());
}

inline int CsTest_Crc(const std::string& data) {
  return Crc16_Block(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// What the server announces before the level's world is set up.
inline void CsTest_Announce(const char* name, int size, int crc) {
  Cvar_SetQuick(&csmc_progname, name);
  CL_VM_OfferStuffText(("csmc_progsize " + std::to_string(size) + "\n").c_str(), CmdSource_Server);
  CL_VM_OfferStuffText(("csmc_progcrc " + std::to_string(crc) + "\n").c_str(), CmdSource_Server);
}

// A global word of the loaded client program by name (word 0 when missing,
// which fails the test).
inline VmWord* CsTest_Global(const char* name) {
  VmInstance* prog = &prvm_instances[PRVM_CLIENTPROG];
  int ofs;
  {
    VmEntry entry(prog);
    ofs = PRVM_ED_GlobalOffset(name);
  }
  EXPECT_GE(ofs, 0) << name;
  return prog->globals + (ofs < 0 ? 0 : ofs);
}

// Writes `program` as kv1/`name` of the game, announces and loads it.
inline void CsTest_LoadProgram(const ScratchDir& dir, const std::string& program, const char* name = "csprogs.dat") {
  dir.WriteFile(std::string("kv1/") + name, program);
  CsTest_Announce(name, static_cast<int>(program.size()), CsTest_Crc(program));
  const std::string out = CsTest_Run([] { CL_VM_Init(); });
  ASSERT_TRUE(CL_VM_Loaded()) << out;
}
