// Model surface drawing: the world and entity drawers behind the brush-model
// slots, the run splitters that cut a surface list into batches of one
// texture state and one lightmap presence, sky surfaces, and the transparent
// surfaces that go through the mesh queue.
#pragma once
#include <cstdint>

#include "core/cvar.h"

struct RenderEntity;
struct RenderLight;
struct ModelSurface;

// Registered with the renderer's main settings (r_transparentdepthmasking too).
extern Cvar r_m1bsp_skymasking;  // sky surfaces mask the sky with depth or fog colour

// The world entity's surfaces: the view's visible ones, after the lightmaps of
// changed light styles are marked and the marked visible ones rebuilt.
void R_DrawWorldModelSurfaces(bool sky, bool write_depth, bool depth_only, bool debug, bool prepass);
// While a scene's stages draw, the view's visibility stays as it is, so the
// world's visible surfaces are collected once for all its passes; marking the
// world's visibility again ends the reuse.
void R_WorldSurfaces_BeginScene();
void R_WorldSurfaces_EndScene();
void R_WorldSurfaces_VisibilityChanged();
// Every surface of the entity's model; an entity without a model draws nothing.
void R_DrawEntityModelSurfaces(RenderEntity* entity, bool sky, bool write_depth, bool depth_only, bool debug,
                               bool prepass);

// Run splitters: states sharing no bit with flag_mask, or MF_NODRAW, are
// skipped; transparent runs are queued with the world entity / the entity.
void R_DrawWorldSurfaceRuns(int count, ModelSurface* const* list, uint32_t flag_mask, bool write_depth,
                            bool depth_only, bool prepass);
void R_DrawEntitySurfaceRuns(RenderEntity* entity, int count, ModelSurface* const* list, uint32_t flag_mask,
                             bool write_depth, bool depth_only, bool prepass);

// Depth-only drawing state: colour writes off, depth test and writes on, the
// depth shader; the caller puts the view's colour mask back after.
void R_BeginDepthOnlyDraw();

// The flat colours of r_showsurfaces 1 and 2 for a prepared batch (r_surf_debug.cpp).
void R_DrawDebugSurfaceColors(int count, ModelSurface* const* list);

// Sky surfaces of the current surface state: flag the sky as needed and mask it.
void R_DrawSkySurfaces(int count, ModelSurface* const* list);

// Queues each surface of the current surface state's model at its centre.
void R_QueueTransparentSurfaces(int count, ModelSurface* const* list, const RenderEntity* queue_entity);
// The mesh-queue callback: surface numbers of the entity's model, back to front.
void R_DrawTransparentSurfaceBatch(const RenderEntity* entity, const RenderLight* light, int count,
                                   const int* surfacelist);
