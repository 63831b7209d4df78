// Line and box traces against an animated mesh posed for the given frame
// blend or skeleton, through two shared scratch arrays of posed positions.
#include <cstring>
#include "core/mem.h"
#include "model/collision.h"
#include "model/model_animated.h"

// Kept between traces so that memory is allocated only when a larger model comes along. A second
// trace through the same scratch overwrites the pose of the first.
struct TraceScratch {
  float* positions;
  int64_t capacity;  // vertices
};
static TraceScratch trace_line_scratch;
static TraceScratch trace_box_scratch;

// Material flags that leave a surface solid but not opaque.
enum : int { MATERIAL_TRANSLUCENT_MASK = 0xc1a90 };

// Both fractions start at 1, the whole path, because the zeros of the memset would read as a hit
// right at the start.
static void ClearTrace(TraceResult* trace, int hitsupercontentsmask) {
  memset(trace, 0, sizeof(*trace));
  trace->hitcontentsmask = hitsupercontentsmask;
  trace->fraction = 1;
  trace->contact_fraction = 1;
}

static float* PosedPositions(TraceScratch* scratch, Model* model, const FrameBlend* frameblend,
                             const Skeleton* skeleton) {
  int64_t vertices = model->vertex_count;
  // The old array is freed rather than copied over, since the whole pose is written again below on
  // each call.
  if (scratch->capacity < vertices) {
    if (scratch->positions) MEM_FREE(scratch->positions);
    // Rounds up to a multiple of 256 vertices, so that slightly larger models can reuse the array:
    // 300 becomes 512, while 256 stays 256.
    scratch->capacity = (vertices + 255) & ~static_cast<int64_t>(255);
    scratch->positions =
        static_cast<float*>(MEM_ALLOC(Mem_ZonePool, static_cast<size_t>(scratch->capacity) * 3 * sizeof(float)));
  }
  // Without a frame blend (traces that know no entity) the rest pose is hit.
  if (model->PoseVertices && frameblend)
    model->PoseVertices(model, frameblend, skeleton, scratch->positions, nullptr, nullptr, nullptr);
  else if (vertices > 0)
    memcpy(scratch->positions, model->positions, static_cast<size_t>(vertices) * 3 * sizeof(float));
  // The scratch keeps ownership: the caller must not free the array, and it holds this pose until
  // the next call with the same scratch.
  return scratch->positions;
}

// A surface without a texture has no flags and so counts as solid and opaque.
static int SurfaceContents(const ModelSurface* surface) {
  int flags = surface->texture ? Mod_TextureBaseMaterialFlags(surface->texture) : 0;
  return flags & MATERIAL_TRANSLUCENT_MASK ? SUPERCONTENTS_SOLID : SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE;
}

void Mod_Alias_TraceLine(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                         const float start[3], const float end[3], int hitsupercontentsmask) {
  ClearTrace(trace, hitsupercontentsmask);
  float segmentmins[3], segmentmaxs[3];
  for (int c = 0; c < 3; c++) {
    // One unit of margin on both sides gives even a segment along an axis a box with some
    // thickness: from 10 to 4 the bounds are 3 and 11.
    segmentmins[c] = (start[c] < end[c] ? start[c] : end[c]) - 1;
    segmentmaxs[c] = (start[c] > end[c] ? start[c] : end[c]) + 1;
  }
  // Comes after ClearTrace, so an empty mesh still leaves a filled-in trace that hit nothing.
  if (model->vertex_count <= 0 || model->triangle_count <= 0) return;
  const float* positions = PosedPositions(&trace_line_scratch, model, frameblend, skeleton);
  for (int s = 0; s < model->surface_count; s++) {
    const ModelSurface* surface = model->surfaces + model->first_surface + s;
    Collision_TraceLineTriangleMeshFloat(trace, start, end, model->triangle_count, model->elements32, positions, 0,
                                         nullptr, SurfaceContents(surface), 0, surface->texture, segmentmins,
                                         segmentmaxs);
  }
}

void Mod_Alias_TraceBox(Model* model, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                        const float start[3], const float boxmins[3], const float boxmaxs[3], const float end[3],
                        int hitsupercontentsmask) {
  // A box of no size is a point at offset boxmins, so a line trace serves. With boxmins 8 on an
  // axis, a start of 100 is traced from 108, and an end position of 150 is moved back to 142.
  if (boxmins[0] == boxmaxs[0] && boxmins[1] == boxmaxs[1] && boxmins[2] == boxmaxs[2]) {
    float shiftedstart[3], shiftedend[3];
    for (int c = 0; c < 3; c++) {
      shiftedstart[c] = start[c] + boxmins[c];
      shiftedend[c] = end[c] + boxmins[c];
    }
    Mod_Alias_TraceLine(model, frameblend, skeleton, trace, shiftedstart, shiftedend, hitsupercontentsmask);
    for (int c = 0; c < 3; c++) trace->endpos[c] -= boxmins[c];
    return;
  }
  ClearTrace(trace, hitsupercontentsmask);
  float segmentmins[3], segmentmaxs[3], startmins[3], startmaxs[3], endmins[3], endmaxs[3];
  for (int c = 0; c < 3; c++) {
    // Covers the box along its whole path, not just its origin: from 0 to 50 with a box of -16 to
    // 16 the bounds are -17 and 67.
    segmentmins[c] = (start[c] < end[c] ? start[c] : end[c]) + boxmins[c] - 1;
    segmentmaxs[c] = (start[c] > end[c] ? start[c] : end[c]) + boxmaxs[c] + 1;
    startmins[c] = start[c] + boxmins[c];
    startmaxs[c] = start[c] + boxmaxs[c];
    endmins[c] = end[c] + boxmins[c];
    endmaxs[c] = end[c] + boxmaxs[c];
  }
  if (model->vertex_count <= 0 || model->triangle_count <= 0) return;
  CollisionBoxBrush startbrush, endbrush;
  // The same box is placed at both ends of the path. Neither brush depends on a surface, so one
  // pair serves the whole loop.
  Collision_BoxBrush(&startbrush, startmins, startmaxs, 0, 0, nullptr);
  Collision_BoxBrush(&endbrush, endmins, endmaxs, 0, 0, nullptr);
  const float* positions = PosedPositions(&trace_box_scratch, model, frameblend, skeleton);
  for (int s = 0; s < model->surface_count; s++) {
    const ModelSurface* surface = model->surfaces + model->first_surface + s;
    Collision_TraceBrushTriangleMeshFloat(trace, &startbrush.brush, &endbrush.brush, model->triangle_count,
                                          model->elements32, positions, 0, nullptr, SurfaceContents(surface), 0,
                                          surface->texture, segmentmins, segmentmaxs);
  }
}
