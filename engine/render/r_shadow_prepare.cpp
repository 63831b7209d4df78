// Per-frame light preparation: shadow-map settings, the deferred prepass
// buffers, the world query's work buffers and, for every light that may be
// drawn, its colour, culling and the lists of what it lights and shadows.
// Only lights prepared in the current frame have their draw flag set.
#include <cstring>
#include <initializer_list>
#include "client/client.h"
#include "core/console.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_editlights.h"
#include "render/r_shadowmap.h"
#include "render/r_textures.h"
#include "render/r_worldlights.h"
#include "render/render_local.h"
#include "render/vid.h"

// Runs once per frame through R_PrepareRTLights, which settles the shadow-map settings, then the
// prepass buffers, then the work buffers, and last sends the world and dynamic lights through
// R_Shadow_PrepareLight. A light passes a chain of ever costlier rejection tests, and one that
// survives gets its draw flag and lists of receivers and casters. The entity lists and query
// buffers are shared by all lights and overwritten by the next one, so whatever a light must keep
// is copied to frame scratch memory before its preparation ends.
bool r_shadow_usingshadowmaportho;
DeferredPrepass r_shadow_prepass;

namespace {

// Compared with squared colour, so the cut-off sits at 1/1024 for a single channel: a colour of
// (1/1024, 0, 0) squares to exactly 1/1048576 and still passes the "less than" tests if its scales
// add up to 1.
constexpr float kNoLight = 1.0f / 1048576.0f;
constexpr unsigned int kFramebuffer = 0x8D40, kDepthAttachment = 0x8D00, kColorAttachment0 = 0x8CE0,
                       kFramebufferComplete = 0x8CD5, kNone = 0;
// Tested in AddCaster but not when receivers are sorted, so an entity with just this bit can be an
// ordinary receiver and still a no-self-shadow caster.
constexpr uint32_t kEntityNoSelfShadowExtra = 0x8;

// The four entity lists every light reuses; an entity that does not fit is
// skipped and counted in the frame statistics.
struct EntityList {
  int count;
  RenderEntity* entities[R_SHADOW_MAX_LIGHT_ENTITIES];
};
EntityList lightentities, lightentities_noselfshadow, shadowentities, shadowentities_noselfshadow;

// Stores the pointer, not a copy of the entity. Once the list is full the entities added first
// stay, so scene order decides which ones are dropped.
void Append(EntityList* list, RenderEntity* entity) {
  if (list->count >= R_SHADOW_MAX_LIGHT_ENTITIES) {
    r_view.stats.light_entities_skipped++;
    return;
  }
  list->entities[list->count++] = entity;
}

// Bytes for one bit per item, rounded up to a multiple of 256 so that small changes in count do
// not force a reallocation. 100 items need 13 bytes and get 256; 2048 items still fit in 256,
// while 2049 need 257 and get 512; zero items give 0.
int GroupBytes(int count) { return ((count + 7) / 8 + 255) & ~255; }

void* AllocWork(size_t bytes) { return Mem_Alloc(r_main_mempool, nullptr, bytes, 16, __FILE__, __LINE__); }
void FreeWork(void* data) {
  if (data) MEM_FREE(data);
}

// Grows the query buffers to fit the world and never shrinks them. Old contents are dropped rather
// than copied, since each query fills them afresh, so no pointer into them may be kept across this
// call. Without a world the counts are zero and nothing is reallocated.
void ReserveWorkBuffers(const Model* world) {
  LightQueryBuffers& q = r_shadow_lightquery;
  const int leafs = world ? world->leaf_count : 0;
  const int surfaces = world ? world->all_surface_count : 0;
  const int rendertris = world ? world->triangle_count : 0;
  // A separate shadow mesh has its own triangle numbering, so its count sizes the shadow bits;
  // otherwise shadows use the render triangles. R_Shadow_PrepareLight repeats this choice when
  // copying the bits, and the two must agree.
  const int shadowtris = world && world->shadow_mesh ? world->shadow_mesh->triangle_count : rendertris;
  int bytes = GroupBytes(leafs);
  if (bytes > q.leafpvs_bytes) {
    FreeWork(q.leafpvs);
    FreeWork(q.visitingleafpvs);
    FreeWork(q.leaflist);
    q.leafpvs_bytes = bytes;
    q.leafpvs = static_cast<unsigned char*>(AllocWork(static_cast<size_t>(bytes)));
    q.visitingleafpvs = static_cast<unsigned char*>(AllocWork(static_cast<size_t>(bytes)));
    // A bit array of this many bytes covers 8 items per byte, and each item needs a 4-byte index
    // in the list, hence 32 times the size.
    q.leaflist = static_cast<int*>(AllocWork(static_cast<size_t>(bytes) * 32));
  }
  bytes = GroupBytes(surfaces);
  if (bytes > q.surfacepvs_bytes) {
    FreeWork(q.surfacepvs);
    FreeWork(q.surfacelist);
    FreeWork(q.surfacesides);
    q.surfacepvs_bytes = bytes;
    q.surfacepvs = static_cast<unsigned char*>(AllocWork(static_cast<size_t>(bytes)));
    q.surfacelist = static_cast<int*>(AllocWork(static_cast<size_t>(bytes) * 32));
    q.surfacesides = static_cast<unsigned char*>(AllocWork(static_cast<size_t>(bytes) * 32));
  }
  bytes = GroupBytes(shadowtris);
  if (bytes > q.shadowtrispvs_bytes) {
    FreeWork(q.shadowtrispvs);
    q.shadowtrispvs_bytes = bytes;
    q.shadowtrispvs = static_cast<unsigned char*>(AllocWork(static_cast<size_t>(bytes)));
  }
  bytes = GroupBytes(rendertris);
  if (bytes > q.lighttrispvs_bytes) {
    FreeWork(q.lighttrispvs);
    q.lighttrispvs_bytes = bytes;
    q.lighttrispvs = static_cast<unsigned char*>(AllocWork(static_cast<size_t>(bytes)));
  }
}

void UpdateShadowMapSettings() {
  // Clamped to between 1 and a quarter of the largest texture side: with a 16384 limit, a request
  // for 8192 becomes 4096.
  int maxsize = r_shadow_shadowmapping_maxsize.integer;
  const int limit = gl_caps.max_texture_size_2d / 4;
  if (maxsize > limit) maxsize = limit;
  if (maxsize < 1) maxsize = 1;
  int border = r_shadow_shadowmapping_bordersize.integer;
  border = border < 0 ? 0 : border > 16 ? 16 : border;
  // Deferred lighting asks for shadow maps even when their own setting is off, because
  // UpdatePrepass refuses to run in stencil mode.
  const bool wanted = r_shadow_shadowmapping.integer || r_shadow_deferred.integer;
  const ShadowMapSettings& s = r_shadow_shadowmap;
  // Compares the clamped size and border, not the raw settings. The stored values have to be
  // clamped the same way, or an out-of-range setting would look like a change on every frame and
  // free the maps each time.
  if (s.maxsize != maxsize || (s.shadowmode != SHADOWS_STENCIL) != wanted ||
      s.vsdct != (r_shadow_shadowmapping_vsdct.integer != 0) ||
      s.texturetype != r_shadow_shadowmapping_texturetype.integer ||
      s.filterquality != r_shadow_shadowmapping_filterquality.integer ||
      s.depthbits != r_shadow_shadowmapping_depthbits.integer || s.border != border) {
    R_Shadow_SetShadowMapSettings();
    if (gl_caps.framebuffer_object && gl_caps.fragment_shader) R_Shadow_FreeShadowMaps();
  }
}

// Attaches and checks one prepass framebuffer; false when it is incomplete.
bool BuildFramebuffer(unsigned int* fbo, RenderTexture* const* colour, int colourcount) {
  glGenFramebuffersEXT(1, fbo);
  glBindFramebufferEXT(kFramebuffer, *fbo);
  // Both prepass framebuffers attach this same depth texture, so the lighting pass works against
  // the depth laid down for the geometry.
  glFramebufferTexture2DEXT(kFramebuffer, kDepthAttachment, GL_TEXTURE_2D, r_shadow_prepass.depthtexture->texnum, 0);
  // Room for two colour attachments, so colourcount must not exceed 2.
  GLenum buffers[2];
  for (int i = 0; i < colourcount; i++) {
    buffers[i] = kColorAttachment0 + static_cast<GLenum>(i);
    glFramebufferTexture2DEXT(kFramebuffer, buffers[i], GL_TEXTURE_2D, colour[i]->texnum, 0);
  }
  if (glDrawBuffersARB) {
    glDrawBuffersARB(colourcount, buffers);
    glReadBuffer(kNone);
  }
  const GLenum status = glCheckFramebufferStatusEXT(kFramebuffer);
  if (status == kFramebufferComplete) return true;
  Con_PrintFormat("R_PrepareRTLights: glCheckFramebufferStatusEXT returned %i\n", static_cast<int>(status));
  // Turning the setting off makes the next UpdatePrepass take its disabling branch, which frees
  // the half-built buffers; the framebuffer made here is left for that cleanup.
  Cvar_SetQuickFloat(&r_shadow_deferred, 0);
  r_shadow_usingdeferredprepass = false;
  return false;
}

void UpdatePrepass() {
  if (R_RenderPath != RENDERPATH_SHADER) {
    r_shadow_usingdeferredprepass = false;
    return;
  }
  // The lighting framebuffer writes diffuse and specular at once, hence the need for two draw
  // buffers.
  if (!r_shadow_deferred.integer || r_shadow_shadowmap.shadowmode == SHADOWS_STENCIL || !gl_caps.framebuffer_object ||
      gl_caps.max_draw_buffers < 2) {
    r_shadow_usingdeferredprepass = false;
    if (r_shadow_prepass_width) R_Shadow_FreePrepassBuffers();
    // A zero size marks the buffers as absent, so enabling deferred lighting again fails the size
    // match below and rebuilds them.
    r_shadow_prepass_width = r_shadow_prepass_height = 0;
    return;
  }
  // Buffers are rebuilt when the window size changes. On a match the flag keeps the value the last
  // build gave it, so a failed build is not retried every frame.
  if (r_shadow_prepass_width == vid_mode.width && r_shadow_prepass_height == vid_mode.height) return;
  R_Shadow_FreePrepassBuffers();
  r_shadow_prepass_width = vid_mode.width;
  r_shadow_prepass_height = vid_mode.height;
  // Set before building because the failure paths below clear it; setting it afterwards would hide
  // a failed build.
  r_shadow_usingdeferredprepass = true;
  DeferredPrepass& p = r_shadow_prepass;
  const unsigned int flags = TEXFLAG_ALPHA | TEXFLAG_CLAMP | TEXFLAG_NEAREST;
  p.depthtexture =
      R_CreateShadowMap2D(r_shadow_texturepool, "prepassgeometrydepthmap", vid_mode.width, vid_mode.height, 24, false);
  p.normaltexture = R_CreateTexture2D(r_shadow_texturepool, "prepassgeometrynormalmap", vid_mode.width, vid_mode.height,
                                      nullptr, TEXFMT_COLORBUFFER, flags, nullptr);
  p.diffusetexture = R_CreateTexture2D(r_shadow_texturepool, "prepasslightingdiffuse", vid_mode.width, vid_mode.height,
                                       nullptr, TEXFMT_COLORBUFFER, flags, nullptr);
  p.speculartexture = R_CreateTexture2D(r_shadow_texturepool, "prepasslightingspecular", vid_mode.width,
                                        vid_mode.height, nullptr, TEXFMT_COLORBUFFER, flags, nullptr);
  if (!p.depthtexture || !p.normaltexture || !p.diffusetexture || !p.speculartexture) {
    r_shadow_usingdeferredprepass = false;
    return;
  }
  RenderTexture* geometry[1] = {p.normaltexture};
  RenderTexture* lighting[2] = {p.diffusetexture, p.speculartexture};
  // The lighting framebuffer is tried only if the geometry one is complete. Either way the
  // window's framebuffer is bound again afterwards.
  if (BuildFramebuffer(&p.geometryfbo, geometry, 1)) BuildFramebuffer(&p.lightingfbo, lighting, 2);
  glBindFramebufferEXT(kFramebuffer, 0);
}

// Puts a caster into its shadow list unless it carries the light.
void AddCaster(RenderEntity* entity, const RenderLight* light) {
  // A model without this function cannot cast a shadow from a light.
  if (!entity->model->RenderShadowVolume) return;
  float d[3];
  for (int k = 0; k < 3; k++) d[k] = entity->matrix.m[k][3] - light->origin[k];
  // The squared distance from the light to the entity's origin must exceed 0.1, about 0.32 units.
  // Writing the test negated also rejects a distance that is not a number.
  if (!(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 0.1f)) return;
  if (entity->flags & (RENDER_NOSELFSHADOW | kEntityNoSelfShadowExtra))
    Append(&shadowentities_noselfshadow, entity);
  else
    Append(&shadowentities, entity);
}

// Gives a light its own copy of data held in shared buffers. An empty list yields null, so readers
// must go by the stored count and not by the pointer.
template <typename T>
T* CopyToScratch(const T* data, size_t count) {
  if (!count) return nullptr;
  return static_cast<T*>(R_FrameScratch_Store(count * sizeof(T), data));
}

}  // namespace

