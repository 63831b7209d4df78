// Surface batches against the recording GL: the scratch block, normals and
// tangents generated for posed or caller-given streams, the vertex deforms
// against hand-worked positions, texture-coordinate generation and
// turbulence, and the draw calls of the three batch modes.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_entry.h"
#include "render/r_shader_surface.h"
#include "render/r_surface.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

const Matrix4 kIdentity = [] {
  Matrix4 m{};
  for (int i = 0; i < 4; i++) m.m[i][i] = 1;
  return m;
}();

// Caller-given geometry of one test: quads as two triangles each.
struct Geometry {
  std::vector<float> positions, texcoords, normals;
  std::vector<int32_t> elements;
  std::vector<ModelSurface> surfaces;
  int Vertices() const { return static_cast<int>(positions.size() / 3); }
  void AddQuad(const float (&p)[4][3], const float (&st)[4][2], const float n[3]) {
    const int base = Vertices();
    for (int v = 0; v < 4; v++) {
      positions.insert(positions.end(), p[v], p[v] + 3);
      texcoords.insert(texcoords.end(), st[v], st[v] + 2);
      if (n) normals.insert(normals.end(), n, n + 3);
    }
    for (int e : {0, 1, 2, 0, 2, 3}) elements.push_back(base + e);
  }
  // One surface over every quad added so far (or over the given range).
  void AddSurface(int first_vertex, int vertex_count) {
    ModelSurface s{};
    s.first_vertex = first_vertex;
    s.vertex_count = vertex_count;
    s.first_triangle = first_vertex / 2;
    s.triangle_count = vertex_count / 2;
    surfaces.push_back(s);
  }
  // Sets the state up with these arrays and no matrices; without wanted
  // normals the set-up leaves generation to the batch.
  void Use(bool want_normals = false) {
    RSurf_UseCustomEntity(&kIdentity, &kIdentity, 0, 0, 1, 1, 1, 1, Vertices(), positions.data(), texcoords.data(),
                          normals.empty() ? nullptr : normals.data(), nullptr, nullptr, nullptr,
                          static_cast<int>(elements.size() / 3), elements.data(), nullptr, want_normals, false);
  }
  void Prepare(bool normals, bool tangents) {
    std::vector<ModelSurface*> list;
    for (ModelSurface& s : surfaces) list.push_back(&s);
    RSurf_PrepareBatch(normals, tangents, static_cast<int>(list.size()), list.data());
  }
};

const float kUp[3] = {0, 0, 1};
const float kSquareST[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

class SurfaceBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    GLRecorder_StartBackend(1);
    for (Cvar* v : {&r_batchmode, &r_smoothnormals_areaweighting}) Cvar_SetQuick(v, v->defstring);
    r_view = RenderView{};
    texture_ = ModelTexture{};
    rsurface.texture = &texture_;
  }
  void TearDown() override {
    rsurface.texture = nullptr;
    GLRecorder_Stop();
  }
  static const float* Pos(int v) { return rsurface.positions.array + v * 3; }
  ModelTexture texture_;
};

void ExpectVec(const float* got, std::initializer_list<float> want, const std::string& what, float tolerance = 1e-4f) {
  int i = 0;
  for (float w : want) EXPECT_NEAR(got[i++], w, tolerance) << what << " component " << i - 1;
}

TEST_F(SurfaceBatch, ReserveRoundsToWholeThousandsAndCarvesTheBlockInOrder) {
  struct Case {
    int vertices, capacity;
  } cases[] = {{1, 1024}, {1024, 1024}, {1025, 2048}, {5000, 5120}};
  for (const Case& c : cases) {
    R_EntityCache_Reserve(c.vertices);
    const SurfaceState& s = rsurface;
    ASSERT_EQ(s.array_capacity, c.capacity) << c.vertices;
    const float* base = s.posed_positions;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 16, 0u);
    const size_t n = static_cast<size_t>(c.capacity);
    const float* order[] = {s.posed_positions,    s.gen_svectors,      s.gen_tvectors,      s.gen_normals,
                            s.deformed_positions, s.deformed_svectors, s.deformed_tvectors, s.deformed_normals,
                            s.pass_colors,        s.gen_texcoords};
    const size_t offsets[] = {0, 3, 6, 9, 12, 15, 18, 21, 24, 28};
    for (int i = 0; i < 10; i++) EXPECT_EQ(order[i], base + offsets[i] * n) << c.vertices << " array " << i;
    // The last coordinate pair is inside the block (the sanitizer watches).
    s.gen_texcoords[n * 2 - 1] = 1;
  }
}

