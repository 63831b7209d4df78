// The client's readers of the NF1..NF4 frames against the server's own
// writers: a world larger than one datagram fills over several frames and
// stays what the server sent, entities carried over unchanged, removals,
// delta bases and references the client does not hold, and windows that run
// backwards. Also a classic update that changes only its yaw.
#include <map>
#include <vector>
#include "cl_test_support.h"
#include "client/cl_parse_local.h"
#include "core/console.h"
#include "core/mem.h"
#include "net/upper/entityframe.h"
#include "net/upper/net_upper.h"

namespace {

EntityState Entity(int number, float x, float y) {
  EntityState s = defaultstate;
  s.number = static_cast<uint16_t>(number);
  s.active = 1;
  s.modelindex = 2;
  s.origin[0] = x;
  s.origin[1] = y;
  return s;
}

// The client's entities that are present: number to origin.
std::map<int, std::vector<float>> ClientWorld() {
  std::map<int, std::vector<float>> world;
  for (int i = 1; i < cl.entity_count; i++)
    if (cl.entity_active[i]) {
      const float* o = cl.entities[i].current.origin;
      world[i] = {o[0], o[1], o[2]};
    }
  return world;
}

std::map<int, std::vector<float>> ServerWorld(const std::vector<EntityState>& states) {
  std::map<int, std::vector<float>> world;
  for (const EntityState& s : states) world[s.number] = {s.origin[0], s.origin[1], s.origin[2]};
  return world;
}

class ClEntityFramesDb : public ::testing::TestWithParam<ProtocolVersion> {
 protected:
  void SetUp() override {
    ClTest_NewLevel(GetParam());
    pool = MEM_ALLOCPOOL("server side", 0, nullptr);
  }
  void TearDown() override { MEM_FREEPOOL(&pool); }

  // One datagram of at most `size` bytes from the protocol's writer, parsed
  // by the client; the frame it named is acknowledged back to the writer.
  void SendFrame(const std::vector<EntityState>& states, int size, int time) {
    std::vector<const EntityState*> list;
    for (const EntityState& s : states) list.push_back(&s);
    ServerMessage m;
    m.Byte(svc_time).Float(static_cast<float>(time));
    int n = static_cast<int>(list.size());
    if (GetParam() == PROTOCOL_NF4) {
      if (!db4) db4 = EntityFrame4_AllocDatabase(pool);
      ASSERT_TRUE(EntityFrame4_WriteFrame(&m.sb, size, db4, n, list.data(), 4000));
    } else {
      if (!db) db = EntityFrame_AllocDatabase(pool);
      ASSERT_TRUE(EntityFrame_WriteFrame(&m.sb, size, db, n, list.data(), 1, GetParam()));
    }
    ASSERT_LE(m.Size(), size);
    ClTest_Parse(m);
    int frame = cl.frame_acks[(cl.frame_ack_position + CL_FRAME_ACKS - 1) % CL_FRAME_ACKS].frame;
    if (db4) EntityFrame4_AckFrame(db4, frame);
    if (db) EntityFrame_AckFrame(db, frame);
  }

  MemPool* pool = nullptr;
  EntityFrameDatabase* db = nullptr;
  EntityFrame4Database* db4 = nullptr;
  ConsoleCapture console;
};

TEST_P(ClEntityFramesDb, ABigWorldFillsOverFramesAndFollowsTheServer) {
  std::vector<EntityState> states;
  for (int i = 1; i < 3000; i++) states.push_back(Entity(i, static_cast<float>(i), 8));
  int frames = 0;
  for (int time = 1; time < 100 && ClientWorld() != ServerWorld(states); time++, frames++)
    SendFrame(states, 1400, time);
  EXPECT_GT(frames, 5);
  EXPECT_EQ(ClientWorld(), ServerWorld(states));

  // Moves, a removal and a new entity, then frames until they all arrived.
  states[10].origin[1] = 100;
  states.erase(states.begin() + 20);
  states.push_back(Entity(3500, 1, 2));
  for (int time = 100; time < 150 && ClientWorld() != ServerWorld(states); time++) SendFrame(states, 1400, time);
  EXPECT_EQ(ClientWorld(), ServerWorld(states));
  EXPECT_GE(cl.entity_count, 3501);
  EXPECT_EQ(cl.entities[21].current.active, 0);
  EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find("VERY BAD"), std::string::npos) << console.Text();
}

