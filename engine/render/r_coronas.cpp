// Light coronas: a viewer-facing glow over every light with a corona
// brightness, faded in with its depth in front of the eye and, where the
// driver counts samples, by the share of its area the scene leaves visible.
// All queries of a view are issued before any result is read.
#include <algorithm>
#include <cmath>
#include "client/client.h"
#include "core/matrix.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_debugdraw.h"
#include "render/r_shadow_extras.h"
#include "render/r_effects.h"
#include "render/r_shader.h"
#include "render/r_skin.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/r_worldlights.h"
#include "render/render_local.h"

// Works in two rounds over the world lights and then the scene's own lights: the first sets each
// light's visibility and issues its queries, the second reads them and draws the glow. The state
// between the rounds lives on the light itself, where a visibility of 0 means nothing to draw and
// a query index of 0 means that a line trace decides instead. Query names come from a shared pool
// that is handed out afresh on every call of R_Shadow_RenderCoronas. R_Shadow_MakeCoronaTexture
// has to run before a corona is drawn, since all of them share its picture.
SkinFrame* r_shadow_lightcorona;
// capacity counts the names generated so far, handed_out those given to lights in the current
// call; handed_out must not pass capacity.
CoronaQueryPool r_corona_queries;

namespace {
// Colours shorter than this are under one step of an 8-bit channel and not worth drawing.
constexpr float kVisibleColor = 1.0f / 256;
constexpr float kFadeStart = 32, kFadeRange = 32;
constexpr float kBrightnessFactor = 0.25f;
constexpr uint32_t kCoronaMaterial = MF_NOCULLFACE | MF_BLENDED | MF_FULLBRIGHT | MF_ADD;  // 0x11024
constexpr uint32_t kCoronaEntityFlags = 0x100000;
constexpr GLenum kSamplesPassed = 0x8914, kQueryResult = 0x8866;

// The quad's corners, texture coordinates and the light being drawn.
float corona_vertex3f[12];
constexpr float kCoronaTexcoord2f[8] = {0, 1, 0, 0, 1, 0, 1, 1};

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Length(const float v[3]) { return std::sqrt(Dot(v, v)); }

// A viewer-facing square of half-size size around the point, spanned by the
// view's right and up axes.
void CoronaQuad(const float origin[3], float size) {
  R_CalcSpriteQuad(corona_vertex3f, origin, r_view.view.left, r_view.view.up, -size, size, -size, size);
}

// Used between the begin and end of a query, with colour and depth writes off, so the quad is
// counted but leaves no trace in the frame.
void DrawQueryQuad(const float origin[3], float size) {
  CoronaQuad(origin, size);
  R_Mesh_SetVertexArray(corona_vertex3f, 0, 0);
  R_Mesh_Draw(0, 4, 0, 2, R_QuadElements32, R_QuadElements16, 0, 0);
}

bool UseQueries() { return gl_caps.occlusion_query && r_coronas_occlusionquery.integer && glGenQueriesARB; }

// A light needs two names. The pool grows to twice the present need so that a few more lights
// don't grow it again: 10 lights give 40 names, and 25 lights then raise it to 100 by generating
// 60 more. Names already in the pool keep their places. At CORONA_MAX_QUERIES it stops growing,
// and lights that find no pair left fall back to the line trace.
void GrowQueryPool(unsigned int lights) {
  CoronaQueryPool& pool = r_corona_queries;
  if (2 * lights <= pool.capacity || pool.capacity >= CORONA_MAX_QUERIES) return;
  const unsigned int capacity = std::min<unsigned int>(4 * lights, CORONA_MAX_QUERIES);
  glGenQueriesARB(static_cast<GLsizei>(capacity - pool.capacity), pool.names + pool.capacity);
  pool.capacity = capacity;
}

// 0 can mark a missing query because the GL never generates it as a name.
void ResetCorona(RenderLight* light) {
  light->corona_visibility = 0;
  light->corona_queryindex_visiblepixels = light->corona_queryindex_allpixels = 0;
}

void DrawCoronaQuad(const float color[3], float size, const float origin[3]) {
  // The quad's corners are already in world space, so both entity matrices are the identity.
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  CoronaQuad(origin, size);
  RSurf_UseCustomEntity(&identity, &identity, kCoronaEntityFlags, 0, color[0], color[1], color[2], 1, 4,
                        corona_vertex3f, kCoronaTexcoord2f, nullptr, nullptr, nullptr, nullptr, 2, R_QuadElements32,
                        R_QuadElements16, false, false);
  R_DrawUserSurface(r_shadow_lightcorona, &identity, kCoronaMaterial, 0, 4, 0, 2, false, false);
}
}  // namespace

