// Placeholder for the steps of the frame whose modules come later (lights
// and shadows, model decals, water, bloom and the final pass, debug
// geometry): each is called in its place in the stage order and draws nothing.
#include "render/r_shadow.h"
#include "render/render_local.h"

WaterViewState r_water_state;

void R_Water_StartFrame() {}
void R_Water_ProcessPlanes() {}
void R_Bloom_MakeTexture() {}
void R_BlendView() {}
void R_UpdateGammaRampsTexture() {}
void R_Shadow_Editor_Update() {}
void R_DrawModelDecals() {}
void R_DrawLocs() {}
void R_DrawSurfaceDebugLines() {}
void R_Water_AddPlane(ModelSurface*, int) {}
void R_DrawEntityBBoxes() {}
void R_DrawNoModel(RenderEntity*) {}
