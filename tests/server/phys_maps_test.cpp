// Physics with the sample game's program on maps made by the map builder and
// loaded through the model cache: speed limits and repairs, bad movetypes,
// bouncing, tossed and stepping entities, the player on the steps, and the
// map's own platform and door as push movers, and the sample game's own
// first map with its health pack and deathmatch starts.
#include <gtest/gtest.h>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include "model/collision.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"

namespace {

void PhysSet(float* v, float x, float y, float z) { v[0] = x, v[1] = y, v[2] = z; }

// A hall with its floor top at z 0 over -1024..1024, walls at x and y
// +-1024, an 18-unit step from x 256 over y -512..-256 and a 19-unit one
// from x 256 over y 256..512.
const char kHall[] =
    "texture wall 64 64\n"
    "room -1024 -1024 0 1024 1024 512\n"
    "box 256 -512 0 512 -256 18\n"
    "box 256 256 0 512 512 19\n";

class PhysMapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("phys_maps");
    SvHarness_Start();
    console = std::make_unique<ConsoleCapture>();
  }
  void TearDown() override {
    console.reset();
    SvHarness_Stop();
    scratch.reset();
  }
  // Builds the hall with more description lines and spawns the map's own
  // entities.
  void SpawnHall(const std::string& lines) {
    SvHarnessMap map;
    map.name = "physmaps";
    map.builder = kHall + lines;
    ASSERT_TRUE(SvHarness_Spawn(map)) << console->Text();
    ASSERT_EQ(sv.worldmodel->type, MODEL_M1BSP);
    ASSERT_GE(sv.worldmodel->submodel_count, 1) << "the world is the loaded map";
  }
  std::unique_ptr<ScratchDir> scratch;
  std::unique_ptr<ConsoleCapture> console;
};

TEST_F(PhysMapsTest, SpeedsAreLimitedAndBrokenNumbersRepaired) {
  SpawnHall("entity misc_thrown 0 0 300 movetype 6\n");
  VmEdict* e = SvHarness_Find("misc_thrown");
  ASSERT_NE(e, nullptr);
  SvHarness_RunFrames(1);  // new entities first move in their second frame
  PhysSet(SV_EV(e, EF_origin), 0, 0, 300);
  PhysSet(SV_EV(e, EF_velocity), 3000, 0, 0);
  SvHarness_RunFrames(1);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_velocity)[0], 2000);
  EXPECT_EQ(SV_EV(e, EF_velocity)[1], 0);
  EXPECT_NEAR(SV_EV(e, EF_origin)[0], 200, 0.01) << "moved at the limited speed";

  SV_EV(e, EF_velocity)[1] = std::numeric_limits<float>::quiet_NaN();
  SvHarness_RunFrames(1);
  std::string expected = "Got a NaN velocity on entity #" + std::to_string(SV_NumForEdict(e)) + " (misc_thrown)\n";
  EXPECT_NE(console->Text().find(expected), std::string::npos) << console->Text();
  EXPECT_EQ(SV_EV(e, EF_velocity)[1], 0);
}

TEST_F(PhysMapsTest, FractionalBadMovetypeIsReportedTruncated) {
  SpawnHall("entity misc_thrown 0 0 300\n");
  VmEdict* e = SvHarness_Find("misc_thrown");
  ASSERT_NE(e, nullptr);
  SV_EF(e, EF_movetype) = 14.9f;
  SvHarness_RunFrames(2);
  EXPECT_NE(console->Text().find("SV_Physics: bad movetype 14\n"), std::string::npos) << console->Text();
  EXPECT_EQ(SV_EV(e, EF_origin)[2], 300);
}

TEST_F(PhysMapsTest, ThrownObjectBouncesFastAndRestsSlow) {
  // Gravity takes 80 off in the frame before the move: these meet the floor
  // at -300 and at -60.
  SpawnHall(
      "entity misc_thrown 0 0 4.5\n"
      "entity misc_thrown 100 0 4.5\n");
  VmEdict* fast = SvHarness_Find("misc_thrown", 0);
  VmEdict* slow = SvHarness_Find("misc_thrown", 1);
  ASSERT_NE(slow, nullptr);
  SvHarness_RunFrames(1);
  ASSERT_EQ(SV_EF(fast, EF_movetype), MOVETYPE_BOUNCE);
  PhysSet(SV_EV(fast, EF_velocity), 0, 0, -220);
  PhysSet(SV_EV(slow, EF_velocity), 0, 0, 20);
  PhysSet(SV_EV(fast, EF_origin), 0, 0, 4.5f);
  PhysSet(SV_EV(slow, EF_origin), 100, 0, 4.5f);
  SV_SetFlags(fast, 0);
  SV_SetFlags(slow, 0);
  SvHarness_RunFrames(1);
  EXPECT_NEAR(SV_EV(fast, EF_velocity)[0], 0, 0.01);
  EXPECT_NEAR(SV_EV(fast, EF_velocity)[2], 150, 0.01);
  EXPECT_FALSE(SV_Flags(fast) & FL_ONGROUND);
  EXPECT_EQ(SV_EV(slow, EF_velocity)[2], 0);
  EXPECT_TRUE(SV_Flags(slow) & FL_ONGROUND);
  EXPECT_NEAR(SV_EV(slow, EF_origin)[2], 4, 0.05) << "rests on the floor";
  EXPECT_GE(SvHarness_Field(slow, "touchcount"), 1) << "its touch ran on impact";
}