TEST_F(SurfaceBatch, GeneratesVectorsOnlyForGeneratedStreamsAndWhenTheTextureNeedsThem) {
  Geometry g;
  const float quad[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  g.AddQuad(quad, kSquareST, nullptr);
  g.AddSurface(0, 4);

  // Nothing asked: no normals, no tangents.
  g.Use();
  g.Prepare(false, false);
  EXPECT_EQ(rsurface.normals.array, nullptr);

  // Asked for both: unit normals along z, S along x and T along y, in the scratch.
  g.Use();
  g.Prepare(true, true);
  ASSERT_EQ(rsurface.normals.array, rsurface.gen_normals);
  ASSERT_EQ(rsurface.svectors.array, rsurface.gen_svectors);
  EXPECT_EQ(rsurface.normals.buffer, 0);
  for (int v = 0; v < 4; v++) {
    EXPECT_NEAR(std::fabs(rsurface.normals.array[v * 3 + 2]), 1, 1e-5) << v;
    EXPECT_NEAR(std::fabs(rsurface.svectors.array[v * 3 + 0]), 1, 1e-5) << v;
    EXPECT_NEAR(std::fabs(rsurface.tvectors.array[v * 3 + 1]), 1, 1e-5) << v;
  }

  // The texture forces them: environment mapping and any deform force
  // normals, "autosprite" in any slot tangents, even behind an empty slot.
  struct Case {
    const char* what;
    int tcgen, deform_slot, deform_kind;
    bool normals, tangents;
  } cases[] = {
      {"environment", 2, 0, 0, true, false},
      {"bulge in slot 2 behind an empty slot", 1, 2, 12, true, false},
      {"autosprite in slot 3 behind an empty slot", 1, 3, 2, true, true},
      {"plain", 1, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    texture_ = ModelTexture{};
    texture_.tcgen.kind = c.tcgen;
    texture_.deforms[c.deform_slot].kind = c.deform_kind;
    g.Use();
    g.Prepare(false, false);
    EXPECT_EQ(rsurface.model_normals.array != nullptr, c.normals) << c.what;
    EXPECT_EQ(rsurface.model_svectors.array != nullptr, c.tangents) << c.what;
    // The empty first slot stops the deforms: positions are the caller's.
    EXPECT_EQ(rsurface.positions.array, g.positions.data()) << c.what;
  }

  // Static model streams are never generated.
  texture_ = ModelTexture{};
  g.Use();
  rsurface.model_arrays_generated = 0;
  g.Prepare(true, true);
  EXPECT_EQ(rsurface.normals.array, nullptr);
  EXPECT_EQ(rsurface.svectors.array, nullptr);
}

TEST_F(SurfaceBatch, PerVertexDeformsMovePositionsByTheirWaves) {
  // Four vertices on the x axis 0.0025 apart, texture S 0, 0.5, 1, 0.25, normals up.
  const float line[4][3] = {{0, 0, 0}, {0.0025f, 0, 0}, {0.005f, 0, 0}, {0.0075f, 0, 0}};
  const float st[4][2] = {{0, 0}, {0.5f, 0}, {1, 0}, {0.25f, 0}};
  const float pi = 3.14159265f;
  struct Case {
    const char* what;
    M3Deform deform;
    double time;
    float dz[4];    // movement along the normal
    float move[3];  // or a movement of every vertex
  } cases[] = {
      // sin(S x pi + time x 0) x 2
      {"bulge", {12, {pi, 2, 0}, 0, {}}, 5, {0, 2, 0, 1.41421f}, {}},
      // k = 100 when parameter 0 is 0: phases 0, 0.25, 0.5, 0.75 of a sine.
      {"wave spread by 100", {13, {0, 0, 0}, 4, {0, 1, 0, 1}}, 0, {0, 1, 0, -1}, {}},
      // k = 1 / 400: phase 0 + time 0.25 x frequency 1 everywhere but 1/160000 apart.
      {"wave spread by a parameter", {13, {400, 0, 0}, 4, {0.5f, 1, 0, 1}}, 0.25, {1.5f, 1.5f, 1.5f, 1.5f}, {}},
      // Frequency 0: one value for every vertex, square at 0.1 = 1: 1 + 2 x 1.
      {"wave without frequency", {13, {0.001f, 0, 0}, 5, {1, 2, 0.1f, 0}}, 7, {3, 3, 3, 3}, {}},
      // Triangle at 0.375: y = 1.5 gives 1 - 0.5; amplitude 4 makes 2.
      {"move", {15, {1, 2, 3}, 6, {0, 4, 0.375f, 0}}, 0, {}, {2, 4, 6}},
      // Sawtooth at fraction(0.5 + 1.75 x 1) = 0.25, inverse sawtooth 0.75.
      {"move by sawtooth", {15, {0, 0, 1}, 3, {0, 1, 0.5f, 1}}, 1.75, {}, {0, 0, 0.25f}},
      {"move by inverse sawtooth", {15, {0, 0, 1}, 1, {0, 1, 0.5f, 1}}, 1.75, {}, {0, 0, 0.75f}},
      // Noise and no wave function give the base.
      {"move by noise", {15, {0, 0, 1}, 2, {0.5f, 1, 0.5f, 1}}, 1.75, {}, {0, 0, 0.5f}},
  };
  for (const Case& c : cases) {
    Geometry g;
    g.AddQuad(line, st, kUp);
    g.AddSurface(0, 4);
    texture_ = ModelTexture{};
    texture_.deforms[0] = c.deform;
    r_view.scene.time = c.time;
    g.Use(true);
    g.Prepare(false, false);
    ASSERT_EQ(rsurface.positions.array, rsurface.deformed_positions) << c.what;
    EXPECT_EQ(rsurface.positions.buffer, 0) << c.what;
    for (int v = 0; v < 4; v++)
      ExpectVec(Pos(v), {line[v][0] + c.move[0], c.move[1], c.dz[v] + c.move[2]},
                c.what + std::string(" vertex ") + std::to_string(v));
  }

  // Deforms chain: a second move adds to the first.
  Geometry g;
  g.AddQuad(line, st, kUp);
  g.AddSurface(0, 4);
  texture_ = ModelTexture{};
  texture_.deforms[0] = {15, {1, 0, 0}, 0, {1, 0, 0, 0}};
  texture_.deforms[1] = {15, {0, 1, 0}, 0, {2, 0, 0, 0}};
  g.Use(true);
  g.Prepare(false, false);
  ExpectVec(Pos(3), {0.0075f + 1, 2, 0}, "chained moves");
}

TEST_F(SurfaceBatch, AutospriteTurnsEachQuadAboutItsOwnCentreToTheView) {
  // Two quads facing up (normal z, S x, T y) centred on (10, 0, 0) and (-10, 5, 0).
  Geometry g;
  const float centres[2][3] = {{10, 0, 0}, {-10, 5, 0}};
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const float* c : centres) {
    float quad[4][3];
    for (int v = 0; v < 4; v++) {
      quad[v][0] = c[0] + corners[v][0];
      quad[v][1] = c[1] + corners[v][1];
      quad[v][2] = c[2];
    }
    g.AddQuad(quad, kSquareST, kUp);
  }
  g.AddSurface(0, 8);
  // The view looks along +x: right is -y, up is z.
  r_view.view.forward[0] = 1;
  r_view.view.right[1] = -1;
  r_view.view.up[2] = 1;
  texture_.deforms[0].kind = 2;
  g.Use(true);
  // The caller's S and T: x and y.
  std::vector<float> svectors(8 * 3), tvectors(8 * 3);
  for (int v = 0; v < 8; v++) svectors[v * 3] = tvectors[v * 3 + 1] = 1;
  rsurface.model_svectors = {svectors.data(), 0, 0};
  rsurface.model_tvectors = {tvectors.data(), 0, 0};
  g.Prepare(true, true);
  // A corner at (s, t) from the centre goes to centre + s x right + t x up.
  for (int q = 0; q < 2; q++)
    for (int v = 0; v < 4; v++)
      ExpectVec(Pos(q * 4 + v), {centres[q][0], centres[q][1] - corners[v][0], corners[v][1]},
                "quad " + std::to_string(q) + " vertex " + std::to_string(v));
  EXPECT_EQ(rsurface.normals.array, rsurface.deformed_normals);
  EXPECT_EQ(rsurface.svectors.array, rsurface.deformed_svectors);
}

TEST_F(SurfaceBatch, Autosprite2TurnsAnUprightQuadAboutItsVerticalAxis) {
  // An upright square in the plane x = 0; the viewer stands at (10, 10, 0).
  Geometry g;
  const float quad[4][3] = {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}};
  g.AddQuad(quad, kSquareST, nullptr);
  g.AddSurface(0, 4);
  r_view.view.origin[0] = r_view.view.origin[1] = 10;
  texture_.deforms[0].kind = 3;
  g.Use();
  g.Prepare(false, false);
  // The horizontal edges are the short ones: the axis is z and the quad now
  // spans (1, -1, 0), square to the line of sight.
  const float a = std::sqrt(0.5f);
  const float want[4][3] = {{a, -a, -1}, {-a, a, -1}, {-a, a, 1}, {a, -a, 1}};
  for (int v = 0; v < 4; v++) ExpectVec(Pos(v), {want[v][0], want[v][1], want[v][2]}, "vertex " + std::to_string(v));
}

