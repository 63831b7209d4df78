// Bounds over every pose, line and box traces against a posed mesh, and the
// tags of a vertex-frame mesh: blending, bad indexes, names and scale.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "model/collision.h"
#include "model/model_animated.h"
#include "support/engine_harness.h"

namespace {

class AnimMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool started = false;
    if (!started) {
      started = true;
      Mod_InitAliasModels();
    }
    model_ = Model{};
    Text_Snprintf(model_.name, sizeof(model_.name), "models/test.md2");
    model_.memory_pool = MEM_ALLOCPOOL("models/test.md2", 0, nullptr);
    loading_model = &model_;
  }
  void TearDown() override {
    MEM_FREEPOOL(&model_.memory_pool);
    loading_model = nullptr;
  }

  // A square of two triangles facing down (-z), 10 units wide, at z = 0 in
  // frame 0 and z = 5 in frame 1.
  void Square() {
    model_.vertex_count = 4;
    model_.triangle_count = 2;
    model_.vertex_frame_count = model_.pose_count = 2;
    static int32_t elements[6] = {0, 1, 2, 1, 3, 2};
    model_.elements32 = elements;
    for (int f = 0; f < 2; f++)
      for (int v = 0; v < 4; v++)
        frames_[f * 4 + v] = {{static_cast<unsigned char>((v & 1) * 10), static_cast<unsigned char>((v >> 1) * 10),
                               static_cast<unsigned char>(f * 5)},
                              5};
    model_.alias_vertex_frames = frames_;
    for (int c = 0; c < 3; c++) model_.fixed_frame_scale[c] = 1;
    model_.PoseVertices = Mod_BlendVertexFramesKVPO;
    model_.TraceMovingBox = Mod_Alias_TraceBox;
    model_.TraceMovingLine = Mod_Alias_TraceLine;
    surface_ = ModelSurface{};
    surface_.triangle_count = 2;
    model_.surfaces = &surface_;
    model_.surface_count = model_.all_surface_count = 1;
  }

  Model model_;
  AliasVertex frames_[8];
  ModelSurface surface_;
};

void Blend(FrameBlend* blend, std::initializer_list<std::pair<int, float>> entries) {
  memset(blend, 0, sizeof(FrameBlend) * MAX_FRAMEBLENDS);
  int i = 0;
  for (auto [frame, lerp] : entries) blend[i++] = {frame, lerp};
}

TEST_F(AnimMesh, BoundsCoverEveryPose) {
  Square();
  frames_[7].v[0] = 30;  // frame 1's last corner reaches out to (30, 10, 5)
  Mod_Alias_CalculateBoundingBox();
  const float mins[3] = {0, 0, 0}, maxs[3] = {30, 10, 5};
  float yaw = std::sqrt(30.f * 30 + 10 * 10), radius = std::sqrt(30.f * 30 + 10 * 10 + 5 * 5);
  for (int c = 0; c < 3; c++) {
    EXPECT_FLOAT_EQ(model_.box_mins[c], mins[c]) << c;
    EXPECT_FLOAT_EQ(model_.box_maxs[c], maxs[c]) << c;
    EXPECT_FLOAT_EQ(model_.rotated_box_mins[c], -radius) << c;
    EXPECT_FLOAT_EQ(model_.rotated_box_maxs[c], radius) << c;
  }
  EXPECT_FLOAT_EQ(model_.yaw_box_mins[0], -yaw);
  EXPECT_FLOAT_EQ(model_.yaw_box_maxs[1], yaw);
  EXPECT_FLOAT_EQ(model_.yaw_box_mins[2], 0);
  EXPECT_FLOAT_EQ(model_.yaw_box_maxs[2], 5);
  EXPECT_FLOAT_EQ(model_.radius, radius);
  EXPECT_FLOAT_EQ(model_.radius_squared, radius * radius);

  // Without vertices every bound is 0.
  model_.vertex_count = 0;
  model_.box_mins[0] = model_.radius = -16;
  Mod_Alias_CalculateBoundingBox();
  EXPECT_EQ(model_.box_mins[0], 0);
  EXPECT_EQ(model_.radius, 0);
  EXPECT_EQ(model_.yaw_box_maxs[2], 0);
}

