// Stand-ins for the surface state and the model surface drawers until their
// own files are merged: weak, so the real definitions replace them.
#include "render/r_surf_draw.h"
#include "render/r_surface.h"

__attribute__((weak)) SurfaceState rsurface;
__attribute__((weak)) void RSurf_UseWorldEntity() {}
__attribute__((weak)) void RSurf_UseModelEntity(RenderEntity*, bool, bool, bool) {}
__attribute__((weak)) void R_DrawWorldModelSurfaces(bool, bool, bool, bool, bool) {}
__attribute__((weak)) void R_DrawEntityModelSurfaces(RenderEntity*, bool, bool, bool, bool, bool) {}
