// Which leafs, surfaces and triangles of a BSP-like model one light reaches:
// a tree walk inside the light box (optionally culled by the PVS, the view
// frustum and a shadow-volume BSP of nearer occluders) or portal flooding.
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "model/bsp_portals.h"
#include "model/model.h"
#include "model/portal_visibility.h"
#include "model/shadow_bsp.h"
#include "render/r_shadow.h"
#include "render/r_shadow_volume.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render.h"
#include "render/render_local.h"

// Fills a LightInfoState from the caller's buffers, then finds what the light touches through
// either Portal_Visibility or R_Bsp_LightInfoRecurse. With shadow-volume culling on, the tree is
// walked in two kinds of pass: the first inserts occluder triangles into r_svbsp, the second asks
// r_svbsp which leafs and triangles are still lit and records them. Bit sets keep the lists free
// of duplicates, and the output box grows outward from the light origin. r_svbsp and its node
// array are file-wide and rebuilt during a call, so two calls must not overlap.
enum : int { SHADOWBSP_START_NODES = 262144, SHADOWBSP_MAX_NODES = 8388608 };
enum : uint32_t { MATERIAL_NOSHADOW = 0x4000, MATERIAL_NOCULLFACE = 0x10000 };

// One call's gathering state.
struct LightInfoState {
  Model* model;
  float origin[3];
  int* leaflist;
  // A set bit means the leaf is already in leaflist; when this is null the tree walk lists no
  // leafs.
  unsigned char* leafpvs;
  int numleafs;
  // Handed on to Portal_Visibility; the tree walk never reads it.
  unsigned char* visitingleafpvs;
  int* surfacelist;
  unsigned char* surfacepvs;
  unsigned char* shadowtrispvs;
  unsigned char* lighttrispvs;
  int numsurfaces;
  float outmins[3], outmaxs[3];
  float lightmins[3], lightmaxs[3];
  // Stays null when front side casting is off or the model has no PVSForPoint, and the cluster
  // test is then skipped.
  const unsigned char* pvs;
  // Stays true through both passes, whereas svbsp_insertoccluder is true in the occluder pass
  // alone.
  bool svbsp_active;
  bool svbsp_insertoccluder;
  int numfrustumplanes;
  const Plane* frustumplanes;
};

static ShadowBsp r_svbsp;
// Kept from call to call with its capacity, so a size that one light needed is already there for
// the next.
static ShadowBspNode* r_svbsp_nodes;
static int r_svbsp_capacity;

static float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Bit i lives in byte i / 8 at position i % 8, so index 13 is bit 5 of byte 1.
static bool BitTest(const unsigned char* set, int i) { return (set[i >> 3] >> (i & 7)) & 1; }
static void BitSet(unsigned char* set, int i) { set[i >> 3] |= static_cast<unsigned char>(1 << (i & 7)); }

static void GrowBox(LightInfoState* s, const float mins[3], const float maxs[3]) {
  for (int k = 0; k < 3; k++) {
    if (s->outmins[k] > mins[k]) s->outmins[k] = mins[k];
    if (s->outmaxs[k] < maxs[k]) s->outmaxs[k] = maxs[k];
  }
}

// The leaf's place in the model's array gives its index. A leaf whose bit is set is dropped, so
// leaflist needs room for at most leaf_count entries.
static void AddLeaf(LightInfoState* s, const BspLeaf* leaf) {
  if (!s->leafpvs) return;
  int index = static_cast<int>(leaf - s->model->leafs);
  if (index < 0 || index >= s->model->leaf_count || BitTest(s->leafpvs, index)) return;
  BitSet(s->leafpvs, index);
  s->leaflist[s->numleafs++] = index;
}

static bool BoxInsideInclusive(const float mins[3], const float maxs[3], const float omins[3], const float omaxs[3]) {
  for (int k = 0; k < 3; k++)
    if (mins[k] < omins[k] || maxs[k] > omaxs[k]) return false;
  return true;
}

