// Collision brushes: the collision console variables, brushes built from
// bounding planes, thin brushes on polygons, box brushes, and the validator
// that reports what is wrong with a finished brush.
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/collision.h"

// The numbers are filled in as well as the text so that sweeps behave the
// same before registration (tests, tools) as after it.
Cvar collision_impactnudge = {0,       "collision_impactnudge", "0.03125", "how much to back off from the impact", 0,
                              0.03125f};
// Subtracted from a plane's start distance in the sweeps, so a positive value makes the shapes
// look closer at the start than they are.
Cvar collision_startnudge = {0, "collision_startnudge", "0", "how much to bias collision trace start"};
Cvar collision_endnudge = {0, "collision_endnudge", "0", "how much to bias collision trace end"};
// Acts twice in a sweep: an approaching shape whose end distance is not below it misses, and it is
// subtracted from the start distance when the entry fraction is worked out.
Cvar collision_enternudge = {0, "collision_enternudge", "0", "how much to bias collision entry fraction"};
// Added to the start distance of a plane being left, so a positive value means leaving earlier:
// from -4 to 4 the fraction is 0.5, and with a nudge of 1 it is 3/8.
Cvar collision_leavenudge = {0, "collision_leavenudge", "0", "how much to bias collision exit fraction"};
// When set, a hit also stores its nudged fraction as contact_fraction, the value that later sweeps
// into the same trace must not exceed.
Cvar collision_prefernudgedfraction = {
    0,   "collision_prefernudgedfraction",
    "1", "whether to sort collision events by nudged fraction (1) or real fraction (0)",
    1,   1.0f};
Cvar collision_endposnudge = {0, "collision_endposnudge", "0",
                              "workaround to fix trace_endpos sometimes being returned where it would be inside "
                              "solid by making that collision hit (recommended: values like 1)"};
// Turns the line into two zero-size box brushes, one at each end, and needs a target that has
// corner points.
Cvar collision_debug_tracelineasbox = {
    0, "collision_debug_tracelineasbox", "0",
    "workaround for any bugs in Collision_TraceLineBrushFloat by using Collision_TraceBrushBrushFloat"};

void Collision_RegisterCvars() {
  Cvar_RegisterVariable(&collision_impactnudge);
  Cvar_RegisterVariable(&collision_startnudge);
  Cvar_RegisterVariable(&collision_endnudge);
  Cvar_RegisterVariable(&collision_enternudge);
  Cvar_RegisterVariable(&collision_leavenudge);
  Cvar_RegisterVariable(&collision_prefernudgedfraction);
  Cvar_RegisterVariable(&collision_endposnudge);
  Cvar_RegisterVariable(&collision_debug_tracelineasbox);
}

// One tolerance serves the face clipping, the corner checks and the validator, so a corner the
// builder accepts as on a plane is judged by the same measure afterwards.
static const double kOnPlaneEpsilon = 1.0 / 16.0;

static float Brush_Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector stays zero instead of dividing by zero.
static void Brush_Normalize(float v[3]) {
  float length = std::sqrt(Brush_Dot(v, v));
  if (length > 0) {
    float scale = 1.0f / length;
    v[0] *= scale;
    v[1] *= scale;
    v[2] *= scale;
  }
}

static void Brush_Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Writes two tables, each headed by its numbers per row and its row count: 3 for the points, 4 for
// the planes (normal, then dist).
void Collision_DumpBrushQHullText(const CollisionBrush* brush, const char* name) {
  Con_PrintFormat("3 %s\n%i\n", name, brush->point_count);
  for (int i = 0; i < brush->point_count; i++)
    Con_PrintFormat("%f %f %f\n", brush->points[i][0], brush->points[i][1], brush->points[i][2]);
  Con_PrintFormat("4\n%i\n", brush->plane_count);
  for (int i = 0; i < brush->plane_count; i++) {
    const CollisionPlane* p = &brush->planes[i];
    Con_PrintFormat("%f %f %f %f\n", p->normal[0], p->normal[1], p->normal[2], p->dist);
  }
}

