// The model and world trace wrappers, the static-box tests, merging of
// entity traces and pulling back a lengthened trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/cvar.h"
#include "core/matrix.h"
#include "model/collision.h"
#include "support/engine_harness.h"

namespace {

// Checks traces of boxes, lines and points against entity models, the world and static boxes, and
// the merging and pulling back of finished traces. The fixture can plug recording functions into a
// model's trace slots. They note their arguments in slot_call and then sweep slot_target, so a
// test sees both what a wrapper passed in model space and what it returned in world space. SetUp
// resets this shared state, and GiveSlots must run before the model can trace. The merge and
// pull-back tests use hand-made results from Hit and StartSolid instead, starting from an empty
// trace whose fractions of 1 mean a full move.
TraceResult FreshTrace() {
  TraceResult trace;
  std::memset(&trace, 0, sizeof(trace));
  trace.fraction = 1;
  trace.contact_fraction = 1;
  return trace;
}

// What the test model's slots were called with, and the brush they sweep.
struct SlotCall {
  const FrameBlend* frameblend;
  const Skeleton* skeleton;
  float start[3], end[3], mins[3], maxs[3];
  int mask;
  int calls;
};
// Shared by the slot functions and the tests. SetUp clears it, so calls counts from zero in each
// test.
SlotCall slot_call;
CollisionBoxBrush slot_target;      // a box in the model's own space
// The value -99 means unset. It lies outside the fractions the tests force (-0.5 and 1.5), so it
// cannot be mistaken for one of them.
double slot_forced_fraction = -99;  // used as both fractions when set

// Copies the vectors instead of keeping pointers, so the tests can read them after the wrapper has
// returned. It leaves mins and maxs alone, because only box traces have them.
void RecordSlot(const FrameBlend* frameblend, const Skeleton* skeleton, const float start[3], const float end[3],
                int mask) {
  slot_call.frameblend = frameblend;
  slot_call.skeleton = skeleton;
  std::memcpy(slot_call.start, start, sizeof(slot_call.start));
  std::memcpy(slot_call.end, end, sizeof(slot_call.end));
  slot_call.mask = mask;
  slot_call.calls++;
}

// Builds one axis-aligned box at the start and one at the end of the move, and sweeps from the
// first to the second. With start x = -100 and a half-width of 4, the first box spans -104 to -96.
void TestTraceBox(Model*, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                  const float start[3], const float mins[3], const float maxs[3], const float end[3], int mask) {
  RecordSlot(frameblend, skeleton, start, end, mask);
  std::memcpy(slot_call.mins, mins, sizeof(slot_call.mins));
  std::memcpy(slot_call.maxs, maxs, sizeof(slot_call.maxs));
  // The sweep below has no mask parameter, so the mask has to be in the trace before the call.
  trace->hitcontentsmask = mask;
  float lo[3], hi[3];
  CollisionBoxBrush a, b;
  for (int c = 0; c < 3; c++) lo[c] = start[c] + mins[c], hi[c] = start[c] + maxs[c];
  Collision_BoxBrush(&a, lo, hi, 0, 0, nullptr);
  for (int c = 0; c < 3; c++) lo[c] = end[c] + mins[c], hi[c] = end[c] + maxs[c];
  Collision_BoxBrush(&b, lo, hi, 0, 0, nullptr);
  // The target is passed as both its start and its end brush because it does not move.
  Collision_TraceBrushBrushFloat(trace, &a.brush, &b.brush, &slot_target.brush, &slot_target.brush);
  // Overrides the fractions after the real sweep, leaving the plane and contents as the sweep set
  // them.
  if (slot_forced_fraction != -99) trace->fraction = trace->contact_fraction = slot_forced_fraction;
}

void TestTraceLine(Model*, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                   const float start[3], const float end[3], int mask) {
  RecordSlot(frameblend, skeleton, start, end, mask);
  trace->hitcontentsmask = mask;
  Collision_TraceLineBrushFloat(trace, start, end, &slot_target.brush, &slot_target.brush);
  if (slot_forced_fraction != -99) trace->fraction = trace->contact_fraction = slot_forced_fraction;
}

void TestTracePoint(Model*, const FrameBlend* frameblend, const Skeleton* skeleton, TraceResult* trace,
                    const float point[3], int mask) {
  // A point has no move, so it is recorded as both the start and the end.
  RecordSlot(frameblend, skeleton, point, point, mask);
  trace->hitcontentsmask = mask;
  Collision_TracePointBrushFloat(trace, point, &slot_target.brush);
}

class CollisionTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    Collision_RegisterCvars();
    // Zeroing leaves the three trace slots null, which is the "model with no trace slots" case
    // until a test calls GiveSlots.
    std::memset(&model_, 0, sizeof(model_));
    std::memset(&slot_call, 0, sizeof(slot_call));
    slot_forced_fraction = -99;
    // The three half-sizes differ, so a rotation that mixed up the axes would change the distance
    // at which the box is hit.
    const float lo[3] = {-16, -32, -8}, hi[3] = {16, 32, 8};
    Collision_BoxBrush(&slot_target, lo, hi, SUPERCONTENTS_SOLID, 0, nullptr);
    Matrix4_CreateIdentity(&identity_);
  }
  void GiveSlots() {
    model_.TraceMovingBox = TestTraceBox;
    model_.TraceMovingLine = TestTraceLine;
    model_.TraceMovingPoint = TestTracePoint;
  }
  Model model_;
  Matrix4 identity_;
};

