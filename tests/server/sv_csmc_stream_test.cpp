// The client-program entity stream on the server: sections written for the
// entities a client sees, removals when they leave its view, the program's
// own update bytes (rolled back when declined or too big), the history of
// what each frame carried and the flags a lost frame raises again; and the
// reliable stat deltas.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>
#include "core/console.h"
#include "model/collision.h"
#include "net/upper/entityframe5.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "nfasm.h"
#include "server/server_harness.h"
#include "server/sv_cull.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"

namespace {

// SendEntity functions added to the sample game's program: one writes the
// low byte of its flags, one declines, one writes far more than a datagram
// holds.
const char kStreamFunctions[] = R"(
builtin WriteByte 52 (float to, float v)
function csmc_send(entity to, float flags)
  store_f 5, PARM0
  store_f flags, PARM1
  call2 WriteByte
  return 1
end
function csmc_decline(entity to, float flags)
  return 0
end
function csmc_flood(entity to, float flags)
  local float i
  local float more_left
  store_f 0, i
more:
  store_f 5, PARM0
  store_f 9, PARM1
  call2 WriteByte
  add_f i, 1, i
  lt i, 70000, more_left
  if more_left, more
  return 1
end
)";

// Runs a real server program with the three functions above added, gives client slot 0 its own
// tables, and allocates two edicts that both use csmc_send. A test sets csmc_sendflags by hand,
// calls Write for a numbered frame, and compares the bytes with ones built by Section, Update and
// Removal. The flags, scopes and history live in the slot's tables, so they carry over from one
// Write to the next within a test.
class SvCsmcStream : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_csmc_stream");
    SvHarness_Start();
    std::ifstream in(std::string(NF_SOURCE_DIR) + "/data/sample/src/progs.nfa");
    std::stringstream source;
    // The added functions are assembled together with the sample source as one program, which lets
    // PRVM_ED_FunctionNumber find them by name later.
    source << in.rdbuf() << kStreamFunctions;
    std::vector<unsigned char> program;
    std::string error;
    NfAsmOptions options;
    options.crc = 5927;
    ASSERT_TRUE(NfAsm_Assemble(source.str(), "csmc.nfa", options, &program, nullptr, &error)) << error;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before SvHarness_Spawn loads it by name.
    std::ofstream("kv1/csmcprogs.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    // This solid 16-unit box becomes model "*1", which the datagram test gives its entity.
    map.submodels = {{{-8, -8, -8}, {8, 8, 8}, SUPERCONTENTS_SOLID}};
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map, "csmcprogs.dat"));
    slot = &svs.clients[0];
    ASSERT_TRUE(SV_AllocateClientTables(slot));
    // EntityFrameCSMC_WriteFrame and Protocol_SendChangedStats take no slot argument, so the
    // client they work for has to be made current first.
    host_client_slot = slot;
    for (VmEdict*& e : entities) e = PRVM_ED_Alloc();
    // The field holds a function number rather than a pointer, so it is set through the integer
    // accessor. Single tests replace it to choose another function.
    for (VmEdict* e : entities) SvHarness_FieldInt(e, "SendEntity") = PRVM_ED_FunctionNumber("csmc_send");
  }
  void TearDown() override {
    host_client_slot = nullptr;
    SV_FreeClientTables(slot);
    SvHarness_Stop();
    scratch.reset();
  }
  // The same number goes out on the wire and indexes csmc_sendflags and csmc_scope.
  int Number(int i) const { return PRVM_NUM_FOR_EDICT(entities[i]); }
  ClientEntityTables* T() const { return slot->tables; }
  // Writes one frame for the listed entities; the bytes written.
  std::vector<int> Write(std::vector<uint16_t> visible, int frame, bool* wrote = nullptr) {
    SizeBuffer msg = {0, 0, data, static_cast<int>(sizeof(data)), 0};
    // The limit passed is 1400 while the buffer holds 4096 bytes, so staying within a datagram is
    // up to the writer and not forced by the buffer.
    bool w = EntityFrameCSMC_WriteFrame(&msg, 1400, static_cast<int>(visible.size()), visible.data(), frame);
    if (wrote) *wrote = w;
    return std::vector<int>(data, data + msg.cursize);
  }
  // A section is its svc byte, the entity records, and a 16-bit zero where the next entity number
  // would stand.
  std::vector<int> Section(std::vector<int> body) {
    std::vector<int> out = {svc_csmcentities};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0);
    out.push_back(0);
    return out;
  }
  // The number goes low byte first, followed by the one byte csmc_send writes: entity 300 with
  // flags 3 gives 44, 1, 3.
  std::vector<int> Update(int number, int flagbyte) { return {number & 255, number >> 8, flagbyte}; }
  // A removal is the number with its top bit set and no body: entity 300 gives 44, 129. Entity
  // numbers must therefore stay below 0x8000.
  std::vector<int> Removal(int number) { return {number & 255, (number | 0x8000) >> 8}; }

  std::unique_ptr<ScratchDir> scratch;
  ClientSlot* slot = nullptr;
  VmEdict* entities[2] = {};
  unsigned char data[4096];
};

