// Lightmap rebuilds and stains of first-generation map surfaces. Every sample
// read stays inside the surface's own layers: the model loader accepts a
// surface's light offset only when all its style layers lie in the light data.
#include "render/r_lightmap.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/mem.h"
#include "model/model.h"
#include "render/render.h"

namespace {
// Turns stored light samples into texture texels and lets effects tint them through a separate
// stain layer. R_Bsp_BuildLightmap sums the style layers in r_lightmap_scratch, applies the stain
// and uploads, then BuildDeluxe reuses the same scratch for light directions. R_Bsp_StainLightmaps
// walks the world's tree and those of submodels, and StainSurface changes the stain samples. The
// two halves meet in m1_lightmap_update_flags: staining sets a surface's flag and a rebuild clears
// it.
enum : int { STYLE_END = 255, MAX_STYLES = 4, TEXELS_PER_UNIT_SHIFT = 4, STAIN_MAX_COLUMNS = 256 };

// The accumulation buffer, three integers a texel, reused by every rebuild.
// It lives with the renderer, not the level, so nothing frees it behind it.
struct LightmapScratch {
  int32_t* values;
  // Counts entries of values, three to a texel; 0 means there is no usable buffer.
  size_t count;
  unsigned char* texels;  // four bytes a texel
};
LightmapScratch r_lightmap_scratch;

// Grows both buffers without keeping their contents. Count must be a multiple of three: 18 by 18
// texels need 972 values and 1296 texel bytes.
bool ReserveScratch(size_t count) {
  if (r_lightmap_scratch.count >= count) return true;
  if (r_lightmap_scratch.values) MEM_FREE(r_lightmap_scratch.values);
  if (r_lightmap_scratch.texels) MEM_FREE(r_lightmap_scratch.texels);
  r_lightmap_scratch.values = static_cast<int32_t*>(MEM_ALLOC(Mem_ZonePool, count * sizeof(int32_t)));
  r_lightmap_scratch.texels = static_cast<unsigned char*>(MEM_ALLOC(Mem_ZonePool, count / 3 * 4));
  // If just one allocation worked, the count of 0 makes the next call free it and try both again.
  r_lightmap_scratch.count = r_lightmap_scratch.values && r_lightmap_scratch.texels ? count : 0;
  return r_lightmap_scratch.count != 0;
}

unsigned char Clamp255(int value) { return static_cast<unsigned char>(value > 255 ? 255 : value < 0 ? 0 : value); }

int StyleCount(const SurfaceLightmapInfo* info) {
  int n = 0;
  while (n < MAX_STYLES && info->styles[n] != STYLE_END) n++;
  return n;
}

// Sums the light directions weighted by brightness and scales the sum to unit length. The caller
// must have reserved the scratch, and must have uploaded the colours first because they are
// overwritten here.
void BuildDeluxe(const SurfaceLightmapInfo* info, ModelSurface* surface, int smax, int tmax) {
  const size_t size = static_cast<size_t>(smax) * tmax, size3 = size * 3;
  int32_t* bl = r_lightmap_scratch.values;
  memset(bl, 0, size3 * sizeof(int32_t));
  if (info->samples && info->direction_samples) {
    const unsigned char* light = info->samples;
    const unsigned char* direction = info->direction_samples;
    for (int s = 0, n = StyleCount(info); s < n; s++, light += size3, direction += size3) {
      const float scale = r_view.scene.lightstyle_fixed[info->styles[s]];
      for (size_t i = 0; i < size; i++) {
        const unsigned char* l = light + i * 3;
        const int q = static_cast<int>(std::sqrt(static_cast<float>(l[0] * l[0] + l[1] * l[1] + l[2] * l[2])) * scale);
        // Direction bytes are centred on 128. A sample (3,4,0) has length 5, so at scale 256 q is
        // 1280, and a direction byte of 160 adds 32 * 1280 = 40960.
        for (int c = 0; c < 3; c++) bl[i * 3 + c] += q * (direction[i * 3 + c] - 128);
      }
    }
  }
  unsigned char* out = r_lightmap_scratch.texels;
  for (size_t i = 0; i < size; i++) {
    const float x = static_cast<float>(bl[i * 3]), y = static_cast<float>(bl[i * 3 + 1]),
                z = static_cast<float>(bl[i * 3 + 2]);
    const float length = std::sqrt(x * x + y * y + z * z);
    // A texel without light gets 0 here and ends as 128, 128, 128, which avoids a division by
    // zero.
    const float inverse = length ? 1 / length : 0;
    // A unit x gives 1 * 128 + 128 = 256, one too many for a byte, hence the clamp. The order is
    // blue first, so x goes to byte 2.
    out[i * 4 + 2] = Clamp255(static_cast<int>(x * inverse * 128 + 128));
    out[i * 4 + 1] = Clamp255(static_cast<int>(y * inverse * 128 + 128));
    out[i * 4 + 0] = Clamp255(static_cast<int>(z * inverse * 128 + 128));
    out[i * 4 + 3] = 255;
  }
  R_UpdateTexture(surface->deluxemap_texture, out, info->lightmap_origin[0], info->lightmap_origin[1], smax, tmax);
}
}  // namespace