const float kBodyMins[3] = {-16, -16, -16}, kBodyMaxs[3] = {16, 16, 16};
const float kBoxMins[3] = {-4, -4, -4}, kBoxMaxs[3] = {4, 4, 4};

// Covers the fallback for entities that cannot trace themselves: the wrapper builds a box from the
// body bounds, the body contents and the matrix. The body is moved to x = 100, so it spans 84 to
// 116 in the world.
TEST_F(CollisionTraceTest, EntitiesWithoutATracingModelAreTracedAsTheirBodyBox) {
  Matrix4 place, inverse;
  Matrix4_CreateTranslate(&place, 100, 0, 0);
  Matrix4_Invert_Simple(&inverse, &place);
  const float start[3] = {50, 0, 0}, end[3] = {150, 0, 0};
  // No model, and a model with no trace slots, behave the same.
  for (Model* model : {static_cast<Model*>(nullptr), &model_}) {
    TraceResult box;
    Collision_TraceBoxModel(&box, model, nullptr, nullptr, kBodyMins, kBodyMaxs, SUPERCONTENTS_BODY, &place, &inverse,
                            start, kBoxMins, kBoxMaxs, end, SUPERCONTENTS_BODY);
    // The box's front reaches the body's -x face (x = 84) after 30 units.
    EXPECT_NEAR(box.contact_fraction, 0.3 - 0.03125 / 100, 1e-6);
    // The end position must lie on the line from start to end at the returned fraction. Here that
    // is just short of 50 + 100 * 0.3 = 80.
    EXPECT_NEAR(box.endpos[0], 50 + 100 * box.fraction, 1e-9);
    EXPECT_EQ(box.endpos[1], 0);
    EXPECT_EQ(box.plane.normal[0], -1);
    EXPECT_FLOAT_EQ(box.plane.dist, -80);  // the grown body face, x = 80 in the world
    EXPECT_EQ(box.hitcontents, SUPERCONTENTS_BODY);
    EXPECT_EQ(box.hitcontentsmask, SUPERCONTENTS_BODY);

    // A line is a box of zero size.
    TraceResult line;
    Collision_TraceLineModel(&line, model, nullptr, nullptr, kBodyMins, kBodyMaxs, SUPERCONTENTS_BODY, &place, &inverse,
                             start, end, SUPERCONTENTS_BODY);
    // A line has no half-width, so it travels the full 34 units from 50 to 84. The subtracted term
    // is the 1/32 unit back-off as a share of the 100-unit move.
    EXPECT_NEAR(line.fraction, 0.34 - 0.03125 / 100, 1e-6);
    EXPECT_FLOAT_EQ(line.plane.dist, -84);

    // Contents the mask does not stop at are passed through.
    TraceResult through;
    // The body has only SUPERCONTENTS_BODY while the mask asks only for SUPERCONTENTS_SOLID, so
    // the move runs to its end.
    Collision_TraceLineModel(&through, model, nullptr, nullptr, kBodyMins, kBodyMaxs, SUPERCONTENTS_BODY, &place,
                             &inverse, start, end, SUPERCONTENTS_SOLID);
    EXPECT_EQ(through.fraction, 1);
    EXPECT_EQ(through.endpos[0], 150);

    TraceResult point;
    const float inside[3] = {116, 3, -16};  // on the body's +x face and -z face
    Collision_TracePointModel(&point, model, nullptr, nullptr, kBodyMins, kBodyMaxs, SUPERCONTENTS_BODY, &place,
                              &inverse, inside, SUPERCONTENTS_BODY | SUPERCONTENTS_SOLID);
    // Being inside is reported by the solid flags alone. The fraction stays 1 because a point has
    // no move to cut short.
    EXPECT_EQ(point.startsolid, 1);
    EXPECT_EQ(point.allsolid, 1);
    EXPECT_EQ(point.startcontents, SUPERCONTENTS_BODY);
    EXPECT_EQ(point.fraction, 1);
    EXPECT_EQ(point.hitcontentsmask, 0);  // the point test stores no mask
    for (int c = 0; c < 3; c++) EXPECT_EQ(point.endpos[c], inside[c]);
    TraceResult notmasked;
    Collision_TracePointModel(&notmasked, model, nullptr, nullptr, kBodyMins, kBodyMaxs, SUPERCONTENTS_BODY, &place,
                              &inverse, inside, SUPERCONTENTS_SOLID);
    EXPECT_EQ(notmasked.startsolid, 0);
    // The contents at the point are reported even when the mask excludes them; only startsolid
    // depends on the mask.
    EXPECT_EQ(notmasked.startcontents, SUPERCONTENTS_BODY);
  }
}

