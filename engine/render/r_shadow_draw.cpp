// Light drawing: the forward light pass, the deferred prepass with its light
// volumes, and the fixed order of scissor, shadows and lighting for one
// light. Each pass starts with the pass set-up and ends with its finish, so
// GL leaves it with the default framebuffer, the view scissor and no light.
#include <cmath>
#include <initializer_list>
#include "client/client.h"
#include "core/mathlib.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_shadow_volume.h"
#include "render/r_surface.h"
#include "render/r_worldlights.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "sound/sound.h"

namespace {

// Lights the scene by walking the frame's lights, for the forward pass and for the deferred
// prepass alike. R_Shadow_RenderLights and R_Shadow_RenderPrepass both go through DrawFrameLights,
// which hands the lights to R_Shadow_DrawLight. That sets the scissor, chooses shadow maps,
// stencil volumes or no shadows, and in deferred mode ends with the light's box volume. The
// light's cached entity and surface lists are read here and must have been filled before the pass.
// Within one light the order of shadow and lighting steps decides which entities shadow which.
constexpr unsigned int kFramebuffer = 0x8D40;

// Side masks of one light's casters; a caster past the capacity is drawn
// into no side and counted.
unsigned char caster_sides[R_SHADOW_MAX_LIGHT_ENTITIES];
// Parallel to cached_shadowentities_noselfshadow, bit n set for cube side n. It is kept apart from
// caster_sides because these casters are drawn later, after the receivers without self-shadowing
// have been lit.
unsigned char caster_sides_noselfshadow[R_SHADOW_MAX_LIGHT_ENTITIES];

// The unit box of the deferred light volume: corner bits x 1, y 2, z 4.
constexpr int kBoxTriangles[36] = {5, 1, 3, 5, 3, 7, 6, 2, 0, 6, 0, 4, 7, 3, 2, 7, 2, 6,
                                   4, 0, 1, 4, 1, 5, 4, 5, 7, 4, 7, 6, 1, 0, 2, 1, 2, 3};

bool ShadowMapMode() {
  const int mode = r_shadow_shadowmap.shadowmode;
  return mode == SHADOWS_MAP2D || mode == SHADOWS_MAPRECT || mode == SHADOWS_MAPCUBE;
}

void DrawEntities(RenderEntity* const* list, int count, void (*draw)(RenderEntity*)) {
  for (int i = 0; i < count; i++) draw(list[i]);
}

// Entities without a model, or whose model has no RenderLighting hook, stay in the light's lists
// and are passed over here.
void DrawLighting(RenderEntity* entity) {
  if (entity->model && entity->model->RenderLighting) R_Shadow_DrawEntityLighting(entity);
}

void TimeMark(const char* name) {
  if (R_TimeReport_Active()) R_TimeMark(name);
}

int BoxSideMask(const RenderEntity* entity, const Matrix4* worldtolight, const Matrix4* radiustolight, float bias) {
  return R_Shadow_CalcBoxSideMask(entity->mins, entity->maxs, worldtolight, radiustolight, bias);
}

// Works in two rounds so that entities without self-shadowing are not darkened by each other. The
// maps first get the world and the ordinary casters, and the receivers without self-shadowing are
// lit from them. Then the remaining casters are added to the same maps, and the world and the
// ordinary receivers are lit from the full set.
void DrawShadowMapped(RenderLight* light, int lod) {
  const int numsurfaces = light->cached_numsurfaces;
  Matrix4 radiustolight = light->inverse_matrix;
  // With absolute matrix entries, a box's extents on several axes add up in light space and cannot
  // cancel, so the side test covers the whole box.
  Matrix4_Abs(&radiustolight);
  const int maxsize = r_shadow_shadowmap.maxsize;
  int level = 0;
  // Finds the smallest halving of maxsize that is still larger than lod. With maxsize 512 and lod
  // 100, the sizes 4, 8, 16, 32 and 64 fail and 128 fits, so the level is 2. A lod of 256 or more
  // leaves level 0.
  for (int i = 7; i >= 1; i--)
    if (lod < (maxsize >> i)) {
      level = i;
      break;
    }
  // Stored before the size is asked for, because R_Shadow_ShadowMapSize reads this field in cube
  // mode.
  r_shadow_shadowmap.lod = level;
  int size;
  float bias;
  R_Shadow_ShadowMapSize(lod, &size, &bias);

  int casters = 0, receivers = 0;
  unsigned char* surfacesides = nullptr;
  // A compiled light brings its world masks ready made. The per-surface sides then stay null, and
  // the world is drawn from the compiled data's totals alone.
  if (numsurfaces && light->compiled && r_shadow_realtime_world_compile.integer &&
      r_shadow_realtime_world_compileshadow.integer) {
    casters = light->static_shadowmap_casters;
    receivers = light->static_shadowmap_receivers;
  } else if (numsurfaces) {
    const Model* world = r_view.scene.world_model;
    const int capacity = r_shadow_lightquery.surfacepvs_bytes * 32;
    surfacesides = r_shadow_lightquery.surfacesides;
    for (int i = 0; i < numsurfaces; i++) {
      if (i >= capacity) {
        r_view.stats.light_entities_skipped++;
        continue;
      }
      const ModelSurface& surface = world->surfaces[light->cached_surfacelist[i]];
      const int mask =
          R_Shadow_CalcBoxSideMask(surface.mins, surface.maxs, &light->inverse_matrix, &radiustolight, bias);
      surfacesides[i] = static_cast<unsigned char>(mask);
      // A world surface both throws and receives shadows, so its mask goes into both totals.
      casters |= mask;
      receivers |= mask;
    }
  }
  // 63 is all six side bits. Once they are set, further entities cannot add a side, so the box
  // tests are saved.
  if (receivers < 63)
    for (int i = 0; i < light->cached_numlightentities; i++)
      receivers |= BoxSideMask(light->cached_lightentities[i], &light->inverse_matrix, &radiustolight, bias);
  if (receivers < 63)
    for (int i = 0; i < light->cached_numlightentities_noselfshadow; i++)
      receivers |=
          BoxSideMask(light->cached_lightentities_noselfshadow[i], &light->inverse_matrix, &radiustolight, bias);
  // Drops receiving sides that the view cannot see. Casters are not cut the same way, but a side
  // is only drawn when its receiver bit is left.
  receivers &= R_Shadow_CalcFrustumSideMask(light, size, r_shadow_shadowmap.border);

  const int numshadow = light->cached_numshadowentities;
  const int numshadow_noself = light->cached_numshadowentities_noselfshadow;
  // With no receiving side the side arrays keep the values of an earlier light. That does no harm,
  // since each loop below tests the receiver bit before it reads them.
  if (receivers) {
    for (int i = 0; i < numshadow; i++) {
      const int mask = BoxSideMask(light->cached_shadowentities[i], &light->inverse_matrix, &radiustolight, bias);
      // A caster past the array's end still adds to the side total, but the drawing loops stop at
      // the same limit and leave it out.
      if (i < R_SHADOW_MAX_LIGHT_ENTITIES) caster_sides[i] = static_cast<unsigned char>(mask);
      casters |= mask;
    }
    for (int i = 0; i < numshadow_noself; i++) {
      const int mask =
          BoxSideMask(light->cached_shadowentities_noselfshadow[i], &light->inverse_matrix, &radiustolight, bias);
      if (i < R_SHADOW_MAX_LIGHT_ENTITIES) caster_sides_noselfshadow[i] = static_cast<unsigned char>(mask);
      casters |= mask;
    }
  }
  for (int side = 0; side < 6; side++) {
    if (!(receivers & (1 << side))) continue;
    // Begun before the caster test, so a side that receives light but has no caster is set up too,
    // and the lighting does not read what an earlier light left there.
    R_Shadow_BeginShadowMapSide(side, receivers, size);
    if (!(casters & (1 << side))) continue;
    if (numsurfaces)
      R_Shadow_DrawWorldShadowMap(numsurfaces, light->cached_surfacelist, light->cached_shadowtrispvs, surfacesides);
    for (int i = 0; i < numshadow && i < R_SHADOW_MAX_LIGHT_ENTITIES; i++)
      if (caster_sides[i] & (1 << side)) R_Shadow_DrawEntityShadow(light->cached_shadowentities[i]);
  }
  // These receivers must be lit now, while the maps do not yet hold the casters without
  // self-shadowing.
  if (light->cached_numlightentities_noselfshadow) {
    R_Shadow_BeginLightingMode(false, false, true);
    DrawEntities(light->cached_lightentities_noselfshadow, light->cached_numlightentities_noselfshadow, DrawLighting);
  }
  if (numshadow_noself) {
    for (int side = 0; side < 6; side++) {
      // Only sides that both receive and have casters matter now: receivers 7 and casters 5 leave
      // sides 0 and 2. The second argument below is 0 here, where the first round passed the
      // receivers, because this round adds to maps already drawn.
      if (!(receivers & casters & (1 << side))) continue;
      R_Shadow_BeginShadowMapSide(side, 0, size);
      for (int i = 0; i < numshadow_noself && i < R_SHADOW_MAX_LIGHT_ENTITIES; i++)
        if (caster_sides_noselfshadow[i] & (1 << side))
          R_Shadow_DrawEntityShadow(light->cached_shadowentities_noselfshadow[i]);
    }
  }
  // Drawing into the map sides replaced the lighting set-up, so it is made again before the rest
  // is lit.
  R_Shadow_BeginLightingMode(false, false, true);
  if (numsurfaces) R_Shadow_DrawWorldLighting(numsurfaces, light->cached_surfacelist, light->cached_lighttrispvs);
  DrawEntities(light->cached_lightentities, light->cached_numlightentities, DrawLighting);
}

// The stencil counterpart of DrawShadowMapped, with the same two rounds. The stencil is cleared
// once only, so the second round's volumes add to the first round's counts and the last lighting
// step sees both.
void DrawStencilShadowed(RenderLight* light) {
  const int numsurfaces = light->cached_numsurfaces;
  // Comes before the clear because a GL clear honours the scissor, which keeps it to the light's
  // rectangle.
  R_Shadow_ResetRenderState();  // applies the light scissor
  R_Shadow_ClearStencil();
  if (numsurfaces) R_Shadow_DrawWorldShadowVolume(numsurfaces, light->cached_surfacelist, light->cached_shadowtrispvs);
  DrawEntities(light->cached_shadowentities, light->cached_numshadowentities, R_Shadow_DrawEntityShadow);
  R_Shadow_BeginLightingMode(true, false, false);
  DrawEntities(light->cached_lightentities_noselfshadow, light->cached_numlightentities_noselfshadow, DrawLighting);
  DrawEntities(light->cached_shadowentities_noselfshadow, light->cached_numshadowentities_noselfshadow,
               R_Shadow_DrawEntityShadow);
  R_Shadow_BeginLightingMode(true, false, false);
  if (numsurfaces) R_Shadow_DrawWorldLighting(numsurfaces, light->cached_surfacelist, light->cached_lighttrispvs);
  DrawEntities(light->cached_lightentities, light->cached_numlightentities, DrawLighting);
}

// World lights of the frame's mode (only r_shadow_debuglight's when set),
// then the dynamic lights.
void DrawFrameLights() {
  RenderScene& scene = r_view.scene;
  R_Shadow_ForEachModeWorldLight(scene.rtworld ? LIGHTFLAG_REALTIMEMODE : LIGHTFLAG_NORMALMODE, R_Shadow_DrawLight);
  // Dynamic lights are drawn only when the scene enables them; world lights have their own
  // selection by mode flag above.
  if (scene.rtdlight)
    for (int i = 0; i < scene.light_count; i++) R_Shadow_DrawLight(scene.lights[i]);
}

}  // namespace

