// Placeholder owner of the surface set-up's water input until the water
// views fill it: all zero.
#include "render/r_shader_surface.h"
#include "render/r_surface.h"

SurfaceShaderWater r_surface_water;

std::span<const WaterPlaneTextures> R_Water_PlaneTextures() { return {}; }
