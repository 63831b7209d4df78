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
  if (R_RenderPath == RENDERPATH_SHADER && v_glslgamma.integer && !vid_gamma_trivial) R_UpdateGammaRampsTexture();
}

float R_OtherSettingValue(Cvar** found, const char* name) {
  if (*found) return (*found)->value;
  Cvar* variable = Cvar_Lookup(name);
  if (!variable) return 0;
  // A script's variable is replaced when the module registers its own.
  if (!(variable->flags & CVAR_ALLOCATED)) *found = variable;
  return variable->value;
}