void R_Bsp_BuildLightmap(const RenderEntity* entity, ModelSurface* surface) {
  const Model* model = entity ? entity->model : nullptr;
  const SurfaceLightmapInfo* info = surface ? surface->lightmap_info : nullptr;
  if (!model || !info || !surface->lightmap_texture) return;
  // One sample every 16 texture units plus one for the far edge: an extent of 256 gives 17.
  const int smax = (info->extents[0] >> TEXELS_PER_UNIT_SHIFT) + 1,
            tmax = (info->extents[1] >> TEXELS_PER_UNIT_SHIFT) + 1;
  if (smax <= 0 || tmax <= 0) return;
  const size_t size = static_cast<size_t>(smax) * tmax, size3 = size * 3;
  r_view.stats.lightmap_updates++;
  r_view.stats.lightmap_pixels += static_cast<int>(size);
  if (!ReserveScratch(size3)) return;
  // Cleared only after the scratch is secured, so a rebuild that found no memory leaves the flag
  // set. The pointer range test comes first because the index is a pointer difference.
  if (model->m1_lightmap_update_flags && model->surfaces && surface >= model->surfaces &&
      surface < model->surfaces + model->all_surface_count)
    model->m1_lightmap_update_flags[surface - model->surfaces] = 0;

  int32_t* bl = r_lightmap_scratch.values;
  if (!model->m1_light_data) {
    // Shifting right by 8 gives 128; with a stain of 255 the result is 255 * 32768 >> 16 = 127.
    for (size_t i = 0; i < size3; i++) bl[i] = 128 * 256;  // mid grey
  } else {
    memset(bl, 0, size3 * sizeof(int32_t));
    if (const unsigned char* samples = info->samples)
      for (int s = 0, n = StyleCount(info); s < n; s++, samples += size3) {
        // A scale of 256 leaves a sample at its stored brightness once the sum is shifted down by
        // 8.
        const int32_t scale = r_view.scene.lightstyle_fixed[info->styles[s]];
        for (size_t i = 0; i < size3; i++) bl[i] += samples[i] * scale;
      }
  }
  unsigned char* out = r_lightmap_scratch.texels;
  const unsigned char* stain = info->stain_samples;
  for (size_t i = 0; i < size; i++) {
    for (int c = 0; c < 3; c++) {
      // The product needs 64 bits, since a stain of 255 would overflow 32 bits with sums above
      // about 8.4 million.
      const int64_t value = stain ? (int64_t{stain[i * 3 + c]} * bl[i * 3 + c]) >> 16 : bl[i * 3 + c] >> 8;
      out[i * 4 + 2 - c] = static_cast<unsigned char>(value > 255 ? 255 : value);
    }
    out[i * 4 + 3] = 255;
  }
  R_UpdateTexture(surface->lightmap_texture, out, info->lightmap_origin[0], info->lightmap_origin[1], smax, tmax);
  // The blank normal map is shared by other surfaces, so it must not be written to.
  if (surface->deluxemap_texture && surface->deluxemap_texture != r_texture_blanknormalmap)
    BuildDeluxe(info, surface, smax, tmax);
}

