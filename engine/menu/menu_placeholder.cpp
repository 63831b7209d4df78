// Placeholder client-side program glue until subsystem lands: no program.
#include "menu/csprogs.h"

bool CL_VM_OfferCommand(const char*) { return false; }
