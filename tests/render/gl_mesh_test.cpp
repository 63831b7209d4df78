// Mesh drawing against the recording GL: the shared element tables, which
// index source R_Mesh_Draw chooses for each setting, degenerate and
// paranoid-rejected draws, the test feeding modes, array caching and
// buffer forcing, and the buffer-object report.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "render/gl_backend.h"
#include "render/render.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {
// Checks how R_Mesh_Draw turns its arguments and the cvars into GL calls, and how vertex arrays
// and buffer objects are tracked around it. The fixture starts a path 1 back-end over the
// recording GL; tests set cvars, hand over arrays, draw, then compare the recorded calls, console
// output or statistics. An index source is a buffer object with a byte offset or a client list
// with an address, and both appear as the last argument of the draw call. Because arrays and
// bindings are cached, tests clear the log after setup steps.
class GLMesh : public ::testing::Test {
 protected:
  void SetUp() override { GLRecorder_StartBackend(1); }
  // The cvars are global and their resting values differ: gl_vbo, gl_mesh_prefer_short_elements
  // and r_render go back to 1, the paranoid, test and developer switches to 0.
  void TearDown() override {
    Cvar_SetQuick(&gl_vbo, "1");
    Cvar_SetQuick(&gl_mesh_prefer_short_elements, "1");
    for (Cvar* v : {&gl_paranoid, &gl_mesh_testarrayelement, &gl_mesh_testmanualfeeding, &developer, &developer_extra})
      Cvar_SetQuick(v, "0");
    Cvar_SetQuick(&r_render, "1");
    GLRecorder_Stop();
  }
};

const float kVertices[6 * 3] = {};
// Two triangles over six separate vertices. As each index equals its position, an expected index
// also tells where in the list reading began.
const int kElements32[6] = {0, 1, 2, 3, 4, 5};
const unsigned short kElements16[6] = {0, 1, 2, 3, 4, 5};

// Recorded arguments are doubles, so addresses are compared as doubles too. A double holds
// integers exactly up to 2^53, which is enough for usual user-space addresses.
double Address(const void* p) { return static_cast<double>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

TEST(GLElementTables, FansAndQuadsInBothWidths) {
  GLRecorder_StartBackend(1);
  // Quad i uses vertices 4i to 4i + 3 as two triangles, (0, 1, 2) and (0, 2, 3) from its first
  // vertex. Quad 127 therefore starts at 508.
  const int quad127[6] = {508, 509, 510, 508, 510, 511};
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(R_QuadElements16[127 * 6 + k], quad127[k]);
    EXPECT_EQ(R_QuadElements32[127 * 6 + k], quad127[k]);
  }
  // Triangle i of a fan is (0, i + 1, i + 2), so triangle 255 is 0, 256, 257, past what one byte
  // could hold.
  const int fan255[3] = {0, 256, 257};
  for (int k = 0; k < 3; k++) EXPECT_EQ(R_PolygonElements32[255 * 3 + k], fan255[k]);
  // Equal entries in both widths also prove that no index was cut off at 16 bits, so a draw may
  // use either table.
  for (int i = 0; i < R_QUAD_ELEMENTS; i++) ASSERT_EQ(R_QuadElements32[i], R_QuadElements16[i]) << i;
  for (int i = 0; i < R_POLYGON_ELEMENTS; i++) ASSERT_EQ(R_PolygonElements32[i], R_PolygonElements16[i]) << i;
  GLRecorder_Stop();
}

