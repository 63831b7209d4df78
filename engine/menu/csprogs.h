// Client-side program services used by the command executor and the host.
#pragma once
#include "core/cmd.h"

bool CL_VM_OfferCommand(const char* line);
void CL_VM_ResetTraceGlobals();
// Text a server or demo stuffed: the client-side program may take it;
// otherwise it is queued with the source given (the server's rights).
void CL_VM_OfferStuffText(const char* text, CmdSource source);
