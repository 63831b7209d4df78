// Mesh routines against an independent numpy computation (neighbours,
// normals, texture-space vectors of a cube and of three triangles on one
// edge), element repair, snapping, zero-area culling, surface sorting and
// the buffer upload of the mesh block.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "core/python_oracle.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/render.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// An indexed triangle mesh in flat arrays, three floats per position, two per texture coordinate
// and three indices per triangle. The vertex and triangle counts are derived from the array sizes,
// so positions and texture coordinates have to be extended together.
struct Mesh {
  std::vector<float> positions;
  std::vector<float> texcoords;
  std::vector<int32_t> elements;
  int Vertices() const { return static_cast<int>(positions.size() / 3); }
  int Triangles() const { return static_cast<int>(elements.size() / 3); }
};

// A unit cube of 8 shared corners and 12 outward triangles, with texture
// coordinates that differ per corner so that the texture vectors vary.
Mesh Cube() {
  Mesh m;
  // The bits of i are the corner's x, y and z: corner 5 (binary 101) lies at (1, 0, 1) and gets
  // texture coordinates (1 + 0.25, 0 + 0.5) = (1.25, 0.5).
  for (int i = 0; i < 8; i++) {
    m.positions.insert(m.positions.end(), {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    m.texcoords.insert(m.texcoords.end(), {float(i & 1) + 0.25f * float(i >> 2), float((i >> 1) & 1) + 0.5f * float(i & 1)});
  }
  // The surface is closed and consistently wound: two triangles share an edge and run along it in
  // opposite directions. NeighbourEdgeCases relies on this when it expects no -1 anywhere.
  m.elements = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return m;
}

// Three triangles on the edge 0-1, one big and two small, and a triangle
// with two equal corners whose last corner no other triangle uses.
Mesh Fan() {
  Mesh m;
  // Corners 5 and 6 are separate vertices at the same point (7, 7, 7), so the last triangle is
  // degenerate by position although its three indices differ.
  m.positions = {0, 0, 0, 4, 0, 0, 1, 8, 0, 1, -1, 1, 2, -1, -2, 7, 7, 7, 7, 7, 7, 9, 9, 1};
  m.texcoords = {0, 0, 1, 0, 0, 1, 0.5f, 0.5f, 0.2f, 0.9f, 0, 0, 1, 1, 0.3f, 0.7f};
  // The first and third triangles run along the shared edge as 0-1 and the second as 1-0, so the
  // edge has three users in mixed directions.
  m.elements = {0, 1, 2, 1, 0, 3, 0, 1, 4, 5, 6, 7};
  return m;
}

// Writes the values as a Python list literal. Nine significant digits are enough to restore a
// float exactly, and Python accepts the comma left after the last value.
template <typename T>
std::string PyList(const std::vector<T>& values) {
  std::ostringstream out;
  out.precision(9);
  out << "[";
  for (const T& v : values) out << v << ",";
  out << "]";
  return out.str();
}

// What numpy says of a mesh: neighbours, then normals and texture vectors
// with and without area weighting, one number a line.
std::vector<double> Oracle(const Mesh& m) {
  // The mesh is pasted into the script as literals and computed in float64. The output order is a
  // contract with the caller: 3 neighbours per triangle, then 9 numbers per vertex (normals,
  // s-vectors, t-vectors) without weighting, then the same 9 with weighting.
  std::string script = "import numpy as np\nP=np.array(" + PyList(m.positions) +
                       ",dtype=np.float64).reshape(-1,3)\nT=np.array(" + PyList(m.texcoords) +
                       ",dtype=np.float64).reshape(-1,2)\nE=np.array(" + PyList(m.elements) +
                       ",dtype=np.int64).reshape(-1,3)\n" + R"PY(
out = []
edges = [(t, k, E[t][k], E[t][(k + 1) % 3]) for t in range(len(E)) for k in range(3)]
for t, k, p, q in edges:
    same = [u for (u, _, a, b) in edges if (a, b) == (p, q)]
    back = [u for (u, _, a, b) in edges if (a, b) == (q, p) and u != t]
    total = len(same) + len([u for (u, _, a, b) in edges if (a, b) == (q, p)])
    out.append(back[-1] if back and total <= 2 else -1)

def unit(v):
    n = np.linalg.norm(v, axis=-1, keepdims=True)
    return np.where(n > 0, v / np.where(n > 0, n, 1), 0)

for weighted in (False, True):
    p0, p1, p2 = P[E[:, 0]], P[E[:, 1]], P[E[:, 2]]
    n = np.cross(p0 - p1, p2 - p1)
    if not weighted: n = unit(n)
    N = np.zeros_like(P)
    for c in range(3): np.add.at(N, E[:, c], n)
    N = unit(N)
    a, b = p1 - p0, p2 - p0
    t0, t1, t2 = T[E[:, 0]], T[E[:, 1]], T[E[:, 2]]
    s = b * (t1[:, 1:2] - t0[:, 1:2]) - a * (t2[:, 1:2] - t0[:, 1:2])
    t = b * (t1[:, 0:1] - t0[:, 0:1]) - a * (t2[:, 0:1] - t0[:, 0:1])
    flip = np.einsum('ij,ij->i', np.cross(a, b), np.cross(s, t)) < 0
    s[flip] *= -1; t[flip] *= -1
    if not weighted: s, t = unit(s), unit(t)
    S = np.zeros_like(P); TT = np.zeros_like(P)
    for c in range(3):
        np.add.at(S, E[:, c], s); np.add.at(TT, E[:, c], t)
    S = unit(S - N * np.einsum('ij,ij->i', S, N)[:, None])
    TT = unit(TT - N * np.einsum('ij,ij->i', TT, N)[:, None])
    out += list(N.ravel()) + list(S.ravel()) + list(TT.ravel())
print('\n'.join(repr(float(x)) for x in out))
)PY";
  bool ok = false;
  std::string text = RunPython(script, &ok);
  // A fatal ASSERT can't be used here, since it returns without a value and this function returns
  // a vector. After a failed script the parsing below still runs.
  EXPECT_TRUE(ok) << script;
  std::vector<double> values;
  for (const std::string& line : SplitAt(text, '\n')) values.push_back(std::stod(line));
  return values;
}

// Gives each test an empty model with its own memory pool and makes it the loading model, which is
// how Mod_BuildVBOs, called without arguments, reaches it. The name matters too: later tests
// expect it as the vertex buffer's name and in the error message for a bad mesh size.
class MeshRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    GLRecorder_StartBackend(1);  // buffer objects become recorded GL buffers
    model_ = Model{};
    Text_Snprintf(model_.name, sizeof(model_.name), "models/test.obj");
    model_.memory_pool = MEM_ALLOCPOOL("models/test.obj", 0, nullptr);
    loading_model = &model_;
  }
  void TearDown() override {
    // Buffers go back while the recording backend is still running, so this has to precede
    // GLRecorder_Stop. A handle of 0 means no buffer was made, as in most tests here.
    for (int b : {model_.vertex_buffer, model_.elements16_buffer, model_.elements32_buffer})
      if (b) R_Mesh_FreeBufferObject(b);
    GLRecorder_Stop();
    MEM_FREEPOOL(&model_.memory_pool);
    loading_model = nullptr;
  }
  Model model_;
};

