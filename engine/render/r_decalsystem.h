// Entity decal systems: impact marks cut out of the geometry they hit and
// kept per render entity (the world's included), aged, faded and drawn
// darkening what lies below; and the queue of this frame's decal requests.
#pragma once
#include <cstdint>

struct DecalSystem;
struct RenderEntity;

// One decal triangle of a decal system. Alpha 0 in the first corner's
// colour marks a free slot.
struct EntityDecal {
  float texcoords[3][2];  // atlas coordinates of the corners
  float positions[3][3];  // corners in the model's space
  uint8_t colors[3][4];   // RGB per corner, alpha 255
  float lived;            // seconds the decal has existed
  int32_t triangle;       // model triangle covered whole (animated models), else -1
  int32_t surface;        // model surface the decal lies on
  int32_t sequence;       // decal sequence number of the request
};
static_assert(sizeof(EntityDecal) == 24 + 36 + 12 + 16, "EntityDecal is packed as laid out");

// Cuts one decal into the entity's decal system (world origin, normal and size).
void R_DecalSystem_SplatEntity(RenderEntity* entity, const float origin[3], const float normal[3], float red,
                               float green, float blue, float alpha, float s1, float t1, float s2, float t2, float size,
                               int sequence);
// Stores one decal triangle (float RGB colours per corner).
void R_DecalSystem_Add(DecalSystem* system, const float* p0, const float* p1, const float* p2, const float* t0,
                       const float* t1, const float* t2, const float* c0, const float* c1, const float* c2,
                       int triangle, int surface, int sequence);
// Ages and removes the entity's decals and keeps the used slots dense.
void R_DecalSystem_Update(RenderEntity* entity);
// Draws the entity's decals in one call.
void R_DrawEntityDecals(RenderEntity* entity);
