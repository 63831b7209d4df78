// The physics frame: thinks as they fall due, the first-move delay, frozen
// non-clients, forced retouching, client slots and bad movetypes.
#include "server/phys_fixture.h"

namespace {

const float kZero[3] = {0, 0, 0};
// An 8-unit cube; the tests mostly put it at z 100, clear of the floor and the steps.
const float kSmall[3] = {-4, -4, -4}, kSmallMax[3] = {4, 4, 4};

// Adds makers for the two kinds of entity these tests need: one that only thinks, and the client's
// own.
class PhysFrameTest : public PhysTest {
 protected:
  // Neither moves nor is solid, so a frame does nothing to it but run its think. nextthink is
  // absolute server time, not a delay.
  VmEdict* Thinker(const char* function, float nextthink) {
    const float origin[3] = {0, 0, 100};
    VmEdict* e = Spawn(MOVETYPE_NONE, SOLID_NOT, kSmall, kSmallMax, origin);
    SV_EI(e, EF_think) = Function(function);
    SV_EF(e, EF_nextthink) = nextthink;
    return e;
  }
  // Takes entity 1, which belongs to slot 0, instead of allocating one. Blanking it drops what an
  // earlier use left, and leaves it without box, model or movetype until the test sets them.
  VmEdict* Client() {
    VmEdict* e = prvm_current->edicts + 1;
    PRVM_ED_Blank(e);
    slots[0].active = true;
    slots[0].spawned = true;
    slots[0].edict = e;
    return e;
  }
};

TEST_F(PhysFrameTest, ThinksRunWhenDueWithinTheFrame) {
  // sv.time 1, frame 0.125 (both exact in a float): due is 0 < nextthink <= 1.125.
  struct Case {
    float nextthink;
    float thinks;
  } cases[] = {{0, 0}, {1.125f, 1}, {0.5f, 1}, {1.126f, 0}, {-1, 0}};
  for (const Case& c : cases) {
    // The frame moved the clock to 1.125, so it is put back for each case. A time of 1.125 lies
    // right on the frame's end and runs, 1.126 is past it and waits, and 0.5 is overdue but runs
    // just once.
    sv.time = 1;
    VmEdict* e = Thinker("think_count", c.nextthink);
    RunFrames(1, 0.125);
    EXPECT_EQ(Field(e, "thinks"), c.thinks) << "nextthink " << c.nextthink;
  }
}

// A frame of 0.2 has room for about 200 thinks a millisecond apart, so the count of 128 is the cap
// at work. The entity that asks for the instant it is already running at gets no second turn.
TEST_F(PhysFrameTest, RepeatedThinksInOneFrameAreCapped) {
  VmEdict* again = Thinker("think_again", 1);
  VmEdict* same = Thinker("think_same", 1);
  RunFrames(1, 0.2);
  EXPECT_EQ(Field(again, "thinks"), 128);
  EXPECT_EQ(Field(same, "thinks"), 1);
  // Each run saw its own instant, not the frame start.
  EXPECT_GT(SV_EF(again, EF_nextthink), 1.1f);

  // With the setting off, the same function gets one run per frame, although its next time falls
  // within the frame.
  Cvar_SetQuick(&sv_gameplayfix_multiplethinksperframe, "0");
  VmEdict* once = Thinker("think_again", static_cast<float>(sv.time));
  RunFrames(1, 0.2);
  EXPECT_EQ(Field(once, "thinks"), 1);
  Cvar_SetQuick(&sv_gameplayfix_multiplethinksperframe, "1");
}

// The think falls due in the same frame as a toss move, and it removes its own entity. Origin z
// began at 100, so reading 0 shows that the fields were blanked and that no move wrote to them
// afterwards.
TEST_F(PhysFrameTest, ThinkThatFreesTheEntityStopsItsMove) {
  const float origin[3] = {0, 0, 100};
  VmEdict* e = Spawn(MOVETYPE_TOSS, SOLID_NOT, kSmall, kSmallMax, origin);
  SV_EI(e, EF_think) = Function("think_remove");
  SV_EF(e, EF_nextthink) = 1;
  RunFrames(1);
  EXPECT_TRUE(SV_IsFree(e));
  EXPECT_EQ(SV_EV(e, EF_origin)[2], 0) << "a freed entity is blank and was not moved";
}

TEST_F(PhysFrameTest, NewEntitiesWaitAFrameOnlyWhenProjectilesAreDelayed) {
  struct Case {
    const char* delay;
    bool movesinfirstframe;
  } cases[] = {{"1", false}, {"0", true}, {"-1", true}};
  for (const Case& c : cases) {
    Cvar_SetQuick(&sv_gameplayfix_delayprojectiles, c.delay);
    const float origin[3] = {0, 0, 100};
    VmEdict* e = Spawn(MOVETYPE_NOCLIP, SOLID_NOT, kSmall, kSmallMax, origin);
    // Spawn marks the first move as done; clearing the mark makes the entity look newly spawned.
    // At speed 100 a frame of 0.1 is worth 10 units, so a delayed entity stays 10 behind.
    SV_EdictPrivate(e)->firstmove_done = 0;
    SV_EV(e, EF_velocity)[0] = 100;
    RunFrames(1);
    EXPECT_FLOAT_EQ(SV_EV(e, EF_origin)[0], c.movesinfirstframe ? 10 : 0) << "delay " << c.delay;
    RunFrames(1);
    EXPECT_FLOAT_EQ(SV_EV(e, EF_origin)[0], c.movesinfirstframe ? 20 : 10) << "delay " << c.delay;
  }
  Cvar_SetQuick(&sv_gameplayfix_delayprojectiles, "1");
}

// The hole is made before the spawner and then freed, so the missile takes a number that the frame
// has already gone past when the think runs. With -1 it still moves in that frame, 100 x 0.1 = 10
// units; with 1 it stays put.
TEST_F(PhysFrameTest, ProjectilesSpawnedBelowTheirSpawnerMoveInTheSecondPass) {
  struct Case {
    const char* delay;
    float moved;
  } cases[] = {{"-1", 10}, {"1", 0}};
  for (const Case& c : cases) {
    Cvar_SetQuick(&sv_gameplayfix_delayprojectiles, c.delay);
    const float origin[3] = {0, 0, 100};
    VmEdict* hole = Spawn(MOVETYPE_NONE, SOLID_NOT, kSmall, kSmallMax, origin);
    VmEdict* spawner = Thinker("think_spawn", static_cast<float>(sv.time));
    // The number is noted before the release, to find the missile by it later.
    int freenumber = SV_NumForEdict(hole);
    PRVM_ED_Release(hole);
    RunFrames(1);
    ASSERT_EQ(Field(spawner, "thinks"), 1);
    VmEdict* missile = prvm_current->edicts + freenumber;
    ASSERT_FALSE(SV_IsFree(missile)) << "the spawn took the free number below its spawner";
    EXPECT_FLOAT_EQ(SV_EV(missile, EF_origin)[0], c.moved) << "delay " << c.delay;
    PRVM_ED_Release(missile);
    PRVM_ED_Release(spawner);
  }
}

TEST_F(PhysFrameTest, FrameHooksRunAndTheClockAdvances) {
  prvm_current->funcoffsets.EndFrame = Function("t_endframe");
  RunFrames(3);
  EXPECT_EQ(GlobalFloat("frames"), 3);
  EXPECT_EQ(GlobalFloat("endframes"), 3);
  // Compared with a tolerance, as 0.1 has no exact binary form and the sum drifts a little.
  EXPECT_NEAR(sv.time, 1.3, 1e-9);
  EXPECT_FLOAT_EQ(SV_GF(GW_frametime), 0.1f);
}

// The clock stands still at 1 as well, so the thinker, due at 1, would have run in a normal frame.
// The two frames still call both player hooks.
TEST_F(PhysFrameTest, FrozenNonClientsStandStillWhilePlayersThink) {
  VmEdict* player = Client();
  (void)player;
  const float origin[3] = {0, 0, 100};
  VmEdict* e = Spawn(MOVETYPE_NOCLIP, SOLID_NOT, kSmall, kSmallMax, origin);
  SV_EV(e, EF_velocity)[0] = 100;
  VmEdict* thinker = Thinker("think_count", 1);
  Cvar_SetQuick(&sv_freezenonclients, "1");
  RunFrames(2);
  Cvar_SetQuick(&sv_freezenonclients, "0");
  EXPECT_EQ(SV_EV(e, EF_origin)[0], 0);
  EXPECT_EQ(Field(thinker, "thinks"), 0);
  EXPECT_EQ(sv.time, 1);
  EXPECT_EQ(GlobalFloat("prethinks"), 2);
  EXPECT_EQ(GlobalFloat("postthinks"), 2);
}

// The two boxes overlap but neither entity moves, so touches come only from the forced retouch.
// The global drops by one per frame: set to 2, it gives two touches in three frames and ends at 0.
TEST_F(PhysFrameTest, ForcedRetouchRunsTriggerTouchesForItsFrames) {
  const float origin[3] = {0, 0, 100};
  const float tmins[3] = {-32, -32, -32}, tmaxs[3] = {32, 32, 32};
  VmEdict* trigger = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, tmins, tmaxs, origin);
  SV_EI(trigger, EF_touch) = Function("touch_record");
  VmEdict* resting = Spawn(MOVETYPE_NONE, SOLID_BBOX, kSmall, kSmallMax, origin);
  SV_GF(GW_forceretouch) = 2;
  RunFrames(3);
  EXPECT_EQ(GlobalFloat("touchcount"), 2);
  EXPECT_EQ(GlobalInt("touch_self"), SV_NumForEdict(trigger));
  EXPECT_EQ(GlobalInt("touch_other"), SV_NumForEdict(resting));
  EXPECT_EQ(SV_GF(GW_forceretouch), 0);
}

