// Server traces, hit masks, point contents, linking boxes, trigger and
// impact touches, moving an entity and the stuck test.
#include "server/phys_fixture.h"

#include <cmath>
#include <cstdio>
#include "model/collision.h"

namespace {

// Checks the server's collision queries and the steps built on them, from a single trace up to
// moving an entity and running the touch functions. Most tests place boxes 16 units wide on the x
// axis at height 100, clear of the floor, and sweep a box of the same size along it, so contact
// comes 16 units before the centre of whatever is hit. Touches are observed through program
// functions that count calls and record the globals they saw. Entities are found through their
// linked boxes, so a test that changes angles, flags or a model by hand links the entity again.
const float kBoxMins[3] = {-8, -8, -8}, kBoxMaxs[3] = {8, 8, 8};

class PhysTraceTest : public PhysTest {
 protected:
  VmEdict* Blocker(int solid, float x) {
    const float origin[3] = {x, 0, 100};
    return Spawn(MOVETYPE_NONE, solid, kBoxMins, kBoxMaxs, origin);
  }
  // A box trace along +x at height 100 through x 0..200.
  TraceResult Sweep(int type, VmEdict* pass, int mask) {
    // With a blocker at x 100 the swept box stops at 84, a fraction of 0.42.
    const float start[3] = {0, 0, 100}, end[3] = {200, 0, 100};
    return SV_TraceHull(start, kBoxMins, kBoxMaxs, end, type, pass, mask);
  }
};

TEST_F(PhysTraceTest, ZeroSizeBoxIsAShiftedLineAndASameSpotTraceIsAPointTest) {
  const float point[3] = {-8, -8, -8};
  const float start[3] = {0, 0, 100}, end[3] = {0, 0, -100};
  // Mins and maxs are both -8, so the box has no size but lies 8 below and beside the start. The
  // matching line runs from 92 to -108 and meets the floor at 0, while the box trace reports its
  // own origin, 8 higher. Both give a fraction near 92 / 200 = 0.46.
  TraceResult box = SV_TraceHull(start, point, point, end, MOVE_NORMAL, nullptr, 0x61);
  const float lstart[3] = {-8, -8, 92}, lend[3] = {-8, -8, -108};
  TraceResult line = SV_TraceSegment(lstart, lend, MOVE_NORMAL, nullptr, 0x61);
  EXPECT_LT(box.fraction, 1);
  EXPECT_EQ(box.fraction, line.fraction);
  EXPECT_DOUBLE_EQ(box.endpos[2], line.endpos[2] + 8);
  EXPECT_NEAR(box.endpos[2], 8, 0.1);
  EXPECT_EQ(box.ent, prvm_current->edicts) << "the world was hit";

  const float inside[3] = {0, 0, -10}, above[3] = {0, 0, 10};
  // With start and end equal there is no path to measure, so startsolid carries the answer, and a
  // free point gives a fraction of 1.
  EXPECT_TRUE(SV_TraceSegment(inside, inside, MOVE_NORMAL, nullptr, 0x61).startsolid);
  TraceResult free = SV_TraceSegment(above, above, MOVE_NORMAL, nullptr, 0x61);
  EXPECT_FALSE(free.startsolid);
  EXPECT_EQ(free.fraction, 1);
}

TEST_F(PhysTraceTest, TraceKindsChooseWhatBlocks) {
  VmEdict* monster = Blocker(SOLID_SLIDEBOX, 100);
  SV_SetFlags(monster, FL_MONSTER);
  const float dstart[3] = {150, 0, 100};
  // The door stands behind the monster, so a trace that ignores monsters goes on to hit the door,
  // and one that sees only the world reaches the end at 200.
  VmEdict* door = SpawnBrush(MOVETYPE_PUSH, PHYS_MODEL_DOOR, dstart);
  struct Case {
    int type;
    VmEdict* hit;
  } cases[] = {
      {MOVE_NORMAL, monster},
      {MOVE_HITMODEL, monster},
      {MOVE_MISSILE, monster},
      {MOVE_NOMONSTERS, door},
      {MOVE_WORLDONLY, nullptr},
  };
  for (const Case& c : cases) {
    TraceResult t = Sweep(c.type, nullptr, 0x61);
    EXPECT_EQ(t.ent, c.hit) << "kind " << c.type;
    EXPECT_EQ(t.fraction < 1, c.hit != nullptr) << "kind " << c.type;
  }
}

TEST_F(PhysTraceTest, MissilesUseAnEnlargedBoxAgainstMonsters) {
  VmEdict* monster = Blocker(SOLID_SLIDEBOX, 100);
  SV_SetFlags(monster, FL_MONSTER);
  const float start[3] = {0, 20, 100}, end[3] = {200, 20, 100};
  // The line passes at y 20 and the monster ends at y 8, so a plain trace misses by 12 units.
  EXPECT_EQ(SV_TraceSegment(start, end, MOVE_NORMAL, nullptr, 0x61).fraction, 1);
  TraceResult missile = SV_TraceSegment(start, end, MOVE_MISSILE, nullptr, 0x61);
  EXPECT_EQ(missile.ent, monster);
  // The hit comes before x 100, the monster's centre: the added size counts along the path as well
  // as beside it.
  EXPECT_LT(missile.fraction, 0.5);
}

TEST_F(PhysTraceTest, MoverItsOwnerAndWhatItOwnsNeverBlockIt) {
  VmEdict* shooter = Blocker(SOLID_BBOX, 0);
  VmEdict* rocket = Blocker(SOLID_BBOX, 100);
  // Ownership is tested from both ends: the shooter passes through what it owns, and the rocket
  // through its owner. The sweep starts at x 0 inside the shooter, so any failure to skip it shows
  // up at once.
  SV_EI(rocket, EF_owner) = SV_NumForEdict(shooter);
  EXPECT_EQ(Sweep(MOVE_NORMAL, shooter, 0x61).fraction, 1) << "its projectile and itself";
  EXPECT_EQ(Sweep(MOVE_NORMAL, rocket, 0x61).fraction, 1) << "its owner and itself";
  EXPECT_TRUE(Sweep(MOVE_NORMAL, nullptr, 0x61).startsolid) << "starts inside the shooter";
  // Entity 0 is the world, and an owner field left at 0 names it too. Without an exception,
  // passing the world would make every unowned entity count as its property and be skipped.
  EXPECT_TRUE(Sweep(MOVE_NORMAL, prvm_current->edicts, 0x61).startsolid) << "the world passes nothing";
}

TEST_F(PhysTraceTest, CorpsesStopOnlyMasksWithTheCorpseBit) {
  VmEdict* corpse = Blocker(SOLID_CORPSE, 100);
  // Of the bits in 0x61, only 0x40 is absent from 0x121, so that is the one a corpse answers to.
  EXPECT_EQ(Sweep(MOVE_NORMAL, nullptr, 0x121).fraction, 1);
  EXPECT_EQ(Sweep(MOVE_NORMAL, nullptr, 0x61).ent, corpse);
  VmEdict* trigger = Blocker(SOLID_TRIGGER, 50);
  (void)trigger;
  // The trigger at 50 lies nearer than the corpse at 100, so it would be reported first if it
  // blocked at all.
  EXPECT_EQ(Sweep(MOVE_NORMAL, nullptr, 0x61).ent, corpse) << "triggers never block";
}

TEST_F(PhysTraceTest, HitMasksFollowSolidTypeAndFlags) {
  struct Case {
    int solid;
    int flags;
    float overridemask;
    int mask;
  } cases[] = {
      {SOLID_SLIDEBOX, 0, 0, 0x121}, {SOLID_SLIDEBOX, FL_MONSTER, 0, 0x221}, {SOLID_CORPSE, 0, 0, 0x21},
      {SOLID_TRIGGER, 0, 0, 0x21},   {SOLID_BBOX, 0, 0, 0x61},               {SOLID_NOT, 0, 0, 0x61},
      {SOLID_BBOX, 0, 3.7f, 3},
  };
  // A trace made for no entity uses the same mask as a plain SOLID_BBOX.
  EXPECT_EQ(SV_EdictHitContentsMask(nullptr), 0x61);
  for (const Case& c : cases) {
    VmEdict* e = Blocker(c.solid, 0);
    SV_SetFlags(e, c.flags);
    Field(e, "nfhitcontentsmask") = c.overridemask;
    EXPECT_EQ(SV_EdictHitContentsMask(e), c.mask) << "solid " << c.solid << " flags " << c.flags;
  }
}

// Stands in for a water brush: the whole box of the model, faces included, is water. It compares
// with the unturned bounds, so the caller has to bring the point into the model's own space first.
int DoorWater(Model* m, int, const float p[3]) {
  for (int c = 0; c < 3; c++)
    if (p[c] < m->box_mins[c] || p[c] > m->box_maxs[c]) return 0;
  return SUPERCONTENTS_WATER;
}

TEST_F(PhysTraceTest, PointContentsIncludeWaterBrushesOnlyWhenAsked) {
  const float pool[3] = {-300, -300, 10}, air[3] = {0, 0, 10}, ground[3] = {0, 0, -10};
  EXPECT_EQ(SV_ContentsAtPoint(pool), SUPERCONTENTS_WATER);
  EXPECT_EQ(SV_ContentsAtPoint(air), 0);
  EXPECT_EQ(SV_ContentsAtPoint(ground), SUPERCONTENTS_SOLID);

  // The model has this callback for this test alone; it is taken off again at the end.
  sv.models[PHYS_MODEL_DOOR]->ContentsAtPoint = DoorWater;
  const float at[3] = {300, 0, 100};
  VmEdict* water = SpawnBrush(MOVETYPE_NONE, PHYS_MODEL_DOOR, at);
  PhysSet(SV_EV(water, EF_angles), 0, 90, 0);
  // The angles were changed after the spawn. Without this the linked box would still be the narrow
  // unturned one, x 292 to 308, and the point at 350 would not find the entity.
  SV_PlaceEdictInWorld(water);
  // Turned by 90 degrees the 16 x 128 door spans x 236..364.
  const float inside[3] = {350, 0, 100};
  EXPECT_EQ(SV_ContentsAtPoint(inside), SUPERCONTENTS_WATER);
  Cvar_SetQuick(&sv_gameplayfix_swiminbmodels, "0");
  // The same point turns to empty with the setting off, so the water came from the brush entity
  // and not from the world.
  EXPECT_EQ(SV_ContentsAtPoint(inside), 0);
  Cvar_SetQuick(&sv_gameplayfix_swiminbmodels, "1");
  sv.models[PHYS_MODEL_DOOR]->ContentsAtPoint = nullptr;
}

TEST_F(PhysTraceTest, PitchSignFollowsModelKindFlagsAndProtocol) {
  VmEdict* e = Blocker(SOLID_BBOX, 0);
  EXPECT_EQ(SV_PitchSign(e), 1);
  Field(e, "pflags") = 0x80;
  EXPECT_EQ(SV_PitchSign(e), -1);
  Field(e, "pflags") = 0;
  // Effect bit 0x20 does nothing under the first protocol and turns the sign only after the switch
  // below.
  SV_EF(e, EF_effects) = 0x20;
  EXPECT_EQ(SV_PitchSign(e), 1);
  sv.protocol = PROTOCOL_ULVENNAALT;
  EXPECT_EQ(SV_PitchSign(e), -1);
  Model alias{};
  alias.type = MODEL_ALIAS;
  sv.models[9] = &alias;
  SV_EF(e, EF_modelindex) = 9;
  // The effect bit is cleared so that the -1 for an alias model cannot come from it.
  SV_EF(e, EF_effects) = 0;
  EXPECT_EQ(SV_PitchSign(e), -1);
  // The slot points at a local variable, so it must be emptied before the function returns.
  sv.models[9] = nullptr;
}

// -1 means that the model's trace was not called, and -2 that it was called without a frame blend.
int recorded_subframe = -1;
// Notes which frame the trace was asked for and leaves the result untouched; the test looks only
// at the recorded frame.
void RecordPose(Model*, const FrameBlend* blend, const Skeleton*, TraceResult*, const float*, const float*,
                const float*, const float*, int) {
  recorded_subframe = blend ? blend[0].subframe : -2;
}

TEST_F(PhysTraceTest, ModelTracesSeeTheEntitysCurrentFrame) {
  Model animated{};
  animated.type = MODEL_ALIAS;
  animated.is_animated = 1;
  animated.frame_count = 4;
  animated.TraceMovingBox = RecordPose;
  sv.models[9] = &animated;
  VmEdict* e = Blocker(SOLID_BBOX, 100);
  SV_EF(e, EF_modelindex) = 9;
  SV_EF(e, EF_frame) = 2;
  recorded_subframe = -1;
  Sweep(MOVE_NORMAL, nullptr, 0x61);
  EXPECT_EQ(recorded_subframe, -1) << "a box entity is traced as its box";
  // Only this trace kind goes to the model of a SOLID_BBOX entity, and only then is the pose
  // needed.
  Sweep(MOVE_HITMODEL, nullptr, 0x61);
  EXPECT_EQ(recorded_subframe, 2);
  // The blend is kept in the entity's private data, where it can be read after the trace.
  EXPECT_EQ(SV_EdictPrivate(e)->frameblend[0].subframe, 2);
  SV_EF(e, EF_frame) = 7;  // no such frame: the first is used
  Sweep(MOVE_HITMODEL, nullptr, 0x61);
  EXPECT_EQ(recorded_subframe, 0);
  sv.models[9] = nullptr;
}

TEST_F(PhysTraceTest, LinkedBoxesGrowByOneOrFifteenForItems) {
  const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 56}, origin[3] = {0, 0, 0};
  VmEdict* item = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, mins, maxs, origin);
  SV_SetFlags(item, FL_ITEM);
  // The item flag was set after the spawn had linked the entity, and the flag decides how far the
  // box grows.
  SV_PlaceEdictInWorld(item);
  VmEdict* plain = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, mins, maxs, origin);
  struct Case {
    VmEdict* e;
    // For the item the 15 applies to x and y only, -16 becoming -31; in height it grows by 1 like
    // any other, from 0..56 to -1..57.
    float lo[3], hi[3];
  } cases[] = {{item, {-31, -31, -1}, {31, 31, 57}}, {plain, {-17, -17, -1}, {17, 17, 57}}};
  for (const Case& c : cases)
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(SV_EV(c.e, EF_linked_mins)[k], c.lo[k]);
      EXPECT_EQ(SV_EV(c.e, EF_linked_maxs)[k], c.hi[k]);
    }
}

