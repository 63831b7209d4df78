// The surface set-up: picks the fewest shader features a surface, its light
// and the view need, sets the draw's arrays and blending on every path and,
// on render path 2, feeds the chosen variant's uniforms and textures.
#include "render/r_shader_surface.h"
#include "client/client.h"  // RENDER_NOSELFSHADOW
#include "render/gl_backend.h"
#include "render/r_shader.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"

// Turns the state in the four r_surface_ globals into a ready draw. R_UseShaderSurface has
// R_SurfaceShader_Choose reduce that state to a mode and feature bits, then sets arrays, alpha
// test and blending from them on every path. Only the shader path goes on to select the variant
// and send its uniforms and textures. The globals must be filled before the call, and the uniform
// and texture steps rely on r_shader_current, so they come after the variant is selected.
enum : uint32_t {
  PERM_SPECULAR_DIFFUSE = SHADERPERMUTATION_SPECULAR | SHADERPERMUTATION_DIFFUSE,
};

static uint32_t R_Surface_OffsetMappingBits() {
  // The cvar is a master switch: at 0 even a texture that asks for relief mapping gets none.
  if (!r_glsl_offsetmapping.integer) return 0;
  switch (r_surface_texture.offsetmapping) {
    case 2:
      return SHADERPERMUTATION_OFFSETMAPPING;
    case 3:
      return SHADERPERMUTATION_OFFSETMAPPING | SHADERPERMUTATION_OFFSETMAPPING_RELIEFMAPPING;
    case 1:
      // Value 1 leaves the choice between plain and relief to the second cvar, where 2 and 3 fix
      // it per texture.
      return SHADERPERMUTATION_OFFSETMAPPING |
             (r_glsl_offsetmapping_reliefmapping.integer ? uint32_t{SHADERPERMUTATION_OFFSETMAPPING_RELIEFMAPPING} : 0u);
    default:
      return 0;
  }
}

// Yields at most one fog bit. A height texture takes precedence, and the side of the fog plane the
// view is on matters only without one.
static uint32_t R_Surface_FogBits() {
  if (!r_view.fog.enabled) return 0;
  if (r_surface_water.fogheight) return SHADERPERMUTATION_FOGHEIGHTTEXTURE;
  return r_view.fog.plane_view_above ? uint32_t{SHADERPERMUTATION_FOGOUTSIDE} : uint32_t{SHADERPERMUTATION_FOGINSIDE};
}

static uint32_t R_Surface_PcfBits() {
  // Values above 2 are treated as 2; 0 and below add no filter bit.
  if (r_surface_shadow.pcf >= 2) return SHADERPERMUTATION_SHADOWMAPPCF2;
  return r_surface_shadow.pcf == 1 ? uint32_t{SHADERPERMUTATION_SHADOWMAPPCF} : 0u;
}

// Rectangle and 2D maps are tested separately, but a cube map rules out the cube projection bit.
// For example use_2d, use_sampler and pcf 1 give SHADOWMAP2D, SHADOWSAMPLER and SHADOWMAPPCF.
uint32_t R_Surface_LightShadowBits() {
  const SurfaceShaderShadow& s = r_surface_shadow;
  uint32_t bits = 0;
  if (s.use_rect) bits |= SHADERPERMUTATION_SHADOWMAPRECT;
  if (s.use_2d) bits |= SHADERPERMUTATION_SHADOWMAP2D;
  if (s.use_cube)
    bits |= SHADERPERMUTATION_SHADOWMAPCUBE;
  else if (s.use_cubeprojection)
    bits |= SHADERPERMUTATION_SHADOWMAPVSDCT;
  // Sampler and filter bits need a map to act on. Without this test, unlit-by-shadow draws would
  // ask for variants that differ in nothing useful.
  if (s.use_rect || s.use_2d || s.use_cube) {
    if (s.use_sampler) bits |= SHADERPERMUTATION_SHADOWSAMPLER;
    bits |= R_Surface_PcfBits();
  }
  return bits;
}

// Both the feature bits and the texture binding ask this function, so a variant with ortho shadows
// also gets its map. An entity flagged RENDER_NOSELFSHADOW gets neither.
static bool R_Surface_OrthoShadows() {
  return r_surface_shadow.use_ortho && !(r_surface_state.entity_flags & RENDER_NOSELFSHADOW);
}