TEST_F(CollisionTraceTest, ARotatedModelKeepsTheBoxAxialAndReturnsAWorldPlane) {
  GiveSlots();
  Matrix4 place, inverse;
  Matrix4_CreateFromOriginAnglesScale(&place, 200, 0, 0, 0, 90, 0, 1);  // local x is world y
  Matrix4_Invert_Simple(&inverse, &place);
  FrameBlend blend[MAX_FRAMEBLENDS] = {};
  const float start[3] = {100, 0, 0}, end[3] = {300, 0, 0};
  TraceResult trace;
  // The body bounds must not matter once the model has a slot. The body box would be met after 100
  // - 16 - 4 = 80 units, so the 64 expected below shows that slot_target was swept.
  Collision_TraceBoxModel(&trace, &model_, blend, nullptr, kBodyMins, kBodyMaxs, 0, &place, &inverse, start, kBoxMins,
                          kBoxMaxs, end, SUPERCONTENTS_SOLID);
  ASSERT_EQ(slot_call.calls, 1);
  EXPECT_EQ(slot_call.frameblend, blend);
  EXPECT_EQ(slot_call.mask, SUPERCONTENTS_SOLID);
  // The box size reaches the slot unrotated: only the start and end points are transformed into
  // model space.
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(slot_call.mins[c], kBoxMins[c]);
    EXPECT_EQ(slot_call.maxs[c], kBoxMaxs[c]);
  }
  // Moving along world +x is moving along local -y, from local y = 100.
  EXPECT_NEAR(slot_call.start[0], 0, 1e-4);
  EXPECT_NEAR(slot_call.start[1], 100, 1e-4);
  EXPECT_NEAR(slot_call.end[1], -100, 1e-4);
  // The local +y face (y = 32, grown by 4) is met after 64 of 200 units.
  EXPECT_NEAR(trace.fraction, (64 - 0.03125) / 200, 1e-5);
  EXPECT_NEAR(trace.plane.normal[0], -1, 1e-6);
  EXPECT_NEAR(trace.plane.normal[1], 0, 1e-6);
  // The brush sweep reports the target's own face, so the distance is 168 and not 164. The body
  // box fallback reports the face grown by the moving box.
  EXPECT_NEAR(trace.plane.dist, -(200 - 32), 1e-3);  // the model's face, x = 168 in the world
  // Tighter than the other tolerances here, since the end position has to follow from the world
  // start and end and the returned fraction, not from a rotated local position.
  EXPECT_NEAR(trace.endpos[0], 100 + 200 * trace.fraction, 1e-9);

  // Lines pass their pose; points never do.
  Collision_TraceLineModel(&trace, &model_, blend, nullptr, kBodyMins, kBodyMaxs, 0, &place, &inverse, start, end,
                           SUPERCONTENTS_SOLID);
  EXPECT_EQ(slot_call.frameblend, blend);
  // Without the box's 4 units the line goes from local y = 100 to 32, which is 68 units.
  EXPECT_NEAR(trace.fraction, (68 - 0.03125) / 200, 1e-5);
  const float point[3] = {170, 0, 0};
  Collision_TracePointModel(&trace, &model_, blend, nullptr, kBodyMins, kBodyMaxs, 0, &place, &inverse, point,
                            SUPERCONTENTS_SOLID);
  EXPECT_EQ(slot_call.frameblend, nullptr);
  EXPECT_EQ(trace.startsolid, 1);  // local (0, 30, 0) is inside
}

