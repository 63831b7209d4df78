// The collision hierarchy: the split rules on small leaf sets, the shape of
// trees over random leaves, the leaves a model gives, and point, line and
// box traces through the tree checked against testing every piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/cvar.h"
#include "core/mem.h"
#include "model/collision.h"
#include "model/collision_bih.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "support/engine_harness.h"

namespace {

// Builds a leaf from its two corners. The rest of the leaf stays zero, which is enough for the
// build tests, as they look only at leaf numbers and boxes.
BihLeaf BoxLeaf(float x0, float y0, float z0, float x1, float y1, float z1) {
  BihLeaf leaf{};
  leaf.type = BIH_LEAF_RENDER_TRIANGLE;
  leaf.mins[0] = x0, leaf.mins[1] = y0, leaf.mins[2] = z0;
  leaf.maxs[0] = x1, leaf.maxs[1] = y1, leaf.maxs[2] = z1;
  return leaf;
}

// Runs BIH_Create on a list of leaves and owns the arrays that the call works on, so the tree can
// be inspected as long as this object lives. A negative capacity means "just enough": n leaves
// joined in pairs need n - 1 nodes. A capacity of zero or more is passed on as given, to provoke
// an overflow.
struct BuiltTree {
  std::vector<BihLeaf> leaves;
  std::vector<BihNode> nodes;
  std::vector<int32_t> order, scratch;
  CollisionBIH bih{};
  int overflow = 0;
  BuiltTree(std::vector<BihLeaf> in, int capacity = -1) : leaves(std::move(in)) {
    // The count comes from the member, because the parameter has already been moved from.
    int n = static_cast<int>(leaves.size());
    // One element more than the builder is told about, so the array has storage even when the
    // capacity is 0.
    nodes.resize(static_cast<size_t>(capacity < 0 ? n - 1 : capacity) + 1);
    order.resize(static_cast<size_t>(n));
    scratch.resize(static_cast<size_t>(n));
    overflow = BIH_Create(&bih, n, leaves.data(), capacity < 0 ? n - 1 : capacity, nodes.data(), order.data(),
                          scratch.data());
  }
};

TEST(BihBuild, SplitRules) {
  // Same x extent side by side along y, longer in x: x cannot separate them,
  // y puts the larger y middle in front.
  BuiltTree beside({BoxLeaf(0, 0, 0, 10, 1, 1), BoxLeaf(0, 2, 0, 10, 3, 1)});
  // Two leaves are joined by exactly one node.
  ASSERT_EQ(beside.bih.node_count, 1);
  EXPECT_EQ(beside.bih.root, 0);
  // Both x centres are 5, so x gives no split. On y the pair spans 0..3 with the middle at 1.5,
  // and the centres 0.5 and 2.5 fall on either side of it.
  EXPECT_EQ(beside.nodes[0].type, BIH_AXIS_Y);
  // A negative child is a leaf, coded as -1 - index: leaf 1 is -2 and leaf 0 is -1. The offset
  // keeps leaf 0 apart from node 0.
  EXPECT_EQ(beside.nodes[0].front, -1 - 1);
  EXPECT_EQ(beside.nodes[0].back, -1 - 0);
  // front_min is the lowest y in the front child and back_max the highest y in the back child. The
  // gap between 1 and 2 belongs to neither.
  EXPECT_FLOAT_EQ(beside.nodes[0].front_min, 2);
  EXPECT_FLOAT_EQ(beside.nodes[0].back_max, 1);

  // Three identical boxes: cut in two on x, the first two in front.
  BuiltTree same({BoxLeaf(0, 0, 0, 1, 1, 1), BoxLeaf(0, 0, 0, 1, 1, 1), BoxLeaf(0, 0, 0, 1, 1, 1)});
  ASSERT_EQ(same.bih.node_count, 2);
  const BihNode& top = same.nodes[static_cast<size_t>(same.bih.root)];
  EXPECT_EQ(top.type, BIH_AXIS_X);
  EXPECT_EQ(top.back, -1 - 2);
  // The front child must be a node here. A negative leaf code cast to size_t would index far
  // outside the vector in the next checks.
  ASSERT_GE(top.front, 0);
  EXPECT_EQ(same.nodes[static_cast<size_t>(top.front)].front, -1 - 0);
  EXPECT_EQ(same.nodes[static_cast<size_t>(top.front)].back, -1 - 1);

  // The node box spans x 0..4 (split 2); a leaf centred on 2 goes front.
  BuiltTree onsplit({BoxLeaf(0, 0, 0, 1, 1, 1), BoxLeaf(1.5f, 0, 0, 2.5f, 1, 1), BoxLeaf(3, 0, 0, 4, 1, 1)});
  // The centres are 0.5, 2 and 3.5 against a split at 2, so leaf 0 goes back alone and leaves 1
  // and 2 go front. That makes front_min the smaller of 1.5 and 3.
  const BihNode& root = onsplit.nodes[static_cast<size_t>(onsplit.bih.root)];
  EXPECT_EQ(root.type, BIH_AXIS_X);
  EXPECT_EQ(root.back, -1 - 0);
  EXPECT_FLOAT_EQ(root.front_min, 1.5f);
  EXPECT_FLOAT_EQ(root.back_max, 1);

  // No room for a node: the first listed leaf stands for the list.
  BuiltTree full({BoxLeaf(0, 0, 0, 1, 1, 1), BoxLeaf(5, 0, 0, 6, 1, 1)}, 0);
  EXPECT_EQ(full.overflow, 1);
  // With no node to join them, the root is the code of leaf 0 itself, and leaf 1 cannot be reached
  // from it. The overflow result is how the caller learns of this.
  EXPECT_EQ(full.bih.root, -1 - 0);
  EXPECT_EQ(full.bih.node_count, 0);
}

// Every leaf is reached once, node boxes hold their children, and the
// ranges on the split axis are the children's own.
void CheckSubtree(const BuiltTree& t, int child, std::vector<int>* seen, float mins[3], float maxs[3]) {
  // The recursion ends at a leaf: it counts the visit and hands the leaf's own box up as the box
  // of this subtree.
  if (child < 0) {
    // The coding is its own inverse: child -1 gives leaf 0 and child -3 gives leaf 2.
    int leaf = -1 - child;
    (*seen)[static_cast<size_t>(leaf)]++;
    for (int c = 0; c < 3; c++) mins[c] = t.leaves[static_cast<size_t>(leaf)].mins[c], maxs[c] = t.leaves[static_cast<size_t>(leaf)].maxs[c];
    return;
  }
  const BihNode& n = t.nodes[static_cast<size_t>(child)];
  float fmins[3], fmaxs[3], bmins[3], bmaxs[3];
  // Both children are walked before anything is checked, since the node is judged against the
  // boxes they return and not against the boxes they store.
  CheckSubtree(t, n.front, seen, fmins, fmaxs);
  CheckSubtree(t, n.back, seen, bmins, bmaxs);
  // The node type doubles as the index of the split axis, so this relies on the axis types being
  // 0, 1 and 2.
  EXPECT_EQ(n.front_min, fmins[n.type]);
  EXPECT_EQ(n.back_max, bmaxs[n.type]);
  for (int c = 0; c < 3; c++) {
    // Minimum and maximum pick one of their inputs without rounding, so the stored box can be
    // compared for exact equality below.
    mins[c] = std::fmin(fmins[c], bmins[c]);
    maxs[c] = std::fmax(fmaxs[c], bmaxs[c]);
    EXPECT_EQ(n.mins[c], mins[c]);
    EXPECT_EQ(n.maxs[c], maxs[c]);
  }
}

TEST(BihBuild, RandomLeavesFormACompleteTree) {
  // The fixed seed repeats the same leaves on every run of one build. Another standard library may
  // map the engine's output to other floats, so no check relies on particular positions.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-500, 500), size(0, 40);
  // Two leaves are the smallest case with a node; a thousand give a deep tree with many repeated
  // boxes.
  for (int n : {2, 5, 64, 1000}) {
    std::vector<BihLeaf> leaves;
    for (int i = 0; i < n; i++) {
      float x = pos(rng), y = pos(rng), z = pos(rng);
      // Some duplicates, so the fallback cut is exercised inside big trees.
      if (i % 7 == 3) {
        // This happens at i = 3, 10, 17 and so on, so there is an earlier leaf to copy. A list of
        // 2 gets no duplicate and a list of 5 gets one.
        leaves.push_back(leaves.back());
        continue;
      }
      // Sizes are not negative, so maxs stays at or above mins. The order in which the three sizes
      // are drawn is up to the compiler, which changes the boxes but not what is checked.
      leaves.push_back(BoxLeaf(x, y, z, x + size(rng), y + size(rng), z + size(rng)));
    }
    BuiltTree t(leaves);
    EXPECT_EQ(t.overflow, 0);
    EXPECT_EQ(t.bih.node_count, n - 1);
    std::vector<int> seen(static_cast<size_t>(n), 0);
    float mins[3], maxs[3];
    CheckSubtree(t, t.bih.root, &seen, mins, maxs);
    // A count of 0 would be a leaf lost by a split, and 2 a leaf filed under two nodes. The node
    // count alone could not tell these apart from a sound tree.
    for (int i = 0; i < n; i++) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << "leaf " << i;
    for (int c = 0; c < 3; c++) EXPECT_EQ(t.bih.mins[c], mins[c]);
  }
}

// Counts the nodes on the longest way down. A lone leaf has depth 0 and a node over two leaves has
// depth 1.
int Depth(const BuiltTree& t, int child) {
  if (child < 0) return 0;
  const BihNode& n = t.nodes[static_cast<size_t>(child)];
  return 1 + std::max(Depth(t, n.front), Depth(t, n.back));
}

TEST(BihBuild, FarSpreadLeavesStayWithinTheDepthBound) {
  // Leaves at powers of two along each axis: every midpoint split peels off
  // one leaf, so geometry alone would nest one node per leaf.
  std::vector<BihLeaf> leaves;
  // Three axes with 240 leaves each make 720 leaves. The exponents -120 to 119 keep each
  // coordinate a normal float, with no underflow to zero or overflow to infinity.
  for (int axis = 0; axis < 3; axis++)
    for (int i = -120; i < 120; i++) {
      float p[3] = {0, 0, 0};
      p[axis] = std::ldexp(1.0f, i);
      // Both corners are the same point, so the box has no size and its centre is exact.
      leaves.push_back(BoxLeaf(p[0], p[1], p[2], p[0], p[1], p[2]));
    }
  BuiltTree t(leaves);
  std::vector<int> seen(leaves.size(), 0);
  float mins[3], maxs[3];
  CheckSubtree(t, t.bih.root, &seen, mins, maxs);
  for (int s : seen) EXPECT_EQ(s, 1);
  // The lower limit proves that the leaves really drive the tree to the bound. Without it, the
  // check below would also pass for a shallow tree that never got near the limit.
  EXPECT_GE(Depth(t, t.bih.root), 256);
  // The 12 extra levels leave room for finishing by halving the list: even all 720 leaves would
  // need only ten halvings, as 2^10 is 1024.
  EXPECT_LE(Depth(t, t.bih.root), 256 + 12);
}

// A model of triangles and brushes in its own pool.
class BihModel : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // Console variables outlive a single test, so they are registered only if an earlier test has
    // not done it.
    for (Cvar* v : {&mod_m3bsp_curves_collisions, &mod_m3bsp_optimizedtraceline})
      if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
    // Both are set for each test, because some tests below leave one of them at "0".
    Cvar_SetQuick(&mod_m3bsp_curves_collisions, "1");
    Cvar_SetQuick(&mod_m3bsp_optimizedtraceline, "1");
    pool_ = MEM_ALLOCPOOL("bih test", 0, nullptr);
    model_ = Model{};
    model_.memory_pool = pool_;
    // Texture 0 is solid and texture 1 is water with a surface flag. The tests refer to them by
    // these numbers, through AddSurface.
    textures_ = std::make_unique<ModelTexture[]>(2);
    textures_[0].supercontents = SUPERCONTENTS_SOLID;
    textures_[1].supercontents = SUPERCONTENTS_WATER;
    textures_[1].surfaceflags = 0x40;
    model_.textures = textures_.get();
    model_.texture_count = 2;
    loading_model = &model_;
  }
  void TearDown() override {
    // The global would otherwise go on pointing into a fixture that is about to be destroyed.
    loading_model = nullptr;
    MEM_FREEPOOL(&pool_);
  }
  void AddTriangle(std::vector<float>* vertices, std::vector<int32_t>* elements, const float p[9]) {
    // Element values count vertices, not floats, and the base must be taken before the insert. The
    // second triangle starts at 6 floats... 9 / 3 = 3 and gets elements 3, 4 and 5; no vertices
    // are shared.
    int base = static_cast<int>(vertices->size() / 3);
    vertices->insert(vertices->end(), p, p + 9);
    for (int k = 0; k < 3; k++) elements->push_back(base + k);
  }
  // One surface per texture run: surface s holds triangles [first, first + count).
  void AddSurface(int first, int count, int texture) {
    // The collision triangle range stays empty unless a test fills it in afterwards.
    ModelSurface s{};
    s.first_triangle = first;
    s.triangle_count = count;
    s.texture = &textures_[static_cast<size_t>(texture)];
    surfaces_.push_back(s);
  }
  void Publish() {
    // The model gets raw pointers into the fixture's vectors. Adding a triangle or surface may
    // move their storage, so this must run after the last addition and before the tree is built.
    model_.positions = positions_.data();
    model_.vertex_count = static_cast<int>(positions_.size() / 3);
    model_.elements32 = elements_.data();
    model_.triangle_count = static_cast<int>(elements_.size() / 3);
    model_.surfaces = surfaces_.data();
    model_.surface_count = static_cast<int>(surfaces_.size());
    // No count goes with the collision triangles here; each surface names its own range of them.
    model_.collision_vertices = collision_vertices_.data();
    model_.collision_elements = collision_elements_.data();
  }
  void RandomTriangles(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-200, 200), edge(-30, 30);
    for (int i = 0; i < count; i++) {
      float c[3] = {pos(rng), pos(rng), pos(rng)};
      float p[9];
      // k % 3 is the axis, so each corner lies within 30 units of the centre c on each axis and
      // the triangles stay small against the space they fill.
      for (int k = 0; k < 9; k++) p[k] = c[k % 3] + edge(rng);
      AddTriangle(&positions_, &elements_, p);
    }
    // The first half is solid and the rest water. An odd count gives the extra triangle to water:
    // 5 splits into 2 and 3. The comparison tests repeat this border as t < 200 and t < 150.
    AddSurface(0, count / 2, 0);
    AddSurface(count / 2, count - count / 2, 1);
    Publish();
  }
  // Gives the starting state for calling the triangle functions directly: a full-length miss,
  // which hits then shorten. The mask is stored in the result because those functions take none as
  // an argument.
  static TraceResult Cleared(int mask) {
    TraceResult trace{};
    trace.fraction = 1;
    trace.contact_fraction = 1;
    trace.hitcontentsmask = mask;
    return trace;
  }
  MemPool* pool_ = nullptr;
  Model model_;
  std::unique_ptr<ModelTexture[]> textures_;
  std::vector<float> positions_, collision_vertices_;
  std::vector<int32_t> elements_, collision_elements_;
  std::vector<ModelSurface> surfaces_;
};

