// Map spawning through the map command: the sample game's start map built
// by the map builder, the program loaded with the builtin table, the
// protocol and entity limit chosen, the entity filters and the players'
// slots greeted or spawned.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include "core/cmd.h"
#include "core/cvar.h"
#include "fs/fs.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "nfmap.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "support/engine_harness.h"

namespace {

// Drives whole map spawns through the command buffer and then reads the results out of the shared
// server state: sv, svs and the server's program. SetUp gives each test a scratch directory
// holding a freshly built start map and the sample program, plus known variable values, but starts
// no server. A test then runs commands or calls SpawnServer, and selects the server's program as
// prvm_current before looking at entities or globals. That selection is repeated after later
// spawns, since each spawn may bring another program instance. TearDown ends the server before the
// harness and the directory go.
class SvSpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_spawn");
    SvHarness_Start();
    static bool registered = false;
    // The fixture is made anew for each test, but the command table and network set-up belong to
    // the process, so a static flag lets them run once only.
    if (!registered) {
      registered = true;
      Host_RegisterMapCommand();
      NetConn_Init();
    }
    svs.maxclients_next = svs.maxclients;
    // A port of this process's own, so parallel tests do not meet.
    Cvar_SetQuickFloat(&net_port, static_cast<float>(31000 + getpid() % 20000));
    NfMapOutput map;
    std::string error;
    // The source tree is named in full because the working directory is the scratch directory,
    // where the relative kv1 paths below end up.
    std::string source = ReadAll(std::string(NF_SOURCE_DIR) + "/data/sample/kv1/maps/src/start.map.txt");
    ASSERT_TRUE(NfMap_Build(source, "start.map.txt", NfMapOptions(), &map, &error)) << error;
    scratch->WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
    scratch->WriteFile("kv1/progs.dat", ReadAll(SvHarness_SampleProgramPath()));
    // Variables outlive a test, and some tests here change these very ones, so each test begins by
    // setting them again. The newline ends each command; all five run together in the one
    // Cbuf_RunBuffer call.
    for (const char* name : {"sv_protocolname NF7", "skill 1", "coop 0", "deathmatch 0", "sv_entpatch 1"}) {
      Cbuf_AddText(name);
      Cbuf_AddText("\n");
    }
    Cbuf_RunBuffer();
  }
  void TearDown() override {
    Host_ShutdownServer();
    SvHarness_Stop();
    SV_FreeStatsBuffer();
    scratch.reset();
  }
  // Runs one command line before returning, so a test can check its effects on the next line.
  static void Run(const char* text) {
    Cbuf_AddText(text);
    Cbuf_AddText("\n");
    Cbuf_RunBuffer();
  }
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(SvSpawnTest, MapStartSpawnsTheWorldAndItsEntitiesAndRunsTwoFrames) {
  ConsoleCapture console;
  Run("developer 1");  // the two lines of the road are developer text
  Run("map start");
  Run("developer 0");
  std::string text = console.Text();
  EXPECT_NE(text.find("SpawnServer: start\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Server spawned.\n"), std::string::npos) << text;
  ASSERT_TRUE(sv.active);
  EXPECT_EQ(sv.state, 1);
  EXPECT_EQ(sv.protocol, PROTOCOL_NF7);
  // The clock therefore stood at 1.0001 before the two frames.
  EXPECT_NEAR(sv.time, 1.2001, 1e-6);  // two physics frames of 0.1
  EXPECT_STREQ(sv.name, "start");
  // Slot 1 is the world and slot 2 its first submodel, which is why the door's modelindex below
  // must be at least 2.
  EXPECT_STREQ(sv.model_precache[1], "maps/start.bsp");
  EXPECT_STREQ(sv.model_precache[2], "*1");
  // PRVM_GetString and the harness lookups take no program argument, so the server's program has
  // to be selected first.
  prvm_current = SV_ServerVM();
  ASSERT_NE(prvm_current, nullptr);
  EXPECT_EQ(prvm_current->limit_edicts, 32768);
  EXPECT_EQ(prvm_current->numbuiltins, SV_NUM_BUILTINS);
  VmEdict* world = prvm_current->edicts;
  // A string field holds a number, not text; PRVM_GetString turns it into the characters.
  EXPECT_STREQ(PRVM_GetString(world->fields[SvFields::model].i), "maps/start.bsp");
  EXPECT_EQ(world->fields[SvFields::solid].f, SOLID_BSP);

  VmEdict* door = SvHarness_Find("func_door");
  VmEdict* plat = SvHarness_Find("func_plat");
  ASSERT_NE(door, nullptr);
  ASSERT_NE(plat, nullptr);
  EXPECT_GE(door->fields[SvFields::modelindex].f, 2);
  // A vector takes three field words in a row, so origin + 2 is its height.
  EXPECT_GT(plat->fields[SvFields::origin + 2].f, 0);  // the lift started rising in the two frames
  EXPECT_EQ(SvHarness_Field(plat, "distance"), 176);   // from the map's height
  EXPECT_EQ(SvHarness_Find("light"), nullptr);         // lights remove themselves
  EXPECT_NE(SvHarness_Find("info_player_start"), nullptr);
}

