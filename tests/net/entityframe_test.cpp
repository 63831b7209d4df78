// The older entity protocols on the server's side: the bytes of classic
// fast updates per protocol and their stop at the datagram's size, NF4
// commits under acknowledgement and the window sweep that wraps, and the
// NF1..NF3 frame writer, which stays within the size limit and stores what
// the client will hold.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/mem.h"
#include "core/msg.h"
#include "net/upper/entityframe.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "support/engine_harness.h"

namespace {

// Builds entity states, has the server-side writers encode them into one shared buffer, and
// compares the result with expected bytes, database contents or a decoded copy. Each test starts
// with a fresh memory pool and an empty message over that buffer. The classic writer takes its
// baseline through a callback, while the database tests repeat a cycle of resetting the message,
// writing a frame, reading its number and usually acknowledging it. That order matters: an
// acknowledged frame becomes the base the next one is encoded against.
class EntityFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtest calls SetUp before every test, so the static flag keeps the core from being started
    // twice in one process.
    static bool started;
    if (!started) {
      started = true;
      NfTest_StartCore();
      NetConn_FillCoreAsksNet();
    }
    pool = MEM_ALLOCPOOL("entityframe test", 0, nullptr);
    msg = {0, 0, buffer, sizeof(buffer), 0};
  }
  void TearDown() override { MEM_FREEPOOL(&pool); }

  static EntityState Entity(int number, float x = 0) {
    EntityState s = defaultstate;
    s.number = static_cast<uint16_t>(number);
    s.active = 1;
    s.modelindex = 2;
    s.origin[0] = x;
    return s;
  }
  // The list points into the vector, so later edits to a state are seen through it. It must be
  // rebuilt once the vector drops or moves elements.
  static std::vector<const EntityState*> Pointers(const std::vector<EntityState>& states) {
    std::vector<const EntityState*> list;
    for (const EntityState& s : states) list.push_back(&s);
    return list;
  }
  std::vector<int> Bytes() const { return std::vector<int>(buffer, buffer + msg.cursize); }
  // Low byte first and never negative, so a number carrying the 0x8000 bit compares directly, as
  // in 2 | 0x8000.
  int Short(int at) const { return buffer[at] | buffer[at + 1] << 8; }
  // The top byte is widened to unsigned before the shift, because shifting it as an int could run
  // into the sign bit.
  int Long(int at) const { return static_cast<int>(buffer[at] | buffer[at + 1] << 8 | buffer[at + 2] << 16 |
                                                   static_cast<uint32_t>(buffer[at + 3]) << 24); }

  MemPool* pool;
  unsigned char buffer[NET_MAXMESSAGE];
  SizeBuffer msg;
};

EntityState classic_baseline;
// The entity number is ignored: every entity shares the one baseline, which a test must set before
// it writes.
const EntityState* Baseline(int) { return &classic_baseline; }

// Shifts give the low byte first on any host: 1.0f is 0x3F800000 and yields 0, 0, 128, 63.
std::vector<int> FloatBytes(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return {static_cast<int>(u & 255), static_cast<int>(u >> 8 & 255), static_cast<int>(u >> 16 & 255),
          static_cast<int>(u >> 24)};
}