TEST_F(PhysFrameTest, SlotsThatAreNotSpawnedHaveTheirMovementCleared) {
  VmEdict* player = Client();
  slots[0].spawned = false;
  slots[0].cmd.forwardmove = 320;
  slots[0].cmd.buttons = 1;
  RunFrames(1);
  EXPECT_EQ(slots[0].cmd.forwardmove, 0);
  EXPECT_EQ(slots[0].cmd.buttons, 0);
  EXPECT_EQ(GlobalFloat("prethinks"), 0);

  // Once the slot is spawned, the view angle request moves from the entity to the slot, with the
  // entity's angles, and the field is cleared so that it is sent once.
  slots[0].spawned = true;
  SV_EF(player, EF_force_view_angles) = 1;
  PhysSet(SV_EV(player, EF_angles), 10, 20, 0);
  slots[0].clmovement_inputtimeout = 0.15f;
  RunFrames(1);
  EXPECT_EQ(GlobalFloat("prethinks"), 1);
  EXPECT_EQ(GlobalFloat("postthinks"), 1);
  EXPECT_EQ(slots[0].force_view_angles, 1);
  EXPECT_EQ(slots[0].fixangle_angles[1], 20);
  EXPECT_EQ(SV_EF(player, EF_force_view_angles), 0);
  // The timeout loses the frame's length, 0.15 - 0.1 = 0.05, and the next frame stops it at 0
  // instead of going to -0.05.
  EXPECT_NEAR(slots[0].clmovement_inputtimeout, 0.05f, 1e-6);
  RunFrames(1);
  EXPECT_EQ(slots[0].clmovement_inputtimeout, 0);
}