TEST_F(BihModel, OneTriangleIsARootLeaf) {
  const float p[9] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
  AddTriangle(&positions_, &elements_, p);
  AddSurface(0, 1, 0);
  Publish();
  Mod_BuildBrushModelBIH(&model_);
  const CollisionBIH& bih = model_.collision_bih;
  EXPECT_EQ(bih.leaf_count, 1);
  // No node is needed for a single leaf, so the root is the code of leaf 0.
  EXPECT_EQ(bih.root, -1);
  EXPECT_EQ(bih.node_count, 0);
  EXPECT_EQ(bih.leaves[0].type, BIH_LEAF_RENDER_TRIANGLE);
  // The triangle covers 0..10 on x and y and is flat on z. Its leaf box is one unit wider on each
  // side, so even a flat triangle gets a box with some thickness.
  const float mins[3] = {-1, -1, -1}, maxs[3] = {11, 11, 1};
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(bih.leaves[0].mins[c], mins[c]);
    EXPECT_EQ(bih.leaves[0].maxs[c], maxs[c]);
  }
}

TEST_F(BihModel, EmptyModelHasNoTreeAndTracesFindNothing) {
  Publish();
  Mod_BuildBrushModelBIH(&model_);
  EXPECT_EQ(model_.collision_bih.leaf_count, 0);
  EXPECT_EQ(model_.collision_bih.leaves, nullptr);
  TraceResult trace;
  const float a[3] = {0, 0, 0}, b[3] = {100, 0, 0};
  Mod_BIH_TraceLine(&model_, nullptr, nullptr, &trace, a, b, SUPERCONTENTS_SOLID);
  // The result was not prepared by the caller, so the trace has to write the full-length miss
  // itself, even with no leaf to visit.
  EXPECT_EQ(trace.fraction, 1);
  EXPECT_EQ(Mod_BIH_PointSuperContents(&model_, 0, a), 0);
}

