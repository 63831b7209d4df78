// The shadow-map form of model shadows against the recording GL: the shadow
// frame's centre with and without a focus offset, and what the pass leaves
// for the surface shader (shade from r_shadows_darken, clamped; the texture
// scale of each atlas; the in-use flags).
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/matrix.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader_surface.h"
#include "render/r_shadow_extras.h"
#include "render/r_shadow_volume.h"
#include "render/r_shadowmap.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

int shadowmap_draws;
void CountShadowMap(int, RenderEntity*, const float*, const float*, float, int, const int*, const unsigned char*,
                    const float*, const float*) {
  shadowmap_draws++;
}

// Only the address of this block is used: SetUp casts it to a RenderTexture pointer so that the
// attenuation texture is not null, and the alignment keeps that cast address suitably aligned. No
// texture is ever built in it.
alignas(16) unsigned char fake_attenuation[64];

// Queues the text and runs the buffer at once, so a cvar set here already has its new value on the
// next line of the test.
void Console(const char* text) {
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
}

// Builds a scene of one entity in the renderer's globals. The atlases, model, entity and scene
// list are members, and the globals point straight at them, so TearDown has to clear those
// pointers before the fixture is destroyed.
class ModelShadowMap : public ::testing::Test {
 protected:
  void SetUp() override {
    GLRecorder_StartBackend(2);
    // Cvars outlive a single test, so only those not yet known are registered. This has to come
    // before the console text below, which sets them by name.
    for (Cvar* v : {&r_textureunits, &gl_ext_separatestencil, &gl_ext_stenciltwoside, &r_shadow_texture3d,
                    &r_shadow_lightattenuationlinearscale, &r_shadow_lightattenuationdividebias, &r_shadow_usenormalmap,
                    &r_shadows, &r_shadows_darken, &r_shadows_castfrombmodels, &r_shadows_throwdistance,
                    &r_shadows_throwdirection, &r_shadows_focus, &r_shadows_shadowmapscale,
                    &r_shadow_shadowmapping_precision, &r_shadow_shadowmapping_bias, &r_shadow_shadowmapping_nearclip,
                    &r_shadow_shadowmapping_polygonfactor, &r_shadow_shadowmapping_polygonoffset})
      if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
    // One string carries several commands split by semicolons. The direction and focus are quoted
    // so that their three numbers arrive as a single argument.
    Console(
        "r_shadow_lightattenuationlinearscale 2; r_shadow_lightattenuationdividebias 1; r_shadow_texture3d 0; "
        "r_shadows 2; r_shadows_darken 0.5; r_shadows_throwdistance 500; r_shadows_throwdirection \"0 0 -1\"; "
        "r_shadows_focus \"0 0 0\"; r_shadows_shadowmapscale 1; r_shadow_shadowmapping_precision 1\n");
    r_shadow_attenlinearscale = 2;
    r_shadow_attendividebias = 1;
    r_shadow_attenuation2dtexture = reinterpret_cast<RenderTexture*>(fake_attenuation);
    r_shadow_shadowmap.shadowmode = SHADOWS_MAP2D;
    r_shadow_shadowmap.maxsize = 512;
    r_shadow_shadowmap.border = 4;
    // The atlases exist already: the pass only draws into them.
    atlas_2d_.tilewidth = 1024;
    // Width and height differ on purpose: the expected texture scale is 1/1024 by 1/2048, so
    // swapped axes would fail the test.
    atlas_2d_.tileheight = 2048;
    atlas_rect_.tilewidth = 1024;
    atlas_rect_.tileheight = 1536;
    r_shadow_maps = ShadowMapResources{};
    r_shadow_maps.atlas_2d = &atlas_2d_;
    r_shadow_maps.atlas_rect = &atlas_rect_;
    // Two different framebuffer numbers let the test tell from the recorded bind call which atlas
    // the pass chose.
    r_shadow_maps.fbo_2d = 7;
    r_shadow_maps.fbo_rect = 8;
    model_ = Model{};
    model_.RenderShadowMap = CountShadowMap;
    entity_ = RenderEntity{};
    Matrix4_CreateIdentity(&entity_.matrix);
    Matrix4_CreateIdentity(&entity_.inverse_matrix);
    entity_.model = &model_;
    entity_.flags = 0x10000;
    scene_[0] = &entity_;
    r_view.scene = RenderScene{};
    r_view.scene.entities = scene_;
    r_view.scene.entity_count = 1;
    ViewDef& v = r_view.view;
    // The view looks along +x with +z up, so its right is -y. The left vector is filled in as the
    // negated right to keep the axes consistent.
    const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    for (int k = 0; k < 3; k++) {
      v.origin[k] = 0;
      v.forward[k] = forward[k];
      v.right[k] = right[k];
      v.left[k] = -right[k];
      v.up[k] = up[k];
    }
    r_surface_shadow = SurfaceShaderShadow{};
    shadowmap_draws = 0;
  }
  // The globals outlive the fixture, so they are put back to empty or neutral values here,
  // including the shadow mode that the tests change.
  void TearDown() override {
    r_shadow_maps = ShadowMapResources{};
    r_surface_shadow = SurfaceShaderShadow{};
    r_view.scene = RenderScene{};
    r_shadow_attenuation2dtexture = nullptr;
    r_shadow_shadowmap.shadowmode = SHADOWS_STENCIL;
    r_shadow_pass.rendermode = RM_NONE;
    Console("r_shadows 0; r_shadows_darken 0.5; r_shadows_focus \"0 0 0\"\n");
    GLRecorder_Stop();
  }
  RenderTexture atlas_2d_{}, atlas_rect_{};
  Model model_;
  RenderEntity entity_;
  RenderEntity* scene_[1];
};

