// The real-time light record: configuration, the compiled static data of
// world lights, and the per-view shadow-caster culling planes.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/console.h"
#include "core/mem.h"
#include "model/model.h"
#include "render/r_shadow.h"
#include "render/r_worldlights.h"
#include "render/render.h"

// Keeps a light's record through its life: R_RTLight_Configure fills it, R_RTLight_BuildStatic
// asks the world model what the light reaches and stores a private copy, and R_RTLight_Uncompile
// releases that copy. The compiled flag ties these together, since it alone decides whether there
// is anything to free. Separately, R_Shadow_ComputeCasterPlanes works out for each view which
// planes may discard shadow casters. The global here names the light being compiled while the
// model's callbacks run, and is null again afterwards.
RenderLight* r_shadow_compilingrtlight;

namespace {

int CountChainTriangles(const ShadowMesh* chain) {
  int count = 0;
  for (; chain; chain = chain->next) count += chain->triangle_count;
  return count;
}

int CountBits(const unsigned char* bits, int bytes) {
  int count = 0;
  for (int i = 0; i < bytes; i++) count += __builtin_popcount(bits[i]);
  return count;
}

// Signed distance of a point from a frustum plane.
float PlaneDistance(const Plane& plane, const float p[3]) {
  // Types 0 to 2 mark a plane whose normal is that positive axis, so one coordinate is enough:
  // type 2 with dist 64 puts a point at z 100 at distance 36.
  if (plane.type < 3) return p[plane.type] - plane.dist;
  return plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] - plane.dist;
}

// Slack for rounding: a point 0.02 behind a plane still counts as inside, one 0.05 behind does
// not.
constexpr float CASTER_PLANE_EPSILON = -1.0f / 32.0f;

bool Rejects(const Plane& plane, const float p[3]) { return PlaneDistance(plane, p) < CASTER_PLANE_EPSILON; }

// The compiled lists all live in the one block static_surfacelist points at.
void ClearStaticLists(RenderLight* light) {
  // Only forgets the pointers and frees nothing, so the block must already have been released or
  // never allocated.
  light->static_numleafs = 0;
  light->static_numleafpvsbytes = 0;
  light->static_leaflist = nullptr;
  light->static_leafpvs = nullptr;
  light->static_numsurfaces = 0;
  light->static_surfacelist = nullptr;
  light->static_numshadowtrispvsbytes = 0;
  light->static_shadowtrispvs = nullptr;
  light->static_numlighttrispvsbytes = 0;
  light->static_lighttrispvs = nullptr;
}

}  // namespace

void R_RTLight_Configure(RenderLight* light, bool isstatic, const Matrix4* matrix, const float color[3], int style,
                         const char* cubemapname, bool shadow, float corona, float coronasizescale, float ambientscale,
                         float diffusescale, float specularscale, int flags) {
  // Copied before the record is wiped, so the caller may pass the light's own matrix. The colour
  // and cubemap name are read after the wipe and must not point into the light.
  Matrix4 scaled = *matrix;
  Matrix4_Scale(&scaled, r_shadow_lightradiusscale.value, 1);
  // Must come before the memset, which would lose the only pointers to the meshes and the block.
  // It reads the compiled flag, so a new record has to be zeroed before its first configuration.
  R_RTLight_Uncompile(light);
  memset(light, 0, sizeof(*light));
  light->matrix = scaled;
  Matrix4_Invert_Simple(&light->inverse_matrix, &scaled);
  Matrix4_OriginFromMatrix(&scaled, light->origin);
  // The matrix scale is the radius, so a scale of 300 with r_shadow_lightradiusscale 0.5 gives a
  // light of radius 150. The origin is left unscaled.
  light->radius = static_cast<float>(Matrix4_ScaleFromMatrix(&scaled));
  for (int k = 0; k < 3; k++) light->color[k] = color[k];
  if (cubemapname && cubemapname[0]) {
    // Longer names are cut one short of the array, and the zero left by the memset ends the
    // string.
    const size_t length = strnlen(cubemapname, sizeof(light->cubemapname) - 1);
    memcpy(light->cubemapname, cubemapname, length);
  }
  // A client program can name any style; the style tables have 256 entries.
  light->style = style >= 0 && style < RENDER_LIGHTSTYLES ? style : -1;
  light->shadow = shadow;
  light->corona = corona;
  light->coronasizescale = coronasizescale;
  light->isstatic = isstatic;
  light->ambientscale = ambientscale;
  light->diffusescale = diffusescale;
  light->specularscale = specularscale;
  light->flags = flags;
  for (int k = 0; k < 3; k++) {
    light->cullmins[k] = light->origin[k] - light->radius;
    light->cullmaxs[k] = light->origin[k] + light->radius;
  }
}

bool R_RTLight_PlacementValid(const float origin[3], float radius) {
  // Written as a test for being inside, so a NaN fails both comparisons and is refused.
  auto within = [](float v) { return v >= -RENDER_LIGHT_MAX_EXTENT && v <= RENDER_LIGHT_MAX_EXTENT; };
  return within(origin[0]) && within(origin[1]) && within(origin[2]) && within(radius);
}

