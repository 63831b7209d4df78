// The Write builtins: destination selection, the non-client fallback, value
// encodings and the buffer limits, with two connected clients.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include "core/cvar.h"
#include "core/msg.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"

namespace {

// Calls the message-writing builtins straight from C++ and compares the raw bytes they leave in
// the server's buffers. SetUp spawns a box world, connects two client slots and then empties the
// buffers, so whatever a test finds there came from its own writes. The helpers stand in for a
// program's call: they fill the parameter globals, set argc and run the builtin. Client slot i
// belongs to entity i + 1, because entity 0 is the world. TearDown closes the connections before
// it clears the slots that hold them.
class MessageBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins_message");
    SvHarness_Start();
    // SetUp runs again for each test in the process; the static flag keeps this registration to
    // one call.
    static bool registered;
    if (!registered) {
      registered = true;
      NetConn_FillCoreAsksNet();
    }
    Cvar_Set("developer", "1");
    std::memset(slots, 0, sizeof(slots));
    svs.clients = slots;
    svs.maxclients = 2;
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    for (int i = 0; i < 2; i++) {
      SV_AcceptClient(i, NetConn_Open(nullptr, &address));
      slots[i].spawned = true;
      // Drops whatever accepting the client queued, so that a cursize of 0 later means nothing was
      // written to it.
      SZ_Reset(&slots[i].netconnection->message);
    }
    SZ_Reset(&sv.datagram);
    SZ_Reset(&sv.reliable_datagram);
    SZ_Reset(&sv.signon);
    monster = PRVM_ED_Alloc();
  }
  void TearDown() override {
    for (ClientSlot& s : slots) {
      // A test may have closed a connection itself and nulled the pointer, so a null one is
      // skipped.
      if (s.netconnection) NetConn_Close(s.netconnection);
      SV_FreeClientTables(&s);
      std::memset(&s, 0, sizeof(s));
    }
    SvHarness_Stop();
    Cvar_Set("developer", "0");
    scratch.reset();
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  static void Write(void (*builtin)(), float dest, float value) {
    Parm(0)->f = dest;
    Parm(1)->f = value;
    prvm_current->argc = 2;
    builtin();
  }
  static void WriteText(void (*builtin)(), float dest, const char* text) {
    Parm(0)->f = dest;
    Parm(1)->i = PRVM_SetEngineString(text);
    prvm_current->argc = 2;
    builtin();
  }
  // Takes the length from cursize, because zero bytes are part of the messages and must not end
  // the string.
  static std::string Bytes(const SizeBuffer& sb) {
    return std::string(reinterpret_cast<const char*>(sb.data), static_cast<size_t>(sb.cursize));
  }
  SizeBuffer& ClientMessage(int i) { return slots[i].netconnection->message; }
  ClientSlot slots[2];
  VmEdict* monster = nullptr;
  std::unique_ptr<ScratchDir> scratch;
};

// Integers are cut to their width and sent low byte first: 300 & 255 is 0x2C, -2 becomes FE FF,
// and 70000, which is 0x11170, becomes 70 11 01 00.
TEST_F(MessageBuiltinsTest, ValuesAreEncodedAsTheirWireTypes) {
  Write(VM_SV_WriteByte, 2, 300);
  Write(VM_SV_WriteChar, 2, -1);
  Write(VM_SV_WriteShort, 2, -2);
  Write(VM_SV_WriteLong, 2, 70000);
  WriteText(VM_SV_WriteString, 2, "");
  WriteText(VM_SV_WriteUnterminatedString, 2, "");
  WriteText(VM_SV_WriteUnterminatedString, 2, "ab");
  WriteText(VM_SV_WriteString, 2, "c");
  Parm(0)->f = 2;
  Parm(1)->i = PRVM_NUM_FOR_EDICT(monster);
  prvm_current->argc = 2;
  VM_SV_WriteEntity();
  int n = PRVM_NUM_FOR_EDICT(monster);
  // The length 8 is needed because the literal holds a zero byte. The single zero after it is the
  // terminated empty string; the unterminated empty one adds nothing, so "ab" and "c" run
  // together.
  std::string expected = std::string("\x2C\xFF\xFE\xFF\x70\x11\x01\x00", 8) + std::string(1, '\0') + "abc" +
                         std::string(1, '\0') + std::string(1, static_cast<char>(n & 255)) +
                         std::string(1, static_cast<char>(n >> 8));
  EXPECT_EQ(Bytes(sv.reliable_datagram), expected);
}