TEST_F(GLMesh, DrawChoosesTheIndexSourceBySettings) {
  struct Row {
    const char* prefershort;
    const char* vbo;
    int firsttriangle;
    bool lists, buffers;
    // What is drawn: the element buffer bound (-1 = no bind call), the type and the data.
    int elementbuffer;
    unsigned int type;
    // For a buffer this is a byte offset: triangle 1 starts at index 3, which is 6 bytes in with
    // 16-bit indices and 12 with 32-bit ones. For a list it is the address of that same index.
    double data;
  } rows[] = {
      // Buffers win while gl_vbo keeps them; 16 bits first.
      {"1", "1", 0, true, true, 5, GL_UNSIGNED_SHORT, 0},
      {"1", "1", 1, true, true, 5, GL_UNSIGNED_SHORT, 6},
      {"0", "1", 1, true, true, 4, GL_UNSIGNED_INT, 12},
      // gl_vbo 3 keeps them for whole meshes only, 2 and 0 never.
      {"1", "3", 0, true, true, 5, GL_UNSIGNED_SHORT, 0},
      {"1", "3", 1, true, true, -1, GL_UNSIGNED_SHORT, Address(kElements16 + 3)},
      {"1", "2", 0, true, true, -1, GL_UNSIGNED_SHORT, Address(kElements16)},
      {"1", "0", 0, true, true, -1, GL_UNSIGNED_SHORT, Address(kElements16)},
      // Lists: 16 bits unless short elements are not preferred.
      {"0", "1", 1, true, false, -1, GL_UNSIGNED_INT, Address(kElements32 + 3)},
      {"1", "1", 0, true, false, -1, GL_UNSIGNED_SHORT, Address(kElements16)},
  };
  for (const Row& row : rows) {
    // Restarted for each row so that bindings cached by the previous row cannot hide a call.
    GLRecorder_StartBackend(1);
    Cvar_SetQuick(&gl_mesh_prefer_short_elements, row.prefershort);
    Cvar_SetQuick(&gl_vbo, row.vbo);
    GL_BindElementBuffer(9);  // any bind then shows as a call
    GLRecorder_Clear();
    // Buffer 4 goes with the 32-bit list and buffer 5 with the 16-bit one, so the buffer bound
    // shows which width was chosen.
    R_Mesh_Draw(0, 6, row.firsttriangle, 1, row.lists ? kElements32 : nullptr, row.lists ? kElements16 : nullptr,
                row.buffers ? 4 : 0, row.buffers ? 5 : 0);
    std::string where =
        std::string("prefer ") + row.prefershort + " vbo " + row.vbo + " first " + std::to_string(row.firsttriangle);
    auto binds = GLRecorder_Named("glBindBufferARB");
    ASSERT_EQ(binds.size(), 1u) << where;
    // A row with -1 expects buffer 0 here. Buffer 9 was left bound, and GL would read a client
    // address as an offset into it, so it has to be unbound first.
    EXPECT_EQ(binds[0].args[1], row.elementbuffer < 0 ? 0 : row.elementbuffer) << where;
    auto draws = GLRecorder_Named("glDrawRangeElements");
    ASSERT_EQ(draws.size(), 1u) << where;
    // The vertex range is inclusive: six vertices from 0 give 0 to 5. The count is in indices, 3
    // for the one triangle.
    EXPECT_EQ(draws[0].args, (std::vector<double>{GL_TRIANGLES, 0, 5, 3, double(row.type), row.data})) << where;
  }
}

