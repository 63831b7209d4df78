// Global distance fog: the per-frame checks of the fog values, the mask
// table and its texture, the height tables, and the eye-relative plane values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/image.h"
#include "render/r_shader_surface.h"
#include "render/r_textures.h"
#include "render/render_local.h"

// Turns the fog settings in r_view.fog into lookup tables, textures and plane values.
// R_UpdateFogTables clamps the settings, derives the range and rebuilds the tables when their
// inputs change, then hands the textures to r_surface_water. R_UpdateFog computes the height plane
// and the scaled colour for the current view. R_FogAmountAtPoint combines the mask table with
// rsurface_fog to give one point's visibility, where 1 is unfogged.
RenderTexture* r_texture_fogattenuation;
RenderTexture* r_texture_fogheighttexture;
SurfaceFogValues rsurface_fog;

static bool r_fog_oldfog;  // the row-3 game mode's cvar fog was on

constexpr float FOG_TOP_UNBOUNDED = 1073741824.0f;
constexpr unsigned int FOG_ATTENUATION_FLAGS = TEXFLAG_KEEPPIXELS | TEXFLAG_PERSISTENT | TEXFLAG_LINEAR | TEXFLAG_CLAMP;
constexpr unsigned int FOG_HEIGHT_FLAGS = TEXFLAG_CLAMP | TEXFLAG_ALPHA;

// Also clears the copy of the texture pointer in r_surface_water, so the surface shader is not
// left with a freed texture. Safe to repeat: every pointer is tested and then nulled.
static void R_Fog_FreeHeightTables(ViewFog& fog) {
  fog.height_table_size = 0;
  if (r_texture_fogheighttexture) R_FreeTexture(r_texture_fogheighttexture);
  r_texture_fogheighttexture = r_surface_water.fogheight = nullptr;
  if (fog.height_table_1d) MEM_FREE(fog.height_table_1d);
  if (fog.height_table_2d) MEM_FREE(fog.height_table_2d);
  fog.height_table_1d = fog.height_table_2d = nullptr;
}

void R_Fog_Shutdown() {
  ViewFog& fog = r_view.fog;
  R_Fog_FreeHeightTables(fog);
  // With the remembered name empty, the next update sees a named height texture as new and loads
  // it again.
  fog.active_height_texture_name[0] = 0;
  r_texture_fogattenuation = nullptr;  // freed with the renderer's texture pool
  r_surface_water.fogmask = r_surface_water.fogheight = nullptr;
  // Enabled fog has a non-zero density, so this value can never match and the next update must
  // rebuild the mask and its texture.
  fog.mask_table_density = 0;
}

// While gl_fogenable is on, the cvars override the fog on every update. When it goes off, the fog
// is cleared once; after that the function leaves the values alone, so fog set by other means
// survives.
static void R_Fog_OldFog(ViewFog& fog) {
  if (gl_fogenable.integer) {
    r_fog_oldfog = true;
    fog.density = gl_fogdensity.value;
    fog.red = gl_fogred.value;
    fog.green = gl_foggreen.value;
    fog.blue = gl_fogblue.value;
    fog.alpha = 1;
    fog.start = 0;
    fog.end = gl_skyclip.value;
  } else if (r_fog_oldfog) {
    r_fog_oldfog = false;
    fog.density = fog.red = fog.green = fog.blue = fog.alpha = fog.start = 0;
    fog.end = 0.01f;
  } else {
    return;
  }
  // A top this high puts eye and scene far below the plane, so the height terms come to 1 and only
  // distance counts.
  fog.top_height = FOG_TOP_UNBOUNDED;
  fog.fade_depth = 128;
}

// Texel (x, y) of the 2D table averages the first row over columns
// min(x, y) .. max(x, y).
static void R_Fog_BuildHeightTable2D(const unsigned char* row, int n, unsigned char* out) {
  for (int x = 0; x < n; x++) {
    unsigned int sum[4] = {0, 0, 0, 0};
    for (int y = x; y < n; y++) {
      // The running sum grows by one column per step, so an average needs no inner loop over its
      // span. For a row of 10, 20, 60, x = 0 gives 10, 15 and 30.
      for (int c = 0; c < 4; c++) sum[c] += row[y * 4 + c];
      const unsigned int count = y - x + 1;
      for (int c = 0; c < 4; c++) {
        const unsigned char v = static_cast<unsigned char>(sum[c] / count);
        out[(static_cast<size_t>(y) * n + x) * 4 + c] = v;
        out[(static_cast<size_t>(x) * n + y) * 4 + c] = v;
      }
    }
  }
}

