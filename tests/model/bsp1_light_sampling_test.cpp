// Light sampling of first-generation maps built by nfmap: the first lit
// surface below a point, its samples blended and scaled by the styles.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/render.h"

namespace {

// Each test gets its own scratch directory and its own freshly built version 29 map: a closed room
// 512 by 512 by 256 units with one light at height 200. The tests go through the model's
// SampleLightAtPoint slot, which SetUp checks is the first-generation sampler.
class Bsp1Light : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("bsp1_light");
    // Engine start-up runs once per process, while the scratch directory is new for each test.
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      World_InitModule();
    }
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build("version 29\ntexture wall 64 64\nroom -256 -256 0 256 256 256\nlight 0 0 200\n",
                            "room.txt", NfMapOptions{}, &out, &error))
        << error;
    dir_->WriteFile("kv1/maps/lit.bsp", std::string(out.bsp.begin(), out.bsp.end()));
    // Started again after the map is written, in every test, because the start above runs only for
    // the first one.
    FsTestStart({"-nohome"});
    model_ = Mod_LoadModel("maps/lit.bsp", 1, 1, nullptr);
    ASSERT_NE(model_->m1_light_data, nullptr);
    ASSERT_EQ(model_->SampleLightAtPoint, Mod_M1BSP_SampleLightAtPoint);
  }
  void TearDown() override {
    // The flags go first, so that the unload finds the model unmarked and can drop it.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // Every sample 128 under style 0 alone.
  void FlattenLight() {
    for (int32_t i = 0; i < model_->all_surface_count; i++) {
      SurfaceLightmapInfo* info = model_->surfaces[i].lightmap_info;
      if (!info || !info->samples) continue;
      // One sample every 16 units with both ends counted, three bytes each: extents of 512 by 512
      // give 33 * 33 * 3 = 3267 bytes.
      int64_t bytes = int64_t{info->extents[0] / 16 + 1} * (info->extents[1] / 16 + 1) * 3;
      memset(info->samples, 128, static_cast<size_t>(bytes));
      // Style 255 marks an unused slot, so only the first block of samples counts. The leading
      // zero byte rules out a string copy.
      memcpy(info->styles, "\0\xff\xff\xff", 4);
    }
  }
  std::unique_ptr<ScratchDir> dir_;
  Model* model_ = nullptr;
};

// A sample of 128 under a style value of 256 adds 1.0, so 0.5 becomes 1.5; at 512 the same sample
// adds 2.
TEST_F(Bsp1Light, FloorOfSamples128AddsOneUnderANormalStyle) {
  FlattenLight();
  const float above[3] = {10, 20, 64};
  float ambient[3] = {0.5f, 0.5f, 0.5f}, diffuse[3] = {3, 3, 3}, direction[3] = {0, 0, 0};
  model_->SampleLightAtPoint(model_, above, ambient, diffuse, direction);
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(ambient[i], 1.5f) << "added to what the caller gave";
    EXPECT_EQ(diffuse[i], 3);
  }
  EXPECT_EQ(direction[2], 1);
  // A brighter style scales the samples.
  light_style_values[0] = 512;
  float brighter[3] = {0, 0, 0};
  model_->SampleLightAtPoint(model_, above, brighter, diffuse, direction);
  // The style table is global, so it is put back before the checks.
  light_style_values[0] = 256;
  EXPECT_FLOAT_EQ(brighter[0], 2);
  // Over the void nothing lit lies below: ambient stays.
  const float outside[3] = {5000, 5000, 64};
  float unchanged[3] = {0.25f, 0.25f, 0.25f};
  model_->SampleLightAtPoint(model_, outside, unchanged, diffuse, direction);
  EXPECT_EQ(unchanged[0], 0.25f);
}

TEST_F(Bsp1Light, MapWithoutLightIsFullyLit) {
  // The pointer is kept and put back after the call, so TearDown unloads the model with its light
  // data attached.
  unsigned char* light = model_->m1_light_data;
  model_->m1_light_data = nullptr;
  const float point[3] = {0, 0, 64};
  float ambient[3] = {7, 7, 7}, diffuse[3] = {7, 7, 7}, direction[3] = {7, 7, 7};
  model_->SampleLightAtPoint(model_, point, ambient, diffuse, direction);
  model_->m1_light_data = light;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(ambient[i], 1);
    EXPECT_EQ(diffuse[i], 0);
    EXPECT_EQ(direction[i], i == 2 ? 1 : 0);
  }
}

}  // namespace
