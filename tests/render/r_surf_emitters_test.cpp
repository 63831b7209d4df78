// Texture-switching emitters and user surfaces against the recording GL:
// lightmap runs per batch mode, the units each path and variant binds, the
// water plane a surface takes (nearest of its camera entity, black without
// one), and user surfaces drawn through the texture layers with their own
// matrix and depth flags.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "core/cvar.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_effects.h"
#include "render/r_shader.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

constexpr int kSurfaces = 8;

RenderTexture MakeTexture(unsigned int texnum) {
  RenderTexture t{};
  t.texnum = texnum;
  t.gltexturetypeenum = GL_TEXTURE_2D;
  return t;
}

Matrix4 Identity() {
  Matrix4 m;
  Matrix4_CreateIdentity(&m);
  return m;
}

class SurfEmitters : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    for (Cvar* v : {&r_batchmode, &r_showsurfaces}) Cvar_SetQuick(v, v->defstring);
    r_view = RenderView{};
    r_view.view.colorscale = 1;
    r_view.lightmap_intensity = 1;
    r_water_state = WaterViewState{};
    // Quad i lies at height z = i, on x from 0 to 8.
    for (int s = 0; s < kSurfaces; s++) {
      for (int v = 0; v < 4; v++) {
        const float p[3] = {v == 1 || v == 2 ? 8.0f : 0.0f, v >= 2 ? 8.0f : 0.0f, static_cast<float>(s)};
        positions_.insert(positions_.end(), p, p + 3);
        texcoords_.push_back(0), texcoords_.push_back(0);
      }
      for (int e : {0, 1, 2, 0, 2, 3}) elements_.push_back(4 * s + e);
      surfaces_[s] = ModelSurface{};
      surfaces_[s].first_vertex = 4 * s, surfaces_[s].vertex_count = 4;
      surfaces_[s].first_triangle = 2 * s, surfaces_[s].triangle_count = 2;
      surfaces_[s].lightmap_texture = &lightmap_a_;
      list_[s] = &surfaces_[s];
    }
    memset(&variant_, 0xFF, sizeof(variant_));  // every location -1: no samplers
    variant_.hashnext = nullptr;
  }
  void TearDown() override {
    r_shader_current = nullptr;
    rsurface = SurfaceState{};
    GLRecorder_Stop();
  }
  void Use(int path) {
    GLRecorder_StartBackend(path);
    r_texture_black = &black_;
    r_texture_white = &white_;
    const Matrix4 identity = Identity();
    RSurf_UseCustomEntity(&identity, &identity, 0, 0, 1, 1, 1, 1, 4 * kSurfaces, positions_.data(), texcoords_.data(),
                          nullptr, nullptr, nullptr, nullptr, 2 * kSurfaces, elements_.data(), nullptr, false, false);
    rsurface.texture = &texture_;
    Clear();
  }
  // (first vertex, last vertex, index count) of each draw.
  static std::vector<std::vector<double>> Draws() {
    std::vector<std::vector<double>> draws;
    for (const GLCall& c : GLRecorder_Named("glDrawRangeElements")) draws.push_back({c.args[1], c.args[2], c.args[3]});
    return draws;
  }
  // The GL texture names bound on a unit since the last Clear, in order.
  void Clear() {
    GLRecorder_Clear();
    unit_at_clear_ = gl_state.unit;
  }
  std::vector<double> BoundOn(unsigned int unit) const {
    std::vector<double> names;
    unsigned int current = unit_at_clear_;
    for (const GLCall& c : GLRecorder_Calls()) {
      if (c.name == "glActiveTextureARB") current = static_cast<unsigned int>(c.args[0]) - GL_TEXTURE0;
      if (c.name == "glBindTexture" && current == unit) names.push_back(c.args[1]);
    }
    return names;
  }
  std::vector<float> positions_, texcoords_;
  std::vector<int32_t> elements_;
  ModelSurface surfaces_[kSurfaces];
  ModelSurface* list_[kSurfaces];
  unsigned int unit_at_clear_ = 0;
  ModelTexture texture_{};
  ShaderPermutation variant_;
  RenderTexture white_ = MakeTexture(11), black_ = MakeTexture(12), lightmap_a_ = MakeTexture(71),
                lightmap_b_ = MakeTexture(72), deluxe_ = MakeTexture(73), refraction_ = MakeTexture(81),
                reflection_ = MakeTexture(82), camera_ = MakeTexture(83), far_refraction_ = MakeTexture(91);
};

TEST_F(SurfEmitters, LightmapRunsMergeByBatchModeAndBreakAtALightmapChange) {
  struct Case {
    const char* mode;
    std::vector<std::vector<double>> draws;
  } cases[] = {
      {"0", {{20, 23, 6}, {24, 27, 6}, {28, 31, 6}}},
      {"1", {{20, 23, 6}, {24, 31, 12}}},  // 5 alone, 6 and 7 merged
      {"2", {{20, 23, 6}, {24, 31, 12}}},
  };
  surfaces_[6].lightmap_texture = surfaces_[7].lightmap_texture = &lightmap_b_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Cvar_SetQuick(&r_batchmode, c.mode);
    Use(1);
    RSurf_EmitLightmapBatch(3, list_ + 5);
    EXPECT_EQ(Draws(), c.draws);
    EXPECT_EQ(BoundOn(0), (std::vector<double>{71, 72}));
    GLRecorder_Stop();
  }
}

