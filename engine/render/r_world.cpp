// World visibility for the view (PVS, frustum and the portal flood), the
// draw slots of brush and mesh models, the portal outline debug view and the
// commands that list and replace the world's textures.
#include "render/r_world.h"
#include <algorithm>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/filematch.h"
#include "core/matrix.h"
#include "csprogs/csprogs.h"
#include "fs/fs.h"
#include "model/bsp_portals.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_shadow_volume.h"
#include "render/r_skin.h"
#include "render/r_surf_draw.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"

// Decides which leafs and surfaces of the world a view can see, and hands models to the drawers.
// R_View_MarkVisibleWorldLeafs leaves its answer in r_view.cache as one byte per leaf and per
// surface; the collection of water planes and the portal outlines read those marks, so it has to
// run before them. The model draw functions are thin wrappers that choose the world or the entity
// drawer and the flags of the pass. The console commands list or replace textures of the loaded
// world.
Cvar r_lockpvs = {0, "r_lockpvs", "0", "keeps the potentially visible set of the moment it was set"};
Cvar r_lockvisibility = {0, "r_lockvisibility", "0", "keeps the visible leafs and surfaces of the moment it was set"};
Cvar r_useportalculling = {0, "r_useportalculling", "1",
                           "1: flood through portals when r_novis is set; 2: always when the map has portals; 0: never"};
Cvar r_m3bsp_renderskydepth = {0, "r_m3bsp_renderskydepth", "0", "registered for compatibility; not read"};

namespace {

enum : int {
  FLOOD_STACK_SIZE = 8192,
  PORTAL_MAX_POINTS = 258,
};
constexpr uint32_t WATER_PLANE_MATERIALS = MF_WATERSHADER | MF_REFRACTION | MF_REFLECTION | MF_CAMERA;

bool LeafInPvs(const unsigned char* pvsbits, int bytes, const BspLeaf* leaf) {
  int cluster = leaf->cluster;
  // A leaf without a cluster, or with one past the end of the bits, counts as unseen. Otherwise
  // there is one bit per cluster, lowest first: cluster 13 is bit 5 of byte 1.
  if (cluster < 0 || !pvsbits || (cluster >> 3) >= bytes) return false;
  return (pvsbits[cluster >> 3] & (1 << (cluster & 7))) != 0;
}
bool LeafInPvs(const BspLeaf* leaf) {
  return LeafInPvs(r_view.cache.world_pvsbits, r_view.cache.world_cluster_bytes, leaf);
}

bool LeafInView(const BspLeaf* leaf) { return !R_BoxOutsideFrustum(leaf->mins, leaf->maxs); }

void MarkLeaf(const Model* world, const BspLeaf* leaf) {
  ViewCache& c = r_view.cache;
  c.world_leaf_visible[leaf - world->leafs] = 1;
  r_view.stats.world_leafs++;
  // Held in locals: the byte stores below could otherwise change them.
  unsigned char* const visible = c.world_surface_visible;
  const uint32_t surfaces = static_cast<uint32_t>(std::max(c.world_surfaces, 0));
  const int32_t* list = leaf->first_leaf_surface;
  const int32_t count = leaf->leaf_surface_count;
  for (int32_t k = 0; k < count; k++) {
    // A negative index turns into a very large unsigned one, so a single comparison rejects both
    // ends.
    const uint32_t s = static_cast<uint32_t>(list[k]);
    if (s < surfaces) visible[s] = 1;
  }
}

void ClearVisibility() {
  ViewCache& c = r_view.cache;
  memset(c.world_leaf_visible, 0, static_cast<size_t>(c.world_leafs));
  memset(c.world_surface_visible, 0, static_cast<size_t>(c.world_surfaces));
  c.world_novis = false;
}

// Walks depth-first from the eye's leaf. The stack is static, so the function must not be entered
// twice at once. The first leaf is marked without a test; the others need their PVS bit and a
// portal whose box touches the frustum.
void FloodPortals(const Model* world, BspLeaf* viewleaf) {
  static BspLeaf* stack[FLOOD_STACK_SIZE];
  const unsigned char* marked = r_view.cache.world_leaf_visible;
  const float* eye = r_view.view.origin;
  int depth = 0;
  stack[depth++] = viewleaf;
  while (depth > 0) {
    BspLeaf* leaf = stack[--depth];
    // Leafs are marked when popped, not when pushed, so one can wait on the stack twice. If A
    // opens to B and C, and C to B, then B is pushed from both and its second copy is dropped
    // here.
    if (marked[leaf - world->leafs]) continue;
    MarkLeaf(world, leaf);
    for (const BspPortal* p = leaf->portals; p; p = p->next) {
      r_view.stats.world_portals++;
      const float* n = p->plane.normal;
      // Crossed only from behind, or from less than a unit in front.
      if (eye[0] * n[0] + eye[1] * n[1] + eye[2] * n[2] >= p->plane.dist + 1) continue;
      BspLeaf* past = p->past;
      if (!past || marked[past - world->leafs] || !LeafInPvs(past)) continue;
      // The whole view frustum is used, not one narrowed by the portals already passed. With the
      // stack full the portal is skipped, though its leaf may still be reached through another.
      if (R_BoxOutsideFrustum(p->mins, p->maxs) || depth >= FLOOD_STACK_SIZE) continue;
      stack[depth++] = past;
    }
  }
}

// Selects the world drawer for the scene's world entity, else the entity drawer.
void DrawModel(RenderEntity* entity, bool sky, bool write_depth, bool depth_only, bool debug, bool prepass) {
  if (!entity || !entity->model) return;
  if (entity == r_view.scene.world_entity)
    R_DrawWorldModelSurfaces(sky, write_depth, depth_only, debug, prepass);
  else
    R_DrawEntityModelSurfaces(entity, sky, write_depth, depth_only, debug, prepass);
}

// Silences most messages of the texture replacement command for one game; its usage text and
// refused names are still printed.
bool QuietGame() { return game_mode == GAME_WYRDFALL; }

}  // namespace

