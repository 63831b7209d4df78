// The models' shadow and lighting slots: static shadow geometry captured
// into a light being compiled, per-frame shadow volumes and shadow maps, and
// the surfaces lit by the current light (transparent ones through the mesh
// queue, in depth order).
#include "core/mem.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/r_meshqueue.h"
#include "render/r_shadow.h"
#include "render/r_shadow_volume.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render_local.h"

// Supplies the callbacks through which a model casts shadows and receives light. The build
// functions store geometry in the light being compiled, while the render functions select and draw
// casters for the current view. Lighting splits the surfaces into runs of one texture, draws
// opaque runs at once and queues sorted ones, which return later through
// R_Model_RenderLightingBatch with the light set up afresh. The functions pass data through the
// global rsurface, r_shadow_buffers and the two scratch arrays below, so a texture must be
// resolved and a batch prepared before the calls that read them.
enum : uint32_t {
  MATERIAL_LIT = 0x40,
  MATERIAL_SORTED = 0x1008,
  MATERIAL_NODEPTHTEST = 0x8,
  MATERIAL_NOSHADOW = 0x4000,
  MATERIAL_NOCULLFACE = 0x10000,
  MATERIAL_WATERPLANE = 0x41c0000,
};
// LIGHTING_CHUNK sizes surface_chunk, and SHADOWMAP_BATCH must not exceed it because shadow map
// batches fill the same array. LIGHTBATCH_RUN is larger than the 256 surfaces the mesh queue hands
// over in one call, so batches from the queue never reach it.
enum : int {
  LIGHTING_CHUNK = 8192,
  LIGHTING_FLUSH_TRIANGLES = 1024,
  SHADOWMAP_BATCH = 8192,
  LIGHTBATCH_RUN = 1025,
  STATIC_MESH_CAPACITY = 32768,
};

// Scratch shared by the shadow map and lighting functions; its contents matter only within one
// batch or chunk.
static ModelSurface* surface_chunk[LIGHTING_CHUNK];
// Three vertex indices for each triangle kept since the last flush.
static int lighting_elements[LIGHTING_FLUSH_TRIANGLES * 3];

static bool IsSubmodel(const Model* model) { return model->name[0] == '*'; }

// A null lightdirection selects the point light case, where the volume must reach past the light
// radius by the model's whole diameter plus a tunable margin: radius 300, model radius 50 and a
// margin of 10 give 410. With a direction, lightradius is already the full distance.
static float ProjectDistance(const Model* model, const float* lightdirection, float lightradius) {
  if (lightdirection) return lightradius;
  return lightradius + 2 * model->radius + r_shadow_projectdistance.value;
}

// The static builds test these base flags, whereas the per-frame functions test
// currentmaterialflags of the resolved texture. A missing texture yields 0, so its surface counts
// as a shadow caster.
static uint32_t BaseFlags(const ModelTexture* texture) { return texture ? texture->basematerialflags : 0; }

void R_Model_BuildShadowVolumeGeometry(RenderEntity* entity, const float relativelightorigin[3],
                                       const float* lightdirection, float lightradius, int numsurfaces,
                                       const int* surfacelist) {
  RenderLight* light = r_shadow_compilingrtlight;
  Model* model = entity->model;
  ShadowMesh* mesh = model ? model->shadow_mesh : nullptr;
  // Does nothing unless a light is being compiled and the model has a shadow mesh.
  if (!light || !mesh) return;
  light->static_meshchain_shadow_zfail = Mod_ShadowMesh_Alloc(r_main_mempool, STATIC_MESH_CAPACITY,
                                                              STATIC_MESH_CAPACITY, nullptr, nullptr, nullptr,
                                                              false, false, true);
  // Marks refer to triangles of the whole shadow mesh, so the count passed is the mesh's and not
  // that of the listed surfaces. Marking has to be complete before R_Shadow_Volume reads the
  // marked list.
  R_Shadow_BeginTriangleMarking(mesh->triangle_count);
  for (int i = 0; i < numsurfaces; i++) {
    const ModelSurface* s = &model->surfaces[surfacelist[i]];
    if (BaseFlags(s->texture) & MATERIAL_NOSHADOW) continue;
    R_Shadow_MarkLitTriangles(s->first_shadow_triangle, s->triangle_count, mesh->positions, mesh->elements32,
                              relativelightorigin, lightdirection, light->cullmins, light->cullmaxs, s->mins,
                              s->maxs);
  }
  R_Shadow_Volume(mesh->vertex_count, mesh->triangle_count, mesh->positions, mesh->elements32, mesh->neighbors,
                  relativelightorigin, lightdirection, ProjectDistance(model, lightdirection, lightradius),
                  r_shadow_buffers.marked_count, r_shadow_buffers.marked_list, entity->mins, entity->maxs);
  // The pointer returned by the finish call replaces the one allocated above, so the earlier
  // pointer should not be kept across this step.
  light->static_meshchain_shadow_zfail =
      Mod_ShadowMesh_Finish(r_main_mempool, light->static_meshchain_shadow_zfail, false, false, true);
}

