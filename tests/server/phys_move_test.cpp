// Velocity checks and unsticking, slide moves and the walk movetype, and the
// toss, bounce, step and follow movetypes.
#include "server/phys_fixture.h"

#include <cmath>
#include <limits>

namespace {

// The box reaches 4 units each way from the origin, so an entity at rest on the floor at z 0 has
// its origin near z 4. That is the height the landing tests look for, and 4.5 starts one half a
// unit up.
const float kSmall[3] = {-4, -4, -4}, kSmallMax[3] = {4, 4, 4};

using PhysMoveTest = PhysTest;

// The limit of 2000 holds for the length of the vector, not for each component. (2000, 2000, 0)
// has length 2828, so both parts are scaled by 0.7071 to 1414.2136 and the direction stays the
// same.
TEST_F(PhysMoveTest, VelocitiesAreClampedAsSpeedsAndTinyOnesCleared) {
  const float origin[3] = {0, 0, 100};
  // No frame is run in this test, so the velocity read back is what SV_SanitizeVelocity left.
  VmEdict* e = Spawn(MOVETYPE_NONE, SOLID_NOT, kSmall, kSmallMax, origin);
  struct Case {
    float in[3];
    float out[3];
  } cases[] = {
      {{3000, 0, 0}, {2000, 0, 0}},
      {{2000, 2000, 0}, {1414.2136f, 1414.2136f, 0}},
      {{0.005f, 0.005f, 0}, {0, 0, 0}},
      {{100, -50, 3}, {100, -50, 3}},
  };
  for (const Case& c : cases) {
    // One entity serves all four cases, so the whole vector is written again before each call.
    PhysSet(SV_EV(e, EF_velocity), c.in[0], c.in[1], c.in[2]);
    SV_SanitizeVelocity(e);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(SV_EV(e, EF_velocity)[k], c.out[k], 0.01) << c.in[0] << " " << c.in[1];
  }
}

// Only the broken components are replaced: the good 50 in the velocity's z must survive next to
// the NaN in y. Zeroing the whole vector would fail here.
TEST_F(PhysMoveTest, NonFiniteComponentsAreReportedAndZeroed) {
  const float origin[3] = {0, 0, 100};
  VmEdict* e = Spawn(MOVETYPE_NONE, SOLID_NOT, kSmall, kSmallMax, origin);
  // The report names the entity by number and classname, so the name has to be set for the
  // expected text to match.
  SV_EI(e, EF_classname) = PRVM_SetEngineString("grenade");
  SV_EV(e, EF_velocity)[1] = std::numeric_limits<float>::quiet_NaN();
  SV_EV(e, EF_velocity)[2] = 50;
  // An infinity goes through the same check as a NaN and is reported with the same "NaN" wording.
  SV_EV(e, EF_origin)[0] = std::numeric_limits<float>::infinity();
  SV_SanitizeVelocity(e);
  int n = SV_NumForEdict(e);
  std::string text = console->Text();
  EXPECT_NE(text.find("Got a NaN velocity on entity #" + std::to_string(n) + " (grenade)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Got a NaN origin on entity #" + std::to_string(n) + " (grenade)\n"), std::string::npos);
  EXPECT_EQ(SV_EV(e, EF_velocity)[1], 0);
  EXPECT_EQ(SV_EV(e, EF_velocity)[2], 50);
  EXPECT_EQ(SV_EV(e, EF_origin)[0], 0);
}

// Covers the three results of the search: moved free, was free already, and found no free spot.
TEST_F(PhysMoveTest, StuckEntitiesMoveToTheNearestFreeSpot) {
  // Feet half a unit in the floor: the first offset (down) fails, up frees
  // it, and the way back puts it on the floor.
  const float origin[3] = {0, 0, 23.5f};
  VmEdict* player = SpawnPlayerBox(MOVETYPE_WALK, origin);
  float offset[3];
  EXPECT_EQ(SV_UnstickEntityReturnOffset(player, offset), UNSTICK_UNSTUCK);
  // The offset handed back is the one that freed the box, a full unit up, and not the net move.
  // The way back down leaves the origin at 24.03125, about 0.53 above its start.
  EXPECT_EQ(offset[2], 1);
  EXPECT_NEAR(SV_EV(player, EF_origin)[2], 24.03125, 0.01);
  // Asking again from the freed position must find nothing to do, so the 1/32 gap above the floor
  // counts as free.
  EXPECT_EQ(SV_UnstickEntityReturnOffset(player, offset), UNSTICK_GOOD);

  // 56 tall: the vertical search reaches 20 units, enough for 15 but not 25.
  struct Case {
    float sink;
    int result;
  } cases[] = {{15, UNSTICK_UNSTUCK}, {25, UNSTICK_STUCK}};
  for (const Case& c : cases) {
    // The origin is set again for each case. With the feet 24 below the origin, 24 - sink puts
    // them exactly that far under the floor.
    PhysSet(SV_EV(player, EF_origin), 0, 0, 24 - c.sink);
    EXPECT_EQ(SV_UnstickEntityReturnOffset(player, offset), c.result) << "sunk " << c.sink;
  }
  // 4 units tall: no vertical search at all.
  const float low[3] = {-2, -2, -2}, high[3] = {2, 2, 2}, buried[3] = {0, 0, -3};
  // The pebble spans z -5 to -1, wholly below the floor. Being so low, it gets no upward tries,
  // and the sideways ones leave it at the same depth.
  VmEdict* pebble = Spawn(MOVETYPE_TOSS, SOLID_BBOX, low, high, buried);
  EXPECT_FALSE(SV_FreeStuckEntity(pebble));
}

// The fallback relies on an earlier call made from a free position, since that call is what fills
// oldorigin.
TEST_F(PhysMoveTest, StuckPlayerFallsBackToItsOldOrigin) {
  const float origin[3] = {0, 0, 24.5f};
  VmEdict* player = SpawnPlayerBox(MOVETYPE_WALK, origin);
  SV_FreeStuckPlayer(player);
  EXPECT_EQ(SV_EV(player, EF_oldorigin)[2], 24.5f) << "a good position is remembered";
  // Deeper than the search reaches: back to the last good position (the
  // way back from there stops on the floor).
  PhysSet(SV_EV(player, EF_origin), 0, 0, -30);
  // The feet are now at -54, out of the search's reach. The player returns to the remembered 24.5
  // and from there settles to 1/32 above the floor.
  SV_FreeStuckPlayer(player);
  EXPECT_NEAR(SV_EV(player, EF_origin)[2], 24.03125, 0.01);
}

// The result is in - normal * dot(in, normal) * factor. Factor 1 slides along the plane, 2
// mirrors, and values between give a damped bounce: -300 with 1.5 becomes -300 + 450 = 150.
// Leftovers such as 0.05 are set to zero, so an object does not creep.
TEST_F(PhysMoveTest, DeflectionRemovesTheIntoPlanePartAndTinyComponents) {
  struct Case {
    float in[3], normal[3], factor, out[3];
  } cases[] = {
      {{100, 0, -300}, {0, 0, 1}, 1, {100, 0, 0}},
      {{0, 0, -300}, {0, 0, 1}, 1.5f, {0, 0, 150}},
      {{0.05f, 0.05f, -10}, {0, 0, 1}, 1, {0, 0, 0}},
      {{100, 100, 0}, {-1, 0, 0}, 2, {-100, 100, 0}},
  };
  for (const Case& c : cases) {
    float out[3];
    SV_DeflectVelocity(c.in, c.normal, out, c.factor);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(out[k], c.out[k]);
  }
}

// One move meets both surfaces. The box's side is 24 units from the wall and 300 for 0.1 s would
// carry it 30, while -50 would take it 5 down with the floor only 0.1 below.
TEST_F(PhysMoveTest, SlideMoveAlongFloorAndIntoWall) {
  const float origin[3] = {PHYS_WALL_X - 40, 0, 24.1f};
  VmEdict* e = SpawnPlayerBox(MOVETYPE_WALK, origin);
  PhysSet(SV_EV(e, EF_velocity), 300, 100, -50);
  float stepnormal[3] = {0, 0, 0};
  int blocked = SV_FlyMove(e, false, stepnormal, 0.1f, 0);
  EXPECT_EQ(blocked, FLYMOVE_FLOOR | FLYMOVE_WALL);
  EXPECT_TRUE(SV_Flags(e) & FL_ONGROUND);
  // Entity 0 is the world, so the player stands on the map itself.
  EXPECT_EQ(SV_EI(e, EF_groundentity), 0);
  // The wall's normal is passed back through stepnormal and points away from the wall, toward -x.
  // The second call below passes null to go without it.
  EXPECT_EQ(stepnormal[0], -1);
  EXPECT_NEAR(SV_EV(e, EF_origin)[0], PHYS_WALL_X - 16, 0.1);
  EXPECT_NEAR(SV_EV(e, EF_origin)[1], 10, 0.1) << "slid along the wall";
  EXPECT_EQ(SV_EV(e, EF_velocity)[0], 0);
  EXPECT_EQ(SV_EV(e, EF_velocity)[1], 100);

  // Turned back against its start: stops dead.
  PhysSet(SV_EV(e, EF_velocity), 300, 0, 0);
  SV_FlyMove(e, false, nullptr, 0.1f, 0);
  EXPECT_EQ(SV_EV(e, EF_velocity)[0], 0);
}

// Both settings end the frame at -80 but move different distances. With the cvar on, half the pull
// is added before the move and half after, so the move runs at -40 and covers 4 units in 0.1 s.
TEST_F(PhysMoveTest, GravityHalvesWhenUnaffectedByTicrate) {
  const float origin[3] = {0, 0, 500};
  VmEdict* e = Spawn(MOVETYPE_WALK, SOLID_BBOX, kSmall, kSmallMax, origin);
  // SV_FlyMove is called directly, outside a frame, so the frame time is set by hand. A gravity of
  // 800 over 0.1 s gives the 80 expected below.
  sv.frametime = 0.1;
  SV_FlyMove(e, true, nullptr, 0.1f, 0);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_velocity)[2], -80);
  Cvar_SetQuick(&sv_gameplayfix_gravityunaffectedbyticrate, "1");
  PhysSet(SV_EV(e, EF_origin), 0, 0, 500);
  PhysSet(SV_EV(e, EF_velocity), 0, 0, 0);
  SV_FlyMove(e, true, nullptr, 0.1f, 0);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_velocity)[2], -80);
  EXPECT_NEAR(SV_EV(e, EF_origin)[2], 500 - 4, 0.01) << "moved with half the pull";
  // Landing during the move keeps only the first half.
  PhysSet(SV_EV(e, EF_origin), 0, 0, 4.5f);
  PhysSet(SV_EV(e, EF_velocity), 0, 0, -100);
  SV_FlyMove(e, true, nullptr, 0.1f, 0);
  // The fall of 140 is stopped by the floor half a unit down. Adding the second half after landing
  // would leave -40 here, pulling a resting entity into the floor.
  EXPECT_FLOAT_EQ(SV_EV(e, EF_velocity)[2], 0);
  EXPECT_TRUE(SV_Flags(e) & FL_ONGROUND);
  Cvar_SetQuick(&sv_gameplayfix_gravityunaffectedbyticrate, "0");
}

