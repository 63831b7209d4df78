// Entity light sampling: a room that nfmap builds is brighter near its light;
// full white without the sampling flag or without the world's sampler; brush
// models get no model light; the direction is turned into the model's own
// space; and the equalisation against a hand-computed table.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "client/client.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/render_local.h"

namespace {
// The light that the fake world reports. SetFake writes it and FakeSampler reads it during the
// next R_UpdateEntityLighting, so a test must set it first; globals carry it because the sampler's
// signature has no parameter for test data.
float fake_ambient[3], fake_diffuse[3], fake_direction[3];

// Adds to the outputs instead of assigning them, so the results match the fake values only if the
// sums start from zero.
void FakeSampler(Model*, const float*, float ambient[3], float diffuse[3], float direction[3]) {
  for (int k = 0; k < 3; k++) {
    ambient[k] += fake_ambient[k];
    diffuse[k] += fake_diffuse[k];
    direction[k] += fake_direction[k];
  }
}

void SetFake(float ambient, float diffuse, float dx, float dy, float dz) {
  for (int k = 0; k < 3; k++) fake_ambient[k] = ambient, fake_diffuse[k] = diffuse;
  fake_direction[0] = dx, fake_direction[1] = dy, fake_direction[2] = dz;
}

// Fills the inverse together with the matrix, so the two always agree for the position given.
RenderEntity EntityAt(float x, float y, float z, uint32_t flags) {
  RenderEntity e{};
  Matrix4_CreateTranslate(&e.matrix, x, y, z);
  Matrix4_Invert_Simple(&e.inverse_matrix, &e.matrix);
  e.flags = flags;
  return e;
}
}  // namespace

class EntityLight : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // SetUp runs before every test in the fixture, so a cvar that is already registered is
    // skipped.
    for (Cvar* v : {&r_equalize_entities_minambient, &r_equalize_entities_by, &r_equalize_entities_to})
      if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
    world_.SampleLightAtPoint = FakeSampler;
    r_view.scene.world_model = &world_;
  }
  // world_ dies with the fixture object, so the global scene must not keep pointing at it.
  void TearDown() override { r_view.scene.world_model = nullptr; }
  Model world_{};
};

TEST_F(EntityLight, FullWhiteWithoutSamplingAndNothingForBrushModels) {
  SetFake(0.2f, 0.5f, 0, 1, 0);
  // With flags 0 the fake 0.2 and 0.5 must not show up: ambient is 1, diffuse 0 and the direction
  // +z.
  RenderEntity plain = EntityAt(0, 0, 0, 0);  // for instance drawn full bright
  R_UpdateEntityLighting(&plain);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(plain.light_ambient[k], 1);
    EXPECT_EQ(plain.light_diffuse[k], 0);
  }
  EXPECT_EQ(plain.light_direction[2], 1);

  world_.SampleLightAtPoint = nullptr;  // a world without light data
  RenderEntity unlit = EntityAt(0, 0, 0, RENDER_LIGHT);
  R_UpdateEntityLighting(&unlit);
  EXPECT_EQ(unlit.light_ambient[0], 1);
  EXPECT_EQ(unlit.light_direction[2], 1);

  // The sampler is put back so that the zero light below comes from the brush model and not from a
  // missing sampler.
  world_.SampleLightAtPoint = FakeSampler;
  Model brush{};
  brush.leaf_count = 3;
  RenderEntity door = EntityAt(0, 0, 0, RENDER_LIGHT);
  door.model = &brush;
  // A stale value shows that the light is really written as zero; an entity left untouched would
  // still hold 7 here.
  door.light_ambient[0] = 7;
  R_UpdateEntityLighting(&door);
  for (int k = 0; k < 3; k++) EXPECT_EQ(door.light_ambient[k] + door.light_diffuse[k], 0);
  EXPECT_EQ(door.light_direction[2], 1);
}

TEST_F(EntityLight, DirectionIsInTheModelsOwnSpace) {
  SetFake(0.1f, 0.4f, 0, 3, 0);  // light from world +y, not unit length
  RenderEntity turned{};
  // World (0, 3, 0) becomes (1, 0, 0) in model space. The origin at x 100 must not leak into the
  // result, since a direction is rotated but not moved.
  Matrix4_CreateFromOriginAnglesScale(&turned.matrix, 100, 0, 0, 0, 90, 0, 1);  // yaw 90: model +x faces world +y
  Matrix4_Invert_Simple(&turned.inverse_matrix, &turned.matrix);
  turned.flags = RENDER_LIGHT;
  R_UpdateEntityLighting(&turned);
  EXPECT_NEAR(turned.light_direction[0], 1, 1e-5);
  EXPECT_NEAR(turned.light_direction[1], 0, 1e-5);
  EXPECT_NEAR(turned.light_ambient[0], 0.1f, 1e-6) << "no equalising without its flag";
  EXPECT_NEAR(turned.light_diffuse[0], 0.4f, 1e-6);
}

