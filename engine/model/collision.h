// Collision: supercontents bits, convex brushes and how they are built,
// convex-polygon clipping, sweeps of brushes, lines and points against
// brushes and triangles, the static-box tests and the model and world trace
// wrappers that fill one TraceResult (model.h) per trace.
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "model/model.h"

struct MemPool;
struct Matrix4;
struct ModelTexture;
struct Model;
struct FrameBlend;
struct Skeleton;
struct VmEdict;

// What a volume is made of; a trace carries a mask of the bits it stops at.
enum : int32_t {
  SUPERCONTENTS_SOLID = 0x1,
  SUPERCONTENTS_WATER = 0x2,
  SUPERCONTENTS_SLIME = 0x4,
  SUPERCONTENTS_LAVA = 0x8,
  SUPERCONTENTS_SKY = 0x10,
  SUPERCONTENTS_BODY = 0x20,
  SUPERCONTENTS_CORPSE = 0x40,
  SUPERCONTENTS_NODROP = 0x80,
  SUPERCONTENTS_PLAYERCLIP = 0x100,
  SUPERCONTENTS_MONSTERCLIP = 0x200,
  SUPERCONTENTS_DONOTENTER = 0x400,
  SUPERCONTENTS_BOTCLIP = 0x800,
  SUPERCONTENTS_OPAQUE = 0x1000,
};

// One bounding plane of a brush: p is in front when normal . p > dist.
struct CollisionPlane {
  const ModelTexture* texture;  // texture of the face, or none
  int32_t m3surfaceflags;
  float normal[3];  // unit length, pointing out of the brush
  float dist;
};

// A convex volume. Arrays point into the brush's own block, a caller's
// stack, or a CollisionBoxBrush.
struct CollisionBrush {
  float mins[3];  // one unit larger than the corner points on every side
  float maxs[3];
  int32_t query_mark;  // last query that tested this brush
  int32_t supercontents;
  int32_t plane_count;
  CollisionPlane* planes;
  int32_t edge_dir_count;
  float (*edgedirs)[3];
  int32_t point_count;
  float (*points)[3];
  int32_t triangle_count;
  int32_t* elements;            // three point indexes per triangle
  const ModelTexture* texture;  // reported for hits that cannot name a face
  int32_t m3surfaceflags;
  int32_t is_axial_box;      // every face with a polygon is axis-aligned
  int32_t has_axial_planes;  // the planes include the six axial bounding planes
  int32_t box_corners;       // points are box corners: point k at the maximum on axis c where bit c of k is set
};

// The storage of a box brush. The brush points into the record itself, so
// the record must not be copied or moved once filled.
struct CollisionBoxBrush {
  float points[8][3];
  float edgedirs[3][3];
  CollisionPlane planes[6];
  CollisionBrush brush;
};

extern Cvar collision_impactnudge;
extern Cvar collision_startnudge;
extern Cvar collision_endnudge;
extern Cvar collision_enternudge;
extern Cvar collision_leavenudge;
extern Cvar collision_prefernudgedfraction;
extern Cvar collision_endposnudge;
extern Cvar collision_debug_tracelineasbox;

void Collision_RegisterCvars();

// Brushes (collision_brush.cpp).
// A brush from at most 255 bounding planes with outward unit normals, in one
// block of pool, or none (with a developer message) when no sound convex
// volume comes of them.
CollisionBrush* Collision_NewBrushFromPlanes(MemPool* pool, int plane_count, const CollisionPlane* planes,
                                             int32_t supercontents, int32_t m3surfaceflags, const ModelTexture* texture,
                                             int32_t has_axial_planes);
// The planes of a thin brush on a flat convex polygon. The caller fills
// point_count and points, gives planes room for point_count + 2 planes and
// edgedirs room for three directions.
void Collision_CalcPlanesForPolygonBrushFloat(CollisionBrush* brush);
// The first plane of such a brush on a triangle (three points), as the
// above makes it; false, with nothing set, for a triangle too thin to have
// planes.
bool Collision_CalcTriangleFacePlaneFloat(CollisionBrush* brush);
void Collision_BoxBrush(CollisionBoxBrush* boxbrush, const float mins[3], const float maxs[3], int32_t supercontents,
                        int32_t m3surfaceflags, const ModelTexture* texture);
void Collision_ValidateBrush(const CollisionBrush* brush);
void Collision_DumpBrushQHullText(const CollisionBrush* brush, const char* name);

// Sweeps against one brush (collision_sweep.cpp). Each folds its outcome into
// trace and only replaces a hit that is not nearer.
void Collision_TraceBrushBrushFloat(TraceResult* trace, const CollisionBrush* moving_start,
                                    const CollisionBrush* moving_end, const CollisionBrush* target_start,
                                    const CollisionBrush* target_end);
// Whether the first plane of a target that does not move (its points and
// that plane set) ends a sweep, which then leaves the trace as it is.
bool Collision_FirstPlaneEndsSweepFloat(const TraceResult* trace, const CollisionBrush* moving_start,
                                        const CollisionBrush* moving_end, const CollisionBrush* target);
void Collision_TraceLineBrushFloat(TraceResult* trace, const float line_start[3], const float line_end[3],
                                   const CollisionBrush* target_start, const CollisionBrush* target_end);
void Collision_TracePointBrushFloat(TraceResult* trace, const float point[3], const CollisionBrush* brush);
bool Collision_IsPointInBrushFloat(const float point[3], const CollisionBrush* brush);

