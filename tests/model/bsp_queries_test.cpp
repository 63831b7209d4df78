// Map queries on small hand-built trees: leaf and visibility row at a
// point, visibility merged over spheres, boxes against rows and leaf sets,
// clusters in a box (with the 1024-node walk stack), ambient levels, the
// parent and contents links, nudging out of a solid face, and the contents
// conversions of both map families.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "core/cvar.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "support/engine_harness.h"

// The one solid texture of these tests.
static ModelTexture solid_texture_record = [] {
  // Value initialisation zeroes all other fields, so supercontents is the one thing that marks
  // this texture.
  ModelTexture texture{};
  texture.supercontents = SUPERCONTENTS_SOLID;
  return texture;
}();
static const ModelTexture* const solid_texture = &solid_texture_record;

namespace {

// x = 0 splits the world; the front (x >= 0) is split by y = 0 into leaves
// 2 (front) and 3; the back by 0.6x + 0.8y = -4 into leaf 1 (front) and the
// outside solid leaf 0. Leaf n > 0 is cluster n - 1; each cluster sees only
// itself.
class HandBuiltTree : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // The cvar outlives a single test while SetUp runs before each one, so the lookup keeps it
    // from being registered twice.
    if (!Cvar_Lookup("r_novis")) Cvar_RegisterVariable(&r_novis);
    planes_[0] = {{1, 0, 0}, 0, 0, 0};
    planes_[1] = {{0, 1, 0}, 0, 0, 0};
    planes_[2] = {{0.6f, 0.8f, 0}, -4, 0, 0};
    // The initialisers leave the last two plane fields at 0 whatever the normal is, so
    // classification has to come after all three planes are filled in.
    for (BspPlane& p : planes_) Math_PlaneClassify(&p);
    for (int i = 0; i < 4; i++) {
      leafs_[i] = {};
      // Leaf 0 gets cluster -1, which marks it as outside; leaves 1 to 3 get clusters 0 to 2.
      leafs_[i].cluster = i - 1;
      // Each level differs by leaf and channel and none is 0: leaf 3 holds 31, 32, 33, 34. A wrong
      // leaf or a zero-filled byte therefore shows up in the ambient test.
      for (int k = 0; k < 4; k++) leafs_[i].ambient_levels[k] = static_cast<unsigned char>(10 * i + k + 1);
    }
    nodes_[0] = {};
    nodes_[0].plane = &planes_[0];
    // children[0] is the side the plane normal points to and children[1] the side behind; the
    // expected leaves in every test depend on this order.
    nodes_[0].children[0] = &nodes_[1];
    nodes_[0].children[1] = &nodes_[2];
    nodes_[1] = {};
    nodes_[1].plane = &planes_[1];
    nodes_[1].children[0] = &leafs_[2];
    nodes_[1].children[1] = &leafs_[3];
    nodes_[2] = {};
    nodes_[2].plane = &planes_[2];
    nodes_[2].children[0] = &leafs_[1];
    nodes_[2].children[1] = &leafs_[0];
    // Bit n of a row stands for cluster n, so three clusters fit in one byte and row n has only
    // bit n set.
    rows_[0] = 0x1;
    rows_[1] = 0x2;
    rows_[2] = 0x4;
    // The model only points at the fixture's arrays. Copies made by the tests share the same nodes
    // and leaves, so pointer comparisons still hold for them.
    model_ = Model{};
    model_.planes = planes_;
    model_.plane_count = 3;
    model_.nodes = nodes_;
    model_.node_count = 3;
    model_.leafs = leafs_;
    model_.leaf_count = 4;
    model_.pvs_cluster_count = 3;
    model_.pvs_row_bytes = 1;
    model_.pvs_rows = rows_;
  }
  BspPlane planes_[3];
  BspNode nodes_[3];
  BspLeaf leafs_[4];
  unsigned char rows_[3];
  Model model_;
};

