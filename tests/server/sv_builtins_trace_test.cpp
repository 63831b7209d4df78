// The trace and movement builtins over the box world of the physics
// fixture, called as the program calls them.
#include <array>
#include <initializer_list>
#include <limits>
#include "core/console.h"
#include "server/phys_fixture.h"
#include "server/sv_progs.h"
#include "support/engine_harness.h"

namespace {

// Where a 32-unit box comes to rest on the floor (the trace's nudge above it).
constexpr float kRestZ = 16.03125f;

// Runs the trace and movement builtins against the physics fixture's world, whose floor lies at z
// = 0. Tests place cubes, put arguments or self into the program's globals, call the builtin, and
// read the answer from the return global, the trace globals or the entity itself. Those globals
// carry over between calls, so some tests change only one argument and reuse the rest. Settings
// changed through cvars are put back inside the test that changes them.
class TraceBuiltinsTest : public PhysTest {
 protected:
  // With the default half size the cube's bottom is 16 below its origin, so one standing on the
  // floor has its origin near z = 16.
  VmEdict* Box(float x, float y, float z, float half = 16) {
    const float mins[3] = {-half, -half, -half}, maxs[3] = {half, half, half};
    float origin[3] = {x, y, z};
    return Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, mins, maxs, origin);
  }
  void SetParmVector(int n, float x, float y, float z) {
    VmWord* p = prvm_current->globals + PRVM_ParmOffset(n);
    p[0].f = x, p[1].f = y, p[2].f = z;
  }
  void SetParmFloat(int n, float v) { prvm_current->globals[PRVM_ParmOffset(n)].f = v; }
  void SetParmEntity(int n, VmEdict* e) { prvm_current->globals[PRVM_ParmOffset(n)].i = SV_NumForEdict(e); }
  void SetSelf(VmEdict* e) { SV_GI(SvGlobals::self) = SV_NumForEdict(e); }
  void Call(VmBuiltin f, int argc) {
    prvm_current->argc = argc;
    f();
  }
  float Return() { return prvm_current->globals[OFS_RETURN].f; }
  // Returns a copy, so a position saved before a call can be compared afterwards.
  std::array<float, 3> Origin(VmEdict* e) { return {SV_EF(e, EF_origin), SV_EF(e, EF_origin + 1), SV_EF(e, EF_origin + 2)}; }
  std::array<float, 3> TraceEnd() {
    return {SV_GF(SvGlobals::trace_endpos), SV_GF(SvGlobals::trace_endpos + 1), SV_GF(SvGlobals::trace_endpos + 2)};
  }
};

TEST_F(TraceBuiltinsTest, TracelineIgnoresItsExtraArguments) {
  // The line starts inside this box. Passing it as the entity to ignore lets the trace get out.
  VmEdict* shooter = Box(0, 0, 100);
  for (int argc : {4, 7}) {
    SetParmVector(0, 0, 0, 100);
    SetParmVector(1, 0, 0, -100);
    SetParmFloat(2, MOVE_NORMAL);
    SetParmEntity(3, shooter);
    SetParmFloat(4, 1);
    SetParmFloat(5, 1);
    SetParmFloat(6, 1);
    // No trace produces -1, so a result left from an earlier pass cannot satisfy the checks.
    SV_GF(SvGlobals::trace_fraction) = -1;
    Call(VM_SV_traceline, argc);
    // The line runs 200 units, from 100 to -100, and meets the floor halfway.
    EXPECT_NEAR(SV_GF(SvGlobals::trace_fraction), 0.5, 0.01) << argc;
    EXPECT_NEAR(TraceEnd()[2], 0, 0.1) << argc;
    EXPECT_FLOAT_EQ(SV_GF(SvGlobals::trace_plane_normal + 2), 1) << argc;
  }
  // A non-finite coordinate is reported with the call, and the trace is
  // still made.
  ConsoleCapture capture;
  SetParmVector(0, 0, 0, 100);
  // Infinity is reported by the same check as NaN.
  SetParmVector(1, 0, 0, std::numeric_limits<float>::infinity());
  SV_GF(SvGlobals::trace_fraction) = -1;
  Call(VM_SV_traceline, 4);
  EXPECT_NE(capture.Text().find("server: NAN errors detected in traceline('0.000000 0.000000 100.000000', "
                                "'0.000000 0.000000 inf', 0, entity "),
            std::string::npos)
      << capture.Text();
  EXPECT_NE(SV_GF(SvGlobals::trace_fraction), -1);

  // The box version stops the box's bottom on the floor.
  SetParmVector(0, 0, 0, 100);
  // The box arguments push the end point, move type and ignored entity to slots 3, 4 and 5. The
  // result is the box's centre, which stops 8 above the floor.
  SetParmVector(1, -8, -8, -8);
  SetParmVector(2, 8, 8, 8);
  SetParmVector(3, 0, 0, -100);
  SetParmFloat(4, MOVE_NORMAL);
  SetParmEntity(5, shooter);
  Call(VM_SV_tracebox, 6);
  EXPECT_NEAR(TraceEnd()[2], 8, 0.1);
}

