// Decals of the older system: placement with its bias and colour blend, the
// limit on live decals, fading after their time, marks stuck to a moving
// entity, front-side and distance culling before they are queued, and the
// newer system's queue taking them instead.
#include "cl_effects_support.h"
#include "core/matrix.h"
#include "render/r_meshqueue.h"

namespace {

class DecalStoreTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    for (Cvar* v : {&r_drawdecals, &r_drawdecals_drawdistance})
      if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
    Cvar_SetQuick(&cl_decals_visculling, "0");
    r_view.view.quality = 1;
    SetEye(0, 0, 64);
    r_decalqueue.count = 0;
  }
  void SetEye(float x, float y, float z) {
    r_view.view.origin[0] = x, r_view.view.origin[1] = y, r_view.view.origin[2] = z;
  }
  // One frame at the client time: ages and queues the decals.
  int Frame(double time) {
    cl.time = time;
    MeshQueue_StartFrame();
    R_DrawDecalSystem();
    return r_meshqueue.count;
  }
  const Decal& At(int i) const { return static_cast<const Decal*>(cl.decals)[i]; }
};

constexpr float kUp[3] = {0, 0, 1};

TEST_F(DecalStoreTest, PlacedWithBiasAndBlendedColourThenQueuedFromTheFrontOnly) {
  const float at[3] = {0, 0, 0};
  CL_SpawnDecal(0, at, kUp, 0x204060, 0x204060, 300, 8, 200);
  ASSERT_EQ(Decals(), 1);
  const Decal& d = At(0);
  EXPECT_EQ(d.type, DECAL_TYPE);
  EXPECT_EQ(d.texture, 300 & 255);  // masked to the table
  EXPECT_FLOAT_EQ(d.org[2], 0.125f);
  EXPECT_EQ(d.color[0], 0x20);
  EXPECT_EQ(d.color[1], 0x40);
  EXPECT_EQ(d.color[2], 0x60);
  EXPECT_EQ(d.time2, 10);
  EXPECT_EQ(Frame(10.1), 1);
  SetEye(0, 0, -64);  // behind the surface
  EXPECT_EQ(Frame(10.2), 0);
  SetEye(0, 0, 8 * 500 + 10);  // past size x r_drawdecals_drawdistance
  EXPECT_EQ(Frame(10.3), 0);
  SetEye(0, 0, 64);
  Cvar_SetQuick(&r_drawdecals, "0");
  EXPECT_EQ(Frame(10.4), 0);
  Cvar_SetQuick(&r_drawdecals, "1");
  EXPECT_EQ(Decals(), 1);

  // cl_decals 0 places none; an entity that takes no decals neither.
  Cvar_SetQuick(&cl_decals, "0");
  CL_SpawnDecal(0, at, kUp, 0, 0, 8, 8, 200);
  Cvar_SetQuick(&cl_decals, "1");
  cl.entities[5].render.allow_decals = false;
  CL_SpawnDecal(5, at, kUp, 0, 0, 8, 8, 200);
  CL_SpawnDecal(-1, at, kUp, 0, 0, 8, 8, 200);
  EXPECT_EQ(Decals(), 1);
}

TEST_F(DecalStoreTest, TheNewestMaxSurviveAndOldOnesFadeAfterTheirTime) {
  const float at[3] = {0, 0, 0};
  for (int i = 0; i < 4097; i++) CL_SpawnDecal(0, at, kUp, 0, 0, 8, 8, 256);
  EXPECT_EQ(Decals(), 4097);
  Frame(10);
  EXPECT_EQ(Decals(), 4096);
  EXPECT_EQ(At(0).type, 0);
  EXPECT_EQ(At(1).type, DECAL_TYPE);
  // The freed slot is taken again.
  CL_SpawnDecal(0, at, kUp, 0, 0, 8, 8, 256);
  EXPECT_EQ(At(0).type, DECAL_TYPE);
  Frame(10);
  EXPECT_EQ(Decals(), 4096);

  // cl_decals_time 20 and cl_decals_fadetime 1: full until 30, half at 30.5, gone by 31.
  ClTest_NewLevel(PROTOCOL_NF7);
  cl.world_model = &world_;
  cl.time = 10;
  CL_SpawnDecal(0, at, kUp, 0, 0, 8, 8, 256);
  double t = 10;
  for (; t < 29.9; t += 0.25) Frame(t);
  EXPECT_EQ(At(0).alpha, 256);
  for (; t < 30.6; t += 0.25) Frame(t);
  EXPECT_NEAR(At(0).alpha, 128, 1);
  for (; t < 31.1; t += 0.25) Frame(t);
  EXPECT_EQ(Decals(), 0);
  EXPECT_EQ(cl.decal_count, 0);
}

TEST_F(DecalStoreTest, MarksOnAnEntityFollowItAndDieWithItsModel) {
  Model door{}, other{};
  ClientEntity* e = &cl.entities[3];
  e->render.model = &door;
  e->render.allow_decals = true;
  Matrix4_CreateTranslate(&e->render.matrix, 100, 0, 0);
  Matrix4_Invert_Simple(&e->render.inverse_matrix, &e->render.matrix);
  const float at[3] = {100, 0, 10}, facing[3] = {-1, 0, 0};
  CL_SpawnDecal(3, at, facing, 0, 0, 8, 4, 256);
  SetEye(0, 0, 10);
  Matrix4_CreateTranslate(&e->render.matrix, 150, 20, 0);
  EXPECT_EQ(Frame(10.1), 1);
  EXPECT_FLOAT_EQ(At(0).org[0], 150);
  EXPECT_FLOAT_EQ(At(0).org[1], 20);
  EXPECT_FLOAT_EQ(At(0).normal[0], -1);
  e->render.model = &other;
  EXPECT_EQ(Frame(10.2), 0);
  EXPECT_EQ(Decals(), 0);
}

TEST_F(DecalStoreTest, TheNewerSystemTakesThemInsteadOfTheStore) {
  Cvar_SetQuick(&cl_decals_newsystem, "1");
  const float at[3] = {0, 0, 0};
  CL_SpawnDecal(0, at, kUp, 0xff0000, 0xff0000, 8, 6, 255);
  EXPECT_EQ(Decals(), 0);
  ASSERT_EQ(r_decalqueue.count, 1);
  EXPECT_FLOAT_EQ(r_decalqueue.decals[0].color4f[0], 1);
  EXPECT_FLOAT_EQ(r_decalqueue.decals[0].color4f[3], 1);
  EXPECT_EQ(r_decalqueue.decals[0].size, 6);
  for (int i = 0; i < DECAL_QUEUE_MAX + 5; i++) CL_SpawnDecal(0, at, kUp, 0, 0, 8, 6, 255);
  EXPECT_EQ(r_decalqueue.count, DECAL_QUEUE_MAX);
}

}  // namespace