// Compares got with the slice of want that starts at the given offset. The length check comes
// first because a short oracle result would otherwise be read past its end. The tolerance covers
// float results against float64 ones.
void ExpectNear(const std::vector<double>& want, size_t at, const std::vector<float>& got, const char* what) {
  ASSERT_LE(at + got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[at + i], 1e-5) << what << " value " << i;
}

TEST_F(MeshRoutines, NeighboursNormalsAndTextureVectorsAgreeWithNumpy) {
  for (const Mesh& m : {Cube(), Fan()}) {
    std::vector<double> want = Oracle(m);
    int t = m.Triangles();
    int v = m.Vertices();
    // For the cube, 12 triangles and 8 vertices give 36 + 144 = 180 numbers; the fan gives 12 +
    // 144 = 156.
    ASSERT_EQ(want.size(), size_t(3 * t + 2 * 9 * v));

    // The fill value 99 is neither -1 nor a triangle number in these meshes, so an entry left
    // unwritten shows up as a mismatch.
    std::vector<int32_t> neighbors(3 * t, 99);
    Mod_ComputeTriangleNeighbors(neighbors.data(), m.elements.data(), t);
    for (int i = 0; i < 3 * t; i++) EXPECT_EQ(neighbors[i], int(want[i])) << "edge " << i;

    size_t at = 3 * t;
    // The order false, true has to match the script's own loop, because the offset simply walks
    // through its output: for the cube it starts at 36 and moves on by 72 to 108.
    for (bool weighted : {false, true}) {
      // Starting from 5 instead of 0 exposes a routine that adds to its output without clearing it
      // first.
      std::vector<float> normals(3 * v, 5), s(3 * v, 5), tv(3 * v, 5);
      // Normals come first because the texture vectors take them as input: the oracle removes the
      // part of each vector that lies along the vertex normal.
      Mod_ComputeVertexNormals(0, v, t, m.positions.data(), m.elements.data(), normals.data(), weighted);
      Mod_ComputeTextureVectors(0, v, t, m.positions.data(), m.texcoords.data(), normals.data(), m.elements.data(),
                                s.data(), tv.data(), weighted);
      ExpectNear(want, at, normals, weighted ? "weighted normals" : "normals");
      ExpectNear(want, at + 3 * v, s, "s-vectors");
      ExpectNear(want, at + 6 * v, tv, "t-vectors");
      at += 9 * v;
    }
  }
}

