// The client program's particle spawner and particle themes.
#include "csprogs/csprogs.h"

void CSB_RegisterParticles(CsBuiltinTable*) {}
void CSB_ResetParticles() {}