namespace {
float PlaneDistance(const BspPlane* plane, const float point[3]) {
  if (plane->type >= 0 && plane->type < 3) return point[plane->type] - plane->dist;
  return point[0] * plane->normal[0] + point[1] * plane->normal[1] + point[2] * plane->normal[2] - plane->dist;
}

// A uniform number in [0, 1) from the C library's generator.
float StainRandom() { return static_cast<float>((rand() + 0.5) / (static_cast<double>(RAND_MAX) + 1)); }

// Impact is the foot of the origin on the surface's plane and dist2 the squared distance to that
// plane, so a texel's squared distance is its offset within the plane squared plus dist2.
void StainSurface(Model* model, int32_t index, const float impact[3], float dist2, float radius, const float color[8]) {
  ModelSurface* surface = &model->surfaces[index];
  SurfaceLightmapInfo* info = surface->lightmap_info;
  if (!info || !info->stain_samples || !info->texinfo) return;
  const int smax = (info->extents[0] >> TEXELS_PER_UNIT_SHIFT) + 1,
            tmax = (info->extents[1] >> TEXELS_PER_UNIT_SHIFT) + 1;
  if (smax <= 0 || tmax <= 0) return;
  const float maxdist = radius * radius, maxdist3 = maxdist - dist2, invradius = 1 / radius;
  const float(*vecs)[4] = info->texinfo->vecs;
  const int impacts = static_cast<int>(impact[0] * vecs[0][0] + impact[1] * vecs[0][1] + impact[2] * vecs[0][2] +
                                       vecs[0][3] - info->texture_mins[0]);
  const int impactt = static_cast<int>(impact[0] * vecs[1][0] + impact[1] * vecs[1][1] + impact[2] * vecs[1][2] +
                                       vecs[1][3] - info->texture_mins[1]);
  // How far the impact lies outside the surface's rectangle, 0 on an axis where it is inside. With
  // smax 3 and impacts 60, s is 48 - 60 = -12.
  const int s = std::clamp(impacts, 0, smax * 16) - impacts, t = std::clamp(impactt, 0, tmax * 16) - impactt;
  // Leaves early when even the nearest point is out of reach; the column limit keeps sdtable
  // within its array.
  if (static_cast<int>(static_cast<float>(s * s + t * t) + dist2) > maxdist || smax > STAIN_MAX_COLUMNS) return;
  float sdtable[STAIN_MAX_COLUMNS];
  for (int k = 0; k < smax; k++) {
    const float d = static_cast<float>(impacts - 16 * k);
    sdtable[k] = d * d + dist2;
  }
  bool stained = false;
  unsigned char* texel = info->stain_samples;
  for (int r = 0; r < tmax; r++, texel += smax * 3) {
    const float i = static_cast<float>(impactt - 16 * r), td = i * i;
    if (td >= maxdist3) continue;
    for (int k = 0; k < smax; k++) {
      // The table already holds dist2, so the limit is maxdist - td and not maxdist3 - td.
      if (sdtable[k] >= maxdist - td) continue;
      const float ratio = StainRandom();
      // One random ratio mixes colour and alpha together, and the strength falls linearly to 0 at
      // the radius. With alpha 1 at half the radius a is 0.5, so a texel of 255 stained towards 55
      // becomes 155.
      float a = (color[3] + ratio * color[7]) * (1 - std::sqrt(sdtable[k] + td) * invradius);
      if (a < 1.0f / 64) continue;
      if (a > 1) a = 1;
      unsigned char* p = texel + k * 3;
      for (int c = 0; c < 3; c++)
        p[c] = Clamp255(static_cast<int>(p[c] + a * ((color[c] + ratio * color[4 + c]) - p[c])));
      stained = true;
    }
  }
  if (stained && model->m1_lightmap_update_flags) model->m1_lightmap_update_flags[index] = 1;
}
}  // namespace