// Compares the triangle's bounding box with the light box, so a triangle that merely passes near a
// corner can be accepted. Touching is not enough: a flat triangle at x = 8 fails against a box
// ending at x = 8, because 8 < 8 is false.
static bool TriangleInBoxStrict(const float* a, const float* b, const float* c, const float mins[3],
                                const float maxs[3]) {
  for (int k = 0; k < 3; k++) {
    float lo = a[k] < b[k] ? a[k] : b[k];
    if (c[k] < lo) lo = c[k];
    float hi = a[k] > b[k] ? a[k] : b[k];
    if (c[k] > hi) hi = c[k];
    if (!(lo < maxs[k] && hi > mins[k])) return false;
  }
  return true;
}

// The triangle arrays the per-triangle tests read: the shadow mesh when
// the model has one, else the render mesh.
static void TriangleArrays(const Model* model, const float** positions, const int32_t** elements, int* count) {
  if (model->shadow_mesh) {
    *positions = model->shadow_mesh->positions;
    *elements = model->shadow_mesh->elements32;
    *count = model->shadow_mesh->triangle_count;
  } else {
    *positions = model->positions;
    *elements = model->elements32;
    *count = model->triangle_count;
  }
}

// In the occluder pass triangles go into r_svbsp and nothing is marked or listed, so the later
// light pass starts with clean bit sets. In the light pass the surviving triangles are marked, and
// the surface is listed once if at least one survived.
static void LeafSurfaces(LightInfoState* s, const BspLeaf* leaf, bool occluderpass) {
  Model* model = s->model;
  const float* positions;
  const int32_t* elements;
  int tricount;
  TriangleArrays(model, &positions, &elements, &tricount);
  for (int i = 0; i < leaf->leaf_surface_count; i++) {
    int index = leaf->first_leaf_surface[i];
    // Several leafs can name the same surface. Once listed it is skipped, but a surface with no
    // reached triangle stays unmarked and is tried again from the next leaf.
    if (index < 0 || index >= model->all_surface_count || BitTest(s->surfacepvs, index)) continue;
    ModelSurface* surface = &model->surfaces[index];
    ModelTexture* texture = R_ResolveSurfaceTexture(surface->texture);
    uint32_t flags = texture ? texture->currentmaterialflags : 0;
    if (occluderpass && (flags & MATERIAL_NOSHADOW)) continue;
    if (!R_Shadow_BoxesOverlap(surface->mins, surface->maxs, s->lightmins, s->lightmaxs)) continue;
    // A surface wholly inside the light box needs no box test per triangle.
    bool inside = BoxInsideInclusive(surface->mins, surface->maxs, s->lightmins, s->lightmaxs);
    bool reached = false;
    int first = surface->first_shadow_triangle;
    for (int t = first; t < first + surface->triangle_count; t++) {
      if (t < 0 || t >= tricount) break;
      const int32_t* e = elements + 3 * t;
      const float* a = positions + 3 * e[0];
      const float* b = positions + 3 * e[1];
      const float* c = positions + 3 * e[2];
      if (!inside && !TriangleInBoxStrict(a, b, c, s->lightmins, s->lightmaxs)) continue;
      float points[9] = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
      if (occluderpass) {
        ShadowBsp_InsertPolygon(&r_svbsp, 3, points, true, nullptr, nullptr, 0);
        continue;
      }
      // A query leaves the occluders as they are; a result without bit 2 counts as fully hidden
      // and the triangle is dropped.
      if (s->svbsp_active && !(ShadowBsp_InsertPolygon(&r_svbsp, 3, points, false, nullptr, nullptr, 0) & 2))
        continue;
      BitSet(s->lighttrispvs, t);
      if (!(flags & MATERIAL_NOSHADOW)) {
        // A material without face culling has no back side to leave out, so its triangles cast
        // shadows whichever way they face.
        if (flags & MATERIAL_NOCULLFACE) {
          BitSet(s->shadowtrispvs, t);
        } else {
          float ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
          float cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
          float n[3] = {ab[1] * cb[2] - ab[2] * cb[1], ab[2] * cb[0] - ab[0] * cb[2], ab[0] * cb[1] - ab[1] * cb[0]};
          // The sign tells which side of the triangle the light is on. With a = (0,0,0), b =
          // (1,0,0), c = (0,1,0), n is (0,0,-1); a light at z = 5 gives -5 and the shadow bit is
          // set, one at z = -5 gives 5 and it is not. An edge-on light gives 0 and sets it.
          float facing = (s->origin[0] - a[0]) * n[0] + (s->origin[1] - a[1]) * n[1] + (s->origin[2] - a[2]) * n[2];
          if (!(facing > 0)) BitSet(s->shadowtrispvs, t);
        }
      }
      reached = true;
    }
    if (reached) {
      BitSet(s->surfacepvs, index);
      s->surfacelist[s->numsurfaces++] = index;
    }
  }
}