// Walk tests call SV_RunWalkMovetype directly, so they choose the velocity before each move.
class PhysWalkTest : public PhysTest {
 protected:
  // A player on the floor running +x at 320 along the row at y.
  VmEdict* Runner(float y, float x = 40) {
    // The feet are 24 below the origin and the extra 1/32 is the gap a trace leaves above a floor.
    // With the default x of 40 the box's front is at 56, 8 units short of the step's face at 64.
    const float origin[3] = {x, y, 24.03125f};
    VmEdict* e = SpawnPlayerBox(MOVETYPE_WALK, origin);
    SV_SetFlags(e, FL_ONGROUND);
    PhysSet(SV_EV(e, EF_velocity), 320, 0, 0);
    return e;
  }
};

// The players use rows far apart, so each meets its own step and neither gets in the other's way.
TEST_F(PhysWalkTest, PlayerClimbsAnEighteenUnitStepButNotNineteen) {
  VmEdict* low = Runner(-192);
  VmEdict* high = Runner(192);
  for (int i = 0; i < 3; i++) {
    // Forward speed is renewed before each move because a blocked move takes it away. The vertical
    // speed is kept, so falling and landing carry on from the last move.
    PhysSet(SV_EV(low, EF_velocity), 320, 0, SV_EV(low, EF_velocity)[2]);
    PhysSet(SV_EV(high, EF_velocity), 320, 0, SV_EV(high, EF_velocity)[2]);
    SV_RunWalkMovetype(low);
    SV_RunWalkMovetype(high);
  }
  // Three moves of 32 units from x 40 would end at 136, so passing 100 shows that the climb cost
  // little of the distance.
  EXPECT_GT(SV_EV(low, EF_origin)[0], 100);
  EXPECT_NEAR(SV_EV(low, EF_origin)[2], 18 + 24, 0.1) << "on top of the step";
  EXPECT_TRUE(SV_Flags(low) & FL_ONGROUND);
  EXPECT_NEAR(SV_EV(high, EF_origin)[0], 64 - 16, 0.1) << "against the step's face";
  EXPECT_NEAR(SV_EV(high, EF_origin)[2], 24, 0.1);
}

