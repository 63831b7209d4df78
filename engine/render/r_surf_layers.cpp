// Drawing a batch of one resolved texture state: the depth and culling
// set-up, the layer walk of the two fixed-function paths (one pass per
// layer on path 0, lightmap and texture combined on two units on path 1),
// the surface shader on path 2, and the fixed-function colour steps that
// fill rsurface.pass_colors (fog, light styles, model light, scaling).
// Every GL change goes through the back-end's cached setters; a call leaves
// the state as its last layer set it.
#include <cstring>
#include "core/console.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/r_shader.h"
#include "render/r_shader_surface.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render_local.h"

// Draws lists of surfaces that share the material in rsurface.texture. R_DrawEntityTextureSurfaces
// is where the wrappers meet: it publishes the material into r_surface_texture, sets depth and
// culling, then hands the list to the debug view or to one render path. On the fixed paths the
// layers run in order, and the colour steps of a layer chain through rsurface.light_colors: one
// step leaves its result in rsurface.pass_colors and points the stream there for the next. Light
// therefore comes before fog, fog before the colour scale, and binding the stream comes last.
SurfaceShaderTexture r_surface_texture;

// Materials with any of these flags are left out by the shader path while
// r_water_state.rendering_scene is set.
enum : uint32_t { WATER_VIEW_FLAGS = MF_WATERSHADER | MF_REFRACTION | MF_REFLECTION | MF_CAMERA };

// Hands the resolved state to the surface shader set-up.
void R_SurfTexture_Publish(const ModelTexture* t) {
  // The fields are assigned one by one, so a later change to the ModelTexture reaches
  // r_surface_texture only through another call. A field added to both types needs its own line
  // here.
  SurfaceShaderTexture& s = r_surface_texture;
  s.materialflags = t->currentmaterialflags;
  s.colormapping = t->colormapping != 0;
  s.offsetmapping = t->offsetmapping;
  s.offsetmapping_scale = t->offsetscale;
  s.nmap = t->nmaptexture, s.base = t->basetexture, s.gloss = t->glosstexture, s.glow = t->glowtexture;
  s.pants = t->pantstexture, s.shirt = t->shirttexture, s.reflectmask = t->reflectmasktexture;
  s.reflectcube = t->reflectcubetexture;
  s.background_nmap = t->backgroundnmaptexture, s.background_base = t->backgroundbasetexture;
  s.background_gloss = t->backgroundglosstexture, s.background_glow = t->backgroundglowtexture;
  s.specularpower = t->specularpower;
  s.alpha = t->currentalpha;
  for (int i = 0; i < 3; i++) s.diffuse_lightmap_color[i] = t->lightmap_color[i];
  R_SurfTexture_BlendPair(t, &s.blendfunc1, &s.blendfunc2);
  s.texmatrix = t->currenttexmatrix;
  s.background_texmatrix = t->currentbackgroundtexmatrix;
  s.refractfactor = t->refractfactor, s.reflectfactor = t->reflectfactor;
  s.reflectmin = t->reflectmin, s.reflectmax = t->reflectmax;
  for (int i = 0; i < 4; i++) s.refractcolor4f[i] = t->refractcolor[i], s.reflectcolor4f[i] = t->reflectcolor[i];
}

// Calls f(vertex) for every vertex of every listed surface.
template <typename F>
static void ForEachVertex(int count, ModelSurface* const* list, F f) {
  // Vertex numbers count from the start of the shared arrays, not from the start of a surface, so
  // f can index those arrays directly. A surface listed twice is visited twice, and a step that
  // works in place would then scale its vertices twice.
  for (int i = 0; i < count; i++) {
    const ModelSurface* s = list[i];
    for (int v = s->first_vertex, end = s->first_vertex + s->vertex_count; v < end; v++) f(s, v);
  }
}

// Client memory without a buffer. A null array means no per-vertex colours: the fog step then
// takes white as its input and the scale step does nothing.
static void SetColorStream(const float* array) { rsurface.light_colors = {array, 0, 0}; }

