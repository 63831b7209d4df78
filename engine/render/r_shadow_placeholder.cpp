// Placeholder for the coronas, light editor and model shadows until they
// land: the lights draw no corona.
#include "render/r_shadow.h"
#include "render/r_worldlights.h"

RenderTexture* r_shadow_lightcorona;

void R_Shadow_MakeCoronaTexture() { r_shadow_lightcorona = nullptr; }
void R_Shadow_Editor_Register() {}
