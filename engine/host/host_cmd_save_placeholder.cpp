// Placeholder until the saved-game commands land: load and save are not
// registered yet.
#include "host/host.h"

void Host_RegisterSaveCommands() {}
