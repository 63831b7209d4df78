// Model surface drawing: collects the surfaces of the world or an entity,
// brings the lightmaps of changed light styles up to date, and cuts the
// list into runs of one texture state and one lightmap presence, each drawn
// by mode (depth only, prepass, sky, layers) or queued as transparent.
#include "render/r_surf_draw.h"

#include <algorithm>

#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/r_lightmap.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render.h"
#include "render/render_local.h"

// One pointer list for both entry points; it only grows.
static ModelSurface** r_surf_list;
static int r_surf_list_capacity;

// Growing discards the old entries, so a list must be collected again after each reserve. Null
// comes back when the allocation fails, or when count is zero and nothing was reserved before.
static ModelSurface** R_SurfList_Reserve(int count) {
  if (count > r_surf_list_capacity) {
    if (r_surf_list) MEM_FREE(r_surf_list);
    r_surf_list = static_cast<ModelSurface**>(MEM_ALLOC(r_main_mempool, sizeof(ModelSurface*) * count));
    // A failed allocation sets the capacity back to zero, so the next call with surfaces tries
    // again instead of trusting a missing list.
    r_surf_list_capacity = r_surf_list ? count : 0;
  }
  return r_surf_list;
}

// The world's list, kept while a scene's stages draw.
static struct {
  bool scene;  // between the stages' start and end (an inner scene ends the reuse)
  // Set when list and count belong to the model, visible and visible_count stored below.
  bool valid;
  const Model* model;
  // Compared by address alone: flags rewritten in place look unchanged here, which is why
  // R_WorldSurfaces_VisibilityChanged must be called after marking.
  const unsigned char* visible;
  int visible_count;
  int count;
  // Kept apart from r_surf_list, which entity draws between the world's passes would overwrite.
  ModelSurface** list;
  int capacity;
} r_world_surfaces;

// Starting invalid makes the first world draw of the scene collect the list; later passes then
// reuse it.
void R_WorldSurfaces_BeginScene() {
  r_world_surfaces.scene = true;
  r_world_surfaces.valid = false;
}

// The buffer itself stays allocated for the next scene.
void R_WorldSurfaces_EndScene() {
  r_world_surfaces.scene = false;
  r_world_surfaces.valid = false;
}

void R_WorldSurfaces_VisibilityChanged() { r_world_surfaces.valid = false; }

// A changed style value only marks its surfaces; they are rebuilt when drawn.
static void R_MarkChangedLightStyles(Model* model) {
  // While the intensity is zero or less the stored values stay old, so a change made in the
  // meantime is still found once lightmaps count again.
  if (r_view.lightmap_intensity <= 0 || !model->m1_lightmap_update_flags) return;
  for (int32_t i = 0; i < model->m1_light_style_count; i++) {
    LightStyleSurfaces* entry = &model->m1_light_styles[i];
    if (entry->style < 0 || entry->style >= RENDER_LIGHTSTYLES) continue;
    // Comparing with the stored value marks each change once. An entry holding 256 that meets 200
    // stores 200 and marks its surfaces; at the next draw 200 equals 200 and nothing is marked.
    const int32_t value = r_view.scene.lightstyle_fixed[entry->style];
    if (entry->value == value) continue;
    entry->value = value;
    for (int32_t j = 0; j < entry->surface_count; j++) {
      const int32_t index = entry->surfaces[j];
      if (index >= 0 && index < model->all_surface_count) model->m1_lightmap_update_flags[index] = 1;
    }
  }
}

// Reads the flag array without a null check, so callers test m1_lightmap_update_flags first.
static void R_RebuildLightmap(const RenderEntity* entity, Model* model, int32_t index) {
  ModelSurface* surface = &model->surfaces[index];
  if (!model->m1_lightmap_update_flags[index]) return;
  // A surface lacking lightmap data or a texture has nothing to build, so its mark is dropped here
  // and it is not tried at each draw.
  if (surface->lightmap_info && surface->lightmap_texture)
    R_Bsp_BuildLightmap(entity, surface);
  else
    model->m1_lightmap_update_flags[index] = 0;
}

