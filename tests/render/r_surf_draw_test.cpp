// Model surface drawing against the recording GL: the run splitter cuts at a
// change of surface texture or lightmap presence and draws each run by mode
// (depth only, sky, black depth fill), transparent runs go through the mesh
// queue and come back sorted through the callback, and changed light styles
// rebuild the lightmaps of visible surfaces only.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_meshqueue.h"
#include "render/r_surf_draw.h"
#include "render/r_surface.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

constexpr int kSurfaces = 8;

// A brush-like model of kSurfaces quads, surface i at x = 10 i, with four
// textures whose base flags each test sets.
struct World {
  World() {
    positions.assign(kSurfaces * 4 * 3, 0);
    for (int s = 0; s < kSurfaces; s++)
      for (int v = 0; v < 4; v++) {
        float* p = &positions[(s * 4 + v) * 3];
        p[0] = 10.0f * s + (v == 1 || v == 2 ? 8 : 0);
        p[1] = v >= 2 ? 8 : 0;
      }
    texcoords.assign(kSurfaces * 4 * 2, 0);
    for (int s = 0; s < kSurfaces; s++)
      for (int e : {0, 1, 2, 0, 2, 3}) elements.push_back(s * 4 + e);
    for (int s = 0; s < kSurfaces; s++) {
      ModelSurface& surface = surfaces[s];
      surface.first_vertex = s * 4;
      surface.vertex_count = 4;
      surface.first_triangle = s * 2;
      surface.triangle_count = 2;
      surface.mins[0] = 10.0f * s, surface.maxs[0] = 10.0f * s + 8;
      surface.maxs[1] = 8;
      sorted[s] = s;
    }
    model.type = MODEL_M1BSP;
    model.vertex_count = kSurfaces * 4;
    model.triangle_count = kSurfaces * 2;
    model.positions = positions.data();
    model.texcoords = texcoords.data();
    model.elements32 = elements.data();
    model.surfaces = surfaces;
    model.all_surface_count = kSurfaces;
    model.surface_count = kSurfaces;
    model.sorted_surfaces = sorted;
    model.textures = textures;
    model.texture_count = 4;
    for (ModelTexture& t : textures) t.basematerialflags = MF_WALL;
  }
  // Surface i gets texture list[i]; unlisted surfaces keep theirs.
  void Texture(std::initializer_list<int> list) {
    int i = 0;
    for (int t : list) surfaces[i++].texture = &textures[t];
  }
  std::vector<float> positions, texcoords;
  std::vector<int32_t> elements;
  ModelSurface surfaces[kSurfaces]{};
  int32_t sorted[kSurfaces];
  ModelTexture textures[4]{};
  Model model{};
};

using Draws = std::vector<std::vector<double>>;

class SurfaceDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    GLRecorder_StartBackend(1);
    for (Cvar* v : {&r_batchmode, &r_showsurfaces, &r_m1bsp_skymasking, &r_speeds}) Cvar_SetQuick(v, v->defstring);
    r_view = RenderView{};
    r_water_state = WaterViewState{};
    r_view.view.colorscale = 1;
    r_view.view.show_debug = true;
    world_entity_ = RenderEntity{};
    world_entity_.model = &world_.model;
    world_entity_.alpha = 1;
    world_entity_.colormod[0] = world_entity_.colormod[1] = world_entity_.colormod[2] = 1;
    r_view.scene.world_entity = &world_entity_;
    r_view.scene.world_model = &world_.model;
    for (unsigned char& v : visible_) v = 1;
    r_view.cache.world_surface_visible = visible_;
    r_view.cache.world_surfaces = kSurfaces;
    world_.Texture({0, 0, 0, 0, 0, 0, 0, 0});
    MeshQueue_StartFrame();
    r_sky_needed = r_sky_masked = 0;
    r_texture_frame++;  // no texture state left from another test
  }
  void TearDown() override {
    r_view.scene.world_entity = nullptr;
    r_view.scene.world_model = nullptr;
    r_view.cache = ViewCache{};
    GLRecorder_Stop();
  }
  // (first vertex, last vertex, index count) of every draw since the last clear.
  static Draws DrawCalls() {
    Draws draws;
    for (const GLCall& call : GLRecorder_Named("glDrawRangeElements"))
      draws.push_back({call.args[1], call.args[2], call.args[3]});
    return draws;
  }
  // Runs of the world's depth pass over the first n surfaces; batch mode 1
  // merges neighbouring surfaces within a run, so each run is one draw.
  Draws DepthRuns(int n) {
    world_.model.surface_count = n;
    GLRecorder_Clear();
    R_DrawWorldModelSurfaces(false, false, true, false, false);
    return DrawCalls();
  }
  World world_;
  RenderEntity world_entity_{};
  unsigned char visible_[kSurfaces];
};

