// Placeholder for the shadow maps, coronas, light editor and model shadows
// until they land: nothing is made, so the lights fall back to stencil
// volumes and draw no corona.
#include "render/r_shadow.h"
#include "render/r_shadow_volume.h"
#include "render/r_worldlights.h"

void R_Shadow_FreeShadowMaps() {}
void R_Shadow_ClearShadowMaps() {}
void R_Shadow_Editor_Register() {}

// Cube shadow maps and the deferred light shader: no side holds anything.
int R_Shadow_CalcBoxSideMask(const float*, const float*, const Matrix4*, const Matrix4*, float) { return 0; }
int R_Shadow_CalcFrustumSideMask(const RenderLight*, int, int) { return 0; }
void R_Shadow_BeginShadowMapSide(int, int, int) {}
void R_Shadow_DrawWorldShadowMap(int, const int*, const unsigned char*, const unsigned char*) {}
void R_UseShaderDeferredLight(const RenderLight*) {}
// Their geometry selection: no side is chosen and no triangle is stored.
int R_Shadow_ChooseShadowSides(int, int, const float*, const int32_t*, const Matrix4*, const float*, const float*,
                               const float*, const float*, const float*, const float*, int*) {
  return 0;
}
void R_Shadow_ShadowMapTriangles(int, const float*, const int32_t*, int, const int32_t*, const unsigned char*, int*) {}
