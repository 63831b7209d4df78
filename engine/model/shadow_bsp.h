// The shadow-volume tree of one point light: occluder polygons add the
// planes of their shadow volumes, and query polygons find out whether any
// part of them is lit. The tree lives in the caller's node array.
#pragma once
#include <cstdint>

enum : int32_t {
  SHADOWBSP_EMPTY = -1,  // a lit leaf
  SHADOWBSP_SOLID = -2,  // a shadowed leaf
  SHADOWBSP_MAX_POINTS = 16,
};
// Result bits of an insert or a query.
enum : int { SHADOWBSP_SHADOWED = 1, SHADOWBSP_LIT = 2 };

struct ShadowBspNode {
  int32_t parent;       // -1 for the root
  int32_t children[2];  // front, back: a node number, or SHADOWBSP_EMPTY / SHADOWBSP_SOLID
  float plane[4];       // normal and distance
};

struct ShadowBsp {
  float origin[3];
  int32_t node_count;
  int32_t node_capacity;
  ShadowBspNode* nodes;
  int32_t out_of_nodes;
  int32_t occluders_rejected;
  int32_t occluders_accepted;
  int32_t occluder_fragments_shadowed;
  int32_t occluder_fragments_lit;
  int32_t queries_rejected;
  int32_t queries_accepted;
  int32_t query_fragments_shadowed;
  int32_t query_fragments_lit;
};

struct ShadowBspPolygon {
  float points[SHADOWBSP_MAX_POINTS][3];
  int32_t point_count;
  int32_t coplanar;  // found lying in a node's plane
};

using ShadowBspFragmentCallback = void (*)(void* pointer, int number, ShadowBsp* bsp, int point_count,
                                           const float* points);

// The caller's array needs at least 3 nodes.
void ShadowBsp_Create(ShadowBsp* bsp, const float origin[3], int node_capacity, ShadowBspNode* nodes);
// Points past the sixteenth are ignored. The result has SHADOWBSP_SHADOWED
// and SHADOWBSP_LIT bits; 0 without points.
int ShadowBsp_InsertPolygon(ShadowBsp* bsp, int point_count, const float* points, bool insertoccluder,
                            ShadowBspFragmentCallback fragmentcallback, void* callbackpointer, int callbacknumber);
// Pushes the polygon down from the node or leaf that *slot names; parent is
// that node's parent (-1 for the root).
int ShadowBsp_RecursiveInsert(ShadowBsp* bsp, int32_t* slot, int parent, const ShadowBspPolygon* polygon,
                              bool insertoccluder, ShadowBspFragmentCallback fragmentcallback, void* callbackpointer,
                              int callbacknumber);
void ShadowBsp_PlaneFromPoints(float plane[4], const float a[3], const float b[3], const float c[3]);
