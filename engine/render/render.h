// Renderer services used by the rest of the engine.
#pragma once

void R_PrintTextureStats();
void GL_PrintBufferStats();