TEST_F(HandBuiltTree, LeafAndRowAtAPoint) {
  // On the slanted plane, (-4, -2) gives -2.4 - 1.6 = -4, a distance of zero that counts as front,
  // so leaf 1. With y = -2.01 the sum is -4.008, just behind, so leaf 0.
  const struct {
    float point[3];
    int leaf;
  } cases[] = {
      {{1, 1, 0}, 2}, {{1, -1, 0}, 3}, {{0, 0, 0}, 2},  // on both planes: front, front
      {{-1, 0, 5}, 1}, {{-10, 0, 0}, 0}, {{-4, -2, 0}, 1},  // exactly on the slanted plane
      {{-4, -2.01f, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mod_BSP_LeafForPoint(&model_, c.point), &leafs_[c.leaf]) << c.point[0] << " " << c.point[1];
    const unsigned char* row = Mod_BSP_PVSForPoint(&model_, c.point);
    if (c.leaf == 0)
      EXPECT_EQ(row, nullptr) << "the outside solid leaf has no row";
    else
      EXPECT_EQ(row, &rows_[c.leaf - 1]);
  }
  EXPECT_EQ(Mod_BSP_LeafForPoint(nullptr, cases[0].point), nullptr);

  // A submodel walks from its own root.
  Model clone = model_;
  // Hull 0's first clipnode is the index of the root node. Starting at node 1 tests y alone, so y
  // = 1 gives leaf 2; from node 0 the same point would end in leaf 0, as 0.6 * -50 + 0.8 = -29.2
  // is below -4.
  clone.m1_hulls[0].first_clipnode = 1;
  const float far_back[3] = {-50, 1, 0};
  EXPECT_EQ(Mod_BSP_LeafForPoint(&clone, far_back), &leafs_[2]);
}

TEST_F(HandBuiltTree, VisibilityMergedOverASphere) {
  // A child is entered when the sphere reaches its side. At (1, 1, 0) with radius 2 both x = 0 and
  // y = 0 are within reach, but the slanted plane is 0.6 + 0.8 + 4 = 5.4 away, so leaf 0 stays out
  // and clusters 0, 1 and 2 give 0x7.
  const struct {
    float origin[3];
    float radius;
    unsigned char bits;
  } cases[] = {
      {{5, 1, 0}, 0.5f, 0x2},   // only leaf 2
      {{5, 1, 0}, 2, 0x6},      // reaches across y = 0
      {{1, 1, 0}, 2, 0x7},      // and across x = 0
      {{-1, 3, 0}, 0.5f, 0x1},
  };
  for (const auto& c : cases) {
    // The 0xAA filler shows two things: old bits in the first byte are cleared when the last
    // argument is 0, and bytes past the row stay untouched although the buffer has room for them.
    unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(Mod_BSP_MergePVSForSphere(&model_, c.origin, c.radius, buffer, 4, 0), 1);
    EXPECT_EQ(buffer[0], c.bits) << c.origin[0] << " radius " << c.radius;
    EXPECT_EQ(buffer[1], 0xAA) << "only the row's bytes are written";
  }

  // With the last argument 1 the buffer is kept and added to: 0x80 | 0x02 = 0x82.
  unsigned char merged = 0x80;
  EXPECT_EQ(Mod_BSP_MergePVSForSphere(&model_, cases[0].origin, 0.5f, &merged, 1, 1), 1);
  EXPECT_EQ(merged, 0x82);
  // A buffer of size 0 gives a result of 0 and no write.
  unsigned char none = 0x55;
  EXPECT_EQ(Mod_BSP_MergePVSForSphere(&model_, cases[0].origin, 0.5f, &none, 0, 0), 0);
  EXPECT_EQ(none, 0x55);

  // This sphere lies wholly in leaf 0, since -6 + 4 = -2 is farther behind the plane than its
  // radius of 1. With no row to use, every bit of the byte is set, not just the three that have
  // clusters.
  const float outside[3] = {-10, 0, 0};
  unsigned char all = 0;
  EXPECT_EQ(Mod_BSP_MergePVSForSphere(&model_, outside, 1, &all, 1, 0), 1);
  EXPECT_EQ(all, 0xFF);
  Cvar_SetQuick(&r_novis, "1");
  all = 0;
  EXPECT_EQ(Mod_BSP_MergePVSForSphere(&model_, cases[0].origin, 1, &all, 1, 0), 1);
  // SetUp never resets the value, so leaving it at 1 would make later merges in the same process
  // return all ones.
  Cvar_SetQuick(&r_novis, "0");
  EXPECT_EQ(all, 0xFF);
}

TEST_F(HandBuiltTree, BoxesAgainstRowsAndLeafSets) {
  const float in2_min[3] = {4, 4, -1}, in2_max[3] = {6, 6, 1};
  // At x from 4 to 6 this box spans y = 0, so it touches leaves 2 and 3, while the first box
  // touches leaf 2 alone.
  const float across_min[3] = {4, -1, -1}, across_max[3] = {6, 1, 1};
  // These rows are indexed by cluster, one less than the leaf number: 0x2 is leaf 2 and 0x4 is
  // leaf 3.
  const unsigned char see1 = 0x2, see2 = 0x4;
  EXPECT_EQ(Mod_BSP_BoxInPVS(&model_, &see1, in2_min, in2_max), 1);
  EXPECT_EQ(Mod_BSP_BoxInPVS(&model_, &see2, in2_min, in2_max), 0);
  EXPECT_EQ(Mod_BSP_BoxInPVS(&model_, &see2, across_min, across_max), 1);

  // Here the bit is the leaf number itself, so leaf 3 is 0x8 and not 0x4.
  const unsigned char leaf3 = 0x8;
  EXPECT_EQ(Mod_BSP_BoxInLeafPVS(&model_, &leaf3, in2_min, in2_max), 0);
  EXPECT_EQ(Mod_BSP_BoxInLeafPVS(&model_, &leaf3, across_min, across_max), 1);
  // This form takes a whole byte per leaf instead of a bit.
  const unsigned char bytes[4] = {0, 0, 1, 0};
  EXPECT_EQ(Mod_BSP_BoxInVisibleLeafs(&model_, bytes, in2_min, in2_max), 1);
  const unsigned char only3[4] = {0, 0, 0, 1};
  EXPECT_EQ(Mod_BSP_BoxInVisibleLeafs(&model_, only3, in2_min, in2_max), 0);

  // Without visibility data a box counts as visible even against an empty row, and the cluster
  // query answers -1 instead of a count.
  Model novis = model_;
  novis.pvs_cluster_count = 0;
  const unsigned char nothing = 0;
  EXPECT_EQ(Mod_BSP_BoxInPVS(&novis, &nothing, in2_min, in2_max), 1);
  EXPECT_EQ(Mod_BSP_ClustersInBox(&novis, in2_min, in2_max, 0, nullptr), -1);
  Model noleafs = model_;
  noleafs.leaf_count = 0;
  EXPECT_EQ(Mod_BSP_BoxInLeafPVS(&noleafs, &nothing, in2_min, in2_max), 1);
  EXPECT_EQ(Mod_BSP_BoxInVisibleLeafs(&noleafs, &nothing, in2_min, in2_max), 1);
}

TEST_F(HandBuiltTree, ClustersInABox) {
  const float big_min[3] = {-100, -100, -100}, big_max[3] = {100, 100, 100};
  int clusters[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(Mod_BSP_ClustersInBox(&model_, big_min, big_max, 8, clusters), 4);
  // The walk goes behind first and returns to the stacked fronts later: leaf 0, leaf 1, then leaf
  // 3 before leaf 2, hence clusters -1, 0, 2, 1. The outside leaf is listed too, and the fifth
  // slot keeps its 9.
  EXPECT_EQ(std::vector<int>(clusters, clusters + 5), (std::vector<int>{-1, 0, 2, 1, 9}));
  int two[2] = {9, 9};
  // The result is the full number of leaves found, not the number stored, so a caller must compare
  // it with the size it passed.
  EXPECT_EQ(Mod_BSP_ClustersInBox(&model_, big_min, big_max, 2, two), 4);
  EXPECT_EQ(std::vector<int>(two, two + 2), (std::vector<int>{-1, 0}));
  EXPECT_EQ(Mod_BSP_ClustersInBox(&model_, big_min, big_max, 0, nullptr), 4);
  // An inverted box is on neither side of a plane.
  EXPECT_EQ(Mod_BSP_ClustersInBox(&model_, big_max, big_min, 8, clusters), -1);
}

TEST_F(HandBuiltTree, AmbientLevelsAndLinks) {
  const float p[3] = {1, -1, 0};
  unsigned char out[6];
  memset(out, 0xEE, sizeof(out));
  Mod_M1BSP_AmbientLevelsAtPoint(&model_, p, out, 6);
  // A leaf has four levels; a longer output is padded with zeros, and a shorter one is cut at its
  // size.
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{31, 32, 33, 34, 0, 0}));
  memset(out, 0xEE, sizeof(out));
  Mod_M1BSP_AmbientLevelsAtPoint(&model_, p, out, 2);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{31, 32, 0xEE}));
  memset(out, 0xEE, sizeof(out));
  Mod_M1BSP_AmbientLevelsAtPoint(nullptr, p, out, 3);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 0, 0xEE}));

  // Links: parents everywhere; contents only from collision surfaces.
  ModelSurface surfaces[2] = {};
  surfaces[0].texture = const_cast<ModelTexture*>(solid_texture);
  surfaces[1].texture = const_cast<ModelTexture*>(solid_texture);
  // Both surfaces have the solid texture, so this count is the only reason leaf 3 gains contents
  // and leaf 2 does not.
  surfaces[1].collision_triangle_count = 2;
  int32_t leaf_surfaces[2] = {0, 1};
  model_.surfaces = surfaces;
  model_.all_surface_count = 2;
  leafs_[2].first_leaf_surface = &leaf_surfaces[0];
  leafs_[2].leaf_surface_count = 1;
  leafs_[3].first_leaf_surface = &leaf_surfaces[1];
  leafs_[3].leaf_surface_count = 1;
  // The link call takes no model, so the global must be set first; it is cleared afterwards so
  // that it does not keep pointing at this fixture.
  loading_model = &model_;
  Mod_BSP_LinkParentsAndContents(&nodes_[0], nullptr);
  loading_model = nullptr;
  EXPECT_EQ(nodes_[0].parent, nullptr);
  EXPECT_EQ(nodes_[1].parent, &nodes_[0]);
  EXPECT_EQ(leafs_[0].parent, &nodes_[2]);
  EXPECT_EQ(leafs_[3].parent, &nodes_[1]);
  EXPECT_EQ(leafs_[2].combined_supercontents, 0);
  EXPECT_EQ(leafs_[2].has_collision_surfaces, 0);
  EXPECT_EQ(leafs_[3].combined_supercontents, SUPERCONTENTS_SOLID);
  EXPECT_EQ(leafs_[3].has_collision_surfaces, 1);
  // Contents are merged upwards: leaf 3 passes its bit to node 1 and on to node 0, while node 2
  // has only empty leaves below it.
  EXPECT_EQ(nodes_[0].combined_supercontents, SUPERCONTENTS_SOLID);
  EXPECT_EQ(nodes_[2].combined_supercontents, 0);
}