INSTANTIATE_TEST_SUITE_P(EveryFrameProtocol, ClEntityFramesDb,
                         ::testing::Values(PROTOCOL_NF1, PROTOCOL_NF2, PROTOCOL_NF3, PROTOCOL_NF4),
                         [](const ::testing::TestParamInfo<ProtocolVersion>& info) {
                           return std::string(Protocol_NameOf(info.param));
                         });

class ClEntityFrames : public ::testing::Test {
 protected:
  ConsoleCapture console;
};

TEST_F(ClEntityFrames, UnchangedEntitiesComeFromTheDeltaBaseOrAreMissingWithout) {
  ClTest_NewLevel(PROTOCOL_NF3);
  ServerMessage first;
  first.Byte(svc_time).Float(1).Byte(svc_entities).Long(-1).Long(1).Float(0).Float(0).Float(0);
  first.Short(4).Byte(E_ORIGIN1 | E_MODEL).Float(10).Byte(2);
  first.Short(7).Byte(E_ORIGIN1 | E_MODEL).Float(70).Byte(2);
  first.Short(0xFFFF);
  ClTest_Parse(first);
  ASSERT_TRUE(cl.entity_active[4] && cl.entity_active[7]);

  // Against frame 1: entity 4 is carried unchanged, 7 is removed, 9 is new.
  ServerMessage second;
  second.Byte(svc_time).Float(2).Byte(svc_entities).Long(1).Long(2).Float(0).Float(0).Float(0);
  second.Short(7 | 0x8000).Short(9).Byte(E_MODEL).Byte(3).Short(0xFFFF);
  ClTest_Parse(second);
  EXPECT_TRUE(cl.entity_active[4]);
  EXPECT_FLOAT_EQ(cl.entities[4].current.origin[0], 10);
  EXPECT_FALSE(cl.entity_active[7]);
  EXPECT_EQ(cl.entities[7].current.active, 0);
  EXPECT_TRUE(cl.entity_active[9]);

  // A delta base the client does not hold: what it would carry is missing.
  ServerMessage third;
  third.Byte(svc_time).Float(3).Byte(svc_entities).Long(40).Long(41).Float(0).Float(0).Float(0);
  third.Short(9 | 0x8000).Short(0xFFFF);
  ClTest_Parse(third);
  EXPECT_FALSE(cl.entity_active[4]);
  EXPECT_NE(console.Text().find("EntityFrame_Read: REMOVE on unused entity 9\n"), std::string::npos)
      << console.Text();
}

TEST_F(ClEntityFrames, LowPrecisionTurnedOnInTheSameUpdateReadsShortOrigins) {
  ClTest_NewLevel(PROTOCOL_NF3);
  ServerMessage m;
  m.Byte(svc_entities).Long(-1).Long(1).Float(0).Float(0).Float(0);
  m.Short(5).Byte(E_ORIGIN1 | E_MORE1).Byte(E_RENDERFLAGS >> 8).Byte(RENDER_LOWPRECISION).Short(-300);
  m.Short(0xFFFF);
  ClTest_Parse(m);
  EXPECT_FLOAT_EQ(cl.entities[5].current.origin[0], -300);
  EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
}

TEST_F(ClEntityFrames, Nf4ReferenceTheClientLacksSkipsTheUpdateAndResets) {
  ClTest_NewLevel(PROTOCOL_NF4);
  ServerMessage m;
  m.Byte(svc_time).Float(1).Byte(svc_entities).Long(5).Long(6).Short(1);
  m.Short(3).Byte(E_MODEL).Byte(2).Short(0x8000).Short(10);
  m.Byte(svc_updatestat).Byte(9).Long(44);  // reading stayed in step
  ClTest_Parse(m);
  EXPECT_NE(console.Text().find("EntityFrame4_CL_ReadFrame: reference frame invalid (VERY BAD ERROR), this update "
                                "will be skipped\n"),
            std::string::npos)
      << console.Text();
  EXPECT_EQ(cl.entity_active[3], 0);
  EXPECT_EQ(cl.stats[9], 44);
  EXPECT_GE(cl.entity_count, 10);
}