TEST_F(SurfaceBatch, NormalDeformKeepsPositionsAndRenormalises) {
  Geometry g;
  const float quad[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const float longer_up[3] = {0, 0, 2};
  g.AddQuad(quad, kSquareST, longer_up);
  g.AddSurface(0, 4);
  texture_.deforms[0] = {14, {0, 1, 0}, 0, {}};  // no noise added
  g.Use(true);
  g.Prepare(true, true);
  EXPECT_EQ(rsurface.positions.array, g.positions.data());
  ASSERT_EQ(rsurface.normals.array, rsurface.deformed_normals);
  EXPECT_EQ(rsurface.svectors.array, rsurface.deformed_svectors);
  for (int v = 0; v < 4; v++) {
    ExpectVec(rsurface.normals.array + v * 3, {0, 0, 1}, "normal " + std::to_string(v));
    EXPECT_NEAR(std::fabs(rsurface.svectors.array[v * 3]), 1, 1e-5) << v;
  }
  // With noise the normals tilt but stay unit length.
  texture_.deforms[0] = {14, {0.5f, 1, 0}, 0, {}};
  r_view.scene.time = 0.3;
  g.Use(true);
  g.Prepare(true, true);
  for (int v = 0; v < 4; v++) {
    const float* n = rsurface.normals.array + v * 3;
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-5) << v;
  }
}