TEST_F(SvCsmcStream, EntitiesAreUpdatedRemovedWhenOutOfViewAndSentInFullOnReturn) {
  const int a = Number(0), b = Number(1);
  const uint16_t both[] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
  T()->csmc_sendflags[a] = 0x3;
  // With no flag raised, b is visible but gets no record, which is why the first section holds a
  // alone.
  T()->csmc_sendflags[b] = 0;
  std::vector<int> expected = Section(Update(a, 0x3));
  EXPECT_EQ(Write({both[0], both[1]}, 1), expected);
  // A successful update clears the flags it carried; without that, frame 2 below would send a
  // again.
  EXPECT_EQ(T()->csmc_sendflags[a], 0u);

  // Nothing changed: no section, and the frame's history entry is given back.
  const int next = T()->csmc_history->next;
  bool wrote = true;
  EXPECT_TRUE(Write({both[0], both[1]}, 2, &wrote).empty());
  EXPECT_FALSE(wrote);
  EXPECT_EQ(T()->csmc_history->next, next);

  // a leaves the view: removed; b was never sent, so it is not.
  expected = Section(Removal(a));
  EXPECT_EQ(Write({both[1]}, 3), expected);
  EXPECT_EQ(T()->csmc_scope[a], 0);
  // a comes back: every flag.
  expected = Section(Update(a, 0xFF));
  // csmc_send writes just the low byte of the flags it is given, so a full set shows up here as
  // 0xFF.
  EXPECT_EQ(Write({both[0], both[1]}, 4), expected);
}

// Goes through the whole culling path instead of calling the stream writer directly, so the flags
// come from the entity's SendFlags field: the 6 set there must arrive as the update byte.
TEST_F(SvCsmcStream, TheDatagramCarriesTheStreamAheadOfTheEntityFrame) {
  VmEdict* e = entities[0];
  SvHarness_FieldInt(e, "model") = PRVM_SetEngineString("*1");
  SvHarness_Field(e, "modelindex") = 2;
  SvHarness_Field(e, "SendFlags") = 6;
  slot->active = slot->spawned = true;
  slot->entitydatabase5 = EntityFrame5_AllocDatabase(ServerModulePool);
  // The frame number follows on from this value: 40 here makes the culled frame 41 in both the
  // history and the slot.
  slot->entitydatabase5->latestframe = 40;
  SV_PrepareFrameStates();
  SizeBuffer msg = {0, 0, data, static_cast<int>(sizeof(data)), 0};
  SV_CullEntitiesForClient(slot, prvm_current->edicts + 1, &msg, 1400);
  const int a = Number(0);
  std::vector<int> expected = Section(Update(a, 6));
  // This has to stop the test on failure, because the check of data[expected.size()] below reads
  // one byte past the section.
  ASSERT_GT(msg.cursize, static_cast<int>(expected.size()));
  EXPECT_EQ(std::vector<int>(data, data + expected.size()), expected);
  EXPECT_EQ(data[expected.size()], svc_entities);
  const CsmcHistory* h = T()->csmc_history;
  // The index next is one past the newest entry. Adding CSMC_MAX_FRAMES before subtracting keeps
  // the index from going negative when next is 0.
  EXPECT_EQ(h->frames[(h->next + CSMC_MAX_FRAMES - 1) % CSMC_MAX_FRAMES].framenum, 41);
  EXPECT_EQ(slot->lastsentframenum, 41);
  // TearDown frees the client tables but not this database, so the test that allocated it gives it
  // back.
  EntityFrame5_FreeDatabase(slot->entitydatabase5);
  slot->entitydatabase5 = nullptr;
}