TEST_F(AnimMesh, TracesHitThePosedMesh) {
  Square();
  FrameBlend blend[MAX_FRAMEBLENDS];
  const float start[3] = {2, 3, -10}, end[3] = {2, 3, 10};
  struct Case {
    int frame;
    int mask;  // line tests against triangles take no mask
    double fraction;
  } cases[] = {{0, SUPERCONTENTS_SOLID, 0.5}, {1, SUPERCONTENTS_SOLID, 0.75}, {0, 0, 0.5}};
  for (const Case& c : cases) {
    Blend(blend, {{c.frame, 1}});
    TraceResult trace;
    Mod_Alias_TraceLine(&model_, blend, nullptr, &trace, start, end, c.mask);
    EXPECT_NEAR(trace.fraction, c.fraction, 0.01) << c.frame;
    EXPECT_EQ(trace.hitcontents, SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE);
    EXPECT_EQ(trace.hitcontentsmask, c.mask);
    EXPECT_NEAR(trace.plane.normal[2], -1, 1e-5);
  }

  // A point box traces as a line shifted by the box; through the model
  // wrapper its end lies on the segment asked for.
  Blend(blend, {{0, 1}});
  const float point[3] = {1, 1, 1}, boxmins[3] = {-1, -1, -1}, boxmaxs[3] = {1, 1, 1};
  TraceResult line, pointbox, box;
  const float shiftedstart[3] = {3, 4, -9}, shiftedend[3] = {3, 4, 11};
  Mod_Alias_TraceLine(&model_, blend, nullptr, &line, shiftedstart, shiftedend, SUPERCONTENTS_SOLID);
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  Collision_TraceBoxModel(&pointbox, &model_, blend, nullptr, point, point, 0, &identity, &identity, start, point,
                          point, end, SUPERCONTENTS_SOLID);
  EXPECT_DOUBLE_EQ(pointbox.fraction, line.fraction);
  EXPECT_NEAR(pointbox.fraction, 0.45, 0.01);
  EXPECT_NEAR(pointbox.endpos[0], 2, 1e-6);
  EXPECT_NEAR(pointbox.endpos[1], 3, 1e-6);
  EXPECT_NEAR(pointbox.endpos[2], -10 + 20 * line.fraction, 1e-5);

  // A real box stops when its top reaches the square.
  Mod_Alias_TraceBox(&model_, blend, nullptr, &box, start, boxmins, boxmaxs, end, SUPERCONTENTS_SOLID);
  EXPECT_NEAR(box.fraction, 0.45, 0.01);
  EXPECT_LT(box.fraction, 0.45);

  // Without a frame blend (a trace that knows no entity) the rest pose is hit.
  float rest[12];
  for (int v = 0; v < 4; v++) {
    rest[v * 3] = static_cast<float>((v & 1) * 10);
    rest[v * 3 + 1] = static_cast<float>((v >> 1) * 10);
    rest[v * 3 + 2] = 0;
  }
  model_.positions = rest;
  Mod_Alias_TraceLine(&model_, nullptr, nullptr, &line, start, end, SUPERCONTENTS_SOLID);
  EXPECT_NEAR(line.fraction, 0.5, 0.01);

  // Missing the square, or a mesh without surfaces, leaves fraction 1.
  const float farstart[3] = {20, 20, -10}, farend[3] = {20, 20, 10};
  Mod_Alias_TraceLine(&model_, blend, nullptr, &line, farstart, farend, SUPERCONTENTS_SOLID);
  EXPECT_EQ(line.fraction, 1);
  model_.surface_count = 0;
  Mod_Alias_TraceBox(&model_, blend, nullptr, &box, start, boxmins, boxmaxs, end, SUPERCONTENTS_SOLID);
  EXPECT_EQ(box.fraction, 1);
  EXPECT_EQ(box.startsolid, 0);
}

// Two tag frames of two tags: "Tag_Head" moves up 4 units between frames,
// "weapon" has axes of length 2.
void SetTags(Model* model, ModelTag* tags) {
  memset(tags, 0, sizeof(ModelTag) * 4);
  for (int f = 0; f < 2; f++) {
    ModelTag& head = tags[f * 2];
    Text_Snprintf(head.name, sizeof(head.name), "Tag_Head");
    const float headmatrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3.0f + 4 * f};
    memcpy(head.matrix_gl, headmatrix, sizeof(headmatrix));
    ModelTag& weapon = tags[f * 2 + 1];
    Text_Snprintf(weapon.name, sizeof(weapon.name), "weapon");
    const float weaponmatrix[12] = {0, 2, 0, -2, 0, 0, 0, 0, 2, 7, 8, 9};
    memcpy(weapon.matrix_gl, weaponmatrix, sizeof(weaponmatrix));
  }
  model->tags = tags;
  model->tag_count = 2;
  model->tag_frame_count = 2;
}

