// Fog without a window: the checked fog values, the mask table against an
// independent Python computation, the height tables of a Pillow-written
// image, and the eye-relative plane values.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/cvar.h"
#include "host/host_test_support.h"
#include "render/render.h"
#include "render/render_local.h"

namespace {

std::string RunShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  std::istringstream in(text);
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// The fog as the fog command leaves it: reset, then density, colour, alpha,
// start and end.
void SetFog(float density, float alpha, float start, float end) {
  R_ResetFog();
  ViewFog& fog = r_view.fog;
  fog.density = density;
  fog.red = 1;
  fog.alpha = alpha;
  fog.start = start;
  fog.end = end;
}

class FogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = &HostTest_StartEngine("r_fog");
    Cvar_Set("r_drawfog", "1");
    Cvar_Set("r_fog_exp2", "0");
  }
  void TearDown() override {
    R_ResetFog();
    R_UpdateFogTables();
  }
  const ScratchDir* dir;
};

TEST_F(FogTest, MaskTableMatchesAnIndependentComputation) {
  struct Case {
    float density, alpha, start, end;
    bool exp2;
  };
  const Case cases[] = {
      {0.05f, 1, 0, 100000, false},  // range 2048 / 0.05 = 40960
      {0.05f, 1, 0, 16384, false},   // the end distance is smaller
      {0.8f, 0.6f, 300, 100000, false},
      {0.5f, 0.75f, 100, 5000, true},  // range 100 + 32 / 0.25 = 228
  };
  for (const Case& c : cases) {
    Cvar_Set("r_fog_exp2", c.exp2 ? "1" : "0");
    SetFog(c.density, c.alpha, c.start, c.end);
    R_UpdateFogTables();
    const ViewFog& fog = r_view.fog;
    ASSERT_TRUE(fog.enabled);
    char script[1024];
    snprintf(script, sizeof(script),
             "import math\n"
             "de, a, s, end, x2 = %.9g, %.9g, %.9g, %.9g, %d\n"
             "r = s + (32 / de**2 if x2 else 2048 / de)\n"
             "r = min(max(r, s), end)\n"
             "print(r)\n"
             "for i in range(1024):\n"
             "    d = max(0.0, i * r / 1024 - s)\n"
             "    e = math.exp(-de * de * 0.0001 * d * d) if x2 else math.exp(-de * 0.004 * d)\n"
             "    print(min(max(1 - a * (1 - e), 0.0), 1.0))\n",
             c.density, c.alpha, c.start, c.end, c.exp2 ? 1 : 0);
    const std::vector<double> expected = Numbers(RunShell("/usr/bin/python3 -c '" + std::string(script) + "'"));
    ASSERT_EQ(expected.size(), 1025u);
    EXPECT_NEAR(fog.range, expected[0], expected[0] * 1e-6) << c.density;
    EXPECT_NEAR(fog.range_recip, 1 / expected[0], 1e-9);
    EXPECT_NEAR(fog.mask_distance_multiplier, 1024 / expected[0], 1e-6);
    EXPECT_EQ(fog.mask_table[0], 1.0f);
    for (int i = 0; i < 1024; i++) EXPECT_NEAR(fog.mask_table[i], expected[i + 1], 2e-6) << c.density << " " << i;
  }
}

TEST_F(FogTest, ValuesAreCheckedAndFogOffLeavesTheTables) {
  SetFog(0.1f, 1.5f, 100, 50);
  R_UpdateFogTables();
  EXPECT_FLOAT_EQ(r_view.fog.alpha, 1);
  EXPECT_FLOAT_EQ(r_view.fog.end, 100.01f);
  SetFog(0.1f, -2, -30, 500);
  R_UpdateFogTables();
  EXPECT_FLOAT_EQ(r_view.fog.start, 0);
  EXPECT_FLOAT_EQ(r_view.fog.alpha, 0);

  // With the fog switched off, or a density of 0, a new density rebuilds
  // nothing and fog is off.
  SetFog(0.1f, 1, 0, 100000);
  R_UpdateFogTables();
  const float entry = r_view.fog.mask_table[500];
  const float range = r_view.fog.range;
  Cvar_Set("r_drawfog", "0");
  SetFog(2, 1, 0, 100000);
  R_UpdateFogTables();
  EXPECT_FALSE(r_view.fog.enabled);
  EXPECT_EQ(r_view.fog.mask_table[500], entry);
  EXPECT_EQ(r_view.fog.range, range);
  Cvar_Set("r_drawfog", "1");
  SetFog(0, 1, 0, 100000);
  R_UpdateFogTables();
  EXPECT_FALSE(r_view.fog.enabled);
  EXPECT_EQ(r_view.fog.mask_table[500], entry);
}

