// mod_generatelightmaps: relights the current world model from the world
// light list, with one shadow-volume tree per light. It unwelds the mesh so
// that every triangle has its own vertices and lightmap block, lays the
// blocks out in new lightmap and light-direction atlases, recomputes the
// vertex colours and the light grid, and installs a light sampler that
// lights models from the same lights.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "effects/effects.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "model/shadow_bsp.h"
#include "render/gl_backend.h"
#include "render/r_worldlights.h"
#include "render/render.h"

namespace {

// The console command runs its stages in a fixed order over one shared state, lmgen: sample
// offsets, removal of the old lightmaps, unwelding, triangle records, lights with their trees,
// lightmaps, sharing with submodels, vertices, grid, cleanup. Each stage reads what earlier ones
// left there or in the world model. Lightmap pixels, vertices and grid cells all get their light
// from Mod_GenLightmaps_LightAtPoint and differ only in sample table and normal. The installed
// sampler does not use lmgen: it reads the light list and traces, so it still works after the
// cleanup.
enum : int { MAX_SAMPLES = 64, TABLE_LIGHTMAP = 0, TABLE_VERTEX = 1, TABLE_GRID = 2, MAX_TREE_BUILDS = 8 };
// GatherLights doubles this after each failed build; the eighth and last try has 16384 * 128 =
// 2097152 nodes.
constexpr int kFirstNodeCapacity = 16384;
// Rows of mod_generatelightmaps_cvars.
enum : int {
  // These values index mod_generatelightmaps_cvars, so both must be kept in the same order; a row
  // moved in only one of them makes the code read the wrong setting.
  CV_UNITSPERSAMPLE,
  CV_BORDERPIXELS,
  CV_TEXTURESIZE,
  CV_LIGHTMAPSAMPLES,
  CV_VERTEXSAMPLES,
  CV_GRIDSAMPLES,
  CV_LIGHTMAPRADIUS,
  CV_VERTEXRADIUS,
  CV_GRIDRADIUS,
};

struct LightmapGenLight {
  float origin[3];
  float radius;
  // 0 for a light of radius 0, which avoids a division by zero; such a light never passes the
  // distance test anyway.
  float inverse_radius;
  float radius_squared;
  float color[3];
  ShadowBsp tree;  // tree.nodes is none when the tree could not be built
};

// One record per world triangle, at the triangle's own index. A pixel position inside the atlas is
// block_x + (coordinate - block_offset) * block_scale, and RenderLightmaps uses this in both
// directions.
struct LightmapGenTriangle {
  int32_t triangle_index;
  int32_t surface_index;
  int32_t atlas;
  // The coordinate axis along which the triangle is flattened; kPlaneAxes names the two that
  // remain.
  int32_t axis;
  int32_t block_x, block_y;
  int32_t block_width, block_height;
  // World coordinates of the block's low corner on the two in-plane axes, with the border already
  // included.
  float block_offset[2];
  // Pixels per world unit. LayOutBlocks may halve it for a surface that does not fit, so it can
  // differ between surfaces.
  float block_scale[2];
  float corners[3][3];
  float mins[3], maxs[3];
  bool placed;  // false for triangles of a surface given up before they fit
};

// Light as a linear function of direction: for a unit vector n the value per colour channel is
// ambient + n[0] * x + n[1] * y + n[2] * z. direction is a weighted sum of the directions to the
// lights and has to be normalised before use.
struct LightmapGenSample {
  float ambient[3];  // A
  float x[3];
  float y[3];
  float z[3];
  float direction[3];  // D
};

struct LightmapGenState {
  LightmapGenLight* lights;
  int light_count;
  // Entry 0 of each table stays zero, so the first sample is the point itself.
  float offsets[3][MAX_SAMPLES][3];
  int sample_counts[3];
  LightmapGenTriangle* triangles;
  Model* world;
};

// There is a single state, so two runs cannot overlap. CleanUp frees its lists and clears the
// pointers at the end.
LightmapGenState lmgen;

// The two in-plane axes of each dominant axis.
constexpr int kPlaneAxes[3][2] = {{1, 2}, {0, 2}, {0, 1}};

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector stays zero, which is what a point without any light ends up with as its direction.
void Normalize(float v[3]) {
  const float length = std::sqrt(Dot(v, v));
  if (length > 0)
    for (int k = 0; k < 3; k++) v[k] /= length;
}

// (a - b) x (c - b)
void TriangleNormal(const float* a, const float* b, const float* c, float out[3]) {
  const float ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const float cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  out[0] = ab[1] * cb[2] - ab[2] * cb[1];
  out[1] = ab[2] * cb[0] - ab[0] * cb[2];
  out[2] = ab[0] * cb[1] - ab[1] * cb[0];
}

int Clamp255(float value) {
  // Written so that a NaN becomes 0 too; converting it to int would be undefined.
  if (!(value > 0)) return 0;
  if (value > 255) return 255;
  return static_cast<int>(value);
}

float CvarFloat(int index) { return mod_generatelightmaps_cvars[index].value; }
int CvarInt(int index) { return mod_generatelightmaps_cvars[index].integer; }

// f is distance / radius, and the callers make sure it is below 1. The result falls to 0 at the
// radius: with a linear scale of 2 and a divide bias of 1, f = 0.5 gives 0.5 * 2 / 1.25 = 0.8.
float Attenuation(float f) {
  return (1 - f) * r_shadow_lightattenuationlinearscale.value /
         (f * f + r_shadow_lightattenuationdividebias.value);
}

void AddLight(LightmapGenSample* sample, const float d[3], float distance, const float color[3], float a) {
  // Stays zero for a light exactly at the point, which then adds to ambient but has no direction.
  float u[3] = {0, 0, 0};
  if (distance > 0)
    for (int k = 0; k < 3; k++) u[k] = d[k] / distance;
  const float c[3] = {color[0] * a, color[1] * a, color[2] * a};
  const float clength = std::sqrt(Dot(c, c));
  for (int k = 0; k < 3; k++) {
    sample->ambient[k] += 0.5f * c[k];
    sample->x[k] += u[0] * c[k];
    sample->y[k] += u[1] * c[k];
    sample->z[k] += u[2] * c[k];
    // clength already contains a, so the attenuation counts twice here and near, bright lights
    // dominate the direction.
    sample->direction[k] += u[k] * a * clength;
  }
}

// Descends the light's tree to the leaf holding q.
bool PointLitByTree(const ShadowBsp* tree, const float q[3]) {
  int32_t index = 0;
  // A proper tree cannot take more steps than it has nodes; the limit ends the walk should the
  // links form a loop.
  for (int steps = 0; index >= 0 && index < tree->node_count && steps <= tree->node_count; steps++) {
    const ShadowBspNode* node = &tree->nodes[index];
    // A point exactly on the plane goes to children[0].
    index = Dot(node->plane, q) < node->plane[3] ? node->children[1] : node->children[0];
  }
  return index == SHADOWBSP_EMPTY;
}

// Sums the lights that reach point. With a normal, lights behind the surface are left out; without
// one, as for grid cells, every direction counts. A count of 0 or less turns the shadow tests off.
void Mod_GenLightmaps_LightAtPoint(const float point[3], const float* normal, LightmapGenSample* sample, int count,
                                   const float (*offsets)[3]) {
  memset(sample, 0, sizeof(*sample));
  Model* world = lmgen.world;
  for (int i = 0; i < lmgen.light_count; i++) {
    const LightmapGenLight* light = &lmgen.lights[i];
    const float d[3] = {light->origin[0] - point[0], light->origin[1] - point[1], light->origin[2] - point[2]};
    if (normal && !(Dot(d, normal) > 0)) continue;
    const float distance_squared = Dot(d, d);
    // Compares squares first so that the root is taken only for lights in range. The later test of
    // f catches rounding at the very edge of the radius.
    if (!(distance_squared < light->radius_squared)) continue;
    const float distance = std::sqrt(distance_squared);
    const float f = distance * light->inverse_radius;
    if (!(f < 1)) continue;
    float a = Attenuation(f);
    if (!(a > 0)) continue;
    // A light without a tree counts as unshadowed.
    if (count > 0 && world && world->TraceMovingLine && light->tree.nodes) {
      int lit = 0;
      for (int j = 0; j < count; j++) {
        float q[3] = {point[0] + offsets[j][0], point[1] + offsets[j][1], point[2] + offsets[j][2]};
        // An offset around a grid cell could reach through a wall and pick up light from the other
        // side, so the sample is stopped at the first opaque surface. Sample 0 has no offset and
        // needs no trace.
        if (!normal && j >= 1) {
          TraceResult trace;
          Collision_TraceLineWorld(&trace, world, point, q, SUPERCONTENTS_OPAQUE);
          if (trace.fraction < 1) {
            const float fraction = static_cast<float>(trace.fraction);
            for (int k = 0; k < 3; k++) q[k] = point[k] + (q[k] - point[k]) * fraction;
          }
        }
        if (PointLitByTree(&light->tree, q)) lit++;
      }
      if (!lit) continue;
      // Soft shadows come from this share: 12 of 16 samples lit leave 0.75 of the light.
      a = a * static_cast<float>(lit) / static_cast<float>(count);
    }
    AddLight(sample, d, distance, light->color, a);
  }
}

// Fills one table with random offsets no longer than the radius setting. A count of 0 or less
// fills nothing, and the lights are then taken as unshadowed.
void MakeSampleTable(int table, int countcvar, int radiuscvar) {
  int count = CvarInt(countcvar);
  if (count > MAX_SAMPLES) count = MAX_SAMPLES;
  lmgen.sample_counts[table] = count;
  const float radius = CvarFloat(radiuscvar);
  // Starts at 1 because entry 0 has to remain the zero offset set by the command.
  for (int i = 1; i < count; i++) {
    float x, y, z;
    // Points outside the unit ball are drawn again, so the samples fill a ball and not a cube.
    do {
      x = static_cast<float>((rand() + 0.5) / 2147483648.0 * 2 - 1);
      y = static_cast<float>((rand() + 0.5) / 2147483648.0 * 2 - 1);
      z = static_cast<float>((rand() + 0.5) / 2147483648.0 * 2 - 1);
    } while (x * x + y * y + z * z > 1);
    lmgen.offsets[table][i][0] = x * radius;
    lmgen.offsets[table][i][1] = y * radius;
    lmgen.offsets[table][i][2] = z * radius;
  }
}

void FreeOldLightmaps(Model* world) {
  // The surfaces let go of the textures before these are freed. Submodels hold copies of the list
  // pointers until ShareWithSubmodels replaces them.
  for (int i = 0; i < world->all_surface_count; i++) {
    world->surfaces[i].lightmap_texture = nullptr;
    world->surfaces[i].deluxemap_texture = nullptr;
  }
  for (int i = 0; i < world->lightmap_texture_count; i++) {
    if (world->lightmap_textures && world->lightmap_textures[i]) R_FreeTexture(world->lightmap_textures[i]);
    if (world->deluxemap_textures && world->deluxemap_textures[i]) R_FreeTexture(world->deluxemap_textures[i]);
  }
  if (world->lightmap_textures) MEM_FREE(world->lightmap_textures);
  if (world->deluxemap_textures) MEM_FREE(world->deluxemap_textures);
  world->lightmap_textures = nullptr;
  world->deluxemap_textures = nullptr;
  world->lightmap_texture_count = 0;
}

// Every submodel shares the world's mesh arrays, buffers and lightmap lists.
void ShareWithSubmodels(Model* world) {
  for (int i = 0; i < world->submodel_count; i++) {
    Model* m = world->submodel_models ? world->submodel_models[i] : nullptr;
    if (!m || m == world) continue;
    // Has to run after UnweldMesh and RenderLightmaps, which both replace pointers copied here;
    // otherwise submodels would go on using the old arrays. Colours written later still reach
    // them, since the array itself is shared.
    m->triangle_count = world->triangle_count;
    m->elements32 = world->elements32;
    m->elements16 = world->elements16;
    m->triangle_neighbors = world->triangle_neighbors;
    m->elements32_buffer = world->elements32_buffer;
    m->elements16_buffer = world->elements16_buffer;
    m->vertex_count = world->vertex_count;
    m->positions = world->positions;
    m->s_vectors = world->s_vectors;
    m->t_vectors = world->t_vectors;
    m->normals = world->normals;
    m->texcoords = world->texcoords;
    m->lightmap_texcoords = world->lightmap_texcoords;
    m->vertex_colors = world->vertex_colors;
    m->lightmap_offsets = world->lightmap_offsets;
    m->vertex_buffer = world->vertex_buffer;
    memcpy(m->buffer_offsets, world->buffer_offsets, sizeof(m->buffer_offsets));
    m->vertex_frame_count = world->vertex_frame_count;
    m->short_vertex_frames = world->short_vertex_frames;
    m->alias_vertex_frames = world->alias_vertex_frames;
    m->texvec_frames = world->texvec_frames;
    m->frame_scales = world->frame_scales;
    memcpy(m->fixed_frame_scale, world->fixed_frame_scale, sizeof(m->fixed_frame_scale));
    memcpy(m->fixed_frame_translate, world->fixed_frame_translate, sizeof(m->fixed_frame_translate));
    m->blend_table = world->blend_table;
    m->blend_count = world->blend_count;
    m->vertex_blend_index = world->vertex_blend_index;
    m->lightmap_texture_count = world->lightmap_texture_count;
    m->lightmap_textures = world->lightmap_textures;
    m->deluxemap_textures = world->deluxemap_textures;
  }
}

// An unwelded vertex takes 80 bytes, that is 20 floats: four vectors of 3, two coordinate pairs
// and a colour of 4. Keeping the block below 2 GB allows 26843545 vertices, or 8947848 triangles,
// and also keeps the int offsets in UnweldMesh from overflowing.
bool MeshFitsUnwelded(const Model* world) {
  return 3ull * static_cast<uint64_t>(world->triangle_count > 0 ? world->triangle_count : 0) <= 0x7fffffffull / 80;
}

// Gives every triangle its own three vertices.
void UnweldMesh(Model* world) {
  const uint64_t newcount = 3ull * static_cast<uint64_t>(world->triangle_count > 0 ? world->triangle_count : 0);
  const int oldcount = world->vertex_count;
  const float* oldpos = world->positions;
  const float* oldnormal = world->normals;
  const float* olds = world->s_vectors;
  const float* oldt = world->t_vectors;
  const float* oldtc = world->texcoords;
  const float* oldlm = world->lightmap_texcoords;
  const float* oldcolor = world->vertex_colors;
  const int n = static_cast<int>(newcount);
  float* block = n ? static_cast<float*>(MEM_ALLOC(world->memory_pool, static_cast<size_t>(n) * 80)) : nullptr;
  // Attributes the old mesh does not have stay zero, except colours, which are set to white below.
  if (block) memset(block, 0, static_cast<size_t>(n) * 80);
  // One allocation holds all seven arrays one after another, so they share one lifetime and must
  // not be freed singly.
  float* positions = block;
  float* normals = block ? positions + n * 3 : nullptr;
  float* svectors = block ? normals + n * 3 : nullptr;
  float* tvectors = block ? svectors + n * 3 : nullptr;
  float* texcoords = block ? tvectors + n * 3 : nullptr;
  float* lmcoords = block ? texcoords + n * 2 : nullptr;
  float* colors = block ? lmcoords + n * 2 : nullptr;
  // 16-bit indices reach vertex 65535 at most, so a larger mesh keeps only the 32-bit list.
  if (n > 65536) world->elements16 = nullptr;
  // The buffer objects hold the old vertex numbering and would not match the new arrays.
  for (int* buffer : {&world->vertex_buffer, &world->elements32_buffer, &world->elements16_buffer}) {
    if (*buffer) R_Mesh_FreeBufferObject(*buffer);
    *buffer = 0;
  }
  // Vertices are numbered surface by surface, so each surface owns one unbroken range starting at
  // first_vertex.
  int running = 0;
  for (int s = 0; s < world->all_surface_count; s++) {
    ModelSurface* surface = &world->surfaces[s];
    surface->first_vertex = running;
    surface->vertex_count = 3 * surface->triangle_count;
    for (int t = surface->first_triangle; t < surface->first_triangle + surface->triangle_count; t++) {
      if (t < 0 || t >= world->triangle_count || running + 3 > n) break;
      for (int c = 0; c < 3; c++) {
        // The index list is rewritten in place, so the old number has to be read before the new
        // one is stored.
        const int old = world->elements32[t * 3 + c];
        const int v = running++;
        world->elements32[t * 3 + c] = v;
        // An index outside the old arrays has nothing to copy: the vertex stays at the origin, in
        // white.
        if (old < 0 || old >= oldcount) {
          colors[v * 4 + 0] = colors[v * 4 + 1] = colors[v * 4 + 2] = colors[v * 4 + 3] = 1;
          continue;
        }
        if (oldpos) memcpy(positions + v * 3, oldpos + old * 3, sizeof(float) * 3);
        if (oldnormal) memcpy(normals + v * 3, oldnormal + old * 3, sizeof(float) * 3);
        if (olds) memcpy(svectors + v * 3, olds + old * 3, sizeof(float) * 3);
        if (oldt) memcpy(tvectors + v * 3, oldt + old * 3, sizeof(float) * 3);
        if (oldtc) memcpy(texcoords + v * 2, oldtc + old * 2, sizeof(float) * 2);
        if (oldlm) memcpy(lmcoords + v * 2, oldlm + old * 2, sizeof(float) * 2);
        if (oldcolor)
          memcpy(colors + v * 4, oldcolor + old * 4, sizeof(float) * 4);
        else
          colors[v * 4 + 0] = colors[v * 4 + 1] = colors[v * 4 + 2] = colors[v * 4 + 3] = 1;
      }
    }
  }
  // A triangle in no surface must still name vertices of the new arrays.
  for (int i = 0; i < world->triangle_count * 3; i++)
    if (world->elements32[i] >= running || world->elements32[i] < 0) world->elements32[i] = 0;
  world->vertex_count = n;
  world->positions = positions;
  world->normals = normals;
  world->s_vectors = svectors;
  world->t_vectors = tvectors;
  world->texcoords = texcoords;
  world->lightmap_texcoords = lmcoords;
  world->vertex_colors = colors;
  // Per-vertex lightmap offsets of the old numbering no longer fit.
  world->lightmap_offsets = nullptr;
  // Still set only when there are at most 65536 vertices, so every index fits into 16 bits.
  if (world->elements16)
    for (int i = 0; i < world->triangle_count * 3; i++)
      world->elements16[i] = static_cast<uint16_t>(world->elements32[i]);
}

// Needs the unwelded mesh, since corners are read through the new indices. Records of triangles
// that belong to no surface stay zeroed, so placed is false and RenderLightmaps passes over them.
void MakeTriangleRecords(Model* world) {
  const size_t bytes = sizeof(LightmapGenTriangle) * static_cast<size_t>(world->triangle_count);
  lmgen.triangles = bytes ? static_cast<LightmapGenTriangle*>(MEM_ALLOC(world->memory_pool, bytes)) : nullptr;
  if (lmgen.triangles) memset(lmgen.triangles, 0, bytes);
  for (int s = 0; s < world->all_surface_count; s++) {
    const ModelSurface* surface = &world->surfaces[s];
    for (int t = surface->first_triangle; t < surface->first_triangle + surface->triangle_count; t++) {
      if (t < 0 || t >= world->triangle_count) break;
      LightmapGenTriangle* tri = &lmgen.triangles[t];
      tri->triangle_index = t;
      tri->surface_index = s;
      for (int c = 0; c < 3; c++)
        memcpy(tri->corners[c], world->positions + world->elements32[t * 3 + c] * 3, sizeof(float) * 3);
      for (int k = 0; k < 3; k++) {
        tri->mins[k] = std::fmin(tri->corners[0][k], std::fmin(tri->corners[1][k], tri->corners[2][k]));
        tri->maxs[k] = std::fmax(tri->corners[0][k], std::fmax(tri->corners[1][k], tri->corners[2][k]));
      }
      float normal[3];
      TriangleNormal(tri->corners[0], tri->corners[1], tri->corners[2], normal);
      // The largest component of the normal is the axis to drop, because the triangle shrinks
      // least when flattened along it. A normal of (0.1, -0.9, 0.4) gives axis 1, leaving axes 0
      // and 2 for the block; on a tie the lower axis stays.
      int axis = 0;
      for (int k = 1; k < 3; k++)
        if (std::fabs(normal[k]) > std::fabs(normal[axis])) axis = k;
      tri->axis = axis;
    }
  }
}

// Inserts the shadow casters near the light; false when the tree ran out
// of nodes.
bool BuildTree(Model* world, LightmapGenLight* light, int capacity, ShadowBspNode* nodes) {
  ShadowBsp_Create(&light->tree, light->origin, capacity, nodes);
  float mins[3], maxs[3];
  for (int k = 0; k < 3; k++) {
    mins[k] = light->origin[k] - light->radius;
    maxs[k] = light->origin[k] + light->radius;
  }
  // Only the world model's own surface range casts shadows, not all_surface_count, which the other
  // stages run over.
  for (int s = world->first_surface; s < world->first_surface + world->surface_count; s++) {
    if (s < 0 || s >= world->all_surface_count) break;
    const ModelSurface* surface = &world->surfaces[s];
    // Surfaces whose box does not reach the light's box cannot shadow anything it lights, and
    // leaving them out saves nodes.
    if (surface->mins[0] > maxs[0] || surface->maxs[0] < mins[0] || surface->mins[1] > maxs[1] ||
        surface->maxs[1] < mins[1] || surface->mins[2] > maxs[2] || surface->maxs[2] < mins[2])
      continue;
    // A surface without a texture does cast a shadow.
    if (surface->texture && (surface->texture->basematerialflags & MATERIALFLAG_NOSHADOW)) continue;
    for (int t = surface->first_triangle; t < surface->first_triangle + surface->triangle_count; t++) {
      if (t < 0 || t >= world->triangle_count) break;
      float points[9];
      for (int c = 0; c < 3; c++)
        memcpy(points + c * 3, world->positions + world->elements32[t * 3 + c] * 3, sizeof(float) * 3);
      ShadowBsp_InsertPolygon(&light->tree, 3, points, true, nullptr, nullptr, 0);
    }
  }
  return !light->tree.out_of_nodes;
}

// R_Shadow_WorldLightInfo answers below 0 at the end of the list, 0 for an entry to pass over and
// above 0 for a usable light. The first pass counts, the second fills, and the bound on
// light_count keeps the second within the array.
void GatherLights(Model* world) {
  float origin[3], radius, color[3];
  int count = 0;
  for (int i = 0;; i++) {
    const int answer = R_Shadow_WorldLightInfo(i, origin, &radius, color);
    if (answer < 0) break;
    if (answer) count++;
  }
  lmgen.light_count = 0;
  lmgen.lights = count ? static_cast<LightmapGenLight*>(
                             MEM_ALLOC(Mem_TemporaryPool, sizeof(LightmapGenLight) * static_cast<size_t>(count)))
                       : nullptr;
  for (int i = 0; lmgen.light_count < count; i++) {
    const int answer = R_Shadow_WorldLightInfo(i, origin, &radius, color);
    if (answer < 0) break;
    if (!answer) continue;
    LightmapGenLight* light = &lmgen.lights[lmgen.light_count++];
    memset(light, 0, sizeof(*light));
    memcpy(light->origin, origin, sizeof(origin));
    light->radius = radius;
    memcpy(light->color, color, sizeof(color));
  }
  for (int i = 0; i < lmgen.light_count; i++) {
    LightmapGenLight* light = &lmgen.lights[i];
    light->inverse_radius = light->radius != 0 ? 1 / light->radius : 0;
    light->radius_squared = light->radius * light->radius;
    int capacity = kFirstNodeCapacity;
    bool built = false;
    for (int attempt = 0; attempt < MAX_TREE_BUILDS && !built; attempt++, capacity *= 2) {
      // Every attempt starts over with an empty buffer of twice the size; a tree that ran out of
      // nodes is not continued.
      ShadowBspNode* work = static_cast<ShadowBspNode*>(
          MEM_ALLOC(Mem_TemporaryPool, sizeof(ShadowBspNode) * static_cast<size_t>(capacity)));
      built = BuildTree(world, light, capacity, work);
      if (built) {
        // Only the nodes in use are kept, so the large work buffer can go before the next light is
        // handled.
        const size_t bytes = sizeof(ShadowBspNode) * static_cast<size_t>(light->tree.node_count);
        ShadowBspNode* compact = static_cast<ShadowBspNode*>(MEM_ALLOC(Mem_TemporaryPool, bytes));
        memcpy(compact, work, bytes);
        light->tree.nodes = compact;
        light->tree.node_capacity = light->tree.node_count;
      }
      MEM_FREE(work);
    }
    // After the last failure the work buffer is already freed. The null marks the light as
    // unshadowed and keeps CleanUp from freeing the nodes again.
    if (!built) light->tree.nodes = nullptr;
  }
}

// Places every triangle's block; the atlas side and count come back.
int LayOutBlocks(Model* world, int* side) {
  const float unitspersample = CvarFloat(CV_UNITSPERSAMPLE);
  // The setting is world units per pixel: 8 gives 0.125 pixels per unit. Values near 0, and
  // negative ones, are held at 10000 pixels per unit.
  const float pixelsperunit = unitspersample < 0.0001f ? 10000.0f : 1.0f / unitspersample;
  const int border = CvarInt(CV_BORDERPIXELS);
  // The first side is 64, or the largest texture size if that is smaller, but always more than
  // twice the border, since every block has a border on both sides.
  int s = 2 * border + 1 > 64 ? 2 * border + 1 : (64 < max_texture_size_2d ? 64 : max_texture_size_2d);
  LightmapAtlas atlas{};
  Mod_LightmapAtlas_Init(&atlas, s, s);
  int atlasnumber = 0;
  // Remembered because a failure of this surface leaves no earlier blocks in the atlas, so its
  // number can be used again.
  int firstsurface = -1;
  for (int i = 0; i < world->all_surface_count; i++)
    if (world->surfaces[i].triangle_count > 0) {
      firstsurface = i;
      break;
    }
  for (int si = 0; si < world->all_surface_count; si++) {
    const ModelSurface* surface = &world->surfaces[si];
    if (surface->triangle_count <= 0) continue;
    int attempts = 0;
    float scale = pixelsperunit;
    bool restart_all = false;
    // A failed surface is handled in steps. While the atlas may still grow, its side doubles and
    // all surfaces start over; after that the surface gets an emptied atlas, and from its second
    // failure on its scale is halved each time as well.
    for (;;) {
      bool failed = false;
      const int first = surface->first_triangle;
      const int last = std::min(first + surface->triangle_count, world->triangle_count);
      // A surface has a single lightmap texture, so all its triangles must land in the same atlas.
      // One failure therefore takes back the whole surface.
      for (int t = std::max(first, 0); t < last; t++) lmgen.triangles[t].placed = false;
      for (int t = std::max(first, 0); t < last && !failed; t++) {
        LightmapGenTriangle* tri = &lmgen.triangles[t];
        tri->atlas = atlasnumber;
        int sizes[2];
        for (int a = 0; a < 2; a++) {
          const int axis = kPlaneAxes[tri->axis][a];
          // With scale 0.125, border 2 and a triangle from 20 to 100, lo is floor(2.5) - 2 = 0 and
          // hi is floor(12.5) + 2 = 14, a block 14 pixels wide. Rounding down to whole pixels ties
          // the blocks to a common world grid.
          const double lo = std::floor(static_cast<double>(scale) * tri->mins[axis]) - border;
          const double hi = std::floor(static_cast<double>(scale) * tri->maxs[axis]) + border;
          const double size = hi - lo;
          // The test is made in double before the conversion, so a huge size or a NaN cannot
          // overflow the int; s + 1 is wider than the atlas and is sure to be refused.
          sizes[a] = size >= 0 && size <= s ? static_cast<int>(size) : s + 1;  // too large never fits
          tri->block_offset[a] = static_cast<float>(lo / scale);
          tri->block_scale[a] = scale;
        }
        tri->block_width = sizes[0];
        tri->block_height = sizes[1];
        int x = 0, y = 0;
        if (Mod_LightmapAtlas_Place(&atlas, sizes[0], sizes[1], &x, &y)) {
          tri->block_x = x;
          tri->block_y = y;
          tri->placed = true;
        } else {
          failed = true;
        }
      }
      if (!failed) break;
      // With a limit of 1024 the side grows 64, 128, 256, 512, 1024 and then stays.
      const int limit = std::min(max_texture_size_2d, CvarInt(CV_TEXTURESIZE));
      if (2 * s <= limit) {
        s *= 2;
        Mod_LightmapAtlas_Free(&atlas);
        Mod_LightmapAtlas_Init(&atlas, s, s);
        atlasnumber = 0;
        restart_all = true;
        break;
      }
      Mod_LightmapAtlas_Reset(&atlas);
      if (si != firstsurface) atlasnumber++;
      attempts++;
      // The first failure may only mean that the atlas was full, so the surface is tried once more
      // at the same scale: 0.125, 0.125, 0.0625 and so on.
      if (attempts >= 2) scale *= 0.5f;
      if (attempts >= 30) break;  // given up; the next surface starts in the emptied atlas
    }
    // Blocks placed in the smaller atlas are void; the loop's increment brings si back to 0.
    if (restart_all) si = -1;
  }
  Mod_LightmapAtlas_Free(&atlas);
  *side = s;
  return atlasnumber + 1;
}

// Needs the triangle records, the lights and the lightmap sample table. Sets the lightmap
// coordinates, lights each pixel of each placed block, uploads the atlases and hooks them up to
// the surfaces.
void RenderLightmaps(Model* world) {
  if (!world->texture_pool) world->texture_pool = R_NewTexturePool();
  int s = 0;
  const int count = LayOutBlocks(world, &s);
  world->deluxe_mapping = 1;
  world->deluxe_mapping_model_space = 1;
  world->lightmap_texture_count = count;
  const size_t listbytes = sizeof(RenderTexture*) * static_cast<size_t>(count);
  world->lightmap_textures = static_cast<RenderTexture**>(MEM_ALLOC(world->memory_pool, listbytes));
  world->deluxemap_textures = static_cast<RenderTexture**>(MEM_ALLOC(world->memory_pool, listbytes));
  memset(world->lightmap_textures, 0, listbytes);
  memset(world->deluxemap_textures, 0, listbytes);
  const size_t atlasbytes = static_cast<size_t>(s) * static_cast<size_t>(s) * 4;
  const size_t bufferbytes = static_cast<size_t>(count) * atlasbytes;
  // All atlases lie one after another in a single buffer, four bytes per pixel; pixels outside the
  // blocks stay zero.
  unsigned char* light = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bufferbytes));
  unsigned char* direction = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, bufferbytes));
  memset(light, 0, bufferbytes);
  memset(direction, 0, bufferbytes);
  const float sf = static_cast<float>(s);
  for (int t = 0; t < world->triangle_count; t++) {
    const LightmapGenTriangle* tri = &lmgen.triangles[t];
    if (!tri->placed || tri->atlas < 0 || tri->atlas >= count) continue;
    float n[3];
    TriangleNormal(tri->corners[0], tri->corners[1], tri->corners[2], n);
    Normalize(n);
    const int a0 = kPlaneAxes[tri->axis][0], a1 = kPlaneAxes[tri->axis][1], axis = tri->axis;
    for (int c = 0; c < 3; c++) {
      const int v = world->elements32[t * 3 + c];
      // With the block above placed at x 0 in an atlas of side 64, the corner at 20 lies 20 *
      // 0.125 = 2.5 pixels in, giving 2.5 / 64 = 0.0390625.
      world->lightmap_texcoords[v * 2 + 0] =
          (static_cast<float>(tri->block_x) + (tri->corners[c][a0] - tri->block_offset[0]) * tri->block_scale[0]) / sf;
      world->lightmap_texcoords[v * 2 + 1] =
          (static_cast<float>(tri->block_y) + (tri->corners[c][a1] - tri->block_offset[1]) * tri->block_scale[1]) / sf;
    }
    for (int py = 0; py < tri->block_height; py++) {
      for (int px = 0; px < tri->block_width; px++) {
        float p[3];
        // The reverse of the coordinate formula, taken at the pixel's centre: pixel 0 at scale
        // 0.125 lies 4 units from the block offset.
        p[a0] = tri->block_offset[0] + (static_cast<float>(px) + 0.5f) / tri->block_scale[0];
        p[a1] = tri->block_offset[1] + (static_cast<float>(py) + 0.5f) / tri->block_scale[1];
        p[axis] = tri->corners[0][axis];
        // Solves the triangle's plane for the dropped axis. That component is the largest of the
        // normal, so it is zero only for a triangle without area, which keeps the first corner's
        // coordinate. Border pixels get points on the same plane outside the triangle.
        if (n[axis] != 0)
          p[axis] -= (n[a0] * (p[a0] - tri->corners[0][a0]) + n[a1] * (p[a1] - tri->corners[0][a1])) / n[axis];
        // Lifts the point off the surface so that the shadow test does not fall on the very
        // triangle being lit.
        for (int k = 0; k < 3; k++) p[k] += 0.125f * n[k];
        LightmapGenSample sample;
        Mod_GenLightmaps_LightAtPoint(p, n, &sample, lmgen.sample_counts[TABLE_LIGHTMAP],
                                      lmgen.offsets[TABLE_LIGHTMAP]);
        float dn[3] = {sample.direction[0], sample.direction[1], sample.direction[2]};
        Normalize(dn);
        // Stored light is ambient times the cosine between the main light direction and the face
        // normal; a direction behind the face gives black.
        float cosine = Dot(dn, n);
        if (cosine < 0) cosine = 0;
        const size_t at = ((static_cast<size_t>(tri->atlas) * static_cast<size_t>(s) +
                            static_cast<size_t>(tri->block_y + py)) *
                               static_cast<size_t>(s) +
                           static_cast<size_t>(tri->block_x + px)) *
                          4;
        // The texture is BGRA, so channel 2 goes into byte 0. An ambient of 0.5 facing the light
        // gives 127.
        light[at + 0] = static_cast<unsigned char>(Clamp255(sample.ambient[2] * cosine * 255));
        light[at + 1] = static_cast<unsigned char>(Clamp255(sample.ambient[1] * cosine * 255));
        light[at + 2] = static_cast<unsigned char>(Clamp255(sample.ambient[0] * cosine * 255));
        light[at + 3] = 255;
        // Maps -1..1 to 0..255 in the same swapped order; 0 becomes 127. The direction stays on
        // the model's axes, as deluxe_mapping_model_space announces.
        direction[at + 0] = static_cast<unsigned char>(static_cast<int>((dn[2] + 1) * 127.5f));
        direction[at + 1] = static_cast<unsigned char>(static_cast<int>((dn[1] + 1) * 127.5f));
        direction[at + 2] = static_cast<unsigned char>(static_cast<int>((dn[0] + 1) * 127.5f));
        direction[at + 3] = 255;
      }
    }
  }
  for (int i = 0; i < count; i++) {
    char name[32];
    Text_Snprintf(name, sizeof(name), "lightmap%i", i);
    world->lightmap_textures[i] =
        R_CreateTexture2D(world->texture_pool, name, s, s, light + atlasbytes * i, TEXFMT_BGRA, 0x80, nullptr);
    Text_Snprintf(name, sizeof(name), "deluxemap%i", i);
    world->deluxemap_textures[i] =
        R_CreateTexture2D(world->texture_pool, name, s, s, direction + atlasbytes * i, TEXFMT_BGRA, 0x80, nullptr);
  }
  MEM_FREE(light);
  MEM_FREE(direction);
  for (int si = 0; si < world->all_surface_count; si++) {
    ModelSurface* surface = &world->surfaces[si];
    if (surface->triangle_count <= 0) continue;
    const int t = surface->first_triangle;
    // The first triangle speaks for the whole surface, because a surface is never split over two
    // atlases.
    const int atlas = t >= 0 && t < world->triangle_count ? lmgen.triangles[t].atlas : 0;
    if (atlas >= 0 && atlas < count) {
      surface->lightmap_texture = world->lightmap_textures[atlas];
      surface->deluxemap_texture = world->deluxemap_textures[atlas];
    }
    surface->lightmap_info = nullptr;
  }
  world->SampleLightAtPoint = Mod_GenLightmaps_SampleLightAtPoint;
  world->m1_light_data = nullptr;
  // Index -1 stands for the world itself, so one loop covers it and its submodels.
  for (int i = -1; i < world->submodel_count; i++) {
    Model* m = i < 0 ? world : (world->submodel_models ? world->submodel_models[i] : nullptr);
    if (!m) continue;
    m->m1_light_style_count = 0;
    m->m1_light_styles = nullptr;
    m->m1_lightmap_update_flags = nullptr;
    m->m1_first_render = 0;
  }
}

