// Portals of a map rebuilt from its tree, and leaf and node boxes made from
// them.
#pragma once
#include <cstdint>

#include "model/model.h"

struct Cvar;

// One side of a portal: it lies in the list of leaf here and leads to past.
struct BspPortal {
  BspPortal* next;
  BspLeaf* here;
  BspLeaf* past;
  int32_t point_count;
  float* points;  // point_count points of 3 floats inside portal_points
  float mins[3];
  float maxs[3];
  BspPlane plane;  // normal points from here towards past
};
static_assert(sizeof(void*) != 4 || sizeof(BspPortal) == 68, "portal record of 68 bytes on 32-bit targets");

// Registered with the other brush variables.
extern Cvar mod_recalculatenodeboxes;

// Rebuilds portals, portal_points and the leaves' portal lists of
// loading_model; with mod_recalculatenodeboxes also its leaf and node boxes.
// A corrupt tree is reported through Host_RaiseError; the result is then 0.
int Mod_BSP_MakePortals();
void Mod_BSP_RecalcNodeBoxesRecursive(BspTreeRecord* node);
