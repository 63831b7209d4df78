// The light grid of third-generation maps: reading the cells over the
// world's box and blending the eight cells around a point into an ambient
// colour, a directed colour and the direction it comes from.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/console.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/bsp3_local.h"

// sin(2 pi k / 256) for k = 0 .. 319; cos k is entry k + 64.
static const float* AngleSines() {
  // 320 entries are 256 for a full turn plus 64 for the quarter turn that makes a cosine. The
  // largest byte, 255, looks up its cosine at 319, the last entry.
  static float table[320];
  static bool made = false;
  if (!made) {
    for (int k = 0; k < 320; k++) table[k] = static_cast<float>(std::sin(k * (2 * M_PI / 256)));
    made = true;
  }
  return table;
}

// Sets up the grid's size and matrix, then copies the cells. lightgrid_cell_count stays zero on
// the early returns after it is cleared, and that zero is what tells the sampler there is no grid.
void Bsp3_LoadLightGrid(Model* model, Bsp3Lump lump) {
  if (lump.length % 8) Host_RaiseError("Mod_M3BSP_LoadLightGrid: funny lump size in %s", model->name);
  model->lightgrid_cell_count = 0;
  model->lightgrid_cells = nullptr;
  for (int i = 0; i < 3; i++) model->lightgrid_scale[i] = 1.0f / model->lightgrid_cell_size[i];
  if (!model->m3_submodel_info_count) return;
  const M3SubmodelInfo* world = &model->m3_submodel_infos[0];
  int64_t size[3];
  for (int i = 0; i < 3; i++) {
    // Grid points lie on multiples of the cell size, and only those inside the box count. With a
    // cell size of 64, a box from -100 to 200 gives -1 to 3, which is 5 points.
    double lo = std::ceil(double{world->mins[i]} * model->lightgrid_scale[i]);
    double hi = std::floor(double{world->maxs[i]} * model->lightgrid_scale[i]);
    // A box the cells cannot count leaves the grid empty.
    if (!(lo >= -1e6 && lo <= 1e6 && hi >= -1e6 && hi <= 1e6)) return;
    model->lightgrid_mins[i] = static_cast<int32_t>(lo);
    model->lightgrid_maxs[i] = static_cast<int32_t>(hi);
    size[i] = int64_t{model->lightgrid_maxs[i]} - model->lightgrid_mins[i] + 1;
    model->lightgrid_size[i] = static_cast<int32_t>(size[i]);
  }
  Matrix4_CreateScale3(&model->lightgrid_matrix, model->lightgrid_scale[0], model->lightgrid_scale[1],
                       model->lightgrid_scale[2]);
  // Moves the first grid point to the origin before scaling, so a transformed point reads directly
  // in cells. With a first point of -1 and a cell size of 64, -64 becomes 0 and 0 becomes 1.
  Matrix4_ConcatTranslate(&model->lightgrid_matrix, -model->lightgrid_mins[0] * model->lightgrid_cell_size[0],
                          -model->lightgrid_mins[1] * model->lightgrid_cell_size[1],
                          -model->lightgrid_mins[2] * model->lightgrid_cell_size[2]);
  if (!lump.length) return;
  if (size[0] <= 0 || size[1] <= 0 || size[2] <= 0) return;
  int64_t cells = size[0] * size[1] * size[2];
  int64_t expected = cells * 8;
  // A short lump is refused since the sampler would read past its end; a longer one only draws a
  // warning and its tail is ignored.
  if (expected > lump.length) {
    Con_PrintFormat(
        "Mod_M3BSP_LoadLightGrid: invalid lightgrid lump size %i bytes, should be %lld bytes (%ix%ix%i)", lump.length,
        static_cast<long long>(expected), model->lightgrid_size[0], model->lightgrid_size[1],
        model->lightgrid_size[2]);
    return;
  }
  if (expected != lump.length)
    Con_PrintFormat("Mod_M3BSP_LoadLightGrid: Warning: calculated lightgrid size %i bytes does not match lump size %i\n",
                    static_cast<int>(expected), lump.length);
  model->lightgrid_cells = static_cast<unsigned char*>(MEM_ALLOC(model->memory_pool, static_cast<size_t>(expected)));
  memcpy(model->lightgrid_cells, lump.data, static_cast<size_t>(expected));
  // Set last, once the cells are stored.
  model->lightgrid_cell_count = static_cast<int32_t>(cells);
}

// Blends up to eight cells by their nearness to the point. The light is added to what ambient and
// diffuse already hold, so the caller must set both beforehand; direction is cleared here. Without
// a grid only ambient is written.
void Mod_M3BSP_SampleLightAtPoint(Model* model, const float point[3], float ambient[3], float diffuse[3],
                                  float direction[3]) {
  float s = light_style_scales[0];
  if (!model->lightgrid_cell_count) {
    ambient[0] = ambient[1] = ambient[2] = s;
    return;
  }
  float coordinates[3];
  Matrix4_TransformPoint(&model->lightgrid_matrix, point, coordinates);
  int index[3];
  float frac[3];
  for (int a = 0; a < 3; a++) {
    float c = coordinates[a];
    // Points outside the grid take the light of its edge. With 5 cells the top is 4, so 5.7
    // becomes index 4 with fraction 0, and the neighbour beyond gets no weight.
    float top = static_cast<float>(model->lightgrid_size[a] - 1);
    if (!(c >= 0)) c = 0;  // NaN too
    if (c > top) c = top;
    index[a] = static_cast<int>(std::floor(c));
    frac[a] = c - index[a];
  }
  const float* sines = AngleSines();
  direction[0] = direction[1] = direction[2] = 0;
  const int* size = model->lightgrid_size;
  for (int dz = 0; dz < 2; dz++) {
    float wz = dz ? frac[2] : 1 - frac[2];
    if (wz < 0.001f || index[2] + dz >= size[2]) continue;
    for (int dy = 0; dy < 2; dy++) {
      float wzy = wz * (dy ? frac[1] : 1 - frac[1]);
      if (wzy < 0.001f || index[1] + dy >= size[1]) continue;
      for (int dx = 0; dx < 2; dx++) {
        float w = wzy * (dx ? frac[0] : 1 - frac[0]) * s;
        if (w < 0.001f || index[0] + dx >= size[0]) continue;
        // Cells run along x first, then y, then z. In a 5 by 4 by 3 grid, cell (2, 1, 1) is (1 * 4
        // + 1) * 5 + 2 = 27, starting at byte 216.
        int64_t cell = ((int64_t{index[2]} + dz) * size[1] + index[1] + dy) * size[0] + index[0] + dx;
        const unsigned char* c = model->lightgrid_cells + 8 * cell;
        for (int k = 0; k < 3; k++) {
          // A byte of 128 stands for 1.0, so a cell can reach nearly twice that.
          ambient[k] += w * c[k] * (1.0f / 128.0f);
          diffuse[k] += w * c[3 + k] * (1.0f / 128.0f);
        }
        // Byte 6 is the angle away from straight up and byte 7 the turn about the vertical. Bytes
        // 64 and 0 give (1, 0, 0); a byte 6 of 0 gives (0, 0, 1) whatever byte 7 holds.
        float sina = sines[c[6]], cosa = sines[c[6] + 64], sinb = sines[c[7]], cosb = sines[c[7] + 64];
        direction[0] += w * cosb * sina;
        direction[1] += w * sinb * sina;
        direction[2] += w * cosa;
      }
    }
  }
  float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  // Cells that cancel out, or none with enough weight, leave a zero vector, which must not be
  // divided.
  if (length != 0)
    for (int k = 0; k < 3; k++) direction[k] /= length;
}