TEST_F(PhysTraceTest, EnginePhysicsEntitiesLinkByTheirTurnedBox) {
  const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 8}, origin[3] = {100, 0, 50};
  VmEdict* e = Spawn(MOVETYPE_ENGINEPHYSICS, SOLID_BBOX, mins, maxs, origin);
  PhysSet(SV_EV(e, EF_angles), 0, 45, 0);
  SV_PlaceEdictInWorld(e);
  // Turned by 45 degrees, the corner of the 32 x 32 base points along the axis, 22.63 out. With
  // the extra unit the box starts at about 76.37 on x, and the top is 50 + 8 + 1 = 59.
  float r = 16 * std::sqrt(2.0f);
  EXPECT_NEAR(SV_EV(e, EF_linked_mins)[0], 100 - r - 1, 1e-3);
  EXPECT_NEAR(SV_EV(e, EF_linked_maxs)[1], r + 1, 1e-3);
  EXPECT_NEAR(SV_EV(e, EF_linked_maxs)[2], 59, 1e-3);
}

TEST_F(PhysTraceTest, BrushEntitiesLinkByPlainYawOrRotatedBounds) {
  const float origin[3] = {0, 0, 100};
  VmEdict* door = SpawnBrush(MOVETYPE_PUSH, PHYS_MODEL_DOOR, origin);
  Model* m = sv.models[PHYS_MODEL_DOOR];
  struct Case {
    float pitch, yaw;
    const float* mins;
  } cases[] = {{0, 0, m->box_mins}, {0, 90, m->yaw_box_mins}, {10, 90, m->rotated_box_mins}};
  for (const Case& c : cases) {
    PhysSet(SV_EV(door, EF_angles), c.pitch, c.yaw, 0);
    SV_PlaceEdictInWorld(door);
    EXPECT_EQ(SV_EV(door, EF_linked_mins)[0], c.mins[0] - 1) << "pitch " << c.pitch << " yaw " << c.yaw;
    EXPECT_EQ(SV_EV(door, EF_linked_mins)[2], 100 + c.mins[2] - 1);
  }
  console->Clear();
  SV_EF(door, EF_modelindex) = 9000;
  SV_PlaceEdictInWorld(door);
  char expected[64];
  snprintf(expected, sizeof(expected), "edict %i: SOLID_BSP with invalid modelindex!\n", SV_NumForEdict(door));
  EXPECT_NE(console->Text().find(expected), std::string::npos) << console->Text();
  // The angles are still those of the last case, yet x is -8 - 1: the fallback box is used without
  // turning it.
  EXPECT_EQ(SV_EV(door, EF_linked_mins)[0], -9) << "linked by its own box";
}