TEST_F(CollisionTraceTest, WorldTracesWithAndWithoutAModel) {
  const float start[3] = {-100, 0, 0}, end[3] = {100, 0, 0};
  TraceResult trace;
  // The trace is passed in uninitialised, so the wrapper has to fill it even when there is no
  // world to hit.
  Collision_TraceBoxWorld(&trace, nullptr, start, kBoxMins, kBoxMaxs, end, SUPERCONTENTS_SOLID);
  EXPECT_EQ(trace.fraction, 1);
  EXPECT_EQ(trace.contact_fraction, 1);
  EXPECT_EQ(trace.endpos[0], 100);
  Collision_TraceLineWorld(&trace, &model_, start, end, SUPERCONTENTS_SOLID);  // no slots
  EXPECT_EQ(trace.fraction, 1);
  EXPECT_EQ(trace.endpos[0], 100);
  Collision_TracePointWorld(&trace, nullptr, start, SUPERCONTENTS_SOLID);
  EXPECT_EQ(trace.endpos[0], -100);
  EXPECT_EQ(trace.startsolid, 0);

  GiveSlots();
  Collision_TraceBoxWorld(&trace, &model_, start, kBoxMins, kBoxMaxs, end, SUPERCONTENTS_SOLID);
  EXPECT_EQ(slot_call.frameblend, nullptr);
  // From x = -100 the box's front meets the face at -16 when its centre is at -20, after 80 units.
  EXPECT_NEAR(trace.fraction, (80 - 0.03125) / 200, 1e-6);
  EXPECT_NEAR(trace.endpos[0], -100 + 200 * trace.fraction, 1e-9);
  // The normal points to -x and the face is at x = -16, so the distance is (-1) * (-16) = 16.
  EXPECT_EQ(trace.plane.dist, 16);  // not moved: the world is used as it is
  Collision_TraceLineWorld(&trace, &model_, start, end, SUPERCONTENTS_SOLID);
  EXPECT_NEAR(trace.fraction, (84 - 0.03125) / 200, 1e-6);
  const float inside[3] = {0, 0, 0};
  Collision_TracePointWorld(&trace, &model_, inside, SUPERCONTENTS_SOLID);
  EXPECT_EQ(trace.startsolid, 1);
  EXPECT_EQ(trace.endpos[0], 0);

  // Fractions a model leaves outside 0..1 are clamped, by both kinds of wrapper.
  for (double forced : {-0.5, 1.5}) {
    slot_forced_fraction = forced;
    // A fraction of -0.5 becomes 0, a move stopped at its start, and 1.5 becomes 1, a full move.
    double expected = forced < 0 ? 0 : 1;
    Collision_TraceLineWorld(&trace, &model_, start, end, SUPERCONTENTS_SOLID);
    EXPECT_EQ(trace.fraction, expected);
    EXPECT_EQ(trace.contact_fraction, expected);
    // Identity matrices keep the entity wrapper in the same space as the world wrapper, so both
    // clamp the same forced values.
    Collision_TraceBoxModel(&trace, &model_, nullptr, nullptr, kBodyMins, kBodyMaxs, 0, &identity_, &identity_, start,
                            kBoxMins, kBoxMaxs, end, SUPERCONTENTS_SOLID);
    EXPECT_EQ(trace.fraction, expected);
    EXPECT_EQ(trace.contact_fraction, expected);
  }
}

