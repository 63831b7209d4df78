// Placeholder for the steps of the frame whose module comes later (model
// shadows and coronas): each is called in its place in the stage order and
// draws nothing.
#include "render/r_shadow.h"
#include "render/render_local.h"

void R_Shadow_SetupModelShadows() {}
void R_Shadow_RenderModelShadowMaps() {}
void R_Shadow_RenderModelShadows() {}
void R_Shadow_RenderCoronas() {}