// Differs from the light pass version in having no cube kinds, and in adding the filter bits
// without looking at the map kind.
static uint32_t R_Surface_OrthoShadowBits() {
  if (!R_Surface_OrthoShadows()) return 0;
  const SurfaceShaderShadow& s = r_surface_shadow;
  uint32_t bits = SHADERPERMUTATION_SHADOWMAPORTHO | R_Surface_PcfBits();
  if (s.use_rect) bits |= SHADERPERMUTATION_SHADOWMAPRECT;
  if (s.use_2d) bits |= SHADERPERMUTATION_SHADOWMAP2D;
  if (s.use_sampler) bits |= SHADERPERMUTATION_SHADOWSAMPLER;
  return bits;
}

static uint32_t R_Surface_SpecularBits(float specularscale) {
  // A specular scale of 0 or less saves the whole feature. Above 0, diffuse comes along with it,
  // even when the diffuse scale is 0.
  if (specularscale <= 0) return 0;
  return PERM_SPECULAR_DIFFUSE | (r_shadow_glossexact.integer ? uint32_t{SHADERPERMUTATION_EXACTSPECULARMATH} : 0u);
}

// Makes no GL calls and writes both outputs for every pass value. The mode matters on all render
// paths, since R_Surface_SetArrays picks the vertex colours and light map coordinates by it.
void R_SurfaceShader_Choose(int pass, float diffusescale, float specularscale, int* mode, uint32_t* permutation) {
  const SurfaceShaderTexture& t = r_surface_texture;
  const uint32_t flags = t.materialflags;
  const uint32_t blend = (flags & MF_VERTEXTEXTUREBLEND) ? uint32_t{SHADERPERMUTATION_VERTEXTEXTUREBLEND} : 0u;
  const uint32_t colormapping = t.colormapping ? uint32_t{SHADERPERMUTATION_COLORMAPPING} : 0u;
  const uint32_t reflectcube = t.reflectmask ? uint32_t{SHADERPERMUTATION_REFLECTCUBE} : 0u;
  uint32_t p = 0;
  int m = SHADERMODE_GENERIC;
  if (pass == SURFACEPASS_BACKGROUND) {
    // The water flag is tested first, so a surface with both flags gets the water mode. Neither
    // mode takes permutation bits.
    if (flags & MF_WATERSHADER)
      m = SHADERMODE_WATER;
    else if (flags & MF_REFRACTION)
      m = SHADERMODE_REFRACTION;
    else
      p = SHADERPERMUTATION_DIFFUSE;
  } else if (pass == SURFACEPASS_DEFERREDGEOMETRY) {
    m = SHADERMODE_DEFERREDGEOMETRY;
    // This pass asks for no fog, shadow or light bits, only for what changes the surface itself.
    p = R_Surface_OffsetMappingBits() | blend;
    if (flags & MF_ALPHATEST) p |= SHADERPERMUTATION_ALPHAKILL;
  } else if (pass == SURFACEPASS_LIGHTSOURCE) {
    m = SHADERMODE_LIGHTSOURCE;
    p = R_Surface_OffsetMappingBits() | blend;
    // r_texture_whitecube counts as no filter, which keeps such lights on the cheaper variant.
    if (r_surface_state.light_cubemap && r_surface_state.light_cubemap != r_texture_whitecube)
      p |= SHADERPERMUTATION_CUBEFILTER;
    if (diffusescale > 0) p |= SHADERPERMUTATION_DIFFUSE;
    p |= R_Surface_SpecularBits(specularscale) | R_Surface_FogBits() | colormapping | R_Surface_LightShadowBits() |
         reflectcube;
  } else {
    // Flat colour's features are common to every base-pass mode.
    p = R_Surface_OffsetMappingBits() | blend | R_Surface_FogBits() | colormapping | R_Surface_OrthoShadowBits() |
        reflectcube;
    // Glow needs a texture, a positive intensity and gl_lightmaps off.
    if (t.glow && r_hdr_glowintensity.value > 0 && !gl_lightmaps.integer) p |= SHADERPERMUTATION_GLOW;
    if (flags & MF_REFLECTION) p |= SHADERPERMUTATION_REFLECTION;
    // Blended surfaces never take the deferred light map, even when the prepass ran.
    const uint32_t deferred = r_surface_shadow.deferred_prepass && !(flags & MF_BLENDED)
                                  ? uint32_t{SHADERPERMUTATION_DEFERREDLIGHTMAP}
                                  : 0u;
    // The order settles conflicts: fullbright wins over directional model light, and that over
    // plain model light. Fullbright also skips the deferred bit, as it takes no light.
    if (flags & MF_FULLBRIGHT) {
      m = SHADERMODE_FLATCOLOR;
    } else if (flags & MF_MODELLIGHT_DIRECTIONAL) {
      m = SHADERMODE_LIGHTDIRECTION;
      p |= SHADERPERMUTATION_DIFFUSE | R_Surface_SpecularBits(specularscale) | deferred;
    } else if (flags & MF_MODELLIGHT) {
      m = SHADERMODE_LIGHTDIRECTION;
      p |= deferred;
    } else {
      p |= deferred;
      const bool lightmap = r_surface_state.use_lightmap_texture;
      const uint32_t directional = SHADERPERMUTATION_DIFFUSE | R_Surface_SpecularBits(specularscale);
      // Below 1, direction maps are off. At 1 they are used only where the surface has a light map
      // and the world has direction maps. Above 1, the remaining surfaces get a direction mode as
      // well. So a light-mapped surface in a world without them gets SHADERMODE_LIGHTMAP at 1 and
      // the tangent-space mode at 2.
      if (r_glsl_deluxemapping.integer < 1) {
        m = lightmap ? SHADERMODE_LIGHTMAP : SHADERMODE_VERTEXCOLOR;
      } else if (lightmap && r_surface_state.world_deluxemaps) {
        m = r_surface_state.world_deluxemaps_modelspace ? SHADERMODE_LIGHTDIRECTIONMAP_MODELSPACE
                                                        : SHADERMODE_LIGHTDIRECTIONMAP_TANGENTSPACE;
        p |= directional;
      } else if (r_glsl_deluxemapping.integer == 1) {
        m = lightmap ? SHADERMODE_LIGHTMAP : SHADERMODE_VERTEXCOLOR;
      } else {
        // A uniform upward light direction.
        m = SHADERMODE_LIGHTDIRECTIONMAP_TANGENTSPACE;
        p |= directional;
      }
    }
  }
  *mode = m;
  *permutation = p;
}