TEST_F(MeshRoutines, NeighbourEdgeCases) {
  // Slot 3t + k belongs to the edge from corner k to the next corner of triangle t. The triangles
  // share the edge 1-2, which is slot 1 of the first and slot 3 (2-1) of the second; the other
  // four slots are open and hold -1.
  std::vector<int32_t> pair = {0, 1, 2, 2, 1, 3};
  std::vector<int32_t> n(6);
  Mod_ComputeTriangleNeighbors(n.data(), pair.data(), 2);
  EXPECT_EQ(n, (std::vector<int32_t>{-1, 1, -1, 0, -1, -1}));

  // Three triangles on one edge: none of them gets a neighbour there.
  Mesh fan = Fan();
  std::vector<int32_t> f(12);
  Mod_ComputeTriangleNeighbors(f.data(), fan.elements.data(), 4);
  // Slots 0, 3 and 6 are the first edges of the three triangles, all on the edge 0-1.
  EXPECT_EQ(f[0], -1);
  EXPECT_EQ(f[3], -1);
  EXPECT_EQ(f[6], -1);

  Mesh cube = Cube();
  std::vector<int32_t> c(36);
  Mod_ComputeTriangleNeighbors(c.data(), cube.elements.data(), 12);
  for (int32_t x : c) EXPECT_GE(x, 0);

  // With zero triangles the output must not be written at all, so the 7 has to survive.
  std::vector<int32_t> untouched = {7};
  Mod_ComputeTriangleNeighbors(untouched.data(), pair.data(), 0);
  EXPECT_EQ(untouched[0], 7);
}