// Counts the separate shadow mesh when the model has one, otherwise the model's own triangles.
// R_RTLight_BuildStatic sizes the shadow triangle bits with it, so it has to match the numbering
// GetLightInfo uses.
int R_Shadow_WorldShadowTriangleCount(const Model* model) {
  if (!model) return 0;
  return model->shadow_mesh ? CountChainTriangles(model->shadow_mesh) : model->triangle_count;
}

// Expects a light that is not compiled, because the old lists are dropped without being freed.
// Without a world model the light still counts as compiled, with empty lists.
void R_RTLight_BuildStatic(RenderLight* light) {
  RenderEntity* entity = r_view.scene.world_entity;
  Model* model = r_view.scene.world_model;
  light->compiled = 1;
  light->shadowmode = light->shadow ? r_shadow_shadowmap.shadowmode : -1;
  ClearStaticLists(light);
  light->static_shadowmap_receivers = 0x3F;
  light->static_shadowmap_casters = 0x3F;
  for (int k = 0; k < 3; k++) {
    light->cullmins[k] = light->origin[k] - light->radius;
    light->cullmaxs[k] = light->origin[k] + light->radius;
  }

  if (model && model->GetLightInfo) {
    LightQueryBuffers& q = r_shadow_lightquery;
    r_shadow_compilingrtlight = light;
    int numleafs = 0, numsurfaces = 0;
    model->GetLightInfo(entity, light->origin, light->radius, light->cullmins, light->cullmaxs, q.leaflist, q.leafpvs,
                        &numleafs, q.surfacelist, q.surfacepvs, &numsurfaces, q.shadowtrispvs, q.lighttrispvs,
                        q.visitingleafpvs, 0, nullptr);
    // One bit per leaf or triangle, rounded up to whole bytes: 17 need 3.
    const int leafbytes = (model->leaf_count + 7) / 8;
    const int shadowbytes = (R_Shadow_WorldShadowTriangleCount(model) + 7) / 8;
    const int lightbytes = (model->triangle_count + 7) / 8;
    // The two int lists come first so that they stay aligned; the bit arrays can start at any
    // byte. With 3 surfaces and 2 leaves, the leaf list starts at byte 12 and the leaf bits at
    // byte 20. The surface list must stay first, since its address is the one freed.
    const size_t size = 4 * static_cast<size_t>(numsurfaces) + 4 * static_cast<size_t>(numleafs) +
                        static_cast<size_t>(leafbytes) + static_cast<size_t>(shadowbytes) +
                        static_cast<size_t>(lightbytes);
    auto* block = static_cast<unsigned char*>(MEM_ALLOC(r_main_mempool, size ? size : 16));
    light->static_numsurfaces = numsurfaces;
    light->static_surfacelist = reinterpret_cast<int*>(block);
    block += 4 * static_cast<size_t>(numsurfaces);
    light->static_numleafs = numleafs;
    light->static_leaflist = reinterpret_cast<int*>(block);
    block += 4 * static_cast<size_t>(numleafs);
    light->static_numleafpvsbytes = leafbytes;
    light->static_leafpvs = block;
    block += leafbytes;
    light->static_numshadowtrispvsbytes = shadowbytes;
    light->static_shadowtrispvs = block;
    block += shadowbytes;
    light->static_numlighttrispvsbytes = lightbytes;
    light->static_lighttrispvs = block;
    if (numsurfaces && q.surfacelist) memcpy(light->static_surfacelist, q.surfacelist, 4 * size_t(numsurfaces));
    if (numleafs && q.leaflist) memcpy(light->static_leaflist, q.leaflist, 4 * size_t(numleafs));
    if (leafbytes && q.leafpvs) memcpy(light->static_leafpvs, q.leafpvs, size_t(leafbytes));
    if (shadowbytes && q.shadowtrispvs) memcpy(light->static_shadowtrispvs, q.shadowtrispvs, size_t(shadowbytes));
    if (lightbytes && q.lighttrispvs) memcpy(light->static_lighttrispvs, q.lighttrispvs, size_t(lightbytes));
    if (light->shadow) {
      // Relies on the map modes being consecutive values from SHADOWS_MAP2D to SHADOWS_MAPCUBE.
      // The other modes build volume geometry.
      const bool shadowmaps = light->shadowmode >= SHADOWS_MAP2D && light->shadowmode <= SHADOWS_MAPCUBE;
      auto build = shadowmaps ? model->BuildShadowMapGeometry : model->BuildShadowVolumeGeometry;
      // Reads the surface list straight from the shared query buffers, so no other light query may
      // run between GetLightInfo and this call.
      if (build) build(entity, light->origin, nullptr, light->radius, numsurfaces, q.surfacelist);
    }
    r_shadow_compilingrtlight = nullptr;
  }

  if (!developer_extra.integer) return;
  const int zpass = CountChainTriangles(light->static_meshchain_shadow_zpass);
  const int zfail = CountChainTriangles(light->static_meshchain_shadow_zfail);
  const int lighttris = CountBits(light->static_lighttrispvs, light->static_numlighttrispvsbytes);
  const int shadowtris = CountBits(light->static_shadowtrispvs, light->static_numshadowtrispvsbytes);
  Con_DevPrintFormat(
      "static light built: %f %f %f : %f %f %f box, %i light triangles, %i shadow triangles, %i zpass/%i zfail "
      "compiled shadow volume triangles\n",
      light->cullmins[0], light->cullmins[1], light->cullmins[2], light->cullmaxs[0], light->cullmaxs[1],
      light->cullmaxs[2], lighttris, shadowtris, zpass, zfail);
}