// Only prints: the brush is neither changed nor rejected, and the caller gets no result. Planes
// are taken to face outwards, so a point with a positive distance to one lies outside the brush.
void Collision_ValidateBrush(const CollisionBrush* brush) {
  bool wrong = false;
  if (!brush->point_count) {
    Con_PrintText("Collision_ValidateBrush: brush with no points!\n");
    wrong = true;
    if (!brush->plane_count) {
      Collision_DumpBrushQHullText(brush, "unnamed");
      return;
    }
  } else if (!brush->plane_count) {
    // Points without planes are a legal brush, as Collision_BoxBrush makes for a zero-size box,
    // and leave nothing to compare.
    return;
  }
  for (int k = 0; k < brush->plane_count; k++) {
    const CollisionPlane* p = &brush->planes[k];
    // The squared length is tested, so this catches normals shorter than 0.01. It does not set
    // wrong and so does not cause the dump by itself.
    if (Brush_Dot(p->normal, p->normal) < 0.0001f)
      Con_PrintFormat("Collision_ValidateBrush: plane #%i (%f %f %f %f) is degenerate\n", k, p->normal[0], p->normal[1],
                      p->normal[2], p->dist);
  }
  if (!brush->point_count) {
    Con_PrintText("Collision_ValidateBrush: all points lie on all planes (degenerate, no brush volume!)\n");
    Collision_DumpBrushQHullText(brush, "unnamed");
    return;
  }
  // A corner needs three planes to meet in it, and a brush with volume needs at least one point
  // that is off some plane.
  bool pointsshort = false, anyoff = false;
  for (int i = 0; i < brush->point_count; i++) {
    const float* point = brush->points[i];
    int onplanes = 0;
    for (int k = 0; k < brush->plane_count; k++) {
      const CollisionPlane* p = &brush->planes[k];
      double d = Brush_Dot(p->normal, point) - p->dist;
      if (d > kOnPlaneEpsilon) {
        Con_PrintFormat("Collision_ValidateBrush: point #%i (%f %f %f) infront of plane #%i (%f %f %f %f)\n", i,
                        point[0], point[1], point[2], k, p->normal[0], p->normal[1], p->normal[2], p->dist);
        wrong = true;
      }
      if (std::fabs(d) <= kOnPlaneEpsilon)
        onplanes++;
      else
        anyoff = true;
    }
    if (onplanes < 3) pointsshort = true;
  }
  if (pointsshort)
    Con_PrintText(
        "Collision_ValidateBrush: some points have insufficient planes, every point must be on at least 3 planes "
        "to form a corner.\n");
  if (!anyoff) Con_PrintText("Collision_ValidateBrush: all points lie on all planes (degenerate, no brush volume!)\n");
  if (pointsshort || !anyoff || wrong) Collision_DumpBrushQHullText(brush, "unnamed");
}

// Work limits of the plane builder; each fails the brush before it overflows.
enum : int {
  kMaxBuildPlanes = 255,
  kMaxBuildPoints = 256,
  // Three per triangle, so at most 85 triangles (255 elements) fit; a face of n corners takes n -
  // 2 of them.
  kMaxBuildElements = 256,
  kMaxBuildEdgeDirs = 256,
  kMaxFacePoints = 64,
};

// Prints in developer mode only; returning nullptr is left to the caller.
static void Brush_BuildFailed(const char* what) {
  if (developer.integer)
    Con_DevPrintFormat("Collision_NewBrushFromPlanes: failed to build collision brush: too many %s for buffer\n", what);
}

static void Brush_SummaryFailed(int elements, int inputplanes, int points) {
  if (developer.integer)
    Con_DevPrintFormat(
        "Collision_NewBrushFromPlanes: failed to build collision brush: %i triangles, %i planes (input was %i "
        "planes), %i vertices\n",
        elements / 3, inputplanes, inputplanes, points);
}