void R_View_MarkVisibleWorldLeafs(bool force) {
  Model* world = r_view.scene.world_model;
  if (!world) return;
  R_WorldSurfaces_VisibilityChanged();
  R_View_ReserveCache();
  ViewCache& c = r_view.cache;
  int leafcount = world->leafs ? std::min(world->leaf_count, c.world_leafs) : 0;
  // The bits are already in the cache, put there by the water views for example, so neither the
  // lock variables nor the eye's leaf matter here.
  if (r_view.view.use_custom_visibility) {
    ClearVisibility();
    for (int i = 0; i < leafcount; i++)
      if (LeafInPvs(&world->leafs[i]) && LeafInView(&world->leafs[i])) MarkLeaf(world, &world->leafs[i]);
    return;
  }
  const float* eye = r_view.view.origin;
  BspLeaf* viewleaf = world->LeafForPoint ? world->LeafForPoint(world, eye) : nullptr;
  // With r_lockpvs set, the bits of an earlier view simply stay in the cache and are used again.
  if (!r_lockpvs.integer && world->MergePVSForSphere && c.world_pvsbits)
    world->MergePVSForSphere(world, eye, 2, c.world_pvsbits, c.world_cluster_bytes, 0);
  // Placed after the PVS update and before the clearing, so the marks stay frozen while the bits
  // keep following the eye, unless r_lockpvs holds them too.
  if (r_lockvisibility.integer) return;
  ClearVisibility();
  // An eye outside every cluster has no visibility row of its own, so the frustum alone decides;
  // force asks for the same.
  if (!viewleaf || viewleaf->cluster < 0 || force) {
    c.world_novis = true;
    for (int i = 0; i < leafcount; i++)
      if (LeafInView(&world->leafs[i])) MarkLeaf(world, &world->leafs[i]);
    return;
  }
  bool flood = world->portal_count > 0 && (r_useportalculling.integer >= 2 ||
                                           (r_useportalculling.integer == 1 && r_novis.integer));
  if (!flood) {
    const unsigned char* pvsbits = c.world_pvsbits;
    const int bytes = c.world_cluster_bytes;
    const BspLeaf* leafs = world->leafs;
    for (int i = 0; i < leafcount; i++)
      if (LeafInPvs(pvsbits, bytes, &leafs[i]) && LeafInView(&leafs[i])) MarkLeaf(world, &leafs[i]);
    return;
  }
  FloodPortals(world, viewleaf);
}

