// The server-message parser: dispatch, the stored values, the errors that
// abandon a message and the readers that must keep the parser's place.
#include "client/cl_parse_local.h"
#include "cl_test_support.h"
#include "core/console.h"
#include "net/upper/entityframe5.h"

#include <algorithm>
#include <vector>

namespace {

// Fixture for the parser tests. They build a message in a ServerMessage, hand it to ClTest_Parse,
// then read the outcome from the globals cl and cls or from the captured console text. Tests that
// need another protocol or signon stage call ClTest_NewLevel again themselves.
class ClParse : public ::testing::Test {
 protected:
  // gtest constructs the fixture, and with it console, before it calls SetUp, so the capture
  // already exists when the level is started.
  void SetUp() override { ClTest_NewLevel(PROTOCOL_NF7); }
  ConsoleCapture console;
};

TEST_F(ClParse, EmptyMessageAndUnknownCommandsAreSkipped) {
  ServerMessage m;
  // Parsing with nothing written covers the empty message. The bytes added to the same m
  // afterwards form the second case.
  ClTest_Parse(m);
  // 0, 21, 38-49 and 63-127 carry nothing: the stat after them is still read.
  m.Byte(0).Byte(21).Byte(40).Byte(63).Byte(127).Byte(svc_updatestat).Byte(255).Long(-7);
  ClTest_Parse(m);
  // Index 255 is the largest a byte can name, and -7 shows that the four value bytes are read as
  // signed.
  EXPECT_EQ(cl.stats[255], -7);
  EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
}

// Cuts one long message at each length from 1 to one byte short of the whole. The last command
// sets stat 7 to 99 and every cut loses at least that final byte, so 99 must not turn up in any of
// them.
TEST_F(ClParse, EveryCutShortMessageIsReportedAndStoresNothingLater) {
  ServerMessage m;
  std::vector<int> ends;
  // The comma runs push_back after the writes, so ends holds the size behind each finished
  // command. This one takes 1 + 1 + 4 bytes: cut 6 is complete, while cut 5 lacks the last byte of
  // the long. The final command needs no entry because the loop stops before the full size.
  m.Byte(svc_updatestat).Byte(3).Long(0x12345678), ends.push_back(m.Size());
  m.Byte(svc_time).Float(5.5f), ends.push_back(m.Size());
  m.Byte(svc_setangle).Angle(10).Angle(20).Angle(30), ends.push_back(m.Size());
  m.Byte(svc_lightstyle).Byte(2).String("abc"), ends.push_back(m.Size());
  m.Byte(svc_updatename).Byte(1).String("bob"), ends.push_back(m.Size());
  m.Byte(svc_setview).Short(3), ends.push_back(m.Size());
  m.Byte(svc_updatestatubyte).Byte(7).Byte(99);
  for (int cut = 1; cut < m.Size(); cut++) {
    // Each cut needs its own level and an empty console, or an error reported for the previous
    // length would count against this one.
    ClTest_NewLevel(PROTOCOL_NF7);
    console.Clear();
    ClTest_Parse(m, cut);
    // A cut between commands is a complete shorter message; any other is reported.
    const bool between = std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(console.Text().find("Host_Error") == std::string::npos, between) << cut << console.Text();
    EXPECT_NE(cl.stats[7], 99) << cut;
  }
  // The uncut message must store everything, which shows that the silence in the loop came from
  // the cuts and not from a badly written message.
  ClTest_NewLevel(PROTOCOL_NF7);
  ClTest_Parse(m);
  EXPECT_EQ(cl.stats[3], 0x12345678);
  EXPECT_STREQ(cl.light_styles[2].pattern, "abc");
  EXPECT_STREQ(cl.scoreboard[1].name, "bob");
  EXPECT_EQ(cl.view_entity, 3);
  // The single svc_setview sets both view_entity and player_entity.
  EXPECT_EQ(cl.player_entity, 3);
  EXPECT_EQ(cl.stats[7], 99);
  // The tolerance allows for the rounding of a 16-bit angle but not of an 8-bit one, whose steps
  // of 360/256 degrees would turn 20 into about 19.69.
  EXPECT_NEAR(cl.view_angles[1], 20, 0.01);
}

// Each of these is reported and ends the message: the stat behind it stays.
TEST_F(ClParse, RangeErrorsAbandonTheMessage) {
  // One bad command per case: write appends it, and expected is a piece of the text the parser
  // must print. Values sit on or past a limit: player 4 is the first one refused, and 32768 the
  // first invalid entity number. The signon case relies on the level starting at stage 4, which
  // makes a 2 a step backwards.
  struct Case {
    const char* expected;
    void (*write)(ServerMessage&);
  } cases[] = {
      {"svc_updatename >= cl.maxclients", [](ServerMessage& m) { m.Byte(svc_updatename).Byte(4).String("x"); }},
      {"svc_updatefrags >= cl.maxclients", [](ServerMessage& m) { m.Byte(svc_updatefrags).Byte(9).Short(1); }},
      {"svc_updatecolors >= cl.maxclients", [](ServerMessage& m) { m.Byte(svc_updatecolors).Byte(200).Byte(1); }},
      {"svc_setview >= MAX_EDICTS", [](ServerMessage& m) { m.Byte(svc_setview).Short(40000); }},
      {"svc_spawnbaseline: invalid entity number 32768",
       [](ServerMessage& m) { m.Byte(svc_spawnbaseline).Short(32768); }},
      {"Server is unrecognized protocol number (12345)", [](ServerMessage& m) { m.Byte(svc_version).Long(12345); }},
      {"Received signon 2 when at 4", [](ServerMessage& m) { m.Byte(svc_signonnum).Byte(2); }},
      {"CL_ParseTempEntity: bad type 14 (hex 0E)", [](ServerMessage& m) { m.Byte(svc_temp_entity).Byte(14); }},
      {"CL_ParseTempEntity: bad type 71 (hex 47)", [](ServerMessage& m) { m.Byte(svc_temp_entity).Byte(71); }},
      {"invalid entity number (0)", [](ServerMessage& m) { m.Byte(0x80).Byte(0); }},
  };
  // A new level puts stat 1 back to 0, so finding 0 after the parse means the valid stat command
  // behind the bad one was not reached.
  for (const Case& c : cases) {
    ClTest_NewLevel(PROTOCOL_NF7);
    console.Clear();
    ServerMessage m;
    c.write(m);
    m.Byte(svc_updatestat).Byte(1).Long(5);
    ClTest_Parse(m);
    EXPECT_NE(console.Text().find(c.expected), std::string::npos) << c.expected << "\n" << console.Text();
    EXPECT_EQ(cl.stats[1], 0) << c.expected;
  }
}

TEST_F(ClParse, StuffTextKeepsTheServerSourceAndStripsOnlyForOldProtocols) {
  Cvar probe = {0, "cl_parse_probe", "0", "test variable"};
  Cvar_RegisterVariable(&probe);
  for (ProtocolVersion p : {PROTOCOL_NF7, PROTOCOL_MORVO}) {
    ClTest_NewLevel(p);
    ServerMessage m;
    // An octal escape ends after three digits, so the c of the command name stays a letter. A hex
    // escape would swallow it as a further digit.
    m.Byte(svc_stufftext).String("\001\002\003cl_parse_probe 4\n");
    ClTest_Parse(m);
    console.Clear();
    // Parsing only queues the text, and the probe can change only once the buffer is run.
    Cbuf_RunBuffer();
    // Under NF7 the control bytes stay and make an unknown command.
    EXPECT_EQ(probe.integer, p == PROTOCOL_MORVO ? 4 : 0) << p;
    // Back to 0, so that the next protocol cannot pass on a value left by this one.
    Cvar_SetQuick(&probe, "0");
  }
}

// Bit 15 of the index selects the sound table: 32768 + 4096 is sound 4096, and a plain 8192 is a
// model. The printed upper bound is itself refused, as 8192 and 4096 show. All five commands share
// one message, so a refused entry must not abandon those behind it.
TEST_F(ClParse, PrecacheChecksIndexAndNameAndIsASoundUnderNF1) {
  ServerMessage m;
  m.Byte(svc_precache).Short(0).String("progs/a.mdl");
  m.Byte(svc_precache).Short(8192).String("progs/a.mdl");
  m.Byte(svc_precache).Short(32768 + 4096).String("a.wav");
  m.Byte(svc_precache).Short(5).String("../../../etc/passwd");
  m.Byte(svc_precache).Short(32768 + 3).String("/abs.wav");
  ClTest_Parse(m);
  const std::string text = console.Text();
  EXPECT_NE(text.find("svc_precache: index 0 outside range 1...8192"), std::string::npos) << text;
  EXPECT_NE(text.find("svc_precache: index 8192 outside range 1...8192"), std::string::npos);
  EXPECT_NE(text.find("svc_precache: index 4096 outside range 1...4096"), std::string::npos);
  EXPECT_NE(text.find("refused model name \"../../../etc/passwd\""), std::string::npos);
  EXPECT_NE(text.find("refused sound name \"/abs.wav\""), std::string::npos);
  // A refused name must leave its slot empty.
  EXPECT_STREQ(cl.model_names[5], "");

  // Message 54 under NF1 is a sound start: mask 0, short entity/channel, 16-bit sound, vector.
  ClTest_NewLevel(PROTOCOL_NF1);
  ServerMessage s;
  // Entity and channel share one short: (7 << 3) | 2 is 58, entity 7 on channel 2. With mask 0 no
  // volume or attenuation bytes follow.
  s.Byte(54).Byte(0).Short((7 << 3) | 2).Short(4).Vector(1, 2, 3).Byte(svc_updatestat).Byte(9).Long(11);
  ClTest_Parse(s);
  EXPECT_EQ(cl.stats[9], 11);
  EXPECT_EQ(cl.entity_capacity, 256);
}

TEST_F(ClParse, SignonAndPingReports) {
  // The level starts at stage 1, and a repeated signon 1 is accepted there without a report,
  // unlike the 2 at stage 4 in RangeErrorsAbandonTheMessage.
  ClTest_NewLevel(PROTOCOL_NF7, 4, 1);
  ServerMessage m;
  m.Byte(svc_signonnum).Byte(1);
  ClTest_Parse(m);
  EXPECT_EQ(console.Text().find("Received signon"), std::string::npos);
  EXPECT_EQ(cls.signon_stage, 1);

  ClTest_NewLevel(PROTOCOL_NF7);
  console.Clear();
  ServerMessage p;
  // The header of a ping listing arrives while the scoreboard is empty. That must be reported, and
  // the line itself must still be printed.
  p.Byte(svc_print).String("Client ping times:\n");
  ClTest_Parse(p);
  const std::string text = console.Text();
  EXPECT_NE(text.find("ping reply but empty scoreboard?!?"), std::string::npos);
  EXPECT_NE(text.find("Client ping times:"), std::string::npos);
}

TEST_F(ClParse, ClientDataFollowsTheProtocolLayout) {
  // NF5: bits with view height, items and the short stats block.
  ClTest_NewLevel(PROTOCOL_NF5);
  ServerMessage m;
  // Bit 0x1 announces the view height char, 0x200 the items long and 0x2000 the armor short, in
  // that order. Bit 0x400 has no payload and by itself sets onground.
  m.Byte(svc_clientdata).Short(0x1 | 0x200 | 0x400 | 0x2000).Char(30).Long(0x80).Short(150);
  // These six shorts follow whatever the bits say; the first is health and the last is cells. The
  // active weapon comes after them.
  for (int v : {100, 1, 2, 3, 4, 5}) m.Short(v);
  m.Short(64);
  m.Byte(svc_updatestat).Byte(1).Long(3);
  ClTest_Parse(m);
  EXPECT_EQ(cl.stats[STAT_VIEWHEIGHT], 30);
  EXPECT_EQ(cl.stats[STAT_ITEMS], 0x80);
  EXPECT_EQ(cl.stats[STAT_ARMOR], 150);
  EXPECT_EQ(cl.stats[STAT_HEALTH], 100);
  EXPECT_EQ(cl.stats[STAT_CELLS], 5);
  EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], 64);
  EXPECT_TRUE(cl.onground);
  EXPECT_EQ(cl.stats[1], 3);

  // NF7: no stats block; velocity as floats and the zoom as a 16-bit value.
  ClTest_NewLevel(PROTOCOL_NF7);
  ServerMessage n;
  // 0x8000 announces a further byte of bits, which count from bit 16, so its 0x8 is bit 19, the
  // zoom. 0x20 announces the x velocity.
  n.Byte(svc_clientdata).Short(0x8000 | 0x20).Byte(0x8).Float(320).Short(128);
  n.Byte(svc_updatestat).Byte(1).Long(4);
  ClTest_Parse(n);
  EXPECT_FLOAT_EQ(cl.server_velocities[0][0], 320);
  EXPECT_EQ(cl.stats[STAT_VIEWZOOM], 128);
  EXPECT_FLOAT_EQ(cl.server_view_zooms[0], 128 / 255.0f);
  EXPECT_EQ(cl.stats[1], 4);
}

