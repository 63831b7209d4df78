// Placeholder for the coronas until they land: the lights draw none.
#include "render/r_shadow.h"
#include "render/r_worldlights.h"

RenderTexture* r_shadow_lightcorona;

void R_Shadow_MakeCoronaTexture() { r_shadow_lightcorona = nullptr; }
