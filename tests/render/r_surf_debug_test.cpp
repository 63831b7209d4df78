// Surface debug lines against the recording GL: triangle outlines in line
// polygon mode with the world white, other models green and layers without
// depth writes red; normal lines (S only for a negative length); collision
// leaves coloured by their number with the extra polygon offset; the
// depth test dropped with r_showdisabledepthtest; and the r_showsurfaces grey
// ramp over triangle numbers and colours that tell neighbours apart.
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
#include "render/r_surf_draw.h"
#include "render/r_surface.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// Two unit quads side by side on z = 0, with their own normals and tangents.
struct Quads {
  // The model holds raw pointers into this object's own vectors and arrays, so a Quads must stay
  // where it was built: a copy's model would still point into the source, and growing a vector
  // later could leave a pointer dangling.
  Quads() {
    for (int q = 0; q < 2; q++)
      for (int v = 0; v < 4; v++) {
        // Corners run (0,0), (1,0), (1,1), (0,1), shifted by 2 in x for the second quad, which
        // leaves a gap of one unit between them.
        positions.insert(positions.end(), {2.0f * q + (v == 1 || v == 2), static_cast<float>(v >= 2), 0});
        normals.insert(normals.end(), {0, 0, 1});
        svectors.insert(svectors.end(), {1, 0, 0});
        tvectors.insert(tvectors.end(), {0, 1, 0});
        texcoords.insert(texcoords.end(), {0, 0});
      }
    // Indices count from the start of the model, not of the surface: triangle 3 is the second
    // quad's 0, 2, 3 plus 4, so vertices 4, 6, 7.
    for (int q = 0; q < 2; q++)
      for (int e : {0, 1, 2, 0, 2, 3}) elements.push_back(4 * q + e);
    for (int q = 0; q < 2; q++) {
      surfaces[q].first_vertex = 4 * q, surfaces[q].vertex_count = 4;
      surfaces[q].first_triangle = 2 * q, surfaces[q].triangle_count = 2;
      // Both surfaces share one texture, so a test that changes its flags changes them for both
      // quads.
      surfaces[q].texture = &texture;
    }
    texture.basematerialflags = MF_WALL;
    model.type = MODEL_M1BSP;
    model.vertex_count = 8, model.triangle_count = 4;
    model.positions = positions.data(), model.normals = normals.data();
    model.s_vectors = svectors.data(), model.t_vectors = tvectors.data();
    model.texcoords = texcoords.data();
    model.elements32 = elements.data();
    model.surfaces = surfaces, model.all_surface_count = 2, model.surface_count = 2;
    model.textures = &texture, model.texture_count = 1;
  }
  std::vector<float> positions, normals, svectors, tvectors, texcoords;
  std::vector<int32_t> elements;
  ModelSurface surfaces[2]{};
  ModelTexture texture{};
  Model model{};
};

