// The real-time lighting module: the light record, its settings and
// shadow-map settings, the attenuation textures and the light scissor.
#pragma once
#include <cstdint>
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/matrix.h"

struct RenderEntity;
struct RenderTexture;
struct TexturePool;
struct ShadowMesh;
struct SkinFrame;

enum : int { SHADOWS_STENCIL = 0, SHADOWS_MAP2D = 1, SHADOWS_MAPRECT = 2, SHADOWS_MAPCUBE = 3 };

enum : int { RTLIGHT_CUBEMAPNAME_SIZE = 64, RTLIGHT_MAX_CASTER_PLANES = 5 };

// Boxes that touch overlap.
inline bool R_Shadow_BoxesOverlap(const float amins[3], const float amaxs[3], const float bmins[3],
                                  const float bmaxs[3]) {
  for (int k = 0; k < 3; k++)
    if (amins[k] > bmaxs[k] || amaxs[k] < bmins[k]) return false;
  return true;
}

// One light the renderer can draw in real time. Configuration is written
// only by R_RTLight_Configure; the per-frame block by the
// frame's light preparation, the coronas and the light pass; the compiled
// block by R_RTLight_BuildStatic (static lights only).
struct RenderLight {
  // Configuration.
  Matrix4 matrix;          // light to world, rotation scaled by the radius
  Matrix4 inverse_matrix;  // world to light; light space is the unit sphere
  float color[3];          // base colour; negative darkens
  float radius;
  char cubemapname[RTLIGHT_CUBEMAPNAME_SIZE];  // empty: no projected cube map
  int style;                                   // light style 0..255, -1 constant
  int shadow;                                  // non-zero casts shadows
  float corona;                                // corona brightness, 0 none
  float coronasizescale;                       // corona radius / light radius
  float ambientscale;
  float diffusescale;
  float specularscale;
  int flags;  // 1 used in normal mode, 2 in real-time world mode; dynamic lights use 3
  float origin[3];
  float cullmins[3];  // origin - radius
  float cullmaxs[3];  // origin + radius

  // Per frame.
  float currentcolor[3];  // colour x style x r_shadow_lightintensityscale
  float corona_visibility;
  unsigned int corona_queryindex_visiblepixels;
  unsigned int corona_queryindex_allpixels;
  RenderTexture* currentcubemap;
  int draw;
  int cached_numlightentities;
  int cached_numlightentities_noselfshadow;
  int cached_numshadowentities;
  int cached_numshadowentities_noselfshadow;
  int cached_numsurfaces;
  RenderEntity** cached_lightentities;
  RenderEntity** cached_lightentities_noselfshadow;
  RenderEntity** cached_shadowentities;
  RenderEntity** cached_shadowentities_noselfshadow;
  unsigned char* cached_shadowtrispvs;
  unsigned char* cached_lighttrispvs;
  int* cached_surfacelist;
  float cached_cullmins[3];  // cull box, possibly shrunk by the world query
  float cached_cullmaxs[3];
  int cached_numfrustumplanes;
  Plane cached_frustumplanes[RTLIGHT_MAX_CASTER_PLANES];

  // Static compile.
  int isstatic;
  int compiled;
  int shadowmode;  // SHADOWS_* at compile time, -1 casts no shadow
  ShadowMesh* static_meshchain_shadow_zpass;
  ShadowMesh* static_meshchain_shadow_zfail;
  ShadowMesh* static_meshchain_shadow_shadowmap;
  int static_numleafs;
  int static_numleafpvsbytes;
  int* static_leaflist;
  unsigned char* static_leafpvs;
  int static_numsurfaces;
  int* static_surfacelist;  // start of the one block of the compiled lists
  int static_numshadowtrispvsbytes;
  unsigned char* static_shadowtrispvs;
  int static_numlighttrispvsbytes;
  unsigned char* static_lighttrispvs;
  int static_shadowmap_receivers;  // cube-side mask
  int static_shadowmap_casters;
};

// ---------------------------------------------------------------------------
// Light record (r_rtlight.cpp).

// Configures a light: a dynamic light of the frame (client effects,
// temporary entities, effect definitions, the client program) or a world
// light of the world-light list (static). A compiled record is uncompiled
// first; a style outside 0..255 is taken as -1. The argument order is the
// one the engine's callers already use: the mode flags come last.
void R_RTLight_Configure(RenderLight* light, bool isstatic, const Matrix4* matrix, const float color[3], int style,
                         const char* cubemapname, bool shadow, float corona, float coronasizescale, float ambientscale,
                         float diffusescale, float specularscale, int flags);
