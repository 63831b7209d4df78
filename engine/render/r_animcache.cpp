// The animation cache: each animated entity is posed at most once per frame
// into frame scratch memory, and every later pass of the frame reuses the
// arrays. The pointers are valid until the next view clears them.
#include <cstring>
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/render_local.h"

namespace {
// One array of three floats per vertex, rounded up to whole 16-byte blocks.
float* AllocVertexArray(const Model* model) {
  size_t bytes = (size_t{12} * static_cast<size_t>(model->vertex_count) + 15) & ~size_t{15};
  return static_cast<float*>(R_FrameScratch_Alloc(bytes));
}

// A first frame at full weight without a skeleton is the model's own pose.
bool WorthCaching(const RenderEntity* entity) {
  const Model* model = entity->model;
  if (!model || !model->Render || !model->is_animated || !model->PoseVertices || model->vertex_count <= 0) return false;
  return !(entity->frame_blend[0].subframe == 0 && entity->frame_blend[0].lerp == 1 && !entity->skeleton);
}

void Pose(RenderEntity* entity, float* positions, float* normals, float* svectors, float* tvectors) {
  FrameBlend blend[MAX_FRAMEBLENDS];
  for (int i = 0; i < MAX_FRAMEBLENDS; i++) blend[i] = {entity->frame_blend[i].subframe, entity->frame_blend[i].lerp};
  entity->model->PoseVertices(entity->model, blend, entity->skeleton, positions, normals, svectors, tvectors);
}
}  // namespace

bool R_AnimateEntityModel(RenderEntity* entity, bool wantnormals, bool wanttangents) {
  if (!entity->anim_vertices) {
    if (!WorthCaching(entity)) return false;
    entity->anim_vertices = AllocVertexArray(entity->model);
    if (wantnormals) entity->anim_normals = AllocVertexArray(entity->model);
    if (wanttangents) {
      entity->anim_svectors = AllocVertexArray(entity->model);
      entity->anim_tvectors = AllocVertexArray(entity->model);
    }
    // Without a scratch block (no frame yet) nothing is allocated either.
    if (R_FrameScratch_Overflowed() || !entity->anim_vertices) return false;
    Pose(entity, entity->anim_vertices, entity->anim_normals, entity->anim_svectors, entity->anim_tvectors);
    return true;
  }
  if (entity->anim_normals) wantnormals = false;
  if (entity->anim_svectors) wanttangents = false;
  if (wantnormals || wanttangents) {
    float* normals = wantnormals ? entity->anim_normals = AllocVertexArray(entity->model) : nullptr;
    float *svectors = nullptr, *tvectors = nullptr;
    if (wanttangents) {
      svectors = entity->anim_svectors = AllocVertexArray(entity->model);
      tvectors = entity->anim_tvectors = AllocVertexArray(entity->model);
    }
    if (R_FrameScratch_Overflowed() || (wantnormals && !normals) || (wanttangents && !(svectors && tvectors)))
      return false;
    Pose(entity, nullptr, normals, svectors, tvectors);
  }
  return !R_FrameScratch_Overflowed();
}

void R_AnimCache_Clear() {
  RenderScene& scene = r_view.scene;
  for (int i = 0; i < scene.entity_count; i++) {
    RenderEntity* entity = scene.entities[i];
    entity->anim_vertices = entity->anim_normals = entity->anim_svectors = entity->anim_tvectors = nullptr;
  }
}

void R_AnimCache_CacheVisibleEntities() {
  const bool normals = r_showsurfaces.integer == 0;
  const bool tangents = normals && R_RenderPath == RENDERPATH_SHADER;
  RenderScene& scene = r_view.scene;
  const ViewCache& cache = r_view.cache;
  // Before any view the visible flags may not cover the scene: nothing is visible then.
  for (int i = 0; i < scene.entity_count && i < cache.entity_capacity && cache.entity_visible; i++)
    if (cache.entity_visible[i]) R_AnimateEntityModel(scene.entities[i], normals, tangents);
}