TEST(BspWalkStack, BranchesBeyondTheStackAreSkipped) {
  // A chain of 1100 nodes the box straddles: each pushes its front leaf and
  // goes on behind; only 1024 fronts fit on the stack.
  const int depth = 1100;
  std::vector<BspPlane> planes(1);
  planes[0] = {{1, 0, 0}, 0, 0, 0};
  Math_PlaneClassify(&planes[0]);
  std::vector<BspNode> nodes(depth);
  std::vector<BspLeaf> leafs(depth + 1);
  for (BspLeaf& leaf : leafs) leaf = {};
  for (int i = 0; i < depth; i++) {
    nodes[i] = {};
    nodes[i].plane = &planes[0];
    nodes[i].children[0] = &leafs[i];
    // The cast gives both arms of the conditional a common type, as a node pointer and a leaf
    // pointer have none by themselves. The last node ends the chain in the extra leaf.
    nodes[i].children[1] = i + 1 < depth ? static_cast<BspTreeRecord*>(&nodes[i + 1]) : &leafs[depth];
  }
  Model model = {};
  model.nodes = nodes.data();
  model.node_count = depth;
  model.leafs = leafs.data();
  model.leaf_count = depth + 1;
  model.pvs_cluster_count = 1;
  model.pvs_row_bytes = 1;
  const float mins[3] = {-1, -1, -1}, maxs[3] = {1, 1, 1};
  // The 1024 stacked fronts plus the leaf at the end of the chain are counted; the other 76 of the
  // 1101 leaves are dropped without an error.
  EXPECT_EQ(Mod_BSP_ClustersInBox(&model, mins, maxs, 0, nullptr), 1024 + 1);
}

