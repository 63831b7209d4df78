// Console input commands, tab completion and console dumps.
// Placeholder handlers until these commands are built.
#include "core/console.h"

void Con_ToggleConsole_f() {}
void Con_MessageMode_f() {}
void Con_MessageMode2_f() {}
void Con_CommandMode_f() {}
void Con_Maps_f() {}
void Con_ConDump_f() {}
