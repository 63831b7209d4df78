// Map data shared by both map families: the contents conversions between
// native codes and supercontents, the root a tree walk of a (sub)model
// starts at, the records of a map's submodels and its statistics line.
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "model/collision.h"
#include "model/model.h"

// Converts leaf contents between native and engine codes and prepares the records through which
// submodels use a loaded map. The conversions depend on the contents value alone and ignore the
// model argument. First-generation codes are single values, matched whole by a switch, while
// third-generation ones are bit masks translated pair by pair. A submodel starts as a copy of its
// map's record, sharing the node and leaf arrays, and its tree walks begin at the node index held
// in its hull 0.
int Mod_M1BSP_SuperContentsFromNative(Model*, int nativecontents) {
  switch (nativecontents) {
    case M1_CONTENTS_SOLID: return SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE;
    case M1_CONTENTS_WATER: return SUPERCONTENTS_WATER;
    case M1_CONTENTS_SLIME: return SUPERCONTENTS_SLIME;
    case M1_CONTENTS_LAVA: return SUPERCONTENTS_LAVA | SUPERCONTENTS_NODROP;
    case M1_CONTENTS_SKY: return SUPERCONTENTS_SKY | SUPERCONTENTS_NODROP | SUPERCONTENTS_OPAQUE;
    default: return 0;
  }
}

int Mod_M1BSP_NativeFromSuperContents(Model*, int supercontents) {
  // A mask may hold several bits but only one native code can be returned, so the order of these
  // tests is the priority: solid with water gives M1_CONTENTS_SOLID. Bits tested nowhere here,
  // such as SUPERCONTENTS_NODROP, are dropped.
  if (supercontents & (SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY)) return M1_CONTENTS_SOLID;
  if (supercontents & SUPERCONTENTS_SKY) return M1_CONTENTS_SKY;
  if (supercontents & SUPERCONTENTS_LAVA) return M1_CONTENTS_LAVA;
  if (supercontents & SUPERCONTENTS_SLIME) return M1_CONTENTS_SLIME;
  if (supercontents & SUPERCONTENTS_WATER) return M1_CONTENTS_WATER;
  return M1_CONTENTS_EMPTY;
}

// Third-generation native bit and the supercontents bit it stands for.
static constexpr struct {
  uint32_t native;
  int32_t super;
} m3_contents_pairs[] = {
    {0x1, SUPERCONTENTS_SOLID},          {0x20, SUPERCONTENTS_WATER},
    {0x10, SUPERCONTENTS_SLIME},         {0x8, SUPERCONTENTS_LAVA},
    {0x2000000, SUPERCONTENTS_BODY},     {0x4000000, SUPERCONTENTS_CORPSE},
    {0x80000000u, SUPERCONTENTS_NODROP}, {0x10000, SUPERCONTENTS_PLAYERCLIP},
    {0x20000, SUPERCONTENTS_MONSTERCLIP}, {0x200000, SUPERCONTENTS_DONOTENTER},
    {0x400000, SUPERCONTENTS_BOTCLIP},
};
// Kept out of the table because its sense is inverted: the native bit set means
// SUPERCONTENTS_OPAQUE clear.
enum : uint32_t { M3_CONTENTS_TRANSLUCENT = 0x20000000 };

int Mod_M3BSP_SuperContentsFromNative(Model*, int nativecontents) {
  uint32_t native = static_cast<uint32_t>(nativecontents);
  int super = 0;
  for (const auto& pair : m3_contents_pairs)
    if (native & pair.native) super |= pair.super;
  // Native 0x21 gives solid, water and opaque; native 0 still gives opaque.
  if (!(native & M3_CONTENTS_TRANSLUCENT)) super |= SUPERCONTENTS_OPAQUE;
  return super;
}

int Mod_M3BSP_NativeFromSuperContents(Model*, int supercontents) {
  uint32_t native = 0;
  for (const auto& pair : m3_contents_pairs)
    if (supercontents & pair.super) native |= pair.native;
  if (!(supercontents & SUPERCONTENTS_OPAQUE)) native |= M3_CONTENTS_TRANSLUCENT;
  return static_cast<int>(native);
}

BspTreeRecord* Mod_BSP_RootOf(Model* model) {
  if (!model) return nullptr;
  int32_t root = model->m1_hulls[0].first_clipnode;
  // The index is checked before use; a negative one, or one equal to node_count, is refused.
  if (model->nodes && root >= 0 && root < model->node_count) return &model->nodes[root];
  // A tree of one cell has no node to start at.
  if (!model->node_count && model->leafs && model->leaf_count > 0) return &model->leafs[0];
  // Also reached when the map has nodes but the root index is out of range, so callers must handle
  // null.
  return nullptr;
}

Model* Mod_BSP_MakeSubmodelClone(Model* map, int32_t index) {
  char name[MODEL_NAME_SIZE];
  Text_Snprintf(name, sizeof(name), "*%i", index);
  Model* clone = Mod_ForName(name, map->name);
  *clone = *map;
  // The structure copy overwrote the name with the map's, so the submodel's own is put back.
  memcpy(clone->name, name, sizeof(name));
  // The copied pool pointers are dropped, leaving the map's record as the one that refers to its
  // pools.
  clone->texture_pool = nullptr;
  clone->memory_pool = nullptr;
  clone->parent = map;
  clone->is_loaded = 1;
  // The copied visibility and lighting callbacks are cleared too, so code given a clone must check
  // them before calling.
  clone->PVSForPoint = nullptr;
  clone->MergePVSForSphere = nullptr;
  clone->BoxInPVS = nullptr;
  clone->BoxInLeafPVS = nullptr;
  clone->BoxInVisibleLeafs = nullptr;
  clone->ClustersInBox = nullptr;
  clone->SampleLightAtPoint = nullptr;
  clone->AmbientLevelsAtPoint = nullptr;
  return clone;
}

void Mod_BSP_PrintStats(const Model* map, const char* family, const char* clusters, const char* portals) {
  if (!developer.integer) return;
  Con_DevPrintFormat(
      "Stats for %s model \"%s\": %i faces, %i nodes, %i leafs, %i %s, %i %s, mesh: %i vertices, %i triangles, %i "
      "surfaces\n",
      family, map->name, map->surface_count, map->node_count, map->leaf_count, map->pvs_cluster_count, clusters,
      map->portal_count, portals, map->vertex_count, map->triangle_count, map->surface_count);
}
