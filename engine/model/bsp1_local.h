// What the first-generation map loader's files share while one map loads:
// lump entries, the stage entry points and the deepest tree allowed. Nothing outside
// the bsp1_*.cpp files includes this.
#pragma once
#include <cstdint>
#include "model/model.h"

struct Bsp1Lump {
  int32_t offset;  // checked to lie inside the file
  int32_t length;
};

// Deepest tree a map may carry: every walk over a file's tree (node parents,
// portals, hull traces) recurses at most this far, and the box walks' stack
// of 1024 nodes always suffices. Built maps stay far below it.
enum : int { BSP1_MAX_TREE_DEPTH = 1024 };

// False when the load must stop (after its message). lightbytes: the length
// of m1_light_data, which face samples must not pass.
bool Bsp1_LoadFaces(Model* model, const unsigned char* base, Bsp1Lump lump, int64_t lightbytes);
// The closing steps, once every lump is read and checked.
void Bsp1_Finish(Model* model);