// May be called repeatedly: after the first call the flag is clear and the rest is skipped.
void R_RTLight_Uncompile(RenderLight* light) {
  if (!light->compiled) return;
  // Walks the addresses of the members, so that each chain pointer in the light itself becomes
  // null after its free.
  for (ShadowMesh** chain : {&light->static_meshchain_shadow_zpass, &light->static_meshchain_shadow_zfail,
                             &light->static_meshchain_shadow_shadowmap}) {
    if (*chain) Mod_ShadowMesh_Free(*chain);
    *chain = nullptr;
  }
  if (light->static_surfacelist) MEM_FREE(light->static_surfacelist);
  ClearStaticLists(light);
  light->compiled = 0;
}

void R_Shadow_UncompileWorldLights() {
  const uint32_t span = R_Shadow_WorldLightSpan();
  for (uint32_t i = 0; i < span; i++)
    if (LightSource* light = R_Shadow_WorldLightAt(i)) R_RTLight_Uncompile(&light->rtlight);
}

// A plane may discard casters only if the light is on its inner side: shadows then lead further
// out and cannot enter the view. With the light outside, a caster beyond that plane can still
// throw a shadow into view, so the plane is left out.
void R_Shadow_ComputeCasterPlanes(RenderLight* light) {
  const ViewDef& view = r_view.view;
  light->cached_numfrustumplanes = 0;
  // Without perspective it is all or nothing: a light outside any side plane leaves no planes, and
  // so no culling.
  if (!view.perspective) {
    for (int i = 0; i < 4; i++)
      if (Rejects(view.frustum[i], light->origin)) return;
    for (int i = 0; i < 4; i++) light->cached_frustumplanes[i] = view.frustum[i];
    light->cached_numfrustumplanes = 4;
    return;
  }
  for (int i = 0; i < 4; i++)
    if (!Rejects(view.frustum[i], light->origin))
      light->cached_frustumplanes[light->cached_numfrustumplanes++] = view.frustum[i];
  // All four kept means the light is within the view's sides, and no further planes are needed.
  if (light->cached_numfrustumplanes == 4) return;

  const float* v = view.origin;
  const float* l = light->origin;
  // Adds planes through the eye, one frustum corner and the light, which bound the space between
  // the light and the view. Stopping at the limit only makes culling looser.
  for (int i = 0; i < 4 && light->cached_numfrustumplanes < RTLIGHT_MAX_CASTER_PLANES; i++) {
    const float* c = view.frustum_corners[i];
    const float a[3] = {v[0] - c[0], v[1] - c[1], v[2] - c[2]};
    const float b[3] = {l[0] - c[0], l[1] - c[1], l[2] - c[2]};
    Plane plane{};
    plane.normal[0] = a[1] * b[2] - a[2] * b[1];
    plane.normal[1] = a[2] * b[0] - a[0] * b[2];
    plane.normal[2] = a[0] * b[1] - a[1] * b[0];
    const float length = std::sqrt(plane.normal[0] * plane.normal[0] + plane.normal[1] * plane.normal[1] +
                                   plane.normal[2] * plane.normal[2]);
    // When the eye, corner and light are in line the normal stays zero; every distance is then 0
    // and neither orientation test rejects a corner.
    if (length != 0)
      for (float& n : plane.normal) n /= length;
    plane.dist = plane.normal[0] * v[0] + plane.normal[1] * v[1] + plane.normal[2] * v[2];
    plane.type = 3;  // classified below; tested as a general plane until then
    auto rejectsanother = [&]() {
      for (int j = 0; j < 4; j++)
        if (j != i && Rejects(plane, view.frustum_corners[j])) return true;
      return false;
    };
    // The other corners must all be on the inner side. If one is behind, the plane is turned
    // round; if one is behind again, as with corners at -8 and 8, the plane cuts through the view
    // and is skipped.
    if (rejectsanother()) {
      for (float& n : plane.normal) n = -n;
      plane.dist = -plane.dist;
      if (rejectsanother()) continue;
    }
    Math_PlaneClassify(&plane);
    light->cached_frustumplanes[light->cached_numfrustumplanes++] = plane;
  }
}
