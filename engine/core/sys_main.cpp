// The program's entry.
#include "host/host.h"

int main(int, char**) { Host_Main(); }
