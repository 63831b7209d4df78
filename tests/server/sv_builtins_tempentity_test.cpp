// The temporary-entity builtins as a spawned client receives them: type
// codes, field encodings, clamping and the cases that send nothing.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include "core/msg.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_spawn.h"

namespace {

// Runs the temporary-entity builtins with one spawned client and compares the bytes in its
// unreliable buffer. A test fills the parameter globals and calls the builtin, Received takes and
// empties the buffer, and Expect builds the wanted message with the same writers the server uses.
// Expect reads sv.protocol for the origin's encoding, so it is usable only once SetUp has spawned
// the map. An empty string means that the builtin sent nothing.
class TempEntityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins_tempentity");
    SvHarness_Start();
    static bool registered;
    if (!registered) {
      registered = true;
      NetConn_FillCoreAsksNet();
    }
    std::memset(slots, 0, sizeof(slots));
    svs.clients = slots;
    svs.maxclients = 1;
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    SV_AcceptClient(0, NetConn_Open(nullptr, &address));
    slots[0].spawned = true;
    // Anything queued while connecting is dropped, so the first Received holds only the builtin's
    // bytes.
    SZ_Reset(&slots[0].unreliablemsg);
  }
  void TearDown() override {
    for (ClientSlot& s : slots) {
      if (s.netconnection) NetConn_Close(s.netconnection);
      SV_FreeClientTables(&s);
      std::memset(&s, 0, sizeof(s));
    }
    SvHarness_Stop();
    scratch.reset();
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  static void Vec(int n, float x, float y, float z) { Parm(n)[0].f = x, Parm(n)[1].f = y, Parm(n)[2].f = z; }
  static void Call(void (*builtin)(), int argc) {
    prvm_current->argc = argc;
    builtin();
  }
  std::string Received() {
    std::string s(reinterpret_cast<const char*>(slots[0].unreliablemsg.data),
                  static_cast<size_t>(slots[0].unreliablemsg.cursize));
    SZ_Reset(&slots[0].unreliablemsg);
    return s;
  }
  // The header and origin (1, 2, 3) in the protocol in use, then the bytes.
  static std::string Expect(int type, std::initializer_list<int> bytes) {
    unsigned char data[64];
    SizeBuffer sb = {0, 0, data, sizeof(data), 0};
    Msg_PutByte(&sb, 23);
    Msg_PutByte(&sb, type);
    const float origin[3] = {1, 2, 3};
    Msg_PutVector(&sb, origin, sv.protocol);
    for (int b : bytes) Msg_PutByte(&sb, b);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(sb.cursize));
  }
  ClientSlot slots[1];
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(TempEntityTest, SparkAndBloodClampVelocityCharsAndCount) {
  Vec(0, 1, 2, 3);
  Vec(1, 300, -300, 5);
  Parm(2)->f = 12;
  Call(VM_SV_te_spark, 3);
  // Velocity is held to a signed byte: 300 becomes 127 and -300 becomes -128, sent as 128.
  EXPECT_EQ(Received(), Expect(51, {127, 128, 5, 12}));
  // The count is held to one unsigned byte, so 1000 goes out as 255.
  Parm(2)->f = 1000;
  Call(VM_SV_te_blood, 3);
  EXPECT_EQ(Received(), Expect(50, {127, 128, 5, 255}));
  // A count below one sends nothing.
  Parm(2)->f = 0.5f;
  Call(VM_SV_te_blood, 3);
  EXPECT_EQ(Received(), "");
}

TEST_F(TempEntityTest, CustomFlashRadiusLifetimeAndColourBytes) {
  // The radius byte is radius / 8 - 1, so 8 gives 0 and 4000 is held to 255. Lifetime is lifetime
  // * 256 - 1, so 1 gives 255 and 0.5 gives 127. A radius under 8 or a lifetime under 1/256 sends
  // nothing.
  struct Case {
    float radius, lifetime;
    std::string expected;
  } cases[] = {
      {8, 1, Expect(73, {0, 255, 255, 127, 0})},
      {4000, 0.5f, Expect(73, {255, 127, 255, 127, 0})},
      {7.9f, 1, ""},
      {8, 0.003f, ""},
  };
  for (const Case& c : cases) {
    Vec(0, 1, 2, 3);
    Parm(1)->f = c.radius;
    Parm(2)->f = c.lifetime;
    // Colours are scaled by 255 and bounded: 0.5 gives 127 and -1 gives 0.
    Vec(3, 1, 0.5f, -1);
    Call(VM_SV_te_customflash, 4);
    EXPECT_EQ(Received(), c.expected) << c.radius;
  }
  Vec(0, 1, 2, 3);
  Vec(1, 1, 0.5f, -1);
  Call(VM_SV_te_explosionrgb, 2);
  EXPECT_EQ(Received(), Expect(53, {255, 127, 0}));
}

TEST_F(TempEntityTest, CountsAndLowBytes) {
  Vec(0, 1, 2, 3);
  Vec(1, 0, 0, 0);
  Parm(2)->f = 300;
  Call(VM_SV_te_flamejet, 3);
  std::string jet = Received();
  ASSERT_FALSE(jet.empty());
  // This count is not clamped but keeps its low byte: 300 - 256 = 44.
  EXPECT_EQ(static_cast<unsigned char>(jet.back()), 44);
  Vec(0, 1, 2, 3);
  Vec(1, 1, 2, 3);
  Vec(2, 1, 2, 3);
  Parm(3)->f = 70000;
  Parm(4)->f = 258;
  Call(VM_SV_te_particlerain, 5);
  std::string rain = Received();
  ASSERT_GE(rain.size(), 3u);
  // The 16-bit count is clamped, 70000 to 65535, while the colour keeps its low byte, 258 - 256 =
  // 2.
  EXPECT_EQ(rain.substr(rain.size() - 3), std::string("\xFF\xFF\x02", 3));
  // The other parameters still hold the values set for the rain call.
  Parm(3)->f = 0;
  Call(VM_SV_te_particlesnow, 5);
  EXPECT_EQ(Received(), "");
}

TEST_F(TempEntityTest, TwoEffectsArriveInCallOrder) {
  Vec(0, 1, 2, 3);
  Call(VM_SV_te_gunshot, 1);
  Call(VM_SV_te_explosion, 1);
  // Both effects share one buffer, so the second message follows directly on the first.
  EXPECT_EQ(Received(), Expect(2, {}) + Expect(3, {}));
}

}  // namespace
