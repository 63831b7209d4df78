// The client program's entity, world-query and movement builtins.
#include "csprogs/csprogs.h"

void CSB_RegisterWorld(CsBuiltinTable*) {}
