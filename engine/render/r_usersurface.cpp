// Caller-given geometry drawn with one skin frame: the sky, sprites and beams
// hand their meshes to the surface state and draw them through here with the
// generic shader, blended and depth-tested as their material flags say.
#include "core/matrix.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_effects.h"
#include "render/r_shader.h"
#include "render/r_skin.h"
#include "render/r_surface.h"
#include "render/render.h"

void R_DrawUserSurface(SkinFrame* skinframe, const Matrix4* texmatrix, uint32_t materialflags, int firstvertex,
                       int vertexcount, int firsttriangle, int trianglecount) {
  const SurfaceState& s = rsurface;
  if (!s.model_positions.array || trianglecount <= 0 || (!s.model_elements && !s.model_elements16)) return;
  R_SetEntityMatrix(&s.matrix);
  R_Mesh_ResetTextureUnits();
  RenderTexture* texture = skinframe ? skinframe->base : nullptr;
  R_UseShaderGeneric(texture, nullptr, GL_MODULATE, 1);
  R_Mesh_SetVertexArray(s.model_positions.array, 0, 0);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_SetTexCoordArray(0, 2, s.model_texcoords.array, 0, 0);
  R_Mesh_SetTexMatrix(0, texmatrix);
  if (materialflags & MF_ADD)
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE);
  else if (materialflags & (MF_ALPHA | MF_BLENDED))
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  else
    GL_SetBlendFunc(GL_ONE, GL_ZERO);
  const bool blended = (materialflags & (MF_ADD | MF_ALPHA | MF_BLENDED)) != 0;
  GL_SetDepthMask(!blended && !(materialflags & MF_NODEPTHTEST));
  GL_SetDepthTest(!(materialflags & MF_NODEPTHTEST));
  GL_SetDepthRange(0, (materialflags & MF_SHORTDEPTHRANGE) ? 0.0625f : 1);
  GL_SetCullFace((materialflags & MF_NOCULLFACE) ? 0 : static_cast<int>(r_view.view.cullface_back));
  GL_SetAlphaTest(false);
  const float* c = s.color_mod;
  GL_SetColor(c[0], c[1], c[2], c[3]);
  R_Mesh_Draw(firstvertex, vertexcount, firsttriangle, trianglecount, s.model_elements, s.model_elements16, 0, 0);
  R_Mesh_SetTexMatrix(0, nullptr);
  R_Mesh_ResetTextureUnits();
  GL_SetColor(1, 1, 1, 1);
  GL_SetDepthMask(true);
  GL_SetDepthTest(true);
}