TEST_F(ClParse, ClassicUpdatesAndTheirExpiry) {
  ClTest_NewLevel(PROTOCOL_MORVO);
  // Writes an update that carries only a yaw. In the first byte 0x80 marks an entity update, 0x1
  // says a second bits byte follows and 0x10 announces the yaw. The second byte's 0x40 makes the
  // entity number a short, which 300 needs.
  const auto update = [](ServerMessage& m, int number, float yaw) {
    m.Byte(0x80 | 0x1 | 0x10).Byte(0x40).Short(number).Angle(yaw);
  };
  ServerMessage first;
  first.Byte(svc_time).Float(1);
  update(first, 1, 90);
  update(first, 3, 90);
  update(first, 300, 45);
  ClTest_Parse(first);
  // The count is the highest number seen plus one. Entity 300 does not fit in 256 entries, so the
  // capacity goes to 512.
  EXPECT_EQ(cl.entity_count, 301);
  EXPECT_EQ(cl.entity_capacity, 512);
  // Yaw travels here as one byte in steps of 360/256, about 1.41 degrees, hence the wide
  // tolerance.
  EXPECT_NEAR(cl.entities[300].current.angles[1], 45, 1.5);
  EXPECT_TRUE(cl.entity_active[3]);

  // Leaves out entity 3, and that omission alone must make it inactive.
  ServerMessage second;
  second.Byte(svc_time).Float(2);
  update(second, 1, 90);
  update(second, 300, 90);
  ClTest_Parse(second);
  EXPECT_TRUE(cl.entity_active[1]);
  EXPECT_FALSE(cl.entity_active[3]);
  EXPECT_EQ(cl.entities[3].current.active, 0);
  EXPECT_TRUE(cl.entity_active[300]);

  // Effects: the low byte, then bits 8-15 with the high bits cleared.
  ServerMessage fx;
  // The second byte announces the low effects byte (0x20) and a third bits byte (0x80), whose 0x08
  // announces the high effects byte. Entity 5 then gets 0x03 and 0x02, giving 0x203.
  fx.Byte(0x80 | 0x1).Byte(0x20 | 0x80).Byte(0x08).Byte(5).Byte(0x03).Byte(0x02);
  ClTest_Parse(fx);
  EXPECT_EQ(cl.entities[5].current.effects, 0x203u);
}

