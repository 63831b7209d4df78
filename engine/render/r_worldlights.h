// The world lights of the current map (the light record shared with the
// client's dynamic lights, the list, the light files and light entities that
// fill it, the lightmap generator's query), and the per-frame preparation and
// drawing of every real-time light.
#pragma once
#include <cstdint>
#include <initializer_list>
#include "core/matrix.h"
#include "core/mem.h"
#include "render/r_shadow.h"
#include "render/r_shadowmap.h"
#include "render/render.h"

enum : int {
  LIGHTFLAG_NORMALMODE = 1,    // drawn while world lights are not real-time
  LIGHTFLAG_REALTIMEMODE = 2,  // drawn while they are
  LIGHTSOURCE_CUBEMAPNAME = 64,
  LOADEDMAP_NAME_SIZE = 128,
  WORLDLIGHTS_PER_ARRAY = 128,
};

// One light; the client fields are only used by the client's dynamic lights
// and stay 0 for world lights.
struct LightSource {
  uint32_t client_words[2];
  float origin[3];
  float angles[3];  // each kept in 0 .. 360 for world lights
  Matrix4 matrix;   // the client's placement; 0 for world lights
  float color[3];
  char cubemapname[LIGHTSOURCE_CUBEMAPNAME];
  int selected;
  float radius;  // never below 0
  uint32_t client_values[6];
  int style;  // 0 .. 255
  int shadow;
  float corona;
  float coronasizescale;
  float ambientscale;
  float diffusescale;
  float specularscale;
  int flags;  // LIGHTFLAG_*
  uint32_t client_word;
  RenderLight rtlight;
};

extern MemExpandableArray r_shadow_worldlightsarray;
extern LightSource* r_shadow_selectedlight;
extern char r_shadow_mapname[LOADEDMAP_NAME_SIZE];

// Index walk over the list: the used span and the light at an index (null
// for an empty index).
uint32_t R_Shadow_WorldLightSpan();
LightSource* R_Shadow_WorldLightAt(uint32_t index);
// Calls visit on each world light with the frame's mode flag (only
// r_shadow_debuglight's when that is set), in index order.
void R_Shadow_ForEachModeWorldLight(int flag, void (*visit)(RenderLight* light));

LightSource* R_Shadow_AllocWorldLight();
void R_Shadow_NewWorldLight(LightSource* light, const float origin[3], const float angles[3], const float color[3],
                            int style, int shadow, const char* cubemapname, int flags, float radius, float corona,
                            float coronasizescale, float ambientscale, float diffusescale, float specularscale);
void R_Shadow_FreeWorldLight(LightSource* light);
void R_Shadow_ClearWorldLights();
void R_EditLights_SelectLight(LightSource* light);
// -1 past the used span, 0 for an empty index, 1 with the outputs filled.
int R_Shadow_WorldLightInfo(int index, float origin[3], float* radius, float color[3]);

// Light files of the current world model: "maps/<base name>.rtlights" (read
// and written), "maps/<base name>.lights" and the light entities of
// "maps/<base name>.ent" or of the map itself.
void R_Shadow_ReadRtlightsFile();
void R_Shadow_WriteRtlightsFile();
void R_Shadow_ImportLightsFile();
void R_Shadow_ImportLightEntities();
// The lighting module's new-map hook: reloads the list when the world
// model's name changed. R_Shadow_LoadWorldLights always reloads.
void R_Shadow_NewMap();
void R_Shadow_LoadWorldLights();

// ---------------------------------------------------------------------------
// Per-frame light preparation (r_shadow_prepare.cpp).

enum : int { R_SHADOW_MAX_LIGHT_ENTITIES = 32768 };

// The orthographic shadow-map flag: set by model shadows, read by the surface
// shader, cleared at every light preparation.
extern bool r_shadow_usingshadowmaportho;

void R_Shadow_PrepareLight(RenderLight* light);

// The deferred prepass buffers (also for the light drawing).
struct DeferredPrepass {
  RenderTexture* depthtexture;
  RenderTexture* normaltexture;
  RenderTexture* diffusetexture;
  RenderTexture* speculartexture;
  unsigned int geometryfbo;
  unsigned int lightingfbo;
};
extern DeferredPrepass r_shadow_prepass;

// ---------------------------------------------------------------------------
// Light drawing (r_shadow_draw.cpp).

void R_Shadow_RenderLights();
void R_Shadow_RenderPrepass();
void R_Shadow_DrawLight(RenderLight* light);
// True when the box covers no pixel of the view (only with r_shadow_scissor).
bool R_Shadow_SetLightScissor(const float mins[3], const float maxs[3]);
void R_Shadow_DrawDeferredLightVolume(bool stenciltest, bool shadowmapped);
// The shadow-map size and border bias of a light drawn with shadow maps; the
// size always stays above the border so that the bias is finite.
void R_Shadow_ShadowMapSize(int lod, int* size, float* borderbias);