TEST_F(EntityFrameTest, ClassicUpdateBytesPerProtocol) {
  struct Case {
    const char* what;
    ProtocolVersion protocol;
    int number;
    void (*change)(EntityState*);
    std::vector<int> bytes;
  };
  // Two bit bytes and the entity number, then the floats 1 and 0: 11 bytes in all.
  std::vector<int> ravu = {0x81, 0x80, 5};
  for (int b : FloatBytes(1)) ravu.push_back(b);
  for (int b : FloatBytes(0)) ravu.push_back(b);
  // Expected bytes are bit bytes, entity number, then changed fields. Entity 300 needs a two-byte
  // number, 0x2C + 0x01 * 256, and its yaw of 90 degrees becomes 90 * 256 / 360 = 64 = 0x40.
  // Effects 0x10203 send only 0x03 and 0x02; the third byte does not travel.
  Case cases[] = {
      {"yaw of entity 300", PROTOCOL_MORVONF, 300, [](EntityState* s) { s->angles[1] = 90; },
       {0x91, 0x40, 0x2C, 0x01, 0x40}},
      {"alpha dropped in MORVO", PROTOCOL_MORVO, 5, [](EntityState* s) { s->alpha = 128; }, {0x80, 5}},
      {"alpha in MORVONF", PROTOCOL_MORVONF, 5, [](EntityState* s) { s->alpha = 128; }, {0x81, 0x80, 0x02, 5, 128}},
      {"alpha 0 in RAVURORIZUZU", PROTOCOL_RAVURORIZUZU, 5, [](EntityState* s) { s->alpha = 0; }, ravu},
      {"effects low and high byte", PROTOCOL_MORVONF, 5, [](EntityState* s) { s->effects = 0x10203; },
       {0x81, 0xA0, 0x08, 5, 0x03, 0x02}},
      {"16-bit model in ULVENNAALT", PROTOCOL_ULVENNAALT, 5, [](EntityState* s) { s->modelindex = 0x1234; },
       {0x81, 0x04, 5, 0x34, 0x12}},
      {"model high byte elsewhere", PROTOCOL_MORVONF, 5, [](EntityState* s) { s->modelindex = 0x1234; },
       {0x81, 0x84, 0x80, 0x08, 5, 0x34, 0x12}},
      {"step flag without a change", PROTOCOL_MORVO, 5, [](EntityState* s) { s->flags = RENDER_STEP; }, {0xA0, 5}},
  };
  for (const Case& c : cases) {
    classic_baseline = Entity(c.number);
    // Starting from a copy of the baseline leaves the case's one change as the only difference to
    // encode.
    EntityState s = classic_baseline;
    c.change(&s);
    const EntityState* list[] = {&s};
    SZ_Reset(&msg);
    EXPECT_TRUE(EntityFrameMorvo_WriteFrame(&msg, sizeof(buffer), 1, list, c.protocol, Baseline)) << c.what;
    EXPECT_EQ(Bytes(), c.bytes) << c.what;
  }
}

TEST_F(EntityFrameTest, ClassicFrameStopsAtTheFirstUpdateThatDoesNotFit) {
  // Unlike the previous test, the baseline lacks the entities' model, so each update has to carry
  // it.
  classic_baseline = defaultstate;
  // 4 bytes each: two bit bytes, number, model
  std::vector<EntityState> states = {Entity(1), Entity(2), Entity(3)};
  auto list = Pointers(states);
  // Two updates take 8 bytes and a third would need 12, over the limit of 11. The call still
  // succeeds, because something was sent.
  EXPECT_TRUE(EntityFrameMorvo_WriteFrame(&msg, 11, 3, list.data(), PROTOCOL_MORVO, Baseline));
  EXPECT_EQ(msg.cursize, 8);
  // The second update starts at offset 4, so its number follows two bit bytes at offset 6.
  EXPECT_EQ(buffer[6], 2);
  SZ_Reset(&msg);
  // Not even the first update fits in 3 bytes, so the call fails and leaves the message empty.
  EXPECT_FALSE(EntityFrameMorvo_WriteFrame(&msg, 3, 3, list.data(), PROTOCOL_MORVO, Baseline));
  EXPECT_EQ(msg.cursize, 0);
}