// The points are the bare vertex positions, without the lift used for lightmap pixels. A vertex
// with a zero normal faces no light and turns black.
void RelightVertices(Model* world) {
  for (int v = 0; v < world->vertex_count; v++) {
    LightmapGenSample sample;
    Mod_GenLightmaps_LightAtPoint(world->positions + v * 3, world->normals + v * 3, &sample,
                                  lmgen.sample_counts[TABLE_VERTEX], lmgen.offsets[TABLE_VERTEX]);
    // The alpha component keeps the value copied or set by UnweldMesh.
    for (int k = 0; k < 3; k++) world->vertex_colors[v * 4 + k] = sample.ambient[k];
  }
}

void RelightGrid(Model* world) {
  const int sx = world->lightgrid_size[0], sy = world->lightgrid_size[1], sz = world->lightgrid_size[2];
  // The product is formed in 64 bits so that large sizes cannot overflow and slip past the
  // comparison with the real cell count.
  if (!world->lightgrid_cells || sx <= 0 || sy <= 0 || sz <= 0 ||
      static_cast<int64_t>(sx) * sy * sz > world->lightgrid_cell_count)
    return;
  constexpr float kAngleScale = 40.58451048843331f;  // 255 / (2 pi)
  unsigned char* cell = world->lightgrid_cells;
  for (int z = 0; z < sz; z++) {
    for (int y = 0; y < sy; y++) {
      // x runs fastest, and each cell takes 8 bytes: ambient colour, diffuse colour, then two
      // direction angles.
      for (int x = 0; x < sx; x++, cell += 8) {
        const int index[3] = {x, y, z};
        float centre[3];
        // lightgrid_mins counts in cells, not units: with a cell size of 64 and a minimum of -2
        // the first centre is 64 * -1.5 = -96.
        for (int k = 0; k < 3; k++)
          centre[k] = world->lightgrid_cell_size[k] *
                      (static_cast<float>(world->lightgrid_mins[k] + index[k]) + 0.5f);
        LightmapGenSample sample;
        Mod_GenLightmaps_LightAtPoint(centre, nullptr, &sample, lmgen.sample_counts[TABLE_GRID],
                                      lmgen.offsets[TABLE_GRID]);
        float dn[3] = {sample.direction[0], sample.direction[1], sample.direction[2]};
        Normalize(dn);
        for (int c = 0; c < 3; c++) {
          // The light is evaluated along its main direction. One light of colour c gives 0.5c + c
          // = 1.5c, and the ambient below becomes 0.5c - 0.333 * 1.5c, nearly nothing, so a single
          // light is stored almost wholly as directional.
          const float diffuse =
              (sample.ambient[c] + dn[0] * sample.x[c] + dn[1] * sample.y[c] + dn[2] * sample.z[c]) * 127.5f;
          const float ambient = sample.ambient[c] * 127.5f - 0.333f * diffuse;
          cell[c] = static_cast<unsigned char>(Clamp255(ambient));
          cell[3 + c] = static_cast<unsigned char>(Clamp255(diffuse));
        }
        // Close to straight up or down the second angle means nothing and is set to 0; the first
        // is 0 for up and 128, half a turn, for down.
        if (dn[2] >= 0.99f) {
          cell[6] = 0;
          cell[7] = 0;
        } else if (dn[2] <= -0.99f) {
          cell[6] = 128;
          cell[7] = 0;
        } else {
          // A full turn maps to 255. A negative angle wraps through the mask: a quarter turn back
          // is -63, stored as 193. A cell without light has a zero direction and gets 63 and 0.
          cell[6] = static_cast<unsigned char>(static_cast<int>(std::acos(dn[2]) * kAngleScale) & 255);
          cell[7] = static_cast<unsigned char>(static_cast<int>(std::atan2(dn[1], dn[0]) * kAngleScale) & 255);
        }
      }
    }
  }
}

