// Light coronas and model shadows: the glows drawn over lights with a corona
// brightness, the occlusion-query pool they use, and the simple shadows that
// models throw onto the world without a light.
#pragma once
#include "render/r_shadow.h"

// Occlusion-query names, generated in batches and handed out two per corona
// each view; the pool only grows, up to 4096 names.
enum : unsigned int { CORONA_MAX_QUERIES = 4096 };
struct CoronaQueryPool {
  unsigned int names[CORONA_MAX_QUERIES];
  unsigned int capacity;    // names generated so far
  unsigned int handed_out;  // names given to lights in this view
};
extern CoronaQueryPool r_corona_queries;
// The renderer's start forgets the names (a new context has none); its
// shutdown deletes the generated ones.
void R_Coronas_StartQueries();
void R_Coronas_FreeQueries();

// One grey level of the 32 x 32 corona texture.
unsigned char R_Shadow_CoronaTexel(int x, int y);

// Distance fade and the light's two occlusion queries (usequery non-zero).
void R_Shadow_TestCoronaOcclusion(RenderLight* light, int usequery, float size);
// One corona; the query results (or a line of sight) decide whether it shows.
void R_Shadow_DrawCorona(RenderLight* light, float scale, float size);

// Model-shadow settings (registered with the main renderer's).
extern Cvar r_shadows_darken, r_shadows_castfrombmodels, r_shadows_throwdistance, r_shadows_throwdirection,
    r_shadows_focus, r_shadows_shadowmapscale;

struct RenderEntity;
// A model that throws a model shadow: a model, the shadow flag, and not a
// brush submodel unless r_shadows_castfrombmodels.
bool R_Shadow_CastsModelShadow(const RenderEntity* entity);
// The area the orthographic model shadow map covers.
struct ModelShadowFrame {
  float size, radius;                  // texels (2 x the largest shadow map), world units
  float dir[3], forward[3], right[3];  // throw direction and the map's axes
  float d1;                            // view forward . dir
  float centre[3];                     // before the move along forward
  bool zerofocus;                      // r_shadows_focus is 0 0 0
};
void R_Shadow_ComputeModelShadowFrame(ModelShadowFrame* f);
// The centre moved along forward by radius x (1 - |d1|) when there is no focus offset.
void R_Shadow_ModelShadowCentre(const ModelShadowFrame& f, float out[3]);
// centre -/+ (throwdistance x |dir| + radius x (|forward| + |right|)) per axis.
void R_Shadow_ModelShadowBox(const float centre[3], const float dir[3], const float forward[3], const float right[3],
                             float radius, float throwdistance, float mins[3], float maxs[3]);
