// Surface batches: the state's scratch block, the preparation of a batch's
// current streams (generated normals and tangents, vertex deforms,
// texture-coordinate generation and turbulence) and the draw calls of a
// batch, merged as r_batchmode says. Deforms read the current streams and
// write the scratch arrays only inside the batch's own vertex ranges.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "core/mem.h"
#include "host/noise.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/r_shader_surface.h"
#include "render/r_surface.h"
#include "render/render_local.h"

// Turns a list of a model's surfaces into draw calls, with the vertex data changed on the way as
// the texture asks. RSurf_PrepareBatch starts from the model streams in rsurface, lets the deforms
// swap in scratch arrays, picks texture coordinates, binds the positions and hands the stream
// pointers to the shader record. RSurf_EmitBatch then draws with the model's own indices, which
// still fit because scratch arrays are numbered like the model's vertices. The caller must fill
// rsurface and its texture first, prepare before emitting, and have R_EntityCache_Reserve make
// room for the model's vertices.
SurfaceState rsurface;
SurfaceShaderSurface r_surface_state;

namespace {
constexpr double kPi = 3.141592653589793;
// Bounds both the index array below and one merged draw: 65536 triangles are 196608 indices.
constexpr int kBatchTriangles = 65536;

// Deform, coordinate generation and modifier kinds, as the shader loader numbers them.
enum : int {
  DEFORM_NONE = 0,
  DEFORM_AUTOSPRITE = 2,
  DEFORM_AUTOSPRITE2 = 3,
  DEFORM_BULGE = 12,
  DEFORM_WAVE = 13,
  DEFORM_NORMAL = 14,
  DEFORM_MOVE = 15,
  TCGEN_ENVIRONMENT = 2,
  TCGEN_LIGHTMAP = 3,
  TCGEN_VECTOR = 4,
  TCMOD_TURB = 7,
};

// One allocation behind the scratch arrays of rsurface, which are slices of it, so freeing it
// leaves those pointers dangling until they are carved again.
void* scratch_block;
int32_t batch_elements[kBatchTriangles * 3];  // mode 2's copied indices
// Kept apart from deformed_positions because the old positions are still needed while the new ones
// are being worked out.
std::vector<float> group_scratch;             // one surface's new positions

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A zero vector stays zero instead of being divided by its length.
void Normalize(float* v) {
  float length = std::sqrt(Dot(v, v));
  if (length > 0)
    for (int i = 0; i < 3; i++) v[i] /= length;
}
// out must not be a or b: its first component is written before the inputs are read for the
// others.
void Cross(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Vertex i of a stream of 3 floats; a missing stream reads as zero.
const float* Vec3(const VertexStream& s, int i) {
  static const float zero[3] = {};
  return s.array ? s.array + static_cast<size_t>(i) * 3 : zero;
}
const float* Vec2(const VertexStream& s, int i) {
  static const float zero[2] = {};
  return s.array ? s.array + static_cast<size_t>(i) * 2 : zero;
}

// Buffer and offset are 0 because the data lies in client memory rather than in a vertex buffer.
VertexStream Scratch(const float* array) { return {array, 0, 0}; }

bool AreaWeighting() { return r_smoothnormals_areaweighting.value != 0; }

// The scratch arrays hold the model's vertices and the surface has vertices inside them.
bool ScratchCovers(const ModelSurface* surface) {
  // The capacity is held against the whole model, since vertices keep their model-wide numbers in
  // the scratch arrays. With 1000 vertices in the model, a surface starting at 990 passes with 10
  // vertices and fails with 11.
  const SurfaceState& s = rsurface;
  return s.array_capacity >= s.model_vertex_count && surface->first_vertex >= 0 && surface->vertex_count > 0 &&
         surface->first_vertex + surface->vertex_count <= s.model_vertex_count;
}

// Normals of the surface from the given positions into deformed_normals,
// and its tangents from those into the deformed tangent arrays.
void RecomputeSurfaceVectors(const ModelSurface* surface, const float* positions, bool normals) {
  SurfaceState& s = rsurface;
  if (!s.model_elements || !positions) return;
  // The elements start at the surface's first triangle but still hold model-wide vertex numbers,
  // so the position and output arrays are passed from their start.
  const int32_t* elements = s.model_elements + static_cast<size_t>(surface->first_triangle) * 3;
  if (normals)
    Mod_ComputeVertexNormals(surface->first_vertex, surface->vertex_count, surface->triangle_count, positions, elements,
                             s.deformed_normals, AreaWeighting());
  // The tangents are built on deformed_normals, so a caller passing false for normals must have
  // written the surface's normals there already.
  if (s.model_texcoords.array)
    Mod_ComputeTextureVectors(surface->first_vertex, surface->vertex_count, surface->triangle_count, positions,
                              s.model_texcoords.array, s.deformed_normals, elements, s.deformed_svectors,
                              s.deformed_tvectors, AreaWeighting());
}

// Loads group_scratch with the surface's current positions.
float* StartSurface(const ModelSurface* surface) {
  // The returned pointer is good until the next call, which may move the vector's storage.
  group_scratch.resize(static_cast<size_t>(surface->vertex_count) * 3);
  const float* from = Vec3(rsurface.positions, 0);
  if (rsurface.positions.array)
    memcpy(group_scratch.data(), from + static_cast<size_t>(surface->first_vertex) * 3,
           group_scratch.size() * sizeof(float));
  else
    std::fill(group_scratch.begin(), group_scratch.end(), 0.0f);
  return group_scratch.data();
}

void RotateViewAxis(const float world[3], float out[3]) {
  // Vertices are in the entity's space, so the world axis goes through the inverse matrix.
  // Normalising then removes the entity's scale, which would otherwise resize the sprite.
  Matrix4_TransformVector(&rsurface.inverse_matrix, world, out);
  Normalize(out);
}

// Every group of 4 vertices turns to face the view: its own axes (normal,
// S and T of its first vertex) are replaced by the view's.
void AutospriteSurface(const ModelSurface* surface, float* out) {
  const SurfaceState& s = rsurface;
  float view_forward[3], view_right[3], view_up[3];
  RotateViewAxis(r_view.view.forward, view_forward);
  RotateViewAxis(r_view.view.right, view_right);
  RotateViewAxis(r_view.view.up, view_up);
  // Vertices left over after the last full group keep their positions: with 10 vertices, groups
  // start at 0 and 4, and vertices 8 and 9 are untouched.
  for (int j = 0; j < surface->vertex_count - 3; j += 4) {
    float* p = out + static_cast<size_t>(j) * 3;
    float centre[3];
    for (int c = 0; c < 3; c++) centre[c] = (0 + p[c] + p[3 + c] + p[6 + c] + p[9 + c]) * 0.25f;
    const int first = surface->first_vertex + j;
    // These are the streams as they stood before this deform. GenerateModelVectors asks for
    // tangents when a texture has this deform, because S and T are read here.
    const float* forward = Vec3(s.normals, first);
    const float* right = Vec3(s.svectors, first);
    const float* up = Vec3(s.tvectors, first);
    for (int v = 0; v < 4; v++) {
      float d[3];
      for (int c = 0; c < 3; c++) d[c] = p[v * 3 + c] - centre[c];
      // The corner's offset is measured along the group's own axes and laid out again along the
      // view's: a corner 8 units along right ends up 8 units along view_right from the centre.
      const float f = Dot(forward, d), r = Dot(right, d), u = Dot(up, d);
      for (int c = 0; c < 3; c++) p[v * 3 + c] = centre[c] + view_forward[c] * f + view_right[c] * r + view_up[c] * u;
    }
  }
}

// Every group of 4 vertices turns about its long axis to face the viewer.
void Autosprite2Surface(const ModelSurface* surface, float* out) {
  // The six pairs of four corners, diagonals included, so that the group's vertex order does not
  // matter.
  static const int edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (int j = 0; j < surface->vertex_count - 3; j += 4) {
    float* p = out + static_cast<size_t>(j) * 3;
    float centre[3];
    for (int c = 0; c < 3; c++) centre[c] = (0 + p[c] + p[3 + c] + p[6 + c] + p[9 + c]) * 0.25f;
    float length[6];
    for (int e = 0; e < 6; e++) {
      const float* a = p + edges[e][0] * 3;
      const float* b = p + edges[e][1] * 3;
      float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
      // Squared lengths are enough for comparing. The small addition makes a sloping or upright
      // edge lose a tie against a level one: in an upright 16 by 16 square the level edges count
      // 256 and the others slightly more, so the square turns about its vertical axis.
      length[e] = Dot(d, d) + (a[2] != b[2] ? 0.0009765625f : 0.0f);
    }
    // Finds the two shortest pairs, which in a long quad are its opposite ends. For 8 by 32 the
    // squared lengths are about 64 for the ends, 1024 for the sides and 1088 for the diagonals.
    int shortest = 0, second = 1;
    if (length[1] < length[0]) shortest = 1, second = 0;
    for (int e = 2; e < 6; e++) {
      if (length[e] < length[shortest]) {
        second = shortest;
        shortest = e;
      } else if (length[e] < length[second]) {
        second = e;
      }
    }
    const float* s0 = p + edges[shortest][0] * 3;
    const float* s1 = p + edges[shortest][1] * 3;
    const float* e0 = p + edges[second][0] * 3;
    const float* e1 = p + edges[second][1] * 3;
    float right[3], up[3], forward[3], new_right[3];
    for (int c = 0; c < 3; c++) {
      right[c] = s0[c] - s1[c];
      // The long axis joins the midpoints of the two short edges.
      up[c] = (e0[c] + e1[c]) * 0.5f - (s0[c] + s1[c]) * 0.5f;
      forward[c] = centre[c] - rsurface.view_origin_local[c];
    }
    Normalize(right);
    Normalize(up);
    const float along = Dot(forward, up);
    // Taking out the part along the long axis leaves the viewing direction square to it, so the
    // group turns about that axis without tilting.
    for (int c = 0; c < 3; c++) forward[c] -= up[c] * along;
    Normalize(forward);
    Cross(up, forward, new_right);
    Normalize(new_right);
    for (int v = 0; v < 4; v++) {
      float* q = p + v * 3;
      float d[3] = {q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
      const float f = Dot(right, d);
      // Only the part of the offset along the old right axis is exchanged. The part along the long
      // axis stays, which keeps the group's length and place.
      for (int c = 0; c < 3; c++) q[c] = q[c] - right[c] * f + new_right[c] * f;
    }
  }
}

// Applies one deform to the list; false when it does nothing.
bool ApplyDeform(const M3Deform& deform, int count, ModelSurface* const* list, double time) {
  SurfaceState& s = rsurface;
  switch (deform.kind) {
    case DEFORM_AUTOSPRITE:
    case DEFORM_AUTOSPRITE2:
      for (int i = 0; i < count; i++) {
        const ModelSurface* surface = list[i];
        if (!ScratchCovers(surface)) continue;
        float* out = StartSurface(surface);
        if (deform.kind == DEFORM_AUTOSPRITE)
          AutospriteSurface(surface, out);
        else
          Autosprite2Surface(surface, out);
        // The vectors come from the positions before this deform, which the
        // copy below may overwrite when deforms chain.
        RecomputeSurfaceVectors(surface, s.positions.array, true);
        memcpy(s.deformed_positions + static_cast<size_t>(surface->first_vertex) * 3, out,
               group_scratch.size() * sizeof(float));
      }
      // Switched after the loop, because the surfaces still to come read their input through these
      // streams.
      s.positions = Scratch(s.deformed_positions);
      s.normals = Scratch(s.deformed_normals);
      s.svectors = Scratch(s.deformed_svectors);
      s.tvectors = Scratch(s.deformed_tvectors);
      return true;
    case DEFORM_BULGE:
    case DEFORM_WAVE:
    case DEFORM_MOVE: {
      // One value serves the whole batch for a move, and for a wave whose frequency is 0.
      const float wave = RSurf_WaveValue(deform.wavefunc, deform.waveparams, time);
      // Turns the spread setting into phase per unit of distance: 64 gives 1/64, and 0 falls back
      // to 100 instead of dividing by zero.
      const float k = deform.params[0] != 0 ? 1.0f / deform.params[0] : 100.0f;
      for (int i = 0; i < count; i++) {
        const ModelSurface* surface = list[i];
        if (!ScratchCovers(surface)) continue;
        for (int v = surface->first_vertex; v < surface->first_vertex + surface->vertex_count; v++) {
          const float* p = Vec3(s.positions, v);
          const float* n = Vec3(s.normals, v);
          float* out = s.deformed_positions + static_cast<size_t>(v) * 3;
          float offset[3];
          if (deform.kind == DEFORM_MOVE) {
            for (int c = 0; c < 3; c++) offset[c] = deform.params[c] * wave;
          } else {
            float w;
            if (deform.kind == DEFORM_BULGE) {
              // The phase, in radians, runs along the S texture coordinate and moves with time, so
              // the swelling travels over the surface along the normals.
              w = std::sin(Vec2(s.model_texcoords, v)[0] * deform.params[0] + time * deform.params[2]) *
                  deform.params[1];
            } else if (deform.waveparams[3] != 0) {
              // Shifting the phase by the vertex's place makes the wave ripple instead of moving
              // the surface as one. With k = 1/64, a vertex whose coordinates add up to 32 is half
              // a cycle ahead of one at the origin.
              const float spread[4] = {deform.waveparams[0], deform.waveparams[1],
                                       deform.waveparams[2] + k * (p[0] + p[1] + p[2]), deform.waveparams[3]};
              w = RSurf_WaveValue(deform.wavefunc, spread, time);
            } else {
              w = wave;
            }
            for (int c = 0; c < 3; c++) offset[c] = n[c] * w;
          }
          // When deforms chain, p and out can be the same vertex. That works because the offset is
          // already computed and no vertex reads another's position.
          for (int c = 0; c < 3; c++) out[c] = p[c] + offset[c];
        }
      }
      // Normals and tangents keep their current streams, as these kinds write positions alone.
      s.positions = Scratch(s.deformed_positions);
      return true;
    }
    case DEFORM_NORMAL: {
      const float t = static_cast<float>(time * deform.params[1]);
      for (int i = 0; i < count; i++) {
        const ModelSurface* surface = list[i];
        if (!ScratchCovers(surface)) continue;
        for (int v = surface->first_vertex; v < surface->first_vertex + surface->vertex_count; v++) {
          const float* p = Vec3(s.positions, v);
          const float* n = Vec3(s.normals, v);
          const float q[3] = {p[0] * 0.98f, p[1] * 0.98f, p[2] * 0.98f};
          // Three samples far apart on the first axis give the components unrelated values. The
          // steps 98 and 196 are 100 and 200 units under the same 0.98 scale.
          const float noise[3] = {Noise_Value4D(q[0], q[1], q[2], t), Noise_Value4D(q[0] + 98, q[1], q[2], t),
                                  Noise_Value4D(q[0] + 196, q[1], q[2], t)};
          float* out = s.deformed_normals + static_cast<size_t>(v) * 3;
          for (int c = 0; c < 3; c++) out[c] = n[c] + deform.params[0] * noise[c];
          Normalize(out);
        }
        // Passing false keeps the normals just written; computing them from the triangles would
        // wipe out the noise.
        RecomputeSurfaceVectors(surface, s.positions.array, false);
      }
      s.normals = Scratch(s.deformed_normals);
      s.svectors = Scratch(s.deformed_svectors);
      s.tvectors = Scratch(s.deformed_tvectors);
      return true;
    }
    default:
      // Kinds without a case here leave the current streams as they are.
      return false;
  }
}

// Coordinates computed per vertex of the list into gen_texcoords.
template <typename Fn>
void GenerateTexcoords(int count, ModelSurface* const* list, Fn fn) {
  SurfaceState& s = rsurface;
  for (int i = 0; i < count; i++) {
    const ModelSurface* surface = list[i];
    if (!ScratchCovers(surface)) continue;
    for (int v = surface->first_vertex; v < surface->first_vertex + surface->vertex_count; v++)
      fn(v, s.gen_texcoords + static_cast<size_t>(v) * 2);
  }
  // Switched once the loop is done, so fn can be given the previous coordinates as its input.
  s.texcoords = Scratch(s.gen_texcoords);
}

void ChooseTexcoords(const ModelTexture* texture, int count, ModelSurface* const* list, double time) {
  SurfaceState& s = rsurface;
  const int mode = texture ? texture->tcgen.kind : 0;
  if (mode == TCGEN_LIGHTMAP) {
    // No copy is needed: the current stream simply points at the model's lightmap coordinates.
    s.texcoords = s.model_lightmap_texcoords;
  } else if (mode == TCGEN_VECTOR) {
    const float* params = texture->tcgen.params;
    GenerateTexcoords(count, list, [&](int v, float* out) {
      const float* p = Vec3(s.model_positions, v);
      // The six parameters are two vectors, one for S and one for T. With (1/64, 0, 0) as the
      // first, a vertex at x = 128 gets S = 2.
      out[0] = Dot(p, params);
      out[1] = Dot(p, params + 3);
    });
  } else if (mode == TCGEN_ENVIRONMENT) {
    GenerateTexcoords(count, list, [&](int v, float* out) {
      const float* p = Vec3(s.model_positions, v);
      const float* n = Vec3(s.model_normals, v);
      float view[3], reflected[3], world[3];
      for (int c = 0; c < 3; c++) view[c] = s.view_origin_local[c] - p[c];
      const float d = Dot(n, view);
      // Mirrors the direction to the viewer about the normal. It is turned into world space below,
      // so the picture stays fixed to the world when the entity rotates.
      for (int c = 0; c < 3; c++) reflected[c] = n[c] * 2 * d - view[c];
      Matrix4_TransformVector(&s.matrix, reflected, world);
      Normalize(world);
      // Maps components from -1..1 to 0..1, with T running downwards: a reflection straight along
      // +Z gives (0.5, 0).
      out[0] = 0.5f + 0.5f * world[1];
      out[1] = 0.5f - 0.5f * world[2];
    });
  } else {
    s.texcoords = s.model_texcoords;
  }

  // Turbulence is applied per vertex, on top of whichever coordinates were chosen above, and only
  // when it is the texture's first modifier.
  if (!texture || texture->tcmods[0].kind != TCMOD_TURB) return;
  const M3TcMod& turb = texture->tcmods[0];
  const double amplitude = turb.params[1];
  const double a = time * turb.params[3] + turb.params[2];
  // If the coordinates were generated above, this is gen_texcoords itself and the pass below works
  // in place, one vertex at a time.
  const VertexStream from = s.texcoords;
  GenerateTexcoords(count, list, [&](int v, float* out) {
    const float* p = Vec3(s.model_positions, v);
    const float* st = Vec2(from, v);
    // The phase is counted in turns: with a = 0 and x + z = 256, a quarter turn gives a sine of 1
    // and shifts S by the full amplitude.
    const double ds = amplitude * std::sin(((p[0] + p[2]) * (1.0 / 1024) + a) * 2 * kPi);
    const double dt = amplitude * std::sin((p[1] * (1.0 / 1024) + a) * 2 * kPi);
    const float s0 = st[0], t0 = st[1];
    out[0] = static_cast<float>(s0 + ds);
    out[1] = static_cast<float>(t0 + dt);
  });
}

// Normals and tangents of posed or caller-given streams, over the whole model.
void GenerateModelVectors(const ModelTexture* texture, bool normals, bool tangents) {
  SurfaceState& s = rsurface;
  if (texture) {
    // The texture can need more than the caller asked for: environment coordinates and deforms
    // read normals.
    if (texture->tcgen.kind == TCGEN_ENVIRONMENT) normals = true;
    for (const M3Deform& deform : texture->deforms) {
      if (deform.kind != DEFORM_NONE) normals = true;
      if (deform.kind == DEFORM_AUTOSPRITE) tangents = true;
    }
  }
  const bool usable = s.model_elements && s.model_positions.array && s.array_capacity >= s.model_vertex_count;
  if (!usable) return;
  // Skipped when the stream is already set, so later batches reuse the result for as long as the
  // model streams stay in place.
  if (normals && !s.model_normals.array) {
    Mod_ComputeVertexNormals(0, s.model_vertex_count, s.model_triangle_count, s.model_positions.array, s.model_elements,
                             s.gen_normals, AreaWeighting());
    s.model_normals = Scratch(s.gen_normals);
    s.normals = s.model_normals;
  }
  // Comes after the normals, because the tangents are built from them.
  if (tangents && !s.model_svectors.array && s.model_texcoords.array && s.model_normals.array) {
    Mod_ComputeTextureVectors(0, s.model_vertex_count, s.model_triangle_count, s.model_positions.array,
                              s.model_texcoords.array, s.model_normals.array, s.model_elements, s.gen_svectors,
                              s.gen_tvectors, AreaWeighting());
    s.model_svectors = Scratch(s.gen_svectors);
    s.model_tvectors = Scratch(s.gen_tvectors);
  }
}

// The shader set-up reads the batch and the entity from its own record.
void FillShaderSurface() {
  // The streams are passed on as pointers, not copies, so this has to run again after anything
  // that switches a current stream.
  const SurfaceState& s = rsurface;
  SurfaceShaderSurface& out = r_surface_state;
  out.texcoord2f = s.texcoords.array;
  out.svector3f = s.svectors.array;
  out.tvector3f = s.tvectors.array;
  out.normal3f = s.normals.array;
  out.lightmapcoord2f = s.lightmap_texcoords.array;
  out.lightcolor4f = s.light_colors.array;
  out.matrix = s.matrix;
  memcpy(out.color_mod, s.color_mod, sizeof(out.color_mod));
  memcpy(out.light_ambient, s.light_ambient, sizeof(out.light_ambient));
  memcpy(out.light_diffuse, s.light_diffuse, sizeof(out.light_diffuse));
  memcpy(out.light_direction, s.light_direction, sizeof(out.light_direction));
  memcpy(out.pants_color, s.pants_color, sizeof(out.pants_color));
  memcpy(out.shirt_color, s.shirt_color, sizeof(out.shirt_color));
  memcpy(out.glow_mod, s.glow_mod, sizeof(out.glow_mod));
  memcpy(out.view_origin_local, s.view_origin_local, sizeof(out.view_origin_local));
  out.fog_range_recip = s.fog_range_recip;
  memcpy(out.fog_plane, s.fog_plane, sizeof(out.fog_plane));
  out.fog_height_fade = s.fog_height_fade;
  out.fog_plane_view_dist = s.fog_plane_view_dist;
  out.use_lightmap_texture = s.use_lightmap_texture != 0;
  out.entity_flags = s.entity_flags;
  // The deluxemap flags come from the scene's world, even when the batch belongs to another
  // entity.
  const Model* world = r_view.scene.world_model;
  out.world_deluxemaps = world && world->deluxe_mapping;
  out.world_deluxemaps_modelspace = world && world->deluxe_mapping_model_space;
  out.light = s.light;
  out.light_matrix = s.light_matrix;
  memcpy(out.light_origin, s.light_origin, sizeof(out.light_origin));
  out.light_cubemap = s.light_cubemap;
}

void DrawRange(int first_vertex, int vertex_count, int first_triangle, int triangle_count) {
  const SurfaceState& s = rsurface;
  R_Mesh_Draw(first_vertex, vertex_count, first_triangle, triangle_count, s.model_elements, s.model_elements16,
              s.model_elements_buffer, s.model_elements16_buffer);
}

void DrawSurface(const ModelSurface* surface) {
  DrawRange(surface->first_vertex, surface->vertex_count, surface->first_triangle, surface->triangle_count);
}

// Mode 1: runs of surfaces that follow each other in the model's array.
void EmitRuns(int count, ModelSurface* const* list) {
  for (int i = 0; i < count;) {
    // Surfaces follow each other when their records are neighbours in memory: surfaces 4, 5, 6 and
    // 9 give one draw for 4 to 6 and one for 9.
    int last = i;
    while (last + 1 < count && list[last + 1] == list[last] + 1) last++;
    const ModelSurface* a = list[i];
    const ModelSurface* b = list[last];
    // The ranges run from the start of the first surface to the end of the last, so neighbouring
    // records must also have vertices and triangles that follow on in order.
    DrawRange(a->first_vertex, b->first_vertex + b->vertex_count - a->first_vertex, a->first_triangle,
              b->first_triangle + b->triangle_count - a->first_triangle);
    i = last + 1;
  }
}

// Mode 2: the surfaces' indices copied into one array per 65536 triangles.
void EmitCopied(int count, ModelSurface* const* list) {
  const SurfaceState& s = rsurface;
  for (int i = 0; i < count;) {
    // A surface too big for the array, or a model without these indices to copy, is drawn
    // directly.
    if (list[i]->triangle_count > kBatchTriangles || !s.model_elements) {
      DrawSurface(list[i++]);
      continue;
    }
    int triangles = 0, first = list[i]->first_vertex, end = first;
    // The first surface fits, given the test above, so each round makes progress. Surfaces of
    // 40000 and 30000 triangles exceed the limit together and become two draws.
    while (i < count && list[i]->triangle_count <= kBatchTriangles &&
           triangles + list[i]->triangle_count <= kBatchTriangles) {
      const ModelSurface* surface = list[i++];
      memcpy(batch_elements + static_cast<size_t>(triangles) * 3,
             s.model_elements + static_cast<size_t>(surface->first_triangle) * 3,
             sizeof(int32_t) * 3 * static_cast<size_t>(surface->triangle_count));
      triangles += surface->triangle_count;
      // The list need not be in vertex order, so the range grows both ways: vertices 100 to 119
      // and 40 to 59 give first 40 and a count of 80.
      first = std::min(first, surface->first_vertex);
      end = std::max(end, surface->first_vertex + surface->vertex_count);
    }
    R_Mesh_Draw(first, end - first, 0, triangles, batch_elements, nullptr, 0, 0);
  }
}
}  // namespace

float RSurf_WaveValue(int wavefunc, const float waveparams[4], double time) {
  // The parameters are base, amplitude, phase and frequency, with the phase counted in cycles.
  double x = waveparams[2] + time * waveparams[3];
  // Keeps the fraction of a cycle; floor also wraps negative values, so -0.25 becomes 0.75.
  x -= std::floor(x);
  double f = 0;
  switch (wavefunc) {
    case 4:  // sin
      f = std::sin(x * 2 * kPi);
      break;
    case 6: {  // triangle
      const double y = x * 4, g = y - std::floor(y);
      // Rises to 1, falls through 0 to -1 and returns, a quarter cycle each: x = 0.375 gives y =
      // 1.5 and f = 0.5, x = 0.625 gives -0.5.
      f = y < 1 ? g : y < 2 ? 1 - g : y < 3 ? -g : g - 1;
      break;
    }
    case 5:  // square
      f = x < 0.5 ? 1 : -1;
      break;
    case 3:  // sawtooth
      f = x;
      break;
    case 1:  // inverse sawtooth
      f = 1 - x;
      break;
    default:  // none, noise
      break;
  }
  // A function without a case has f = 0 and yields the base alone.
  return static_cast<float>(waveparams[0] + waveparams[1] * f);
}

void R_EntityCache_Reserve(int vertex_count) {
  SurfaceState& s = rsurface;
  // The block is replaced on every call, whatever its size, so scratch contents and streams
  // pointing into it do not outlive the call.
  if (scratch_block) MEM_FREE(scratch_block);
  scratch_block = nullptr;
  // Rounds up to a multiple of 1024: 1 gives 1024, 1025 gives 2048, and zero or less gives 0.
  const int64_t capacity = (std::max<int64_t>(vertex_count, 0) + 1023) / 1024 * 1024;
  // posed 3, generated 3 x 3, deformed 4 x 3, pass colours 4, coordinates 2.
  constexpr size_t kFloatsPerVertex = 3 + 9 + 12 + 4 + 2;
  float* block = nullptr;
  if (capacity > 0) {
    // 30 floats of 4 bytes make 120 bytes per vertex, or 122880 bytes for the smallest block.
    block = static_cast<float*>(MEM_ALLOC(r_main_mempool, static_cast<size_t>(capacity) * kFloatsPerVertex * 4));
    scratch_block = block;
  }
  // With a capacity of 0, ScratchCovers turns surfaces away before their null arrays are touched.
  s.array_capacity = block ? static_cast<int32_t>(capacity) : 0;
  const size_t n = block ? static_cast<size_t>(capacity) : 0;
  float* next = block;
  // Hands out consecutive slices. The sizes asked for below must add up to kFloatsPerVertex, or
  // the last slice would run past the block.
  auto carve = [&](size_t floats) {
    float* array = block ? next : nullptr;
    if (block) next += n * floats;
    return array;
  };
  s.posed_positions = carve(3);
  s.gen_svectors = carve(3);
  s.gen_tvectors = carve(3);
  s.gen_normals = carve(3);
  s.deformed_positions = carve(3);
  s.deformed_svectors = carve(3);
  s.deformed_tvectors = carve(3);
  s.deformed_normals = carve(3);
  s.pass_colors = carve(4);
  s.gen_texcoords = carve(2);
}

void RSurf_PrepareBatch(bool generate_normals, bool generate_tangents, int count, ModelSurface* const* list) {
  SurfaceState& s = rsurface;
  const ModelTexture* texture = s.texture;
  const double time = r_view.scene.time;
  // Runs before the copies below, which pick up the model streams it fills in.
  if (s.model_arrays_generated) GenerateModelVectors(texture, generate_normals, generate_tangents);
  // Starting again from the model streams drops whatever the previous batch's deforms left behind.
  s.positions = s.model_positions;
  s.svectors = s.model_svectors;
  s.tvectors = s.model_tvectors;
  s.normals = s.model_normals;
  if (texture)
    for (const M3Deform& deform : texture->deforms) {
      // The first empty slot ends the texture's list; later ones are not looked at.
      if (deform.kind == DEFORM_NONE) break;
      // Deforms chain: each one reads the streams as the one before left them.
      ApplyDeform(deform, count, list, time);
    }
  ChooseTexcoords(texture, count, list, time);
  s.lightmap_texcoords = s.model_lightmap_texcoords;
  // Bound after the deforms, since they may have moved the positions to a scratch array.
  R_Mesh_SetVertexArray(s.positions.array, s.positions.buffer, static_cast<size_t>(s.positions.offset));
  FillShaderSurface();
}

void RSurf_EmitBatch(int count, ModelSurface* const* list) {
  if (count <= 0) return;
  // A lone surface has nothing to merge with, so the batch mode does not matter.
  if (count == 1) {
    DrawSurface(list[0]);
    return;
  }
  switch (r_batchmode.integer) {
    case 1:
      EmitRuns(count, list);
      break;
    case 2:
      EmitCopied(count, list);
      break;
    default:
      for (int i = 0; i < count; i++) DrawSurface(list[i]);
      break;
  }
}