TEST_F(AnimMesh, VertexFrameTagsBlendAndAnswerByName) {
  ModelTag tags[4];
  SetTags(&model_, tags);
  FrameBlend blend[MAX_FRAMEBLENDS];
  Blend(blend, {{0, 0.25f}, {1, 0.75f}});
  Matrix4 m;
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, nullptr, 0, &m), TAG_OK);
  EXPECT_FLOAT_EQ(m.m[0][3], 1);
  EXPECT_FLOAT_EQ(m.m[1][3], 2);
  EXPECT_FLOAT_EQ(m.m[2][3], 6);
  EXPECT_FLOAT_EQ(m.m[0][0], 1);

  // The stored axes are columns: weapon's forward axis is +y, scaled by 2.
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, nullptr, 1, &m), TAG_OK);
  EXPECT_FLOAT_EQ(m.m[1][0], 2);
  EXPECT_FLOAT_EQ(m.m[0][1], -2);
  Cvar_SetQuick(&mod_alias_supporttagscale, "0");
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, nullptr, 1, &m), TAG_OK);
  Cvar_SetQuick(&mod_alias_supporttagscale, "1");
  EXPECT_FLOAT_EQ(m.m[1][0], 1);
  EXPECT_FLOAT_EQ(m.m[0][1], -1);
  EXPECT_FLOAT_EQ(m.m[2][2], 1);
  EXPECT_FLOAT_EQ(m.m[0][3], 7) << "the origin keeps its place";

  int parent = 0;
  const char* name = nullptr;
  EXPECT_EQ(Mod_Alias_TagInfo(&model_, 0, blend, nullptr, 1, &parent, &name, &m), TAG_OK);
  EXPECT_EQ(parent, -1);
  EXPECT_STREQ(name, "weapon");
  EXPECT_FLOAT_EQ(m.m[1][0], 2) << "tag info leaves the scale in";

  for (int bad : {2, -1}) {
    m.m[0][3] = 99;
    EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, nullptr, bad, &m), TAGMATRIX_BADINDEX) << bad;
    EXPECT_EQ(m.m[0][3], 0) << "identity on failure";
    EXPECT_EQ(m.m[1][1], 1);
    EXPECT_EQ(Mod_Alias_TagInfo(&model_, 0, blend, nullptr, bad, &parent, &name, &m), TAGINFO_BADINDEX) << bad;
  }

  EXPECT_EQ(Mod_Alias_FindTagByName(&model_, 0, "tag_head"), 1);
  EXPECT_EQ(Mod_Alias_FindTagByName(&model_, 0, "WEAPON"), 2);
  EXPECT_EQ(Mod_Alias_FindTagByName(&model_, 0, "tag_torso"), 0);
  // A bone of the same name comes first.
  BoneInfo bones[2] = {{"hips", 0, -1}, {"weapon", 0, 0}};
  model_.bones = bones;
  model_.bone_count = 2;
  EXPECT_EQ(Mod_Alias_FindTagByName(&model_, 0, "weapon"), 2);
  EXPECT_EQ(Mod_Alias_FindTagByName(&model_, 0, "tag_head"), 1);
  model_.bones = nullptr;
  model_.bone_count = 0;

  // Neither bones nor tags: identity and success, but no tag info.
  model_.tag_count = 0;
  model_.tags = nullptr;
  m.m[0][3] = 99;
  EXPECT_EQ(Mod_Alias_TagMatrixForBlend(&model_, blend, nullptr, 0, &m), TAG_OK);
  EXPECT_EQ(m.m[0][3], 0);
  EXPECT_EQ(m.m[2][2], 1);
  EXPECT_EQ(Mod_Alias_TagInfo(&model_, 0, blend, nullptr, 0, &parent, &name, &m), TAGINFO_NOTAGS);
}

}  // namespace