// Lights stand within this distance of the world's origin on every axis
// and reach at most this far: far past any map, and near enough that a
// light's box and its projection on the screen stay finite.
constexpr float RENDER_LIGHT_MAX_EXTENT = 1048576.0f;
// Whether a light's origin and radius from outside input (a light file, a
// program, a definition, the editor) are finite and within that extent;
// such a light is refused where it is made or read otherwise.
bool R_RTLight_PlacementValid(const float origin[3], float radius);
void R_RTLight_BuildStatic(RenderLight* light);
void R_RTLight_Uncompile(RenderLight* light);
// Every world light of the world-light list, in index order.
void R_Shadow_UncompileWorldLights();
// Per-view shadow-caster culling planes from the cull box (fields
// cached_numfrustumplanes / cached_frustumplanes).
void R_Shadow_ComputeCasterPlanes(RenderLight* light);
// The light whose static data is being compiled; null outside BuildStatic.
extern RenderLight* r_shadow_compilingrtlight;
struct Model;
// Triangles of the world's shadow mesh chain, or of its render mesh without one.
int R_Shadow_WorldShadowTriangleCount(const Model* model);

// Work buffers of the light queries, grown by the frame's light preparation
// to the world model (renderer pool, 16-byte aligned, sizes in bytes that
// only grow) and freed by the module's shutdown.
struct LightQueryBuffers {
  int leafpvs_bytes;  // one bit per world leaf
  unsigned char* leafpvs;
  unsigned char* visitingleafpvs;
  int* leaflist;         // 8 entries per byte of leafpvs_bytes
  int surfacepvs_bytes;  // one bit per world surface
  unsigned char* surfacepvs;
  int* surfacelist;             // 8 entries per byte of surfacepvs_bytes
  unsigned char* surfacesides;  // one cube-side mask per surface
  int shadowtrispvs_bytes;
  unsigned char* shadowtrispvs;
  int lighttrispvs_bytes;
  unsigned char* lighttrispvs;
};
extern LightQueryBuffers r_shadow_lightquery;

// ---------------------------------------------------------------------------
// Lighting module (r_shadow_module.cpp).

extern Cvar r_shadow_bumpscale_basetexture, r_shadow_bumpscale_bumpmap, r_shadow_usenormalmap, r_shadow_debuglight,
    r_shadow_deferred, r_shadow_deferred_8bitrange, r_shadow_gloss, r_shadow_gloss2intensity, r_shadow_glossintensity,
    r_shadow_glossexponent, r_shadow_gloss2exponent, r_shadow_glossexact, r_shadow_lightattenuationdividebias,
    r_shadow_lightattenuationlinearscale, r_shadow_lightintensityscale, r_shadow_lightradiusscale,
    r_shadow_projectdistance, r_shadow_frontsidecasting, r_shadow_realtime_dlight, r_shadow_realtime_dlight_shadows,
    r_shadow_realtime_dlight_svbspculling, r_shadow_realtime_dlight_portalculling, r_shadow_realtime_world,
    r_shadow_realtime_world_lightmaps, r_shadow_realtime_world_shadows, r_shadow_realtime_world_compile,
    r_shadow_realtime_world_compileshadow, r_shadow_realtime_world_compilesvbsp,
    r_shadow_realtime_world_compileportalculling, r_shadow_scissor, r_shadow_shadowmapping,
    r_shadow_shadowmapping_vsdct, r_shadow_shadowmapping_texturetype, r_shadow_shadowmapping_filterquality,
    r_shadow_shadowmapping_depthbits, r_shadow_shadowmapping_precision, r_shadow_shadowmapping_maxsize,
    r_shadow_shadowmapping_minsize, r_shadow_shadowmapping_bordersize, r_shadow_shadowmapping_nearclip,
    r_shadow_shadowmapping_bias, r_shadow_shadowmapping_polygonfactor, r_shadow_shadowmapping_polygonoffset,
    r_shadow_polygonfactor, r_shadow_polygonoffset, r_shadow_texture3d, r_coronas, r_coronas_occlusionsizescale,
    r_coronas_occlusionquery, gl_flashblend, gl_ext_separatestencil, gl_ext_stenciltwoside;

