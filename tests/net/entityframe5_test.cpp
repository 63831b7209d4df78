// Prioritised entity frames: the bytes of single updates, frames written and
// read back, removals, loss recovery against later frames, and frames that
// are not written when nothing changed.
#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <vector>
#include "core/mem.h"
#include "core/msg.h"
#include "net/upper/entityframe5.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "support/engine_harness.h"

namespace {

class EntityFrame5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started;
    if (!started) {
      started = true;
      NfTest_StartCore();
      NetConn_FillCoreAsksNet();
    }
    pool = MEM_ALLOCPOOL("entityframe5 test", 0, nullptr);
    db = EntityFrame5_AllocDatabase(pool);
    msg = {0, 0, buffer, sizeof(buffer), 0};
  }
  void TearDown() override {
    EntityFrame5_FreeDatabase(db);
    MEM_FREEPOOL(&pool);
  }
  static EntityState Entity(int number, float x) {
    EntityState s = defaultstate;
    s.number = static_cast<uint16_t>(number);
    s.active = 1;
    s.origin[0] = x;
    s.modelindex = 2;
    return s;
  }
  bool Write(std::vector<EntityState>& states, bool needempty = false, int view = 1) {
    std::vector<const EntityState*> list;
    for (const EntityState& s : states) list.push_back(&s);
    SZ_Reset(&msg);
    EntityFrame5Stats stats = {nullptr, nullptr};
    return EntityFrame5_WriteFrame(&msg, sizeof(buffer), db, static_cast<int>(list.size()), list.data(), view, 77,
                                   needempty, PROTOCOL_NF7, 1, 64, stats);
  }
  // Reads the frame just written into the client table.
  int Read() {
    net_message = msg;
    Msg_StartReading();
    EXPECT_EQ(Msg_GetByte(), svc_entities);
    int frame = 0, sequence = 0, highest = 0;
    EntityFrame5_ReadFrame(client, 64, PROTOCOL_NF7, &frame, &sequence, &highest);
    EXPECT_EQ(sequence, 77);
    EXPECT_FALSE(msg_read.badread);
    return frame;
  }

  MemPool* pool;
  EntityFrame5Database* db;
  unsigned char buffer[4096];
  SizeBuffer msg;
  EntityState client[64] = {};
};

TEST_F(EntityFrame5Test, WidenedEffectsSetThreeBitBytes) {
  EntityState s = defaultstate;
  s.active = 1;
  s.effects = 300;
  SZ_Reset(&msg);
  EntityState5_WriteUpdate(9, &s, EntityState5_ChangedBits(&defaultstate, &s) & ~E5_FULL, &msg, 1);
  ASSERT_EQ(msg.cursize, 7);
  const unsigned char expected[] = {9, 0, 0xC0, 0x80, 0x08, 300 & 0xFF, 300 >> 8};
  EXPECT_EQ(0, memcmp(msg.data, expected, sizeof(expected)));
}

TEST_F(EntityFrame5Test, LowPrecisionOriginOnlyInsideTheFixedPointRange) {
  struct Case {
    float x;
    int tag;
    int number;
    int bytes;  // number, one bit byte and 13.3 coordinates, or two bit bytes and floats
  } cases[] = {{4095.9f, 0, 9, 3 + 6}, {4095.95f, 0, 9, 4 + 12}, {100, 3, 9, 4 + 12}, {100, 0, 1, 4 + 12}};
  for (const Case& c : cases) {
    EntityState s = defaultstate;
    s.active = 1;
    s.flags = RENDER_LOWPRECISION;
    s.origin[0] = c.x;
    s.tag_entity = static_cast<uint16_t>(c.tag);
    SZ_Reset(&msg);
    EntityState5_WriteUpdate(c.number, &s, E5_ORIGIN, &msg, 1);
    EXPECT_EQ(msg.cursize, c.bytes) << c.x << " tag " << c.tag << " entity " << c.number;
  }
}

TEST_F(EntityFrame5Test, FramesRoundTripWithRemovalsAndTheViewEntityFirst) {
  std::vector<EntityState> states = {Entity(1, 10), Entity(5, 20.5f), Entity(9, -30)};
  states[2].effects = 70000;
  states[2].angles[1] = 90;
  ASSERT_TRUE(Write(states, false, 9));
  // The view entity 9 has priority 31 and leads the frame.
  EXPECT_EQ(msg.data[9] | msg.data[10] << 8, 9);
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(client[1].active, 1);
  EXPECT_FLOAT_EQ(client[5].origin[0], 20.5f);
  EXPECT_EQ(client[9].effects, 70000u);
  EXPECT_NEAR(client[9].angles[1], 90, 0.01);
  EXPECT_EQ(client[9].modelindex, 2);

  // Entity 5 leaves, entity 1 moves.
  states = {Entity(1, 11), Entity(9, -30)};
  states[1].effects = 70000;
  states[1].angles[1] = 90;
  ASSERT_TRUE(Write(states));
  EXPECT_EQ(Read(), 2);
  EXPECT_EQ(client[5].active, 0);
  EXPECT_FLOAT_EQ(client[1].origin[0], 11);

  // Nothing changed: no frame, and the number is not used up.
  EXPECT_FALSE(Write(states));
  EXPECT_EQ(msg.cursize, 0);
  ASSERT_TRUE(Write(states, true));
  EXPECT_EQ(Read(), 3);
}