void CleanUp() {
  // The node arrays go first, because they can be reached only through the light list.
  for (int i = 0; i < lmgen.light_count; i++)
    if (lmgen.lights[i].tree.nodes) MEM_FREE(lmgen.lights[i].tree.nodes);
  if (lmgen.lights) MEM_FREE(lmgen.lights);
  lmgen.lights = nullptr;
  lmgen.light_count = 0;
  if (lmgen.triangles) MEM_FREE(lmgen.triangles);
  lmgen.triangles = nullptr;
  lmgen.world = nullptr;
}

}  // namespace

// Row order is fixed by the CV_ values above, which index this table.
Cvar mod_generatelightmaps_cvars[MOD_GENERATELIGHTMAPS_CVARS] = {
    {CVAR_SAVE, "mod_generatelightmaps_unitspersample", "8", "lightmap resolution"},
    {CVAR_SAVE, "mod_generatelightmaps_borderpixels", "2", "extra space around polygons to prevent sampling artifacts"},
    {CVAR_SAVE, "mod_generatelightmaps_texturesize", "1024", "size of lightmap textures"},
    {CVAR_SAVE, "mod_generatelightmaps_lightmapsamples", "16", "number of shadow tests done per lightmap pixel"},
    {CVAR_SAVE, "mod_generatelightmaps_vertexsamples", "16", "number of shadow tests done per vertex"},
    {CVAR_SAVE, "mod_generatelightmaps_gridsamples", "64", "number of shadow tests done per lightgrid cell"},
    {CVAR_SAVE, "mod_generatelightmaps_lightmapradius", "16", "sampling area around each lightmap pixel"},
    {CVAR_SAVE, "mod_generatelightmaps_vertexradius", "16", "sampling area around each vertex"},
    {CVAR_SAVE, "mod_generatelightmaps_gridradius", "64", "sampling area around each lightgrid cell center"},
};

