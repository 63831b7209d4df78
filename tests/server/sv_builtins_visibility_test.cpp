// The visibility and light builtins on maps from the map builder (first and
// third generation): two rooms joined by a doorway and a third sealed off,
// checked with checkpvs and checkclient; getlight over a floor lit only by
// the ambient level; the fallbacks of a world without those operations.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

namespace {

// Rooms A (x 0..256) and B (x 288..544) joined by a doorway; room C
// (x 1024..1280) sealed off by solid. No lights: every sample is the
// ambient 128.
const char kRooms[] =
    "texture wall 64 64\n"
    "ambient 128\n"
    "room 0 0 0 256 256 128\n"
    "room 288 0 0 544 256 128\n"
    "room 256 64 0 288 192 96\n"
    "room 1024 0 0 1280 256 128\n";

class VisibilityBuiltinsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins_visibility");
    SvHarness_Start();
    std::memset(slots, 0, sizeof(slots));
    svs.clients = slots;
    svs.maxclients = 2;
  }
  void TearDown() override {
    SvHarness_Stop();
    std::memset(slots, 0, sizeof(slots));
    svs.clients = nullptr;
    svs.maxclients = 0;
    scratch.reset();
  }
  void SpawnRooms() {
    ConsoleCapture console;
    SvHarnessMap map;
    map.name = "visrooms";
    map.builder = std::string(GetParam()) + kRooms;
    ASSERT_TRUE(SvHarness_Spawn(map)) << console.Text();
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  static void Call(void (*builtin)(), int argc) {
    prvm_current->argc = argc;
    builtin();
  }
  // An entity with a 32-unit box around (x, y, z), linked box included.
  static VmEdict* Place(VmEdict* e, float x, float y, float z) {
    e->priv->free = 0;
    const float at[3] = {x, y, z};
    for (int c = 0; c < 3; c++) {
      SV_EF(e, SvFields::origin + c) = at[c];
      SV_EF(e, SvFields::linked_mins + c) = at[c] - 16;
      SV_EF(e, SvFields::linked_maxs + c) = at[c] + 16;
    }
    SV_EF(e, SvFields::health) = 100;
    return e;
  }
  float CheckPvs(float x, float y, float z, VmEdict* e) {
    Parm(0)[0].f = x, Parm(0)[1].f = y, Parm(0)[2].f = z;
    Parm(1)->i = SV_NumForEdict(e);
    Call(VM_SV_checkpvs, 2);
    return prvm_current->globals[OFS_RETURN].f;
  }
  int CheckClient(VmEdict* self) {
    SV_GI(SvGlobals::self) = SV_NumForEdict(self);
    Call(VM_SV_checkclient, 0);
    return prvm_current->globals[OFS_RETURN].i;
  }
  std::unique_ptr<ScratchDir> scratch;
  ClientSlot slots[2];
};

TEST_P(VisibilityBuiltinsTest, CheckpvsSeesJoinedRoomsAndNotSealedOnes) {
  SpawnRooms();
  VmEdict* e = Place(PRVM_ED_Alloc(), 400, 128, 64);  // room B
  EXPECT_EQ(CheckPvs(128, 128, 64, e), 1) << "A sees B through the doorway";
  EXPECT_EQ(CheckPvs(1152, 128, 64, e), 0) << "C is sealed off";
  Place(e, 1152, 128, 64);
  EXPECT_EQ(CheckPvs(1100, 100, 64, e), 1);
  EXPECT_EQ(CheckPvs(128, 128, 64, e), 0);
  EXPECT_EQ(CheckPvs(-5000, 128, 64, e), 2) << "outside the map: no row";
  // The world's own box reaches every room, without a warning.
  ConsoleCapture console;
  EXPECT_EQ(CheckPvs(1152, 128, 64, prvm_current->edicts), 1);
  EXPECT_EQ(console.Text(), "");
  // A free entity (the warning is a developer line).
  e->priv->free = 1;
  Cvar_Set("developer", "1");
  EXPECT_EQ(CheckPvs(128, 128, 64, e), 4);
  Cvar_Set("developer", "0");
  EXPECT_NE(console.Text().find("checkpvs: can not check free entity\n"), std::string::npos) << console.Text();
}

TEST_P(VisibilityBuiltinsTest, CheckclientPicksALivingClientTenTimesASecond) {
  SpawnRooms();
  VmEdict* one = Place(PRVM_EDICT_NUM(1), 400, 128, 64);  // room B
  VmEdict* two = Place(PRVM_EDICT_NUM(2), 1152, 128, 64);  // room C
  VmEdict* monster = Place(PRVM_ED_Alloc(), 128, 128, 64);  // room A
  sv.lastcheck = 0;
  sv.lastchecktime = -1;
  // The search starts after the last choice (raised to 1): client 2, sealed off from A.
  EXPECT_EQ(CheckClient(monster), 0);
  EXPECT_EQ(sv.lastcheck, 2);
  // Within 0.1 seconds the same client is tested again.
  sv.time += 0.05;
  EXPECT_EQ(CheckClient(monster), 0);
  sv.time += 0.06;
  EXPECT_EQ(CheckClient(monster), 1) << "the search wraps to client 1 in room B";
  Place(monster, 1100, 100, 64);
  EXPECT_EQ(CheckClient(monster), 0) << "still client 1, and C does not see B";
  // A dead client is skipped; when none qualifies the search ends on the
  // last one, which must still be alive.
  SV_EF(one, SvFields::health) = 0;
  sv.time += 0.1;
  EXPECT_EQ(CheckClient(monster), 2);
  SV_SetFlags(two, 128);  // not a target, but the only candidate left
  sv.time += 0.1;
  EXPECT_EQ(CheckClient(monster), 2);
  SV_EF(two, SvFields::health) = 0;
  sv.time += 0.1;
  EXPECT_EQ(CheckClient(monster), 0);
}

TEST_P(VisibilityBuiltinsTest, GetlightOverTheFloorIsTheAmbientSample) {
  SpawnRooms();
  Parm(0)[0].f = 100, Parm(0)[1].f = 100, Parm(0)[2].f = 40;
  float* result = &prvm_current->globals[OFS_RETURN].f;
  result[0] = result[1] = result[2] = 7;
  Call(VM_SV_getlight, 1);
  // Four samples of 128 at style value 256: 128 * 256 / 32768 on every
  // component for the lightmap sampling; the light grid's 128 ambient gives
  // the same 1.
  for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(result[c], 1) << c;
  // Without the operation: black.
  sv.worldmodel->SampleLightAtPoint = nullptr;
  Call(VM_SV_getlight, 1);
  for (int c = 0; c < 3; c++) EXPECT_EQ(result[c], 0) << c;
  // Without visibility operations checkpvs says 3.
  sv.worldmodel->PVSForPoint = nullptr;
  EXPECT_EQ(CheckPvs(128, 128, 64, prvm_current->edicts), 3);
}

INSTANTIATE_TEST_SUITE_P(Generations, VisibilityBuiltinsTest, ::testing::Values("", "version 46\n"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index ? "ThirdGeneration" : "FirstGeneration");
                         });

}  // namespace
