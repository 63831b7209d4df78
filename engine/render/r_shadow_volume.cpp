// Capped shadow volumes: caster marking, construction into shared work
// buffers that only grow, and handing the result to the stencil drawing or
// to the light being compiled. Mark and stamp arrays are never cleared per
// use: a generation counter makes old entries stale until it wraps.
#include "render/r_shadow_volume.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/console.h"
#include "core/mem.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/r_shadow.h"
#include "render/render_local.h"

// Turns a list of caster triangles into a closed mesh around the space they shade from one light.
// A caller opens a marking pass, collects the casters that face the chosen way and reach into the
// light's box, then hands the list over for extrusion. The builder reserves room, takes a new
// vertex stamp and marks the listed triangles before constructing, because construction reads both
// to share vertices and find the outline edges. The mesh lives in this one shared set of buffers,
// so the next build overwrites it. A separate test tells which cube sides a triangle can reach.
ShadowVolumeBuffers r_shadow_buffers;

// Multiples of 256 keep slowly rising counts from reallocating each time: 1 gives 256, 256 stays,
// 257 gives 512.
static int RoundUp256(int n) { return (n + 255) & ~255; }

static void* AllocBuffer(size_t bytes) { return MEM_ALLOC(r_main_mempool, bytes > 0 ? bytes : 16); }

static void FreeBuffer(void* p) {
  if (p) MEM_FREE(p);
}

// Counts are rounded before scaling, so 100 triangles at scale 8 reserve 256 * 8 = 2048. Growing
// frees the old block without copying it: reserve before writing, and fetch the pointers again
// afterwards.
void R_Shadow_ReserveElementBuffers(int vertexcount, int trianglecount, int vertexscale, int trianglescale) {
  ShadowVolumeBuffers& b = r_shadow_buffers;
  int triangles = RoundUp256(trianglecount) * trianglescale;
  int vertices = RoundUp256(vertexcount) * vertexscale;
  if (b.element_capacity < triangles) {
    b.element_capacity = triangles;
    FreeBuffer(b.elements);
    b.elements = static_cast<int32_t*>(AllocBuffer(static_cast<size_t>(triangles) * 3 * sizeof(int32_t)));
  }
  if (b.vertex_capacity < vertices) {
    b.vertex_capacity = vertices;
    FreeBuffer(b.vertices);
    b.vertices = static_cast<float*>(AllocBuffer(static_cast<size_t>(vertices) * 3 * sizeof(float)));
  }
}

// Triangle numbers of the mesh serve directly as subscripts of marks, so the count has to cover
// the highest number used, not just how many triangles are examined. Generation 0 is skipped on
// wrap because the array is zeroed there, and a cleared entry must not look marked.
void R_Shadow_BeginTriangleMarking(int trianglecount) {
  ShadowVolumeBuffers& b = r_shadow_buffers;
  if (trianglecount > b.mark_capacity) {
    b.mark_capacity = trianglecount;
    FreeBuffer(b.marks);
    FreeBuffer(b.marked_list);
    b.marks = static_cast<int32_t*>(AllocBuffer(static_cast<size_t>(trianglecount) * sizeof(int32_t)));
    b.marked_list = static_cast<int32_t*>(AllocBuffer(static_cast<size_t>(trianglecount) * sizeof(int32_t)));
    b.mark_generation = 1;
  } else if (++b.mark_generation == 0) {
    b.mark_generation = 1;
    if (b.marks) std::memset(b.marks, 0, static_cast<size_t>(b.mark_capacity) * sizeof(int32_t));
  }
  b.marked_count = 0;
}

void R_Shadow_ReserveTriangleMarks(int trianglecount) {
  ShadowVolumeBuffers& b = r_shadow_buffers;
  if (trianglecount > b.sidemark_capacity) {
    b.sidemark_capacity = trianglecount;
    FreeBuffer(b.side_marks);
    FreeBuffer(b.side_list);
    b.side_marks = static_cast<unsigned char*>(AllocBuffer(static_cast<size_t>(trianglecount)));
    b.side_list = static_cast<int32_t*>(AllocBuffer(static_cast<size_t>(trianglecount) * sizeof(int32_t)));
  }
  b.side_count = 0;
}

