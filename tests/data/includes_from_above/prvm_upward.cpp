// Fixture of the include check: a file of the machine that includes its
// upper floor.
#include "vm/vm.h"
#include "vm/upper/vm_upper.h"
