// The client program's message-reading, stats, input, sound and other builtins.
#include "csprogs/csprogs.h"

void CSB_RegisterMisc(CsBuiltinTable*) {}
