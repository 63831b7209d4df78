// Texture layers against the recording GL: the colour steps (fog, light
// styles, model light) against hand-worked values, the depth and culling
// set-up, the GL calls of the three path drawers, and the lighting-only view.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// Runs two quads through the surface layer code on a recording GL back-end and compares the
// colours, state and calls that come out. A case calls Use, which picks path 0, 1 or 2 and sets
// rsurface up over the fixture's arrays, then fills the texture state by hand and calls a batch or
// layer drawer. Results are read from rsurface.pass_colors for vertex colours, gl_state for the
// state left behind, and the call record for order and arguments. Use has to come before a case's
// own changes to rsurface, since it sets that global state up.
const Matrix4 kIdentity = [] {
  Matrix4 m{};
  // Only the diagonal is written; value-initialisation has already made the rest zero.
  for (int i = 0; i < 4; i++) m.m[i][i] = 1;
  return m;
}();

// A texture stand-in the back-end can bind, told apart by its GL name.
RenderTexture MakeTexture(unsigned int texnum) {
  RenderTexture t{};
  t.texnum = texnum;
  t.gltexturetypeenum = GL_TEXTURE_2D;
  return t;
}

class SurfLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // The test framework makes a new fixture object for each test, so a member could not remember
    // that the modules are registered; a static local lasts for the process.
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    Cvar_SetQuick(&r_showsurfaces, "0");
    r_view = RenderView{};
    // Expected colours are worked out for intensity 1, except in the model light case, which sets
    // 2 itself.
    r_view.lightmap_intensity = 1;
    r_water_state = WaterViewState{};
    texture_ = ModelTexture{};
    // Two quads along x, one surface each.
    for (int v = 0; v < 8; v++) {
      // Vertex v lies at (v, 0, 0), so its distance from an eye at the origin is v itself, which
      // the fog case relies on. The quads have no area, but these checks read calls and colours,
      // not pixels.
      const float p[3] = {static_cast<float>(v), 0, 0}, n[3] = {0, 0, 1};
      positions_.insert(positions_.end(), p, p + 3);
      normals_.insert(normals_.end(), n, n + 3);
      texcoords_.push_back(0), texcoords_.push_back(0);
    }
    // Quad q indexes from 4 * q, so quad 1 uses 4, 5, 6, 4, 6, 7.
    for (int q = 0; q < 2; q++)
      for (int e : {0, 1, 2, 0, 2, 3}) elements_.push_back(4 * q + e);
    for (int q = 0; q < 2; q++) {
      surfaces_[q] = ModelSurface{};
      surfaces_[q].first_vertex = 4 * q, surfaces_[q].vertex_count = 4;
      // first_triangle counts triangles, not indices: quad 1 starts at triangle 2, which is
      // element 6.
      surfaces_[q].first_triangle = 2 * q, surfaces_[q].triangle_count = 2;
      // Both surfaces share one lightmap and so form a single run; that is why the two-surface
      // draws below expect one draw call per pass.
      surfaces_[q].lightmap_texture = &lightmap_;
      list_[q] = &surfaces_[q];
    }
  }
  void TearDown() override {
    // Drops the pointers into the fixture's arrays before those arrays are destroyed.
    rsurface = SurfaceState{};
    GLRecorder_Stop();
  }
  // Starts the recording back-end on a path and sets the state up with the quads.
  void Use(int path) {
    GLRecorder_StartBackend(path);
    r_texture_white = &white_;
    RSurf_UseCustomEntity(&kIdentity, &kIdentity, 0, 0, 1, 1, 1, 1, 8, positions_.data(), texcoords_.data(),
                          normals_.data(), nullptr, nullptr, nullptr, 4, elements_.data(), nullptr, true, false);
    rsurface.texture = &texture_;
    // The call above is given no lightmap coordinates, so the all-zero texture coordinates serve
    // for both.
    rsurface.model_lightmap_texcoords = {texcoords_.data(), 0, 0};
    rsurface.lightmap_texcoords = rsurface.model_lightmap_texcoords;
    // Forgets the calls made by start and set-up, so counts and positions in the record begin with
    // the case's own drawing.
    GLRecorder_Clear();
  }
  void SetLayers(uint32_t flags, std::initializer_list<TextureLayer> layers) {
    texture_.currentmaterialflags = flags;
    // Starting again from slot 0 replaces the layers of an earlier call instead of adding to them.
    texture_.layer_count = 0;
    for (const TextureLayer& l : layers) texture_.layers[texture_.layer_count++] = l;
  }
  TextureLayer Layer(int type, int src, int dst, RenderTexture* tex, float r = 1, float g = 1, float b = 1) {
    TextureLayer l{};
    // Layers made here write depth; tex may be null, as the fog case passes it.
    l.type = type, l.depth_write = 1, l.blend_src = src, l.blend_dst = dst, l.texture = tex;
    l.tex_matrix = kIdentity;
    l.color[0] = r, l.color[1] = g, l.color[2] = b, l.color[3] = 1;
    return l;
  }
  // Counts from the last GLRecorder_Clear, not from the last draw, so a case that counts again
  // clears the record first.
  static int Draws() { return static_cast<int>(GLRecorder_Named("glDrawRangeElements").size()); }
  // Index of the first call of that name with those leading arguments at or after from, or -1.
  static int Find(const std::string& name, std::vector<double> args, int from = 0) {
    const auto& calls = GLRecorder_Calls();
    for (int i = from; i < static_cast<int>(calls.size()); i++) {
      // Further arguments of a call are ignored, so an empty list finds the first call of that
      // name whatever it was given.
      if (calls[i].name != name || calls[i].args.size() < args.size()) continue;
      bool same = true;
      // The tolerance is for colours worked out in float. Enums and texture names differ by at
      // least 1, so it cannot mix those up.
      for (size_t k = 0; k < args.size(); k++) same = same && std::fabs(calls[i].args[k] - args[k]) < 1e-5;
      if (same) return i;
    }
    return -1;
  }
  // pass_colors holds four floats per vertex and is indexed by the vertex's number in the model,
  // not its place in the batch: vertex 5 starts at element 20 even when only quad 1 is processed.
  static void ExpectColor(int v, std::initializer_list<float> want, const char* what) {
    int k = 0;
    for (float w : want) EXPECT_NEAR(rsurface.pass_colors[4 * v + k++], w, 1e-5) << what << " vertex " << v;
  }

  // Cases change positions_ and normals_ after Use and expect the drawers to see it, so rsurface
  // works on these arrays directly. Elements may be edited in place, but growing a vector after
  // Use could move its storage and leave rsurface with a dangling pointer.
  std::vector<float> positions_, normals_, texcoords_;
  std::vector<int32_t> elements_;
  ModelSurface surfaces_[2];
  ModelSurface* list_[2];
  ModelTexture texture_;
  RenderTexture white_ = MakeTexture(11), base_ = MakeTexture(55), lightmap_ = MakeTexture(77);
};

