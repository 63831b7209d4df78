// The GL states of one light pass: set-up and end, the reset between stages,
// the stencil shadow and lighting modes, the debug views, and drawing a
// batch lit by the current light (surface shader or per-vertex colours).
#include <cmath>
#include "core/console.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_shader_surface.h"
#include "render/r_shadow.h"
#include "render/r_shadow_volume.h"
#include "render/r_shadowmap.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render_local.h"

// Moves the GL state through one light pass and draws what the current light touches.
// R_Shadow_SetupLightPass picks the stencil and lighting modes that the hardware and cvars allow,
// so it must run before the Begin functions, which start from R_Shadow_ResetRenderState and then
// record their mode in r_shadow_pass.rendermode. The draw functions read that mode to decide how
// to draw, and take the light from rsurface, where R_Shadow_SetCurrentLight puts it. For lit
// surfaces the model's RenderLighting callback is handed the surfaces, and R_Shadow_RenderLighting
// draws a batch either through the surface shader or with colours computed per vertex.
// R_Shadow_FinishLightPass clears the light and turns depth writes back on.
ShadowPassState r_shadow_pass;
// The shadow-map kinds the surface shader samples for the current light.
SurfaceShaderShadow r_surface_shadow;
// Handed to the model's RenderShadowMap by R_Shadow_DrawEntityShadow, so it must be set before an
// entity is drawn in a shadow-map mode.
int r_shadow_shadowmapside;
// Rebuilt by SetupLightMatrices for each entity or the world, and used as texture matrices by
// FixedFunctionLighting. They hold only for the entity set up last.
Matrix4 r_shadow_entitytoattenuationxyz, r_shadow_entitytoattenuationz;

// Maps light space, where the light reaches from -1 to 1 on each axis, to texture coordinates from
// 0 to 1: x = -1 gives 0, the light's centre gives 0.5 and x = 1 gives 1.
const Matrix4 r_shadow_attenuation_xyz_matrix = {
    {{0.5f, 0, 0, 0.5f}, {0, 0.5f, 0, 0.5f}, {0, 0, 0.5f, 0.5f}, {0, 0, 0, 1}}};
// Puts light-space z in the first texture coordinate as 0.5 * z + 0.5 and holds the other two at
// 0.5. A 2D attenuation texture is then read along its middle row, as a 1D falloff over z.
const Matrix4 r_shadow_attenuation_z_matrix = {{{0, 0, 0.5f, 0.5f}, {0, 0, 0, 0.5f}, {0, 0, 0, 0.5f}, {0, 0, 0, 1}}};

// The most triangles R_Shadow_ComputeVertexLighting gathers before it must draw. Larger batches
// are split over several draws, so this is no limit on the input.
enum : int { LIGHT_BATCH_TRIANGLES = 4096 };
// Shared scratch of 12288 indices, refilled for each draw, so its contents mean nothing once a
// flush has drawn them.
static int light_batch_elements[LIGHT_BATCH_TRIANGLES * 3];

static void StencilEnable(bool on) {
  if (on)
    glEnable(GL_STENCIL_TEST);
  else
    glDisable(GL_STENCIL_TEST);
}

// Changes only the depth-fail operation of one face; stencil-fail and depth-pass keep the value.
// With neither entry point loaded it does nothing, so the separate mode is chosen only when
// gl_caps.separate_stencil is set.
static void SetStencilOpsForFace(unsigned int face, GLenum zfail) {
  if (glStencilOpSeparate)
    glStencilOpSeparate(face, GL_KEEP, zfail, GL_KEEP);
  else if (glStencilOpSeparateATI)
    glStencilOpSeparateATI(face, GL_KEEP, zfail, GL_KEEP);
}

// The view rectangle in GL's convention (y up from the window bottom); with
// the deferred prepass the scene is drawn after the light pass, under it.
static void SetViewScissor() {
  int rect[4];
  R_Shadow_ViewScissor(rect);
  GL_SetScissor(rect[0], rect[1], rect[2], rect[3]);
}