TEST_F(PhysTraceTest, EveryTouchedTriggerRunsOncePerPass) {
  const float tmins[3] = {-32, -32, -32}, tmaxs[3] = {32, 32, 32};
  const float a[3] = {0, 0, 100}, b[3] = {20, 0, 100}, far[3] = {300, 0, 100};
  VmEdict* t1 = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, tmins, tmaxs, a);
  VmEdict* t2 = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, tmins, tmaxs, b);
  VmEdict* t3 = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, tmins, tmaxs, far);
  for (VmEdict* t : {t1, t2, t3}) SV_EI(t, EF_touch) = Function("touch_record");
  // The visitor spans x 2 to 18, inside both near triggers and far from the third. Spawning it
  // runs no touch, as the counts of 1 below come from the single pass that follows.
  VmEdict* visitor = Blocker(SOLID_BBOX, 10);
  // A made-up value for the program's self, which the pass has to save before the touch calls and
  // put back afterwards.
  SV_GI(GW_self) = 77;
  SV_LinkTouchEntities(visitor);
  EXPECT_EQ(Field(t1, "touches"), 1);
  EXPECT_EQ(Field(t2, "touches"), 1);
  EXPECT_EQ(Field(t3, "touches"), 0);
  EXPECT_EQ(GlobalInt("touch_other"), SV_NumForEdict(visitor));
  EXPECT_EQ(SV_GI(GW_self), 77) << "self is restored";
  SV_EF(visitor, EF_solid) = SOLID_NOT;
  SV_LinkTouchEntities(visitor);
  // The count stays at the 2 from the first pass.
  EXPECT_EQ(GlobalFloat("touchcount"), 2) << "a SOLID_NOT entity touches nothing";
}