// The colour steps only change rsurface.light_colors; GL sees the result when this runs, so it
// belongs after the last step and before the draw.
static void BindColorStream() {
  const VertexStream& c = rsurface.light_colors;
  R_Mesh_SetColorArray(c.array, c.buffer, static_cast<size_t>(c.offset));
}

static void BindTexCoords(unsigned int unit, const VertexStream& s) {
  R_Mesh_SetTexCoordArray(unit, 2, s.array, s.buffer, static_cast<size_t>(s.offset));
}

void RSurf_SetupDepthAndCulling() {
  const ModelTexture* t = rsurface.texture;
  const uint32_t flags = t->currentmaterialflags;
  // The short range squeezes depth into the nearest sixteenth: a depth of 0.8 becomes 0.05, which
  // is in front of anything drawn in the full range beyond 0.0625.
  GL_SetDepthRange(0, (flags & MF_SHORTDEPTHRANGE) ? 0.0625f : 1.0f);
  // The batch's offset and the material's own bias add up, so neither replaces the other.
  GL_SetPolygonOffset(rsurface.polygon_factor + t->biaspolygonfactor, rsurface.polygon_offset + t->biaspolygonoffset);
  GL_SetDepthTest(!(flags & MF_NODEPTHTEST));
  GL_SetCullFace((flags & MF_NOCULLFACE) ? 0 : static_cast<int>(r_view.view.cullface_back));
}

void RSurf_ApplyFogColorsList(int count, ModelSurface* const* list) {
  // The input may already be pass_colors, filled by an earlier step. That works because each
  // vertex is read and written at the same index.
  const float* in = rsurface.light_colors.array;
  const float* positions = rsurface.positions.array;
  float* out = rsurface.pass_colors;
  if (!positions || !out) return;
  ForEachVertex(count, list, [&](const ModelSurface*, int v) {
    // The factor is the share of surface colour that survives the fog: 1 leaves it alone, 0 turns
    // it black. With 0.25 a red of 0.8 becomes 0.2. Alpha is not fogged.
    const float m = R_FogAmountAtPoint(positions + 3 * v);
    float* c = out + 4 * v;
    if (in) {
      const float* s = in + 4 * v;
      c[0] = s[0] * m, c[1] = s[1] * m, c[2] = s[2] * m, c[3] = s[3];
    } else {
      // No input array counts as opaque white, so the fogged colour is the factor itself.
      c[0] = c[1] = c[2] = m, c[3] = 1;
    }
  });
  SetColorStream(out);
}

void RSurf_ApplyFogColors(ModelSurface* const* list) { RSurf_ApplyFogColorsList(1, list); }

void RSurf_ApplyColorScale(int count, ModelSurface* const* list, float r, float g, float b, float a) {
  const float* in = rsurface.light_colors.array;
  float* out = rsurface.pass_colors;
  // With a colour array in use, fixed-function GL ignores the current colour, so the layer colour
  // has to be multiplied into the array. Without one there is nothing to scale, and the colour set
  // by GL_SetColor does the work.
  if (!in || !out) return;
  ForEachVertex(count, list, [&](const ModelSurface*, int v) {
    const float* s = in + 4 * v;
    float* c = out + 4 * v;
    c[0] = s[0] * r, c[1] = s[1] * g, c[2] = s[2] * b, c[3] = s[3] * a;
  });
  SetColorStream(out);
}