static bool LeafPassesCulling(LightInfoState* s, const BspLeaf* leaf) {
  // View planes are ignored while a light is being compiled, so the result does not depend on the
  // current view.
  if (!r_shadow_compilingrtlight && R_BoxOutsidePlanes(leaf->mins, leaf->maxs, s->numfrustumplanes, s->frustumplanes))
    return false;
  if (r_shadow_frontsidecasting.integer && s->pvs) {
    if (leaf->cluster < 0 || !BitTest(s->pvs, leaf->cluster)) return false;
  }
  // One lit portal is enough to let the leaf through. This also runs in the occluder pass, against
  // the tree built so far, so leafs already hidden by nearer occluders add none of their own.
  if (s->svbsp_active) {
    for (const BspPortal* portal = leaf->portals; portal; portal = portal->next)
      if (ShadowBsp_InsertPolygon(&r_svbsp, portal->point_count, portal->points, false, nullptr, nullptr, 0) & 2)
        return true;
    return false;
  }
  return true;
}

// Visits the child on the light's side of a plane first, which the occluder pass needs so that
// near triangles are in r_svbsp before farther leafs are tested. One child is recursed into and
// the other continues the loop, which limits stack depth.
static void R_Bsp_LightInfoRecurse(LightInfoState* s, BspTreeRecord* node) {
  while (node->plane) {
    const BspPlane* plane = node->plane;
    BspNode* n = static_cast<BspNode*>(node);
    if (plane->type < 3) {
      int axis = plane->type;
      // With a light box from 100 to 300 on this axis, a plane at 50 leaves only child 0 and one
      // at 400 only child 1. A plane at 200 with the origin at 200 visits child 0, then child 1.
      if (plane->dist < s->lightmins[axis]) {
        node = n->children[0];
      } else if (plane->dist > s->lightmaxs[axis]) {
        node = n->children[1];
      } else if (plane->dist <= s->origin[axis]) {
        R_Bsp_LightInfoRecurse(s, n->children[0]);
        node = n->children[1];
      } else {
        R_Bsp_LightInfoRecurse(s, n->children[1]);
        node = n->children[0];
      }
    } else {
      int side = Math_BoxOnPlaneSide(s->lightmins, s->lightmaxs, plane);
      if (side == 1) {
        node = n->children[0];
      } else if (side == 2) {
        node = n->children[1];
      } else if (Dot(s->origin, plane->normal) - plane->dist >= 0) {
        R_Bsp_LightInfoRecurse(s, n->children[0]);
        node = n->children[1];
      } else {
        R_Bsp_LightInfoRecurse(s, n->children[1]);
        node = n->children[0];
      }
    }
  }
  const BspLeaf* leaf = static_cast<const BspLeaf*>(node);
  if (!LeafPassesCulling(s, leaf)) return;
  // The output box and leaf list stay untouched here, so this pass can be repeated with a larger
  // node array.
  if (s->svbsp_insertoccluder) {
    if (s->surfacepvs) LeafSurfaces(s, leaf, true);
    return;
  }
  GrowBox(s, leaf->mins, leaf->maxs);
  AddLeaf(s, leaf);
  if (s->surfacepvs) LeafSurfaces(s, leaf, false);
}