TEST_F(TraceBuiltinsTest, TracetossOfARestingEntityStopsAtOnceAndRestoresIt) {
  VmEdict* e = Box(0, 0, kRestZ);
  SV_EV(e, EF_velocity)[0] = 50;
  SV_EV(e, EF_avelocity)[1] = 90;
  auto origin = Origin(e);
  SetParmEntity(0, e);
  SetParmEntity(1, e);
  Call(VM_SV_tracetoss, 2);
  EXPECT_LT(SV_GF(SvGlobals::trace_fraction), 1);
  // At 50 units a second, a 0.05 second step covers 2.5 units, hence the tolerance of 3.
  EXPECT_NEAR(TraceEnd()[0], 0, 3);  // one 0.05 s step at most
  EXPECT_EQ(Origin(e), origin);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_velocity)[0], 50);
  // The toss moves the real entity with gravity and spin, then has to put everything back. A fall
  // speed or a turned angle left behind would show here.
  EXPECT_FLOAT_EQ(SV_EV(e, EF_velocity)[2], 0);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_angles)[1], 0);
  EXPECT_FLOAT_EQ(SV_EV(e, EF_avelocity)[1], 90);

  // A toss from high up falls to the floor.
  VmEdict* high = Box(0, 300, 400);
  SetParmEntity(0, high);
  Call(VM_SV_tracetoss, 2);
  EXPECT_NEAR(TraceEnd()[2], 16, 0.1);
  // The landing point is found only in the trace globals; the entity itself stays at its height.
  EXPECT_FLOAT_EQ(Origin(high)[2], 400);
}

TEST_F(TraceBuiltinsTest, PointcontentsGivesFirstGenerationCodes) {
  // The first point is in open space above the floor, the second is 10 units below its surface.
  struct Case {
    float x, y, z;
    int code;
  } cases[] = {{0, 0, 100, -1}, {0, 0, -10, -2}, {-300, -300, 32, -3}};
  for (const Case& c : cases) {
    SetParmVector(0, c.x, c.y, c.z);
    Call(VM_SV_pointcontents, 1);
    EXPECT_FLOAT_EQ(Return(), c.code) << c.z;
  }
}

TEST_F(TraceBuiltinsTest, DroptofloorLandsOnlyWithinReach) {
  // The cube hangs 300 above its resting height. When the floor is too far, the call returns 0 and
  // leaves position and flags untouched.
  VmEdict* high = Box(0, 0, 16 + 300);
  SetSelf(high);
  Call(VM_SV_droptofloor, 0);
  EXPECT_FLOAT_EQ(Return(), 0);
  EXPECT_FLOAT_EQ(Origin(high)[2], 316);
  EXPECT_EQ(SV_Flags(high) & FL_ONGROUND, 0);

  // A 40-unit drop is within reach, so the cube is moved down and gets the ground flag.
  VmEdict* low = Box(100, 0, 16 + 40);
  SetSelf(low);
  Call(VM_SV_droptofloor, 0);
  EXPECT_FLOAT_EQ(Return(), 1);
  EXPECT_NEAR(Origin(low)[2], 16, 0.1);
  EXPECT_NE(SV_Flags(low) & FL_ONGROUND, 0);
  // Ground entity 0 is the world, so the flag is what tells standing on the world from standing on
  // nothing.
  EXPECT_EQ(SV_EI(low, EF_groundentity), 0);
  EXPECT_TRUE(SV_EdictPrivate(low)->suspendedinair);

  VmEdict* resting = Box(-100, 0, kRestZ);
  SetSelf(resting);
  Call(VM_SV_droptofloor, 0);
  EXPECT_FLOAT_EQ(Return(), 1);
  // Compared exactly: an entity already at rest must not be shifted, though it still gets the
  // ground flag.
  EXPECT_FLOAT_EQ(Origin(resting)[2], kRestZ);
  EXPECT_NE(SV_Flags(resting) & FL_ONGROUND, 0);

  // The world as self is turned down with 0 and must not be flagged as standing on ground.
  SetSelf(prvm_current->edicts);
  Call(VM_SV_droptofloor, 0);
  EXPECT_FLOAT_EQ(Return(), 0);
  EXPECT_EQ(SV_Flags(prvm_current->edicts) & FL_ONGROUND, 0);
}

