// Shadow-map textures and framebuffers, the set-up of one cube side for
// drawing, the world's casters drawn into it, and the deferred light's
// shader set-up that samples the result. Textures appear on the first side
// drawn in a mode and stay until R_Shadow_FreeShadowMaps.
#include "render/r_shadowmap.h"
#include "core/console.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_shader_surface.h"
#include "render/r_shadow_volume.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"

// Renders the depth seen from a light into shadow-map textures and hands them on for sampling. For
// each side the code derives projection and depth parameters from the light; the first side of a
// run in one mode also creates missing textures and enters that mode. The world's casters follow,
// either from the light's compiled meshes or through the model's own routine. Textures and
// parameters are copied to r_surface_shadow, where the deferred-light set-up reads them, so the
// sides have to be drawn before it runs. Side set-up takes its light from rsurface.light, which
// must be set first.
ShadowMapResources r_shadow_maps;

namespace {

constexpr unsigned int kDepthAttachment = 0x8D00;
constexpr unsigned int kFramebufferComplete = 0x8CD5;
constexpr unsigned int kNone = 0;

// The view of the side being drawn; the main view's record stays intact so
// that the light pass can return to it.
Viewport side_view;

// The indirection cube: red and green name the face's axis, blue and alpha
// the atlas column and row of the side.
constexpr unsigned char kVsdctTexels[6 * 4] = {
    255, 0, 51, 51, 255, 0, 153, 51, 0, 255, 51, 153, 0, 255, 153, 153, 0, 0, 51, 255, 0, 0, 153, 255,
};

// A null texture falls back to the white one, and to name 0 if that is missing too. A dirty
// texture goes through its update first, which supplies the name to use.
unsigned int TextureName(RenderTexture* texture) {
  if (!texture) texture = r_texture_white;
  if (!texture) return 0;
  return texture->dirty ? R_UpdateDynamicTexture(texture) : texture->texnum;
}

// Clamps the level of detail so that it can index the cube texture and framebuffer arrays
// directly.
int CubeLevel() {
  const int lod = r_shadow_shadowmap.lod;
  return lod < 0 ? 0 : (lod >= SHADOWMAP_CUBE_LEVELS ? SHADOWMAP_CUBE_LEVELS - 1 : lod);
}

// A new framebuffer with the texture attached as its depth.
unsigned int AttachDepth(RenderTexture* texture, unsigned int target) {
  unsigned int fbo = 0;
  glGenFramebuffersEXT(1, &fbo);
  // The new framebuffer stays bound on return; the draw-buffer calls and the completeness check in
  // R_Shadow_MakeShadowMap act on it.
  glBindFramebufferEXT(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER, kDepthAttachment, target, TextureName(texture), 0);
  return fbo;
}

void DeleteFramebuffer(unsigned int* fbo) {
  if (!*fbo) return;
  glDeleteFramebuffersEXT(1, fbo);
  *fbo = 0;
}

void FreeTexture(RenderTexture** texture) {
  if (!*texture) return;
  R_FreeTexture(*texture);
  *texture = nullptr;
}

// What the surface and deferred-light set-ups bind for the current light.
void PublishTextures() {
  // These are copies, so they have to be refreshed after each change to r_shadow_maps; otherwise
  // the shader set-ups would go on binding textures that have been freed or replaced.
  SurfaceShaderShadow& s = r_surface_shadow;
  s.map_2d = r_shadow_maps.atlas_2d;
  s.map_rect = r_shadow_maps.atlas_rect;
  for (int i = 0; i < SHADOWMAP_CUBE_LEVELS; i++) s.map_cube[i] = r_shadow_maps.cube[i];
  s.cube_lod = CubeLevel();
  s.cubeprojection = r_shadow_maps.vsdct;
  // The indirection cube serves to find a side's cell in an atlas; a real cube map is sampled by
  // direction and needs none.
  s.use_cubeprojection = r_shadow_shadowmap.vsdct && r_shadow_shadowmap.shadowmode != SHADOWS_MAPCUBE;
  s.use_sampler = r_shadow_shadowmap.sampler != 0;
  s.pcf = r_shadow_shadowmap.pcf;
}

// Entered once per run of sides of one mode.
void EnterMode(unsigned int fbo) {
  R_Shadow_ResetRenderState();
  if (fbo) {
    glBindFramebufferEXT(GL_FRAMEBUFFER, fbo);
    R_UseShaderGeneric(nullptr, nullptr, GL_MODULATE, 1);
  } else {
    R_UseShaderShowDepth();
    glClearColor(1, 1, 1, 1);
  }
  GL_SetPolygonOffset(r_shadow_shadowmapping_polygonfactor.value, r_shadow_shadowmapping_polygonoffset.value);
  // Depth writes have to be on before the clears that follow, since GL's depth clear obeys the
  // depth mask.
  GL_SetDepthMask(true);
  GL_SetDepthTest(true);
  glClearDepth(1);
}

// The atlas cells of every side in the mask, as one scissor rectangle.
void ClearAtlasSides(int clearmask, int size) {
  // Even sides lie in the left column, odd ones in the right, and each row holds a pair. The
  // rectangle spans the whole range, so cells in between are cleared as well: mask 0x09 (sides 0
  // and 3) at size 512 clears 1024 x 1024, which includes sides 1 and 2.
  const int x0 = (clearmask & 0x15) ? 0 : size;
  const int x1 = (clearmask & 0x2A) ? 2 * size : size;
  const int y0 = (clearmask & 0x03) ? 0 : ((clearmask & 0x0C) ? size : 2 * size);
  const int y1 = (clearmask & 0x30) ? 3 * size : ((clearmask & 0x0C) ? 2 * size : size);
  GL_SetScissor(x0, y0, x1 - x0, y1 - y0);
  GL_ClearBuffers(GL_DEPTH_BUFFER_BIT);
}

}  // namespace

