// Readers whose effects come with later work: the print scanner.
#include "client/cl_parse_local.h"
#include "core/console.h"
#include "core/msg.h"
#include "net/net.h"

bool CL_ScanPrint(const char*) { return true; }