TEST_F(PhysTraceTest, ImpactRunsBothTouchesWithTheirOwnPlanes) {
  VmEdict* target = Blocker(SOLID_BBOX, 100);
  SV_EI(target, EF_touch) = Function("touch_record");
  VmEdict* rocket = Blocker(SOLID_BBOX, 0);
  SV_EF(rocket, EF_movetype) = MOVETYPE_FLYMISSILE;
  SV_EI(rocket, EF_touch) = Function("touch_record");
  const float move[3] = {200, 0, 0};
  TraceResult trace;
  // True means that the touches left the mover's course alone, not that the way was free: this
  // move did hit the target.
  EXPECT_TRUE(SV_MoveEntityByTrace(&trace, rocket, move, false, false));
  EXPECT_EQ(trace.ent, target);
  // The target's near side is at 92 and the rocket reaches 8 ahead of its origin.
  EXPECT_NEAR(SV_EV(rocket, EF_origin)[0], 84, 0.1);
  EXPECT_EQ(Field(rocket, "touches"), 1);
  EXPECT_EQ(Field(target, "touches"), 1);
  // The target's touch ran last: it saw the plane turned round.
  EXPECT_EQ(GlobalInt("touch_self"), SV_NumForEdict(target));
  // The rocket hit a face whose normal points back at it, (-1, 0, 0); for the target's call the
  // normal is negated and the trace entity becomes the rocket.
  EXPECT_EQ(SV_GV(GW_trace_plane_normal)[0], 1);
  EXPECT_EQ(SV_GI(GW_trace_ent), SV_NumForEdict(rocket));

  // A touch that stops the mover reports the move as changed.
  SV_EI(target, EF_touch) = Function("touch_stop");
  // Puts the rocket back at the start for a second impact, this time with a speed that the
  // target's touch can take away.
  PhysSet(SV_EV(rocket, EF_origin), 0, 0, 100);
  SV_EV(rocket, EF_velocity)[0] = 500;
  EXPECT_FALSE(SV_MoveEntityByTrace(&trace, rocket, move, false, false));
  EXPECT_EQ(SV_EV(rocket, EF_velocity)[0], 0);
}