TEST_F(PhysWalkTest, PlayerEndingAFrameExactlyAgainstTheStepStillClimbsIt) {
  // 200 units/s for 0.1 s from x 8 ends the second frame with the box's face
  // exactly on the step's face, which the next trace counts as inside.
  VmEdict* e = Runner(-192, 8);
  // The origin goes 8, 28, 48, and 48 + 16 is the face at 64. The third and fourth moves must then
  // get over the step from that touching position.
  for (int i = 0; i < 4; i++) {
    PhysSet(SV_EV(e, EF_velocity), 200, 0, SV_EV(e, EF_velocity)[2]);
    SV_RunWalkMovetype(e);
  }
  EXPECT_GT(SV_EV(e, EF_origin)[0], 64);
  EXPECT_NEAR(SV_EV(e, EF_origin)[2], 18 + 24, 0.1);
  EXPECT_TRUE(SV_Flags(e) & FL_ONGROUND);
}

// At z 30 the feet are 6 above the floor but below the step's top at 18, so the side touching at x
// 48 + 16 = 64 is what makes the position count as stuck.
TEST_F(PhysWalkTest, UnstickingFromAnExactTouchReallyFrees) {
  const float origin[3] = {48, -192, 30};
  VmEdict* e = SpawnPlayerBox(MOVETYPE_WALK, origin);
  const float zero[3] = {0, 0, 0};
  ASSERT_TRUE(SV_TestEntityPosition(e, zero)) << "face to face with the step counts as inside";
  float offset[3];
  // One unit toward -x frees the box. The way back must not return it to x 48, or it would be
  // reported as freed and still test as inside.
  EXPECT_EQ(SV_UnstickEntityReturnOffset(e, offset), UNSTICK_UNSTUCK);
  EXPECT_EQ(offset[0], -1);
  EXPECT_EQ(SV_EV(e, EF_origin)[0], 47) << "at the free spot, not back where it was";
  EXPECT_FALSE(SV_TestEntityPosition(e, zero));
}

