// Decals: the older system's camera-facing marks kept in the client state's
// decal store (placed, aged, faded, stuck to entities and drawn through the
// transparent mesh queue) and the feed of the newer projected system.
#pragma once
#include <cstdint>

struct Model;
struct Particle;
struct RenderEntity;
struct RenderLight;

constexpr int DECAL_INITIAL_CAPACITY = 8192;
constexpr int DECAL_MAX_CAPACITY = 1048576;
constexpr int DECAL_TYPE = 11;            // type of a used record ("decal")
constexpr int DECAL_CLUSTER_UNKNOWN = -1000;
constexpr int DECAL_QUEUE_MAX = 1024;      // newer-system decals per frame

// One decal of the older system; type 0 marks a free slot.
struct Decal {
  uint16_t type;            // DECAL_TYPE while in use
  uint16_t texture;         // particle texture index
  int32_t decalsequence;    // sequence counter at creation
  float org[3];             // surface point plus normal x cl_decals_bias
  float normal[3];          // facing of the surface
  float size;               // half-width of the quad
  float alpha;              // 0..256, fades after cl_decals_time
  uint8_t color[3];
  int32_t clusterindex;     // world leaf cluster, DECAL_CLUSTER_UNKNOWN if none
  float time2;              // client time of creation
  int32_t owner;            // client entity it sticks to, 0 = the world
  const Model* ownermodel;  // the owner's model at creation
  float relativeorigin[3];  // origin in the owner's space
  float relativenormal[3];  // normal in the owner's space
};

// The older system's bookkeeping beside the client state's decal array
// (cl.decals, cl.decal_capacity, cl.decal_count); reset with every new level.
struct DecalStore {
  const void* array;        // the cl.decals this bookkeeping belongs to
  int freedecal;            // lowest index that may be free
  double decals_updatetime;
  int32_t decalsequence;    // incremented for every decal created
};
extern DecalStore cl_decalstore;

// A decal of the newer system, queued for this frame.
struct QueuedDecal {
  float origin[3];
  float normal[3];
  float color4f[4];
  float texcoord[4];  // s1, t1, s2, t2
  float size;
  int32_t decalsequence;
};
struct DecalQueue {
  QueuedDecal decals[DECAL_QUEUE_MAX];
  int count;
  int32_t decalsequence;
};
extern DecalQueue r_decalqueue;

// Places one decal on a surface already found (entity 0 = the world).
void CL_SpawnDecal(int hitent, const float origin[3], const float normal[3], int color1, int color2, int texture,
                   float size, float alpha);
// Finds the nearest markable surface around a point and places a decal there.
void CL_SpawnDecalAtTrace(const float origin[3], float maxdist, float size, float alpha, int texture, int color1,
                          int color2);
// The immediate mark of a fresh particle (newer system only).
void CL_ParticleSpawnDecal(const Particle* p);
// Queues one decal of the newer system for this frame; past 1024 it is dropped.
void R_QueueDecal(const float origin[3], const float normal[3], float red, float green, float blue, float alpha,
                  float s1, float t1, float s2, float t2, float size);
// Per-frame ageing, culling and queueing of the older system's decals.
void R_DrawDecalSystem();
// Mesh-queue callback: draws up to 256 decals of the decal store.
void R_DrawDecalBatch(const RenderEntity* entity, const RenderLight* light, int count, const int* surfacelist);
