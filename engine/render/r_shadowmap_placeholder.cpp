// Placeholder for the cube shadow maps' geometry selection: no side is
// chosen and no triangle is stored until the shadow maps are built.
#include "render/r_shadow_volume.h"

int R_Shadow_ChooseShadowSides(int, int, const float*, const int32_t*, const Matrix4*, const float*, const float*,
                               const float*, const float*, const float*, const float*, int*) {
  return 0;
}
void R_Shadow_ShadowMapTriangles(int, const float*, const int32_t*, int, const int32_t*, const unsigned char*, int*) {}
