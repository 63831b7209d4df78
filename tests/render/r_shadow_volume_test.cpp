// Shadow-volume construction checked on the built arrays: the isolated
// caster, a shared edge without a wall, closedness, the winding flip of
// back-side casting, directional and point projection, the project-distance
// guard, the marking generation's wrap and the cube-side mask.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>
#include "core/mem.h"
#include "model/model.h"
#include "render/r_shadow.h"
#include "render/r_shadow_volume.h"
#include "render/render.h"
#include "render/render_local.h"

namespace {

struct Mesh {
  std::vector<float> vertices;
  std::vector<int32_t> elements;
  std::vector<int32_t> neighbors;
};

Mesh MakeMesh(std::vector<float> vertices, std::vector<int32_t> elements) {
  Mesh m{std::move(vertices), std::move(elements), {}};
  m.neighbors.resize(m.elements.size());
  Mod_ComputeTriangleNeighbors(m.neighbors.data(), m.elements.data(), static_cast<int>(m.elements.size() / 3));
  return m;
}

// The triangle (0,0,0) (10,0,0) (0,10,0) faces -z; the square adds (10,10,0)
// and shares the edge (0,0,0)-(10,10,0) between its two halves.
Mesh Triangle() { return MakeMesh({0, 0, 0, 10, 0, 0, 0, 10, 0}, {0, 1, 2}); }
Mesh Square() { return MakeMesh({0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0}, {0, 1, 2, 0, 2, 3}); }

struct Built {
  int triangles;
  int vertices;
  std::vector<int32_t> elements;
  std::vector<float> positions;
};

class ShadowVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Mem_TemporaryPool) Mem_InitSystem();
    if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    r_shadow_frontsidecasting.integer = 1;
    light_ = RenderLight{};
    r_shadow_compilingrtlight = &light_;
    light_.static_meshchain_shadow_zfail =
        Mod_ShadowMesh_Alloc(r_main_mempool, 32768, 32768, nullptr, nullptr, nullptr, false, false, true);
  }
  void TearDown() override {
    Mod_ShadowMesh_Free(light_.static_meshchain_shadow_zfail);
    r_shadow_compilingrtlight = nullptr;
    r_shadow_frontsidecasting.integer = 1;
  }
  // Marks the mesh's casters against a huge light box and builds the volume
  // into the compiling light; returns what the work buffers hold.
  Built Build(const Mesh& m, const float* origin, const float* direction, float distance = 100) {
    int tris = static_cast<int>(m.elements.size() / 3);
    const float big[3] = {-1e4f, -1e4f, -1e4f}, bigmax[3] = {1e4f, 1e4f, 1e4f};
    R_Shadow_BeginTriangleMarking(tris);
    R_Shadow_MarkLitTriangles(0, tris, m.vertices.data(), m.elements.data(), origin, direction, big, bigmax, big,
                              bigmax);
    int before = light_.static_meshchain_shadow_zfail->triangle_count;
    R_Shadow_Volume(static_cast<int>(m.vertices.size() / 3), tris, m.vertices.data(), m.elements.data(),
                    m.neighbors.data(), origin, direction, distance, r_shadow_buffers.marked_count,
                    r_shadow_buffers.marked_list, big, bigmax);
    Built b{light_.static_meshchain_shadow_zfail->triangle_count - before, 0, {}, {}};
    // Both cap vertices of every used input vertex: the highest index + 1.
    for (int i = 0; i < 3 * b.triangles; i++) b.vertices = std::max(b.vertices, r_shadow_buffers.elements[i] + 1);
    b.elements.assign(r_shadow_buffers.elements, r_shadow_buffers.elements + 3 * b.triangles);
    b.positions.assign(r_shadow_buffers.vertices, r_shadow_buffers.vertices + 3 * b.vertices);
    return b;
  }
  RenderLight light_{};
};

