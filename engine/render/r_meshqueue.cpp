// The transparent mesh queue: a per-view list of blended draws, distributed
// into fixed distance buckets and handed back far to near in batches.
#include "render/r_meshqueue.h"
#include <cstring>
#include "client/client.h"
#include "core/mem.h"
#include "render/render.h"
#include "render/render_local.h"

// Orders a view's blended draws with a bucket sort rather than by comparing items. StartFrame
// records the depth of the view origin, each Add stores an item with its depth past that point,
// and DrawSorted threads the items into buckets, walks them from the farthest down and hands each
// run to its callback. StartFrame must therefore run once r_view holds the view and before the
// first Add.
MeshQueueState r_meshqueue;

static MeshQueueItem* r_meshqueue_heads[MESHQUEUE_BUCKETS];
// Each tail points at the link to fill next, so appending needs no empty-list case and items of
// one bucket keep their queue order.
static MeshQueueItem** r_meshqueue_tails[MESHQUEUE_BUCKETS];

static float MeshQueue_Depth(const float p[3]) {
  const float* f = r_view.view.forward;
  return p[0] * f[0] + p[1] * f[1] + p[2] * f[2];
}

void MeshQueue_StartFrame() {
  r_meshqueue.count = 0;
  r_meshqueue.reference = MeshQueue_Depth(r_view.view.origin);
  r_meshqueue.maxdist = 0;
}

// The array only grows and is reused from view to view.
static void MeshQueue_Grow() {
  MeshQueueState& q = r_meshqueue;
  int capacity = q.capacity * 2;
  // Doubling the initial zero gives zero, so capacities run 1024, 2048, 4096.
  if (capacity < MESHQUEUE_MIN_CAPACITY) capacity = MESHQUEUE_MIN_CAPACITY;
  MemPool* pool = cls.permanent_pool ? cls.permanent_pool : r_main_mempool;
  auto* items = static_cast<MeshQueueItem*>(MEM_ALLOC(pool, sizeof(MeshQueueItem) * capacity));
  if (q.items) {
    memcpy(items, q.items, sizeof(MeshQueueItem) * q.count);
    MEM_FREE(q.items);
  }
  q.items = items;
  q.capacity = capacity;
}

void MeshQueue_Add(const float center[3], MeshQueueCallback callback, const RenderEntity* entity,
                   int32_t surfacenumber, const RenderLight* light) {
  MeshQueueState& q = r_meshqueue;
  if (q.count >= q.capacity) MeshQueue_Grow();
  MeshQueueItem& item = q.items[q.count++];
  item.next = nullptr;
  item.callback = callback;
  item.entity = entity;
  item.surfacenumber = surfacenumber;
  item.light = light;
  item.dist = MeshQueue_Depth(center) - q.reference;
  if (q.maxdist < item.dist) q.maxdist = item.dist;
}

void MeshQueue_DrawSorted() {
  MeshQueueState& q = r_meshqueue;
  if (!q.count) return;
  for (int i = 0; i < MESHQUEUE_BUCKETS; i++) {
    r_meshqueue_heads[i] = nullptr;
    r_meshqueue_tails[i] = &r_meshqueue_heads[i];
  }
  // Up to 4095 units a bucket spans one unit; beyond that the range is squeezed. With maxdist 8190
  // the scale is 0.5, and a distance of 3000 lands in bucket 1500.
  const float scale = q.maxdist > MESHQUEUE_BUCKETS - 1 ? (MESHQUEUE_BUCKETS - 1) / q.maxdist : 1.0f;
  for (int i = 0; i < q.count; i++) {
    MeshQueueItem* item = &q.items[i];
    // Clamp as a float first: a huge or non-finite distance must not reach
    // the integer conversion.
    const float scaled = item->dist * scale;
    // Bucket 0, drawn last, takes items level with or behind the view origin, and NaN, which fails
    // both comparisons.
    int bucket = 0;
    if (scaled >= MESHQUEUE_BUCKETS - 1)
      bucket = MESHQUEUE_BUCKETS - 1;
    else if (scaled > 0)
      bucket = static_cast<int>(scaled);
    item->next = nullptr;
    *r_meshqueue_tails[bucket] = item;
    r_meshqueue_tails[bucket] = &item->next;
  }
  int surfacelist[MESHQUEUE_BATCH];
  int batchcount = 0;
  MeshQueueCallback callback = nullptr;
  const RenderEntity* entity = nullptr;
  const RenderLight* light = nullptr;
  for (int b = MESHQUEUE_BUCKETS - 1; b >= 0; b--) {
    for (MeshQueueItem* item = r_meshqueue_heads[b]; item; item = item->next) {
      if (batchcount && (item->callback != callback || item->entity != entity || item->light != light ||
                         batchcount >= MESHQUEUE_BATCH)) {
        // The walk still reads q.items here; an Add from the callback could grow the array and
        // free it.
        callback(entity, light, batchcount, surfacelist);
        batchcount = 0;
      }
      if (!batchcount) {
        callback = item->callback;
        entity = item->entity;
        light = item->light;
      }
      surfacelist[batchcount++] = item->surfacenumber;
    }
  }
  if (batchcount) callback(entity, light, batchcount, surfacelist);
  q.count = 0;
}
