// The area grid: configuring, linking into cells or the outside list, box
// queries with their marks and limits, unlinking and the statistics.
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <memory>
#include "core/cvar.h"
#include "server/server_harness.h"

namespace {

class WorldAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("world_area");
    SvHarness_Start();
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    // A map box of 16384 units: cells of exactly 128 units from 0.
    static World fresh;
    world = &fresh;
    std::memset(world, 0, sizeof(*world));
    const float lo[3] = {0, 0, 0}, hi[3] = {16384, 16384, 16384};
    World_ConfigureAreaGrid(world, "test", lo, hi);
  }
  void TearDown() override {
    World_UnlinkEverything(world);
    SvHarness_Stop();
    scratch.reset();
  }
  VmEdict* Linked(float x0, float y0, float x1, float y1) {
    VmEdict* e = PRVM_ED_Alloc();
    const float lo[3] = {x0, y0, 0}, hi[3] = {x1, y1, 64};
    World_LinkEdict_AreaGrid(world, e, lo, hi);
    return e;
  }
  int Query(float x0, float y0, float x1, float y1, int maxlist, VmEdict** list) {
    const float lo[3] = {x0, y0, 0}, hi[3] = {x1, y1, 64};
    return World_CollectEntitiesInBox(world, lo, hi, maxlist, list);
  }
  static bool InOutside(World* w, VmEdict* e) {
    for (WorldLink* l = w->outside.next; l != &w->outside; l = l->next)
      if (l->entitynumber == PRVM_NUM_FOR_EDICT(e)) return true;
    return false;
  }
  static int LinkedNodes(VmEdict* e) {
    int n = 0;
    for (const WorldLink& l : World_EdictPrivate(e)->areagrid) n += l.next != nullptr;
    return n;
  }
  std::unique_ptr<ScratchDir> scratch;
  World* world = nullptr;
};

TEST_F(WorldAreaTest, SmallMapGetsTheMinimumGridCentredOnIt) {
  static World small;
  const float lo[3] = {-100, 0, 0}, hi[3] = {100, 50000, 10};
  World_ConfigureAreaGrid(&small, "maps/small.bsp", lo, hi);
  EXPECT_STREQ(small.name, "maps/small.bsp");
  EXPECT_FLOAT_EQ(small.gridsize[0], 128 * 128);
  EXPECT_FLOAT_EQ(small.grid_mins[0], -8192);
  EXPECT_FLOAT_EQ(small.grid_maxs[0], 8192);
  EXPECT_FLOAT_EQ(small.bias[0], 8192);
  EXPECT_FLOAT_EQ(small.scale[0], 128.0f / 16384);
  EXPECT_FLOAT_EQ(small.gridsize[1], 50000);  // larger than the minimum: the map's own size
  EXPECT_FLOAT_EQ(small.grid_mins[1], 0);
  EXPECT_EQ(small.mark, 1);
  EXPECT_EQ(small.outside.next, &small.outside);
  EXPECT_EQ(small.cells[128 * 128 - 1].prev, &small.cells[128 * 128 - 1]);
}

TEST_F(WorldAreaTest, SixteenCellsAreKeptInCellsAndMoreGoOutside) {
  VmEdict* square = Linked(1, 1, 511, 511);   // 4 x 4 cells
  VmEdict* longer = Linked(1, 1, 511, 639);   // 4 x 5 cells
  VmEdict* edge = Linked(-10, 1000, 10, 1010);  // crosses the grid's edge
  EXPECT_FALSE(InOutside(world, square));
  EXPECT_EQ(LinkedNodes(square), 16);
  EXPECT_EQ(world->cells[3 * 128 + 3].next->entitynumber, PRVM_NUM_FOR_EDICT(square));
  EXPECT_TRUE(InOutside(world, longer));
  EXPECT_EQ(LinkedNodes(longer), 1);
  EXPECT_TRUE(InOutside(world, edge));
  // The outside list is walked by every query; the box test still applies.
  VmEdict* list[8];
  EXPECT_EQ(Query(-5, 1005, -1, 1006, 8, list), 1);
  EXPECT_EQ(list[0], edge);
  EXPECT_EQ(Query(5000, 5000, 5001, 5001, 8, list), 0);
  // Relinking with a new box leaves the old cells.
  const float lo[3] = {2000, 2000, 0}, hi[3] = {2010, 2010, 64};
  World_LinkEdict_AreaGrid(world, square, lo, hi);
  EXPECT_EQ(LinkedNodes(square), 1);
  EXPECT_EQ(world->cells[3 * 128 + 3].next, &world->cells[3 * 128 + 3]);
}