// Leaves come in the order drawn triangles, brushes, collision triangles; a
// surface with the mesh-collision flag gives both kinds of triangle.
TEST_F(BihModel, LeavesOfAStaticModel) {
  textures_[1].basematerialflags = MATERIALFLAG_MESHCOLLISIONS;
  const float a[9] = {0, 0, 0, 4, 0, 0, 0, 4, 0}, b[9] = {50, 0, 0, 54, 0, 0, 50, 4, 0};
  AddTriangle(&positions_, &elements_, a);  // surface 0, no flag
  AddTriangle(&positions_, &elements_, b);  // surface 1, flagged
  AddSurface(0, 1, 0);
  AddSurface(1, 1, 1);
  const float c[9] = {0, 100, 0, 8, 100, 0, 0, 108, 0};
  AddTriangle(&collision_vertices_, &collision_elements_, c);
  surfaces_[1].first_collision_triangle = 0;
  surfaces_[1].collision_triangle_count = 1;
  auto boxes = std::make_unique<CollisionBoxBrush[]>(2);
  std::vector<BspBrush> brushes(3);
  const float bmins[3] = {-10, -10, -10}, bmaxs[3] = {-5, -5, -5};
  Collision_BoxBrush(&boxes[0], bmins, bmaxs, SUPERCONTENTS_SOLID, 0, nullptr);
  brushes[0].collision_brush = &boxes[0].brush;  // outside the model's range
  brushes[1].collision_brush = nullptr;          // could not be built
  brushes[2].collision_brush = &boxes[0].brush;
  brushes[2].texture = &textures_[1];
  model_.brushes = brushes.data();
  model_.brush_count = 3;
  // The model owns brushes 1 and 2 of the shared list, so brush 0 must not get a leaf although it
  // could collide.
  model_.first_model_brush = 1;
  model_.model_brush_count = 2;
  Publish();
  // This builder takes a drawn triangle only from a flagged surface. Mod_BuildBrushModelBIH, used
  // in the other triangle tests, also takes triangles whose texture has no flag.
  Mod_MakeMeshCollisionBIH(&model_, false);
  const CollisionBIH& bih = model_.collision_bih;
  // Left over are triangle b, brush 2 and collision triangle c. Triangle a has no flag, brush 0 is
  // out of range and brush 1 has no collision brush.
  ASSERT_EQ(bih.leaf_count, 3);
  EXPECT_EQ(bih.leaves[0].type, BIH_LEAF_RENDER_TRIANGLE);
  EXPECT_EQ(bih.leaves[0].item_index, 1);
  EXPECT_EQ(bih.leaves[0].texture_index, 1);
  EXPECT_EQ(bih.leaves[1].type, BIH_LEAF_BRUSH);
  EXPECT_EQ(bih.leaves[1].item_index, 2);
  EXPECT_EQ(bih.leaves[1].texture_index, 1);
  EXPECT_EQ(bih.leaves[1].mins[0], boxes[0].brush.mins[0]);  // brush boxes are not widened
  EXPECT_EQ(bih.leaves[2].type, BIH_LEAF_COLLISION_TRIANGLE);
  EXPECT_EQ(bih.leaves[2].item_index, 0);
  // The lowest y of the collision triangle is 100, widened by one unit like a drawn triangle.
  EXPECT_EQ(bih.leaves[2].mins[1], 99);
  EXPECT_EQ(bih.node_count, 2);

  // The brush answers points; triangles never do.
  const float inbrush[3] = {-7, -7, -7}, ontriangle[3] = {51, 1, 0};
  // The answer is solid although the brush's texture is water: the contents come from the
  // collision brush, not from the texture.
  EXPECT_EQ(Mod_BIH_PointSuperContents(&model_, 0, inbrush), SUPERCONTENTS_SOLID);
  TraceResult trace;
  Mod_BIH_TracePoint(&model_, nullptr, nullptr, &trace, ontriangle, ~0);
  EXPECT_EQ(trace.startsolid, 0);
  EXPECT_EQ(trace.startcontents, 0);

  // Curve collisions off: the collision triangle stops nothing, the drawn
  // triangle still does.
  // These triangles face down (-z): only their front side collides.
  const float down1[3] = {2, 101, -10}, down2[3] = {2, 101, 10};
  const float down3[3] = {51, 1, -10}, down4[3] = {51, 1, 10};
  for (const char* curves : {"1", "0"}) {
    // The tree is not rebuilt between the passes, so the setting has to take effect while tracing,
    // with the collision leaf still in the tree.
    Cvar_SetQuick(&mod_m3bsp_curves_collisions, curves);
    Mod_BIH_TraceLine(&model_, nullptr, nullptr, &trace, down1, down2, ~0);
    EXPECT_EQ(trace.fraction < 1, curves[0] == '1') << "curves " << curves;
    const float zero[3] = {0, 0, 0}, unit[3] = {1, 1, 1};
    // The box trace takes the size between start and end, unlike the line trace. It must follow
    // the same setting as the line.
    Mod_BIH_TraceBox(&model_, nullptr, nullptr, &trace, down1, zero, unit, down2, ~0);
    EXPECT_EQ(trace.fraction < 1, curves[0] == '1') << "curves " << curves;
    Mod_BIH_TraceLine(&model_, nullptr, nullptr, &trace, down3, down4, ~0);
    EXPECT_LT(trace.fraction, 1);
    EXPECT_EQ(trace.hittexture, &textures_[1]);
    EXPECT_EQ(trace.hitm3surfaceflags, 0x40);
  }
}