TEST(BspNudge, PointsMoveToTheRadiusFromASolidFace) {
  // One big upward triangle in z = 0 in both leaves of a far split.
  float positions[9] = {-100, -100, 0, 0, 100, 0, 100, -100, 0};
  // The corners run clockwise seen from above, and the expected results take that order as facing
  // +z.
  int32_t elements[3] = {0, 1, 2};
  ModelSurface surface = {};
  surface.texture = const_cast<ModelTexture*>(solid_texture);
  surface.triangle_count = 1;
  int32_t leaf_surface = 0;
  BspLeaf leafs[2] = {};
  for (BspLeaf& leaf : leafs) {
    leaf.first_leaf_surface = &leaf_surface;
    leaf.leaf_surface_count = 1;
  }
  // With the split at x = 1000 all test points, even the one at x = 500, are far behind it and use
  // the second leaf.
  BspPlane plane = {{1, 0, 0}, 1000, 0, 0};
  Math_PlaneClassify(&plane);
  BspNode node = {};
  node.plane = &plane;
  node.children[0] = &leafs[0];
  node.children[1] = &leafs[1];
  Model model = {};
  model.nodes = &node;
  model.node_count = 1;
  model.leafs = leafs;
  model.leaf_count = 2;
  model.surfaces = &surface;
  model.all_surface_count = 1;
  model.positions = positions;
  model.vertex_count = 3;
  model.elements32 = elements;
  model.triangle_count = 1;

  const struct {
    float in[3];
    float out[3];
  } cases[] = {
      {{0, 0, 3}, {0, 0, 8}},    // 5 further along the normal
      {{0, 0, -3}, {0, 0, 8}},   // 11 along it, through the face
      {{0, 0, 20}, {0, 0, 20}},  // already far enough
      {{500, 0, 2}, {500, 0, 2}},  // beyond the triangle's corners
  };
  for (const auto& c : cases) {
    float out[3];
    Mod_BSP_NudgeOutOfSolid(&model, c.in, out, 8);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out[i], c.out[i]) << "from z " << c.in[2] << " axis " << i;
  }
  float copy[3];
  Mod_BSP_NudgeOutOfSolid(nullptr, cases[0].in, copy, 8);
  EXPECT_EQ(copy[2], 3);
  // The point is still 3 from the face, well inside the radius of 8, so only the lost texture can
  // explain that it stays put.
  surface.texture = nullptr;  // not solid
  Mod_BSP_NudgeOutOfSolid(&model, cases[0].in, copy, 8);
  EXPECT_EQ(copy[2], 3);
}

