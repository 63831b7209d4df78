// Placeholder owners of the surface set-up's inputs until the texture state
// and the light renderer fill them: all zero.
#include "render/r_shader_surface.h"

SurfaceShaderTexture r_surface_texture;
SurfaceShaderShadow r_surface_shadow;
SurfaceShaderWater r_surface_water;