// A water surface in front of a wall: a solid-only trace passes the water
// and stops at the wall; a trace that also stops at water stops at it.
TEST_F(BihModel, TrianglesOutsideTheMaskAreNotHit) {
  const float water[9] = {10, -100, -100, 10, 100, -100, 10, 0, 100};
  const float wall[9] = {30, -100, -100, 30, 100, -100, 30, 0, 100};
  AddTriangle(&positions_, &elements_, water);
  AddTriangle(&positions_, &elements_, wall);
  AddSurface(0, 1, 1);
  AddSurface(1, 1, 0);
  Publish();
  Mod_BuildBrushModelBIH(&model_);
  const float start[3] = {0, 0, 0}, end[3] = {40, 0, 0}, mins[3] = {-1, -1, -1}, maxs[3] = {1, 1, 1};
  // Expected contact fractions over a path of 40 units. The line meets the wall after 30 units;
  // the box reaches 1 unit ahead of its origin and touches it after 29. Neither triangle is lava,
  // so that mask gives a full-length 1.
  const struct {
    int mask;
    double line, box;
  } cases[] = {
      {SUPERCONTENTS_SOLID, 30.0 / 40.0, 29.0 / 40.0},
      {SUPERCONTENTS_SOLID | SUPERCONTENTS_WATER, 10.0 / 40.0, 9.0 / 40.0},
      {SUPERCONTENTS_LAVA, 1, 1},
  };
  for (const auto& c : cases) {
    TraceResult trace;
    Mod_BIH_TraceLine(&model_, nullptr, nullptr, &trace, start, end, c.mask);
    EXPECT_NEAR(trace.contact_fraction, c.line, 1e-4) << "mask " << c.mask;
    Mod_BIH_TraceBox(&model_, nullptr, nullptr, &trace, start, mins, maxs, end, c.mask);
    EXPECT_NEAR(trace.contact_fraction, c.box, 1e-3) << "mask " << c.mask;
  }
}

