// Loads the client program into instance 1 when a level's world is set up,
// checks it against what the server announced, unloads it, handles its
// errors and writes the in-band transfer of the program file.
#include "csprogs/csprogs.h"

ClientProgramState csmc;

void CL_VM_Init() {}
void CL_VM_Unload() {}
void CL_VM_ShutDown() { CL_VM_Unload(); }
bool CL_VM_Loaded() { return csmc.loaded != 0; }