TEST_F(MessageBuiltinsTest, DestinationsPickTheirBuffers) {
  Write(VM_SV_WriteByte, 0, 1);
  Write(VM_SV_WriteByte, 3, 3);
  // Entity 2 is client slot 1, so destination 1 must reach ClientMessage(1) and leave
  // ClientMessage(0) empty.
  prvm_current->globals[SvGlobals::message_target].i = 2;
  Write(VM_SV_WriteByte, 1, 7);
  EXPECT_EQ(Bytes(sv.datagram), "\x01");
  EXPECT_EQ(Bytes(sv.signon), "\x03");
  EXPECT_EQ(Bytes(ClientMessage(1)), "\x07");
  EXPECT_EQ(ClientMessage(0).cursize, 0);
  EXPECT_EQ(sv.reliable_datagram.cursize, 0);
  // No entity pass running: nothing is written anywhere.
  Write(VM_SV_WriteByte, 5, 9);
  EXPECT_EQ(sv.reliable_datagram.cursize + ClientMessage(0).cursize, 0);
  EXPECT_EQ(Bytes(sv.datagram), "\x01");
  EXPECT_EQ(Bytes(ClientMessage(1)), "\x07");
}

TEST_F(MessageBuiltinsTest, NonClientTargetsAndBadDestinationsGoToEveryClientReliably) {
  struct Case {
    float dest;
    int target;
    const char* warning;
  } cases[] = {
      {1, -1, "WriteDest: tried to write to non-client\n"},  // the monster
      {1, 0, "WriteDest: tried to write to non-client\n"},   // the world
      {1, 3, "WriteDest: tried to write to non-client\n"},   // beyond the slot count
      {4, 1, "WriteDest: bad destination\n"},
      {-1, 1, "WriteDest: bad destination\n"},
      {6, 1, "WriteDest: bad destination\n"},
  };
  for (const Case& c : cases) {
    SZ_Reset(&sv.reliable_datagram);
    // A negative target in the table stands for the monster, whose entity number is known only at
    // run time.
    prvm_current->globals[SvGlobals::message_target].i = c.target < 0 ? PRVM_NUM_FOR_EDICT(monster) : c.target;
    ConsoleCapture capture;
    Write(VM_SV_WriteByte, c.dest, 42);
    EXPECT_NE(capture.Text().find(c.warning), std::string::npos) << c.dest << " " << c.target;
    EXPECT_EQ(Bytes(sv.reliable_datagram), "\x2A");
    EXPECT_EQ(ClientMessage(0).cursize + ClientMessage(1).cursize, 0);
  }
  // A slot that is no longer connected is not a client either.
  NetConn_Close(slots[1].netconnection);
  // Nulling the pointer is what makes the slot count as unconnected, and it keeps TearDown from
  // closing the connection twice.
  slots[1].netconnection = nullptr;
  SZ_Reset(&sv.reliable_datagram);
  prvm_current->globals[SvGlobals::message_target].i = 2;
  Write(VM_SV_WriteByte, 1, 42);
  EXPECT_EQ(Bytes(sv.reliable_datagram), "\x2A");
}

TEST_F(MessageBuiltinsTest, AFullBufferOverflowsInsteadOfGrowing) {
  SizeBuffer& sb = ClientMessage(0);
  prvm_current->globals[SvGlobals::message_target].i = 1;
  // Leaves room for one byte, so the four bytes of a long cannot fit.
  sb.cursize = sb.maxsize - 1;
  unsigned char* end = sb.data + sb.maxsize;
  unsigned char guard[4];
  std::memcpy(guard, end, sizeof(guard));
  Write(VM_SV_WriteLong, 1, 0x7f7f7f7f);
  EXPECT_TRUE(sb.overflowed);
  EXPECT_LE(sb.cursize, sb.maxsize);
  EXPECT_EQ(std::memcmp(guard, end, sizeof(guard)), 0);
  EXPECT_EQ(ClientMessage(1).cursize, 0);
}

TEST_F(MessageBuiltinsTest, PictureThatCannotBeLoadedSendsItsNameAndZeroSize) {
  Parm(0)->f = 2;
  Parm(1)->i = PRVM_SetEngineString("gfx/none");
  Parm(2)->f = -5;
  prvm_current->argc = 3;
  VM_SV_WritePicture();
  // Eleven bytes: eight of name, its terminator and a two-byte size of 0; the requested -5 does
  // not show up.
  EXPECT_EQ(Bytes(sv.reliable_datagram), std::string("gfx/none\0\0\0", 11));
}

}  // namespace
