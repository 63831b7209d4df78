// Forwards to the client-side program's services (csprogs/csprogs.h) for the
// client, host, sound and status bar code that includes it from here.
#pragma once
#include "csprogs/csprogs.h"