// The other order of the player phases must not change the count: each hook runs once per frame.
TEST_F(PhysFrameTest, ConsistentPreThinkRunsEveryPhaseForEverySlot) {
  Client();
  Cvar_SetQuick(&sv_gameplayfix_consistentplayerprethink, "1");
  RunFrames(2);
  Cvar_SetQuick(&sv_gameplayfix_consistentplayerprethink, "0");
  EXPECT_EQ(GlobalFloat("prethinks"), 2);
  EXPECT_EQ(GlobalFloat("postthinks"), 2);
}

// The field is a float and the message shows it cut towards zero, so 14.9 reads 14. The velocity
// would carry the entity 10 units if it were moved in spite of the report.
TEST_F(PhysFrameTest, BadMovetypesAreReportedTruncated) {
  struct Case {
    float movetype;
    bool client;
    const char* message;
  } cases[] = {
      {14.9f, false, "SV_Physics: bad movetype 14\n"},
      {-1, false, "SV_Physics: bad movetype -1\n"},
      {1, false, "SV_Physics: bad movetype 1\n"},
      {14.9f, true, "SV_Physics_ClientEntity: bad movetype 14\n"},
  };
  for (const Case& c : cases) {
    console->Clear();
    VmEdict* e;
    if (c.client) {
      e = Client();
    } else {
      const float origin[3] = {0, 0, 100};
      e = Spawn(MOVETYPE_NONE, SOLID_NOT, kSmall, kSmallMax, origin);
    }
    SV_EF(e, EF_movetype) = c.movetype;
    SV_EV(e, EF_velocity)[0] = 100;
    RunFrames(1);
    EXPECT_NE(console->Text().find(c.message), std::string::npos) << console->Text();
    EXPECT_EQ(SV_EV(e, EF_origin)[0], 0) << "unmoved";
    // The blank client has an empty box at origin 0, and linking widens the absolute box by one
    // unit on each side, hence -1. Without the link the field would still be 0.
    if (c.client) {
      // Still linked: its absolute box is current.
      EXPECT_EQ(SV_EV(e, EF_linked_mins)[0], -1);
    }
    PRVM_ED_Release(e);
  }
}