// Every marked surface of the model's own range.
static void R_RebuildModelLightmaps(const RenderEntity* entity, Model* model) {
  if (!model->m1_lightmap_update_flags) return;
  // A model may own just a slice of the surface array: first_surface 100 with surface_count 20
  // covers indices 100 to 119, cut to the array's bounds.
  const int32_t first = std::max(model->first_surface, 0);
  const int32_t end = std::min(model->first_surface + model->surface_count, model->all_surface_count);
  for (int32_t i = first; i < end; i++) R_RebuildLightmap(entity, model, i);
}

// Collects the model's surfaces in its own (texture-sorted) order; with
// visible set, only those the view cache marks.
static int R_CollectSurfaces(Model* model, ModelSurface** list, const unsigned char* visible, int visible_count) {
  // Every world surface is looked at in every scene: the loop keeps its
  // values in registers and tests each index once.
  const int32_t count = model->surface_count;
  // Holds surface indices; when it is null the range is walked in index order from first_surface.
  const int32_t* sorted = model->sorted_surfaces;
  const int32_t first = model->first_surface;
  ModelSurface* const surfaces = model->surfaces;
  // Unsigned comparison lets one test reject both ends: index -1 turns into 4294967295, which is
  // never below the limit.
  uint32_t limit = static_cast<uint32_t>(std::max(model->all_surface_count, 0));
  // The flag array has visible_count entries, so the smaller limit also keeps visible[index]
  // inside it.
  if (visible) limit = std::min(limit, static_cast<uint32_t>(std::max(visible_count, 0)));
  int n = 0;
  for (int32_t i = 0; i < count; i++) {
    const uint32_t index = static_cast<uint32_t>(sorted ? sorted[i] : first + i);
    if (index >= limit || (visible && !visible[index])) continue;
    list[n++] = surfaces + index;
  }
  return n;
}

static int R_CountTriangles(int count, ModelSurface* const* list) {
  int triangles = 0;
  for (int i = 0; i < count; i++) triangles += list[i]->triangle_count;
  return triangles;
}

// Presence alone is compared, so one run may span several lightmap textures; binding the right one
// is left to the drawing of the run.
static bool R_HasLightmap(const ModelSurface* surface) { return surface->lightmap_texture != nullptr; }

// The end of the run starting at first: same surface texture and, when
// same_lightmap is set, the same lightmap presence; at most limit entries.
static int R_RunEnd(int first, int count, ModelSurface* const* list, bool same_lightmap, int limit) {
  const ModelTexture* texture = list[first]->texture;
  const bool lightmap = R_HasLightmap(list[first]);
  int end = first + 1;
  // With textures A A A B and lightmaps yes, yes, no, yes, a run from 0 ends at 2 when
  // same_lightmap is set and at 3 when it is not. The result is at least first + 1, so loops over
  // runs advance.
  while (end < count && end - first < limit && list[end]->texture == texture &&
         (!same_lightmap || R_HasLightmap(list[end]) == lightmap))
    end++;
  return end;
}

// Stores the run's state in rsurface, where R_DrawRun and the queueing read it. One surface can
// speak for the run because R_RunEnd keeps texture and lightmap presence equal. The resolved
// texture may be null, so callers test it.
static void R_ResolveRunTexture(ModelSurface* surface) {
  rsurface.texture = R_ResolveSurfaceTexture(surface->texture);
  rsurface.use_lightmap_texture = R_HasLightmap(surface);
}

using TextureSurfaceDrawer = void (*)(int count, ModelSurface* const* list, bool write_depth, bool prepass);

