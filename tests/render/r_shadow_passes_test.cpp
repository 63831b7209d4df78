// Light passes against the recording GL: the stencil and lighting modes each
// render path and driver gets, the stencil shadow states (separate, two-sided,
// plain two-pass), entering the shadow mode once, the lighting set-up with
// and without transparency, and the per-vertex light colours with their
// overbright passes.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "core/matrix.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shadow.h"
#include "render/r_shadow_volume.h"
#include "render/r_surface.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/gl_recorder.h"

namespace {

// Stands in for the attenuation textures: never dereferenced by the set-up.
alignas(16) unsigned char fake_texture[2][64];
// Gives two distinct non-null pointers, 0 for the 2D texture and 1 for the 3D one, so code that
// only tests for presence sees a texture.
RenderTexture* Fake(int i) { return reinterpret_cast<RenderTexture*>(fake_texture[i]); }

// One imagined driver. The path goes to the recorder's backend, units becomes r_textureunits, and
// texture3d sets both the capability and whether a 3D attenuation texture exists.
struct Driver {
  int path;
  int units;
  bool texture3d;
  bool separate, twoside;
};

// Builds the whole state a light pass starts from and finishes by running the set-up. The GL calls
// of that set-up stay in the recorder, so a test that wants only later calls must clear it first.
void StartPass(const Driver& d) {
  GLRecorder_StartBackend(d.path);
  for (Cvar* v : {&r_textureunits, &gl_ext_separatestencil, &gl_ext_stenciltwoside, &r_shadow_texture3d,
                  &r_shadow_lightattenuationlinearscale, &r_shadow_lightattenuationdividebias, &r_shadow_usenormalmap})
    if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
  // Written after the backend start so that the row's values are the ones in force when the modes
  // are chosen.
  gl_caps.separate_stencil = d.separate;
  gl_caps.stencil_two_side = d.twoside;
  gl_caps.texture_3d = d.texture3d;
  Cvar_SetQuick(&r_textureunits, std::to_string(d.units).c_str());
  // With the three switches on, the driver capabilities alone decide. A test that wants a switch
  // off changes it afterwards and runs the set-up again.
  for (Cvar* v : {&gl_ext_separatestencil, &gl_ext_stenciltwoside, &r_shadow_texture3d}) Cvar_SetQuick(v, "1");
  Cvar_SetQuick(&r_shadow_lightattenuationlinearscale, "2");
  Cvar_SetQuick(&r_shadow_lightattenuationdividebias, "1");
  // The globals get the same 2 and 1 as the variables above; both numbers return in the expected
  // attenuation of the vertex lighting test.
  r_shadow_attenlinearscale = 2;
  r_shadow_attendividebias = 1;
  r_shadow_attenuation2dtexture = Fake(0);
  r_shadow_attenuation3dtexture = d.texture3d ? Fake(1) : nullptr;
  r_view.view.x = 10;
  r_view.view.y = 20;
  r_view.view.width = 300;
  r_view.view.height = 200;
  // The same rectangle in GL's convention, y up from the bottom of a
  // 480-pixel window: the scissor takes these.
  r_view.view.viewport.x = 10;
  // The view starts 20 pixels from the top and is 200 high, so its bottom edge is 480 - 20 - 200 =
  // 260 from the window bottom.
  r_view.view.viewport.y = 260;
  r_view.view.viewport.width = 300;
  r_view.view.viewport.height = 200;
  r_view.view.cullface_front = GL_FRONT;
  r_view.view.cullface_back = GL_BACK;
  // Must come last, since it picks the stencil and lighting modes from what was set above.
  R_Shadow_SetupLightPass();
}

// There is no SetUp here because each test names its own driver through StartPass; only the
// clean-up is common.
class LightPass : public ::testing::Test {
 protected:
  void TearDown() override {
    // The fake pointers must not outlive the test: they point at raw bytes, and other code could
    // dereference them as textures.
    r_shadow_attenuation2dtexture = r_shadow_attenuation3dtexture = nullptr;
    r_shadow_pass.rendermode = RM_NONE;
    Cvar_SetQuick(&r_textureunits, "4");
    GLRecorder_Stop();
  }
};

// True when at least one recorded call of that name has exactly these arguments, in number and
// value. It says nothing about order or repetition, so tests that care about order read the
// recorder's text or list instead.
bool Called(const std::string& name, std::vector<double> args) {
  for (const GLCall& c : GLRecorder_Named(name))
    if (c.args == args) return true;
  return false;
}

// Both GL entry points are counted, so the result does not depend on which of them the mesh code
// uses for a batch.
int Draws() {
  return static_cast<int>(GLRecorder_Named("glDrawElements").size() + GLRecorder_Named("glDrawRangeElements").size());
}

// The rows walk down the fallbacks. Separate stencil wins when both stencil features exist, then
// two-sided, then the plain modes. On the older paths lighting needs units: four with a 3D texture
// give ATTEN3D, four without it ATTEN2D1D, two ATTEN2D, and a single unit plain vertex lighting
// even though a 3D texture is there.
TEST_F(LightPass, ModesChosenForPathAndDriver) {
  struct Row {
    Driver driver;
    int zpass, zfail, lighting;
  } rows[] = {
      {{2, 4, true, true, true}, RM_VOLUME_ZPASS_SEPARATE, RM_VOLUME_ZFAIL_SEPARATE, RM_LIGHT_SHADER},
      {{1, 4, true, false, true}, RM_VOLUME_ZPASS_TWOSIDED, RM_VOLUME_ZFAIL_TWOSIDED, RM_LIGHT_VERTEX_ATTEN3D},
      {{1, 4, false, false, false}, RM_VOLUME_ZPASS, RM_VOLUME_ZFAIL, RM_LIGHT_VERTEX_ATTEN2D1D},
      {{0, 2, false, false, false}, RM_VOLUME_ZPASS, RM_VOLUME_ZFAIL, RM_LIGHT_VERTEX_ATTEN2D},
      {{0, 1, true, false, false}, RM_VOLUME_ZPASS, RM_VOLUME_ZFAIL, RM_LIGHT_VERTEX},
  };
  for (const Row& row : rows) {
    StartPass(row.driver);
    SCOPED_TRACE("path " + std::to_string(row.driver.path) + " units " + std::to_string(row.driver.units));
    EXPECT_EQ(r_shadow_pass.rendermode, RM_NONE);
    EXPECT_EQ(r_shadow_pass.zpass_mode, row.zpass);
    EXPECT_EQ(r_shadow_pass.zfail_mode, row.zfail);
    EXPECT_EQ(r_shadow_pass.lighting_mode, row.lighting);
    // The y of 260 shows that the scissor comes from the viewport rectangle and not from the
    // view's top-down y of 20.
    EXPECT_TRUE(Called("glScissor", {10, 260, 300, 200})) << GLRecorder_Text();
    EXPECT_TRUE(Called("glDepthMask", {0}));
    GLRecorder_Stop();
  }
  // The separate-stencil switch off falls through to two-sided stencil.
  StartPass({2, 4, true, true, true});
  Cvar_SetQuick(&gl_ext_separatestencil, "0");
  // The modes are chosen during set-up, so changing the switch has no effect on zfail_mode until
  // this second call.
  R_Shadow_SetupLightPass();
  EXPECT_EQ(r_shadow_pass.zfail_mode, RM_VOLUME_ZFAIL_TWOSIDED);
}

TEST_F(LightPass, SeparateStencilSetsBothFacesInOneMode) {
  StartPass({2, 4, true, true, false});
  GLRecorder_Clear();
  R_Shadow_BeginStencilShadowMode();
  EXPECT_EQ(r_shadow_pass.rendermode, RM_VOLUME_ZFAIL_SEPARATE);
  // The arguments are the face, then the operations for stencil fail, depth fail and depth pass.
  // Counting on depth fail is what makes this a zfail mode: front faces add, back faces subtract.
  EXPECT_TRUE(Called("glStencilOpSeparate", {GL_FRONT, GL_KEEP, GL_INCR, GL_KEEP}));
  EXPECT_TRUE(Called("glStencilOpSeparate", {GL_BACK, GL_KEEP, GL_DECR, GL_KEEP}));
  EXPECT_TRUE(Called("glDepthFunc", {GL_LESS}));
  EXPECT_TRUE(Called("glColorMask", {0, 0, 0, 0}));
  EXPECT_TRUE(Called("glEnable", {GL_STENCIL_TEST}));
  // Already current: a second shadow call changes nothing.
  GLRecorder_Clear();
  R_Shadow_BeginStencilShadowMode();
  EXPECT_TRUE(GLRecorder_Calls().empty()) << GLRecorder_Text();
  // Zeroed vertices are enough, because the recorder logs the draw and nothing is rasterized.
  static const float vertices[9] = {};
  static const int elements[3] = {0, 1, 2};
  R_Mesh_SetVertexArray(vertices, 0, 0);
  R_Shadow_DrawVolumeElements(3, 1, elements, nullptr, 0, 0, 0);
  // One draw covers both faces, as each face already has its own stencil operation.
  EXPECT_EQ(Draws(), 1);
  // After the lighting set-up the next shadow call enters the mode again.
  R_Shadow_BeginLightingMode(true, false, false);
  GLRecorder_Clear();
  R_Shadow_BeginStencilShadowMode();
  EXPECT_TRUE(Called("glStencilOpSeparate", {GL_FRONT, GL_KEEP, GL_INCR, GL_KEEP}));
}

// Here the order of calls matters: glActiveStencilFaceEXT selects the face that following
// glStencilOp calls change. The test therefore looks in the recorded text for each operation from
// the position of its face selection onward. The numbers 1028 and 1029 are GL_FRONT and GL_BACK.
TEST_F(LightPass, TwoSidedStencilAndItsReset) {
  StartPass({1, 4, false, false, true});
  GLRecorder_Clear();
  R_Shadow_BeginStencilShadowMode();
  EXPECT_EQ(r_shadow_pass.rendermode, RM_VOLUME_ZFAIL_TWOSIDED);
  std::string text = GLRecorder_Text();
  auto at = [&](const std::string& s) { return text.find(s); };
  ASSERT_NE(at("glEnable 35088"), std::string::npos) << text;  // GL_STENCIL_TEST_TWO_SIDE_EXT
  size_t front = at("glActiveStencilFaceEXT 1028"), back = at("glActiveStencilFaceEXT 1029");
  ASSERT_NE(front, std::string::npos);
  ASSERT_NE(back, std::string::npos);
  EXPECT_NE(text.find("glStencilOp 7680 7682 7680", front), std::string::npos);  // keep, incr, keep
  EXPECT_NE(text.find("glStencilOp 7680 7683 7680", back), std::string::npos);   // keep, decr, keep
  GLRecorder_Clear();
  // GL state persists between draws, so the two-sided test has to be switched off explicitly or it
  // would affect later stencil work.
  R_Shadow_ResetRenderState();
  EXPECT_TRUE(Called("glDisable", {GL_STENCIL_TEST_TWO_SIDE_EXT}));
}

TEST_F(LightPass, PlainStencilDrawsEachVolumeTwice) {
  StartPass({0, 4, false, false, false});
  R_Shadow_BeginStencilShadowMode();
  EXPECT_EQ(r_shadow_pass.rendermode, RM_VOLUME_ZFAIL);
  static const float vertices[9] = {};
  static const int elements[3] = {0, 1, 2};
  R_Mesh_SetVertexArray(vertices, 0, 0);
  // Cleared after entering the mode, so that only the operations and draws of the volume itself
  // are counted.
  GLRecorder_Clear();
  R_Shadow_DrawVolumeElements(3, 1, elements, nullptr, 0, 0, 0);
  EXPECT_EQ(Draws(), 2);
  std::vector<GLCall> ops = GLRecorder_Named("glStencilOp");
  ASSERT_EQ(ops.size(), 2u);
  // Without per-face operations the volume is drawn once for each: the first pass decrements on
  // depth fail, the second increments.
  EXPECT_EQ(ops[0].args, (std::vector<double>{GL_KEEP, GL_DECR, GL_KEEP}));
  EXPECT_EQ(ops[1].args, (std::vector<double>{GL_KEEP, GL_INCR, GL_KEEP}));
}

TEST_F(LightPass, LightingModeOpaqueAndTransparent) {
  StartPass({2, 4, false, false, false});
  // These values differ from the view's 10, 260, 300, 200, so it shows whether the light's scissor
  // was kept or replaced.
  r_shadow_lightscissor[0] = 50;
  r_shadow_lightscissor[1] = 60;
  r_shadow_lightscissor[2] = 7;
  r_shadow_lightscissor[3] = 8;
  GLRecorder_Clear();
  R_Shadow_BeginLightingMode(true, false, false);
  EXPECT_EQ(r_shadow_pass.rendermode, RM_LIGHT_SHADER);
  EXPECT_TRUE(Called("glDepthFunc", {GL_EQUAL}));
  // A pixel is lit only where the stencil still equals 128 under the full mask, that is, where the
  // shadow volumes' increments and decrements cancel out.
  EXPECT_TRUE(Called("glStencilFunc", {GL_EQUAL, 128, 255}));
  // Light is added to what is on screen, scaled by source alpha; the colour mask below leaves the
  // destination alpha untouched.
  EXPECT_TRUE(Called("glBlendFunc", {GL_SRC_ALPHA, GL_ONE}));
  EXPECT_TRUE(Called("glColorMask", {1, 1, 1, 0}));
  EXPECT_EQ(r_shadow_lightscissor[2], 7);

  // The negative checks that follow depend on this clear, since the opaque calls above would
  // otherwise still be found.
  GLRecorder_Clear();
  R_Shadow_BeginLightingMode(false, true, false);
  EXPECT_FALSE(Called("glDepthFunc", {GL_EQUAL}));
  EXPECT_FALSE(Called("glStencilFunc", {GL_EQUAL, 128, 255}));
  // The transparent set-up widens the scissor from the light's rectangle to the whole view, 10 and
  // 200 being the viewport's x and height.
  EXPECT_EQ(r_shadow_lightscissor[0], 10);
  EXPECT_EQ(r_shadow_lightscissor[3], 200);

  R_Shadow_FinishLightPass();
  EXPECT_EQ(r_shadow_pass.rendermode, RM_NONE);
  EXPECT_EQ(rsurface.light, nullptr);
}

// Per-vertex colours of the fixed-function path.
class VertexLighting : public LightPass {
 protected:
  void SetUp() override {
    StartPass({0, 1, false, false, false});
    // A table of ones takes the table's factor out of the result, leaving an expected value that
    // can be worked out by hand.
    for (float& t : r_shadow_attentable) t = 1;
    // With the identity matrix the positions are already in light space: the light sits at the
    // origin and its radius is 1.
    rsurface.light_matrix = Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    saved_colors_ = rsurface.pass_colors;
    rsurface.pass_colors = colors_;
    rsurface.positions.array = positions_;
    rsurface.normals.array = normals_;
    r_view.fog.enabled = false;
  }
  // The arrays belong to this fixture object, which is destroyed after the test, so the surface
  // state must let go of them before the base class finishes the clean-up.
  void TearDown() override {
    rsurface.pass_colors = saved_colors_;
    rsurface.positions.array = nullptr;
    rsurface.normals.array = nullptr;
    LightPass::TearDown();
  }
  // Four floats for each of three vertices, so colors_[4] is the red of the second vertex.
  float colors_[4 * 3] = {};
  // The vertices lie about half a radius out on the x axis, and their normals point back along -x
  // towards the light.
  float positions_[9] = {0.5f, 0, 0, 0.5f, 0.01f, 0, 0.5f, 0, 0.01f};
  float normals_[9] = {-1, 0, 0, -1, 0, 0, -1, 0, 0};
  float* saved_colors_ = nullptr;
};

TEST_F(VertexLighting, PointAttenuationAtHalfRadius) {
  r_shadow_pass.rendermode = RM_LIGHT_VERTEX;
  const int elements[3] = {0, 1, 2};
  const float diffuse[3] = {0, 0, 0}, ambient[3] = {1, 1, 1};
  // Only the first vertex is lit and no triangle is drawn. With diffuse at 0 the normal has no
  // influence, and the result is 0.5 x 2 / 1.25 = 0.8.
  R_Shadow_ComputeVertexLighting(0, 1, 0, elements, diffuse, ambient);
  // (1 - r) x 2 / (r^2 + 1) at r = 0.5.
  for (int c = 0; c < 3; c++) EXPECT_NEAR(colors_[c], 0.8f, 1e-5);
  EXPECT_EQ(colors_[3], 1);
}

TEST_F(VertexLighting, OverbrightColourTakesThreePasses) {
  r_shadow_pass.rendermode = RM_LIGHT_VERTEX_ATTEN2D1D;  // textures attenuate: colour = lit
  const int elements[3] = {0, 1, 2};
  const float diffuse[3] = {0, 0, 0}, ambient[3] = {2.5f, 0.5f, 0};
  GLRecorder_Clear();
  // Each pass can show at most 1 per channel and the rest is carried on: red goes 2.5, 1.5, 0.5,
  // 0, which takes three draws. Green at 0.5 is used up in the first.
  R_Shadow_ComputeVertexLighting(0, 3, 1, elements, diffuse, ambient);
  EXPECT_EQ(Draws(), 3);
  // What is left after the third pass: nothing above 1, so it stopped.
  EXPECT_NEAR(colors_[0], 0, 1e-6);
}

TEST_F(VertexLighting, DiffuseFollowsTheNormal) {
  r_shadow_pass.rendermode = RM_LIGHT_VERTEX_ATTEN3D;
  const int elements[3] = {0, 1, 2};
  const float diffuse[3] = {1, 1, 1}, ambient[3] = {0, 0, 0};
  normals_[0] = 1;  // first vertex faces away from the light
  R_Shadow_ComputeVertexLighting(0, 3, 0, elements, diffuse, ambient);
  EXPECT_EQ(colors_[0], 0);
  // The second vertex is at (0.5, 0.01, 0), so the cosine between its normal and the direction to
  // the light is 0.5 divided by the distance, about 0.9998.
  EXPECT_NEAR(colors_[4], 0.5f / std::sqrt(0.25f + 0.0001f), 1e-4);
}

}  // namespace