// Turns outward-facing planes with unit normals into a brush. Each plane starts as a huge square
// that the other planes cut down to a face; the faces then supply merged corner points, a triangle
// fan and distinct edge directions. Returns nullptr when a work limit is exceeded, when there are
// three planes or fewer, or when no face is left. The planes are copied, but the texture is kept
// as a pointer and must outlive the brush.
CollisionBrush* Collision_NewBrushFromPlanes(MemPool* pool, int plane_count, const CollisionPlane* planes,
                                             int32_t supercontents, int32_t m3surfaceflags, const ModelTexture* texture,
                                             int32_t has_axial_planes) {
  if (plane_count > kMaxBuildPlanes) {
    Brush_BuildFailed("planes");
    return nullptr;
  }
  if (plane_count <= 0) {
    Brush_SummaryFailed(0, 0, 0);
    return nullptr;
  }
  // The sizes are known only after the last face, so the results collect here and are copied into
  // one block at the end.
  float points[kMaxBuildPoints][3];
  int32_t elements[kMaxBuildElements];
  float edgedirs[kMaxBuildEdgeDirs][3];
  double polygons[2][kMaxFacePoints * 3];
  int point_count = 0, element_count = 0, edgedir_count = 0;
  // Assumed true until a face with a slanted normal clears it.
  int32_t is_axial_box = 1;

  double largest = 0;
  for (int i = 0; i < plane_count; i++) largest = std::fmax(largest, std::fabs(static_cast<double>(planes[i].dist)));
  // This is half the square's side and exceeds four times the largest plane distance: 512 gives
  // floor(2 + 2) * 1024 = 4096, and distances of zero still give 2048.
  const double quadsize = std::floor(largest / 256.0 + 2.0) * 1024.0;

  for (int i = 0; i < plane_count; i++) {
    const CollisionPlane* face = &planes[i];
    int current = 0, count = 4;
    PolygonD_PlaneQuad(polygons[current], face->normal[0], face->normal[1], face->normal[2], face->dist, quadsize);
    // Stops early when nothing is left of the face, or when the returned count exceeds the buffer.
    // In the second case the points past the limit were not stored, so another split would read
    // beyond the array.
    for (int j = 0; j < plane_count && count >= 3 && count <= kMaxFacePoints; j++) {
      if (j == i) continue;
      const CollisionPlane* clip = &planes[j];
      // The split keeps what is in front, so the plane is negated to keep the inside: for an
      // outward plane at x = 16 the test becomes 16 - x, which is positive for x below 16. Points
      // within the epsilon are kept too, so a repeated plane does not cut away its twin's face.
      count =
          PolygonD_Split(count, polygons[current], kMaxFacePoints, polygons[!current], nullptr, 0, nullptr, nullptr,
                         -clip->normal[0], -clip->normal[1], -clip->normal[2], -clip->dist, kOnPlaneEpsilon, nullptr);
      // The split reads one buffer while it writes the other, so the two swap roles after each
      // cut.
      current = !current;
    }
    if (count > kMaxFacePoints) {
      Brush_BuildFailed("points");
      return nullptr;
    }
    // The other planes cut this one away completely. It adds no corners or triangles but stays in
    // the brush's plane list.
    if (count < 3) continue;
    const double* face_points = polygons[current];

    for (int k = 0; k < count; k++) {
      const double* p = face_points + k * 3;
      int onplanes = 0;
      for (int j = 0; j < plane_count; j++) {
        const CollisionPlane* q = &planes[j];
        if (std::fabs(q->normal[0] * p[0] + q->normal[1] * p[1] + q->normal[2] * p[2] - q->dist) < kOnPlaneEpsilon)
          onplanes++;
      }
      // A corner on fewer planes is typically one of the starting square's own, left because the
      // planes do not close the shape. The face is used all the same, and the break limits the
      // warning to one per face.
      if (onplanes < 3) {
        if (developer.integer)
          Con_DevPrintText("Collision_NewBrushFromPlanes: warning: polygon point does not lie on at least 3 planes\n");
        break;
      }
    }

    if (element_count + (count - 2) * 3 > kMaxBuildElements) {
      Brush_BuildFailed("triangle elements");
      return nullptr;
    }
    int32_t merged[kMaxFacePoints];
    // Neighbouring faces compute their shared corners separately, so a point less than a quarter
    // unit (squared, 1/16) from a stored one takes that one's index. The first match wins, and two
    // close corners of one face may end up with the same index.
    for (int k = 0; k < count; k++) {
      float p[3] = {static_cast<float>(face_points[k * 3]), static_cast<float>(face_points[k * 3 + 1]),
                    static_cast<float>(face_points[k * 3 + 2])};
      int found = -1;
      for (int m = 0; m < point_count && found < 0; m++) {
        float dx = points[m][0] - p[0], dy = points[m][1] - p[1], dz = points[m][2] - p[2];
        if (dx * dx + dy * dy + dz * dz < 1.0f / 16.0f) found = m;
      }
      if (found < 0) {
        if (point_count >= kMaxBuildPoints) {
          Brush_BuildFailed("points");
          return nullptr;
        }
        std::memcpy(points[point_count], p, sizeof(p));
        found = point_count++;
      }
      merged[k] = found;
    }
    // A fan around the first corner: a face with corners 0 to 3 gives the triangles 0 1 2 and 0 2
    // 3.
    for (int k = 0; k + 2 < count; k++) {
      elements[element_count++] = merged[0];
      elements[element_count++] = merged[k + 1];
      elements[element_count++] = merged[k + 2];
    }

    // Starting prev at the last corner includes the closing edge.
    for (int k = 0, prev = count - 1; k < count; prev = k, k++) {
      float d[3];
      for (int c = 0; c < 3; c++)
        d[c] = static_cast<float>(face_points[k * 3 + c]) - static_cast<float>(face_points[prev * 3 + c]);
      Brush_Normalize(d);
      bool duplicate = false;
      for (int m = 0; m < edgedir_count && !duplicate; m++) {
        float dot = Brush_Dot(d, edgedirs[m]);
        // Directions within about 2.5 degrees count as one, whichever way they point, because the
        // brush sweep tries each cross product in both orders. The twelve edges of a box thus
        // leave three directions, which keeps down the number of edge pairs to test.
        duplicate = dot >= 0.999f || -dot >= 0.999f;
      }
      if (duplicate) continue;
      if (edgedir_count >= kMaxBuildEdgeDirs) {
        Brush_BuildFailed("edgedirs");
        return nullptr;
      }
      edgedirs[edgedir_count][0] = -d[0];
      edgedirs[edgedir_count][1] = -d[1];
      edgedirs[edgedir_count][2] = -d[2];
      edgedir_count++;
    }
    if (is_axial_box) {
      // Two zero components mean the normal lies along an axis. Planes that lost their whole face
      // never get here, so they do not affect the flag.
      int zeros = (face->normal[0] == 0) + (face->normal[1] == 0) + (face->normal[2] == 0);
      if (zeros < 2) is_axial_box = 0;
    }
  }

  // Planes that enclose nothing leave no corner to sweep against; such a
  // brush would collide as a phantom point at the origin.
  if (plane_count <= 3 || point_count == 0) {
    Brush_SummaryFailed(element_count, plane_count, point_count);
    return nullptr;
  }
  // Four triangles and four points make a tetrahedron, the smallest closed solid. Anything less is
  // reported, but the brush is still built.
  if ((element_count < 12 || point_count < 4) && developer.integer)
    Con_DevPrintFormat(
        "Collision_NewBrushFromPlanes: unable to rebuild triangles/points for collision brush: %i triangles, %i "
        "planes (input was %i planes), %i vertices\n",
        element_count / 3, plane_count, plane_count, point_count);

  // The farthest corner along a normal should lie on that plane. An extra plane at x = 20 on a box
  // that ends at x = 16 shows up here as a mismatch of 4; it is reported, not removed.
  for (int i = 0; i < plane_count; i++) {
    float farthest = 0;
    for (int k = 0; k < point_count; k++) {
      float d = Brush_Dot(planes[i].normal, points[k]);
      if (k == 0 || d > farthest) farthest = d;
    }
    if (std::fabs(farthest - planes[i].dist) > kOnPlaneEpsilon && developer.integer)
      Con_DevPrintFormat("plane %f %f %f %f mismatches dist %f\n", planes[i].normal[0], planes[i].normal[1],
                         planes[i].normal[2], planes[i].dist, farthest);
  }

  // One block: the record, then planes, points, edge directions, elements.
  size_t planes_offset = (sizeof(CollisionBrush) + 15) & ~static_cast<size_t>(15);
  // The arrays follow the record in the same allocation and are not separate ones, so they share
  // its lifetime and cannot be freed or grown alone. This order must match the pointers set below.
  size_t points_offset = planes_offset + sizeof(CollisionPlane) * plane_count;
  size_t edgedirs_offset = points_offset + sizeof(float[3]) * point_count;
  size_t elements_offset = edgedirs_offset + sizeof(float[3]) * edgedir_count;
  size_t total = elements_offset + sizeof(int32_t) * element_count;
  auto* block = static_cast<unsigned char*>(MEM_ALLOC(pool, total));
  auto* brush = reinterpret_cast<CollisionBrush*>(block);
  brush->supercontents = supercontents;
  brush->m3surfaceflags = m3surfaceflags;
  brush->texture = texture;
  brush->has_axial_planes = has_axial_planes;
  brush->is_axial_box = is_axial_box;
  brush->plane_count = plane_count;
  brush->point_count = point_count;
  brush->edge_dir_count = edgedir_count;
  brush->triangle_count = element_count / 3;
  brush->planes = reinterpret_cast<CollisionPlane*>(block + planes_offset);
  brush->points = reinterpret_cast<float(*)[3]>(block + points_offset);
  brush->edgedirs = reinterpret_cast<float(*)[3]>(block + edgedirs_offset);
  brush->elements = reinterpret_cast<int32_t*>(block + elements_offset);
  std::memcpy(brush->planes, planes, sizeof(CollisionPlane) * plane_count);
  std::memcpy(brush->points, points, sizeof(float[3]) * point_count);
  std::memcpy(brush->edgedirs, edgedirs, sizeof(float[3]) * edgedir_count);
  std::memcpy(brush->elements, elements, sizeof(int32_t) * element_count);

  // The box of six axial planes when the first six give all of them,
  // else the box of the corner points.
  float box[2][3] = {};
  bool found[2][3] = {};
  for (int i = 0; i < plane_count && i < 6; i++) {
    const CollisionPlane* p = &planes[i];
    for (int axis = 0; axis < 3; axis++) {
      // The comparison is exact and the first plane found for a side wins; a normal that is merely
      // close to the axis leaves the side unfound.
      if (p->normal[axis] == 1 && !found[1][axis]) {
        box[1][axis] = p->dist;
        found[1][axis] = true;
        break;
      }
      if (p->normal[axis] == -1 && !found[0][axis]) {
        // A low side faces down its axis, so its distance is the negated coordinate: dist 16 means
        // the box starts at -16.
        box[0][axis] = -p->dist;
        found[0][axis] = true;
        break;
      }
    }
  }
  bool allfaces = true;
  for (int s = 0; s < 2; s++)
    for (int axis = 0; axis < 3; axis++) allfaces = allfaces && found[s][axis];
  // A single missing side is enough to use the corner points for the whole box.
  if (!allfaces) Math_BoundsFromPoints(box[0], box[1], point_count, &points[0][0]);
  for (int axis = 0; axis < 3; axis++) {
    // The point test checks these bounds before the planes, so the one-unit margin keeps rounding
    // from rejecting a point that the planes would accept.
    brush->mins[axis] = box[0][axis] - 1;
    brush->maxs[axis] = box[1][axis] + 1;
  }

  Collision_ValidateBrush(brush);
  return brush;
}