// An unchanged state gives no frame, but an origin that is not a number
// never equals itself and goes out every frame.
TEST_F(EntityFrame5Test, UnchangedStatesAreNotResentButNotANumberIs) {
  std::vector<EntityState> states = {Entity(2, 0), Entity(3, 0)};
  ASSERT_TRUE(Write(states));
  EXPECT_FALSE(Write(states));
  states[1].angles[0] = std::numeric_limits<float>::quiet_NaN();
  for (int frame = 0; frame < 2; frame++) {
    ASSERT_TRUE(Write(states)) << frame;
    Read();
    EXPECT_EQ(db->pendingbits[3], 0u);
  }
  // Both frames carried entity 3's angles and nothing of entity 2.
  int carried = 0;
  for (const EntityFrame5PacketLog& p : db->packetlog)
    for (int c = 0; c < p.numchanges && p.packetnumber > 1; c++) {
      EXPECT_EQ(p.changes[c].number, 3u);
      EXPECT_EQ(p.changes[c].bits, static_cast<uint32_t>(E5_ANGLES));
      carried++;
    }
  EXPECT_EQ(carried, 2);
}

// Clients share the encoding of an update: the same state, bits and client
// limit give the same bytes to every client, while another state with the
// same bits or another limit is encoded for itself.
TEST_F(EntityFrame5Test, ClientsGetTheBytesOfTheirOwnStates) {
  EntityFrame5Database* other = EntityFrame5_AllocDatabase(pool);
  auto frame = [&](EntityFrame5Database* d, std::vector<EntityState> states, int maxclients) {
    std::vector<const EntityState*> list;
    for (const EntityState& s : states) list.push_back(&s);
    SZ_Reset(&msg);
    EntityFrame5Stats stats = {nullptr, nullptr};
    EXPECT_TRUE(EntityFrame5_WriteFrame(&msg, sizeof(buffer), d, static_cast<int>(list.size()), list.data(), 1, 77,
                                        false, PROTOCOL_NF7, maxclients, 64, stats));
    return std::vector<unsigned char>(msg.data, msg.data + msg.cursize);
  };
  std::vector<EntityState> states = {Entity(3, 10), Entity(4, 20)};
  for (EntityState& s : states) s.flags = RENDER_LOWPRECISION;
  std::vector<unsigned char> first = frame(db, states, 1);
  EXPECT_EQ(frame(other, states, 1), first);

  // Entity 3 moves for one client and elsewhere for the other: both send
  // only its origin.
  states[0].origin[0] = 11;
  frame(db, states, 1);
  std::vector<EntityState> elsewhere = states;
  elsewhere[0].origin[0] = 12;
  frame(other, elsewhere, 1);
  EXPECT_EQ(Read(), 2);
  EXPECT_FLOAT_EQ(client[3].origin[0], 12);

  // Entity 4 moves for both, but below the other's client limit it is a
  // player, whose origin goes out at full precision.
  states[1].origin[0] = 21;
  elsewhere[1].origin[0] = 21;
  std::vector<unsigned char> low = frame(db, states, 1);
  std::vector<unsigned char> full = frame(other, elsewhere, 4);
  EXPECT_EQ(full.size(), low.size() + 7) << "a second bit byte and three floats instead of 13.3 coordinates";
  EXPECT_EQ(Read(), 3);
  EXPECT_FLOAT_EQ(client[4].origin[0], 21);
  EntityFrame5_FreeDatabase(other);
}

TEST_F(EntityFrame5Test, LostFramesRequeueOnlyWhatLaterFramesDidNotCarry) {
  std::vector<EntityState> states = {Entity(2, 0), Entity(3, 0)};
  ASSERT_TRUE(Write(states));  // frame 1
  EntityFrame5_AckFrame(db, 1);
  states[0].origin[0] = 5;  // frame 2 carries entity 2's origin
  ASSERT_TRUE(Write(states));
  states[1].modelindex = 4;  // frame 3 carries entity 3's model
  ASSERT_TRUE(Write(states));
  states[0].origin[0] = 6;  // frame 4 carries entity 2's origin again
  ASSERT_TRUE(Write(states));
  // The client acknowledges 4 with 1 as the last: 2 and 3 are lost.
  EntityFrame5Stats stats = {nullptr, nullptr};
  EntityFrame5_LostFrame(db, 3, stats);
  EntityFrame5_AckFrame(db, 4);
  EXPECT_EQ(db->pendingbits[2], 0u);  // its origin went out again in frame 4
  EXPECT_EQ(db->pendingbits[3], static_cast<uint32_t>(E5_MODEL));
  EXPECT_GE(db->priorities[3], 4);
  for (const EntityFrame5PacketLog& p : db->packetlog) EXPECT_EQ(p.packetnumber, 0);
}