TEST_F(SurfaceDraw, RunsBreakAtAChangeOfTextureOrLightmapPresence) {
  RenderTexture* lightmap = reinterpret_cast<RenderTexture*>(&world_);  // only its presence counts
  // A A B A: three runs, the last A on its own.
  world_.Texture({0, 0, 1, 0});
  EXPECT_EQ(DepthRuns(4), (Draws{{0, 7, 12}, {8, 11, 6}, {12, 15, 6}}));
  // One texture all along: one run, however long.
  world_.Texture({2, 2, 2, 2, 2, 2, 2, 2});
  EXPECT_EQ(DepthRuns(8), (Draws{{0, 31, 48}}));
  // The same texture, lightmapped then vertex-lit: two runs.
  world_.surfaces[0].lightmap_texture = world_.surfaces[1].lightmap_texture = lightmap;
  EXPECT_EQ(DepthRuns(3), (Draws{{0, 7, 12}, {8, 11, 6}}));
  // Only the visible surfaces are collected: the hidden middle one splits nothing off.
  world_.surfaces[0].lightmap_texture = world_.surfaces[1].lightmap_texture = nullptr;
  visible_[1] = 0;
  EXPECT_EQ(DepthRuns(3), (Draws{{0, 3, 6}, {8, 11, 6}}));
}

// While a scene's stages draw, the world's list is collected once: a flag
// changed behind the view's back is not seen until the visibility is marked
// again or the scene ends, and a second scene collects afresh.
TEST_F(SurfaceDraw, TheWorldListIsCollectedOncePerSceneUntilTheVisibilityIsMarked) {
  world_.Texture({0, 0, 1, 0});
  R_WorldSurfaces_BeginScene();
  EXPECT_EQ(DepthRuns(4), (Draws{{0, 7, 12}, {8, 11, 6}, {12, 15, 6}}));
  visible_[0] = 0;
  EXPECT_EQ(DepthRuns(4), (Draws{{0, 7, 12}, {8, 11, 6}, {12, 15, 6}}));
  R_WorldSurfaces_VisibilityChanged();
  EXPECT_EQ(DepthRuns(4), (Draws{{4, 7, 6}, {8, 11, 6}, {12, 15, 6}}));
  visible_[3] = 0;
  R_WorldSurfaces_EndScene();
  EXPECT_EQ(DepthRuns(4), (Draws{{4, 7, 6}, {8, 11, 6}}));
  R_WorldSurfaces_BeginScene();
  visible_[0] = visible_[3] = 1;
  EXPECT_EQ(DepthRuns(4), (Draws{{0, 7, 12}, {8, 11, 6}, {12, 15, 6}}));
  R_WorldSurfaces_EndScene();
}

TEST_F(SurfaceDraw, FlagMaskSelectsTheStatesOfThePass) {
  // Textures: wall, sky, wall and sky, wall but never drawn.
  world_.textures[1].basematerialflags = MF_SKY;
  world_.textures[2].basematerialflags = MF_SKY | MF_WALL;
  world_.textures[3].basematerialflags = MF_WALL | MF_NODRAW;
  world_.Texture({0, 1, 2, 3});
  std::vector<ModelSurface*> list;
  for (int i = 0; i < 4; i++) list.push_back(&world_.surfaces[i]);
  struct Case {
    uint32_t mask;
    Draws draws;
  } cases[] = {{MF_WALL, {{0, 3, 6}, {8, 11, 6}}}, {MF_SKY, {{4, 7, 6}, {8, 11, 6}}}};
  for (const Case& c : cases) {
    RSurf_UseWorldEntity();
    GLRecorder_Clear();
    R_DrawWorldSurfaceRuns(4, list.data(), c.mask, false, true, false);
    EXPECT_EQ(DrawCalls(), c.draws) << "mask " << c.mask;
  }
}

TEST_F(SurfaceDraw, DepthPassLeavesOutStatesThatDrawNoDepth) {
  struct Case {
    uint32_t flags;
    bool water_view;
    bool drawn;
  } cases[] = {{MF_WALL, false, true},
               {MF_WALL | MF_NODEPTHTEST, false, false},
               {MF_WALL | MF_ALPHATEST, false, false},
               {MF_WALL | MF_BLENDED, false, false},
               {MF_WALL | MF_REFLECTION, false, true},
               {MF_WALL | MF_REFLECTION, true, false},
               {MF_WALL, true, true}};
  for (const Case& c : cases) {
    // Water states survive the resolution only while water views are on.
    r_water_state.enabled = r_water_state.rendering_scene = c.water_view;
    world_.textures[0].basematerialflags = c.flags;
    r_texture_frame++;
    EXPECT_EQ(DepthRuns(1).size(), c.drawn ? 1u : 0u) << "flags " << c.flags << " water view " << c.water_view;
  }
}

