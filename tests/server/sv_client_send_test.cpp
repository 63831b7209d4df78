// What a spawned client is sent each frame: the draw-to rules and
// attachments of the culling pass, read back from the entity frame it
// writes, and the player-state block with its bits and one-shot messages.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include "core/args.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "host/host.h"
#include "net/upper/entityframe5.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_cull.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

namespace {

class ClientSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_client_send");
    SvHarness_Start();
    static bool registered;
    if (!registered) {
      registered = true;
      NetConn_FillCoreAsksNet();
    }
    std::memset(slots, 0, sizeof(slots));
    svs.clients = slots;
    svs.maxclients = 2;
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    std::string entities = "{ \"classname\" \"worldspawn\" }\n";
    for (int i = 0; i < 8; i++)
      entities += "{ \"classname\" \"misc_thrown\" \"origin\" \"" + std::to_string(-300 + 60 * i) +
                  " 0 40\" \"effects\" \"8\" \"movetype\" \"0\" }\n";
    map.entities = entities;
    ASSERT_TRUE(SvHarness_Spawn(map));
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    for (EntityState& s : states) s = defaultstate;
    for (int i = 0; i < 2; i++) {
      SV_AcceptClient(i, NetConn_Open(nullptr, &address));
      slots[i].spawned = true;
    }
  }
  void TearDown() override {
    for (ClientSlot& s : slots) {
      if (s.netconnection) NetConn_Close(s.netconnection);
      if (s.entitydatabase5) EntityFrame5_FreeDatabase(s.entitydatabase5);
      SV_FreeClientTables(&s);
      std::memset(&s, 0, sizeof(s));
    }
    SvHarness_Stop();
    scratch.reset();
  }
  VmEdict* Thrown(int n) { return SvHarness_Find("misc_thrown", n); }

  // The entities a client (slot 0 or 1) has in its table after its updates
  // of the frame prepared last.
  std::set<int> SentTo(int client, EntityState* table) {
    unsigned char data[8192];
    SizeBuffer msg = {0, 0, data, sizeof(data), 0};
    SV_CullEntitiesForClient(&slots[client], prvm_current->edicts + 1 + client, &msg, sizeof(data));
    net_message = msg;
    Msg_StartReading();
    EXPECT_EQ(Msg_GetByte(), svc_entities);
    int frame = 0, sequence = 0, highest = 0;
    EntityFrame5_ReadFrame(table, 64, sv.protocol, &frame, &sequence, &highest);
    std::set<int> sent;
    for (int i = 0; i < 64; i++)
      if (table[i].active == 1) sent.insert(i);
    return sent;
  }
  // The entities client 1 (entity 1) has after this frame's updates.
  std::set<int> SentToFirstClient() {
    SV_PrepareFrameStates();
    return SentTo(0, states);
  }

  ClientSlot slots[2];
  EntityState states[64];  // the client's table
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(ClientSendTest, DrawToRulesViewModelsAndAttachmentsDecideWhatIsSent) {
  auto number = [&](int n) { return SV_NumForEdict(Thrown(n)); };
  SvHarness_FieldInt(Thrown(0), "viewmodelforclient") = 1;  // our view model: sent
  SvHarness_FieldInt(Thrown(1), "viewmodelforclient") = 2;  // another's: never
  SvHarness_FieldInt(Thrown(2), "nodrawtoclient") = 1;
  SvHarness_FieldInt(Thrown(3), "drawonlytoclient") = 2;
  SvHarness_FieldInt(Thrown(4), "tag_entity") = number(2);  // hangs on an unsent entity
  SvHarness_FieldInt(Thrown(5), "tag_entity") = number(7);  // hangs on a sent one
  SV_EF(Thrown(6), EF_effects) = 8 | 16;                      // effects bit 16: not sent
  std::set<int> sent = SentToFirstClient();
  for (int n : {0, 5, 7}) EXPECT_TRUE(sent.count(number(n))) << n;
  for (int n : {1, 2, 3, 4, 6}) EXPECT_FALSE(sent.count(number(n))) << n;
}

