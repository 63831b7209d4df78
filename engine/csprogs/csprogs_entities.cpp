// Client-program entities: the entity stream from the server, the per-frame
// think and pre-draw calls and the render entities made from them.
#include "csprogs/csprogs.h"

bool CL_VM_ReadEntityUpdate(int) { return false; }
void CL_VM_RemoveEntity(int) {}