// Does nothing when the texture for the current mode already exists, so the size counts only on
// the first call. After creating one it leaves the new framebuffer bound.
void R_Shadow_MakeShadowMap(int side, int size) {
  const int depthbits = r_shadow_shadowmap.depthbits;
  const bool compare = r_shadow_shadowmap.sampler != 0;
  TexturePool* pool = r_shadow_texturepool;
  switch (r_shadow_shadowmap.shadowmode) {
    case SHADOWS_MAPRECT:
      if (r_shadow_maps.atlas_rect) return;
      r_shadow_maps.atlas_rect = R_CreateShadowMapRect(pool, "shadowmap", 2 * size, 3 * size, depthbits, compare);
      // A texture that failed gets no framebuffer: its sides draw into the
      // current target instead.
      if (!r_shadow_maps.atlas_rect) return;
      r_shadow_maps.fbo_rect = AttachDepth(r_shadow_maps.atlas_rect, GL_TEXTURE_RECTANGLE);
      break;
    case SHADOWS_MAPCUBE: {
      const int level = CubeLevel();
      if (r_shadow_maps.cube[level]) return;
      r_shadow_maps.cube[level] = R_CreateShadowMapCube(pool, "shadowmapcube", size, depthbits, compare);
      if (!r_shadow_maps.cube[level]) return;
      // One framebuffer serves all six faces of a level. The face attached here is just the first;
      // R_Shadow_BeginShadowMapSide attaches the right one for each side.
      r_shadow_maps.fbo_cube[level] = AttachDepth(r_shadow_maps.cube[level], GL_TEXTURE_CUBE_MAP_POSITIVE_X + side);
      break;
    }
    case SHADOWS_MAP2D: {
      if (r_shadow_maps.atlas_2d) return;
      // Three rows hold the six sides. Without support for other sizes, a fourth row keeps the
      // height a power of two when size is one: 512 gives 2048 instead of 1536.
      const int height = (gl_caps.texture_npot ? 3 : 4) * size;
      r_shadow_maps.atlas_2d = R_CreateShadowMap2D(pool, "shadowmap", 2 * size, height, depthbits, compare);
      if (!r_shadow_maps.atlas_2d) return;
      r_shadow_maps.fbo_2d = AttachDepth(r_shadow_maps.atlas_2d, GL_TEXTURE_2D);
      break;
    }
    default:
      return;
  }
  // The framebuffer has depth but no colour attachment, so colour drawing and reading must be off
  // before the check, or GL can report it incomplete.
  glDrawBuffer(kNone);
  glReadBuffer(kNone);
  const unsigned int status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER);
  // A failure turns off both features that use shadow maps, which also keeps the message from
  // repeating while they stay off.
  if (status != kFramebufferComplete && (r_shadow_shadowmapping.integer || r_shadow_deferred.integer)) {
    Con_PrintFormat("R_Shadow_MakeShadowMap: glCheckFramebufferStatusEXT returned %i\n", static_cast<int>(status));
    Cvar_SetQuickFloat(&r_shadow_shadowmapping, 0);
    Cvar_SetQuickFloat(&r_shadow_deferred, 0);
  }
}

