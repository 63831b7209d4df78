// Placeholder effects until lighting and effects land: effects start
// nothing, a light record takes the values it is given, and the world light
// list is a plain array that the tests fill.
#include <cstring>
#include <vector>
#include "core/cvar.h"
#include "core/matrix.h"
#include "core/text.h"
#include "effects/effects.h"
#include "render/render.h"


void R_RTLight_Configure(RenderLight* light, bool isstatic, const Matrix4* matrix, const float color[3], int style,
                         const char* cubemapname, bool shadow, float corona, float coronasizescale,
                         float ambientscale, float diffusescale, float specularscale, int flags) {
  memset(light, 0, sizeof(*light));
  light->isstatic = isstatic;
  light->matrix = *matrix;
  Matrix4_OriginFromMatrix(matrix, light->origin);
  light->radius = static_cast<float>(Matrix4_ScaleFromMatrix(matrix));
  for (int k = 0; k < 3; k++) light->color[k] = color[k];
  light->style = style;
  Text_Snprintf(light->cubemapname, sizeof(light->cubemapname), "%s", cubemapname ? cubemapname : "");
  light->shadow = shadow;
  light->corona = corona;
  light->coronasizescale = coronasizescale;
  light->ambientscale = ambientscale;
  light->diffusescale = diffusescale;
  light->specularscale = specularscale;
  light->flags = flags;
}

Cvar r_shadow_lightattenuationlinearscale = {0, "r_shadow_lightattenuationlinearscale", "2",
                                             "changes attenuation texture generation"};
Cvar r_shadow_lightattenuationdividebias = {0, "r_shadow_lightattenuationdividebias", "1",
                                            "changes attenuation texture generation"};

namespace {
struct WorldLight {
  bool used;
  float origin[3];
  float radius;
  float color[3];
};
std::vector<WorldLight> r_shadow_worldlights;
}  // namespace

void R_Shadow_InitWorldLights() {
  for (Cvar* variable : {&r_shadow_lightattenuationlinearscale, &r_shadow_lightattenuationdividebias})
    if (!Cvar_Lookup(variable->name)) Cvar_RegisterVariable(variable);
}

int R_Shadow_WorldLightInfo(int number, float origin[3], float* radius, float color[3]) {
  if (number < 0 || static_cast<size_t>(number) >= r_shadow_worldlights.size()) return -1;
  const WorldLight& light = r_shadow_worldlights[static_cast<size_t>(number)];
  if (!light.used) return 0;
  memcpy(origin, light.origin, sizeof(light.origin));
  *radius = light.radius;
  memcpy(color, light.color, sizeof(light.color));
  return 1;
}

void R_Shadow_ClearWorldLights() { r_shadow_worldlights.clear(); }

int R_Shadow_AddWorldLight(const float origin[3], float radius, const float color[3]) {
  WorldLight light{true, {origin[0], origin[1], origin[2]}, radius, {color[0], color[1], color[2]}};
  r_shadow_worldlights.push_back(light);
  return static_cast<int>(r_shadow_worldlights.size()) - 1;
}

void R_Shadow_RemoveWorldLight(int number) {
  if (number >= 0 && static_cast<size_t>(number) < r_shadow_worldlights.size())
    r_shadow_worldlights[static_cast<size_t>(number)].used = false;
}