TEST_F(EntityFrameTest, AcknowledgingACommitAppliesItAndFreesTheOlderOnes) {
  EntityFrame4Database* d = EntityFrame4_AllocDatabase(pool);
  // Numbering continues from this value, which makes the first frame written 10.
  d->latestframenumber = 9;
  std::vector<EntityState> states = {Entity(1), Entity(2)};
  for (int frame = 10; frame <= 13; frame++) {
    // Entity 1's x position records the frame number, so the reference later shows which commit
    // was applied.
    states[0].origin[0] = static_cast<float>(frame);
    auto list = Pointers(states);
    SZ_Reset(&msg);
    ASSERT_TRUE(EntityFrame4_WriteFrame(&msg, sizeof(buffer), d, 2, list.data(), 3));
    EXPECT_EQ(Long(5), frame);
  }
  EXPECT_TRUE(EntityFrame4_AckFrame(d, 12));
  EXPECT_EQ(d->referenceframenum, 12);
  std::vector<int> held;
  // A commit slot with no entities is free, so only occupied slots are collected. Acknowledging 12
  // empties its own slot as well as those of 10 and 11.
  for (const EntityFrame4Commit& c : d->commit)
    if (c.numentities) held.push_back(c.framenum);
  EXPECT_EQ(held, std::vector<int>{13});
  EXPECT_FLOAT_EQ(EntityFrame4_ReferenceEntity(d, 1)->origin[0], 12);
  EXPECT_EQ(EntityFrame4_ReferenceEntity(d, 2)->active, 1);
  // A frame the database no longer holds is not found; the reference stays.
  EXPECT_FALSE(EntityFrame4_AckFrame(d, 11));
  EXPECT_EQ(d->referenceframenum, 12);

  // An entity that leaves is sent as a removal and committed as a default state.
  states.pop_back();
  auto list = Pointers(states);
  SZ_Reset(&msg);
  ASSERT_TRUE(EntityFrame4_WriteFrame(&msg, sizeof(buffer), d, 1, list.data(), 3));
  // The last four bytes are the end marker and the window's end, so the two before them are the
  // final entity entry: 0x8002, entity 2 with the removal bit.
  EXPECT_EQ(Short(msg.cursize - 6), 2 | 0x8000);
  EXPECT_TRUE(EntityFrame4_AckFrame(d, 14));
  EXPECT_EQ(EntityFrame4_ReferenceEntity(d, 2)->active, 0);

  // Acknowledging -1 resets the database: reference entities go back to inactive and pending
  // commits are dropped.
  EXPECT_TRUE(EntityFrame4_AckFrame(d, -1));
  EXPECT_EQ(d->referenceframenum, -1);
  EXPECT_EQ(EntityFrame4_ReferenceEntity(d, 1)->active, 0);
  for (const EntityFrame4Commit& c : d->commit) EXPECT_EQ(c.numentities, 0);
  EntityFrame4_FreeDatabase(d);
}

TEST_F(EntityFrameTest, CommitWindowsSweepTheEntitiesAndWrapToOne) {
  EntityFrame4Database* d = EntityFrame4_AllocDatabase(pool);
  const int count = 3000;
  std::vector<EntityState> states;
  for (int i = 1; i < count; i++) states.push_back(Entity(i, static_cast<float>(i)));
  auto list = Pointers(states);
  int expectedfirst = 1;
  int wraps = 0;
  // The frame cap ends the loop if the window stops advancing; the wrap count checked afterwards
  // then fails.
  for (int frame = 0; frame < 200 && wraps < 2; frame++) {
    SZ_Reset(&msg);
    ASSERT_TRUE(EntityFrame4_WriteFrame(&msg, 1400, d, static_cast<int>(list.size()), list.data(), count));
    ASSERT_LE(msg.cursize, 1400);
    int first = Short(9);
    // A frame closes with the 0x8000 marker and the number at which the next window begins.
    int end = Short(msg.cursize - 2);
    EXPECT_EQ(Short(msg.cursize - 4), 0x8000);
    EXPECT_EQ(first, expectedfirst) << frame;
    EXPECT_GT(end, first);
    // The end is exclusive. With entities 1 to 2999, an end of 3000 means the sweep is complete
    // and the next frame starts at 1 again.
    expectedfirst = end == count ? 1 : end;
    if (end == count) wraps++;
    EntityFrame4_AckFrame(d, Long(5));
  }
  EXPECT_EQ(wraps, 2);
  EXPECT_GE(d->maxreferenceentities, count);
  EntityFrame4_FreeDatabase(d);
}