void R_Shadow_SetupLightPass() {
  R_Shadow_ValidateStencilCvars();
  // The textures are rebuilt when one is missing or when a falloff cvar differs from the value
  // kept for comparison, so a cvar changed at the console takes effect at the next light pass.
  if (!r_shadow_attenuation2dtexture || (!r_shadow_attenuation3dtexture && r_shadow_texture3d.integer) ||
      r_shadow_lightattenuationdividebias.value != r_shadow_attendividebias ||
      r_shadow_lightattenuationlinearscale.value != r_shadow_attenlinearscale)
    R_Shadow_BuildAttenuationTextures();

  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
  GL_SetDepthTest(true);
  // Lighting is added over depth that is already laid down, and the opaque modes test against it
  // with GL_EQUAL, so nothing in the pass may write depth. R_Shadow_FinishLightPass turns writes
  // on again.
  GL_SetDepthMask(false);
  GL_SetColor(0, 0, 0, 1);
  SetViewScissor();

  // No mode is active yet. A stale value could make R_Shadow_BeginStencilShadowMode return early,
  // before it has set any state.
  r_shadow_pass.rendermode = RM_NONE;
  if (gl_ext_separatestencil.integer && gl_caps.separate_stencil) {
    r_shadow_pass.zpass_mode = RM_VOLUME_ZPASS_SEPARATE;
    r_shadow_pass.zfail_mode = RM_VOLUME_ZFAIL_SEPARATE;
  } else if (gl_ext_stenciltwoside.integer && gl_caps.stencil_two_side) {
    r_shadow_pass.zpass_mode = RM_VOLUME_ZPASS_TWOSIDED;
    r_shadow_pass.zfail_mode = RM_VOLUME_ZFAIL_TWOSIDED;
  } else {
    r_shadow_pass.zpass_mode = RM_VOLUME_ZPASS;
    r_shadow_pass.zfail_mode = RM_VOLUME_ZFAIL;
  }
  if (R_RenderPath == RENDERPATH_SHADER) {
    r_shadow_pass.lighting_mode = RM_LIGHT_SHADER;
  } else {
    // Each attenuation texture needs a unit beside the surface texture on unit 0. One unit leaves
    // all falloff to the vertices, two allow the 3D texture or the xy part of the 2D one, and
    // three add the z part. With 3D textures on, two units are enough, so that case is tested
    // before the count of three.
    int units = r_textureunits.integer;
    if (units < 2)
      r_shadow_pass.lighting_mode = RM_LIGHT_VERTEX;
    else if (r_shadow_texture3d.integer && r_shadow_attenuation3dtexture)
      r_shadow_pass.lighting_mode = RM_LIGHT_VERTEX_ATTEN3D;
    else if (units >= 3)
      r_shadow_pass.lighting_mode = RM_LIGHT_VERTEX_ATTEN2D1D;
    else
      r_shadow_pass.lighting_mode = RM_LIGHT_VERTEX_ATTEN2D;
  }
  // Kept so that R_Shadow_ResetRenderState can put the view's cull faces back if a stage has
  // changed them in r_view.
  r_shadow_pass.cull_front = static_cast<int>(r_view.view.cullface_front);
  r_shadow_pass.cull_back = static_cast<int>(r_view.view.cullface_back);
}

// The light's colour and cube map of this frame go with it into the surface
// state, where the light pass's shader set-up reads them.
void R_Shadow_SetCurrentLight(const RenderLight* light) {
  // Only the pointer is kept, so the light must stay alive until another light or null is set.
  // Null also zeroes the colour and drops the cube map.
  rsurface.light = light;
  rsurface.light_cubemap = light ? light->currentcubemap : nullptr;
  for (int k = 0; k < 3; k++) rsurface.light_color[k] = light ? light->currentcolor[k] : 0;
}

// Brings GL back to a known base between stages. It leaves rendermode alone, because it needs the
// mode being left, so callers set the new mode only after this returns.
void R_Shadow_ResetRenderState() {
  if (r_shadow_pass.rendermode == RM_VOLUME_ZPASS_TWOSIDED || r_shadow_pass.rendermode == RM_VOLUME_ZFAIL_TWOSIDED)
    glDisable(GL_STENCIL_TEST_TWO_SIDE_EXT);
  // A stage that drew into a framebuffer object may have left it bound with its own viewport; the
  // window and the view's viewport come back before the scissor is set.
  if (gl_caps.framebuffer_object) glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
  R_View_Apply(&r_view.view.viewport);
  GL_SetScissor(r_shadow_lightscissor[0], r_shadow_lightscissor[1], r_shadow_lightscissor[2],
                r_shadow_lightscissor[3]);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  GL_SetDepthRange(0, 1);
  GL_SetDepthTest(true);
  GL_SetDepthMask(false);
  glDepthFunc(GL_LEQUAL);
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
  StencilEnable(false);
  // The write mask also limits stencil clears, so it has to be full for R_Shadow_ClearStencil to
  // reach every bit.
  glStencilMask(255);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilFunc(GL_ALWAYS, 128, 255);
  r_view.view.cullface_front = static_cast<unsigned int>(r_shadow_pass.cull_front);
  r_view.view.cullface_back = static_cast<unsigned int>(r_shadow_pass.cull_back);
  GL_SetCullFace(static_cast<int>(r_view.view.cullface_back));
  GL_SetColor(1, 1, 1, 1);
  const bool* cm = r_view.view.colormask;
  GL_SetColorMask(cm[0], cm[1], cm[2], 1);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  R_UseShaderGeneric(nullptr, nullptr, GL_MODULATE, 1);
  // Cleared at each reset, so shadow-map use has to be marked after it, as
  // R_Shadow_BeginLightingMode does.
  r_surface_shadow.use_2d = r_surface_shadow.use_rect = r_surface_shadow.use_cube = r_surface_shadow.use_ortho =
      false;
}