// Units 0 to 3: texture coordinates, S and T vectors and normals.
static void R_Surface_SetTangentArrays() {
  const SurfaceShaderSurface& s = r_surface_state;
  R_Mesh_SetTexCoordArray(0, 2, s.texcoord2f, 0, 0);
  R_Mesh_SetTexCoordArray(1, 3, s.svector3f, 0, 0);
  R_Mesh_SetTexCoordArray(2, 3, s.tvector3f, 0, 0);
  R_Mesh_SetTexCoordArray(3, 3, s.normal3f, 0, 0);
}

static void R_Surface_SetArrays(int pass, int mode, uint32_t permutation) {
  const SurfaceShaderSurface& s = r_surface_state;
  const uint32_t flags = r_surface_texture.materialflags;
  // The vertex colours act as blend weights here, so they are passed on only if the variant blends
  // two textures.
  const float* blendcolors = (permutation & SHADERPERMUTATION_VERTEXTEXTUREBLEND) ? s.lightcolor4f : nullptr;
  R_Surface_SetTangentArrays();
  if (pass == SURFACEPASS_BACKGROUND) {
    // Passing null turns off unit 4, which an earlier draw may have left on light map coordinates.
    R_Mesh_SetTexCoordArray(4, 2, nullptr, 0, 0);
    R_Mesh_SetColorArray(nullptr, 0, 0);
    GL_SetAlphaTest(false);
    GL_SetBlendFunc(GL_ONE, GL_ZERO);
    return;
  }
  if (pass == SURFACEPASS_DEFERREDGEOMETRY) {
    R_Mesh_SetTexCoordArray(4, 2, nullptr, 0, 0);
    R_Mesh_SetColorArray(blendcolors, 0, 0);
    GL_SetAlphaTest(false);
    GL_SetBlendFunc(GL_ONE, GL_ZERO);
    return;
  }
  GL_SetAlphaTest((flags & MF_ALPHATEST) != 0);
  if (pass == SURFACEPASS_LIGHTSOURCE) {
    R_Mesh_SetColorArray(blendcolors, 0, 0);
    // Adds light to what is already drawn, weighted by alpha: source 0.4 at alpha 0.5 over 0.3
    // gives 0.5.
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
    return;
  }
  // Only the base pass uses the material's own blend factors; the passes above have returned with
  // fixed ones.
  GL_SetBlendFunc(r_surface_texture.blendfunc1, r_surface_texture.blendfunc2);
  switch (mode) {
    case SHADERMODE_FLATCOLOR:
      R_Mesh_SetTexCoordArray(4, 2, nullptr, 0, 0);
      R_Mesh_SetColorArray(blendcolors, 0, 0);
      break;
    case SHADERMODE_LIGHTDIRECTION:
      R_Mesh_SetTexCoordArray(4, 2, nullptr, 0, 0);
      R_Mesh_SetColorArray(nullptr, 0, 0);
      break;
    case SHADERMODE_VERTEXCOLOR:
      R_Mesh_SetTexCoordArray(4, 2, nullptr, 0, 0);
      // This mode takes its lighting from the colours, so they are sent whether or not the variant
      // blends textures.
      R_Mesh_SetColorArray(s.lightcolor4f, 0, 0);
      break;
    default:  // lightmap and direction-map modes
      R_Mesh_SetTexCoordArray(4, 2, s.lightmapcoord2f, 0, 0);
      R_Mesh_SetColorArray(blendcolors, 0, 0);
      break;
  }
}