TEST_F(SurfLayers, FogStepScalesTheColourStreamOrMakesOne) {
  Use(1);
  // A ramp makes each entry different, so the resulting grey tells which entry was read.
  for (int i = 0; i < 1024; i++) r_view.fog.mask_table[i] = i / 1024.0f;
  rsurface_fog = SurfaceFogValues{};
  rsurface_fog.plane_view_dist = 1;  // below the fog top: f = 1 everywhere
  rsurface_fog.height_fade = 1;
  rsurface_fog.table_scale = 100;                           // index = 100 x distance
  // This is the x of vertex 1. Neither a huge value nor a NaN can be converted to an integer with
  // a defined result, so the index must be limited to 1023 before the conversion.
  positions_[3] = 1e30f;                                    // vertex 1: far beyond the table
  positions_[6] = std::numeric_limits<float>::quiet_NaN();  // vertex 2: no distance at all
  RSurf_ApplyFogColors(list_);
  ExpectColor(0, {0, 0, 0, 1}, "at the eye: mask entry 0");
  ExpectColor(1, {1023 / 1024.0f, 1023 / 1024.0f, 1023 / 1024.0f, 1}, "far: the last entry");
  ExpectColor(2, {1023 / 1024.0f, 1023 / 1024.0f, 1023 / 1024.0f, 1}, "undefined: the last entry");
  ExpectColor(3, {300 / 1024.0f, 300 / 1024.0f, 300 / 1024.0f, 1}, "3 units: entry 300");
  // The step redirects the colour stream to its own output, so the draw that follows picks up the
  // fogged colours.
  EXPECT_EQ(rsurface.light_colors.array, rsurface.pass_colors);

  std::vector<float> colours(32, 0.5f);
  for (int v = 0; v < 8; v++) colours[4 * v] = 0.8f;
  rsurface.light_colors = {colours.data(), 0, 0};
  // Quad 1 holds vertices 4 to 7. Vertex 5 is 5 units away and reads entry 500, so its red is 0.8
  // x 500 / 1024 = 0.390625.
  RSurf_ApplyFogColorsList(1, list_ + 1);
  ExpectColor(5, {0.8f * 500 / 1024, 0.5f * 500 / 1024, 0.5f * 500 / 1024, 0.5f}, "a stream: scaled, alpha kept");
}