TEST_F(SvCsmcStream, DeclinedOrOversizedUpdatesAreRolledBackAndStayPending) {
  const int a = Number(0);
  const uint16_t list[] = {static_cast<uint16_t>(a)};
  for (const char* function : {"csmc_decline", "csmc_flood"}) {
    SvHarness_FieldInt(entities[0], "SendEntity") = PRVM_ED_FunctionNumber(function);
    T()->csmc_sendflags[a] = 0x10;
    // What the datagram already holds must survive whatever the program writes.
    SizeBuffer msg = {0, 0, data, static_cast<int>(sizeof(data)), 0};
    Msg_PutByte(&msg, svc_nop);
    Msg_PutByte(&msg, svc_nop);
    // The call reports a written section although no update survived: the header and terminator go
    // out with nothing between them. csmc_flood tries to write 70000 bytes, far beyond both the
    // limit and the buffer.
    EXPECT_TRUE(EntityFrameCSMC_WriteFrame(&msg, 1400, 1, list, 5)) << function;
    EXPECT_EQ(std::vector<int>(data, data + msg.cursize), std::vector<int>({svc_nop, svc_nop, svc_csmcentities, 0, 0}))
        << function;
    EXPECT_FALSE(msg.overflowed);
    // The flags must outlive the rollback, or the change would be lost instead of being offered
    // again in a later frame.
    EXPECT_EQ(T()->csmc_sendflags[a], 0x10u) << function;
  }
}

TEST_F(SvCsmcStream, NoRoomOrNoVersionFieldWritesNothing) {
  const int a = Number(0);
  const uint16_t list[] = {static_cast<uint16_t>(a)};
  T()->csmc_sendflags[a] = 1;
  // Too little room: the history keeps an empty entry with the frame number.
  SizeBuffer msg = {0, 0, data, static_cast<int>(sizeof(data)), 0};
  // Leaves 56 of the 1400 bytes free, which the writer must treat as too little to start a
  // section.
  msg.cursize = 1400 - 24 - 32;
  EXPECT_FALSE(EntityFrameCSMC_WriteFrame(&msg, 1400, 1, list, 9));
  EXPECT_EQ(msg.cursize, 1400 - 24 - 32);
  const CsmcHistory* h = T()->csmc_history;
  const CsmcFrame& entry = h->frames[(h->next + CSMC_MAX_FRAMES - 1) % CSMC_MAX_FRAMES];
  EXPECT_EQ(entry.framenum, 9);
  EXPECT_EQ(entry.count, 0);
  EXPECT_EQ(T()->csmc_sendflags[a], 1u);

  const int32_t version = prvm_current->fieldoffsets.Version;
  // An offset of -1 stands for a program without the field. Flag 1 is still raised on a, so the
  // empty result comes from the missing field and not from having nothing to send.
  prvm_current->fieldoffsets.Version = -1;
  EXPECT_TRUE(Write({list[0]}, 10).empty());
  prvm_current->fieldoffsets.Version = version;
}

TEST_F(SvCsmcStream, LostFramesRaiseWhatLaterFramesDidNotResend) {
  const int a = Number(0), b = Number(1);
  const uint16_t both[] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
  T()->csmc_sendflags[a] = 0x5;
  T()->csmc_sendflags[b] = 0x2;
  Write({both[0], both[1]}, 7);
  T()->csmc_sendflags[a] = 0x4;
  Write({both[0], both[1]}, 8);
  // Frame 7 carried 0x5 for a and frame 8 carried 0x4, so 0x5 without 0x4 leaves 0x1 to raise.
  // Nothing newer carried b, so its whole 0x2 returns.
  EntityFrameCSMC_LostFrame(slot, 7);
  EXPECT_EQ(T()->csmc_sendflags[a], 0x1u);  // 0x4 went out again in frame 8
  EXPECT_EQ(T()->csmc_sendflags[b], 0x2u);

  // A lost removal brings the removal back.
  T()->csmc_sendflags[a] = T()->csmc_sendflags[b] = 0;
  Write({both[1]}, 9);
  EXPECT_EQ(T()->csmc_scope[a], 0);
  EntityFrameCSMC_LostFrame(slot, 9);
  // The client may still hold the entity, so it counts as known again, and every flag is raised in
  // case it is back in view.
  EXPECT_EQ(T()->csmc_scope[a], 1);
  EXPECT_EQ(T()->csmc_sendflags[a], 0xFFFFFFu);

  // A frame older than everything held: every entity ever sent goes again.
  T()->csmc_sendflags[a] = T()->csmc_sendflags[b] = 0;
  ConsoleCapture console;
  // Frame 7 is the oldest one written here, so frame 0 has no entry to tell what it carried, and
  // all flags are raised for both entities.
  EntityFrameCSMC_LostFrame(slot, 0);
  EXPECT_EQ(T()->csmc_sendflags[a], 0xFFFFFFu);
  EXPECT_EQ(T()->csmc_sendflags[b], 0xFFFFFFu);
  // Between held frames: nothing to do.
  T()->csmc_sendflags[a] = T()->csmc_sendflags[b] = 0;
  Write({both[0], both[1]}, 12);
  EntityFrameCSMC_LostFrame(slot, 11);
  EXPECT_EQ(T()->csmc_sendflags[a], 0u);
}

