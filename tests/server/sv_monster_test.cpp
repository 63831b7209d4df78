// Monster steps over the box world of the physics fixture: the ground test,
// walking, flying and swimming steps, turning, heading choice and
// move-to-goal.
#include <array>
#include <cmath>
#include "server/phys_fixture.h"
#include "server/sv_progs.h"

namespace {

class MonsterTest : public PhysTest {
 protected:
  // A 32 x 32 x 48 walker standing with its bottom at the given height.
  VmEdict* Walker(float x, float y, float bottom, int flags = FL_ONGROUND) {
    static const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 24};
    float origin[3] = {x, y, bottom + 24};
    VmEdict* e = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, mins, maxs, origin);
    SV_SetFlags(e, flags);
    SV_EF(e, EF_yaw_speed) = 360;
    SV_GI(SvGlobals::self) = SV_NumForEdict(e);
    return e;
  }
  VmEdict* Small(float x, float y, float z, int flags) {
    static const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
    float origin[3] = {x, y, z};
    VmEdict* e = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, mins, maxs, origin);
    SV_SetFlags(e, flags);
    SV_GI(SvGlobals::self) = SV_NumForEdict(e);
    return e;
  }
  // A point entity that takes no part in collisions.
  VmEdict* Marker(float x, float y, float z) {
    static const float zero[3] = {0, 0, 0};
    float origin[3] = {x, y, z};
    return Spawn(MOVETYPE_NONE, SOLID_NOT, zero, zero, origin);
  }
  float Z(VmEdict* e) { return SV_EF(e, EF_origin + 2); }
  float X(VmEdict* e) { return SV_EF(e, EF_origin); }
  void MoveToGoal(float distance) {
    prvm_current->argc = 1;
    prvm_current->globals[OFS_PARM0].f = distance;
    prvm_current->globals[OFS_RETURN].f = 7;  // left alone unless the mover may not move
    SV_MoveToGoal();
  }
};

TEST_F(MonsterTest, GroundTestUnderAllFourCorners) {
  EXPECT_TRUE(SV_GroundedAllCorners(Walker(0, 0, 0)));
  // Half over the world's edge: nothing below two corners.
  EXPECT_FALSE(SV_GroundedAllCorners(Walker(1024, 0, 0)));
  // Centre over a stair top, two corners over the floor below it: 18 units
  // down passes, the 19-unit stair is a hair too deep.
  EXPECT_TRUE(SV_GroundedAllCorners(Walker(76, -192, 18.5f)));
  EXPECT_FALSE(SV_GroundedAllCorners(Walker(76, 192, 19.5f)));
  // Hanging in the air.
  EXPECT_FALSE(SV_GroundedAllCorners(Walker(0, 0, 100)));
}

TEST_F(MonsterTest, WalkingStepsClimbStairsAndStopAtDrops) {
  const float forward[3] = {48, 0, 0};
  // Hovering a unit above the floor still counts as standing on it.
  VmEdict* up = Walker(32, -192, 1);
  EXPECT_TRUE(SV_StepMove(up, forward, true, false));
  EXPECT_FLOAT_EQ(X(up), 80);
  EXPECT_NEAR(Z(up), 18 + 24, 0.1);
  EXPECT_EQ(SV_EI(up, EF_groundentity), 0);

  VmEdict* blocked = Walker(32, 192, 1);
  EXPECT_FALSE(SV_StepMove(blocked, forward, true, false));
  EXPECT_FLOAT_EQ(X(blocked), 32);

  VmEdict* edge = Walker(1000, 0, 0);
  const float off[3] = {64, 0, 0};
  EXPECT_FALSE(SV_StepMove(edge, off, true, false));
  EXPECT_FLOAT_EQ(X(edge), 1000);

  VmEdict* partial = Walker(1000, -600, 0, FL_ONGROUND | FL_PARTIALGROUND);
  EXPECT_TRUE(SV_StepMove(partial, off, true, false));
  EXPECT_FLOAT_EQ(X(partial), 1064);
  EXPECT_FLOAT_EQ(Z(partial), 24);
  EXPECT_EQ(SV_Flags(partial) & FL_ONGROUND, 0);
}

TEST_F(MonsterTest, SwimmersStayInLiquid) {
  VmEdict* fish = Small(-300, -300, 32, FL_SWIM);
  const float out[3] = {100, 0, 0}, in[3] = {-20, 0, 0};
  EXPECT_FALSE(SV_StepMove(fish, out, true, true));
  EXPECT_FLOAT_EQ(X(fish), -300);
  EXPECT_TRUE(SV_StepMove(fish, in, true, true));
  EXPECT_FLOAT_EQ(X(fish), -320);
}

