// Shadow meshes: welding through the vertex hash, new blocks when one is
// full, finishing into compact blocks in reverse order, and buffers.
#include <gtest/gtest.h>
#include <limits>
#include <vector>
#include "core/cvar.h"
#include "core/mem.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/render.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// Each test drives a chain of ShadowMesh blocks through Alloc, AddTriangle or AddTriangles, Finish
// and Free, and reads the block fields between these steps. The fixture makes a new pool for each
// test and frees it afterwards. Adding goes through the head of the chain, and Finish returns
// another chain of compact copies, which is the one handed to Free. The flags given to Alloc and
// Finish decide which arrays a block carries, so many of the checks compare what was asked for
// with what is null, zero or filled.
class ShadowMeshes : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    pool_ = MEM_ALLOCPOOL("shadow test", 0, nullptr);
  }
  void TearDown() override { MEM_FREEPOOL(&pool_); }
  MemPool* pool_ = nullptr;
};

// Three vertices of 14 floats: corners at x offsets, normal nz.
std::vector<float> Triangle(float x0, float x1, float x2, float nz = 1) {
  // Floats not set below stay zero, so vertices from this helper can differ only in position and
  // in the z of the normal.
  std::vector<float> v(3 * SHADOWMESH_VERTEX_FLOATS, 0);
  const float xs[3] = {x0, x1, x2};
  for (int k = 0; k < 3; k++) {
    float* p = v.data() + k * SHADOWMESH_VERTEX_FLOATS;
    p[0] = xs[k];
    // The third corner is raised to y = 1, so Triangle(0, 1, 0) has three distinct corners
    // although two of them share x = 0.
    p[1] = k == 2 ? 1.0f : 0.0f;
    p[11] = nz;
  }
  return v;
}

int Blocks(const ShadowMesh* chain) {
  int n = 0;
  for (; chain; chain = chain->next) n++;
  return n;
}

TEST_F(ShadowMeshes, SharedCornersAreStoredOnce) {
  ShadowMesh* mesh = Mod_ShadowMesh_Alloc(pool_, 100, 100, nullptr, nullptr, nullptr, false, false, true);
  const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const int32_t elements[] = {0, 1, 2, 2, 1, 3};
  Mod_ShadowMesh_AddTriangles(pool_, mesh, nullptr, nullptr, nullptr, positions, nullptr, nullptr, nullptr,
                              nullptr, 2, elements);
  EXPECT_EQ(mesh->vertex_count, 4);
  EXPECT_EQ(mesh->triangle_count, 2);
  // The corners are first met in the order 0, 1, 2, 3, so the welded numbers equal the source
  // numbers.
  EXPECT_EQ(std::vector<int32_t>(mesh->elements32, mesh->elements32 + 6), (std::vector<int32_t>{0, 1, 2, 2, 1, 3}));

  // Equal positions with other normals merge without lighting arrays and
  // stay apart with them.
  Mod_ShadowMesh_AddTriangle(pool_, mesh, nullptr, nullptr, nullptr, Triangle(0, 1, 0, -1).data());
  EXPECT_EQ(mesh->vertex_count, 4);
  ShadowMesh* lit = Mod_ShadowMesh_Alloc(pool_, 100, 100, nullptr, nullptr, nullptr, true, false, true);
  Mod_ShadowMesh_AddTriangle(pool_, lit, nullptr, nullptr, nullptr, Triangle(0, 1, 0, 1).data());
  Mod_ShadowMesh_AddTriangle(pool_, lit, nullptr, nullptr, nullptr, Triangle(0, 1, 0, -1).data());
  EXPECT_EQ(lit->vertex_count, 6);
  // Vertex 3 is the first corner of the second triangle, stored apart from vertex 0 because its
  // normal differs.
  EXPECT_EQ(lit->normals[3 * 3 + 2], -1);
  Mod_ShadowMesh_Free(Mod_ShadowMesh_Finish(pool_, mesh, false, false, false));
  Mod_ShadowMesh_Free(Mod_ShadowMesh_Finish(pool_, lit, true, false, false));
}

