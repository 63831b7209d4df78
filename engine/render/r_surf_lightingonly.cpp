// The lighting-only debug view (r_showsurfaces 3): each batch drawn
// untextured in its skin frame's average colour, lit by its vertex
// lighting, model light or a flat grey, with the scene's ambient and fog.
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/r_shader.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render_local.h"

// Surface colour and alpha of the texture state.
static void LightingOnlyColor(const ModelTexture* t, float c[3], float* alpha) {
  const uint32_t flags = t->currentmaterialflags;
  if (const SkinFrame* sf = t->currentskinframe) {
    c[0] = sf->avgcolor[0], c[1] = sf->avgcolor[1], c[2] = sf->avgcolor[2];
    *alpha = sf->avgcolor[3] * t->currentalpha;
  } else {
    c[0] = 1, c[1] = 0, c[2] = 1;  // magenta: no skin frame
    *alpha = 1;
  }
  // Player colours replace the average colour but not the alpha. Pants 1 and shirt 0.5 give 0.5 x
  // (0.3 + 0.35) = 0.325.
  if (t->pantstexture || t->shirttexture) {
    for (int i = 0; i < 3; i++) c[i] = 0.5f * (rsurface.pants_color[i] * 0.3f + rsurface.shirt_color[i] * 0.7f);
  }
  // The doubling balances the half-strength light used below: at colour scale 1 and no ambient,
  // fullbright light of 0.5 x 2 shows the surface colour unchanged.
  const float scale = 2 * r_view.view.colorscale;
  for (int i = 0; i < 3; i++) c[i] *= scale;
  if (flags & MF_WATERALPHA) *alpha *= r_wateralpha.value;
}

static void LightingOnlyBlend(const ModelTexture* t, float alpha, bool write_depth) {
  const uint32_t flags = t->currentmaterialflags;
  // The first match wins. An alpha material at exactly 1 falls through and, with no other blend
  // flag, is drawn opaque and may write depth.
  if ((flags & MF_ALPHA) && alpha != 1) {
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_SetDepthMask(false);
  } else if (flags & MF_ADD) {
    GL_SetBlendFunc(GL_ONE, GL_ONE);
    GL_SetDepthMask(false);
  } else if (flags & MF_ALPHATEST) {
    // The view turns the alpha test off, so these materials are blended by their alpha instead.
    GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_SetDepthMask(false);
  } else if (flags & MF_CUSTOMBLEND) {
    GL_SetBlendFunc(t->blendfunc[0], t->blendfunc[1]);
    GL_SetDepthMask(false);
  } else {
    GL_SetBlendFunc(GL_ONE, GL_ZERO);
    GL_SetDepthMask(write_depth);
  }
}

template <typename F>
static void ForEachVertex(int count, ModelSurface* const* list, F f) {
  for (int i = 0; i < count; i++)
    for (int v = list[i]->first_vertex, end = v + list[i]->vertex_count; v < end; v++) f(v);
}

void R_DrawSurfaces_LightingOnly(int count, ModelSurface* const* list, bool write_depth) {
  const ModelTexture* t = rsurface.texture;
  const uint32_t flags = t->currentmaterialflags;
  // Clears the alpha test, colour array and textures an earlier batch may have left, as this view
  // draws from vertex colours alone.
  GL_SetAlphaTest(false);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderTexture(nullptr);
  float c[3], alpha;
  LightingOnlyColor(t, c, &alpha);
  LightingOnlyBlend(t, alpha, write_depth);

  float* out = rsurface.pass_colors;
  // Does not test out itself, so callers must.
  auto fill = [&](float r, float g, float b, float a) {
    ForEachVertex(count, list, [&](int v) {
      float* o = out + 4 * v;
      o[0] = r, o[1] = g, o[2] = b, o[3] = a;
    });
  };
  if (flags & MF_FULLBRIGHT) {
    RSurf_PrepareBatch(false, false, count, list);
    if (out) fill(0.5f, 0.5f, 0.5f, 1);
  } else if (flags & MF_MODELLIGHT) {
    RSurf_PrepareBatch(true, false, count, list);
    // The light step multiplies by this shared value. It is set to 1 for that call and must be
    // restored, or later batches would be lit wrongly.
    const float intensity = r_view.lightmap_intensity;
    r_view.lightmap_intensity = 1;
    float light[4] = {1, 1, 1, 1};
    bool apply_color = true;
    rsurface.light_colors = {nullptr, 0, 0};
    RSurf_ApplyVertexLight(count, list, light, &apply_color);
    if (apply_color) RSurf_ApplyColorScale(count, list, light[0], light[1], light[2], light[3]);
    r_view.lightmap_intensity = intensity;
    // Without a direction the light is one colour: give every vertex it.
    if (!rsurface.light_colors.array && out) fill(light[0], light[1], light[2], light[3]);
  } else {
    RSurf_PrepareBatch(false, false, count, list);
    const float* in = rsurface.model_light_colors.array;
    if (out && in) {
      ForEachVertex(count, list, [&](int v) {
        for (int i = 0; i < 4; i++) out[4 * v + i] = in[4 * v + i];
      });
    } else if (out) {
      fill(0.5f, 0.5f, 0.5f, 1);
    }
  }
  if (!out) return;
  const float ambient = r_view.scene.ambient;
  const float* positions = rsurface.positions.array;
  const bool fog = r_view.fog.enabled && positions;
  const float* fc = r_view.fog.color;
  ForEachVertex(count, list, [&](int v) {
    float* o = out + 4 * v;
    // Light 0.5, ambient 0.1 and surface colour 0.8 give 0.48.
    for (int i = 0; i < 3; i++) o[i] = (o[i] + ambient) * c[i];
    o[3] *= alpha;
    if (fog) {
      const float m = R_FogAmountAtPoint(positions + 3 * v);
      // Fog is mixed straight into the colour, with no separate layer: with a factor of 0.75, a
      // colour of 0.48 and fog of 0.4 give 0.36 + 0.1 = 0.46.
      for (int i = 0; i < 3; i++) o[i] = m * o[i] + (1 - m) * fc[i];
    }
  });
  // Keeps the shared stream in step with the array bound on the next line.
  rsurface.light_colors = {out, 0, 0};
  R_Mesh_SetColorArray(out, 0, 0);
  RSurf_EmitBatch(count, list);
}