// Expects a resolved, non-null rsurface.texture. The modes are tested in order: depth_only wins
// over prepass, and both win over the r_showsurfaces views.
static void R_DrawRun(int count, ModelSurface* const* list, TextureSurfaceDrawer draw, RenderEntity* queue_entity,
                      bool write_depth, bool depth_only, bool prepass) {
  const ModelTexture* t = rsurface.texture;
  const uint32_t flags = t->currentmaterialflags;
  if (depth_only) {
    // Solid depth would be wrong for these: an alpha-tested surface would close its holes and a
    // blended one would hide what lies behind it.
    if (flags & (MF_NODEPTHTEST | MF_ALPHATEST | MF_BLENDED)) return;
    if (r_water_state.rendering_scene && (flags & (MF_WATERSHADER | MF_REFLECTION))) return;
    RSurf_SetupDepthAndCulling();
    RSurf_PrepareBatch(false, false, count, list);
    RSurf_EmitBatch(count, list);
    return;
  }
  if (prepass) {
    if (!t->layer_count) return;
    if (flags & (MF_BLENDED | MF_NODEPTHTEST))
      R_QueueTransparentSurfaces(count, list, queue_entity);
    else
      draw(count, list, write_depth, true);
    return;
  }
  // Value 3 keeps the normal drawing only in views with show_debug set; in other views it falls
  // through to the black depth below, as 1 and 2 do.
  const int show = r_showsurfaces.integer;
  if (show == 0 || (show == 3 && r_view.view.show_debug)) {
    // Tested before the layer count, so sky is handled even when its texture has no layers.
    // Blended sky, or sky without depth test, goes on as an ordinary surface.
    if ((flags & MF_SKY) && !(flags & (MF_BLENDED | MF_NODEPTHTEST))) {
      R_DrawSkySurfaces(count, list);
      return;
    }
    if (!t->layer_count) return;
    // In view 3 alpha-tested surfaces count as transparent too and join the queue.
    const bool opaque = !(flags & (MF_BLENDED | MF_NODEPTHTEST)) && !(show == 3 && (flags & MF_ALPHATEST));
    // Without a queue entity a transparent run is drawn at once. Alpha-tested runs write depth
    // whatever the caller asked, because the depth-only pass left them out and their depth is not
    // there yet.
    if (opaque || !queue_entity)
      draw(count, list, (flags & MF_ALPHATEST) ? true : write_depth, false);
    else if (!R_Shadow_UsingDeferredPrepass())  // the prepass queued them already
      R_QueueTransparentSurfaces(count, list, queue_entity);
    return;
  }
  // Debug surface views: flat colours where debug geometry shows, else black
  // depth (water and reflection views, the bloom pre-pass).
  RSurf_SetupDepthAndCulling();
  // Clears what an earlier draw may have left bound, so that neither textures, vertex colours nor
  // the alpha test alter the flat colours.
  GL_SetAlphaTest(false);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderTexture(nullptr);
  RSurf_PrepareBatch(false, false, count, list);
  GL_SetDepthMask(true);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  if (!r_view.view.show_debug) {
    GL_SetColor(0, 0, 0, 1);
    GL_SetDepthTest(write_depth);
    RSurf_EmitBatch(count, list);
  } else {
    GL_SetDepthTest(true);
    R_DrawDebugSurfaceColors(count, list);
  }
}

static void R_DrawSurfaceRuns(RenderEntity* queue_entity, TextureSurfaceDrawer draw, int count,
                              ModelSurface* const* list, uint32_t flag_mask, bool write_depth, bool depth_only,
                              bool prepass) {
  int first = 0;
  while (first < count) {
    ModelSurface* surface = list[first];
    // A skipped run ignores lightmap presence, so the same texture is not looked at twice.
    if (!surface->texture) {
      first = R_RunEnd(first, count, list, false, count);
      continue;
    }
    R_ResolveRunTexture(surface);
    // A texture that resolves to null yields no flags, shares no bit with the mask and is skipped
    // before R_DrawRun could read through it.
    const uint32_t flags = rsurface.texture ? rsurface.texture->currentmaterialflags : 0;
    if (!(flags & flag_mask) || (flags & MF_NODRAW)) {
      first = R_RunEnd(first, count, list, false, count);
      continue;
    }
    // From here lightmap presence splits the run, since use_lightmap_texture was taken from its
    // first surface and must hold for the rest.
    const int end = R_RunEnd(first, count, list, true, count);
    R_DrawRun(end - first, list + first, draw, queue_entity, write_depth, depth_only, prepass);
    CHECKGLERROR;
    first = end;
  }
}

void R_DrawWorldSurfaceRuns(int count, ModelSurface* const* list, uint32_t flag_mask, bool write_depth,
                            bool depth_only, bool prepass) {
  R_DrawSurfaceRuns(r_view.scene.world_entity, R_DrawWorldTextureSurfaces, count, list, flag_mask, write_depth,
                    depth_only, prepass);
}