// Through the tree and piece by piece, the same nearest hit.
TEST_F(BihModel, LineTracesMatchTestingEveryTriangle) {
  RandomTriangles(400, 11);
  Mod_BuildBrushModelBIH(&model_);
  ASSERT_EQ(model_.collision_bih.leaf_count, 400);
  std::mt19937 rng(5);
  // Triangles reach at most 230 from the origin on an axis, so with a range of 260 some lines
  // start or end outside the whole tree.
  std::uniform_real_distribution<float> pos(-260, 260);
  int hits = 0;
  for (int i = 0; i < 500; i++) {
    float start[3] = {pos(rng), pos(rng), pos(rng)}, end[3] = {pos(rng), pos(rng), pos(rng)};
    // These lines have no length on x and y, an edge case for box tests that divide by the
    // direction.
    if (i % 5 == 0) end[0] = start[0], end[1] = start[1];  // axial lines along z
    TraceResult tree;
    Mod_BIH_TraceLine(&model_, nullptr, nullptr, &tree, start, end, ~0);
    // One result is carried through all triangles, so after the loop it holds the nearest hit of
    // the whole set.
    TraceResult every = Cleared(~0);
    for (int t = 0; t < model_.triangle_count; t++) {
      const ModelTexture* tex = &textures_[t < 200 ? 0 : 1];
      const int32_t* e = &elements_[static_cast<size_t>(3 * t)];
      Collision_TraceLineTriangleFloat(&every, start, end, &positions_[static_cast<size_t>(3 * e[0])],
                                       &positions_[static_cast<size_t>(3 * e[1])],
                                       &positions_[static_cast<size_t>(3 * e[2])], tex->supercontents,
                                       tex->surfaceflags, tex);
    }
    // Compared exactly: a tolerance could hide a walk that skipped the nearest triangle and
    // settled for another one just behind it.
    ASSERT_EQ(tree.fraction, every.fraction) << "line " << i;
    if (every.fraction < 1) {
      hits++;
      EXPECT_EQ(tree.hittexture, every.hittexture);
      for (int c = 0; c < 3; c++) EXPECT_EQ(tree.plane.normal[c], every.plane.normal[c]);
      EXPECT_NEAR(tree.endpos[0], start[0] + (end[0] - start[0]) * tree.fraction, 1e-3);
    }
  }
  // Guards against a run in which nearly all lines miss and the two ways agree without having
  // tested much.
  EXPECT_GT(hits, 40);
}

