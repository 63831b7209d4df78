// The network state built from each server entity: what is sent at all,
// the clamped small fields, the cull box and the program's change flags.
#include <gtest/gtest.h>
#include <memory>
#include "model/collision.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"

namespace {

// Each test edits program fields of one freshly allocated edict, calls Build, and checks the
// result, the filled state or the cull box kept in the edict's private data. SetUp has to spawn
// the map first, because the edict and its number come from the running server program. Edict and
// state last for the whole test, so a field set early still affects later builds until it is put
// back.
class SvEntityStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_entitystate");
    SvHarness_Start();
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.submodels = {{{-32, -8, -4}, {32, 8, 4}, SUPERCONTENTS_SOLID}};
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    e = PRVM_ED_Alloc();
    number = PRVM_NUM_FOR_EDICT(e);
  }
  void TearDown() override {
    SvHarness_Stop();
    scratch.reset();
  }
  // The reference goes straight into the edict's fields. Without a component it reaches only the
  // first float of a vector, so F("origin") is x alone.
  float& F(const char* name, int component = 0) { return (&SvHarness_Field(e, name))[component]; }
  void GiveModel() {
    SvHarness_FieldInt(e, "model") = PRVM_SetEngineString("*1");
    F("modelindex") = 2;
  }
  bool Build() { return SV_BuildEntityState(e, &state, number); }
  std::unique_ptr<ScratchDir> scratch;
  VmEdict* e = nullptr;
  int number = 0;
  EntityState state{};
};

TEST_F(SvEntityStateTest, OnlyEntitiesWithSomethingToShowAreSent) {
  EXPECT_FALSE(Build());  // no model, light, glow or customize function
  F("modelindex") = 2;    // an index without a model name does not count
  EXPECT_FALSE(Build());

  F("color") = 1;
  F("light_lev") = 300;
  EXPECT_FALSE(Build());  // a light counts only as a full dynamic light
  // The light by itself now makes the entity worth sending: its 300 becomes the cull radius and
  // colour 1 is stored as 256. The model index is still sent as 0, since the model name is empty.
  F("pflags") = 128;
  ASSERT_TRUE(Build());
  EXPECT_EQ(state.cullradius, 300);
  EXPECT_EQ(state.modelindex, 0);
  EXPECT_EQ(state.light[0], 256);
  // light_lev stays at 300, so the radius of 40 below shows that an unflagged light adds nothing.
  F("pflags") = 0;
  F("glow_size") = 40;
  ASSERT_TRUE(Build());
  EXPECT_EQ(state.cullradius, 40);  // glow size / 4 x 4
  EXPECT_EQ(state.glowsize, 10);
  // The radius widens the cull box around the origin.
  EXPECT_EQ(SV_EdictPrivate(e)->cullmins[0], -40);

  // With a model given, only the distant origin can be the cause of the refusal.
  F("glow_size") = 0;
  F("origin") = 3e9f;  // far beyond any map
  GiveModel();
  EXPECT_FALSE(Build());
}

TEST_F(SvEntityStateTest, FieldsAreScaledAndClamped) {
  GiveModel();
  // Fractions are cut off: 0.5 x 255 = 127.5 gives 127. Scale counts in sixteenths, so 20 would be
  // 320 and stops at 255, while 0 stands for normal size, 16. Skin is not clamped but wraps: 258 -
  // 256 = 2.
  struct Case {
    const char* field;
    float value;
    uint8_t EntityState::*member;
    int expected;
  } cases[] = {
      {"alpha", 0.5f, &EntityState::alpha, 127},  {"alpha", 0, &EntityState::alpha, 255},
      {"renderamt", 300, &EntityState::alpha, 255}, {"scale", 0, &EntityState::scale, 16},
      {"scale", 20, &EntityState::scale, 255},    {"glow_color", 0, &EntityState::glowcolor, 254},
      {"skin", 258, &EntityState::skin, 2},
  };
  for (const Case& c : cases) {
    float saved = F(c.field);
    F(c.field) = c.value;
    ASSERT_TRUE(Build());
    EXPECT_EQ(state.*c.member, c.expected) << c.field << " " << c.value;
    F(c.field) = saved;
  }
  F("alpha") = 0.5f;
  F("renderamt") = 10;  // replaces alpha
  ASSERT_TRUE(Build());
  EXPECT_EQ(state.alpha, 10);

  ASSERT_TRUE(Build());
  EXPECT_EQ(state.colormod[0], 32);  // zero colormod keeps the neutral tint
  // One nonzero component makes the whole vector count, so red drops from 32 to 0. Blue is 0.01 x
  // 32 = 0.32, cut to 0.
  F("colormod", 2) = 0.01f;
  ASSERT_TRUE(Build());
  EXPECT_EQ(state.colormod[0], 0);
  EXPECT_EQ(state.colormod[2], 0);
}