TEST_F(ClParse, EntityFramesOfNF5UpdateAndRemove) {
  ClTest_NewLevel(PROTOCOL_NF7);
  ServerMessage m;
  m.Byte(svc_time).Float(3);
  m.Byte(svc_entities).Long(17).Long(99);
  // 0x1 is the full update, 0x2 the origin, 0x8 the model and 0x80 a second bits byte. The 0x08 in
  // that byte makes the origin three floats.
  m.Short(600).Byte(0x1 | 0x2 | 0x8 | 0x80).Byte(0x08).Float(10).Float(20).Float(30).Byte(7);  // full, float origin
  m.Short(5).Byte(0x1 | 0x10).Byte(4);
  // The top bit with entity number 0 ends the frame. With a number in the low bits, as in the
  // second message, it removes that entity.
  m.Short(0x8000);
  m.Byte(svc_updatestat).Byte(1).Long(6);
  ClTest_Parse(m);
  EXPECT_EQ(cls.server_move_sequence, 99);
  EXPECT_EQ(cl.entity_count, 601);
  EXPECT_FLOAT_EQ(cl.entities[600].current.origin[2], 30);
  EXPECT_EQ(cl.entities[600].current.modelindex, 7);
  EXPECT_EQ(cl.entities[5].current.frame, 4);
  EXPECT_TRUE(cl.entity_active[600]);
  EXPECT_EQ(cl.stats[1], 6);

  ServerMessage r;
  r.Byte(svc_entities).Long(18).Long(100).Short(0x8000 | 600).Short(0x8000);
  ClTest_Parse(r);
  EXPECT_FALSE(cl.entity_active[600]);
  EXPECT_EQ(cl.entities[600].current.active, 0);
}