static bool BoxesOverlapInclusive(const float amins[3], const float amaxs[3], const float bmins[3],
                                  const float bmaxs[3]) {
  return amins[0] <= bmaxs[0] && amaxs[0] >= bmins[0] && amins[1] <= bmaxs[1] && amaxs[1] >= bmins[1] &&
         amins[2] <= bmaxs[2] && amaxs[2] >= bmins[2];
}

static bool BoxInsideInclusive(const float mins[3], const float maxs[3], const float outermins[3],
                               const float outermaxs[3]) {
  return mins[0] >= outermins[0] && maxs[0] <= outermaxs[0] && mins[1] >= outermins[1] && maxs[1] <= outermaxs[1] &&
         mins[2] >= outermins[2] && maxs[2] <= outermaxs[2];
}

// Tests the box around the triangle, so a slanted one that only passes near a corner can still be
// accepted. A mere touch is rejected: with maxs[k] = 8, a triangle whose lowest coordinate is 8 is
// out.
static bool TriangleOverlapsBoxStrict(const float* a, const float* b, const float* c, const float mins[3],
                                      const float maxs[3]) {
  for (int k = 0; k < 3; k++) {
    float lo = std::fmin(a[k], std::fmin(b[k], c[k]));
    float hi = std::fmax(a[k], std::fmax(b[k], c[k]));
    if (!(lo < maxs[k] && hi > mins[k])) return false;
  }
  return true;
}

// Appends triangle numbers to marked_list and leaves marks alone; the builder fills those from the
// list. Several surfaces can be added after one R_Shadow_BeginTriangleMarking, since the count
// carries on.
void R_Shadow_MarkLitTriangles(int firsttriangle, int trianglecount, const float* vertex3f, const int32_t* element3i,
                               const float lightorigin[3], const float* lightdirection, const float lightmins[3],
                               const float lightmaxs[3], const float surfacemins[3], const float surfacemaxs[3]) {
  ShadowVolumeBuffers& b = r_shadow_buffers;
  if (!BoxesOverlapInclusive(surfacemins, surfacemaxs, lightmins, lightmaxs)) return;
  bool inside = BoxInsideInclusive(surfacemins, surfacemaxs, lightmins, lightmaxs);
  bool castfront = r_shadow_frontsidecasting.integer != 0;
  for (int t = firsttriangle; t < firsttriangle + trianglecount; t++) {
    const int32_t* e = element3i + 3 * t;
    const float* va = vertex3f + 3 * e[0];
    const float* vb = vertex3f + 3 * e[1];
    const float* vc = vertex3f + 3 * e[2];
    float ab[3] = {va[0] - vb[0], va[1] - vb[1], va[2] - vb[2]};
    float cb[3] = {vc[0] - vb[0], vc[1] - vb[1], vc[2] - vb[2]};
    // This is (a - b) x (c - b), left unnormalised because only the sign of the dot product is
    // used. It points to the side that sees a, b, c run clockwise: (0,0,0), (0,1,0), (1,0,0) gives
    // (0,0,1), so a light at z = 5 is in front.
    float n[3] = {ab[1] * cb[2] - ab[2] * cb[1], ab[2] * cb[0] - ab[0] * cb[2], ab[0] * cb[1] - ab[1] * cb[0]};
    bool front;
    if (lightdirection)
      front = lightdirection[0] * n[0] + lightdirection[1] * n[1] + lightdirection[2] * n[2] < 0;
    else
      front = (lightorigin[0] - va[0]) * n[0] + (lightorigin[1] - va[1]) * n[1] + (lightorigin[2] - va[2]) * n[2] > 0;
    // A triangle without area has a zero normal and counts as not facing the light: it is skipped
    // with front-side casting and can be marked without it.
    if (front != castfront) continue;
    if (!inside && !TriangleOverlapsBoxStrict(va, vb, vc, lightmins, lightmaxs)) continue;
    if (b.marked_count < b.mark_capacity) b.marked_list[b.marked_count++] = t;
  }
}