TEST_F(BihModel, BoxTracesMatchTestingEveryTriangle) {
  RandomTriangles(300, 23);
  Mod_BuildBrushModelBIH(&model_);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> pos(-260, 260), half(0, 24);
  int hits = 0;
  for (int i = 0; i < 300; i++) {
    float start[3] = {pos(rng), pos(rng), pos(rng)}, end[3] = {pos(rng), pos(rng), pos(rng)};
    float mins[3], maxs[3];
    // The two sides are drawn separately, so the box holds its origin but is seldom centred on it.
    // Mixing up mins and maxs would change the result.
    for (int c = 0; c < 3; c++) mins[c] = -half(rng), maxs[c] = half(rng);
    TraceResult tree;
    Mod_BIH_TraceBox(&model_, nullptr, nullptr, &tree, start, mins, maxs, end, ~0);
    TraceResult every = Cleared(~0);
    CollisionBoxBrush startbox, endbox;
    float smins[3], smaxs[3], emins[3], emaxs[3];
    for (int c = 0; c < 3; c++) {
      smins[c] = start[c] + mins[c], smaxs[c] = start[c] + maxs[c];
      emins[c] = end[c] + mins[c], emaxs[c] = end[c] + maxs[c];
    }
    // The moving box is described by two brushes, one at each end of the path. They carry no
    // contents of their own, as what is hit is decided by the triangle's contents.
    Collision_BoxBrush(&startbox, smins, smaxs, 0, 0, nullptr);
    Collision_BoxBrush(&endbox, emins, emaxs, 0, 0, nullptr);
    for (int t = 0; t < model_.triangle_count; t++) {
      const ModelTexture* tex = &textures_[t < 150 ? 0 : 1];
      const int32_t* e = &elements_[static_cast<size_t>(3 * t)];
      Collision_TraceBrushTriangleFloat(&every, &startbox.brush, &endbox.brush,
                                        &positions_[static_cast<size_t>(3 * e[0])],
                                        &positions_[static_cast<size_t>(3 * e[1])],
                                        &positions_[static_cast<size_t>(3 * e[2])], tex->supercontents,
                                        tex->surfaceflags, tex);
    }
    ASSERT_EQ(tree.fraction, every.fraction) << "box " << i;
    // A box can begin in contact with a triangle, a case that the line test above does not
    // compare.
    EXPECT_EQ(tree.startsolid, every.startsolid) << "box " << i;
    if (every.fraction < 1) hits++;
  }
  EXPECT_GT(hits, 50);
}

