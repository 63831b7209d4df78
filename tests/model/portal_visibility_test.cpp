// Portal flows through hand-made portal graphs: leaves in discovery order,
// windows that narrow the view, an eye on a node plane and on a portal
// plane, a leaf reached by two paths, the surfaces and triangles that face
// the eye, exact clipping, and models that are not maps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/bsp_portals.h"
#include "model/model.h"
#include "model/portal_visibility.h"
#include "support/engine_harness.h"

namespace {

constexpr int kLeafs = 6;

class PortalFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    model_ = Model{};
    for (int i = 0; i < kLeafs; i++) {
      leafs_[i] = BspLeaf{};
      leafs_[i].cluster = i;
      for (int k = 0; k < 3; k++) leafs_[i].mins[k] = -1000, leafs_[i].maxs[k] = 1000;
    }
    model_.leafs = leafs_;
    model_.leaf_count = kLeafs;
    model_.nodes = nodes_;
    model_.node_count = 0;
    points_.reserve(1024);
    portals_.reserve(64);
  }
  // Node n splits on x = at, front leaf then back leaf.
  void Node(int n, float at, BspTreeRecord* front, BspTreeRecord* back) {
    planes_[n] = {{1, 0, 0}, at, 0, 0};
    Math_PlaneClassify(&planes_[n]);
    nodes_[n] = BspNode{};
    nodes_[n].plane = &planes_[n];
    nodes_[n].children[0] = front;
    nodes_[n].children[1] = back;
    model_.node_count = std::max(model_.node_count, n + 1);
  }
  // A portal in the plane x = at, facing +x when forward (-x otherwise),
  // spanning y and z over the given ranges, wound so that its edge planes
  // face its centre from an eye on its back side.
  void Portal(int here, int past, float at, float ylo, float yhi, float zlo, float zhi, bool forward = true) {
    const size_t first = points_.size();
    if (forward)
      points_.insert(points_.end(), {at, ylo, zlo, at, ylo, zhi, at, yhi, zhi, at, yhi, zlo});
    else
      points_.insert(points_.end(), {at, ylo, zlo, at, yhi, zlo, at, yhi, zhi, at, ylo, zhi});
    BspPortal portal{};
    portal.here = &leafs_[here];
    portal.past = &leafs_[past];
    portal.point_count = 4;
    portal.plane = forward ? BspPlane{{1, 0, 0}, at, 0, 0} : BspPlane{{-1, 0, 0}, -at, 0, 0};
    Math_PlaneClassify(&portal.plane);
    portals_.push_back(portal);
    order_.push_back({here, first});
  }
  // Links the portals into their leaves' lists in the order they were made.
  void Link() {
    for (BspLeaf& leaf : leafs_) leaf.portals = nullptr;
    for (size_t i = portals_.size(); i-- > 0;) {
      portals_[i].points = points_.data() + order_[i].second;
      portals_[i].next = leafs_[order_[i].first].portals;
      leafs_[order_[i].first].portals = &portals_[i];
    }
  }
  std::vector<int> Leaves(const float eye[3]) {
    int list[kLeafs];
    unsigned char leafpvs[1] = {0}, visiting[1] = {0};
    int count = -1;
    const float mins[3] = {-1000, -1000, -1000}, maxs[3] = {1000, 1000, 1000};
    Portal_Visibility(&model_, eye, list, leafpvs, &count, nullptr, nullptr, nullptr, nullptr, 0, false, mins, maxs,
                      nullptr, nullptr, nullptr, nullptr, visiting);
    EXPECT_EQ(visiting[0], 0) << "in-progress bits are cleared on return";
    return std::vector<int>(list, list + count);
  }

  Model model_;
  BspLeaf leafs_[kLeafs];
  BspNode nodes_[4];
  BspPlane planes_[4];
  std::vector<float> points_;
  std::vector<BspPortal> portals_;
  std::vector<std::pair<int, size_t>> order_;
};