void R_Shadow_FreeShadowMaps() {
  ShadowMapResources& r = r_shadow_maps;
  CHECKGLERROR;
  // Framebuffers go before the textures attached to them. Publishing at the end replaces the
  // copies in r_surface_shadow with nulls.
  DeleteFramebuffer(&r.fbo_rect);
  DeleteFramebuffer(&r.fbo_2d);
  for (unsigned int& fbo : r.fbo_cube) DeleteFramebuffer(&fbo);
  CHECKGLERROR;
  FreeTexture(&r.atlas_rect);
  FreeTexture(&r.atlas_2d);
  for (RenderTexture*& cube : r.cube) FreeTexture(&cube);
  FreeTexture(&r.vsdct);
  PublishTextures();
}

// Forgets the names and pointers without deleting anything; use R_Shadow_FreeShadowMaps while the
// GL objects are still to be released.
void R_Shadow_ClearShadowMaps() {
  r_shadow_maps = ShadowMapResources{};
  PublishTextures();
}

// Raises the flag for the current mode and lowers none, so flags left from another mode have to be
// reset elsewhere.
void R_Shadow_MarkShadowMapInUse() {
  const int mode = r_shadow_shadowmap.shadowmode;
  if (mode == SHADOWS_MAP2D)
    r_surface_shadow.use_2d = true;
  else if (mode == SHADOWS_MAPRECT)
    r_surface_shadow.use_rect = true;
  else if (mode == SHADOWS_MAPCUBE)
    r_surface_shadow.use_cube = true;
}

