// One 3D view in the fixed order of its stages: the per-frame reset, the
// view set-up, the optional high-dynamic-range pre-pass, visibility, water
// views, the scene stages and the final full-screen pass. The scene store
// keeps the client's and the menu's scenes apart.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/r_meshqueue.h"
#include "render/r_postprocess.h"
#include "render/r_surf_draw.h"
#include "render/render_local.h"
#include "render/r_world.h"
#include "server/server.h"
#include "sound/sound.h"

// Drives a view from set-up to final blend, with nearly all state in the shared r_view. R_DrawView
// prepares the view, may run R_DrawHDRScene first for the bloom texture, then updates visibility,
// collects water planes and calls R_DrawSceneStages, which the overlay path enters directly. The
// scene stages follow a strict order: opaque drawing and lights come first, while translucent
// items are queued and drawn sorted near the end. Entity loops rely on the visibility array from
// the latest update.
RenderView r_view;
int r_texture_frame;
Matrix4 r_waterscrollmatrix;
void (*r_stage_hook)(const char* name);

static struct {
  RenderScene stored[2];  // by scene type
  int live;               // type of the scene in r_view.scene
} r_scenes;

// Saves the live scene before loading the other, so both keep their changes. The type must be 0 or
// 1, as it indexes the store.
void R_SwitchScene(int type) {
  if (type == r_scenes.live) return;
  r_scenes.stored[r_scenes.live] = r_view.scene;
  r_scenes.live = type;
  r_view.scene = r_scenes.stored[type];
}

// The stored copy of the live type is stale until the next switch, hence the live scene itself is
// returned. Do not hold the pointer across R_SwitchScene: it would then refer to the wrong scene.
RenderScene* R_ScenePointer(int type) { return type == r_scenes.live ? &r_view.scene : &r_scenes.stored[type]; }

static void R_Mark(const char* name) {
  if (r_stage_hook) r_stage_hook(name);
  if (R_TimeReport_Active()) R_TimeMark(name);
}

static void R_ExtraPaint() {
  if (r_view.scene.extraupdate) S_ExtraPaint();
}

static bool R_DrawWorld() { return cl.vm_draw_world; }

// An overlay drawn before any view has no visibility to reuse: nothing is visible.
static bool R_EntityVisible(int i) {
  return i < r_view.cache.entity_capacity && r_view.cache.entity_visible && r_view.cache.entity_visible[i];
}

// Calls one model slot of every visible entity that has it; true when any was called.
static bool R_ForVisibleEntities(ModelRenderEntity Model::*slot) {
  bool any = false;
  for (int i = 0; i < r_view.scene.entity_count; i++) {
    RenderEntity* ent = r_view.scene.entities[i];
    if (!R_EntityVisible(i) || !ent->model || !(ent->model->*slot)) continue;
    (ent->model->*slot)(ent);
    any = true;
  }
  return any;
}

static void R_DrawSky() {
  Model* world = r_view.scene.world_model;
  R_ExtraPaint();
  if (world) {
    if (world->RenderSky) world->RenderSky(r_view.scene.world_entity);
    R_Mark("worldsky");
  }
  if (R_ForVisibleEntities(&Model::RenderSky)) R_Mark("bmodelsky");
  // Asked only after the world and the models have run their RenderSky slots.
  if (R_Sky_WantsSkyBox()) {
    R_View_SetupPerspective(0);
    R_RenderSkyBox();
    // Restores the projection that the following stages draw with.
    R_View_SetupPerspective(1);
    R_Mark("sky");
  }
}

static void R_DrawModels() {
  for (int i = 0; i < r_view.scene.entity_count; i++) {
    if (!R_EntityVisible(i)) continue;
    RenderEntity* ent = r_view.scene.entities[i];
    r_view.stats.entities++;
    if (ent->model && ent->model->Render)
      ent->model->Render(ent);
    else
      R_DrawNoModel(ent);
  }
}

// Decides whether model shadows use R_Shadow_RenderModelShadows. Setting 1 does so in any case; 2
// and above only when shadow mapping is inactive, because otherwise R_Shadow_RenderModelShadowMaps
// has handled them. The two ways therefore never both run.
static bool R_ModelShadowsBefore(bool shadowmapping) {
  return (r_shadows.integer == 1 || (r_shadows.integer > 0 && !shadowmapping)) && r_view.lightmap_intensity > 0;
}