TEST_F(GLMesh, DegenerateDrawsDrawNothingAndNegativeCountsAreReported) {
  Cvar_SetQuick(&developer, "1");
  // The statistics are global and would carry over counts from earlier draws.
  r_view.stats = RenderStats{};
  ConsoleCapture out;
  // Two vertices, or no triangles, can draw nothing. Such calls are normal for callers, so at
  // plain developer level they are skipped without a word.
  R_Mesh_Draw(0, 2, 0, 1, kElements32, nullptr, 0, 0);
  R_Mesh_Draw(0, 3, 0, 0, kElements32, nullptr, 0, 0);
  EXPECT_EQ(out.Text(), "");
  R_Mesh_Draw(0, -1, 0, 1, nullptr, nullptr, 0, 7);
  std::string line = out.Text();
  // The list addresses in the middle of the line vary from run to run, so only its start and its
  // end are compared.
  EXPECT_EQ(line.rfind("R_Mesh_Draw(0, -1, 0, 1, ", 0), 0u) << line;
  EXPECT_NE(line.find(", 0, 7);\n"), std::string::npos) << line;
  out.Clear();
  Cvar_SetQuick(&developer_extra, "1");
  R_Mesh_Draw(0, 2, 0, 1, nullptr, nullptr, 0, 0);
  EXPECT_NE(out.Text().find("R_Mesh_Draw(0, 2, 0, 1, "), std::string::npos);
  EXPECT_TRUE(GLRecorder_Named("glDrawRangeElements").empty());
  EXPECT_TRUE(GLRecorder_Named("glDrawElements").empty());
  // Skipped draws are not counted. The full draw that follows adds one mesh and 2 * 3 = 6
  // elements.
  EXPECT_EQ(r_view.stats.meshes, 0);
  R_Mesh_Draw(0, 6, 0, 2, kElements32, nullptr, 0, 0);
  EXPECT_EQ(r_view.stats.meshes, 1);
  EXPECT_EQ(r_view.stats.mesh_elements, 6);
}

TEST_F(GLMesh, ParanoidChecksRejectAnIndexOutsideTheRange) {
  Cvar_SetQuick(&gl_paranoid, "1");
  R_Mesh_SetVertexArray(kVertices, 0, 0);
  ConsoleCapture out;
  const int past[3] = {2, 3, 6};  // 6 is first vertex 1 + 5 vertices
  // First vertex 1 with 5 vertices allows indices 1 to 5. The message prints the end as 1 + 5 = 6,
  // which is itself outside, so index 6 is refused.
  R_Mesh_Draw(1, 5, 0, 1, past, nullptr, 0, 0);
  const unsigned short below[3] = {0, 1, 2};
  // This goes through the 16-bit list, where index 0 lies below first vertex 1. The message names
  // the list at fault: element3i for 32 bits, element3s for 16.
  R_Mesh_Draw(1, 5, 0, 1, nullptr, below, 0, 0);
  EXPECT_EQ(out.Text(),
            "R_Mesh_Draw: invalid vertex index 6 (outside range 1 - 6) in element3i array\n"
            "R_Mesh_Draw: invalid vertex index 0 (outside range 1 - 6) in element3s array\n");
  EXPECT_TRUE(GLRecorder_Named("glDrawRangeElements").empty());
  // Arrays that GL says are off are reported, and the draw goes on.
  out.Clear();
  gl_recorder_isenabled = 0;
  static const float colors[6 * 4] = {};
  R_Mesh_SetColorArray(colors, 0, 0);
  R_Mesh_Draw(0, 6, 0, 2, kElements32, nullptr, 0, 0);
  EXPECT_EQ(out.Text(), "R_Mesh_Draw: vertex array not enabled\nR_Mesh_Draw: color array set but not enabled\n");
  EXPECT_EQ(GLRecorder_Named("glDrawRangeElements").size(), 1u);
}