// Light-style colour of one vertex: its sample in each style block, weighted
// by the style's value (256 = normal). Offsets outside the surface's sample
// block read nothing: the map's light data ends there.
static void StyleColor(const ModelSurface* s, int v, float out[4]) {
  // Black with alpha 1 is also the result for a surface without light samples.
  out[0] = out[1] = out[2] = 0, out[3] = 1;
  const SurfaceLightmapInfo* info = s->lightmap_info;
  if (!info || !info->samples) return;
  // Bytes in one style block: one sample per 16 units of extent plus one, three bytes each.
  // Extents of 32 and 48 give 3 x 4 x 3 = 36. The 64-bit start keeps the product from overflowing
  // an int.
  const int64_t block = int64_t{(info->extents[0] >> 4) + 1} * ((info->extents[1] >> 4) + 1) * 3;
  const int64_t offset = rsurface.model_lightmap_offsets ? rsurface.model_lightmap_offsets[v] : 0;
  // All three bytes must fit: in a block of 36 the last usable offset is 33.
  if (offset < 0 || offset + 3 > block) return;
  const unsigned char* sample = info->samples + offset;
  // The blocks of a surface's styles lie one after another, so adding the block size reaches the
  // same sample under the next style. The list ends at 255 or after four entries.
  for (int i = 0; i < 4 && info->styles[i] != 255; i++, sample += block) {
    // A normal style value of 256 gives 1/128, so a sample byte of 128 becomes 1.0 and 255 about
    // 1.99. Nothing is clamped here, and several styles can add up beyond that.
    const float scale = r_view.scene.lightstyle_fixed[info->styles[i]] * (1.0f / 32768.0f);
    out[0] += sample[0] * scale, out[1] += sample[1] * scale, out[2] += sample[2] * scale;
  }
}

static void DrawColored(int count, ModelSurface* const* list, float r, float g, float b, float a) {
  // Binds whatever the colour steps left in the stream. The colour passed in counts only when that
  // stream has no array.
  BindColorStream();
  GL_SetColor(r, g, b, a);
  RSurf_EmitBatch(count, list);
}

void RSurf_DrawStyleColorBatchList(float r, float g, float b, float a, int count, ModelSurface* const* list,
                                   bool apply_color, bool apply_fog) {
  // Must come before the next test, which reads the first entry of the list.
  if (count <= 0) return;
  // The first surface decides for the whole batch. In a batch that starts with a lightmapped
  // surface, a later one without lightmap info comes out black, so the two kinds should not be
  // mixed.
  if (!list[0]->lightmap_info) {
    rsurface.light_colors = rsurface.model_light_colors;
  } else if (float* out = rsurface.pass_colors) {
    ForEachVertex(count, list, [&](const ModelSurface* s, int v) { StyleColor(s, v, out + 4 * v); });
    SetColorStream(out);
  }
  if (apply_fog) RSurf_ApplyFogColorsList(count, list);
  if (apply_color) RSurf_ApplyColorScale(count, list, r, g, b, a);
  DrawColored(count, list, r, g, b, a);
}

void RSurf_DrawStyleColorBatch(float r, float g, float b, float a, ModelSurface* const* list, bool apply_color,
                               bool apply_fog) {
  RSurf_DrawStyleColorBatchList(r, g, b, a, 1, list, apply_color, apply_fog);
}

void RSurf_ApplyVertexLight(int count, ModelSurface* const* list, float color[4], bool* apply_color) {
  // The half is part of the light's scale: light 1, colour 1 and intensity 2 come out as 1.
  const float s = 0.5f * r_view.lightmap_intensity;
  float ambient[3], diffuse[3];
  for (int i = 0; i < 3; i++) {
    ambient[i] = rsurface.light_ambient[i] * color[i] * s;
    diffuse[i] = rsurface.light_diffuse[i] * color[i] * s;
  }
  const float* normals = rsurface.normals.array;
  const float* dir = rsurface.light_direction;
  float* out = rsurface.pass_colors;
  // Per-vertex light needs a diffuse part, normals and a place to write. If one of them is absent,
  // the light is a single colour for the batch and takes the other branch.
  if (diffuse[0] * diffuse[0] + diffuse[1] * diffuse[1] + diffuse[2] * diffuse[2] > 0 && normals && out) {
    const float alpha = color[3];
    ForEachVertex(count, list, [&](const ModelSurface*, int v) {
      const float* n = normals + 3 * v;
      const float d = n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2];
      float* c = out + 4 * v;
      // Vertices facing away keep the ambient light alone. With ambient 0.2 and diffuse 0.6, a dot
      // product of 0.5 gives 0.5 and one of -0.5 gives 0.2.
      for (int i = 0; i < 3; i++) c[i] = d > 0 ? ambient[i] + diffuse[i] * d : ambient[i];
      c[3] = alpha;
    });
    SetColorStream(out);
    // The layer colour and alpha are now in the array. Resetting the colour to white and clearing
    // the flag keeps the caller from multiplying them in a second time.
    color[0] = color[1] = color[2] = color[3] = 1;
    *apply_color = false;
  } else {
    // No array is needed here: the ambient light goes back to the caller in color, whose alpha
    // stays as it was.
    SetColorStream(nullptr);
    color[0] = ambient[0], color[1] = ambient[1], color[2] = ambient[2];
  }
}

