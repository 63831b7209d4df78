// A byte-code program file loaded as its owner would load it: the header's
// CRC picks the instance, the file comes through the search path, and a
// program that loads has each of its first functions run once (with a
// budget of statements, see fuzz_vm.h) with a small table of builtins that
// touch no file or socket. Every run, ended or abandoned, must leave the
// call and locals stacks empty for the next.
#include <cstdlib>
#include "core/bytes.h"
#include "fuzz_support.h"
#include "fuzz_vm.h"

enum : int { RUN_FUNCTIONS = 64 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzVm_Start();
  Fuzz_MarkStart();
  Fuzz_FillMemoryFile(data, size);
  int crc = size >= 8 ? Bytes_LittleLong(data + 4) : 0;
  if (FuzzVm_Load(crc)) {
    VmInstance* prog = prvm_current;
    int count = prog->progs.numfunctions < RUN_FUNCTIONS ? prog->progs.numfunctions : RUN_FUNCTIONS;
    for (int i = 1; i < count; i++) {
      FuzzVm_Run(i);
      if (prvm_current != prog) abort();
      if (prog->depth != 0 || prog->localstack_used != 0) abort();
    }
  }
  FuzzVm_Unload();
  Fuzz_RestoreStart();
  return 0;
}