void R_DrawEntitySurfaceRuns(RenderEntity* entity, int count, ModelSurface* const* list, uint32_t flag_mask,
                             bool write_depth, bool depth_only, bool prepass) {
  R_DrawSurfaceRuns(entity, R_DrawEntityTextureSurfaces, count, list, flag_mask, write_depth, depth_only, prepass);
}

void R_DrawSkySurfaces(int count, ModelSurface* const* list) {
  R_UseShaderTexture(nullptr);
  r_sky_needed = 1;
  RSurf_SetupDepthAndCulling();
  GL_SetDepthMask(true);
  const Model* world = r_view.scene.world_model;
  // Masked sky polygons write depth, so geometry drawn later behind them fails the depth test.
  // When this condition fails, the sky is only flagged as needed.
  if (world && world->type == MODEL_M1BSP && r_m1bsp_skymasking.integer && !r_view.cache.world_novis) {
    const float* fog = r_view.fog.color;
    GL_SetColor(fog[0], fog[1], fog[2], 1);
    R_Mesh_SetColorArray(nullptr, 0, 0);
    R_Mesh_ResetTextureUnits();
    const bool depth_only = r_sky_masked != 0;
    if (depth_only) {
      GL_SetColorMask(0, 0, 0, 0);
      // Zero times the source plus one times the destination leaves the colours as they are, in
      // line with the colour mask.
      GL_SetBlendFunc(GL_ZERO, GL_ONE);
      if (R_RenderPath == RENDERPATH_SHADER) R_UseShaderDepthOrShadow();
    } else {
      R_UseShaderTexture(nullptr);
      GL_SetBlendFunc(GL_ONE, GL_ZERO);
    }
    RSurf_PrepareBatch(false, false, count, list);
    RSurf_EmitBatch(count, list);
    if (depth_only) {
      // The view's own mask goes back rather than all ones, since a view may write only some
      // channels.
      const bool* mask = r_view.view.colormask;
      GL_SetColorMask(mask[0], mask[1], mask[2], mask[3]);
    }
  }
  R_Mesh_ResetTextureUnits();
  GL_SetColor(1, 1, 1, 1);
}

// Needs the run's texture resolved and the entity set up in rsurface: the flags, the matrix and
// the base for surface numbers are read from there.
void R_QueueTransparentSurfaces(int count, ModelSurface* const* list, const RenderEntity* queue_entity) {
  const uint32_t flags = rsurface.texture ? rsurface.texture->currentmaterialflags : 0;
  const ViewDef& view = r_view.view;
  for (int i = 0; i < count; i++) {
    const ModelSurface* surface = list[i];
    float center[3];
    // Placed at the eye, such a surface has distance zero and comes last in back-to-front order,
    // on top of the rest.
    if (flags & MF_NODEPTHTEST) {
      for (int k = 0; k < 3; k++) center[k] = view.origin[k];
    } else {
      const float local[3] = {(surface->mins[0] + surface->maxs[0]) * 0.5f,
                              (surface->mins[1] + surface->maxs[1]) * 0.5f,
                              (surface->mins[2] + surface->maxs[2]) * 0.5f};
      Matrix4_TransformPoint(&rsurface.matrix, local, center);
      // Only the sorting point moves, not the geometry: a positive offset pushes it away from the
      // viewer, so the surface is drawn earlier.
      const float offset = queue_entity ? queue_entity->transparent_offset : 0;
      if (offset != 0)
        for (int k = 0; k < 3; k++) center[k] += view.forward[k] * offset;
    }
    // The surface travels as its index in model_surfaces, which the callback turns back into a
    // pointer after setting the entity up again.
    MeshQueue_Add(center, R_DrawTransparentSurfaceBatch, queue_entity,
                  static_cast<int32_t>(surface - rsurface.model_surfaces), rsurface.light);
  }
}

void R_BeginDepthOnlyDraw() {
  GL_SetColorMask(0, 0, 0, 0);
  GL_SetColor(1, 1, 1, 1);
  GL_SetDepthTest(true);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  GL_SetDepthMask(true);
  GL_SetAlphaTest(false);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderDepthOrShadow();
}