// The model light list step with what follows it on the fixed paths.
static void DrawModelLight(int count, ModelSurface* const* list, bool apply_color, bool apply_fog, float r, float g,
                           float b, float a) {
  // A local copy, because the light step rewrites the colour; the scale and the draw must use the
  // rewritten values.
  float c[4] = {r, g, b, a};
  RSurf_ApplyVertexLight(count, list, c, &apply_color);
  if (apply_fog) RSurf_ApplyFogColorsList(count, list);
  if (apply_color) RSurf_ApplyColorScale(count, list, c[0], c[1], c[2], c[3]);
  DrawColored(count, list, c[0], c[1], c[2], c[3]);
}

void RSurf_DrawModelLightBatch(ModelSurface* const* list, bool apply_color, bool apply_fog, float r, float g, float b,
                               float a) {
  DrawModelLight(1, list, apply_color, apply_fog, r, g, b, a);
}

// Fog layer: the fog colour with alpha x (1 - mask) per vertex.
static void DrawFogLayer(int count, ModelSurface* const* list, const TextureLayer& layer, bool twounits) {
  R_Mesh_BindTexture(0, layer.texture);
  // The layer's texture modulates the fog colour, so its alpha limits the fog to the visible parts
  // of the surface.
  if (layer.texture) {
    R_Mesh_SetTexMatrix(0, &layer.tex_matrix);
    R_Mesh_SetTexCombine(0, GL_MODULATE, GL_MODULATE, 1, 1);
    BindTexCoords(0, rsurface.texcoords);
  } else {
    R_Mesh_SetTexCoordArray(0, 2, nullptr, 0, 0);
  }
  // On the combine path unit 1 may still hold the texture of a lit layer, which would modulate the
  // fog as well.
  if (twounits) {
    R_Mesh_BindTexture(1, nullptr);
    R_Mesh_SetTexCoordArray(1, 2, nullptr, 0, 0);
  }
  const float* positions = rsurface.positions.array;
  float* out = rsurface.pass_colors;
  if (positions && out) {
    const float* c = layer.color;
    ForEachVertex(count, list, [&](const ModelSurface*, int v) {
      float* o = out + 4 * v;
      // The complement of the factor in RSurf_ApplyFogColorsList: where 0.25 of the surface colour
      // survives, the fog gets 0.75 of the layer's alpha.
      o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = c[3] * (1 - R_FogAmountAtPoint(positions + 3 * v));
    });
    SetColorStream(out);
  }
  BindColorStream();
  RSurf_EmitBatch(count, list);
}

// Steps common to every layer of the fixed paths; returns apply_fog.
static bool BeginLayer(const TextureLayer& layer, int index, uint32_t flags, bool write_depth) {
  // The first layer rejects pixels by alpha. Later layers drop the alpha test and draw at equal
  // depth instead, so they land only where the first layer stored its depth, even if their own
  // alpha differs.
  if (flags & MF_ALPHATEST) {
    if (index == 0) {
      GL_SetAlphaTest(true);
    } else {
      GL_SetAlphaTest(false);
      if (glDepthFunc) glDepthFunc(GL_EQUAL);
      CHECKGLERROR;
    }
  }
  // The layer and the caller must both agree before depth is written.
  GL_SetDepthMask(layer.depth_write && write_depth);
  GL_SetBlendFunc(layer.blend_src, layer.blend_dst);
  // Drops the colours of the layer before, which would otherwise tint this one.
  SetColorStream(nullptr);
  return r_view.fog.enabled && (flags & MF_BLENDED);
}