// World and entity use the same quads, so what differs between Draw(true) and Draw(false) comes
// from the path taken, not the geometry. The tests set cvars, draw, then read the recorded calls
// and the state left in gl_state.
class SurfDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered = false;
    // SetUp runs for each test, but the modules are registered once per process, hence the static
    // flag.
    if (!registered) R_InitModules();
    registered = true;
    GLRecorder_StartBackend(1);
    for (Cvar* v : {&r_showtris, &r_shownormals, &r_showcollisionbrushes, &r_showdisabledepthtest, &r_showsurfaces,
                    &r_showcollisionbrushes_polygonfactor, &r_showcollisionbrushes_polygonoffset})
      Cvar_SetQuick(v, v->defstring);
    r_view = RenderView{};
    // Half scale makes scaled colour channels stand out in the expected values: full green is
    // expected as 0.5, while alpha stays unscaled.
    r_view.view.colorscale = 0.5f;
    // Two different non-zero values, so the collision test can tell the view's own offset from the
    // changed one and see it restored.
    r_view.polygon_factor = 2, r_view.polygon_offset = 3;
    for (RenderEntity* e : {&world_, &entity_}) {
      e->model = &quads_.model;
      e->alpha = 1, e->scale = 1;
      e->colormod[0] = e->colormod[1] = e->colormod[2] = 1;
      // Identity matrices keep model coordinates equal to world coordinates, so the tests can
      // compare positions directly.
      Matrix4_CreateIdentity(&e->matrix);
      Matrix4_CreateIdentity(&e->inverse_matrix);
    }
    r_view.scene.world_entity = &world_;
    r_view.scene.world_model = &quads_.model;
    visible_[0] = visible_[1] = 1;
    r_view.cache.world_surface_visible = visible_;
    r_view.cache.world_surfaces = 2;
    r_texture_frame++;
  }
  void TearDown() override {
    for (Cvar* v : {&r_showtris, &r_shownormals, &r_showcollisionbrushes, &r_showdisabledepthtest})
      Cvar_SetQuick(v, v->defstring);
    // r_view and rsurface are globals that point into this fixture's members, so they are cleared
    // before the fixture is destroyed.
    r_view.scene.world_entity = nullptr;
    r_view.scene.world_model = nullptr;
    r_view.cache = ViewCache{};
    rsurface = SurfaceState{};
    GLRecorder_Stop();
  }
  // Draws the debug lines of the world or of the other entity.
  void Draw(bool world) {
    // A new texture frame makes the texture state resolve again; otherwise flags changed between
    // two draws of one test could go unnoticed.
    r_texture_frame++;
    if (world)
      RSurf_UseWorldEntity();
    else
      RSurf_UseModelEntity(&entity_, true, true, false);
    // Cleared after the entity setup, so the record holds just the calls of the debug drawing.
    GLRecorder_Clear();
    R_DrawSurfaceDebugLines();
  }
  // Names of the calls in order, for the ones that matter here.
  static std::string Sequence(std::initializer_list<const char*> names) {
    std::string out;
    for (const GLCall& c : GLRecorder_Calls())
      for (const char* n : names)
        if (c.name == n) {
          out += c.name;
          for (size_t k = 0; k < c.args.size() && k < 5; k++)  // the index pointer left out
            out.append(" ").append(std::to_string(static_cast<int>(c.args[k])));
          out += "\n";
        }
    return out;
  }
  Quads quads_;
  RenderEntity world_{}, entity_{};
  unsigned char visible_[2];
};

TEST_F(SurfDebug, OutlinesDrawInLineModeWhiteForTheWorldGreenForModelsRedWithoutDepthWrites) {
  // The cvar's value is also the outline's alpha, which is why 0.5 returns as the fourth wanted
  // component.
  Cvar_SetQuick(&r_showtris, "0.5");
  struct Case {
    bool world;
    uint32_t extra_flags;
    float color[3];
  } cases[] = {{true, 0, {0.5f, 0.5f, 0.5f}}, {false, 0, {0, 0.5f, 0}}, {true, MF_ADD | MF_BLENDED, {0.5f, 0, 0}}};
  for (const Case& c : cases) {
    quads_.texture.basematerialflags = MF_WALL | c.extra_flags;
    Draw(c.world);
    const auto colors = GLRecorder_Named("glColor4f");
    ASSERT_FALSE(colors.empty());
    const std::vector<double> want = {c.color[0], c.color[1], c.color[2], 0.5};
    for (int k = 0; k < 4; k++) EXPECT_NEAR(colors.back().args[k], want[k], 1e-6) << c.world << " " << k;
    const std::string mode_line = "glPolygonMode " + std::to_string(GL_FRONT_AND_BACK) + " " + std::to_string(GL_LINE);
    const std::string mode_fill = "glPolygonMode " + std::to_string(GL_FRONT_AND_BACK) + " " + std::to_string(GL_FILL);
    // Each surface: lines on, its own range (4 vertices, 6 indices), fill again.
    const std::string seq = Sequence({"glPolygonMode", "glDrawRangeElements"});
    // Arguments are mode, first vertex, last vertex, index count and index type (4 is
    // GL_TRIANGLES, 5125 GL_UNSIGNED_INT). Although the quads share a texture they are not merged,
    // which would give one draw of 0 7 12.
    EXPECT_EQ(seq, mode_line + "\nglDrawRangeElements 4 0 3 6 5125\n" + mode_fill + "\n" + mode_line +
                       "\nglDrawRangeElements 4 4 7 6 5125\n" + mode_fill + "\n")
        << seq;
    EXPECT_TRUE(gl_state.depthmask) << "solid outlines write depth";
    EXPECT_EQ(gl_state.blend, 0);
  }
  // The world shows only the surfaces the view cache marks.
  quads_.texture.basematerialflags = MF_WALL;
  visible_[0] = 0;
  Draw(true);
  EXPECT_EQ(GLRecorder_Named("glDrawRangeElements").size(), 1u);
}

