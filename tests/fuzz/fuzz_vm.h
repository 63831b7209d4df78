// A small owner of VM instances for the fuzz targets: it fills an instance
// as the server, client-program and menu owners do, loads "progs.dat" from
// the memory file, and runs functions with a budget of statements.
#pragma once
#include "vm/vm.h"

// Starts what the program has (Fuzz_StartServer: the core, the VM commands,
// the server module) and the search path on the memory file "progs.dat"
// (Fuzz_FillMemoryFile sets its contents). Once per process.
void FuzzVm_Start();

// Initialises the instance for this header CRC (server 5927 or 32401,
// client 52195, menu 10020; any other the server, which refuses it) and
// loads the memory file into it. Leaves it current; true when it loaded.
bool FuzzVm_Load(int crc);

// Runs one function through ExecuteProgram. The interpreter's runaway stop
// needs ten million jumps, about a second per loop in this instrumented
// build: runs here are traced, and the statement tracer (prvm_trace_statement)
// is a counter of statements which, once the budget is spent, turns each
// statement about to execute into DONE, so every active function returns at
// its next statement and the run ends as runs do. The statements are put back
// afterwards.
void FuzzVm_Run(int function);
// The same budget over everything between the two calls (the runs that
// entity text starts), put back at the end.
void FuzzVm_BeginRun();
void FuzzVm_EndRun();

// Unloads the current instance and selects none.
void FuzzVm_Unload();

// Calls of the error operation since the last load.
extern int fuzzvm_errors;
