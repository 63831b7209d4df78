// The per-frame renderer values: clip distances, ambient light, depth
// offsets, the kinds of real-time light drawn and the lightmap intensity,
// decided once per frame so that every view of the frame agrees.
#include <algorithm>
#include <initializer_list>
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "render/vid.h"

Cvar r_ambient = {0, "r_ambient", "0", "brightens map, value is 0-128"};
Cvar r_shadow_frontsidecasting = {0, "r_shadow_frontsidecasting", "1",
                                  "whether to cast shadows from illuminated triangles (front side of model) or "
                                  "unlit triangles (back side of model)"};
Cvar r_shadow_polygonfactor = {0, "r_shadow_polygonfactor", "0",
                               "how much to enlarge shadow volume polygons when rendering (should be 0!)"};
Cvar r_shadow_polygonoffset = {0, "r_shadow_polygonoffset", "1",
                               "how much to push shadow volumes into the distance when rendering, to reduce chances of "
                               "zfighting artifacts (should not be less than 0)"};
Cvar r_shadow_realtime_world = {CVAR_SAVE, "r_shadow_realtime_world", "0",
                                "enables rendering of full world lighting (whether loaded from the map, or a .rtlights "
                                "file, or a .ent file, or a .lights file produced by hlight)"};
Cvar r_shadow_realtime_world_shadows = {CVAR_SAVE, "r_shadow_realtime_world_shadows", "1",
                                        "enables rendering of shadows from world lights"};
Cvar r_shadow_realtime_world_lightmaps = {
    CVAR_SAVE, "r_shadow_realtime_world_lightmaps", "0",
    "brightness to render lightmaps when using full world lighting, try 0.5 for a tenebrae-like appearance"};
Cvar r_shadow_realtime_dlight = {CVAR_SAVE, "r_shadow_realtime_dlight", "1",
                                 "enables rendering of dynamic lights such as explosions and rocket light"};
Cvar r_shadow_realtime_dlight_shadows = {CVAR_SAVE, "r_shadow_realtime_dlight_shadows", "1",
                                         "enables rendering of shadows from dynamic lights"};
Cvar gl_flashblend = {CVAR_SAVE, "gl_flashblend", "0",
                      "render bright coronas for dynamic lights instead of actual lighting, fast but ugly"};

void R_Settings_Register() {
  for (Cvar* variable : {&r_shadow_frontsidecasting, &r_shadow_polygonfactor, &r_shadow_polygonoffset,
                         &r_shadow_realtime_world, &r_shadow_realtime_world_shadows, &r_shadow_realtime_world_lightmaps,
                         &r_shadow_realtime_dlight, &r_shadow_realtime_dlight_shadows, &gl_flashblend})
    Cvar_RegisterVariable(variable);
}

void R_UpdateFrameVariables() {
  R_Textures_Frame();
  RenderScene& scene = r_view.scene;
  scene.ambient = r_ambient.value / 64;
  r_view.far_clip = r_farclip_base.value;
  if (scene.world_model) r_view.far_clip += 2.0 * scene.world_model->radius * r_farclip_world.value;
  // Clamped from above first: a far clip below 1.001 leaves the lower bound.
  r_view.near_clip = std::max(std::min(static_cast<double>(r_nearclip.value), r_view.far_clip - 1), 0.001);
  if (static_cast<unsigned int>(r_shadow_frontsidecasting.integer) > 1)
    Cvar_SetQuickFloat(&r_shadow_frontsidecasting, 1);
  r_view.polygon_factor = r_view.polygon_offset = 0;
  float sign = r_shadow_frontsidecasting.integer ? 1.0f : -1.0f;
  r_view.shadow_polygon_factor = r_shadow_polygonfactor.value * sign;
  r_view.shadow_polygon_offset = r_shadow_polygonoffset.value * sign;
  scene.rtworld = r_shadow_realtime_world.integer != 0;
  scene.rtworldshadows = r_shadow_realtime_world_shadows.integer && vid_stencil;
  scene.rtdlight = (scene.rtworld || r_shadow_realtime_dlight.integer) && !gl_flashblend.integer && r_dynamic.integer;
  scene.rtdlightshadows = scene.rtdlight && r_shadow_realtime_dlight_shadows.integer && vid_stencil;
  r_view.lightmap_intensity = scene.rtworld ? r_shadow_realtime_world_lightmaps.value : 1;
  if (r_showsurfaces.integer) {
    scene.rtworld = scene.rtworldshadows = scene.rtdlight = scene.rtdlightshadows = false;
    r_view.lightmap_intensity = 0;
  }
  R_UpdateFogTables();
  if (R_RenderPath == 2 && v_glslgamma.integer && !vid_gamma_trivial) R_UpdateGammaRampsTexture();
}