TEST_F(MonsterTest, FlyersNudgeTheirHeightTowardTheEnemy) {
  struct Case {
    float above;
    float dz;
  } cases[] = {{35, 0}, {30, 0}, {40, 0}, {41, -8}, {29, 8}};
  float y = 700;
  for (const Case& c : cases) {
    y -= 40;
    VmEdict* enemy = Marker(-800, 800, 100);
    VmEdict* bird = Small(-800, y, 100 + c.above, FL_FLY);
    SV_EI(bird, EF_enemy) = SV_NumForEdict(enemy);
    const float move[3] = {10, 0, 0};
    EXPECT_TRUE(SV_StepMove(bird, move, true, false)) << c.above;
    EXPECT_NEAR(Z(bird), 100 + c.above + c.dz, 0.01) << c.above;
    EXPECT_FLOAT_EQ(X(bird), -790) << c.above;
    // Without regard to the enemy the height stays.
    float before = Z(bird);
    EXPECT_TRUE(SV_StepMove(bird, move, true, true));
    EXPECT_FLOAT_EQ(Z(bird), before);
  }
  // Lowered into the stair the first try is blocked; the level second one
  // clears it.
  VmEdict* enemy = Marker(0, 0, -20);
  VmEdict* bird = Small(40, -192, 28, FL_FLY);
  SV_EI(bird, EF_enemy) = SV_NumForEdict(enemy);
  const float move[3] = {40, 0, 0};
  EXPECT_TRUE(SV_StepMove(bird, move, true, false));
  EXPECT_FLOAT_EQ(X(bird), 80);
  EXPECT_FLOAT_EQ(Z(bird), 28);
}

TEST_F(MonsterTest, StepTowardUndoesTheStepUntilTurnedFarEnough) {
  VmEdict* e = Walker(0, 0, 0);
  SV_EF(e, EF_yaw_speed) = 0;
  SV_EF(e, EF_angles + 1) = 100;
  EXPECT_TRUE(SV_TryStepToward(e, 0, 10));
  EXPECT_FLOAT_EQ(X(e), 0);
  EXPECT_FLOAT_EQ(SV_EF(e, EF_ideal_yaw), 0);

  SV_EF(e, EF_angles + 1) = 0;
  EXPECT_TRUE(SV_TryStepToward(e, 90, 10));  // -90 is not wrapped: the step stays
  EXPECT_NEAR(SV_EF(e, EF_origin + 1), 10, 1e-4);
}

TEST_F(MonsterTest, ChaseLeavesTheReverseHeadingForLast) {
  // The goal lies straight behind: its axis heading is the reverse one, so
  // the old heading is tried first and the monster walks on, away from it.
  VmEdict* e = Walker(0, -600, 0);
  VmEdict* goal = Marker(-500, -600, 24);
  SV_EF(e, EF_ideal_yaw) = 0;
  SV_ChaseDirection(e, goal, 8);
  EXPECT_NEAR(X(e), 8, 1e-4);
  EXPECT_FLOAT_EQ(SV_EF(e, EF_ideal_yaw), 0);
}

TEST_F(MonsterTest, ChaseWithNoWayOutKeepsTheOldHeadingAndMarksPartialGround) {
  // Beyond the world's edge every step fails.
  VmEdict* e = Walker(2000, 0, 100);
  VmEdict* goal = Marker(0, 0, 0);
  SV_EF(e, EF_ideal_yaw) = 100;
  SV_ChaseDirection(e, goal, 8);
  EXPECT_FLOAT_EQ(SV_EF(e, EF_ideal_yaw), 90);
  EXPECT_NE(SV_Flags(e) & FL_PARTIALGROUND, 0);
  EXPECT_FLOAT_EQ(X(e), 2000);
}

TEST_F(MonsterTest, MoveToGoalNeedsGroundFlyOrSwim) {
  VmEdict* e = Walker(0, 0, 0, 0);
  SV_EI(e, EF_goal_target) = SV_NumForEdict(Marker(300, 0, 24));
  MoveToGoal(8);
  EXPECT_FLOAT_EQ(prvm_current->globals[OFS_RETURN].f, 0);
  EXPECT_FLOAT_EQ(X(e), 0);
}

TEST_F(MonsterTest, GoalWithinReachStopsOnlyWithAnEnemy) {
  VmEdict* e = Walker(0, 0, 0);
  VmEdict* goal = Marker(40, 0, 24);
  SV_EI(e, EF_goal_target) = SV_NumForEdict(goal);
  float gap = SV_EF(goal, EF_linked_mins) - SV_EF(e, EF_linked_maxs);
  EXPECT_FALSE(SV_GoalWithinReach(e, goal, gap - 0.5f));
  EXPECT_TRUE(SV_GoalWithinReach(e, goal, gap));  // exactly the distance apart

  SV_EI(e, EF_enemy) = SV_NumForEdict(goal);
  for (int i = 0; i < 20; i++) MoveToGoal(24);
  EXPECT_FLOAT_EQ(X(e), 0);
  EXPECT_FLOAT_EQ(prvm_current->globals[OFS_RETURN].f, 7);

  SV_EI(e, EF_enemy) = 0;
  bool moved = false;
  for (int i = 0; i < 20 && !moved; i++) {
    MoveToGoal(24);
    moved = X(e) != 0 || SV_EF(e, EF_origin + 1) != 0;
  }
  EXPECT_TRUE(moved);
}

TEST_F(MonsterTest, MonsterChasesItsGoalAroundTheWorld) {
  VmEdict* e = Walker(-300, 300, 0);
  VmEdict* player = SpawnPlayerBox(MOVETYPE_NONE, std::array<float, 3>{300, -300, 24}.data());
  SV_EI(e, EF_goal_target) = SV_NumForEdict(player);
  SV_EI(e, EF_enemy) = SV_NumForEdict(player);
  SV_EF(e, EF_yaw_speed) = 30;
  for (int i = 0; i < 1000 && !SV_GoalWithinReach(e, player, 8); i++) MoveToGoal(8);
  EXPECT_TRUE(SV_GoalWithinReach(e, player, 8)) << X(e) << " " << SV_EF(e, EF_origin + 1);
}

}  // namespace
