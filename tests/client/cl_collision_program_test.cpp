// Client traces against the client program's entities: a client program of
// our own (assembled with nfasm) with the collision fields, its entities
// linked into the client World, and the skipping rules for the pass entity,
// its owner and its missiles, point-sized entities and monsters, the
// no-monsters type and the contents masks of the entities' own traces.
#include <gtest/gtest.h>
#include <string>
#include "cl_box_world.h"
#include "cl_test_support.h"
#include "vm/vm_fixture.h"

namespace {

const std::string kProgram = std::string(R"(
field float modelindex
field vector absmin
field vector absmax
field float solid
field vector origin
field vector angles
field vector avelocity
field vector mins
field vector maxs
field float flags
field entity owner
)") + vmtest_client_functions;

Model world;

class ClCollisionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    VmTest_Start();
    ClTest_NewLevel(PROTOCOL_NF7, 4);
    ClBoxWorld_Boxes() = {{{-1024, -1024, -64}, {1024, 1024, 0}, SUPERCONTENTS_SOLID}};
    ClBoxWorld_MakeWorld(&world, 1024);
    cl.world_model = &world;
    CL_ConfigureWorld();
    VmTestSetup setup;
    setup.instance = PRVM_CLIENTPROG;
    ASSERT_TRUE(VmTest_LoadSource(kProgram, setup)) << vmtest_errors;
    program = prvm_current;
    Cvar_SetQuick(Cvar_Lookup("collision_endposnudge"), "0");
  }
  void TearDown() override {
    World_UnlinkEverything(&cl_world);
    prvm_current = program;
    if (program) PRVM_UnloadProg();  // the next test loads its own
  }

  float* V(VmEdict* e, int32_t ofs) { return &e->fields[ofs].f; }
  VmEdict* Spawn(int solid, float x, float y, float z, float half, int flags = 0, VmEdict* owner = nullptr) {
    prvm_current = program;
    VmEdict* e = PRVM_ED_Alloc();
    const VmFieldOffsets& f = program->fieldoffsets;
    e->fields[f.solid].f = static_cast<float>(solid);
    float* o = V(e, f.origin);
    o[0] = x, o[1] = y, o[2] = z;
    for (int k = 0; k < 3; k++) V(e, f.mins)[k] = -half, V(e, f.maxs)[k] = half;
    Field(e, "flags").f = static_cast<float>(flags);
    Field(e, "owner").i = owner ? static_cast<int>(owner - program->edicts) : 0;
    CL_RelinkEdictBox(e);
    return e;
  }
  VmWord& Field(VmEdict* e, const char* name) {
    for (int i = 0; i < program->progs.numfielddefs; i++)
      if (!strcmp(PRVM_GetString(program->fielddefs[i].name), name)) return e->fields[program->fielddefs[i].ofs];
    ADD_FAILURE() << name;
    return e->fields[0];
  }
  TraceResult Line(float x0, float x1, int type, VmEdict* pass) {
    const float start[3] = {x0, 0, 50}, end[3] = {x1, 0, 50};
    int hit = -1;
    TraceResult t = CL_LineTrace(start, end, type, pass, SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY, true, true, &hit,
                                 true);
    EXPECT_EQ(hit, 0);
    return t;
  }

  VmInstance* program = nullptr;
  ScratchDir dir_{"cl_collision_program"};
};

TEST_F(ClCollisionProgram, LinkedBoxesAreHitAndTheWorldHitIsTheWorldEntity) {
  VmEdict* box = Spawn(2, 100, 0, 50, 8);
  EXPECT_EQ(Field(box, "absmin").f, 92);
  EXPECT_EQ((&Field(box, "absmax").f)[2], 58);
  TraceResult t = Line(0, 400, 0, nullptr);
  EXPECT_EQ(t.ent, box);
  EXPECT_NEAR(t.endpos[0], 92, 0.1);
  // Not solid (a trigger) is passed through; down to the floor is the world.
  Spawn(1, 50, 0, 50, 8);
  EXPECT_EQ(Line(0, 400, 0, nullptr).ent, box);
  const float start[3] = {0, 0, 50}, down[3] = {0, 0, -100};
  TraceResult floor = CL_LineTrace(start, down, 0, nullptr, SUPERCONTENTS_SOLID, true, true, nullptr, true);
  EXPECT_EQ(floor.ent, program->edicts);
  // No monsters: only BSP entities count.
  EXPECT_EQ(Line(0, 400, 1, nullptr).ent, nullptr);
}

TEST_F(ClCollisionProgram, PassEntityItsOwnerAndItsMissilesAreNotHit) {
  VmEdict* shooter = Spawn(2, 0, 0, 50, 16);
  VmEdict* missile = Spawn(2, 100, 0, 50, 4, 0, shooter);
  VmEdict* target = Spawn(2, 200, 0, 50, 8);
  EXPECT_EQ(Line(20, 400, 0, shooter).ent, target);
  EXPECT_EQ(Line(20, 400, 0, nullptr).ent, missile);
  // Tracing for the missile skips the shooter, its owner.
  EXPECT_EQ(Line(-100, 400, 0, missile).ent, target);
}

TEST_F(ClCollisionProgram, PointSizedEntitiesAndMonsters) {
  VmEdict* pass = Spawn(2, -200, 0, 50, 8);
  VmEdict* point = Spawn(2, 100, 0, 50, 0, 0x20);  // a point-sized monster
  EXPECT_EQ(Line(0, 400, 0, pass).ent, nullptr);
  TraceResult missile = Line(0, 400, 2, pass);  // the missile box reaches it
  EXPECT_EQ(missile.ent, point);
  EXPECT_NEAR(missile.endpos[0], 85, 0.1);
  const float start[3] = {0, 0, 50}, end[3] = {400, 0, 50}, mins[3] = {-4, -4, -4}, maxs[3] = {4, 4, 4};
  TraceResult box = CL_BoxTrace(start, mins, maxs, end, 0, pass, SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY, true,
                                true, nullptr, true);
  EXPECT_EQ(box.ent, point);
}

TEST_F(ClCollisionProgram, ContentsMasksOfTheEntitiesOwnTraces) {
  EXPECT_EQ(CL_HitContentsMaskForEdict(nullptr), 0x61);
  struct Case {
    int solid, flags, mask;
  } cases[] = {{3, 0x20, 0x221}, {3, 0, 0x121}, {5, 0, 0x21}, {1, 0, 0x21}, {2, 0, 0x61}, {4, 0, 0x61}};
  for (const Case& c : cases) {
    VmEdict* e = Spawn(c.solid, 0, 0, 50, 8, c.flags);
    EXPECT_EQ(CL_HitContentsMaskForEdict(e), c.mask) << c.solid << " " << c.flags;
  }
}

}  // namespace