// The server's first acknowledgement arrives a frame late: the frames sent
// against no reference until then must not throw away the commit it names.
TEST_F(ClEntityFrames, Nf4CommitsSurviveFramesWithoutAReference) {
  ClTest_NewLevel(PROTOCOL_NF4);
  MemPool* pool = MEM_ALLOCPOOL("server side", 0, nullptr);
  EntityFrame4Database* server = EntityFrame4_AllocDatabase(pool);
  std::vector<EntityState> states = {Entity(3, 30, 0), Entity(4, 40, 0)};
  const EntityState* list[] = {&states[0], &states[1]};
  for (int frame = 1; frame <= 4; frame++) {
    if (frame == 3) EntityFrame4_AckFrame(server, 1);  // names 1 from frame 3 on
    states[0].origin[0] = static_cast<float>(30 + frame);
    ServerMessage m;
    m.Byte(svc_time).Float(static_cast<float>(frame));
    ASSERT_TRUE(EntityFrame4_WriteFrame(&m.sb, 1400, server, 2, list, 5));
    ClTest_Parse(m);
  }
  EXPECT_EQ(console.Text().find("VERY BAD"), std::string::npos) << console.Text();
  EXPECT_TRUE(cl.entity_active[3] && cl.entity_active[4]);
  EXPECT_FLOAT_EQ(cl.entities[3].current.origin[0], 34);
  EntityFrame4_FreeDatabase(server);
  MEM_FREEPOOL(&pool);
}

TEST_F(ClEntityFrames, Nf4WindowRunningBackwardsIsRefused) {
  ClTest_NewLevel(PROTOCOL_NF4);
  ServerMessage m;
  m.Byte(svc_entities).Long(-1).Long(1).Short(1);
  m.Short(20000).Byte(E_MODEL).Byte(2).Short(1).Byte(E_MODEL).Byte(2).Short(0x8000).Short(20001);
  m.Byte(svc_updatestat).Byte(9).Long(44);
  ClTest_Parse(m);
  EXPECT_NE(console.Text().find("EntityFrame4_CL_ReadFrame: entity 1 out of order"), std::string::npos)
      << console.Text();
  EXPECT_NE(cl.stats[9], 44);
}

// A classic update that names only the yaw keeps everything else of the
// baseline, and needs the 16-bit number for entity 300.
TEST_F(ClEntityFrames, ClassicUpdateOfOnlyTheYawKeepsTheBaseline) {
  ClTest_NewLevel(PROTOCOL_MORVONF);
  ASSERT_TRUE(CL_ExpandEntities(300));
  EntityState& baseline = cl.entities[300].baseline;
  baseline = Entity(300, 64, 32);
  baseline.angles[1] = 10;
  baseline.frame = 3;
  baseline.skin = 2;
  ServerMessage m;
  m.Byte(svc_time).Float(1).Byte(0x91).Byte(0x40).Byte(0x2C).Byte(0x01).Byte(64);
  ClTest_Parse(m);
  const EntityState& s = cl.entities[300].current;
  EXPECT_TRUE(cl.entity_active[300]);
  EXPECT_NEAR(s.angles[1], 90, 0.01);
  EXPECT_FLOAT_EQ(s.angles[0], 0);
  EXPECT_FLOAT_EQ(s.origin[0], 64);
  EXPECT_FLOAT_EQ(s.origin[1], 32);
  EXPECT_EQ(s.modelindex, 2);
  EXPECT_EQ(s.frame, 3);
  EXPECT_EQ(s.skin, 2);
  EXPECT_EQ(s.alpha, 255);
}

}  // namespace
