// The decal queue of the newer decal system: requests gathered during the
// client frame, splatted onto the world and the touched entities by the
// scene's decal stage; and the release of an entity's decal system.
#include <cstring>
#include "core/cvar.h"
#include "core/mem.h"
#include "effects/decals.h"
#include "effects/particles.h"
#include "render/r_decalsystem.h"
#include "render/render.h"
#include "render/render_local.h"

// The count returns to zero whenever R_DrawModelDecals has splatted the requests, but
// decalsequence keeps rising, because R_DecalSystem_Update judges a decal's age by it.
DecalQueue r_decalqueue;

// Only stores the request; the geometry work waits for R_DrawModelDecals. Requests beyond
// DECAL_QUEUE_MAX are dropped without notice.
void R_QueueDecal(const float origin[3], const float normal[3], float red, float green, float blue, float alpha,
                  float s1, float t1, float s2, float t2, float size) {
  if (!cl_decals_newsystem.integer || r_decalqueue.count >= DECAL_QUEUE_MAX) return;
  QueuedDecal* d = &r_decalqueue.decals[r_decalqueue.count++];
  for (int k = 0; k < 3; k++) d->origin[k] = origin[k], d->normal[k] = normal[k];
  d->color4f[0] = red, d->color4f[1] = green, d->color4f[2] = blue, d->color4f[3] = alpha;
  d->texcoord[0] = s1, d->texcoord[1] = t1, d->texcoord[2] = s2, d->texcoord[3] = t2;
  d->size = size;
  // A dropped request uses up no number. All triangles cut for this request later share the one it
  // gets here.
  d->decalsequence = r_decalqueue.decalsequence++;
}

// The vertex and index arrays live in the same block as the decals, so one free releases them all.
// The clearing also resets the model and capacity, leaving a system that can be filled again or
// freed twice without harm.
void R_FreeDecalSystem(DecalSystem* decalsystem) {
  if (decalsystem->decals) MEM_FREE(decalsystem->decals);
  memset(decalsystem, 0, sizeof(*decalsystem));
}

static void SplatOnto(RenderEntity* entity, const QueuedDecal& d) {
  const float* c = d.color4f;
  const float* t = d.texcoord;
  R_DecalSystem_SplatEntity(entity, d.origin, d.normal, c[0], c[1], c[2], c[3], t[0], t[1], t[2], t[3], d.size,
                            d.decalsequence);
}

// Touching boxes count as overlapping.
static bool TouchesCube(const RenderEntity* e, const float origin[3], float half) {
  for (int k = 0; k < 3; k++)
    if (e->mins[k] > origin[k] + half || e->maxs[k] < origin[k] - half) return false;
  return true;
}

void R_DrawModelDecals() {
  RenderScene& scene = r_view.scene;
  RenderEntity* world = scene.world_entity;
  if (!cl_decals_newsystem.integer || !world) return;
  // Ageing comes before splatting, so expired decals make room and new ones start at age zero.
  R_DecalSystem_Update(world);
  for (int i = 0; i < scene.entity_count; i++)
    if (scene.entities[i]->decal_system.numdecals) R_DecalSystem_Update(scene.entities[i]);

  for (int q = 0; q < r_decalqueue.count; q++) {
    const QueuedDecal& d = r_decalqueue.decals[q];
    // The world receives every request, while other entities are tried only if their box touches
    // the cube around the impact.
    SplatOnto(world, d);
    for (int i = 0; i < scene.entity_count; i++)
      if (TouchesCube(scene.entities[i], d.origin, d.size)) SplatOnto(scene.entities[i], d);
  }
  // Emptied only after all entities have been tried, or the same requests would be splatted again
  // next time.
  r_decalqueue.count = 0;

  int count = world->decal_system.numdecals;
  for (int i = 0; i < scene.entity_count; i++) count += scene.entities[i]->decal_system.numdecals;
  r_view.stats.max_decals += count;

  if (r_showsurfaces.integer) return;
  // The world's decals are drawn first, then those of the entities marked visible in the view
  // cache.
  R_DrawEntityDecals(world);
  const unsigned char* visible = r_view.cache.entity_visible;
  for (int i = 0; i < scene.entity_count; i++)
    if (visible && i < r_view.cache.entity_capacity && visible[i] && scene.entities[i]->decal_system.numdecals)
      R_DrawEntityDecals(scene.entities[i]);
}
