// Model shadows without a light: each shadow-casting model throws a stencil
// volume along its own lighting direction (r_shadows 1) or one fixed
// direction (r_shadows 2), and the screen is darkened wherever a volume
// moved the stencil away from 128. The set-up before them poses every model
// that will cast one; the shadow frame here is shared with the shadow-map
// form (r_modelshadow_map.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "client/client.h"
#include "core/matrix.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shadow_extras.h"
#include "render/r_shader.h"
#include "render/r_shadow_volume.h"
#include "render/r_surface.h"
#include "render/r_worldlights.h"
#include "render/render_local.h"
#include "render/vid.h"

namespace {
constexpr GLenum kNotEqual = 0x0205;  // GL_NOTEQUAL
constexpr int kMaxTagSteps = 32;
constexpr int kFirstProgramEntity = 32768;
constexpr float kUnitQuad[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Normalize(float v[3]) {
  const float length = std::sqrt(Dot(v, v));
  if (length > 0)
    for (int k = 0; k < 3; k++) v[k] /= length;
}

void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Three numbers of a vector setting; missing ones are 0.
void SettingVector(const Cvar& cvar, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (cvar.string) sscanf(cvar.string, "%f %f %f", &out[0], &out[1], &out[2]);
}

}  // namespace

bool R_Shadow_CastsModelShadow(const RenderEntity* entity) {
  const Model* model = entity->model;
  if (!model || !(entity->flags & RENDER_SHADOW)) return false;
  return r_shadows_castfrombmodels.integer || model->name[0] != '*';
}

void R_Shadow_ComputeModelShadowFrame(ModelShadowFrame* f) {
  const ViewDef& v = r_view.view;
  f->size = 2.0f * static_cast<float>(r_shadow_shadowmap.maxsize);
  f->radius = 0.5f * f->size / (r_shadow_shadowmapping_precision.value * r_shadows_shadowmapscale.value);
  SettingVector(r_shadows_throwdirection, f->dir);
  Normalize(f->dir);
  f->d1 = Dot(v.forward, f->dir);
  const float d2 = Dot(v.up, f->dir);
  const bool alongforward = std::fabs(f->d1) <= std::fabs(d2);
  for (int k = 0; k < 3; k++)
    f->forward[k] = alongforward ? v.forward[k] - f->d1 * f->dir[k] : v.up[k] - d2 * f->dir[k];
  Normalize(f->forward);
  Cross(f->dir, f->forward, f->right);
  float focus[3];
  SettingVector(r_shadows_focus, focus);
  f->zerofocus = focus[0] == 0 && focus[1] == 0 && focus[2] == 0;
  for (int k = 0; k < 3; k++)
    f->centre[k] = v.origin[k] + focus[0] * v.right[k] + focus[1] * v.up[k] - focus[2] * v.forward[k];
}

// The centre after the move along forward (only with no focus offset).
void R_Shadow_ModelShadowCentre(const ModelShadowFrame& f, float out[3]) {
  const float move = f.zerofocus ? f.radius * (1 - std::fabs(f.d1)) : 0;
  for (int k = 0; k < 3; k++) out[k] = f.centre[k] + f.forward[k] * move;
}

// centre -/+ (throwdistance x |dir| + radius x (|forward| + |right|)) per axis.
void R_Shadow_ModelShadowBox(const float centre[3], const float dir[3], const float forward[3], const float right[3],
                             float radius, float throwdistance, float mins[3], float maxs[3]) {
  for (int k = 0; k < 3; k++) {
    const float extent = throwdistance * std::fabs(dir[k]) + radius * (std::fabs(forward[k]) + std::fabs(right[k]));
    mins[k] = centre[k] - extent;
    maxs[k] = centre[k] + extent;
  }
}

namespace {

// The entity-space direction a model shadow is thrown along, for r_shadows 1:
// an attached network entity takes the light of the end of its tag chain.
void ModelLightDirection(const RenderEntity* entity, float out[3]) {
  for (int k = 0; k < 3; k++) out[k] = -entity->light_direction[k];
  const int number = entity->entity_number;
  if (number < 1 || number >= kFirstProgramEntity || !cl.entities || number >= cl.entity_count) return;
  auto next = [](int current) {
    const int tag = cl.entities[current].current.tag_entity;
    return (tag >= 1 && tag < cl.entity_count && cl.entities[tag].current.active) ? tag : 0;
  };
  int current = number, steps = 0;
  for (int tag = next(current); tag && steps < kMaxTagSteps; tag = next(current)) {
    current = tag;
    steps++;
  }
  // No chain, or one still going after the last step (a cycle): its own light.
  if (!steps || (steps == kMaxTagSteps && next(current))) return;
  const RenderEntity& last = cl.entities[current].render;
  float negated[3], world[3];
  for (int k = 0; k < 3; k++) negated[k] = -last.light_direction[k];
  Matrix4_TransformVector(&last.matrix, negated, world);
  Matrix4_TransformVector(&entity->inverse_matrix, world, out);
}
}  // namespace

void R_Shadow_SetupModelShadows() {
  RenderScene& scene = r_view.scene;
  if (!scene.entity_count) return;
  const int mode = r_shadow_shadowmap.shadowmode;
  if (mode > SHADOWS_MAPRECT) return;
  const bool shadowmap = (mode == SHADOWS_MAP2D || mode == SHADOWS_MAPRECT) && r_shadows.integer >= 2;
  float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0};
  if (shadowmap) {
    ModelShadowFrame f;
    R_Shadow_ComputeModelShadowFrame(&f);
    float centre[3];
    R_Shadow_ModelShadowCentre(f, centre);
    R_Shadow_ModelShadowBox(centre, f.dir, f.forward, f.right, f.radius, r_shadows_throwdistance.value, mins, maxs);
  }
  for (int i = 0; i < scene.entity_count; i++) {
    RenderEntity* entity = scene.entities[i];
    if (!R_Shadow_CastsModelShadow(entity) || entity->anim_vertices) continue;
    const Model* model = entity->model;
    if (shadowmap ? !model->RenderShadowMap || !R_Shadow_BoxesOverlap(entity->mins, entity->maxs, mins, maxs)
                  : !model->RenderShadowVolume)
      continue;
    R_AnimateEntityModel(entity, false, false);
  }
}