TEST_F(SurfDebug, NormalLinesRunAlongTheVectorsAndANegativeLengthDrawsOnlyS) {
  Cvar_SetQuick(&r_shownormals, "-4");
  Draw(false);
  EXPECT_EQ(GLRecorder_Named("glBegin").size(), 2u) << "one line set per surface";
  auto ends = GLRecorder_Named("glVertex3f");
  // 8 vertices with one line each, two ends per line.
  ASSERT_EQ(ends.size(), 16u);
  for (size_t i = 0; i < ends.size(); i += 2) {
    // The sign merely selects the S-only mode: the line still runs 4 units forward along S, which
    // is +x.
    EXPECT_NEAR(ends[i + 1].args[0] - ends[i].args[0], 4, 1e-6);
    EXPECT_NEAR(ends[i + 1].args[1] - ends[i].args[1], 0, 1e-6);
    EXPECT_NEAR(ends[i + 1].args[2] - ends[i].args[2], 0, 1e-6);
  }
  auto colors = GLRecorder_Named("glColor4f");
  ASSERT_GE(colors.size(), 2u);
  EXPECT_EQ(colors[0].args, (std::vector<double>{0.5, 0, 0, 1}));
  // At the far end the colour scale applies to red alone; green and blue are a plain 1.
  EXPECT_EQ(colors[1].args, (std::vector<double>{0.5, 1, 1, 1}));

  Cvar_SetQuick(&r_shownormals, "4");
  Draw(false);
  ends = GLRecorder_Named("glVertex3f");
  ASSERT_EQ(ends.size(), 48u) << "S, T and normal lines";
  // Second surface's third set: the normals, 4 units up, starting blue.
  const size_t n = 24 + 16;
  // Index 40 skips the first surface's 24 ends (4 vertices, 3 sets, 2 ends) and the second's 16
  // for S and T.
  EXPECT_NEAR(ends[n + 1].args[2] - ends[n].args[2], 4, 1e-6);
  colors = GLRecorder_Named("glColor4f");
  // With one colour per line end, 16 is where the first surface's normals begin, after 8 each for
  // S and T.
  EXPECT_EQ(colors[16].args, (std::vector<double>{0, 0, 0.5, 1}));
}