TEST_F(CollisionTraceTest, StaticBoxTestsGrowTheBoxAndCountItsFacesAsInside) {
  int dummy = 0;  // its address marks the texture; nothing reads it
  auto* texture = reinterpret_cast<const ModelTexture*>(&dummy);
  const float boxmins[3] = {10, -5, -5}, boxmaxs[3] = {20, 5, 5};
  const float start[3] = {0, 6, 0}, end[3] = {30, 6, 0};
  TraceResult trace;
  // The box passes beside a line but its 2-unit half-width reaches it.
  const float mins[3] = {-2, -2, -2}, maxs[3] = {2, 2, 2};
  // Growing the target by 2 units on each side puts its top y face at 7, above the path at y = 6,
  // and its front x face at 8. The hit therefore comes after 8 of 30 units.
  Mod_TraceBoxVsBox(&trace, boxmins, boxmaxs, start, mins, maxs, end, SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID, 6,
                    texture);
  EXPECT_NEAR(trace.contact_fraction, (8 - 0.03125) / 30, 1e-6);
  EXPECT_EQ(trace.hitcontentsmask, SUPERCONTENTS_SOLID);
  EXPECT_EQ(trace.hittexture, texture);
  EXPECT_EQ(trace.hitm3surfaceflags, 6);
  const float zero[3] = {0, 0, 0};
  // With zero size the path at y = 6 clears the face at y = 5. The trace still holds the previous
  // hit, so a fraction of 1 also shows that the call starts from a fresh result.
  Mod_TraceBoxVsBox(&trace, boxmins, boxmaxs, start, zero, zero, end, SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID, 6,
                    texture);
  EXPECT_EQ(trace.fraction, 1);

  // The same move swept as two boxes agrees.
  CollisionBoxBrush target, a, b;
  Collision_BoxBrush(&target, boxmins, boxmaxs, SUPERCONTENTS_SOLID, 0, nullptr);
  // These are the moving box placed at start and end: y = 6 with a half-width of 2 gives 4 to 8,
  // and x runs from -2..2 to 28..32.
  const float alo[3] = {-2, 4, -2}, ahi[3] = {2, 8, 2}, blo[3] = {28, 4, -2}, bhi[3] = {32, 8, 2};
  Collision_BoxBrush(&a, alo, ahi, 0, 0, nullptr);
  Collision_BoxBrush(&b, blo, bhi, 0, 0, nullptr);
  // Unlike Mod_TraceBoxVsBox, the brush sweep is given no mask, so the caller prepares the trace
  // and its mask first.
  TraceResult swept = FreshTrace();
  swept.hitcontentsmask = SUPERCONTENTS_SOLID;
  Collision_TraceBrushBrushFloat(&swept, &a.brush, &b.brush, &target.brush, &target.brush);
  Mod_TraceBoxVsBox(&trace, boxmins, boxmaxs, start, mins, maxs, end, SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID, 0,
                    nullptr);
  EXPECT_NEAR(swept.fraction, trace.fraction, 1e-6);
  for (int c = 0; c < 3; c++) EXPECT_EQ(swept.plane.normal[c], trace.plane.normal[c]);
  // The line-as-box workaround has no corners of the grown box to sweep
  // against, and must not turn the box into a point at the origin.
  Cvar_SetQuick(&collision_debug_tracelineasbox, "1");
  TraceResult workaround;
  Mod_TraceBoxVsBox(&workaround, boxmins, boxmaxs, start, mins, maxs, end, SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID, 0,
                    nullptr);
  // This move passes through the origin but ends at x = 5, short of the grown face at x = 8. Any
  // hit could only come from a box collapsed to the origin.
  const float throughorigin[3] = {-30, 0, 0}, pastorigin[3] = {5, 0, 0};
  TraceResult phantom;
  Mod_TraceBoxVsBox(&phantom, boxmins, boxmaxs, throughorigin, mins, maxs, pastorigin, SUPERCONTENTS_SOLID,
                    SUPERCONTENTS_SOLID, 0, nullptr);
  // The cvar is global, so it is set back as soon as both traces have run.
  Cvar_SetQuick(&collision_debug_tracelineasbox, "0");
  EXPECT_NEAR(workaround.fraction, trace.fraction, 1e-6);
  EXPECT_EQ(phantom.fraction, 1);
  EXPECT_EQ(phantom.startsolid, 0);

  // The corner lies exactly on three faces and counts as inside, while 0.01 beyond the +x face is
  // already outside.
  const float corner[3] = {20, -5, 5}, outside[3] = {20.01f, 0, 0};
  Mod_TracePointVsBox(&trace, boxmins, boxmaxs, corner, SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID, 0, nullptr);
  EXPECT_EQ(trace.startsolid, 1);
  EXPECT_EQ(trace.allsolid, 1);
  Mod_TracePointVsBox(&trace, boxmins, boxmaxs, outside, SUPERCONTENTS_SOLID, SUPERCONTENTS_SOLID, 0, nullptr);
  EXPECT_EQ(trace.startsolid, 0);
  EXPECT_EQ(trace.startcontents, 0);
  EXPECT_EQ(trace.fraction, 1);
}

