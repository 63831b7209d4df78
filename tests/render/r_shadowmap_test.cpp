// Cube shadow maps without a window (GL calls recorded): the side masks of
// boxes, the view and triangles with their strict comparisons, the per-side
// triangle ranges of a compiled light (also when they spill into a second
// mesh block), one depth clear per light over the atlas cells of the mask,
// the cull-face swap of the mirrored atlas sides, the cube faces, and the
// message of an incomplete framebuffer.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "core/mem.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_shader_surface.h"
#include "render/r_shadow_volume.h"
#include "render/r_shadowmap.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

Matrix4 Identity() {
  Matrix4 m;
  Matrix4_CreateIdentity(&m);
  return m;
}

// A light at the origin with that radius.
RenderLight MakeLight(float radius, const float origin[3]) {
  RenderLight light{};
  Matrix4_CreateTranslate(&light.matrix, origin[0], origin[1], origin[2]);
  Matrix4_ConcatScale(&light.matrix, radius);
  Matrix4_Invert_Simple(&light.inverse_matrix, &light.matrix);
  light.radius = radius;
  for (int k = 0; k < 3; k++) {
    light.origin[k] = origin[k];
    light.cullmins[k] = origin[k] - radius;
    light.cullmaxs[k] = origin[k] + radius;
  }
  return light;
}

class ShadowMapSides : public ::testing::Test {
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
    r_shadow_compilingrtlight = nullptr;
    rsurface.light = nullptr;
    Cvar_SetQuick(&r_shadow_frontsidecasting, "1");
  }
  ShadowMapSettings saved_;
};

TEST_F(ShadowMapSides, BoxMasksKeepOnlyTheSidesTheBoxReaches) {
  const Matrix4 w = Identity(), r = Identity();
  struct Case {
    const char* what;
    float mins[3], maxs[3], bias;
    int mask;
  } cases[] = {
      {"small box on +X", {0.5f, -0.05f, -0.05f}, {0.6f, 0.05f, 0.05f}, 0, 0x01},
      {"small box on -Z", {-0.05f, -0.05f, -0.6f}, {0.05f, 0.05f, -0.5f}, 0, 0x20},
      {"box holding the light", {-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}, 0, 63},
      // On the X = Y diagonal the diff is exactly 0: strict tests keep +X and +Y.
      {"point on the diagonal", {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, 0, 0x05},
      // A bias widens what counts as ambiguous: the box near +X also keeps +Y.
      {"near the diagonal with a bias", {0.5f, 0.4f, 0}, {0.5f, 0.4f, 0}, 0.5f, 0x05},
  };
  for (const Case& c : cases) EXPECT_EQ(R_Shadow_CalcBoxSideMask(c.mins, c.maxs, &w, &r, c.bias), c.mask) << c.what;
}

// A view at the origin looking along +X; the light 10 units behind it, with
// radius 1, sees the view only through its +X side.
TEST_F(ShadowMapSides, FrustumMaskDropsTheSidesOutsideTheView) {
  ViewDef& v = r_view.view;
  const ViewDef saved = v;
  v.origin[0] = v.origin[1] = v.origin[2] = 0;
  const float normals[5][3] = {
      {0.7071f, 0.7071f, 0}, {0.7071f, -0.7071f, 0}, {0.7071f, 0, 0.7071f}, {0.7071f, 0, -0.7071f}, {1, 0, 0}};
  for (int i = 0; i < 5; i++) {
    for (int k = 0; k < 3; k++) v.frustum[i].normal[k] = normals[i][k];
    v.frustum[i].dist = 0;
    v.frustum[i].type = i == 4 ? 0 : 3;
  }
  const float corners[4][3] = {{100, 100, 100}, {100, -100, 100}, {100, 100, -100}, {100, -100, -100}};
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++) v.frustum_corners[i][k] = corners[i][k];
  r_view.near_clip = 1;
  r_view.far_clip = 1000;
  const float behind[3] = {-10, 0, 0};
  RenderLight light = MakeLight(1, behind);
  EXPECT_EQ(R_Shadow_CalcFrustumSideMask(&light, 64, 0), 0x01);
  // A light inside the view keeps every side from the planes; only its view
  // masks can drop one, and at the view origin they drop none.
  const float inside[3] = {0, 0, 0};
  light = MakeLight(1, inside);
  EXPECT_EQ(R_Shadow_CalcFrustumSideMask(&light, 64, 0), 63);
  v = saved;
}

