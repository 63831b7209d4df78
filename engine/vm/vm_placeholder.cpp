// Placeholder virtual machine until the scripting subsystem lands: no
// program is ever loaded.
#include "vm/vm.h"

int PRVM_LoadedProgramId(int) { return 0; }
void PRVM_UpdateBoundCvar(int, Cvar*) {}