static void EndLayers(uint32_t flags) {
  // BeginLayer changed the depth function and the alpha test for alpha-tested materials only, so
  // only those need resetting. Without it the next batch would still draw at equal depth.
  if (!(flags & MF_ALPHATEST)) return;
  if (glDepthFunc) glDepthFunc(GL_LEQUAL);
  CHECKGLERROR;
  GL_SetAlphaTest(false);
}

static void UnknownLayer(const TextureLayer& layer) {
  Con_PrintFormat("R_DrawTextureSurfaceList: unknown layer type %i\n", layer.type);
}

static bool IsWhite(const float c[4]) { return c[0] == 1 && c[1] == 1 && c[2] == 1 && c[3] == 1; }

// Texture on unit 0 with its matrix, modulated at rgbscale.
static void BindLayerTexture(unsigned int unit, const TextureLayer& layer, int rgbscale) {
  // The combine path puts the texture of a lit layer on unit 1, behind the lightmap; other layers
  // use unit 0. A scale above 1 gives back what the caller divided out of the layer colour.
  R_Mesh_BindTexture(unit, layer.texture);
  R_Mesh_SetTexMatrix(unit, &layer.tex_matrix);
  R_Mesh_SetTexCombine(unit, GL_MODULATE, GL_MODULATE, rgbscale, 1);
  BindTexCoords(unit, rsurface.texcoords);
}

// The white texture with the lightmap coordinates: the lightmap pass's unit.
static void BindLightmapUnit(unsigned int unit) {
  // White leaves the incoming colour unchanged, so light from vertex colours passes through this
  // unit as it is.
  R_Mesh_BindTexture(unit, r_texture_white);
  R_Mesh_SetTexMatrix(unit, nullptr);
  R_Mesh_SetTexCombine(unit, GL_MODULATE, GL_MODULATE, 1, 1);
  BindTexCoords(unit, rsurface.lightmap_texcoords);
}

// Colour array steps and the plain draw of a textured layer.
static void DrawTexturedPass(int count, ModelSurface* const* list, const float c[4], bool apply_color, bool apply_fog) {
  if (apply_fog) RSurf_ApplyFogColorsList(count, list);
  if (apply_color) RSurf_ApplyColorScale(count, list, c[0], c[1], c[2], c[3]);
  DrawColored(count, list, c[0], c[1], c[2], c[3]);
}

void R_DrawSurfaces_CombinePath(int count, ModelSurface* const* list, bool write_depth) {
  const ModelTexture* t = rsurface.texture;
  const uint32_t flags = t->currentmaterialflags;
  RSurf_PrepareBatch(true, false, count, list);
  for (int i = 0; i < t->layer_count; i++) {
    const TextureLayer& layer = t->layers[i];
    const bool apply_fog = BeginLayer(layer, i, flags, write_depth);
    float c[4] = {layer.color[0], layer.color[1], layer.color[2], layer.color[3]};
    int scale = 1;
    // Fixed-function colours are clamped to 1, so brighter ones are divided here and multiplied
    // back by the texture unit, which can scale by 1, 2 or 4. A colour of 1.5 becomes 0.75 at
    // scale 2, and 3 becomes 0.75 at scale 4. Above 4 the divided colour still exceeds 1.
    if (c[0] > 2 || c[1] > 2 || c[2] > 2) {
      c[0] *= 0.25f, c[1] *= 0.25f, c[2] *= 0.25f, scale = 4;
    } else if (c[0] > 1 || c[1] > 1 || c[2] > 1) {
      c[0] *= 0.5f, c[1] *= 0.5f, c[2] *= 0.5f, scale = 2;
    }
    // Tested after the division: a layer colour of 2, 2, 2, 1 is now white at scale 2 and needs no
    // colour step.
    bool apply_color = !IsWhite(c);
    switch (layer.type) {
      case TEXTURELAYER_TEXTURE:
        BindLayerTexture(0, layer, scale);
        R_Mesh_BindTexture(1, nullptr);
        R_Mesh_SetTexCoordArray(1, 2, nullptr, 0, 0);
        DrawTexturedPass(count, list, c, apply_color, apply_fog);
        break;
      case TEXTURELAYER_FOG:
        // Takes the layer itself rather than the divided colour, since the fog pass runs at scale
        // 1.
        DrawFogLayer(count, list, layer, true);
        break;
      case TEXTURELAYER_LITTEXTURE:
        // Unit 0 multiplies the vertex colour by the light, and unit 1 multiplies that by the
        // texture and the scale, so one draw does both.
        BindLightmapUnit(0);
        BindLayerTexture(1, layer, scale);
        if (flags & MF_MODELLIGHT) {
          DrawModelLight(count, list, apply_color, apply_fog, c[0], c[1], c[2], c[3]);
        } else if (!rsurface.use_lightmap_texture) {
          RSurf_DrawStyleColorBatchList(c[0], c[1], c[2], c[3], count, list, apply_color, apply_fog);
        } else {
          if (apply_fog) RSurf_ApplyFogColorsList(count, list);
          if (apply_color) RSurf_ApplyColorScale(count, list, c[0], c[1], c[2], c[3]);
          BindColorStream();
          GL_SetColor(c[0], c[1], c[2], c[3]);
          RSurf_EmitLightmapBatch(count, list);
        }
        break;
      default:
        UnknownLayer(layer);
        break;
    }
  }
  EndLayers(flags);
}

