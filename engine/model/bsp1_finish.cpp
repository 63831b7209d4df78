// The closing steps of a first-generation map load, once every lump is in:
// what is derived from the whole map, then every submodel (the map itself,
// then one "*N" clone each).
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"
#include "model/bsp1_local.h"
#include "model/bsp_portals.h"
#include "model/collision_bih.h"
#include "model/model_texture.h"
#include "render/r_world.h"

// Closes the load in steps whose order matters: water visibility is judged while m1_vis_size still
// tells whether the map had visibility data, and hull 0, the portals and the shadow mesh are made
// before the submodel loop. In that loop m is first the map and then a clone taken from it, so a
// clone starts from what the map's own pass set up, and its pass overwrites the fields that
// differ. The surface and light style lists share one allocation, sized by a counting pass and
// handed out through the ListBlock cursors, so counting and filling must apply the same tests.
enum : int { STYLE_NONE = 255 };

// A row holds one bit per cluster: cluster 13 is bit 5 of byte 1. The range test comes first, so a
// leaf without a cluster (-1) counts as unseen and never indexes the row.
static bool ClusterSees(const Model* model, const unsigned char* row, int32_t cluster) {
  return cluster >= 0 && cluster < model->pvs_cluster_count && (row[cluster >> 3] & (1 << (cluster & 7)));
}

// Returns 1 as soon as one water or slime leaf can see an empty leaf. Without visibility data the
// rows still hold the 0xFF that LoadLeafs put there, so there is nothing to test and the answer is
// 1; with data but no liquid leaf that has a cluster it is 0.
static int32_t WaterAlphaSupported(const Model* model) {
  if (!model->m1_vis_size) return 1;
  for (int32_t i = 0; i < model->leaf_count; i++) {
    const BspLeaf* water = &model->leafs[i];
    if ((water->contents != M1_CONTENTS_WATER && water->contents != M1_CONTENTS_SLIME) || water->cluster < 0)
      continue;
    const unsigned char* row = model->pvs_rows + int64_t{water->cluster} * model->pvs_row_bytes;
    for (int32_t j = 0; j < model->leaf_count; j++)
      if (model->leafs[j].contents == M1_CONTENTS_EMPTY && ClusterSees(model, row, model->leafs[j].cluster)) return 1;
  }
  return 0;
}

// Rewrites the render nodes as clip nodes so that hull 0 can be walked by the same code as the
// other hulls. Node k becomes clip node k, which lets a submodel's head_nodes[0] serve as its
// first_clipnode unchanged.
static void BuildHull0(Model* model) {
  BspClipNode* clipnodes = static_cast<BspClipNode*>(
      MEM_ALLOC(model->memory_pool, sizeof(BspClipNode) * static_cast<size_t>(model->node_count)));
  for (int32_t k = 0; k < model->node_count; k++) {
    const BspNode* node = &model->nodes[k];
    clipnodes[k].plane_index = static_cast<int32_t>(node->plane - model->planes);
    for (int c = 0; c < 2; c++) {
      const BspTreeRecord* child = node->children[c];
      // Only a node has a plane, so this test decides which of the two casts is valid.
      if (child->plane) {
        clipnodes[k].children[c] = static_cast<int32_t>(static_cast<const BspNode*>(child) - model->nodes);
      } else {
        // A leaf must end the walk, whatever its file says it holds.
        int32_t contents = static_cast<const BspLeaf*>(child)->contents;
        // The walk goes on while its number is zero or more. A leaf holding 5 would otherwise send
        // it to clip node 5.
        clipnodes[k].children[c] = contents < 0 ? contents : M1_CONTENTS_EMPTY;
      }
    }
  }
  BspHull* hull = &model->m1_hulls[0];
  hull->clipnodes = clipnodes;
  hull->first_clipnode = 0;
  hull->last_clipnode = model->node_count - 1;
  hull->planes = model->planes;
  for (int j = 0; j < 3; j++) hull->clip_mins[j] = hull->clip_maxs[j] = hull->clip_size[j] = 0;
}

