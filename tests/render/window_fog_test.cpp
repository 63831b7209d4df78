// The screen clear under fog, in a real window under Xvfb: it derives the
// fog colour from the current fog values and the view's colour scale.
#include <gtest/gtest.h>
#include <array>
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "window_support.h"

namespace {

std::array<int, 3> BackPixel(int x, int y) {
  unsigned char rgb[3] = {9, 9, 9};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  return {rgb[0], rgb[1], rgb[2]};
}

TEST(WindowFog, ClearUsesTheFogColourOfTheMomentOnlyWithFog) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_fog", {"-window", "-width", "160", "-height", "120"});
  ASSERT_TRUE(vid_glcontext);
  glDrawBuffer(GL_BACK);
  R_ResetFog();
  ViewFog& fog = r_view.fog;
  fog.density = 0.05f;
  fog.red = 1;
  fog.green = 0.25f;
  fog.blue = 0;
  fog.color[0] = fog.color[1] = fog.color[2] = 0;  // stale values of an earlier frame
  r_view.view.colorscale = 2;
  R_UpdateFogTables();
  ASSERT_TRUE(fog.enabled);
  SCR_ClearFramebuffer(fog.enabled);
  glFinish();
  const std::array<int, 3> fogged = BackPixel(80, 60);
  EXPECT_EQ(fogged[0], 255);
  EXPECT_NEAR(fogged[1], 128, 1);  // 0.25 x 2
  EXPECT_EQ(fogged[2], 0);
  SCR_ClearFramebuffer(false);
  glFinish();
  EXPECT_EQ(BackPixel(80, 60), (std::array<int, 3>{0, 0, 0}));
  r_view.view.colorscale = 1;
  R_ResetFog();
}

}  // namespace