TEST_F(SurfEmitters, PathTwoBindsLightmapAndDeluxemapOnlyWhereTheVariantSamplesThem) {
  Use(2);
  surfaces_[0].deluxemap_texture = &deluxe_;
  r_shader_current = &variant_;
  RSurf_EmitLightmapBatch(1, list_);
  EXPECT_TRUE(BoundOn(9).empty());
  EXPECT_TRUE(BoundOn(10).empty());
  variant_.loc_Texture_Lightmap = 3;
  variant_.loc_Texture_Deluxemap = 4;
  Clear();
  RSurf_EmitLightmapBatch(1, list_);
  EXPECT_EQ(BoundOn(9), (std::vector<double>{71}));
  EXPECT_EQ(BoundOn(10), (std::vector<double>{73}));
  EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(SurfEmitters, EachSurfaceTakesTheNearestPlaneOfItsCameraEntityOrBlack) {
  Use(2);
  r_shader_current = &variant_;
  variant_.loc_Texture_Refraction = 1;
  variant_.loc_Texture_Reflection = 2;
  // Horizontal planes at z = 0 and z = 6 (the second given as a general plane); one of another camera.
  WaterPlaneTextures planes[3] = {};
  planes[0].plane = {{0, 0, 1}, 0, 2, 0};
  planes[0].refraction = &refraction_, planes[0].reflection = &reflection_;
  planes[1].plane = {{0, 0, 1}, 6, 3, 0};
  planes[1].refraction = &far_refraction_, planes[1].reflection = &reflection_;
  planes[2].plane = {{0, 0, 1}, 1, 2, 0};
  planes[2].camera_entity = 40000;
  planes[2].refraction = &camera_;
  EXPECT_EQ(RSurf_ChooseWaterPlane(&surfaces_[1], planes), &planes[0]);
  EXPECT_EQ(RSurf_ChooseWaterPlane(&surfaces_[5], planes), &planes[1]);
  EXPECT_EQ(RSurf_ChooseWaterPlane(&surfaces_[3], planes), &planes[0]);  // a tie keeps the first
  texture_.camera_entity = 40000;
  EXPECT_EQ(RSurf_ChooseWaterPlane(&surfaces_[5], planes), &planes[2]);
  texture_.camera_entity = 0;

  ModelSurface* two[2] = {&surfaces_[1], &surfaces_[5]};
  RSurf_EmitWaterPlaneBatchWith(2, two, planes);
  EXPECT_EQ(BoundOn(3), (std::vector<double>{81, 91}));
  EXPECT_EQ(BoundOn(7), (std::vector<double>{82}));
  EXPECT_EQ(Draws().size(), 2u);

  // No plane of the texture state's camera entity: black on both units.
  Clear();
  texture_.camera_entity = 33000;
  RSurf_EmitWaterPlaneBatchWith(1, list_, planes);
  EXPECT_EQ(BoundOn(3), (std::vector<double>{12}));
  EXPECT_EQ(BoundOn(7), (std::vector<double>{12}));
  // A camera variant without a refraction sampler takes the camera texture on unit 0.
  Clear();
  texture_.camera_entity = 40000;
  variant_.loc_Texture_Refraction = -1;
  variant_.loc_Texture_First = 5;
  planes[2].camera = &camera_;
  RSurf_EmitWaterPlaneBatchWith(1, list_, planes);
  EXPECT_EQ(BoundOn(0).back(), 83);
}

TEST_F(SurfEmitters, UserSurfacesDrawWithTheirOwnMatrixAndDepthFlags) {
  Use(0);
  SkinFrame frame{};
  RenderTexture base = MakeTexture(55);
  frame.base = &base;
  Matrix4 first = Identity(), second = Identity();
  first.m[0][3] = 0.25f, second.m[1][3] = 0.5f;
  R_DrawUserSurface(&frame, &first, MF_FULLBRIGHT, 0, 4, 0, 2, true, false);
  EXPECT_EQ(Draws(), (std::vector<std::vector<double>>{{0, 3, 6}}));
  EXPECT_EQ(memcmp(&gl_state.units[0].matrix, &first, sizeof(Matrix4)), 0);
  EXPECT_TRUE(gl_state.depthtest);
  EXPECT_TRUE(gl_state.depthmask);
  EXPECT_EQ(BoundOn(0), (std::vector<double>{55}));
  // Same frame, another matrix: resolved again.
  R_DrawUserSurface(&frame, &second, MF_FULLBRIGHT | MF_NODEPTHTEST, 4, 4, 2, 2, false, false);
  EXPECT_EQ(memcmp(&gl_state.units[0].matrix, &second, sizeof(Matrix4)), 0);
  EXPECT_FALSE(gl_state.depthtest);
  EXPECT_FALSE(gl_state.depthmask);
  EXPECT_EQ(Draws().size(), 2u);

  // An existing texture record draws as it is resolved, its fields untouched.
  ModelTexture record{};
  record.basematerialflags = MF_WALL | MF_FULLBRIGHT | MF_ADD;
  record.currentskinframe = &frame;
  record.currentframe = &record;
  record.update_frame = -1;
  Clear();
  R_DrawUserSurfaceTexture(&record, 8, 4, 4, 2, false, false);
  EXPECT_EQ(Draws(), (std::vector<std::vector<double>>{{8, 11, 6}}));
  EXPECT_EQ(record.basematerialflags, static_cast<uint32_t>(MF_WALL | MF_FULLBRIGHT | MF_ADD));
  EXPECT_EQ(gl_state.blendfunc2, GL_ONE);  // its additive layer
}

}  // namespace
