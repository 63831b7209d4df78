// The light settings that the lightmap generator reads with the world
// lights, for tools and tests that run without the lighting module.
#include <initializer_list>
#include "core/cvar.h"
#include "effects/effects.h"
#include "render/r_shadow.h"

void R_Shadow_InitWorldLights() {
  for (Cvar* variable :
       {&r_shadow_lightattenuationlinearscale, &r_shadow_lightattenuationdividebias, &r_shadow_lightradiusscale})
    if (!Cvar_Lookup(variable->name)) Cvar_RegisterVariable(variable);
}
