// Fixture of the include check: a transport file that includes its upper
// floor.
#include "net/net.h"
#include "net/upper/net_upper.h"