// A position holding a not-a-number equals nothing, itself included, so
// every copy of it is a vertex of its own; both zeros are one position.
TEST_F(ShadowMeshes, PointsThatAreNotNumbersNeverWeld) {
  ShadowMesh* mesh = Mod_ShadowMesh_Alloc(pool_, 100, 100, nullptr, nullptr, nullptr, false, false, true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float positions[] = {nan, nan, nan, 1, nan, 0, -0.0f, 0, 0, 0, 0, 0, 5, 5, 5};
  const int32_t elements[] = {0, 1, 2, 0, 1, 3, 4, 0, 4};
  Mod_ShadowMesh_AddTriangles(pool_, mesh, nullptr, nullptr, nullptr, positions, nullptr, nullptr, nullptr,
                              nullptr, 3, elements);
  // The first triangle makes vertices 0, 1 and 2. The second makes 3 and 4 for its two corners
  // with a not-a-number and reuses 2, as 0 equals -0. The third makes 5 for (5, 5, 5), 6 for
  // position 0 once more, and finds 5 again.
  EXPECT_EQ(mesh->vertex_count, 7);
  EXPECT_EQ(std::vector<int32_t>(mesh->elements32, mesh->elements32 + 9),
            (std::vector<int32_t>{0, 1, 2, 3, 4, 2, 5, 6, 5}));
  Mod_ShadowMesh_Free(Mod_ShadowMesh_Finish(pool_, mesh, false, false, false));
}

TEST_F(ShadowMeshes, FullBlocksAreFollowedAndFinishingCompactsInReverse) {
  // Room for three vertices and one triangle: the first triangle fills this block exactly, and the
  // second has to go into a new one.
  ShadowMesh* first = Mod_ShadowMesh_Alloc(pool_, 3, 1, nullptr, nullptr, nullptr, false, true, true);
  Mod_ShadowMesh_AddTriangle(pool_, first, nullptr, nullptr, nullptr, Triangle(0, 1, 0).data());
  Mod_ShadowMesh_AddTriangle(pool_, first, nullptr, nullptr, nullptr, Triangle(5, 6, 5).data());
  ASSERT_EQ(Blocks(first), 2);
  EXPECT_EQ(first->next->vertex_capacity, 300);
  EXPECT_EQ(first->next->triangle_capacity, 100);
  EXPECT_NE(first->next->neighbors, nullptr) << "made like the last block";
  ShadowMesh* second = first->next;
  // The head is passed although it is full; the triangle must land in the second block, which
  // still has room.
  Mod_ShadowMesh_AddTriangle(pool_, first, nullptr, nullptr, nullptr, Triangle(7, 8, 7).data());
  EXPECT_EQ(second->triangle_count, 2);
  // A block of two vertices and one without triangles disappear.
  ShadowMesh* thin = Mod_ShadowMesh_Alloc(pool_, 300, 100, nullptr, nullptr, nullptr, false, false, true);
  float two[2 * SHADOWMESH_VERTEX_FLOATS] = {};
  // A different x keeps the two vertices from welding into one.
  two[SHADOWMESH_VERTEX_FLOATS] = 1;
  Mod_ShadowMesh_AddVertex(thin, two);
  Mod_ShadowMesh_AddVertex(thin, two + SHADOWMESH_VERTEX_FLOATS);
  // Set by hand so that only the vertex count can rule this block out; the idle block below is the
  // opposite case, three vertices and no triangles.
  thin->triangle_count = 1;
  second->next = thin;
  ShadowMesh* idle = Mod_ShadowMesh_Alloc(pool_, 300, 100, nullptr, nullptr, nullptr, false, false, true);
  Mod_ShadowMesh_AddTriangle(pool_, idle, nullptr, nullptr, nullptr, Triangle(0, 1, 0).data());
  idle->triangle_count = 0;
  thin->next = idle;

  // The recorder has to run before Finish, whose last argument asks for the buffers looked up
  // below.
  GLRecorder_StartBackend(1);
  ShadowMesh* done = Mod_ShadowMesh_Finish(pool_, first, false, false, true);
  ASSERT_EQ(Blocks(done), 2);
  EXPECT_EQ(done->vertex_count, 6) << "the second block comes first";
  EXPECT_EQ(done->vertex_capacity, 6);
  EXPECT_EQ(done->triangle_capacity, 2);
  // Neither the hash nor the neighbours are carried over: the source blocks had neighbours, but
  // Finish was told to leave them out.
  EXPECT_EQ(done->hash_heads, nullptr);
  EXPECT_EQ(done->neighbors, nullptr);
  EXPECT_EQ(done->next->vertex_count, 3);
  ASSERT_NE(done->elements16, nullptr);
  EXPECT_EQ(done->elements16[5], done->elements32[5]);
  const GLBufferObjectInfo* elements = GLRecorder_BufferInfo(done->element16_buffer);
  ASSERT_NE(elements, nullptr);
  // Two triangles are six elements of two bytes each.
  EXPECT_EQ(elements->size, 12);
  EXPECT_STREQ(elements->name, "shadowmesh");
  const GLBufferObjectInfo* vertices = GLRecorder_BufferInfo(done->vertex_buffer);
  ASSERT_NE(vertices, nullptr);
  EXPECT_EQ(vertices->size, 6 * 12);
  // Six positions of 12 bytes end at 72, and without lighting arrays nothing follows them, so the
  // four remaining offsets all stand at that end.
  EXPECT_EQ(std::vector<int32_t>(done->vertex_buffer_offsets, done->vertex_buffer_offsets + 5),
            (std::vector<int32_t>{0, 72, 72, 72, 72}));
  Mod_ShadowMesh_Free(done);
  EXPECT_EQ(GLRecorder_Named("glDeleteBuffersARB").size(), 4u) << "two buffers for each of the two blocks";
  GLRecorder_Stop();
}

// Blocks are not cleared as a whole (the checked mode fills them with
// 0xAF): the record, the neighbours and lighting arrays a block lacked
// still read zero, and what was added reads back as added.
TEST_F(ShadowMeshes, WhatNothingWroteReadsZeroOverUnclearedMemory) {
  // Switched on before the first allocation so that the source block and the finished copy are
  // both made over filled memory.
  Cvar_SetQuick(&developer_memorydebug, "1");
  ShadowMesh* mesh = Mod_ShadowMesh_Alloc(pool_, 100, 100, nullptr, nullptr, nullptr, false, true, true);
  EXPECT_EQ(mesh->next, nullptr);
  EXPECT_EQ(mesh->vertex_count, 0);
  EXPECT_EQ(mesh->vertex_buffer, 0);
  Mod_ShadowMesh_AddTriangle(pool_, mesh, nullptr, nullptr, nullptr, Triangle(0, 1, 0).data());
  Mod_ShadowMesh_AddTriangle(pool_, mesh, nullptr, nullptr, nullptr, Triangle(2, 3, 2).data());
  // Lighting is asked for here although the source block was made without it, so the copy has
  // arrays with no source data.
  ShadowMesh* done = Mod_ShadowMesh_Finish(pool_, mesh, true, true, false);
  // Reset ahead of the assertions, because a failed ASSERT leaves the test at once and the setting
  // would stay on for later tests.
  Cvar_SetQuick(&developer_memorydebug, "0");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->next, nullptr);
  ASSERT_EQ(done->vertex_count, 6);
  ASSERT_EQ(done->triangle_count, 2);
  EXPECT_EQ(done->element16_buffer, 0);
  // Vertex 3 opens the second triangle, whose first x is 2.
  EXPECT_EQ(done->positions[3 * 3], 2);
  EXPECT_EQ(std::vector<int32_t>(done->elements32, done->elements32 + 6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(std::vector<uint16_t>(done->elements16, done->elements16 + 6), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(std::vector<int32_t>(done->neighbors, done->neighbors + 6), std::vector<int32_t>(6, 0));
  for (const float* lighting : {done->s_vectors, done->t_vectors, done->normals})
    EXPECT_EQ(std::vector<float>(lighting, lighting + 18), std::vector<float>(18, 0));
  EXPECT_EQ(std::vector<float>(done->texcoords, done->texcoords + 12), std::vector<float>(12, 0));
  Mod_ShadowMesh_Free(done);
}

TEST_F(ShadowMeshes, LargeBlocksHaveNoSixteenBitElements) {
  // A 16-bit element can number at most 65536 vertices, fewer than the 70000 asked for, so the
  // capacity alone rules the short array out, however few vertices are added.
  ShadowMesh* big = Mod_ShadowMesh_Alloc(pool_, 70000, 10, nullptr, nullptr, nullptr, true, false, true);
  EXPECT_EQ(big->elements16, nullptr);
  EXPECT_NE(big->texcoords, nullptr);
  Mod_ShadowMesh_AddTriangle(pool_, big, nullptr, nullptr, nullptr, Triangle(0, 1, 0).data());
  ShadowMesh* done = Mod_ShadowMesh_Finish(pool_, big, true, false, true);
  ASSERT_NE(done, nullptr);
  EXPECT_NE(done->elements16, nullptr) << "the compact copy is small";
  Mod_ShadowMesh_Free(done);
}

}  // namespace