TEST_F(SurfaceBatch, TextureCoordinateGenerationAndTurbulence) {
  // Vertices at the origin, (256, 0, 0), (0, 256, 0) and (0, 0, 512), normals along x.
  Geometry g;
  const float quad[4][3] = {{0, 0, 0}, {256, 0, 0}, {0, 256, 0}, {0, 0, 512}};
  const float st[4][2] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};
  const float along_x[3] = {1, 0, 0};
  g.AddQuad(quad, st, along_x);
  g.AddSurface(0, 4);
  const float* tc = nullptr;
  auto prepare = [&] {
    g.Use(true);
    g.Prepare(true, false);
    tc = rsurface.texcoords.array;
  };

  texture_.tcgen.kind = 1;
  prepare();
  EXPECT_EQ(tc, g.texcoords.data());

  // Seen head-on along x the sphere map gives its centre; from (10, 10, 0)
  // the reflection (1, -1, 0) / sqrt 2 moves S only.
  texture_.tcgen.kind = 2;
  r_view.view.origin[0] = 10;
  prepare();
  ASSERT_EQ(tc, rsurface.gen_texcoords);
  ExpectVec(tc, {0.5f, 0.5f}, "head-on");
  r_view.view.origin[1] = 10;
  prepare();
  ExpectVec(tc, {0.5f - 0.5f * std::sqrt(0.5f), 0.5f}, "from the side");

  texture_.tcgen = {4, {2, 0, 0, 0, 0, 3}};
  prepare();
  ExpectVec(tc + 2, {512, 0}, "vector, vertex 1");
  ExpectVec(tc + 6, {0, 1536}, "vector, vertex 3");

  std::vector<float> lightmap(8, 0.5f);
  texture_.tcgen.kind = 3;
  g.Use();
  rsurface.model_lightmap_texcoords = {lightmap.data(), 0, 0};
  g.Prepare(true, false);
  EXPECT_EQ(rsurface.texcoords.array, lightmap.data());
  EXPECT_EQ(rsurface.lightmap_texcoords.array, lightmap.data());

  // "turb" as the first modifier: amplitude 0.5, phase 0; a quarter turn
  // per 256 units of x + z for S and of y for T. It adds to what the
  // generation gave.
  texture_.tcgen.kind = 1;
  texture_.tcmods[0] = {7, {0, 0.5f, 0, 1}, 0, {}};
  r_view.scene.time = 0;
  prepare();
  ASSERT_EQ(tc, rsurface.gen_texcoords);
  ExpectVec(tc + 0, {0.1f, 0.2f}, "turb at the origin");
  ExpectVec(tc + 2, {0.3f + 0.5f, 0.4f}, "turb x 256");
  ExpectVec(tc + 4, {0.5f, 0.6f + 0.5f}, "turb y 256");
  ExpectVec(tc + 6, {0.7f, 0.8f}, "turb z 512: half a turn");
  // The phase moves with time x parameter 3 + parameter 2: a quarter turn more.
  texture_.tcmods[0] = {7, {0, 0.5f, 0.125f, 0.5f}, 0, {}};
  r_view.scene.time = 0.25;
  prepare();
  ExpectVec(tc + 0, {0.1f + 0.5f, 0.2f + 0.5f}, "turb later, origin");
  ExpectVec(tc + 2, {0.3f, 0.4f + 0.5f}, "turb later, x 256");
  texture_.tcgen = {4, {0, 0, 0, 0, 0, 0}};
  texture_.tcmods[0] = {7, {0, 0.5f, 0, 1}, 0, {}};
  r_view.scene.time = 0;
  prepare();
  ExpectVec(tc + 2, {0.5f, 0}, "turb over vector coordinates");
  // Behind another modifier it is left to the texture matrix.
  texture_.tcgen.kind = 1;
  texture_.tcmods[0] = {4, {1, 1}, 0, {}};
  texture_.tcmods[1] = {7, {0, 0.5f, 0, 1}, 0, {}};
  prepare();
  EXPECT_EQ(tc, g.texcoords.data());
}