void R_Shadow_FinishLightPass() {
  // Must come before rendermode becomes RM_NONE, since the reset looks at the old mode to know
  // whether two-sided stencil testing has to be switched off.
  R_Shadow_ResetRenderState();
  R_Shadow_SetCurrentLight(nullptr);
  GL_SetDepthMask(true);
  SetViewScissor();
  r_shadow_pass.rendermode = RM_NONE;
}

void R_Shadow_BeginShowLighting(bool stenciltest, bool transparent) {
  R_Shadow_ResetRenderState();
  GL_SetBlendFunc(GL_ONE, GL_ONE);
  GL_SetDepthRange(0, 1);
  GL_SetDepthTest(r_showlighting.integer < 2);
  float c = r_view.view.colorscale;
  // With additive blending each layer adds 0.1 * colorscale of red, so brightness counts the
  // overlapping lit batches: five layers at scale 1 give 0.5.
  GL_SetColor(0.1f * c, 0.0125f * c, 0, 1);
  if (!transparent) glDepthFunc(GL_EQUAL);
  if (stenciltest) {
    StencilEnable(true);
    glStencilFunc(GL_EQUAL, 128, 255);
  }
  r_shadow_pass.rendermode = RM_SHOW_LIGHTING;
}

// ---------------------------------------------------------------------------
// Stencil shadows.

void R_Shadow_ClearStencil() {
  GL_ClearBuffers(GL_STENCIL_BUFFER_BIT);
  r_view.stats.lights_clears++;
}

// Counts volume faces that fail the depth test, which keeps working when the camera is inside a
// volume. Front faces add one and back faces take one away. A surface inside a volume fails only
// the face behind it, so a pixel at 128 leaves that value and the later GL_EQUAL 128 test rejects
// it. A surface in front of the whole volume fails both faces and returns to 128; one behind it
// fails neither.
void R_Shadow_BeginStencilShadowMode() {
  int mode = r_shadow_pass.zfail_mode;
  // Consecutive volumes share the state, so only the first one pays for the set-up.
  if (r_shadow_pass.rendermode == mode) return;
  R_Shadow_ResetRenderState();
  GL_SetColorMask(0, 0, 0, 0);
  GL_SetPolygonOffset(r_view.shadow_polygon_factor, r_view.shadow_polygon_offset);
  R_UseShaderDepthOrShadow();
  glDepthFunc(GL_LESS);
  StencilEnable(true);
  r_shadow_pass.rendermode = mode;
  unsigned int front = r_view.view.cullface_front, back = r_view.view.cullface_back;
  // The plain RM_VOLUME_ZFAIL mode has no branch here: it needs a different operation for each
  // face, so R_Shadow_DrawVolumeElements sets them around its two draws.
  if (mode == RM_VOLUME_ZFAIL_SEPARATE) {
    GL_SetCullFace(0);
    SetStencilOpsForFace(front, GL_INCR);
    SetStencilOpsForFace(back, GL_DECR);
  } else if (mode == RM_VOLUME_ZFAIL_TWOSIDED) {
    GL_SetCullFace(0);
    glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    glActiveStencilFaceEXT(front);
    glStencilMask(255);
    glStencilOp(GL_KEEP, GL_INCR, GL_KEEP);
    glActiveStencilFaceEXT(back);
    glStencilMask(255);
    glStencilOp(GL_KEEP, GL_DECR, GL_KEEP);
  }
}

