// The transparent mesh queue: far-to-near order through the distance
// buckets, batching of consecutive items, and growth of the item array.
#include <gtest/gtest.h>
#include <vector>
#include "host/host_test_support.h"
#include "render/r_meshqueue.h"
#include "render/render.h"

namespace {

struct Call {
  const RenderEntity* entity;
  const RenderLight* light;
  std::vector<int> surfaces;
};
std::vector<Call> calls;

void Record(const RenderEntity* entity, const RenderLight* light, int count, const int* list) {
  calls.push_back({entity, light, std::vector<int>(list, list + count)});
}
void RecordOther(const RenderEntity* entity, const RenderLight* light, int count, const int* list) {
  Record(entity, light, count, list);
}

// Distinct fake entities, so that items never batch unless a test wants it.
const RenderEntity* Entity(int n) { return reinterpret_cast<const RenderEntity*>(0x1000 + 16 * n); }
const RenderLight* Light(int n) { return reinterpret_cast<const RenderLight*>(0x8000 + 16 * n); }

class MeshQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostTest_StartEngine("r_meshqueue");
    // Looking down +y from y = 100: a centre's distance is its y - 100.
    r_view.view.origin[0] = 7;
    r_view.view.origin[1] = 100;
    r_view.view.origin[2] = -3;
    r_view.view.forward[0] = r_view.view.forward[2] = 0;
    r_view.view.forward[1] = 1;
    MeshQueue_StartFrame();
    calls.clear();
  }
  static void Add(float distance, int surface, const RenderEntity* entity, const RenderLight* light = nullptr,
                  MeshQueueCallback callback = Record) {
    const float centre[3] = {55, 100 + distance, 1234};
    MeshQueue_Add(centre, callback, entity, surface, light);
  }
  static std::vector<int> DrawnOrder() {
    std::vector<int> order;
    for (const Call& c : calls) order.insert(order.end(), c.surfaces.begin(), c.surfaces.end());
    return order;
  }
};

TEST_F(MeshQueueTest, DrawsFarToNearThroughScaledBuckets) {
  // Largest distance 8190 gives scale 0.5: buckets 5, 2500 and 4095; the
  // item behind the eye lands in bucket 0 and comes last.
  Add(10, 1, Entity(1));
  Add(-40, 2, Entity(2));
  Add(8190, 3, Entity(3));
  Add(5000, 4, Entity(4));
  EXPECT_FLOAT_EQ(r_meshqueue.maxdist, 8190);
  // 5000.2 and 5001.8 share bucket 2500 and keep their order of addition.
  Add(5000.2f, 5, Entity(5));
  Add(5001.8f, 6, Entity(6));
  MeshQueue_DrawSorted();
  EXPECT_EQ(DrawnOrder(), (std::vector<int>{3, 4, 5, 6, 1, 2}));
  // Below 4095 the scale is 1: 3.2 and 3.9 share bucket 3, 4.1 is above them.
  calls.clear();
  MeshQueue_StartFrame();
  Add(3.2f, 7, Entity(7));
  Add(3.9f, 8, Entity(8));
  Add(4.1f, 9, Entity(9));
  MeshQueue_DrawSorted();
  EXPECT_EQ(DrawnOrder(), (std::vector<int>{9, 7, 8}));
}

TEST_F(MeshQueueTest, BatchesConsecutiveItemsOfOneCallbackEntityAndLight) {
  for (int i = 0; i < 300; i++) Add(50, i, Entity(1), Light(1));
  MeshQueue_DrawSorted();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].surfaces.size(), 256u);
  EXPECT_EQ(calls[1].surfaces.size(), 44u);
  EXPECT_EQ(calls[0].entity, Entity(1));
  EXPECT_EQ(calls[0].light, Light(1));
  std::vector<int> expected(300);
  for (int i = 0; i < 300; i++) expected[i] = i;
  EXPECT_EQ(DrawnOrder(), expected);

  // A change of light, entity or callback ends a batch; a null entity is a
  // value like any other.
  calls.clear();
  MeshQueue_StartFrame();
  Add(50, 1, Entity(1), Light(1));
  Add(50, 2, Entity(1), Light(2));
  Add(50, 3, Entity(1), Light(2));
  Add(50, 4, Entity(2), Light(2));
  Add(50, 5, Entity(2), Light(2), RecordOther);
  Add(50, 6, nullptr, nullptr);
  Add(50, 7, nullptr, nullptr);
  MeshQueue_DrawSorted();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].surfaces, std::vector<int>{1});
  EXPECT_EQ(calls[1].surfaces, (std::vector<int>{2, 3}));
  EXPECT_EQ(calls[1].light, Light(2));
  EXPECT_EQ(calls[2].surfaces, std::vector<int>{4});
  EXPECT_EQ(calls[3].surfaces, std::vector<int>{5});
  EXPECT_EQ(calls[4].surfaces, (std::vector<int>{6, 7}));
  EXPECT_EQ(calls[4].entity, nullptr);
}

TEST_F(MeshQueueTest, DrawingEmptiesTheQueue) {
  MeshQueue_DrawSorted();
  EXPECT_TRUE(calls.empty());
  Add(1, 1, Entity(1));
  MeshQueue_DrawSorted();
  MeshQueue_DrawSorted();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(r_meshqueue.count, 0);
}

TEST_F(MeshQueueTest, FullArrayGrowsAndKeepsEarlierItems) {
  for (int i = 0; i < 1024; i++) Add(5.0f * i, i, Entity(i));  // one bucket each
  EXPECT_EQ(r_meshqueue.capacity, 1024);
  Add(6000, 1024, Entity(1024));
  EXPECT_EQ(r_meshqueue.capacity, 2048);
  MeshQueue_DrawSorted();
  std::vector<int> expected;
  for (int i = 1024; i >= 0; i--) expected.push_back(i);
  EXPECT_EQ(DrawnOrder(), expected);
  // The array is reused, not shrunk, by the next view.
  MeshQueue_StartFrame();
  EXPECT_EQ(r_meshqueue.capacity, 2048);
}

}  // namespace