TEST_F(EntityLight, EqualisingSqueezesTheRange) {
  struct Case {
    const char* what;
    // The rows are positional, with "to" before "by". A minambient of 0 switches off the minimum
    // step and a "to" of 0 the compression, so a row can test one alone. In the compression row
    // 0.65 / 0.8 = 0.8125 gives a factor of about 1.156, so ambient 0.4 rises to about 0.463. The
    // row without light guards the negative power of a zero average, which would be infinite.
    float ambient, diffuse, minambient, to, by;
    float expect_ambient, expect_diffuse;
  } cases[] = {
      // fdd = (0.1 + 0.25) / (0.25 + 0.5) = 0.4667, f = 0.4667: ambient 0.1 + 0.5333 x 0.25 = 0.2333.
      {"minimum ambient only", 0.1f, 1, 0.5f, 0, 0.7f, 0.1f + (1 - 0.35f / 0.75f) * 0.25f, 0.35f / 0.75f},
      {"enough ambient already", 0.6f, 1, 0.5f, 0, 0.7f, 0.6f, 1},
      // average 0.4 + 0.25 = 0.65; f = (0.65 / 0.8) ^ -0.7.
      {"compression only", 0.4f, 1, 0, 0.8f, 0.7f, 0.4f * std::pow(0.65f / 0.8f, -0.7f), std::pow(0.65f / 0.8f, -0.7f)},
      {"zero diffuse skips the minimum", 0.3f, 0, 0.5f, 0, 0.7f, 0.3f, 0},
      {"no light at all", 0, 0, 0.5f, 0.8f, 0.7f, 0, 0},
      {"exponent 0 leaves it", 0.4f, 1, 0, 0.8f, 0, 0.4f, 1},
  };
  for (const Case& c : cases) {
    SetFake(c.ambient, c.diffuse, 0, 0, 1);
    Cvar_SetQuickFloat(&r_equalize_entities_minambient, c.minambient);
    Cvar_SetQuickFloat(&r_equalize_entities_to, c.to);
    Cvar_SetQuickFloat(&r_equalize_entities_by, c.by);
    RenderEntity e = EntityAt(0, 0, 0, RENDER_LIGHT | RENDER_EQUALIZE);
    R_UpdateEntityLighting(&e);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(e.light_ambient[k], c.expect_ambient, 1e-5) << c.what;
      EXPECT_NEAR(e.light_diffuse[k], c.expect_diffuse, 1e-5) << c.what;
    }
  }
  // Cvars outlive the fixture, so the last row's minimum of 0 and exponent of 0 would otherwise
  // carry over into later tests.
  Cvar_SetQuickFloat(&r_equalize_entities_minambient, 0.5f);
  Cvar_SetQuickFloat(&r_equalize_entities_to, 0.8f);
  Cvar_SetQuickFloat(&r_equalize_entities_by, 0.7f);
}

TEST(EntityLightMap, BrighterNearTheLightOfABuiltRoom) {
  ScratchDir dir("r_entitylight_map");
  host_videostarted = true;
  FsTestStart({"-nohome"});
  Mod_InitModels();
  World_InitModule();
  NfMapOutput out;
  std::string error;
  ASSERT_TRUE(NfMap_Build("version 29\ntexture wall 64 64\nroom -512 -64 0 512 64 128\nlight -448 0 64 level 300\n",
                          "room.txt", NfMapOptions{}, &out, &error))
      << error;
  // Built from iterators, the string keeps the zero bytes of the binary map.
  dir.WriteFile("kv1/maps/hall.bsp", std::string(out.bsp.begin(), out.bsp.end()));
  FsTestStart({"-nohome"});
  Model* hall = Mod_LoadModel("maps/hall.bsp", 1, 1, nullptr);
  ASSERT_NE(hall, nullptr);
  // Without a sampler both entities would be full white and the comparison would say nothing about
  // the map.
  ASSERT_NE(hall->SampleLightAtPoint, nullptr);
  r_view.scene.world_model = hall;
  // The light is at (-448, 0, 64), so the near entity is about 41 units away and the far one about
  // 889.
  RenderEntity near = EntityAt(-440, 0, 24, RENDER_LIGHT), far = EntityAt(440, 0, 24, RENDER_LIGHT);
  R_UpdateEntityLighting(&near);
  R_UpdateEntityLighting(&far);
  // This test has no fixture to clear the world pointer, so it does so itself.
  r_view.scene.world_model = nullptr;
  float nearsum = near.light_ambient[0] + near.light_diffuse[0], farsum = far.light_ambient[0] + far.light_diffuse[0];
  EXPECT_GT(nearsum, 0);
  EXPECT_GT(nearsum, 2 * farsum) << nearsum << " near, " << farsum << " far";
  float length =
      std::sqrt(near.light_direction[0] * near.light_direction[0] + near.light_direction[1] * near.light_direction[1] +
                near.light_direction[2] * near.light_direction[2]);
  EXPECT_NEAR(length, 1, 1e-5);
}