// Brightness follows 1 / (d * d + 0.2), shifted to reach 0 at distance 1 from the centre. The
// texel at (15, 15) has d * d of about 0.002 and gives 158; a corner comes out negative and is
// clamped to 0, so the quad's corners don't show.
unsigned char R_Shadow_CoronaTexel(int x, int y) {
  const float dx = (x - 15.5f) * 0.0625f, dy = (y - 15.5f) * 0.0625f;
  const float q = 1.0f / (dx * dx + dy * dy + 0.2f);
  const double a = (q - 0.8333333333333334) * 32 / 0.8333333333333334;
  return static_cast<unsigned char>(std::clamp(static_cast<int>(a), 0, 255));
}

void R_Shadow_MakeCoronaTexture() {
  unsigned char pixels[32 * 32 * 4];
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      unsigned char* p = pixels + (y * 32 + x) * 4;
      p[0] = p[1] = p[2] = R_Shadow_CoronaTexel(x, y);
      p[3] = 255;
    }
  }
  r_shadow_lightcorona = R_Skin_LoadRGBA("lightcorona", TEXFLAG_LINEAR, pixels, 32, 32);
}

// Forgets the names without deleting them; R_Coronas_FreeQueries is the one that gives them back
// to the GL.
void R_Coronas_StartQueries() { r_corona_queries.capacity = r_corona_queries.handed_out = 0; }

void R_Coronas_FreeQueries() {
  CoronaQueryPool& pool = r_corona_queries;
  if (pool.capacity && glDeleteQueriesARB) glDeleteQueriesARB(static_cast<GLsizei>(pool.capacity), pool.names);
  pool.capacity = pool.handed_out = 0;
}

void R_Shadow_TestCoronaOcclusion(RenderLight* light, int usequery, float size) {
  // An early return leaves the visibility at the 0 set by ResetCorona, so the drawing round skips
  // the light.
  if (Length(light->currentcolor) < kVisibleColor) return;
  const ViewDef& v = r_view.view;
  float toward[3];
  for (int k = 0; k < 3; k++) toward[k] = light->origin[k] - v.origin[k];
  // Depth along the view direction, not the distance to the light; it is negative for lights
  // behind the eye.
  const float depth = Dot(toward, v.forward);
  if (depth < kFadeStart) return;
  CoronaQueryPool& pool = r_corona_queries;
  // Names are taken in pairs. Without a free pair both indices stay 0 and R_Shadow_DrawCorona
  // traces a line.
  if (usequery && pool.handed_out + 2 <= pool.capacity) {
    light->corona_queryindex_allpixels = pool.names[pool.handed_out];
    light->corona_queryindex_visiblepixels = pool.names[pool.handed_out + 1];
    pool.handed_out += 2;
    // Every pixel of the quad at this depth, then those the scene leaves.
    float onaxis[3];
    // The reference quad lies straight ahead at the light's depth, where it covers as many pixels
    // as the light's quad would unhindered. A corona partly off the screen therefore counts as
    // partly hidden.
    for (int k = 0; k < 3; k++) onaxis[k] = v.origin[k] + depth * v.forward[k];
    glBeginQueryARB(kSamplesPassed, light->corona_queryindex_allpixels);
    glDepthFunc(GL_ALWAYS);
    DrawQueryQuad(onaxis, size);
    glEndQueryARB(kSamplesPassed);
    // The second quad must be tested against the scene's depth again, or both counts would ignore
    // what stands in front.
    glDepthFunc(GL_LEQUAL);
    glBeginQueryARB(kSamplesPassed, light->corona_queryindex_visiblepixels);
    DrawQueryQuad(light->origin, size);
    glEndQueryARB(kSamplesPassed);
  }
  // 0 at depth 32, 0.5 at 48 and 1 from 64 on.
  light->corona_visibility = std::clamp((depth - kFadeStart) / kFadeRange, 0.0f, 1.0f);
}

void R_Shadow_DrawCorona(RenderLight* light, float scale, float size) {
  if (light->corona_queryindex_visiblepixels) {
    GLint visible = 0, all = 0;
    // Reading a result waits until the GL has it, which is why drawing starts only after all the
    // queries are issued.
    glGetQueryObjectivARB(light->corona_queryindex_visiblepixels, kQueryResult, &visible);
    glGetQueryObjectivARB(light->corona_queryindex_allpixels, kQueryResult, &all);
    if (visible <= 0 || all <= 0) return;
    const float f = std::clamp(static_cast<float>(visible) / static_cast<float>(all), 0.0f, 1.0f);
    // With 300 of 1200 samples visible and a depth fade of 0.5, the visibility ends at 0.125.
    light->corona_visibility *= f;
    scale *= light->corona_visibility;
  } else {
    // One trace to the light's centre decides between the whole corona and none.
    const TraceResult trace =
        CL_LineTrace(r_view.view.origin, light->origin, 1, nullptr, 1, true, false, nullptr, false);
    if (trace.fraction < 1) return;
  }
  float color[3];
  for (int k = 0; k < 3; k++) color[k] = light->currentcolor[k] * scale;
  if (Length(color) <= kVisibleColor) return;
  // A light with a negative colour darkens: its negated colour is subtracted from the frame. The
  // blend equation is restored right after the draw.
  if (color[0] + color[1] + color[2] < 0 && gl_caps.blend_subtract) {
    const float negated[3] = {-color[0], -color[1], -color[2]};
    glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT);
    DrawCoronaQuad(negated, size, light->origin);
    glBlendEquationEXT(GL_FUNC_ADD);
  } else {
    DrawCoronaQuad(color, size, light->origin);
  }
}