static void R_Fog_LoadHeightTexture(ViewFog& fog) {
  if (!strcmp(fog.height_texture_name, fog.active_height_texture_name)) return;
  // The name is remembered before the load is tried, so an image that fails to load is not tried
  // again on every update.
  Text_Snprintf(fog.active_height_texture_name, sizeof(fog.active_height_texture_name), "%.63s",
                fog.height_texture_name);
  R_Fog_FreeHeightTables(fog);
  if (!fog.active_height_texture_name[0]) return;
  unsigned char* pixels = Image_LoadPixels(fog.active_height_texture_name, false, false, false);
  if (!pixels) return;
  const int n = Image_Width;
  if (n > 0 && Image_Height > 0) {
    fog.height_table_1d = static_cast<unsigned char*>(MEM_ALLOC(r_main_mempool, static_cast<size_t>(n) * 4));
    memcpy(fog.height_table_1d, pixels, static_cast<size_t>(n) * 4);
    fog.height_table_2d =
        static_cast<unsigned char*>(MEM_ALLOC(r_main_mempool, static_cast<size_t>(n) * n * 4));
    R_Fog_BuildHeightTable2D(pixels, n, fog.height_table_2d);
    fog.height_table_size = n;
    r_texture_fogheighttexture = R_CreateTexture2D(r_main_texturepool, "fogheighttable", n, n, fog.height_table_2d,
                                                   TEXFMT_BGRA, FOG_HEIGHT_FLAGS, nullptr);
  }
  MEM_FREE(pixels);
}

// Entry i holds the share of the scene's own colour left at distance i * range / 1024. Alpha
// limits the fog: with alpha 0.5 the entries never fall below 0.5, however far away.
static void R_Fog_BuildMaskTable(ViewFog& fog) {
  if (fog.mask_table_start == fog.start && fog.mask_table_alpha == fog.alpha &&
      fog.mask_table_density == fog.density && fog.mask_table_range == fog.range)
    return;
  fog.mask_table_start = fog.start;
  fog.mask_table_alpha = fog.alpha;
  fog.mask_table_density = fog.density;
  fog.mask_table_range = fog.range;
  const bool exp2 = r_fog_exp2.integer != 0;
  for (int i = 0; i < 1024; i++) {
    const float d = std::max(0.0f, i * fog.range / 1024 - fog.start);
    const float e = exp2 ? std::exp(-fog.density * fog.density * 0.0001f * d * d) : std::exp(-fog.density * 0.004f * d);
    const float entry = std::clamp(1 - fog.alpha * (1 - e), 0.0f, 1.0f);
    fog.mask_table[i] = entry;
    if (developer_extra.integer) Con_PrintFormat("%f : %f  = %f\n", d, e, entry);
  }
  unsigned char texels[256 * 4];
  for (int x = 0; x < 256; x++) {
    // Spreads 256 texels over the 1024 entries with both ends included: texel 0 reads entry 0,
    // texel 128 entry 513 and texel 255 entry 1023.
    const auto v = static_cast<unsigned char>(fog.mask_table[x * 1023 / 255] * 255);
    texels[x * 4 + 0] = texels[x * 4 + 1] = texels[x * 4 + 2] = v;
    texels[x * 4 + 3] = 255;
  }
  // Without a GL context the texture never reached the driver: make it anew.
  if (r_texture_fogattenuation && r_texture_fogattenuation->texnum) {
    R_UpdateTexture(r_texture_fogattenuation, texels, 0, 0, 256, 1);
    return;
  }
  if (r_texture_fogattenuation) R_FreeTexture(r_texture_fogattenuation);
  r_texture_fogattenuation = R_CreateTexture2D(r_main_texturepool, "fogattenuation", 256, 1, texels, TEXFMT_BGRA,
                                                 FOG_ATTENUATION_FLAGS, nullptr);
}