// Two triangles in the light's -Z half: the first faces away from the light
// (down), the second faces it; the light box holds both.
struct TwoTriangles {
  float positions[6 * 3] = {-1, -1, -5, 1, -1, -5, 0, 1, -5, -1, -1, -6, 0, 1, -6, 1, -1, -6};
  int32_t elements[6] = {0, 1, 2, 3, 4, 5};
};

TEST_F(ShadowMapSides, TriangleSidesFollowTheCastingSideAndStoreOnlyWithCounters) {
  r_shadow_shadowmap.maxsize = 512;
  r_shadow_shadowmap.border = 0;
  TwoTriangles t;
  const float origin[3] = {0, 0, 0};
  RenderLight light = MakeLight(100, origin);
  const float smins[3] = {-1, -1, -6}, smaxs[3] = {1, 1, -5};
  R_Shadow_ReserveTriangleMarks(2);
  for (int front : {1, 0}) {
    Cvar_SetQuick(&r_shadow_frontsidecasting, front ? "1" : "0");
    r_shadow_buffers.side_count = 0;
    int counts[6] = {};
    int mask = R_Shadow_ChooseShadowSides(0, 2, t.positions, t.elements, &light.inverse_matrix, origin, nullptr,
                                          light.cullmins, light.cullmaxs, smins, smaxs, counts);
    EXPECT_EQ(mask, 0x20) << front;
    ASSERT_EQ(r_shadow_buffers.side_count, 1) << front;
    EXPECT_EQ(r_shadow_buffers.side_list[0], front ? 1 : 0) << "the triangle " << (front ? "facing" : "away");
    EXPECT_EQ(r_shadow_buffers.side_marks[0], 0x20);
    EXPECT_EQ(counts[5], 1);
    // Without counters the sides still count, but nothing is stored.
    r_shadow_buffers.side_count = 0;
    mask = R_Shadow_ChooseShadowSides(0, 2, t.positions, t.elements, &light.inverse_matrix, origin, nullptr,
                                      light.cullmins, light.cullmaxs, smins, smaxs, nullptr);
    EXPECT_EQ(mask, 0x20);
    EXPECT_EQ(r_shadow_buffers.side_count, 0);
  }
  // A surface outside the light box gives nothing.
  const float fmins[3] = {200, 200, 200}, fmaxs[3] = {201, 201, 201};
  int counts[6] = {};
  EXPECT_EQ(R_Shadow_ChooseShadowSides(0, 2, t.positions, t.elements, &light.inverse_matrix, origin, nullptr,
                                       light.cullmins, light.cullmaxs, fmins, fmaxs, counts),
            0);
}

// Side ranges of every block: the triangles of side i are side_totals[i]
// from side_offsets[i], side after side; a first block too small for all of
// them hands the rest to the next, which records its own ranges.
TEST_F(ShadowMapSides, CompiledTrianglesAreGroupedBySideInEveryBlock) {
  const float positions[12 * 3] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0,
                                   4, 0, 0, 5, 0, 0, 4, 1, 0, 6, 0, 0, 7, 0, 0, 6, 1, 0};
  const int32_t elements[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const int32_t list[4] = {0, 1, 2, 3};
  const unsigned char marks[4] = {0x01, 0x21, 0x04, 0x20};
  for (int capacity : {64, 2}) {
    const float origin[3] = {0, 0, 0};
    RenderLight light = MakeLight(100, origin);
    light.static_meshchain_shadow_shadowmap =
        Mod_ShadowMesh_Alloc(r_main_mempool, capacity * 3, capacity, nullptr, nullptr, nullptr, false, false, true);
    r_shadow_compilingrtlight = &light;
    int counts[6] = {2, 0, 1, 0, 0, 2};
    R_Shadow_ShadowMapTriangles(12, positions, elements, 4, list, marks, counts);
    int totals[6] = {};
    int blocks = 0;
    for (const ShadowMesh* m = light.static_meshchain_shadow_shadowmap; m; m = m->next, blocks++) {
      int next = 0;
      for (int i = 0; i < 6; i++) {
        EXPECT_EQ(m->side_offsets[i], next) << "capacity " << capacity << " side " << i;
        next += m->side_totals[i];
        totals[i] += m->side_totals[i];
      }
      EXPECT_EQ(next, m->triangle_count) << capacity;
    }
    EXPECT_EQ(blocks, capacity == 2 ? 2 : 1);
    for (int i = 0; i < 6; i++) EXPECT_EQ(totals[i], counts[i]) << "capacity " << capacity << " side " << i;
    // The first block's first side holds triangles 0 and 1, in that order.
    const ShadowMesh* first = light.static_meshchain_shadow_shadowmap;
    EXPECT_EQ(first->positions[first->elements32[1] * 3], 1.0f);
    EXPECT_EQ(first->positions[first->elements32[4] * 3], 3.0f);
    light.static_meshchain_shadow_shadowmap =
        Mod_ShadowMesh_Finish(r_main_mempool, light.static_meshchain_shadow_shadowmap, false, false, false);
    int finished[6] = {};
    for (const ShadowMesh* m = light.static_meshchain_shadow_shadowmap; m; m = m->next)
      for (int i = 0; i < 6; i++) finished[i] += m->side_totals[i];
    for (int i = 0; i < 6; i++) EXPECT_EQ(finished[i], counts[i]) << "kept by the finish, side " << i;
    Mod_ShadowMesh_Free(light.static_meshchain_shadow_shadowmap);
  }
}