// A point exactly on a plane goes to child 0, the same side the walk treats as nearest.
static const BspLeaf* LeafForOrigin(BspTreeRecord* node, const float origin[3]) {
  while (node->plane) {
    const BspPlane* plane = node->plane;
    bool back = plane->type < 3 ? origin[plane->type] < plane->dist : Dot(origin, plane->normal) < plane->dist;
    node = static_cast<BspNode*>(node)->children[back ? 1 : 0];
  }
  return static_cast<const BspLeaf*>(node);
}

// The leaf and surface bit sets may be null, but the two triangle bit sets are cleared without a
// test and must be given. Without a model the full light box and zero counts come back, and the
// bit sets keep their old contents.
void R_Q1BSP_GetLightInfo(RenderEntity* entity, const float relativelightorigin[3], float lightradius, float outmins[3],
                          float outmaxs[3], int* outleaflist, unsigned char* outleafpvs, int* outnumleafspointer,
                          int* outsurfacelist, unsigned char* outsurfacepvs, int* outnumsurfacespointer,
                          unsigned char* outshadowtrispvs, unsigned char* outlighttrispvs,
                          unsigned char* visitingleafpvs, int numfrustumplanes, const Plane* frustumplanes) {
  LightInfoState s{};
  for (int k = 0; k < 3; k++) {
    s.lightmins[k] = relativelightorigin[k] - lightradius;
    s.lightmaxs[k] = relativelightorigin[k] + lightradius;
  }
  Model* model = entity ? entity->model : nullptr;
  if (!model) {
    for (int k = 0; k < 3; k++) {
      outmins[k] = s.lightmins[k];
      outmaxs[k] = s.lightmaxs[k];
    }
    *outnumleafspointer = 0;
    *outnumsurfacespointer = 0;
    return;
  }
  s.model = model;
  for (int k = 0; k < 3; k++) s.origin[k] = s.outmins[k] = s.outmaxs[k] = relativelightorigin[k];
  s.leaflist = outleaflist;
  s.leafpvs = outleafpvs;
  s.visitingleafpvs = visitingleafpvs;
  s.surfacelist = outsurfacelist;
  s.surfacepvs = outsurfacepvs;
  s.shadowtrispvs = outshadowtrispvs;
  s.lighttrispvs = outlighttrispvs;
  s.numfrustumplanes = numfrustumplanes;
  s.frustumplanes = frustumplanes;

  size_t leafbytes = static_cast<size_t>(model->leaf_count + 7) / 8;
  if (visitingleafpvs) std::memset(visitingleafpvs, 0, leafbytes);
  if (outleafpvs) std::memset(outleafpvs, 0, leafbytes);
  if (outsurfacepvs) std::memset(outsurfacepvs, 0, static_cast<size_t>(model->all_surface_count + 7) / 8);
  int shadowtris = model->shadow_mesh ? model->shadow_mesh->triangle_count : model->triangle_count;
  std::memset(outshadowtrispvs, 0, static_cast<size_t>(shadowtris + 7) / 8);
  std::memset(outlighttrispvs, 0, static_cast<size_t>(model->triangle_count + 7) / 8);

  if (r_shadow_frontsidecasting.integer && model->PVSForPoint) s.pvs = model->PVSForPoint(model, s.origin);
  RSurf_UseWorldEntity();

  bool compiling = r_shadow_compilingrtlight != nullptr;
  bool front = r_shadow_frontsidecasting.integer != 0;
  if (front && compiling && r_shadow_realtime_world_compileportalculling.integer && model->portal_count) {
    Portal_Visibility(model, s.origin, s.leaflist, s.leafpvs, &s.numleafs, s.surfacelist, s.surfacepvs,
                      &s.numsurfaces, nullptr, 0, true, s.lightmins, s.lightmaxs, s.outmins, s.outmaxs,
                      s.shadowtrispvs, s.lighttrispvs, s.visitingleafpvs);
  } else if (front && r_shadow_realtime_dlight_portalculling.integer && model->portal_count) {
    // The argument that is fixed to true for compiled lights is true here only from a setting of 2
    // upward.
    Portal_Visibility(model, s.origin, s.leaflist, s.leafpvs, &s.numleafs, s.surfacelist, s.surfacepvs,
                      &s.numsurfaces, nullptr, 0, r_shadow_realtime_dlight_portalculling.integer >= 2,
                      s.lightmins, s.lightmaxs, s.outmins, s.outmaxs, s.shadowtrispvs, s.lighttrispvs,
                      s.visitingleafpvs);
  } else if (BspTreeRecord* root = model->nodes ? Mod_BSP_RootOf(model) : nullptr) {
    bool usesvbsp = compiling ? r_shadow_realtime_world_compilesvbsp.integer != 0
                              : r_shadow_realtime_dlight_svbspculling.integer != 0;
    if (usesvbsp) {
      s.svbsp_active = s.svbsp_insertoccluder = true;
      if (!r_svbsp_nodes) {
        if (r_svbsp_capacity < SHADOWBSP_START_NODES) r_svbsp_capacity = SHADOWBSP_START_NODES;
        r_svbsp_nodes = static_cast<ShadowBspNode*>(
            MEM_ALLOC(r_main_mempool, static_cast<size_t>(r_svbsp_capacity) * sizeof(ShadowBspNode)));
      }
      // Builds the occluder tree, starting over with twice the nodes whenever it ran out. From
      // 262144 nodes, five doublings reach 8388608, where the loop stops and uses the tree even if
      // it is incomplete.
      for (;;) {
        ShadowBsp_Create(&r_svbsp, s.origin, r_svbsp_capacity, r_svbsp_nodes);
        R_Bsp_LightInfoRecurse(&s, root);
        if (!r_svbsp.out_of_nodes || r_svbsp_capacity > SHADOWBSP_MAX_NODES - 1) break;
        r_svbsp_capacity *= 2;
        MEM_FREE(r_svbsp_nodes);
        r_svbsp_nodes = static_cast<ShadowBspNode*>(
            MEM_ALLOC(r_main_mempool, static_cast<size_t>(r_svbsp_capacity) * sizeof(ShadowBspNode)));
      }
    }
    // The light's own leaf is added before the light pass, so it is listed even if culling rejects
    // it; its surfaces still depend on the walk.
    const BspLeaf* own = LeafForOrigin(root, s.origin);
    GrowBox(&s, own->mins, own->maxs);
    AddLeaf(&s, own);
    s.svbsp_insertoccluder = false;
    R_Bsp_LightInfoRecurse(&s, root);
    if (usesvbsp && developer_extra.integer) {
      Con_DevPrintFormat("GetLightInfo: svbsp built with %i nodes, polygon stats:\n", r_svbsp.node_count);
      Con_DevPrintFormat("occluders: %i accepted, %i rejected, %i fragments accepted, %i fragments rejected.\n",
                         r_svbsp.occluders_accepted, r_svbsp.occluders_rejected, r_svbsp.occluder_fragments_lit,
                         r_svbsp.occluder_fragments_shadowed);
      Con_DevPrintFormat("queries  : %i accepted, %i rejected, %i fragments accepted, %i fragments rejected.\n",
                         r_svbsp.queries_accepted, r_svbsp.queries_rejected, r_svbsp.query_fragments_lit,
                         r_svbsp.query_fragments_shadowed);
    }
  }

  rsurface.entity = nullptr;
  for (int k = 0; k < 3; k++) {
    // Widens by one unit, then clips to the light box. With origin 0, radius 100 and leafs
    // spanning -40 to 300, the result is -41 to 100.
    float lo = s.outmins[k] - 1, hi = s.outmaxs[k] + 1;
    outmins[k] = lo > s.lightmins[k] ? lo : s.lightmins[k];
    outmaxs[k] = hi < s.lightmaxs[k] ? hi : s.lightmaxs[k];
  }
  *outnumleafspointer = s.numleafs;
  *outnumsurfacespointer = s.numsurfaces;
}