// Lights models between runs of the command. It uses one trace per light instead of trees and
// sample tables, so shadows here are hard, and changes to the light list show at once. With no
// light in reach all three outputs are zero.
void Mod_GenLightmaps_SampleLightAtPoint(Model* model, const float point[3], float ambient[3], float diffuse[3],
                                         float direction[3]) {
  LightmapGenSample sample{};
  float origin[3], radius, color[3];
  for (int i = 0;; i++) {
    const int answer = R_Shadow_WorldLightInfo(i, origin, &radius, color);
    if (answer < 0) break;
    if (!answer) continue;
    const float d[3] = {origin[0] - point[0], origin[1] - point[1], origin[2] - point[2]};
    const float distance_squared = Dot(d, d);
    // A light of radius 0 fails here, so the division by radius below is never by zero.
    if (!(radius * radius > distance_squared)) continue;
    const float distance = std::sqrt(distance_squared);
    const float f = distance / radius;
    if (!(f < 1)) continue;
    const float a = Attenuation(f);
    if (!(a > 0)) continue;
    // A model that cannot be traced gives unshadowed light.
    if (model && model->TraceMovingLine) {
      TraceResult trace;
      Collision_TraceLineWorld(&trace, model, point, origin, SUPERCONTENTS_OPAQUE);
      if (trace.fraction < 1) continue;
    }
    AddLight(&sample, d, distance, color, a);
  }
  float dn[3] = {sample.direction[0], sample.direction[1], sample.direction[2]};
  Normalize(dn);
  for (int c = 0; c < 3; c++) {
    // The same split as in RelightGrid but without the scaling to bytes: one light of colour c
    // comes back as diffuse 1.5c and ambient close to 0.
    diffuse[c] = sample.ambient[c] + dn[0] * sample.x[c] + dn[1] * sample.y[c] + dn[2] * sample.z[c];
    ambient[c] = sample.ambient[c] - 0.333f * diffuse[c];
    direction[c] = dn[c];
  }
}

