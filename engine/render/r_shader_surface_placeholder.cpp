// Placeholder owners of the surface set-up's inputs until the texture state,
// the surface batches and the light renderer fill them: all zero.
#include "render/r_shader_surface.h"

SurfaceShaderSurface r_surface_state;
SurfaceShaderShadow r_surface_shadow;
SurfaceShaderWater r_surface_water;