TEST_F(GLMesh, RenderOffDrawsNothingAndTheTestModesFeedByHand) {
  Cvar_SetQuick(&r_render, "0");
  R_Mesh_Draw(0, 6, 0, 2, kElements32, nullptr, 0, 0);
  EXPECT_TRUE(GLRecorder_Named("glDrawRangeElements").empty());
  Cvar_SetQuick(&r_render, "1");

  // Array-element drawing reads client memory: array buffers are forced to 0.
  Cvar_SetQuick(&gl_mesh_testarrayelement, "1");
  // Buffer 3 and offset 24 are both dropped: the offset only has meaning inside the buffer, so the
  // pointer is the start of kVertices.
  R_Mesh_SetVertexArray(kVertices, 3, 24);
  EXPECT_EQ(gl_state.pointer_vertex_buffer, 0);
  EXPECT_EQ(GLRecorder_Named("glVertexPointer").back().args[3], Address(kVertices));
  GLRecorder_Clear();
  // Starting at triangle 1 skips three indices, so elements 3, 4 and 5 are fed.
  R_Mesh_Draw(0, 6, 1, 1, kElements32, nullptr, 0, 0);
  EXPECT_EQ(GLRecorder_Text(), "glBegin 4\nglArrayElement 3\nglArrayElement 4\nglArrayElement 5\nglEnd\n");
  Cvar_SetQuick(&gl_mesh_testarrayelement, "0");

  Cvar_SetQuick(&gl_mesh_testmanualfeeding, "1");
  const float texcoords[6 * 2] = {0, 0, 1, 0, 0, 1, 1, 1, 2, 2, 3, 3};
  const float positions[6 * 3] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 2, 3, 3, 3};
  R_Mesh_SetVertexArray(positions, 0, 0);
  R_Mesh_SetTexCoordArray(0, 2, texcoords, 0, 0);
  GLRecorder_Clear();
  // The list begins at its fourth entry, so vertices 3, 4 and 5 are fed; vertex 3 has texture
  // coordinate (1, 1) and position (1, 1, 0). The coordinate must come first, because glVertex3f
  // completes the vertex with the current attributes.
  R_Mesh_Draw(0, 6, 0, 1, nullptr, kElements16 + 3, 0, 0);
  EXPECT_EQ(GLRecorder_Text(),
            "glBegin 4\nglMultiTexCoord2fARB 33984 1 1\nglVertex3f 1 1 0\nglMultiTexCoord2fARB 33984 2 2\n"
            "glVertex3f 2 2 2\nglMultiTexCoord2fARB 33984 3 3\nglVertex3f 3 3 3\nglEnd\n");

  // A GL without a call that feeding by hand needs (MiniGL has no
  // multitexture, or no glArrayElement) draws through its arrays instead.
  const auto multitexcoord = glMultiTexCoord2fARB;
  glMultiTexCoord2fARB = nullptr;
  GLRecorder_Clear();
  R_Mesh_Draw(0, 6, 0, 1, nullptr, kElements16 + 3, 0, 0);
  EXPECT_TRUE(GLRecorder_Named("glBegin").empty());
  EXPECT_EQ(GLRecorder_Named("glDrawRangeElements").size(), 1u) << GLRecorder_Text();
  // The entry points are global pointers, so the saved one is put back before the next case takes
  // away a different one.
  glMultiTexCoord2fARB = multitexcoord;
  Cvar_SetQuick(&gl_mesh_testmanualfeeding, "0");
  Cvar_SetQuick(&gl_mesh_testarrayelement, "1");
  const auto arrayelement = glArrayElement;
  glArrayElement = nullptr;
  GLRecorder_Clear();
  R_Mesh_Draw(0, 6, 1, 1, kElements32, nullptr, 0, 0);
  EXPECT_TRUE(GLRecorder_Named("glBegin").empty());
  EXPECT_EQ(GLRecorder_Named("glDrawRangeElements").size(), 1u) << GLRecorder_Text();
  glArrayElement = arrayelement;
}

