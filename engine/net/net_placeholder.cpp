// Placeholder network services that later work builds: entity databases
// and downloads.
#include "net/net.h"

void EntityFrame_FreeDatabase(EntityFrameDatabase*) {}
void EntityFrame4_FreeDatabase(EntityFrame4Database*) {}

void Curl_InitCommands() {}