TEST_F(PhysTraceTest, TouchThatGrowsTheEntityTableLeavesTheMoveSound) {
  VmEdict* target = Blocker(SOLID_BBOX, 100);
  SV_EI(target, EF_touch) = Function("touch_spawn");
  const float origin[3] = {0, 0, 100};
  VmEdict* rocket = Spawn(MOVETYPE_FLYMISSILE, SOLID_BBOX, kBoxMins, kBoxMaxs, origin);
  PhysSet(SV_EV(rocket, EF_velocity), 2000, 0, 0);
  // Fill the table, so that the touch's spawn moves every entity's fields.
  const float away[3] = {-900, -900, 300};
  while (prvm_current->num_edicts < prvm_current->max_edicts - 1)
    Spawn(MOVETYPE_NONE, SOLID_NOT, kBoxMins, kBoxMaxs, away);
  // Field storage moves as a whole when the table grows, so a field pointer taken before a touch
  // call is dead after it. The checks below fetch the fields again through SV_EV; the entity
  // pointer itself stays good.
  VmWord* fieldsbefore = prvm_current->edictsfields;
  RunFrames(1);
  EXPECT_NE(prvm_current->edictsfields, fieldsbefore) << "the table grew during the touch";
  EXPECT_EQ(GlobalFloat("touchcount"), 1);
  // At 2000 the rocket would cover 200 units in the frame, so only the impact can have stopped it
  // at 84.
  EXPECT_NEAR(SV_EV(rocket, EF_origin)[0], 84, 0.1);
  EXPECT_EQ(SV_EV(rocket, EF_velocity)[0], 0) << "the impact was still handled: it slides along";
}

