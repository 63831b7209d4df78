// Physics with the sample game's program on the harness's box world: speed
// limits and repairs, bad movetypes, the bouncing thrown object, the falling
// monster and the player on the steps.
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include "server/server_harness.h"
#include "server/sv_phys.h"

namespace {

// Runs the sample game's own entities through real server frames on a box world and checks where
// they end up. Each test spawns a map from an entity string, finds its entity by class name,
// writes the starting state straight into the fields and then runs a fixed number of frames. The
// expected values follow from the speed limit, gravity, the bounce and the step heights. A newly
// spawned entity does not move in its first frame, so tests that need movement run at least two or
// set the state after the first.
void PhysSet(float* v, float x, float y, float z) { v[0] = x, v[1] = y, v[2] = z; }

class PhysSampleTest : public ::testing::Test {
 protected:
  // The harness starts once the scratch directory exists, and the console capture comes last;
  // TearDown undoes the three in the opposite order.
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("phys_sample");
    SvHarness_Start();
    console = std::make_unique<ConsoleCapture>();
  }
  void TearDown() override {
    console.reset();
    SvHarness_Stop();
    scratch.reset();
  }
  // Spawns the map's entities (after a worldspawn) on the box world.
  void SpawnMap(const std::string& entities) {
    SvHarnessMap map;
    map.name = "physsample";
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }\n" + entities;
    // A failed ASSERT in a helper returns only from the helper, so the calling test carries on.
    ASSERT_TRUE(SvHarness_Spawn(map));
  }
  std::unique_ptr<ScratchDir> scratch;
  std::unique_ptr<ConsoleCapture> console;
};

TEST_F(PhysSampleTest, SpeedsAreLimitedAndBrokenNumbersRepaired) {
  SpawnMap(R"({ "classname" "misc_thrown" "origin" "0 0 300" "movetype" "6" })");
  VmEdict* e = SvHarness_Find("misc_thrown");
  ASSERT_NE(e, nullptr);
  PhysSet(SV_EV(e, EF_velocity), 3000, 0, 0);
  SV_SanitizeVelocity(e);
  // All the speed is on one axis, so limiting the length of the vector and limiting each component
  // would give the same 2000 here.
  EXPECT_FLOAT_EQ(SV_EV(e, EF_velocity)[0], 2000);
  EXPECT_EQ(SV_EV(e, EF_velocity)[1], 0);
  EXPECT_EQ(SV_EV(e, EF_velocity)[2], 0);

  SV_EV(e, EF_velocity)[1] = std::numeric_limits<float>::quiet_NaN();
  SvHarness_RunFrames(2);
  std::string expected = "Got a NaN velocity on entity #" + std::to_string(SV_NumForEdict(e)) + " (misc_thrown)\n";
  EXPECT_NE(console->Text().find(expected), std::string::npos) << console->Text();
  // This comparison also proves the repair, since a NaN is unequal to everything, 0 included.
  EXPECT_EQ(SV_EV(e, EF_velocity)[1], 0);
}

TEST_F(PhysSampleTest, FractionalBadMovetypeIsReportedTruncated) {
  SpawnMap(R"({ "classname" "misc_thrown" "origin" "0 0 300" })");
  VmEdict* e = SvHarness_Find("misc_thrown");
  ASSERT_NE(e, nullptr);
  SV_EF(e, EF_movetype) = 14.9f;
  SvHarness_RunFrames(2);
  // 14.9 is cut to 14, not rounded to 15. The entity then stays at 300: with an unknown movetype
  // not even gravity is applied.
  EXPECT_NE(console->Text().find("SV_Physics: bad movetype 14\n"), std::string::npos) << console->Text();
  EXPECT_EQ(SV_EV(e, EF_origin)[2], 300);
}

