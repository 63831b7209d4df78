// The client program's scene and view builtins.
#include "csprogs/csprogs.h"

void CSB_RegisterScene(CsBuiltinTable*) {}
void CSB_ResetScene() {}