class ShadowMapDraw : public ShadowMapSides {
 protected:
  void SetUp() override {
    ShadowMapSides::SetUp();
    GLRecorder_StartBackend(2);
    gl_caps.max_texture_size_2d = 4096;
    gl_caps.texture_npot = 1;
    R_Textures_Start();
    R_Shadow_Start();
    Cvar_SetQuick(&r_shadow_shadowmapping, "0");
    r_shadow_shadowmap.maxsize = 128;
    r_shadow_shadowmap.border = 4;
    r_shadow_shadowmap.vsdct = 0;
    r_shadow_shadowmap.depthbits = 24;
    r_shadow_shadowmap.lod = 0;
    r_view.view.cullface_front = GL_FRONT;
    r_view.view.cullface_back = GL_BACK;
    R_Shadow_SetupLightPass();
    const float origin[3] = {0, 0, 0};
    light_ = MakeLight(100, origin);
    rsurface.light = &light_;
  }
  void TearDown() override {
    R_Shadow_FinishLightPass();
    R_Shadow_Shutdown();
    R_Textures_Shutdown();
    GLRecorder_Stop();
    ShadowMapSides::TearDown();
  }
  RenderLight light_;
};

struct Rect {
  int x, y, w, h;
};
// The scissor each depth clear of the side's set-up was made under.
std::vector<Rect> Clears() {
  std::vector<Rect> out;
  Rect scissor{};
  for (const GLCall& c : GLRecorder_Calls()) {
    if (c.name == "glScissor")
      scissor = {static_cast<int>(c.args[0]), static_cast<int>(c.args[1]), static_cast<int>(c.args[2]),
                 static_cast<int>(c.args[3])};
    if (c.name == "glClear" && c.args[0] == static_cast<double>(GL_DEPTH_BUFFER_BIT)) out.push_back(scissor);
  }
  return out;
}

TEST_F(ShadowMapDraw, OneClearPerLightCoversTheCellsOfTheMask) {
  r_shadow_shadowmap.shadowmode = SHADOWS_MAP2D;
  const int s = 32;
  struct Case {
    int mask;
    int clearing_side;
    Rect rect;
  } cases[] = {
      {0x3C, 2, {0, s, 2 * s, 2 * s}},
      {0x21, 0, {0, 0, 2 * s, 3 * s}},
      {0x08, 3, {s, s, s, s}},
  };
  for (const Case& c : cases) {
    for (int side = 0; side < 6; side++) {
      if (!(c.mask & (1 << side))) continue;
      GLRecorder_Clear();
      R_Shadow_BeginShadowMapSide(side, c.mask, s);
      const std::vector<Rect> clears = Clears();
      if (side != c.clearing_side) {
        EXPECT_TRUE(clears.empty()) << "mask " << c.mask << " side " << side;
        continue;
      }
      ASSERT_EQ(clears.size(), 1u) << "mask " << c.mask;
      EXPECT_EQ(clears[0].x, c.rect.x);
      EXPECT_EQ(clears[0].y, c.rect.y);
      EXPECT_EQ(clears[0].w, c.rect.w);
      EXPECT_EQ(clears[0].h, c.rect.h);
    }
    R_Shadow_ResetRenderState();
  }
  // The atlas was made once, at the maximum size: 2 x 3 sides.
  ASSERT_NE(r_shadow_maps.atlas_2d, nullptr);
  EXPECT_EQ(r_shadow_maps.atlas_2d->tilewidth, 256);
  EXPECT_EQ(r_shadow_maps.atlas_2d->tileheight, 384);
  EXPECT_FLOAT_EQ(r_surface_shadow.texturescale[0], 1.0f / 256);
  EXPECT_FLOAT_EQ(r_surface_shadow.texturescale[1], 1.0f / 384);
}

