// Server test harness: starts the engine parts a server needs, gives the
// server a world made of boxes (a stand-in Model whose trace slots sweep
// against collision box brushes, with box submodels "*1", "*2", ...) or a
// map built in-process by the map builder and loaded through the model
// cache (its brush models "*1", "*2", ... as the submodels), loads
// the sample game's program (or another) into the server instance with the
// server builtin table, spawns a map's entity text through
// the program's spawn functions and runs physics frames.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "server/server.h"
#include "server/sv_progs.h"
#include "support/engine_harness.h"

struct SvHarnessBox {
  float mins[3], maxs[3];
  int32_t contents;  // supercontents bits
};

struct SvHarnessMap {
  std::string name = "harness";          // the map is "maps/<name>.bsp"
  std::vector<SvHarnessBox> world;        // the world's brushes
  std::vector<SvHarnessBox> submodels;    // "*1", "*2", ...: one box each, around the entity's origin
  std::string entities;                   // entity text, spawned through the program
  // A map builder description: when set, the world and submodels come from
  // the built map instead of the boxes above, and the entity text (when
  // empty) from the map's own entity lump.
  std::string builder;
};

// The sample game's program as built (data/sample/kv1/progs.dat of the build).
std::string SvHarness_SampleProgramPath();

// Starts core, file system (game directory kv1 of the current directory),
// VM commands, models, world and server module once per process; makes one
// client slot (not connected).
void SvHarness_Start();

// Spawns the box world with the entity text through the sample game's
// program assembled with `extra` appended (more builtins, globals and
// functions); false, with the assembler's message in the test's failures,
// when it does not assemble or spawn.
bool SvHarness_SpawnSampleWith(const std::string& extra,
                               const std::string& entities = "{ \"classname\" \"worldspawn\" }");

// Sets up sv for the map, loads the program file (a path below kv1, default
// the sample copied there as progs.dat), builds the area grid, blanks the
// player entities and spawns the entity text; the map then counts as
// spawned (sv.state 1, sv.active). The two physics frames a real spawn runs
// are left to the caller. False when the builder refused the description
// (its message printed), the map did not load as a brush map, or the
// program did not load.
bool SvHarness_Spawn(const SvHarnessMap& map, const char* programfile = nullptr);

// Unloads the program, frees the models of the map and clears sv.
void SvHarness_Stop();

// Places the slot's player entity through the program's PutClientInServer
// and marks the slot spawned and active; returns the entity.
VmEdict* SvHarness_SpawnPlayer();

// The nth entity in use of a class, or none.
VmEdict* SvHarness_Find(const char* classname, int nth = 0);

// Runs n physics frames of the given length (each advances sv.time).
void SvHarness_RunFrames(int n, double frametime = 0.1);

// A field or global of the loaded program by name (the test fails when the
// program lacks it).
float& SvHarness_Field(VmEdict* e, const char* name);
int32_t& SvHarness_FieldInt(VmEdict* e, const char* name);
float& SvHarness_Global(const char* name);

// The standard box world: floor top at z 0 over -1024..1024 (64 thick),
// walls at x and y +-1024, an 18-unit step from x 256 over y -512..-256
// and a 19-unit step from x 256 over y 256..512.
std::vector<SvHarnessBox> SvHarness_BoxWorld();
