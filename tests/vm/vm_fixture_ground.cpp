// The server slot of the test owner where the machine is tested without the
// server: the server's settings that the machine itself reads, and none of
// its entity operations.
#include "vm/vm_fixture.h"

void VmTest_SetupServerInstance() {
  VmInstance* prog = prvm_current;
  prog->name = "server";
  prog->progs_mempool = MEM_ALLOCPOOL("Server Progs", 0, nullptr);
  prog->headercrc = VMTEST_SERVER_CRC;
  prog->max_edicts = 512;
  prog->extensionstring = vm_sv_extensions;
  prog->flags = PRVM_FLAG_STATE_ALLOWED;
  prog->ExecuteProgram = SVVM_ExecuteProgram;
  prog->loadintoworld = 1;
}