TEST_F(MeshRoutines, DegenerateTrianglesAndAreaWeighting) {
  Mesh fan = Fan();
  std::vector<float> normals(24);
  Mod_ComputeVertexNormals(0, 8, 4, fan.positions.data(), fan.elements.data(), normals.data(), true);
  // Vertex 7 belongs only to the zero-area triangle, so its summed normal has length zero. It must
  // stay exactly 0 and not turn into NaN through a division by that length.
  EXPECT_EQ(normals[7 * 3 + 0], 0);
  EXPECT_EQ(normals[7 * 3 + 1], 0);
  EXPECT_EQ(normals[7 * 3 + 2], 0);

  // A big upward triangle and a small tilted one share vertex 0.
  std::vector<float> p = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, -1, 0, 0, 0, 1};
  std::vector<int32_t> e = {0, 1, 2, 0, 3, 4};
  for (bool weighted : {false, true}) {
    std::vector<float> n(15);
    Mod_ComputeVertexNormals(0, 5, 2, p.data(), e.data(), n.data(), weighted);
    // These are the z and x parts of vertex 0's normal. The cross products have lengths 100 (along
    // z) and 1 (along x): weighted, z is about 100 / 100.005 = 0.99995; unweighted, both parts are
    // about 0.707.
    float big = std::fabs(n[2]), small = std::fabs(n[0]);
    if (weighted)
      EXPECT_GT(big, 0.99f);
    else
      EXPECT_NEAR(big, small, 1e-6);
  }

  float s[3], t[3], normal[3];
  const float p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, p2[3] = {0, 3, 0};
  const float c0[2] = {0, 0}, c1[2] = {1, 0}, c2[2] = {0, 1};
  // With a = (2, 0, 0) and b = (0, 3, 0) the unturned vectors are s = (-2, 0, 0) and t = (0, 3,
  // 0). Their product t x s = (0, 0, 6) points against the normal (0, 0, -6), so both change sign.
  Mod_BuildTriangleTextureVectors(p0, p1, p2, c0, c1, c2, s, t, normal);
  // normal = b x a, not normalised; (t x s) . normal < 0 turns both vectors.
  EXPECT_EQ(std::vector<float>(normal, normal + 3), (std::vector<float>{0, 0, -6}));
  EXPECT_EQ(std::vector<float>(s, s + 3), (std::vector<float>{2, 0, 0}));
  EXPECT_EQ(std::vector<float>(t, t + 3), (std::vector<float>{0, -3, 0}));
}

TEST_F(MeshRoutines, ValidateElementsRepairsAndReportsOncePerCall) {
  ConsoleCapture out;
  std::vector<int32_t> e = {4, 5, 6, 3, 9, 4, 7, 10, -1};
  // The mesh owns vertices 4 to 8 (first 4, count 5). The indices 3, 9, 10 and -1 fall outside and
  // become the first vertex, 4; the four repairs share one message, which quotes the file and line
  // passed in.
  Mod_ValidateElements(e.data(), 3, 4, 5, "loader.cpp", 12);
  EXPECT_EQ(e, (std::vector<int32_t>{4, 5, 6, 4, 4, 4, 7, 4, 4}));
  std::vector<int32_t> good = {0, 1, 2};
  Mod_ValidateElements(good.data(), 1, 0, 3, "loader.cpp", 13);
  std::vector<int32_t> bad = {0, 1, 3};
  // Index 3 is one past the end of a three-vertex range, the smallest overrun the check has to
  // catch. The good list before it prints nothing.
  Mod_ValidateElements(bad.data(), 1, 0, 3, "other.cpp", 7);
  EXPECT_EQ(out.Text(),
            "Mod_ValidateElements: out of bounds elements detected at loader.cpp:12\n"
            "Mod_ValidateElements: out of bounds elements detected at other.cpp:7\n");
}

TEST_F(MeshRoutines, SnapDropAndRange) {
  std::vector<float> v = {1.5f, -0.5f, 2.0f, 7.9f, -8.0f, 0.0f};
  // Snapping rounds down, not to the nearest step or towards zero: 7.9 becomes 7 and -0.5 becomes
  // -1. With a step of 4 below, 5 becomes 4 and -0.1 becomes -4.
  Mod_SnapVerticesToGrid(2, 3, v.data(), 1);
  EXPECT_EQ(v, (std::vector<float>{1, -1, 2, 7, -8, 0}));
  std::vector<float> w = {5.0f, -0.1f};
  Mod_SnapVerticesToGrid(1, 2, w.data(), 4);
  EXPECT_EQ(w, (std::vector<float>{4, -4}));

  // Areas 0.01 (dropped), 0.05 (kept) and a kept unit triangle.
  std::vector<float> p = {0, 0, 0, 0.2f, 0, 0, 0, 0.1f, 0, 0, 1, 0, 1, 0, 0};
  std::vector<int32_t> e = {0, 1, 2, 0, 1, 3, 0, 4, 3};
  // Input and output are the same array, so survivors are moved forward in their original order
  // and the first 2 x 3 entries are the result. The first triangle, 0.2 by 0.1, has area 0.01 and
  // is dropped although it isn't exactly zero.
  int kept = Mod_DropZeroAreaTriangles(3, e.data(), e.data(), p.data());
  EXPECT_EQ(kept, 2);
  e.resize(6);
  EXPECT_EQ(e, (std::vector<int32_t>{0, 1, 3, 0, 4, 3}));
  EXPECT_EQ(Mod_DropZeroAreaTriangles(0, e.data(), e.data(), p.data()), 0);

  int low = -1, high = -1;
  std::vector<int32_t> r = {7, 3, 9, 4};
  // The result equals the element count passed in, not the width of the range, which would be 9 -
  // 3 + 1 = 7.
  EXPECT_EQ(Mod_ElementRange(4, r.data(), &low, &high), 4);
  EXPECT_EQ(low, 3);
  EXPECT_EQ(high, 9);
  // An empty or null list sets the bounds to 0, replacing the 3 and 9 left from the call above.
  // Either output pointer may be null.
  EXPECT_EQ(Mod_ElementRange(0, r.data(), &low, nullptr), 0);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(Mod_ElementRange(3, nullptr, nullptr, &high), 3);
  EXPECT_EQ(high, 0);
}