// Sweeps against triangles (collision_triangle.cpp). vertices hold three
// floats per vertex; stride is the number of triangles per group box in
// groupboxes (0: each triangle's own box, below 0: no culling).
void Collision_TraceBrushTriangleFloat(TraceResult* trace, const CollisionBrush* moving_start,
                                       const CollisionBrush* moving_end, const float p0[3], const float p1[3],
                                       const float p2[3], int32_t supercontents, int32_t m3surfaceflags,
                                       const ModelTexture* texture);
void Collision_TraceBrushTriangleMeshFloat(TraceResult* trace, const CollisionBrush* moving_start,
                                           const CollisionBrush* moving_end, int triangle_count,
                                           const int32_t* elements, const float* vertices, int stride,
                                           const float* groupboxes, int32_t supercontents, int32_t m3surfaceflags,
                                           const ModelTexture* texture, const float segment_mins[3],
                                           const float segment_maxs[3]);
void Collision_TraceLineTriangleFloat(TraceResult* trace, const float line_start[3], const float line_end[3],
                                      const float p0[3], const float p1[3], const float p2[3], int32_t supercontents,
                                      int32_t m3surfaceflags, const ModelTexture* texture);
void Collision_TraceLineTriangleMeshFloat(TraceResult* trace, const float line_start[3], const float line_end[3],
                                          int triangle_count, const int32_t* elements, const float* vertices,
                                          int stride, const float* groupboxes, int32_t supercontents,
                                          int32_t m3surfaceflags, const ModelTexture* texture,
                                          const float segment_mins[3], const float segment_maxs[3]);

// Traces against one static axis-aligned box (collision_box.cpp).
void Mod_TraceBoxVsBox(TraceResult* trace, const float box_mins[3], const float box_maxs[3], const float start[3],
                       const float mins[3], const float maxs[3], const float end[3], int32_t hitcontentsmask,
                       int32_t box_supercontents, int32_t box_m3surfaceflags, const ModelTexture* box_texture);
void Mod_TracePointVsBox(TraceResult* trace, const float box_mins[3], const float box_maxs[3], const float point[3],
                         int32_t hitcontentsmask, int32_t box_supercontents, int32_t box_m3surfaceflags,
                         const ModelTexture* box_texture);

// Convex polygons (collision_polygon.cpp): points of three coordinates in
// winding order; a point is at n . p - d from the plane.
void PolygonF_PlaneQuad(float* out, float nx, float ny, float nz, float d, float size);
void PolygonD_PlaneQuad(double* out, double nx, double ny, double nz, double d, double size);
int PolygonF_ClipToFront(int innumpoints, const float* inpoints, int outmaxpoints, float* outpoints, float nx, float ny,
                         float nz, float d, double epsilon);
int PolygonD_ClipToFront(int innumpoints, const double* inpoints, int outmaxpoints, double* outpoints, double nx,
                         double ny, double nz, double d, double epsilon);
int PolygonF_Split(int innumpoints, const float* inpoints, int outfrontmaxpoints, float* outfrontpoints,
                   int* neededfront, int outbackmaxpoints, float* outbackpoints, int* neededback, float nx, float ny,
                   float nz, float d, double epsilon, int* oncount);
int PolygonD_Split(int innumpoints, const double* inpoints, int outfrontmaxpoints, double* outfrontpoints,
                   int* neededfront, int outbackmaxpoints, double* outbackpoints, int* neededback, double nx, double ny,
                   double nz, double d, double epsilon, int* oncount);

// Model traces (collision_trace.cpp): the model is placed by matrix and its
// inverse; a model without the trace slot is traced as its body box. World
// traces use the model as it is and trace nothing without the slot.
void Collision_TraceBoxModel(TraceResult* trace, Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                             const float bodymins[3], const float bodymaxs[3], int bodysupercontents,
                             const Matrix4* matrix, const Matrix4* inversematrix, const float start[3],
                             const float mins[3], const float maxs[3], const float end[3], int hitcontentsmask);
void Collision_TraceLineModel(TraceResult* trace, Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                              const float bodymins[3], const float bodymaxs[3], int bodysupercontents,
                              const Matrix4* matrix, const Matrix4* inversematrix, const float start[3],
                              const float end[3], int hitcontentsmask);
void Collision_TracePointModel(TraceResult* trace, Model* model, const FrameBlend* frameblend, const Skeleton* skeleton,
                               const float bodymins[3], const float bodymaxs[3], int bodysupercontents,
                               const Matrix4* matrix, const Matrix4* inversematrix, const float start[3],
                               int hitcontentsmask);
void Collision_TraceBoxWorld(TraceResult* trace, Model* model, const float start[3], const float mins[3],
                             const float maxs[3], const float end[3], int hitcontentsmask);
void Collision_TraceLineWorld(TraceResult* trace, Model* model, const float start[3], const float end[3],
                              int hitcontentsmask);
void Collision_TracePointWorld(TraceResult* trace, Model* model, const float start[3], int hitcontentsmask);
// Folds the trace made against entity touch into the combined cliptrace.
void Collision_MergeTraces(TraceResult* cliptrace, const TraceResult* trace, VmEdict* touch, bool isbrushmodel);
// Rescales a trace made over a longer move; scale is the asked length over
// the length traced, end the asked end.
void Collision_PullBackTrace(TraceResult* trace, const float end[3], double scale);
