// Fixture of the include check: a file-system file that includes the host.
#include "host/fs.h"
#include "host/host.h"