// Every field the NF5..NF7 writer sends, in its wide and its narrow forms,
// arrives under each protocol's frame header (only NF7 carries the move
// sequence), and the reader stops exactly at the frame's end.
TEST_F(ClParse, EntityFramesOfNF5CarryEveryFieldUnderEachProtocol) {
  // Values that do not fit the narrow forms: model 300 and frame 400 exceed a byte, effects
  // 0x12345 exceeds 16 bits, and 5000.25 in eighths is 40002, too large for a signed short.
  EntityState wide = defaultstate;
  wide.active = 1;
  wide.origin[0] = 5000.25f, wide.origin[1] = -3, wide.origin[2] = 1;
  wide.angles[0] = 90, wide.angles[1] = -90, wide.angles[2] = 45;
  wide.modelindex = 300, wide.frame = 400, wide.skin = 3, wide.effects = 0x12345;
  wide.alpha = 128, wide.scale = 20, wide.colormap = 2, wide.flags = RENDER_STEP;
  wide.tag_entity = 5, wide.tagindex = 1;
  wide.light[0] = 100, wide.light[1] = 200, wide.light[2] = 300, wide.light[3] = 40000;
  wide.lightstyle = 2, wide.lightpflags = 1, wide.glowsize = 10, wide.glowcolor = 250;
  wide.colormod[0] = 1, wide.colormod[1] = 2, wide.colormod[2] = 3;
  wide.glowmod[0] = 4, wide.glowmod[1] = 5, wide.glowmod[2] = 6;
  EntityState narrow = defaultstate;
  narrow.active = 1;
  // Asks for the low-precision forms. The origins are whole eighths (1.5 is 12, -2.125 is -17) and
  // 90 degrees is 64 steps of 360/256, so the values survive the trip and can be compared exactly.
  narrow.flags = RENDER_LOWPRECISION;
  narrow.origin[0] = 1.5f, narrow.origin[1] = -2.125f, narrow.origin[2] = 3;
  narrow.angles[0] = 90, narrow.angles[1] = -90;
  narrow.modelindex = 7, narrow.frame = 2, narrow.effects = 0x300;
  // The number is passed in because the sent states never set theirs; the writer receives it as an
  // argument. Fields left at their defaults are compared too, which catches a value read into the
  // wrong field.
  const auto expect_same = [](const EntityState& got, const EntityState& sent, int number) {
    SCOPED_TRACE(number);
    EXPECT_EQ(got.number, number);
    EXPECT_EQ(got.active, 1);
    for (int k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(got.origin[k], sent.origin[k]);
      EXPECT_FLOAT_EQ(got.angles[k], sent.angles[k]);
      EXPECT_EQ(got.colormod[k], sent.colormod[k]);
      EXPECT_EQ(got.glowmod[k], sent.glowmod[k]);
    }
    for (int k = 0; k < 4; k++) EXPECT_EQ(got.light[k], sent.light[k]);
    EXPECT_EQ(got.modelindex, sent.modelindex);
    EXPECT_EQ(got.frame, sent.frame);
    EXPECT_EQ(got.effects, sent.effects);
    EXPECT_EQ(got.flags, sent.flags);
    EXPECT_EQ(got.tag_entity, sent.tag_entity);
    // Widening to int makes a failure print numbers, where byte-sized fields could print as
    // characters.
    const int bytes[][2] = {{got.skin, sent.skin},           {got.alpha, sent.alpha},
                            {got.scale, sent.scale},         {got.colormap, sent.colormap},
                            {got.tagindex, sent.tagindex},   {got.lightstyle, sent.lightstyle},
                            {got.lightpflags, sent.lightpflags}, {got.glowsize, sent.glowsize},
                            {got.glowcolor, sent.glowcolor}};
    for (const auto& b : bytes) EXPECT_EQ(b[0], b[1]);
  };
  for (ProtocolVersion p : {PROTOCOL_NF5, PROTOCOL_NF6, PROTOCOL_NF7}) {
    SCOPED_TRACE(p);
    ClTest_NewLevel(p);
    // Cleared by hand, so the 0 expected under NF5 and NF6 shows that no move sequence was taken
    // from the frame.
    cls.server_move_sequence = 0;
    ServerMessage m;
    m.Byte(svc_entities).Long(30);
    // Under the other two protocols these four bytes would be read as entity data.
    if (p == PROTOCOL_NF7) m.Long(41);
    // Comparing with defaultstate makes the changed bits cover each field that was set above. The
    // update goes straight into the message's own buffer, behind the header.
    EntityState5_WriteUpdate(9, &wide, EntityState5_ChangedBits(&defaultstate, &wide), &m.sb, 1);
    EntityState5_WriteUpdate(10, &narrow, EntityState5_ChangedBits(&defaultstate, &narrow), &m.sb, 1);
    m.Short(0x8000);
    m.Byte(svc_updatestat).Byte(1).Long(6);
    ClTest_Parse(m);
    EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
    EXPECT_EQ(cls.server_move_sequence, p == PROTOCOL_NF7 ? 41 : 0);
    EXPECT_EQ(cl.stats[1], 6);
    expect_same(cl.entities[9].current, wide, 9);
    expect_same(cl.entities[10].current, narrow, 10);
    EXPECT_TRUE(cl.entity_active[9] && cl.entity_active[10]);
  }
}