// Tries three settings in turn: a larger step height, climbing without the repeated step, and no
// climbing at all. The cvars are put back so that one part does not change the next.
TEST_F(PhysWalkTest, StepHeightAndNoStepChooseWhatCanBeClimbed) {
  Cvar_SetQuick(&sv_stepheight, "20");
  VmEdict* high = Runner(192);
  for (int i = 0; i < 3; i++) {
    PhysSet(SV_EV(high, EF_velocity), 320, 0, SV_EV(high, EF_velocity)[2]);
    SV_RunWalkMovetype(high);
  }
  // The 19-unit step that stops a player at the normal height of 18 is climbed once the limit is
  // 20.
  EXPECT_NEAR(SV_EV(high, EF_origin)[2], 19 + 24, 0.1);
  Cvar_SetQuick(&sv_stepheight, "18");

  Cvar_SetQuick(&sv_gameplayfix_stepmultipletimes, "0");
  VmEdict* low = Runner(-192);
  for (int i = 0; i < 3; i++) {
    PhysSet(SV_EV(low, EF_velocity), 320, 0, SV_EV(low, EF_velocity)[2]);
    SV_RunWalkMovetype(low);
  }
  EXPECT_NEAR(SV_EV(low, EF_origin)[2], 18 + 24, 0.1) << "the walk's own step up";
  Cvar_SetQuick(&sv_nostep, "1");
  // This runner starts 32 units to the side of the last one. With sv_nostep set it must stay at
  // floor height.
  VmEdict* blocked = Runner(-160);
  for (int i = 0; i < 3; i++) {
    PhysSet(SV_EV(blocked, EF_velocity), 320, 0, SV_EV(blocked, EF_velocity)[2]);
    SV_RunWalkMovetype(blocked);
  }
  EXPECT_NEAR(SV_EV(blocked, EF_origin)[2], 24, 0.1);
  Cvar_SetQuick(&sv_nostep, "0");
  Cvar_SetQuick(&sv_gameplayfix_stepmultipletimes, "1");
}