// Makes two passes over the list, first writing vertices, then the triangles that refer to them
// through vertex_remap. The output needs room for 2 vertices per source vertex and 8 triangles per
// caster: two caps, and two wall triangles on each of three edges.
int R_Shadow_ConstructVolume(const int32_t* element3i, const int32_t* neighbor3i, const float* invertex3f,
                             int* outvertexcount, int32_t* outelement3i, float* outvertex3f, const float* lightorigin,
                             const float* lightdirection, float projectdistance, int markedcount,
                             const int32_t* markedlist) {
  ShadowVolumeBuffers& b = r_shadow_buffers;
  float project[3] = {0, 0, 0};
  if (lightdirection)
    for (int k = 0; k < 3; k++) project[k] = lightdirection[k] * projectdistance;
  int outvertices = 0;
  for (int i = 0; i < markedcount; i++) {
    const int32_t* e = element3i + 3 * markedlist[i];
    for (int j = 0; j < 3; j++) {
      int v = e[j];
      // A matching stamp means vertex_remap already holds this vertex's place in the current
      // volume, so casters that share it write it once.
      if (b.vertex_stamps[v] == static_cast<int32_t>(b.stamp)) continue;
      b.vertex_stamps[v] = static_cast<int32_t>(b.stamp);
      // Vertices go out in pairs, the original at an even index and its projected copy right after
      // it, which is why the far end is r + 1 below.
      b.vertex_remap[v] = outvertices;
      const float* in = invertex3f + 3 * v;
      float* out = outvertex3f + 3 * outvertices;
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      if (lightdirection) {
        for (int k = 0; k < 3; k++) out[3 + k] = in[k] + project[k];
      } else {
        float d[3] = {in[0] - lightorigin[0], in[1] - lightorigin[1], in[2] - lightorigin[2]};
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A vertex on the light has no direction: push it straight out along z.
        if (len <= 0) {
          d[0] = d[1] = 0;
          d[2] = len = 1;
        }
        // The copy lands projectdistance away from the light, not from the vertex: with the light
        // at the origin, (3, 4, 0) and distance 10 give len 5, scale 2 and (6, 8, 0). The distance
        // has to exceed that of the farthest caster vertex for the volume to extend away from the
        // light.
        float scale = projectdistance / len;
        for (int k = 0; k < 3; k++) out[3 + k] = lightorigin[k] + d[k] * scale;
      }
      outvertices += 2;
    }
  }

  bool front = r_shadow_frontsidecasting.integer != 0;
  int tris = 0;
  auto emit = [&](int a, int b1, int c) {
    int32_t* o = outelement3i + 3 * tris++;
    o[0] = a;
    o[1] = b1;
    o[2] = c;
  };
  for (int i = 0; i < markedcount; i++) {
    int t = markedlist[i];
    const int32_t* e = element3i + 3 * t;
    const int32_t* n = neighbor3i + 3 * t;
    int r[3] = {b.vertex_remap[e[0]], b.vertex_remap[e[1]], b.vertex_remap[e[2]]};
    // Casters that face away from the light are wound the other way, so their order is reversed to
    // keep the near cap turned towards it. The far cap is wound opposite to the near one in both
    // cases.
    if (front) {
      emit(r[0], r[1], r[2]);
      emit(r[2] + 1, r[1] + 1, r[0] + 1);
    } else {
      emit(r[2], r[1], r[0]);
      emit(r[0] + 1, r[1] + 1, r[2] + 1);
    }
    for (int edge = 0; edge < 3; edge++) {
      int nb = n[edge];
      // A wall is needed where no marked triangle lies across the edge; a negative index counts as
      // no neighbour. Two casters that share an edge give 4 caps and 4 walls of 2 triangles, 12 in
      // all instead of 16.
      if (nb >= 0 && b.marks[nb] == static_cast<int32_t>(b.mark_generation)) continue;
      int p = r[edge], q = r[(edge + 1) % 3];
      if (front) {
        emit(q, p, p + 1);
        emit(q, p + 1, q + 1);
      } else {
        emit(p, q, q + 1);
        emit(p, q + 1, p + 1);
      }
    }
  }
  if (outvertexcount) *outvertexcount = outvertices;
  return tris;
}

