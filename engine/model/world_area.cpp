// The world's area grid: a 128 x 128 grid of entity lists over the map in x
// and y plus one list for entities too large for 16 cells or lying off the
// grid, the box query over it, and the empty rigid-body physics hooks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model.h"

Cvar sv_areagrid_mingridsize = {CVAR_NOTIFY, "sv_areagrid_mingridsize", "128",
                                "minimum areagrid cell size, smaller values work better for lots of small objects, "
                                "higher values for large objects"};

void World_InitModule() { Collision_RegisterCvars(); }

void World_ClearLink(WorldLink* link) {
  link->entitynumber = 0;
  link->prev = link->next = link;
}

void World_RemoveLink(WorldLink* link) {
  if (!link->prev || !link->next) return;
  link->next->prev = link->prev;
  link->prev->next = link->next;
  link->prev = link->next = nullptr;
}

void World_InsertLinkBefore(WorldLink* link, WorldLink* head, int entitynumber) {
  link->entitynumber = entitynumber;
  link->next = head;
  link->prev = head->prev;
  link->prev->next = link;
  link->next->prev = link;
}

static void World_ClearLists(World* world) {
  World_ClearLink(&world->outside);
  for (WorldLink& cell : world->cells) World_ClearLink(&cell);
}

void World_ConfigureAreaGrid(World* world, const char* name, const float mins[3], const float maxs[3]) {
  snprintf(world->name, sizeof(world->name), "%s", name ? name : "");
  for (int i = 0; i < 3; i++) {
    world->mins[i] = mins[i];
    world->maxs[i] = maxs[i];
  }
  if (world->mark < 1) world->mark = 1;
  float mingrid = sv_areagrid_mingridsize.value;
  for (int i = 0; i < 3; i++) {
    float size = maxs[i] - mins[i];
    // A cell is never smaller than the variable asks.
    if (size < AREA_GRID * mingrid) size = AREA_GRID * mingrid;
    world->gridsize[i] = size;
    world->scale[i] = AREA_GRID / size;
    world->grid_mins[i] = (mins[i] + maxs[i] - size) * 0.5f;
    world->grid_maxs[i] = (mins[i] + maxs[i] + size) * 0.5f;
    world->bias[i] = -world->grid_mins[i];
  }
  World_ClearLists(world);
  if (developer_extra.integer)
    Con_DevPrintFormat(
        "areagrid settings: divisions %ix%ix1 : box %f %f %f : %f %f %f size %f %f %f grid %f %f %f (mingrid %f)\n",
        AREA_GRID, AREA_GRID, world->grid_mins[0], world->grid_mins[1], world->grid_mins[2], world->grid_maxs[0],
        world->grid_maxs[1], world->grid_maxs[2], world->gridsize[0], world->gridsize[1], world->gridsize[2],
        1.0f / world->scale[0], 1.0f / world->scale[1], 1.0f / world->scale[2], mingrid);
}

// First cell and one past the last of a box on the x and y axes; values far
// outside the grid (or NaN) give a range that is refused or clamped.
// floor(v) + add limited to -1e6 .. 1e6 (NaN gives -1e6); the floor is
// taken through an integer, exact in this range and no library call.
static inline int World_FloorClamped(double v, int add) {
  if (!(v > -2e6)) return -1000000;
  if (v >= 2e6) return 1000000;
  int f = static_cast<int>(v);
  if (static_cast<double>(f) > v) f -= 1;
  f += add;
  return f < -1000000 ? -1000000 : (f > 1000000 ? 1000000 : f);
}

// The same with a short way for what lies on the grid or near it, where
// truncating is the floor.
static inline int World_FloorClampedFast(double v, int add) {
  if (v >= 0 && v < 1e5) [[likely]]
    return static_cast<int>(v) + add;
  return World_FloorClamped(v, add);
}

