// Precache indexes, effect names, model lookups, the sound and effect
// messages and the hand-over of the broadcast datagram to the clients.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "core/msg.h"
#include "net/net.h"
#include "server/server_harness.h"

namespace {

// Checks how names become the numbers sent to clients and how sound and effect messages are laid
// out byte by byte. Each test gets a freshly spawned map and one client made by hand, marked
// spawned, whose unreliable queue collects what the server broadcasts. Writing a message also
// hands the broadcast datagram on, so a test calls a function and at once compares the queue with
// the expected bytes. Setting sv.state to 0 puts the server back in its spawning phase, where
// names may be registered freely and no late precache message is sent.
class PrecacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("precache");
    SvHarness_Start();
    SvHarnessMap map;
    map.name = "sample";
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"misc_thrown\" \"origin\" \"0 0 50\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    thrown = SvHarness_Find("misc_thrown");
    // One spawned client whose queue receives the broadcasts.
    static NetConnection connection;
    ClientSlot* slot = &svs.clients[0];
    // The tables hold the queue's split points, so they must exist before the first broadcast;
    // TearDown frees them before the server stops.
    ASSERT_TRUE(SV_AllocateClientTables(slot));
    slot->active = slot->spawned = true;
    slot->netconnection = &connection;
  }
  void TearDown() override {
    SV_FreeClientTables(&svs.clients[0]);
    SvHarness_Stop();
    scratch.reset();
  }
  // The bytes the client has been sent since the last call.
  std::vector<unsigned char> Sent() {
    SizeBuffer* q = &svs.clients[0].unreliablemsg;
    std::vector<unsigned char> bytes(q->data, q->data + q->cursize);
    q->cursize = 0;
    // Split points are offsets into the queue, so they go when the bytes go; otherwise they would
    // point past the emptied queue.
    svs.clients[0].num_unreliable_splitpoints = 0;
    return bytes;
  }
  // Encodes with the current protocol, so a test that changes sv.protocol must do so before it
  // builds the expected bytes.
  static std::vector<unsigned char> Coords(const float v[3]) {
    unsigned char data[64];
    SizeBuffer b = {0, 0, data, sizeof(data), 0};
    for (int i = 0; i < 3; i++) Msg_PutCoord(&b, v[i], sv.protocol);
    return std::vector<unsigned char>(data, data + b.cursize);
  }
  static Model* LoadedStandIn(const char* name) {
    Model* m = Mod_ForName(name, nullptr);
    // Marked as loaded by hand, since the tests write no model file for these names.
    m->is_loaded = 1;
    return m;
  }
  std::unique_ptr<ScratchDir> scratch;
  VmEdict* thrown = nullptr;
};

std::vector<unsigned char> Cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(PrecacheTest, ModelIndexesLookUpRegisterAndStopAtTheProtocolsLimit) {
  sv.state = 0;
  Model* a = LoadedStandIn("progs/a.mdl");
  ConsoleCapture console;
  EXPECT_EQ(SV_ModelIndex("progs/a.mdl", PRECACHE_LOOKUP), 0);
  EXPECT_EQ(console.Text(), "SV_ModelIndex(\"progs/a.mdl\"): not precached\n");
  console.Clear();
  // The plain lookup before this registered nothing. Slot 1 holds the world model, so the first
  // free index is 2.
  EXPECT_EQ(SV_ModelIndex("progs/a.mdl", PRECACHE_WARN), 2);
  EXPECT_EQ(console.Text(), "SV_ModelIndex(\"progs/a.mdl\"): not precached (fix your code), precaching anyway\n");
  EXPECT_EQ(sv.models[2], a);
  EXPECT_EQ(SV_ModelIndex("progs/a.mdl", PRECACHE_LOOKUP), 2);
  EXPECT_EQ(SV_ModelIndex("", PRECACHE_SILENT), 0);
  EXPECT_EQ(SV_ModelIndex(nullptr, PRECACHE_SILENT), 0);
  EXPECT_EQ(sv.reliable_datagram.cursize, 0);  // still spawning: no late message

  sv.protocol = PROTOCOL_MORVO;
  // Slots 1 and 2 are taken, so this fills the table up to 255, the last index this protocol
  // allows.
  for (int i = 3; i < 256; i++) snprintf(sv.model_precache[i], sizeof(sv.model_precache[i]), "progs/m%d.mdl", i);
  console.Clear();
  EXPECT_EQ(SV_ModelIndex("progs/b.mdl", PRECACHE_SILENT), 0);
  // The search stops at the protocol's 256, although the message names the size of the whole
  // table. Names already registered are still found afterwards.
  EXPECT_EQ(console.Text(), "SV_ModelIndex(\"progs/b.mdl\"): i (256) == MAX_MODELS (8192)\n");
  EXPECT_EQ(SV_ModelIndex("progs/m255.mdl", PRECACHE_LOOKUP), 255);
}