// Every field is written (no clearing first): boxes are built twice per
// box trace.
void Collision_BoxBrush(CollisionBoxBrush* boxbrush, const float mins[3], const float maxs[3], int32_t supercontents,
                        int32_t m3surfaceflags, const ModelTexture* texture) {
  CollisionBrush* brush = &boxbrush->brush;
  brush->query_mark = 0;
  brush->triangle_count = 0;
  brush->elements = nullptr;
  brush->is_axial_box = 1;
  brush->has_axial_planes = 1;
  brush->supercontents = supercontents;
  brush->m3surfaceflags = m3surfaceflags;
  brush->texture = texture;
  // These point into the caller's own structure, so a plain copy of a CollisionBoxBrush would
  // still refer to the arrays of the first one.
  brush->points = boxbrush->points;
  brush->edgedirs = boxbrush->edgedirs;
  brush->planes = boxbrush->planes;
  for (int axis = 0; axis < 3; axis++) {
    brush->mins[axis] = mins[axis] - 1;
    brush->maxs[axis] = maxs[axis] + 1;
  }
  // A box without size becomes one point with no planes or edges, so a sweep with it tests just
  // the other brush's planes.
  if (mins[0] == maxs[0] && mins[1] == maxs[1] && mins[2] == maxs[2]) {
    std::memset(boxbrush->points, 0, sizeof(boxbrush->points));
    std::memset(boxbrush->edgedirs, 0, sizeof(boxbrush->edgedirs));
    std::memset(boxbrush->planes, 0, sizeof(boxbrush->planes));
    brush->point_count = 1;
    // Sends the sweep to its walk over the points, as there are no eight corners to choose from.
    brush->box_corners = 0;
    brush->edge_dir_count = 0;
    brush->plane_count = 0;
    std::memcpy(boxbrush->points[0], mins, sizeof(float[3]));
    return;
  }
  brush->point_count = 8;
  brush->box_corners = 1;
  // Bits 0, 1 and 2 of the index choose the high side on x, y and z, so corner 5 is high x, low y,
  // high z. Sweep_BoxExtreme computes an index by the same rule when box_corners is set, so this
  // order must not change.
  for (int k = 0; k < 8; k++) {
    boxbrush->points[k][0] = (k & 1) ? maxs[0] : mins[0];
    boxbrush->points[k][1] = (k & 2) ? maxs[1] : mins[1];
    boxbrush->points[k][2] = (k & 4) ? maxs[2] : mins[2];
  }
  // All twelve edges run along one of the three axes.
  brush->edge_dir_count = 3;
  for (int axis = 0; axis < 3; axis++)
    for (int c = 0; c < 3; c++) boxbrush->edgedirs[axis][c] = axis == c ? 1.0f : 0.0f;
  brush->plane_count = 6;
  for (int axis = 0; axis < 3; axis++) {
    CollisionPlane* low = &boxbrush->planes[axis * 2];
    CollisionPlane* high = &boxbrush->planes[axis * 2 + 1];
    for (int c = 0; c < 3; c++) low->normal[c] = high->normal[c] = 0;
    // Low sides come first in each pair. A low side at -16 gets dist 16, since -x <= 16 is the
    // same as x >= -16.
    low->normal[axis] = -1;
    low->dist = -mins[axis];
    high->normal[axis] = 1;
    high->dist = maxs[axis];
  }
  for (CollisionPlane& plane : boxbrush->planes) {
    plane.texture = texture;
    plane.m3surfaceflags = m3surfaceflags;
  }
}