TEST_F(TraceBuiltinsTest, DroptofloorStartingInSolidFallsBackToALineFromTheBottom) {
  // With the nudge on, the start could be corrected before the fallback is needed, so it is off
  // for this test.
  Cvar_SetQuick(&sv_gameplayfix_droptofloorstartsolid_nudgetocorrect, "0");
  // The box's side is in the stair; the middle of its bottom is clear above
  // the floor.
  VmEdict* e = Box(56, -192, 20);
  // The cube spans x 40 to 72 with its bottom at z = 4. The line from the middle of the bottom
  // falls those 4 units, taking the origin from 20 to 16 without moving it sideways.
  SetSelf(e);
  Call(VM_SV_droptofloor, 0);
  EXPECT_FLOAT_EQ(Return(), 1);
  EXPECT_NEAR(Origin(e)[2], 16, 0.1);
  EXPECT_FLOAT_EQ(Origin(e)[0], 56);
  EXPECT_NE(SV_Flags(e) & FL_ONGROUND, 0);
  EXPECT_TRUE(SV_EdictPrivate(e)->suspendedinair);

  // Even the bottom's middle is inside the floor: freed from the floor and
  // flagged on the ground, not suspended.
  VmEdict* sunk = Box(-100, 300, 10);
  // This bottom is at 10 - 16 = -6, so the cube has to be raised by 6 instead of dropped.
  SetSelf(sunk);
  Call(VM_SV_droptofloor, 0);
  EXPECT_FLOAT_EQ(Return(), 1);
  EXPECT_NEAR(Origin(sunk)[2], 16, 0.1);
  EXPECT_NE(SV_Flags(sunk) & FL_ONGROUND, 0);
  EXPECT_FALSE(SV_EdictPrivate(sunk)->suspendedinair);

  // The checks above are EXPECTs, so this line is reached even when one of them fails.
  Cvar_SetQuick(&sv_gameplayfix_droptofloorstartsolid_nudgetocorrect, "1");
}

TEST_F(TraceBuiltinsTest, WalkmoveNeedsGroundFlyOrSwim) {
  VmEdict* e = Box(0, 0, 16);
  SetSelf(e);
  // Yaw first, then distance: 90 degrees and 10 units is a step along +y.
  SetParmFloat(0, 90);
  SetParmFloat(1, 10);
  Call(VM_SV_walkmove, 2);
  // Without a ground, fly or swim flag the move is refused before the position changes.
  EXPECT_FLOAT_EQ(Return(), 0);
  EXPECT_EQ(Origin(e), (std::array<float, 3>{0, 0, 16}));

  SV_SetFlags(e, FL_ONGROUND);
  // The surplus argument count does not stop the step.
  Call(VM_SV_walkmove, 3);
  EXPECT_FLOAT_EQ(Return(), 1);
  EXPECT_NEAR(Origin(e)[1], 10, 1e-4);
  // The program goes on running as self after the call, so the global must still name the mover.
  EXPECT_EQ(SV_GI(SvGlobals::self), SV_NumForEdict(e));
  // Into the wall: no step.
  VmEdict* w = Box(PHYS_WALL_X - 17, 0, 16);
  // The cube's side is 17 - 16 = 1 unit from the wall, while slot 1 still asks for 10.
  SV_SetFlags(w, FL_ONGROUND);
  SetSelf(w);
  SetParmFloat(0, 0);
  Call(VM_SV_walkmove, 2);
  EXPECT_FLOAT_EQ(Return(), 0);
  EXPECT_FLOAT_EQ(Origin(w)[0], PHYS_WALL_X - 17);
}

