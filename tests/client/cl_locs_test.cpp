// Locations: the ".loc" reader and writer with both line styles and the
// name macros, the nearest location and its description, the locs_
// commands' messages, where files may be read and written, and chat
// macros that carry location names as text.
#include <gtest/gtest.h>
#include <array>
#include <cstdio>
#include <string>
#include "cl_test_support.h"
#include "client/cl_locs.h"
#include "core/args.h"
#include "core/hooks.h"
#include "fs/fs.h"

namespace {

// Runs the locs_ commands and the CL_Locs_ calls against a scratch game directory and checks the
// resulting list, files and messages as text. The file system, commands and cvar are set up once
// for the process, while each test starts on a new level whose world model is named maps/room.bsp.
// That name decides which .loc file a save writes and a reload reads, so tests rename the model to
// steer paths. Files stay in the shared directory from one test to the next, so a test that
// reloads first writes or saves the file it expects.
const ScratchDir& Files() {
  static ScratchDir dir("cl_locs");
  static bool ready;
  if (ready) return dir;
  ready = true;
  dir.WriteFile("kv1/maps/placeholder.txt", "");
  ClTest_StartFileSystem(dir);
  CL_Locs_RegisterCommands();
  Cvar_RegisterVariable(&locs_enable);
  return dir;
}

// Only the name is ever filled in; cl.world_model points here until a test sets it to null.
Model world_model;

class Locs : public ::testing::Test {
 protected:
  void SetUp() override {
    Files();
    ClTest_NewLevel(PROTOCOL_NF7, 4);
    World("maps/room.bsp");
  }
  static void World(const char* name) {
    snprintf(world_model.name, sizeof(world_model.name), "%s", name);
    cl.world_model = &world_model;
  }
  static std::string Run(const std::string& line) {
    ConsoleCapture capture;
    Cmd_RunLine(line.c_str(), CmdSource_Console);
    return capture.Text();
  }
  // The list as "name@minx,miny,minz/maxx,maxy,maxz" rows.
  static std::vector<std::string> Nodes() {
    std::vector<std::string> rows;
    for (const LocationNode* n = cl.location_nodes; n; n = n->next) {
      char row[256];
      snprintf(row, sizeof(row), "%s@%g,%g,%g/%g,%g,%g", n->name, n->mins[0], n->mins[1], n->mins[2], n->maxs[0],
               n->maxs[1], n->maxs[2]);
      rows.push_back(row);
    }
    return rows;
  }
  // The buffer holds 64 bytes, so size may be smaller, to test cutting, but not larger.
  static std::string Describe(float x, float y, float z, size_t size = 64) {
    char text[64];
    const float p[3] = {x, y, z};
    CL_Locs_Describe(text, size, p);
    return text;
  }
};

TEST_F(Locs, AddedPointSavesInEighthsAndReloadsWithItsName) {
  EXPECT_EQ(Run("locs_add 1 2 3 x\n"), "");
  EXPECT_EQ(Run("locs_save\n"), "");
  // Point lines store eighths of a unit: 1, 2, 3 become 8, 16, 24, and the reload divides them
  // back.
  EXPECT_EQ(Files().ReadFile("kv1/maps/room.loc"), "8 16 24 x\n");  // points only: no header
  Run("locs_clear\n");
  EXPECT_TRUE(Nodes().empty());
  Run("locs_reload\n");
  EXPECT_EQ(Nodes(), std::vector<std::string>{"x@1,2,3/1,2,3"});
}

TEST_F(Locs, FileLinesOfBothStylesLoadAsTheirPointsBoxesAndNames) {
  // Point lines are divided by 8 (1024 gives 128), box lines are taken as they stand and their
  // corners sorted, so 8 and -8 become mins -8 and maxs 8. A lone quote gives an empty name. The
  // box without quotes, the two-number line and the blank line add nothing, and an unknown or
  // cut-off macro stays as written.
  Files().WriteFile("kv1/maps/room.loc",
                    "// a comment line\r\n"
                    "1024 -512 64 RA$loc_name_separatorroom\r\n"
                    "  8,16,24,-8,0,4,\"hall way\"  \n"
                    "1,2,3,4,5,6,\"\r"
                    "1,2,3,4,5,6,no quotes\n"
                    "1 2\n"
                    "\n"
                    "0 0 0 $loc_name_mh$loc_name_ssg$x$loc_name_separato\n");
  Run("locs_reload\n");
  EXPECT_EQ(Nodes(), (std::vector<std::string>{"RA room@128,-64,8/128,-64,8", "hall way@-8,0,4/8,16,24", "@1,2,3/4,5,6",
                                               "MEGASSG$x$loc_name_separato@0,0,0/0,0,0"}));
}

TEST_F(Locs, SavedNamesSpellTheirMacrosAndBoxesGetTheHeader) {
  // The box corners are deliberately unordered: x runs from 0 to -10 and must be saved as -10 to
  // 0. Boxes are written with one decimal, so 30.25 comes back as 30.2.
  const float point[3] = {16, -8, 0}, a[3] = {0, 0, 0}, b[3] = {-10, 20, 30.25f};
  CL_Locs_AddNode(point, point, "RA room SNG");
  CL_Locs_AddNode(a, b, "big box");
  std::string warning = Run("locs_save\n");
  // Mixing a point and a box in one file still saves both, but with a warning.
  EXPECT_NE(warning.find("point-style and box-style"), std::string::npos) << warning;
  std::string file = Files().ReadFile("kv1/maps/room.loc");
  ASSERT_EQ(file.rfind("// maps/room.loc ", 0), 0u) << file;
  EXPECT_NE(file.find("\n// x,y,z,x,y,z,\"name\"\n\n"
                      "128 -64 0 $loc_name_ra$loc_name_separatorroom$loc_name_separator$loc_name_sng\n"
                      "-10.0,0.0,0.0,0.0,20.0,30.2,\"big box\"\n"),
            std::string::npos)
      << file;
  Run("locs_reload\n");
  EXPECT_EQ(Nodes(), (std::vector<std::string>{"RA room SNG@16,-8,0/16,-8,0", "big box@-10,0,0/0,20,30.2"}));
}

TEST_F(Locs, NearestIsTheFirstBoxHoldingThePointAndDescribeFallsBackToCoordinates) {
  EXPECT_EQ(CL_Locs_Nearest(std::array<float, 3>{0, 0, 0}.data()), nullptr);
  // With an empty list the coordinates are rounded to whole numbers, not cut: 19.8 prints as 20.
  EXPECT_EQ(Describe(10.2f, 19.8f, 30), "LOC=10:20:30");
  const float a[3] = {0, 0, 0}, b[3] = {100, 100, 100}, c[3] = {-50, -50, -50}, far[3] = {500, 0, 0};
  // The far point goes in first, so winning by list order alone would show. At 50,50,50 both boxes
  // hold the point and the earlier one wins; at 450,0,0 neither does, and the far point is 50
  // units away against 350 for the first box.
  CL_Locs_AddNode(far, far, "far");
  CL_Locs_AddNode(a, b, "first");
  CL_Locs_AddNode(c, b, "second");
  EXPECT_EQ(Describe(50, 50, 50), "first");
  EXPECT_EQ(Describe(-40, -40, -40), "second");
  EXPECT_EQ(Describe(450, 0, 0), "far");
  // A size of 4 leaves room for three characters and the terminator.
  EXPECT_EQ(Describe(50, 50, 50, 4), "fir");
}

TEST_F(Locs, CommandsAnswerWithTheirMessages) {
  EXPECT_EQ(Run("locs_add 1 2 3\n"), "usage: locs_add x y z[ x y z] name\n");
  // Six arguments fit neither form: a point takes three numbers and a name, a box six numbers and
  // a name.
  EXPECT_EQ(Run("locs_add 1 2 3 4 5 name\n"), "usage: locs_add x y z[ x y z] name\n");
  EXPECT_EQ(Run("locs_save\n"), "No loc points/boxes exist!\n");
  EXPECT_EQ(Run("locs_removenearest\n"), "no loc point or box found for your location\n");
  Run("locs_add 0 0 0 9 9 9 box\n");
  Run("locs_add 100 0 0 near\n");
  // From x = 90 the point at 100 is 10 away and the box, ending at 9, is 81 away, so the point
  // goes.
  r_view.view.origin[0] = 90;
  Run("locs_removenearest\n");
  EXPECT_EQ(Nodes(), std::vector<std::string>{"box@0,0,0/9,9,9"});
  EXPECT_EQ(Run("locs_clear\n"), "");
  EXPECT_TRUE(Nodes().empty());
  cl.world_model = nullptr;
  EXPECT_EQ(Run("locs_reload\n"), "No level loaded!\n");
  // A node is added first so that an empty list cannot be the reason the save refuses.
  Run("locs_add 1 1 1 x\n");
  EXPECT_EQ(Run("locs_save\n"), "No level loaded!\n");
}

TEST_F(Locs, FreeingANodeOutsideTheListSaysSo) {
  // This node lives on the stack and was never linked, so it must be refused before anything tries
  // to free it.
  LocationNode stray{};
  ConsoleCapture capture;
  CL_Locs_FreeNode(&stray);
  EXPECT_EQ(capture.Text().rfind("CL_Locs_FreeNode: no such node! (", 0), 0u) << capture.Text();
}

TEST_F(Locs, ReloadFallsBackToTheLocsDirectory) {
  // No test writes maps/other.loc, so only the copy in locs/ can supply the node.
  World("maps/other.bsp");
  Files().WriteFile("kv1/locs/other.loc", "8 8 8 spare\n");
  Run("locs_reload\n");
  EXPECT_EQ(Nodes(), std::vector<std::string>{"spare@1,1,1/1,1,1"});
}

// Whatever the world model's name holds, saving writes "maps/<base>.loc".
TEST_F(Locs, SaveWritesOnlyBesideTheMaps) {
  struct Row {
    const char* world;
    const char* written;  // below kv1/
  };
  // The base name starts after the last slash or backslash and loses its extension, so the last
  // row gives "back".
  const Row rows[] = {{"progs/elsewhere.bsp", "maps/elsewhere.loc"},
                      {"maps/../../escape.bsp", "maps/escape.loc"},
                      {"maps/sub/deep.bsp", "maps/deep.loc"},
                      {"maps\\..\\..\\back.bsp", "maps/back.loc"}};
  for (const Row& row : rows) {
    // A new level per row empties the list; otherwise later files would hold more than one line.
    ClTest_NewLevel(PROTOCOL_NF7, 4);
    World(row.world);
    Run("locs_add 1 1 1 here\n");
    EXPECT_EQ(Run("locs_save\n"), "") << row.world;
    EXPECT_EQ(Files().ReadFile(std::string("kv1/") + row.written), "8 8 8 here\n") << row.world;
    remove((Files().Path() + "/kv1/" + row.written).c_str());
  }
  // These are places the names would lead to if used as they stand: from kv1/, "maps/../../escape"
  // climbs to the scratch root.
  for (const char* stray : {"/escape.loc", "/kv1/escape.loc", "/kv1/progs/elsewhere.loc", "/kv1/maps/sub/deep.loc"})
    EXPECT_FALSE(FS_SysFileExists((Files().Path() + stray).c_str())) << stray;
}

TEST_F(Locs, ReloadReadsOnlyThroughTheFileLayersCheckedNames) {
  // The file really exists one level above kv1/, so an empty list shows the name was refused, not
  // that nothing was there.
  Files().WriteFile("secret.loc", "8 8 8 secret\n");
  World("../secret.bsp");
  std::string said = Run("locs_reload\n");
  EXPECT_TRUE(Nodes().empty());
  EXPECT_NE(said.find("nasty filename rejected"), std::string::npos) << said;
}

// A location name is text of the chat line, never commands of its own.
TEST_F(Locs, ChatMacrosCarryLocationNamesAsText) {
  const float p[3] = {0, 0, 0};
  // The name holds a semicolon, a newline and a quote, each followed or preceded by text that
  // would empty the list if it were run as a command.
  CL_Locs_AddNode(p, p, "x;locs_clear\n\"locs_clear");
  CL_FillCoreAsksClient();
  // The callbacks are copied after being filled in, so putting them back restores working ones for
  // later tests.
  auto saved = core_asks_client;
  // Static, so the lambda below can reach it without a capture; it is cleared because it outlives
  // the test.
  static std::string sent;
  sent.clear();
  core_asks_client.connected = [] { return true; };
  core_asks_client.send_string_command = [](const char* text) { sent = text; };
  Cvar_Set("locs_enable", "1");
  Cmd_SendToServer("say_team at %l");
  core_asks_client = saved;
  EXPECT_EQ(sent, "say_team at x;locs_clear\n\"locs_clear");
  EXPECT_EQ(Nodes().size(), 1u);
}

}  // namespace