TEST_F(ClParse, BeamsKeepOneRowPerEntityAndOverflow) {
  Model bolt{};
  cl.model_bolt = &bolt;
  // Appends a beam from the origin to (x, 0, 0), so the end point tells which of two beams for one
  // entity was kept.
  const auto beam = [](ServerMessage& m, int entity, float x) {
    m.Byte(svc_temp_entity).Byte(5).Short(entity).Vector(0, 0, 0).Vector(x, 0, 0);
  };
  ServerMessage m;
  beam(m, 7, 10);
  beam(m, 7, 20);
  ClTest_Parse(m);
  EXPECT_EQ(cl.beam_count, 1);
  EXPECT_FLOAT_EQ(cl.beams[0].end[0], 20);

  ServerMessage many;
  // Entity 0 does not reuse its row, so each beam takes a new one. Entity 7 already holds one of
  // the 256 rows: 255 of these fit and the last one overflows.
  for (int i = 0; i < 256; i++) beam(many, 0, 1);
  ClTest_Parse(many);
  EXPECT_NE(console.Text().find("beam list overflow!"), std::string::npos);
  EXPECT_EQ(cl.beam_count, 256);
}

TEST_F(ClParse, EveryReaderConsumesExactlyItsPayload) {
  // Each payload is followed by a stat: reading too little or too much
  // would misread it or run past the end.
  ClTest_NewLevel(PROTOCOL_NF7);
  ServerMessage m;
  // The mask announces volume (0x1) and attenuation (0x2). 0x8 splits entity and channel into a
  // short and a byte, and 0x10 widens the sound number to a short.
  m.Byte(svc_sound).Byte(0x1 | 0x2 | 0x8 | 0x10).Byte(200).Byte(64).Short(9).Byte(3).Short(2).Vector(1, 2, 3);
  m.Byte(svc_particle).Vector(1, 2, 3).Char(1).Char(2).Char(3).Byte(255).Byte(4);
  m.Byte(svc_damage).Byte(1).Byte(2).Vector(4, 5, 6);
  m.Byte(svc_spawnstatic).Byte(0).Byte(0).Byte(0).Byte(0);
  // Coordinates and angles alternate axis by axis; they are not sent as two vectors.
  for (int k = 0; k < 3; k++) m.Coord(1).Angle(0);
  // The wide form of a baseline: model and frame are shorts, so model 300 can be sent.
  m.Byte(svc_spawnbaseline2).Short(40).Short(300).Short(2).Byte(1).Byte(2);
  for (int k = 0; k < 3; k++) m.Coord(8).Angle(90);
  m.Byte(svc_spawnstaticsound).Vector(0, 0, 0).Byte(1).Byte(255).Byte(1);
  m.Byte(svc_spawnstaticsound2).Vector(0, 0, 0).Short(5000).Byte(1).Byte(1);
  m.Byte(svc_temp_entity).Byte(54).Vector(0, 0, 0).Vector(1, 1, 1).Vector(0, 0, 1).Short(3).Byte(5).Byte(1).Coord(2);
  m.Byte(svc_temp_entity).Byte(17).String("progs/bolt.mdl").Short(2).Vector(0, 0, 0).Vector(1, 0, 0);
  m.Byte(svc_temp_entity).Byte(73).Vector(0, 0, 0).Byte(0).Byte(255).Byte(1).Byte(2).Byte(3);
  m.Byte(svc_cdtrack).Byte(2).Byte(3);
  m.Byte(svc_showlmp).String("slot").String("gfx/a.lmp").Short(1).Short(2);
  m.Byte(svc_hidelmp).String("slot");
  // An offset, a length and then that many bytes. The three data bytes must be consumed although
  // this test starts no download.
  m.Byte(svc_downloaddata).Long(0).Short(3).Byte(1).Byte(2).Byte(3);
  m.Byte(svc_effect).Vector(0, 0, 0).Byte(0).Byte(0).Byte(1).Byte(10);
  m.Byte(svc_effect2).Vector(0, 0, 0).Short(0).Short(0).Byte(1).Byte(10);
  // 40000 lies above the signed 16-bit range. It must cause neither a Host_Error nor a lost place.
  m.Byte(svc_trailparticles).Short(40000).Short(3).Vector(0, 0, 0).Vector(0, 0, 4);
  m.Byte(svc_pointparticles).Short(1).Vector(0, 0, 0).Vector(0, 0, 0).Short(3);
  // Unlike svc_pointparticles, this form ends after the origin, with no velocity or count.
  m.Byte(svc_pointparticles1).Short(1).Vector(0, 0, 0);
  m.Byte(svc_stopsound).Short(17);
  m.Byte(svc_setpause).Byte(1);
  m.Byte(svc_finale).String("the end");
  // Neither command has a payload, so the second byte is already the next command.
  m.Byte(svc_killedmonster).Byte(svc_foundsecret);
  m.Byte(svc_updatestat).Byte(1).Long(8);
  ClTest_Parse(m);
  EXPECT_EQ(cl.stats[1], 8) << console.Text();
  EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
  EXPECT_EQ(cl.static_entity_count, 0);  // a static without a model is given back
  EXPECT_EQ(cl.entities[40].baseline.modelindex, 300);
  EXPECT_EQ(cl.intermission, 2);
  EXPECT_EQ(cl.stats[STAT_MONSTERS], 1);
  EXPECT_TRUE(cl.paused);
}

