// The bloom build and the final pass on the recording GL: how many
// sharpening, blur and subtraction passes the settings give, the blur tap
// weights, when the fixed-function tint draws and the motion-blur alpha.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cvar.h"
#include "render/gl_entry.h"
#include "render/r_postprocess.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

const char* const kSettings[] = {"r_bloom",
                                 "r_bloom_resolution",
                                 "r_bloom_blur",
                                 "r_bloom_brighten",
                                 "r_bloom_colorexponent",
                                 "r_bloom_colorsubtract",
                                 "r_hdr",
                                 "r_motionblur",
                                 "r_damageblur",
                                 "r_motionblur_bmin",
                                 "r_motionblur_randomize",
                                 "r_motionblur_maxblur"};

// The values appear one after the other in the list.
bool Contains(const std::vector<float>& list, const std::vector<float>& run) {
  for (size_t i = 0; i + run.size() <= list.size(); i++) {
    size_t k = 0;
    while (k < run.size() && std::fabs(list[i + k] - run[k]) < 1e-5f) k++;
    if (k == run.size()) return true;
  }
  return false;
}

class BloomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    for (const char* name : kSettings) Cvar_Set(name, Cvar_DefaultOf(name));
    r_view = RenderView{};
    GLRecorder_Install(1);
    R_StartModules();
    gl_caps.texture_npot = 0;
    vid_pixel_width = 640;
    vid_pixel_height = 480;
    r_view.view.width = 640;
    r_view.view.height = 480;
    r_view.view.viewport.width = 640;
    r_view.view.viewport.height = 480;
  }
  void TearDown() override {
    R_ShutdownModules();
    GLRecorder_Stop();
    vid_glcontext = false;
    for (const char* name : kSettings) Cvar_Set(name, Cvar_DefaultOf(name));
  }
  // Builds the glow once; the copies and draws it made.
  struct Build {
    int copies, draws;
    std::vector<float> colors;  // red of each colour change
    std::vector<GLCall> equations;
  };
  Build MakeTexture() {
    Cvar_Set("r_bloom", "1");
    R_Bloom_Prepare();
    EXPECT_NE(r_bloom_state.texture_bloom, nullptr);
    r_view.stats = RenderStats{};
    GLRecorder_Clear();
    R_Bloom_MakeTexture();
    const int pixels = r_bloom_state.bloom_width * r_bloom_state.bloom_height;
    Build b{r_view.stats.bloom_copy_pixels / pixels,
            r_view.stats.bloom_draw_pixels / pixels,
            {},
            GLRecorder_Named("glBlendEquationEXT")};
    for (const GLCall& call : GLRecorder_Named("glColor4f")) b.colors.push_back(static_cast<float>(call.args[0]));
    return b;
  }
};

TEST_F(BloomTest, SharpeningPassesFollowTheExponentUpTo32) {
  struct Case {
    const char* exponent;
    int passes;
  } cases[] = {{"0", 0}, {"1", 0}, {"3", 2}, {"4", 2}, {"64", 5}};
  Cvar_Set("r_bloom_colorsubtract", "0");
  for (const Case& c : cases) {
    Cvar_Set("r_bloom_colorexponent", c.exponent);
    const Build b = MakeTexture();
    // Each sharpening pass is one draw and one copy; the blur two copies.
    EXPECT_EQ(b.copies, c.passes + 2) << c.exponent;
    EXPECT_EQ(r_view.stats.bloom_passes, 1) << c.exponent;
  }
  // The exponent 3: r = 1 at x = 2, then 0.75 at x = 4.
  Cvar_Set("r_bloom_colorexponent", "3");
  const Build b = MakeTexture();
  EXPECT_TRUE(Contains(b.colors, {1, 0.75f})) << ::testing::PrintToString(b.colors);
}