void Mod_RegenerateLightmaps_f() {
  if (Cmd_ArgCount() > 1) {
    Con_PrintText("usage: mod_generatelightmaps\n");
    return;
  }
  Model* world = r_view.scene.world_model;
  if (!world) {
    Con_PrintText("no worldmodel loaded\n");
    return;
  }
  // Has to come before anything is changed: FreeOldLightmaps and UnweldMesh cannot be undone, and
  // UnweldMesh relies on this bound.
  if (!MeshFitsUnwelded(world)) {
    Con_PrintFormat("mod_generatelightmaps: %s has too many triangles\n", world->name);
    return;
  }
  Model* saved = loading_model;
  // Mod_LightmapAtlas_Init allocates from the pool of loading_model, so the world stands in for it
  // during the run. The old value is put back at the end.
  loading_model = world;
  lmgen.world = world;
  // Clears whatever an earlier run left and gives each table its zero first offset.
  memset(lmgen.offsets, 0, sizeof(lmgen.offsets));
  MakeSampleTable(TABLE_LIGHTMAP, CV_LIGHTMAPSAMPLES, CV_LIGHTMAPRADIUS);
  MakeSampleTable(TABLE_VERTEX, CV_VERTEXSAMPLES, CV_VERTEXRADIUS);
  MakeSampleTable(TABLE_GRID, CV_GRIDSAMPLES, CV_GRIDRADIUS);
  FreeOldLightmaps(world);
  UnweldMesh(world);
  MakeTriangleRecords(world);
  GatherLights(world);
  // With the setting on, the world is left without lightmap textures, but vertices and grid are
  // still relit.
  if (!mod_m3bsp_nolightmaps.integer) RenderLightmaps(world);
  ShareWithSubmodels(world);
  RelightVertices(world);
  RelightGrid(world);
  CleanUp();
  loading_model = saved;
}
