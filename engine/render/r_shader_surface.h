// The surface set-up: which shader features a surface needs from its
// texture state, entity, light, fog, water and shadow maps, and the arrays,
// alpha test and blending of its draw. Main thread only.
#pragma once
#include <cstdint>
#include "core/matrix.h"
#include "model/model_texture.h"  // MF_ material flags

struct RenderTexture;

// Surface passes.
enum : int { SURFACEPASS_BASE = 0, SURFACEPASS_BACKGROUND = 1, SURFACEPASS_LIGHTSOURCE = 2, SURFACEPASS_DEFERREDGEOMETRY = 3 };

// What the current texture state gives the set-up.
struct SurfaceShaderTexture {
  uint32_t materialflags;
  bool colormapping;          // pants and shirt colours apply
  int offsetmapping;          // 0 off, 1 default, 2 plain, 3 relief
  float offsetmapping_scale;  // times r_glsl_offsetmapping_scale
  RenderTexture *nmap, *base, *gloss, *glow, *pants, *shirt, *reflectmask, *reflectcube;
  RenderTexture *background_nmap, *background_base, *background_gloss, *background_glow;
  float specularpower;
  float alpha;                    // current alpha
  float diffuse_lightmap_color[3];
  int blendfunc1, blendfunc2;     // the first layer's blend factors
  Matrix4 texmatrix, background_texmatrix;
  float refractfactor, refractcolor4f[4];
  float reflectfactor, reflectcolor4f[4], reflectmin, reflectmax;
};

// What the batch and the entity give the set-up.
struct SurfaceShaderSurface {
  const float *texcoord2f, *svector3f, *tvector3f, *normal3f, *lightmapcoord2f, *lightcolor4f;
  Matrix4 matrix;  // model to world
  float color_mod[4];
  float light_ambient[3], light_diffuse[3], light_direction[3];
  float pants_color[3], shirt_color[3];
  float glow_mod[3];
  float view_origin_local[3];
  float fog_range_recip, fog_plane[4], fog_height_fade, fog_plane_view_dist;
  bool use_lightmap_texture;
  int entity_flags;
  bool world_deluxemaps, world_deluxemaps_modelspace;  // of the world model
  // The light being drawn: null outside light passes.
  const void* light;
  Matrix4 light_matrix;          // entity to light space
  float light_origin[3];         // in model space
  RenderTexture* light_cubemap;  // its current cube map
};

// The light renderer's shadow-map state and the textures it owns.
enum : int { SURFACE_SHADOW_CUBE_LEVELS = 8 };  // cube shadow maps, one per level of detail
struct SurfaceShaderShadow {
  bool use_rect, use_2d, use_cube, use_ortho;  // shadow-map kinds of the current light
  bool use_cubeprojection, use_sampler;
  int pcf;                                     // 0, 1, 2
  int cube_lod;
  RenderTexture *map_rect, *map_2d, *map_cube[SURFACE_SHADOW_CUBE_LEVELS], *cubeprojection;
  Matrix4 ortho_matrix;
  float texturescale[4], parameters[4];
  bool deferred_prepass;
  RenderTexture *prepass_depth, *prepass_normal, *prepass_diffuse, *prepass_specular, *attenuation_gradient;
};

// Water views and the renderer's fog textures.
struct SurfaceShaderWater {
  float screenscale[2], screencenter[2];
  RenderTexture *fogmask, *fogheight;  // fogheight may be null
};

// The inputs the set-up reads; filled by their owners before each draw.
extern SurfaceShaderTexture r_surface_texture;
extern SurfaceShaderSurface r_surface_state;
extern SurfaceShaderShadow r_surface_shadow;
extern SurfaceShaderWater r_surface_water;

// The shader mode and features of a surface draw (whatever the render path).
void R_SurfaceShader_Choose(int pass, float diffusescale, float specularscale, int* mode, uint32_t* permutation);
// The shadow-map features of a light pass (surface and deferred light).
uint32_t R_Surface_LightShadowBits();
// Sets arrays, alpha test and blending, and on render path 2 the variant,
// its uniforms and textures.
void R_UseShaderSurface(const float lightcolor[3], bool modellighting, float ambientscale, float diffusescale,
                        float specularscale, int pass);
