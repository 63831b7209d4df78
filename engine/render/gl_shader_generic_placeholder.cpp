// Placeholder for the generic shader of the 2D layer until the per-draw
// shader set-up exists: fixed-function texturing through the cached setters.
#include "render/gl_backend.h"

void R_UseShaderGeneric(RenderTexture* first, RenderTexture* second, int combine, float scale) {
  R_Mesh_BindTexture(0, first);
  R_Mesh_BindTexture(1, second);
  if (R_RenderPath == 2) {
    // The shader path binds without enabling targets; fixed function needs the enable.
    GL_SelectTextureUnit(0);
    CHECKGLERROR;
    if (first || r_texture_white)
      glEnable(GL_TEXTURE_2D);
    else
      glDisable(GL_TEXTURE_2D);
    CHECKGLERROR;
    return;
  }
  R_Mesh_SetTexCombine(0, combine, GL_MODULATE, scale > 1 ? static_cast<int>(scale) : 1, 1);
}