bool R_Shadow_UsingDeferredPrepass() { return r_shadow_usingdeferredprepass; }

// Resets the struct and publishes it straight after deleting, so that the published state does not
// keep deleted handles. The recorded width and height are left alone; UpdatePrepass sets them
// itself.
void R_Shadow_FreePrepassBuffers() {
  DeferredPrepass& p = r_shadow_prepass;
  if (p.geometryfbo) glDeleteFramebuffersEXT(1, &p.geometryfbo);
  if (p.lightingfbo) glDeleteFramebuffersEXT(1, &p.lightingfbo);
  for (RenderTexture** texture : {&p.depthtexture, &p.normaltexture, &p.diffusetexture, &p.speculartexture})
    if (*texture) R_FreeTexture(*texture);
  p = DeferredPrepass{};
  R_Shadow_PublishPrepass();
}

// Fills in a light's per-frame state. Tests run from cheap to costly: brightness and frustum, the
// world query, visible leafs, then entities. Every early return leaves draw at 0, and the work
// buffers must already have been sized for the current world.
void R_Shadow_PrepareLight(RenderLight* light) {
  RenderScene& scene = r_view.scene;
  Model* world = scene.world_model;
  // Cleared before any return, so a rejected light does not keep last frame's flag or counts.
  light->draw = 0;
  light->cached_numlightentities = light->cached_numlightentities_noselfshadow = 0;
  light->cached_numshadowentities = light->cached_numshadowentities_noselfshadow = 0;
  light->cached_numsurfaces = 0;
  const float colorsquared =
      light->color[0] * light->color[0] + light->color[1] * light->color[1] + light->color[2] * light->color[2];
  // Leaves out the light style, so a flickering light that is dark this frame can still be
  // compiled below.
  const float nolight = colorsquared * (light->ambientscale + light->diffusescale + light->specularscale);

  if (light->isstatic && nolight >= kNoLight && r_shadow_realtime_world_compile.integer) {
    if (!light->compiled) {
      R_RTLight_BuildStatic(light);
    } else if (light->shadow && light->shadowmode != r_shadow_shadowmap.shadowmode) {
      // The compiled data was built for another shadow mode, so it is dropped and built again.
      // Lights without shadows skip this.
      R_RTLight_Uncompile(light);
      R_RTLight_BuildStatic(light);
    }
  }

  light->currentcubemap = light->cubemapname[0] ? R_CubeMap_Get(light->cubemapname) : r_texture_whitecube;
  // Styles past the tables are taken as constant brightness.
  const float style =
      (light->style < 0 || light->style >= RENDER_LIGHTSTYLES) ? 1.0f : scene.lightstyle_values[light->style];
  for (int k = 0; k < 3; k++) light->currentcolor[k] = light->color[k] * style * r_shadow_lightintensityscale.value;
  const float current = light->currentcolor[0] * light->currentcolor[0] +
                        light->currentcolor[1] * light->currentcolor[1] +
                        light->currentcolor[2] * light->currentcolor[2];
  // The first test includes style and intensity scale, the second the ambient, diffuse and
  // specular scales; a light that is dark by either count, or wholly out of view, is dropped.
  if (current < kNoLight || nolight < kNoLight || R_BoxOutsideFrustum(light->cullmins, light->cullmaxs)) return;

  // Later steps work on these copies, which the world query can tighten, while the light's own box
  // stays intact for the next frame.
  memcpy(light->cached_cullmins, light->cullmins, sizeof(light->cullmins));
  memcpy(light->cached_cullmaxs, light->cullmaxs, sizeof(light->cullmaxs));
  R_Shadow_ComputeCasterPlanes(light);

  int numleafs = 0, numsurfaces = 0;
  const int* leaflist = nullptr;
  const unsigned char* leafpvs = nullptr;
  int* surfacelist = nullptr;
  unsigned char* shadowtrispvs = nullptr;
  unsigned char* lighttrispvs = nullptr;
  // A light compiled earlier goes back to the live query while the compile setting is off.
  const bool fromcompiled = light->compiled && r_shadow_realtime_world_compile.integer;
  if (fromcompiled) {
    numleafs = light->static_numleafs;
    leaflist = light->static_leaflist;
    leafpvs = light->static_leafpvs;
    numsurfaces = light->static_numsurfaces;
    surfacelist = light->static_surfacelist;
    shadowtrispvs = light->static_shadowtrispvs;
    lighttrispvs = light->static_lighttrispvs;
  } else if (world && world->GetLightInfo) {
    LightQueryBuffers& q = r_shadow_lightquery;
    world->GetLightInfo(scene.world_entity, light->origin, light->radius, light->cached_cullmins,
                        light->cached_cullmaxs, q.leaflist, q.leafpvs, &numleafs, q.surfacelist, q.surfacepvs,
                        &numsurfaces, q.shadowtrispvs, q.lighttrispvs, q.visitingleafpvs,
                        light->cached_numfrustumplanes, light->cached_frustumplanes);
    // These point into buffers that the next light's query overwrites, which is why the results
    // are copied at the end.
    leaflist = q.leaflist;
    leafpvs = q.leafpvs;
    surfacelist = q.surfacelist;
    shadowtrispvs = q.shadowtrispvs;
    lighttrispvs = q.lighttrispvs;
    // The planes were first needed as input to the query. They are computed again, and the box
    // tested against the view again, because the query was handed the cached box and may have
    // changed it.
    R_Shadow_ComputeCasterPlanes(light);
    if (R_BoxOutsideFrustum(light->cached_cullmins, light->cached_cullmaxs)) return;
  } else if (!scene.entity_count) {
    return;
  }

  // Keeps the light if at least one leaf it reaches is visible. With no leafs, or no visibility
  // table, the test is skipped and the light goes on.
  if (numleafs > 0 && r_view.cache.world_leaf_visible) {
    bool visible = false;
    for (int i = 0; i < numleafs && !visible; i++) {
      const int leaf = leaflist[i];
      visible = leaf >= 0 && leaf < r_view.cache.world_leafs && r_view.cache.world_leaf_visible[leaf];
    }
    if (!visible) return;
  }

  lightentities.count = lightentities_noselfshadow.count = 0;
  shadowentities.count = shadowentities_noselfshadow.count = 0;
  if (!scene.entity_count) {
    if (!numsurfaces) return;
  } else {
    // Without leaf data entities are judged by the box and plane tests alone.
    const bool pvstest = world && world->BoxInLeafPVS && leafpvs;
    for (int i = 0; i < scene.entity_count; i++) {
      RenderEntity* entity = scene.entities[i];
      if (!entity || !entity->model) continue;
      if (!R_Shadow_BoxesOverlap(entity->mins, entity->maxs, light->cached_cullmins, light->cached_cullmaxs)) continue;
      if (R_BoxOutsidePlanes(entity->mins, entity->maxs, light->cached_numfrustumplanes, light->cached_frustumplanes))
        continue;
      // The visibility table is indexed by the entity's place in the scene list; an entity past
      // its capacity counts as not visible.
      const bool visible =
          r_view.cache.entity_visible && i < r_view.cache.entity_capacity && r_view.cache.entity_visible[i];
      if (visible && entity->model->RenderLighting && (entity->flags & RENDER_LIGHT)) {
        if (pvstest && !world->BoxInLeafPVS(world, leafpvs, entity->mins, entity->maxs)) continue;
        // A receiver may also be a caster, so the same entity can end up in both a light list and
        // a shadow list.
        Append((entity->flags & RENDER_NOSELFSHADOW) ? &lightentities_noselfshadow : &lightentities, entity);
        if (entity->flags & RENDER_SHADOW) AddCaster(entity, light);
      } else if (entity->flags & RENDER_SHADOW) {
        // An entity that is out of view, or takes no light, can still throw a shadow into view, so
        // it is kept as a caster only.
        if (pvstest && !world->BoxInLeafPVS(world, leafpvs, entity->mins, entity->maxs)) continue;
        AddCaster(entity, light);
      }
    }
    // Casters alone do not justify drawing: with three casters but no receivers and no surfaces
    // there is nothing for a shadow to fall on.
    if (!lightentities.count && !lightentities_noselfshadow.count && !numsurfaces) return;
  }

  r_view.stats.lights++;
  light->draw = 1;
  // Done only now, so casters of rejected lights cost no animation work. Those that already have
  // animated vertices are skipped.
  for (const EntityList* list : {&shadowentities, &shadowentities_noselfshadow})
    for (int i = 0; i < list->count; i++)
      if (!list->entities[i]->anim_vertices) R_AnimateEntityModel(list->entities[i], false, false);

  light->cached_numlightentities = lightentities.count;
  light->cached_numlightentities_noselfshadow = lightentities_noselfshadow.count;
  light->cached_numshadowentities = shadowentities.count;
  light->cached_numshadowentities_noselfshadow = shadowentities_noselfshadow.count;
  light->cached_numsurfaces = numsurfaces;
  light->cached_lightentities = CopyToScratch(lightentities.entities, static_cast<size_t>(lightentities.count));
  light->cached_lightentities_noselfshadow =
      CopyToScratch(lightentities_noselfshadow.entities, static_cast<size_t>(lightentities_noselfshadow.count));
  light->cached_shadowentities = CopyToScratch(shadowentities.entities, static_cast<size_t>(shadowentities.count));
  light->cached_shadowentities_noselfshadow =
      CopyToScratch(shadowentities_noselfshadow.entities, static_cast<size_t>(shadowentities_noselfshadow.count));
  if (fromcompiled) {
    // The compiled arrays belong to this light and are not reused by the next one, so pointing at
    // them is enough. They must not be freed while these pointers are in use.
    light->cached_shadowtrispvs = shadowtrispvs;
    light->cached_lighttrispvs = lighttrispvs;
    light->cached_surfacelist = surfacelist;
  } else {
    const int rendertris = world ? world->triangle_count : 0;
    const int shadowtris = world && world->shadow_mesh ? world->shadow_mesh->triangle_count : rendertris;
    // One bit per triangle, rounded up to whole bytes: 100 triangles copy 13 bytes. The 256-byte
    // rounding of the work buffer is not copied.
    light->cached_shadowtrispvs = CopyToScratch(shadowtrispvs, static_cast<size_t>((shadowtris + 7) / 8));
    light->cached_lighttrispvs = CopyToScratch(lighttrispvs, static_cast<size_t>((rendertris + 7) / 8));
    light->cached_surfacelist = CopyToScratch(surfacelist, static_cast<size_t>(numsurfaces));
  }
}