// A point-sized box is traced as the line of the shifted points, and its end
// is given back in the caller's frame; with the shortcut off it is swept.
TEST_F(BihModel, PointSizedBoxesTakeTheLineRoad) {
  const float wall[9] = {10, -100, -100, 10, 100, -100, 10, 0, 100};
  AddTriangle(&positions_, &elements_, wall);
  AddSurface(0, 1, 0);
  Publish();
  Mod_BuildBrushModelBIH(&model_);
  // The same offset serves as mins and maxs, which makes a box without size that sits away from
  // its origin.
  const float start[3] = {0, 0, 0}, end[3] = {20, 0, 0}, offset[3] = {-4, 1, 2};
  // Start and end plus the offset: 0 - 4 = -4 and 20 - 4 = 16. The wall at x = 10 is then about
  // 14/20 = 0.7 of the way.
  const float shiftedstart[3] = {-4, 1, 2}, shiftedend[3] = {16, 1, 2};
  TraceResult line, box;
  Mod_BIH_TraceLine(&model_, nullptr, nullptr, &line, shiftedstart, shiftedend, ~0);
  Mod_BIH_TraceBox(&model_, nullptr, nullptr, &box, start, offset, offset, end, ~0);
  // Without a hit both fractions would be 1 and the equality below would show nothing.
  ASSERT_LT(line.fraction, 1);
  EXPECT_EQ(box.fraction, line.fraction);
  // The line ends near x = 10 in the shifted frame; taking away the offset of -4 gives about 14,
  // where the box's origin stops.
  for (int c = 0; c < 3; c++) EXPECT_DOUBLE_EQ(box.endpos[c], line.endpos[c] - offset[c]);
  EXPECT_NEAR(box.endpos[0], 20 * line.fraction, 1e-9);

  Cvar_SetQuick(&mod_m3bsp_optimizedtraceline, "0");
  TraceResult swept;
  Mod_BIH_TraceBox(&model_, nullptr, nullptr, &swept, start, offset, offset, end, ~0);
  EXPECT_LT(swept.fraction, 1);
  // The sweep takes another way to the hit, so it only has to agree within 0.01 of the path, or
  // 0.2 units.
  EXPECT_NEAR(swept.fraction, line.fraction, 0.01);
}