TEST_F(FogTest, PlaneValuesFollowTheEye) {
  SetFog(0.1f, 1, 0, 100000);
  ViewFog& fog = r_view.fog;
  fog.top_height = 64;
  fog.red = 0.8f;
  fog.green = -0.5f;
  fog.blue = 0.25f;
  r_view.view.origin[2] = 64;  // exactly at the top counts as above
  r_view.view.colorscale = 2;
  R_UpdateFog();
  EXPECT_FLOAT_EQ(fog.plane[2], 1);
  EXPECT_FLOAT_EQ(fog.plane[3], -64);
  EXPECT_FLOAT_EQ(fog.plane_view_dist, 0);
  EXPECT_TRUE(fog.plane_view_above);
  EXPECT_FLOAT_EQ(fog.height_fade, -0.5f / 128);
  EXPECT_FLOAT_EQ(fog.color[0], 1);
  EXPECT_FLOAT_EQ(fog.color[1], 0);
  EXPECT_FLOAT_EQ(fog.color[2], 0.5f);
  r_view.view.origin[2] = 63.5f;
  fog.fade_depth = 0.1f;
  R_UpdateFog();
  R_UpdateFogTables();
  EXPECT_FALSE(fog.plane_view_above);
  EXPECT_FLOAT_EQ(fog.height_fade, -4);
  EXPECT_FLOAT_EQ(fog.height_texcoord_scale, 8);
  r_view.view.colorscale = 1;
}

TEST_F(FogTest, HeightTablesComeFromTheImagesFirstRow) {
  // A 5 x 2 image: only the first row counts.
  const std::string script =
      "from PIL import Image\nimport os\nos.makedirs('kv1/gfx', exist_ok=True)\n"
      "im = Image.new('RGBA', (5, 2), (9, 9, 9, 9))\n"
      "row = [(10, 200, 0, 255), (20, 100, 7, 128), (255, 0, 30, 0), (0, 50, 60, 3), (1, 2, 3, 4)]\n"
      "for x, p in enumerate(row): im.putpixel((x, 0), p)\n"
      "im.save('kv1/gfx/fogheight.tga')\n"
      "for y in range(5):\n"
      "    for x in range(5):\n"
      "        a, b = min(x, y), max(x, y)\n"
      "        # BGRA order, per-channel truncated average\n"
      "        for c in (2, 1, 0, 3): print(sum(row[i][c] for i in range(a, b + 1)) // (b - a + 1))\n";
  dir->WriteFile("fog_script.py", script);
  const std::vector<double> expected = Numbers(RunShell("cd '" + dir->Path() + "' && /usr/bin/python3 fog_script.py"));
  ASSERT_EQ(expected.size(), 100u);
  SetFog(0.1f, 1, 0, 100000);
  ViewFog& fog = r_view.fog;
  fog.fade_depth = 32;
  snprintf(fog.height_texture_name, sizeof(fog.height_texture_name), "gfx/fogheight");
  R_UpdateFogTables();
  ASSERT_EQ(fog.height_table_size, 5);
  EXPECT_FLOAT_EQ(fog.height_texcoord_scale, 1.0f / 32);
  EXPECT_FLOAT_EQ(fog.height_table_scale, 5.0f / 32);
  EXPECT_EQ(fog.height_table_1d[4 * 2 + 2], 255);  // red of the third texel
  EXPECT_EQ(fog.height_table_1d[4 * 1 + 3], 128);
  for (int i = 0; i < 100; i++) EXPECT_EQ(fog.height_table_2d[i], expected[i]) << i;
  EXPECT_NE(r_texture_fogheighttexture, nullptr);

  // A name that does not load is no height texture at all.
  snprintf(fog.height_texture_name, sizeof(fog.height_texture_name), "gfx/nosuchfog");
  R_UpdateFogTables();
  EXPECT_EQ(fog.height_table_size, 0);
  EXPECT_EQ(fog.height_table_2d, nullptr);
  EXPECT_EQ(r_texture_fogheighttexture, nullptr);
  EXPECT_DOUBLE_EQ(fog.height_table_scale, 0);
}