TEST_F(PhysSampleTest, ThrownObjectBouncesFastAndRestsSlow) {
  // Gravity takes 80 off in the frame before the move: these meet the floor
  // at -300 and at -60.
  SpawnMap(R"({ "classname" "misc_thrown" "origin" "0 0 4.5" }
{ "classname" "misc_thrown" "origin" "100 0 4.5" })");
  VmEdict* fast = SvHarness_Find("misc_thrown", 0);
  VmEdict* slow = SvHarness_Find("misc_thrown", 1);
  // Checking the second entity covers both, as an index of 1 is found only when there is a first
  // one.
  ASSERT_NE(slow, nullptr);
  SvHarness_RunFrames(1);  // new entities first move in their second frame
  ASSERT_EQ(SV_EF(fast, EF_movetype), MOVETYPE_BOUNCE);
  PhysSet(SV_EV(fast, EF_velocity), 0, 0, -220);
  PhysSet(SV_EV(slow, EF_velocity), 0, 0, 20);
  PhysSet(SV_EV(fast, EF_origin), 0, 0, 4.5f);
  PhysSet(SV_EV(slow, EF_origin), 100, 0, 4.5f);
  // Either object may already have come to rest in the first frame; without the cleared flags it
  // could count as standing and skip the fall.
  SV_SetFlags(fast, 0);
  SV_SetFlags(slow, 0);
  SvHarness_RunFrames(1);
  // Half the impact speed comes back: 300 down becomes 150 up. The slow one would leave at only
  // 30, which is too little to go on bouncing, so it stops and is put on the ground.
  EXPECT_NEAR(SV_EV(fast, EF_velocity)[2], 150, 0.01);
  EXPECT_FALSE(SV_Flags(fast) & FL_ONGROUND);
  EXPECT_EQ(SV_EV(slow, EF_velocity)[2], 0);
  EXPECT_TRUE(SV_Flags(slow) & FL_ONGROUND);
  EXPECT_GE(SvHarness_Field(slow, "touchcount"), 1) << "its touch ran on impact";
}

TEST_F(PhysSampleTest, MonsterFallsAndLandsWithTheStepMovetype) {
  SpawnMap(R"({ "classname" "monster_sample" "origin" "-700 0 100" })");
  VmEdict* monster = SvHarness_Find("monster_sample");
  ASSERT_NE(monster, nullptr);
  SvHarness_RunFrames(20);
  EXPECT_EQ(SV_EF(monster, EF_movetype), MOVETYPE_STEP);
  EXPECT_TRUE(SV_Flags(monster) & FL_ONGROUND);
  // Standing on the floor at 0, the origin is 24 up, the depth of the box below it.
  EXPECT_NEAR(SV_EV(monster, EF_origin)[2], 24, 0.1);
  // Slot 1 is the first that a sound can take, so the name found there shows that the landing
  // sound was requested.
  EXPECT_NE(std::string(sv.sound_precache[1]).find("dland2"), std::string::npos) << "the landing was heard";
}

TEST_F(PhysSampleTest, PlayerClimbsAnEighteenUnitStepAndIsStoppedByNineteen) {
  struct Case {
    float y;
    bool climbs;
  } cases[] = {{-384, true}, {384, false}};
  // The lane at y -384 leads to the 18 unit step and the one at 384 to the 19 unit step, both with
  // their front at x 256.
  for (const Case& c : cases) {
    SpawnMap(R"({ "classname" "info_player_start" "origin" "0 0 24" })");
    VmEdict* player = SvHarness_SpawnPlayer();
    ASSERT_EQ(SV_EF(player, EF_movetype), MOVETYPE_WALK);
    PhysSet(SV_EV(player, EF_origin), 200, c.y, 24.03125f);
    SV_SetFlags(player, SV_Flags(player) | FL_ONGROUND);
    for (int i = 0; i < 5; i++) {
      float* v = SV_EV(player, EF_velocity);
      // Friction and a blocked move would eat the speed, so it is renewed before each frame; the
      // vertical part is kept so that gravity and stepping stay undisturbed.
      PhysSet(v, 320, 0, v[2]);
      SvHarness_RunFrames(1);
    }
    if (c.climbs) {
      // Past 272 the whole box, 16 to each side, has cleared the edge. In the other case its front
      // stops at the step, leaving the origin at 240.
      EXPECT_GT(SV_EV(player, EF_origin)[0], 256 + 16);
      EXPECT_NEAR(SV_EV(player, EF_origin)[2], 18 + 24, 0.1);
    } else {
      EXPECT_NEAR(SV_EV(player, EF_origin)[0], 256 - 16, 0.1);
      EXPECT_NEAR(SV_EV(player, EF_origin)[2], 24, 0.1);
    }
    EXPECT_TRUE(SV_Flags(player) & FL_ONGROUND);
    // The next case spawns its map again without a new SvHarness_Start, and after the last case
    // TearDown stops the harness a second time.
    SvHarness_Stop();
  }
}

}  // namespace
