// Virtual-machine services used by the console variables.
#pragma once

struct Cvar;

enum : int { PRVM_SERVERPROG = 0, PRVM_CLIENTPROG = 1, PRVM_MENUPROG = 2, PRVM_PROG_MAX = 3 };

// Identity of the program loaded into an instance, 0 when none.
int PRVM_LoadedProgramId(int instance);
// Writes the variable's new value into the global of that instance bound to
// it (selecting the instance meanwhile and restoring the current one).
void PRVM_UpdateBoundCvar(int instance, Cvar* variable);