// Call this before drawing each side: it sets the view, scissor, culling and framebuffer, and
// records the side that R_Shadow_DrawWorldShadowMap reads. Sides of an atlas have to come in
// ascending order because of the shared clear below.
void R_Shadow_BeginShadowMapSide(int side, int clearmask, int size) {
  r_shadow_shadowmapside = side;
  const RenderLight* light = rsurface.light;
  if (!light || size < 1) return;
  const int border = r_shadow_shadowmap.border;
  // Light space ends at 1, so the near plane is a fraction of the radius: near clip 2 and radius
  // 200 give 0.01. It has to stay below 1, since 1 - n is a divisor.
  const float n = r_shadow_shadowmapping_nearclip.value / light->radius;
  float* p = r_surface_shadow.parameters;
  float* scale = r_surface_shadow.texturescale;
  // Leaving out the bias, p[3] + p[1] / z is the stored depth at distance z: with n = 0.01 the
  // terms are 1.0101 and -0.0101, giving 0 at z = n and 1 at z = 1. The bias grows as the map
  // shrinks, so size 512 gets twice that of 1024.
  p[1] = -n / (1 - n) - 0.5f * (r_shadow_shadowmapping_bias.value * n * 1024 / static_cast<float>(size));
  p[3] = 0.5f + 0.5f * (1 + n) / (1 - n);

  const int mode = r_shadow_shadowmap.shadowmode;
  if (mode == SHADOWS_MAP2D || mode == SHADOWS_MAPRECT) {
    const bool is2d = mode == SHADOWS_MAP2D;
    const int wanted = is2d ? RM_SHADOWMAP_2D : RM_SHADOWMAP_RECT;
    // Half the width left inside the border: size 512 with border 4 gives 254.
    p[0] = 0.5f * static_cast<float>(size - border);
    p[2] = static_cast<float>(size) * (r_shadow_shadowmap.vsdct ? 2.5f : 1.0f);
    R_View_MakeRectSide(&side_view, &light->matrix, side, size, border, n, 1, nullptr);
    // Entering the mode happens once per run, while the parameters above are set each time because
    // they depend on the light and its size.
    if (r_shadow_pass.rendermode != wanted) {
      if (r_shadow_shadowmap.vsdct && !r_shadow_maps.vsdct)
        r_shadow_maps.vsdct = R_CreateTextureCube(r_shadow_texturepool, "shadowmapvsdct", 1, kVsdctTexels, TEXFMT_RGBA,
                                                  TEXFLAG_ALPHA | TEXFLAG_CLAMP | TEXFLAG_NEAREST, nullptr);
      RenderTexture*& atlas = is2d ? r_shadow_maps.atlas_2d : r_shadow_maps.atlas_rect;
      // The atlas is made at the largest size, as it is kept and shared by later lights whose
      // sides may be bigger than this one's.
      if (!atlas) R_Shadow_MakeShadowMap(side, r_shadow_shadowmap.maxsize);
      const unsigned int fbo = atlas ? (is2d ? r_shadow_maps.fbo_2d : r_shadow_maps.fbo_rect) : 0;
      if (is2d && atlas) {
        // 2D textures are sampled with coordinates from 0 to 1, so texel positions are divided by
        // the texture size; rectangle textures take texels directly and keep a scale of 1.
        scale[0] = 1.0f / static_cast<float>(atlas->tilewidth);
        scale[1] = 1.0f / static_cast<float>(atlas->tileheight);
      } else {
        scale[0] = scale[1] = 1;
      }
      r_shadow_pass.rendermode = wanted;
      PublishTextures();
      EnterMode(fbo);
    }
  } else if (mode == SHADOWS_MAPCUBE) {
    p[0] = 1;
    p[2] = 1;
    R_View_MakeCubeSide(&side_view, &light->matrix, side, size, n, 1, nullptr);
    if (r_shadow_pass.rendermode != RM_SHADOWMAP_CUBE) {
      const int level = CubeLevel();
      if (!r_shadow_maps.cube[level]) R_Shadow_MakeShadowMap(side, size);
      const unsigned int fbo = r_shadow_maps.cube[level] ? r_shadow_maps.fbo_cube[level] : 0;
      scale[0] = scale[1] = 0;
      r_shadow_pass.rendermode = RM_SHADOWMAP_CUBE;
      PublishTextures();
      EnterMode(fbo);
    }
  } else {
    return;
  }

  R_View_Apply(&side_view);
  const Viewport& v = side_view;
  if (r_shadow_pass.rendermode == RM_SHADOWMAP_CUBE) {
    const int level = CubeLevel();
    // The face must be switched before the clear, or the side drawn before would be wiped.
    if (r_shadow_maps.fbo_cube[level])
      glFramebufferTexture2DEXT(GL_FRAMEBUFFER, kDepthAttachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + side,
                                TextureName(r_shadow_maps.cube[level]), 0);
    // GL clears only inside the scissor, so it is set to this side's viewport first.
    GL_SetScissor(v.x, v.y, v.width, v.height);
    if (clearmask) GL_ClearBuffers(GL_DEPTH_BUFFER_BIT);
    return;
  }
  // Sides 1, 3 and 4 are mirrored in the atlas: their faces swap.
  const int front = r_shadow_pass.cull_front, back = r_shadow_pass.cull_back;
  // The test is true for sides 1 (1 != 0), 3 (1 != 0) and 4 (0 != 1). The faces come from the
  // values saved at pass set-up, not from the view, which may still hold the swap of an earlier
  // side.
  if ((side & 1) != (side >> 2)) {
    r_view.view.cullface_front = static_cast<unsigned int>(back);
    r_view.view.cullface_back = static_cast<unsigned int>(front);
    GL_SetCullFace(front);
  } else {
    r_view.view.cullface_front = static_cast<unsigned int>(front);
    r_view.view.cullface_back = static_cast<unsigned int>(back);
    GL_SetCullFace(back);
  }
  // True when this side is the lowest in the mask, so all cells are cleared once, ahead of the
  // first side. For mask 0x2C, side 2 gives 4 == 4 and clears; side 3 gives 12 != 8 and doesn't.
  if ((clearmask & ((2 << side) - 1)) == (1 << side)) ClearAtlasSides(clearmask, size);
  // The clear may have widened the scissor, so it is narrowed again to keep this side's casters
  // within their own cell.
  GL_SetScissor(v.x, v.y, v.width, v.height);
}

