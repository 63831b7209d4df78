// Cube shadow maps: the depth textures and framebuffers, the set-up of one
// cube side, the side masks that keep sides nobody sees from being drawn,
// and the per-side triangle lists of compiled lights.
//
// Cube sides in light space: 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z; a side mask
// has bit 1 << side for each side, 63 all. The 2D and rectangle atlases hold
// side s at column s & 1, row s >> 1 of the light's side size.
#pragma once
#include <cstdint>
#include "core/matrix.h"
#include "render/r_shadow.h"

struct RenderLight;
struct RenderTexture;

enum : int { SHADOWMAP_CUBE_LEVELS = 8 };

// Every texture and framebuffer name of the shadow maps; null and 0 when
// not made yet. The textures live in the lighting module's texture pool.
struct ShadowMapResources {
  RenderTexture* atlas_2d;  // 2 x 3 (4 without NPOT) sides of the maximum size
  unsigned int fbo_2d;
  RenderTexture* atlas_rect;  // 2 x 3 sides
  unsigned int fbo_rect;
  RenderTexture* cube[SHADOWMAP_CUBE_LEVELS];  // one per level of detail
  unsigned int fbo_cube[SHADOWMAP_CUBE_LEVELS];
  RenderTexture* vsdct;  // 1 x 1 indirection cube "shadowmapvsdct"
};
extern ShadowMapResources r_shadow_maps;

// The shader parameter vector and texture scale live in the surface
// shader's shadow state (r_surface_shadow.parameters / .texturescale); the
// current side is r_shadow_shadowmapside (r_shadow_volume.h).

// Creates the texture and framebuffer of the current shadow mode when
// missing; an incomplete framebuffer switches shadow mapping off.
// R_Shadow_FreeShadowMaps and R_Shadow_ClearShadowMaps are the lighting
// module's hooks (r_shadow.h).
void R_Shadow_MakeShadowMap(int side, int size);
// Sets the surface shader's shadow-map-in-use flag of the current shadow
// mode (the lighting set-up and the deferred light volume).
void R_Shadow_MarkShadowMapInUse();
// Prepares drawing into one side; the lowest side of clearmask clears the
// depth of every side in the mask.
void R_Shadow_BeginShadowMapSide(int side, int clearmask, int size);
// Draws the world's casters into the current side; sidemasks (one byte per
// list entry) may be null.
void R_Shadow_DrawWorldShadowMap(int numsurfaces, const int* surfacelist, const unsigned char* trispvs,
                                 const unsigned char* sidemasks);
// Sides a box can touch; radiustolight is worldtolight with absolute
// rotation elements (Matrix4_Abs).
int R_Shadow_CalcBoxSideMask(const float* mins, const float* maxs, const Matrix4* worldtolight,
                             const Matrix4* radiustolight, float bias);
// Sides that can hold anything inside the view.
int R_Shadow_CalcFrustumSideMask(const RenderLight* light, int size, int border);
// Hands this frame's prepass buffers (or none) to the surface set-up, which
// combines them with the surfaces.
void R_Shadow_PublishPrepass();

// The deferred light volume's shader set-up (render path 2 only for the
// shader; the view-space light is computed on every path).
void R_UseShaderDeferredLight(const RenderLight* light);

// The compile's triangle selection (R_Shadow_ChooseShadowSides and
// R_Shadow_ShadowMapTriangles) is declared in r_shadow_volume.h beside the
// side marks it fills.
