// The world-light list: creating, reconfiguring and removing world lights,
// the editor's selected light, and the light query of the lightmap
// generator. Exactly the selected light has its selected field set.
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/text.h"
#include "effects/effects.h"
#include "render/r_shadow.h"
#include "render/r_worldlights.h"
#include "render/render.h"

// Keeps the world lights as records of an expandable array that is walked by index, where an index
// can be empty and then gives null. A light is taken with R_Shadow_AllocWorldLight and filled by
// R_Shadow_NewWorldLight, which also reconfigures a record already in use. Each record holds the
// plain settings plus an embedded rtlight configured from them, and both the mode walk and the
// lightmap query hand out the rtlight side. While the array has no pool the span is 0, so walks
// and queries find nothing.
MemExpandableArray r_shadow_worldlightsarray;
LightSource* r_shadow_selectedlight;

namespace {
// The lighting module sets the list up when it registers; without it (the
// lightmap generator's tools and tests) the list is set up on first use.
void EnsureList() {
  if (r_shadow_worldlightsarray.pool) return;
  Mem_ExpandableArray_Setup(&r_shadow_worldlightsarray, MEM_ALLOCPOOL("R_Shadow world lights", 0, nullptr),
                            sizeof(LightSource), WORLDLIGHTS_PER_ARRAY);
}

// Floor rounds towards minus infinity, so negative angles wrap upwards too: -90 gives floor(-0.25)
// = -1 and so 270, while 725 gives 5 and 360 gives 0.
float WrapAngle(float angle) { return angle - 360.0f * std::floor(angle / 360.0f); }
}  // namespace

uint32_t R_Shadow_WorldLightSpan() {
  return r_shadow_worldlightsarray.pool ? Mem_ExpandableArray_UsedSpan(&r_shadow_worldlightsarray) : 0;
}

LightSource* R_Shadow_WorldLightAt(uint32_t index) {
  if (!r_shadow_worldlightsarray.pool) return nullptr;
  return static_cast<LightSource*>(Mem_ExpandableArray_LookupIndex(&r_shadow_worldlightsarray, index));
}

void R_Shadow_ForEachModeWorldLight(int flag, void (*visit)(RenderLight* light)) {
  const uint32_t span = R_Shadow_WorldLightSpan();
  const int debuglight = r_shadow_debuglight.integer;
  // A debug light of 0 or more starts the walk at its own index and the break ends it after that
  // one step. It must still carry the mode flag, and an index past the span visits nothing.
  for (uint32_t i = debuglight >= 0 ? static_cast<uint32_t>(debuglight) : 0; i < span; i++) {
    LightSource* light = R_Shadow_WorldLightAt(i);
    if (light && (light->flags & flag)) visit(&light->rtlight);
    if (debuglight >= 0) break;
  }
}

LightSource* R_Shadow_AllocWorldLight() {
  EnsureList();
  return static_cast<LightSource*>(Mem_ExpandableArray_TakeRecord(&r_shadow_worldlightsarray));
}

void R_Shadow_NewWorldLight(LightSource* light, const float origin[3], const float angles[3], const float color[3],
                            int style, int shadow, const char* cubemapname, int flags, float radius, float corona,
                            float coronasizescale, float ambientscale, float diffusescale, float specularscale) {
  if (!light) return;
  // The unsigned cast turns a negative style into a huge number, so one comparison rejects both
  // ends: -1 and 256 each fall back to style 0.
  if (static_cast<unsigned int>(style) >= RENDER_LIGHTSTYLES) {
    Con_PrintFormat("R_Shadow_NewWorldLight: invalid light style number %i, must be >= 0 and < %i\n", style,
                    RENDER_LIGHTSTYLES);
    style = 0;
  }
  if (!cubemapname) cubemapname = "";
  for (int k = 0; k < 3; k++) {
    light->origin[k] = origin[k];
    light->angles[k] = WrapAngle(angles[k]);
    light->color[k] = color[k];
  }
  light->radius = radius < 0 ? 0 : radius;
  light->style = style;
  light->shadow = shadow;
  light->corona = corona;
  Text_Snprintf(light->cubemapname, sizeof(light->cubemapname), "%s", cubemapname);
  light->coronasizescale = coronasizescale;
  light->ambientscale = ambientscale;
  light->diffusescale = diffusescale;
  light->specularscale = specularscale;
  light->flags = flags;

  // Built from the stored fields, so it has to follow the assignments above to get the wrapped
  // angles and the clamped radius.
  Matrix4 placement;
  Matrix4_CreateFromOriginAnglesScale(&placement, light->origin[0], light->origin[1], light->origin[2],
                                      light->angles[0], light->angles[1], light->angles[2], light->radius);
  // The light's own configuration frees what it compiled and applies the
  // radius scale; the record keeps the unscaled radius for the light files.
  R_RTLight_Configure(&light->rtlight, true, &placement, light->color, light->style, light->cubemapname,
                      light->shadow != 0, light->corona, light->coronasizescale, light->ambientscale,
                      light->diffusescale, light->specularscale, light->flags);
}

void R_Shadow_FreeWorldLight(LightSource* light) {
  if (!light) return;
  // Dropped before the record is released; otherwise the next R_EditLights_SelectLight would write
  // selected through a pointer to a freed record.
  if (r_shadow_selectedlight == light) r_shadow_selectedlight = nullptr;
  R_RTLight_Uncompile(&light->rtlight);
  Mem_ExpandableArray_FreeRecord(&r_shadow_worldlightsarray, light);
}

void R_Shadow_ClearWorldLights() {
  const uint32_t span = R_Shadow_WorldLightSpan();
  for (uint32_t i = 0; i < span; i++)
    if (LightSource* light = R_Shadow_WorldLightAt(i)) R_Shadow_FreeWorldLight(light);
  r_shadow_selectedlight = nullptr;
}

void R_EditLights_SelectLight(LightSource* light) {
  // Clearing the old light before setting the new one keeps reselecting the same light correct,
  // and null just deselects.
  if (r_shadow_selectedlight) r_shadow_selectedlight->selected = 0;
  r_shadow_selectedlight = light;
  if (light) light->selected = 1;
}

int R_Shadow_WorldLightInfo(int index, float origin[3], float* radius, float color[3]) {
  if (index < 0 || static_cast<uint32_t>(index) >= R_Shadow_WorldLightSpan()) return -1;
  const LightSource* light = R_Shadow_WorldLightAt(static_cast<uint32_t>(index));
  if (!light) return 0;
  // Taken from the rtlight, so the radius is the scaled one, not the record's.
  memcpy(origin, light->rtlight.origin, sizeof(light->rtlight.origin));
  *radius = light->rtlight.radius;
  memcpy(color, light->rtlight.color, sizeof(light->rtlight.color));
  return 1;
}
