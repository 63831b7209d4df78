// Placeholder for the steps of the frame whose modules come later (model
// shadows, coronas, bloom and the final pass): each is called in its place in
// the stage order and draws nothing.
#include "render/r_shadow.h"
#include "render/render_local.h"

void R_Bloom_MakeTexture() {}
void R_BlendView() {}
void R_UpdateGammaRampsTexture() {}
void R_Shadow_SetupModelShadows() {}
void R_Shadow_RenderModelShadowMaps() {}
void R_Shadow_RenderModelShadows() {}
void R_Shadow_RenderCoronas() {}