void R_DrawSurfaces_TwoPassPath(int count, ModelSurface* const* list, bool write_depth) {
  const ModelTexture* t = rsurface.texture;
  const uint32_t flags = t->currentmaterialflags;
  RSurf_PrepareBatch(true, false, count, list);
  for (int i = 0; i < t->layer_count; i++) {
    const TextureLayer& layer = t->layers[i];
    const bool apply_fog = BeginLayer(layer, i, flags, write_depth);
    const float* c = layer.color;
    const bool apply_color = !IsWhite(c);
    switch (layer.type) {
      case TEXTURELAYER_TEXTURE:
        BindLayerTexture(0, layer, 1);
        DrawTexturedPass(count, list, c, apply_color, apply_fog);
        break;
      case TEXTURELAYER_FOG:
        DrawFogLayer(count, list, layer, false);
        break;
      case TEXTURELAYER_LITTEXTURE:
        // Only a layer that replaces the framebuffer can be split in two: the second pass
        // multiplies what is already there, and for a blended layer that would include the
        // background.
        if (layer.blend_src == GL_ONE && layer.blend_dst == GL_ZERO) {
          // Lightmap first, then the texture doubled over it: texture x lightmap x colour.
          BindLightmapUnit(0);
          if (flags & MF_MODELLIGHT) {
            // White and no colour step, because the first pass lays down light alone; the layer
            // colour comes in with the texture.
            DrawModelLight(count, list, false, false, 1, 1, 1, 1);
          } else if (!rsurface.use_lightmap_texture) {
            RSurf_DrawStyleColorBatchList(1, 1, 1, 1, count, list, false, false);
          } else {
            BindColorStream();
            GL_SetColor(1, 1, 1, 1);
            RSurf_EmitLightmapBatch(count, list);
          }
          // These factors give source x destination twice, that is 2 x source x destination, which
          // is why the colour below is halved. Texture 0.8, light 0.5 and colour 1: the source is
          // 0.4, and 2 x 0.4 x 0.5 = 0.4, the same as 0.8 x 0.5. Halving also lets layer colours
          // up to 2 pass unclamped.
          GL_SetBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
          BindLayerTexture(0, layer, 1);
          SetColorStream(nullptr);
          DrawColored(count, list, 0.5f * c[0], 0.5f * c[1], 0.5f * c[2], c[3]);
        } else {
          // Blended layers get a single pass with the light in the vertex colours, even when the
          // batch has a lightmap texture.
          BindLayerTexture(0, layer, 1);
          if (flags & MF_MODELLIGHT)
            DrawModelLight(count, list, apply_color, apply_fog, c[0], c[1], c[2], c[3]);
          else
            RSurf_DrawStyleColorBatchList(c[0], c[1], c[2], c[3], count, list, apply_color, apply_fog);
        }
        break;
      default:
        UnknownLayer(layer);
        break;
    }
  }
  EndLayers(flags);
}

