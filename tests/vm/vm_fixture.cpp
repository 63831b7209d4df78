/*
 * Gives tests a running VM instance from source text. VmTest_LoadSource turns the text into
 * program bytes and stores them as the owner's file; VmTest_Load then fills the instance slot and
 * lets PRVM_LoadProgs read that file back. From there VmTest_Run and the console helpers work on
 * whatever prvm_current points at. The hooks and builtins installed during the load report back
 * through file-level counters and the error text, so these describe one instance at a time.
 * VmTest_Start has to run first, because loading goes through the file system it sets up.
 */
#include "vm/vm_fixture.h"

#include <sys/stat.h>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs.h"
#include "nfasm.h"

std::string vmtest_errors;
int vmtest_begingrow, vmtest_endgrow;
// VmTest_Load does not reset this counter, unlike the grow counters, so counts carry over from one
// load to the next.
int vmtest_builtincalls;
static bool vmtest_crash_on_error;

void VmTest_Start(const std::vector<std::string>& extraoptions) {
  static bool started = false;
  NfTest_StartCore();
  // Relative to the current directory and repeated on every call, so a test that has moved to a
  // new directory gets its own kv1 before the paths are rebuilt.
  if (system("mkdir -p kv1") != 0) abort();
  if (!started) {
    started = true;
    FS_RegisterCommands();
    FS_StartUp();
    PRVM_InitCommands();
  }
  std::vector<std::string> words = {"-nohome"};
  words.insert(words.end(), extraoptions.begin(), extraoptions.end());
  NfTest_SetArgs(words);
  Game_SelectMode();
  FS_InitPaths();
}

// The failed expectation does not stop the caller: it still gets whatever bytes were produced,
// possibly none.
std::vector<unsigned char> VmTest_Assemble(const std::string& source, int crc, std::vector<unsigned char>* lno,
                                           int lnoextrafields) {
  NfAsmOptions options;
  options.crc = crc;
  options.lno_extra_fields = lnoextrafields;
  std::vector<unsigned char> program;
  std::string error;
  bool ok = NfAsm_Assemble(source, "test.nfa", options, &program, lno, &error);
  EXPECT_TRUE(ok) << error;
  return program;
}

