// The server module's state and start-up: its variables with their defaults
// and flags, its commands, the VM selection calls, the client slots' tables
// and the protocol groups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <memory>
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server_harness.h"
#include "server/server_local.h"

namespace {

// Each test starts with an empty server and no map; those that need one spawn it themselves.
class ServerStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before SvHarness_Start, which creates kv1/maps relative to the current directory.
    scratch = std::make_unique<ScratchDir>("server_state");
    SvHarness_Start();
  }
  void TearDown() override {
    // Also runs for tests that spawned nothing or have already stopped; SvHarness_Stop skips the
    // program part then.
    SvHarness_Stop();
    scratch.reset();
  }
  static void Run(const char* line) {
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
    // Runs the text at once, so a test can check the effect on its next line.
    Cbuf_RunBuffer();
  }
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(ServerStateTest, VariablesHaveTheirDefaultsAndFlags) {
  const struct {
    const char* name;
    const char* value;
    uint32_t flags;
  } cases[] = {
      {"sys_ticrate", "0.0138889", CVAR_SAVE},
      {"sv_gravity", "800", CVAR_NOTIFY},
      {"sv_maxvelocity", "2000", CVAR_NOTIFY},
      {"sv_maxrate", "1000000", CVAR_SAVE | CVAR_NOTIFY},
      {"csmc_progname", "csprogs.dat", 0},
      {"csmc_progcrc", "-1", CVAR_READONLY},
      {"pr_checkextension", "1", CVAR_READONLY},
      {"sv_areagrid_mingridsize", "128", CVAR_NOTIFY},
      {"sv_progs", "progs.dat", 0},
      {"sv_protocolname", "NF7", 0},
      {"sv_airaccel_sideways_friction", "", 0},
      {"sv_skirlobunny_airforwardaccel", "1.00001", 0},
      {"sv_autodemo_perclient_nameformat", "sv_autodemos/%Y-%m-%d_%H-%M", CVAR_SAVE},
      {"sv_gameplayfix_upwardvelocityclearsongroundflag", "1", 0},
      {"halflifebsp", "0", 0},
      {"cutscene", "1", 0},
  };
  for (const auto& c : cases) {
    Cvar* v = Cvar_Lookup(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    // Compares the default and not the current value, which another test in this process may have
    // changed.
    EXPECT_STREQ(v->defstring, c.value) << c.name;
    // Other flag bits are masked out, so a variable may carry more flags without failing here.
    EXPECT_EQ(v->flags & (CVAR_SAVE | CVAR_NOTIFY | CVAR_READONLY), c.flags) << c.name;
  }
  EXPECT_STREQ(Cvar_DescriptionOf("sv_areagrid_mingridsize"),
               "minimum areagrid cell size, smaller values work better for lots of small objects, higher values for "
               "large objects");
  // Only game mode 3 has these.
  EXPECT_EQ(Cvar_Lookup("ulvx00"), nullptr);
  EXPECT_EQ(Cvar_Lookup("ulvx19"), nullptr);
}

// The command runs twice: without a map it prints a message and leaves no file, with one it writes
// the world's entity text under the map's name.
TEST_F(ServerStateTest, SaveEntFileNeedsARunningMap) {
  ConsoleCapture console;
  Run("sv_saveentfile");
  EXPECT_EQ(console.Text(), "Not running a server\n");
  struct stat st;
  // A nonzero result from stat means that the file does not exist.
  EXPECT_NE(stat("kv1/maps/sample.ent", &st), 0);

  SvHarnessMap map;
  map.name = "sample";
  map.world = SvHarness_BoxWorld();
  map.entities = "{ \"classname\" \"worldspawn\" }";
  ASSERT_TRUE(SvHarness_Spawn(map));
  static char text[] = "{\n\"classname\" \"worldspawn\"\n}\n";
  sv.worldmodel->entity_text = text;
  Run("sv_saveentfile");
  // Taken back before TearDown unloads the model, which must not keep a pointer to this test's
  // array.
  sv.worldmodel->entity_text = nullptr;
  EXPECT_EQ(scratch->ReadFile("kv1/maps/sample.ent"), text);
}

TEST_F(ServerStateTest, AreaStatsCommandReportsTheServerWorld) {
  SvHarnessMap map;
  map.world = SvHarness_BoxWorld();
  map.entities = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"misc_thrown\" \"origin\" \"0 0 50\" }";
  ASSERT_TRUE(SvHarness_Spawn(map));
  VmEdict* list[4];
  const float lo[3] = {-10, -10, 0}, hi[3] = {10, 10, 100};
  // This query is the one call the statistics report below. The thrown entity at 0 0 50 lies in
  // the box and is the only one returned; the world is not in the list.
  ASSERT_EQ(World_CollectEntitiesInBox(&sv.world, lo, hi, 4, list), 1);
  ConsoleCapture console;
  Run("sv_areastats");
  // An rfind limited to position 0 tests whether the text starts with this prefix; the numbers
  // after it are left open.
  EXPECT_EQ(console.Text().rfind("server areagrid check stats: 1 calls ", 0), 0u) << console.Text();
}

// No map is spawned here, so there is no program to select; the result is null and nothing is
// printed.
TEST_F(ServerStateTest, SelectingTheServerVmWithoutAProgramMakesNothingCurrent) {
  ConsoleCapture console;
  prvm_current = SV_ServerVM();
  EXPECT_EQ(prvm_current, nullptr);
  EXPECT_EQ(console.Text(), "");
}

TEST_F(ServerStateTest, SelectingTheServerVmWritesTheTime) {
  SvHarnessMap map;
  map.world = SvHarness_BoxWorld();
  map.entities = "{ \"classname\" \"worldspawn\" }";
  ASSERT_TRUE(SvHarness_Spawn(map));
  sv.time = 12.5;
  // Deselected first, so the new time can only come from the selection below. Without that write
  // the global would not hold 12.5, since spawning set the time to 1.0001.
  prvm_current = nullptr;
  EXPECT_EQ(prvm_current, nullptr);
  prvm_current = SV_ServerVM();
  ASSERT_EQ(prvm_current, &prvm_instances[PRVM_SERVERPROG]);
  EXPECT_FLOAT_EQ(prvm_current->globals[SvGlobals::time].f, 12.5f);
}

TEST_F(ServerStateTest, ClientTablesLiveWhileTheSlotIsInUse) {
  ClientSlot* slot = &svs.clients[0];
  ASSERT_TRUE(SV_AllocateClientTables(slot));
  ASSERT_NE(slot->tables, nullptr);
  EXPECT_EQ(slot->unreliablemsg.maxsize, SV_DATAGRAM_SIZE);
  // The message buffer lives inside the tables, so it can be used only while they are allocated.
  EXPECT_EQ(slot->unreliablemsg.data, slot->tables->unreliablemsg_data);
  // Per slot in use; 255 idle slots cost only their fixed part.
  EXPECT_LT(sizeof(ClientEntityTables), 512u * 1024);
  EXPECT_LT(sizeof(ClientSlot), 8u * 1024);
  // Dropping the client frees them with the rest of the slot.
  slot->active = true;
  snprintf(slot->name, sizeof(slot->name), "%s", "bot");
  // Host_DropClient takes no slot; it drops the one this global points at.
  host_client_slot = slot;
  Host_DropClient(false);
  EXPECT_EQ(slot->tables, nullptr);
  EXPECT_FALSE(slot->active);
}

TEST_F(ServerStateTest, StartDownloadMarksAnOpenDownloadStarted) {
  ClientSlot* slot = &svs.clients[0];
  host_client_slot = slot;
  // No file is open yet, so the command must leave the mark at 0.
  SV_StartDownloadCommand();
  EXPECT_EQ(slot->download_started, 0);
  slot->download_file = reinterpret_cast<VFile*>(slot);  // only tested for presence
  SV_StartDownloadCommand();
  EXPECT_EQ(slot->download_started, 1);
  // The pointer is really the slot, so it is cleared before other code could take it for an open
  // file.
  slot->download_file = nullptr;
}

// Classic and extended exclude each other, and the newest protocols are a part of the extended
// ones. PROTOCOL_MW is in no group but still has the large limit; only the classic ones have
// smaller limits, from 640 to 4096.
TEST_F(ServerStateTest, ProtocolGroups) {
  const struct {
    ProtocolVersion protocol;
    bool classic, extended, newest;
    int edictlimit;
  } cases[] = {
      {PROTOCOL_NF7, false, true, true, 32768},     {PROTOCOL_NF6, false, true, true, 32768},
      {PROTOCOL_NF5, false, true, false, 32768},    {PROTOCOL_NF1, false, true, false, 32768},
      {PROTOCOL_MORVO, true, false, false, 640},    {PROTOCOL_MORVONF, true, false, false, 2048},
      {PROTOCOL_RAVURORIZUZU, true, false, false, 2048},
      {PROTOCOL_ULVENNAALT2, true, false, false, 4096},
      {PROTOCOL_MW, false, false, false, 32768},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SV_ProtocolIsClassic(c.protocol), c.classic) << c.protocol;
    EXPECT_EQ(SV_ProtocolIsExtended(c.protocol), c.extended) << c.protocol;
    EXPECT_EQ(SV_ProtocolIsNewest(c.protocol), c.newest) << c.protocol;
    EXPECT_EQ(SV_EdictLimitForProtocol(c.protocol), c.edictlimit) << c.protocol;
  }
}