// Makes a finished hit without any geometry. The non-zero normal marks it as a real hit, and the
// fraction is repeated in the plane distance and end position.
TraceResult Hit(double fraction, int contents) {
  TraceResult trace = FreshTrace();
  trace.fraction = trace.contact_fraction = fraction;
  trace.plane.normal[0] = -1;
  trace.plane.dist = static_cast<float>(fraction);
  trace.hitcontents = contents;
  trace.endpos[0] = fraction;
  return trace;
}

// Makes a trace that began inside something and hit nothing: the fractions stay 1 and the normal
// stays zero. A more negative depth means deeper.
TraceResult StartSolid(double depth, int contents) {
  TraceResult trace = FreshTrace();
  trace.startsolid = 1;
  trace.allsolid = 1;
  trace.startcontents = contents;
  trace.start_depth = depth;
  trace.start_depth_normal[2] = depth;
  return trace;
}

TEST_F(CollisionTraceTest, MergingKeepsTheNearestHitAndTheLastStartSolidEntity) {
  // Made-up addresses that serve only as distinct identities; the test compares them and never
  // reads through them.
  VmEdict* a = reinterpret_cast<VmEdict*>(0x100);
  VmEdict* b = reinterpret_cast<VmEdict*>(0x200);
  VmEdict* c = reinterpret_cast<VmEdict*>(0x300);

  // Equal fractions: the later entity wins.
  TraceResult clip = FreshTrace();
  TraceResult first = Hit(0.5, SUPERCONTENTS_SOLID), second = Hit(0.5, SUPERCONTENTS_BODY);
  Collision_MergeTraces(&clip, &first, a, false);
  Collision_MergeTraces(&clip, &second, b, false);
  EXPECT_EQ(clip.ent, b);
  EXPECT_EQ(clip.hitcontents, SUPERCONTENTS_BODY);
  TraceResult farther = Hit(0.7, SUPERCONTENTS_WATER);
  Collision_MergeTraces(&clip, &farther, c, false);
  EXPECT_EQ(clip.ent, b);
  EXPECT_EQ(clip.fraction, 0.5);
  // A trace that hit nothing (no plane) never wins, even at the same fraction.
  TraceResult none = FreshTrace();
  // Matches the contact fraction of the stored hit but leaves the plane normal zero, so only the
  // missing plane can make it lose.
  none.contact_fraction = 0.5;
  Collision_MergeTraces(&clip, &none, c, false);
  EXPECT_EQ(clip.ent, b);

  // Starting inside entities and hitting nothing: the last one merged.
  TraceResult solid = FreshTrace();
  TraceResult s1 = StartSolid(-2, SUPERCONTENTS_BODY), s2 = StartSolid(-1, SUPERCONTENTS_CORPSE);
  s2.inwater = 1;
  s2.inopen = 1;
  Collision_MergeTraces(&solid, &s1, a, false);
  Collision_MergeTraces(&solid, &s2, b, true);
  // The entity and the depth can come from different traces: s2 was merged last and gives ent,
  // while s1 is deeper (-2 against -1) and gives the depth and its normal.
  EXPECT_EQ(solid.ent, b);
  EXPECT_EQ(solid.startsolid, 1);
  EXPECT_EQ(solid.allsolid, 1);
  // Comes from the last argument of the merge, which was true only for s2.
  EXPECT_EQ(solid.start_solid_brush_model, 1);
  EXPECT_EQ(solid.start_depth, -2);  // the deepest start is kept
  EXPECT_EQ(solid.start_depth_normal[2], -2);
  EXPECT_EQ(solid.startcontents, SUPERCONTENTS_BODY | SUPERCONTENTS_CORPSE);
  EXPECT_EQ(solid.inwater, 1);
  // s2 sets both inwater and inopen, but only inwater carries over into the merged trace.
  EXPECT_EQ(solid.inopen, 0);
  EXPECT_EQ(solid.fraction, 1);

  // Once something was hit, a start-solid entity no longer takes ent.
  TraceResult mixed = FreshTrace();
  TraceResult near = Hit(0.25, SUPERCONTENTS_SOLID);
  Collision_MergeTraces(&mixed, &near, a, false);
  Collision_MergeTraces(&mixed, &s1, b, false);
  EXPECT_EQ(mixed.ent, a);
  // The start-solid flags are still merged even though the entity that was hit keeps ent.
  EXPECT_EQ(mixed.startsolid, 1);
  EXPECT_EQ(mixed.start_solid_brush_model, 0);
}