TEST_F(GLMesh, ArraysAreSetOnceAndBuffersGiveOffsets) {
  R_Mesh_SetVertexArray(kVertices, 0, 0);
  R_Mesh_SetVertexArray(kVertices, 0, 0);
  EXPECT_EQ(GLRecorder_Named("glVertexPointer").size(), 1u);
  GLRecorder_Clear();
  // With a buffer the pointer argument is the offset, 64, and the client address goes unused. The
  // stride is 2 floats of 4 bytes, 8.
  R_Mesh_SetTexCoordArray(2, 2, kVertices, 8, 64);
  EXPECT_EQ(GLRecorder_Text(),
            "glClientActiveTextureARB 33986\nglEnableClientState 32888\nglBindBufferARB 34962 8\n"
            "glTexCoordPointer 2 5126 8 64\n");
  GLRecorder_Clear();
  R_Mesh_SetTexCoordArray(2, 3, kVertices, 8, 64);  // a new component count is a change
  // Unit, enabled array and buffer are unchanged, so the pointer call alone is repeated, now with
  // a stride of 3 * 4 = 12.
  EXPECT_EQ(GLRecorder_Text(), "glTexCoordPointer 3 5126 12 64\n");
  GLRecorder_Clear();
  Cvar_SetQuick(&gl_vbo, "0");
  // The arguments are the same as before, but gl_vbo 0 changes their effect to buffer 0 and a
  // client address. The cache must compare what is in force, not what was asked for.
  R_Mesh_SetTexCoordArray(2, 3, kVertices, 8, 64);
  EXPECT_EQ(GLRecorder_Named("glBindBufferARB").at(0).args, (std::vector<double>{GL_ARRAY_BUFFER, 0}));
  EXPECT_EQ(GLRecorder_Named("glTexCoordPointer").at(0).args,
            (std::vector<double>{3, GL_FLOAT, 12, Address(kVertices)}));
}

TEST_F(GLMesh, BufferStatsCountWhatWasCreatedAndFreed) {
  ConsoleCapture out;
  GL_PrintBufferStats(true);
  EXPECT_EQ(out.Text(),
            "vertex buffers: 0 element buffers totalling 0 bytes (0.000 MB), 0 vertex buffers totalling 0 bytes "
            "(0.000 MB), combined 0 bytes (0.000MB)\n");
  // 1048576 bytes is exactly 1024 * 1024 and prints as 1.000 MB, while the 12 bytes of the element
  // buffer round to 0.000.
  int vertices = R_Mesh_CreateStaticBufferObject(GL_ARRAY_BUFFER, kVertices, 1048576, "maps/a.bsp");
  int elements = R_Mesh_CreateStaticBufferObject(GL_ELEMENT_ARRAY_BUFFER, kElements16, 12, "maps/a.bsp");
  int other = R_Mesh_CreateStaticBufferObject(GL_ARRAY_BUFFER, kVertices, 72, "progs/b.mdl");
  EXPECT_EQ(GLRecorder_Named("glBufferDataARB")[1].args,
            (std::vector<double>{GL_ELEMENT_ARRAY_BUFFER, 12, Address(kElements16), GL_STATIC_DRAW}));
  // Freed before the report, so neither its line nor its 72 bytes may show up in the totals.
  R_Mesh_FreeBufferObject(other);
  out.Clear();
  GL_PrintBufferStats(true);
  EXPECT_EQ(out.Text(), "VBO #" + std::to_string(vertices) + " maps/a.bsp = 1048576 bytes\nEBO #" +
                            std::to_string(elements) +
                            " maps/a.bsp = 12 bytes\nvertex buffers: 1 element buffers totalling 12 bytes (0.000 MB), "
                            "1 vertex buffers totalling 1048576 bytes (1.000 MB), combined 1048588 bytes (1.000MB)\n");
  out.Clear();
  // Without the detail flag the per-buffer lines are left out and the text starts at the totals.
  GL_PrintBufferStats(false);
  EXPECT_EQ(out.Text().rfind("vertex buffers: 1 element", 0), 0u);
  Cvar_SetQuick(&gl_vbo, "0");
  // With gl_vbo 0 no buffer is made and the result is 0, the value the draw and array calls take
  // as no buffer.
  EXPECT_EQ(R_Mesh_CreateStaticBufferObject(GL_ARRAY_BUFFER, kVertices, 12, "x"), 0);
  // The first report in this test expects no live buffers, so the two still held are freed at the
  // end. Freeing is asked for by name and with gl_vbo already at 0.
  R_Mesh_FreeBufferObject(vertices);
  R_Mesh_FreeBufferObject(elements);
}