// Every directed edge is matched by its reverse exactly once: the volume is
// closed and consistently wound.
void ExpectClosed(const std::vector<int32_t>& e) {
  std::map<std::pair<int, int>, int> edges;
  for (size_t t = 0; t < e.size(); t += 3)
    for (int k = 0; k < 3; k++) edges[{e[t + k], e[t + (k + 1) % 3]}]++;
  for (const auto& [edge, count] : edges) {
    EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
    auto reverse = edges.find({edge.second, edge.first});
    EXPECT_TRUE(reverse != edges.end() && reverse->second == 1) << edge.first << "-" << edge.second;
  }
}

TEST_F(ShadowVolume, IsolatedTriangleGivesTwoCapsAndThreeWalls) {
  const float below[3] = {2, 2, -10};
  Built b = Build(Triangle(), below, nullptr);
  EXPECT_EQ(b.triangles, 8);
  EXPECT_EQ(b.vertices, 6);
  EXPECT_EQ(light_.static_meshchain_shadow_zfail->vertex_count, 6);
  // Front cap in the caster's own order, back cap reversed on the copies.
  EXPECT_EQ(std::vector<int32_t>(b.elements.begin(), b.elements.begin() + 6), (std::vector<int32_t>{0, 2, 4, 5, 3, 1}));
  ExpectClosed(b.elements);
  // Point light: each copy lies on the sphere of the project distance.
  for (int v = 0; v < 3; v++) {
    const float* p = &b.positions[6 * v + 3];
    float d = std::sqrt((p[0] - 2) * (p[0] - 2) + (p[1] - 2) * (p[1] - 2) + (p[2] + 10) * (p[2] + 10));
    EXPECT_NEAR(d, 100, 1e-3);
  }
}

TEST_F(ShadowVolume, SharedEdgeGetsNoWall) {
  const float below[3] = {5, 5, -10};
  Built b = Build(Square(), below, nullptr);
  // 2 casters x 2 caps + 4 outer edges x 2; 4 vertices doubled.
  EXPECT_EQ(b.triangles, 12);
  EXPECT_EQ(b.vertices, 8);
  ExpectClosed(b.elements);
  // The shared edge (inputs 0 and 2) joins no original vertex to a copy.
  int r0 = r_shadow_buffers.vertex_remap[0], r2 = r_shadow_buffers.vertex_remap[2];
  for (int t = 0; t < b.triangles; t++) {
    std::vector<int> tri(b.elements.begin() + 3 * t, b.elements.begin() + 3 * t + 3);
    bool has0 = std::count(tri.begin(), tri.end(), r0), has2 = std::count(tri.begin(), tri.end(), r2);
    bool copies = std::count(tri.begin(), tri.end(), r0 + 1) || std::count(tri.begin(), tri.end(), r2 + 1);
    EXPECT_FALSE(has0 && has2 && copies) << "wall on the shared edge in triangle " << t;
  }
}

TEST_F(ShadowVolume, BackSideCastingFlipsMarkingAndWinding) {
  const float below[3] = {2, 2, -10}, above[3] = {2, 2, 10};
  r_shadow_frontsidecasting.integer = 0;
  EXPECT_EQ(Build(Triangle(), below, nullptr).triangles, 0);  // faces the light: not a caster now
  Built b = Build(Triangle(), above, nullptr);
  ASSERT_EQ(b.triangles, 8);
  EXPECT_EQ(std::vector<int32_t>(b.elements.begin(), b.elements.begin() + 6), (std::vector<int32_t>{4, 2, 0, 1, 3, 5}));
  ExpectClosed(b.elements);
  r_shadow_frontsidecasting.integer = 1;
  EXPECT_EQ(Build(Triangle(), above, nullptr).triangles, 0);
}

