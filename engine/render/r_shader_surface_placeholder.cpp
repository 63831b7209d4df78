// Placeholder owners of the surface set-up's inputs until the light
// renderer fills them: all zero.
#include "render/r_shader_surface.h"

SurfaceShaderShadow r_surface_shadow;
SurfaceShaderWater r_surface_water;