void R_Shadow_DrawWorldShadowMap(int numsurfaces, const int* surfacelist, const unsigned char* trispvs,
                                 const unsigned char* sidemasks) {
  (void)trispvs;
  const RenderLight* light = rsurface.light;
  RSurf_UseWorldEntity();
  const int side = r_shadow_shadowmapside;
  // Compiled meshes are used only while both compile settings are on; otherwise the model selects
  // its casters now from the surface list and side masks.
  if (light && light->compiled && r_shadow_realtime_world_compile.integer &&
      r_shadow_realtime_world_compileshadow.integer) {
    GL_SetCullFace(0);
    for (const ShadowMesh* mesh = light->static_meshchain_shadow_shadowmap; mesh; mesh = mesh->next) {
      const int total = mesh->side_totals[side];
      if (!total) continue;
      r_view.stats.lights_shadowtriangles += total;
      R_Mesh_SetVertexArray(mesh->positions, mesh->vertex_buffer, static_cast<size_t>(mesh->vertex_buffer_offsets[0]));
      // A mesh keeps the triangles of one side in a single run, so one draw with that side's
      // offset and count is enough.
      R_Mesh_Draw(0, mesh->vertex_count, mesh->side_offsets[side], total, mesh->elements32, mesh->elements16,
                  mesh->element32_buffer, mesh->element16_buffer);
    }
  } else if (light) {
    RenderEntity* world = r_view.scene.world_entity;
    Model* model = world ? world->model : nullptr;
    if (model && model->RenderShadowMap)
      model->RenderShadowMap(side, world, light->origin, nullptr, light->radius, numsurfaces, surfacelist, sidemasks,
                             light->cached_cullmins, light->cached_cullmaxs);
  }
  rsurface.entity = nullptr;
}

// Copies the prepass state for the surface shaders, so call it again whenever the prepass textures
// or the flag change.
void R_Shadow_PublishPrepass() {
  SurfaceShaderShadow& s = r_surface_shadow;
  const DeferredPrepass& p = r_shadow_prepass;
  s.deferred_prepass = r_shadow_usingdeferredprepass;
  s.prepass_depth = p.depthtexture;
  s.prepass_normal = p.normaltexture;
  s.prepass_diffuse = p.diffusetexture;
  s.prepass_specular = p.speculartexture;
}

