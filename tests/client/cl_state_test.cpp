// The per-level client state: the reset, entity growth, model lookup,
// colour maps, render-entity bounds and the frame's temporary entities.
#include "cl_test_support.h"
#include "host/palette.h"
#include "model/model.h"

namespace {

// Each test begins on a newly reset NF7 level, and the capture member collects the console output
// that a test can search afterwards.
class ClState : public ::testing::Test {
 protected:
  void SetUp() override { ClTest_NewLevel(PROTOCOL_NF7); }
  ConsoleCapture console;
};

TEST_F(ClState, ResetGivesDefaultStatesAndTheWorldEntity) {
  EXPECT_EQ(cl.entity_capacity, 256);
  EXPECT_EQ(cl.entities[255].current.alpha, 255);
  EXPECT_EQ(cl.entities[255].baseline.scale, 16);
  EXPECT_EQ(cl.entities[0].current.active, 1);
  EXPECT_EQ(cl.entities[0].render.flags, 0x30000u);
  EXPECT_FLOAT_EQ(cl.server_view_zooms[0], 1);
  EXPECT_EQ(cl.mw_delta_sequence[63], -1);
  EXPECT_FLOAT_EQ(cl.player_stand_maxs[2], 24);
  // 0x3F800000 is the bit pattern of the float 1.0, so reading 1.0 back shows that the bits are
  // reinterpreted, not converted.
  cl.stats[3] = 0x3F800000;  // the float view shares the storage
  EXPECT_FLOAT_EQ(cl.statsf[3], 1.0f);
}

TEST_F(ClState, EntitiesGrowInSteps) {
  struct Case {
    // Entity number n needs n + 1 slots, rounded up to a multiple of 256: 255 still fits in 256,
    // 256 needs 512, and 700 needs 768.
    int number, capacity;
  } cases[] = {{255, 256}, {256, 512}, {700, 768}, {32767, 32768}};
  for (const Case& c : cases) {
    // A new level brings the capacity back to 256, so no case inherits the array grown by the one
    // before.
    ClTest_NewLevel(PROTOCOL_NF7);
    cl.entities[10].current.modelindex = 77;
    cl.entities[10].lerp_duration = 0.5f;
    CL_ExpandEntities(c.number);
    EXPECT_EQ(cl.entity_capacity, c.capacity) << c.number;
    EXPECT_EQ(cl.entities[10].current.modelindex, 77);
    EXPECT_FLOAT_EQ(cl.entities[10].lerp_duration, 0.5f);
    // The last slot must hold the default state after growth, where alpha is 255 and not zero.
    EXPECT_EQ(cl.entities[c.capacity - 1].previous.alpha, 255);
    EXPECT_FLOAT_EQ(cl.entities[c.capacity - 1].lerp_duration, 0);
  }
  // One past the largest entity number is reported and leaves the capacity as it was.
  CL_ExpandEntities(32768);
  EXPECT_NE(console.Text().find("CL_ExpandEntities: num 32768 >= 32768"), std::string::npos);
  EXPECT_EQ(cl.entity_capacity, 32768);
}

TEST_F(ClState, ModelIndicesReachBothTables) {
  Model server{}, program{};
  cl.model_table[1] = &server;
  cl.vm_model_table[0] = &program;
  // A negative index i selects slot -1 - i of the second table, so -1 reaches slot 0 and -8192 the
  // last slot, 8191.
  cl.vm_model_table[MAX_MODELS - 1] = &program;
  EXPECT_EQ(CL_ModelForIndex(1), &server);
  EXPECT_EQ(CL_ModelForIndex(-1), &program);
  EXPECT_EQ(CL_ModelForIndex(-8192), &program);
  for (int index : {0, 8192, -8193, 1 << 30}) EXPECT_EQ(CL_ModelForIndex(index), nullptr) << index;
}

TEST_F(ClState, ColormapPicksPantsAndShirtRows) {
  RenderEntity r{};
  // The low four bits of 0x3A pick pants row 10 and the high four shirt row 3; rows are three
  // bytes long.
  CL_ApplyColormap(&r, 0x3A);
  EXPECT_FLOAT_EQ(r.pants_color[0], Palette_PantsColormap[10 * 3] / 255.0f);
  EXPECT_FLOAT_EQ(r.shirt_color[2], Palette_ShirtColormap[3 * 3 + 2] / 255.0f);
  CL_ApplyColormap(&r, -1);
  EXPECT_FLOAT_EQ(r.pants_color[0] + r.shirt_color[1], 0);
}

TEST_F(ClState, BoundsFollowTheRotation) {
  RenderEntity r{};
  Matrix4_CreateFromOriginAnglesScale(&r.matrix, 100, 0, 0, 0, 0, 0, 1);
  // Without a model the box extends 16 units each way from the origin: 100 - 16 = 84.
  CL_PrepareRenderEntity(&r);
  EXPECT_FLOAT_EQ(r.mins[0], 84);
  EXPECT_FLOAT_EQ(r.maxs[2], 16);

  Model m{};
  for (int k = 0; k < 3; k++) {
    // Half-sizes 1, 2 and 3 reveal which box was chosen; the matrix scale of 2 then doubles it, so
    // yaw 45 gives 4 and pitch 30 gives 6.
    m.box_mins[k] = -1, m.box_maxs[k] = 1;
    m.yaw_box_mins[k] = -2, m.yaw_box_maxs[k] = 2;
    m.rotated_box_mins[k] = -3, m.rotated_box_maxs[k] = 3;
  }
  r.model = &m;
  struct Case {
    float pitch, yaw, expected;
  } cases[] = {{0, 0, 1}, {0, 45, 2}, {30, 0, 3}};
  for (const Case& c : cases) {
    Matrix4_CreateFromOriginAnglesScale(&r.matrix, 0, 0, 0, c.pitch, c.yaw, 0, 2);
    CL_PrepareRenderEntity(&r);
    EXPECT_FLOAT_EQ(r.maxs[1], 2 * c.expected) << c.pitch << " " << c.yaw;
    EXPECT_FLOAT_EQ(r.scale, 2);
  }
}

TEST_F(ClState, TemporaryEntitiesRunOutQuietly) {
  RenderScene* scene = &r_view.scene;
  scene->entity_count = 0;
  scene->temp_entity_count = 0;
  int made = 0;
  while (RenderEntity* r = CL_AllocTempRenderEntity(2.5)) {
    EXPECT_FLOAT_EQ(r->alpha, 1);
    EXPECT_FLOAT_EQ(r->colormod[1], 1);
    made++;
  }
  EXPECT_EQ(made, MAX_TEMP_RENDER_ENTITIES);
  EXPECT_EQ(scene->entity_count, MAX_TEMP_RENDER_ENTITIES);
  EXPECT_DOUBLE_EQ(scene->temp_entities[0].shader_time, 2.5);
  // Here the temporary pool is empty but the scene's entity list is full, which must also yield
  // null.
  scene->entity_count = scene->entity_capacity;
  scene->temp_entity_count = 0;
  EXPECT_EQ(CL_AllocTempRenderEntity(0), nullptr);
  // The scene is global and outlives the test, so the faked full count is cleared.
  scene->entity_count = 0;
}

}  // namespace
