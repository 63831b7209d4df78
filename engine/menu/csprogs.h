// Client-side program services used by the command executor.
#pragma once

bool CL_VM_OfferCommand(const char* line);