// The flags are, in order, sky, depth writes, depth only, debug and prepass, and these four
// wrappers differ in nothing else.
void R_Bsp_RenderSky(RenderEntity* entity) { DrawModel(entity, true, true, false, false, false); }
void R_Model_Render(RenderEntity* entity) { DrawModel(entity, false, true, false, false, false); }
void R_Model_RenderDebug(RenderEntity* entity) { DrawModel(entity, false, false, false, true, false); }
void R_Model_RenderPrepass(RenderEntity* entity) { DrawModel(entity, false, true, false, false, true); }

void R_Model_RenderDepth(RenderEntity* entity) {
  if (!entity || !entity->model) return;
  R_BeginDepthOnlyDraw();
  DrawModel(entity, false, false, true, false, false);
  // Puts the view's own colour mask back after the depth-only draw, with alpha writes on whatever
  // the view says.
  const bool* mask = r_view.view.colormask;
  GL_SetColorMask(mask[0], mask[1], mask[2], 1);
}

void R_Bsp_CollectWaterPlanes(RenderEntity* entity) {
  Model* model = entity ? entity->model : nullptr;
  if (!model || !model->surfaces) return;
  bool world = entity == r_view.scene.world_entity;
  // Sets up the rsurface arrays and matrix from which R_Water_AddPlane computes its planes, so it
  // must come before the loop.
  if (world)
    RSurf_UseWorldEntity();
  else
    RSurf_UseModelEntity(entity, false, false, false);
  // Only entities numbered from CSMC_ENTITY_BASE up can bring a camera transform; the world and
  // all others pass 0, meaning none.
  int camera = !world && entity->entity_number >= CSMC_ENTITY_BASE ? entity->entity_number : 0;
  const ViewCache& c = r_view.cache;
  for (int32_t i = 0; i < model->surface_count; i++) {
    int32_t s = model->sorted_surfaces ? model->sorted_surfaces[i] : model->first_surface + i;
    if (s < 0 || s >= model->all_surface_count) continue;
    // World surfaces count only if the last visibility pass marked them; surfaces of other models
    // are not tested.
    if (world && (s >= c.world_surfaces || !c.world_surface_visible[s])) continue;
    ModelSurface* surface = &model->surfaces[s];
    if (surface->texture && (surface->texture->basematerialflags & WATER_PLANE_MATERIALS))
      R_Water_AddPlane(surface, camera);
  }
  rsurface.entity = nullptr;
}

void R_DrawWorldPortals() {
  Model* world = r_view.scene.world_model;
  if (!world || !world->leafs) return;
  const ViewCache& c = r_view.cache;
  int leafcount = std::min(world->leaf_count, c.world_leafs);
  for (int i = 0; i < leafcount; i++) {
    if (!c.world_leaf_visible[i]) continue;
    for (const BspPortal* p = world->leafs[i].portals; p; p = p->next) {
      if (p->point_count < 3 || p->point_count > PORTAL_MAX_POINTS || R_BoxOutsideFrustum(p->mins, p->maxs)) continue;
      float centre[3] = {0, 0, 0};
      for (int k = 0; k < p->point_count; k++)
        for (int j = 0; j < 3; j++) centre[j] += p->points[3 * k + j];
      for (float& v : centre) v /= static_cast<float>(p->point_count);
      // The queue hands the portal back as its entity.
      MeshQueue_Add(centre, R_DrawPortalOutline, reinterpret_cast<const RenderEntity*>(p), i, rsurface.light);
    }
  }
}