static inline void World_CellRange(const World* world, const float mins[3], const float maxs[3], int range[4]) {
  for (int i = 0; i < 2; i++) {
    double bias = world->bias[i], scale = world->scale[i];
    range[i] = World_FloorClampedFast((static_cast<double>(mins[i]) + bias) * scale, 0);
    range[2 + i] = World_FloorClampedFast((static_cast<double>(maxs[i]) + bias) * scale, 1);
  }
}

// A world that was never configured (zeroed) has no lists yet: it holds
// nothing and takes nothing in.
static bool World_HasLists(const World* world) { return world->outside.next != nullptr; }

void World_DetachEdict(VmEdict* edict) {
  WorldEdictPrivate* priv = World_EdictPrivate(edict);
  for (WorldLink& link : priv->areagrid) World_RemoveLink(&link);
}

void World_LinkEdict_AreaGrid(World* world, VmEdict* edict, const float linked_mins[3], const float linked_maxs[3]) {
  World_DetachEdict(edict);
  VmInstance* prog = prvm_current;
  if (edict == prog->edicts || edict->priv->free) return;
  WorldEdictPrivate* priv = World_EdictPrivate(edict);
  for (int i = 0; i < 3; i++) {
    priv->linked_mins[i] = linked_mins[i];
    priv->linked_maxs[i] = linked_maxs[i];
  }
  ptrdiff_t number = edict - prog->edicts;
  if (!World_HasLists(world)) return;
  if (number < 1 || number >= prog->max_edicts) {
    Con_PrintFormat("World_LinkEdict_AreaGrid: invalid edict %p (edicts is %p, edict compared to prog->edicts is %i)\n",
                    static_cast<void*>(edict), static_cast<void*>(prog->edicts), static_cast<int>(number));
    return;
  }
  int range[4];
  World_CellRange(world, linked_mins, linked_maxs, range);
  int64_t xcount = static_cast<int64_t>(range[2]) - range[0];
  int64_t ycount = static_cast<int64_t>(range[3]) - range[1];
  int entnum = static_cast<int>(number);
  if (range[0] < 0 || range[1] < 0 || range[2] > AREA_GRID || range[3] > AREA_GRID ||
      xcount * ycount > ENTITYGRIDAREAS) {
    World_InsertLinkBefore(&priv->areagrid[0], &world->outside, entnum);
    return;
  }
  int next = 0;
  for (int y = range[1]; y < range[3]; y++)
    for (int x = range[0]; x < range[2]; x++)
      World_InsertLinkBefore(&priv->areagrid[next++], &world->cells[y * AREA_GRID + x], entnum);
}

// The entity a node stands for; a bad number is reported and stands for the
// world entity.
static VmEdict* World_LinkEntity(const WorldLink* link) {
  VmInstance* prog = prvm_current;
  if (static_cast<uint32_t>(link->entitynumber) < static_cast<uint32_t>(prog->max_edicts)) [[likely]]
    return prog->edicts + link->entitynumber;
  return PRVM_EdictNumChecked(link->entitynumber, "world", __LINE__);
}

static bool World_BoxesTouch(const WorldEdictPrivate* priv, const float mins[3], const float maxs[3]) {
  return priv->linked_mins[0] <= maxs[0] && priv->linked_maxs[0] >= mins[0] && priv->linked_mins[1] <= maxs[1] &&
         priv->linked_maxs[1] >= mins[1] && priv->linked_mins[2] <= maxs[2] && priv->linked_maxs[2] >= mins[2];
}

// One query's state, kept in locals: the stores through the entities'
// private parts could alias it.
struct World_Query {
  VmEdict* edicts;
  uint32_t max_edicts;
  int32_t mark;
  float mins[3], maxs[3];
  int32_t visits, found;
};