TEST_F(WorldAreaTest, QueriesFindEachEntityOnceInListOrder) {
  VmEdict* big = Linked(1, 1, 1000, 1000);     // outside list
  VmEdict* late = Linked(300, 300, 310, 310);  // cell (2, 2)
  VmEdict* early = Linked(10, 10, 200, 200);   // cells (0..1, 0..1)
  VmEdict* face = Linked(400, 0, 410, 10);     // touches x 400 face to face
  VmEdict* list[8];
  for (int pass = 0; pass < 2; pass++) {  // a second query finds them again
    int n = Query(0, 0, 400, 400, 8, list);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(list[0], big);
    EXPECT_EQ(list[1], early);
    EXPECT_EQ(list[2], face);
    EXPECT_EQ(list[3], late);
  }
  EXPECT_EQ(world->stat_queries, 2);
  EXPECT_EQ(world->mark, 3);
}

// Cell ranges round down, also below zero, and boxes that are not numbers
// or lie far off go to the outside list; a query far larger than the grid
// visits it all.
TEST_F(WorldAreaTest, CellRangesRoundDownAndLimitExtremeBoxes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x0, y0, x1, y1;
    int cell;  // the one cell it is linked in, -1: the outside list
  } cases[] = {
      {128, 0, 128, 0, 1},           // on a cell's lower edge
      {127.99f, 5, 127.99f, 5, 0},   // just below it
      {-0.01f, 5, 1, 5, -1},         // rounds down to cell -1
      {nan, 5, 1, 5, -1},
      {-1e30f, 5, 1e30f, 5, -1},
      {3e6f, 3e6f, 3e6f, 3e6f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x0);
    VmEdict* e = Linked(c.x0, c.y0, c.x1, c.y1);
    if (c.cell < 0) {
      EXPECT_TRUE(InOutside(world, e));
    } else {
      EXPECT_EQ(LinkedNodes(e), 1);
      EXPECT_EQ(world->cells[c.cell].next->entitynumber, PRVM_NUM_FOR_EDICT(e));
    }
  }
  VmEdict* corner = Linked(16300, 16300, 16310, 16310);
  VmEdict* list[16];
  int n = Query(-1e30f, -1e30f, 1e30f, 1e30f, 16, list);
  EXPECT_EQ(n, 6);  // all but the one that is not a number
  EXPECT_EQ(list[n - 1], corner);
  EXPECT_EQ(world->stat_node_visits, 128 * 128);
}

TEST_F(WorldAreaTest, CountExceedsTheListButOnlyItsRoomIsStored) {
  VmEdict* first = Linked(10, 10, 20, 20);
  VmEdict* second = Linked(30, 10, 40, 20);
  for (int i = 0; i < 3; i++) Linked(50 + i * 10.0f, 10, 55 + i * 10.0f, 20);
  VmEdict* list[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(Query(0, 0, 100, 100, 2, list), 5);
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[1], second);
  EXPECT_EQ(list[2], nullptr);
}

TEST_F(WorldAreaTest, WorldAndFreeEntitiesAreNeverLinked) {
  const float lo[3] = {10, 10, 0}, hi[3] = {20, 20, 64};
  World_LinkEdict_AreaGrid(world, prvm_current->edicts, lo, hi);
  EXPECT_EQ(LinkedNodes(prvm_current->edicts), 0);
  VmEdict* e = Linked(10, 10, 20, 20);
  PRVM_ED_Release(e);  // the server's free callback detaches it
  EXPECT_EQ(LinkedNodes(e), 0);
  World_LinkEdict_AreaGrid(world, e, lo, hi);
  EXPECT_EQ(LinkedNodes(e), 0);
  VmEdict* list[4];
  EXPECT_EQ(Query(0, 0, 100, 100, 4, list), 0);
}