void R_Model_RenderShadowVolume(RenderEntity* entity, const float relativelightorigin[3], const float* lightdirection,
                                float lightradius, int numsurfaces, const int* surfacelist, const float lightmins[3],
                                const float lightmaxs[3]) {
  Model* model = entity->model;
  // Leaving here, before the polygon offset is touched, means there is nothing to restore.
  if (!model || !R_Shadow_BoxesOverlap(model->box_mins, model->box_maxs, lightmins, lightmaxs)) return;
  bool submodel = IsSubmodel(model);
  // Submodels get an extra offset on top of the view's shadow offset. It is global render state,
  // so the last line of the function puts the plain values back for whatever is drawn next.
  if (submodel)
    GL_SetPolygonOffset(r_view.shadow_polygon_factor + r_polygonoffset_submodel_factor.value,
                        r_view.shadow_polygon_offset + r_polygonoffset_submodel_offset.value);
  if (ShadowMesh* mesh = model->shadow_mesh) {
    R_Shadow_BeginTriangleMarking(mesh->triangle_count);
    for (int i = 0; i < numsurfaces; i++) {
      const ModelSurface* s = &model->surfaces[surfacelist[i]];
      ModelTexture* texture = R_ResolveSurfaceTexture(s->texture);
      // An unresolved texture does not exclude the surface; only the flag does.
      if (texture && (texture->currentmaterialflags & MATERIAL_NOSHADOW)) continue;
      R_Shadow_MarkLitTriangles(s->first_shadow_triangle, s->triangle_count, mesh->positions, mesh->elements32,
                                relativelightorigin, lightdirection, lightmins, lightmaxs, s->mins, s->maxs);
    }
    R_Shadow_Volume(mesh->vertex_count, mesh->triangle_count, mesh->positions, mesh->elements32, mesh->neighbors,
                    relativelightorigin, lightdirection, ProjectDistance(model, lightdirection, lightradius),
                    r_shadow_buffers.marked_count, r_shadow_buffers.marked_list, lightmins, lightmaxs);
  } else if (model->triangle_neighbors) {
    // Animated meshes: the batch vertex array covers the whole posed mesh.
    R_Shadow_BeginTriangleMarking(model->triangle_count);
    for (int i = 0; i < numsurfaces; i++) {
      ModelSurface* s = &model->surfaces[surfacelist[i]];
      rsurface.texture = R_ResolveSurfaceTexture(s->texture);
      if (rsurface.texture && (rsurface.texture->currentmaterialflags & MATERIAL_NOSHADOW)) continue;
      // The batch has to be prepared before marking, because the lit test reads the posed
      // positions it leaves in rsurface, not stored model vertices. The texture is set first since
      // the batch is prepared for the current one.
      RSurf_PrepareBatch(false, false, 1, &s);
      R_Shadow_MarkLitTriangles(s->first_triangle, s->triangle_count, rsurface.positions.array,
                                rsurface.model_elements, relativelightorigin, lightdirection, lightmins, lightmaxs,
                                s->mins, s->maxs);
    }
    R_Shadow_Volume(model->vertex_count, model->triangle_count, rsurface.positions.array, model->elements32,
                    model->triangle_neighbors, relativelightorigin, lightdirection,
                    lightradius + 2 * model->radius, r_shadow_buffers.marked_count, r_shadow_buffers.marked_list,
                    lightmins, lightmaxs);
  }
  if (submodel) GL_SetPolygonOffset(r_view.shadow_polygon_factor, r_view.shadow_polygon_offset);
}

