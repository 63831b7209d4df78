// The light editor's part of every rendered view: the cursor where the eye
// looks, the light picked by looking at it, and the sprites that show the
// lights and the cursor through the transparent mesh queue.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/matrix.h"
#include "model/collision.h"
#include "model/model.h"
#include "render/r_editlights.h"
#include "render/r_debugdraw.h"
#include "render/r_effects.h"
#include "render/r_meshqueue.h"
#include "render/r_surface.h"
#include "render/render.h"

namespace {

// Moves the editor's cursor and picks a light for a view, then shows lights and cursor as squares
// facing the viewer. R_Shadow_Editor_Update places the cursor by a trace along the view direction
// and then selects the best rated visible light. R_EditLights_QueueSprites queues callbacks with
// pointers to the light records, which must stay valid until the queue has drawn them. The cursor
// location and the selection are shared with the console commands.
constexpr float kSpriteExtent = 8;      // half of the 16-unit square
constexpr float kMinPickRating = 0.95f;  // about 18 degrees off the view direction
constexpr int kLightSurfaceNumber = 5;
// Without the depth test the cursor shows through geometry in front of it, while light sprites are
// hidden by it.
constexpr uint32_t kCursorMaterialFlags = 0x1102A;  // no culling, blended, fullbright, no depth test, alpha
constexpr uint32_t kLightMaterialFlags = 0x11022;   // the same with the depth test

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TraceResult Trace(const float start[3], const float end[3]) {
  return CL_LineTrace(start, end, 1, nullptr, SUPERCONTENTS_SOLID, true, false, nullptr, false);
}

// A 16 x 16 square facing the viewer around the point, with the picture.
void DrawSquare(const float center[3], SkinFrame* picture, float red, float green, float blue,
                uint32_t materialflags) {
  // One array reused by each call, so it holds the latest square only.
  static float positions[4 * 3];
  static const float kTexcoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  // The same two triangles in both index widths; the two tables must stay equal.
  static const int32_t kElements[6] = {0, 1, 2, 0, 2, 3};
  static const uint16_t kElements16[6] = {0, 1, 2, 0, 2, 3};
  R_CalcSpriteQuad(positions, center, r_view.view.left, r_view.view.up, -kSpriteExtent, kSpriteExtent, -kSpriteExtent,
                   kSpriteExtent);
  // The corners are already in world space, so the entity's transform must change nothing.
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  RSurf_UseCustomEntity(&identity, &identity, 0, 0, red, green, blue, 1, 4, positions, kTexcoords, nullptr, nullptr,
                        nullptr, nullptr, 2, kElements, kElements16, false, false);
  R_DrawUserSurface(picture, nullptr, materialflags, 0, 4, 0, 2, false, false);
}

}  // namespace

void R_EditLights_SnapToGrid(const float in[3], float grid, float out[3]) {
  // Adding 0.5 before the floor rounds to the nearest grid point, halves upward: with grid 4, 5.9
  // gives 4, 6 gives 8 and -2 gives 0.
  for (int k = 0; k < 3; k++) out[k] = grid > 0 ? std::floor(in[k] / grid + 0.5f) * grid : in[k];
}

void R_EditLights_UpdateCursor() {
  const ViewDef& view = r_view.view;
  const float distance = r_editlights_cursordistance.value;
  float end[3];
  for (int k = 0; k < 3; k++) end[k] = view.origin[k] + view.forward[k] * distance;
  const TraceResult trace = Trace(view.origin, end);
  // Stays zero when the trace hits nothing, which puts the cursor at the world's origin.
  float point[3] = {0, 0, 0};
  if (trace.fraction < 1) {
    // The fraction times the distance is the way from eye to hit. With distance 1024 and fraction
    // 0.25 that is 256, so a pushback of 300 pulls by 256 only.
    const float pull = std::fmin(static_cast<float>(trace.fraction) * distance, r_editlights_cursorpushback.value);
    for (int k = 0; k < 3; k++)
      point[k] = static_cast<float>(trace.endpos[k]) - view.forward[k] * pull +
                 trace.plane.normal[k] * r_editlights_cursorpushoff.value;
  }
  // Snapping comes last, so the final point is on the grid even after the pull and push.
  R_EditLights_SnapToGrid(point, r_editlights_cursorgrid.value, r_editlights_state.cursorlocation);
}