// Walks a written NF1..NF3 frame the way a client reads it; the updated
// entity numbers come out, and the frame must end exactly at the message's end.
std::vector<int> WalkFrame(const SizeBuffer& written, ProtocolVersion protocol, int* delta, int* frame) {
  // The Msg_Get functions read from the global message, so the written one is copied there before
  // reading is restarted.
  net_message = written;
  Msg_StartReading();
  EXPECT_EQ(Msg_GetByte(), svc_entities);
  *delta = Msg_GetLong();
  *frame = Msg_GetLong();
  for (int i = 0; i < 3; i++) Msg_GetFloat();
  std::vector<int> numbers;
  for (;;) {
    // The mask keeps the value within 0 to 65535, so the terminator compares equal to 0xFFFF even
    // if the reader returns a signed short.
    int value = Msg_GetShort() & 0xFFFF;
    // The terminator also has the 0x8000 bit, so it must be tested before removals. Checking
    // badread ends the loop on a truncated frame.
    if (msg_read.badread || value == 0xFFFF) break;
    numbers.push_back(value);
    // A removal is only a number, with no field data to read past.
    if (value & 0x8000) continue;
    EntityState s = defaultstate;
    // The decoded state is discarded; reading it moves the position to the next entity number.
    EntityState_ReadFields(&s, EntityState_ReadBitMask(), protocol);
  }
  EXPECT_FALSE(msg_read.badread);
  EXPECT_EQ(msg_read.readcount, written.cursize);
  return numbers;
}

TEST_F(EntityFrameTest, FrameWriterStopsAtTheSizeLimitAndCatchesUpInLaterFrames) {
  for (ProtocolVersion protocol : {PROTOCOL_NF1, PROTOCOL_NF2, PROTOCOL_NF3}) {
    EntityFrameDatabase* d = EntityFrame_AllocDatabase(pool);
    std::vector<EntityState> states;
    for (int i = 1; i < 3000; i++) states.push_back(Entity(i, static_cast<float>(i)));
    auto list = Pointers(states);
    int frames = 0, delta = 0, frame = 0;
    size_t stored = 0;
    for (; frames < 100 && stored < states.size(); frames++) {
      SZ_Reset(&msg);
      ASSERT_TRUE(EntityFrame_WriteFrame(&msg, 1400, d, static_cast<int>(list.size()), list.data(), 1, protocol));
      ASSERT_LE(msg.cursize, 1400);
      std::vector<int> numbers = WalkFrame(msg, protocol, &delta, &frame);
      EXPECT_FALSE(numbers.empty());
      // Nothing is acknowledged before the first frame, so it has no base and sends -1. Later ones
      // build on the frame just acknowledged.
      EXPECT_EQ(delta, frames ? frame - 1 : -1);
      EntityFrame_AckFrame(d, frame);
      // The range covers all entities stored for the newest frame, not just those updated in it,
      // so it grows until the client holds all 2999.
      stored = static_cast<size_t>(d->frames[d->numframes - 1].endentity - d->frames[d->numframes - 1].firstentity);
    }
    EXPECT_GT(frames, 5) << protocol;
    EXPECT_EQ(stored, states.size()) << protocol;
    // Once the client holds everything, an unchanged world costs nothing,
    // and one moved entity is the only update.
    states[1500].origin[1] = 64;
    SZ_Reset(&msg);
    ASSERT_TRUE(EntityFrame_WriteFrame(&msg, 1400, d, static_cast<int>(list.size()), list.data(), 1, protocol));
    // Index 1500 holds entity 1501, since numbering starts at 1.
    EXPECT_EQ(WalkFrame(msg, protocol, &delta, &frame), std::vector<int>{1501});
    // And one that left is removed.
    std::vector<const EntityState*> fewer(list.begin(), list.end() - 1);
    // Without this acknowledgement the base would still be the frame before the move, and entity
    // 1501 would be sent again beside the removal.
    EntityFrame_AckFrame(d, frame);
    SZ_Reset(&msg);
    ASSERT_TRUE(EntityFrame_WriteFrame(&msg, 1400, d, static_cast<int>(fewer.size()), fewer.data(), 1, protocol));
    EXPECT_EQ(WalkFrame(msg, protocol, &delta, &frame), std::vector<int>{2999 | 0x8000});
    EntityFrame_FreeDatabase(d);
  }
}