TEST_F(FogTest, AmountAtPointCountsOnlyThePathInsideTheFog) {
  SetFog(0.05f, 1, 0, 100000);  // range 40960
  R_UpdateFogTables();
  const ViewFog& fog = r_view.fog;
  const float* table = fog.mask_table;
  const float fade = -0.5f / 128;
  struct Case {
    const char* name;
    float eye_z;    // the fog top is at 64
    float point[3];
    int index;      // expected table entry
  };
  // Below the top: f = 1 x min(1, (-64 - 64) x fade) = 0.5, i = 1000 x 0.5 / 40.
  // Above it, a point above sees no fog; one deep below almost the whole path.
  // At the top, a point on the top is 0 / 0: the far end, not a wild index.
  const Case cases[] = {
      {"below", 0, {1000, 0, 0}, 12},
      {"both above", 100, {0, 3000, 80}, 0},
      {"far beyond the table", 0, {100000000, 0, 0}, 1023},
      {"on the top from the top", 64, {500, 0, 64}, 1023},
  };
  for (const Case& c : cases) {
    r_view.fog.plane_view_above = c.eye_z - 64 >= 0;
    rsurface_fog = SurfaceFogValues{{0, 0, 1, -64}, c.eye_z - 64, fade, {0, 0, c.eye_z}, fog.range_recip * 1024};
    EXPECT_EQ(R_FogAmountAtPoint(c.point), table[c.index]) << c.name;
  }
  // From above into the fog: the in-fog part of the path, as numbers.
  r_view.fog.plane_view_above = true;
  rsurface_fog = SurfaceFogValues{{0, 0, 1, -64}, 36, fade, {0, 0, 100}, fog.range_recip * 1024};
  const float deep[3] = {2000, 0, -1000};
  const double d = -1064, f = d / (d - 36);
  const int index = static_cast<int>(std::sqrt(2000.0 * 2000 + 1100.0 * 1100) * f * 1024 / 40960);
  EXPECT_NEAR(R_FogAmountAtPoint(deep), table[index], 1e-3);
  EXPECT_LT(R_FogAmountAtPoint(deep), 1);
}

TEST_F(FogTest, OldGameModeCvarFogIsTakenAndClearedOnce) {
  EXPECT_EXIT(
      {
        game_mode = GAME_ULVENNA;
        for (Cvar* v : {&gl_fogenable, &gl_fogdensity, &gl_fogred, &gl_foggreen, &gl_fogblue, &gl_skyclip})
          Cvar_RegisterVariable(v);
        SetFog(0.7f, 0.5f, 40, 900);
        Cvar_Set("gl_fogenable", "1");
        Cvar_Set("gl_fogdensity", "0.3");
        Cvar_Set("gl_fogred", "0.6");
        Cvar_Set("gl_skyclip", "2000");
        R_UpdateFogTables();
        const ViewFog& f = r_view.fog;
        bool ok = f.density == 0.3f && f.red == 0.6f && f.alpha == 1 && f.start == 0 && f.end == 2000 &&
                  f.top_height == 1073741824.0f && f.fade_depth == 128 && f.enabled;
        Cvar_Set("gl_fogenable", "0");
        R_UpdateFogTables();
        ok = ok && f.density == 0 && f.red == 0 && f.alpha == 0 && f.end == 0.01f && !f.enabled;
        // Only once: fog set afterwards by other means stays.
        SetFog(0.2f, 1, 0, 500);
        R_UpdateFogTables();
        ok = ok && f.density == 0.2f && f.end == 500 && f.enabled;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
