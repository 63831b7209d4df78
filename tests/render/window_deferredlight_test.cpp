// The deferred light volume's shader set-up under Xvfb on render path 2:
// the variant it selects for the light and its shadow maps, and the values
// of its uniforms read back from the program.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "host/host_test_support.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_shader_surface.h"
#include "render/r_shadowmap.h"
#include "render/render.h"
#include "window_support.h"

namespace {

std::vector<float> Uniform(int location, int count) {
  std::vector<float> back(16, -1);
  if (location < 0 || !r_shader_current) return {};
  reinterpret_cast<void (*)(unsigned, int, float*)> (*GL_EntryVariable("glGetUniformfvARB"))(r_shader_current->program,
                                                                                             location, back.data());
  back.resize(static_cast<size_t>(count));
  return back;
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " [" << i << "]";
}

TEST(WindowDeferredLight, VariantAndUniformsFollowTheLightAndItsShadowMaps) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_deferredlight", {"-window", "-width", "320", "-height", "240"});
  Window_Console("vid_gl13 1; vid_gl20 1; vid_restart; r_shadow_glossexact 0; r_shadow_deferred_8bitrange 2\n");
  ASSERT_EQ(R_RenderPath, RENDERPATH_SHADER);

  RenderLight light{};
  Matrix4_CreateTranslate(&light.matrix, 10, 20, 30);
  Matrix4_ConcatScale(&light.matrix, 200);
  Matrix4_Invert_Simple(&light.inverse_matrix, &light.matrix);
  light.origin[0] = 10, light.origin[1] = 20, light.origin[2] = 30;
  light.radius = 200;
  light.currentcolor[0] = 1, light.currentcolor[1] = 0.5f, light.currentcolor[2] = 0.25f;
  light.ambientscale = 0.5f, light.diffusescale = 1, light.specularscale = 2;
  r_surface_shadow = {};
  r_surface_shadow.use_2d = true;
  const float params[4] = {30, -0.01f, 64, 1.01f};
  for (int i = 0; i < 4; i++) r_surface_shadow.parameters[i] = params[i];
  r_surface_shadow.texturescale[0] = 1.0f / 256, r_surface_shadow.texturescale[1] = 1.0f / 384;
  // An eye space that only moves: the light sits at (10, 20, 30) - (1, 2, 3).
  Matrix4_CreateTranslate(&gl_viewmatrix, -1, -2, -3);

  R_UseShaderDeferredLight(&light);
  ASSERT_NE(r_shader_current, nullptr);
  ASSERT_NE(r_shader_current->program, 0u);
  EXPECT_EQ(r_shader_current->mode, SHADERMODE_DEFERREDLIGHTSOURCE);
  EXPECT_EQ(r_shader_current->permutation,
            uint32_t{SHADERPERMUTATION_DIFFUSE | SHADERPERMUTATION_SPECULAR | SHADERPERMUTATION_SHADOWMAP2D});
  const ShaderPermutation& p = *r_shader_current;
  ExpectNear(Uniform(p.loc_LightPosition, 3), {9, 18, 27}, "LightPosition");
  // Colours over the 8-bit range 2.
  ExpectNear(Uniform(p.loc_DeferredColor_Ambient, 3), {0.25f, 0.125f, 0.0625f}, "DeferredColor_Ambient");
  ExpectNear(Uniform(p.loc_DeferredColor_Diffuse, 3), {0.5f, 0.25f, 0.125f}, "DeferredColor_Diffuse");
  ExpectNear(Uniform(p.loc_DeferredColor_Specular, 3), {1, 0.5f, 0.25f}, "DeferredColor_Specular");
  ExpectNear(Uniform(p.loc_ShadowMap_Parameters, 4), {params[0], params[1], params[2], params[3]},
             "ShadowMap_Parameters");
  ExpectNear(Uniform(p.loc_ShadowMap_TextureScale, 2), {1.0f / 256, 1.0f / 384}, "ShadowMap_TextureScale");
  ExpectNear(Uniform(p.loc_SpecularPower, 1), {32}, "SpecularPower");
  // View to light: the light-space point of the eye-space light origin is 0,
  // read in GL's column order (translation last).
  const std::vector<float> m = Uniform(p.loc_ViewToLight, 16);
  ASSERT_EQ(m.size(), 16u);
  EXPECT_NEAR(m[0], 1.0f / 200, 1e-7);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(m[12 + k] + m[k * 5] * (9 + 9 * k), 0, 1e-5) << k;
  EXPECT_NEAR(m[3], 0, 1e-7) << "the bottom row stays 0 0 0 1";

  // Without shadow maps and with no specular the variant is diffuse only.
  r_surface_shadow.use_2d = false;
  light.specularscale = 0;
  R_UseShaderDeferredLight(&light);
  ASSERT_NE(r_shader_current, nullptr);
  EXPECT_EQ(r_shader_current->permutation, uint32_t{SHADERPERMUTATION_DIFFUSE});
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

}  // namespace