void R_Shadow_RenderCoronas() {
  // gl_flashblend keeps the coronas of scene lights going even when r_coronas is 0.
  if (r_coronas.value < kVisibleColor && !gl_flashblend.integer) return;
  if (r_water_state.rendering_scene) return;
  RenderScene& scene = r_view.scene;
  const int flag = scene.rtworld ? LIGHTFLAG_REALTIMEMODE : LIGHTFLAG_NORMALMODE;
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  R_SetEntityMatrix(&identity);
  const uint32_t span = R_Shadow_WorldLightSpan();
  // Names can be reused from the start because each call reads its results before it returns.
  r_corona_queries.handed_out = 0;
  const bool usequery = UseQueries();
  if (usequery) {
    // The test quads must not be seen, and with depth writes off below they can't hide one another
    // either.
    GL_SetColorMask(0, 0, 0, 0);
    GrowQueryPool(span + static_cast<unsigned int>(scene.light_count));
    RSurf_UseWorldEntity();
    GL_SetBlendFunc(GL_ONE, GL_ZERO);
    GL_SetCullFace(0);
    GL_SetDepthMask(false);
    GL_SetDepthRange(0, 1);
    GL_SetPolygonOffset(0, 0);
    GL_SetDepthTest(true);
    R_Mesh_SetColorArray(nullptr, 0, 0);
    R_Mesh_ResetTextureUnits();
    R_UseShaderGeneric(nullptr, nullptr, GL_MODULATE, 1);
  }
  // Resizes only the quad that is tested; the drawn corona keeps its size.
  const float occlusionscale = r_coronas_occlusionsizescale.value;
  const int debuglight = r_shadow_debuglight.integer;
  for (uint32_t i = 0; i < span; i++) {
    LightSource* source = R_Shadow_WorldLightAt(i);
    if (!source) continue;
    RenderLight* light = &source->rtlight;
    // Reset before any check can skip the light, as the drawing loop looks at the visibility alone
    // and would otherwise use a value from an earlier view.
    ResetCorona(light);
    if (!(light->flags & flag) || light->corona <= 0) continue;
    // A negative setting lets all world lights through; 3 keeps only the one at index 3. Scene
    // lights are not filtered.
    if (debuglight >= 0 && static_cast<uint32_t>(debuglight) != i) continue;
    R_Shadow_TestCoronaOcclusion(light, usequery, light->radius * light->coronasizescale * occlusionscale);
  }
  for (int i = 0; i < scene.light_count; i++) {
    RenderLight* light = scene.lights[i];
    ResetCorona(light);
    if (!(light->flags & flag) || light->corona <= 0) continue;
    R_Shadow_TestCoronaOcclusion(light, usequery, light->radius * light->coronasizescale * occlusionscale);
  }
  if (usequery) {
    // Colour writes must be back on before the first corona is drawn.
    const bool* mask = r_view.view.colormask;
    GL_SetColorMask(mask[0], mask[1], mask[2], 1);
  }
  for (uint32_t i = 0; i < span; i++) {
    LightSource* source = R_Shadow_WorldLightAt(i);
    if (!source || source->rtlight.corona_visibility <= 0) continue;
    RenderLight* light = &source->rtlight;
    R_Shadow_DrawCorona(light, light->corona * r_coronas.value * kBrightnessFactor,
                        light->radius * light->coronasizescale);
  }
  for (int i = 0; i < scene.light_count; i++) {
    RenderLight* light = scene.lights[i];
    if (light->corona_visibility <= 0) continue;
    // In this mode the corona is twice as large and is scaled by neither r_coronas nor
    // kBrightnessFactor.
    if (gl_flashblend.integer)
      R_Shadow_DrawCorona(light, light->corona, light->radius * light->coronasizescale * 2);
    else
      R_Shadow_DrawCorona(light, light->corona * r_coronas.value * kBrightnessFactor,
                          light->radius * light->coronasizescale);
  }
}