// In cube mode the size follows the stored lod level, which must already be 0 to 7; otherwise it
// is lod itself, held between the border and maxsize. The bias is the border relative to the
// usable rest: size 100 with border 4 gives 4 / 96, about 0.042.
void R_Shadow_ShadowMapSize(int lod, int* size, float* borderbias) {
  const int maxsize = r_shadow_shadowmap.maxsize;
  const int border = r_shadow_shadowmap.border;
  int s;
  if (r_shadow_shadowmap.shadowmode == SHADOWS_MAPCUBE) {
    s = maxsize >> r_shadow_shadowmap.lod;
  } else {
    s = lod < border ? border : lod;
    if (s > maxsize) s = maxsize;
  }
  if (s < 1) s = 1;
  // Keeps at least one texel inside the border, so the division below never has a zero divisor.
  // Border 4 and size 3 become size 5 and bias 4.
  if (s <= border) s = border + 1;
  *size = s;
  *borderbias = static_cast<float>(border) / static_cast<float>(s - border);
}

// Returns true when the light can be skipped. The scissor starts as the whole view because the box
// computation only narrows it, and with r_shadow_scissor 0 it stays that way and no light is
// rejected.
bool R_Shadow_SetLightScissor(const float mins[3], const float maxs[3]) {
  R_Shadow_ViewScissor(r_shadow_lightscissor);
  if (!r_shadow_scissor.integer) return false;
  return R_Shadow_ComputeLightScissor(mins, maxs) != 0;
}