static void R_Surface_Matrix(int location, const Matrix4* matrix) {
  // Leaves before the conversion, so an unused matrix costs nothing.
  if (location < 0) return;
  float m[16];
  Matrix4_ToArrayFloatTransposed(matrix, m);  // GL's column order
  GL_UniformMatrix4f(location, m);
}

static void R_Surface_Scaled3(int location, float scale, const float v[3]) {
  GL_Uniform3f(location, scale * v[0], scale * v[1], scale * v[2]);
}

// Sends values without asking which ones the variant has, because the GL setters skip negative
// locations. The variant's program must be bound. lightcolor is read only in the light source
// mode.
static void R_Surface_Uniforms(const float lightcolor[3], float ambientscale, float diffusescale, float specularscale,
                               int mode, uint32_t permutation) {
  const ShaderPermutation* p = r_shader_current;
  const SurfaceShaderSurface& s = r_surface_state;
  const SurfaceShaderTexture& t = r_surface_texture;
  const float* cm = s.color_mod;
  const float intensity = r_view.lightmap_intensity, colorscale = r_view.view.colorscale;
  const float ambient = r_view.scene.ambient, range = r_shadow_deferred_8bitrange.value;
  R_Surface_Matrix(p->loc_ModelToReflectCube, &s.matrix);
  if (mode == SHADERMODE_LIGHTSOURCE) {
    R_Surface_Matrix(p->loc_ModelToLight, &s.light_matrix);
    GL_Uniform3f(p->loc_LightPosition, s.light_origin[0], s.light_origin[1], s.light_origin[2]);
    GL_Uniform3f(p->loc_LightColor, lightcolor[0], lightcolor[1], lightcolor[2]);
    // The entity's colour scales ambient and diffuse but not specular. With diffusescale 0.5 and a
    // colour of 1, 0.5, 0 the diffuse uniform is 0.5, 0.25, 0.
    R_Surface_Scaled3(p->loc_Color_Ambient, ambientscale, cm);
    R_Surface_Scaled3(p->loc_Color_Diffuse, diffusescale, cm);
    float specular = specularscale * colorscale;
    GL_Uniform3f(p->loc_Color_Specular, specular, specular, specular);
    // Additive light passes are darkened by fog, never tinted.
    GL_Uniform3f(p->loc_FogColor, 0, 0, 0);
  } else {
    if (mode == SHADERMODE_FLATCOLOR) {
      R_Surface_Scaled3(p->loc_Color_Ambient, 1, cm);
    } else if (mode == SHADERMODE_LIGHTDIRECTION) {
      // The scene's ambient is added after the intensity, so intensity does not scale it. For
      // example 0.5 * 2 + 0.1 = 1.1, and a colour of 0.5 makes that 0.55.
      GL_Uniform3f(p->loc_Color_Ambient, (s.light_ambient[0] * intensity + ambient) * cm[0],
                   (s.light_ambient[1] * intensity + ambient) * cm[1], (s.light_ambient[2] * intensity + ambient) * cm[2]);
      R_Surface_Scaled3(p->loc_Color_Diffuse, intensity, cm);
      GL_Uniform3f(p->loc_LightColor, s.light_diffuse[0], s.light_diffuse[1], s.light_diffuse[2]);
      GL_Uniform3f(p->loc_LightDir, s.light_direction[0], s.light_direction[1], s.light_direction[2]);
    } else if (mode >= SHADERMODE_VERTEXCOLOR && mode <= SHADERMODE_LIGHTDIRECTIONMAP_TANGENTSPACE) {
      R_Surface_Scaled3(p->loc_Color_Ambient, ambient, cm);
      const float* d = t.diffuse_lightmap_color;
      // Taken as the texture state gives it: neither the entity's colour nor the intensity is
      // applied at this point.
      GL_Uniform3f(p->loc_Color_Diffuse, d[0], d[1], d[2]);
    }
    // This range and the one above depend on the numeric order of the SHADERMODE_ values.
    // Reordering that enum would change which modes receive these colours.
    if (mode >= SHADERMODE_VERTEXCOLOR && mode <= SHADERMODE_LIGHTDIRECTION) {
      float specular = intensity * colorscale * specularscale;
      GL_Uniform3f(p->loc_Color_Specular, specular, specular, specular);
      // The light direction mode leaves diffusescale out. With range 2 and diffusescale 0.5 it
      // gets 2, and the other modes get 1.
      float mod = range * (mode == SHADERMODE_LIGHTDIRECTION ? 1 : diffusescale);
      R_Surface_Scaled3(p->loc_DeferredMod_Diffuse, mod, cm);
      float deferredspecular = specularscale * range;
      GL_Uniform3f(p->loc_DeferredMod_Specular, deferredspecular, deferredspecular, deferredspecular);
    }
    // An additive surface fades to black in fog, because adding the fog colour would brighten what
    // lies behind it a second time.
    if (t.materialflags & MF_ADD)
      GL_Uniform3f(p->loc_FogColor, 0, 0, 0);
    else
      GL_Uniform3f(p->loc_FogColor, r_view.fog.color[0], r_view.fog.color[1], r_view.fog.color[2]);
    float refract = r_water_refractdistort.value * t.refractfactor;
    float reflect = r_water_reflectdistort.value * t.reflectfactor;
    // Refraction goes in x and y, reflection in z and w. The scale and centre below keep the same
    // layout, with both halves equal.
    GL_Uniform4f(p->loc_DistortScaleRefractReflect, refract, refract, reflect, reflect);
    const float* sc = r_surface_water.screenscale;
    const float* ce = r_surface_water.screencenter;
    GL_Uniform4f(p->loc_ScreenScaleRefractReflect, sc[0], sc[1], sc[0], sc[1]);
    GL_Uniform4f(p->loc_ScreenCenterRefractReflect, ce[0], ce[1], ce[0], ce[1]);
    const float *rc = t.refractcolor4f, *lc = t.reflectcolor4f;
    GL_Uniform4f(p->loc_RefractColor, rc[0], rc[1], rc[2], rc[3]);
    GL_Uniform4f(p->loc_ReflectColor, lc[0], lc[1], lc[2], lc[3]);
    // The range is sent as a width and a start: a minimum of 0.2 and a maximum of 0.8 give factor
    // 0.6 and offset 0.2.
    GL_Uniform1f(p->loc_ReflectFactor, t.reflectmax - t.reflectmin);
    GL_Uniform1f(p->loc_ReflectOffset, t.reflectmin);
  }
  bool exact = (permutation & SHADERPERMUTATION_EXACTSPECULARMATH) != 0;
  // The exact formula gets a quarter of the exponent, so a power of 32 is sent as 8.
  GL_Uniform1f(p->loc_SpecularPower, t.specularpower * (exact ? 0.25f : 1.0f));
  R_Surface_Matrix(p->loc_TexMatrix, &t.texmatrix);
  R_Surface_Matrix(p->loc_BackgroundTexMatrix, &t.background_texmatrix);
  R_Surface_Matrix(p->loc_ShadowMapMatrix, &r_surface_shadow.ortho_matrix);
  const float *ts = r_surface_shadow.texturescale, *sp = r_surface_shadow.parameters;
  GL_Uniform2f(p->loc_ShadowMap_TextureScale, ts[0], ts[1]);
  GL_Uniform4f(p->loc_ShadowMap_Parameters, sp[0], sp[1], sp[2], sp[3]);
  GL_Uniform3f(p->loc_Color_Glow, s.glow_mod[0], s.glow_mod[1], s.glow_mod[2]);
  GL_Uniform1f(p->loc_Alpha, t.alpha);
  GL_Uniform3f(p->loc_EyePosition, s.view_origin_local[0], s.view_origin_local[1], s.view_origin_local[2]);
  static const float none[3] = {0, 0, 0};
  // A missing pants or shirt layer sends black, so a colour left in the entity state cannot tint
  // the surface.
  const float* pants = t.pants ? s.pants_color : none;
  const float* shirt = t.shirt ? s.shirt_color : none;
  GL_Uniform3f(p->loc_Color_Pants, pants[0], pants[1], pants[2]);
  GL_Uniform3f(p->loc_Color_Shirt, shirt[0], shirt[1], shirt[2]);
  GL_Uniform4f(p->loc_FogPlane, s.fog_plane[0], s.fog_plane[1], s.fog_plane[2], s.fog_plane[3]);
  GL_Uniform1f(p->loc_FogPlaneViewDist, s.fog_plane_view_dist);
  GL_Uniform1f(p->loc_FogRangeRecip, s.fog_range_recip);
  GL_Uniform1f(p->loc_FogHeightFade, s.fog_height_fade);
  GL_Uniform1f(p->loc_OffsetMapping_Scale, t.offsetmapping_scale * r_glsl_offsetmapping_scale.value);
  GL_Uniform2f(p->loc_ScreenToDepth, gl_viewport.screentodepth[0], gl_viewport.screentodepth[1]);
  // Guards the division while the window has no size. At 800 by 600 the factors are 1/800 and
  // 1/600, which take pixel 400, 300 to 0.5, 0.5.
  if (vid_pixel_width > 0 && vid_pixel_height > 0)
    GL_Uniform2f(p->loc_PixelToScreenTexCoord, 1.0f / static_cast<float>(vid_pixel_width),
                 1.0f / static_cast<float>(vid_pixel_height));
}