// Runs after other entities may have used rsurface, so it first sets the entity up again. The runs
// are then walked up to twice: for depth where MF_TRANSPARENTDEPTH asks for it, then for colour.
void R_DrawTransparentSurfaceBatch(const RenderEntity* entity, const RenderLight* light, int count,
                                   const int* surfacelist) {
  (void)light;
  RenderEntity* e = const_cast<RenderEntity*>(entity);
  const bool world = e == r_view.scene.world_entity;
  if (world)
    RSurf_UseWorldEntity();
  else if (r_showsurfaces.integer && r_showsurfaces.integer != 3)
    RSurf_UseModelEntity(e, false, false, false);
  else
    RSurf_UseModelEntity(e, true, R_RenderPath == RENDERPATH_SHADER, false);
  const Model* model = e && e->model ? e->model : r_view.scene.world_model;
  ModelSurface* list[MESHQUEUE_BATCH];
  int n = 0;
  for (int i = 0; i < count && n < MESHQUEUE_BATCH; i++) {
    if (!model || surfacelist[i] < 0 || surfacelist[i] >= model->all_surface_count) continue;
    list[n++] = rsurface.model_surfaces + surfacelist[i];
  }

  // Depth for the whole batch goes in before its colours, so of overlapping surfaces with this
  // flag just the nearest shows instead of blending with those behind.
  if (r_transparentdepthmasking.integer) {
    bool drawn = false;
    for (int first = 0; first < n;) {
      const int end = R_RunEnd(first, n, list, true, n);
      if (list[first]->texture) {
        R_ResolveRunTexture(list[first]);
        if (rsurface.texture && (rsurface.texture->currentmaterialflags & MF_TRANSPARENTDEPTH)) {
          // Switching on the first matching run spares a batch without one both the state change
          // and the restoring of the colour mask.
          if (!drawn) {
            R_BeginDepthOnlyDraw();
            drawn = true;
          }
          RSurf_SetupDepthAndCulling();
          RSurf_PrepareBatch(false, false, end - first, list + first);
          RSurf_EmitBatch(end - first, list + first);
        }
      }
      first = end;
    }
    if (drawn) {
      const bool* mask = r_view.view.colormask;
      GL_SetColorMask(mask[0], mask[1], mask[2], mask[3]);
    }
  }

  const TextureSurfaceDrawer draw = world ? R_DrawWorldTextureSurfaces : R_DrawEntityTextureSurfaces;
  for (int first = 0; first < n;) {
    const int end = R_RunEnd(first, n, list, true, MESHQUEUE_BATCH);
    if (list[first]->texture) {
      // Resolved again because the depth loop leaves rsurface.texture at its own last run.
      R_ResolveRunTexture(list[first]);
      if (rsurface.texture) draw(end - first, list + first, false, false);
    }
    first = end;
  }
  rsurface.entity = nullptr;
  GL_SetAlphaTest(false);
}

// The world's visible surfaces in its order: collected at every call outside
// a scene's stages; inside them once, and again when the visibility was
// marked anew or the model or the view's flag array changed.
static int R_WorldSurfaceList(Model* model, ModelSurface*** out) {
  const ViewCache& c = r_view.cache;
  // This buffer is shared with the entity draws, so the list holds only until the next collection.
  if (!r_world_surfaces.scene) {
    *out = R_SurfList_Reserve(model->all_surface_count);
    return *out ? R_CollectSurfaces(model, *out, c.world_surface_visible, c.world_surfaces) : 0;
  }
  auto& w = r_world_surfaces;
  // An empty result is reused as well: a count of zero with valid set is a hit.
  if (w.valid && w.model == model && w.visible == c.world_surface_visible && w.visible_count == c.world_surfaces) {
    *out = w.list;
    return w.count;
  }
  // Sized for the model's whole surface array, so a change of visibility alone never reallocates.
  if (model->all_surface_count > w.capacity) {
    if (w.list) MEM_FREE(w.list);
    w.list = static_cast<ModelSurface**>(MEM_ALLOC(r_main_mempool, sizeof(ModelSurface*) * model->all_surface_count));
    w.capacity = w.list ? model->all_surface_count : 0;
  }
  *out = w.list;
  if (!w.list) return 0;
  w.count = R_CollectSurfaces(model, w.list, c.world_surface_visible, c.world_surfaces);
  w.valid = true;
  w.model = model;
  w.visible = c.world_surface_visible;
  w.visible_count = c.world_surfaces;
  return w.count;
}