void R_Shadow_DrawLight(RenderLight* light) {
  if (!light->draw || R_FrameScratch_Overflowed()) return;
  const int numsurfaces = light->cached_numsurfaces;
  const int numlight = light->cached_numlightentities;
  const int numlight_noself = light->cached_numlightentities_noselfshadow;
  const int numshadow = light->cached_numshadowentities;
  const int numshadow_noself = light->cached_numshadowentities_noselfshadow;
  // Uses the cached cull box, which may be smaller than the light's own, and runs before the light
  // becomes current, so a rejected light costs no further set-up.
  if (R_Shadow_SetLightScissor(light->cached_cullmins, light->cached_cullmaxs)) return;
  if (r_view.scene.extraupdate) S_ExtraPaint();
  R_Shadow_SetCurrentLight(light);

  const bool kindshadows = light->isstatic ? r_view.scene.rtworldshadows : r_view.scene.rtdlightshadows;
  // World surfaces count as casters too. A light needs at least one caster, its own shadow flag
  // and the scene's switch for its kind.
  const bool castshadows = numsurfaces + numshadow + numshadow_noself > 0 && light->shadow && kindshadows;

  // The debug views are drawn on top of the work, not instead of it: the normal lighting below
  // still follows.
  if (r_showshadowvolumes.integer && r_view.view.show_debug && castshadows) {
    R_Shadow_BeginShowShadowVolumes();
    if (numsurfaces)
      R_Shadow_DrawWorldShadowVolume(numsurfaces, light->cached_surfacelist, light->cached_shadowtrispvs);
    DrawEntities(light->cached_shadowentities, numshadow, R_Shadow_DrawEntityShadow);
    DrawEntities(light->cached_shadowentities_noselfshadow, numshadow_noself, R_Shadow_DrawEntityShadow);
    R_Shadow_BeginShowLighting(false, false);
  }
  if (r_showlighting.integer && r_view.view.show_debug && numsurfaces + numlight + numlight_noself > 0) {
    R_Shadow_BeginShowLighting(false, false);
    if (numsurfaces) R_Shadow_DrawWorldLighting(numsurfaces, light->cached_surfacelist, light->cached_lighttrispvs);
    DrawEntities(light->cached_lightentities, numlight, DrawLighting);
    DrawEntities(light->cached_lightentities_noselfshadow, numlight_noself, DrawLighting);
  }

  // Level of detail from the nearest point of the light's box to the eye.
  float d2 = 0;
  // Clamps the eye to the box on each axis. An eye at 500 with the box ending at 300 adds 200
  // squared, and an eye inside the box gets distance 0.
  for (int k = 0; k < 3; k++) {
    const float eye = r_view.view.origin[k];
    const float nearest = eye < light->cullmins[k]   ? light->cullmins[k]
                          : eye > light->cullmaxs[k] ? light->cullmaxs[k]
                                                     : eye;
    d2 += (eye - nearest) * (eye - nearest);
  }
  const float distance = std::sqrt(d2);
  // Only guards the division; the map size below still uses the light's real radius, so a zero
  // radius asks for size 0 and gets the minimum.
  const float radius = light->radius > 0 ? light->radius : 1;
  const float ratio = distance / radius;
  // The size falls with the square root of the distance in radii and is not reduced within one
  // radius. Radius 200, precision 1 and distance 800 give ratio 4 and 200 / 2 = 100 texels.
  int lod =
      Math_TruncToInt((light->radius * r_shadow_shadowmapping_precision.value) / std::sqrt(ratio > 1 ? ratio : 1.0f));
  if (lod > r_shadow_shadowmap.maxsize) lod = r_shadow_shadowmap.maxsize;
  // Applied last, so the minimum wins if the two limits cross.
  if (lod < r_shadow_shadowmapping_minsize.integer) lod = r_shadow_shadowmapping_minsize.integer;

  const bool shadowmapped = castshadows && ShadowMapMode();
  // Without a stencil buffer and without shadow maps the light is still drawn, but unshadowed.
  const bool stencilled = castshadows && !shadowmapped && vid_stencil;
  if (shadowmapped) {
    DrawShadowMapped(light, lod);
  } else if (stencilled) {
    DrawStencilShadowed(light);
  } else {
    R_Shadow_BeginLightingMode(false, false, false);
    if (numsurfaces) R_Shadow_DrawWorldLighting(numsurfaces, light->cached_surfacelist, light->cached_lighttrispvs);
    DrawEntities(light->cached_lightentities, numlight, DrawLighting);
    DrawEntities(light->cached_lightentities_noselfshadow, numlight_noself, DrawLighting);
  }
  // Comes last because the volume takes over the lighting mode that the branch above has set.
  if (r_shadow_usingdeferredprepass) R_Shadow_DrawDeferredLightVolume(stencilled, shadowmapped);
}