void R_UpdateFogTables() {
  ViewFog& fog = r_view.fog;
  if (game_mode == GAME_ULVENNA) R_Fog_OldFog(fog);
  fog.start = std::max(fog.start, 0.0f);
  fog.alpha = std::clamp(fog.alpha, 0.0f, 1.0f);
  // Keeps end above start, which the clamp of the range below needs for its bounds.
  if (fog.end < fog.start + 0.01f) fog.end = fog.start + 0.01f;
  fog.enabled = fog.density != 0 && r_drawfog.integer != 0;
  if (!fog.enabled) return;
  // Beyond this distance the table has nothing new to add. Density 1 and start 0 without exp2 give
  // 2048, where exp(-0.004 * 2048) is about 0.0003.
  const float range = r_fog_exp2.integer ? fog.start + 32 / (fog.density * fog.density) : fog.start + 2048 / fog.density;
  fog.range = std::clamp(range, fog.start, fog.end);
  fog.range_recip = 1 / fog.range;
  // Turns a distance into a table index: a range of 2048 gives 0.5, so 1000 units away reads entry
  // 500.
  fog.mask_distance_multiplier = 1024 / fog.range;
  R_Fog_LoadHeightTexture(fog);
  R_Fog_BuildMaskTable(fog);
  // The limit 8 equals 1 / 0.125, so the scale has no jump there and a fade depth of 0 never
  // divides.
  fog.height_texcoord_scale = fog.fade_depth < 0.125f ? 8 : 1 / fog.fade_depth;
  fog.height_table_scale = fog.height_table_size * fog.height_texcoord_scale;
  // The surface shader reads the mask through these; without them it sees no fog.
  r_surface_water.fogmask = r_texture_fogattenuation;
  r_surface_water.fogheight = r_texture_fogheighttexture;
}

void R_UpdateFog() {
  ViewFog& fog = r_view.fog;
  if (!fog.density) return;
  fog.plane[0] = fog.plane[1] = 0;
  fog.plane[2] = 1;
  fog.plane[3] = -fog.top_height;
  // Signed height of the eye over the fog top: an eye at 64 under a top of 100 gives -36, which
  // counts as below.
  fog.plane_view_dist = r_view.view.origin[2] - fog.top_height;
  fog.plane_view_above = fog.plane_view_dist >= 0;
  fog.height_fade = fog.fade_depth < 0.125f ? -4 : -0.5f / fog.fade_depth;
  const float colour[3] = {fog.red, fog.green, fog.blue};
  // The colour follows the view's colorscale, which differs between the high-dynamic-range pass
  // and the main pass, so this has to run again for each.
  for (int i = 0; i < 3; i++) fog.color[i] = std::clamp(colour[i] * r_view.view.colorscale, 0.0f, 1.0f);
}

// The point must be in the same space as the plane and view_origin in rsurface_fog. The factor f
// is the fraction of the line of sight that lies under the fog top, weakened near the top by
// height_fade. An eye 100 above and a point 50 below give -50 / -150 = 1/3, times 50 * 0.0039 =
// 0.195 for a fade depth of 128.
float R_FogAmountAtPoint(const float p[3]) {
  const SurfaceFogValues& s = rsurface_fog;
  const float d = s.plane[0] * p[0] + s.plane[1] * p[1] + s.plane[2] * p[2] + s.plane[3];
  const float v = s.plane_view_dist;
  const float h = s.height_fade;
  float f;
  if (r_view.fog.plane_view_above)
    f = std::min(0.0f, d) / (d - v) * std::min(1.0f, std::min(0.0f, d) * h);
  else
    f = v / (v - std::max(0.0f, d)) * std::min(1.0f, (std::min(0.0f, d) + v) * h);
  const float dx = p[0] - s.view_origin[0], dy = p[1] - s.view_origin[1], dz = p[2] - s.view_origin[2];
  const float x = std::sqrt(dx * dx + dy * dy + dz * dz) * f * s.table_scale;
  // Clamp before converting: negative, huge and undefined products all mean
  // the far end of the table.
  const unsigned int i = (x >= 0 && x < 1023) ? static_cast<unsigned int>(x) : 1023;
  return r_view.fog.mask_table[i];
}
