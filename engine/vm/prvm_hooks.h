// What the virtual machine asks of the subsystems above it: the host's saved
// games, the server's broadcasts and pool, and the client's videos and
// browsers that a program leaves behind (the error routine and the pass clock
// it reads from the core's table of the host). The upper floor
// fills the table in the host's start-up (PRVM_FillVmAsksUpper, vm/upper);
// until then the defaults answer as a program without those subsystems
// must. The machine includes no header of a later subsystem: everything it
// needs from them comes through here.
#pragma once

struct MemPool;

struct VmAsksUpper {
  void (*save_game)(const char* name);    // prvm_errordump's saved game of a crashed program
  void (*program_ran)();                  // after every program run: the server's broadcasts go out
  MemPool* (*tempstring_pool)();          // where the temporary strings grow; null for the zone
  void (*close_menu_videos)();            // when any instance's builtin state is released
  void (*remove_browser)(void* browser);  // a browser instance the released program left open
};

extern VmAsksUpper vm_asks_upper;