TEST_F(SurfaceDraw, DebugSurfacesInAViewWithoutDebugFillDepthInBlack) {
  Cvar_SetQuick(&r_showsurfaces, "2");
  r_view.view.show_debug = false;  // a water reflection view
  for (bool write_depth : {true, false}) {
    GLRecorder_Clear();
    R_DrawWorldModelSurfaces(false, write_depth, false, false, false);
    EXPECT_EQ(DrawCalls(), (Draws{{0, 31, 48}})) << write_depth;
    // The back-end's record holds what the fill drew with.
    EXPECT_EQ(gl_state.depthtest != 0, write_depth);
    EXPECT_TRUE(gl_state.depthmask);
    EXPECT_EQ((std::vector<float>(gl_state.color4f, gl_state.color4f + 4)), (std::vector<float>{0, 0, 0, 1}));
  }
  // With debug geometry shown, mode 2 draws triangle by triangle in a grey ramp.
  r_view.view.show_debug = true;
  world_.model.surface_count = 1;
  GLRecorder_Clear();
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  EXPECT_EQ(DrawCalls(), (Draws{{0, 3, 3}, {0, 3, 3}}));
  std::vector<GLCall> colours = GLRecorder_Named("glColor4f");
  ASSERT_FALSE(colours.empty());
  EXPECT_NEAR(colours.back().args[0], 1.0 / 31, 1e-6);  // triangle 1
}

TEST_F(SurfaceDraw, SkySurfacesFlagTheSkyAndMaskItOnlyWhenAsked) {
  world_.textures[0].basematerialflags = MF_SKY;
  r_view.fog.color[0] = 0.25f, r_view.fog.color[1] = 0.5f, r_view.fog.color[2] = 0.75f;
  struct Case {
    const char* masking;
    int masked;
    bool novis;
    bool drawn;
    bool depth_only;
  } cases[] = {{"1", 0, false, true, false},
               {"1", 1, false, true, true},
               {"0", 0, false, false, false},
               {"1", 0, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("masking ") + c.masking + " masked " + std::to_string(c.masked) + " novis " +
                 std::to_string(c.novis));
    Cvar_SetQuick(&r_m1bsp_skymasking, c.masking);
    r_sky_needed = 0;
    r_sky_masked = c.masked;
    r_view.cache.world_novis = c.novis;
    GLRecorder_Clear();
    R_DrawWorldModelSurfaces(true, true, false, false, false);
    EXPECT_EQ(r_sky_needed, 1);
    EXPECT_EQ(DrawCalls().size(), c.drawn ? 1u : 0u);
    const std::string text = GLRecorder_Text();
    EXPECT_EQ(text.find("glColor4f 0.25 0.5 0.75 1") != std::string::npos, c.drawn) << text;
    // A depth-only fill turns colour writes off and back to the view's.
    EXPECT_EQ(text.find("glColorMask 0 0 0 0") != std::string::npos, c.depth_only) << text;
    if (c.depth_only) {
      EXPECT_NE(text.find("glColorMask 1 1 1 1"), std::string::npos) << text;
    }
  }
  // A normal pass draws no sky states at all.
  GLRecorder_Clear();
  r_sky_needed = 0;
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  EXPECT_EQ(r_sky_needed, 0);
  EXPECT_TRUE(DrawCalls().empty());
}

TEST_F(SurfaceDraw, TransparentRunsAreQueuedAtTheirCentresAndDrawnThroughTheCallback) {
  // A half-transparent brush entity moved 100 along x; the view looks along +x.
  RenderEntity entity = world_entity_;
  entity.alpha = 0.5f;
  Matrix4_CreateTranslate(&entity.matrix, 100, 0, 0);
  Matrix4_CreateTranslate(&entity.inverse_matrix, -100, 0, 0);
  r_view.view.forward[0] = 1;
  r_view.view.origin[0] = -50, r_view.view.origin[1] = 1;
  MeshQueue_StartFrame();
  world_.model.surface_count = 3;
  world_.Texture({0, 0, 1});
  GLRecorder_Clear();
  R_DrawEntityModelSurfaces(&entity, false, true, false, false, false);
  EXPECT_TRUE(DrawCalls().empty());
  ASSERT_EQ(r_meshqueue.count, 3);
  for (int i = 0; i < 3; i++) {
    const MeshQueueItem& item = r_meshqueue.items[i];
    EXPECT_EQ(item.entity, &entity);
    EXPECT_EQ(item.surfacenumber, i);
    EXPECT_EQ(item.callback, R_DrawTransparentSurfaceBatch);
  }
  // Sorted far to near, one call for the entity: runs by texture, back to
  // front, each surface alone as they are not neighbours in that order.
  GLRecorder_Clear();
  MeshQueue_DrawSorted();
  EXPECT_EQ(DrawCalls(), (Draws{{8, 11, 6}, {4, 7, 6}, {0, 3, 6}}));
  EXPECT_EQ(r_meshqueue.count, 0);

  // The entity's transparent offset moves the sort point along the view;
  // no depth test puts it at the eye.
  MeshQueue_StartFrame();
  entity.transparent_offset = 1000;
  world_.model.surface_count = 1;
  R_DrawEntityModelSurfaces(&entity, false, true, false, false, false);
  world_.textures[0].basematerialflags = MF_WALL | MF_NODEPTHTEST;
  entity.transparent_offset = 0;
  r_texture_frame++;
  R_DrawEntityModelSurfaces(&entity, false, true, false, false, false);
  ASSERT_EQ(r_meshqueue.count, 2);
  // Distances along the view from the eye: centre (104, 4) + 1000, then the eye itself.
  EXPECT_NEAR(r_meshqueue.items[0].dist, 1154, 1e-3);
  EXPECT_NEAR(r_meshqueue.items[1].dist, 0, 1e-3);
  MeshQueue_StartFrame();
}