// Three players leave the same edge with one thing changed each time: enough reach, too little
// reach, and the step down turned off.
TEST_F(PhysWalkTest, StepDownFollowsShallowDropsOnly) {
  // Without gravity on the ground the first slide leaves the step's top
  // untouched, so the player is off the ground over the edge.
  Cvar_SetQuick(&sv_gameplayfix_nogravityonground, "1");
  Cvar_SetQuick(&sv_gameplayfix_stepdown, "1");
  // The player rests 1/32 above the step: reaching the floor below takes a
  // little more than the step's 18 units.
  Cvar_SetQuick(&sv_stepheight, "20");
  // Off the far edge of the 18-unit step (x 256): 18 down is in reach.
  const float top[3] = {250, -192, 42.03125f};
  // The move of 32 units takes the origin from 250 to 282, past 272, where the 16-unit half width
  // clears the edge. The box then has no step under it, and the drop to the floor is 18.03125.
  VmEdict* e = SpawnPlayerBox(MOVETYPE_WALK, top);
  SV_SetFlags(e, FL_ONGROUND);
  PhysSet(SV_EV(e, EF_velocity), 320, 0, 0);
  SV_RunWalkMovetype(e);
  EXPECT_NEAR(SV_EV(e, EF_origin)[2], 24, 0.1);
  EXPECT_GT(SV_EV(e, EF_origin)[0], 256 + 16);
  // A drop deeper than the step-down reach: the first slide stands.
  Cvar_SetQuick(&sv_stepheight, "10");
  VmEdict* deep = SpawnPlayerBox(MOVETYPE_WALK, top);
  SV_SetFlags(deep, FL_ONGROUND);
  PhysSet(SV_EV(deep, EF_velocity), 320, 0, 0);
  SV_RunWalkMovetype(deep);
  EXPECT_NEAR(SV_EV(deep, EF_origin)[2], 42.03125, 0.01);
  EXPECT_FALSE(SV_Flags(deep) & FL_ONGROUND);
  Cvar_SetQuick(&sv_stepheight, "20");
  Cvar_SetQuick(&sv_gameplayfix_stepdown, "0");
  // The step height is back at 20, enough for the drop, so it is the stepdown cvar that leaves
  // this player in the air.
  VmEdict* f = SpawnPlayerBox(MOVETYPE_WALK, top);
  SV_SetFlags(f, FL_ONGROUND);
  PhysSet(SV_EV(f, EF_velocity), 320, 0, 0);
  SV_RunWalkMovetype(f);
  EXPECT_GT(SV_EV(f, EF_origin)[2], 40) << "without it the player is left in the air";
  EXPECT_FALSE(SV_Flags(f) & FL_ONGROUND);
  Cvar_SetQuick(&sv_gameplayfix_nogravityonground, "0");
  Cvar_SetQuick(&sv_stepheight, "18");
}

// Depth counts how many of three points above each other are in the water. At z 50 the feet point
// is at 27 and the waist at 54, both under the surface at 64, but the eyes at 72 are out, which
// gives 2.
TEST_F(PhysWalkTest, WaterLevelMeasuresDepthAndStopsGravity) {
  // Water from z 0 to 64 over the pool; feet at 1, waist at 4+, eyes at 22+.
  struct Case {
    float z;
    float depth;
  } cases[] = {{24, 3}, {100, 0}, {70, 1}, {50, 2}, {30, 3}};
  const float origin[3] = {-384, -384, 24};
  VmEdict* e = SpawnPlayerBox(MOVETYPE_WALK, origin);
  // Both function fields are cleared so that no program code runs while the same player is moved
  // in and out of the water.
  SV_EI(e, EF_think) = 0;
  Field(e, "contentstransition") = 0;
  for (const Case& c : cases) {
    SV_EV(e, EF_origin)[2] = c.z;
    SV_UpdateWaterLevel(e);
    EXPECT_EQ(SV_EF(e, EF_liquid_depth), c.depth) << "z " << c.z;
    EXPECT_EQ(SV_EF(e, EF_liquid_type), c.depth > 0 ? M1_CONTENTS_WATER : M1_CONTENTS_EMPTY);
  }
  SV_EV(e, EF_origin)[2] = 40;
  // Starting from zero, a single move with gravity would show up as a negative vertical speed.
  PhysSet(SV_EV(e, EF_velocity), 0, 0, 0);
  SV_RunWalkMovetype(e);
  EXPECT_EQ(SV_EV(e, EF_velocity)[2], 0) << "waist deep: no gravity";
}

// The first measure has no earlier type to compare with, so it must not count as a change. Moving
// from air at z 100 to water at z 30 then gives one call with the old and the new type.
TEST_F(PhysWalkTest, LiquidChangesRunTheTransitionFunction) {
  const float origin[3] = {-384, -384, 100};
  VmEdict* e = SpawnPlayerBox(MOVETYPE_WALK, origin);
  // A function field holds the function's number as an integer, so it is written through .i and
  // not as a float.
  e->fields[PRVM_ED_FieldOffset("contentstransition")].i = Function("transition_record");
  SV_UpdateWaterLevel(e);
  EXPECT_EQ(GlobalFloat("transitions"), 0) << "the first measure only records";
  SV_EV(e, EF_origin)[2] = 30;
  SV_UpdateWaterLevel(e);
  EXPECT_EQ(GlobalFloat("transitions"), 1);
  EXPECT_EQ(GlobalFloat("transition_old"), M1_CONTENTS_EMPTY);
  EXPECT_EQ(GlobalFloat("transition_new"), M1_CONTENTS_WATER);
}