void R_Shadow_Volume(int vertexcount, int trianglecount, const float* vertex3f, const int32_t* element3i,
                     const int32_t* neighbor3i, const float* lightorigin, const float* lightdirection,
                     float projectdistance, int markedcount, const int32_t* markedlist, const float mins[3],
                     const float maxs[3]) {
  (void)trianglecount;
  if (projectdistance < 0.1f) {
    Con_PrintFormat("R_Shadow_Volume: projectdistance %f\n", projectdistance);
    return;
  }
  if (!vertexcount || !markedcount) return;
  R_Shadow_BuildAndDrawVolume(vertexcount, vertex3f, element3i, neighbor3i, lightorigin, lightdirection,
                              projectdistance, markedcount, markedlist, mins, maxs);
}

void R_Shadow_BuildAndDrawVolume(int vertexcount, const float* vertex3f, const int32_t* element3i,
                                 const int32_t* neighbor3i, const float* lightorigin, const float* lightdirection,
                                 float projectdistance, int markedcount, const int32_t* markedlist,
                                 const float mins[3], const float maxs[3]) {
  (void)mins;
  (void)maxs;
  ShadowVolumeBuffers& b = r_shadow_buffers;
  // Two vertices and eight triangles are the worst case for construction, which does no bounds
  // checks of its own.
  if (b.element_capacity < markedcount * 8 || b.vertex_capacity < vertexcount * 2)
    R_Shadow_ReserveElementBuffers(vertexcount, markedcount, 2, 8);
  // Each build needs its own stamp. With the previous one, vertices would be taken as already
  // written and keep places that belong to the last volume.
  if (vertexcount > b.stamp_capacity) {
    b.stamp_capacity = vertexcount;
    FreeBuffer(b.vertex_stamps);
    FreeBuffer(b.vertex_remap);
    b.vertex_stamps = static_cast<int32_t*>(AllocBuffer(static_cast<size_t>(vertexcount) * sizeof(int32_t)));
    b.vertex_remap = static_cast<int32_t*>(AllocBuffer(static_cast<size_t>(vertexcount) * sizeof(int32_t)));
    b.stamp = 1;
  } else if (++b.stamp == 0) {
    b.stamp = 1;
    std::memset(b.vertex_stamps, 0, static_cast<size_t>(b.stamp_capacity) * sizeof(int32_t));
    std::memset(b.vertex_remap, 0, static_cast<size_t>(b.stamp_capacity) * sizeof(int32_t));
  }
  // Has to precede construction, which treats an edge to a marked neighbour as interior. The marks
  // array is not grown here, so the marking pass must already have made it large enough.
  for (int i = 0; i < markedcount; i++) b.marks[markedlist[i]] = static_cast<int32_t>(b.mark_generation);

  int outvertices = 0;
  // While a light is being compiled, the volume is added to its stored zfail chain, and nothing is
  // drawn or counted.
  if (r_shadow_compilingrtlight) {
    int tris = R_Shadow_ConstructVolume(element3i, neighbor3i, vertex3f, &outvertices, b.elements, b.vertices,
                                        lightorigin, lightdirection, projectdistance, markedcount, markedlist);
    Mod_ShadowMesh_AddTriangles(r_main_mempool, r_shadow_compilingrtlight->static_meshchain_shadow_zfail, nullptr,
                                nullptr, nullptr, b.vertices, nullptr, nullptr, nullptr, nullptr, tris, b.elements);
    return;
  }
  if (r_shadow_pass.rendermode == RM_SHOW_VOLUMES) {
    int tris = R_Shadow_ConstructVolume(element3i, neighbor3i, vertex3f, &outvertices, b.elements, b.vertices,
                                        lightorigin, lightdirection, projectdistance, markedcount, markedlist);
    R_Mesh_SetVertexArray(b.vertices, 0, 0);
    R_Mesh_Draw(0, outvertices, 0, tris, b.elements, nullptr, 0, 0);
    return;
  }
  R_Shadow_BeginStencilShadowMode();
  int tris = R_Shadow_ConstructVolume(element3i, neighbor3i, vertex3f, &outvertices, b.elements, b.vertices,
                                      lightorigin, lightdirection, projectdistance, markedcount, markedlist);
  r_view.stats.lights_shadowtriangles += tris;
  r_view.stats.lights_dynamicshadowtriangles += tris;
  R_Mesh_SetVertexArray(b.vertices, 0, 0);
  R_Shadow_DrawVolumeElements(outvertices, tris, b.elements, nullptr, 0, 0, 0);
}