// The exterior-model flag is each client's own: the second client is never
// sent the first one's, neither in the full update nor in later changes.
TEST_F(ClientSendTest, EachClientGetsItsOwnExteriorModelFlag) {
  VmEdict* body = Thrown(0);
  SvHarness_FieldInt(body, "exteriormodeltoclient") = 1;
  SV_EF(body, EF_movetype) = MOVETYPE_STEP;  // another flag, so both clients' updates carry the flags
  EntityState tables[2][64];
  for (auto& table : tables)
    for (EntityState& s : table) s = defaultstate;
  int number = SV_NumForEdict(body);
  for (int frame = 0; frame < 3; frame++) {
    SV_EF(body, EF_origin) += 8;  // a change each frame after the first
    SV_PrepareFrameStates();
    for (int c = 0; c < 2; c++) {
      ASSERT_TRUE(SentTo(c, tables[c]).count(number)) << frame << " " << c;
      EXPECT_EQ(tables[c][number].flags & RENDER_EXTERIORMODEL, c == 0 ? RENDER_EXTERIORMODEL : 0) << frame;
      EXPECT_FLOAT_EQ(tables[c][number].origin[0], SV_EF(body, EF_origin)) << frame << " " << c;
    }
  }
}

TEST_F(ClientSendTest, AnEntityThatLeavesTheSendListIsRemovedOnTheClient) {
  std::set<int> sent = SentToFirstClient();
  int gone = SV_NumForEdict(Thrown(3));
  ASSERT_TRUE(sent.count(gone));
  SvHarness_FieldInt(Thrown(3), "nodrawtoclient") = 1;
  // The next frame carries its removal (number + 0x8000) at a raised priority.
  SV_PrepareFrameStates();
  unsigned char data[8192];
  SizeBuffer msg = {0, 0, data, sizeof(data), 0};
  SV_CullEntitiesForClient(&slots[0], prvm_current->edicts + 1, &msg, sizeof(data));
  bool removal = false;
  for (int i = 9; i + 1 < msg.cursize; i++)
    if ((data[i] | data[i + 1] << 8) == (gone | 0x8000)) removal = true;
  EXPECT_TRUE(removal);
  EXPECT_EQ(slots[0].lastsentframenum, 2);
}

// A wall at x = 0 for lines of sight, whatever the world's geometry.
int WallAtZero(Model*, const float start[3], const float end[3]) { return (start[0] < 0) == (end[0] < 0); }

TEST_F(ClientSendTest, LineOfSightCullsBehindWallsWithAGraceDelay) {
  sv.worldmodel->LineOfSight = WallAtZero;
  SV_EF(prvm_current->edicts + 1, EF_origin) = -500;  // the viewer, west of the wall
  Cvar_Set("sv_cullentities_trace", "1");
  Cvar_Set("sv_cullentities_trace_samples", "100");  // taken as 64
  Cvar_Set("sv_cullentities_trace_enlarge", "0");
  host_realtime += 100;
  int west = SV_NumForEdict(Thrown(0)), east = SV_NumForEdict(Thrown(7));  // x -300 and 120
  SV_EF(Thrown(7), EF_origin) = 400;                                         // well clear of the wall
  SV_PlaceEdictInWorld(Thrown(7));
  std::set<int> sent = SentToFirstClient();
  EXPECT_TRUE(sent.count(west));
  EXPECT_FALSE(sent.count(east));
  // Seen once, an entity stays sent for the delay after it goes behind the wall.
  SV_EF(Thrown(0), EF_origin) = 400;
  SV_PlaceEdictInWorld(Thrown(0));
  sent = SentToFirstClient();
  EXPECT_TRUE(sent.count(west));
  host_realtime += 10;
  sent = SentToFirstClient();
  EXPECT_FALSE(sent.count(west));
  Cvar_Set("sv_cullentities_trace", "0");
  Cvar_Set("sv_cullentities_trace_samples", "2");
  sv.worldmodel->LineOfSight = nullptr;
}