void R_Shadow_DrawVolumeElements(int numvertices, int numtriangles, const int* element3i, const unsigned short* element3s,
                                 int element3i_bufferobject, int element3s_bufferobject, int element_offset) {
  (void)element_offset;
  // Without per-face stencil operations the volume is drawn twice. Culling front faces leaves the
  // back faces to decrement, then culling back faces leaves the front ones to increment in the
  // shared draw below. The other modes need only that last draw.
  if (r_shadow_pass.rendermode == RM_VOLUME_ZFAIL) {
    GL_SetCullFace(static_cast<int>(r_view.view.cullface_front));
    glStencilOp(GL_KEEP, GL_DECR, GL_KEEP);
    R_Mesh_Draw(0, numvertices, 0, numtriangles, element3i, element3s, element3i_bufferobject,
                element3s_bufferobject);
    GL_SetCullFace(static_cast<int>(r_view.view.cullface_back));
    glStencilOp(GL_KEEP, GL_INCR, GL_KEEP);
  }
  R_Mesh_Draw(0, numvertices, 0, numtriangles, element3i, element3s, element3i_bufferobject, element3s_bufferobject);
}

// Uses the light's precompiled volume meshes when it has them and the cvars allow it; the surface
// list and trispvs are then ignored. Otherwise the volume is built for this call, by the model's
// own callback or from its shadow mesh.
void R_Shadow_DrawWorldShadowVolume(int numsurfaces, const int* surfacelist, const unsigned char* trispvs) {
  RSurf_UseWorldEntity();
  const RenderLight* light = rsurface.light;
  Model* model = r_view.scene.world_model;
  if (light && light->compiled && r_shadow_realtime_world_compile.integer &&
      r_shadow_realtime_world_compileshadow.integer) {
    // In the volume debug view the colour state must survive, so the switch to stencil drawing is
    // skipped.
    if (r_shadow_pass.rendermode != RM_SHOW_VOLUMES) R_Shadow_BeginStencilShadowMode();
    for (ShadowMesh* mesh = light->static_meshchain_shadow_zfail; mesh; mesh = mesh->next) {
      r_view.stats.lights_shadowtriangles += mesh->triangle_count;
      R_Mesh_SetVertexArray(mesh->positions, mesh->vertex_buffer, static_cast<size_t>(mesh->vertex_buffer_offsets[0]));
      R_Shadow_DrawVolumeElements(mesh->vertex_count, mesh->triangle_count, mesh->elements32, mesh->elements16,
                                  mesh->element32_buffer, mesh->element16_buffer, 0);
    }
  } else if (light && model && numsurfaces) {
    if (!model->shadow_mesh) {
      if (model->RenderShadowVolume)
        model->RenderShadowVolume(r_view.scene.world_entity, light->origin, nullptr, light->radius, numsurfaces,
                                  surfacelist, light->cached_cullmins, light->cached_cullmaxs);
    } else {
      ShadowMesh* mesh = model->shadow_mesh;
      ShadowVolumeBuffers& b = r_shadow_buffers;
      R_Shadow_BeginTriangleMarking(mesh->triangle_count);
      for (int i = 0; i < numsurfaces; i++) {
        const ModelSurface* s = &model->surfaces[surfacelist[i]];
        // trispvs holds one bit per shadow-mesh triangle: triangle 13 is bit 5 of byte 1.
        // Triangles outside the mesh or past the capacity of the mark list are left out.
        for (int t = s->first_shadow_triangle; t < s->first_shadow_triangle + s->triangle_count; t++)
          if (t >= 0 && t < mesh->triangle_count && (trispvs[t >> 3] & (1 << (t & 7))) &&
              b.marked_count < b.mark_capacity)
            b.marked_list[b.marked_count++] = t;
      }
      // Twice the model's radius spans its whole bounding sphere, so the extruded end lies beyond
      // the world's geometry. A model radius of 1000, a light radius of 300 and a cvar of 0 give
      // 2300. With non-negative radii only a negative cvar can bring it below 0.1.
      float projectdistance = 2 * model->radius + light->radius + r_shadow_projectdistance.value;
      if (projectdistance < 0.1f)
        Con_PrintFormat("R_Shadow_Volume: projectdistance %f\n", projectdistance);
      else if (mesh->vertex_count && b.marked_count)
        R_Shadow_BuildAndDrawVolume(mesh->vertex_count, mesh->positions, mesh->elements32, mesh->neighbors,
                                    light->origin, nullptr, projectdistance, b.marked_count, b.marked_list,
                                    light->cached_cullmins, light->cached_cullmaxs);
    }
  }
  rsurface.entity = nullptr;
}