TEST_F(PrecacheTest, LatePrecacheOnlyOnTheNewestProtocols) {
  LoadedStandIn("progs/late.mdl");
  sv.protocol = PROTOCOL_NF5;
  ConsoleCapture console;
  // The protocol refuses this even in silent mode, because the map is already running. The refusal
  // takes no slot: after the switch below the same names get indexes 2 and 1.
  EXPECT_EQ(SV_ModelIndex("progs/late.mdl", PRECACHE_SILENT), 0);
  EXPECT_EQ(console.Text(), "SV_ModelIndex(\"progs/late.mdl\"): precache_model can only be done in spawn functions\n");
  console.Clear();
  EXPECT_EQ(SV_SoundIndex("misc/late.wav", PRECACHE_SILENT), 0);
  EXPECT_EQ(console.Text(), "SV_SoundIndex(\"misc/late.wav\"): precache_sound can only be done in spawn functions\n");

  sv.protocol = PROTOCOL_NF7;
  EXPECT_EQ(SV_ModelIndex("progs/late.mdl", PRECACHE_SILENT), 2);
  EXPECT_EQ(SV_SoundIndex("misc/late.wav", PRECACHE_SILENT), 1);
  // The message is the number 54, the index with its low byte first, then the name with its
  // closing zero. Sounds share the message with models and are told apart by the 32768 added to
  // the index.
  std::vector<unsigned char> expected = {54, 2, 0};
  for (const char* c = "progs/late.mdl"; *c; c++) expected.push_back(static_cast<unsigned char>(*c));
  expected.push_back(0);
  expected.insert(expected.end(), {54, 0x01, 0x80});  // sound index 1 + 32768
  for (const char* c = "misc/late.wav"; *c; c++) expected.push_back(static_cast<unsigned char>(*c));
  expected.push_back(0);
  EXPECT_EQ(std::vector<unsigned char>(sv.reliable_datagram.data,
                                       sv.reliable_datagram.data + sv.reliable_datagram.cursize),
            expected);
}

TEST_F(PrecacheTest, SoundIndexesStartAtOneAndStopAtTheirLimit) {
  sv.state = 0;
  EXPECT_EQ(SV_SoundIndex("a.wav", PRECACHE_SILENT), 1);
  EXPECT_EQ(SV_SoundIndex("b.wav", PRECACHE_SILENT), 2);
  EXPECT_EQ(SV_SoundIndex("a.wav", PRECACHE_LOOKUP), 1);
  for (int i = 3; i < MAX_SOUNDS; i++) snprintf(sv.sound_precache[i], sizeof(sv.sound_precache[i]), "s%d.wav", i);
  ConsoleCapture console;
  EXPECT_EQ(SV_SoundIndex("c.wav", PRECACHE_SILENT), 0);
  // Index 0 stands for no sound, so the table holds 4095 names, and the last of them is at 4095.
  EXPECT_EQ(console.Text(), "SV_SoundIndex(\"c.wav\"): i (4096) == MAX_SOUNDS (4096)\n");
}

