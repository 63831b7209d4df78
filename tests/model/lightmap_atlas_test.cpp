// The lightmap atlas: shelves by exact height, no new shelf for a block
// wider than the atlas, and the fallback to taller shelves.
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include "core/mem.h"
#include "model/model.h"
#include "support/engine_harness.h"

namespace {

class Atlas : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    model_ = Model{};
    model_.memory_pool = MEM_ALLOCPOOL("maps/atlas.bsp", 0, nullptr);
    loading_model = &model_;
    Mod_LightmapAtlas_Init(&atlas_, 16, 16);
  }
  void TearDown() override {
    Mod_LightmapAtlas_Free(&atlas_);
    MEM_FREEPOOL(&model_.memory_pool);
    loading_model = nullptr;
  }
  // The corner a block got, or (-1, -1) when it found no room.
  std::pair<int, int> Place(int w, int h) {
    int x = -1, y = -1;
    if (!Mod_LightmapAtlas_Place(&atlas_, w, h, &x, &y)) return {-1, -1};
    return {x, y};
  }
  Model model_;
  LightmapAtlas atlas_ = {};
};

using Corner = std::pair<int, int>;
const Corner kNoRoom = {-1, -1};

TEST_F(Atlas, BlocksTooWideForTheirShelfOpenNewShelves) {
  EXPECT_EQ(Place(10, 4), Corner(0, 0));
  EXPECT_EQ(Place(10, 4), Corner(0, 4));
  EXPECT_EQ(Place(10, 4), Corner(0, 8));
  EXPECT_EQ(Place(10, 4), Corner(0, 12));
  EXPECT_EQ(atlas_.next_free_row, 16);
  EXPECT_EQ(Place(10, 4), kNoRoom);
  EXPECT_EQ(Place(6, 4), Corner(10, 12)) << "only the newest shelf of a height is used";
  EXPECT_EQ(Place(1, 4), kNoRoom);
}

TEST_F(Atlas, ShortBlocksFallBackToTallerShelves) {
  EXPECT_EQ(Place(16, 8), Corner(0, 0));
  EXPECT_EQ(Place(4, 5), Corner(0, 8));
  EXPECT_EQ(Place(4, 3), Corner(0, 13));
  EXPECT_EQ(Place(5, 3), Corner(4, 13));
  EXPECT_EQ(Place(8, 3), Corner(4, 8)) << "the height-3 shelf is full: the height-5 shelf takes it";
  EXPECT_EQ(Place(9, 2), kNoRoom);
}

TEST_F(Atlas, RefusedBlocksLeaveTheAtlasUnchanged) {
  // Wider than the atlas: no shelf is opened for it.
  EXPECT_EQ(Place(17, 4), kNoRoom);
  EXPECT_EQ(atlas_.next_free_row, 0);
  EXPECT_EQ(atlas_.rows[4].row_top, -1);
  EXPECT_EQ(Place(4, 16), kNoRoom) << "as tall as the atlas";
  EXPECT_EQ(Place(-1, 4), kNoRoom);
  EXPECT_EQ(Place(4, -1), kNoRoom);
  EXPECT_EQ(Place(16, 4), Corner(0, 0));

  Mod_LightmapAtlas_Reset(&atlas_);
  EXPECT_EQ(atlas_.next_free_row, 0);
  EXPECT_EQ(Place(3, 4), Corner(0, 0));
  Mod_LightmapAtlas_Free(&atlas_);
  EXPECT_EQ(atlas_.rows, nullptr);
  EXPECT_EQ(atlas_.width, 0);
  EXPECT_EQ(Place(1, 1), kNoRoom);
}

}  // namespace