// A stand-in visible set: an eye west of x = 0 sees cluster 6 and every box
// the world's own test is asked about; an eye east sees nothing.
int box_in_pvs_calls;
bool two_cluster_box_walked;
bool AtWestEnd(const float mins[3], const float maxs[3]) { return mins[0] + maxs[0] < -500; }
int WestSeesAll(Model*, const float origin[3], float, unsigned char* buffer, int length, int merge) {
  if (length < 4) return 0;
  if (!merge) memset(buffer, 0, 4);
  if (origin[0] < 0) buffer[0] |= 0x41;
  return 4;
}
int BoxSeenFromWest(Model*, const unsigned char* row, const float* mins, const float* maxs) {
  box_in_pvs_calls++;
  if (AtWestEnd(mins, maxs)) two_cluster_box_walked = true;
  return row[0] & 1;
}
// The box at x -300 reaches twenty leaves of clusters 5 and 6; every other
// box reaches twenty clusters, too many to keep.
int TwentyLeaves(Model*, const float mins[3], const float maxs[3], int capacity, int* clusters) {
  for (int i = 0; i < 20 && i < capacity; i++) clusters[i] = AtWestEnd(mins, maxs) ? 5 + (i & 1) : 100 + i;
  return 20;
}

TEST_F(ClientSendTest, ClusterCullingPerClientWithSharedBoxAnswers) {
  Model* world = sv.worldmodel;
  auto saved_merge = world->MergePVSForSphere;
  auto saved_box = world->BoxInPVS;
  auto saved_clusters = world->ClustersInBox;
  world->MergePVSForSphere = WestSeesAll;
  world->BoxInPVS = BoxSeenFromWest;
  world->ClustersInBox = TwentyLeaves;
  Cvar_Set("sv_cullentities_pvs", "1");
  EntityState second[64];
  for (EntityState& s : second) s = defaultstate;

  auto frame = [&](float first_x, float second_x) {
    SV_EF(prvm_current->edicts + 1, EF_origin) = first_x;
    SV_EF(prvm_current->edicts + 2, EF_origin) = second_x;
    for (int n = 0; n < 8; n++) SV_EF(Thrown(n), EF_origin + 2) += 1;  // new boxes: clusters asked again
    box_in_pvs_calls = 0;
    two_cluster_box_walked = false;
    SV_PrepareFrameStates();
    return std::make_pair(SentTo(0, states), SentTo(1, second));
  };
  // Apart: each client gets the answer of its own visible set.
  auto [west, east] = frame(-500, 500);
  for (int n = 0; n < 8; n++) {
    EXPECT_TRUE(west.count(SV_NumForEdict(Thrown(n)))) << n;
    EXPECT_FALSE(east.count(SV_NumForEdict(Thrown(n)))) << n;
  }
  int apart = box_in_pvs_calls;
  // Together: the same answers, each box walked once.
  auto [first, second_sent] = frame(-500, -400);
  for (int n = 0; n < 8; n++) {
    EXPECT_TRUE(first.count(SV_NumForEdict(Thrown(n)))) << n;
    EXPECT_TRUE(second_sent.count(SV_NumForEdict(Thrown(n)))) << n;
  }
  EXPECT_LT(box_in_pvs_calls, apart);
  EXPECT_FALSE(two_cluster_box_walked);  // two clusters are kept: no walk needed
  world->MergePVSForSphere = saved_merge;
  world->BoxInPVS = saved_box;
  world->ClustersInBox = saved_clusters;
}

struct PlayerStateBytes {
  int bits;
  std::string rest;
};

PlayerStateBytes ReadClientData(const SizeBuffer& msg) {
  for (int i = 0; i < msg.cursize; i++) {
    if (msg.data[i] != 15) continue;
    int bits = msg.data[i + 1] | msg.data[i + 2] << 8;
    int at = i + 3;
    if (bits & 0x8000) bits |= msg.data[at++] << 16;
    return {bits, std::string(reinterpret_cast<const char*>(msg.data + at), msg.cursize - at)};
  }
  return {-1, ""};
}