// One lit batch in the debug view: negative lights subtract where the
// driver can, modes without a lighting path and too-dim lights draw nothing.
TEST_F(LightPass, LitBatchBlendAndRefusals) {
  struct Row {
    float color;
    bool subtract;
    int mode;
    int draws;
    bool reverse;
  } rows[] = {
      {1, true, RM_SHOW_LIGHTING, 1, false},
      {-1, true, RM_SHOW_LIGHTING, 1, true},
      {-1, false, RM_SHOW_LIGHTING, 1, false},
      {1, true, RM_VOLUME_ZFAIL, 0, false},
      {0.0001f, true, RM_SHOW_LIGHTING, 0, false},
  };
  static ModelTexture texture{};
  static const float vertices[9] = {};
  static const int elements[3] = {0, 1, 2};
  for (const Row& row : rows) {
    StartPass({1, 4, false, false, false});
    // Set after StartPass, which does not touch this capability, so each row decides it afresh.
    gl_caps.blend_subtract = row.subtract;
    RenderLight light{};
    for (float& c : light.currentcolor) c = row.color;
    light.diffusescale = 1;
    R_Shadow_SetCurrentLight(&light);
    texture.specularscale = 1;
    rsurface.texture = &texture;
    // The mode is forced here rather than entered through a set-up call, so that a row can try one
    // with no lighting path.
    r_shadow_pass.rendermode = row.mode;
    R_Mesh_SetVertexArray(vertices, 0, 0);
    GLRecorder_Clear();
    R_Shadow_RenderLighting(0, 3, 0, 1, elements, nullptr, 0, 0);
    SCOPED_TRACE("colour " + std::to_string(row.color) + " mode " + std::to_string(row.mode));
    EXPECT_EQ(Draws(), row.draws);
    // The blend equation is changed and restored around the draw, so both calls appear for a
    // subtracted light and neither for the others. A negative light without driver support is
    // still drawn, but with the normal equation.
    EXPECT_EQ(Called("glBlendEquationEXT", {GL_FUNC_REVERSE_SUBTRACT}), row.reverse);
    EXPECT_EQ(Called("glBlendEquationEXT", {GL_FUNC_ADD}), row.reverse);
    // The light is local to this iteration, so the module's pointer to it is cleared before it
    // goes out of scope.
    R_Shadow_SetCurrentLight(nullptr);
    rsurface.texture = nullptr;
    GLRecorder_Stop();
  }
}