TEST_F(PhysMapsTest, TossedAndSteppingEntitiesFallAndLand) {
  // The thrown object's box bottom is 4 below its origin, the monster's 24.
  struct Case {
    const char* line;
    const char* classname;
    int movetype;
    float restz;
  } cases[] = {
      {"entity misc_thrown -300 200 100 movetype 6\n", "misc_thrown", MOVETYPE_TOSS, 4},
      {"entity monster_sample -700 0 100\n", "monster_sample", MOVETYPE_STEP, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classname);
    SpawnHall(c.line);
    VmEdict* e = SvHarness_Find(c.classname);
    ASSERT_NE(e, nullptr);
    SvHarness_RunFrames(20);
    EXPECT_EQ(SV_EF(e, EF_movetype), c.movetype);
    EXPECT_TRUE(SV_Flags(e) & FL_ONGROUND);
    EXPECT_NEAR(SV_EV(e, EF_origin)[2], c.restz, 0.1);
    EXPECT_EQ(SV_EV(e, EF_velocity)[2], 0);
    if (c.movetype == MOVETYPE_STEP)
      EXPECT_NE(std::string(sv.sound_precache[1]).find("dland2"), std::string::npos) << "the landing was heard";
    else
      EXPECT_GE(SvHarness_Field(e, "touchcount"), 1) << "its touch ran on landing";
    SvHarness_Stop();
  }
}

TEST_F(PhysMapsTest, TossedObjectSinksIntoThePoolAndKnowsItsLiquid) {
  SpawnHall(
      "texture *water 64 64\n"
      "room -512 -512 -64 -256 -256 0\n"
      "water -512 -512 -64 -256 -256 -16 *water\n"
      "entity misc_thrown -400 -400 100 movetype 6\n");
  VmEdict* e = SvHarness_Find("misc_thrown");
  ASSERT_NE(e, nullptr);
  SvHarness_RunFrames(2);
  EXPECT_EQ(SV_EF(e, EF_liquid_type), M1_CONTENTS_EMPTY);
  SvHarness_RunFrames(30);
  EXPECT_TRUE(SV_Flags(e) & FL_ONGROUND);
  EXPECT_NEAR(SV_EV(e, EF_origin)[2], -60, 0.1) << "on the pool's floor";
  EXPECT_EQ(SV_EF(e, EF_liquid_type), M1_CONTENTS_WATER);
  EXPECT_EQ(SV_EF(e, EF_liquid_depth), 1);
}

