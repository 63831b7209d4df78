// The capture control's output size from cl_capturevideo_width and _height,
// and its box filter, checked against areas computed by hand.
#include <gtest/gtest.h>
#include <vector>
#include "hud/screen.h"

TEST(CaptureControl, OutputSizeFollowsTheVariablesWithinTheScreen) {
  const struct {
    int w, h;
    double pixelheight;
    int outw, outh;
  } cases[] = {
      {0, 0, 1, 640, 480},    {0, 240, 1, 320, 240},   {320, 0, 1, 320, 240},  {1, 0, 1, 640, 480},
      {1000, 0, 1, 640, 480}, {0, 480, 1, 640, 480},   {0, 1, 1, 640, 480},    {0, 240, 2, 160, 240},
      {320, 0, 2, 320, 480},  {200, 100, 1, 200, 100}, {0, 2, 1000, 640, 2},
  };
  for (const auto& c : cases) {
    int w = -1, h = -1;
    SCR_CaptureVideo_OutputSize(c.w, c.h, 640, 480, c.pixelheight, &w, &h);
    EXPECT_EQ(w, c.outw) << c.w << " x " << c.h << " at " << c.pixelheight;
    EXPECT_EQ(h, c.outh) << c.w << " x " << c.h << " at " << c.pixelheight;
  }
}

TEST(CaptureControl, ScaledPixelsAverageTheAreaTheyCoverWithBorderShares) {
  // Three columns to two: each output column covers one and a half input
  // columns, the middle one shared half and half.
  std::vector<unsigned char> in = {0, 10, 20, 0, 90, 100, 110, 0, 180, 190, 200, 255};
  std::vector<unsigned char> out(12);
  SCR_CaptureVideo_Scale(in.data(), 3, 1, out.data(), 2, 1);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 8), (std::vector<int>{30, 40, 50, 0, 150, 160, 170, 170}));
  // Two by two to one: the plain mean; the same size is a copy.
  std::vector<unsigned char> square = {0, 0, 0, 0, 100, 0, 0, 0, 0, 200, 0, 0, 100, 200, 255, 255};
  SCR_CaptureVideo_Scale(square.data(), 2, 2, out.data(), 1, 1);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 4), (std::vector<int>{50, 100, 64, 64}));
  SCR_CaptureVideo_Scale(in.data(), 3, 1, out.data(), 3, 1);
  EXPECT_EQ(out, in);
}