void R_DrawSceneStages() {
  RenderScene& scene = r_view.scene;
  Model* world = scene.world_model;
  R_Mark("beginscene");
  R_WorldSurfaces_BeginScene();
  r_view.stats.renders++;
  R_UpdateFog();
  R_ExtraPaint();
  // Must come before the first stage that queues anything; the queue is emptied by
  // MeshQueue_DrawSorted further down.
  MeshQueue_StartFrame();
  R_Sky_StartFrame();
  double t = scene.time;
  // The two axes swing at rates 1 and 0.8, so the path repeats only after 10 pi, about 31 seconds
  // of scene time. At r_waterscroll 1 the shift stays within 0.025.
  Matrix4_CreateTranslate(&r_waterscrollmatrix, std::sin(t) * 0.025 * r_waterscroll.value,
                          std::sin(t * 0.8) * 0.025 * r_waterscroll.value, 0);
  R_Mark("skystartframe");
  if (R_DrawWorld()) R_DrawSky();
  R_AnimCache_CacheVisibleEntities();
  R_Mark("animation");
  R_PrepareRTLights();
  if (r_shadows.integer > 0 && r_view.lightmap_intensity > 0) R_Shadow_SetupModelShadows();
  R_Mark("preparelights");
  const bool shadowmapping = R_Shadow_ShadowMappingActive();
  const bool prepass = R_Shadow_UsingDeferredPrepass();
  // With the deferred prepass the lights are handled here, and the R_Shadow_RenderLights stage
  // further down is skipped.
  if (prepass) R_Shadow_RenderPrepass();
  // Setting 1 lays down depth for the world only, 2 and above for the visible models too.
  if (r_depthfirst.integer > 0) {
    if (R_DrawWorld() && world) {
      if (world->RenderDepth) world->RenderDepth(scene.world_entity);
      R_Mark("worlddepth");
    }
    if (r_depthfirst.integer > 1) {
      R_ForVisibleEntities(&Model::RenderDepth);
      R_Mark("modeldepth");
    }
  }
  if (r_shadows.integer >= 2 && shadowmapping && r_view.lightmap_intensity > 0) {
    R_Shadow_RenderModelShadowMaps();
    R_View_ResetState3D();
    R_ExtraPaint();
  }
  if (R_DrawWorld() && world) {
    if (world->Render) world->Render(scene.world_entity);
    R_Mark("world");
  }
  R_ExtraPaint();
  R_DrawModels();
  R_Mark("models");
  R_ExtraPaint();
  // Model shadows are drawn at one of two places, before or after the realtime lights;
  // r_shadows_drawafterrtlighting picks which, so they are never drawn twice.
  if (R_ModelShadowsBefore(shadowmapping) && !r_shadows_drawafterrtlighting.integer) {
    R_Shadow_RenderModelShadows();
    R_View_ResetState3D();
    R_ExtraPaint();
  }
  if (!prepass) {
    R_Shadow_RenderLights();
    R_Mark("rtlights");
  }
  R_ExtraPaint();
  if (R_ModelShadowsBefore(shadowmapping) && r_shadows_drawafterrtlighting.integer) {
    R_Shadow_RenderModelShadows();
    R_View_ResetState3D();
    R_ExtraPaint();
  }
  if (R_DrawWorld()) {
    static Cvar* newdecals;
    if (R_OtherSettingValue(&newdecals, "cl_decals_newsystem") != 0) {
      R_DrawModelDecals();
      R_Mark("modeldecals");
    } else {
      R_DrawDecalSystem();
      R_Mark("decals");
    }
    R_RenderParticleSystem();
    R_Mark("particles");
    // Only queues the shells; they reach the screen in MeshQueue_DrawSorted, so this must stay
    // ahead of it.
    R_QueueExplosionShells();
    R_Mark("explosions");
    R_QueueLightningBeams();
    R_Mark("lightning");
  }
  CL_DrawVMPolygons();
  if (r_view.view.show_debug) {
    static Cvar* showlocs;
    if (R_OtherSettingValue(&showlocs, "locs_show") != 0) {
      R_DrawLocs();
      R_Mark("showlocs");
    }
    if (r_drawportals.integer) {
      R_DrawWorldPortals();
      R_Mark("portals");
    }
    if (r_showbboxes.value > 0 && sv.active) {
      R_DrawEntityBBoxes();
      R_Mark("bboxes");
    }
  }
  // Runs after all opaque geometry, so the queued translucent items are tested against a complete
  // depth buffer and blend over finished colours.
  MeshQueue_DrawSorted();
  R_Mark("drawtrans");
  if (r_view.view.show_debug && world && world->RenderDebug &&
      (r_showtris.value > 0 || r_shownormals.value != 0 || r_showcollisionbrushes.value > 0)) {
    world->RenderDebug(scene.world_entity);
    R_Mark("worlddebug");
    R_ForVisibleEntities(&Model::RenderDebug);
    R_Mark("modeldebug");
  }
  if (R_DrawWorld()) {
    R_Shadow_RenderCoronas();
    R_Mark("coronas");
  }
  R_ExtraPaint();
  R_View_ResetState2D();
  R_WorldSurfaces_EndScene();
}