TEST_F(SurfLayers, StyleColoursWeighEachStyleBlockAndStayInsideTheSamples) {
  Use(1);
  // Two styles of a 2 x 1 sample block (6 bytes each), exactly as long as the map gives them.
  std::vector<unsigned char> samples = {10, 20, 30, 40, 50, 60, 100, 100, 100, 200, 200, 200};
  SurfaceLightmapInfo info{};
  // Samples lie 16 units apart with both ends counted, so extents of 16 and 0 give 16 / 16 + 1 = 2
  // by 0 / 16 + 1 = 1 samples.
  info.extents[0] = 16, info.extents[1] = 0;
  // Style 0 gets scale 0 and style 1 gets 512 below, so just the second block shows in the result.
  // Going on to style 7 would need a third block, from byte 12, past the end of the vector.
  info.styles[0] = 0, info.styles[1] = 1, info.styles[2] = 255, info.styles[3] = 7;
  info.samples = samples.data();
  surfaces_[0].lightmap_info = &info;
  r_view.scene.lightstyle_fixed[0] = 0;
  r_view.scene.lightstyle_fixed[1] = 512;
  r_view.scene.lightstyle_fixed[7] = 256;  // after the 255 that ends the list: unused
  // One byte offset per vertex, counted within a style's block: 0 and 3 are its two samples.
  // Offset 6 would read the next style's bytes from the first block and run off the vector from
  // the second; -3 lies before the start.
  const int32_t offsets[8] = {0, 3, 6, -3, 0, 0, 0, 0};
  rsurface.model_lightmap_offsets = offsets;
  RSurf_DrawStyleColorBatch(0.5f, 1, 1, 1, list_, true, false);
  ExpectColor(0, {0.5f * 1.5625f, 1.5625f, 1.5625f, 1}, "100 x 512 / 32768, scaled by the colour");
  ExpectColor(1, {0.5f * 3.125f, 3.125f, 3.125f, 1}, "the second sample");
  ExpectColor(2, {0, 0, 0, 1}, "an offset past the block reads nothing");
  ExpectColor(3, {0, 0, 0, 1}, "a negative offset reads nothing");
  EXPECT_EQ(Draws(), 1);
  EXPECT_NE(Find("glColorPointer", {4}), -1);

  // A list whose first surface has no light data takes the model's vertex colours.
  std::vector<float> vertexcolours(32, 0.25f);
  rsurface.model_light_colors = {vertexcolours.data(), 0, 0};
  // Surface 1 keeps the null lightmap_info from SetUp.
  RSurf_DrawStyleColorBatchList(1, 1, 1, 1, 1, list_ + 1, false, false);
  EXPECT_EQ(rsurface.light_colors.array, vertexcolours.data());
}

