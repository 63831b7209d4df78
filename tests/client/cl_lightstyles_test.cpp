// The frame's light-style values reach model light sampling: a style
// switched off darkens the light a first-generation map samples under a
// model, and the third-generation light grid follows style 0.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include "cl_test_support.h"
#include "core/text.h"
#include "fs/fs_test_support.h"
#include "nfmap.h"
#include "render/render.h"

namespace {

void SetStyle(int style, const char* pattern) {
  Text_Snprintf(cl.light_styles[style].pattern, sizeof(cl.light_styles[style].pattern), "%s", pattern);
  cl.light_styles[style].length = static_cast<int>(strlen(pattern));
}

TEST(ClLightStyles, SwitchedOffStyleDarkensSampledModelLight) {
  ScratchDir dir("cl_lightstyles");
  ClTest_StartOnce();
  World_InitModule();
  NfMapOutput out;
  std::string error;
  ASSERT_TRUE(NfMap_Build("version 29\ntexture wall 64 64\nroom -256 -256 0 256 256 256\nlight 0 0 200\n", "room.txt",
                          NfMapOptions{}, &out, &error))
      << error;
  dir.WriteFile("kv1/maps/lit.bsp", std::string(out.bsp.begin(), out.bsp.end()));
  FsTestStart({"-nohome"});
  Model* model = Mod_LoadModel("maps/lit.bsp", 1, 1, nullptr);
  ASSERT_NE(model->m1_light_data, nullptr);
  ClTest_NewLevel(PROTOCOL_NF7);
  ASSERT_NE(cl.light_styles, nullptr);

  const float above[3] = {10, 20, 64};
  auto sample = [&] {
    float ambient[3] = {0, 0, 0}, diffuse[3] = {0, 0, 0}, direction[3] = {0, 0, 0};
    model->SampleLightAtPoint(model, above, ambient, diffuse, direction);
    return ambient[0];
  };
  cl.time = 0;
  SetStyle(0, "m");
  CL_LinkDynamicLights();
  EXPECT_EQ(light_style_values[0], 12 * 22);
  float normal = sample();
  EXPECT_GT(normal, 0);

  SetStyle(0, "a");
  CL_LinkDynamicLights();
  EXPECT_EQ(light_style_values[0], 0);
  EXPECT_EQ(light_style_scales[0], 0);
  EXPECT_LT(sample(), normal * 0.01f);

  // Styles without a string stay at normal brightness.
  cl.light_styles[3].length = 0;
  CL_LinkDynamicLights();
  EXPECT_EQ(light_style_values[3], 256);
  EXPECT_EQ(light_style_scales[3], 1);

  // The light grid of a map without one is lit by style 0 alone.
  static Model gridless;
  float ambient[3], diffuse[3], direction[3];
  SetStyle(0, "=0.5");
  CL_LinkDynamicLights();
  Mod_M3BSP_SampleLightAtPoint(&gridless, above, ambient, diffuse, direction);
  EXPECT_FLOAT_EQ(ambient[0], 0.5f);
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
}

}  // namespace