TEST_F(EntityFrame5Test, FullPacketLogResetsAndStillSends) {
  std::vector<EntityState> states = {Entity(2, 0)};
  for (int i = 0; i < ENTITYFRAME5_MAXPACKETLOGS + 3; i++) {
    states[0].origin[0] = static_cast<float>(i + 1);
    ASSERT_TRUE(Write(states)) << i;
  }
  EXPECT_EQ(db->latestframe, ENTITYFRAME5_MAXPACKETLOGS + 3);
}

TEST_F(EntityFrame5Test, CutFrameEndsTheReaderWithoutReadingPastTheEnd) {
  std::vector<EntityState> states = {Entity(1, 10), Entity(2, 20)};
  ASSERT_TRUE(Write(states));
  for (int cut = 1; cut < msg.cursize; cut++) {
    SizeBuffer part = msg;
    part.cursize = cut;
    net_message = part;
    Msg_StartReading();
    Msg_GetByte();
    int frame = 0, sequence = 0, highest = 0;
    EntityFrame5_ReadFrame(client, 64, PROTOCOL_NF7, &frame, &sequence, &highest);
    EXPECT_LE(msg_read.readcount, cut);
  }
}

}  // namespace

namespace {

// The change worked out once for states every client is given gives each
// client the bytes it gets when its own copy is compared: clients that
// skip frames, lose frames, see entities come and go, get states of their
// own and states whose origin is not a number.
TEST_F(EntityFrame5Test, SharedStatesGiveEveryClientItsOwnBytes) {
  enum { kClients = 3, kEntities = 40, kFrames = 160 };
  uint32_t seed = 4242;
  auto roll = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  EntityFrame5Database* alone[kClients];
  EntityFrame5Database* sharing[kClients];
  for (int c = 0; c < kClients; c++) {
    alone[c] = EntityFrame5_AllocDatabase(pool);
    sharing[c] = EntityFrame5_AllocDatabase(pool);
  }
  static EntityFrame5SharedEntity entities[kEntities + 1];
  std::memset(entities, 0, sizeof(entities));
  EntityFrame5Shared shared = {0, kEntities + 1, entities};
  EntityState world[kEntities + 1];
  for (int n = 1; n <= kEntities; n++) world[n] = Entity(n, static_cast<float>(n));
  int sent = 0, unchangedsent = 0;
  for (int frame = 0; frame < kFrames; frame++) {
    shared.serial++;
    bool present[kEntities + 1] = {};
    for (int n = 1; n <= kEntities; n++) {
      present[n] = roll(10) != 0;
      switch (roll(8)) {
        case 0:
          world[n].origin[1] += 8;
          break;
        case 1:
          world[n].angles[1] = static_cast<float>(roll(360));
          break;
        case 2:
          world[n].frame = static_cast<uint16_t>(roll(4));
          break;
        case 3:
          world[n].origin[2] = roll(20) ? 0.0f : std::numeric_limits<float>::quiet_NaN();
          break;
        default:
          break;
      }
      // A state of each client's own (as the exterior-model flag makes one)
      // now and then is not shared.
      if (roll(6)) entities[n].sharedframe = shared.serial;
    }
    for (int c = 0; c < kClients; c++) {
      if (roll(7) == 0) continue;  // no datagram for this client this frame
      std::vector<EntityState> own;
      for (int n = 1; n <= kEntities; n++)
        if (present[n]) {
          own.push_back(world[n]);
          if (entities[n].sharedframe != shared.serial) own.back().flags = static_cast<uint8_t>(c);
        }
      std::vector<const EntityState*> list;
      for (const EntityState& s : own) list.push_back(&s);
      int maxsize = roll(5) ? static_cast<int>(sizeof(buffer)) : 300;
      EntityFrame5Stats stats = {nullptr, nullptr};
      std::vector<unsigned char> bytes[2];
      for (int way = 0; way < 2; way++) {
        SZ_Reset(&msg);
        EntityFrame5Database* d = way ? sharing[c] : alone[c];
        EntityFrame5_WriteFrame(&msg, maxsize, d, static_cast<int>(list.size()), list.data(), 1, 77, false,
                                PROTOCOL_NF7, 1, 64, stats, way ? &shared : nullptr);
        bytes[way].assign(msg.data, msg.data + msg.cursize);
      }
      ASSERT_EQ(bytes[0], bytes[1]) << "frame " << frame << " client " << c;
      sent += !bytes[0].empty();
      unchangedsent += bytes[0].empty();
      if (roll(4) == 0)
        for (EntityFrame5Database* d : {alone[c], sharing[c]}) EntityFrame5_LostFrame(d, d->latestframe - 1, stats);
      else if (roll(2))
        for (EntityFrame5Database* d : {alone[c], sharing[c]}) EntityFrame5_AckFrame(d, d->latestframe);
    }
  }
  EXPECT_GT(sent, kFrames);
  for (int c = 0; c < kClients; c++) {
    EXPECT_EQ(0, memcmp(alone[c]->pendingbits, sharing[c]->pendingbits, sizeof(uint32_t) * alone[c]->capacity));
    EntityFrame5_FreeDatabase(alone[c]);
    EntityFrame5_FreeDatabase(sharing[c]);
  }
}

}  // namespace