TEST_F(SurfaceBatch, PreparationBindsThePositionsAndHandsTheBatchToTheShaderSetUp) {
  Geometry g;
  const float quad[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  g.AddQuad(quad, kSquareST, kUp);
  g.AddSurface(0, 4);
  r_view.fog.plane[3] = -40;
  texture_.tcgen.kind = 2;
  g.Use(true);
  rsurface.use_lightmap_texture = 1;
  GLRecorder_Clear();
  g.Prepare(true, false);
  auto pointers = GLRecorder_Named("glVertexPointer");
  ASSERT_EQ(pointers.size(), 1u);
  EXPECT_EQ(pointers[0].args.back(), static_cast<double>(reinterpret_cast<uintptr_t>(g.positions.data())));
  const SurfaceShaderSurface& out = r_surface_state;
  EXPECT_EQ(out.texcoord2f, rsurface.gen_texcoords);
  EXPECT_EQ(out.normal3f, g.normals.data());
  EXPECT_EQ(out.svector3f, nullptr);
  EXPECT_EQ(out.fog_plane[3], -40);
  EXPECT_EQ(out.color_mod[3], 1);
  EXPECT_TRUE(out.use_lightmap_texture);
}

// Surfaces of one model with the vertex and triangle ranges a loader gives.
class SurfaceEmit : public SurfaceBatch {
 protected:
  void Build(std::initializer_list<int> triangle_counts) {
    surfaces_.clear();
    int vertex = 0, triangle = 0;
    for (int t : triangle_counts) {
      ModelSurface s{};
      s.first_vertex = vertex;
      s.vertex_count = t + 2;
      s.first_triangle = triangle;
      s.triangle_count = t;
      surfaces_.push_back(s);
      vertex += t + 2;
      triangle += t;
    }
    elements_.assign(static_cast<size_t>(triangle) * 3, 0);
    for (size_t i = 0; i < elements_.size(); i++) elements_[i] = static_cast<int32_t>(i % 1000);
    rsurface.model_elements = elements_.data();
    rsurface.model_elements16 = nullptr;
    rsurface.model_elements_buffer = rsurface.model_elements16_buffer = 0;
  }
  // (first vertex, last vertex, element count, first element) of each draw.
  std::vector<std::vector<double>> Emit(const char* mode, std::initializer_list<int> picks) {
    Cvar_SetQuick(&r_batchmode, mode);
    std::vector<ModelSurface*> list;
    for (int i : picks) list.push_back(&surfaces_[i]);
    GLRecorder_Clear();
    RSurf_EmitBatch(static_cast<int>(list.size()), list.data());
    std::vector<std::vector<double>> draws;
    for (const GLCall& call : GLRecorder_Named("glDrawRangeElements")) {
      const int32_t* data = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(call.args[5]));
      const bool own = data >= elements_.data() && data < elements_.data() + elements_.size();
      draws.push_back({call.args[1], call.args[2], call.args[3], own ? double(data - elements_.data()) : -1});
    }
    return draws;
  }
  std::vector<ModelSurface> surfaces_;
  std::vector<int32_t> elements_;
};

