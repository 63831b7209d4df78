// Placeholder for the renderer parts still to come (entity decal systems).
#include "render/render.h"

void R_FreeDecalSystem(DecalSystem* decalsystem) { *decalsystem = DecalSystem{}; }
