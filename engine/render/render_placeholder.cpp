// Placeholder for the renderer parts still to come (decals and cube maps).
#include "render/render.h"

void R_FreeDecalSystem(DecalSystem* decalsystem) { *decalsystem = DecalSystem{}; }

RenderTexture* R_CubeMap_Get(const char*) { return nullptr; }