TEST_F(MeshRoutines, SurfacesGroupedByTexture) {
  // Stand-alone blocks of zero bytes serve as textures, so only their addresses tell them apart.
  // Being in one array, the addresses rise with the index.
  alignas(16) static unsigned char textures[4][64];
  auto tex = [](int i) { return reinterpret_cast<ModelTexture*>(textures[i]); };
  ModelSurface surfaces[7] = {};
  int order[7] = {2, 0, 2, 1, 0, 3, 0};
  for (int i = 0; i < 7; i++) surfaces[i].texture = tex(order[i]);
  model_.surfaces = surfaces;
  model_.all_surface_count = 7;
  // First surface 2 plus 6 surfaces ends at 8, beyond the 7 that exist; starting at 1 below ends
  // exactly at 7.
  model_.first_surface = 2;
  model_.surface_count = 6;
  Mod_SortSurfacesByTexture(&model_);
  EXPECT_EQ(model_.sorted_surfaces, nullptr) << "a range past the surface array is refused";
  model_.first_surface = 1;
  Mod_SortSurfacesByTexture(&model_);
  ASSERT_NE(model_.sorted_surfaces, nullptr);
  // Entries index the whole surface array, so surface 0, outside the range, is absent. Groups
  // follow the texture address, not first appearance: texture 0 has surfaces 1, 4 and 6, texture 1
  // has 3, texture 2 has 2 and texture 3 has 5. Surface order is kept inside a group.
  EXPECT_EQ(std::vector<int32_t>(model_.sorted_surfaces, model_.sorted_surfaces + 6),
            (std::vector<int32_t>{1, 4, 6, 3, 2, 5}));
}

