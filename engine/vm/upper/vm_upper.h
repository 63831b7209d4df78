// The upper floor of the virtual machine: the shared builtins that reach
// the subsystems above it (players and server state, the screen, sounds,
// models, the host's clocks, the client's connection and HTTP requests),
// and the answers those subsystems give the machine through its hooks.
// The owners of the instances put these builtins into their tables beside
// those of vm/vm_builtins.h.
#pragma once
#include "vm/vm.h"

struct Model;
struct TraceResult;

// Fills the machine's hook table (vm/prvm_hooks.h); the host does it in its
// start-up.
void PRVM_FillVmAsksUpper();

// Output to players and the screen, sounds and level changes
// (vm_builtins_output.cpp).
void VM_bprint();
void VM_sprint();
void VM_centerprint();
void VM_localsound();
void VM_precache_sound();
void VM_changelevel();

// Server state, the client's connection, commands for a client slot, HTTP
// requests and extended responses (vm_builtins_netstate.cpp). uri_get from
// the client-side program reaches only the connected server's host and the
// hosts listed in csmc_uri_allowedhosts.
void VM_serverstate();
void VM_clientcount();
void VM_clientstate();
void VM_clcommand();
void VM_uri_get();
void VM_SV_popextresponse();
void VM_popextresponse();
void VM_netaddress_resolve();

// The clocks of the host and the CD track (vm_builtins_world.cpp).
void VM_gettime();

// For the trace builtins of the server and the client: copy one trace into
// the trace globals the current program has, or set them all to zero.
void VM_StoreTraceGlobals(const TraceResult* trace);
void VM_ZeroTraceGlobals();

// Reads the model's name, kind, animation flag, frame count and scenes (one
// per frame number, or none); no model stands at its first frame.
void VM_FrameBlendFromFrameGroupBlend(VmFrameBlend blend[8], const VmFrameGroupBlend groups[4], const Model* model);