void R_Model_BuildShadowMapGeometry(RenderEntity* entity, const float relativelightorigin[3],
                                    const float* lightdirection, float lightradius, int numsurfaces,
                                    const int* surfacelist) {
  (void)lightradius;
  RenderLight* light = r_shadow_compilingrtlight;
  Model* model = entity->model;
  ShadowMesh* mesh = model ? model->shadow_mesh : nullptr;
  if (!light || !mesh) return;
  light->static_meshchain_shadow_shadowmap = Mod_ShadowMesh_Alloc(
      r_main_mempool, STATIC_MESH_CAPACITY, STATIC_MESH_CAPACITY, nullptr, nullptr, nullptr, false, false, true);
  R_Shadow_ReserveTriangleMarks(mesh->triangle_count);
  // One count for each of the six shadow map sides, summed over all casting surfaces.
  int castercounts[6] = {0, 0, 0, 0, 0, 0};
  int sidemask = 0;
  for (int i = 0; i < numsurfaces; i++) {
    const ModelSurface* s = &model->surfaces[surfacelist[i]];
    bool casts = !(BaseFlags(s->texture) & MATERIAL_NOSHADOW);
    // Surfaces that cast no shadow still add their sides to sidemask, since they may receive
    // shadows there, but the null counter keeps them out of the caster counts.
    sidemask |= R_Shadow_ChooseShadowSides(s->first_shadow_triangle, s->triangle_count, mesh->positions,
                                           mesh->elements32, &light->inverse_matrix, relativelightorigin,
                                           lightdirection, light->cullmins, light->cullmaxs, s->mins, s->maxs,
                                           casts ? castercounts : nullptr);
  }
  R_Shadow_ShadowMapTriangles(mesh->vertex_count, mesh->positions, mesh->elements32, r_shadow_buffers.side_count,
                              r_shadow_buffers.side_list, r_shadow_buffers.side_marks, castercounts);
  light->static_meshchain_shadow_shadowmap =
      Mod_ShadowMesh_Finish(r_main_mempool, light->static_meshchain_shadow_shadowmap, false, false, true);
  // Both masks are only narrowed, so they must hold their starting sides before this call. With
  // caster counts {12, 0, 0, 5, 0, 0}, only bits 0 and 3 can survive, and a caster mask of 0x3f
  // becomes 0x09.
  light->static_shadowmap_receivers &= sidemask;
  for (int side = 0; side < 6; side++)
    if (!castercounts[side]) light->static_shadowmap_casters &= ~(1 << side);
}

void R_Model_RenderShadowMap(int side, RenderEntity* entity, const float relativelightorigin[3],
                             const float* lightdirection, float lightradius, int numsurfaces, const int* surfacelist,
                             const unsigned char* surfacesides, const float lightmins[3], const float lightmaxs[3]) {
  (void)relativelightorigin;
  (void)lightdirection;
  (void)lightradius;
  Model* model = entity->model;
  if (!model || !numsurfaces || !R_Shadow_BoxesOverlap(model->box_mins, model->box_maxs, lightmins, lightmaxs)) return;
  // Each surfacesides entry is a bit mask of sides: for side 2 the bit is 4, so an entry of 6 is
  // drawn for sides 1 and 2. A null array admits the surfaces to every side.
  int sidebit = 1 << side;
  int i = 0;
  // Each pass finds a surface that can start a batch, then gathers later ones with the same
  // resolved texture. The index is shared by both loops, so each list entry is consumed once.
  while (i < numsurfaces) {
    ModelSurface* first = &model->surfaces[surfacelist[i]];
    ModelTexture* texture = R_ResolveSurfaceTexture(first->texture);
    bool starts = (!surfacesides || (surfacesides[i] & sidebit)) && texture &&
                  !(texture->currentmaterialflags & MATERIAL_NOSHADOW) &&
                  R_Shadow_BoxesOverlap(first->mins, first->maxs, lightmins, lightmaxs);
    i++;
    if (!starts) continue;
    rsurface.texture = texture;
    int count = 0;
    surface_chunk[count++] = first;
    r_view.stats.lights_shadowtriangles += first->triangle_count;
    r_view.stats.lights_dynamicshadowtriangles += first->triangle_count;
    // NOSHADOW needs no second test here, because a surface joins only if it resolves to the
    // texture that already passed.
    while (i < numsurfaces && count < SHADOWMAP_BATCH) {
      ModelSurface* s = &model->surfaces[surfacelist[i]];
      // A surface outside this side or the light box is stepped over without ending the batch,
      // even if its texture differs.
      if ((surfacesides && !(surfacesides[i] & sidebit)) ||
          !R_Shadow_BoxesOverlap(s->mins, s->maxs, lightmins, lightmaxs)) {
        i++;
        continue;
      }
      // The index is left where it is, so this surface is examined again as the possible start of
      // the next batch.
      if (R_ResolveSurfaceTexture(s->texture) != texture) break;
      surface_chunk[count++] = s;
      r_view.stats.lights_shadowtriangles += s->triangle_count;
      r_view.stats.lights_dynamicshadowtriangles += s->triangle_count;
      i++;
    }
    // Materials drawn from both sides turn culling off with 0. The mode is set for each batch, so
    // one batch's choice does not carry into the next.
    GL_SetCullFace((texture->currentmaterialflags & MATERIAL_NOCULLFACE) ? 0
                                                                         : static_cast<int>(r_view.view.cullface_back));
    RSurf_PrepareBatch(false, false, count, surface_chunk);
    RSurf_EmitBatch(count, surface_chunk);
  }
}