void R_UseShaderDeferredLight(const RenderLight* light) {
  if (!light) return;
  uint32_t permutation = 0;
  // A white cube filter would leave the light's colour unchanged, so the cheaper permutation
  // without it is chosen.
  if (light->currentcubemap && light->currentcubemap != r_texture_whitecube)
    permutation |= SHADERPERMUTATION_CUBEFILTER;
  if (light->diffusescale > 0) permutation |= SHADERPERMUTATION_DIFFUSE;
  if (light->specularscale > 0) {
    // Specular brings the diffuse bit with it, even at a diffuse scale of 0; the diffuse colour
    // sent below is then simply black.
    permutation |= SHADERPERMUTATION_SPECULAR | SHADERPERMUTATION_DIFFUSE;
    if (r_shadow_glossexact.integer) permutation |= SHADERPERMUTATION_EXACTSPECULARMATH;
  }
  permutation |= R_Surface_LightShadowBits();

  float origin[3];
  Matrix4_TransformPoint(&gl_viewmatrix, light->origin, origin);
  Matrix4 viewtolight, lighttoview;
  // The light's matrix is taken into view space first, so that its inverse leads from view space
  // straight to light space.
  Matrix4_Concat(&lighttoview, &gl_viewmatrix, &light->matrix);
  Matrix4_Invert_Simple(&viewtolight, &lighttoview);
  if (R_RenderPath != RENDERPATH_SHADER) return;

  R_UseShaderPermutation(SHADERMODE_DEFERREDLIGHTSOURCE, permutation);
  const ShaderPermutation* p = r_shader_current;
  if (!p) return;
  GL_Uniform3f(p->loc_LightPosition, origin[0], origin[1], origin[2]);
  if (p->loc_ViewToLight >= 0) {
    float m[16];
    Matrix4_ToArrayFloatTransposed(&viewtolight, m);
    GL_UniformMatrix4f(p->loc_ViewToLight, m);
  }
  // Colours are divided by this range, so range 2 turns a diffuse scale of 1 into 0.5. A setting
  // of 0 counts as 1 to avoid dividing by zero.
  const float range = r_shadow_deferred_8bitrange.value != 0 ? r_shadow_deferred_8bitrange.value : 1;
  const float* c = light->currentcolor;
  const float scales[3] = {light->ambientscale / range, light->diffusescale / range, light->specularscale / range};
  GL_Uniform3f(p->loc_DeferredColor_Ambient, c[0] * scales[0], c[1] * scales[0], c[2] * scales[0]);
  GL_Uniform3f(p->loc_DeferredColor_Diffuse, c[0] * scales[1], c[1] * scales[1], c[2] * scales[1]);
  GL_Uniform3f(p->loc_DeferredColor_Specular, c[0] * scales[2], c[1] * scales[2], c[2] * scales[2]);
  const float *ts = r_surface_shadow.texturescale, *sp = r_surface_shadow.parameters;
  GL_Uniform2f(p->loc_ShadowMap_TextureScale, ts[0], ts[1]);
  GL_Uniform4f(p->loc_ShadowMap_Parameters, sp[0], sp[1], sp[2], sp[3]);
  const float power = r_shadow_gloss.integer == 2 ? r_shadow_gloss2exponent.value : r_shadow_glossexponent.value;
  // Exact specular math uses a quarter of the exponent: 32 becomes 8.
  GL_Uniform1f(p->loc_SpecularPower, power * (r_shadow_glossexact.integer ? 0.25f : 1.0f));
  GL_Uniform2f(p->loc_ScreenToDepth, gl_viewport.screentodepth[0], gl_viewport.screentodepth[1]);
  if (vid_pixel_width > 0 && vid_pixel_height > 0)
    GL_Uniform2f(p->loc_PixelToScreenTexCoord, 1.0f / static_cast<float>(vid_pixel_width),
                 1.0f / static_cast<float>(vid_pixel_height));

  const SurfaceShaderShadow& sh = r_surface_shadow;
  // A sampler the permutation lacks has a negative location, and its texture unit is then left
  // alone.
  auto bind = [](int location, unsigned int unit, RenderTexture* texture) {
    if (location >= 0) R_Mesh_BindTexture(unit, texture);
  };
  bind(p->loc_Texture_Attenuation, 9, sh.attenuation_gradient);
  bind(p->loc_Texture_ScreenDepth, 13, r_shadow_prepass.depthtexture);
  bind(p->loc_Texture_ScreenNormalMap, 14, r_shadow_prepass.normaltexture);
  bind(p->loc_Texture_Cube, 10, light->currentcubemap);
  // The rectangle, cube and 2D maps share unit 11, so the permutation should use just one of them;
  // with several, the last bind would win.
  bind(p->loc_Texture_ShadowMapRect, 11, sh.map_rect);
  if (sh.use_cube) bind(p->loc_Texture_ShadowMapCube, 11, sh.map_cube[CubeLevel()]);
  bind(p->loc_Texture_ShadowMap2D, 11, sh.map_2d);
  bind(p->loc_Texture_CubeProjection, 12, sh.cubeprojection);
  CHECKGLERROR;
}