TEST_F(PrecacheTest, SoundMessagesChooseTheirFieldsByValue) {
  sv.state = 0;
  // Names each sound after its slot, so s300.wav has index 300.
  for (int i = 1; i <= 300; i++) snprintf(sv.sound_precache[i], sizeof(sv.sound_precache[i]), "s%d.wav", i);
  const float* origin = &thrown->fields[SvFields::origin].f;
  const float centre[3] = {origin[0], origin[1], origin[2]};  // its box is centred on its origin
  int n = PRVM_NUM_FOR_EDICT(thrown);
  struct Case {
    ProtocolVersion protocol;
    const char* sample;
    int volume;
    float attenuation;
    int channel;
    std::vector<unsigned char> head;
  } cases[] = {
      {PROTOCOL_NF7, "s5.wav", 255, 1, 3, {6, 0, static_cast<unsigned char>(n * 8 + 3), 0, 5}},
      {PROTOCOL_NF7, "s5.wav", 100, 0.5f, 0, {6, 3, 100, 32, static_cast<unsigned char>(n * 8), 0, 5}},
      // An attenuation of 4 is sent as 255: a wrapped 0 would be heard everywhere.
      {PROTOCOL_NF7, "s5.wav", 255, 4, 0, {6, 2, 255, static_cast<unsigned char>(n * 8), 0, 5}},
      {PROTOCOL_NF7, "s300.wav", 255, 1, 1, {6, 16, static_cast<unsigned char>(n * 8 + 1), 0, 0x2c, 0x01}},
      {PROTOCOL_ULVENNAALT2, "s5.wav", 255, 1, 0, {6, 0, static_cast<unsigned char>(n * 8), 0, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    sv.protocol = c.protocol;
    SV_StartSound(thrown, c.channel, c.sample, c.volume, c.attenuation);
    EXPECT_EQ(Sent(), Cat(c.head, Coords(centre)));
    // The datagram is empty again after each sound, having been passed to the client's queue.
    EXPECT_EQ(sv.datagram.cursize, 0);
  }
}

TEST_F(PrecacheTest, SoundsOnHighEntityNumbersSendTheChannelApart) {
  sv.state = 0;
  VmEdict* e = nullptr;
  while (!e || PRVM_NUM_FOR_EDICT(e) < 9000) e = PRVM_ED_Alloc();
  ASSERT_EQ(PRVM_NUM_FOR_EDICT(e), 9000);
  static const float zero[3] = {0, 0, 0};
  SV_StartSound(e, 7, "x.wav", 255, 1);
  // 9000 * 8 is 72000, too much for the shared two bytes, whose last entity is 8191. Mask bit 8
  // announces the other form: the entity alone as 0x2328, low byte first, then a byte for channel
  // 7 and the sound index 1.
  EXPECT_EQ(Sent(), Cat({6, 8, 0x28, 0x23, 7, 1}, Coords(zero)));
}

TEST_F(PrecacheTest, BadSoundArgumentsAreReportedAndSendNothing) {
  sv.state = 0;
  const struct {
    int volume;
    float attenuation;
    int channel;
    const char* message;
  } cases[] = {
      {256, 1, 0, "SV_StartSound: volume = 256\n"},
      {-1, 1, 0, "SV_StartSound: volume = -1\n"},
      {255, 4.5f, 0, "SV_StartSound: attenuation = 4.500000\n"},
      {255, NAN, 0, "SV_StartSound: attenuation = nan\n"},
      {255, 1, 8, "SV_StartSound: channel = 8\n"},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    SV_StartSound(thrown, c.channel, "x.wav", c.volume, c.attenuation);
    EXPECT_EQ(console.Text(), c.message);
    EXPECT_TRUE(Sent().empty());
  }
  ConsoleCapture console;
  const float at[3] = {1, 2, 3};
  SV_StartPointSound(at, "x.wav", 255, -1);
  EXPECT_EQ(console.Text(), "SV_StartPointSound: attenuation = -1.000000\n");
  // The arguments are checked before the name is looked up, so a refused sound uses no slot.
  EXPECT_EQ(sv.sound_precache[1][0], 0);  // nothing was precached either
}

TEST_F(PrecacheTest, PointSoundsAndEffects) {
  sv.state = 0;
  const float at[3] = {8, -16, 32};
  SV_StartPointSound(at, "y.wav", 128, 2);
  // A sound at a point belongs to no entity, so the shared entity and channel field is 0; the
  // attenuation of 2 is sent as 128.
  EXPECT_EQ(Sent(), Cat({6, 3, 128, 128, 0, 0, 1}, Coords(at)));

  const float dir[3] = {10, -10, 0.5f};
  SV_WriteParticleBurst(at, dir, 73, 20);
  // Each direction component is sent as a signed byte in steps of 1/16: 10 would be 160 and is
  // held at 127, -10 at -128, and 0.5 is 8. The last two arguments go out in the opposite order,
  // 20 before 73.
  EXPECT_EQ(Sent(), Cat(Cat({18}, Coords(at)), {127, 0x80, 8, 20, 73}));

  SV_WriteSpriteEffect(at, 12, 3, 4, 10);
  EXPECT_EQ(Sent(), Cat(Cat({52}, Coords(at)), {12, 3, 4, 10}));
  SV_WriteSpriteEffect(at, 300, 3, 4, 10);
  // An index of 300 needs the wide form, message 53, which sends the next number in two bytes too;
  // 4 and 10 stay single bytes.
  EXPECT_EQ(Sent(), Cat(Cat({53}, Coords(at)), {0x2c, 0x01, 3, 0, 4, 10}));
}

TEST_F(PrecacheTest, ClientsWithoutRoomMissTheBroadcast) {
  sv.state = 0;
  ClientSlot* slot = &svs.clients[0];
  const float at[3] = {0, 0, 0};
  SV_StartPointSound(at, "y.wav", 255, 1);
  SV_StartPointSound(at, "y.wav", 255, 1);
  ASSERT_EQ(slot->num_unreliable_splitpoints, 2);
  int one = slot->tables->unreliable_splitpoints[0];
  // A split point marks where a message ends, and the two messages are equally long, so the second
  // is twice the first.
  EXPECT_EQ(slot->tables->unreliable_splitpoints[1], 2 * one);
  // A full queue loses the next one; the datagram is emptied all the same.
  slot->unreliablemsg.cursize = slot->unreliablemsg.maxsize - 2;
  SV_StartPointSound(at, "y.wav", 255, 1);
  EXPECT_EQ(slot->num_unreliable_splitpoints, 2);
  EXPECT_EQ(sv.datagram.cursize, 0);
  // So does a client that is not spawned.
  Sent();
  // The queue has just been emptied, so only the missing spawn can keep this message out.
  slot->spawned = false;
  SV_StartPointSound(at, "y.wav", 255, 1);
  EXPECT_TRUE(Sent().empty());
  // A datagram already holding more than 1003 bytes takes no sound.
  sv.datagram.cursize = 1004;
  SV_StartPointSound(at, "y.wav", 255, 1);
  EXPECT_EQ(sv.datagram.cursize, 1004);
  sv.datagram.cursize = 0;
}

TEST_F(PrecacheTest, EffectNamesComeFromTheBuiltInListAndTheEffectFiles) {
  scratch->WriteFile("kv1/effectinfo.txt",
                     "effect TE_GUNSHOT\n"
                     "effect my_spark\n"
                     "effect my_spark\n"
                     "effect three tokens\n"
                     "effect\n"
                     "effect my_smoke\n");
  scratch->WriteFile("kv1/maps/sample_effectinfo.txt", "effect map_glow\n");
  // Spawning the map has not read the effect files yet; the first lookup does, so they must be
  // written before it. A built-in name repeated in a file keeps its built-in number.
  EXPECT_EQ(SV_EffectIndexByName("TE_GUNSHOT"), 1);
  EXPECT_EQ(SV_EffectIndexByName("SVC_PARTICLE"), 35);
  // File names are numbered after the 35 built-in ones. A repeated name takes no second number,
  // and neither do lines that lack exactly two words, which is why my_smoke is next at 37. The
  // file named after the map follows the general one.
  EXPECT_EQ(SV_EffectIndexByName("my_spark"), 36);
  EXPECT_EQ(SV_EffectIndexByName("my_smoke"), 37);
  EXPECT_EQ(SV_EffectIndexByName("map_glow"), 38);
  EXPECT_EQ(SV_EffectIndexByName("three"), 0);
  EXPECT_EQ(SV_EffectIndexByName("nothing"), 0);
  EXPECT_EQ(SV_EffectIndexByName(""), 0);
}

TEST_F(PrecacheTest, TooManyEffectsStopTheFile) {
  std::string text;
  for (int i = 0; i < 230; i++) text += "effect e" + std::to_string(i) + "\n";
  scratch->WriteFile("kv1/effectinfo.txt", text);
  ConsoleCapture console;
  EXPECT_EQ(SV_EffectIndexByName("e0"), 36);
  EXPECT_EQ(SV_EffectIndexByName("e218"), 254);
  // The numbers end at 255, so the file has room for 220 names, e0 to e219.
  EXPECT_EQ(SV_EffectIndexByName("e219"), 255);
  EXPECT_EQ(SV_EffectIndexByName("e220"), 0);
  EXPECT_EQ(console.Text(), "effectinfo.txt:221: too many effects!\n");
}

TEST_F(PrecacheTest, ModelLookupsStayInsideTheTable) {
  Model* world = sv.worldmodel;
  EXPECT_EQ(SV_ModelByIndex(1), world);
  EXPECT_EQ(SV_ModelByIndex(0), nullptr);
  EXPECT_EQ(SV_ModelByIndex(8192), nullptr);
  EXPECT_EQ(SV_ModelByIndex(-5), nullptr);
  // The fraction is cut off, so 1.9 finds model 1 and 8191.5 the last slot, while 0.5 becomes 0,
  // which is no model. NaN and infinity have no defined conversion to an integer, so the range has
  // to be settled on the float.
  const float values[] = {1.9f, 8191.5f, 8192, 0.5f, -1, NAN, INFINITY};
  const bool found[] = {true, true, false, false, false, false, false};
  // Gives the last slot a model, so that a null result there could only come from the range check.
  sv.models[8191] = world;
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); i++) {
    thrown->fields[SvFields::modelindex].f = values[i];
    EXPECT_EQ(SV_EdictModel(thrown) != nullptr, found[i]) << values[i];
  }
  thrown->fields[SvFields::modelindex].f = 8191;
  EXPECT_EQ(SV_EdictModel(thrown), world);
  PRVM_ED_Release(thrown);
  // The index is made valid again after the release, so the null below is due to the entity being
  // free.
  thrown->fields[SvFields::modelindex].f = 1;
  EXPECT_EQ(SV_EdictModel(thrown), nullptr);  // free
}

}  // namespace
