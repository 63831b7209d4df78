// The server slot of the test owner, set up by the server itself.
#include "server/sv_progs.h"
#include "vm/vm_fixture.h"

void VmTest_SetupServerInstance() { SV_SetupServerInstance(); }
