// Sweeps against triangles: a moving brush against a thin brush on each
// triangle, and a line intersected with each triangle directly, one at a
// time or over a mesh with box culling.
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "model/collision.h"

// The brush path wraps each triangle in a temporary brush and leaves the sweep to the shared brush
// code, while the line path does all of its arithmetic here. A line hit is taken only if it is no
// farther than the trace's contact_fraction, so triangles can be tried one after another and the
// nearest remains; the caller must therefore set up the trace before the first one. The mesh
// functions read the sign of stride: above 0 there is one box per group of stride triangles. At 0
// the brush version boxes each triangle itself, and below 0 nothing is culled.
static float Triangle_Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out must not be a or b: out[1] reads a[0] and b[0] after out[0] has been written.
static void Triangle_Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Snapping to 1/32 makes neighbouring triangles meet exactly.
static float Triangle_Snap(float c) { return std::floor(c * 32.0f + 0.5f) * 0.03125f; }

void Collision_TraceBrushTriangleFloat(TraceResult* trace, const CollisionBrush* moving_start,
                                       const CollisionBrush* moving_end, const float p0[3], const float p1[3],
                                       const float p2[3], int32_t supercontents, int32_t m3surfaceflags,
                                       const ModelTexture* texture) {
  // The brush only points at these local arrays, so it is good for the length of this call and no
  // longer.
  float points[3][3];
  float edgedirs[3][3];
  CollisionPlane planes[5];
  CollisionBrush brush;
  std::memset(&brush, 0, sizeof(brush));
  std::memset(planes, 0, sizeof(planes));
  for (CollisionPlane& plane : planes) {
    plane.texture = texture;
    plane.m3surfaceflags = m3surfaceflags;
  }
  const float* corners[3] = {p0, p1, p2};
  // For example 1.02 * 32 + 0.5 is 33.14, which gives 33 / 32 = 1.03125. Edges and planes are then
  // derived from the snapped points, not from the arguments, so that they agree with each other.
  for (int k = 0; k < 3; k++)
    for (int c = 0; c < 3; c++) points[k][c] = Triangle_Snap(corners[k][c]);
  // Edge k runs from point k to the next one and wraps round: edge 2 goes from point 2 back to
  // point 0.
  for (int k = 0; k < 3; k++)
    for (int c = 0; c < 3; c++) edgedirs[k][c] = points[(k + 1) % 3][c] - points[k][c];
  brush.supercontents = supercontents;
  brush.m3surfaceflags = m3surfaceflags;
  brush.texture = texture;
  brush.point_count = 3;
  brush.points = points;
  brush.planes = planes;
  brush.edge_dir_count = 3;
  brush.edgedirs = edgedirs;
  // The face plane is the sweep's first: a triangle it passes by needs no
  // edge planes (unless they are to be checked for the developer).
  if (!developer_extra.integer && Collision_CalcTriangleFacePlaneFloat(&brush)) {
    // Only the face plane is filled in so far, so the early test must not look at more than one.
    brush.plane_count = 1;
    if (Collision_FirstPlaneEndsSweepFloat(trace, moving_start, moving_end, &brush)) return;
  }
  // Also reached when no face plane could be made or when the early test did not end the sweep.
  Collision_CalcPlanesForPolygonBrushFloat(&brush);
  // The same brush is passed as its own start and end, because the triangle stands still while the
  // other brush moves.
  Collision_TraceBrushBrushFloat(trace, moving_start, moving_end, &brush, &brush);
}

// True when the box (mins then maxs, six floats) lies outside the segment
// box on some axis; touching boxes count as inside.
static bool Triangle_GroupOutside(const float* box, const float segment_mins[3], const float segment_maxs[3]) {
  for (int axis = 0; axis < 3; axis++)
    if (box[axis] > segment_maxs[axis] || box[3 + axis] < segment_mins[axis]) return true;
  return false;
}

// Vertices are packed three floats each. The index is widened before the multiplication: 800000000
// * 3 would not fit a 32-bit int.
static const float* Triangle_Vertex(const float* vertices, const int32_t* elements, int index) {
  return vertices + static_cast<size_t>(elements[index]) * 3;
}

// The segment box has to enclose the whole sweep, the extent of the moving brush included, or the
// culling drops triangles that would be hit.
void Collision_TraceBrushTriangleMeshFloat(TraceResult* trace, const CollisionBrush* moving_start,
                                           const CollisionBrush* moving_end, int triangle_count,
                                           const int32_t* elements, const float* vertices, int stride,
                                           const float* groupboxes, int32_t supercontents, int32_t m3surfaceflags,
                                           const ModelTexture* texture, const float segment_mins[3],
                                           const float segment_maxs[3]) {
  if (stride > 0) {
    for (int first = 0, group = 0; first < triangle_count; first += stride, group++) {
      if (Triangle_GroupOutside(groupboxes + group * 6, segment_mins, segment_maxs)) continue;
      // The last group may be short: 10 triangles with stride 4 make the groups 0-3, 4-7 and 8-9,
      // so groupboxes needs three boxes of six floats.
      int last = first + stride < triangle_count ? first + stride : triangle_count;
      for (int t = first; t < last; t++)
        Collision_TraceBrushTriangleFloat(trace, moving_start, moving_end, Triangle_Vertex(vertices, elements, t * 3),
                                          Triangle_Vertex(vertices, elements, t * 3 + 1),
                                          Triangle_Vertex(vertices, elements, t * 3 + 2), supercontents, m3surfaceflags,
                                          texture);
    }
    return;
  }
  for (int t = 0; t < triangle_count; t++) {
    const float* a = Triangle_Vertex(vertices, elements, t * 3);
    const float* b = Triangle_Vertex(vertices, elements, t * 3 + 1);
    const float* c = Triangle_Vertex(vertices, elements, t * 3 + 2);
    if (stride == 0) {
      bool outside = false;
      for (int axis = 0; axis < 3 && !outside; axis++) {
        float low = std::fmin(a[axis], std::fmin(b[axis], c[axis]));
        float high = std::fmax(a[axis], std::fmax(b[axis], c[axis]));
        // Unlike the group test, a triangle that only touches the segment box counts as outside
        // here.
        outside = low >= segment_maxs[axis] || high <= segment_mins[axis];
      }
      if (outside) continue;
    }
    Collision_TraceBrushTriangleFloat(trace, moving_start, moving_end, a, b, c, supercontents, m3surfaceflags, texture);
  }
}

