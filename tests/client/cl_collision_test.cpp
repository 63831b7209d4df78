// Client traces through a box world: the world floor, a brush-model network
// entity placed this frame, other players as boxes, the degenerate line and
// box forms, the end-point nudge, the move box that stops at the world hit,
// the players hidden in Lumora and the cursor's selection trace.
#include <gtest/gtest.h>
#include "cl_box_world.h"
#include "cl_test_support.h"
#include "core/args.h"
#include "core/matrix.h"

namespace {

Model world, brush;

class ClCollision : public ::testing::Test {
 protected:
  void SetUp() override {
    ClTest_NewLevel(PROTOCOL_NF7, 4);
    ClBoxWorld_Boxes() = {{{-1024, -1024, -64}, {1024, 1024, 0}, SUPERCONTENTS_SOLID}};
    ClBoxWorld_MakeWorld(&world, 1024);
    cl.world_model = &world;
    const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
    ClBoxWorld_MakeBrush(&brush, "*1", mins, maxs);
    cl.model_table[2] = &brush;
    cl.player_entity = 1;
    cl.entity_count = 8;
    Cvar_SetQuick(Cvar_Lookup("collision_endposnudge"), "0");
  }
  void TearDown() override { SetGameMode(GAME_MORVO); }

  // A brush entity at the point, in this frame's collision list.
  void PlaceBrush(int number, float x, float y, float z) {
    ClientEntity* e = &cl.entities[number];
    e->render.model = &brush;
    Matrix4_CreateTranslate(&e->render.matrix, x, y, z);
    CL_PrepareRenderEntity(&e->render);
    cl.entity_active[number] = 1;
    cl.collision_entities[cl.collision_entity_count++] = number;
  }
  void PlacePlayer(int number, float x, float y, float z, int frags = 0) {
    snprintf(cl.scoreboard[number - 1].name, sizeof(cl.scoreboard[0].name), "p%d", number);
    cl.scoreboard[number - 1].frags = frags;
    Matrix4_CreateTranslate(&cl.entities[number].render.matrix, x, y, z);
  }
  static void SetGameMode(GameMode mode) { game_mode = mode; }
};

TEST_F(ClCollision, LinesHitTheWorldBrushEntitiesAndPlayersAsAsked) {
  PlaceBrush(5, 100, 0, 50);
  PlacePlayer(2, 200, 0, 40);
  const float start[3] = {0, 0, 50}, far[3] = {400, 0, 50};
  struct Case {
    bool brushes, players;
    int type;
    int hit;
    double x;
  } cases[] = {
      {true, true, 0, 5, 92},    // the brush's near face
      {false, true, 0, 2, 184},  // the player's box (-16..16)
      {false, false, 0, 0, 400},
      {true, true, 3, 0, 400},   // world only: never a network entity
  };
  for (const Case& c : cases) {
    int hit = -1;
    TraceResult t = CL_LineTrace(start, far, c.type, nullptr, SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY, c.brushes,
                                 c.players, &hit, true);
    EXPECT_EQ(hit, c.hit) << c.brushes << c.players << c.type;
    EXPECT_NEAR(t.endpos[0], c.x, 0.1) << c.brushes << c.players << c.type;
  }
  // Straight down the floor stops it; the world hit carries no entity
  // without a client program.
  const float down[3] = {0, 0, -200};
  int hit = -1;
  TraceResult t = CL_LineTrace(start, down, 0, nullptr, SUPERCONTENTS_SOLID, true, true, &hit, true);
  EXPECT_NEAR(t.endpos[2], 0, 0.1);
  EXPECT_LT(t.fraction, 1);
  EXPECT_EQ(t.ent, nullptr);
  EXPECT_EQ(hit, 0);
}

TEST_F(ClCollision, NothingBeyondTheWorldHitIsACandidate) {
  ClBoxWorld_Boxes().push_back({{150, -512, 0}, {160, 512, 512}, SUPERCONTENTS_SOLID});
  PlaceBrush(5, 300, 0, 50);
  const float start[3] = {0, 0, 50}, far[3] = {400, 0, 50};
  int hit = -1;
  TraceResult t = CL_LineTrace(start, far, 0, nullptr, SUPERCONTENTS_SOLID, true, true, &hit, true);
  EXPECT_EQ(hit, 0);
  EXPECT_NEAR(t.endpos[0], 150, 0.1);
}

TEST_F(ClCollision, DegenerateFormsAndTheEndNudge) {
  PlaceBrush(5, 100, 0, 50);
  const float inside[3] = {100, 0, 50}, start[3] = {0, 0, 50}, far[3] = {400, 0, 50};
  int hit_point = -1, hit_line = -1;
  TraceResult p = CL_PointTrace(inside, 0, nullptr, SUPERCONTENTS_SOLID, true, true, &hit_point, true);
  TraceResult l = CL_LineTrace(inside, inside, 0, nullptr, SUPERCONTENTS_SOLID, true, true, &hit_line, true);
  EXPECT_TRUE(p.startsolid);
  EXPECT_EQ(memcmp(&p, &l, sizeof(p)), 0);
  EXPECT_EQ(hit_line, hit_point);

  // A zero box from A + mins is the line, its end moved back by mins.
  const float zero_mins[3] = {4, 4, 4};
  TraceResult b = CL_BoxTrace(start, zero_mins, zero_mins, far, 0, nullptr, SUPERCONTENTS_SOLID, true, true, nullptr,
                              true);
  const float s2[3] = {4, 4, 54}, e2[3] = {404, 4, 54};
  TraceResult l2 = CL_LineTrace(s2, e2, 0, nullptr, SUPERCONTENTS_SOLID, true, true, nullptr, true);
  EXPECT_NEAR(b.endpos[0], l2.endpos[0] - 4, 1e-4);
  EXPECT_NEAR(b.endpos[2], 50, 1e-4);
  EXPECT_EQ(b.fraction, l2.fraction);

  // A real box hits the brush earlier by its half width.
  const float mins[3] = {-16, -16, -16}, maxs[3] = {16, 16, 16};
  TraceResult box = CL_BoxTrace(start, mins, maxs, far, 0, nullptr, SUPERCONTENTS_SOLID, true, true, nullptr, true);
  EXPECT_NEAR(box.endpos[0], 76, 0.1);

  // The nudged end is pulled back: a miss keeps fraction 1 and the given end.
  Cvar_SetQuick(Cvar_Lookup("collision_endposnudge"), "1");
  const float above[3] = {0, 0, 300}, over[3] = {400, 0, 300};
  TraceResult miss = CL_LineTrace(above, over, 0, nullptr, SUPERCONTENTS_SOLID, true, true, nullptr, true);
  EXPECT_EQ(miss.fraction, 1);
  EXPECT_NEAR(miss.endpos[0], 400, 1e-3);
  Cvar_SetQuick(Cvar_Lookup("collision_endposnudge"), "0");
}

TEST_F(ClCollision, LumoraPlayersWithHiddenFragsAreNotHitAndDoNotHit) {
  SetGameMode(GAME_LUMORA);
  const float start[3] = {0, 0, 40}, far[3] = {400, 0, 40};
  PlacePlayer(2, 200, 0, 40, -666);
  int hit = -1;
  CL_LineTrace(start, far, 0, nullptr, SUPERCONTENTS_BODY, false, true, &hit, false);
  EXPECT_EQ(hit, 0);
  PlacePlayer(2, 200, 0, 40, 3);
  CL_LineTrace(start, far, 0, nullptr, SUPERCONTENTS_BODY, false, true, &hit, false);
  EXPECT_EQ(hit, 2);
  PlacePlayer(1, 0, 0, 40, -616);  // the own player
  CL_LineTrace(start, far, 0, nullptr, SUPERCONTENTS_BODY, false, true, &hit, false);
  EXPECT_EQ(hit, 0);
}

TEST_F(ClCollision, CursorIgnoresTranslucentEntitiesUnlessSelectable) {
  PlaceBrush(5, 100, 0, 50);
  cl.entities[5].render.alpha = 0.5f;
  const float start[3] = {0, 0, 50}, far[3] = {400, 0, 50};
  float impact[3], normal[3];
  int hit = -1;
  float f = CL_TraceForCursor(start, far, impact, normal, &hit, nullptr);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(f, 1);
  cl.entities[5].current.effects = EF_SELECTABLE;
  f = CL_TraceForCursor(start, far, impact, normal, &hit, nullptr);
  EXPECT_EQ(hit, 5);
  EXPECT_NEAR(impact[0], 92, 0.1);
  EXPECT_NEAR(normal[0], -1, 1e-4);
  // The ignored render entity is passed over.
  f = CL_TraceForCursor(start, far, impact, normal, &hit, &cl.entities[5].render);
  EXPECT_EQ(hit, 0);
}

}  // namespace