// Shadow-map settings, recomputed by R_Shadow_SetShadowMapSettings.
struct ShadowMapSettings {
  int shadowmode;  // SHADOWS_*
  int maxsize;     // texels
  int vsdct;       // virtual cube indirection
  int filterquality;
  int texturetype;
  int depthbits;
  int border;   // texels, 0..16
  int sampler;  // hardware depth comparison
  int pcf;      // soft-filter level 0..2
  int lod;      // -1 after the settings, 0..7 while drawing
};
extern ShadowMapSettings r_shadow_shadowmap;

// Attenuation: the table (entries 0..256, read at distance x 256 for
// distances below 1), the variables' values the textures were built with,
// and the textures ("attenuation3d" is null without 3D texture support or
// with r_shadow_texture3d 0).
enum : int { R_SHADOW_ATTENTABLESIZE = 256 };
extern float r_shadow_attentable[R_SHADOW_ATTENTABLESIZE + 1];
extern float r_shadow_attenlinearscale;
extern float r_shadow_attendividebias;
extern RenderTexture* r_shadow_attenuation1dtexture;
extern RenderTexture* r_shadow_attenuation2dtexture;
extern RenderTexture* r_shadow_attenuation3dtexture;
extern TexturePool* r_shadow_texturepool;  // the module's pool, remade with the textures
extern SkinFrame* r_shadow_lightcorona;  // the corona glow, 32 x 32

// The light editor's sprites, in this order.
enum : int {
  EDITLIGHTS_SPRITE_CURSOR,
  EDITLIGHTS_SPRITE_LIGHT,
  EDITLIGHTS_SPRITE_NOSHADOW,
  EDITLIGHTS_SPRITE_CUBEMAPLIGHT,
  EDITLIGHTS_SPRITE_CUBEMAPNOSHADOWLIGHT,
  EDITLIGHTS_SPRITE_SELECTION,
  EDITLIGHTS_SPRITES
};
extern SkinFrame* r_editlights_sprites[EDITLIGHTS_SPRITES];

void R_Shadow_Register();
void R_Shadow_Start();
void R_Shadow_Shutdown();
void R_Shadow_SetShadowMapSettings();
bool R_Shadow_ShadowMappingActive();
void R_Shadow_ValidateStencilCvars();
void R_Shadow_BuildAttenuationTextures();
// One texel byte of the attenuation textures at that light-space point.
unsigned char R_Shadow_AttenuationTexel(float a, float b, float c);

// Provided by the other lighting code and called by the module's hooks:
// the new-map hook (world-light list), the deferred prepass buffers, the
// shadow-volume builder's buffers, and the shadow maps, corona texture and
// light editor.
void R_Shadow_NewMap();
void R_Shadow_FreePrepassBuffers();
void R_Shadow_ClearVolumeBuffers();  // element, vertex, mark buffers and side marks: null, 0
void R_Shadow_FreeVolumeBuffers();
void R_Shadow_FreeShadowMaps();
void R_Shadow_ClearShadowMaps();  // forget every shadow-map texture and framebuffer name
void R_Shadow_MakeCoronaTexture();
void R_Shadow_Editor_Register();
// The deferred prepass: in use this frame, and the size of its buffers.
extern bool r_shadow_usingdeferredprepass;
extern int r_shadow_prepass_width, r_shadow_prepass_height;

// ---------------------------------------------------------------------------
// Light scissor (r_shadow_scissor.cpp).

// x, y, width, height in window pixels, y upward from the window bottom.
// The light pass sets it to the view rectangle for every light.
extern int r_shadow_lightscissor[4];
// 1 when the box covers no pixel of the view; 0 when it may be visible,
// with the scissor narrowed to the covered rectangle (left as it was when
// the eye is inside the box).
int R_Shadow_ComputeLightScissor(const float mins[3], const float maxs[3]);
// The view rectangle in the scissor's convention (the view's 3D viewport).
void R_Shadow_ViewScissor(int scissor[4]);
// The same, under the name the light pass uses.
inline int R_Shadow_ScissorForBBox(const float mins[3], const float maxs[3]) {
  return R_Shadow_ComputeLightScissor(mins, maxs);
}