// The first loop numbers the triangles in the order the second adds them: surfaces with 2, 0 and 3
// triangles get the starts 0, 2 and 2.
static void BuildShadowMesh(Model* model) {
  int32_t total = 0;
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    model->surfaces[i].first_shadow_triangle = total;
    total += model->surfaces[i].triangle_count;
  }
  ShadowMesh* mesh =
      Mod_ShadowMesh_Alloc(model->memory_pool, 3 * total, total, nullptr, nullptr, nullptr, false, true, true);
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    const ModelSurface* surface = &model->surfaces[i];
    if (surface->triangle_count <= 0) continue;
    Mod_ShadowMesh_AddTriangles(model->memory_pool, mesh, nullptr, nullptr, nullptr, model->positions, nullptr, nullptr,
                                nullptr, nullptr, surface->triangle_count,
                                model->elements32 + 3 * surface->first_triangle);
  }
  model->shadow_mesh = Mod_ShadowMesh_Finish(model->memory_pool, mesh, false, true, false);
  // Without neighbours every edge would look shared and volumes lose their walls.
  if (ShadowMesh* built = model->shadow_mesh)
    Mod_ComputeTriangleNeighbors(built->neighbors, built->elements32, built->triangle_count);
}

// A submodel's face range, or an empty one when the file's does not fit.
static void SurfaceRange(const Model* map, const BspSubmodelInfo* info, int32_t index, int32_t* first, int32_t* count) {
  *first = info->first_face;
  *count = info->face_count;
  // The sum is taken in 64 bits because two large positive values from the file could overflow 32.
  // Bsp1_Finish asks in both of its passes and needs the same answer each time.
  if (*first < 0 || *count < 0 || int64_t{*first} + *count > map->all_surface_count) {
    Con_PrintFormat("Mod_M1BSP_Load: %s has an invalid face range in model %i\n", map->name, index);
    *first = *count = 0;
  }
}

// Derives three boxes: as stored, for turning about the vertical axis, and for any rotation about
// the origin. Bounds of (-10 -20 -5) to (30 15 40) give the extremes 30, -20 and 40, so yawradius
// is the root of 1300, about 36.1, and radius the root of 2900, about 53.9.
static void SetBounds(Model* m, const BspSubmodelInfo* info) {
  float extreme[3];
  for (int j = 0; j < 3; j++) {
    m->box_mins[j] = info->mins[j];
    m->box_maxs[j] = info->maxs[j];
    extreme[j] = std::fabs(info->mins[j]) > std::fabs(info->maxs[j]) ? info->mins[j] : info->maxs[j];
  }
  float yawradius = std::sqrt(extreme[0] * extreme[0] + extreme[1] * extreme[1]);
  float radius = std::sqrt(extreme[0] * extreme[0] + extreme[1] * extreme[1] + extreme[2] * extreme[2]);
  m->yaw_box_mins[0] = m->yaw_box_mins[1] = -yawradius;
  m->yaw_box_maxs[0] = m->yaw_box_maxs[1] = yawradius;
  // Turning about the vertical axis leaves heights alone, so the stored z bounds stay exact.
  m->yaw_box_mins[2] = info->mins[2];
  m->yaw_box_maxs[2] = info->maxs[2];
  for (int j = 0; j < 3; j++) {
    m->rotated_box_mins[j] = -radius;
    m->rotated_box_maxs[j] = radius;
  }
  m->radius = radius;
  m->radius_squared = radius * radius;
}

// Cursors into the one block of per-submodel lists.
struct ListBlock {
  int32_t* sorted;
  LightStyleSurfaces* styles;
  int32_t* style_lists;
};

// Counts the surfaces of each style, lays out one record per style in use, then fills the lists.
// Surfaces 4 with style 0 and 5 with styles 0 and 2 give two records, listing 4, 5 and 5. A style
// named in two slots of one surface lists it twice.
static void BuildLightStyles(Model* m, ListBlock* block) {
  int32_t counts[STYLE_NONE] = {};
  for (int32_t i = m->first_surface; i < m->first_surface + m->surface_count; i++)
    for (int slot = 0; slot < 4; slot++) {
      unsigned char style = m->surfaces[i].lightmap_info->styles[slot];
      if (style != STYLE_NONE) counts[style]++;
    }
  LightStyleSurfaces* records = block->styles;
  // Set only for styles that were counted; the last pass reads the same slots, so it never meets
  // an unset entry.
  int32_t index_of[STYLE_NONE];
  int32_t n = 0;
  for (int style = 0; style < STYLE_NONE; style++) {
    if (!counts[style]) continue;
    index_of[style] = n;
    records[n] = {style, 0, 0, block->style_lists};
    block->style_lists += counts[style];
    n++;
  }
  for (int32_t i = m->first_surface; i < m->first_surface + m->surface_count; i++)
    for (int slot = 0; slot < 4; slot++) {
      unsigned char style = m->surfaces[i].lightmap_info->styles[slot];
      if (style == STYLE_NONE) continue;
      LightStyleSurfaces* record = &records[index_of[style]];
      // surface_count doubles as the write position and ends equal to counts[style].
      record->surfaces[record->surface_count++] = i;
    }
  m->m1_light_style_count = n;
  m->m1_light_styles = records;
  block->styles += n;
}