TEST_F(SurfLayers, ModelLightShadesByNormalOrFallsBackToAmbient) {
  Use(1);
  normals_[5] = -1;               // vertex 1 faces away from the light
  r_view.lightmap_intensity = 2;  // s = 1
  for (int i = 0; i < 3; i++) rsurface.light_ambient[i] = 0.2f;
  rsurface.light_diffuse[0] = 0.4f;
  rsurface.light_direction[2] = 1;
  // Vertex 0 faces the light and gets red 0.2 + 0.4 x 1 = 0.6. For vertex 1 the dot product is -1,
  // which must count as 0 and not take light away from the ambient.
  RSurf_DrawModelLightBatch(list_, true, false, 1, 1, 1, 0.5f);
  ExpectColor(0, {0.6f, 0.2f, 0.2f, 0.5f}, "lit side");
  ExpectColor(1, {0.2f, 0.2f, 0.2f, 0.5f}, "far side: ambient only");
  EXPECT_EQ(gl_state.color4f[0], 1.0f) << "the stream carries the colour";
  EXPECT_EQ(gl_state.color4f[3], 1.0f);

  // Without diffuse light each vertex has the same colour, so no array is built: ambient 0.2 times
  // (1, 0.5, 1) gives (0.2, 0.1, 0.2).
  rsurface.light_diffuse[0] = 0;
  GLRecorder_Clear();
  RSurf_DrawModelLightBatch(list_, true, false, 1, 0.5f, 1, 0.5f);
  EXPECT_EQ(rsurface.light_colors.array, nullptr);
  EXPECT_NE(Find("glColor4f", {0.2f, 0.1f, 0.2f, 0.5f}), -1) << "no diffuse: the ambient as constant colour";
  EXPECT_EQ(Draws(), 1);
}

TEST_F(SurfLayers, DepthAndCullingFollowTheFlags) {
  Use(1);
  rsurface.polygon_factor = 1, rsurface.polygon_offset = 2;
  // The state's own offsets and the texture's add up: factor 1 + 3 = 4 and offset 2 - 2 = 0.
  texture_.biaspolygonfactor = 3, texture_.biaspolygonoffset = -2;
  r_view.view.cullface_back = GL_BACK;
  texture_.currentmaterialflags = 0;
  RSurf_SetupDepthAndCulling();
  EXPECT_EQ(gl_state.depthrange[1], 1.0f);
  EXPECT_EQ(gl_state.polygonoffset[0], 4.0f);
  EXPECT_EQ(gl_state.polygonoffset[1], 0.0f);
  EXPECT_TRUE(gl_state.depthtest);
  EXPECT_TRUE(gl_state.cullfaceenable);
  texture_.currentmaterialflags = MF_SHORTDEPTHRANGE | MF_NODEPTHTEST | MF_NOCULLFACE;
  RSurf_SetupDepthAndCulling();
  EXPECT_EQ(gl_state.depthrange[1], 0.0625f);
  EXPECT_FALSE(gl_state.depthtest);
  EXPECT_FALSE(gl_state.cullfaceenable);
}

TEST_F(SurfLayers, PathZeroDrawsALitLayerInTwoPasses) {
  Use(0);
  SetLayers(MF_WALL, {Layer(TEXTURELAYER_LITTEXTURE, GL_ONE, GL_ZERO, &base_, 1, 0.5f, 1)});
  rsurface.use_lightmap_texture = 1;
  R_DrawWorldTextureSurfaces(2, list_, true, false);
  ASSERT_EQ(Draws(), 2) << GLRecorder_Text();
  const int lightmap = Find("glBindTexture", {GL_TEXTURE_2D, 77});
  const int first = Find("glDrawRangeElements", {});
  // With one unit the product is formed in the frame buffer. These factors give source x
  // destination twice over, so the layer colour (1, 0.5, 1) has to be sent as (0.5, 0.25, 0.5).
  const int blend = Find("glBlendFunc", {GL_DST_COLOR, GL_SRC_COLOR});
  const int texture = Find("glBindTexture", {GL_TEXTURE_2D, 55}, blend);
  ASSERT_NE(lightmap, -1);
  EXPECT_LT(lightmap, first) << "the lightmap pass binds each run's lightmap";
  EXPECT_GT(blend, first) << "the texture pass multiplies over the lightmap";
  EXPECT_NE(texture, -1);
  EXPECT_NE(Find("glColor4f", {0.5f, 0.25f, 0.5f, 1}, blend), -1) << "half the layer colour, doubled by the blend";
  EXPECT_EQ(Find("glActiveTextureARB", {GL_TEXTURE0 + 1}), -1) << "one unit only";
}