class PhysTossTest : public PhysTest {
 protected:
  // Makes a small solid box over the middle of the floor with vertical speed alone, so a change in
  // its height or vertical speed comes from gravity, the movetype or the floor.
  VmEdict* Thrown(int movetype, float vz, float z = 20) {
    const float origin[3] = {0, 0, z};
    VmEdict* e = Spawn(movetype, SOLID_BBOX, kSmall, kSmallMax, origin);
    PhysSet(SV_EV(e, EF_velocity), 0, 0, vz);
    return e;
  }
};

// The default bounce keeps half the speed: -300 leaves at 150 and flies on. -60 would leave at 30,
// which is slow enough to be stopped and put on the ground instead.
TEST_F(PhysTossTest, GrenadeBouncesUntilSlowEnoughToRest) {
  // Gravity takes 80 off before the move: these arrive at -300 and -60.
  struct Case {
    float vz;
    bool rests;
    float leaves;
  } cases[] = {{-220, false, 150}, {20, true, 0}};
  for (const Case& c : cases) {
    VmEdict* e = Thrown(MOVETYPE_BOUNCE, c.vz, 4.5f);
    RunFrames(1);
    EXPECT_EQ((SV_Flags(e) & FL_ONGROUND) != 0, c.rests) << c.vz;
    EXPECT_NEAR(SV_EV(e, EF_velocity)[2], c.leaves, 0.5) << c.vz;
  }
}

TEST_F(PhysTossTest, BounceTuningFieldsAndBounceMissiles) {
  // Arriving at -300 it would leave at 60, below 0.5 x 800: at rest.
  VmEdict* soft = Thrown(MOVETYPE_BOUNCE, -220, 4.5f);
  // The bounce factor is added to 1 for the deflection, so 0.2 turns -300 into -300 + 360 = 60.
  // The stop value is a share of gravity, here 0.5 x 800 = 400, and 60 is below it.
  Field(soft, "bouncefactor") = 0.2f;
  Field(soft, "bouncestop") = 0.5f;
  RunFrames(1);
  EXPECT_TRUE(SV_Flags(soft) & FL_ONGROUND);
  EXPECT_EQ(SV_EV(soft, EF_velocity)[2], 0);
  VmEdict* missile = Thrown(MOVETYPE_BOUNCEMISSILE, -300, 4.5f);
  RunFrames(1);
  EXPECT_FALSE(SV_Flags(missile) & FL_ONGROUND);
  // The missile is mirrored at the speed it was given. With gravity it would have arrived at -380
  // and left at 380.
  EXPECT_NEAR(SV_EV(missile, EF_velocity)[2], 300, 0.5) << "factor 2 by default, no gravity";
}

TEST_F(PhysTossTest, TossedObjectFallsAndLandsOnTheFloor) {
  VmEdict* e = Thrown(MOVETYPE_TOSS, 0, 100);
  PhysSet(SV_EV(e, EF_avelocity), 0, 100, 0);
  // Falling 96 units at 800 takes about half a second, so 20 frames leave plenty of time to land
  // and settle.
  RunFrames(20);
  EXPECT_TRUE(SV_Flags(e) & FL_ONGROUND);
  EXPECT_NEAR(SV_EV(e, EF_origin)[2], 4, 0.1);
  EXPECT_EQ(SV_EV(e, EF_velocity)[2], 0);
  // Landing also stops the spin; otherwise an item lying on the floor would keep turning.
  EXPECT_EQ(SV_EV(e, EF_avelocity)[1], 0);
  float restz = SV_EV(e, EF_origin)[2];
  RunFrames(3);
  // Once at rest the height must stay exactly equal, with no sinking or jitter from gravity in
  // later frames.
  EXPECT_EQ(SV_EV(e, EF_origin)[2], restz) << "rests on the world";
  // An upward push lifts it off again.
  SV_EV(e, EF_velocity)[2] = 200;
  RunFrames(1);
  EXPECT_GT(SV_EV(e, EF_origin)[2], restz);
}

