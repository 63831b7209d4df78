// Movement prediction in a box world: the move variables from stats or
// defaults, when a replay runs, how commands are cut into steps, stairs,
// jumping with and without the jump tracking, water, the gravity flags and
// the MW ground rule.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "cl_box_world.h"
#include "cl_test_support.h"
#include "client/client_session.h"
#include "core/args.h"

namespace {

Model world;

class ClPredict : public ::testing::Test {
 protected:
  void SetUp() override {
    ClTest_NewLevel(PROTOCOL_NF7, 4);
    CL_InitMove();
    CL_Input_Setup();  // the cl_movement_* defaults
    Cvar_SetQuick(&cl_movement, "1");
    Cvar_SetQuick(Cvar_Lookup("cl_movement_minping"), "0");
    Cvar_SetQuick(Cvar_Lookup("cl_movement_track_canjump"), "1");
    ClBoxWorld_Boxes() = {{{-1024, -1024, -64}, {1024, 1024, 0}, SUPERCONTENTS_SOLID}};
    ClBoxWorld_MakeWorld(&world, 1024);
    cl.world_model = &world;
    cl.player_entity = 1;
    cl.entity_count = 2;
    cl.stats[STAT_HEALTH] = 100;
    cls.server_move_sequence = 10;
    SetServerStats(0);
    Place(0, 0, 24);
  }
  void TearDown() override { game_mode = GAME_MORVO; }