TEST_F(WorldAreaTest, AnEntityOutsideTheArrayIsRefused) {
  ServerEdictPrivate priv = {};
  VmWord fields[4] = {};
  VmEdict stray = {&priv.world.vm, fields};
  ConsoleCapture console;
  const float lo[3] = {10, 10, 0}, hi[3] = {20, 20, 64};
  World_LinkEdict_AreaGrid(world, &stray, lo, hi);
  EXPECT_NE(console.Text().find("World_LinkEdict_AreaGrid: invalid edict "), std::string::npos);
  EXPECT_EQ(LinkedNodes(&stray), 0);
}

TEST_F(WorldAreaTest, BadNodeNumbersStandForTheWorldAndUnlinkingStillEmptiesEverything) {
  VmEdict* e = Linked(10, 10, 20, 20);
  VmEdict* far = Linked(1, 1, 2000, 2000);  // outside list
  // A damaged node in the cell of e.
  World_EdictPrivate(e)->areagrid[0].entitynumber = 999999;
  // The world entity's stored box does not touch the query: nothing counted
  // for that node.
  VmEdict* list[4];
  ConsoleCapture console;
  EXPECT_EQ(Query(5, 5, 30, 30, 4, list), 1);
  EXPECT_EQ(list[0], far);
  EXPECT_NE(console.Text().find("PRVM_EDICT_NUM: server: bad number 999999 (called at world:"), std::string::npos);
  World_UnlinkEverything(world);
  EXPECT_EQ(world->outside.next, &world->outside);
  EXPECT_EQ(world->cells[0].next, &world->cells[0]);
  EXPECT_EQ(LinkedNodes(far), 0);
  EXPECT_EQ(LinkedNodes(e), 0);
}

TEST_F(WorldAreaTest, StatisticsArePrintedAndReset) {
  Linked(10, 10, 20, 20);
  VmEdict* list[4];
  Query(0, 0, 30, 30, 4, list);
  Query(0, 0, 30, 30, 4, list);
  ConsoleCapture console;
  World_PrintAreaStats(world, "server");
  EXPECT_EQ(console.Text(),
            "server areagrid check stats: 2 calls 2 nodes (1.000000 per call) 2 entities (1.000000 per call)\n");
  EXPECT_EQ(world->stat_queries, 0);
  EXPECT_EQ(world->stat_entity_visits, 0);
}

TEST_F(WorldAreaTest, GridFollowsTheMinimumCellSizeVariable) {
  Cvar_Set("sv_areagrid_mingridsize", "256");
  static World coarse;
  const float lo[3] = {0, 0, 0}, hi[3] = {1000, 1000, 1000};
  World_ConfigureAreaGrid(&coarse, "coarse", lo, hi);
  EXPECT_FLOAT_EQ(coarse.gridsize[0], 128 * 256);
  Cvar_Set("sv_areagrid_mingridsize", "128");
}

}  // namespace

namespace {

TEST_F(WorldAreaTest, AWorldNeverConfiguredHoldsNothing) {
  static World zeroed;
  std::memset(&zeroed, 0, sizeof(zeroed));
  VmEdict* e = PRVM_ED_Alloc();
  const float lo[3] = {10, 10, 0}, hi[3] = {20, 20, 64};
  World_LinkEdict_AreaGrid(&zeroed, e, lo, hi);
  EXPECT_EQ(LinkedNodes(e), 0);
  VmEdict* list[4];
  EXPECT_EQ(World_CollectEntitiesInBox(&zeroed, lo, hi, 4, list), 0);
  World_UnlinkEverything(&zeroed);
}

}  // namespace