TEST_F(SurfaceDraw, ChangedLightStylesRebuildTheVisibleMarkedLightmaps) {
  R_Textures_Start();
  TexturePool* pool = R_NewTexturePool();
  RenderTexture* lightmap = R_CreateTexture2D(pool, "lightmap0", 16, 16, nullptr, TEXFMT_BGRA, 0x2080, nullptr);
  ASSERT_TRUE(lightmap);
  SurfaceLightmapInfo info[kSurfaces]{};
  unsigned char update[kSurfaces]{};
  int32_t dependents[] = {0, 1, 2};
  LightStyleSurfaces style{5, 256, 3, dependents};
  for (int i = 0; i < kSurfaces; i++) {
    info[i].styles[0] = 5;
    info[i].styles[1] = info[i].styles[2] = info[i].styles[3] = 255;
    world_.surfaces[i].lightmap_info = &info[i];
    world_.surfaces[i].lightmap_texture = lightmap;
  }
  world_.model.m1_lightmap_update_flags = update;
  world_.model.m1_light_styles = &style;
  world_.model.m1_light_style_count = 1;
  r_view.lightmap_intensity = 1;
  r_view.scene.lightstyle_fixed[5] = 256;
  visible_[2] = 0;

  // Unchanged: nothing marked, nothing rebuilt.
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  EXPECT_EQ(r_view.stats.lightmap_updates, 0);
  // Changed, but a depth or sky pass only draws.
  r_view.scene.lightstyle_fixed[5] = 100;
  R_DrawWorldModelSurfaces(false, false, true, false, false);
  R_DrawWorldModelSurfaces(true, true, false, false, false);
  EXPECT_EQ(r_view.stats.lightmap_updates, 0);
  // A normal pass marks the three and rebuilds the two visible ones.
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  EXPECT_EQ(style.value, 100);
  EXPECT_EQ(r_view.stats.lightmap_updates, 2);
  EXPECT_EQ((std::vector<int>(update, update + 3)), (std::vector<int>{0, 0, 1}));
  // The hidden one waits until it is seen, or until a full rebuild is asked.
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  EXPECT_EQ(r_view.stats.lightmap_updates, 2);
  world_.model.m1_rebuild_all_lightmaps = 1;
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  EXPECT_EQ(r_view.stats.lightmap_updates, 3);
  EXPECT_EQ(update[2], 0);
  EXPECT_EQ(world_.model.m1_rebuild_all_lightmaps, 0);
  // Without lightmap intensity (debug surface views) style changes are not even marked.
  r_view.lightmap_intensity = 0;
  r_view.scene.lightstyle_fixed[5] = 300;
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  EXPECT_EQ(style.value, 100);
  R_FreeTexturePool(&pool);
  R_Textures_Shutdown();
}

TEST_F(SurfaceDraw, SpeedCountersAddTheNormalPassesOnly) {
  Cvar_SetQuick(&r_speeds, "1");
  R_DrawWorldModelSurfaces(false, true, false, false, false);
  R_DrawWorldModelSurfaces(false, false, true, false, false);
  RenderEntity entity = world_entity_;
  R_DrawEntityModelSurfaces(&entity, false, true, false, false, false);
  EXPECT_EQ(r_view.stats.world_surfaces, kSurfaces);
  EXPECT_EQ(r_view.stats.world_triangles, 2 * kSurfaces);
  EXPECT_EQ(r_view.stats.entity_surfaces, kSurfaces);
  EXPECT_EQ(r_view.stats.entity_triangles, 2 * kSurfaces);
  // An entity without a model draws nothing.
  entity.model = nullptr;
  GLRecorder_Clear();
  R_DrawEntityModelSurfaces(&entity, false, true, false, false, false);
  EXPECT_TRUE(GLRecorder_Calls().empty());
}

}  // namespace