static inline void World_CollectList(World_Query* q, const WorldLink* head, int maxlist, VmEdict** list) {
  int32_t visits = q->visits, found = q->found;
  for (const WorldLink* link = head->next; link != head; link = link->next) {
    VmEdict* edict = static_cast<uint32_t>(link->entitynumber) < q->max_edicts ? q->edicts + link->entitynumber
                                                                                 : World_LinkEntity(link);
    WorldEdictPrivate* priv = World_EdictPrivate(edict);
    if (priv->areagridmarknumber == q->mark) continue;
    priv->areagridmarknumber = q->mark;
    visits++;
    if (priv->vm.free || !World_BoxesTouch(priv, q->mins, q->maxs)) continue;
    if (found < maxlist) list[found] = edict;
    ++found;
  }
  q->visits = visits;
  q->found = found;
}

int World_CollectEntitiesInBox(World* world, const float mins[3], const float maxs[3], int maxlist, VmEdict** list) {
  if (!World_HasLists(world)) return 0;
  world->stat_queries++;
  world->mark++;
  int range[4];
  World_CellRange(world, mins, maxs, range);
  for (int i = 0; i < 4; i++) range[i] = range[i] < 0 ? 0 : range[i] > AREA_GRID ? AREA_GRID : range[i];
  World_Query q = {prvm_current->edicts, static_cast<uint32_t>(prvm_current->max_edicts), world->mark,
                   {mins[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]}, 0, 0};
  World_CollectList(&q, &world->outside, maxlist, list);
  for (int y = range[1]; y < range[3]; y++)
    for (int x = range[0]; x < range[2]; x++) World_CollectList(&q, &world->cells[y * AREA_GRID + x], maxlist, list);
  if (range[3] > range[1] && range[2] > range[0])
    world->stat_node_visits += (range[3] - range[1]) * (range[2] - range[0]);
  world->stat_entity_visits += q.visits;
  return q.found;
}

// Takes every node out of a list: through its entity, so that all 16 of its
// nodes go at once, or by itself when its entity number is bad.
static void World_EmptyList(WorldLink* head) {
  while (head->next != head) {
    WorldLink* link = head->next;
    if (static_cast<uint32_t>(link->entitynumber) < static_cast<uint32_t>(prvm_current->max_edicts)) {
      World_DetachEdict(prvm_current->edicts + link->entitynumber);
      if (head->next == link) World_RemoveLink(link);  // not one of its entity's nodes
    } else {
      World_LinkEntity(link);
      World_RemoveLink(link);
    }
  }
}

void World_UnlinkEverything(World* world) {
  if (!World_HasLists(world)) return;
  World_EmptyList(&world->outside);
  for (WorldLink& cell : world->cells) World_EmptyList(&cell);
}

void World_PrintAreaStats(World* world, const char* worldname) {
  double calls = world->stat_queries;
  Con_PrintFormat("%s areagrid check stats: %d calls %d nodes (%f per call) %d entities (%f per call)\n", worldname,
                  world->stat_queries, world->stat_node_visits, world->stat_node_visits / calls,
                  world->stat_entity_visits, world->stat_entity_visits / calls);
  world->stat_queries = world->stat_node_visits = world->stat_entity_visits = 0;
}

void World_BeginPhysics(World*) {}
void World_EndPhysics(World*) {}
void World_StepPhysics(World*, float) {}

void World_DropEdictPhysics(World*, VmEdict* edict) { World_EdictPrivate(edict)->rigidbody_handle = nullptr; }

void World_ReleaseEdictPhysicsData(World*, VmEdict* edict) {
  WorldEdictPrivate* priv = World_EdictPrivate(edict);
  priv->rigidbody_word = 0;
  if (priv->rigidbody_vertex3f) Mem_Free(priv->rigidbody_vertex3f, "world", __LINE__);
  if (priv->rigidbody_element3i) Mem_Free(priv->rigidbody_element3i, "world", __LINE__);
  if (priv->rigidbody_extra) Mem_Free(priv->rigidbody_extra, "world", __LINE__);
  priv->rigidbody_vertex3f = nullptr;
  priv->rigidbody_element3i = nullptr;
  priv->rigidbody_extra = nullptr;
  priv->rigidbody_numvertices = 0;
  priv->rigidbody_numtriangles = 0;
}