// Brushes: the line crosses two boxes in the tree's back-then-front order;
// the nearest one is reported whatever order the walk tests them in.
TEST_F(BihModel, BrushLeavesReportTheNearestHit) {
  auto boxes = std::make_unique<CollisionBoxBrush[]>(3);
  // Each row is mins followed by maxs, hence b[i] + 3 for the upper corner. The far box is listed
  // before the near one, so list order does not match distance.
  const float b[3][6] = {{100, -10, -10, 110, 10, 10}, {20, -10, -10, 30, 10, 10}, {-50, 40, -10, -40, 50, 10}};
  std::vector<BspBrush> brushes(3);
  for (int i = 0; i < 3; i++) {
    Collision_BoxBrush(&boxes[static_cast<size_t>(i)], b[i], b[i] + 3, SUPERCONTENTS_SOLID, 0, nullptr);
    brushes[static_cast<size_t>(i)].collision_brush = &boxes[static_cast<size_t>(i)].brush;
  }
  model_.brushes = brushes.data();
  model_.brush_count = 3;
  model_.model_brush_count = 3;
  Publish();
  Mod_MakeMeshCollisionBIH(&model_, false);
  ASSERT_EQ(model_.collision_bih.leaf_count, 3);
  const float start[3] = {0, 0, 0}, end[3] = {200, 0, 0}, back[3] = {-100, 0, 0};
  TraceResult trace;
  Mod_BIH_TraceLine(&model_, nullptr, nullptr, &trace, start, end, SUPERCONTENTS_SOLID);
  // The near box starts at x = 20 on a path of 200, so 20 / 200 = 0.1. The far box would give 0.5.
  EXPECT_NEAR(trace.fraction, 0.1, 0.001);
  EXPECT_EQ(trace.plane.normal[0], -1);
  Mod_BIH_TraceLine(&model_, nullptr, nullptr, &trace, end, start, SUPERCONTENTS_SOLID);
  // Traced backwards, the box at 100..110 comes first: from 200 to its face at 110 is 90 units,
  // and the normal now points to +x.
  EXPECT_NEAR(trace.fraction, 90.0 / 200.0, 0.001);
  EXPECT_EQ(trace.plane.normal[0], 1);
  // Between the boxes on every axis: nothing.
  Mod_BIH_TraceLine(&model_, nullptr, nullptr, &trace, start, back, SUPERCONTENTS_SOLID);
  // The third box covers x from -50 to -40 but lies at y 40..50, while the line stays at y = 0.
  EXPECT_EQ(trace.fraction, 1);
  // A box that starts inside a brush.
  const float inside[3] = {25, 0, 0}, mins[3] = {-1, -1, -1}, maxs[3] = {1, 1, 1};
  Mod_BIH_TraceBox(&model_, nullptr, nullptr, &trace, inside, mins, maxs, end, SUPERCONTENTS_SOLID);
  // The box spans 24..26 on x, wholly within the brush at 20..30, so the trace has to report the
  // start as solid.
  EXPECT_EQ(trace.startsolid, 1);
}
}  // namespace
