// Traces against one static axis-aligned box, the stand-in for entities
// whose model cannot trace: the moving box grows the static one, and a line
// is swept through the result.
#include <cstring>

#include "model/collision.h"

// Answers two questions about one box that does not move: where a box moving along a line first
// meets it, and whether a point lies inside it. Both paths begin by resetting the trace to a
// full-length move with no hit. The moving case builds a temporary brush of six planes and hands
// it to the shared line sweep, while the point case compares coordinates and sets the contents and
// solid flags itself.
static void Box_ClearTrace(TraceResult* trace) {
  std::memset(trace, 0, sizeof(*trace));
  trace->fraction = 1;
  trace->contact_fraction = 1;
}

void Mod_TraceBoxVsBox(TraceResult* trace, const float box_mins[3], const float box_maxs[3], const float start[3],
                       const float mins[3], const float maxs[3], const float end[3], int32_t hitcontentsmask,
                       int32_t box_supercontents, int32_t box_m3surfaceflags, const ModelTexture* box_texture) {
  Box_ClearTrace(trace);
  trace->hitcontentsmask = hitcontentsmask;
  CollisionPlane planes[6];
  std::memset(planes, 0, sizeof(planes));
  for (int axis = 0; axis < 3; axis++) {
    CollisionPlane* high = &planes[axis * 2];
    CollisionPlane* low = &planes[axis * 2 + 1];
    high->normal[axis] = 1;
    // With box_maxs 10 and mins -16 the plane moves out to 26, where the moving box's origin is
    // when its low side touches.
    high->dist = box_maxs[axis] - mins[axis];
    low->normal[axis] = -1;
    low->dist = maxs[axis] - box_mins[axis];
  }
  for (CollisionPlane& plane : planes) {
    plane.texture = box_texture;
    plane.m3surfaceflags = box_m3surfaceflags;
  }
  CollisionBrush brush;
  std::memset(&brush, 0, sizeof(brush));
  // The memset leaves point_count at 0, which keeps the line sweep on its plane loop.
  brush.supercontents = box_supercontents;
  brush.m3surfaceflags = box_m3surfaceflags;
  brush.texture = box_texture;
  brush.is_axial_box = 1;
  brush.has_axial_planes = 1;
  brush.plane_count = 6;
  brush.planes = planes;
  Collision_TraceLineBrushFloat(trace, start, end, &brush, &brush);
}

void Mod_TracePointVsBox(TraceResult* trace, const float box_mins[3], const float box_maxs[3], const float point[3],
                         int32_t hitcontentsmask, int32_t box_supercontents, int32_t, const ModelTexture*) {
  Box_ClearTrace(trace);
  // A point exactly on a face counts as inside.
  for (int axis = 0; axis < 3; axis++)
    if (point[axis] < box_mins[axis] || point[axis] > box_maxs[axis]) return;
  trace->startcontents |= box_supercontents;
  if (box_supercontents & hitcontentsmask) {
    trace->startsolid = 1;
    trace->allsolid = 1;
  }
}
