// The sound, particle and effect builtins as a spawned client receives
// them, and the light-style table.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include "core/cvar.h"
#include "core/msg.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_spawn.h"

namespace {

// Runs the sound, ambient, particle and light-style builtins against a real server with one
// connected client and compares the bytes they leave behind. A test writes arguments into the VM
// parameter globals, Call sets argc and runs the builtin, and Take copies a message buffer out and
// empties it. Sounds and particles land in the client's unreliable buffer, ambient sounds in the
// server's signon buffer, and light styles in the reliable connection message. SetUp empties all
// three last, so that bytes from the connection itself are not mistaken for a builtin's output.
class SoundBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins_sound");
    SvHarness_Start();
    static bool registered;
    if (!registered) {
      // The flag is static, so the registration runs once per process although SetUp runs for each
      // test.
      registered = true;
      NetConn_FillCoreAsksNet();
    }
    Cvar_Set("developer", "1");
    std::memset(slots, 0, sizeof(slots));
    svs.clients = slots;
    svs.maxclients = 1;
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    sv.protocol = PROTOCOL_NF7;
    // Name and index agree, so "s/300.wav" must be sent as 300, a number too large for one byte.
    for (int i = 1; i <= 300; i++) std::snprintf(sv.sound_precache[i], sizeof(sv.sound_precache[i]), "s/%d.wav", i);
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    SV_AcceptClient(0, NetConn_Open(nullptr, &address));
    slots[0].spawned = true;
    SZ_Reset(&slots[0].unreliablemsg);
    SZ_Reset(&slots[0].netconnection->message);
    SZ_Reset(&sv.signon);
  }
  void TearDown() override {
    for (ClientSlot& s : slots) {
      if (s.netconnection) NetConn_Close(s.netconnection);
      SV_FreeClientTables(&s);
      // The slot is cleared only after its connection is closed and its tables are freed, since
      // the memset wipes the pointers to both.
      std::memset(&s, 0, sizeof(s));
    }
    SvHarness_Stop();
    Cvar_Set("developer", "0");
    scratch.reset();
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  static void Vec(int n, float x, float y, float z) { Parm(n)[0].f = x, Parm(n)[1].f = y, Parm(n)[2].f = z; }
  static void Str(int n, const char* s) { Parm(n)->i = PRVM_SetEngineString(s); }
  static void Call(void (*builtin)(), int argc) {
    prvm_current->argc = argc;
    builtin();
  }
  static std::string Take(SizeBuffer* sb) {
    // The length comes from cursize, so zero bytes inside a message survive the copy.
    std::string s(reinterpret_cast<const char*>(sb->data), static_cast<size_t>(sb->cursize));
    SZ_Reset(sb);
    return s;
  }
  std::string Received() { return Take(&slots[0].unreliablemsg); }
  // Past the end it gives 999, which no byte can equal, so a short message fails a single-byte
  // comparison instead of being read out of range.
  static unsigned At(const std::string& s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 999; }
  ClientSlot slots[1];
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(SoundBuiltinsTest, LargeEntityAndSoundNumbersWidenTheirFields) {
  VmEdict* e = nullptr;
  // Edicts are allocated until number 9000 comes up; the bound of 10000 ends the loop if the
  // numbers stop growing, and the assertion then reports it.
  for (int i = 0; i < 10000 && (!e || PRVM_NUM_FOR_EDICT(e) < 9000); i++) e = PRVM_ED_Alloc();
  ASSERT_EQ(PRVM_NUM_FOR_EDICT(e), 9000);
  Parm(0)->i = 9000;
  Parm(1)->f = 3;
  Str(2, "s/300.wav");
  Parm(3)->f = 1;
  Parm(4)->f = 4;
  Call(VM_SV_sound, 5);
  std::string m = Received();
  // code, bits, attenuation byte, short entity, byte channel, short sound
  ASSERT_GE(m.size(), 8u);
  EXPECT_EQ(At(m, 0), 6u);
  // Bit 2 announces the attenuation byte, 8 the two-byte entity and 16 the two-byte sound. Full
  // volume adds no byte.
  EXPECT_EQ(At(m, 1), 2u | 8u | 16u);
  // Attenuation goes out in steps of 1/64: 4 * 64 = 256, held to 255.
  EXPECT_EQ(At(m, 2), 255u);
  EXPECT_EQ(At(m, 3) | At(m, 4) << 8, 9000u);
  EXPECT_EQ(At(m, 5), 3u);
  EXPECT_EQ(At(m, 6) | At(m, 7) << 8, 300u);
}

TEST_F(SoundBuiltinsTest, SoundArgumentsAreCheckedInOrder) {
  struct Case {
    float channel, volume, attenuation;
    int argc;
    const char* warning;  // null: the sound is sent
  } cases[] = {
      {0, 1.0f, 1, 5, nullptr},
      {0, 1.01f, 1, 5, "SV_StartSound: volume must be in range 0-1\n"},
      {0, 1, 4.5f, 5, "SV_StartSound: attenuation must be in range 0-4\n"},
      {8, 1, 1, 5, "SV_StartSound: channel must be in range 0-7\n"},
      {0, 1, 99, 4, "VM_SV_sound: given only 4 parameters, expected 5, assuming attenuation = ATTN_NORMAL\n"},
  };
  for (const Case& c : cases) {
    Parm(0)->i = 0;
    Parm(1)->f = c.channel;
    Str(2, "s/1.wav");
    Parm(3)->f = c.volume;
    Parm(4)->f = c.attenuation;
    ConsoleCapture console;
    Call(VM_SV_sound, c.argc);
    std::string m = Received();
    if (c.argc == 4) {
      EXPECT_NE(console.Text().find(c.warning), std::string::npos);
      // The 99 left in the fifth parameter would be refused if it were read; with argc 4 the
      // default replaces it and the sound still goes out.
      EXPECT_EQ(At(m, 1), 0u);  // full volume, attenuation 1
    } else if (c.warning) {
      EXPECT_NE(console.Text().find(c.warning), std::string::npos) << c.warning;
      EXPECT_EQ(m, "");
    } else {
      EXPECT_EQ(At(m, 0), 6u);
    }
  }
}

TEST_F(SoundBuiltinsTest, AmbientSoundsGoToTheSignonWithABoundedAttenuation) {
  Vec(0, 0, 0, 0);
  Str(1, "s/300.wav");
  Parm(2)->f = 0.5f;
  Parm(3)->f = 4;
  Call(VM_SV_ambientsound, 4);
  std::string m = Take(&sv.signon);
  ASSERT_GE(m.size(), 5u);
  EXPECT_EQ(At(m, 0), 59u);
  // Fields are counted from the end, so the test does not depend on how wide the origin's
  // coordinates are.
  EXPECT_EQ(At(m, m.size() - 4) | At(m, m.size() - 3) << 8, 300u);
  // 0.5 * 255 = 127.5, cut to 127.
  EXPECT_EQ(At(m, m.size() - 2), 127u);
  EXPECT_EQ(At(m, m.size() - 1), 255u);
  Str(1, "s/2.wav");
  Parm(3)->f = 1;
  Call(VM_SV_ambientsound, 4);
  m = Take(&sv.signon);
  // Sound 2 fits one byte, so the code changes from 59 to 29.
  EXPECT_EQ(At(m, 0), 29u);
  EXPECT_EQ(At(m, m.size() - 1), 64u);
}

TEST_F(SoundBuiltinsTest, PointParticlesPickTheShortFormAndClampTheCount) {
  // Code 62 needs both a zero velocity and a count of 1; otherwise 61 carries the velocity and a
  // 16-bit count. A code of 0 marks a row that sends nothing.
  struct Case {
    float effect, vx, count;
    unsigned code;
    unsigned last_short;  // the count for the full form
  } cases[] = {
      {3, 0, 1, 62, 0},
      {3, 1, 1, 61, 1},
      {3, 0, 100000, 61, 65535},
      {3, 0, -5, 61, 0},
      {-1, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Parm(0)->f = c.effect;
    Vec(1, 1, 2, 3);
    Vec(2, c.vx, 0, 0);
    Parm(3)->f = c.count;
    Call(VM_SV_pointparticles, 4);
    std::string m = Received();
    if (!c.code) {
      EXPECT_EQ(m, "");
      continue;
    }
    EXPECT_EQ(At(m, 0), c.code);
    EXPECT_EQ(At(m, 1) | At(m, 2) << 8, 3u);
    if (c.code == 61) {
      EXPECT_EQ(At(m, m.size() - 2) | At(m, m.size() - 1) << 8, c.last_short);
    }
  }
  Str(0, "no such effect at all");
  Call(VM_SV_particleeffectnum, 1);
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].f, -1);
}

TEST_F(SoundBuiltinsTest, LightStylesAreCutInTheTableAndSentWhole) {
  std::string longstyle(80, 'a');
  Parm(0)->f = 5;
  Str(1, longstyle.c_str());
  Call(VM_SV_lightstyle, 2);
  EXPECT_EQ(std::string(sv.lightstyles[5]), longstyle.substr(0, 63));
  std::string m = Take(&slots[0].netconnection->message);
  // The message is 83 bytes: code, style number, all 80 letters and the terminator. Only the table
  // is cut to 63.
  EXPECT_EQ(m, std::string("\x0C\x05", 2) + longstyle + std::string(1, '\0'));
  // With the server inactive the table still changes, but no message is queued.
  sv.active = false;
  Str(1, "mmm");
  Call(VM_SV_lightstyle, 2);
  EXPECT_STREQ(sv.lightstyles[5], "mmm");
  EXPECT_EQ(slots[0].netconnection->message.cursize, 0);
  Parm(0)->f = 256;
  Call(VM_SV_lightstyle, 2);
  EXPECT_STREQ(sv.lightstyles[5], "mmm");
}

}  // namespace