void R_Shadow_RenderModelShadows() {
  RenderScene& scene = r_view.scene;
  if (!scene.entity_count || !vid_stencil) return;
  if (r_shadow_shadowmap.shadowmode != SHADOWS_STENCIL && r_shadows.integer != 1) return;
  const ViewDef& v = r_view.view;
  R_View_ResetState3D();
  R_Shadow_SetupLightPass();
  r_shadow_lightscissor[0] = v.x;
  r_shadow_lightscissor[1] = vid_pixel_height - v.y - v.height;
  r_shadow_lightscissor[2] = v.width;
  r_shadow_lightscissor[3] = v.height;
  R_Shadow_SetCurrentLight(nullptr);
  R_Shadow_BeginStencilShadowMode();
  float fixeddir[3] = {0, 0, 0};
  if (r_shadows.integer == 2) {
    SettingVector(r_shadows_throwdirection, fixeddir);
    Normalize(fixeddir);
  }
  R_Shadow_ClearStencil();
  for (int i = 0; i < scene.entity_count; i++) {
    RenderEntity* entity = scene.entities[i];
    if (!R_Shadow_CastsModelShadow(entity) || !entity->model->RenderShadowVolume) continue;
    // The throw distance in the entity's own units keeps the world length.
    const float t =
        r_shadows_throwdistance.value * static_cast<float>(Matrix4_ScaleFromMatrix(&entity->inverse_matrix));
    const float mins[3] = {-t, -t, -t}, maxs[3] = {t, t, t};
    float dir[3], origin[3];
    if (r_shadows.integer == 2)
      Matrix4_TransformVector(&entity->inverse_matrix, fixeddir, dir);
    else
      ModelLightDirection(entity, dir);
    for (int k = 0; k < 3; k++) origin[k] = dir[k] * -t;
    Model* model = entity->model;
    RSurf_UseModelEntity(entity, false, false, false);
    model->RenderShadowVolume(entity, origin, dir, t, model->surface_count, model->sorted_surfaces, mins, maxs);
    rsurface.entity = nullptr;
  }
  R_Shadow_FinishLightPass();

  // Darken where a volume left the stencil away from 128.
  R_View_ResetState2D();
  R_Mesh_SetVertexArray(kUnitQuad, 0, 0);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderGeneric(nullptr, nullptr, GL_MODULATE, 1);
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL_SetColor(0, 0, 0, r_shadows_darken.value);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(255);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilFunc(kNotEqual, 128, 255);
  R_Mesh_Draw(0, 4, 0, 2, R_PolygonElements32, R_PolygonElements16, 0, 0);
  R_View_Apply(&r_view.view.viewport);
}
