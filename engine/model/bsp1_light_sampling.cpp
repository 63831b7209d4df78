// Light at a point of a first-generation map: the lightmap samples of the
// first lit surface straight below it, bilinearly blended and scaled by the
// current value of each of the surface's light styles.
#include "model/model.h"
#include "model/model_texture.h"
#include "render/render.h"

// Walks the node tree down a vertical line and, at each plane it crosses, tries that node's
// surfaces before going on below. The first surface that has samples under the crossing point ends
// the search, so light comes from the nearest one. Its light is added to ambient, whose earlier
// contents therefore count.
enum : int { STYLE_NONE = 255 };

// Adds the light of surface at (x, y, z) when the point lies over its samples.
static bool SurfaceLight(const ModelSurface* surface, float x, float y, float z, float ambient[3]) {
  const SurfaceLightmapInfo* info = surface->lightmap_info;
  if (!surface->texture || !(surface->texture->basematerialflags & MATERIALFLAG_WALL) || !info || !info->samples ||
      !info->texinfo)
    return false;
  const float(*vecs)[4] = info->texinfo->vecs;
  float ds = (vecs[0][0] * x + vecs[0][1] * y + vecs[0][2] * z + vecs[0][3] - info->texture_mins[0]) / 16;
  float dt = (vecs[1][0] * x + vecs[1][1] * y + vecs[1][2] * z + vecs[1][3] - info->texture_mins[1]) / 16;
  // Must precede the casts, since -0.5 would truncate to sample 0; written this way it also turns
  // away NaN.
  if (!(ds >= 0 && dt >= 0)) return false;
  int dsi = static_cast<int>(ds), dti = static_cast<int>(dt);
  // An extent of 32 gives 3 samples per row, and dsi may be 0 or 1, so the neighbour at dsi + 1
  // stays inside the row.
  if (dsi >= info->extents[0] / 16 || dti >= info->extents[1] / 16) return false;
  int64_t width = info->extents[0] / 16 + 1, height = info->extents[1] / 16 + 1;
  float fs = ds - dsi, ft = dt - dti;
  float w00 = (1 - fs) * (1 - ft) / 32768, w01 = fs * (1 - ft) / 32768;
  float w10 = (1 - fs) * ft / 32768, w11 = fs * ft / 32768;
  const unsigned char* samples = info->samples + (dti * width + dsi) * 3;
  for (int style = 0; style < 4 && info->styles[style] != STYLE_NONE; style++) {
    float scale = light_style_values[info->styles[style]];
    for (int c = 0; c < 3; c++)
      ambient[c] += (w00 * samples[c] + w01 * samples[3 + c] + w10 * samples[3 * width + c] +
                     w11 * samples[3 * width + 3 + c]) *
                    scale;
    // The blocks of the styles follow one another, each width * height samples of three bytes.
    samples += width * height * 3;
  }
  return true;
}

static int RecursiveLightPoint(Model* model, float ambient[3], const BspTreeRecord* record, float x, float y,
                               float startz, float endz) {
  for (;;) {
    if (!record->plane) return 0;
    const BspNode* node = static_cast<const BspNode*>(record);
    const BspPlane* plane = node->plane;
    int side;
    float mid;
    // x and y are fixed along the line, so a plane of type 0 or 1 cannot split it.
    if (plane->type == 0 || plane->type == 1) {
      record = node->children[(plane->type ? y : x) < plane->dist ? 1 : 0];
      continue;
    }
    if (plane->type == 2) {
      side = startz < plane->dist;
      if ((endz < plane->dist) == side) {
        record = node->children[side];
        continue;
      }
      mid = plane->dist;
    } else {
      float front = x * plane->normal[0] + y * plane->normal[1] + startz * plane->normal[2];
      float back = x * plane->normal[0] + y * plane->normal[1] + endz * plane->normal[2];
      side = front < plane->dist;
      if ((back < plane->dist) == side) {
        record = node->children[side];
        continue;
      }
      // From z 100 to 0 with distances 60 in front and -40 behind, the crossing is at 100 - 100 *
      // 60 / 100 = 40. The ends lie on different sides, so the divisor is not 0.
      mid = startz + (endz - startz) * (front - plane->dist) / (front - back);
    }
    if (node->children[side]->plane && RecursiveLightPoint(model, ambient, node->children[side], x, y, startz, mid))
      return 1;
    for (int i = node->first_surface; i < node->first_surface + node->surface_count; i++)
      if (i < model->all_surface_count && SurfaceLight(&model->surfaces[i], x, y, mid, ambient)) return 1;
    // The far side continues in the loop from the crossing height; only near sides recurse.
    record = node->children[1 - side];
    startz = mid;
  }
}

void Mod_M1BSP_SampleLightAtPoint(Model* model, const float point[3], float ambient[3], float diffuse[3],
                                  float direction[3]) {
  direction[0] = direction[1] = 0;
  direction[2] = 1;
  if (!model->m1_light_data) {
    ambient[0] = ambient[1] = ambient[2] = 1;
    diffuse[0] = diffuse[1] = diffuse[2] = 0;
    return;
  }
  if (!model->nodes) return;
  // Starting slightly higher lets a point lying exactly on a floor still cross that floor's plane.
  RecursiveLightPoint(model, ambient, Mod_BSP_RootOf(model), point[0], point[1], point[2] + 0.125f,
                      point[2] - 65536);
}
