// Textures of first-generation maps: the brush console variables, the five
// built-in textures that native contents codes stand for, the texture lump
// with its fallbacks, special names and animation chains, and the sky split.
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/fs.h"
#include "host/host.h"
#include "host/image.h"
#include "host/palette.h"
#include "host/wad.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/render.h"

Cvar r_novis = {0, "r_novis", "0", "draws whole level, see also sv_cullentities_pvs 0"};
Cvar r_picmipworld = {CVAR_SAVE, "r_picmipworld", "1", "whether gl_picmip shall apply to world textures too"};
Cvar r_nosurftextures = {0, "r_nosurftextures", "0",
                         "pretends there was no texture lump found in the m1bsp/hlbsp loading (useful for debugging "
                         "this rare case)"};
Cvar r_subdivisions_tolerance = {
    0, "r_subdivisions_tolerance", "4",
    "maximum error tolerance on curve subdivision for rendering purposes (in other words, the curves will be given "
    "as many polygons as necessary to represent curves at this quality)"};
Cvar r_subdivisions_mintess = {0, "r_subdivisions_mintess", "0",
                               "minimum number of subdivisions (values above 0 will smooth curves that don't need it)"};
Cvar r_subdivisions_maxtess = {
    0, "r_subdivisions_maxtess", "1024",
    "maximum number of subdivisions (prevents curves beyond a certain detail level, limits smoothing)"};
Cvar r_subdivisions_maxvertices = {0, "r_subdivisions_maxvertices", "65536",
                                   "maximum vertices allowed per subdivided curve"};
Cvar r_subdivisions_collision_tolerance = {
    0, "r_subdivisions_collision_tolerance", "15",
    "maximum error tolerance on curve subdivision for collision purposes (usually a larger error tolerance than for "
    "rendering)"};
Cvar r_subdivisions_collision_mintess = {
    0, "r_subdivisions_collision_mintess", "0",
    "minimum number of subdivisions (values above 0 will smooth curves that don't need it)"};
Cvar r_subdivisions_collision_maxtess = {
    0, "r_subdivisions_collision_maxtess", "1024",
    "maximum number of subdivisions (prevents curves beyond a certain detail level, limits smoothing)"};
Cvar r_subdivisions_collision_maxvertices = {0, "r_subdivisions_collision_maxvertices", "4225",
                                             "maximum vertices allowed per subdivided curve"};
Cvar mod_m3bsp_curves_collisions = {0, "mod_m3bsp_curves_collisions", "1", "enables collisions with curves (SLOW)"};
Cvar mod_m3bsp_curves_collisions_stride = {
    0, "mod_m3bsp_curves_collisions_stride", "16",
    "collisions against curves: optimize performance by doing a combined collision check for this triangle amount "
    "first (-1 avoids any box tests)"};
Cvar mod_m3bsp_curves_stride = {
    0, "mod_m3bsp_curves_stride", "16",
    "particle effect collisions against curves: optimize performance by doing a combined collision check for this "
    "triangle amount first (-1 avoids any box tests)"};
Cvar mod_m3bsp_optimizedtraceline = {
    0, "mod_m3bsp_optimizedtraceline", "1",
    "whether to use optimized traceline code for line traces (as opposed to tracebox code)"};
Cvar mod_m3bsp_debugtracebrush = {
    0, "mod_m3bsp_debugtracebrush", "0",
    "selects different tracebrush bsp recursion algorithms (for debugging purposes only)"};
Cvar mod_m3bsp_lightmapmergepower = {
    CVAR_SAVE, "mod_m3bsp_lightmapmergepower", "4",
    "merges the morvo3 128x128 lightmap textures into larger lightmap group textures to speed up rendering, 1 = "
    "256x256, 2 = 512x512, 3 = 1024x1024, 4 = 2048x2048, 5 = 4096x4096, ..."};
Cvar mod_m3bsp_nolightmaps = {
    CVAR_SAVE, "mod_m3bsp_nolightmaps", "0",
    "do not load lightmaps in M3BSP maps (to save video RAM, but be warned: it looks ugly)"};
Cvar mod_m3bsp_tracelineofsight_brushes = {0, "mod_m3bsp_tracelineofsight_brushes", "0",
                                           "enables culling of entities behind detail brushes, curves, etc"};
