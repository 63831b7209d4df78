// Push movers: carrying riders, shoving and squeezing, undoing a blocked
// push, the mover's own clock and bad movers.
#include "server/phys_fixture.h"

#include <cmath>
#include <cstdio>

namespace {

// Pushes platforms and doors through a small physics world and checks what becomes of the entities
// that ride them or stand in their way. The helpers start a mover's own clock at the server time
// and put its next think far off, so a push runs for the whole time asked unless a test sets the
// clock itself. Every test calls SV_PushMove with a chosen time, and two also run a server frame.
// Results are read back from entity fields, from globals filled in by the door's blocked function
// and from the captured console text.
class PhysPushTest : public PhysTest {
 protected:
  // A 64 x 64 x 8 platform centred at (0, 0, 100): its top is at 104.
  VmEdict* Platform(float vz) {
    const float at[3] = {0, 0, 100};
    VmEdict* p = SpawnBrush(MOVETYPE_PUSH, PHYS_MODEL_PLATFORM, at);
    SV_EV(p, EF_velocity)[2] = vz;
    SV_EF(p, EF_localtime) = static_cast<float>(sv.time);
    // A push is cut short at the mover's next think, so this lies far beyond the times used here;
    // the clock test overrides it.
    SV_EF(p, EF_nextthink) = 1000;
    return p;
  }
  VmEdict* Rider(VmEdict* platform, float x = 0) {
    // The player box reaches 24 below its origin, so the feet are at 104.03125, 1/32 above the
    // platform's top. That gap keeps the rider from starting in solid, and the ground flag and
    // ground entity set below make it a rider.
    const float origin[3] = {x, 0, 128.03125f};
    VmEdict* r = SpawnPlayerBox(MOVETYPE_WALK, origin);
    SV_SetFlags(r, FL_ONGROUND);
    SV_EI(r, EF_groundentity) = SV_NumForEdict(platform);
    return r;
  }
  // A door (16 x 128 x 128) at x, sliding +x at speed.
  VmEdict* Door(float x, float speed) {
    const float at[3] = {x, 0, 64};
    VmEdict* d = SpawnBrush(MOVETYPE_PUSH, PHYS_MODEL_DOOR, at);
    SV_EV(d, EF_velocity)[0] = speed;
    SV_EF(d, EF_localtime) = static_cast<float>(sv.time);
    SV_EF(d, EF_nextthink) = 1000;
    SV_EI(d, EF_blocked) = Function("blocked_record");
    return d;
  }
};

TEST_F(PhysPushTest, RisingPlatformLiftsItsRiderTenUnits) {
  VmEdict* platform = Platform(100);
  VmEdict* rider = Rider(platform);
  SV_SanitizeVelocity(rider);
  SV_PushMove(platform, 0.1f);
  EXPECT_FLOAT_EQ(SV_EV(platform, EF_origin)[2], 110);
  EXPECT_NEAR(SV_EV(rider, EF_origin)[2], 138.03125, 0.001);
  EXPECT_TRUE(SV_Flags(rider) & FL_ONGROUND);
  // The clock advances by the time pushed, not by the distance or by a server frame: sv.time
  // itself has not moved yet.
  EXPECT_FLOAT_EQ(SV_EF(platform, EF_localtime), static_cast<float>(sv.time + 0.1));

  // Through the frame: the rider's own walk keeps it on the platform.
  RunFrames(1);
  EXPECT_NEAR(SV_EV(rider, EF_origin)[2], 148.03125, 0.05);
  EXPECT_TRUE(SV_Flags(rider) & FL_ONGROUND);
}

TEST_F(PhysPushTest, BlockedDoorPutsEverythingBackAndCallsBlocked) {
  // A box shoved ahead of the door into a player pinned against the wall.
  VmEdict* door = Door(PHYS_WALL_X - 80, 100);
  const float bmins[3] = {-8, -8, -8}, bmaxs[3] = {8, 8, 8}, boxat[3] = {PHYS_WALL_X - 63.9f, 40, 60};
  VmEdict* box = Spawn(MOVETYPE_TOSS, SOLID_BBOX, bmins, bmaxs, boxat);
  const float pinned[3] = {PHYS_WALL_X - 16.03125f, 0, 24.03125f};
  VmEdict* player = SpawnPlayerBox(MOVETYPE_WALK, pinned);
  // The door's face is at wall - 72; move both into its path.
  PhysSet(SV_EV(box, EF_origin), PHYS_WALL_X - 72 + 8.5f, 40, 60);
  // Player and box stand at different y, spanning -36 to -4 and 32 to 48. Both are within the
  // door's -64 to 64, and neither can block the other.
  PhysSet(SV_EV(player, EF_origin), PHYS_WALL_X - 16.03125f, -20, 24.03125f);
  // The origins were written straight into the fields, so both must be linked again before the
  // push can find them at their new places.
  SV_PlaceEdictInWorld(box);
  SV_PlaceEdictInWorld(player);
  float doorbefore = SV_EV(door, EF_origin)[0];
  float boxbefore = SV_EV(box, EF_origin)[0];
  float playerbefore = SV_EV(player, EF_origin)[0];
  float localtime = SV_EF(door, EF_localtime);
  // 56 units in one go: the box can be shoved, the player cannot.
  SV_PushMove(door, 0.56f);
  // The push takes the door's face from wall - 72 to wall - 16, while the player's near side is at
  // wall - 32 with only 1/32 of room behind it. The call names the player as the blocker, not the
  // box that could give way.
  EXPECT_EQ(GlobalFloat("blockedcount"), 1);
  EXPECT_EQ(GlobalInt("blocked_self"), SV_NumForEdict(door));
  EXPECT_EQ(GlobalInt("blocked_other"), SV_NumForEdict(player));
  EXPECT_EQ(SV_EV(door, EF_origin)[0], doorbefore);
  EXPECT_EQ(SV_EF(door, EF_localtime), localtime) << "retries next frame";
  EXPECT_EQ(SV_EV(box, EF_origin)[0], boxbefore) << "the shoved box is put back too";
  EXPECT_EQ(SV_EV(player, EF_origin)[0], playerbefore);
  // The door is 8 deep on each side of its origin and a linked box is one unit larger, which gives
  // the 8 and the 1. A door restored only in its origin field would still be linked at the pushed
  // place.
  EXPECT_EQ(SV_EV(door, EF_linked_mins)[0], doorbefore - 8 - 1) << "relinked where it was";
}

TEST_F(PhysPushTest, DoorShovesWhatCanMove) {
  VmEdict* door = Door(0, 100);
  const float bmins[3] = {-8, -8, -8}, bmaxs[3] = {8, 8, 8}, boxat[3] = {16.5f, 0, 60};
  VmEdict* box = Spawn(MOVETYPE_TOSS, SOLID_BBOX, bmins, bmaxs, boxat);
  SV_PushMove(door, 0.1f);
  EXPECT_FLOAT_EQ(SV_EV(door, EF_origin)[0], 10);
  // The box starts half a unit clear of the door's face at 8. It is shifted by the door's full 10
  // units, not just the 9.5 needed to clear the face at 18.
  EXPECT_NEAR(SV_EV(box, EF_origin)[0], 26.5, 0.01);
  EXPECT_EQ(GlobalFloat("blockedcount"), 0);
}

TEST_F(PhysPushTest, SqueezedTriggerBecomesAPoint) {
  const float pinned[3] = {PHYS_WALL_X - 8.5f, 0, 64};
  const float tmins[3] = {-8, -8, -8}, tmaxs[3] = {8, 8, 8};
  VmEdict* trigger = Spawn(MOVETYPE_TOSS, SOLID_TRIGGER, tmins, tmaxs, pinned);
  VmEdict* door = Door(PHYS_WALL_X - 30, 100);
  // The door's face goes from wall - 22 to wall - 12, but the trigger's near side is at wall -
  // 16.5 and it has only half a unit of room. A player in this spot would block the door; the
  // trigger collapses and the door completes its move.
  SV_PushMove(door, 0.1f);
  EXPECT_EQ(GlobalFloat("blockedcount"), 0);
  EXPECT_FLOAT_EQ(SV_EV(door, EF_origin)[0], PHYS_WALL_X - 20);
  for (int c = 0; c < 3; c++) EXPECT_EQ(SV_EV(trigger, EF_maxs)[c], SV_EV(trigger, EF_mins)[c]);
  EXPECT_EQ(SV_EV(trigger, EF_mins)[0], 0);
}

TEST_F(PhysPushTest, MoverRunsOnItsOwnClockAndThinksWhenItIsDue) {
  VmEdict* platform = Platform(100);
  SV_EF(platform, EF_localtime) = 5;
  SV_EF(platform, EF_nextthink) = 5.05f;
  SV_EI(platform, EF_think) = Function("think_count");
  RunFrames(1);
  EXPECT_NEAR(SV_EV(platform, EF_origin)[2], 105, 0.01) << "moved only 0.05 s";
  EXPECT_NEAR(SV_EF(platform, EF_localtime), 5.05, 1e-5);
  EXPECT_EQ(Field(platform, "thinks"), 1);
  // The think time is cleared when the think runs, so a mover has to set a new one to think again.
  EXPECT_EQ(SV_EF(platform, EF_nextthink), 0);
  // A still mover only advances its clock.
  SV_EV(platform, EF_velocity)[2] = 0;
  SV_PushMove(platform, 0.25f);
  EXPECT_NEAR(SV_EF(platform, EF_localtime), 5.3, 1e-5);
}

TEST_F(PhysPushTest, TurningMoverTurnsItsRider) {
  VmEdict* platform = Platform(0);
  PhysSet(SV_EV(platform, EF_avelocity), 0, 90, 0);
  VmEdict* rider = Rider(platform, 20);
  SV_PushMove(platform, 0.1f);
  EXPECT_FLOAT_EQ(SV_EV(platform, EF_angles)[1], 9);
  EXPECT_NEAR(SV_EV(rider, EF_angles)[1], 9, 1e-4);
  // Carried round the axis: from (20, 0) by 9 degrees.
  EXPECT_NEAR(SV_EV(rider, EF_origin)[0], 20 * std::cos(9 * M_PI / 180), 0.01);
  EXPECT_NEAR(SV_EV(rider, EF_origin)[1], 20 * std::sin(9 * M_PI / 180), 0.01);
  // Angles stay within [0, 360).
  PhysSet(SV_EV(platform, EF_avelocity), 0, -200, 0);
  SV_PushMove(platform, 0.1f);
  // The yaw is 9 from the first push; 200 degrees a second backwards for 0.1 s takes off 20, and
  // -11 wraps to 349.
  EXPECT_FLOAT_EQ(SV_EV(platform, EF_angles)[1], 349);
}

TEST_F(PhysPushTest, BadSolidTypesAndModelsMoveNothing) {
  VmEdict* platform = Platform(100);
  struct Case {
    float solid, modelindex;
    const char* format;
  } cases[] = {
      {7, PHYS_MODEL_PLATFORM, "SV_PushMove: entity #%i, unrecognized solid type 7.000000\n"},
      {SOLID_BSP, 0, "SV_PushMove: entity #%i has an invalid modelindex 0.000000\n"},
      {SOLID_BSP, 9000, "SV_PushMove: entity #%i has an invalid modelindex 9000.000000\n"},
  };
  // Each case breaks one thing: the first keeps a valid model and has an unknown solid type, the
  // others keep SOLID_BSP and have an index that names no model.
  for (const Case& c : cases) {
    console->Clear();
    SV_EF(platform, EF_solid) = c.solid;
    SV_EF(platform, EF_modelindex) = c.modelindex;
    float localtime = SV_EF(platform, EF_localtime);
    SV_PushMove(platform, 0.1f);
    char expected[128];
    snprintf(expected, sizeof(expected), c.format, SV_NumForEdict(platform));
    EXPECT_NE(console->Text().find(expected), std::string::npos) << console->Text();
    EXPECT_EQ(SV_EV(platform, EF_origin)[2], 100);
    // A refused push leaves the clock alone as well as the position.
    EXPECT_EQ(SV_EF(platform, EF_localtime), localtime);
  }
  // A non-solid mover just moves and relinks.
  SV_EF(platform, EF_solid) = SOLID_NOT;
  // The model index is still 9000 from the last case, so this also shows that a non-solid mover
  // needs no valid model.
  SV_PushMove(platform, 0.1f);
  EXPECT_FLOAT_EQ(SV_EV(platform, EF_origin)[2], 110);
}

}  // namespace