TEST_F(SvCsmcStream, AnAcknowledgementThatSkipsFramesRaisesWhatTheyCarried) {
  const int a = Number(0);
  const uint16_t list[] = {static_cast<uint16_t>(a)};
  slot->active = slot->spawned = true;
  slot->entitydatabase5 = EntityFrame5_AllocDatabase(ServerModulePool);
  T()->csmc_sendflags[a] = 0x8;
  Write({list[0]}, 5);
  T()->csmc_sendflags[a] = 0x20;
  Write({list[0]}, 6);
  EXPECT_EQ(T()->csmc_sendflags[a], 0u);
  // Frame 4 is the last one acknowledged and 7 the last one sent. An acknowledgement of 7
  // therefore skips 5 and 6, whose flags 0x8 and 0x20 combine to 0x28.
  slot->latestframenum = 4;
  slot->lastsentframenum = 7;
  unsigned char ack[5] = {clc_ackframe, 7, 0, 0, 0};
  // Static, so the hooks are filled in once per process even if the test is repeated.
  static bool hooks;
  if (!hooks) NetConn_FillCoreAsksNet(), hooks = true;  // the reader reads net_message
  // net_message is global and is about to point at a local array, so it has to be restored before
  // the array goes out of scope.
  SizeBuffer saved = net_message;
  net_message = {0, 0, ack, static_cast<int>(sizeof(ack)), static_cast<int>(sizeof(ack))};
  Msg_StartReading();
  SV_ReadClientMessage();
  net_message = saved;
  EXPECT_EQ(slot->latestframenum, 7);
  EXPECT_EQ(T()->csmc_sendflags[a], 0x28u);  // frames 5 and 6 were lost
  EntityFrame5_FreeDatabase(slot->entitydatabase5);
  slot->entitydatabase5 = nullptr;
}

TEST_F(SvCsmcStream, ChangedStatsGoOutReliablyOnlyForTheMovementStats) {
  // A bare connection whose reliable message is the one part set up. It is local, so the slot must
  // let go of it before the test ends.
  NetConnection connection{};
  unsigned char reliable[256];
  connection.message = {0, 0, reliable, static_cast<int>(sizeof(reliable)), 0};
  slot->netconnection = &connection;
  struct Case {
    ProtocolVersion protocol;
    int value;
    std::vector<int> expected;
  } cases[] = {
      {PROTOCOL_MORVO, 300, {svc_updatestat, 12, 0x2C, 0x01, 0, 0}},
      {PROTOCOL_MW, 200, {3, 12, 200}},
      {PROTOCOL_MW, -1, {38, 12, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    sv.protocol = c.protocol;
    connection.message.cursize = 0;
    int32_t stats[MAX_CLIENTSTATS] = {};
    // Starting from the values the slot already holds makes 12 and 15 the sole differences. The
    // case values 300, 200 and -1 differ in turn, so stat 12 is marked afresh each time.
    memcpy(stats, slot->stats, sizeof(stats));
    stats[12] = c.value;
    stats[15] = c.value;  // not one of the six: stays marked
    SV_MarkChangedStats(slot, stats);
    Protocol_SendChangedStats();
    // 300 is 0x012C and goes out as 2C 01 00 00. Under PROTOCOL_MW a value that fits a byte takes
    // the short form, while -1 needs all four bytes.
    EXPECT_EQ(std::vector<int>(reliable, reliable + connection.message.cursize), c.expected) << c.protocol;
    // One bit per stat: 12 is bit 4 of byte 1 and 15 is bit 7 of the same byte, so clearing one
    // must leave its neighbour alone.
    EXPECT_FALSE(slot->stats_changed[12 / 8] & (1 << (12 % 8)));
    EXPECT_TRUE(slot->stats_changed[15 / 8] & (1 << (15 % 8)));
  }
  // Changed and changed back before the send: still sent, with the value now held.
  sv.protocol = PROTOCOL_MORVO;
  connection.message.cursize = 0;
  int32_t stats[MAX_CLIENTSTATS] = {};
  memcpy(stats, slot->stats, sizeof(stats));
  const int before = stats[11];
  stats[11] = before + 1;
  SV_MarkChangedStats(slot, stats);
  stats[11] = before;
  SV_MarkChangedStats(slot, stats);
  Protocol_SendChangedStats();
  // Six bytes are exactly one update, so stat 15, still marked from the loop, is not sent along.
  EXPECT_EQ(connection.message.cursize, 6);
  EXPECT_EQ(reliable[1], 11);
  EXPECT_EQ(reliable[2], before & 0xFF);
  slot->netconnection = nullptr;
}

}  // namespace
