// Debug boxes, the no-model marker and the quad corners against the
// recording GL: location boxes (a point as a 2-unit cube, colours from the
// location number, the nearest one white), the marker's blending by flags and
// alpha (queued when translucent), the box corners and their fogged colour,
// and the beam and sprite corners worked by hand.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <vector>
#include "client/cl_locs.h"
#include "client/client.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "net/protocol.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_debugdraw.h"
#include "render/r_meshqueue.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// The length of want decides how many floats are read, so got must point to at least that many.
void ExpectCorners(const float* got, std::vector<float> want, const char* what) {
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " component " << i;
}

class DebugDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // The modules are registered once for the whole process, while the GL recorder, the view and
    // the mesh queue start afresh for each test.
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    GLRecorder_StartBackend(1);
    r_view = RenderView{};
    // A zeroed view would scale the colours to black, so the scale is set to 1 here; the cull
    // faces need values for the same reason.
    r_view.view.colorscale = 1;
    r_view.view.cullface_back = GL_BACK;
    r_view.view.cullface_front = GL_FRONT;
    MeshQueue_StartFrame();
  }
  void TearDown() override {
    // The list may point at nodes on a test's stack, so the global must let go of them before the
    // next test.
    cl.location_nodes = nullptr;
    GLRecorder_Stop();
  }
  static int Draws() { return static_cast<int>(GLRecorder_Named("glDrawRangeElements").size()); }
  // The index count of the last draw.
  static double LastIndexCount() {
    auto draws = GLRecorder_Named("glDrawRangeElements");
    // Argument 3 of glDrawRangeElements is the index count, after mode, start and end. -1 stands
    // for no draw, which no real count can equal.
    return draws.empty() ? -1 : draws.back().args[3];
  }
  // Smallest and largest coordinate per axis of the bound vertex array.
  static void VertexBounds(int count, float mins[3], float maxs[3]) {
    // Reads the client array as tightly packed x, y, z floats and starts the bounds from vertex 0.
    // The results come back through parameters because the ASSERT macros need a function that
    // returns void.
    const float* v = gl_state.pointer_vertex;
    ASSERT_NE(v, nullptr);
    for (int k = 0; k < 3; k++) mins[k] = maxs[k] = v[k];
    for (int i = 1; i < count; i++)
      for (int k = 0; k < 3; k++) mins[k] = std::fmin(mins[k], v[3 * i + k]), maxs[k] = std::fmax(maxs[k], v[3 * i + k]);
  }
};

TEST_F(DebugDraw, BeamAndSpriteCornersFaceTheView) {
  float out[12];
  // Eye above the segment: the quad lies flat across it, 2 units each side.
  r_view.view.origin[0] = 5, r_view.view.origin[1] = 0, r_view.view.origin[2] = 10;
  const float start[3] = {0, 0, 0}, end[3] = {10, 0, 0};
  // The segment runs along x and the eye is above its middle, so the sideways direction is y. The
  // width of 2 is applied to both sides, which gives corners at y = -2 and 2, in order around the
  // quad: two at the start, then two at the end.
  R_CalcBeamQuad(out, start, end, 2);
  ExpectCorners(out, {0, -2, 0, 0, 2, 0, 10, 2, 0, 10, -2, 0}, "beam from above");
  // Eye on the segment's line: no side direction, the corners sit on the ends.
  r_view.view.origin[0] = 20, r_view.view.origin[2] = 0;
  // Segment and view direction are parallel here, so their cross product is zero. The quad must
  // collapse onto the line and not fill with NaN.
  R_CalcBeamQuad(out, start, end, 2);
  ExpectCorners(out, {0, 0, 0, 0, 0, 0, 10, 0, 0, 10, 0, 0}, "beam end-on");

  const float origin[3] = {1, 2, 3}, left[3] = {0, 1, 0}, up[3] = {0, 0, 1};
  // The four numbers are offsets along left (-4, 5) and up (-6, 7). From the origin (1, 2, 3) this
  // gives y = 2 - 4 = -2 or 2 + 5 = 7 and z = 3 - 6 = -3 or 3 + 7 = 10; x stays 1.
  R_CalcSpriteQuad(out, origin, left, up, -4, 5, -6, 7);
  ExpectCorners(out, {1, 7, -3, 1, 7, 10, 1, -2, 10, 1, -2, -3}, "sprite");
}