TEST_F(TraceBuiltinsTest, CheckbottomAndAim) {
  SetParmEntity(0, Box(0, 0, 16));
  Call(VM_SV_checkbottom, 1);
  EXPECT_FLOAT_EQ(Return(), 1);
  // At z = 100 the bottom is 84 above the floor, so no corner is supported.
  SetParmEntity(0, Box(0, 0, 100));
  Call(VM_SV_checkbottom, 1);
  EXPECT_FLOAT_EQ(Return(), 0);

  // The default sv_aim of 2 always answers v_forward, even with a target in
  // the line of fire.
  VmEdict* shooter = Box(0, 0, 16);
  VmEdict* target = Box(200, 30, 36);
  // Marks the entity as something aim may pick as a target.
  SV_EF(target, SvFields::damage_mode) = 2;
  SV_GF(SvGlobals::v_forward) = 1;
  SV_GF(SvGlobals::v_forward + 1) = 0;
  SV_GF(SvGlobals::v_forward + 2) = 0;
  SetParmEntity(0, shooter);
  SetParmFloat(1, 1000);
  Call(VM_SV_aim, 2);
  // From the shooter's origin the target lies at (200, 30, 20), a cosine of about 0.98 to
  // v_forward. A cosine cannot reach 2, but this one passes 0.9 in the second call.
  EXPECT_FLOAT_EQ(Return(), 1);
  EXPECT_FLOAT_EQ(prvm_current->globals[OFS_RETURN + 1].f, 0);
  // A tighter cone finds the target off the line and aims up at it.
  Cvar_SetQuick(&sv_aim, "0.9");
  Call(VM_SV_aim, 2);
  Cvar_SetQuick(&sv_aim, sv_aim.defstring);
  // The target is 30 units to the side, yet y stays 0: aim corrects the height only, not the
  // direction across.
  EXPECT_FLOAT_EQ(prvm_current->globals[OFS_RETURN + 1].f, 0);
  EXPECT_GT(prvm_current->globals[OFS_RETURN + 2].f, 0.05f);
}

TEST_F(TraceBuiltinsTest, FindradiusChainsEntitiesStrictlyWithinTheRadius) {
  VmEdict* a = Box(100, 0, 16, 8);
  VmEdict* b = Box(130, 0, 16, 8);
  Box(300, 0, 16, 8);
  SetParmVector(0, 100, 0, 16);
  // The box a is centred on the search point, at distance 0. Since 0 is not less than 0, even it
  // is left out.
  SetParmFloat(1, 0);
  Call(VM_SV_findradius, 2);
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, 0);

  // The origin of b is exactly 30 away but its near side only 22. It counts although the test is
  // strict, so the distance is taken to the box.
  SetParmFloat(1, 30);
  Call(VM_SV_findradius, 2);
  int32_t head = prvm_current->globals[OFS_RETURN].i;
  // The order of the chain is not promised, so either box may come first.
  ASSERT_TRUE(head == SV_NumForEdict(a) || head == SV_NumForEdict(b));
  VmEdict* first = prvm_current->edicts + head;
  int32_t next = SV_EI(first, SvFields::chain);
  EXPECT_EQ(next, SV_NumForEdict(first == a ? b : a));
  // Entity number 0, the world, ends the chain.
  EXPECT_EQ(SV_EI(prvm_current->edicts + next, SvFields::chain), 0);

  // A chain field outside the entity is refused without writing anything.
  ConsoleCapture capture;
  SetParmFloat(1, 30);
  // The optional third argument says which field links the chain. This offset is far outside an
  // entity, so the search returns an empty chain.
  prvm_current->globals[PRVM_ParmOffset(2)].i = 1 << 20;
  Call(VM_SV_findradius, 3);
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, 0);
  EXPECT_NE(capture.Text().find("doesnt have the specified chain field"), std::string::npos);
}

}  // namespace