// Works in the entity's own space, with the light's origin moved there. The current rendermode
// decides between shadow map and volume, so the stage must have been begun first; a model without
// the matching callback casts nothing.
void R_Shadow_DrawEntityShadow(RenderEntity* entity) {
  const RenderLight* light = rsurface.light;
  Model* model = entity->model;
  RSurf_UseModelEntity(entity, false, false, false);
  if (light && model) {
    float origin[3];
    Matrix4_TransformPoint(&entity->inverse_matrix, light->origin, origin);
    // Entity space is scaled, so the radius shrinks as the entity grows: a radius of 300 at scale
    // 2 becomes 150. A scale of 0 counts as 1 to avoid dividing by zero.
    float radius = light->radius / (entity->scale != 0 ? entity->scale : 1);
    float mins[3] = {origin[0] - radius, origin[1] - radius, origin[2] - radius};
    float maxs[3] = {origin[0] + radius, origin[1] + radius, origin[2] + radius};
    int mode = r_shadow_pass.rendermode;
    if (mode == RM_SHADOWMAP_2D || mode == RM_SHADOWMAP_RECT || mode == RM_SHADOWMAP_CUBE) {
      if (model->RenderShadowMap)
        model->RenderShadowMap(r_shadow_shadowmapside, entity, origin, nullptr, radius, model->surface_count,
                               model->sorted_surfaces, nullptr, mins, maxs);
    } else if (model->RenderShadowVolume) {
      model->RenderShadowVolume(entity, origin, nullptr, radius, model->surface_count, model->sorted_surfaces, mins,
                                maxs);
    }
  }
  rsurface.entity = nullptr;
}

void R_Shadow_BeginShowShadowVolumes() {
  R_Shadow_ResetRenderState();
  GL_SetBlendFunc(GL_ONE, GL_ONE);
  GL_SetDepthRange(0, 1);
  GL_SetDepthTest(r_showshadowvolumes.integer < 2);
  float c = r_view.view.colorscale;
  GL_SetColor(0, 0.0125f * c, 0.1f * c, 1);
  GL_SetPolygonOffset(r_view.shadow_polygon_factor, r_view.shadow_polygon_offset);
  // Both sides of the volumes are drawn, so each face that passes the depth test adds its own
  // layer of blue.
  GL_SetCullFace(0);
  r_shadow_pass.rendermode = RM_SHOW_VOLUMES;
}

void R_Shadow_BeginLightingMode(bool stenciltest, bool transparent, bool shadowmapping) {
  if (transparent) {
    // The reset below applies this rectangle as the scissor, so it has to be widened to the whole
    // view first.
    r_shadow_lightscissor[0] = r_view.view.x;
    r_shadow_lightscissor[1] = r_view.view.y;
    r_shadow_lightscissor[2] = r_view.view.width;
    r_shadow_lightscissor[3] = r_view.view.height;
  }
  R_Shadow_ResetRenderState();
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  // Opaque surfaces have already written their depth, so only the visible one at each pixel
  // matches and is lit once per draw. Transparent surfaces keep the GL_LEQUAL of the reset.
  if (!transparent) glDepthFunc(GL_EQUAL);
  if (stenciltest) {
    StencilEnable(true);
    glStencilFunc(GL_EQUAL, 128, 255);
  }
  r_shadow_pass.rendermode = r_shadow_pass.lighting_mode;
  if (r_shadow_pass.rendermode == RM_LIGHT_SHADER) {
    const bool* cm = r_view.view.colormask;
    // The reset has just enabled alpha writes; the shader path turns them off so that adding light
    // leaves the destination alpha as it was.
    GL_SetColorMask(cm[0], cm[1], cm[2], 0);
  }
  // The shader path's light falloff is read from this gradient.
  r_surface_shadow.attenuation_gradient = r_shadow_attenuation1dtexture;
  if (shadowmapping) R_Shadow_MarkShadowMapInUse();
  R_Mesh_SetColorArray(rsurface.light_colors.array, rsurface.light_colors.buffer,
                       static_cast<size_t>(rsurface.light_colors.offset));
}

// ---------------------------------------------------------------------------
// Light matrices and the world's and entities' lit surfaces.

static void SetupLightMatrices(const Matrix4* entitymatrix, const Matrix4* inversematrix) {
  const RenderLight* light = rsurface.light;
  if (!light) return;
  if (entitymatrix) {
    // Takes entity space to world space and then to light space, where the light sits at the
    // origin and its reach ends at distance 1. The world has no entity matrix and uses the light's
    // inverse alone.
    Matrix4_Concat(&rsurface.light_matrix, &light->inverse_matrix, entitymatrix);
    Matrix4_TransformPoint(inversematrix, light->origin, rsurface.light_origin);
  } else {
    rsurface.light_matrix = light->inverse_matrix;
    for (int k = 0; k < 3; k++) rsurface.light_origin[k] = light->origin[k];
  }
  Matrix4_Concat(&r_shadow_entitytoattenuationxyz, &r_shadow_attenuation_xyz_matrix, &rsurface.light_matrix);
  Matrix4_Concat(&r_shadow_entitytoattenuationz, &r_shadow_attenuation_z_matrix, &rsurface.light_matrix);
  GL_SetAlphaTest(false);
}