// The sample game's third-generation map is reached with map like the
// start map; a file too short for the third
// generation's header is refused.
TEST_F(SvSpawnTest, ThirdGenerationSampleMapAndAShortFile) {
  NfMapOutput map;
  std::string error;
  std::string source = ReadAll(std::string(NF_SOURCE_DIR) + "/data/sample/kv1/maps/src/arches.map.txt");
  ASSERT_TRUE(NfMap_Build(source, "arches.map.txt", NfMapOptions(), &map, &error)) << error;
  EXPECT_TRUE(map.warnings.empty());
  scratch->WriteFile("kv1/maps/arches.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  std::string shortfile = "KBSP";
  // The length is given because a plain literal would end at its first zero byte. With the four
  // letters this makes 8 bytes, enough to pick the third generation's loader, and zeros fill the
  // file up to 150.
  shortfile += std::string("\x2e\0\0\0", 4);
  shortfile.resize(150, '\0');
  scratch->WriteFile("kv1/maps/short.bsp", shortfile);
  ConsoleCapture console;
  Run("map arches");
  ASSERT_TRUE(sv.active) << console.Text();
  EXPECT_EQ(sv.worldmodel->type, MODEL_M3BSP);
  prvm_current = SV_ServerVM();
  EXPECT_NE(SvHarness_Find("func_door"), nullptr);
  EXPECT_NE(SvHarness_Find("info_player_start"), nullptr);
  Run("map start");
  EXPECT_STREQ(sv.name, "start");
  Run("map arches");
  EXPECT_STREQ(sv.name, "arches");
  // Drops the output of the good spawns, so the text checked below comes from the short map alone.
  console.Clear();
  Run("map short");
  std::string text = console.Text();
  EXPECT_NE(text.find("Mod_M3BSP_Load: maps/short.bsp is smaller than its header"), std::string::npos) << text;
  EXPECT_NE(text.find("Couldn't load map maps/short.bsp\n"), std::string::npos) << text;
  EXPECT_STRNE(sv.name, "short");
}

TEST_F(SvSpawnTest, UsageAndMissingMap) {
  // A working map is put where maps/../outside.bsp would lead, so the refusal below comes from the
  // name and not from a file that isn't there.
  scratch->WriteFile("kv1/outside.bsp", ReadAll("kv1/maps/start.bsp"));
  ConsoleCapture console;
  Run("map");
  Run("map nosuch");
  Run("map ../outside");
  std::string text = console.Text();
  EXPECT_NE(text.find("SpawnServer: no map file named maps/../outside.bsp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("map <levelname> : start a new game (kicks off all players)\n"), std::string::npos);
  EXPECT_NE(text.find("SpawnServer: no map file named maps/nosuch.bsp\n"), std::string::npos) << text;
  EXPECT_FALSE(sv.active);
}

TEST_F(SvSpawnTest, ProtocolNameDecidesTheProtocolAndTheEntityLimit) {
  struct Case {
    const char* name;
    int limit;
    ProtocolVersion protocol;
    const char* message;  // null: none
  } cases[] = {
      {"NF5", 32768, PROTOCOL_NF5, nullptr},
      {"NF2", 32768, PROTOCOL_NF2, nullptr},
      {"MORVO", 640, PROTOCOL_MORVO, nullptr},
      {"ULVENNAALT", 4096, PROTOCOL_ULVENNAALT, nullptr},
      {"BOGUS", 640, PROTOCOL_MORVO, "Unknown sv_protocolname \"BOGUS\", valid values are:\nNF7 NF6 NF5"},
  };
  for (const Case& c : cases) {
    Run((std::string("sv_protocolname ") + c.name).c_str());
    // Made inside the loop, so each case sees only its own spawn's output.
    ConsoleCapture console;
    Run("map start");
    std::string text = console.Text();
    ASSERT_TRUE(sv.active) << c.name;
    prvm_current = SV_ServerVM();
    EXPECT_EQ(prvm_current->limit_edicts, c.limit) << c.name;
    EXPECT_EQ(sv.protocol, c.protocol) << c.name;
    if (c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("not available"), std::string::npos) << text;
  }
}

TEST_F(SvSpawnTest, SkillIsRoundedAndCoopWinsOverDeathmatch) {
  struct Case {
    const char* skill;
    // The cases tell rounding to nearest from its neighbours: cutting off would make 1.5 a 1, and
    // rounding up would make 0.4 a 1 and 2.49 a 3.
    int current;
  } cases[] = {{"1.5", 2}, {"0.4", 0}, {"2.49", 2}};
  for (const Case& c : cases) {
    Run((std::string("skill ") + c.skill).c_str());
    Run("map start");
    EXPECT_EQ(sv_current_skill, c.current) << c.skill;
  }
  Run("coop 1");
  Run("deathmatch 1");
  Run("map start");
  prvm_current = SV_ServerVM();
  // The spawn clears the variable itself, not just the program's global.
  EXPECT_EQ(deathmatch.integer, 0);
  EXPECT_EQ(SvHarness_Global("coop"), 1);
  EXPECT_EQ(SvHarness_Global("deathmatch"), 0);
}

TEST_F(SvSpawnTest, EntityFileReplacesTheMapsOwnEntities) {
  scratch->WriteFile("kv1/maps/start.ent",
                     "{ \"classname\" \"worldspawn\" }\n"
                     "{ \"classname\" \"misc_thrown\" \"origin\" \"128 384 64\" }\n");
  ConsoleCapture console;
  Run("map start");
  EXPECT_NE(console.Text().find("Loaded maps/start.ent\n"), std::string::npos);
  prvm_current = SV_ServerVM();
  // The file stands in for the map's entity text as a whole; nothing is merged, so the map's door
  // is gone.
  EXPECT_EQ(SvHarness_Find("func_door"), nullptr);
  EXPECT_NE(SvHarness_Find("misc_thrown"), nullptr);

  // The file is still there, but with the variable at 0 the map's own entities are used again.
  Run("sv_entpatch 0");
  Run("map start");
  prvm_current = SV_ServerVM();
  EXPECT_NE(SvHarness_Find("func_door"), nullptr);
}

// A pack fetched from a server is searched last: an override inside it
// for a map the game brought changes nothing; a map that came with the
// download keeps the override that came with it.
TEST_F(SvSpawnTest, AnEntityFileFromADownloadedPackNeverReplacesTheGamesOwnMap) {
  // dl.bsp is a copy of the start map's bytes, so the two spawns below differ only in where the
  // map was found.
  RunPython(std::string(kPythonPrelude) +
            "ent = b'{ \"classname\" \"worldspawn\" }\\n{ \"classname\" \"misc_thrown\" }\\n'\n"
            "pk3('kv1/dlcache/extra.pk3', [('maps/start.ent', ent), ('maps/dl.ent', ent),\n"
            "    ('maps/dl.bsp', open('kv1/maps/start.bsp', 'rb').read())])\n");
  ASSERT_TRUE(FS_MountDownloadedPack("dlcache/extra.pk3", nullptr));
  ConsoleCapture console;
  Run("map start");
  EXPECT_EQ(console.Text().find("Loaded maps/start.ent"), std::string::npos) << console.Text();
  prvm_current = SV_ServerVM();
  EXPECT_NE(SvHarness_Find("func_door"), nullptr);
  EXPECT_EQ(SvHarness_Find("misc_thrown"), nullptr);

  Run("map dl");
  EXPECT_NE(console.Text().find("Loaded maps/dl.ent\n"), std::string::npos) << console.Text();
  prvm_current = SV_ServerVM();
  EXPECT_NE(SvHarness_Find("misc_thrown"), nullptr);
  // The server running on the pack's map ends before the search path is rebuilt.
  Host_ShutdownServer();
  FS_RebuildSearchPath();
}

TEST_F(SvSpawnTest, ABotSlotIsSpawnedWithItsParametersWithoutTraffic) {
  Run("map start");
  ClientSlot* slot = &svs.clients[0];
  slot->active = true;  // a bot: no network connection
  slot->spawn_parms[0] = 55;
  snprintf(slot->name, sizeof(slot->name), "Bot");
  // Called directly because the map command starts a new game and kicks off all players, which
  // would lose the slot prepared here.
  SpawnServer("start");
  ASSERT_TRUE(sv.active);
  // With no connection there is no client to send a spawn command, so the slot has to be spawned
  // within SpawnServer.
  EXPECT_TRUE(slot->spawned);
  EXPECT_TRUE(slot->clientconnectcalled);
  prvm_current = SV_ServerVM();
  VmEdict* player = slot->edict;
  EXPECT_STREQ(PRVM_GetString(player->fields[SvFields::classname].i), "player");
  EXPECT_EQ(player->fields[SvFields::health].f, 55);  // carried by spawn_parm1
  EXPECT_EQ(player->fields[SvFields::movetype].f, MOVETYPE_WALK);
}

TEST_F(SvSpawnTest, AConnectedPlayerIsToldToReconnectBeforeTheNewMap) {
  Run("map start");
  NetAddress address;
  ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1", 1));
  ClientSlot* slot = &svs.clients[0];
  SV_AcceptClient(0, NetConn_Open(nullptr, &address));
  ASSERT_TRUE(slot->active);
  SizeBuffer* message = &slot->netconnection->message;
  // Empties what accepting the client queued, so that byte 0 is the first one SpawnServer writes.
  message->cursize = 0;
  SpawnServer("start");
  // One byte for the message number, ten for "reconnect" and its newline, one for the closing
  // zero: 12. Stopping here when there are fewer keeps the reads below inside what was written.
  ASSERT_GE(message->cursize, 12);
  EXPECT_EQ(message->data[0], 9);  // svc_stufftext
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message->data + 1)), "reconnect\n");
  EXPECT_GT(message->cursize, 12);  // then the greeting
  EXPECT_FALSE(slot->spawned);      // until its own spawn command
}

TEST_F(SvSpawnTest, ABrokenProgramLeavesTheServerInactive) {
  scratch->WriteFile("kv1/progs.dat", "not a program");
  ConsoleCapture console;
  Run("map start");
  EXPECT_FALSE(sv.active);
  EXPECT_EQ(console.Text().find("Server spawned."), std::string::npos);
  // A good program afterwards spawns as usual.
  scratch->WriteFile("kv1/progs.dat", ReadAll(SvHarness_SampleProgramPath()));
  // SetUp does not run again in between, so this also shows that a failed spawn leaves nothing
  // behind that blocks the next one.
  Run("map start");
  EXPECT_TRUE(sv.active);
}

}  // namespace