// Accepts a normal of any length. The distance is taken after normalising, which puts the given
// point on the plane; texture and surface flags are left for the caller.
static void Polygon_SetPlane(CollisionPlane* plane, const float normal[3], const float through[3]) {
  std::memcpy(plane->normal, normal, sizeof(float[3]));
  Brush_Normalize(plane->normal);
  plane->dist = Brush_Dot(plane->normal, through);
}

// Gives the same plane facing the other way; texture and flags are not copied.
static void Polygon_ReversePlane(CollisionPlane* out, const CollisionPlane* in) {
  for (int c = 0; c < 3; c++) out->normal[c] = -in->normal[c];
  out->dist = -in->dist;
}

// Reports corners more than 0.01 off the planes that should contain them and changes nothing. It
// relies on the order front, back, then the three edges.
static void Polygon_CheckTriangle(const CollisionBrush* brush) {
  const float(*p)[3] = brush->points;
  const char* const sides[2] = {"front", "back"};
  for (int k = 0; k < 2; k++) {
    const CollisionPlane* plane = &brush->planes[k];
    bool off = false;
    for (int i = 0; i < 3; i++) off = off || std::fabs(Brush_Dot(plane->normal, p[i]) - plane->dist) > 0.01f;
    if (off)
      Con_DevPrintFormat(
          "Collision_CalcPlanesForPolygonBrushFloat: edges (%f %f %f to %f %f %f to %f %f %f) off %s plane %i (%f "
          "%f %f %f)\n",
          p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2], p[2][0], p[2][1], p[2][2], sides[k], k,
          plane->normal[0], plane->normal[1], plane->normal[2], plane->dist);
  }
  // Edge plane 2 + e runs from corner a to corner b.
  const int ends[3][2] = {{2, 0}, {0, 1}, {1, 2}};
  for (int e = 0; e < 3; e++) {
    const CollisionPlane* plane = &brush->planes[2 + e];
    const float* a = p[ends[e][0]];
    const float* b = p[ends[e][1]];
    if (std::fabs(Brush_Dot(plane->normal, a) - plane->dist) > 0.01f ||
        std::fabs(Brush_Dot(plane->normal, b) - plane->dist) > 0.01f)
      Con_DevPrintFormat(
          "Collision_CalcPlanesForPolygonBrushFloat: edge 0 (%f %f %f to %f %f %f) off front plane 2 (%f %f %f "
          "%f)\n",
          a[0], a[1], a[2], b[0], b[1], b[2], plane->normal[0], plane->normal[1], plane->normal[2], plane->dist);
  }
}