// Must run before lit batches of the entity are drawn, because the vertex lighting and the
// attenuation matrices depend on what it sets.
void R_Shadow_PrepareEntityLight(RenderEntity* entity) {
  RSurf_UseModelEntity(entity, true, true, false);
  SetupLightMatrices(&entity->matrix, &entity->inverse_matrix);
}

void R_Shadow_DrawWorldLighting(int numsurfaces, const int* surfacelist, const unsigned char* lighttrispvs) {
  Model* model = r_view.scene.world_model;
  if (!model || !model->RenderLighting) return;
  RSurf_UseWorldEntity();
  SetupLightMatrices(nullptr, nullptr);
  model->RenderLighting(r_view.scene.world_entity, numsurfaces, surfacelist, lighttrispvs);
  rsurface.entity = nullptr;
}

void R_Shadow_DrawEntityLighting(RenderEntity* entity) {
  Model* model = entity->model;
  if (!model || !model->RenderLighting) return;
  R_Shadow_PrepareEntityLight(entity);
  model->RenderLighting(entity, model->surface_count, model->sorted_surfaces, nullptr);
  rsurface.entity = nullptr;
}

// ---------------------------------------------------------------------------
// One lit batch.

static float LengthSquared(const float v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// Draws up to three additive layers: the base texture, then pants and shirt tinted with the
// entity's colours. Only the texture on unit 0 and the vertex colours change between layers; the
// attenuation units stay bound.
static void FixedFunctionLighting(int firstvertex, int numvertices, int firsttriangle, int numtriangles,
                                  const int* element3i, const float color[3], float ambientscale, float diffusescale) {
  const ModelTexture* texture = rsurface.texture;
  float k = 2 * r_view.view.colorscale;
  float ambient[3], diffuse[3], ambientpants[3], diffusepants[3], ambientshirt[3], diffuseshirt[3];
  for (int c = 0; c < 3; c++) {
    ambient[c] = color[c] * ambientscale * k * texture->lightpass_color[c];
    diffuse[c] = color[c] * diffusescale * k * texture->lightpass_color[c];
    ambientpants[c] = ambient[c] * rsurface.pants_color[c];
    diffusepants[c] = diffuse[c] * rsurface.pants_color[c];
    ambientshirt[c] = ambient[c] * rsurface.shirt_color[c];
    diffuseshirt[c] = diffuse[c] * rsurface.shirt_color[c];
  }
  // The limit is the square of 1/1024, so a tint shorter than that is taken as black and its layer
  // is not drawn.
  bool dopants = texture->pantstexture && LengthSquared(rsurface.pants_color) >= 1.0f / 1048576.0f;
  bool doshirt = texture->shirttexture && LengthSquared(rsurface.shirt_color) >= 1.0f / 1048576.0f;

  R_Mesh_ResetTextureUnits();
  R_Mesh_BindTexture(0, texture->basetexture);
  R_Mesh_SetTexMatrix(0, &texture->currenttexmatrix);
  R_Mesh_SetTexCombine(0, GL_MODULATE, GL_MODULATE, 1, 1);
  R_Mesh_SetTexCoordArray(0, 2, rsurface.texcoords.array, rsurface.texcoords.buffer,
                          static_cast<size_t>(rsurface.texcoords.offset));
  int mode = r_shadow_pass.rendermode;
  auto attenuationunit = [&](unsigned int unit, RenderTexture* tex, const Matrix4* matrix) {
    R_Mesh_BindTexture(unit, tex);
    R_Mesh_SetTexMatrix(unit, matrix);
    R_Mesh_SetTexCombine(unit, GL_MODULATE, GL_MODULATE, 1, 1);
    // Vertex positions serve as texture coordinates, and the unit's matrix turns them into a place
    // in the attenuation texture.
    R_Mesh_SetTexCoordArray(unit, 3, rsurface.positions.array, rsurface.positions.buffer,
                            static_cast<size_t>(rsurface.positions.offset));
  };
  if (mode == RM_LIGHT_VERTEX_ATTEN2D || mode == RM_LIGHT_VERTEX_ATTEN2D1D)
    attenuationunit(1, r_shadow_attenuation2dtexture, &r_shadow_entitytoattenuationxyz);
  // The xy falloff on unit 1 is multiplied by the z falloff on unit 2, which stands in for a 3D
  // texture.
  if (mode == RM_LIGHT_VERTEX_ATTEN2D1D)
    attenuationunit(2, r_shadow_attenuation2dtexture, &r_shadow_entitytoattenuationz);
  if (mode == RM_LIGHT_VERTEX_ATTEN3D)
    attenuationunit(1, r_shadow_attenuation3dtexture, &r_shadow_entitytoattenuationxyz);
  const int* elements = element3i + 3 * firsttriangle;
  R_Shadow_ComputeVertexLighting(firstvertex, numvertices, numtriangles, elements, diffuse, ambient);
  if (dopants) {
    R_Mesh_BindTexture(0, texture->pantstexture);
    R_Shadow_ComputeVertexLighting(firstvertex, numvertices, numtriangles, elements, diffusepants, ambientpants);
  }
  if (doshirt) {
    R_Mesh_BindTexture(0, texture->shirttexture);
    R_Shadow_ComputeVertexLighting(firstvertex, numvertices, numtriangles, elements, diffuseshirt, ambientshirt);
  }
}

// Draws one batch in the way the current mode asks for. It needs both the light and the texture in
// rsurface and returns without drawing if either is missing or the light adds next to nothing.
void R_Shadow_RenderLighting(int firstvertex, int numvertices, int firsttriangle, int numtriangles,
                             const int* element3i, const unsigned short* element3s, int element3i_bufferobject,
                             int element3s_bufferobject) {
  const RenderLight* light = rsurface.light;
  const ModelTexture* texture = rsurface.texture;
  if (!light || !texture) return;
  float color[3] = {light->currentcolor[0], light->currentcolor[1], light->currentcolor[2]};
  float a = light->ambientscale, d = light->diffusescale, s = light->specularscale * texture->specularscale;
  // Without normal maps the diffuse part becomes flat light: ambient 0.1 and diffuse 0.9 turn into
  // ambient 1.0, with no diffuse or specular.
  if (!r_shadow_usenormalmap.integer) {
    a += d;
    d = 0;
    s = 0;
  }
  float len2 = LengthSquared(color);
  if ((a + d) * len2 + s * len2 < 1.0f / 1048576.0f) return;
  bool negated = false;
  // A light that is negative in sum darkens. Its colour is negated and subtracted from the
  // framebuffer instead, so (-1, -0.5, 0) takes away (1, 0.5, 0). The blend equation goes back to
  // adding after the switch, and no case returns before that.
  if (color[0] + color[1] + color[2] < 0 && gl_caps.blend_subtract && glBlendEquationEXT) {
    for (float& c : color) c = -c;
    glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT);
    negated = true;
  }
  RSurf_SetupDepthAndCulling();
  switch (r_shadow_pass.rendermode) {
    case RM_SHOW_LIGHTING:
      GL_SetDepthTest(!(texture->currentmaterialflags & 0x8) && !r_showdisabledepthtest.integer);
      R_Mesh_Draw(firstvertex, numvertices, firsttriangle, numtriangles, element3i, element3s,
                  element3i_bufferobject, element3s_bufferobject);
      break;
    case RM_LIGHT_SHADER:
      R_UseShaderSurface(color, false, a, d, s, 2);
      if (texture->currentmaterialflags & 0x800) glDepthFunc(GL_EQUAL);
      R_Mesh_Draw(firstvertex, numvertices, firsttriangle, numtriangles, element3i, element3s,
                  element3i_bufferobject, element3s_bufferobject);
      if (texture->currentmaterialflags & 0x800) glDepthFunc(GL_LEQUAL);
      break;
    case RM_LIGHT_VERTEX:
    case RM_LIGHT_VERTEX_ATTEN2D:
    case RM_LIGHT_VERTEX_ATTEN2D1D:
    case RM_LIGHT_VERTEX_ATTEN3D:
      // This path picks triangles on the CPU, so it needs the 32-bit index list; the 16-bit list
      // and the index buffers are not used.
      if (element3i) FixedFunctionLighting(firstvertex, numvertices, firsttriangle, numtriangles, element3i, color, a, d);
      break;
    default:
      Con_PrintFormat("R_Shadow_RenderLighting: unknown r_shadow_rendermode %i\n", r_shadow_pass.rendermode);
      break;
  }
  if (negated) glBlendEquationEXT(GL_FUNC_ADD);
}

