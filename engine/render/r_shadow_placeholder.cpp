// Placeholder for the shadow maps, coronas, light editor and model shadows
// until they land: nothing is made, so the lights fall back to stencil
// volumes and draw no corona.
#include "render/r_shadow.h"

RenderTexture* r_shadow_lightcorona;

void R_Shadow_FreeShadowMaps() {}
void R_Shadow_ClearShadowMaps() {}
void R_Shadow_MakeCoronaTexture() { r_shadow_lightcorona = nullptr; }
void R_Shadow_Editor_Register() {}