TEST_F(ClParse, ServerTimeSnapsUntilSignedOnAndBoundsAfterwards) {
  ClTest_NewLevel(PROTOCOL_NF7, 4, 3);
  // At stage 3 the time snaps: both the clock and the older server time jump to 1.0.
  CL_UpdateLerpFraction(1.0);
  EXPECT_DOUBLE_EQ(cl.time, 1.0);
  EXPECT_DOUBLE_EQ(cl.mtime[1], 1.0);
  cls.signon_stage = 4;
  Cvar_SetQuick(&cl_nettimesyncboundmode, "1");
  cl.time = 0.5;
  // The previous 1.0 becomes mtime[1] and 1.05 becomes mtime[0], so a clock at 0.5 is pulled up to
  // 1.0.
  CL_UpdateLerpFraction(1.05);
  EXPECT_DOUBLE_EQ(cl.mtime[1], 1.0);
  EXPECT_DOUBLE_EQ(cl.time, 1.0);  // clamped into [mtime[1], mtime[0]]
  // A gap of more than 0.1 s lifts the older time.
  CL_UpdateLerpFraction(2.0);
  // Without the lift this would be the previous 1.05. The gap to 2.0 is 0.95, so it is raised to
  // 2.0 - 0.1.
  EXPECT_DOUBLE_EQ(cl.mtime[1], 1.9);
  // The cvar outlives the level, so the mode is put back for later tests.
  Cvar_SetQuick(&cl_nettimesyncboundmode, "6");
}