static void R_Surface_Bind(int location, unsigned int unit, RenderTexture* texture) {
  // Binding only what the variant samples is what lets several textures below share a unit.
  if (location >= 0) R_Mesh_BindTexture(unit, texture);
}

// Several samplers share a unit: pants and the secondary normal map both use 4, for instance. If a
// variant sampled both, the later bind would win, so check the whole list before moving a unit or
// adding a sampler.
static void R_Surface_Textures(bool lightpass) {
  const ShaderPermutation* p = r_shader_current;
  const SurfaceShaderTexture& t = r_surface_texture;
  const SurfaceShaderShadow& sh = r_surface_shadow;
  R_Surface_Bind(p->loc_Texture_Normal, 0, t.nmap);
  R_Surface_Bind(p->loc_Texture_Color, 1, t.base);
  R_Surface_Bind(p->loc_Texture_Gloss, 2, t.gloss);
  R_Surface_Bind(p->loc_Texture_Glow, 3, t.glow);
  R_Surface_Bind(p->loc_Texture_SecondaryNormal, 4, t.background_nmap);
  R_Surface_Bind(p->loc_Texture_SecondaryColor, 5, t.background_base);
  R_Surface_Bind(p->loc_Texture_SecondaryGloss, 6, t.background_gloss);
  R_Surface_Bind(p->loc_Texture_SecondaryGlow, 7, t.background_glow);
  R_Surface_Bind(p->loc_Texture_Pants, 4, t.pants);
  R_Surface_Bind(p->loc_Texture_Shirt, 7, t.shirt);
  R_Surface_Bind(p->loc_Texture_ReflectMask, 5, t.reflectmask);
  // Falls back to the white cube, so a variant that samples the reflection cube always has a
  // texture here.
  R_Surface_Bind(p->loc_Texture_ReflectCube, 6, t.reflectcube ? t.reflectcube : r_texture_whitecube);
  R_Surface_Bind(p->loc_Texture_FogHeightTexture, 14, r_surface_water.fogheight);
  R_Surface_Bind(p->loc_Texture_FogMask, 8, r_surface_water.fogmask);
  R_Surface_Bind(p->loc_Texture_Lightmap, 9, r_texture_white);
  R_Surface_Bind(p->loc_Texture_Deluxemap, 10, r_texture_blanknormalmap);
  R_Surface_Bind(p->loc_Texture_Attenuation, 9, sh.attenuation_gradient);
  R_Surface_Bind(p->loc_Texture_Refraction, 3, r_texture_white);
  R_Surface_Bind(p->loc_Texture_Reflection, 7, r_texture_white);
  R_Surface_Bind(p->loc_Texture_ScreenDepth, 13, sh.prepass_depth);
  R_Surface_Bind(p->loc_Texture_ScreenNormalMap, 14, sh.prepass_normal);
  R_Surface_Bind(p->loc_Texture_ScreenDiffuse, 11, sh.prepass_diffuse);
  R_Surface_Bind(p->loc_Texture_ScreenSpecular, 12, sh.prepass_specular);
  // The same test as for the ortho feature bits; a light pass needs its shadow maps regardless.
  if (lightpass || R_Surface_OrthoShadows()) {
    // The ortho map has unit 15 to itself, because in a base pass unit 11 may hold the prepass
    // diffuse texture.
    unsigned int unit = sh.use_ortho ? 15 : 11;
    R_Surface_Bind(p->loc_Texture_ShadowMap2D, unit, sh.map_2d);
    R_Surface_Bind(p->loc_Texture_ShadowMapRect, unit, sh.map_rect);
  }
  // The rest belongs to the light being drawn, and units 10 to 12 have other uses in the base
  // pass.
  if (!lightpass) return;
  R_Surface_Bind(p->loc_Texture_Cube, 10, r_surface_state.light_cubemap);
  // cube_lod indexes map_cube, so only 0 to 7 is accepted; otherwise no cube map is bound.
  if (sh.use_cube && sh.cube_lod >= 0 && sh.cube_lod < SURFACE_SHADOW_CUBE_LEVELS)
    R_Surface_Bind(p->loc_Texture_ShadowMapCube, 11, sh.map_cube[sh.cube_lod]);
  R_Surface_Bind(p->loc_Texture_CubeProjection, 12, sh.cubeprojection);
}

// The unnamed bool is ignored.
void R_UseShaderSurface(const float lightcolor[3], bool, float ambientscale, float diffusescale, float specularscale,
                        int pass) {
  int mode;
  uint32_t permutation;
  R_SurfaceShader_Choose(pass, diffusescale, specularscale, &mode, &permutation);
  // Runs before the path test, so the fixed and combine paths get their arrays and blending too.
  R_Surface_SetArrays(pass, mode, permutation);
  if (R_RenderPath != RENDERPATH_SHADER) return;
  R_UseShaderPermutation(mode, permutation);
  if (r_shader_current && r_shader_current->program) {
    // Passes the permutation of the variant in use rather than the one asked for, so the specular
    // exponent fits the formula that variant was built with.
    R_Surface_Uniforms(lightcolor, ambientscale, diffusescale, specularscale, mode, r_shader_current->permutation);
  }
  // Needs only the variant's sampler locations, so it does not test for a program.
  if (r_shader_current) R_Surface_Textures(pass == SURFACEPASS_LIGHTSOURCE);
  CHECKGLERROR;
}
