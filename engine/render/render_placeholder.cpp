// Placeholder renderer statistics until the renderer lands: no textures.
#include "render/render.h"

void R_PrintTextureStats() {}
void GL_PrintBufferStats() {}