TEST_F(ShadowMapDraw, MirroredAtlasSidesSwapTheCullFacesAndCubeFacesKeepThem) {
  const float n = 1.0f / 100;  // near clip 1 over radius 100
  for (int mode : {SHADOWS_MAP2D, SHADOWS_MAPRECT, SHADOWS_MAPCUBE}) {
    r_shadow_shadowmap.shadowmode = mode;
    for (int side = 0; side < 6; side++) {
      GLRecorder_Clear();
      R_Shadow_BeginShadowMapSide(side, 0, 64);
      const bool swapped = mode != SHADOWS_MAPCUBE && (side == 1 || side == 3 || side == 4);
      EXPECT_EQ(r_view.view.cullface_front, swapped ? GL_BACK : GL_FRONT) << mode << " side " << side;
      EXPECT_EQ(r_view.view.cullface_back, swapped ? GL_FRONT : GL_BACK) << mode << " side " << side;
      EXPECT_EQ(r_shadow_shadowmapside, side);
      const float* p = r_surface_shadow.parameters;
      EXPECT_FLOAT_EQ(p[1], -n / (1 - n) - 0.5f * (0.03f * n * 1024 / 64));
      EXPECT_FLOAT_EQ(p[3], 0.5f + 0.5f * (1 + n) / (1 - n));
      EXPECT_FLOAT_EQ(p[0], mode == SHADOWS_MAPCUBE ? 1 : 30);
      if (mode != SHADOWS_MAPCUBE) continue;
      bool attached = false;
      for (const GLCall& c : GLRecorder_Named("glFramebufferTexture2DEXT"))
        attached |= c.args[2] == static_cast<double>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + side);
      EXPECT_TRUE(attached) << "cube face " << side;
    }
    R_Shadow_ResetRenderState();
  }
  EXPECT_NE(r_shadow_maps.cube[0], nullptr);
  EXPECT_NE(r_shadow_maps.atlas_rect, nullptr);
  R_Shadow_FreeShadowMaps();
  EXPECT_EQ(r_shadow_maps.cube[0], nullptr);
  EXPECT_EQ(r_shadow_maps.fbo_cube[0], 0u);
  EXPECT_EQ(r_shadow_maps.atlas_2d, nullptr);
  EXPECT_EQ(GLRecorder_Named("glDeleteFramebuffersEXT").size(), 3u);
}

// The recorder never reports a complete framebuffer: the first map made
// says so once and turns shadow mapping off, so the next frame falls back.
TEST_F(ShadowMapDraw, AnIncompleteFramebufferTurnsShadowMappingOff) {
  r_shadow_shadowmap.shadowmode = SHADOWS_MAP2D;
  Cvar_SetQuick(&r_shadow_shadowmapping, "1");
  Cvar_SetQuick(&r_shadow_deferred, "1");
  ConsoleCapture capture;
  R_Shadow_BeginShadowMapSide(0, 1, 64);
  R_Shadow_BeginShadowMapSide(1, 1, 64);
  EXPECT_EQ(capture.Text(), "R_Shadow_MakeShadowMap: glCheckFramebufferStatusEXT returned 0\n");
  EXPECT_EQ(r_shadow_shadowmapping.integer, 0);
  EXPECT_EQ(r_shadow_deferred.integer, 0);
}

}  // namespace