using Draws = std::vector<std::vector<double>>;

TEST_F(SurfaceEmit, ModeOneDrawsRunsOfNeighbouringSurfaces) {
  Build({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Surfaces 5 and 6 are one run (vertices 25 to 41, 13 triangles from 15), 8 its own.
  EXPECT_EQ(Emit("1", {5, 6, 8}), (Draws{{25, 41, 39, 45}, {52, 62, 27, 108}}));
  // The model's order counts, not the list's: 6 before 5 are two runs.
  EXPECT_EQ(Emit("1", {6, 5}), (Draws{{33, 41, 21, 63}, {25, 32, 18, 45}}));
  // Mode 0 and unknown modes draw every surface alone; one surface is one draw in every mode.
  EXPECT_EQ(Emit("0", {5, 6}), (Draws{{25, 32, 18, 45}, {33, 41, 21, 63}}));
  EXPECT_EQ(Emit("7", {5, 6}).size(), 2u);
  for (const char* mode : {"0", "1", "2"}) EXPECT_EQ(Emit(mode, {3}), (Draws{{12, 17, 12, 18}})) << mode;
}

TEST_F(SurfaceEmit, ModeTwoCopiesIndicesUpTo65536Triangles) {
  Build({30000, 30000, 40000, 70000});
  // 30000 + 30000 fit one array: one call from triangle 0 of the copy.
  Draws draws = Emit("2", {0, 1});
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0], (std::vector<double>{0, 60003, 180000, -1}));
  // The copy holds surface 1's indices right after surface 0's.
  const GLCall call = GLRecorder_Named("glDrawRangeElements")[0];
  const int32_t* copied = reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(call.args[5]));
  EXPECT_EQ(0, memcmp(copied, elements_.data(), sizeof(int32_t) * 180000));
  // 40000 + 30000 do not: two arrays; from the middle of the model the
  // vertex range is that of the copied surfaces.
  EXPECT_EQ(Emit("2", {2, 1}), (Draws{{60004, 100005, 120000, -1}, {30002, 60003, 90000, -1}}));
  // More than 65536 triangles: drawn alone from the model's own indices.
  EXPECT_EQ(Emit("2", {3, 0}), (Draws{{100006, 170007, 210000, 300000}, {0, 30001, 90000, -1}}));
}

}  // namespace