// Starts with all six sides and strikes out those that no vertex can reach, using the diagonal
// planes between each pair of axes. Three vertices at (10, 1, 2) with bias 0.5 go from 0x3F to
// 0x31 after x/y, 0x11 after y/z and 0x01 after z/x, so +x alone remains. With bias 1 the result
// is 0x15; a larger bias keeps more sides.
int R_Shadow_TriangleSideMask(const float* p0, const float* p1, const float* p2, float bias) {
  const float* p[3] = {p0, p1, p2};
  int mask = 0x3F;
  // (a, b, the other axis's bits, +a, -a, +b, -b)
  static constexpr int pairs[3][7] = {{0, 1, 0x30, 0x01, 0x02, 0x04, 0x08},
                                      {1, 2, 0x03, 0x04, 0x08, 0x10, 0x20},
                                      {2, 0, 0x0C, 0x10, 0x20, 0x01, 0x02}};
  for (const auto& pr : pairs) {
    float s[3], d[3];
    for (int i = 0; i < 3; i++) {
      s[i] = p[i][pr[0]] + p[i][pr[1]];
      d[i] = p[i][pr[0]] - p[i][pr[1]];
    }
    // One vertex too close to a diagonal plane cancels that plane's test for the whole triangle. A
    // vertex at the origin fails both comparisons for each pair, so all six sides stay.
    bool sumdominant = true, diffdominant = true;
    for (int i = 0; i < 3; i++) {
      if (!(std::fabs(s[i]) > bias * std::fabs(d[i]))) sumdominant = false;
      if (!(std::fabs(d[i]) > bias * std::fabs(s[i]))) diffdominant = false;
    }
    if (sumdominant) {
      int keep = pr[2];
      // Each vertex adds the two sides on its half of the plane. Vertices on both halves together
      // add all four, so a triangle that crosses the plane loses nothing here.
      for (int i = 0; i < 3; i++) keep |= s[i] >= 0 ? (pr[3] | pr[5]) : (pr[4] | pr[6]);
      mask &= keep;
    }
    if (diffdominant) {
      int keep = pr[2];
      for (int i = 0; i < 3; i++) keep |= d[i] >= 0 ? (pr[3] | pr[6]) : (pr[4] | pr[5]);
      mask &= keep;
    }
  }
  return mask;
}

// Drops the pointers without freeing them, so live blocks have to be released first, as
// R_Shadow_FreeVolumeBuffers does.
void R_Shadow_ClearVolumeBuffers() { r_shadow_buffers = ShadowVolumeBuffers{}; }

// Clearing afterwards zeroes the capacities too, so the next use allocates again instead of
// writing into freed blocks.
void R_Shadow_FreeVolumeBuffers() {
  ShadowVolumeBuffers& b = r_shadow_buffers;
  for (void* p : {static_cast<void*>(b.elements), static_cast<void*>(b.vertices), static_cast<void*>(b.marks),
                  static_cast<void*>(b.marked_list), static_cast<void*>(b.vertex_stamps),
                  static_cast<void*>(b.vertex_remap), static_cast<void*>(b.side_marks),
                  static_cast<void*>(b.side_list)})
    FreeBuffer(p);
  R_Shadow_ClearVolumeBuffers();
}