TEST_F(SurfLayers, PathOneCombinesLightmapAndTextureInOnePass) {
  Use(1);
  SetLayers(MF_WALL, {Layer(TEXTURELAYER_LITTEXTURE, GL_ONE, GL_ZERO, &base_, 2, 2, 2)});
  rsurface.use_lightmap_texture = 1;
  R_DrawWorldTextureSurfaces(2, list_, true, false);
  EXPECT_EQ(Draws(), 1) << GLRecorder_Text();
  const int unit1 = Find("glActiveTextureARB", {GL_TEXTURE0 + 1});
  ASSERT_NE(unit1, -1);
  // Searching from the switch to unit 1 leaves out binds made before it.
  EXPECT_NE(Find("glBindTexture", {GL_TEXTURE_2D, 55}, unit1), -1) << "texture on unit 1";
  EXPECT_NE(Find("glBindTexture", {GL_TEXTURE_2D, 77}), -1) << "lightmap on unit 0";
  // Fixed-function GL limits colours to 1, so a layer colour of 2 is sent as 1 and the texture
  // stage doubles the result.
  EXPECT_NE(Find("glTexEnvi", {GL_TEXTURE_ENV, GL_RGB_SCALE, 2}), -1) << "colour 2 is 1 at scale 2";
  EXPECT_EQ(gl_state.color4f[0], 1.0f);
  EXPECT_EQ(Find("glColorPointer", {}), -1) << "an opaque lightmapped layer needs no colour array";
}

TEST_F(SurfLayers, PathOneScalesBrightColoursAndSkipsUnknownLayers) {
  // The scale is the smallest power of two that brings the largest component down to 1 or less: 3
  // needs 4 and becomes 0.75, 1.5 needs 2 and becomes 0.75, and 2 needs 2 and becomes exactly 1.
  struct Case {
    float color[3];
    float want[3];
    int scale;
  } cases[] = {
      {{3, 1, 1}, {0.75f, 0.25f, 0.25f}, 4}, {{1.5f, 1, 1}, {0.75f, 0.5f, 0.5f}, 2}, {{2, 2, 2}, {1, 1, 1}, 2}};
  for (const Case& c : cases) {
    Use(1);
    // Type 9 matches no layer type. It stands first, so a drawer that stopped there instead of
    // moving on would fail the draw count.
    TextureLayer unknown = Layer(9, GL_ONE, GL_ZERO, &base_);
    SetLayers(MF_WALL,
              {unknown, Layer(TEXTURELAYER_TEXTURE, GL_ONE, GL_ZERO, &base_, c.color[0], c.color[1], c.color[2])});
    R_DrawWorldTextureSurfaces(1, list_, true, false);
    EXPECT_EQ(Draws(), 1) << "the unknown layer draws nothing, the next one draws";
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(gl_state.color4f[k], c.want[k]) << c.color[0];
    EXPECT_NE(Find("glTexEnvi", {GL_TEXTURE_ENV, GL_RGB_SCALE, static_cast<double>(c.scale)}), -1) << c.color[0];
    // Stopped on each round because Use starts the back-end again.
    GLRecorder_Stop();
  }
}

TEST_F(SurfLayers, AlphaTestedStateDrawsLaterLayersWhereTheFirstLeftDepth) {
  Use(1);
  SetLayers(MF_WALL | MF_ALPHATEST, {Layer(TEXTURELAYER_TEXTURE, GL_ONE, GL_ZERO, &base_),
                                     Layer(TEXTURELAYER_TEXTURE, GL_SRC_ALPHA, GL_ONE, &base_)});
  // The first layer writes depth only where its texels pass the alpha test. The second is drawn
  // with GL_EQUAL and so lands on just those pixels, whatever its own alpha is.
  R_DrawWorldTextureSurfaces(1, list_, true, false);
  EXPECT_EQ(Draws(), 2);
  const int on = Find("glEnable", {GL_ALPHA_TEST});
  const int equal = Find("glDepthFunc", {GL_EQUAL});
  // If GL_EQUAL stayed on, later surfaces would pass only where their depth matched what is
  // already there.
  const int back = Find("glDepthFunc", {GL_LEQUAL}, equal);
  ASSERT_NE(on, -1);
  ASSERT_NE(equal, -1);
  EXPECT_LT(on, equal);
  EXPECT_NE(back, -1) << "the depth function goes back at the end";
  EXPECT_FALSE(gl_state.alphatest);
}