void R_Bsp_StainLightmapsRecurse(BspTreeRecord* node, Model* model, const float origin[3], float radius,
                                 const float color[8]) {
  while (node && node->plane) {
    const float ndist = PlaneDistance(node->plane, origin);
    auto* inner = static_cast<BspNode*>(node);
    // The whole sphere is in front, so neither this node's surfaces nor the back child can be
    // reached.
    if (ndist > radius) {
      node = inner->children[0];
      continue;
    }
    if (ndist < -radius) {
      node = inner->children[1];
      continue;
    }
    const float dist2 = ndist * ndist;
    float impact[3] = {origin[0], origin[1], origin[2]};
    const BspPlane* plane = node->plane;
    // Moves the origin onto the plane: at z = 50 with a plane at z = 20, ndist is 30 and the
    // impact is at z = 20.
    if (plane->type >= 0 && plane->type < 3)
      impact[plane->type] -= ndist;
    else
      for (int k = 0; k < 3; k++) impact[k] -= plane->normal[k] * ndist;
    for (int32_t i = inner->first_surface, end = inner->first_surface + inner->surface_count; i < end; i++)
      if (model->surfaces && i < model->all_surface_count) StainSurface(model, i, impact, dist2, radius, color);
    BspTreeRecord* front = inner->children[0];
    BspTreeRecord* back = inner->children[1];
    const bool frontnode = front && front->plane, backnode = back && back->plane;
    // Surfaces hang on inner nodes, so leafs are not entered. Recursion is needed only when both
    // children are inner nodes; otherwise the loop goes on with one, or ends on null.
    if (frontnode && backnode) {
      R_Bsp_StainLightmapsRecurse(front, model, origin, radius, color);
      node = back;
    } else {
      node = frontnode ? front : backnode ? back : nullptr;
    }
  }
}

void R_Bsp_StainLightmaps(const float origin[3], float radius, int r1, int g1, int b1, int a1, int r2, int g2, int b2,
                          int a2) {
  Model* world = r_view.scene.world_model;
  // Written as a negated comparison so a NaN radius is refused too; StainSurface divides by the
  // radius.
  if (!world || !world->nodes || !world->m1_light_data || !(radius > 0)) return;
  // Stored as a start and a difference: red 200 and 100 give 200 and -100, so a ratio of 0.25
  // yields 175.
  const float color[8] = {
      static_cast<float>(r1),      static_cast<float>(g1),      static_cast<float>(b1),      a1 / 64.0f,
      static_cast<float>(r2 - r1), static_cast<float>(g2 - g1), static_cast<float>(b2 - b1), (a2 - a1) / 64.0f};
  R_Bsp_StainLightmapsRecurse(Mod_BSP_RootOf(world), world, origin, radius, color);
  for (int i = 0; i < cl.collision_entity_count; i++) {
    const int number = cl.collision_entities[i];
    if (number < 0 || number >= cl.entity_capacity) continue;
    const RenderEntity* entity = &cl.entities[number].render;
    Model* model = entity->model;
    if (!model || model->name[0] != '*' || !model->nodes) continue;
    float local[3];
    // A submodel's planes are in its own space, so the origin must be moved there before the walk.
    Matrix4_TransformPoint(&entity->inverse_matrix, origin, local);
    R_Bsp_StainLightmapsRecurse(Mod_BSP_RootOf(model), model, local, radius, color);
  }
}