TEST_F(PhysMapsTest, PlayerClimbsAnEighteenUnitStepAndIsStoppedByNineteen) {
  struct Case {
    float y;
    bool climbs;
  } cases[] = {{-384, true}, {384, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    SpawnHall("entity info_player_start 0 0 24\n");
    VmEdict* player = SvHarness_SpawnPlayer();
    ASSERT_EQ(SV_EF(player, EF_movetype), MOVETYPE_WALK);
    PhysSet(SV_EV(player, EF_origin), 200, c.y, 24.03125f);
    SV_SetFlags(player, SV_Flags(player) | FL_ONGROUND);
    for (int i = 0; i < 5; i++) {
      float* v = SV_EV(player, EF_velocity);
      PhysSet(v, 320, 0, v[2]);
      SvHarness_RunFrames(1);
    }
    if (c.climbs) {
      EXPECT_GT(SV_EV(player, EF_origin)[0], 256 + 16);
      EXPECT_NEAR(SV_EV(player, EF_origin)[2], 18 + 24, 0.1);
    } else {
      EXPECT_NEAR(SV_EV(player, EF_origin)[0], 256 - 16, 0.1);
      EXPECT_NEAR(SV_EV(player, EF_origin)[2], 24, 0.1);
    }
    EXPECT_TRUE(SV_Flags(player) & FL_ONGROUND);
    SvHarness_Stop();
  }
}

TEST_F(PhysMapsTest, MapPlatformLiftsItsRiderTenUnits) {
  // The platform's top is at 8; its default speed is 100 upward. The
  // thrown object's clip box starts at its mins, so it sits over the
  // platform from (-12, -12).
  SpawnHall(
      "platform -32 -32 0 32 32 8 wall\n"
      "entity misc_thrown -12 -12 12.03125 movetype 6\n");
  VmEdict* plat = SvHarness_Find("func_plat");
  VmEdict* rider = SvHarness_Find("misc_thrown");
  ASSERT_NE(plat, nullptr);
  ASSERT_NE(rider, nullptr);
  EXPECT_EQ(SV_ModelByIndex(static_cast<int>(SV_EF(plat, EF_modelindex))), sv.worldmodel->submodel_models[1]);
  float speed = SV_EV(plat, EF_velocity)[2];
  ASSERT_EQ(speed, 100);
  // Let the rider settle on the platform first: hold the platform still.
  SV_EV(plat, EF_velocity)[2] = 0;
  SvHarness_RunFrames(3);
  ASSERT_TRUE(SV_Flags(rider) & FL_ONGROUND);
  SV_EV(plat, EF_velocity)[2] = speed;
  float before = SV_EV(rider, EF_origin)[2];
  float platbefore = SV_EV(plat, EF_origin)[2];
  SvHarness_RunFrames(1);
  EXPECT_NEAR(SV_EV(plat, EF_origin)[2] - platbefore, 10, 0.01);
  EXPECT_NEAR(SV_EV(rider, EF_origin)[2] - before, 10, 0.01);
}

TEST_F(PhysMapsTest, BlockedMapDoorPutsEveryPushedEntityBackAndRunsBlocked) {
  // The door's face is at x 967 and slides +x at 100, 10 units a frame.
  // Both monsters stand a unit in front of it: the one at y -40 has room
  // to move, the one at y 40 is a unit from a block and cannot give way the
  // 9 units the door needs. Either may come first in the map.
  const char kFree[] = "entity monster_sample 984 -40 24.03125\n";
  const char kPinned[] = "entity monster_sample 984 40 24.03125\n";
  for (bool freefirst : {true, false}) {
    SCOPED_TRACE(freefirst ? "free one first" : "pinned one first");
    SpawnHall(std::string("door 951 -64 0 967 64 128 wall movedir \"1 0 0\" distance 96 speed 100\n"
                          "box 1001 8 0 1024 80 128 wall\n") +
              (freefirst ? kFree : kPinned) + (freefirst ? kPinned : kFree));
    VmEdict* door = SvHarness_Find("func_door");
    VmEdict* free_one = SvHarness_Find("monster_sample", freefirst ? 0 : 1);
    VmEdict* pinned = SvHarness_Find("monster_sample", freefirst ? 1 : 0);
    ASSERT_NE(door, nullptr);
    ASSERT_NE(free_one, nullptr);
    ASSERT_NE(pinned, nullptr);
    SvHarness_RunFrames(1);  // the monsters settle on the floor
    float freebefore[3], pinnedbefore[3], doorbefore[3];
    for (int c = 0; c < 3; c++) {
      freebefore[c] = SV_EV(free_one, EF_origin)[c];
      pinnedbefore[c] = SV_EV(pinned, EF_origin)[c];
      doorbefore[c] = SV_EV(door, EF_origin)[c];
    }
    // Touching the door starts it: run its touch as the engine would.
    prvm_current->globals[SvGlobals::self].i = SV_NumForEdict(door);
    prvm_current->globals[SvGlobals::other].i = SV_NumForEdict(pinned);
    SVVM_ExecuteProgram(door->fields[SvFields::touch].u, "door touch missing");
    ASSERT_FLOAT_EQ(SV_EV(door, EF_velocity)[0], 100);
    SvHarness_RunFrames(1);
    EXPECT_GE(SvHarness_Field(door, "blockedcount"), 1);
    EXPECT_EQ(SvHarness_FieldInt(door, "blocker"), SV_NumForEdict(pinned));
    for (int c = 0; c < 3; c++) {
      EXPECT_FLOAT_EQ(SV_EV(free_one, EF_origin)[c], freebefore[c]) << c;
      EXPECT_FLOAT_EQ(SV_EV(pinned, EF_origin)[c], pinnedbefore[c]) << c;
      EXPECT_FLOAT_EQ(SV_EV(door, EF_origin)[c], doorbefore[c]) << c;
    }

    // With the pinned one moved out of its path the door shoves the free
    // one along.
    PhysSet(SV_EV(pinned, EF_origin), -500, -500, 24.03125f);
    SV_PlaceEdictInWorld(pinned);
    SvHarness_RunFrames(1);
    EXPECT_NEAR(SV_EV(door, EF_origin)[0] - doorbefore[0], 10, 0.01);
    EXPECT_GT(SV_EV(free_one, EF_origin)[0], freebefore[0] + 1);
    SvHarness_Stop();
  }
}

TEST_F(PhysMapsTest, SampleStartMapSpawnsItsPlayerAndLift) {
  std::ifstream in(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt");
  SvHarnessMap map;
  map.name = "start";
  map.builder.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_FALSE(map.builder.empty());
  ASSERT_TRUE(SvHarness_Spawn(map)) << console->Text();
  ASSERT_EQ(sv.worldmodel->submodel_count, 3) << "world, door and lift";
  VmEdict* door = SvHarness_Find("func_door");
  VmEdict* lift = SvHarness_Find("func_plat");
  ASSERT_NE(door, nullptr);
  ASSERT_NE(lift, nullptr);
  EXPECT_STREQ(PRVM_GetString(door->fields[SvFields::model].i), "*1");
  EXPECT_STREQ(PRVM_GetString(lift->fields[SvFields::model].i), "*2");
  VmEdict* player = SvHarness_SpawnPlayer();
  EXPECT_EQ(SV_EV(player, EF_origin)[2], 25) << "a unit above the start";
  SvHarness_RunFrames(10);
  EXPECT_TRUE(SV_Flags(player) & FL_ONGROUND);
  EXPECT_NEAR(SV_EV(player, EF_origin)[0], 128, 0.01);
  EXPECT_NEAR(SV_EV(player, EF_origin)[2], 24, 0.1);
  // The lift rises the map's height of 176 units at 100 and stops.
  SvHarness_RunFrames(10);
  EXPECT_NEAR(SV_EV(lift, EF_origin)[2], 176, 0.01);
  EXPECT_EQ(SV_EV(lift, EF_velocity)[2], 0);
  EXPECT_EQ(SvHarness_Field(lift, "mover_state"), 2);
}

// The start map's health pack lies on the dais, and its first two
// deathmatch starts see each other across the yard: two players who join
// a server meet at once.
TEST_F(PhysMapsTest, SampleStartMapHasAHealthPackAndDeathmatchStartsInSight) {
  std::ifstream in(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt");
  SvHarnessMap map;
  map.name = "start";
  map.builder.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ASSERT_TRUE(SvHarness_Spawn(map)) << console->Text();
  VmEdict* pack = SvHarness_Find("item_health");
  ASSERT_NE(pack, nullptr);
  EXPECT_STREQ(PRVM_GetString(pack->fields[SvFields::model].i), "progs/health.mdl");
  SvHarness_RunFrames(5);
  EXPECT_NEAR(SV_EV(pack, EF_origin)[2], 16, 0.01) << "on the dais";
  VmEdict* first = SvHarness_Find("info_player_deathmatch", 0);
  VmEdict* second = SvHarness_Find("info_player_deathmatch", 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  float eyes[2][3];
  for (int i = 0; i < 3; i++) {
    eyes[0][i] = SV_EV(first, EF_origin)[i] + (i == 2 ? 22 : 0);
    eyes[1][i] = SV_EV(second, EF_origin)[i] + (i == 2 ? 22 : 0);
  }
  TraceResult sight = SV_TraceSegment(eyes[0], eyes[1], MOVE_NOMONSTERS, nullptr, SUPERCONTENTS_SOLID);
  EXPECT_EQ(sight.fraction, 1) << "a wall between the first two deathmatch starts";
  // Each faces the other.
  float dx = eyes[1][0] - eyes[0][0], dy = eyes[1][1] - eyes[0][1];
  float toward = std::atan2(dy, dx) * 180 / static_cast<float>(M_PI);
  EXPECT_NEAR(std::remainder(SV_EV(first, EF_angles)[1] - toward, 360.0f), 0, 1);
  EXPECT_NEAR(std::remainder(SV_EV(second, EF_angles)[1] - toward - 180, 360.0f), 0, 1);
}

TEST_F(PhysMapsTest, RefusedDescriptionSpawnsNothing) {
  SvHarnessMap map;
  map.name = "physmaps";
  map.builder = std::string(kHall) + "box 0 0 0 0 0 0\n";
  EXPECT_FALSE(SvHarness_Spawn(map));
  EXPECT_NE(console->Text().find("physmaps.map.txt:5: "), std::string::npos) << console->Text();
  EXPECT_EQ(sv.worldmodel, nullptr);
}

}  // namespace