  // The server's own defaults, as its stats carry them.
  static void SetServerStats(int moveflags) {
    float* s = cl.statsf;
    cl.stats[225] = static_cast<int>(0x80000000u) | moveflags;
    s[240] = 0.0138889f, s[241] = 1, s[242] = 800, s[243] = 100, s[244] = s[245] = 320, s[246] = 10;
    s[247] = 10, s[248] = 10, s[249] = 1, s[250] = 270, s[251] = 1, s[252] = 30, s[253] = 18, s[254] = 1;
    s[255] = 0, s[237] = 1, s[238] = 4, s[239] = 4;
    for (int i = 226; i <= 234; i++) s[i] = 0;
    CL_SetMoveVarsFromStats();
  }
  static void Place(float x, float y, float z) {
    float* o = cl.entities[1].current.origin;
    o[0] = x, o[1] = y, o[2] = z;
    for (float& v : cl.server_velocities[0]) v = 0;
  }
  static MoveCommand Walk(double seconds, float forward = 320, bool jump = false) {
    MoveCommand m = {};
    m.move_forward = forward;
    m.msec = static_cast<int>(seconds * 1000 + 0.5);
    m.frametime = seconds;
    m.jump = jump;
    return m;
  }
  // The commands, oldest first, as the unacknowledged ones after sequence 10.
  static void Queue(const std::vector<MoveCommand>& moves) {
    memset(cl.recent_moves, 0, sizeof(cl.recent_moves));
    const int n = static_cast<int>(moves.size());
    for (int j = 0; j < n; j++) {
      cl.recent_moves[n - 1 - j] = moves[j];
      cl.recent_moves[n - 1 - j].sequence = 11 + j;
    }
  }
  static void Predict() {
    cl.movement_predicted = false;
    CL_PredictLocalMovement();
  }
  static PlayerMoveState Standing(float x, float y, float z) {
    PlayerMoveState s = {};
    s.origin[0] = x, s.origin[1] = y, s.origin[2] = z;
    s.crouched = true;
    return s;
  }
};

TEST_F(ClPredict, MoveVariablesComeFromStatsOrTheDefaults) {
  EXPECT_EQ(cl.movevars.gravity, 800);
  EXPECT_EQ(cl.movevars.stepheight, 18);
  EXPECT_EQ(cl.movevars.moveflags, static_cast<int>(0x80000000u));
  // Without stats: the client's variables, negative ones replaced.
  memset(cl.stats + 225, 0, sizeof(int) * 31);
  Cvar_SetQuick(Cvar_Lookup("cl_movement_stepheight"), "22");
  CL_SetMoveVarsFromStats();
  EXPECT_EQ(cl.movevars.stepheight, 22);
  EXPECT_EQ(cl.movevars.airaccelerate, 10);   // cl_movement_airaccelerate -1: the acceleration
  EXPECT_EQ(cl.movevars.waterfriction, 4);    // cl_movement_waterfriction -1: the friction
  EXPECT_EQ(cl.movevars.entgravity, 1);
  EXPECT_EQ(cl.movevars.moveflags, 0);
  Cvar_SetQuick(Cvar_Lookup("cl_movement_stepheight"), "18");
  // Lumora without valid server flags: second-generation air acceleration.
  game_mode = GAME_LUMORA;
  CL_SetMoveVarsFromStats();
  EXPECT_EQ(cl.movevars.moveflags, 1);
}

TEST_F(ClPredict, ReplayNeedsEnoughUnacknowledgedTime) {
  Cvar_SetQuick(Cvar_Lookup("cl_movement_minping"), "50");
  Queue({Walk(0.02), Walk(0.02)});
  Predict();
  EXPECT_FALSE(cl.movement_predicted);
  EXPECT_EQ(cl.movement_origin[0], 0);
  Queue({Walk(0.02), Walk(0.02), Walk(0.02)});
  Predict();
  EXPECT_TRUE(cl.movement_predicted);
  EXPECT_GT(cl.movement_origin[0], 0);
  // Acknowledged commands are not replayed again.
  cls.server_move_sequence = 13;
  Predict();
  EXPECT_FALSE(cl.movement_predicted);
}

TEST_F(ClPredict, LongCommandsRunAsTwoHalvesAndTinyOnesNotAtAll) {
  Queue({Walk(0.08)});
  Predict();
  const float one = cl.movement_origin[0];
  Queue({Walk(0.04), Walk(0.04)});
  Predict();
  EXPECT_NEAR(cl.movement_origin[0], one, 1e-4);
  EXPECT_GT(one, 0);
  Queue({Walk(0.0004)});
  Predict();
  EXPECT_TRUE(cl.movement_predicted);
  EXPECT_EQ(cl.movement_origin[0], 0);
}

TEST_F(ClPredict, StairsOfTheStepHeightAreClimbedHigherOnesBlock) {
  struct Case {
    float height;
    bool climbs;
  } cases[] = {{16, true}, {19, false}};
  for (const Case& c : cases) {
    ClBoxWorld_Boxes().resize(1);
    ClBoxWorld_Boxes().push_back({{40, -512, 0}, {512, 512, c.height}, SUPERCONTENTS_SOLID});
    std::vector<MoveCommand> moves(20, Walk(0.05));
    Queue(moves);
    Predict();
    if (c.climbs) {
      EXPECT_NEAR(cl.movement_origin[2], c.height + 24, 0.1) << c.height;
      EXPECT_GT(cl.movement_origin[0], 60) << c.height;
    } else {
      EXPECT_NEAR(cl.movement_origin[2], 24, 0.1) << c.height;
      EXPECT_LT(cl.movement_origin[0], 40 - 16 + 0.1) << c.height;
    }
  }
}

TEST_F(ClPredict, HeldJumpJumpsOnceOnlyWhileJumpsAreTracked) {
  struct Case {
    const char* track;
    bool many;
  } cases[] = {{"1", false}, {"0", true}};
  for (const Case& c : cases) {
    Cvar_SetQuick(Cvar_Lookup("cl_movement_track_canjump"), c.track);
    PlayerMoveState s = Standing(0, 0, 24);
    s.cmd = Walk(0.02, 0, true);
    s.cmd.can_jump = true;
    int jumps = 0;
    for (int i = 0; i < 200; i++) {
      const float before = s.velocity[2];
      CL_PlayerMove_Physics(&s);
      if (s.velocity[2] > 200 && before < 100) jumps++;  // a take-off, not a landing
    }
    if (c.many)
      EXPECT_GT(jumps, 2) << c.track;
    else
      EXPECT_EQ(jumps, 1) << c.track;
  }
}

TEST_F(ClPredict, WaterSinksSlowlyAndAWaterJumpKeepsItsVelocity) {
  ClBoxWorld_Boxes().push_back({{-512, -512, 0}, {512, 512, 45}, SUPERCONTENTS_WATER});
  PlayerMoveState s = Standing(0, 0, 40);
  s.cmd = Walk(0.02, 0);
  float lowest = 0;
  for (int i = 0; i < 50; i++) {
    CL_PlayerMove_Physics(&s);
    lowest = std::fmin(lowest, s.velocity[2]);
  }
  EXPECT_GE(s.waterlevel, 2);
  EXPECT_GE(lowest, -42.001f);
  EXPECT_LT(lowest, -30);

  // A ledge ahead at chest height, free above: the water jump.
  ClBoxWorld_Boxes().push_back({{20, -512, 0}, {100, 512, 40}, SUPERCONTENTS_SOLID});
  s = Standing(0, 0, 28);
  s.cmd = Walk(0.02, 0, true);
  CL_PlayerMove_Physics(&s);
  EXPECT_EQ(s.velocity[0], 50);
  EXPECT_EQ(s.velocity[2], 310);
  EXPECT_NEAR(s.waterjumptime, 2, 1e-6);
  CL_PlayerMove_Physics(&s);
  EXPECT_EQ(s.velocity[2], 310);  // the slide gives the velocity back while the jump lasts
}

TEST_F(ClPredict, GravityFlagsAndTheMWGround) {
  // In the air from rest for 0.1 s: with 0x4 half the gravity acts on the
  // move and the other half after it.
  struct Case {
    int flags;
    float drop;
  } cases[] = {{0, 800 * 0.1f * 0.1f}, {4, 400 * 0.1f * 0.1f}};
  for (const Case& c : cases) {
    SetServerStats(c.flags);
    PlayerMoveState s = Standing(0, 0, 200);
    s.cmd = Walk(0.1, 0);
    CL_PlayerMove_Physics(&s);
    EXPECT_NEAR(200 - s.origin[2], c.drop, 1e-3) << c.flags;
    EXPECT_NEAR(s.velocity[2], -80, 1e-3) << c.flags;
  }
  // MW keeps no vertical velocity on the ground.
  SetServerStats(0);
  cls.protocol = PROTOCOL_MW;
  PlayerMoveState s = Standing(0, 0, 24);
  s.velocity[2] = -50;
  s.cmd = Walk(0.05);
  CL_PlayerMove_Physics(&s);
  EXPECT_EQ(s.velocity[2], 0);
  EXPECT_GT(s.origin[0], 0);
}

}  // namespace
