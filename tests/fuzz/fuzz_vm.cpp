// The VM owner of the fuzz targets (see fuzz_vm.h).
#include "fuzz_vm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fuzz_support.h"
#include "fs/fs.h"
#include "server/sv_progs.h"
#include "vm/vm_builtins.h"
#include "vm/vm_strings.h"

// Runs program functions under a shared statement budget, so that an endless loop in a fuzzed
// program ends quickly. FuzzVm_Start installs the statement hook and the memory file once, and
// FuzzVm_Load then fills an instance and loads it. While a run is open, the hook counts statements
// down and, at zero, overwrites the loaded program in place, noting each original; closing the
// outermost run writes them back. The run state is global and the write-back goes through
// prvm_current, so the same instance must stay current from begin to end.
enum : int { STATEMENT_BUDGET = 20000 };

int fuzzvm_errors;

// Open FuzzVm_BeginRun calls; at 0 the hook neither counts nor changes anything.
static int run_depth;
static int statements_left;
struct Replaced {
  int statement;
  ProgsStatement original;
};
// Holds a statement at most once per run, since one already turned into a plain DONE is not
// recorded again.
static std::vector<Replaced> replaced;

static void FuzzVm_CountStatement(int statement) {
  // With a budget of 20000, the first 19999 calls return here; the 20000th brings the counter to 0
  // and goes on to replace its statement, as does every later one.
  if (!run_depth || --statements_left > 0) return;
  ProgsStatement* st = &prvm_current->statements[statement];
  // Recording a DONE written here earlier would save the replacement as if it were the original.
  if (st->op == OP_DONE && st->a == 0) return;
  replaced.push_back({statement, *st});
  *st = ProgsStatement{OP_DONE, 0, 0, 0};
}

void FuzzVm_BeginRun() {
  // Only the outermost call refills the budget, so a nested FuzzVm_Run spends what is left of it.
  if (!run_depth++) statements_left = STATEMENT_BUDGET;
}

void FuzzVm_EndRun() {
  if (--run_depth) return;
  // Must happen before FuzzVm_Unload, which clears prvm_current.
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) prvm_current->statements[it->statement] = it->original;
  replaced.clear();
}

void FuzzVm_Run(int function) {
  FuzzVm_BeginRun();
  prvm_current->ExecuteProgram(static_cast<uint32_t>(function), "fuzz run");
  FuzzVm_EndRun();
}

// Like the server's and the client's operations, it returns: the
// interpreter then abandons the run.
static void CountError(const char* format, ...) {
  // Counted before the output check, so the total is the same with the console quiet.
  fuzzvm_errors++;
  if (con_nostdout) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Con_PrintFormat("VM error: %s\n", text);
}

// The shared builtins that touch no file, socket, command buffer or
// console variable and give the same result on every run (no clocks, no
// random numbers, no tracing switches); builtin number n is entry n.
static const VmBuiltin fuzz_builtins[] = {
    nullptr,
    // 1-12: output, entities, conversions
    VM_consoleprint, VM_dprint, VM_spawn, VM_remove, VM_ftos, VM_vtos, VM_etos, VM_stof, VM_itof, VM_ftoe, VM_etof,
    VM_eprint,
    // 13-33: math
    VM_normalize, VM_vlen, VM_vectoyaw, VM_vectoangles, VM_fabs, VM_rint, VM_floor, VM_ceil, VM_sin, VM_cos, VM_sqrt,
    VM_asin, VM_acos, VM_atan, VM_atan2, VM_tan, VM_pow, VM_log, VM_min, VM_max, VM_bound,
    // 34-38: reading console variables
    VM_cvar, VM_cvar_typeflags, VM_cvar_string, VM_cvar_defstring, VM_cvar_description,
    // 39-45: entity search
    VM_nextent, VM_find, VM_findfloat, VM_findflags, VM_findchain, VM_findchainfloat, VM_findchainflags,
    // 46-60: fields, functions, angles
    VM_makevectors, changeyaw, VM_changepitch, VM_bitshift, VM_wasfreed, VM_vectorvectors, VM_entityfieldcount,
    VM_entityfieldname, VM_entityfieldtype, VM_entityfieldvalue, VM_entityfieldparse, VM_isfunction, VM_callfunction,
    VM_parseentitydata, VM_stackdump,
    // 61-85: strings
    VM_strlen, VM_strcat, VM_substring, VM_stov, VM_strzone, VM_strunzone, VM_strstrofs, VM_str2chr, VM_chr2str,
    VM_strconv, VM_strpad, VM_infoadd, VM_infoget, VM_strncmp, VM_strncasecmp, VM_strlennocol, VM_strdecolorize,
    VM_strtolower, VM_strtoupper, VM_strreplace, VM_strreplacenocase, VM_hash, VM_uri_escape, VM_uri_unescape, VM_chr,
    // 86-90: alternative strings
    VM_altstr_count, VM_altstr_prepare, VM_altstr_get, VM_altstr_set, VM_altstr_ins,
    // 91-97: formatting and tokenizing
    VM_sprintf, VM_tokenize, VM_tokenizeconsolestyle, VM_tokenizebyseparator, VM_argv, VM_argvstartoffset,
    VM_argvendoffset,
    // 98-108: string buffers
    VM_buf_create, VM_buf_del, VM_buf_getsize, VM_buf_copy, VM_buf_sort, VM_buf_implode, VM_bufstr_get,
    VM_bufstr_set, VM_bufstr_add, VM_bufstr_free, VM_buf_cvarlist,
    // 109-111: errors and extensions
    VM_raiseerror, VM_objecterror, VM_checkextension,
};