// Shared by both entry points, which must have set the entity up in rsurface. The order matters:
// styles are marked, marked lightmaps rebuilt, and only then are surfaces drawn.
static void R_DrawModelSurfaces(RenderEntity* entity, Model* model, bool world, bool sky, bool write_depth,
                                bool depth_only, bool debug, bool prepass) {
  ModelSurface** list = world ? nullptr : R_SurfList_Reserve(model->all_surface_count);
  // A null list is a failure only if the model has surfaces; an empty model may go on with nothing
  // collected.
  if (!world && !list && model->all_surface_count > 0) return;
  if (!sky && !depth_only && !prepass) R_MarkChangedLightStyles(model);
  if (debug) {
    R_DrawSurfaceDebugLines();
    rsurface.entity = nullptr;
    return;
  }
  // Entity set-up keeps the texture state and the light on purpose, so leftovers of an earlier
  // draw have to be cleared here.
  rsurface.texture = nullptr;
  rsurface.use_lightmap_texture = 0;
  rsurface.light = nullptr;
  int n;
  if (world) {
    n = R_WorldSurfaceList(model, &list);
    if (!list && model->all_surface_count > 0) return;
    if (model->m1_lightmap_update_flags) {
      // A one-time request that covers hidden surfaces too. Otherwise only collected surfaces are
      // rebuilt, and a hidden one keeps its mark until it comes into view.
      if (model->m1_rebuild_all_lightmaps) {
        model->m1_rebuild_all_lightmaps = 0;
        R_RebuildModelLightmaps(entity, model);
      } else {
        for (int i = 0; i < n; i++) R_RebuildLightmap(entity, model, static_cast<int32_t>(list[i] - model->surfaces));
      }
    }
  } else {
    n = R_CollectSurfaces(model, list, nullptr, 0);
    R_RebuildModelLightmaps(entity, model);
  }
  if (n) {
    const uint32_t mask = sky ? MF_SKY : MF_WALL;
    if (world)
      R_DrawWorldSurfaceRuns(n, list, mask, write_depth, depth_only, prepass);
    else
      R_DrawEntitySurfaceRuns(entity, n, list, mask, write_depth, depth_only, prepass);
    GL_SetAlphaTest(false);
    // Counts the collected surfaces, including those the flag mask skipped. Sky and depth-only
    // passes are left out so they do not add the same list again.
    if (r_speeds.integer && !sky && !depth_only) {
      RenderStats& stats = r_view.stats;
      (world ? stats.world_surfaces : stats.entity_surfaces) += n;
      (world ? stats.world_triangles : stats.entity_triangles) += R_CountTriangles(n, list);
    }
  }
  rsurface.entity = nullptr;
}

void R_DrawWorldModelSurfaces(bool sky, bool write_depth, bool depth_only, bool debug, bool prepass) {
  Model* model = r_view.scene.world_model;
  if (!model || !r_view.scene.world_entity) return;
  RSurf_UseWorldEntity();
  R_DrawModelSurfaces(r_view.scene.world_entity, model, true, sky, write_depth, depth_only, debug, prepass);
}

void R_DrawEntityModelSurfaces(RenderEntity* entity, bool sky, bool write_depth, bool depth_only, bool debug,
                               bool prepass) {
  Model* model = entity ? entity->model : nullptr;
  if (!model) return;
  // Set up as the world but drawn as an entity: the false passed below means all of the model's
  // surfaces, without the visibility flags.
  if (entity == r_view.scene.world_entity) {
    RSurf_UseWorldEntity();
  } else {
    const bool shaders = R_RenderPath == RENDERPATH_SHADER;
    // The flat debug views need no normals or tangents, so none are asked for. The prepass asks
    // for both and, through its last argument, goes without the submodel polygon offset.
    if (r_showsurfaces.integer && r_showsurfaces.integer != 3)
      RSurf_UseModelEntity(entity, false, false, false);
    else if (prepass)
      RSurf_UseModelEntity(entity, true, true, true);
    else if (depth_only)
      RSurf_UseModelEntity(entity, model->needs_normals != 0, shaders && model->needs_tangents, false);
    else
      RSurf_UseModelEntity(entity, true, shaders, false);
  }
  R_DrawModelSurfaces(entity, model, false, sky, write_depth, depth_only, debug, prepass);
}
