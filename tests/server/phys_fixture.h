// Physics test fixture: a program of our own with the fixed globals and
// fields at their word positions and small think, touch and blocked
// functions that record what happened; a world of axis-aligned boxes (floor,
// walls, an 18- and a 19-unit step, a pool of water) traced through the
// Model slots; box-shaped brush models for doors and platforms; one client
// slot. Entities are made and set up from C++.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include "server/server.h"
#include "server/sv_phys.h"
#include "support/engine_harness.h"

// The world: floor top at z 0 over -1024..1024; a wall with its face at
// x 512; an 18-unit step from x 64 over y -256..-128 and a 19-unit one from
// x 64 over y 128..256; water from x -512 to -256, y -512 to -256, z 0 to 64.
constexpr int PHYS_WALL_X = 512;

// Model indexes of the brush models (boxes of their own size around their
// origin): 2 a 64 x 64 x 8 platform, 3 a 16 x 128 x 128 door.
enum : int { PHYS_MODEL_PLATFORM = 2, PHYS_MODEL_DOOR = 3 };

class PhysTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new entity in use with movetype, solid and box.
  VmEdict* Spawn(int movetype, int solid, const float mins[3], const float maxs[3], const float origin[3]);
  // A player-sized (-16 -16 -24 .. 16 16 32) entity.
  VmEdict* SpawnPlayerBox(int movetype, const float origin[3]);
  // A brush entity of one of the models above, SOLID_BSP.
  VmEdict* SpawnBrush(int movetype, int modelindex, const float origin[3]);
  // Runs n physics frames of the given length.
  void RunFrames(int n, double frametime = 0.1);
  // A function of the test program by name.
  int32_t Function(const char* name);
  // Globals of the test program by name.
  float GlobalFloat(const char* name);
  int32_t GlobalInt(const char* name);
  void SetGlobalFloat(const char* name, float value);
  // An optional field of the test program by name.
  float& Field(VmEdict* e, const char* name);

  std::unique_ptr<ScratchDir> scratch;
  ConsoleCapture* console = nullptr;
  ClientSlot slots[1] = {};
};

inline void PhysSet(float* v, float x, float y, float z) { v[0] = x, v[1] = y, v[2] = z; }