TEST_F(SurfLayers, FogLayerFadesOutWhereThereIsNoFog) {
  Use(1);
  for (float& m : r_view.fog.mask_table) m = 1;  // no fog anywhere
  rsurface_fog = SurfaceFogValues{};
  TextureLayer fog = Layer(TEXTURELAYER_FOG, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, nullptr, 0.3f, 0.2f, 0.1f);
  SetLayers(MF_WALL, {fog});
  R_DrawWorldTextureSurfaces(1, list_, true, false);
  EXPECT_EQ(Draws(), 1);
  // The layer's alpha is one minus the mask, and with these blend factors alpha 0 leaves the
  // picture as it was.
  ExpectColor(2, {0.3f, 0.2f, 0.1f, 0}, "mask 1: alpha 0");
}

// Which units take the lightmaps depends on the variant's samplers: the
// emitters' own tests cover that.
TEST_F(SurfLayers, PathTwoDrawsTheSurfaceShaderOncePerLightmapRun) {
  Use(2);
  SetLayers(MF_WALL, {Layer(TEXTURELAYER_LITTEXTURE, GL_ONE, GL_ZERO, &base_)});
  rsurface.use_lightmap_texture = 1;
  R_DrawWorldTextureSurfaces(2, list_, true, false);
  EXPECT_EQ(Draws(), 1) << GLRecorder_Text();
  EXPECT_TRUE(gl_state.depthmask);

  // A reflective state is not drawn while a water plane's view renders.
  GLRecorder_Clear();
  texture_.currentmaterialflags = MF_WALL | MF_REFLECTION;
  // This stays set when the case ends; SetUp gives the next one a fresh r_water_state.
  r_water_state.rendering_scene = true;
  R_DrawWorldTextureSurfaces(2, list_, true, false);
  EXPECT_EQ(Draws(), 0);
}

TEST_F(SurfLayers, LightingOnlyViewShowsMagentaWithoutASkinFrameAndLeavesSkyAlone) {
  Use(1);
  Cvar_SetQuick(&r_showsurfaces, "3");
  SetLayers(MF_WALL, {Layer(TEXTURELAYER_TEXTURE, GL_ONE, GL_ZERO, &base_)});
  R_DrawWorldTextureSurfaces(1, list_, true, false);
  EXPECT_EQ(Draws(), 1);
  ExpectColor(1, {1, 0, 1, 1}, "grey 0.5 x magenta x 2");
  EXPECT_EQ(Find("glBindTexture", {GL_TEXTURE_2D, 55}), -1) << "untextured";

  SkinFrame frame{};
  frame.avgcolor[0] = 0.25f, frame.avgcolor[1] = 0.5f, frame.avgcolor[2] = 0, frame.avgcolor[3] = 1;
  texture_.currentskinframe = &frame;
  texture_.currentalpha = 1;
  texture_.currentmaterialflags = MF_WALL | MF_FULLBRIGHT;
  R_DrawWorldTextureSurfaces(1, list_, true, false);
  ExpectColor(0, {0.25f, 0.5f, 0, 1}, "fullbright grey x the average colour x 2");

  // Emptying the record ties the bind of 55 found below to the sky draw. The layer list is still
  // the one set at the top of the case.
  GLRecorder_Clear();
  texture_.currentmaterialflags = MF_SKY;
  R_DrawWorldTextureSurfaces(1, list_, true, false);
  EXPECT_NE(Find("glBindTexture", {GL_TEXTURE_2D, 55}), -1) << "sky draws its layers";
  Cvar_SetQuick(&r_showsurfaces, "0");
}

}  // namespace