TEST_F(ShadowVolume, DirectionalLightProjectsByOneVector) {
  const float direction[3] = {0, 0.6f, 0.8f};  // towards +z: the -z face is lit
  Built b = Build(Triangle(), nullptr, direction, 50);
  ASSERT_EQ(b.triangles, 8);
  for (int v = 0; v < 3; v++)
    for (int k = 0; k < 3; k++) EXPECT_NEAR(b.positions[6 * v + 3 + k] - b.positions[6 * v + k], direction[k] * 50, 1e-4);
}

TEST_F(ShadowVolume, ShortProjectDistanceBuildsNothing) {
  const float below[3] = {2, 2, -10};
  EXPECT_EQ(Build(Triangle(), below, nullptr, 0.05f).triangles, 0);
}

TEST_F(ShadowVolume, LightBoxMissLeavesTrianglesUnmarked) {
  Mesh m = Triangle();
  const float below[3] = {2, 2, -10};
  const float lmins[3] = {20, 20, -20}, lmaxs[3] = {40, 40, 20};
  const float smins[3] = {0, 0, 0}, smaxs[3] = {10, 10, 0};
  R_Shadow_BeginTriangleMarking(1);
  R_Shadow_MarkLitTriangles(0, 1, m.vertices.data(), m.elements.data(), below, nullptr, lmins, lmaxs, smins, smaxs);
  EXPECT_EQ(r_shadow_buffers.marked_count, 0);
  // Surface box overlaps but the triangle's own box only touches: strict test.
  const float touch_min[3] = {10, -5, -5}, touch_max[3] = {20, 5, 5};
  R_Shadow_MarkLitTriangles(0, 1, m.vertices.data(), m.elements.data(), below, nullptr, touch_min, touch_max, smins,
                            smaxs);
  EXPECT_EQ(r_shadow_buffers.marked_count, 0);
}

TEST_F(ShadowVolume, GenerationWrapClearsMarks) {
  Mesh m = Square();
  const float below[3] = {5, 5, -10};
  Build(m, below, nullptr);  // marks both triangles with the current generation
  r_shadow_buffers.mark_generation = 0xFFFFFFFFu;
  for (int t = 0; t < 2; t++) r_shadow_buffers.marks[t] = 1;  // would match the restarted generation
  R_Shadow_BeginTriangleMarking(2);
  EXPECT_EQ(r_shadow_buffers.mark_generation, 1u);
  EXPECT_EQ(r_shadow_buffers.marked_count, 0);
  for (int t = 0; t < 2; t++) EXPECT_EQ(r_shadow_buffers.marks[t], 0);
  // Only one of the two marked now: the shared edge must get its walls back.
  R_Shadow_BeginTriangleMarking(2);
  r_shadow_buffers.marked_list[0] = 0;
  r_shadow_buffers.marked_count = 1;
  int before = light_.static_meshchain_shadow_zfail->triangle_count;
  R_Shadow_Volume(4, 2, m.vertices.data(), m.elements.data(), m.neighbors.data(), below, nullptr, 100, 1,
                  r_shadow_buffers.marked_list, below, below);
  EXPECT_EQ(light_.static_meshchain_shadow_zfail->triangle_count - before, 8);
}

TEST(ShadowSideMask, DiagonalTriangleKeepsBothSides) {
  struct Case {
    float p[3][3];
    int must, mustnot;
  } cases[] = {
      {{{10, 1, 1}, {10, 2, 1}, {10, 1, 2}}, 0x01, 0x2A},          // near +x, in the positive octant
      {{{-10, -1, -1}, {-10, -2, -1}, {-10, -1, -2}}, 0x02, 0x15},  // its mirror near -x
      {{{10, 9, 0}, {9, 10, 0}, {10, 10, 0.5f}}, 0x05, 0x0A},       // across the +x/+y diagonal
  };
  for (const Case& c : cases) {
    int mask = R_Shadow_TriangleSideMask(c.p[0], c.p[1], c.p[2], 1.0f);
    EXPECT_EQ(mask & c.must, c.must) << mask;
    EXPECT_EQ(mask & c.mustnot, 0) << mask;
  }
}

}  // namespace