// The box has 16 units to go to the wall and 40 to travel, so it hits after 0.4 of the frame.
// Sliding uses the rest to reach y 40; without it the rocket stops near y 16, under the limit of
// 20.
TEST_F(PhysTossTest, FlyingMissileSlidesAlongAWall) {
  const float origin[3] = {PHYS_WALL_X - 20, 0, 100};
  VmEdict* rocket = Spawn(MOVETYPE_FLYMISSILE, SOLID_BBOX, kSmall, kSmallMax, origin);
  PhysSet(SV_EV(rocket, EF_velocity), 400, 400, 0);
  RunFrames(1);
  EXPECT_NEAR(SV_EV(rocket, EF_origin)[0], PHYS_WALL_X - 4, 0.1);
  EXPECT_NEAR(SV_EV(rocket, EF_origin)[1], 40, 0.5) << "the rest of the frame along the wall";
  Cvar_SetQuick(&sv_gameplayfix_slidemoveprojectiles, "0");
  PhysSet(SV_EV(rocket, EF_origin), PHYS_WALL_X - 20, 0, 100);
  PhysSet(SV_EV(rocket, EF_velocity), 400, 400, 0);
  RunFrames(1);
  EXPECT_LT(SV_EV(rocket, EF_origin)[1], 20) << "stops for the frame at the wall";
  Cvar_SetQuick(&sv_gameplayfix_slidemoveprojectiles, "1");
}

// An item with the on-ground flag is held by its ground entity, so it must notice when that entity
// moves off. The second half covers a ground entity that is freed while the item hangs in the air.
TEST_F(PhysTossTest, ItemOnAMoverFallsWhenTheBoxesPartAndStaysWhenItIsRemoved) {
  const float at[3] = {0, 0, 100};
  VmEdict* platform = SpawnBrush(MOVETYPE_PUSH, PHYS_MODEL_PLATFORM, at);
  VmEdict* item = Thrown(MOVETYPE_TOSS, 0, 108.03125f);
  SV_SetFlags(item, FL_ONGROUND);
  SV_EI(item, EF_groundentity) = SV_NumForEdict(platform);
  SV_PlaceEdictInWorld(item);
  RunFrames(1);
  EXPECT_NEAR(SV_EV(item, EF_origin)[2], 108.03125f, 0.001) << "touching its mover: stays";
  // The platform slides away sideways; once the boxes part the item falls.
  PhysSet(SV_EV(platform, EF_origin), 200, 0, 100);
  // Writing the origin does not update the entity's place in the world, so it is linked again
  // before the item's next check.
  SV_PlaceEdictInWorld(platform);
  RunFrames(1);
  EXPECT_LT(SV_EV(item, EF_origin)[2], 108);

  VmEdict* suspended = Thrown(MOVETYPE_TOSS, 0, 200);
  const float other[3] = {0, 0, 190};
  VmEdict* gone = SpawnBrush(MOVETYPE_PUSH, PHYS_MODEL_PLATFORM, other);
  SV_SetFlags(suspended, FL_ONGROUND);
  SV_EI(suspended, EF_groundentity) = SV_NumForEdict(gone);
  // Set by hand to put the item in the state of one whose support is removed. It must then keep
  // its height of 200, and its ground entity must become the world and not a stale number.
  SV_EdictPrivate(suspended)->suspendedinair = 1;
  PRVM_ED_Release(gone);
  RunFrames(1);
  EXPECT_EQ(SV_EV(suspended, EF_origin)[2], 200);
  EXPECT_EQ(SV_EI(suspended, EF_groundentity), 0);
}

TEST_F(PhysTossTest, SplashesBetweenWaterAndAirOnly) {
  struct Case {
    int from, to;
    bool splash;
  } cases[] = {{M1_CONTENTS_WATER, M1_CONTENTS_EMPTY, true},
               {M1_CONTENTS_EMPTY, M1_CONTENTS_WATER, true},
               {M1_CONTENTS_LAVA, M1_CONTENTS_EMPTY, false}};
  for (const Case& c : cases) {
    // Slot 1 is emptied so that a sound started by this case lands there. An empty slot afterwards
    // means that none was started.
    sv.sound_precache[1][0] = 0;
    const float air[3] = {0, 0, 100}, pool[3] = {-384, -384, 30};
    VmEdict* gib = Thrown(MOVETYPE_TOSS, 0, 100);
    // The old type is written in directly, and the place the object is put in decides the new one.
    // Lava to air changes the type but must stay silent.
    SV_EF(gib, EF_liquid_type) = static_cast<float>(c.from);
    if (c.to == M1_CONTENTS_WATER)
      PhysSet(SV_EV(gib, EF_origin), pool[0], pool[1], pool[2]);
    else
      PhysSet(SV_EV(gib, EF_origin), air[0], air[1], air[2]);
    SV_CheckTossWater(gib);
    EXPECT_EQ(std::string(sv.sound_precache[1]) == "misc/h2ohit1.wav", c.splash) << c.from << " to " << c.to;
    EXPECT_EQ(SV_EF(gib, EF_liquid_type), c.to);
  }
}

