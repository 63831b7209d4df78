// The queue of blended meshes: drawn far to near after a view's opaque
// stages, in batches that share a callback, an entity and a light.
#pragma once
#include <cstdint>

struct RenderEntity;
struct RenderLight;

constexpr int MESHQUEUE_BATCH = 256;       // most surface numbers handed to one call
constexpr int MESHQUEUE_BUCKETS = 4096;    // distance buckets of the sort
constexpr int MESHQUEUE_MIN_CAPACITY = 1024;

// Draws `count` (1..256) queued surfaces; the list is valid only during the
// call and the callback must not queue new items.
using MeshQueueCallback = void (*)(const RenderEntity* entity, const RenderLight* light, int count,
                                   const int* surfacelist);

struct MeshQueueItem {
  MeshQueueItem* next;  // in its bucket while sorting
  MeshQueueCallback callback;
  const RenderEntity* entity;
  int32_t surfacenumber;
  const RenderLight* light;
  float dist;
};

struct MeshQueueState {
  MeshQueueItem* items;
  int capacity, count;
  float reference, maxdist;
};
extern MeshQueueState r_meshqueue;

void MeshQueue_StartFrame();
void MeshQueue_Add(const float center[3], MeshQueueCallback callback, const RenderEntity* entity,
                   int32_t surfacenumber, const RenderLight* light);
void MeshQueue_DrawSorted();
