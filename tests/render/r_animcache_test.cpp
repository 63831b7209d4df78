// The animation cache: static poses are not cached, each entity is posed
// once per frame, later requests pose only the arrays still missing, and a
// full frame scratch makes the request fail without posing.
#include <gtest/gtest.h>
#include <vector>
#include "core/cvar.h"
#include "core/mem.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/render_local.h"
#include "support/engine_harness.h"

namespace {
// Which output arrays one posing call was given, a null pointer meaning that array was not asked
// for, and the subframe of the first blend entry.
struct PoseCall {
  bool positions, normals, svectors, tvectors;
  int subframe;
};
std::vector<PoseCall> pose_calls;

// Stands in the model's posing slot and notes the request without writing a vertex. The tests can
// therefore check pointers and call counts, but not the contents of the arrays.
void RecordPose(Model*, const FrameBlend* blend, const Skeleton*, float* positions, float* normals, float* svectors,
                float* tvectors) {
  pose_calls.push_back(
      {positions != nullptr, normals != nullptr, svectors != nullptr, tvectors != nullptr, blend[0].subframe});
}

// Fills the draw slot, because a model without one is refused by the cache.
void DrawNothing(RenderEntity*) {}
}  // namespace

class AnimCache : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // Another test in the same process may have registered the variable already, so it is looked
    // up first; the memory pool below is guarded likewise.
    if (!Cvar_Lookup("r_showsurfaces")) Cvar_RegisterVariable(&r_showsurfaces);
    if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    // FullScratchFailsWithoutPosing leaves the scratch full for its frame, so each test begins
    // with a reset scratch and a new frame.
    R_FrameScratch_Reset();
    R_FrameScratch_NewFrame();
    pose_calls.clear();
    model_.is_animated = 1;
    model_.vertex_count = 10;
    model_.Render = DrawNothing;
    model_.PoseVertices = RecordPose;
    entity_.model = &model_;
    // Subframe 3 at full weight. Subframe 0 at full weight would count as a static pose and not be
    // cached.
    entity_.frame_blend[0] = {3, 1};
  }
  void TearDown() override {
    R_FrameScratch_Reset();
    // The scene and the visibility list may point at arrays local to a test, which are gone by
    // now, so the pointers are cleared along with their counts.
    r_view.scene.entity_count = 0;
    r_view.scene.entities = nullptr;
    r_view.cache.entity_visible = nullptr;
    r_view.cache.entity_capacity = 0;
  }
  Model model_{};
  RenderEntity entity_{};
};

TEST_F(AnimCache, StaticPosesAndUnposableModelsAreNotCached) {
  struct Case {
    const char* what;
    void (*change)(Model*, RenderEntity*);
  } cases[] = {
      {"first frame at full weight",
       [](Model*, RenderEntity* e) {
         e->frame_blend[0] = {0, 1};
       }},
      {"no model", [](Model*, RenderEntity* e) { e->model = nullptr; }},
      {"no draw slot", [](Model* m, RenderEntity*) { m->Render = nullptr; }},
      {"not animated", [](Model* m, RenderEntity*) { m->is_animated = 0; }},
      {"no posing slot", [](Model* m, RenderEntity*) { m->PoseVertices = nullptr; }},
  };
  for (const Case& c : cases) {
    // Each case works on fresh copies, so exactly one condition is broken at a time and the
    // fixture's model stays whole for the check after the loop.
    Model model = model_;
    RenderEntity entity = entity_;
    // The copied entity still points at model_; without this, changes to the copied model would go
    // unseen. It comes before the change because one case sets the pointer to null.
    entity.model = &model;
    c.change(&model, &entity);
    EXPECT_FALSE(R_AnimateEntityModel(&entity, true, true)) << c.what;
    EXPECT_EQ(entity.anim_vertices, nullptr) << c.what;
  }
  EXPECT_TRUE(pose_calls.empty());
  // A skeleton makes even the first frame worth posing.
  entity_.frame_blend[0] = {0, 1};
  // Any non-null address will do, since RecordPose ignores the skeleton; it must not be read as
  // one.
  entity_.skeleton = reinterpret_cast<Skeleton*>(&model_);
  EXPECT_TRUE(R_AnimateEntityModel(&entity_, false, false));
  EXPECT_EQ(pose_calls.size(), 1u);
}