void VmTest_WriteGameFile(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::string path = "kv1/" + name;
  // The prefix guarantees a slash, so rfind always finds one; "maps/a.bin" gives the directory
  // "kv1/maps".
  std::string dir = path.substr(0, path.rfind('/'));
  std::string command = "mkdir -p '" + dir + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

void VmTest_WriteGameFile(const std::string& name, const std::string& text) {
  VmTest_WriteGameFile(name, std::vector<unsigned char>(text.begin(), text.end()));
}

static void VmTest_Error(const char* format, ...) {
  // Longer messages are cut to 16383 characters plus the terminator.
  char text[16384];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  vmtest_errors += text;
  vmtest_errors += "\n";
  Con_PrintFormat("VmTest_Error: %s\n", text);
  // Runs last, so the message is already recorded and printed when the crash report starts.
  if (vmtest_crash_on_error) PRVM_ReportCrash();
}

static void VmTest_BeginGrow() { vmtest_begingrow++; }
static void VmTest_EndGrow() { vmtest_endgrow++; }

static void VmTest_Print() {
  vmtest_builtincalls++;
  Con_PrintText(PRVM_G_STRING(OFS_PARM0));
}
// Enters ExecuteProgram again from inside a running builtin, which exercises nested execution.
static void VmTest_Callback() {
  vmtest_builtincalls++;
  prvm_current->ExecuteProgram(prvm_current->globals[OFS_PARM0].u, "callback function missing");
}
static void VmTest_Spawn() {
  vmtest_builtincalls++;
  VmEdict* e = PRVM_ED_Alloc();
  // The current instance is tested again after the allocation, and the result is written only if
  // there still is one. A null edict is returned as entity 0.
  if (prvm_current) prvm_current->globals[OFS_RETURN].i = e ? PRVM_NUM_FOR_EDICT(e) : 0;
}
static void VmTest_Remove() {
  vmtest_builtincalls++;
  PRVM_ED_Release(PRVM_EDICT_NUM(prvm_current->globals[OFS_PARM0].i));
}
static void VmTest_AddOne() {
  vmtest_builtincalls++;
  prvm_current->globals[OFS_RETURN].f = prvm_current->globals[OFS_PARM0].f + 1.0f;
}

static void VmTest_StrZone() {
  vmtest_builtincalls++;
  const char* text = PRVM_G_STRING(OFS_PARM0);
  char* block;
  // Counts the terminator, so "abc" takes 4 bytes and the copy below ends the string too.
  size_t size = strlen(text) + 1;
  prvm_current->globals[OFS_RETURN].i = PRVM_NewZoneString(size, &block);
  memcpy(block, text, size);
}

static const VmBuiltin* VmTest_Builtins() {
  // Static because the instance keeps the pointer after this returns. Slots not assigned below
  // stay null, and the size must match numbuiltins in VmTest_Load.
  static VmBuiltin table[400];
  table[1] = VmTest_Print;
  table[2] = VmTest_Callback;
  table[3] = VmTest_Spawn;
  table[4] = VmTest_Remove;
  table[5] = VmTest_AddOne;
  table[7] = VmTest_StrZone;
  table[10] = VM_raiseerror;
  table[11] = VM_objecterror;
  table[99] = VM_checkextension;
  table[339] = VM_consoleprint;
  return table;
}

bool VmTest_Load(const std::string& file, const VmTestSetup& setup) {
  // Cleared before the instance is touched, so messages raised during the load itself are kept for
  // the test.
  vmtest_errors.clear();
  vmtest_begingrow = vmtest_endgrow = 0;
  vmtest_crash_on_error = setup.crash_on_error;
  PRVM_InitProg(setup.instance);
  VmInstance* prog = prvm_current;
  static const char* const clientfunctions[] = {"CSMC_Init", "CSMC_InputEvent", "CSMC_UpdateView",
                                                "CSMC_ConsoleCommand"};
  static const char* const menufunctions[] = {"m_init", "m_keydown", "m_draw", "m_toggle", "m_shutdown"};
  const char* const* required = nullptr;
  int numrequired = 0;
  switch (setup.instance) {
    case PRVM_SERVERPROG:
      // The server's own settings, with the test's limits.
      VmTest_SetupServerInstance();
      // Must follow the owner's setup, which would otherwise overwrite the test's limits.
      prog->limit_edicts = setup.limit_edicts;
      prog->reserved_edicts = setup.reserved_edicts;
      break;
    case PRVM_CLIENTPROG:
      prog->name = "client";
      prog->progs_mempool = MEM_ALLOCPOOL(file.c_str(), 0, nullptr);
      prog->headercrc = 52195;
      prog->edictprivate_size = 928;
      prog->max_edicts = 512;
      prog->limit_edicts = 32768;
      prog->reserved_edicts = 0;
      prog->num_edicts = 1;
      prog->extensionstring = vm_sv_extensions;
      prog->ExecuteProgram = CLVM_ExecuteProgram;
      required = clientfunctions;
      numrequired = 4;
      break;
    default:
      prog->name = "menu";
      prog->progs_mempool = MEM_ALLOCPOOL("menu.dat", 0, nullptr);
      prog->headercrc = 10020;
      prog->edictprivate_size = 0;
      prog->max_edicts = 0;
      prog->limit_edicts = 32768;
      prog->reserved_edicts = 0;
      prog->num_edicts = 1;
      prog->extensionstring = vm_m_extensions;
      prog->ExecuteProgram = MVM_ExecuteProgram;
      required = menufunctions;
      numrequired = 5;
      break;
  }
  // A list in the setup replaces the owner's list entirely; norequired is applied afterwards and
  // wins over both. The server has no list of its own here, so its count stays 0.
  if (!setup.requiredfunctions.empty()) {
    required = setup.requiredfunctions.data();
    numrequired = static_cast<int>(setup.requiredfunctions.size());
  }
  if (setup.norequired) numrequired = 0;
  // Assigned after the switch so the test's table and hooks replace any that the server setup
  // installed.
  prog->builtins = VmTest_Builtins();
  prog->numbuiltins = 400;
  prog->BeginGrowEdicts = VmTest_BeginGrow;
  prog->EndGrowEdicts = VmTest_EndGrow;
  prog->Error = VmTest_Error;
  PRVM_LoadProgs(file.c_str(), numrequired, required, static_cast<int>(setup.enginefields.size()),
                 setup.enginefields.data(), 0, nullptr);
  if (!prog->loaded) return false;
  if (setup.instance == PRVM_SERVERPROG) prog->flags |= PRVM_FLAG_STATE_ALLOWED;
  // The offsets are known only once the program is loaded, and a negative one means the name is
  // absent. The client gets the flag only with all four present; the menu never gets it here.
  if (setup.instance == PRVM_CLIENTPROG && prog->fieldoffsets.nextthink >= 0 && prog->fieldoffsets.frame >= 0 &&
      prog->fieldoffsets.think >= 0 && prog->globaloffsets.self >= 0)
    prog->flags |= PRVM_FLAG_STATE_ALLOWED;
  return true;
}

bool VmTest_LoadSource(const std::string& source, const VmTestSetup& setup) {
  // Both tables are indexed by the instance number, so their order must follow server, client,
  // menu.
  static const int crcs[] = {VMTEST_SERVER_CRC, VMTEST_CLIENT_CRC, VMTEST_MENU_CRC};
  static const char* const names[] = {"progs.dat", "csprogs.dat", "menu.dat"};
  VmTest_WriteGameFile(names[setup.instance], VmTest_Assemble(source, crcs[setup.instance]));
  return VmTest_Load(names[setup.instance], setup);
}

void VmTest_Command(const std::string& line) {
  Cbuf_AddText((line + "\n").c_str());
  Cbuf_RunBuffer();
}

std::string VmTest_GlobalGet(const char* program, const char* global) {
  Cvar_Get("vmtest_result", "<missing>", 0, nullptr);
  // Cvar_Get leaves an existing variable's value alone, so this removes the result of an earlier
  // call.
  Cvar_Set("vmtest_result", "<missing>");
  VmTest_Command(std::string("prvm_globalget ") + program + " " + global + " vmtest_result");
  return Cvar_StringOf("vmtest_result");
}

uint32_t VmTest_GlobalBits(const char* program, const char* global) {
  std::string text = VmTest_GlobalGet(program, global);
  // Text that is not a number, such as "<missing>", parses as 0 and gives 0; "1" gives 0x3F800000.
  return VmTest_Bits(strtof(text.c_str(), nullptr));
}

void VmTest_Run(const char* function) {
  VmInstance* prog = prvm_current;
  ASSERT_NE(prog, nullptr);
  int number = PRVM_ED_FunctionNumber(function);
  // Function number 0 stands for a name that was not found.
  ASSERT_NE(number, 0) << function;
  prog->ExecuteProgram(static_cast<uint32_t>(number), function);
}
