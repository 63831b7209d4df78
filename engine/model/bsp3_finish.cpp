// The closing steps of a third-generation map load: portals, the world
// shadow mesh, the reachable leaf count, and every submodel (the map
// itself, then one "*N" clone each) with its surfaces, bounds and collision
// tree, then the statistics line.
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "model/bsp3_local.h"
#include "model/bsp_portals.h"
#include "model/collision_bih.h"
#include "model/model_texture.h"
#include "render/r_world.h"

// Completes a map model whose nodes, surfaces and submodel records are already in place.
// Bsp3_Finish drives the work: it makes the portals, lays the surfaces' triangles into one shadow
// mesh and walks the node tree to set leaf_count. It then goes through the submodel records, where
// record 0 fills in the map itself and the later ones fill in clones. Within that pass the surface
// range has to be stored before SetBounds runs, because the box is grown over exactly those
// surfaces.
static void BuildShadowMesh(Model* model) {
  int32_t total = 0;
  // Each offset is the sum of the counts before it: counts of 2, 0 and 3 give offsets 0, 2 and 2
  // and a total of 5. The adding loop below must keep this order, or the offsets would name other
  // surfaces' triangles.
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    model->surfaces[i].first_shadow_triangle = total;
    total += model->surfaces[i].triangle_count;
  }
  // A map whose surfaces name triangles the mesh does not hold (a broken file
  // with faces but no vertices) keeps no shadow mesh, as a dedicated server.
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    const ModelSurface* surface = &model->surfaces[i];
    if (surface->triangle_count <= 0) continue;
    // The sum is taken in 64 bits because two large 32-bit values could wrap round and pass the
    // test.
    if (!model->positions || !model->elements32 || surface->first_triangle < 0 ||
        int64_t{surface->first_triangle} + surface->triangle_count > model->triangle_count) {
      model->shadow_mesh = nullptr;
      return;
    }
  }
  ShadowMesh* mesh =
      Mod_ShadowMesh_Alloc(model->memory_pool, 3 * total, total, nullptr, nullptr, nullptr, false, true, true);
  for (int32_t i = 0; i < model->all_surface_count; i++) {
    const ModelSurface* surface = &model->surfaces[i];
    if (surface->triangle_count <= 0) continue;
    Mod_ShadowMesh_AddTriangles(model->memory_pool, mesh, nullptr, nullptr, nullptr, model->positions, nullptr,
                                nullptr, nullptr, nullptr, surface->triangle_count,
                                model->elements32 + 3 * surface->first_triangle);
  }
  model->shadow_mesh = Mod_ShadowMesh_Finish(model->memory_pool, mesh, false, true, false);
  // Without neighbours every edge would look shared and volumes lose their walls.
  if (ShadowMesh* built = model->shadow_mesh)
    Mod_ComputeTriangleNeighbors(built->neighbors, built->elements32, built->triangle_count);
}

// Recurses into the first child and loops on the second, so the stack deepens only along first
// children. A node without a plane is a leaf, and its place in the leafs array is its index.
// Reaching leaves 0, 2 and 4 gives a count of 5, the highest index plus one, not the number of
// leaves met.
static void FindNumLeafs(Model* model, const BspTreeRecord* node) {
  while (node->plane) {
    const BspNode* n = static_cast<const BspNode*>(node);
    FindNumLeafs(model, n->children[0]);
    node = n->children[1];
  }
  int32_t index = static_cast<int32_t>(static_cast<const BspLeaf*>(node) - model->leafs);
  if (index + 1 > model->leaf_count) model->leaf_count = index + 1;
}

// Starts from the recorded box and only widens it, so a submodel without surfaces keeps the
// recorded one. Vertices are read through the map's arrays, which first_surface indexes.
static void SetBounds(Model* m, const Model* map, const M3SubmodelInfo* info) {
  float mins[3], maxs[3], extreme[3];
  for (int j = 0; j < 3; j++) {
    mins[j] = info->mins[j];
    maxs[j] = info->maxs[j];
  }
  for (int32_t i = m->first_surface; i < m->first_surface + m->surface_count; i++) {
    const ModelSurface* surface = &map->surfaces[i];
    for (int32_t v = surface->first_vertex; v < surface->first_vertex + surface->vertex_count; v++)
      for (int j = 0; j < 3; j++) {
        float c = map->positions[3 * v + j];
        if (c < mins[j]) mins[j] = c;
        if (c > maxs[j]) maxs[j] = c;
      }
  }
  for (int j = 0; j < 3; j++) {
    m->box_mins[j] = mins[j];
    m->box_maxs[j] = maxs[j];
    // Keeps the end farther from the origin on each axis: -10 and 6 give -10. The radius built
    // from these reaches the farthest corner, so the rotated box holds the model at any angle
    // about its origin.
    extreme[j] = std::fabs(mins[j]) >= std::fabs(maxs[j]) ? mins[j] : maxs[j];
  }
  float yawradius = std::sqrt(extreme[0] * extreme[0] + extreme[1] * extreme[1]);
  float radius = std::sqrt(extreme[0] * extreme[0] + extreme[1] * extreme[1] + extreme[2] * extreme[2]);
  for (int j = 0; j < 3; j++) {
    m->rotated_box_mins[j] = -radius;
    m->rotated_box_maxs[j] = radius;
  }
  // Turning about the vertical axis leaves heights alone, so only x and y need the radius.
  m->yaw_box_mins[0] = m->yaw_box_mins[1] = -yawradius;
  m->yaw_box_maxs[0] = m->yaw_box_maxs[1] = yawradius;
  m->yaw_box_mins[2] = mins[2];
  m->yaw_box_maxs[2] = maxs[2];
  m->radius = radius;
  m->radius_squared = radius * radius;
}

void Bsp3_Finish(Model* map) {
  map->submodel_count = map->m3_submodel_info_count;
  Mod_BSP_MakePortals();
  map->water_alpha_supported = 1;
  if (!Sys_IsDedicated()) BuildShadowMesh(map);
  // FindNumLeafs only raises the count, so it has to start from zero.
  map->leaf_count = 0;
  FindNumLeafs(map, &map->nodes[0]);
  if (map->submodel_count) {
    map->submodel_models = static_cast<Model**>(
        MEM_ALLOC(map->memory_pool, sizeof(Model*) * static_cast<size_t>(map->submodel_count)));
  }
  for (int32_t i = 0; i < map->submodel_count; i++) {
    // The map is its own submodel 0 and is finished before the first clone is made from it.
    Model* m = i ? Mod_BSP_MakeSubmodelClone(map, i) : map;
    const M3SubmodelInfo* info = &map->m3_submodel_infos[i];
    m->submodel_index = i;
    map->submodel_models[i] = m;
    m->first_surface = info->first_face;
    m->surface_count = info->face_count;
    m->first_model_brush = info->first_brush;
    m->model_brush_count = info->brush_count;
    m->sorted_surfaces =
        m->surface_count ? static_cast<int32_t*>(MEM_ALLOC(map->memory_pool,
                                                           sizeof(int32_t) * static_cast<size_t>(m->surface_count)))
                         : nullptr;
    Mod_SortSurfacesByTexture(m);
    SetBounds(m, map, info);
    R_Model_SetDrawSlots(m);
    m->RenderSky = R_Bsp_RenderSky;
    m->CollectWaterPlanes = R_Bsp_CollectWaterPlanes;
    Mod_MakeMeshCollisionBIH(m, false);
    if (i == 0) Mod_BuildVBOs();
  }
  Mod_BSP_PrintStats(map, "m3bsp", "clusters", "clusterportals");
}
