// The client program's temporary-effect builtins.
#include "csprogs/csprogs.h"

void CSB_RegisterEffects(CsBuiltinTable*) {}
