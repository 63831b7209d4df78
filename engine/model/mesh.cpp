// Mesh routines every loader shares: the mesh block of the model being
// loaded, element repair, triangle neighbours, vertex normals and
// texture-space vectors, surfaces grouped by texture, grid snapping and
// zero-area culling for patch collision, and the upload into GPU buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include "client/client.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/render.h"

// Two functions, Mod_AllocSurfaceArrays and Mod_BuildVBOs, reach the mesh through the shared
// loading_model, while the geometry passes between them work on plain arrays handed in by the
// caller. A loader allocates, fills the arrays, and then derives data from them.
// Mod_ValidateElements has to run before the passes that follow element indices into vertex data,
// because those do no bounds checks. Normals have to exist before Mod_ComputeTextureVectors, which
// projects against them, and the upload comes last because it copies the arrays as they stand.
static void Cross(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

static float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static void Subtract(const float* a, const float* b, float* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

// A zero-length vector is left as it is instead of being divided by zero. The vertex passes below
// rely on this for vertices that no triangle touches.
static void Normalize(float* v) {
  float length = std::sqrt(Dot(v, v));
  if (length == 0) return;
  float scale = 1.0f / length;
  v[0] *= scale;
  v[1] *= scale;
  v[2] *= scale;
}

// Carves every array out of one pool block and points loading_model, which must be set, at the
// pieces. Negative counts are reported and treated as an empty mesh. An empty mesh or a failed
// allocation leaves both counts at zero and all the pointers null, so callers can test the counts
// afterwards.
void Mod_AllocSurfaceArrays(MemPool* pool, int vertexcount, int trianglecount, bool lightmapoffsets,
                            bool vertexcolors, bool neighbors, bool cleared) {
  Model* model = loading_model;
  if (vertexcount < 0 || trianglecount < 0) {
    Con_PrintFormat("Mod_AllocSurfaceArrays: %s: bad mesh size (%d vertices, %d triangles)\n", model->name,
                    vertexcount, trianglecount);
    vertexcount = trianglecount = 0;
  }
  uint64_t v = static_cast<uint64_t>(vertexcount);
  uint64_t t = static_cast<uint64_t>(trianglecount);
  // With 65536 vertices the highest index is 65535, the largest a uint16_t holds. One vertex more
  // and elements16 stays null.
  bool short_elements = vertexcount <= 65536;
  // This sum must match the take() calls below byte for byte. Four vertices and two triangles
  // without optional arrays need 4 * 64 + 2 * 12 + 2 * 6 = 292 bytes. The 64-bit arithmetic cannot
  // overflow for int counts, and the SIZE_MAX test catches sizes that a 32-bit size_t could not
  // carry.
  uint64_t size = v * (4 * 12 + 2 * 8) + (vertexcolors ? v * 16 : 0) + (lightmapoffsets ? v * 4 : 0) + t * 12 +
                  (neighbors ? t * 12 : 0) + (short_elements ? t * 6 : 0);
  unsigned char* block = nullptr;
  if (size && size <= SIZE_MAX)
    block = static_cast<unsigned char*>(cleared ? MEM_ALLOC(pool, static_cast<size_t>(size))
                                                : MEM_ALLOC_UNCLEARED(pool, static_cast<size_t>(size)));
  model->vertex_count = block ? vertexcount : 0;
  model->triangle_count = block ? trianglecount : 0;
  model->positions = model->s_vectors = model->t_vectors = model->normals = nullptr;
  model->texcoords = model->lightmap_texcoords = model->vertex_colors = nullptr;
  model->lightmap_offsets = model->elements32 = model->triangle_neighbors = nullptr;
  model->elements16 = nullptr;
  if (!block) return;
  unsigned char* at = block;
  // Hands out the next piece of the block and moves the cursor past it.
  auto take = [&at](uint64_t bytes) {
    unsigned char* here = at;
    at += bytes;
    return here;
  };
  if (v) {
    model->positions = reinterpret_cast<float*>(take(v * 12));
    model->s_vectors = reinterpret_cast<float*>(take(v * 12));
    model->t_vectors = reinterpret_cast<float*>(take(v * 12));
    model->normals = reinterpret_cast<float*>(take(v * 12));
    model->texcoords = reinterpret_cast<float*>(take(v * 8));
    model->lightmap_texcoords = reinterpret_cast<float*>(take(v * 8));
    if (vertexcolors) model->vertex_colors = reinterpret_cast<float*>(take(v * 16));
    if (lightmapoffsets) model->lightmap_offsets = reinterpret_cast<int32_t*>(take(v * 4));
  }
  if (t) {
    model->elements32 = reinterpret_cast<int32_t*>(take(t * 12));
    if (neighbors) model->triangle_neighbors = reinterpret_cast<int32_t*>(take(t * 12));
    // Taken last because its size may not be a multiple of four. Any 4-byte array placed after it
    // could end up misaligned.
    if (short_elements) model->elements16 = reinterpret_cast<uint16_t*>(take(t * 6));
  }
}

// Overwrites each index outside [firstvertex, firstvertex + vertexcount) with firstvertex, so
// triangles keep their place and count, though a repaired one may collapse to zero area. With
// firstvertex 100 and vertexcount 4, indices 100 to 103 pass and 104 becomes 100. Only the first
// bad index in a call is reported.
void Mod_ValidateElements(int32_t* elements, int trianglecount, int firstvertex, int vertexcount,
                          const char* sourcefile, int sourceline) {
  int64_t low = firstvertex;
  // Widened before adding, so the end of the range cannot overflow an int.
  int64_t high = static_cast<int64_t>(firstvertex) + vertexcount;
  bool reported = false;
  for (int64_t i = 0; i < static_cast<int64_t>(trianglecount) * 3; i++) {
    if (elements[i] >= low && elements[i] < high) continue;
    if (!reported) {
      Con_PrintFormat("Mod_ValidateElements: out of bounds elements detected at %s:%d\n", sourcefile, sourceline);
      reported = true;
    }
    elements[i] = firstvertex;
  }
}

// One directed edge of one triangle, running from first to second in the triangle's winding order.
// Records link by array index, not by pointer.
struct EdgeRecord {
  int32_t next;  // next record in the bucket, -1 at the end
  int32_t triangle;
  int32_t first;
  int32_t second;
};

// An edge and its reverse share a bucket, and so do all records of one edge,
// in the order they were pushed: the answer does not depend on the bucket
// count, which grows with the mesh so that a map's chains stay short.
static uint32_t NeighborBucketBits(int trianglecount) {
  // Grows until there is a bucket for each of the three edges per triangle, up to 2^24 buckets.
  // For 10000 triangles, 30000 edges give 15 bits, or 32768 buckets.
  uint32_t bits = 13;  // 8192 buckets at the least
  while (bits < 24 && (uint64_t{1} << bits) < 3 * static_cast<uint64_t>(trianglecount)) bits++;
  return bits;
}

// Putting the smaller index in the low half gives a-b and b-a the same key. The result is the top
// bits of the product, so it is always below 1 << bits.
static uint32_t EdgeBucket(int32_t a, int32_t b, uint32_t bits) {
  const uint64_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
  return static_cast<uint32_t>(((hi << 32 | lo) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Writes, for edge k of each triangle (corner k to corner k + 1, wrapping), the triangle that runs
// the same edge the other way, or -1. Triangles (0,1,2) and (2,1,3) share 1-2: entry 1 becomes 1,
// entry 3 becomes 0, and the other four are -1. The first pass files all edges and the second
// looks them up, so a neighbour can come later in the list.
void Mod_ComputeTriangleNeighbors(int32_t* neighbors, const int32_t* elements, int trianglecount) {
  if (trianglecount <= 0) return;
  const uint32_t bits = NeighborBucketBits(trianglecount);
  const uint32_t buckets = uint32_t{1} << bits;
  // Every head is set below, and records are read only once written.
  int32_t* heads = static_cast<int32_t*>(MEM_ALLOC_UNCLEARED(Mem_TemporaryPool, sizeof(int32_t) * buckets));
  EdgeRecord* records = static_cast<EdgeRecord*>(
      MEM_ALLOC_UNCLEARED(Mem_TemporaryPool, sizeof(EdgeRecord) * 3 * static_cast<size_t>(trianglecount)));
  if (!heads || !records) {
    if (heads) MEM_FREE(heads);
    if (records) MEM_FREE(records);
    // Without working memory every edge is marked as having no neighbour, so the output is still
    // fully written.
    for (int64_t i = 0; i < static_cast<int64_t>(trianglecount) * 3; i++) neighbors[i] = -1;
    return;
  }
  for (uint32_t i = 0; i < buckets; i++) heads[i] = -1;
  int32_t used = 0;
  for (int t = 0; t < trianglecount; t++) {
    const int32_t* e = elements + t * 3;
    const int32_t pairs[3][2] = {{e[2], e[0]}, {e[0], e[1]}, {e[1], e[2]}};
    for (const auto& pair : pairs) {
      uint32_t bucket = EdgeBucket(pair[0], pair[1], bits);
      records[used] = {heads[bucket], t, pair[0], pair[1]};
      heads[bucket] = used++;
    }
  }
  for (int t = 0; t < trianglecount; t++) {
    const int32_t* e = elements + t * 3;
    for (int k = 0; k < 3; k++) {
      int32_t p = e[k];
      int32_t q = e[(k + 1) % 3];
      int32_t candidate = -1;
      int count = 0;
      for (int32_t r = heads[EdgeBucket(p, q, bits)]; r >= 0; r = records[r].next) {
        const EdgeRecord& record = records[r];
        // Unrelated edges can share the bucket, so both ends are compared. A reversed edge within
        // the same triangle counts but never makes the triangle its own neighbour.
        if (record.first == q && record.second == p) {
          count++;
          if (record.triangle != t) candidate = record.triangle;
        } else if (record.first == p && record.second == q) {
          count++;
        }
      }
      // An edge used more than twice has no single neighbour, so it is treated as open. Two
      // triangles running it in the same direction also get -1, since no reversed record was
      // found.
      neighbors[t * 3 + k] = count > 2 ? -1 : candidate;
    }
    CL_LoadingKeepalive(false);
  }
  MEM_FREE(records);
  MEM_FREE(heads);
}

// Sums the face normals at each corner, then normalizes the sums. Elements must stay within the
// given vertex range, since only that range is cleared and normalized. Unused vertices keep a zero
// normal.
void Mod_ComputeVertexNormals(int firstvertex, int vertexcount, int trianglecount, const float* positions,
                              const int32_t* elements, float* normals, bool areaweighting) {
  memset(normals + static_cast<size_t>(firstvertex) * 3, 0, sizeof(float) * 3 * static_cast<size_t>(vertexcount));
  for (int t = 0; t < trianglecount; t++) {
    const int32_t* e = elements + t * 3;
    const float* p0 = positions + e[0] * 3;
    const float* p1 = positions + e[1] * 3;
    const float* p2 = positions + e[2] * 3;
    float a[3], b[3], n[3];
    Subtract(p0, p1, a);
    Subtract(p2, p1, b);
    // The length of this product is twice the triangle's area, which is what provides the area
    // weighting when it is not normalized. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1), so the
    // normal points to the side from which the winding looks clockwise.
    Cross(a, b, n);
    if (!areaweighting) Normalize(n);
    for (int c = 0; c < 3; c++) {
      float* out = normals + e[c] * 3;
      out[0] += n[0];
      out[1] += n[1];
      out[2] += n[2];
    }
  }
  for (int i = firstvertex; i < firstvertex + vertexcount; i++) Normalize(normals + i * 3);
}

// s = b (t1 - t0) - a (t2 - t0), t = b (s1 - s0) - a (s2 - s0).
static void TriangleVectors(const float* a, const float* b, const float* tc0, const float* tc1, const float* tc2,
                            float* svector, float* tvector) {
  // With a = (1,0,0), b = (0,1,0) and texcoords (0,0), (1,0), (0,1), this gives s = (-1,0,0) and t
  // = (0,1,0). The sign depends on the winding in texture space, so both callers correct it
  // afterwards.
  for (int i = 0; i < 3; i++) {
    svector[i] = b[i] * (tc1[1] - tc0[1]) - a[i] * (tc2[1] - tc0[1]);
    tvector[i] = b[i] * (tc1[0] - tc0[0]) - a[i] * (tc2[0] - tc0[0]);
  }
}

// Computes the vectors for a single triangle, with nothing shared between vertices. None of the
// three results is normalized; the normal's length is twice the area.
void Mod_BuildTriangleTextureVectors(const float* p0, const float* p1, const float* p2, const float* tc0,
                                     const float* tc1, const float* tc2, float* svector, float* tvector,
                                     float* normal) {
  float a[3], b[3];
  Subtract(p1, p0, a);
  Subtract(p2, p0, b);
  Cross(b, a, normal);
  TriangleVectors(a, b, tc0, tc1, tc2, svector, tvector);
  float sdot = Dot(svector, normal);
  float tdot = Dot(tvector, normal);
  for (int i = 0; i < 3; i++) {
    svector[i] -= normal[i] * sdot;
    tvector[i] -= normal[i] * tdot;
  }
  float ts[3];
  Cross(tvector, svector, ts);
  // Negating both vectors makes svector point towards growing s and tvector against growing t, for
  // mirrored mappings as well as plain ones.
  if (Dot(ts, normal) < 0) {
    for (int i = 0; i < 3; i++) {
      svector[i] = -svector[i];
      tvector[i] = -tvector[i];
    }
  }
}

// Accumulates per-triangle vectors at the corners, then flattens them against each vertex normal.
// The normals must already be unit length, or the projection removes the wrong amount.
void Mod_ComputeTextureVectors(int firstvertex, int vertexcount, int trianglecount, const float* positions,
                               const float* texcoords, const float* normals, const int32_t* elements,
                               float* svectors, float* tvectors, bool areaweighting) {
  size_t start = static_cast<size_t>(firstvertex) * 3;
  size_t bytes = sizeof(float) * 3 * static_cast<size_t>(vertexcount);
  if (bytes) {  // a mesh without vertices may have no arrays at all
    memset(svectors + start, 0, bytes);
    memset(tvectors + start, 0, bytes);
  }
  for (int t = 0; t < trianglecount; t++) {
    const int32_t* e = elements + t * 3;
    float a[3], b[3], s[3], tv[3], ab[3], st[3];
    Subtract(positions + e[1] * 3, positions + e[0] * 3, a);
    Subtract(positions + e[2] * 3, positions + e[0] * 3, b);
    TriangleVectors(a, b, texcoords + e[0] * 2, texcoords + e[1] * 2, texcoords + e[2] * 2, s, tv);
    Cross(a, b, ab);
    Cross(s, tv, st);
    // Same test as in Mod_BuildTriangleTextureVectors: both cross products are swapped here, so
    // the signs cancel. It must happen before summing, or triangles of opposite texture winding
    // would cancel at shared vertices.
    if (Dot(ab, st) < 0) {
      for (int i = 0; i < 3; i++) {
        s[i] = -s[i];
        tv[i] = -tv[i];
      }
    }
    if (!areaweighting) {
      Normalize(s);
      Normalize(tv);
    }
    for (int c = 0; c < 3; c++) {
      float* so = svectors + e[c] * 3;
      float* to = tvectors + e[c] * 3;
      for (int i = 0; i < 3; i++) {
        so[i] += s[i];
        to[i] += tv[i];
      }
    }
  }
  for (int v = firstvertex; v < firstvertex + vertexcount; v++) {
    const float* n = normals + v * 3;
    float* s = svectors + v * 3;
    float* tv = tvectors + v * 3;
    float sd = Dot(s, n);
    float td = Dot(tv, n);
    for (int i = 0; i < 3; i++) {
      // Makes each vector perpendicular to the normal, but not to the other one, so a skewed
      // texture mapping stays skewed.
      s[i] -= n[i] * sd;
      tv[i] -= n[i] * td;
    }
    Normalize(s);
    Normalize(tv);
  }
}

void Mod_SortSurfacesByTexture(Model* model) {
  // The range test guarantees that every index written below is valid in model->surfaces.
  if (model->surface_count <= 0 || !model->surfaces || model->first_surface < 0 ||
      static_cast<int64_t>(model->first_surface) + model->surface_count > model->all_surface_count)
    return;
  if (!model->sorted_surfaces) {
    // The memory comes from loading_model's pool even if model is another one, so loading_model
    // must be set on the first call. Later calls refill the same array, which has room for the
    // surface_count of that first call.
    model->sorted_surfaces = static_cast<int32_t*>(
        MEM_ALLOC(loading_model->memory_pool, sizeof(int32_t) * static_cast<size_t>(model->surface_count)));
    if (!model->sorted_surfaces) return;
  }
  int32_t* out = model->sorted_surfaces;
  // Entries are indices into the whole surfaces array, not offsets from first_surface. With
  // first_surface 10 and textures B, A, B, the result is 11, 10, 12.
  for (int32_t i = 0; i < model->surface_count; i++) out[i] = model->first_surface + i;
  // Textures are one array, so address order is index order; the stable
  // sort keeps surface order within one texture.
  const ModelSurface* surfaces = model->surfaces;
  std::stable_sort(out, out + model->surface_count, [surfaces](int32_t a, int32_t b) {
    return std::less<const ModelTexture*>()(surfaces[a].texture, surfaces[b].texture);
  });
}

// Rounds down, not to the nearest step: on a grid of 1, 1.9 becomes 1 and -0.1 becomes -1. All
// floatspervertex values of each vertex are snapped, and gridsize must not be zero.
void Mod_SnapVerticesToGrid(int vertexcount, int floatspervertex, float* values, double gridsize) {
  double inverse = 1.0 / gridsize;
  int64_t count = static_cast<int64_t>(vertexcount) * floatspervertex;
  for (int64_t i = 0; i < count; i++)
    values[i] = static_cast<float>(gridsize * std::floor(static_cast<double>(values[i]) * inverse));
}

// Compacts the kept triangles to the front of elementsout in their original order and returns
// their number. The output may be the input array, because the write position never passes the
// read position.
int Mod_DropZeroAreaTriangles(int trianglecount, const int32_t* elementsin, int32_t* elementsout,
                              const float* positions) {
  int kept = 0;
  for (int t = 0; t < trianglecount; t++) {
    const int32_t* e = elementsin + t * 3;
    float a[3], b[3], n[3];
    Subtract(positions + e[1] * 3, positions + e[0] * 3, a);
    Subtract(positions + e[2] * 3, positions + e[0] * 3, b);
    Cross(a, b, n);
    // The squared length is four times the squared area, so triangles below an area of about 0.016
    // are dropped. Legs of 0.1 at a right angle give 0.0001 and go; legs of 1 give 1 and stay.
    if (Dot(n, n) < 0.001f) continue;
    int32_t copy[3] = {e[0], e[1], e[2]};
    memcpy(elementsout + kept * 3, copy, sizeof(copy));
    kept++;
  }
  return kept;
}

// Both bounds are inclusive, and either pointer may be null. An empty list reports 0 and 0, just
// like a list of zeros, so the returned count is what tells them apart.
int Mod_ElementRange(int elementcount, const int32_t* elements, int* lowest, int* highest) {
  int low = 0, high = 0;
  if (elementcount > 0 && elements) {
    low = high = elements[0];
    for (int i = 1; i < elementcount; i++) {
      low = std::min(low, elements[i]);
      high = std::max(high, elements[i]);
    }
  }
  if (lowest) *lowest = low;
  if (highest) *highest = high;
  return elementcount;
}

void Mod_BuildVBOs() {
  Model* model = loading_model;
  if (!model) return;
  // elements32 is the reference, and differing 16-bit entries are overwritten from it. This runs
  // before the early return below, so it also applies where no buffers are made.
  if (gl_paranoid.integer && model->elements16 && model->elements32 && model->triangle_count > 0) {
    for (int64_t i = 0; i < static_cast<int64_t>(model->triangle_count) * 3; i++) {
      uint32_t right = static_cast<uint32_t>(model->elements32[i]);
      if (model->elements16[i] == right) continue;
      Con_PrintFormat("Mod_BuildVBOs: element %u is incorrect (%u should be %u)\n", static_cast<unsigned>(i),
                      static_cast<unsigned>(model->elements16[i]), right);
      model->elements16[i] = static_cast<uint16_t>(right);
    }
  }
  // A dedicated server has no GPU to feed.
  if (Sys_IsDedicated() || !R_Mesh_CanMakeBufferObjects() || model->vertex_buffer) return;
  // Only one index buffer is made, and the 16-bit elements win when present, at 6 bytes per
  // triangle instead of 12.
  if (model->triangle_count > 0) {
    size_t triangles = static_cast<size_t>(model->triangle_count);
    if (model->elements16)
      model->elements16_buffer =
          R_Mesh_CreateStaticBufferObject(GL_ELEMENT_ARRAY_BUFFER, model->elements16, triangles * 6, model->name);
    else if (model->elements32)
      model->elements32_buffer =
          R_Mesh_CreateStaticBufferObject(GL_ELEMENT_ARRAY_BUFFER, model->elements32, triangles * 12, model->name);
  }
  if (model->vertex_count <= 0) return;
  size_t vertices = static_cast<size_t>(model->vertex_count);
  // Bytes are per vertex, and the order here fixes which entry of buffer_offsets belongs to which
  // array.
  const struct {
    const float* data;
    size_t bytes;
  } arrays[MODEL_BUFFER_ARRAYS] = {
      {model->positions, 12},  {model->s_vectors, 12},          {model->t_vectors, 12},    {model->normals, 12},
      {model->texcoords, 8},   {model->lightmap_texcoords, 8},  {model->vertex_colors, 16},
  };
  size_t total = 0;
  // The arrays lie one after another, not interleaved. For 100 vertices without colours the
  // offsets are 0, 1200, 2400, 3600, 4800, 5600 and 6400, with a total of 6400. A missing array
  // still gets an offset, so the offset alone does not show that its data exists.
  for (int i = 0; i < MODEL_BUFFER_ARRAYS; i++) {
    model->buffer_offsets[i] = static_cast<int32_t>(total);
    if (arrays[i].data) total += arrays[i].bytes * vertices;
  }
  if (!total) return;
  unsigned char* staging = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, total));
  if (!staging) return;
  for (int i = 0; i < MODEL_BUFFER_ARRAYS; i++)
    if (arrays[i].data) memcpy(staging + model->buffer_offsets[i], arrays[i].data, arrays[i].bytes * vertices);
  model->vertex_buffer = R_Mesh_CreateStaticBufferObject(GL_ARRAY_BUFFER, staging, total, model->name);
  MEM_FREE(staging);
}