void R_EditLights_PickLight() {
  const ViewDef& view = r_view.view;
  LightSource* best = nullptr;
  float bestrating = 0;
  const uint32_t span = R_Shadow_WorldLightSpan();
  for (uint32_t i = 0; i < span; i++) {
    LightSource* light = R_Shadow_WorldLightAt(i);
    if (!light) continue;
    float d[3];
    for (int k = 0; k < 3; k++) d[k] = light->origin[k] - view.origin[k];
    const float length = std::sqrt(Dot(d, d));
    // A light at the eye has no direction and is not picked.
    if (!(length > 0)) continue;
    // The cosine of the angle between the view direction and the light.
    float rating = Dot(d, view.forward) / length;
    if (rating < kMinPickRating) continue;
    // Nearer lights win over better centred ones: cosine 0.96 at 16 units gives 0.96 / 2 = 0.48,
    // while 1 at 160 units gives 1 / 11, about 0.09.
    rating /= 1 + length * 0.0625f;
    // The rating is compared first, so the trace runs only for a light that would become the best;
    // anything solid between light and eye rules it out.
    if (rating > bestrating && Trace(light->origin, view.origin).fraction == 1) {
      bestrating = rating;
      best = light;
    }
  }
  // Best is null if no light qualifies, which clears the selection, so looking away deselects.
  R_EditLights_SelectLight(best);
}

void R_Shadow_Editor_Update() {
  if (!r_editlights.integer) {
    // Keeps a selection from outliving editing mode.
    R_EditLights_SelectLight(nullptr);
    return;
  }
  R_EditLights_UpdateCursor();
  R_EditLights_PickLight();
}

void R_EditLights_QueueSprites() {
  const uint32_t span = R_Shadow_WorldLightSpan();
  for (uint32_t i = 0; i < span; i++) {
    LightSource* light = R_Shadow_WorldLightAt(i);
    if (!light) continue;
    // The queue hands the record back to the callback as its entity.
    MeshQueue_Add(light->origin, R_EditLights_DrawLightSprite, reinterpret_cast<const RenderEntity*>(light),
                  kLightSurfaceNumber, &light->rtlight);
  }
  MeshQueue_Add(r_editlights_state.cursorlocation, R_EditLights_DrawCursorSprite, nullptr, 0, nullptr);
}

void R_EditLights_DrawLightSprite(const RenderEntity* entity, const RenderLight*, int, const int*) {
  const LightSource* light = reinterpret_cast<const LightSource*>(entity);
  if (!light) return;
  float c[3];
  // Halving keeps ordinary colours apart: 1 1 1 becomes 0.5 each with length 0.87 and is left
  // alone.
  for (int k = 0; k < 3; k++) c[k] = light->color[k] * 0.5f;
  const float length = std::sqrt(Dot(c, c));
  // 0.1732 is the length of 0.1 0.1 0.1, so dark lights get that grey and stay visible.
  if (length < 0.1732f) {
    c[0] = c[1] = c[2] = 0.1f;
  } else if (length > 1) {
    // Keeps the hue of bright lights: 4 0 0 is halved to 2 0 0 and scaled to 1 0 0.
    for (float& v : c) v /= length;
  }
  const bool cubemap = light->cubemapname[0] != 0;
  const int picture = cubemap ? (light->shadow ? EDITLIGHTS_SPRITE_CUBEMAPLIGHT : EDITLIGHTS_SPRITE_CUBEMAPNOSHADOWLIGHT)
                              : (light->shadow ? EDITLIGHTS_SPRITE_LIGHT : EDITLIGHTS_SPRITE_NOSHADOW);
  DrawSquare(light->origin, r_editlights_sprites[picture], c[0], c[1], c[2], kLightMaterialFlags);
  // Drawn second at the same place, so the selection mark lies over the light's picture.
  if (light->selected)
    DrawSquare(light->origin, r_editlights_sprites[EDITLIGHTS_SPRITE_SELECTION], 1, 1, 1, kLightMaterialFlags);
  // DrawSquare has switched the surface state to its own entity; this sets it back to the world
  // for what is drawn next.
  RSurf_UseWorldEntity();
}

void R_EditLights_DrawCursorSprite(const RenderEntity*, const RenderLight*, int, const int*) {
  // Reads the shared location when the queue runs, not when the sprite was queued.
  DrawSquare(r_editlights_state.cursorlocation, r_editlights_sprites[EDITLIGHTS_SPRITE_CURSOR], 1, 1, 1,
             kCursorMaterialFlags);
  RSurf_UseWorldEntity();
}