void R_DrawPortalOutline(const RenderEntity* entity, const RenderLight*, int count, const int* surfacelist) {
  // Undoes the cast made in R_DrawWorldPortals: the pointer is really a portal and must not be
  // read as an entity.
  const BspPortal* portal = reinterpret_cast<const BspPortal*>(entity);
  if (!portal || portal->point_count < 3 || count < 1) return;
  int points = std::min(portal->point_count, static_cast<int32_t>(PORTAL_MAX_POINTS));
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(r_view.polygon_factor, r_view.polygon_offset);
  GL_SetDepthTest(true);
  GL_SetCullFace(0);
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  R_SetEntityMatrix(&identity);
  R_Mesh_SetVertexArray(portal->points, 0, 0);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_ResetTextureUnits();
  R_UseShaderGeneric(nullptr, nullptr, GL_MODULATE, 1);
  const int n = surfacelist[0];
  const float scale = r_view.view.colorscale;
  // Portals between two different clusters are drawn four times as opaque, 0.125 against 0.03125,
  // as those inside one cluster or next to a leaf without one.
  const bool between = portal->here && portal->past && portal->here->cluster >= 0 && portal->past->cluster >= 0 &&
                       portal->here->cluster != portal->past->cluster;
  // Takes three bits of the leaf number per channel and ignores the lowest bit. Leaf 90 gives 45 &
  // 7 = 5, then 5 & 7 = 5, then 0, so red and green are 5/7 with no blue, the same as leaf 91.
  GL_SetColor(static_cast<float>((n >> 1) & 7) / 7 * scale, static_cast<float>((n >> 4) & 7) / 7 * scale,
              static_cast<float>((n >> 7) & 7) / 7 * scale, between ? 0.125f : 0.03125f);
  R_Mesh_Draw(0, points, 0, points - 2, R_PolygonElements32, R_PolygonElements16, 0, 0);
}

void R_ListMapTexturesCommand() {
  Model* world = r_view.scene.world_model;
  if (!world) {
    Con_PrintFormat("There is no worldmodel\n");
    return;
  }
  Con_PrintFormat("Worldmodel textures :\n");
  for (int32_t i = 0; i < world->texture_count; i++)
    if (world->textures[i].skinframe_count) Con_PrintFormat("%s\n", world->textures[i].name);
}

void R_ReplaceMapTextureCommand() {
  Model* world = r_view.scene.world_model;
  if (!world) {
    if (!QuietGame()) Con_PrintFormat("There is no worldmodel\n");
    return;
  }
  if (Cmd_ArgCount() < 2) {
    Con_PrintFormat("r_replacemaptexture <texname> <newtexname> - replaces texture\n");
    Con_PrintFormat("r_replacemaptexture <texname> - switch back to default texture\n");
    return;
  }
  if (!cl.is_local_game || !cl.world_model) {
    if (!QuietGame()) Con_PrintFormat("This command works only in singleplayer\n");
    return;
  }
  const char* pattern = Cmd_ArgAt(1);
  // Without a second name the pattern doubles as the file name, which loads the image of that name
  // again.
  const char* newname = Cmd_ArgAt(2)[0] ? Cmd_ArgAt(2) : pattern;
  // The new name is a file name: only what the file layer allows is read.
  if (FS_ClassifyPath(newname, false) != 0) {
    Con_PrintFormat("r_replacemaptexture: texture name \"%s\" refused\n", newname);
    return;
  }
  // The pattern may match several textures, and all of them get the skin. The file asked for is
  // the same each time, so one failed load ends the command.
  for (int32_t i = 0; i < world->texture_count; i++) {
    ModelTexture* texture = &world->textures[i];
    if (!Match_PathPattern(texture->name, pattern, true)) continue;
    SkinFrame* skin = R_Skin_LoadExternal(newname, TEXFLAG_ALPHA | TEXFLAG_MIPMAP | TEXFLAG_PICMIP, true);
    if (!skin) {
      if (!QuietGame()) Con_PrintFormat("%s was not found\n", newname);
      return;
    }
    texture->currentskinframe = skin;
    if (!QuietGame()) Con_PrintFormat("%s replaced with %s\n", pattern, newname);
  }
}

void R_Surf_Init() {
  for (Cvar* v : {&r_ambient, &r_lockpvs, &r_lockvisibility, &r_useportalculling, &r_m3bsp_renderskydepth})
    Cvar_RegisterVariable(v);
  Cmd_AddCommand("r_replacemaptexture", R_ReplaceMapTextureCommand, "override a map texture for testing purposes");
  Cmd_AddCommand("r_listmaptextures", R_ListMapTexturesCommand, "list all textures used by the current map");
}

// One set of functions serves maps and meshes alike, because DrawModel finds out at draw time
// whether the entity is the world.
void R_Model_SetDrawSlots(Model* model) {
  model->Render = R_Model_Render;
  model->RenderDepth = R_Model_RenderDepth;
  model->RenderDebug = R_Model_RenderDebug;
  model->RenderPrepass = R_Model_RenderPrepass;
  R_Model_SetLightSlots(model);
}