// Fills rsurface.pass_colors with the light at each vertex, then draws the triangles that are
// bright enough, in as many as four additive passes. The colour array must have room for four
// floats per vertex up to firstvertex + numverts.
void R_Shadow_ComputeVertexLighting(int firstvertex, int numverts, int numtriangles, const int* element3i,
                                    const float diffusecolor[3], const float ambientcolor[3]) {
  float* colors = rsurface.pass_colors;
  const float* positions = rsurface.positions.array;
  const float* normals = rsurface.normals.array;
  if (!colors || !positions) return;
  const Matrix4& m = rsurface.light_matrix;
  float linearscale = r_shadow_lightattenuationlinearscale.value;
  float dividebias = r_shadow_lightattenuationdividebias.value;
  bool usediffuse = LengthSquared(diffusecolor) > 0;
  int mode = r_shadow_pass.rendermode;
  for (int v = firstvertex; v < firstvertex + numverts; v++) {
    const float* pos = positions + 3 * v;
    float* out = colors + 4 * v;
    float p[3];
    Matrix4_TransformPoint(&m, pos, p);
    float lit[3] = {ambientcolor[0], ambientcolor[1], ambientcolor[2]};
    if (usediffuse && normals) {
      float n[3];
      Matrix4_TransformVector(&m, normals + 3 * v, n);
      float dot = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
      // p points from the light to the vertex, so a negative product means the normal faces the
      // light. It also means that neither vector is zero, which keeps the division below valid.
      if (dot < 0) {
        float h = -dot / std::sqrt(LengthSquared(p) * LengthSquared(n));
        for (int c = 0; c < 3; c++) lit[c] += h * diffusecolor[c];
      }
    }
    float f = 1;
    if (mode == RM_LIGHT_VERTEX) {
      // No attenuation texture is bound in this mode, so the whole falloff is worked out here. At
      // r = 0.5, with a linear scale of 2 and a divide bias of 1, it is 0.5 * 2 / 1.25 = 0.8. The
      // test r >= 1 comes first and keeps the table index within 0 to 255.
      float r = std::sqrt(LengthSquared(p));
      if (r >= 1 || r_shadow_attentable[static_cast<int>(r * 256)] == 0)
        f = 0;
      else
        f = (1 - r) * linearscale / (r * r + dividebias);
    } else if (mode == RM_LIGHT_VERTEX_ATTEN2D) {
      // The texture covers only x and y in this mode, so the z falloff comes from the table.
      float z = std::fabs(p[2]);
      f = z >= 1 ? 0 : r_shadow_attentable[static_cast<int>(z * 256)];
    }
    if (r_view.fog.enabled) f *= R_FogAmountAtPoint(pos);
    out[0] = lit[0] * f;
    out[1] = lit[1] * f;
    out[2] = lit[2] * f;
    out[3] = 1;
  }
  R_Mesh_SetColorArray(colors, 0, 0);

  // Fixed-function colours are clamped to 1 when drawn, so brighter light is split over passes. A
  // value of 2.5 draws 1, drops to 1.5, draws 1, drops to 0.5 and draws that, 2.5 in all. Four
  // passes limit the total to 4.
  for (int pass = 0; pass < 4; pass++) {
    int buffered = 0, drawn = 0;
    int lo = 0, hi = -1;
    auto flush = [&]() {
      if (!buffered) return;
      R_Mesh_Draw(lo, hi - lo + 1, 0, buffered, light_batch_elements, nullptr, 0, 0);
      drawn += buffered;
      buffered = 0;
      // Leaves hi below lo, which marks the vertex range as empty; the next triangle's first index
      // then restarts both ends.
      hi = -1;
    };
    for (int t = 0; t < numtriangles; t++) {
      const int* e = element3i + 3 * t;
      float sum = 0;
      for (int j = 0; j < 3; j++) sum += LengthSquared(colors + 4 * e[j]);
      // Skips triangles that are almost black at all three corners: grey 0.03 at each sums to
      // 0.0081 and is dropped, grey 0.05 sums to 0.0225 and is drawn.
      if (sum < 0.01f) continue;
      if (buffered == LIGHT_BATCH_TRIANGLES) flush();
      for (int j = 0; j < 3; j++) {
        light_batch_elements[3 * buffered + j] = e[j];
        if (hi < lo) {
          lo = hi = e[j];
        } else {
          if (e[j] < lo) lo = e[j];
          if (e[j] > hi) hi = e[j];
        }
      }
      buffered++;
    }
    flush();
    if (!drawn) break;
    bool over = false;
    for (int v = firstvertex; v < firstvertex + numverts; v++) {
      float* c = colors + 4 * v;
      if (c[0] > 1 || c[1] > 1 || c[2] > 1) {
        over = true;
        // Takes off what this pass has drawn and leaves the rest for the next. Vertices that were
        // at 1 or below are finished and go to zero.
        for (int k = 0; k < 3; k++) c[k] = c[k] - 1 > 0 ? c[k] - 1 : 0;
      } else {
        c[0] = c[1] = c[2] = 0;
      }
    }
    // No vertex was above 1, so this pass has already drawn all the light there was.
    if (!over) break;
  }
}