// Sends the collected triangles: the model's own elements when nothing was
// culled and the run is consecutive, else the copied list.
static void FlushLighting(int segmentstart, int count, int end) {
  // Happens when every triangle of a run was culled.
  if (!count) return;
  r_view.stats.lights_lighttriangles += count;
  int lowest = 0, highest = 0;
  // The draw call wants a first vertex and a vertex count: indices from 40 to 99 give 40 and 60.
  Mod_ElementRange(count * 3, lighting_elements, &lowest, &highest);
  // For surfaces in ascending triangle order the sum matches only if there was no gap. Triangles
  // 100 to 149 all kept give 100 + 50 == 150; with 120 culled the count is 49, the sum 149, and
  // the copied list is used.
  if (segmentstart + count == end)
    R_Shadow_RenderLighting(lowest, highest - lowest + 1, segmentstart, count, rsurface.model_elements,
                            rsurface.model_elements16, rsurface.model_elements_buffer,
                            rsurface.model_elements16_buffer);
  else
    R_Shadow_RenderLighting(lowest, highest - lowest + 1, 0, count, lighting_elements, nullptr, 0, 0);
}

// Expects a run of at least one surface and rsurface.texture already set by the caller.
static void LightOpaqueRun(ModelSurface* const* run, int runcount, const unsigned char* lighttrispvs) {
  int count = 0, segmentstart = run[0]->first_triangle, end = segmentstart;
  for (int r = 0; r < runcount; r++) {
    ModelSurface* s = run[r];
    RSurf_PrepareBatch(true, true, 1, &s);
    for (int k = 0; k < s->triangle_count; k++) {
      int t = s->first_triangle + k;
      int shadowt = s->first_shadow_triangle + k;
      // The visibility bits are indexed by shadow triangle, not render triangle, which is why both
      // numbers advance together. Shadow triangle 21 is bit 5 of byte 2. A null bit array or a
      // zero r_test keeps every triangle.
      bool keep = !lighttrispvs || !r_test.integer || ((lighttrispvs[shadowt >> 3] >> (shadowt & 7)) & 1);
      if (!keep) {
        end = t + 1;  // examined: a culled triangle breaks the model's own range
        continue;
      }
      // Flushing before the write keeps the index list within its 1024 triangles, and the new
      // segment starts at the triangle about to be stored.
      if (count == LIGHTING_FLUSH_TRIANGLES) {
        FlushLighting(segmentstart, count, end);
        count = 0;
        segmentstart = t;
      }
      const int32_t* e = rsurface.model_elements + 3 * t;
      lighting_elements[3 * count] = e[0];
      lighting_elements[3 * count + 1] = e[1];
      lighting_elements[3 * count + 2] = e[2];
      count++;
      end = t + 1;
    }
  }
  FlushLighting(segmentstart, count, end);
}