TEST_F(DebugDraw, LocationBoxesTakeTheirColourFromTheNumberAndAPointBecomesATwoUnitCube) {
  // A scale other than 1 shows that it applies to red, green and blue but not to alpha.
  r_view.view.colorscale = 0.5f;
  LocationNode point{}, box{};
  point.mins[0] = point.maxs[0] = 10, point.mins[1] = point.maxs[1] = 20, point.mins[2] = point.maxs[2] = 30;
  box.mins[0] = -8, box.maxs[0] = 8, box.maxs[1] = 4, box.mins[2] = 2, box.maxs[2] = 3;
  // Each colour channel takes three bits of the number, lowest bits first, divided by 7. Number 10
  // is 001 010 in binary: red 2/7, green 1/7, blue 0. 0x1c0 has just bits 6 to 8 set, so blue is
  // 7/7. All are then halved by the colour scale. -1 marks the nearest location: white, and with
  // alpha 0.5 where the others have 0.125.
  struct Case {
    const LocationNode* node;
    int number;
    float color[4];
    float mins[3], maxs[3];
  } cases[] = {
      {&point, 10, {2.0f / 7 * 0.5f, 1.0f / 7 * 0.5f, 0, 0.125f}, {9, 19, 29}, {11, 21, 31}},
      {&box, -1, {0.5f, 0.5f, 0.5f, 0.5f}, {-8, 0, 2}, {8, 4, 3}},
      {&box, 0x1c0, {0, 0, 0.5f, 0.125f}, {-8, 0, 2}, {8, 4, 3}},
  };
  for (const Case& c : cases) {
    GLRecorder_Clear();
    // The queue's callbacks carry an entity pointer, so the location node travels disguised as
    // one. The node's number comes in through the surface list, which has one entry.
    R_DrawLocBoxCallback(reinterpret_cast<const RenderEntity*>(c.node), nullptr, 1, &c.number);
    ASSERT_EQ(Draws(), 1) << c.number;
    EXPECT_EQ(LastIndexCount(), 36);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(gl_state.color4f[k], c.color[k], 1e-6) << c.number << " " << k;
    float mins[3], maxs[3];
    // 24 vertices and the 36 indices fit six faces with four corners and two triangles each.
    VertexBounds(24, mins, maxs);
    for (int k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(mins[k], c.mins[k]) << c.number;
      EXPECT_FLOAT_EQ(maxs[k], c.maxs[k]) << c.number;
    }
    EXPECT_EQ(gl_state.blendfunc1, static_cast<int>(GL_SRC_ALPHA));
    EXPECT_EQ(gl_state.blendfunc2, static_cast<int>(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_FALSE(gl_state.depthmask);
    EXPECT_TRUE(gl_state.depthtest);
    EXPECT_FALSE(gl_state.cullfaceenable);
  }
}

TEST_F(DebugDraw, LocationsAreQueuedInListOrderWithTheNearestNumberedMinusOne) {
  LocationNode a{}, b{}, c{};
  a.next = &b, b.next = &c;
  a.mins[0] = 100, a.maxs[0] = 200;  // centre x 150
  b.mins[0] = b.maxs[0] = 10;        // the player stands next to it
  c.mins[1] = 50, c.maxs[1] = 70;
  cl.location_nodes = &a;
  // From x = 12 the centre of b is 2 units away, that of c about 61 and that of a 138, so b is the
  // nearest.
  cl.movement_origin[0] = 12, cl.movement_origin[1] = cl.movement_origin[2] = 0;
  R_DrawLocs();
  ASSERT_EQ(r_meshqueue.count, 3);
  // Being nearest replaces only b's own number; c still gets 2, its place in the list. The queue
  // has not been sorted yet, so the items stand in list order.
  const int want[3] = {0, -1, 2};
  const LocationNode* nodes[3] = {&a, &b, &c};
  for (int i = 0; i < 3; i++) {
    const MeshQueueItem& item = r_meshqueue.items[i];
    EXPECT_EQ(item.callback, &R_DrawLocBoxCallback);
    EXPECT_EQ(item.entity, reinterpret_cast<const RenderEntity*>(nodes[i]));
    EXPECT_EQ(item.surfacenumber, want[i]);
  }
}

TEST_F(DebugDraw, BoxCornersFollowTheIndexBitsAndFogBlendsTheirColour) {
  const float mins[3] = {-1, -2, -3}, maxs[3] = {4, 5, 6};
  R_DrawBBoxes(mins, maxs, 1, 0, 0, 0.5f);
  ASSERT_EQ(Draws(), 1);
  EXPECT_EQ(LastIndexCount(), 36) << "12 triangles";
  const float* v = gl_state.pointer_vertex;
  ASSERT_NE(v, nullptr);
  // In the corner number bit 0 picks the maximum for x, bit 1 for y and bit 2 for z. Corner 5 is
  // 101 in binary, hence (4, -2, 6).
  ExpectCorners(v, {-1, -2, -3, 4, -2, -3, -1, 5, -3, 4, 5, -3, -1, -2, 6, 4, -2, 6, -1, 5, 6, 4, 5, 6}, "corners");
  ExpectCorners(gl_state.pointer_color, {1, 0, 0, 0.5f}, "colour without fog");
  EXPECT_EQ(gl_state.blendfunc2, static_cast<int>(GL_ONE_MINUS_SRC_ALPHA));
  EXPECT_FALSE(gl_state.depthmask);

  // Fog: every corner's mask is 0.25 here, the fog colour blue.
  r_view.fog.enabled = true;
  // Filling the whole table makes the result independent of each corner's distance. The mask is
  // the share of the box's own colour: red 1 x 0.25, blue fog 1 x 0.75, with alpha left at 0.5.
  for (float& m : r_view.fog.mask_table) m = 0.25f;
  r_view.fog.color[0] = 0, r_view.fog.color[1] = 0, r_view.fog.color[2] = 1;
  R_DrawBBoxes(mins, maxs, 1, 0, 0, 0.5f);
  for (int corner = 0; corner < 8; corner++)
    ExpectCorners(gl_state.pointer_color + 4 * corner, {0.25f, 0, 0.75f, 0.5f}, "fogged colour");
}

TEST_F(DebugDraw, NoModelMarkerBlendsByFlagsAndAlphaAndQueuesWhenTranslucent) {
  RenderEntity e{};
  Matrix4_CreateTranslate(&e.matrix, 100, 0, 0);
  // The inverse is set by hand and has to match the matrix above.
  Matrix4_CreateTranslate(&e.inverse_matrix, -100, 0, 0);
  e.colormod[0] = 1, e.colormod[1] = 0.5f, e.colormod[2] = 1;
  struct Case {
    uint32_t flags;
    float alpha;
    bool queued;
    int blend_src, blend_dst;
    bool depth_write;
  } cases[] = {
      {0, 1, false, GL_ONE, GL_ZERO, true},
      {0, 0.5f, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false},
      {RENDER_ADDITIVE, 1, true, GL_SRC_ALPHA, GL_ONE, false},
  };
  for (const Case& c : cases) {
    e.flags = c.flags, e.alpha = c.alpha;
    // Both the queue and the recorder are emptied, so the counts below belong to this case alone.
    MeshQueue_StartFrame();
    GLRecorder_Clear();
    R_DrawNoModel(&e);
    EXPECT_EQ(r_meshqueue.count, c.queued ? 1 : 0) << c.flags << " " << c.alpha;
    EXPECT_EQ(Draws(), c.queued ? 0 : 1) << c.flags << " " << c.alpha;
    if (c.queued) {
      EXPECT_EQ(r_meshqueue.items[0].callback, &R_DrawNoModelCallback);
      // A translucent marker issues no GL draw until the queue runs; after this both paths must
      // have made exactly one.
      MeshQueue_DrawSorted();
    }
    ASSERT_EQ(Draws(), 1);
    EXPECT_EQ(LastIndexCount(), 24) << "8 triangles";
    EXPECT_EQ(gl_state.blendfunc1, c.blend_src) << c.flags << " " << c.alpha;
    EXPECT_EQ(gl_state.blendfunc2, c.blend_dst) << c.flags << " " << c.alpha;
    EXPECT_EQ(gl_state.depthmask != 0, c.depth_write) << c.flags << " " << c.alpha;
    // Vertex 0 is an x tip (0, 0, 0.5, 1), vertex 4 a z tip (0.5, 0, 0, 1), times colormod and alpha.
    const float* colors = gl_state.pointer_color;
    ASSERT_NE(colors, nullptr);
    ExpectCorners(colors, {0, 0, 0.5f, c.alpha}, "x tip colour");
    // Vertex 4 starts 16 floats in, at four colour components per vertex.
    ExpectCorners(colors + 16, {0.5f, 0, 0, c.alpha}, "z tip colour");
    // This is x of vertex 1. It would be 116 if the entity's translation of 100 had been applied
    // to the vertices themselves.
    EXPECT_FLOAT_EQ(gl_state.pointer_vertex[3], 16) << "model-space marker, placed by the entity matrix";
  }
  // Depth test off with the no-depth-test flag; a short depth range for view models.
  e.flags = RENDER_NODEPTHTEST | static_cast<uint32_t>(RENDER_VIEWMODEL), e.alpha = 1;
  // The callback is called directly, without queue, light or surface list, as it needs just the
  // entity here.
  R_DrawNoModelCallback(&e, nullptr, 1, nullptr);
  EXPECT_FALSE(gl_state.depthtest);
  EXPECT_FLOAT_EQ(gl_state.depthrange[1], 0.0625f);
}

}  // namespace