void R_Shadow_RenderLights() {
  R_Shadow_SetupLightPass();
  DrawFrameLights();
  R_Shadow_FinishLightPass();
}

// Runs in two stages. The world and the visible models first write the geometry buffer; then the
// lights are added into the lighting buffer, where R_Shadow_DrawLight draws each light's volume.
void R_Shadow_RenderPrepass() {
  RenderScene& scene = r_view.scene;
  GL_SetAlphaTest(false);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  // Depth and colour writes must be on before the clear, since GL clears obey the write masks.
  GL_SetDepthMask(true);
  GL_SetColorMask(1, 1, 1, 1);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  GL_SetColor(1, 1, 1, 1);
  GL_SetDepthTest(true);
  glBindFramebufferEXT(kFramebuffer, r_shadow_prepass.geometryfbo);
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  GL_ClearBuffers(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (cl.vm_draw_world && scene.world_model && scene.world_model->RenderPrepass)
    scene.world_model->RenderPrepass(scene.world_entity);
  TimeMark("prepassworld");
  for (int i = 0; i < scene.entity_count; i++) {
    RenderEntity* entity = scene.entities[i];
    // An entity past the visibility array, or a frame without that array, counts as not visible.
    const bool visible =
        r_view.cache.entity_visible && i < r_view.cache.entity_capacity && r_view.cache.entity_visible[i];
    if (visible && entity && entity->model && entity->model->RenderPrepass) entity->model->RenderPrepass(entity);
  }
  TimeMark("prepassmodels");
  GL_SetDepthMask(false);
  GL_SetColorMask(1, 1, 1, 1);
  GL_SetColor(1, 1, 1, 1);
  GL_SetDepthTest(true);
  glBindFramebufferEXT(kFramebuffer, r_shadow_prepass.lightingfbo);
  // The volumes are blended additively, so the lighting buffer has to start at zero. Only colour
  // is cleared; the volumes' depth test needs the depth left alone.
  glClearColor(0, 0, 0, 0);
  GL_ClearBuffers(GL_COLOR_BUFFER_BIT);
  // Puts the fog colour back as the clear colour after the black clear; without fog black stays.
  if (r_view.fog.enabled) glClearColor(r_view.fog.color[0], r_view.fog.color[1], r_view.fog.color[2], 0);
  R_Shadow_SetupLightPass();
  DrawFrameLights();
  glBindFramebufferEXT(kFramebuffer, 0);
  if (r_view.fog.enabled) glClearColor(r_view.fog.color[0], r_view.fog.color[1], r_view.fog.color[2], 0);
  R_Shadow_FinishLightPass();
  TimeMark("prepasslights");
}

void R_Shadow_DrawDeferredLightVolume(bool stenciltest, bool shadowmapped) {
  const RenderLight* light = rsurface.light;
  if (!light) return;
  R_Shadow_ResetRenderState();
  // The reset above left the lighting mode, so it is put back before the shader is chosen.
  r_shadow_pass.rendermode = r_shadow_pass.lighting_mode;
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  // The corners are computed in world space below, so no entity transform may be applied on top.
  R_SetEntityMatrix(&identity);
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  if (stenciltest) {
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, 128, 255);
  }
  glBindFramebufferEXT(kFramebuffer, r_shadow_prepass.lightingfbo);
  // The reset above cleared the shadow-map flags of the lighting set-up.
  if (shadowmapped) R_Shadow_MarkShadowMapInUse();
  R_UseShaderDeferredLight(light);
  float corners[8 * 3];
  // The corner number's bits choose the signs, as kBoxTriangles expects: corner 5 is (1, -1, 1).
  // The box from -1 to 1 encloses the unit sphere, and the light matrix scales it to the radius.
  for (int i = 0; i < 8; i++) {
    const float local[3] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
    Matrix4_TransformPoint(&light->matrix, local, corners + i * 3);
  }
  R_Mesh_SetVertexArray(corners, 0, 0);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  GL_SetColorMask(1, 1, 1, 1);
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(0, 0);
  GL_SetDepthTest(true);
  // Passes where the box's far side lies behind the stored depth, so pixels whose surface is
  // beyond the light's box are not lit.
  glDepthFunc(GL_GREATER);
  // By the view's winding the box's triangles face inwards, so culling the
  // view's back side keeps the far faces, which the greater-depth test needs
  // (and the eye may be inside the box); culling its front side drew nothing.
  GL_SetCullFace(static_cast<int>(r_view.view.cullface_back));
  R_Mesh_Draw(0, 8, 0, 12, kBoxTriangles, nullptr, 0, 0);
}