// The order matters: UpdatePrepass reads the shadow mode settled by the call before it, and the
// work buffers must fit the world before any light runs its query.
void R_PrepareRTLights() {
  UpdateShadowMapSettings();
  r_shadow_usingshadowmaportho = false;
  UpdatePrepass();
  R_Shadow_PublishPrepass();
  ReserveWorkBuffers(r_view.scene.world_model);

  RenderScene& scene = r_view.scene;
  R_Shadow_ForEachModeWorldLight(scene.rtworld ? LIGHTFLAG_REALTIMEMODE : LIGHTFLAG_NORMALMODE,
                                 R_Shadow_PrepareLight);
  if (r_editlights.integer) R_EditLights_QueueSprites();
  if (scene.rtdlight) {
    for (int i = 0; i < scene.light_count; i++) R_Shadow_PrepareLight(scene.lights[i]);
  } else if (gl_flashblend.integer) {
    // Flash blending needs only a colour, so these lights skip culling and lists, and their draw
    // flag is not set here. The style brightness comes from the fixed table, not the one
    // R_Shadow_PrepareLight reads.
    for (int i = 0; i < scene.light_count; i++) {
      RenderLight* light = scene.lights[i];
      const float s = (light->style < 0 || light->style >= RENDER_LIGHTSTYLES)
                          ? 1.0f
                          : static_cast<float>(scene.lightstyle_fixed[light->style]);
      for (int k = 0; k < 3; k++) light->currentcolor[k] = light->color[k] * s * r_shadow_lightintensityscale.value;
    }
  }
}
