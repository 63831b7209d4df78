// Light drawing without a window (GL calls recorded): the shadow-map size
// stays above the border so the border bias is finite, a light that was not
// prepared or whose frame scratch failed draws nothing, and the deferred
// prepass's buffers exist on render path 2 only and an incomplete
// framebuffer turns the prepass off.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include "core/mem.h"
#include "render/gl_entry.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

class DrawLights : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered;
    if (!registered) {
      registered = true;
      VID_InitShared();
      R_Textures_Register();
      R_Shadow_Register();
    }
    if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    saved_ = r_shadow_shadowmap;
  }
  void TearDown() override {
    r_shadow_shadowmap = saved_;
    GLRecorder_Stop();
  }
  ShadowMapSettings saved_;
};

TEST_F(DrawLights, ShadowMapSizeStaysAboveTheBorder) {
  struct Case {
    int mode, maxsize, border, level, lod, size;
  } cases[] = {
      {SHADOWS_MAP2D, 512, 4, 0, 100, 100},
      {SHADOWS_MAP2D, 512, 4, 0, 2000, 512},
      {SHADOWS_MAP2D, 512, 16, 0, 8, 17},  // a minimum size at the border
      {SHADOWS_MAP2D, 16, 16, 0, 16, 17},  // the whole map is border
      {SHADOWS_MAPCUBE, 512, 4, 2, 0, 128},
      {SHADOWS_MAPCUBE, 8, 16, 7, 0, 17},  // a level that leaves less than the border
  };
  for (const Case& c : cases) {
    r_shadow_shadowmap.shadowmode = c.mode;
    r_shadow_shadowmap.maxsize = c.maxsize;
    r_shadow_shadowmap.border = c.border;
    r_shadow_shadowmap.lod = c.level;
    int size = 0;
    float bias = 0;
    R_Shadow_ShadowMapSize(c.lod, &size, &bias);
    EXPECT_EQ(size, c.size) << c.mode << " " << c.lod;
    EXPECT_TRUE(std::isfinite(bias)) << c.mode << " " << c.lod;
    EXPECT_FLOAT_EQ(bias, static_cast<float>(c.border) / static_cast<float>(c.size - c.border));
  }
}

TEST_F(DrawLights, UnpreparedLightsAndFailedScratchDrawNothing) {
  GLRecorder_StartBackend(1);
  R_FrameScratch_NewFrame();
  RenderLight light{};
  light.draw = 0;
  light.cached_numsurfaces = 1;
  GLRecorder_Clear();
  R_Shadow_DrawLight(&light);
  EXPECT_TRUE(GLRecorder_Calls().empty()) << GLRecorder_Text();
  // A request larger than the frame's block fails the frame's scratch.
  light.draw = 1;
  EXPECT_EQ(R_FrameScratch_Alloc(SIZE_MAX / 2), nullptr);
  ASSERT_TRUE(R_FrameScratch_Overflowed());
  R_Shadow_DrawLight(&light);
  EXPECT_TRUE(GLRecorder_Calls().empty()) << GLRecorder_Text();
}

// The recorder's framebuffer check never answers complete: path 2 makes the
// buffers, reports the status, turns r_shadow_deferred off and frees them at
// the next frame; path 1 makes none.
TEST_F(DrawLights, DeferredPrepassBuffersOnPathTwoOnlyAndAnIncompleteOneTurnsItOff) {
  for (int path : {1, 2}) {
    GLRecorder_StartBackend(path);
    gl_caps.max_draw_buffers = 4;
    gl_caps.max_texture_size_2d = 2048;
    R_Textures_Start();
    R_Shadow_Start();
    vid_mode.width = 320;
    vid_mode.height = 240;
    Cvar_SetQuick(&r_shadow_deferred, "1");
    R_FrameScratch_NewFrame();
    GLRecorder_Clear();
    ConsoleCapture capture;
    R_PrepareRTLights();
    EXPECT_FALSE(R_Shadow_UsingDeferredPrepass()) << path;
    if (path == 2) {
      EXPECT_EQ(capture.Text(), "R_PrepareRTLights: glCheckFramebufferStatusEXT returned 0\n");
      EXPECT_EQ(GLRecorder_Named("glGenFramebuffersEXT").size(), 1u);
      EXPECT_EQ(GLRecorder_Named("glFramebufferTexture2DEXT").size(), 2u);  // depth and normal
      EXPECT_EQ(r_shadow_deferred.integer, 0);
      EXPECT_EQ(r_shadow_prepass_width, 320);
      GLRecorder_Clear();
      R_PrepareRTLights();
      EXPECT_EQ(r_shadow_prepass_width, 0);
      EXPECT_EQ(r_shadow_prepass.depthtexture, nullptr);
    } else {
      EXPECT_EQ(capture.Text(), "");
      EXPECT_TRUE(GLRecorder_Named("glGenFramebuffersEXT").empty());
    }
    Cvar_SetQuick(&r_shadow_deferred, "0");
    R_Shadow_Shutdown();
    R_Textures_Shutdown();
    GLRecorder_Stop();
  }
}

}  // namespace