static void EmitShaderBase(int count, ModelSurface* const* list, uint32_t flags) {
  // Fullbright materials take no light from the lightmap, so they use the plain batch.
  if (rsurface.use_lightmap_texture && !(flags & MF_FULLBRIGHT))
    RSurf_EmitLightmapBatch(count, list);
  else
    RSurf_EmitBatch(count, list);
}

void R_DrawSurfaces_ShaderPath(int count, ModelSurface* const* list, bool write_depth, bool prepass) {
  const ModelTexture* t = rsurface.texture;
  const uint32_t flags = t->currentmaterialflags;
  if (r_water_state.rendering_scene && (flags & WATER_VIEW_FLAGS)) return;
  RSurf_PrepareBatch(true, true, count, list);
  static const float nolight[3] = {0, 0, 0};
  const bool modellight = (flags & MF_MODELLIGHT) != 0;
  const float scale = t->specularscale;
  // The geometry prepass writes depth whatever write_depth says and returns before the water and
  // blending cases.
  if (prepass) {
    GL_SetDepthMask(true);
    R_UseShaderSurface(nolight, modellight, 1, 1, scale, SURFACEPASS_DEFERREDGEOMETRY);
    RSurf_EmitBatch(count, list);
    return;
  }
  // Two passes: the water plane goes first with depth writes on, then the base surface over it
  // with them off. The caller's write_depth is not consulted here, and the depth mask is left off.
  if (flags & (MF_WATERSHADER | MF_REFRACTION | MF_CAMERA)) {
    GL_SetDepthMask(true);
    R_UseShaderSurface(nolight, modellight, 1, 1, scale, SURFACEPASS_BACKGROUND);
    RSurf_EmitWaterPlaneBatch(count, list);
    GL_SetDepthMask(false);
    R_UseShaderSurface(nolight, modellight, 1, 1, scale, SURFACEPASS_BASE);
    EmitShaderBase(count, list, flags);
    return;
  }
  // Blended surfaces leave depth alone, so what lies behind them can still be drawn later.
  GL_SetDepthMask(write_depth && !(flags & MF_BLENDED));
  R_UseShaderSurface(nolight, modellight, 1, 1, scale, SURFACEPASS_BASE);
  if (flags & MF_REFLECTION)
    RSurf_EmitWaterPlaneBatch(count, list);
  else
    EmitShaderBase(count, list, flags);
}

void R_DrawEntityTextureSurfaces(int count, ModelSurface* const* list, bool write_depth, bool prepass) {
  ModelTexture* t = rsurface.texture;
  // Tested first, because the steps below read the texture and the paths read the list.
  if (count <= 0 || !t) return;
  CHECKGLERROR;
  R_SurfTexture_Publish(t);
  RSurf_SetupDepthAndCulling();
  // The debug view stands in for the render path, but not in the prepass and not for sky
  // materials.
  if (r_showsurfaces.integer == 3 && !prepass && !(t->currentmaterialflags & MF_SKY)) {
    R_DrawSurfaces_LightingOnly(count, list, write_depth);
  } else {
    switch (R_RenderPath) {
      case RENDERPATH_FIXED:
        R_DrawSurfaces_TwoPassPath(count, list, write_depth);
        break;
      case RENDERPATH_COMBINE:
        R_DrawSurfaces_CombinePath(count, list, write_depth);
        break;
      // Any other render path uses shaders. It is also the only one that honours prepass; the
      // fixed paths draw their layers regardless.
      default:
        R_DrawSurfaces_ShaderPath(count, list, write_depth, prepass);
        break;
    }
  }
  CHECKGLERROR;
}

void R_DrawWorldTextureSurfaces(int count, ModelSurface* const* list, bool write_depth, bool prepass) {
  R_DrawEntityTextureSurfaces(count, list, write_depth, prepass);
}

void R_DrawTextureSurfaceList(ModelSurface* const* list, bool write_depth, bool prepass) {
  // Exactly one surface: list must point to at least one entry.
  R_DrawEntityTextureSurfaces(1, list, write_depth, prepass);
}
