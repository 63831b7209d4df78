// Fixture of the include check: a file-system file that includes the host.
#include "fs/fs.h"
#include "host/host.h"
