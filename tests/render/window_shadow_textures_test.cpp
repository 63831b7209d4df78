// The lighting module's attenuation textures in a real GL context: listed by
// r_texturestats, the 1D texels read back from GL against the falloff
// computed here, and the 3D texture dropped by r_shadow_texture3d 0.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "host/host_test_support.h"
#include "render/gl_entry.h"
#include "render/r_shadow.h"
#include "render/r_textures.h"
#include "window_support.h"

namespace {
// Falloff byte at light-space distance r for linear scale l and divide bias b.
int Falloff(double r, double l, double b) {
  if (r >= 1) return 0;
  const double i = (1 - r) * l / (r * r + b) * 256;
  return i < 0 ? 0 : (i >= 255 ? 255 : static_cast<int>(i));
}

std::vector<unsigned char> ReadTexture(const RenderTexture* texture, int texels) {
  std::vector<unsigned char> back(static_cast<size_t>(texels) * 4);
  unsigned int previous = R_BindForUpdate(GL_TEXTURE_2D, texture->texnum);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, back.data());
  R_RestoreBinding(GL_TEXTURE_2D, previous);
  return back;
}
}  // namespace

TEST(WindowShadowTextures, AttenuationTexturesFollowTheFalloffAndTheSetting) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_shadow_textures", {"-window"});
  std::string stats = Window_Console("r_texturestats\n");
  for (const char* name : {"attenuation1d", "attenuation2d", "attenuation3d"})
    EXPECT_NE(stats.find(name), std::string::npos) << name << "\n" << stats;

  // Default variables: linear scale 2, divide bias 1.
  ASSERT_NE(r_shadow_attenuation1dtexture, nullptr);
  const std::vector<unsigned char> texels = ReadTexture(r_shadow_attenuation1dtexture, 32);
  EXPECT_EQ(texels[0], 255);
  for (int x = 0; x < 32; x++) {
    const int expected = Falloff((x + 0.5) / 32 / 0.9375, 2, 1);
    for (int c = 0; c < 4; c++) EXPECT_NEAR(texels[x * 4 + c], expected, 1) << x;
  }
  for (int x = 240; x <= 256; x++) EXPECT_EQ(r_shadow_attentable[x], 0) << x;
  EXPECT_EQ(r_shadow_attentable[0], 1);  // clamped
  const double d = 128.5 / 256 / 0.9375;
  EXPECT_NEAR(r_shadow_attentable[128], (1 - d) * 2 / (d * d + 1), 1e-5);

  const std::vector<unsigned char> square = ReadTexture(r_shadow_attenuation2dtexture, 64 * 64);
  EXPECT_EQ(square[(31 * 64 + 31) * 4], 255);  // the centre
  EXPECT_EQ(square[0], 0);                     // a corner, outside the unit circle

  Window_Console("r_shadow_texture3d 0; r_restart\n");
  stats = Window_Console("r_texturestats\n");
  EXPECT_EQ(stats.find("attenuation3d"), std::string::npos) << stats;
  EXPECT_NE(stats.find("attenuation2d"), std::string::npos) << stats;
  EXPECT_EQ(r_shadow_attenuation3dtexture, nullptr);

  // A new linear scale is taken at the next build.
  Window_Console("r_shadow_texture3d 1; r_shadow_lightattenuationlinearscale 1; r_restart\n");
  EXPECT_EQ(r_shadow_attenlinearscale, 1);
  EXPECT_NE(r_shadow_attenuation3dtexture, nullptr);
  const std::vector<unsigned char> dimmer = ReadTexture(r_shadow_attenuation1dtexture, 32);
  EXPECT_NEAR(dimmer[16 * 4], Falloff(16.5 / 32 / 0.9375, 1, 1), 1);
  Window_Console("r_shadow_lightattenuationlinearscale 2\n");
}
