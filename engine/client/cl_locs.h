// Named places of the current level: points and boxes loaded from the map's
// ".loc" file, edited with the locs_ commands and saved back.
#pragma once

#include <cstddef>

// One block in the level pool: the node, then its name's characters.
struct LocationNode {
  LocationNode* next;
  char* name;  // the text stored right after the node
  float mins[3];
  float maxs[3];  // equal to mins for a point
};

// The list is cl.location_nodes, in the order the nodes were added.
void CL_Locs_AddNode(const float a[3], const float b[3], const char* name);
// The node whose box is nearest the point, or null without nodes.
LocationNode* CL_Locs_Nearest(const float point[3]);
// The nearest node's name, or "LOC=x:y:z" for the point without nodes.
void CL_Locs_Describe(char* buffer, size_t size, const float* point);
void CL_Locs_FreeNode(LocationNode* node);
void CL_Locs_Clear();
void CL_Locs_Reload_f();
void CL_Locs_Save_f();
// locs_add, locs_removenearest, locs_clear, locs_reload, locs_save.
void CL_Locs_RegisterCommands();