// The unnormalised normal of a triangle, false when it is too thin.
static bool Triangle_FaceNormal(const float (*p)[3], float normal[3]) {
  // Corners that run clockwise as seen from the front give a normal pointing at the viewer. Its
  // length is twice the area, so the limit below turns away triangles smaller than 0.005 square
  // units.
  float a[3], b[3];
  for (int c = 0; c < 3; c++) {
    a[c] = p[0][c] - p[1][c];
    b[c] = p[2][c] - p[1][c];
  }
  Brush_Cross(a, b, normal);
  return !(Brush_Dot(normal, normal) < 0.0001f);
}

// Fills plane 0 alone, the one Collision_FirstPlaneEndsSweepFloat tests, and leaves plane_count
// and the other planes as they were. On false nothing is written.
bool Collision_CalcTriangleFacePlaneFloat(CollisionBrush* brush) {
  float normal[3];
  if (!Triangle_FaceNormal(brush->points, normal)) return false;
  Polygon_SetPlane(&brush->planes[0], normal, brush->points[0]);
  return true;
}

// Makes a thin brush from a convex polygon whose points are already set: plane 0 is the front,
// plane 1 the back, and one plane follows per edge, so the caller's array needs room for n + 2. A
// polygon with fewer than three points or almost no area gets plane_count 0. Edge directions are
// written for triangles only.
void Collision_CalcPlanesForPolygonBrushFloat(CollisionBrush* brush) {
  const int n = brush->point_count;
  float(*p)[3] = brush->points;
  if (n < 3) {
    brush->plane_count = 0;
    return;
  }
  float normal[3];
  if (n == 3) {
    if (!Triangle_FaceNormal(p, normal)) {
      brush->plane_count = 0;
      return;
    }
    brush->plane_count = 5;
    brush->edge_dir_count = 3;
    Polygon_SetPlane(&brush->planes[0], normal, p[0]);
    Polygon_ReversePlane(&brush->planes[1], &brush->planes[0]);
    for (int c = 0; c < 3; c++) {
      // Left at their natural length, since the sweep normalises the cross products it makes from
      // them.
      brush->edgedirs[0][c] = p[2][c] - p[0][c];
      brush->edgedirs[1][c] = p[0][c] - p[1][c];
      brush->edgedirs[2][c] = p[1][c] - p[2][c];
    }
    // Edge planes stand perpendicular to the dominant axis of the normal.
    float ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
    int axis = (az > ax && az > ay) ? 2 : (ay > ax ? 1 : 0);
    float v[3] = {0, 0, 0};
    // The sign follows the face normal, which keeps the edge planes facing outwards: with a normal
    // of (0, 0, -1) and an edge along +y the result is (-1, 0, 0).
    v[axis] = normal[axis] < 0 ? -1.0f : 1.0f;
    const float* through[3] = {p[2], p[0], p[1]};
    for (int e = 0; e < 3; e++) {
      float flat[3] = {brush->edgedirs[e][0], brush->edgedirs[e][1], brush->edgedirs[e][2]};
      // The dropped component is parallel to v and adds nothing to the cross product, so the plane
      // still contains the real, sloping edge.
      flat[axis] = 0;
      float edgenormal[3];
      Brush_Cross(flat, v, edgenormal);
      Polygon_SetPlane(&brush->planes[2 + e], edgenormal, through[e]);
    }
    if (developer_extra.integer) Polygon_CheckTriangle(brush);
  } else {
    // Keeps the longest cross product among runs of three neighbouring corners, so corners in a
    // straight line do not spoil the normal. Starting below zero lets the first run set it even if
    // its product is zero.
    float best = -1;
    for (int k = 0; k + 2 < n; k++) {
      float a[3], b[3], cross[3];
      for (int c = 0; c < 3; c++) {
        a[c] = p[k][c] - p[k + 1][c];
        b[c] = p[k + 2][c] - p[k + 1][c];
      }
      Brush_Cross(a, b, cross);
      float length = Brush_Dot(cross, cross);
      if (length > best) {
        best = length;
        std::memcpy(normal, cross, sizeof(normal));
      }
    }
    if (best < 0.0001f) {
      brush->plane_count = 0;
      return;
    }
    brush->plane_count = n + 2;
    Polygon_SetPlane(&brush->planes[0], normal, p[0]);
    Polygon_ReversePlane(&brush->planes[1], &brush->planes[0]);
    // Plane 2 + i holds the edge that ends at corner i, with corner 0 closing the loop from the
    // last one. Unlike the triangle's, these planes stand perpendicular to the face itself.
    for (int i = 0; i < n; i++) {
      const float* prev = p[i == 0 ? n - 1 : i - 1];
      const float* c = p[i];
      float edge[3] = {prev[0] - c[0], prev[1] - c[1], prev[2] - c[2]};
      float edgenormal[3];
      Brush_Cross(edge, normal, edgenormal);
      Polygon_SetPlane(&brush->planes[2 + i], edgenormal, prev);
    }
  }
  // These checks cost a pass over all points and planes and only print.
  if (developer_extra.integer) {
    Collision_ValidateBrush(brush);
    for (int i = 0; i < n; i++)
      for (int k = 0; k < brush->plane_count; k++)
        if (Brush_Dot(brush->planes[k].normal, p[i]) - brush->planes[k].dist > kOnPlaneEpsilon)
          Con_DevPrintFormat("Error in brush plane generation, plane %i\n", k);
  }
}
