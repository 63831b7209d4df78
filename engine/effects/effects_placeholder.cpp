// Placeholder effects until lighting and effects land: effects start
// nothing and a light record takes the values it is given.
#include <cstring>
#include <initializer_list>
#include "core/cvar.h"
#include "core/matrix.h"
#include "core/text.h"
#include "effects/effects.h"
#include "render/render.h"


// Rebuilds a light record from a matrix plus explicit settings, and registers the two attenuation
// settings. The record's origin and radius are not passed in: the first is the matrix's origin,
// the second its scale. R_Shadow_InitWorldLights registers a setting only when its name is not
// found yet, so calling it again adds nothing twice.
void R_RTLight_Configure(RenderLight* light, bool isstatic, const Matrix4* matrix, const float color[3], int style,
                         const char* cubemapname, bool shadow, float corona, float coronasizescale,
                         float ambientscale, float diffusescale, float specularscale, int flags) {
  // Clearing the whole record first makes fields not assigned below read as zero and drops what an
  // earlier setup left.
  memset(light, 0, sizeof(*light));
  light->isstatic = isstatic;
  light->matrix = *matrix;
  Matrix4_OriginFromMatrix(matrix, light->origin);
  light->radius = static_cast<float>(Matrix4_ScaleFromMatrix(matrix));
  for (int k = 0; k < 3; k++) light->color[k] = color[k];
  light->style = style;
  // A null name is stored as an empty string.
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

void R_Shadow_InitWorldLights() {
  for (Cvar* variable : {&r_shadow_lightattenuationlinearscale, &r_shadow_lightattenuationdividebias})
    if (!Cvar_Lookup(variable->name)) Cvar_RegisterVariable(variable);
}