TEST_F(SvEntityStateTest, LowPrecisionOnlyWithinSixteenBitsAndNotForTheViewer) {
  GiveModel();
  F("effects") = static_cast<float>(0x400000);
  ASSERT_TRUE(Build());
  EXPECT_TRUE(state.flags & RENDER_LOWPRECISION);
  sv_cull_viewer_entity = number;
  ASSERT_TRUE(Build());
  EXPECT_FALSE(state.flags & RENDER_LOWPRECISION);
  // Cleared so that the next build can lose the flag only through the origin, 40000 being above
  // 32767.
  sv_cull_viewer_entity = 0;
  F("origin") = 40000;
  ASSERT_TRUE(Build());
  EXPECT_FALSE(state.flags & RENDER_LOWPRECISION);
}

TEST_F(SvEntityStateTest, CullBoxFollowsTheModelsTurnedBoxes) {
  GiveModel();
  Model* m = sv.models[2];
  ASSERT_TRUE(Build());
  EXPECT_EQ(SV_EdictPrivate(e)->cullmaxs[0], m->box_maxs[0]);
  F("angles", 1) = 90;
  ASSERT_TRUE(Build());
  EXPECT_EQ(SV_EdictPrivate(e)->cullmaxs[0], m->yaw_box_maxs[0]);
  // Yaw is still 90 here; any pitch takes precedence and selects the fully rotated box.
  F("angles", 0) = 10;
  ASSERT_TRUE(Build());
  EXPECT_EQ(SV_EdictPrivate(e)->cullmaxs[2], m->rotated_box_maxs[2]);
  EXPECT_EQ(state.boxcenter[0], (SV_EdictPrivate(e)->cullmins[0] + SV_EdictPrivate(e)->cullmaxs[0]) / 2);
}

TEST_F(SvEntityStateTest, VersionChangeForcesEverySendFlagOnce) {
  ClientSlot* slot = &svs.clients[0];
  ASSERT_TRUE(SV_AllocateClientTables(slot));
  GiveModel();
  SvHarness_FieldInt(e, "SendEntity") = 1;
  F("SendFlags") = 2;
  F("Version") = 3;
  // The build moves SendFlags into each client's table and zeroes the field, so the program must
  // set it again for every change.
  ASSERT_TRUE(Build());
  EXPECT_EQ(state.active, 2);
  EXPECT_EQ(F("SendFlags"), 0);
  EXPECT_EQ(slot->tables->csmc_sendflags[number], 0xFFFFFFu);  // first version seen
  slot->tables->csmc_sendflags[number] = 0;
  F("SendFlags") = 2;
  ASSERT_TRUE(Build());
  EXPECT_EQ(slot->tables->csmc_sendflags[number], 2u);
  F("Version") = 4;
  ASSERT_TRUE(Build());
  EXPECT_EQ(slot->tables->csmc_sendflags[number], 0xFFFFFFu);
  slot->tables->csmc_sendflags[number] = 0;
  // Going from 4 to 0 is a change too, yet version 0 forces nothing, and SendFlags was already
  // used up.
  F("Version") = 0;
  ASSERT_TRUE(Build());
  EXPECT_EQ(slot->tables->csmc_sendflags[number], 0u);
  SV_FreeClientTables(slot);
}

}  // namespace