Cvar mod_m3shader_default_offsetmapping = {CVAR_SAVE, "mod_m3shader_default_offsetmapping", "1",
                                           "use offsetmapping by default on all surfaces"};
Cvar mod_m1bsp_polygoncollisions = {
    0, "mod_m1bsp_polygoncollisions", "0",
    "disables use of precomputed cliphulls and instead collides with polygons (uses Bounding Interval Hierarchy "
    "optimizations)"};
Cvar mod_collision_bih = {
    0, "mod_collision_bih", "1",
    "enables use of generated Bounding Interval Hierarchy tree instead of compiled bsp tree in collision code"};
Cvar mod_recalculatenodeboxes = {
    0, "mod_recalculatenodeboxes", "1",
    "enables use of generated node bounding boxes based on BSP tree portal reconstruction, rather than the node "
    "boxes supplied by the map compiler"};

ModelTexture mod_m1bsp_texture_solid;
ModelTexture mod_m1bsp_texture_sky;
ModelTexture mod_m1bsp_texture_lava;
ModelTexture mod_m1bsp_texture_slime;
ModelTexture mod_m1bsp_texture_water;

static void Bsp1_InitBuiltin(ModelTexture* texture, const char* name, int surfaceflags, int supercontents) {
  memset(texture, 0, sizeof(*texture));
  Text_Snprintf(texture->name, sizeof(texture->name), "%s", name);
  texture->surfaceflags = surfaceflags;
  texture->supercontents = supercontents;
}

void Mod_InitBrushModels() {
  Cvar_RegisterVariable(&r_novis);
  Cvar_RegisterVariable(&r_picmipworld);
  Cvar_RegisterVariable(&r_nosurftextures);
  Cvar_RegisterVariable(&r_subdivisions_tolerance);
  Cvar_RegisterVariable(&r_subdivisions_mintess);
  Cvar_RegisterVariable(&r_subdivisions_maxtess);
  Cvar_RegisterVariable(&r_subdivisions_maxvertices);
  Cvar_RegisterVariable(&r_subdivisions_collision_tolerance);
  Cvar_RegisterVariable(&r_subdivisions_collision_mintess);
  Cvar_RegisterVariable(&r_subdivisions_collision_maxtess);
  Cvar_RegisterVariable(&r_subdivisions_collision_maxvertices);
  Cvar_RegisterVariable(&mod_m3bsp_curves_collisions);
  Cvar_RegisterVariable(&mod_m3bsp_curves_collisions_stride);
  Cvar_RegisterVariable(&mod_m3bsp_curves_stride);
  Cvar_RegisterVariable(&mod_m3bsp_optimizedtraceline);
  Cvar_RegisterVariable(&mod_m3bsp_debugtracebrush);
  Cvar_RegisterVariable(&mod_m3bsp_lightmapmergepower);
  Cvar_RegisterVariable(&mod_m3bsp_nolightmaps);
  Cvar_RegisterVariable(&mod_m3bsp_tracelineofsight_brushes);
  Cvar_RegisterVariable(&mod_m3shader_default_offsetmapping);
  Cvar_RegisterVariable(&mod_m1bsp_polygoncollisions);
  Cvar_RegisterVariable(&mod_collision_bih);
  Cvar_RegisterVariable(&mod_recalculatenodeboxes);

  Bsp1_InitBuiltin(&mod_m1bsp_texture_solid, "solid", 0, SUPERCONTENTS_SOLID);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_sky, "sky", 0x20434, SUPERCONTENTS_SKY | SUPERCONTENTS_NODROP);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_lava, "*lava", 0x20, SUPERCONTENTS_LAVA | SUPERCONTENTS_NODROP);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_slime, "*slime", 0x20, SUPERCONTENTS_SLIME);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_water, "*water", 0x20, SUPERCONTENTS_WATER);
}

const ModelTexture* Mod_M1BSP_BuiltinTextureFor(int supercontents) {
  if (supercontents & SUPERCONTENTS_SOLID) return &mod_m1bsp_texture_solid;
  if (supercontents & SUPERCONTENTS_SKY) return &mod_m1bsp_texture_sky;
  if (supercontents & SUPERCONTENTS_LAVA) return &mod_m1bsp_texture_lava;
  if (supercontents & SUPERCONTENTS_SLIME) return &mod_m1bsp_texture_slime;
  return &mod_m1bsp_texture_water;
}
