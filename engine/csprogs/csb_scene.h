// The sound listener the client program sets for the host's next sound
// update, and the polygon queue hooks the renderer and the instances call.
#pragma once
#include "core/matrix.h"

// Set by the program's setlistener builtin; the host hears from
// csmc_listener_matrix for one sound update and then clears the flag.
extern bool csmc_listener_set;
extern Matrix4 csmc_listener_matrix;

// Frees the polygon queue of the current instance.
void CL_FreeVMPolygonPool();
// Empties the current instance's polygon queue and stamps it with the
// instance (after a rendered scene).
void CL_ClearVMPolygons();

// The argument-count check of the client builtins: a miscount is reported
// and the builtin goes on, unless the report stopped the program (false).
bool CSB_CheckArgs(int minimum, int maximum, const char* name);
// After a report through the instance's error path: whether the program
// still runs in the current instance.
bool CSB_StillRunning();
