// Engine start-up for fuzz targets, as NfTest_StartCore does it for the
// tests but without GoogleTest, so that the clang build needs no test library.
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdlib>
#include <initializer_list>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#include "host/host.h"
#include "net/upper/net_upper.h"
#include "vm/upper/vm_upper.h"

void Fuzz_StartCore() {
  static bool started = false;
  if (started) return;
  started = true;
  static const char* argv[] = {"nightforge-fuzz"};
  Args_Set(1, argv);
  con_nostdout = getenv("NF_FUZZ_VERBOSE") == nullptr;
  Mem_InitSystem();
  Cmd_InitPool();
  Mem_InitCommands();
  Con_Create();
  Cmd_RegisterStandardCommands();
  Sys_RegisterCvars();
  Args_RegisterCmdline();
  for (Cvar* v : {&developer, &developer_extra, &developer_insane, &developer_loadfile, &developer_loading,
                  &developer_entityparsing, &timestamps, &timeformat})
    Cvar_RegisterVariable(v);
  Host_RegisterFileSystemHooks();
  PRVM_RegisterHooks();
  NetConn_RegisterTransportHooks();
  // As after the start-up scripts: no log file, so nothing is queued for one.
  Con_FlushLog();
}

static int memory_file = -1;
static std::string memory_dir, memory_link;

static void RemoveMemoryFile() {
  unlink(memory_link.c_str());
  rmdir(memory_dir.c_str());
}

std::string Fuzz_MemoryFile(const char* name) {
  if (memory_file >= 0) abort();  // one per process
  memory_file = memfd_create("nf-fuzz", 0);
  char dir[] = "/tmp/nf-fuzz-XXXXXX";
  if (memory_file < 0 || !mkdtemp(dir)) abort();
  memory_dir = std::string(dir) + "/";
  memory_link = memory_dir + name;
  if (symlink(("/proc/self/fd/" + std::to_string(memory_file)).c_str(), memory_link.c_str())) abort();
  atexit(RemoveMemoryFile);
  return memory_link;
}

std::string Fuzz_MemoryFileDirectory() { return memory_dir; }

void Fuzz_FillMemoryFile(const uint8_t* data, size_t size) {
  if (ftruncate(memory_file, 0) || (size && pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size)))
    abort();
}

size_t Fuzz_TemporaryBytes() { return Mem_TemporaryPool->totalsize; }