void FuzzVm_Start() {
  static bool done = false;
  if (done) return;
  done = true;
  Fuzz_StartServer();
  prvm_trace_statement = FuzzVm_CountStatement;
  // The hook counts only while statements are traced, so the budget depends on this setting.
  Cvar_SetQuick(&prvm_tracemc, "1");
  Fuzz_MemoryFile("progs.dat");
  Fuzz_MountMemoryFileDirectory();
}

// Settings as the three owners fill them.
bool FuzzVm_Load(int crc) {
  static const char* const clientfunctions[] = {"CSMC_Init", "CSMC_InputEvent", "CSMC_UpdateView",
                                                "CSMC_ConsoleCommand"};
  static const char* const menufunctions[] = {"m_init", "m_keydown", "m_draw", "m_toggle", "m_shutdown"};
  // 52195 picks the client program and 10020 the menu; 5927, 32401 and any unknown value fall
  // through to the server.
  int n = crc == 52195 ? PRVM_CLIENTPROG : crc == 10020 ? PRVM_MENUPROG : PRVM_SERVERPROG;
  PRVM_InitProg(n);
  VmInstance* prog = prvm_current;
  // Stays null with a count of 0 for the server, so no function is demanded of its program here.
  const char* const* required = nullptr;
  int numrequired = 0;
  if (n == PRVM_SERVERPROG) {
    // The server's own settings; a smaller limit keeps runs short.
    SV_SetupServerInstance();
    // Set after SV_SetupServerInstance so that these limits replace the server's own.
    prog->limit_edicts = 2048;
    prog->reserved_edicts = 1;
  } else if (n == PRVM_CLIENTPROG) {
    prog->name = "client";
    prog->headercrc = 52195;
    prog->edictprivate_size = 928;
    prog->max_edicts = 512;
    prog->limit_edicts = 2048;
    prog->num_edicts = 1;
    prog->extensionstring = vm_sv_extensions;
    prog->ExecuteProgram = CLVM_ExecuteProgram;
    required = clientfunctions;
    numrequired = 4;
  } else {
    prog->name = "menu";
    prog->headercrc = 10020;
    prog->limit_edicts = 2048;
    prog->num_edicts = 1;
    prog->extensionstring = vm_m_extensions;
    prog->ExecuteProgram = MVM_ExecuteProgram;
    required = menufunctions;
    numrequired = 5;
  }
  // From here on the settings are common to all three kinds and override what the server's setup
  // put in the same fields.
  prog->progs_mempool = MEM_ALLOCPOOL("fuzz progs", 0, nullptr);
  prog->builtins = fuzz_builtins;
  // Counts the null entry 0 too: 111 builtins give 112, so the highest valid number is 111.
  prog->numbuiltins = static_cast<int>(sizeof(fuzz_builtins) / sizeof(fuzz_builtins[0]));
  prog->InitVM = VM_InitBuiltinState;
  prog->ResetVM = VM_ReleaseBuiltinState;
  prog->Error = CountError;
  // Cleared before loading, so errors raised during the load are included.
  fuzzvm_errors = 0;
  PRVM_LoadProgs("progs.dat", numrequired, required, 0, nullptr, 0, nullptr);
  if (prog->loaded && n == PRVM_SERVERPROG) prog->flags |= PRVM_FLAG_STATE_ALLOWED;
  return prog->loaded;
}

void FuzzVm_Unload() {
  PRVM_UnloadProg();
  prvm_current = nullptr;
}