TEST_F(SurfDebug, CollisionLeavesTakeColoursFromTheirNumberWithTheExtraPolygonOffset) {
  Cvar_SetQuick(&r_showcollisionbrushes, "0.25");
  // 33 leaves are the fewest that carry past the low five bits: leaf 1 gives red 1/32, leaf 32
  // gives red 0 and green 1/32, each then halved by the colour scale.
  std::vector<BihLeaf> leaves(33);
  for (int i = 0; i < 33; i++) leaves[i].type = BIH_LEAF_RENDER_TRIANGLE, leaves[i].item_index = i % 4;
  // 32 % 4 would pick triangle 0; triangle 3 makes the vertices checked below distinct from the
  // first quad's.
  leaves[32].item_index = 3;
  quads_.model.collision_bih.leaf_count = 33;
  quads_.model.collision_bih.leaves = leaves.data();
  Draw(false);
  const auto colors = GLRecorder_Named("glColor4f");
  ASSERT_EQ(colors.size(), 33u);
  EXPECT_EQ(colors[0].args, (std::vector<double>{0, 0, 0, 0.25}));
  EXPECT_EQ(colors[1].args, (std::vector<double>{1.0 / 32 * 0.5, 0, 0, 0.25}));
  EXPECT_EQ(colors[32].args, (std::vector<double>{0, 1.0 / 32 * 0.5, 0, 0.25}));
  EXPECT_EQ(GLRecorder_Named("glDrawRangeElements").size(), 33u);
  // The last leaf is render triangle 3 (vertices 4, 6, 7), copied out.
  const float* v = gl_state.pointer_vertex;
  EXPECT_EQ(std::vector<float>(v, v + 9), (std::vector<float>{2, 0, 0, 3, 1, 0, 2, 1, 0}));
  const auto offsets = GLRecorder_Named("glPolygonOffset");
  ASSERT_GE(offsets.size(), 2u);
  // The collision factor is the view's 2 lowered by 1 with the default cvars, and the last call
  // puts the view's own pair back.
  EXPECT_EQ(offsets[offsets.size() - 2].args, (std::vector<double>{1, 3}));
  EXPECT_EQ(offsets.back().args, (std::vector<double>{2, 3}));
  EXPECT_TRUE(gl_state.depthtest);
  EXPECT_EQ(GLRecorder_Named("glPolygonMode").size(), 0u) << "no outlines asked for";

  // Without depth test the geometry and lines are blended and write no depth.
  Cvar_SetQuick(&r_showdisabledepthtest, "1");
  Cvar_SetQuick(&r_showtris, "1");
  Draw(false);
  EXPECT_FALSE(gl_state.depthtest);
  EXPECT_FALSE(gl_state.depthmask);
  EXPECT_EQ(gl_state.blendfunc2, static_cast<int>(GL_ONE_MINUS_SRC_ALPHA));
  // The leaves are a local vector, so the model drops its pointer before they go.
  quads_.model.collision_bih = CollisionBIH{};
}

TEST_F(SurfDebug, SurfaceColoursRampGreyOverTriangleNumbersAndTellNeighboursApart) {
  // Mode 2: one draw per triangle, grey (n & 31) / 31; triangles 0 and 32 match.
  Cvar_SetQuick(&r_showsurfaces, "2");
  // All indices are 0, so the triangles are degenerate; just the number of draws and their colours
  // matter here.
  std::vector<int32_t> elements(33 * 3, 0);
  ModelSurface big{};
  big.triangle_count = 33, big.vertex_count = 3;
  ModelSurface* list[1] = {&big};
  RSurf_UseModelEntity(&entity_, false, false, false);
  // Replaces the element array after the entity setup, as the model's own 12 indices are too few
  // for 33 triangles. The 16-bit array is cleared so that it can't be used instead.
  rsurface.model_elements = elements.data();
  rsurface.model_elements16 = nullptr;
  GLRecorder_Clear();
  R_DrawDebugSurfaceColors(1, list);
  EXPECT_EQ(GLRecorder_Named("glDrawRangeElements").size(), 33u);
  const auto greys = GLRecorder_Named("glColor4f");
  ASSERT_EQ(greys.size(), 33u) << "every triangle's grey differs from the one before";
  EXPECT_EQ(greys[0].args, (std::vector<double>{0, 0, 0, 1}));
  EXPECT_NEAR(greys[31].args[0], 0.5, 1e-6) << "full grey times the colour scale";
  EXPECT_EQ(greys[32].args, greys[0].args);

  // Mode 1: neighbouring surface records get different colours.
  Cvar_SetQuick(&r_showsurfaces, "1");
  // Setting the entity up again brings back the model's own elements in place of the local array.
  RSurf_UseModelEntity(&entity_, false, false, false);
  ModelSurface* pair[2] = {&quads_.surfaces[0], &quads_.surfaces[1]};
  GLRecorder_Clear();
  R_DrawDebugSurfaceColors(2, pair);
  const auto colours = GLRecorder_Named("glColor4f");
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_NE(colours[0].args, colours[1].args);
  // TearDown does not reset this cvar, so the test does it itself.
  Cvar_SetQuick(&r_showsurfaces, "0");
}

}  // namespace
