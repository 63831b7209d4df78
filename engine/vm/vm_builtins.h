// The builtins that the server, client and menu programs share and that
// need only the machine, the core and the file system (those that reach the
// subsystems above are in vm/upper/vm_upper.h). The owners of the instances
// put them into their builtin tables; each works on the current instance and
// reads its arguments from the parameter globals.
#pragma once
#include "vm/vm.h"

struct Cvar;

// Console output, commands and the file precache (vm_builtins_console.cpp).
void VM_dprint();
void VM_localcmd();
void VM_precache_file();

// Math and vectors (vm_builtins_math.cpp).
void VM_normalize();
void VM_vlen();
void VM_vectoyaw();
void VM_vectoangles();
void VM_random();
void VM_randomvec();
void VM_fabs();
void VM_rint();
void VM_floor();
void VM_ceil();
void VM_sin();
void VM_cos();
void VM_sqrt();
void VM_asin();
void VM_acos();
void VM_atan();
void VM_atan2();
void VM_tan();
void VM_pow();
void VM_log();
void VM_min();
void VM_max();
void VM_bound();

// Console variables (vm_builtins_cvar.cpp).
void VM_cvar();
void VM_cvar_typeflags();
void VM_cvar_string();
void VM_cvar_defstring();
void VM_cvar_description();
void VM_cvar_set();
void VM_registercvar();

// Entity search and lifetime (vm_builtins_entity.cpp).
void VM_spawn();
void VM_remove();
void VM_nextent();
void VM_find();
void VM_findfloat();
void VM_findflags();
void VM_findchain();
void VM_findchainfloat();
void VM_findchainflags();

// Conversions and debugging (vm_builtins_convert.cpp).
void VM_ftos();
void VM_vtos();
void VM_etos();
void VM_stof();
void VM_itof();
void VM_ftoe();
void VM_etof();
void VM_strftime();
void VM_coredump();
void VM_eprint();
void VM_stackdump();
void VM_crash();
void VM_traceon();
void VM_traceoff();
void VM_breakstatement();

// File search and packs (vm_builtins_search.cpp).
void VM_search_begin();
void VM_search_end();
void VM_search_getsize();
void VM_search_getfilename();
void VM_whichpack();

// Entity fields, program functions, angles and numbers
// (vm_builtins_fields.cpp).
void VM_makevectors();
void changeyaw();
void VM_changepitch();
void VM_bitshift();
void VM_wasfreed();
void VM_vectorvectors();
void VM_entityfieldcount();
void VM_entityfieldname();
void VM_entityfieldtype();
void VM_entityfieldvalue();
void VM_entityfieldparse();
void VM_loadentsfromfile();
void VM_loadfromfile();
void VM_callfunction();
void VM_isfunction();
void VM_parseentitydata();
void VM_module();

// The hosts besides the connected server's that uri_get of the client-side
// program may reach (read in vm/upper, registered with the VM's settings).
extern Cvar csmc_uri_allowedhosts;
// The bounds of a frame's 2D drawing (vm/upper/vm_builtins_draw.h). Their
// defaults are also their ceilings: a setting may lower a bound, never
// raise it, so no program's cvar_set or localcmd can lift it.
extern Cvar prvm_draw2dcalls;
extern Cvar prvm_draw2dscreens;
inline constexpr int PRVM_DRAW2D_CALLS_MOST = 20000;
inline constexpr double PRVM_DRAW2D_SCREENS_MOST = 32;
