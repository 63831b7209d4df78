// A small owner of VM instances for the tests: it fills an instance the way
// the server, client-program and menu owners do (name, pool, accepted CRCs,
// edict settings, builtin table, operations), assembles programs with nfasm
// into the scratch game directory, and records what reaches the instance's
// error operation.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "support/engine_harness.h"
#include "vm/vm.h"

// Starts the engine core, the file system on the current directory
// ("-nohome", game directory "kv1") and the VM commands; once per process
// for the core, the search path is rebuilt on every call.
void VmTest_Start(const std::vector<std::string>& extraoptions = {});

// Assembles source (nfasm text); fails the test on an assembler error.
std::vector<unsigned char> VmTest_Assemble(const std::string& source, int crc, std::vector<unsigned char>* lno = nullptr,
                                           int lnoextrafields = 0);

// Writes bytes as kv1/<name> in the current (scratch) directory.
void VmTest_WriteGameFile(const std::string& name, const std::vector<unsigned char>& bytes);
void VmTest_WriteGameFile(const std::string& name, const std::string& text);

// The accepted header CRCs of the owners.
enum : int { VMTEST_SERVER_CRC = 5927, VMTEST_CLIENT_CRC = 52195, VMTEST_MENU_CRC = 10020 };

struct VmTestSetup {
  int instance = PRVM_SERVERPROG;
  int limit_edicts = 32768;            // server: by protocol
  int reserved_edicts = 1;             // server: client slots
  bool crash_on_error = false;         // error hook runs the crash report (client/menu style)
  std::vector<VmEngineField> enginefields;  // appended fields (server: its table)
  std::vector<const char*> requiredfunctions;  // empty: the owner's own list
  bool norequired = false;            // load without the owner's required functions
};

// Empty bodies of the functions the client program and the menu must have.
inline const char* const vmtest_client_functions = R"(
function CSMC_Init()
  done
end
function CSMC_InputEvent()
  done
end
function CSMC_UpdateView()
  done
end
function CSMC_ConsoleCommand()
  done
end
)";
inline const char* const vmtest_menu_functions = R"(
function m_init()
  done
end
function m_keydown()
  done
end
function m_draw()
  done
end
function m_toggle()
  done
end
function m_shutdown()
  done
end
)";

// A function `head` (a header line such as "function f(string s)") that
// makes temporary strings without end: it starts from the text `first`
// (a string operand) and appends "x" with strcat (builtin 115) `calls`
// times (a float operand), keeping each result.
inline std::string VmTest_StrcatLoopSource(const std::string& head, const std::string& first,
                                           const std::string& calls) {
  return "builtin strcat 115 (string a, string b)\nglobal float loop_n\nglobal float loop_more\n"
         "global string loop_text\n" +
         head + "\n  store_s " + first + ", loop_text\n  store_f 0, loop_n\nnext:\n  store_s loop_text, PARM0\n"
         "  store_s \"x\", PARM1\n  call2 strcat\n  store_s RETURN, loop_text\n  add_f loop_n, 1, loop_n\n"
         "  lt loop_n, " + calls + ", loop_more\n  if loop_more, next\n  done\nend\n";
}

// Sets the current instance up as the server's owner does: with the
// server's own settings (vm_fixture_server.cpp), or, where the machine is
// tested on its own, with those of them the machine reads
// (vm_fixture_ground.cpp).
void VmTest_SetupServerInstance();

// Initialises the instance like its owner and loads kv1/<file>. Returns
// whether the slot is loaded; leaves the instance current.
bool VmTest_Load(const std::string& file, const VmTestSetup& setup = {});
// Assembles, writes and loads in one go.
bool VmTest_LoadSource(const std::string& source, const VmTestSetup& setup = {});

// Every message the error operation received, each followed by "\n".
extern std::string vmtest_errors;
// Counts of the grow operations since the last load.
extern int vmtest_begingrow, vmtest_endgrow;

// Runs a console command line now.
void VmTest_Command(const std::string& line);
// prvm_globalget into a variable, returned as text ("<missing>" when absent).
std::string VmTest_GlobalGet(const char* program, const char* global);
// The float of a global's save text, bit for bit.
uint32_t VmTest_GlobalBits(const char* program, const char* global);
inline uint32_t VmTest_Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Runs the named function of the current instance through ExecuteProgram.
void VmTest_Run(const char* function);

// Builtins of the test table (numbers are the program's builtin numbers):
//  1 print(string)           console print of the text
//  2 callback(function)      runs the function through ExecuteProgram
//  3 spawn() -> entity       PRVM_ED_Alloc
//  4 remove(entity)          PRVM_ED_Release
//  5 addone(float) -> float  argument + 1
//  7 strzone(string) -> string  a zone-string copy
// 10 raiseerror, 11 objecterror, 99 checkextension, 339 consoleprint
// Builtin 6 is left empty.
extern int vmtest_builtincalls;
