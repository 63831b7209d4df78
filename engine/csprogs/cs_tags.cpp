// Attachments and tags of client-program entities.
#include "csprogs/csprogs.h"

void CSB_RegisterTags(CsBuiltinTable*) {}
