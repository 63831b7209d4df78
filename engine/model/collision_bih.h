// Bounding interval hierarchies over the collision pieces of a static model
// (brushes, drawn triangles, curve collision triangles): the records, the
// build and the point, line and box walks that fill one TraceResult.
// Included by model.h, so it names the other records only by declaration.
#pragma once
#include <cstdint>

struct Cvar;
struct Model;
struct TraceResult;
struct FrameBlend;
struct Skeleton;
struct CollisionBrush;

enum BihType : int32_t {
  BIH_AXIS_X = 0,
  BIH_AXIS_Y = 1,
  BIH_AXIS_Z = 2,
  BIH_LEAF_BRUSH = 3,
  BIH_LEAF_COLLISION_TRIANGLE = 4,
  BIH_LEAF_RENDER_TRIANGLE = 5,
};

struct BihLeaf {
  int32_t type;  // one of the BIH_LEAF_ kinds
  float mins[3];
  float maxs[3];
  int32_t texture_index;  // into the model's textures
  int32_t item_index;     // brush, model-wide collision triangle or mesh triangle
};

// A child value >= 0 is a node index, a negative value c is leaf -1 - c.
struct BihNode {
  int32_t type;  // split axis, BIH_AXIS_X .. BIH_AXIS_Z
  float mins[3];
  float maxs[3];
  int32_t front;
  int32_t back;
  float front_min;  // front child's lowest coordinate on the axis
  float back_max;   // back child's highest coordinate on the axis
};

struct CollisionBIH {
  int32_t leaf_count;
  BihLeaf* leaves;
  int32_t node_count;
  BihNode* nodes;
  int32_t root;  // node index, or -1 - leaf for a tree of one leaf
  float mins[3];
  float maxs[3];
  int32_t node_capacity;
  int32_t overflow;  // 1 when a split found the node array full
  int32_t* leaf_order;          // the caller's, only during the build
  int32_t* leaf_order_scratch;  // the caller's, only during the build
};

// Read by the walks; registered with the other brush variables.
extern Cvar mod_m3bsp_curves_collisions;
extern Cvar mod_m3bsp_optimizedtraceline;

// Builds the tree over leaves; the result is the overflow flag (0 when
// everything fitted). The two order arrays hold leafcount entries each.
int BIH_Create(CollisionBIH* bih, int leafcount, BihLeaf* leaves, int nodecapacity, BihNode* nodes,
               int32_t* leaforder, int32_t* leaforderscratch);
// The subtree of the listed leaves (reordered in place); writes their box.
int BIH_SplitLeaves(CollisionBIH* bih, int count, int32_t* leaflist, float outmins[3], float outmaxs[3]);
// Fills model->collision_bih in the pool of the model being loaded.
void Mod_MakeMeshCollisionBIH(Model* model, bool usedrawntriangles);
void Mod_BuildBrushModelBIH(Model* model);

// Walks from a node (or -1 - leaf) of the model's tree.
// Line pieces are tested against the whole line, so fractions refer to it.
void Mod_BIH_TracePointRecursive(TraceResult* trace, Model* model, int node, const float point[3]);
void Mod_BIH_TraceLineRecursive(TraceResult* trace, Model* model, int node, const double segmentstart[3],
                                const double segmentend[3], const float linestart[3], const float lineend[3]);
void Mod_BIH_TraceBrushRecursive(TraceResult* trace, Model* model, int node, const CollisionBrush* startbrush,
                                 const CollisionBrush* endbrush, const float sweepmins[3], const float sweepmaxs[3]);

// Model trace slots.
void Mod_BIH_TraceLine(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                       const float start[3], const float end[3], int hitsupercontentsmask);
void Mod_BIH_TraceBox(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                      const float start[3], const float boxmins[3], const float boxmaxs[3], const float end[3],
                      int hitsupercontentsmask);
void Mod_BIH_TracePoint(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float point[3], int hitsupercontentsmask);
int Mod_BIH_PointSuperContents(Model* model, int frame, const float point[3]);