TEST_F(PhysTraceTest, StartInsideABrushNudgesOutOrFails) {
  const float at[3] = {0, 0, 100};
  VmEdict* platform = SpawnBrush(MOVETYPE_PUSH, PHYS_MODEL_PLATFORM, at);
  (void)platform;
  const float mins[3] = {-2, -2, -2}, maxs[3] = {2, 2, 2}, inside[3] = {0, 0, 102};
  VmEdict* missile = Spawn(MOVETYPE_FLYMISSILE, SOLID_BBOX, mins, maxs, inside);
  const float move[3] = {10, 0, 0};
  TraceResult trace;
  Cvar_SetQuick(&sv_gameplayfix_nudgeoutofsolid, "0");
  // The platform fills z 96 to 104 and the missile 100 to 104, so the move starts inside. The
  // first flag asks the move to fail in that case, and the call still returns true: no touch
  // changed anything.
  EXPECT_TRUE(SV_MoveEntityByTrace(&trace, missile, move, true, false));
  EXPECT_EQ(SV_EV(missile, EF_origin)[0], 0) << "asked to fail: not moved";
  EXPECT_TRUE(trace.start_solid_brush_model);
  Cvar_SetQuick(&sv_gameplayfix_nudgeoutofsolid, "1");
  // Start depths end at the surface, which still counts as inside: the
  // bias carries the entity clear of it.
  Cvar_SetQuick(&sv_gameplayfix_nudgeoutofsolid_bias, "0.1");
  // The way out is upwards: the bottom of the missile must rise from 100 to 104, taking the origin
  // to 106, and the bias adds 0.1. The asked end is still at height 102, so the trace then runs
  // down into the top and stops just above it.
  EXPECT_TRUE(SV_MoveEntityByTrace(&trace, missile, move, true, false));
  Cvar_SetQuick(&sv_gameplayfix_nudgeoutofsolid_bias, "0");
  EXPECT_FALSE(trace.start_solid_brush_model);
  // Out of the top, then toward the asked end until the top stops it.
  EXPECT_GT(SV_EV(missile, EF_origin)[2], 106);
  EXPECT_LT(SV_EV(missile, EF_origin)[2], 106.1);
  EXPECT_LT(trace.fraction, 1);
}

TEST_F(PhysTraceTest, PositionTestReportsSolidAndMayMoveTowardTheOldOrigin) {
  const float origin[3] = {0, 0, 10};
  VmEdict* e = SpawnPlayerBox(MOVETYPE_WALK, origin);
  const float zero[3] = {0, 0, 0};
  // The box reaches 24 below its origin, so at 10 its feet are at -14; at 30 they are at 6 and
  // nothing is touched.
  EXPECT_TRUE(SV_TestEntityPosition(e, zero)) << "feet in the floor";
  PhysSet(SV_EV(e, EF_origin), 0, 0, 30);
  EXPECT_FALSE(SV_TestEntityPosition(e, zero));
  // From 8 units further up the way back is clear: it stays where it was.
  const float up[3] = {0, 0, 8};
  EXPECT_FALSE(SV_TestEntityPosition(e, up));
  EXPECT_EQ(SV_EV(e, EF_origin)[2], 30);
  // Offset into the open beside the wall, the way back stops at the wall.
  PhysSet(SV_EV(e, EF_origin), PHYS_WALL_X + 4, 0, 100);
  const float back[3] = {-30, 0, 0};
  // The offset is added to the origin for the test, which puts the entity at wall - 26, in the
  // open. From there it is traced back towards wall + 4 and left where its front meets the wall,
  // at wall - 16, so the call can move the entity although it only reports a position.
  EXPECT_FALSE(SV_TestEntityPosition(e, back));
  EXPECT_NEAR(SV_EV(e, EF_origin)[0], PHYS_WALL_X - 16, 0.1);
}

}  // namespace