// Calls the move directly and not through a frame, so the test itself must set the current slot
// and the frame time. It covers 100 x 0.05 = 5 units.
TEST_F(PhysFrameTest, ClientMoveFrameWalksWhateverTheMovetype) {
  VmEdict* player = Client();
  static const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 32};
  for (int c = 0; c < 3; c++) SV_EV(player, EF_mins)[c] = mins[c], SV_EV(player, EF_maxs)[c] = maxs[c];
  SV_EF(player, EF_solid) = SOLID_SLIDEBOX;
  SV_EF(player, EF_movetype) = MOVETYPE_NONE;
  PhysSet(SV_EV(player, EF_origin), 0, 0, 100);
  PhysSet(SV_EV(player, EF_velocity), 100, 0, 0);
  SV_EF(player, EF_force_view_angles) = 1;
  host_client_slot = &slots[0];
  sv.frametime = 0.05;
  SV_RunClientMoveFrame();
  EXPECT_FLOAT_EQ(SV_EV(player, EF_origin)[0], 5);
  EXPECT_EQ(SV_EV(player, EF_velocity)[2], 0) << "only MOVETYPE_WALK gets gravity";
  EXPECT_EQ(GlobalFloat("prethinks"), 1);
  EXPECT_EQ(GlobalFloat("postthinks"), 1);
  EXPECT_FLOAT_EQ(SV_GF(GW_frametime), 0.05f);
  EXPECT_EQ(slots[0].force_view_angles, 1);
  EXPECT_EQ(sv.time, 1) << "the caller keeps the clock";
}

// The box starts at x 504 and covers 20 units to 524, which is inside the wall. The turn is 90 x
// 0.1 = 9 degrees.
TEST_F(PhysFrameTest, NoclipMovesThroughWallsAndTurns) {
  const float origin[3] = {PHYS_WALL_X - 8, 0, 100};
  VmEdict* e = Spawn(MOVETYPE_NOCLIP, SOLID_NOT, kSmall, kSmallMax, origin);
  PhysSet(SV_EV(e, EF_velocity), 200, 0, 0);
  PhysSet(SV_EV(e, EF_avelocity), 0, 90, 0);
  RunFrames(1);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_origin)[0], PHYS_WALL_X + 12);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_angles)[1], 9);
  // 524 plus the half size 4 plus the one-unit margin gives 529, so the entity was linked again
  // after the move.
  EXPECT_FLOAT_EQ(SV_EV(e, EF_linked_maxs)[0], PHYS_WALL_X + 17);
}

}  // namespace