TEST_F(MeshRoutines, BuffersComeFromTheSixteenBitListWhenThereIsOne) {
  // Four vertices take 48 bytes per three-float array. The vectors and both texture coordinate
  // sets use 64 bytes a vertex, colours bring that to 80 and lightmap offsets to 84, where the
  // elements start.
  Mod_AllocSurfaceArrays(model_.memory_pool, 4, 2, true, true, true);
  ASSERT_EQ(model_.vertex_count, 4);
  ASSERT_EQ(model_.triangle_count, 2);
  ASSERT_NE(model_.elements16, nullptr);
  ASSERT_NE(model_.triangle_neighbors, nullptr);
  ASSERT_NE(model_.lightmap_offsets, nullptr);
  // One block, in the documented order.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(model_.s_vectors), reinterpret_cast<unsigned char*>(model_.positions) + 48);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(model_.vertex_colors),
            reinterpret_cast<unsigned char*>(model_.positions) + 4 * 64);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(model_.elements32),
            reinterpret_cast<unsigned char*>(model_.positions) + 4 * 84);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(model_.elements16),
            reinterpret_cast<unsigned char*>(model_.elements32) + 48);

  const int32_t e[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; i++) {
    model_.elements32[i] = e[i];
    model_.elements16[i] = static_cast<uint16_t>(e[i]);
  }
  model_.elements16[4] = 9;  // wrong on purpose
  // With gl_paranoid set, the 16-bit list is compared with the 32-bit one, which counts as
  // correct: the mismatch is reported and the entry in memory is overwritten.
  Cvar_SetQuick(&gl_paranoid, "1");
  ConsoleCapture out;
  Mod_BuildVBOs();
  Cvar_SetQuick(&gl_paranoid, "0");
  EXPECT_EQ(out.Text(), "Mod_BuildVBOs: element 4 is incorrect (9 should be 1)\n");
  EXPECT_EQ(model_.elements16[4], 1);

  const GLBufferObjectInfo* elements = GLRecorder_BufferInfo(model_.elements16_buffer);
  ASSERT_NE(elements, nullptr);
  EXPECT_EQ(model_.elements32_buffer, 0);
  // Six 16-bit indices make 12 bytes.
  EXPECT_EQ(elements->size, 12);
  EXPECT_EQ(elements->target, int(GL_ELEMENT_ARRAY_BUFFER));
  const GLBufferObjectInfo* vertices = GLRecorder_BufferInfo(model_.vertex_buffer);
  ASSERT_NE(vertices, nullptr);
  // Per vertex: 48 bytes for four three-float vectors, 16 for two texture coordinate pairs and 16
  // for a four-float colour. The lightmap offsets are not part of the buffer.
  EXPECT_EQ(vertices->size, 4 * (48 + 16 + 16));
  EXPECT_STREQ(vertices->name, "models/test.obj");
  EXPECT_EQ(std::vector<int32_t>(model_.buffer_offsets, model_.buffer_offsets + 7),
            (std::vector<int32_t>{0, 48, 96, 144, 192, 224, 256}));

  int before = model_.vertex_buffer;
  Mod_BuildVBOs();
  EXPECT_EQ(model_.vertex_buffer, before) << "built once";
}

TEST_F(MeshRoutines, DedicatedServersMakeNoBuffers) {
  Mod_AllocSurfaceArrays(model_.memory_pool, 3, 1, false, false, false);
  ClientConnState state = cls.state;
  // cls is global and outlives the test, so the old state is put back before the checks.
  cls.state = ca_dedicated;
  Mod_BuildVBOs();
  cls.state = state;
  EXPECT_EQ(model_.vertex_buffer, 0);
  EXPECT_EQ(model_.elements16_buffer, 0);
}

TEST_F(MeshRoutines, LargeMeshesUseTheThirtyTwoBitList) {
  // The highest index, 65536, is one more than a uint16_t can hold, so only the 32-bit list is
  // made. Three triangles then need 9 x 4 = 36 bytes.
  Mod_AllocSurfaceArrays(model_.memory_pool, 65537, 3, false, false, false);
  EXPECT_EQ(model_.elements16, nullptr);
  EXPECT_EQ(model_.triangle_neighbors, nullptr);
  EXPECT_EQ(model_.vertex_colors, nullptr);
  Mod_BuildVBOs();
  EXPECT_EQ(model_.elements16_buffer, 0);
  ASSERT_NE(GLRecorder_BufferInfo(model_.elements32_buffer), nullptr);
  EXPECT_EQ(GLRecorder_BufferInfo(model_.elements32_buffer)->size, 36);
  EXPECT_EQ(model_.buffer_offsets[6], 65537 * 64) << "absent colours get the running offset";

  ConsoleCapture out;
  // A negative count is refused with a message, and the model ends up empty: the counts and the
  // element pointer of the previous mesh are cleared as well.
  Mod_AllocSurfaceArrays(model_.memory_pool, -1, 3, false, false, false);
  EXPECT_EQ(model_.vertex_count, 0);
  EXPECT_EQ(model_.triangle_count, 0);
  EXPECT_EQ(model_.elements32, nullptr);
  EXPECT_EQ(out.Text(), "Mod_AllocSurfaceArrays: models/test.obj: bad mesh size (-1 vertices, 3 triangles)\n");
}

}  // namespace
