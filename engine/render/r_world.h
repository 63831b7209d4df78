// World visibility, the brush and mesh models' draw slots, the portal debug
// view and the map texture commands.
#pragma once
#include "core/cvar.h"

struct Model;
struct RenderEntity;
struct RenderLight;

extern Cvar r_lockpvs, r_lockvisibility, r_useportalculling, r_m3bsp_renderskydepth;

// Fills the view's visible-leaf and visible-surface bytes of the world; once
// per view before any world drawing. force: ignore the PVS and the portals.
void R_View_MarkVisibleWorldLeafs(bool force);

// Draw slots the model loaders set: each selects the world drawer for the
// scene's world entity and the entity drawer for every other entity.
void R_Bsp_RenderSky(RenderEntity* entity);
void R_Model_Render(RenderEntity* entity);
void R_Model_RenderDepth(RenderEntity* entity);
void R_Model_RenderDebug(RenderEntity* entity);
void R_Model_RenderPrepass(RenderEntity* entity);
// Puts the four draw slots every mesh, brush and OBJ model has into the model.
void R_Model_SetDrawSlots(Model* model);
// Adds a water plane for each surface whose material needs one.
void R_Bsp_CollectWaterPlanes(RenderEntity* entity);

// Portal outlines of the visible leafs, through the mesh queue.
void R_DrawWorldPortals();
void R_DrawPortalOutline(const RenderEntity* entity, const RenderLight* light, int count, const int* surfacelist);

void R_ListMapTexturesCommand();
void R_ReplaceMapTextureCommand();

// Registers this module's variables and commands.
void R_Surf_Init();