TEST(BspContents, ConversionsOfBothFamilies) {
  const struct {
    int native, super;
  } m1_from_native[] = {{-1, 0}, {-2, 0x1001}, {-3, 0x2}, {-4, 0x4}, {-5, 0x88}, {-6, 0x1090}, {-7, 0}, {0, 0}};
  for (const auto& c : m1_from_native) EXPECT_EQ(Mod_M1BSP_SuperContentsFromNative(nullptr, c.native), c.super);
  const struct {
    // Several bits may be set but one native value comes back, so the rows with two bits pin the
    // precedence: 0x12 gives -6 although 0x2 alone gives -3, and 0x6 gives -4.
    int super, native;
  } m1_to_native[] = {{0x21, -2}, {0x20, -2}, {0x12, -6}, {0x8, -5}, {0x6, -4}, {0x2, -3}, {0, -1}, {0x1000, -1}};
  for (const auto& c : m1_to_native) EXPECT_EQ(Mod_M1BSP_NativeFromSuperContents(nullptr, c.super), c.native);

  EXPECT_EQ(Mod_M3BSP_SuperContentsFromNative(nullptr, 0), 0x1000);
  // The 0x20000000 bit works in reverse: 0x1000 is present when it is absent, so a native value of
  // 0 still converts to 0x1000.
  EXPECT_EQ(Mod_M3BSP_SuperContentsFromNative(nullptr, 0x20000000), 0);
  EXPECT_EQ(Mod_M3BSP_SuperContentsFromNative(nullptr, 0x1 | 0x20 | 0x10000), 0x1 | 0x2 | 0x100 | 0x1000);
  EXPECT_EQ(Mod_M3BSP_SuperContentsFromNative(nullptr, static_cast<int>(0x80000000u)), 0x80 | 0x1000);
  EXPECT_EQ(Mod_M3BSP_NativeFromSuperContents(nullptr, 0x1001), 0x1);
  EXPECT_EQ(Mod_M3BSP_NativeFromSuperContents(nullptr, 0x10 | 0x1000), 0) << "sky has no native bit";
  EXPECT_EQ(Mod_M3BSP_NativeFromSuperContents(nullptr, 0x4), 0x10 | 0x20000000);
  // Each bit must survive the trip to native and back. Bit 4 is skipped because it has no native
  // form and would return as 0x1000 alone; for bit 12 the value is just 0x1000.
  for (int bit = 0; bit < 13; bit++) {
    int super = (1 << bit) | 0x1000;
    if (bit == 4) continue;
    EXPECT_EQ(Mod_M3BSP_SuperContentsFromNative(nullptr, Mod_M3BSP_NativeFromSuperContents(nullptr, super)), super);
  }
}

}  // namespace
