// The shadow-map form of model shadows (r_shadows 2 with a 2D or rectangle
// shadow map): every caster is drawn into one orthographic depth map over
// the view, along the throw direction, and the surface shader samples it
// through the matrix and parameters written at the end.
#include <algorithm>
#include <cmath>
#include "core/matrix.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_shader_surface.h"
#include "render/r_shadow_extras.h"
#include "render/r_shadow_volume.h"
#include "render/r_shadowmap.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/r_worldlights.h"
#include "render/render_local.h"

namespace {
// Fits one square depth map around the view, draws the casters into it and leaves the lookup state
// in r_surface_shadow. The basis, centre and radius from R_Shadow_ComputeModelShadowFrame feed
// both the world-to-map matrix and the box given to each caster. That matrix is inverted to act as
// the drawing camera and later joined to the inverse view projection, so drawing and sampling have
// to share it.
float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
}  // namespace

// Returns with r_surface_shadow untouched when there are no entities, the mode is not a 2D or
// rectangle map, or no atlas could be made.
void R_Shadow_RenderModelShadowMaps() {
  RenderScene& scene = r_view.scene;
  const int mode = r_shadow_shadowmap.shadowmode;
  if (!scene.entity_count || (mode != SHADOWS_MAP2D && mode != SHADOWS_MAPRECT)) return;
  R_View_ResetState3D();
  R_Shadow_SetupLightPass();
  R_Shadow_SetCurrentLight(nullptr);

  ModelShadowFrame f;
  R_Shadow_ComputeModelShadowFrame(&f);
  const bool is2d = mode == SHADOWS_MAP2D;
  RenderTexture*& atlas = is2d ? r_shadow_maps.atlas_2d : r_shadow_maps.atlas_rect;
  if (!atlas) R_Shadow_MakeShadowMap(0, r_shadow_shadowmap.maxsize);
  if (!atlas) {
    R_Shadow_FinishLightPass();
    return;
  }
  const unsigned int fbo = is2d ? r_shadow_maps.fbo_2d : r_shadow_maps.fbo_rect;
  float texturescale[2] = {1, 1};
  if (is2d) {
    texturescale[0] = 1.0f / static_cast<float>(atlas->tilewidth);
    texturescale[1] = 1.0f / static_cast<float>(atlas->tileheight);
  }
  r_shadow_pass.rendermode = is2d ? RM_SHADOWMAP_2D : RM_SHADOWMAP_RECT;

  const float size = f.size, throwdistance = r_shadows_throwdistance.value;
  const float parameters[4] = {size, size, 1, std::clamp(1 - r_shadows_darken.value, 0.0f, 1.0f)};
  // Scaled to the 0 to 1 depth range of the third matrix row and to the map's resolution: a size
  // of 2048 gets half the bias of 1024.
  const float bias =
      r_shadow_shadowmapping_bias.value * r_shadow_shadowmapping_nearclip.value / (2 * throwdistance) * (1024 / size);
  const float scale = r_shadow_shadowmapping_precision.value * r_shadows_shadowmapscale.value / size;

  // World to shadow-map space: forward and right across the map, the throw
  // direction into its depth.
  float rows[12];
  // f.radius x scale is 0.5, so a point one radius from the middle lands on the map's edge; one
  // throw distance likewise spans half the depth.
  for (int k = 0; k < 3; k++) {
    rows[k] = scale * f.forward[k];
    rows[4 + k] = scale * f.right[k];
    rows[8 + k] = f.dir[k] / (2 * throwdistance);
  }
  // With no focus offset the middle lies radius x (1 - |d1|) ahead of the centre. For |d1| = 0.2
  // the centre maps to 0.1 and the move adds 0.8 x 0.5 = 0.4, so the result of
  // R_Shadow_ModelShadowCentre lands at 0.5.
  rows[3] = (f.zerofocus ? std::fabs(f.d1) * 0.5f : 0.5f) - Dot(f.centre, rows);
  rows[7] = 0.5f - Dot(f.centre, rows + 4);
  rows[11] = 0.5f - Dot(f.centre, rows + 8);
  Matrix4 shadowmatrix, camera;
  Matrix4_FromArray12(&shadowmatrix, rows);
  Matrix4_Invert_Full(&camera, &shadowmatrix);
  const int pixels = static_cast<int>(size);
  Viewport viewport;
  R_View_MakeOrtho(&viewport, &camera, 0, 0, pixels, pixels, 0, 0, 1, 1, 0, -1, nullptr);
  float centre[3];
  R_Shadow_ModelShadowCentre(f, centre);

  glBindFramebufferEXT(GL_FRAMEBUFFER, fbo);
  R_UseShaderGeneric(nullptr, nullptr, GL_MODULATE, 1);
  GL_SetPolygonOffset(r_shadow_shadowmapping_polygonfactor.value, r_shadow_shadowmapping_polygonoffset.value);
  GL_SetDepthMask(true);
  GL_SetDepthTest(true);
  R_View_Apply(&viewport);
  const int border = r_shadow_shadowmap.border;
  // The clear needs this wider scissor: under the narrower one set after it, the border would keep
  // old depths.
  GL_SetScissor(viewport.x, viewport.y, std::min(viewport.width + border, pixels), viewport.height + border);
  glClearDepth(1);
  GL_ClearBuffers(GL_DEPTH_BUFFER_BIT);
  // The map's edges stay empty, so nothing is shadowed past them.
  GL_SetScissor(viewport.x + border, viewport.y + border, viewport.width - 2 * border, viewport.height - 2 * border);

  for (int i = 0; i < scene.entity_count; i++) {
    RenderEntity* entity = scene.entities[i];
    if (!R_Shadow_CastsModelShadow(entity) || !entity->model->RenderShadowMap) continue;
    const Matrix4* inverse = &entity->inverse_matrix;
    const float t = throwdistance * static_cast<float>(Matrix4_ScaleFromMatrix(inverse));
    float ecentre[3], edir[3], eforward[3], eright[3], mins[3], maxs[3];
    Matrix4_TransformPoint(inverse, centre, ecentre);
    Matrix4_TransformVector(inverse, f.dir, edir);
    Matrix4_TransformVector(inverse, f.forward, eforward);
    Matrix4_TransformVector(inverse, f.right, eright);
    // Radius and throw distance go in as world lengths because the transformed axes already carry
    // the inverse scale. For a model scaled by 2 the axes have length 0.5, which halves the box
    // just as t is halved.
    R_Shadow_ModelShadowBox(ecentre, edir, eforward, eright, f.radius, throwdistance, mins, maxs);
    Model* model = entity->model;
    RSurf_UseModelEntity(entity, false, false, false);
    model->RenderShadowMap(0, entity, ecentre, edir, t, model->surface_count, model->sorted_surfaces, nullptr, mins,
                           maxs);
    rsurface.entity = nullptr;
  }
  R_Shadow_FinishLightPass();

  // Screen to shadow-map texels for the surface shader.
  Matrix4 texels, viewprojection, unproject, partial;
  // Flips y while scaling to texels: with size 2048, 0.25 becomes 2048 - 512 = 1536. The product
  // below applies right to left: screen to world, world to map, map to texels.
  Matrix4_CreateScale3(&texels, size, -size, 1);
  Matrix4_SetOrigin(&texels, 0, size, -0.5 * bias);
  Matrix4_Concat(&viewprojection, &r_view.view.viewport.projectmatrix, &r_view.view.viewport.viewmatrix);
  Matrix4_Invert_Full(&unproject, &viewprojection);
  Matrix4_Concat(&partial, &texels, &shadowmatrix);
  SurfaceShaderShadow& s = r_surface_shadow;
  Matrix4_Concat(&s.ortho_matrix, &partial, &unproject);
  for (int k = 0; k < 4; k++) s.parameters[k] = parameters[k];
  s.texturescale[0] = texturescale[0];
  s.texturescale[1] = texturescale[1];
  s.map_2d = r_shadow_maps.atlas_2d;
  s.map_rect = r_shadow_maps.atlas_rect;
  s.use_ortho = r_shadow_usingshadowmaportho = true;
  s.use_2d = is2d;
  s.use_rect = !is2d;
}
