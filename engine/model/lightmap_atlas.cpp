// Lightmap atlas allocator: places rectangular blocks on shelves grouped by
// exact block height; the caller owns the atlas and starts a new texture
// when a block finds no room.
#include <cstring>
#include "core/mem.h"
#include "model/model.h"

static void ClearRows(LightmapAtlas* atlas) {
  atlas->next_free_row = 0;
  for (int32_t i = 0; i < atlas->height; i++) atlas->rows[i] = {-1, 0};
}

void Mod_LightmapAtlas_Init(LightmapAtlas* atlas, int width, int height) {
  atlas->width = width < 0 ? 0 : width;
  atlas->height = height < 0 ? 0 : height;
  MemPool* pool = loading_model ? loading_model->memory_pool : nullptr;
  atlas->rows = atlas->height && pool ? static_cast<LightmapAtlasRow*>(MEM_ALLOC(
                                            pool, sizeof(LightmapAtlasRow) * static_cast<size_t>(atlas->height)))
                                      : nullptr;
  if (!atlas->rows) atlas->height = 0;
  ClearRows(atlas);
}

void Mod_LightmapAtlas_Reset(LightmapAtlas* atlas) {
  if (atlas->rows) ClearRows(atlas);
}

void Mod_LightmapAtlas_Free(LightmapAtlas* atlas) {
  if (atlas->rows) MEM_FREE(atlas->rows);
  memset(atlas, 0, sizeof(*atlas));
}

int Mod_LightmapAtlas_Place(LightmapAtlas* atlas, int blockwidth, int blockheight, int* outx, int* outy) {
  // A block wider than the atlas, or as tall, never fits: no shelf is
  // opened for it. Negative sizes would corrupt the shelves.
  if (blockwidth < 0 || blockwidth > atlas->width || blockheight < 0 || blockheight >= atlas->height) return 0;
  LightmapAtlasRow* row = &atlas->rows[blockheight];
  if (row->row_top >= 0 && row->used_width + blockwidth <= atlas->width) {
    *outx = row->used_width;
    *outy = row->row_top;
    row->used_width += blockwidth;
    return 1;
  }
  if (atlas->next_free_row + blockheight <= atlas->height) {
    row->row_top = atlas->next_free_row;
    atlas->next_free_row += blockheight;
    *outx = 0;
    *outy = row->row_top;
    row->used_width = blockwidth;
    return 1;
  }
  for (int32_t h = blockheight; h < atlas->height; h++) {
    LightmapAtlasRow* taller = &atlas->rows[h];
    if (taller->row_top >= 0 && taller->used_width + blockwidth <= atlas->width) {
      *outx = taller->used_width;
      *outy = taller->row_top;
      taller->used_width += blockwidth;
      return 1;
    }
  }
  return 0;
}