// Needs current entity visibility and a plane_count of 0, since the world and the visible models
// add their planes to one shared list. The extra water scenes are rendered only if some plane was
// found.
void R_Water_DrawStages() {
  Model* world = r_view.scene.world_model;
  if (R_DrawWorld() && world && world->CollectWaterPlanes) {
    world->CollectWaterPlanes(r_view.scene.world_entity);
    R_Mark("waterworld");
  }
  R_ExtraPaint();
  R_ForVisibleEntities(&Model::CollectWaterPlanes);
  R_Mark("watermodels");
  if (r_water_state.plane_count) {
    R_Water_ProcessPlanes();
    R_Mark("waterscenes");
  }
}

static void R_ClearView() { SCR_ClearFramebuffer(r_view.fog.enabled); }

// Renders the whole scene at bloom size and darkened, copies it for the bloom texture, then
// restores size and colorscale and clears for the main pass. Width, height and colorscale must all
// be put back, or the main view would be drawn small and dark.
void R_DrawHDRScene() {
  ViewDef& v = r_view.view;
  int width = v.width, height = v.height;
  float colorscale = v.colorscale;
  v.width = r_bloom_state.bloom_width;
  v.height = r_bloom_state.bloom_height;
  v.show_debug = false;
  // Darkening makes room for values above 1: with r_bloom_colorscale 1 and r_hdr_range 4 the scene
  // is drawn at a quarter, so a brightness of 4 still fits. The clamp to 1..16 also rules out
  // dividing by zero.
  v.colorscale = r_bloom_colorscale.value / std::clamp(r_hdr_range.value, 1.0f, 16.0f) * colorscale;
  R_View_ResetState3D();
  R_ClearView();
  R_Mark("HDRclear");
  R_View_UpdateEntityVisibility();
  R_Mark("visibility");
  r_water_state.plane_count = 0;
  if (r_water_state.enabled && r_hdr.integer >= 2) R_Water_DrawStages();
  v.show_debug = true;
  R_DrawSceneStages();
  r_water_state.plane_count = 0;
  R_View_ResetState2D();
  // The copy has to be taken before the clear below wipes the picture.
  R_Bloom_CopyHDRScene();
  R_Bloom_MakeTexture();
  v.width = width;
  v.height = height;
  v.colorscale = colorscale;
  R_View_ResetState3D();
  R_ClearView();
  R_Mark("viewclear");
}

void R_DrawView() {
  ViewDef& v = r_view.view;
  RenderScene& scene = r_view.scene;
  R_Mark("start");
  r_texture_frame++;
  if (!r_drawentities.integer)
    scene.entity_count = 0;
  else
    R_AnimCache_Clear();
  R_FrameScratch_NewFrame();
  if (v.overlay) {
    // An overlay clears depth alone, so its models draw on top of the picture already there. It
    // returns before visibility is updated and therefore works with the last view's array.
    GL_ClearBuffers(GL_DEPTH_BUFFER_BIT);
    R_Mark("depthclear");
    v.show_debug = false;
    r_water_state.enabled = false;
    r_water_state.plane_count = 0;
    R_DrawSceneStages();
    CHECKGLERROR;
    return;
  }
  if (!scene.entities || v.width * v.height == 0 || !r_renderview.integer) return;
  r_view.rendered = true;
  v.colorscale = r_hdr_scenebrightness.value;
  // The axes and origin are derived from the view matrix, so a caller sets the matrix and anything
  // it wrote to them is replaced.
  Matrix4_ToVectors(&v.matrix, v.forward, v.left, v.up, v.origin);
  for (int i = 0; i < 3; i++) v.right[i] = -v.left[i];
  Matrix4_Invert_Simple(&v.inverse_matrix, &v.matrix);
  R_Shadow_Editor_Update();
  R_Bloom_StartFrameIfShaders();
  R_Water_StartFrame();
  CHECKGLERROR;
  R_Mark("viewsetup");
  R_View_ResetState3D();
  // Fog forces a clear even when the caller asked for none.
  if (v.clear || r_view.fog.enabled) {
    R_ClearView();
    R_Mark("viewclear");
  }
  // A request not to clear holds for one view only; the caller must repeat it.
  v.clear = true;
  if (r_hdr.integer && r_bloom_state.bloom_width) {
    R_DrawHDRScene();
    // Gives the main pass its own frame number, distinct from the darker pass just drawn with
    // another colorscale.
    r_texture_frame++;
  }
  v.show_debug = true;
  R_View_UpdateEntityVisibility();
  R_Mark("visibility");
  // Planes gathered for the previous pass must not leak into this one.
  r_water_state.plane_count = 0;
  if (r_water_state.enabled) R_Water_DrawStages();
  R_DrawSceneStages();
  r_water_state.plane_count = 0;
  R_BlendView();
  R_Mark("blendview");
  // Opens the scissor to the whole window, so later drawing is not cut to this view's rectangle.
  GL_SetScissor(0, 0, vid_pixel_width, vid_pixel_height);
  GL_SetScissorTest(false);
  CHECKGLERROR;
}