// A corridor of leaves 0 .. 3 along x, cut at x = 64, 128, 192.
class Corridor : public PortalFlow {
 protected:
  void Build(float window2lo, float window2hi) {
    points_.clear();
    portals_.clear();
    order_.clear();
    Node(0, 128, &nodes_[1], &nodes_[2]);
    Node(1, 192, &leafs_[3], &leafs_[2]);
    Node(2, 64, &leafs_[1], &leafs_[0]);
    for (int i = 0; i < 4; i++) {
      leafs_[i].mins[0] = 64.0f * static_cast<float>(i);
      leafs_[i].maxs[0] = 64.0f * static_cast<float>(i + 1);
    }
    Portal(0, 1, 64, 0, 8, 0, 64);
    Portal(1, 0, 64, 0, 8, 0, 64, false);
    Portal(1, 2, 128, window2lo, window2hi, 0, 64);
    Portal(2, 1, 128, window2lo, window2hi, 0, 64, false);
    Portal(2, 3, 192, 0, 64, 0, 64);
    Portal(3, 2, 192, 0, 64, 0, 64, false);
    Link();
  }
};

TEST_F(Corridor, WindowsNarrowTheView) {
  Build(0, 64);
  const float eye[3] = {32, 4, 32};
  EXPECT_EQ(Leaves(eye), (std::vector<int>{0, 1, 2, 3}));
  // Through the window y 0..8 at x 64 the eye sees y -8..16 at x 128: a
  // second window at y 56..64 is out of view.
  Build(56, 64);
  EXPECT_EQ(Leaves(eye), (std::vector<int>{0, 1}));
  // Where the eye sees through both, the flow goes on.
  const float high[3] = {32, 7.9f, 32};
  Build(8, 20);
  EXPECT_EQ(Leaves(high), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Corridor, EyeOnAPlaneStartsOnBothSidesButCrossesNoPortalThere) {
  Build(0, 64);
  // On the node plane x = 64: flows start in leaf 1 (front) and leaf 0;
  // the portals in that plane are at distance 0 and are not crossed.
  const float eye[3] = {64, 4, 32};
  EXPECT_EQ(Leaves(eye), (std::vector<int>{1, 2, 3, 0}));
  // Within 0.1 of the plane both sides start too, but the eye is now
  // behind the portal back into leaf 0, which the flow from leaf 1 crosses.
  const float near[3] = {64.05f, 4, 32};
  EXPECT_EQ(Leaves(near), (std::vector<int>{1, 0, 2, 3}));
}

TEST_F(PortalFlow, LeafReachedTwiceIsListedOnceAndExploredAgain) {
  // Leaf 0 sees leaf 3 through a narrow door (leaf 1) and a wide one (leaf
  // 2); leaf 4 lies off to the side of leaf 3 and only the wide door shows it.
  Node(0, 5, &leafs_[5], &leafs_[0]);
  leafs_[5].cluster = -1;
  Portal(0, 1, 10, -1, 1, -1, 1);
  Portal(0, 2, 10, -50, 50, -50, 50);
  Portal(1, 3, 20, -50, 50, -50, 50);
  Portal(2, 3, 20, -50, 50, -50, 50);
  Portal(3, 4, 30, 20, 30, -1, 1);
  Link();
  const float eye[3] = {0, 0, 0};
  EXPECT_EQ(Leaves(eye), (std::vector<int>{0, 1, 3, 2, 4}));
}

TEST_F(PortalFlow, BoxesLimitLeavesAndGrowTheCombinedBox) {
  Node(0, 5, &leafs_[5], &leafs_[0]);
  leafs_[5].cluster = -1;
  Portal(0, 1, 10, -50, 50, -50, 50);
  Portal(0, 2, 10, -50, 50, -50, 50);
  Link();
  for (int k = 0; k < 3; k++) {
    leafs_[0].mins[k] = -10, leafs_[0].maxs[k] = 10;
    leafs_[1].mins[k] = 10, leafs_[1].maxs[k] = 20;
    leafs_[2].mins[k] = 200, leafs_[2].maxs[k] = 300;
  }
  int list[kLeafs], count = 0;
  unsigned char leafpvs[1] = {0}, visiting[1] = {0};
  const float eye[3] = {0, 0, 0}, mins[3] = {-5, -5, -5}, maxs[3] = {10, 10, 10};
  float updatemins[3] = {0, 0, 0}, updatemaxs[3] = {0, 0, 0};
  Portal_Visibility(&model_, eye, list, leafpvs, &count, nullptr, nullptr, nullptr, nullptr, 0, false, mins, maxs,
                    updatemins, updatemaxs, nullptr, nullptr, visiting);
  ASSERT_EQ(count, 2) << "leaf 1 touches the box, leaf 2 is far outside it";
  EXPECT_EQ(list[1], 1);
  EXPECT_EQ(updatemins[0], -10);
  EXPECT_EQ(updatemaxs[0], 20);
  // Bits already set suppress a second entry.
  count = 0;
  Portal_Visibility(&model_, eye, list, leafpvs, &count, nullptr, nullptr, nullptr, nullptr, 0, false, mins, maxs,
                    nullptr, nullptr, nullptr, nullptr, visiting);
  EXPECT_EQ(count, 0);
}

// Leaf 1 of a corridor holds one surface of four triangles in the plane
// x = 100: facing the eye inside the view, facing the eye outside the view
// of the window, facing away, and edge-on.
TEST_F(Corridor, SurfacesAndTrianglesThatFaceTheEye) {
  Build(0, 64);
  const float positions[] = {
      100, 0,  10, 100, 8,  10, 100, 0,  20,  // faces -x, in view
      100, 50, 10, 100, 60, 10, 100, 50, 20,  // faces -x, beyond the window
      100, 0,  30, 100, 0,  40, 100, 8,  30,  // faces +x
      90,  4,  30, 110, 4,  30, 100, 4,  40,  // in the plane y = 4 through the eye
  };
  int32_t elements[12];
  for (int i = 0; i < 12; i++) elements[i] = i;
  ModelSurface surfaces[2]{};
  for (int k = 0; k < 3; k++) surfaces[1].mins[k] = 90, surfaces[1].maxs[k] = 100;
  surfaces[1].mins[0] = 90, surfaces[1].maxs[0] = 110, surfaces[1].mins[1] = 0, surfaces[1].maxs[1] = 60;
  surfaces[1].mins[2] = 10, surfaces[1].maxs[2] = 40;
  surfaces[1].first_triangle = 0;
  surfaces[1].triangle_count = 4;
  model_.surfaces = surfaces;
  model_.all_surface_count = 2;
  model_.triangle_count = 4;
  model_.elements32 = elements;
  model_.positions = const_cast<float*>(positions);
  int32_t leafsurfaces[1] = {1};
  leafs_[1].first_leaf_surface = leafsurfaces;
  leafs_[1].leaf_surface_count = 1;

  const float eye[3] = {32, 4, 32}, mins[3] = {-1000, -1000, -1000}, maxs[3] = {1000, 1000, 1000};
  for (bool exact : {false, true}) {
    int leaflist[kLeafs], surfacelist[2], numleafs = 0, numsurfaces = -1;
    unsigned char leafpvs[1] = {0}, surfacepvs[1] = {0}, visiting[1] = {0}, shadowtris[1] = {0}, lighttris[1] = {0};
    Portal_Visibility(&model_, eye, leaflist, leafpvs, &numleafs, surfacelist, surfacepvs, &numsurfaces, nullptr, 0,
                      exact, mins, maxs, nullptr, nullptr, shadowtris, lighttris, visiting);
    ASSERT_EQ(numsurfaces, 1) << exact;
    EXPECT_EQ(surfacelist[0], 1);
    EXPECT_EQ(surfacepvs[0], 2);
    EXPECT_EQ(shadowtris[0], exact ? 1 : 3) << "only exact clipping drops the triangle outside the window";
    EXPECT_EQ(lighttris[0], shadowtris[0]);
  }
  // Without a surface bit set only leaves are gathered.
  int leaflist[kLeafs], surfacelist[2], numleafs = 0, numsurfaces = 7;
  unsigned char leafpvs[1] = {0}, visiting[1] = {0}, shadowtris[1] = {0};
  Portal_Visibility(&model_, eye, leaflist, leafpvs, &numleafs, surfacelist, nullptr, &numsurfaces, nullptr, 0, true,
                    mins, maxs, nullptr, nullptr, shadowtris, nullptr, visiting);
  EXPECT_EQ(numleafs, 4);
  EXPECT_EQ(numsurfaces, 0);
  EXPECT_EQ(shadowtris[0], 0);
  // A box that leaves the surface out skips it.
  const float small[3] = {0, 0, 0}, smallmax[3] = {64, 64, 64};
  unsigned char surfacepvs[1] = {0};
  leafpvs[0] = 0;
  Portal_Visibility(&model_, eye, leaflist, leafpvs, &numleafs, surfacelist, surfacepvs, &numsurfaces, nullptr, 0,
                    false, small, smallmax, nullptr, nullptr, shadowtris, nullptr, visiting);
  EXPECT_EQ(numsurfaces, 0);
}

TEST_F(PortalFlow, ModelsThatAreNotMapsAreRefused) {
  const float eye[3] = {0, 0, 0}, mins[3] = {0, 0, 0}, maxs[3] = {1, 1, 1};
  int count = 5;
  unsigned char visiting[1] = {0};
  for (Model* model : {static_cast<Model*>(nullptr), &model_}) {
    if (model) model->nodes = nullptr;
    ConsoleCapture capture;
    Portal_Visibility(model, eye, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, 0, false, mins, maxs,
                      nullptr, nullptr, nullptr, nullptr, visiting);
    EXPECT_EQ(capture.Text(), model ? "Portal_Visibility: not a brush model\n" : "Portal_Visibility: NULL model\n");
    EXPECT_EQ(count, 5);
  }
}

// A chain longer than the path limit stops at the limit with one message
// instead of running out of machine stack.
TEST(PortalFlowLimits, LongChainStopsAtThePathLimit) {
  NfTest_StartCore();
  const int n = PORTAL_MAX_DEPTH + 40;
  std::vector<BspLeaf> leafs(n + 1);
  std::vector<BspPortal> portals(n);
  std::vector<float> points;
  points.reserve(static_cast<size_t>(n) * 12);
  for (int i = 0; i <= n; i++) {
    leafs[i].cluster = i;
    for (int k = 0; k < 3; k++) leafs[i].mins[k] = -1e6f, leafs[i].maxs[k] = 1e6f;
  }
  for (int i = 0; i < n; i++) {
    const float at = 10.0f + static_cast<float>(i);
    points.insert(points.end(), {at, -1e5f, -1e5f, at, -1e5f, 1e5f, at, 1e5f, 1e5f, at, 1e5f, -1e5f});
    portals[i].here = &leafs[i];
    portals[i].past = &leafs[i + 1];
    portals[i].point_count = 4;
    portals[i].points = points.data() + i * 12;
    portals[i].plane = BspPlane{{1, 0, 0}, at, 0, 0};
    Math_PlaneClassify(&portals[i].plane);
    leafs[i].portals = &portals[i];
  }
  leafs[n].cluster = -1;
  BspPlane plane{{1, 0, 0}, 5, 0, 0};
  Math_PlaneClassify(&plane);
  BspNode node{};
  node.plane = &plane;
  node.children[0] = &leafs[n];
  node.children[1] = &leafs[0];
  Model model{};
  model.nodes = &node;
  model.node_count = 1;
  model.leafs = leafs.data();
  model.leaf_count = n + 1;
  std::vector<int> list(n + 1);
  std::vector<unsigned char> leafpvs((n + 8) / 8 + 1), visiting((n + 8) / 8 + 1);
  int count = 0;
  const float eye[3] = {0, 0, 0}, mins[3] = {-1e6f, -1e6f, -1e6f}, maxs[3] = {1e6f, 1e6f, 1e6f};
  ConsoleCapture capture;
  Portal_Visibility(&model, eye, list.data(), leafpvs.data(), &count, nullptr, nullptr, nullptr, nullptr, 0, false,
                    mins, maxs, nullptr, nullptr, nullptr, nullptr, visiting.data());
  EXPECT_EQ(count, PORTAL_MAX_DEPTH);
  EXPECT_EQ(capture.Text(), "Portal_RecursiveFlow: ran out of 256 portal stack when recursing through portals\n");
}

}  // namespace