TEST_F(EntityFrameTest, FrameWriterNeedsRoomForAnEmptyFrame) {
  EntityFrameDatabase* d = EntityFrame_AllocDatabase(pool);
  std::vector<EntityState> states = {Entity(1)};
  auto list = Pointers(states);
  // The smallest frame is 1 + 4 + 4 + 12 header bytes and a 2-byte terminator, 23 in all. At 22
  // nothing is written and no frame number is used up.
  EXPECT_FALSE(EntityFrame_WriteFrame(&msg, 22, d, 1, list.data(), 1, PROTOCOL_NF3));
  EXPECT_EQ(msg.cursize, 0);
  EXPECT_EQ(d->latestframe, 0);
  EXPECT_TRUE(EntityFrame_WriteFrame(&msg, 23, d, 1, list.data(), 1, PROTOCOL_NF3));
  EXPECT_EQ(msg.cursize, 23);  // header and terminator: the entity waits
  EXPECT_EQ(d->frames[0].endentity, 0);
  EntityFrame_FreeDatabase(d);
}

// A client that stops acknowledging fills the history; the database starts
// over but keeps numbering on, so the client's database (which holds the
// older numbers) still takes the new frames.
TEST_F(EntityFrameTest, AFullHistoryStartsOverWithoutRenumbering) {
  EntityFrameDatabase* d = EntityFrame_AllocDatabase(pool);
  std::vector<EntityState> states = {Entity(1), Entity(2)};
  auto list = Pointers(states);
  // Frame 1 is acknowledged in advance and nothing after it, so it remains the base until the
  // history is full.
  EntityFrame_AckFrame(d, 1);
  int delta = 0, frame = 0;
  for (int i = 1; i <= MAX_ENTITY_HISTORY + 1; i++) {
    SZ_Reset(&msg);
    ASSERT_TRUE(EntityFrame_WriteFrame(&msg, sizeof(buffer), d, 2, list.data(), 1, PROTOCOL_NF1));
    WalkFrame(msg, PROTOCOL_NF1, &delta, &frame);
    EXPECT_EQ(frame, i);
    // Frame 1 has no stored base, frames 2 to MAX_ENTITY_HISTORY build on frame 1, and the one
    // after that finds the history cleared and is sent in full.
    EXPECT_EQ(delta, i == 1 ? -1 : i <= MAX_ENTITY_HISTORY ? 1 : -1) << i;
  }
  EXPECT_EQ(d->numframes, 1);
  EXPECT_EQ(d->latestframe, MAX_ENTITY_HISTORY + 1);
  EntityFrame_FreeDatabase(d);
}

TEST_F(EntityFrameTest, FramesOutOfSequenceAreNotStored) {
  EntityFrameDatabase* d = EntityFrame_AllocDatabase(pool);
  EntityState s = Entity(4);
  const float eye[3] = {0, 0, 0};
  EntityFrame_AddFrame(d, eye, 5, 1, &s);
  // Capturing starts after the valid frame 5, so the text covers the two refusals: a repeated 5
  // and an older 3.
  ConsoleCapture console;
  EntityFrame_AddFrame(d, eye, 5, 1, &s);
  EntityFrame_AddFrame(d, eye, 3, 1, &s);
  EXPECT_EQ(d->numframes, 1);
  std::string text = console.Text();
  size_t first = text.find("EntityFrame_AddFrame: tried to add out of sequence frame to database\n");
  EXPECT_NE(first, std::string::npos) << text;
  // Searching on from just past the first match shows that each refusal printed its own message.
  EXPECT_NE(text.find("tried to add out of sequence frame", first + 1), std::string::npos) << text;
  // Acknowledging a frame keeps it as the delta base and drops the older.
  EntityFrame_AddFrame(d, eye, 6, 1, &s);
  EntityFrame_AddFrame(d, eye, 7, 1, &s);
  EntityFrame_AckFrame(d, 6);
  ASSERT_EQ(d->numframes, 2);
  EXPECT_EQ(d->frames[0].framenum, 6);
  static EntityFrame delta;  // too big for the stack
  // Frame 5 was dropped by the acknowledgement. The static starts zeroed, so the -1 checked next
  // was set by the failed fetch.
  EXPECT_FALSE(EntityFrame_FetchFrame(d, 5, &delta));
  EXPECT_EQ(delta.framenum, -1);
  EntityFrame_FreeDatabase(d);
}

}  // namespace