// Covers a trace that ran longer than asked and must be expressed again as a share of the asked
// move. Dividing by the scale does this; a result past 1 means the hit lay beyond the asked end.
TEST_F(CollisionTraceTest, PullingBackRescalesOrClearsTheHit) {
  const float end[3] = {100, 0, 0};
  const double scale = 100.0 / 110.0;  // traced 110 units for an asked 100

  TraceResult within = Hit(0.5, SUPERCONTENTS_SOLID);
  within.ent = reinterpret_cast<VmEdict*>(0x100);
  // Half of the 110 units traced. The point itself is right whatever the length, so pulling back
  // must leave it alone.
  within.endpos[0] = 55;
  Collision_PullBackTrace(&within, end, scale);
  // 0.5 / (100 / 110) = 0.55, and the pull-back then takes off a further 0.000001.
  EXPECT_NEAR(within.fraction, 0.55 - 0.000001, 1e-12);
  EXPECT_NEAR(within.contact_fraction, 0.55 - 0.000001, 1e-12);
  EXPECT_EQ(within.endpos[0], 55);
  EXPECT_EQ(within.plane.normal[0], -1);
  EXPECT_NE(within.ent, nullptr);

  // 0.95 of 110 units is 104.5, past the asked 100, so the hit has to be cleared and the move ends
  // at the asked end point.
  TraceResult beyond = Hit(0.95, SUPERCONTENTS_SOLID);
  beyond.ent = reinterpret_cast<VmEdict*>(0x100);
  beyond.hitcontentsmask = SUPERCONTENTS_SOLID;
  beyond.hitm3surfaceflags = 4;
  beyond.startcontents = SUPERCONTENTS_WATER;
  Collision_PullBackTrace(&beyond, end, scale);
  EXPECT_EQ(beyond.fraction, 1);
  EXPECT_EQ(beyond.contact_fraction, 1);
  EXPECT_EQ(beyond.endpos[0], 100);
  EXPECT_EQ(beyond.plane.normal[0], 0);
  EXPECT_EQ(beyond.plane.dist, 0);
  EXPECT_EQ(beyond.ent, nullptr);
  EXPECT_EQ(beyond.hitcontents, 0);
  EXPECT_EQ(beyond.hitcontentsmask, 0);
  EXPECT_EQ(beyond.hitm3surfaceflags, 0);
  EXPECT_EQ(beyond.startcontents, SUPERCONTENTS_WATER);  // not part of the hit
}

}  // namespace
