// Portals rebuilt from small hand-built trees: the two sides of one portal,
// portals cut by the planes below them, portals to the outside, the leaf and
// node boxes they give, and trees that are broken or loop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/mem.h"
#include "model/bsp_portals.h"
#include "model/model.h"
#include "support/engine_harness.h"

namespace {

class PortalTree : public ::testing::Test {
 public:
  void SetUp() override {
    NfTest_StartCore();
    if (!Cvar_Lookup(mod_recalculatenodeboxes.name)) Cvar_RegisterVariable(&mod_recalculatenodeboxes);
    Cvar_SetQuick(&mod_recalculatenodeboxes, "1");
    pool_ = MEM_ALLOCPOOL("portal test", 0, nullptr);
    model_ = Model{};
    model_.memory_pool = pool_;
    planes_[0] = {{1, 0, 0}, 0, 0, 0};
    planes_[1] = {{0, 1, 0}, 0, 0, 0};
    planes_[2] = {{1, 0, 0}, 0, 0, 0};
    for (BspPlane& p : planes_) Math_PlaneClassify(&p);
    for (int i = 0; i < 5; i++) {
      leafs_[i] = {};
      leafs_[i].cluster = i;
      for (int c = 0; c < 3; c++) leafs_[i].mins[c] = -7, leafs_[i].maxs[c] = 7;
    }
    for (BspNode& n : nodes_) {
      n = {};
      for (int c = 0; c < 3; c++) n.mins[c] = -9, n.maxs[c] = 9;
    }
    model_.planes = planes_;
    model_.plane_count = 2;
    model_.nodes = nodes_;
    model_.leafs = leafs_;
    model_.leaf_count = 5;
    loading_model = &model_;
  }
  void TearDown() override {
    loading_model = nullptr;
    MEM_FREEPOOL(&pool_);
  }
  void Node(int n, int plane, BspTreeRecord* front, BspTreeRecord* back) {
    nodes_[n].plane = &planes_[plane];
    nodes_[n].children[0] = front;
    nodes_[n].children[1] = back;
  }
  // x = 0 with leaf 0 in front and leaf 1 behind.
  void OneNode() {
    Node(0, 0, &leafs_[0], &leafs_[1]);
    model_.node_count = 1;
  }
  // x = 0, then y = 0 on each side: leaves 0 (+x +y), 1 (+x -y), 2 (-x +y),
  // 3 (-x -y); leaf 4 is in no node.
  void Grid() {
    Node(0, 0, &nodes_[1], &nodes_[2]);
    Node(1, 1, &leafs_[0], &leafs_[1]);
    Node(2, 1, &leafs_[2], &leafs_[3]);
    model_.node_count = 3;
  }
  static std::vector<const BspPortal*> ListOf(const BspLeaf& leaf) {
    std::vector<const BspPortal*> list;
    for (const BspPortal* p = leaf.portals; p; p = p->next) list.push_back(p);
    return list;
  }
  MemPool* pool_ = nullptr;
  Model model_;
  BspPlane planes_[3];
  BspNode nodes_[3];
  BspLeaf leafs_[5];
};

TEST_F(PortalTree, OneNodeGivesOnePortalSeenFromBothLeaves) {
  OneNode();
  ASSERT_EQ(Mod_BSP_MakePortals(), 1);
  ASSERT_EQ(model_.portal_count, 2);
  ASSERT_EQ(model_.portal_point_count, 8);
  std::vector<const BspPortal*> front = ListOf(leafs_[0]), back = ListOf(leafs_[1]);
  ASSERT_EQ(front.size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  const BspPortal* b = back[0];
  const BspPortal* f = front[0];
  EXPECT_EQ(b->here, &leafs_[1]);
  EXPECT_EQ(b->past, &leafs_[0]);
  EXPECT_EQ(f->here, &leafs_[0]);
  EXPECT_EQ(f->past, &leafs_[1]);
  // The back leaf's record keeps the node's plane, pointing at the front.
  EXPECT_EQ(b->plane.normal[0], 1);
  EXPECT_EQ(f->plane.normal[0], -1);
  EXPECT_EQ(f->plane.dist, -b->plane.dist);
  EXPECT_EQ(f->plane.signbits, 1);
  ASSERT_EQ(b->point_count, 4);
  for (int i = 0; i < 4; i++)
    for (int c = 0; c < 3; c++) EXPECT_EQ(f->points[i * 3 + c], b->points[(3 - i) * 3 + c]);
  EXPECT_EQ(b->points[0], 0);
  EXPECT_EQ(b->maxs[1], 1073741824.0f);
  EXPECT_EQ(b->mins[2], -1073741824.0f);
  // Boxes from the portal: flat on x, huge on y and z; the node takes both.
  EXPECT_EQ(leafs_[0].mins[0], 0);
  EXPECT_EQ(leafs_[0].maxs[0], 0);
  EXPECT_EQ(leafs_[1].maxs[1], 1073741824.0f);
  EXPECT_EQ(nodes_[0].mins[2], -1073741824.0f);
  EXPECT_EQ(nodes_[0].maxs[0], 0);
  // Untouched leaf.
  EXPECT_EQ(leafs_[4].mins[0], 2000000000.0f);
  EXPECT_EQ(leafs_[4].maxs[0], -2000000000.0f);
}

TEST_F(PortalTree, PortalsToTheOutsideGrowBoxesOnly) {
  OneNode();
  leafs_[1].cluster = -1;
  ASSERT_EQ(Mod_BSP_MakePortals(), 1);
  EXPECT_EQ(model_.portal_count, 0);
  EXPECT_EQ(model_.portals, nullptr);
  EXPECT_EQ(leafs_[0].portals, nullptr);
  EXPECT_EQ(leafs_[1].maxs[2], 1073741824.0f);
  EXPECT_EQ(leafs_[0].mins[0], 0);
}

TEST_F(PortalTree, BoxesStayAsReadWhenNotRecalculated) {
  Grid();
  Cvar_SetQuick(&mod_recalculatenodeboxes, "0");
  ASSERT_EQ(Mod_BSP_MakePortals(), 1);
  EXPECT_EQ(model_.portal_count, 8);
  for (const BspLeaf& leaf : leafs_) EXPECT_EQ(leaf.mins[0], -7);
  for (const BspNode& node : nodes_) EXPECT_EQ(node.maxs[1], 9);
}

// The x = 0 portal is cut in two by the y = 0 nodes below it; every portal
// lies on its plane, inside the half-spaces of both its leaves, and faces
// from here to past.
TEST_F(PortalTree, LowerPlanesCutPortals) {
  Grid();
  ASSERT_EQ(Mod_BSP_MakePortals(), 1);
  ASSERT_EQ(model_.portal_count, 8);
  EXPECT_EQ(model_.portal_point_count, 32);
  const float sides[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};  // sign of x and y per leaf
  for (int l = 0; l < 4; l++) {
    std::vector<const BspPortal*> list = ListOf(leafs_[l]);
    ASSERT_EQ(list.size(), 2u) << "leaf " << l;
    for (const BspPortal* p : list) {
      EXPECT_EQ(p->here, &leafs_[l]);
      int past = static_cast<int>(p->past - leafs_);
      ASSERT_GE(past, 0);
      ASSERT_LT(past, 4);
      for (int i = 0; i < p->point_count; i++) {
        const float* q = p->points + 3 * i;
        EXPECT_NEAR(q[0] * p->plane.normal[0] + q[1] * p->plane.normal[1] + q[2] * p->plane.normal[2],
                    p->plane.dist, 1e-3);
        for (int axis = 0; axis < 2; axis++) {
          if (sides[l][axis] == sides[past][axis]) {
            EXPECT_GE(q[axis] * sides[l][axis], 0) << "leaf " << l;
          }
        }
      }
      // The normal points away from here's corner of the grid.
      float corner[3] = {sides[l][0] * 5, sides[l][1] * 5, 0};
      EXPECT_LT(corner[0] * p->plane.normal[0] + corner[1] * p->plane.normal[1] - p->plane.dist, 0);
    }
  }
  // The two halves of the x = 0 portal.
  EXPECT_EQ(leafs_[0].mins[1], 0);
  EXPECT_EQ(leafs_[3].maxs[1], 0);
  EXPECT_EQ(nodes_[1].mins[0], 0);
  EXPECT_EQ(nodes_[2].maxs[0], 0);
}

// The x = 0 portal seen from a lower node whose plane is parallel to it: at
// 1/32 or nearer it lies on that plane and goes to both of the node's
// leaves as two portals; a hair farther it goes to the one side it lies on,
// whichever way the plane faces.
TEST_F(PortalTree, PortalsWithinTheEpsilonOfAPlaneGoToBothSides) {
  const float eps = 1.0f / 32, hair = 1.0f / 1048576;
  const struct {
    float normal, distance;  // of the lower plane; the portal lies at normal x distance
    int records;
    int farleaf;  // the leaf beside leaf 0 when the portal goes to one side
  } cases[] = {
      {1, -(eps - hair), 6, -1}, {1, -eps, 6, -1}, {1, -(eps + hair), 4, 1},
      {-1, eps - hair, 6, -1},   {-1, eps, 6, -1}, {-1, eps + hair, 4, 2},
  };
  for (const auto& c : cases) {
    SetUp();
    planes_[2] = {{c.normal, 0, 0}, c.distance, 0, 0};
    Math_PlaneClassify(&planes_[2]);
    Node(0, 0, &leafs_[0], &nodes_[1]);
    Node(1, 2, &leafs_[1], &leafs_[2]);
    model_.node_count = 2;
    ASSERT_EQ(Mod_BSP_MakePortals(), 1);
    std::string what = "normal " + std::to_string(c.normal) + " distance " + std::to_string(c.distance);
    EXPECT_EQ(model_.portal_count, c.records) << what;
    std::vector<const BspPortal*> list = ListOf(leafs_[0]);
    ASSERT_EQ(list.size(), c.records == 6 ? 2u : 1u) << what;
    for (const BspPortal* p : list) {
      EXPECT_EQ(p->plane.normal[0], -1) << what;
      EXPECT_EQ(p->point_count, 4) << what;
      for (int i = 0; i < 4; i++) EXPECT_EQ(p->points[i * 3], 0) << what;
      if (c.farleaf >= 0) {
        EXPECT_EQ(p->past, &leafs_[c.farleaf]) << what;
      }
    }
    TearDown();
  }
  SetUp();
}

TEST_F(PortalTree, BrokenTreesAreRefused) {
  const struct {
    const char* what;
    void (*make)(PortalTree*);
  } cases[] = {
      {"both children one leaf", [](PortalTree* t) {
         t->Node(0, 0, &t->leafs_[0], &t->leafs_[0]);
         t->model_.node_count = 1;
       }},
      {"child loops to the root", [](PortalTree* t) {
         t->Node(0, 0, &t->nodes_[1], &t->leafs_[0]);
         t->Node(1, 1, &t->nodes_[0], &t->leafs_[1]);
         t->model_.node_count = 2;
       }},
      {"child outside the map's records", [](PortalTree* t) {
         static BspNode stray{};
         static BspPlane plane{{0, 0, 1}, 0, 2, 0};
         stray.plane = &plane;
         t->Node(0, 0, &stray, &t->leafs_[0]);
         t->model_.node_count = 1;
       }},
  };
  for (const auto& c : cases) {
    SetUp();
    c.make(this);
    ConsoleCapture capture;
    EXPECT_EQ(Mod_BSP_MakePortals(), 0) << c.what;
    EXPECT_NE(capture.Text().find("Mod_M1BSP_RecursiveNodePortals: corrupt node hierarchy"), std::string::npos)
        << c.what << ": " << capture.Text();
    TearDown();
  }
  SetUp();
}

}  // namespace
