// The lighting module without a GL context: its variables, the shadow-map
// settings from the variables and the driver, and the capability checks.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "core/cmd.h"
#include "render/gl_entry.h"
#include "render/r_shadow.h"
#include "support/engine_harness.h"

namespace {
// These tests drive the lighting module through console variables and faked driver capabilities,
// then read back what it computed. The fixture starts each test from zeroed capabilities with just
// enough set for shadow mapping to be possible, so a test adds or removes only the features it is
// about. A test changes gl_caps, gl_strings, R_RenderPath or a variable first and then calls the
// settings or validation function, because the results in r_shadow_shadowmap are compared only
// after that call. These globals are shared by the whole process, so the fixture saves them and
// puts them back.
class ShadowModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // The fixture object is new for each test but registration belongs to the process, so a static
    // flag keeps it to one call.
    static bool registered;
    if (!registered) {
      registered = true;
      R_Shadow_Register();
    }
    saved_caps_ = gl_caps;
    saved_path_ = R_RenderPath;
    saved_strings_ = gl_strings;
    gl_caps = GLCaps{};
    gl_caps.max_texture_size_2d = 2048;
    gl_caps.framebuffer_object = 1;
    R_RenderPath = RENDERPATH_SHADER;
    gl_strings = GLStrings{};
    // Both -1 values select the automatic choice, which the filter test relies on for its
    // driver-dependent rows.
    Run("r_shadow_shadowmapping 1; r_shadow_deferred 0; r_shadow_shadowmapping_maxsize 512; "
        "r_shadow_shadowmapping_bordersize 4; r_shadow_shadowmapping_texturetype -1; "
        "r_shadow_shadowmapping_filterquality -1\n");
  }
  // The three driver switches go back to 1 because the validation test leaves some of them at 0,
  // and a later test would otherwise start with the feature already off.
  void TearDown() override {
    gl_caps = saved_caps_;
    R_RenderPath = saved_path_;
    gl_strings = saved_strings_;
    Run("r_shadow_shadowmapping 0; r_shadow_texture3d 1; gl_ext_separatestencil 1; gl_ext_stenciltwoside 1\n");
  }
  // The text is executed before this returns, so the next line of a test already sees the new
  // values. Commands are separated by semicolons and the newline ends the last one.
  static void Run(const char* text) {
    Cbuf_AddText(text);
    Cbuf_RunBuffer();
  }
  GLCaps saved_caps_;
  RenderPath saved_path_;
  GLStrings saved_strings_;
};
}  // namespace

