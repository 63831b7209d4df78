// The corona texture's grey levels: bright in the middle, black in the
// corners, barely lit at the ends of the middle rows.
#include <gtest/gtest.h>
#include "render/r_shadow_extras.h"

namespace {

TEST(CoronaTexture, CentreCornersAndRowEnds) {
  struct Texel {
    int x, y;
    int value;
  } texels[] = {{15, 15, 158}, {16, 15, 158}, {15, 16, 158}, {16, 16, 158}, {0, 0, 0},  {31, 0, 0},
                {0, 31, 0},    {31, 31, 0},   {0, 15, 1},    {31, 15, 1},   {0, 16, 1}, {31, 16, 1}};
  for (const Texel& t : texels) EXPECT_EQ(R_Shadow_CoronaTexel(t.x, t.y), t.value) << t.x << " " << t.y;
  // Symmetric about the middle, and never brighter than the middle.
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      EXPECT_EQ(R_Shadow_CoronaTexel(x, y), R_Shadow_CoronaTexel(31 - x, y));
      EXPECT_EQ(R_Shadow_CoronaTexel(x, y), R_Shadow_CoronaTexel(y, x));
      EXPECT_LE(R_Shadow_CoronaTexel(x, y), 158);
    }
}

}  // namespace
