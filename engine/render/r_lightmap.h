// Lightmaps and stains of first-generation map surfaces: the style layers
// summed into 32-bit texels with the stain layer applied, the per-texel
// light directions, and the stain writer that effects burn into surfaces.
#pragma once

struct RenderEntity;
struct ModelSurface;
struct Model;
struct BspTreeRecord;

// The surface must have lightmap info and a lightmap texture; entity's model
// owns it. Clears the surface's update flag and counts the rebuild in the
// frame statistics.
void R_Bsp_BuildLightmap(const RenderEntity* entity, ModelSurface* surface);
// Stains every world and brush-submodel surface within radius of origin;
// colours 0..255, blended at random between the two per texel.
void R_Bsp_StainLightmaps(const float origin[3], float radius, int r1, int g1, int b1, int a1, int r2, int g2, int b2,
                          int a2);
// color: first red, green, blue, alpha / 64, then the second minus the first
// (alpha difference / 64); origin in the model's own space.
void R_Bsp_StainLightmapsRecurse(BspTreeRecord* node, Model* model, const float origin[3], float radius,
                                 const float color[8]);