TEST_F(ClParse, MWMessagesKeepTheirPlace) {
  ClTest_NewLevel(PROTOCOL_MW, 4, 3);
  ServerMessage m;
  m.Byte(3).Byte(6).Byte(42);                     // updatestat, byte value
  m.Byte(50).Float(0);                            // entity gravity 0 means 1
  m.Byte(43).Byte(2);                             // two nails
  // Six bytes for each of the two nails.
  for (int i = 0; i < 12; i++) m.Byte(i * 7);
  // Player 1 on the wire is entity 2. 0x001 announces the byte 10 and 0x080 the effects byte 0x30,
  // whose two bits end up as carriedflags 3 and not as effects.
  m.Byte(42).Byte(1).Short(0x080 | 0x001).Short(8).Short(16).Short(24).Byte(3).Byte(10).Byte(0x30);  // player 2
  // The low nine bits hold entity 9, 0x8000 announces a second bits byte and 0x200 the x origin,
  // where 80 eighths make 10. The second byte announces model 5 and effects 0x0C, of which only
  // 0x04 is kept. A zero short ends the list.
  m.Byte(47).Short(9 | 0x8000 | 0x200).Byte(0x20 | 0x04).Byte(5).Byte(0x0C).Short(80).Short(0);
  m.Byte(6).Short(0xFFFF).Byte(200).Byte(64).Byte(3).Vector(0, 0, 0);  // sound, entity bits all set
  m.Byte(38).Byte(7).Long(1234);
  ClTest_Parse(m);
  EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
  EXPECT_EQ(cl.stats[6], 42);
  EXPECT_EQ(cl.stats[7], 1234);
  EXPECT_FLOAT_EQ(cl.movevars.entgravity, 1);
  EXPECT_EQ(cl.mw_nail_count, 2);
  EXPECT_EQ(cl.entities[2].current.carriedflags, 3);
  EXPECT_EQ(cl.entities[2].current.effects, 0u);
  EXPECT_EQ(cl.entities[9].current.effects, 0x04u);
  EXPECT_EQ(cl.entities[9].current.modelindex, 5);
  EXPECT_FLOAT_EQ(cl.entities[9].current.origin[0], 10);
  // The level began at stage 3, and this message must complete the signon.
  EXPECT_EQ(cls.signon_stage, 4);
  EXPECT_EQ(cl.entities[1].current.active, 0);  // no update for player 1 in a message with player updates

  // Nails past 255 in one message are read but not kept.
  ServerMessage n;
  // One command can carry at most 255 nails because its count is a byte, so passing the limit
  // takes two. Of the 400 sent, 255 are kept, but all 2400 bytes must be read or the stat behind
  // them is lost.
  for (int part = 0; part < 2; part++) {
    n.Byte(43).Byte(200);
    for (int i = 0; i < 200 * 6; i++) n.Byte(1);
  }
  n.Byte(3).Byte(1).Byte(9);
  ClTest_Parse(n);
  EXPECT_EQ(cl.mw_nail_count, 255);
  EXPECT_EQ(cl.stats[1], 9);
}

}  // namespace