TEST_F(ShadowModuleTest, VariablesAreRegisteredWithTheirDefaultsAndFlags) {
  struct Case {
    const char* name;
    const char* value;
    bool saved;
  } cases[] = {
      {"r_shadow_usenormalmap", "1", true},          {"r_shadow_debuglight", "-1", false},
      {"r_shadow_gloss2intensity", "0.125", false},  {"r_shadow_lightradiusscale", "1", false},
      {"r_shadow_shadowmapping_bias", "0.03", true}, {"r_coronas_occlusionsizescale", "0.1", true},
      {"gl_ext_stenciltwoside", "1", false},         {"r_shadow_realtime_world_compileportalculling", "0", false},
  };
  for (const Case& c : cases) {
    Cvar* v = Cvar_Lookup(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    // The default string is compared, not the current value, so what SetUp or another test
    // assigned does not matter.
    EXPECT_STREQ(v->defstring, c.value) << c.name;
    EXPECT_EQ((v->flags & CVAR_SAVE) != 0, c.saved) << c.name;
  }
  EXPECT_STREQ(r_shadow_scissor.description,
               "use scissor optimization of light rendering (restricts rendering to the portion of the screen "
               "affected by the light)");
}

// Sizes below 1 become 1 and the border is held to 0..16. A request of 4096 comes back as 512, a
// quarter of the driver's 2048, while 100 is below that and passes unchanged.
TEST_F(ShadowModuleTest, SizesAndBorderAreClamped) {
  struct Case {
    const char* maxsize;
    int driver;
    const char* border;
    int size, clampedborder;
  } cases[] = {
      {"0", 2048, "40", 1, 16},
      {"-5", 2048, "-3", 1, 0},
      {"4096", 2048, "4", 512, 4},
      {"100", 2048, "16", 100, 16},
  };
  for (const Case& c : cases) {
    gl_caps.max_texture_size_2d = c.driver;
    Run((std::string("r_shadow_shadowmapping_maxsize ") + c.maxsize + "; r_shadow_shadowmapping_bordersize " +
         c.border + "\n")
            .c_str());
    R_Shadow_SetShadowMapSettings();
    EXPECT_EQ(r_shadow_shadowmap.maxsize, c.size) << c.maxsize;
    EXPECT_EQ(r_shadow_shadowmap.border, c.clampedborder) << c.border;
    EXPECT_EQ(r_shadow_shadowmap.lod, -1);
  }
}

TEST_F(ShadowModuleTest, FilterAndModeFollowTheDriver) {
  struct Case {
    const char* what;
    int texturetype, filterquality, gather, shadow, rectangle;
    const char* vendor;
    int sampler, pcf, mode;
  } cases[] = {
      {"gather, automatic", -1, -1, 1, 1, 1, "NVIDIA Corporation", 0, 1, SHADOWS_MAP2D},
      {"bilinear with ARB_shadow", -1, 1, 0, 1, 1, "Mesa", 1, 0, SHADOWS_MAPRECT},
      {"bilinear, no rectangles", -1, 1, 0, 1, 0, "Mesa", 1, 0, SHADOWS_MAP2D},
      {"automatic on NVIDIA", -1, -1, 0, 1, 1, "NVIDIA Corporation", 1, 1, SHADOWS_MAPRECT},
      {"automatic on ATI", -1, -1, 0, 1, 1, "ATI Technologies", 0, 1, SHADOWS_MAPRECT},
      {"automatic elsewhere", -1, -1, 0, 0, 1, "Mesa", 0, 0, SHADOWS_MAPRECT},
      {"4x4 blur, cube", 2, 4, 0, 1, 1, "Mesa", 0, 2, SHADOWS_MAPCUBE},
      {"no filtering, 2D", 0, 5, 1, 1, 1, "Mesa", 0, 0, SHADOWS_MAP2D},
  };
  for (const Case& c : cases) {
    gl_caps.texture_gather = c.gather;
    gl_caps.shadow = c.shadow;
    gl_caps.texture_rectangle = c.rectangle;
    gl_strings.vendor = c.vendor;
    Cvar_SetQuickFloat(&r_shadow_shadowmapping_texturetype, static_cast<float>(c.texturetype));
    Cvar_SetQuickFloat(&r_shadow_shadowmapping_filterquality, static_cast<float>(c.filterquality));
    R_Shadow_SetShadowMapSettings();
    EXPECT_EQ(r_shadow_shadowmap.sampler, c.sampler) << c.what;
    EXPECT_EQ(r_shadow_shadowmap.pcf, c.pcf) << c.what;
    EXPECT_EQ(r_shadow_shadowmap.shadowmode, c.mode) << c.what;
    EXPECT_TRUE(R_Shadow_ShadowMappingActive()) << c.what;
  }
  // Stencil volumes on the older paths, without framebuffer objects or when off.
  for (int off = 0; off < 3; off++) {
    // Each round takes away one condition: 0 the shader path, 1 framebuffer objects, 2 the
    // variable itself. The rest stays as the last table row left it, which was just shown to give
    // an active shadow map, so the fallback to stencil comes from that one condition.
    R_RenderPath = off == 0 ? RENDERPATH_COMBINE : RENDERPATH_SHADER;
    gl_caps.framebuffer_object = off == 1 ? 0 : 1;
    Cvar_SetQuickFloat(&r_shadow_shadowmapping, off == 2 ? 0 : 1);
    R_Shadow_SetShadowMapSettings();
    EXPECT_EQ(r_shadow_shadowmap.shadowmode, SHADOWS_STENCIL) << off;
    EXPECT_FALSE(R_Shadow_ShadowMappingActive()) << off;
  }
}

TEST_F(ShadowModuleTest, MissingDriverFeaturesTurnTheirVariablesOff) {
  gl_caps.texture_3d = 0;
  gl_caps.separate_stencil = 1;
  gl_caps.stencil_two_side = 0;
  R_Shadow_ValidateStencilCvars();
  EXPECT_EQ(r_shadow_texture3d.integer, 0);
  EXPECT_EQ(gl_ext_separatestencil.integer, 1);
  EXPECT_EQ(gl_ext_stenciltwoside.integer, 0);
}
