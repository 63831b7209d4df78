// Client-side program services used by the command executor and the host.
#pragma once

bool CL_VM_OfferCommand(const char* line);
void CL_VM_ResetTraceGlobals();