void R_Model_RenderLighting(RenderEntity* entity, int numsurfaces, const int* surfacelist,
                            const unsigned char* lighttrispvs) {
  Model* model = entity->model;
  if (!model) return;
  bool world = entity == r_view.scene.world_entity;
  const unsigned char* visible = r_view.cache.world_surface_visible;
  // Working in chunks keeps surface_chunk from overflowing; a texture run that crosses a chunk
  // border is simply drawn as two.
  for (int start = 0; start < numsurfaces; start += LIGHTING_CHUNK) {
    int chunk = 0;
    for (int i = start; i < numsurfaces && i < start + LIGHTING_CHUNK; i++) {
      int index = surfacelist[i];
      // The visibility array is indexed by world surface number, so it can be applied only to the
      // world entity.
      if (world && visible && !visible[index]) continue;
      surface_chunk[chunk++] = &model->surfaces[index];
    }
    for (int r = 0; r < chunk;) {
      // Runs are formed on the unresolved texture pointer, so the texture is resolved once for
      // each run.
      ModelTexture* base = surface_chunk[r]->texture;
      int runcount = 1;
      while (r + runcount < chunk && surface_chunk[r + runcount]->texture == base) runcount++;
      ModelSurface* const* run = surface_chunk + r;
      r += runcount;
      rsurface.texture = R_ResolveSurfaceTexture(base);
      if (!rsurface.texture) continue;
      uint32_t flags = rsurface.texture->currentmaterialflags;
      if (!(flags & MATERIAL_LIT)) continue;
      if (r_water_state.rendering_scene && (flags & MATERIAL_WATERPLANE)) continue;
      // This mask includes the NODEPTHTEST bit, so materials without a depth test are queued too.
      if (flags & MATERIAL_SORTED) {
        for (int k = 0; k < runcount; k++) {
          const ModelSurface* s = run[k];
          float center[3];
          if (flags & MATERIAL_NODEPTHTEST) {
            // The view origin has distance 0 in the queue, which puts these surfaces in the
            // nearest bucket, after everything farther away.
            for (int c = 0; c < 3; c++) center[c] = r_view.view.origin[c];
          } else {
            // The queue measures depth in world space, so the midpoint of the local bounds goes
            // through the entity's matrix first.
            const float local[3] = {(s->mins[0] + s->maxs[0]) * 0.5f, (s->mins[1] + s->maxs[1]) * 0.5f,
                                    (s->mins[2] + s->maxs[2]) * 0.5f};
            Matrix4_TransformPoint(&rsurface.matrix, local, center);
          }
          // The surface travels as its index in model->surfaces, which the batch callback uses to
          // look it up again.
          MeshQueue_Add(center, R_Model_RenderLightingBatch, entity, static_cast<int32_t>(s - model->surfaces),
                        rsurface.light);
        }
        continue;
      }
      // Tested after the sorted branch, so a deferred prepass skips only opaque runs while
      // transparent surfaces are still queued.
      if (r_shadow_usingdeferredprepass) continue;
      LightOpaqueRun(run, runcount, lighttrispvs);
    }
  }
}

// Called by the mesh queue after the lighting loop has moved on, so it cannot rely on the light or
// entity state from queue time and sets up the pass, light, mode and entity in that order.
void R_Model_RenderLightingBatch(const RenderEntity* entity, const RenderLight* light, int numsurfaces,
                                 const int* surfacelist) {
  RenderEntity* e = const_cast<RenderEntity*>(entity);
  Model* model = e->model;
  // Returning before the pass is set up keeps setup and finish paired.
  if (!model) return;
  R_Shadow_SetupLightPass();
  R_Shadow_SetCurrentLight(light);
  R_Shadow_BeginLightingMode(false, true, false);
  R_Shadow_PrepareEntityLight(e);
  for (int i = 0; i < numsurfaces;) {
    ModelTexture* base = model->surfaces[surfacelist[i]].texture;
    rsurface.texture = R_ResolveSurfaceTexture(base);
    int run = 0;
    while (i < numsurfaces && run < LIGHTBATCH_RUN && model->surfaces[surfacelist[i]].texture == base) {
      ModelSurface* s = &model->surfaces[surfacelist[i]];
      RSurf_PrepareBatch(true, true, 1, &s);
      // Without a resolved texture the surfaces are consumed undrawn, so the outer loop still
      // advances.
      if (rsurface.texture)
        R_Shadow_RenderLighting(s->first_vertex, s->vertex_count, s->first_triangle, s->triangle_count,
                                rsurface.model_elements, rsurface.model_elements16, rsurface.model_elements_buffer,
                                rsurface.model_elements16_buffer);
      i++;
      run++;
    }
  }
  R_Shadow_FinishLightPass();
}

// R_Model_RenderLightingBatch has no slot, as it is reached only through the queue.
void R_Model_SetLightSlots(Model* model) {
  model->BuildShadowVolumeGeometry = R_Model_BuildShadowVolumeGeometry;
  model->RenderShadowVolume = R_Model_RenderShadowVolume;
  model->BuildShadowMapGeometry = R_Model_BuildShadowMapGeometry;
  model->RenderShadowMap = R_Model_RenderShadowMap;
  model->RenderLighting = R_Model_RenderLighting;
  // Other model types keep whatever GetLightInfo they already had.
  if (model->type == MODEL_M1BSP || model->type == MODEL_M3BSP || model->type == MODEL_OBJ)
    model->GetLightInfo = R_Q1BSP_GetLightInfo;
}
