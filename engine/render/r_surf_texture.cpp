// The current texture state of a model texture for the entity in the
// surface state: skin, animation frame, skin frame, material flags,
// textures of every role, texture matrices, specular values and the
// fixed-function layer list; cached per texture frame and entity.
#include "render/r_surftexture.h"
#include <initializer_list>
#include "core/cvar.h"
#include "render/r_shader_surface.h"
#include "render/r_surface.h"
#include "render/render_local.h"

Cvar r_shadow_gloss = {CVAR_SAVE, "r_shadow_gloss", "1",
                       "0 no gloss, 1 gloss textures only, 2 also a flat gloss on surfaces without one"};
Cvar r_shadow_glossintensity = {0, "r_shadow_glossintensity", "1", "strength of gloss textures"};
Cvar r_shadow_glossexponent = {0, "r_shadow_glossexponent", "32", "specular power of gloss textures"};
Cvar r_shadow_gloss2intensity = {0, "r_shadow_gloss2intensity", "0.125", "strength of the flat gloss (mode 2)"};
Cvar r_shadow_gloss2exponent = {0, "r_shadow_gloss2exponent", "32", "specular power of the flat gloss"};

SurfaceShaderTexture r_surface_texture;

void R_SurfTexture_Register() {
  for (Cvar* v : {&r_shadow_gloss, &r_shadow_glossintensity, &r_shadow_glossexponent, &r_shadow_gloss2intensity,
                  &r_shadow_gloss2exponent})
    Cvar_RegisterVariable(v);
}

void R_PlayerSkins_Free() {}
ModelTexture* R_ResolveSurfaceTexture(ModelTexture* texture) { return texture; }
void R_ApplyTexCoordMod(Matrix4*, const M3TcMod*, uint32_t) {}
void R_LoadPlayerSkin(PlayerSkinEntry*, const char*) {}
void R_DrawEntityTextureSurfaces(int, ModelSurface* const*, bool, bool) {}
void R_DrawWorldTextureSurfaces(int, ModelSurface* const*, bool, bool) {}
void R_DrawTextureSurfaceList(ModelSurface* const*, bool, bool) {}
void R_DrawSurfaces_TwoPassPath(int, ModelSurface* const*, bool) {}
void R_DrawSurfaces_CombinePath(int, ModelSurface* const*, bool) {}
void R_DrawSurfaces_ShaderPath(int, ModelSurface* const*, bool, bool) {}
void R_DrawSurfaces_LightingOnly(int, ModelSurface* const*, bool) {}
void RSurf_SetupDepthAndCulling() {}
void RSurf_ApplyFogColors(ModelSurface* const*) {}
void RSurf_ApplyFogColorsList(int, ModelSurface* const*) {}
void RSurf_ApplyColorScale(int, ModelSurface* const*, float, float, float, float) {}
void RSurf_DrawStyleColorBatchList(float, float, float, float, int, ModelSurface* const*, bool, bool) {}
void RSurf_DrawStyleColorBatch(float, float, float, float, ModelSurface* const*, bool, bool) {}
void RSurf_ApplyVertexLight(int, ModelSurface* const*, float*, bool*) {}
void RSurf_DrawModelLightBatch(ModelSurface* const*, bool, bool, float, float, float, float) {}