void Collision_TraceLineTriangleFloat(TraceResult* trace, const float line_start[3], const float line_end[3],
                                      const float p0[3], const float p1[3], const float p2[3], int32_t supercontents,
                                      int32_t m3surfaceflags, const ModelTexture* texture) {
  float e01[3], e21[3], e02[3], normal[3];
  for (int c = 0; c < 3; c++) {
    e01[c] = p0[c] - p1[c];
    e21[c] = p2[c] - p1[c];
    e02[c] = p0[c] - p2[c];
  }
  Triangle_Cross(e01, e21, normal);
  // The normal is twice as long as the triangle's area, so this drops triangles with an area under
  // 0.005, whose direction would be unreliable.
  if (Triangle_Dot(normal, normal) < 0.0001f) return;
  // Only the front side collides.
  const float planedist = Triangle_Dot(normal, p0);
  const float d1 = Triangle_Dot(normal, line_start);
  // A start on the plane or behind it does not collide. With the end test below this leaves d1 >
  // planedist > d2, so the division by d1 - d2 is never by zero.
  if (d1 <= planedist) return;
  const float d2 = Triangle_Dot(normal, line_end);
  if (d2 >= planedist) return;
  const float r = 1.0f / (d1 - d2);
  // With d1 = 30, planedist = 10 and d2 = -10, r is 1/40 and f is 20/40 = 0.5. The length of the
  // normal cancels out.
  const float f = (d1 - planedist) * r;
  // Written so that a NaN (a triangle too large for floats) is no hit either.
  if (!(f <= trace->contact_fraction)) return;
  float impact[3];
  for (int c = 0; c < 3; c++) impact[c] = line_start[c] + f * (line_end[c] - line_start[c]);
  float edge[3];
  // Each edge vector built here points out of the triangle, and an impact beyond it is a miss. e01
  // runs against the order of the other two edges, hence the swapped operands. An impact exactly
  // on an edge counts as a hit, so a line through a shared edge does not slip between two
  // triangles.
  Triangle_Cross(e01, normal, edge);
  if (Triangle_Dot(impact, edge) > Triangle_Dot(p1, edge)) return;
  Triangle_Cross(normal, e21, edge);
  if (Triangle_Dot(impact, edge) > Triangle_Dot(p2, edge)) return;
  Triangle_Cross(normal, e02, edge);
  if (Triangle_Dot(impact, edge) > Triangle_Dot(p0, edge)) return;

  // The back-off is in units of the unnormalised normal. A line that
  // crosses the plane at a grazing angle moves less than the back-off
  // along the normal, and the backed-off point then lies before its start.
  trace->contact_fraction = f;
  // Continuing the example, a nudge of 1 gives 0.5 - 1/40 = 0.475.
  trace->fraction = std::fmax(f - collision_impactnudge.value * r, 0.0f);
  // Later triangles are then measured against the nudged value and have to be at least that near
  // to replace this hit.
  if (collision_prefernudgedfraction.integer) trace->contact_fraction = trace->fraction;
  // The root is taken only for an accepted hit. Normal and distance are divided by the same
  // length, so they still describe the same plane.
  const float length = std::sqrt(Triangle_Dot(normal, normal));
  for (int c = 0; c < 3; c++) trace->plane.normal[c] = normal[c] / length;
  trace->plane.dist = planedist / length;
  trace->hitcontents = supercontents;
  trace->hitm3surfaceflags = m3surfaceflags;
  trace->hittexture = texture;
}

void Collision_TraceLineTriangleMeshFloat(TraceResult* trace, const float line_start[3], const float line_end[3],
                                          int triangle_count, const int32_t* elements, const float* vertices,
                                          int stride, const float* groupboxes, int32_t supercontents,
                                          int32_t m3surfaceflags, const ModelTexture* texture,
                                          const float segment_mins[3], const float segment_maxs[3]) {
  // The segment box is used only with groups; for any other stride each triangle goes straight to
  // the line test, which rejects most misses after a few dot products.
  if (stride > 0) {
    for (int first = 0, group = 0; first < triangle_count; first += stride, group++) {
      if (Triangle_GroupOutside(groupboxes + group * 6, segment_mins, segment_maxs)) continue;
      int last = first + stride < triangle_count ? first + stride : triangle_count;
      for (int t = first; t < last; t++)
        Collision_TraceLineTriangleFloat(trace, line_start, line_end, Triangle_Vertex(vertices, elements, t * 3),
                                         Triangle_Vertex(vertices, elements, t * 3 + 1),
                                         Triangle_Vertex(vertices, elements, t * 3 + 2), supercontents, m3surfaceflags,
                                         texture);
    }
    return;
  }
  for (int t = 0; t < triangle_count; t++)
    Collision_TraceLineTriangleFloat(trace, line_start, line_end, Triangle_Vertex(vertices, elements, t * 3),
                                     Triangle_Vertex(vertices, elements, t * 3 + 1),
                                     Triangle_Vertex(vertices, elements, t * 3 + 2), supercontents, m3surfaceflags,
                                     texture);
}
