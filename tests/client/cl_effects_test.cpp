// Temporary entities, beams, sounds, baselines, static entities and the
// interpolation step of a new entity state, fed to the parser as server
// messages. Each message ends in a stat so a reader that took too few or
// too many bytes shows.
#include "client/cl_parse_local.h"
#include "cl_test_support.h"
#include "core/console.h"

#include <string>

namespace {

class ClEffects : public ::testing::Test {
 protected:
  void SetUp() override { ClTest_NewLevel(PROTOCOL_NF7); }
  bool Reported(const char* text) const { return console.Text().find(text) != std::string::npos; }
  ConsoleCapture console;
};

constexpr int kProbeStat = 1;
ServerMessage& Probe(ServerMessage& m, int value) { return m.Byte(svc_updatestat).Byte(kProbeStat).Long(value); }

TEST_F(ClEffects, ColouredExplosionsStayInsideThePalette) {
  // Start colour 250 with 255 colours would pick indexes up to 504 of the
  // 256-entry palette; the sanitizers catch any read past it.
  for (int count : {255, 0, 6, 1}) {
    ClTest_NewLevel(PROTOCOL_NF7);
    ServerMessage m;
    for (int i = 0; i < 64; i++) m.Byte(svc_temp_entity).Byte(12).Vector(1, 2, 3).Byte(250).Byte(count);
    m.Byte(svc_temp_entity).Byte(12).Vector(1, 2, 3).Byte(255).Byte(255);
    Probe(m, count + 1);
    ClTest_Parse(m);
    EXPECT_EQ(cl.stats[kProbeStat], count + 1) << console.Text();
  }
}

TEST_F(ClEffects, CutShortOrRejectedTempEntitiesStoreNothingAndEndTheMessage) {
  Model bolt{};
  cl.model_bolt = &bolt;
  ServerMessage beam;
  beam.Byte(svc_temp_entity).Byte(5).Short(3).Vector(0, 0, 0).Vector(8, 0, 0);
  for (int cut = 2; cut < beam.Size(); cut++) {
    ClTest_NewLevel(PROTOCOL_NF7);
    cl.model_bolt = &bolt;
    console.Clear();
    ClTest_Parse(beam, cut);
    EXPECT_EQ(cl.beam_count, 0) << cut;
    EXPECT_TRUE(Reported("Bad server message")) << cut << console.Text();
  }
  // No type byte at all.
  ClTest_NewLevel(PROTOCOL_NF7);
  ServerMessage none;
  none.Byte(svc_temp_entity);
  ClTest_Parse(none);
  EXPECT_TRUE(Reported("CL_ParseTempEntity: bad type -1 (hex FF)")) << console.Text();
  // A rejected type leaves a later beam in the same message unread.
  ClTest_NewLevel(PROTOCOL_NF7);
  cl.model_bolt = &bolt;
  ServerMessage bad;
  bad.Byte(svc_temp_entity).Byte(60).Vector(0, 0, 0);
  bad.Byte(svc_temp_entity).Byte(5).Short(3).Vector(0, 0, 0).Vector(8, 0, 0);
  ClTest_Parse(bad);
  EXPECT_TRUE(Reported("CL_ParseTempEntity: bad type 60 (hex 3C)"));
  EXPECT_EQ(cl.beam_count, 0);
}

TEST_F(ClEffects, BeamEntityNumbersAreCheckedAndGrowTheTable) {
  Model beam_model{};
  cl.model_beam = &beam_model;
  ServerMessage m;
  m.Byte(svc_temp_entity).Byte(13).Short(40000).Vector(0, 0, 0).Vector(1, 0, 0);
  m.Byte(svc_temp_entity).Byte(13).Short(1000).Vector(0, 0, 0).Vector(2, 0, 0);
  Probe(m, 3);
  ClTest_Parse(m);
  EXPECT_TRUE(Reported("CL_NewBeam: invalid entity number 40000"));
  EXPECT_EQ(cl.beams[0].entity, 0);
  EXPECT_FALSE(cl.beams[0].lightning);
  EXPECT_EQ(cl.beams[1].entity, 1000);
  EXPECT_GT(cl.entity_capacity, 1000);
  EXPECT_EQ(cl.stats[kProbeStat], 3);
}

TEST_F(ClEffects, MWTempEntitiesReadTheirOwnLayouts) {
  ClTest_NewLevel(PROTOCOL_MW, 4, 3);
  Model bolt{};
  cl.model_bolt = &bolt;
  cl.mw_model_indices[3] = 6;
  ServerMessage m;
  m.Byte(23).Byte(2).Byte(20).Vector(1, 2, 3);   // gunshot: count, then point
  m.Byte(23).Byte(12).Byte(5).Vector(1, 2, 3);   // blood: count, then point
  m.Byte(23).Byte(13).Vector(1, 2, 3);           // lightning blood
  m.Byte(23).Byte(3).Vector(4, 5, 6);            // explosion with its sprite
  m.Byte(23).Byte(5).Short(2).Vector(0, 0, 0).Vector(9, 0, 0);
  m.Byte(3).Byte(kProbeStat).Byte(77);
  ClTest_Parse(m);
  EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
  EXPECT_EQ(cl.stats[kProbeStat], 77);
  ASSERT_EQ(cl.sprite_effect_count, 1);
  EXPECT_EQ(cl.sprite_effects[0].modelindex, 6);
  EXPECT_EQ(cl.sprite_effects[0].first_frame, 0);
  EXPECT_EQ(cl.sprite_effects[0].stop_frame, 6);
  EXPECT_FLOAT_EQ(cl.sprite_effects[0].frames_per_second, 10);
  EXPECT_FLOAT_EQ(cl.sprite_effects[0].origin[1], 5);
  EXPECT_EQ(cl.beams[0].model, &bolt);
  EXPECT_TRUE(cl.beams[0].lightning);

  // Types the engine protocols know (here 16) are not MW types.
  ClTest_NewLevel(PROTOCOL_MW, 4, 3);
  console.Clear();
  ServerMessage bad;
  bad.Byte(23).Byte(16).Vector(0, 0, 0).Byte(3).Byte(kProbeStat).Byte(9);
  ClTest_Parse(bad);
  EXPECT_TRUE(Reported("CL_ParseTempEntity: bad type 16 (hex 10)"));
  EXPECT_EQ(cl.stats[kProbeStat], 0);
}

TEST_F(ClEffects, SoundStartsCheckNumbersAndEntities) {
  struct Case {
    ProtocolVersion protocol;
    void (*write)(ServerMessage&);
    const char* printed;  // null: nothing printed
    int grown_to;         // an entity the table must hold afterwards, or 0
  } cases[] = {
      // Mask 0: short entity/channel, byte sound, vector (1 + 2 + 1 + 12 bytes).
      {PROTOCOL_NF1, [](ServerMessage& m) { m.Byte(svc_sound).Byte(0).Short((900 << 3) | 1).Byte(4).Vector(1, 2, 3); },
       nullptr, 900},
      // Bit 4 asks for a 16-bit sound number; 4096 is past the table.
      {PROTOCOL_NF7, [](ServerMessage& m) { m.Byte(svc_sound).Byte(0x10).Short(8).Short(4096).Vector(0, 0, 0); },
       "CL_ParseStartSoundPacket: sound_num (4096) >= MAX_SOUNDS (4096)", 0},
      // Bit 3: 16-bit entity and a channel byte.
      {PROTOCOL_NF7, [](ServerMessage& m) { m.Byte(svc_sound).Byte(0x8).Short(40000).Byte(1).Byte(2).Vector(0, 0, 0); },
       "CL_ParseStartSoundPacket: ent = 40000", 0},
      {PROTOCOL_NF7,
       [](ServerMessage& m) { m.Byte(svc_sound).Byte(0x1 | 0x2 | 0x8).Byte(9).Byte(64).Short(2000).Byte(3).Byte(1).Vector(0, 0, 0); },
       nullptr, 2000},
      // ULVENNAALT2 always sends 16-bit sound numbers.
      {PROTOCOL_ULVENNAALT2, [](ServerMessage& m) { m.Byte(svc_sound).Byte(0).Short(8).Short(300).Vector(0, 0, 0); },
       nullptr, 0},
      // Static sounds: byte and 16-bit numbers, the latter checked.
      {PROTOCOL_NF7, [](ServerMessage& m) { m.Byte(svc_spawnstaticsound).Vector(0, 0, 0).Byte(3).Byte(200).Byte(2); },
       nullptr, 0},
      {PROTOCOL_NF7, [](ServerMessage& m) { m.Byte(svc_spawnstaticsound2).Vector(0, 0, 0).Short(60000).Byte(1).Byte(1); },
       nullptr, 0},
  };
  for (const Case& c : cases) {
    ClTest_NewLevel(c.protocol);
    console.Clear();
    ServerMessage m;
    c.write(m);
    Probe(m, 5);
    ClTest_Parse(m);
    Con_PrintText("\n");  // the entity message has no line end of its own
    EXPECT_EQ(cl.stats[kProbeStat], 5) << c.protocol << console.Text();
    if (c.printed) {
      EXPECT_TRUE(Reported(c.printed)) << c.printed << console.Text();
    }
    if (c.grown_to) {
      EXPECT_GT(cl.entity_capacity, c.grown_to) << c.protocol;
    }
    EXPECT_EQ(console.Text().find("Host_Error"), std::string::npos) << console.Text();
  }
  // MW: entity bits all set are entity 1023, never more.
  ClTest_NewLevel(PROTOCOL_MW, 4, 3);
  ServerMessage mw;
  mw.Byte(6).Short(0x3FFF).Byte(3).Vector(0, 0, 0).Byte(3).Byte(kProbeStat).Byte(8);
  ClTest_Parse(mw);
  EXPECT_EQ(cl.stats[kProbeStat], 8);
  EXPECT_GT(cl.entity_capacity, 1023);
  EXPECT_LT(cl.entity_capacity, 2048);
}

TEST_F(ClEffects, BaselineLayoutsByProtocol) {
  struct Case {
    ProtocolVersion protocol;
    int command;
    bool wide_model, wide_frame;
  } cases[] = {
      {PROTOCOL_NF7, svc_spawnbaseline, false, false},
      {PROTOCOL_NF7, svc_spawnbaseline2, true, true},
      {PROTOCOL_ULVENNAALT, svc_spawnbaseline, true, false},
      {PROTOCOL_ULVENNAALT3, svc_spawnbaseline, true, false},
  };
  for (const Case& c : cases) {
    ClTest_NewLevel(c.protocol);
    ServerMessage m;
    m.Byte(c.command).Short(12);
    c.wide_model ? m.Short(300) : m.Byte(200);
    c.wide_frame ? m.Short(400) : m.Byte(40);
    m.Byte(3).Byte(2);
    for (int k = 0; k < 3; k++) m.Coord(10.0f * (k + 1)).Angle(90);
    Probe(m, 6);
    ClTest_Parse(m);
    const ClientEntity& e = cl.entities[12];
    EXPECT_EQ(cl.stats[kProbeStat], 6) << c.protocol;
    EXPECT_EQ(e.baseline.active, 1);
    EXPECT_EQ(e.baseline.modelindex, c.wide_model ? 300 : 200) << c.protocol;
    EXPECT_EQ(e.baseline.frame, c.wide_frame ? 400 : 40) << c.protocol;
    EXPECT_EQ(e.baseline.colormap, 3);
    EXPECT_EQ(e.baseline.skin, 2);
    EXPECT_NEAR(e.baseline.origin[2], 30, 0.2);
    EXPECT_NEAR(e.baseline.angles[1], 90, 1.5);
    EXPECT_EQ(e.current.modelindex, e.baseline.modelindex);
    EXPECT_EQ(e.previous.frame, e.baseline.frame);
  }
}

TEST_F(ClEffects, StaticEntitiesFillTheirTableThenAbandonTheMessage) {
  const auto spawn = [](ServerMessage& m, int model) {
    m.Byte(svc_spawnstatic).Byte(model).Byte(1).Byte(0).Byte(0);
    for (int k = 0; k < 3; k++) m.Coord(64).Angle(0);
  };
  ServerMessage m;
  spawn(m, 0);  // no model: given back
  for (int i = 0; i < cl.static_entity_capacity; i++) spawn(m, 1);
  Probe(m, 4);
  ClTest_Parse(m);
  EXPECT_EQ(cl.static_entity_count, cl.static_entity_capacity);
  EXPECT_EQ(cl.stats[kProbeStat], 4);
  const RenderEntity& r = cl.static_entities[0].render;
  EXPECT_EQ(r.frame_groups[0].frame, 1);
  EXPECT_LE(r.frame_groups[0].start, -1);
  EXPECT_GE(r.frame_groups[0].start, -10);
  EXPECT_FLOAT_EQ(r.alpha, 1);

  ServerMessage more;
  spawn(more, 1);
  Probe(more, 9);
  ClTest_Parse(more);
  EXPECT_TRUE(Reported("Too many static entities"));
  EXPECT_EQ(cl.stats[kProbeStat], 4);
}

TEST_F(ClEffects, NewStatesSnapOrInterpolate) {
  ASSERT_TRUE(CL_ExpandEntities(20));
  ClientEntity* e = &cl.entities[20];
  const auto arrive = [e](float x, unsigned effects, float time) {
    e->previous = e->current;
    e->current.active = 1;
    e->current.modelindex = 2;
    e->current.origin[0] = x;
    e->current.effects = effects;
    e->current.time = time;
    CL_ShiftEntityLerpStates(e);
  };
  cl.mtime[1] = 1.0;
  arrive(0, 0, 1.0f);  // new entity
  EXPECT_FLOAT_EQ(e->lerp_duration, 0);
  arrive(10, 0, 1.05f);  // ordinary move: interpolated over the state times
  EXPECT_NEAR(e->lerp_duration, 0.05, 1e-5);
  EXPECT_FLOAT_EQ(e->old_origin[0], 0);
  EXPECT_FLOAT_EQ(e->new_origin[0], 10);
  // The teleport bit toggling snaps each time, even over a short move.
  for (unsigned effects : {0x200000u, 0u}) {
    arrive(e->current.origin[0] + 5, effects, e->current.time + 0.05f);
    EXPECT_FLOAT_EQ(e->lerp_duration, 0) << effects;
    EXPECT_FLOAT_EQ(e->old_origin[0], e->current.origin[0]) << effects;
    EXPECT_FLOAT_EQ(e->new_origin[0], e->current.origin[0]) << effects;
  }
  // A jump of more than 1000 units snaps too; a muzzle flash is kept.
  arrive(5000, 2, e->current.time + 0.05f);
  EXPECT_FLOAT_EQ(e->lerp_duration, 0);
  EXPECT_FLOAT_EQ(e->muzzle_flash, 1);
}

}  // namespace