void Bsp1_Finish(Model* map) {
  // Must run before m1_vis_size is cleared below, or a map with visibility data would look like
  // one without.
  map->water_alpha_supported = WaterAlphaSupported(map);
  if (map->m1_vis_data) MEM_FREE(map->m1_vis_data);
  map->m1_vis_data = nullptr;
  map->m1_vis_size = 0;
  BuildHull0(map);
  Mod_BSP_MakePortals();
  map->frame_count = 2;
  map->skin_count = 1;
  BuildShadowMesh(map);

  // The list block: sorted surfaces, style records, style surface lists.
  int64_t pairs = 0;
  // Counts one entry per used style slot, over the same ranges that BuildLightStyles will walk.
  for (int32_t i = 0; i < map->submodel_count; i++) {
    int32_t first, count;
    SurfaceRange(map, &map->m1_submodel_infos[i], i, &first, &count);
    for (int32_t s = first; s < first + count; s++)
      for (int slot = 0; slot < 4; slot++) pairs += map->surfaces[s].lightmap_info->styles[slot] != STYLE_NONE;
  }
  map->submodel_models =
      static_cast<Model**>(MEM_ALLOC(map->memory_pool, sizeof(Model*) * static_cast<size_t>(map->submodel_count)));
  // The style records hold a pointer: they start on its alignment.
  size_t sortedbytes = sizeof(int32_t) * static_cast<size_t>(map->all_surface_count);
  constexpr size_t align = alignof(LightStyleSurfaces);
  // Rounds up to the next multiple: 28 bytes become 32 when the alignment is 8.
  sortedbytes = (sortedbytes + align - 1) / align * align;
  // How many styles a submodel uses is not known yet, so room is kept for the full 255 each.
  size_t stylebytes = sizeof(LightStyleSurfaces) * STYLE_NONE * static_cast<size_t>(map->submodel_count);
  unsigned char* bytes = static_cast<unsigned char*>(
      MEM_ALLOC(map->memory_pool, sortedbytes + stylebytes + sizeof(int32_t) * static_cast<size_t>(pairs) + 1));
  ListBlock block{reinterpret_cast<int32_t*>(bytes), reinterpret_cast<LightStyleSurfaces*>(bytes + sortedbytes),
                  reinterpret_cast<int32_t*>(bytes + sortedbytes + stylebytes)};

  Model* m = map;
  for (int32_t i = 0; i < map->submodel_count; i++) {
    const BspSubmodelInfo* info = &map->m1_submodel_infos[i];
    m->submodel_index = i;
    map->submodel_models[i] = m;
    m->m1_hulls[0].first_clipnode = info->head_nodes[0];
    for (int h = 1; h < MAX_BSP_HULLS; h++) {
      // The hulls share one clip node array and differ in where the walk starts. A negative head
      // is a contents code and ends the walk at once.
      m->m1_hulls[h].first_clipnode = info->head_nodes[h];
      m->m1_hulls[h].last_clipnode = map->m1_clipnode_count - 1;
    }
    SurfaceRange(map, info, i, &m->first_surface, &m->surface_count);
    // LoadNodes linked only the tree under node 0; this covers the submodel's own root, which
    // HeadNodesAreSound has range-checked.
    Mod_BSP_LinkParentsAndContents(&map->nodes[info->head_nodes[0]], nullptr);
    // The list must be in place before the sort, which is given nothing but the model.
    m->sorted_surfaces = block.sorted;
    block.sorted += m->surface_count;
    Mod_SortSurfacesByTexture(m);
    SetBounds(m, info);
    R_Model_SetDrawSlots(m);
    m->RenderSky = R_Bsp_RenderSky;
    m->CollectWaterPlanes = R_Bsp_CollectWaterPlanes;
    if (!m->surface_count)
      Con_PrintFormat("warning: empty submodel *%i in %s\n", i, map->name);
    else
      BuildLightStyles(m, &block);
    if (mod_collision_bih.integer) {
      Mod_BuildBrushModelBIH(m);
      m->TraceMovingLine = Mod_BIH_TraceLine;
      m->TraceMovingBox = Mod_BIH_TraceBox;
    }
    if (i == 0) Mod_BuildVBOs();
    // The next clone is taken from the map, not from m, and only after the map's own pass is done.
    if (i + 1 < map->submodel_count) m = Mod_BSP_MakeSubmodelClone(map, i + 1);
  }
  Mod_BSP_PrintStats(map, "m1bsp", "visleafs", "visleafportals");
}