TEST_F(BloomTest, BlurTapsAndWeightsFollowTheRange) {
  Cvar_Set("r_bloom_colorsubtract", "0");
  // Range 0 (blur 1 on a bloom 240 wide): one tap each way at
  // sqrt(brighten), no falloff.
  Cvar_Set("r_bloom_resolution", "240");
  Cvar_Set("r_bloom_blur", "1");
  Build b = MakeTexture();
  EXPECT_EQ(b.draws, 2);
  EXPECT_EQ(b.copies, 2);
  ASSERT_FALSE(b.colors.empty());
  EXPECT_FLOAT_EQ(b.colors.back(), std::sqrt(2.0f));
  // 320 wide: the range is the blur setting. Range 2: five taps each way;
  // brighten sqrt(2) x 2, weights (1 - t^2/4) / 5.
  Cvar_Set("r_bloom_resolution", "320");
  Cvar_Set("r_bloom_blur", "2");
  b = MakeTexture();
  EXPECT_EQ(b.draws, 10);
  const float base = std::sqrt(2.0f) * 2 / 5;
  EXPECT_TRUE(Contains(b.colors, {0, base * 0.75f, base, base * 0.75f, 0, base * 0.75f, base, base * 0.75f, 0}))
      << ::testing::PrintToString(b.colors);
  // High dynamic range multiplies the brightening by the range setting.
  Cvar_Set("r_hdr", "1");
  b = MakeTexture();
  EXPECT_TRUE(Contains(b.colors, {0, std::sqrt(8.0f) * 2 / 5 * 0.75f})) << ::testing::PrintToString(b.colors);
}

TEST_F(BloomTest, SubtractionNeedsTheSettingAndTheBlendSubtractExtension) {
  struct Case {
    const char* subtract;
    bool extension;
    int copies;
    size_t equations;
  } cases[] = {{"0.125", false, 2, 0}, {"0.125", true, 3, 2}, {"0", true, 2, 0}};
  for (const Case& c : cases) {
    gl_caps.blend_subtract = c.extension;
    Cvar_Set("r_bloom_colorsubtract", c.subtract);
    const Build b = MakeTexture();
    EXPECT_EQ(b.copies, c.copies) << c.subtract << " " << c.extension;
    ASSERT_EQ(b.equations.size(), c.equations);
    if (c.equations) {
      EXPECT_EQ(b.equations[0].args[0], 0x800B);  // reverse subtract, then add again
      EXPECT_EQ(b.equations[1].args[0], 0x8006);
    }
  }
}

TEST_F(BloomTest, FixedFunctionTintDrawsFromAnAlphaOf1Over256) {
  struct Case {
    float alpha;
    int draws;
  } cases[] = {{0, 0}, {1.0f / 512, 0}, {1.0f / 256, 1}, {0.5f, 1}};
  for (RenderPath path : {RENDERPATH_FIXED, RENDERPATH_COMBINE}) {
    R_RenderPath = path;
    for (const Case& c : cases) {
      r_view.blend[0] = 1;
      r_view.blend[3] = c.alpha;
      r_view.stats = RenderStats{};
      GLRecorder_Clear();
      R_BlendView();
      EXPECT_EQ(r_view.stats.bloom_draw_pixels, c.draws * 640 * 480) << path << " " << c.alpha;
      EXPECT_TRUE(GLRecorder_Named("glCopyTexSubImage2D").empty());
    }
  }
}

TEST_F(BloomTest, MotionBlurAlphaFromSpeedDamageAndTime) {
  Cvar_Set("r_motionblur_randomize", "0");
  struct Case {
    const char *motionblur, *damageblur, *bmin;
    float speed, damage;
    double dt;
    float alpha;
  } cases[] = {
      // At rest the minimum factor still blurs: s = 0.5, 1 - exp(-(0.5 x 0.5 / 80) / 0.01).
      {"0.5", "0", "0.5", 0, 0, 0.01, 1 - std::exp(-0.3125f)},
      {"0.5", "0", "0", 0, 0, 0.01, 0},
      // Full speed (the average jumps to it with a step of the averaging time).
      {"0.5", "0", "0.5", 600, 0, 0.05, 1 - std::exp(-0.125f)},
      // Damage alone, capped at the largest blur.
      {"0", "1", "0.5", 0, 50, 0.01, 0.88f},
  };
  for (const Case& c : cases) {
    R_MotionBlur_Reset();
    Cvar_Set("r_motionblur", c.motionblur);
    Cvar_Set("r_damageblur", c.damageblur);
    Cvar_Set("r_motionblur_bmin", c.bmin);
    const float alpha = R_MotionBlur_Alpha(c.speed, c.dt, c.damage, 0.3f);
    EXPECT_NEAR(alpha, c.alpha, 1e-5) << c.motionblur << " " << c.speed;
    EXPECT_EQ(cl.motionbluralpha, alpha);
  }
  // The random factor scales by 1 - r + 2 r u.
  Cvar_Set("r_motionblur_randomize", "0.5");
  Cvar_Set("r_motionblur", "0.5");
  Cvar_Set("r_motionblur_bmin", "0.5");
  R_MotionBlur_Reset();
  EXPECT_NEAR(R_MotionBlur_Alpha(0, 0.01, 0, 0), (1 - std::exp(-0.3125f)) * 0.5f, 1e-5);
}

}  // namespace