// Checks the centre twice with the same view, first with a zero focus and then with an offset, so
// the difference comes from the focus cvar alone.
TEST_F(ModelShadowMap, CentreMovesAlongTheViewOnlyWithoutAFocus) {
  // Looking level with the shadows thrown straight down: forward is the
  // view's, and without a focus the area starts at the eye.
  ModelShadowFrame f;
  R_Shadow_ComputeModelShadowFrame(&f);
  EXPECT_FLOAT_EQ(f.size, 1024);
  EXPECT_FLOAT_EQ(f.radius, 512);
  EXPECT_NEAR(f.forward[0], 1, 1e-6);
  float centre[3];
  R_Shadow_ModelShadowCentre(f, centre);
  // The eye is at 0 and the centre lies one radius ahead of it: 0 + 512 along +x.
  EXPECT_NEAR(centre[0], 512, 1e-3);
  EXPECT_NEAR(centre[1], 0, 1e-3);

  Console("r_shadows_focus \"10 20 30\"\n");
  R_Shadow_ComputeModelShadowFrame(&f);
  R_Shadow_ModelShadowCentre(f, centre);
  // right x 10 + up x 20 - forward x 30, and no move along forward.
  EXPECT_NEAR(centre[0], -30, 1e-3);
  // With these axes, right x 10 is (0, -10, 0), up x 20 is (0, 0, 20) and forward x -30 is (-30,
  // 0, 0), which add up to (-30, -10, 20).
  EXPECT_NEAR(centre[1], -10, 1e-3);
  EXPECT_NEAR(centre[2], 20, 1e-3);
}

// The shade is 1 - r_shadows_darken held at 0 or above: 0.5 gives 0.5, 1.5 would give -0.5 and
// becomes 0, and 0 gives 1. The 2D atlas needs the reciprocal of its size as scale, while a
// rectangle texture is addressed in texels and keeps a scale of 1.
TEST_F(ModelShadowMap, LeavesShadeScaleAndFlagsForTheSurfaceShader) {
  struct Case {
    int mode;
    const char* darken;
    float shade;
    float scalex, scaley;
    unsigned int fbo;
  } cases[] = {{SHADOWS_MAP2D, "0.5", 0.5f, 1 / 1024.0f, 1 / 2048.0f, 7},
               {SHADOWS_MAP2D, "1.5", 0, 1 / 1024.0f, 1 / 2048.0f, 7},
               {SHADOWS_MAPRECT, "0", 1, 1, 1, 8}};
  for (const Case& c : cases) {
    r_shadow_shadowmap.shadowmode = c.mode;
    Console((std::string("r_shadows_darken ") + c.darken + "\n").c_str());
    // Both the shader record and the GL log are emptied for each case, so the checks below cannot
    // pass on what the previous case left behind.
    r_surface_shadow = SurfaceShaderShadow{};
    GLRecorder_Clear();
    R_Shadow_RenderModelShadowMaps();
    const SurfaceShaderShadow& s = r_surface_shadow;
    SCOPED_TRACE(c.darken);
    EXPECT_FLOAT_EQ(s.parameters[0], 1024);
    EXPECT_FLOAT_EQ(s.parameters[1], 1024);
    EXPECT_FLOAT_EQ(s.parameters[2], 1);
    EXPECT_FLOAT_EQ(s.parameters[3], c.shade);
    EXPECT_FLOAT_EQ(s.texturescale[0], c.scalex);
    EXPECT_FLOAT_EQ(s.texturescale[1], c.scaley);
    EXPECT_TRUE(s.use_ortho);
    EXPECT_EQ(s.use_2d, c.mode == SHADOWS_MAP2D);
    EXPECT_EQ(s.use_rect, c.mode == SHADOWS_MAPRECT);
    // Argument 0 of the bind is the target and argument 1 the framebuffer. The first bind must
    // select the atlas of the mode, and the last must return to framebuffer 0.
    EXPECT_EQ(GLRecorder_Named("glBindFramebufferEXT").front().args[1], c.fbo);
    EXPECT_EQ(GLRecorder_Named("glBindFramebufferEXT").back().args[1], 0) << "back to the screen";
    // The map is cleared whole, then drawn inside its border.
    const std::string text = GLRecorder_Text();
    // glClear obeys the scissor box, so the whole area has to be set before the clear and the
    // smaller one after it. The inner box is the width less a border of 4 on both sides: 4 + 1016
    // + 4 = 1024. Both later searches start past the first match to test this order.
    const size_t whole = text.find("glScissor 0 0 1024 1028\n"), clear = text.find("glClear ", whole + 1),
                 inside = text.find("glScissor 4 4 1016 1016\n", whole + 1);
    EXPECT_NE(whole, std::string::npos) << text;
    EXPECT_LT(whole, clear);
    EXPECT_LT(clear, inside);
  }
  // The counter is not reset between cases, so three cases with one entity each make 3.
  EXPECT_EQ(shadowmap_draws, 3);
  // The cube mode has no model shadows.
  r_shadow_shadowmap.shadowmode = SHADOWS_MAPCUBE;
  // With the log emptied first, an empty log afterwards proves that the pass returned before
  // touching GL at all; the draw count also stays at 3.
  GLRecorder_Clear();
  R_Shadow_RenderModelShadowMaps();
  EXPECT_TRUE(GLRecorder_Calls().empty());
  EXPECT_EQ(shadowmap_draws, 3);
}

}  // namespace