TEST_F(ClientSendTest, PlayerStateBitsFollowTheProtocol) {
  VmEdict* player = prvm_current->edicts + 1;
  SV_EF(player, EF_eye_offset + 2) = 22;
  struct Case {
    ProtocolVersion protocol;
    bool viewheightbit;
    bool itemsbit;
  } cases[] = {{PROTOCOL_MORVO, false, true}, {PROTOCOL_NF7, false, false}, {PROTOCOL_NF5, false, true}};
  for (const Case& c : cases) {
    sv.protocol = c.protocol;
    unsigned char data[4096];
    SizeBuffer msg = {0, 0, data, sizeof(data), 0};
    int32_t stats[MAX_CLIENTSTATS];
    SV_WritePlayerStateMessage(&slots[0], player, &msg, stats);
    PlayerStateBytes state = ReadClientData(msg);
    EXPECT_EQ((state.bits & 1) != 0, c.viewheightbit) << c.protocol;
    EXPECT_EQ((state.bits & 0x200) != 0, c.itemsbit) << c.protocol;
    EXPECT_EQ(stats[16], 22);
    EXPECT_EQ(stats[21], 255);  // no view zoom field: full
  }
  SV_EF(player, EF_eye_offset + 2) = 30;
  sv.protocol = PROTOCOL_MORVO;
  unsigned char data[4096];
  SizeBuffer msg = {0, 0, data, sizeof(data), 0};
  int32_t stats[MAX_CLIENTSTATS];
  SV_WritePlayerStateMessage(&slots[0], player, &msg, stats);
  EXPECT_TRUE(ReadClientData(msg).bits & 1);
  sv.protocol = PROTOCOL_NF7;
  SZ_Reset(&msg);
  SV_WritePlayerStateMessage(&slots[0], player, &msg, stats);
  EXPECT_FALSE(ReadClientData(msg).bits & 1);  // NF7 sends the view height as a stat
}

TEST_F(ClientSendTest, ClassicWeaponByteIsTheLowestBitInSomeGameModes) {
  VmEdict* player = prvm_current->edicts + 1;
  sv.protocol = PROTOCOL_MORVO;
  SV_EF(player, SvFields::weapon) = 64;
  for (GameMode mode : {GAME_MORVO, GAME_BELVARIN}) {
    GameMode saved = game_mode;
    game_mode = mode;
    unsigned char data[4096];
    SizeBuffer msg = {0, 0, data, sizeof(data), 0};
    int32_t stats[MAX_CLIENTSTATS];
    SV_WritePlayerStateMessage(&slots[0], player, &msg, stats);
    game_mode = saved;
    // The weapon byte is the last one (no view zoom on MORVO).
    EXPECT_EQ(msg.data[msg.cursize - 1], mode == GAME_MORVO ? 64 : 6) << mode;
  }
}

TEST_F(ClientSendTest, DamageAndForcedAnglesAreSentOnce) {
  VmEdict* player = prvm_current->edicts + 1;
  SV_EF(player, SvFields::dmg_take) = 10;
  SV_EF(player, SvFields::dmg_save) = 5;
  SV_EF(player, EF_force_view_angles) = 1;
  SV_EF(player, EF_angles + 1) = 90;
  for (int round = 0; round < 2; round++) {
    unsigned char data[4096];
    SizeBuffer msg = {0, 0, data, sizeof(data), 0};
    int32_t stats[MAX_CLIENTSTATS];
    SV_WritePlayerStateMessage(&slots[0], player, &msg, stats);
    bool first = round == 0;
    EXPECT_EQ(msg.data[0] == 19, first);  // svc_damage
    if (first) {
      EXPECT_EQ(msg.data[1], 5);
      EXPECT_EQ(msg.data[2], 10);
    }
    bool setangle = false;
    for (int i = 0; i < msg.cursize; i++)
      if (msg.data[i] == 10 && i + 1 < msg.cursize && msg.data[i + 1] == 0) setangle = true;
    EXPECT_EQ(setangle, first);
  }
  EXPECT_EQ(SV_EF(player, SvFields::dmg_take), 0);
}

}  // namespace
