// Fixture of the include check: a core file that includes the file system.
#include "core/mem.h"
#include "fs/fs.h"
