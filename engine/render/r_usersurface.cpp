// Caller-given geometry through the full texture-layer machinery: the sky,
// sprites, beams, coronas and the light editor's markers hand their meshes
// to the surface state and draw them here as one surface, with a skin frame
// and texture matrix of their own or with an existing texture record.
#include <cstring>
#include "core/matrix.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/r_effects.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"

namespace {

// Reused by every call; callers draw one user surface at a time.
ModelTexture user_texture;
ModelSurface user_surface;          // R_DrawUserSurface's
ModelSurface user_texture_surface;  // R_DrawUserSurfaceTexture's

void Draw(ModelSurface* surface, ModelTexture* texture, int firstvertex, int vertexcount, int firsttriangle,
          int trianglecount, bool write_depth, bool prepass) {
  surface->texture = texture;
  surface->first_vertex = firstvertex;
  surface->vertex_count = vertexcount;
  surface->first_triangle = firsttriangle;
  surface->triangle_count = trianglecount;
  surface->lightmap_texture = surface->deluxemap_texture = nullptr;
  surface->lightmap_info = nullptr;
  rsurface.texture = R_ResolveSurfaceTexture(texture);
  rsurface.use_lightmap_texture = 0;
  ModelSurface* list[1] = {surface};
  R_DrawTextureSurfaceList(list, write_depth, prepass);
}

}  // namespace

void R_DrawUserSurface(SkinFrame* skinframe, const Matrix4* texmatrix, uint32_t materialflags, int firstvertex,
                       int vertexcount, int firsttriangle, int trianglecount, bool write_depth, bool prepass) {
  ModelTexture& t = user_texture;
  t.basematerialflags = materialflags | MF_USERSURFACE | MF_WALL;
  t.currentskinframe = skinframe;
  t.update_frame = -1;  // the next resolution rebuilds the state
  if (texmatrix)
    t.currenttexmatrix = *texmatrix;
  else
    Matrix4_CreateIdentity(&t.currenttexmatrix);
  t.offsetmapping = 0;
  t.offsetscale = t.specularscalemod = t.specularpowermod = 1;
  Draw(&user_surface, &t, firstvertex, vertexcount, firsttriangle, trianglecount, write_depth, prepass);
}

void R_DrawUserSurfaceTexture(ModelTexture* texture, int firstvertex, int vertexcount, int firsttriangle,
                              int trianglecount, bool write_depth, bool prepass) {
  Draw(&user_texture_surface, texture, firstvertex, vertexcount, firsttriangle, trianglecount, write_depth, prepass);
}
