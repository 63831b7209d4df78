// The client program's polygon builtins.
#include "csprogs/csprogs.h"

void CSB_RegisterPolygons(CsBuiltinTable*) {}
void CSB_ResetPolygons() {}
