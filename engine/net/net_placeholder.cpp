// Placeholder network services that later work builds: downloads.
#include "net/net.h"

void Curl_InitCommands() {}
