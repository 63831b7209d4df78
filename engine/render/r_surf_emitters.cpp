// Batch emitters for surfaces that need textures of their own: the
// lightmap-switching emitter binds each run's lightmap and deluxemap, the
// water-plane emitter draws each surface with the textures of the water
// plane it lies on.
#include <cmath>
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/render_local.h"

namespace {

// These numbers must agree with the units the shader's samplers read from.
enum : unsigned int {
  kUnitFirst = 0,
  kUnitRefraction = 3,
  kUnitReflection = 7,
  kUnitLightmap = 9,
  kUnitDeluxemap = 10
};

// A negative location means the linked program does not use that sampler, so binding for it can be
// skipped. Without a current shader the answer is false.
bool VariantHas(int ShaderPermutation::*location) { return r_shader_current && r_shader_current->*location >= 0; }

// Sum over the surface's vertices of the distance to the plane.
double PlaneDistanceSum(const ModelSurface* surface, const Plane& plane) {
  const SurfaceState& s = rsurface;
  const float* positions = s.model_positions.array;
  // With every sum at zero, RSurf_ChooseWaterPlane keeps the first plane of the matching camera.
  if (!positions) return 0;
  double sum = 0;
  for (int v = surface->first_vertex; v < surface->first_vertex + surface->vertex_count; v++) {
    if (v < 0 || v >= s.model_vertex_count) continue;
    float p[3];
    Matrix4_TransformPoint(&s.matrix, positions + 3 * v, p);
    // For types 0 to 2 one coordinate is enough: type 2 with dist 64 and a point at z 70 give 6.
    // Other planes take the full dot product.
    const double d = plane.type >= 0 && plane.type < 3
                         ? p[plane.type] - plane.dist
                         : plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] - plane.dist;
    // Absolute values keep points on opposite sides from cancelling out, which would make a plane
    // cutting through the surface look like a perfect fit.
    sum += std::fabs(d);
  }
  return sum;
}

}  // namespace

void RSurf_BindLightmapTextures(RenderTexture* lightmap, RenderTexture* deluxemap) {
  // Below the shader path the lightmap takes the first unit and the deluxemap goes unused.
  if (R_RenderPath < RENDERPATH_SHADER) {
    R_Mesh_BindTexture(kUnitFirst, lightmap);
    return;
  }
  if (VariantHas(&ShaderPermutation::loc_Texture_Lightmap)) R_Mesh_BindTexture(kUnitLightmap, lightmap);
  // A surface without a direction map lights as if facing its light.
  if (VariantHas(&ShaderPermutation::loc_Texture_Deluxemap))
    R_Mesh_BindTexture(kUnitDeluxemap, deluxemap ? deluxemap : r_texture_blanknormalmap);
}

void RSurf_EmitLightmapBatch(int count, ModelSurface* const* list) {
  if (count <= 0) return;
  const int mode = r_batchmode.integer;
  if (count == 1 || (mode != 1 && mode != 2)) {
    for (int i = 0; i < count; i++) {
      RSurf_BindLightmapTextures(list[i]->lightmap_texture, list[i]->deluxemap_texture);
      RSurf_EmitBatch(1, list + i);
    }
    return;
  }
  // Runs of one lightmap; the batch modes merge within each run.
  for (int first = 0; first < count;) {
    // Only neighbours merge: lightmaps A A B A give runs of two, one and one, with three binds
    // instead of four.
    int end = first + 1;
    while (end < count && list[end]->lightmap_texture == list[first]->lightmap_texture) end++;
    RSurf_BindLightmapTextures(list[first]->lightmap_texture, list[first]->deluxemap_texture);
    RSurf_EmitBatch(end - first, list + first);
    first = end;
  }
}

// The plane with the smallest distance sum wins, and a tie keeps the earlier one. Planes of
// another camera entity are passed over, so the result is null when none matches.
const WaterPlaneTextures* RSurf_ChooseWaterPlane(const ModelSurface* surface,
                                                 std::span<const WaterPlaneTextures> planes) {
  const int camera = rsurface.texture ? rsurface.texture->camera_entity : 0;
  const WaterPlaneTextures* best = nullptr;
  double best_sum = 0;
  for (const WaterPlaneTextures& p : planes) {
    if (p.camera_entity != camera) continue;
    const double sum = PlaneDistanceSum(surface, p.plane);
    if (!best || sum < best_sum) best = &p, best_sum = sum;
  }
  return best;
}

void RSurf_EmitWaterPlaneBatchWith(int count, ModelSurface* const* list, std::span<const WaterPlaneTextures> planes) {
  // One surface per batch, because neighbours in the list may lie on different planes and need
  // different textures.
  for (int i = 0; i < count; i++) {
    ModelSurface* surface = list[i];
    RSurf_BindLightmapTextures(surface->lightmap_texture, surface->deluxemap_texture);
    if (R_RenderPath >= RENDERPATH_SHADER) {
      const WaterPlaneTextures* plane = RSurf_ChooseWaterPlane(surface, planes);
      RenderTexture* black = r_texture_black;
      // The refraction sampler takes precedence; the camera image is bound only for a shader
      // without it. Black fills in when no plane was found.
      if (VariantHas(&ShaderPermutation::loc_Texture_Refraction))
        R_Mesh_BindTexture(kUnitRefraction, plane ? plane->refraction : black);
      else if (VariantHas(&ShaderPermutation::loc_Texture_First))
        R_Mesh_BindTexture(kUnitFirst, plane ? plane->camera : black);
      if (VariantHas(&ShaderPermutation::loc_Texture_Reflection))
        R_Mesh_BindTexture(kUnitReflection, plane ? plane->reflection : black);
    }
    RSurf_EmitBatch(1, list + i);
  }
}

void RSurf_EmitWaterPlaneBatch(int count, ModelSurface* const* list) {
  RSurf_EmitWaterPlaneBatchWith(count, list, R_Water_PlaneTextures());
}