TEST_F(AnimCache, LaterRequestsPoseOnlyWhatIsMissing) {
  ASSERT_TRUE(R_AnimateEntityModel(&entity_, false, false));
  float* positions = entity_.anim_vertices;
  ASSERT_NE(positions, nullptr);
  EXPECT_EQ(entity_.anim_normals, nullptr);
  ASSERT_EQ(pose_calls.size(), 1u);
  EXPECT_TRUE(pose_calls[0].positions);
  EXPECT_FALSE(pose_calls[0].normals || pose_calls[0].svectors);
  EXPECT_EQ(pose_calls[0].subframe, 3);

  // The two flags ask for normals and for tangents; positions come with every request.
  ASSERT_TRUE(R_AnimateEntityModel(&entity_, true, false));
  EXPECT_EQ(entity_.anim_vertices, positions) << "positions are not posed again";
  ASSERT_NE(entity_.anim_normals, nullptr);
  ASSERT_EQ(pose_calls.size(), 2u);
  EXPECT_FALSE(pose_calls[1].positions);
  EXPECT_TRUE(pose_calls[1].normals);

  EXPECT_TRUE(R_AnimateEntityModel(&entity_, true, false));
  EXPECT_EQ(pose_calls.size(), 2u) << "everything asked for is cached";

  // Arrays are whole 16-byte blocks of 3 floats a vertex: 10 vertices take 128 bytes.
  EXPECT_EQ(reinterpret_cast<char*>(entity_.anim_normals) - reinterpret_cast<char*>(positions), 128);

  // Tangents present and normals missing: only normals are posed.
  RenderEntity other = entity_;
  // The copy took over the cached pointers of entity_, so they are nulled to make it start
  // uncached.
  other.anim_vertices = other.anim_normals = other.anim_svectors = other.anim_tvectors = nullptr;
  ASSERT_TRUE(R_AnimateEntityModel(&other, false, true));
  ASSERT_TRUE(other.anim_svectors && other.anim_tvectors);
  ASSERT_TRUE(R_AnimateEntityModel(&other, true, true));
  // Two calls came from entity_ and two from this copy, so the last one is at index 3.
  ASSERT_EQ(pose_calls.size(), 4u);
  EXPECT_TRUE(pose_calls[3].normals);
  EXPECT_FALSE(pose_calls[3].positions || pose_calls[3].svectors || pose_calls[3].tvectors);
}

TEST_F(AnimCache, VisibleEntitiesArePosedOncePerFrame) {
  RenderEntity hidden = entity_;
  RenderEntity* entities[2] = {&entity_, &hidden};
  unsigned char visible[2] = {1, 0};
  r_view.scene.entities = entities;
  r_view.scene.entity_count = 2;
  r_view.cache.entity_visible = visible;
  r_view.cache.entity_capacity = 2;
  Cvar_SetQuickFloat(&r_showsurfaces, 0);
  // On this path the cache asks for normals and both tangent arrays, which the next checks rely
  // on.
  R_RenderPath = RENDERPATH_SHADER;
  R_AnimCache_CacheVisibleEntities();
  ASSERT_EQ(pose_calls.size(), 1u) << "the hidden entity is left alone";
  EXPECT_TRUE(pose_calls[0].normals && pose_calls[0].svectors && pose_calls[0].tvectors);
  // Every later pass of the frame reuses the arrays.
  R_AnimCache_CacheVisibleEntities();
  EXPECT_TRUE(R_AnimateEntityModel(&entity_, true, true));
  EXPECT_EQ(pose_calls.size(), 1u);

  // The next frame poses again; debug surfaces want no normals.
  R_AnimCache_Clear();
  EXPECT_EQ(entity_.anim_vertices, nullptr);
  // Comes after R_AnimCache_Clear, so no entity still holds arrays of the old frame when the
  // scratch starts over.
  R_FrameScratch_NewFrame();
  Cvar_SetQuickFloat(&r_showsurfaces, 1);
  R_AnimCache_CacheVisibleEntities();
  ASSERT_EQ(pose_calls.size(), 2u);
  EXPECT_FALSE(pose_calls[1].normals || pose_calls[1].svectors);
  Cvar_SetQuickFloat(&r_showsurfaces, 0);
  // TearDown does not restore the render path, so it is put back here for later tests.
  R_RenderPath = RENDERPATH_FIXED;
}

TEST_F(AnimCache, FullScratchFailsWithoutPosing) {
  model_.vertex_count = 1 << 24;  // 192 MiB a vertex array
  // The failed request must leave the entity's pointer null, so that a drawer cannot take it for a
  // finished pose.
  EXPECT_FALSE(R_AnimateEntityModel(&entity_, true, false));
  EXPECT_EQ(entity_.anim_vertices, nullptr);
  EXPECT_TRUE(pose_calls.empty());
  model_.vertex_count = 10;
  // Shares model_, which now has 10 vertices again. Its 128 bytes would fit an empty scratch, so
  // the refusal shows that one failed request closes the scratch until the next frame.
  RenderEntity small = entity_;
  small.anim_vertices = nullptr;
  EXPECT_FALSE(R_AnimateEntityModel(&small, false, false)) << "the scratch stays full for the rest of the frame";
  EXPECT_TRUE(pose_calls.empty());
}
