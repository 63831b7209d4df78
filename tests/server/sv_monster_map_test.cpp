// A monster of the sample game chases the player with move-to-goal across
// a hall made by the map builder, around a pillar in its way and up a 16-unit stair.
#include <gtest/gtest.h>
#include <memory>
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"

namespace {

const char kHall[] =
    "texture wall 64 64\n"
    "room -1024 -1024 0 1024 1024 512\n"
    "box -64 -96 0 64 96 256 wall\n"
    "box 256 -512 0 512 -256 16\n"
    "entity info_player_start 400 -384 60\n"
    "entity monster_sample -700 40 24.03125\n";

TEST(MonsterMapTest, MonsterReachesThePlayer) {
  ScratchDir scratch("monster_map");
  SvHarness_Start();
  ConsoleCapture console;
  SvHarnessMap map;
  map.name = "monsterhall";
  map.builder = kHall;
  ASSERT_TRUE(SvHarness_Spawn(map)) << console.Text();
  VmEdict* player = SvHarness_SpawnPlayer();
  VmEdict* monster = SvHarness_Find("monster_sample");
  ASSERT_NE(monster, nullptr);
  SvHarness_RunFrames(3);  // both settle on the floor
  ASSERT_TRUE(SV_Flags(monster) & FL_ONGROUND);

  SV_EI(monster, EF_goal_target) = SV_NumForEdict(player);
  SV_EI(monster, EF_enemy) = SV_NumForEdict(player);
  SV_EF(monster, EF_yaw_speed) = 40;
  const float distance = 10;
  bool reached = false;
  for (int frame = 0; frame < 2000 && !reached; frame++) {
    SV_GI(SvGlobals::self) = SV_NumForEdict(monster);
    prvm_current->argc = 1;
    prvm_current->globals[OFS_PARM0].f = distance;
    SV_BuiltinTable()[67]();
    SvHarness_RunFrames(1);
    reached = SV_GoalWithinReach(monster, player, distance);
  }
  EXPECT_TRUE(reached) << SV_EF(monster, EF_origin) << " " << SV_EF(monster, EF_origin + 1);
  EXPECT_NEAR(SV_EF(monster, EF_origin + 2), 16 + 24, 0.5) << "on the stair with the player";
  SvHarness_Stop();
}

}  // namespace
