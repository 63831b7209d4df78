// The client program's skeleton-object builtins.
#include "csprogs/csprogs.h"

void CSB_RegisterSkeleton(CsBuiltinTable*) {}