// The landing sound depends on the speed of the fall: 100 is heard and 70 is not.
TEST_F(PhysTossTest, StepMovetypeFallsLandsAndHearsTheLanding) {
  struct Case {
    float vz;
    bool sound;
  } cases[] = {{-100, true}, {-70, false}};
  for (const Case& c : cases) {
    sv.sound_precache[1][0] = 0;
    VmEdict* monster = Thrown(MOVETYPE_STEP, c.vz, 4.5f);
    // Takes gravity down to 800 x 0.0001 x 0.1 = 0.008 a frame, so the monster lands at the speed
    // given. At full gravity the -70 case would arrive at -150.
    Field(monster, "gravity") = 0.0001f;
    RunFrames(1);
    EXPECT_TRUE(SV_Flags(monster) & FL_ONGROUND) << c.vz;
    EXPECT_NEAR(SV_EV(monster, EF_origin)[2], 4, 0.1);
    EXPECT_EQ(std::string(sv.sound_precache[1]) == "demon/dland2.wav", c.sound) << c.vz;
  }
  // With a landing function the program hears it instead, with the speed.
  sv.sound_precache[1][0] = 0;
  VmEdict* monster = Thrown(MOVETYPE_STEP, -300, 20);
  monster->fields[PRVM_ED_FieldOffset("movetypesteplandevent")].i = Function("land_record");
  RunFrames(1);
  EXPECT_EQ(GlobalFloat("landings"), 1);
  // The value is taken before this frame's gravity, which would have made it -380.
  EXPECT_EQ(SV_GV(PRVM_ED_GlobalOffset("landing_velocity"))[2], -300) << "the speed before the move";
  // With a landing function set, the engine's own sound must not play as well.
  EXPECT_EQ(sv.sound_precache[1][0], 0);
  // Flying monsters do not fall.
  VmEdict* flyer = Thrown(MOVETYPE_STEP, 0, 100);
  SV_SetFlags(flyer, FL_FLY);
  RunFrames(2);
  EXPECT_EQ(SV_EV(flyer, EF_origin)[2], 100);
}

// The position is worked out anew from the leader in each frame: leader origin plus the offset
// turned by the leader's angles. The follower's own last position is not added to.
TEST_F(PhysTossTest, FollowerKeepsItsOffsetInTheLeadersFrame) {
  const float lead[3] = {100, 0, 100};
  VmEdict* leader = Spawn(MOVETYPE_NONE, SOLID_NOT, kSmall, kSmallMax, lead);
  VmEdict* follower = Spawn(MOVETYPE_FOLLOW, SOLID_NOT, kSmall, kSmallMax, lead);
  // The follower names its leader by entity number. Its eye offset and view angles serve as the
  // offset and the extra turn relative to the leader.
  SV_EI(follower, EF_aiment) = SV_NumForEdict(leader);
  PhysSet(SV_EV(follower, EF_eye_offset), 10, 0, 5);
  PhysSet(SV_EV(follower, EF_view_angles), 0, 5, 0);
  RunFrames(1);
  EXPECT_FLOAT_EQ(SV_EV(follower, EF_origin)[0], 110);
  EXPECT_FLOAT_EQ(SV_EV(follower, EF_origin)[2], 105);
  EXPECT_FLOAT_EQ(SV_EV(follower, EF_angles)[1], 5);
  // The leader turns 90 degrees: the offset turns with it.
  PhysSet(SV_EV(leader, EF_angles), 0, 90, 0);
  RunFrames(1);
  // Turned by 90 degrees, (10, 0, 5) becomes (0, 10, 5), giving (100, 10, 105). The tolerance is
  // there because the sine and cosine are not exact in floating point.
  EXPECT_NEAR(SV_EV(follower, EF_origin)[0], 100, 1e-3);
  EXPECT_NEAR(SV_EV(follower, EF_origin)[1], 10, 1e-3);
  EXPECT_NEAR(SV_EV(follower, EF_origin)[2], 105, 1e-3);
  // The leader's 90 plus the fixed 5. Adding to the last frame's angle would build up a drift.
  EXPECT_FLOAT_EQ(SV_EV(follower, EF_angles)[1], 95);
}

}  // namespace