// SvHarness_Spawn sets the same sv.protocol each round, so the differing limits come from the
// variable. The name is matched without regard to case, and an unknown one gets 640, the limit of
// MORVO.
TEST_F(ServerStateTest, ProgramLimitFollowsTheProtocolName) {
  SvHarnessMap map;
  map.world = SvHarness_BoxWorld();
  map.entities = "{ \"classname\" \"worldspawn\" }";
  const struct {
    const char* name;
    int limit;
  } cases[] = {{"MORVO", 640}, {"nf7", 32768}, {"nonsense", 640}};
  for (const auto& c : cases) {
    // Set before the spawn, because the limit is fixed when the program loads.
    Cvar_Set("sv_protocolname", c.name);
    ASSERT_TRUE(SvHarness_Spawn(map));
    EXPECT_EQ(prvm_current->limit_edicts, c.limit) << c.name;
    EXPECT_EQ(prvm_current->reserved_edicts, svs.maxclients);
    SvHarness_Stop();
  }
  // Variables outlive a test, so the default is put back for the next ones.
  Cvar_Set("sv_protocolname", "NF7");
}

TEST_F(ServerStateTest, ProgramWithTheWrongChecksumIsRefused) {
  // The sample's bytes with another header CRC (offset 4, little-endian).
  std::string bytes = [] {
    FILE* f = fopen(SvHarness_SampleProgramPath().c_str(), "rb");
    std::string out;
    // A missing file gives an empty string, which the size check below turns into a failure.
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
  }();
  ASSERT_GT(bytes.size(), 8u);
  // The two bytes read as 0x3412 in little-endian order; the rest of the program stays intact, so
  // only the checksum can cause the refusal.
  bytes[4] = 0x12;
  bytes[5] = 0x34;
  scratch->WriteFile("kv1/badcrc.dat", bytes);
  SvHarnessMap map;
  map.world = SvHarness_BoxWorld();
  ConsoleCapture console;
  EXPECT_FALSE(SvHarness_Spawn(map, "badcrc.dat"));
  EXPECT_NE(console.Text().find("system vars have been modified"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ServerStateTest, NotifyVariablesAreAnnouncedOnlyWhileAMapRuns) {
  static NetConnection connection;
  // An empty message that writes into the connection's own buffer, where the test can read an
  // announcement without any network.
  connection.message = {0, 0, connection.message_buf, sizeof(connection.message_buf), 0};
  ClientSlot* slot = &svs.clients[0];
  slot->active = true;
  slot->netconnection = &connection;
  // Reading also empties the message, so each check sees only what was written since the last one.
  auto sent = [&] {
    std::string text(reinterpret_cast<char*>(connection.message.data), connection.message.cursize);
    connection.message.cursize = 0;
    return text;
  };
  Cvar_Set("sv_gravity", "700");
  EXPECT_EQ(sent(), "");
  // The flag alone counts as a running map here; no program is loaded.
  sv.active = true;
  Cvar_Set("sv_gravity", "650");
  EXPECT_NE(sent().find("\"sv_gravity\" changed to \"650\"\n"), std::string::npos);
  Cvar_Set("sv_accelerate", "12");  // not announced
  EXPECT_EQ(sent(), "");
  sv.active = false;
  // The defaults are restored with the map flag off, so this is not announced.
  Cvar_Set("sv_gravity", "800");
  Cvar_Set("sv_accelerate", "10");
  slot->active = false;
  // Detached before TearDown, as the connection is a static of this test and was not opened by the
  // net code.
  slot->netconnection = nullptr;
}

}  // namespace
