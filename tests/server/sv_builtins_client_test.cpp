// The client builtins with two connected clients and room for bots: text
// reaches the named client only, colours, bots and client types.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include "core/cvar.h"
#include "core/msg.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"

namespace {

// Slots 0 and 1 are connected clients with entities 1 and 2; slot 2, entity 3, stays free for a
// bot.
class ClientBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_builtins_client");
    SvHarness_Start();
    // Static, so the hooks are filled in once per process though SetUp runs for each test.
    static bool registered;
    if (!registered) {
      registered = true;
      NetConn_FillCoreAsksNet();
    }
    Cvar_Set("developer", "1");
    std::memset(slots, 0, sizeof(slots));
    // Placed between the two harness calls: SvHarness_Start points svs at its own single slot, and
    // SvHarness_Spawn gives an entity to each slot it finds in svs.
    svs.clients = slots;
    svs.maxclients = 3;
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.entities = "{ \"classname\" \"worldspawn\" }";
    ASSERT_TRUE(SvHarness_Spawn(map));
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    for (int i = 0; i < 2; i++) {
      SV_AcceptClient(i, NetConn_Open(nullptr, &address));
      // Drops what accepting the client wrote, so tests see only their own messages.
      SZ_Reset(&slots[i].netconnection->message);
    }
    SZ_Reset(&sv.reliable_datagram);
  }
  void TearDown() override {
    for (ClientSlot& s : slots) {
      // A slot may have no connection, as with a bot or after a SetUp that failed early.
      if (s.netconnection) NetConn_Close(s.netconnection);
      SV_FreeClientTables(&s);
      std::memset(&s, 0, sizeof(s));
    }
    SvHarness_Stop();
    Cvar_Set("developer", "0");
    scratch.reset();
  }
  static VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
  static void Str(int n, const char* s) { Parm(n)->i = PRVM_SetEngineString(s); }
  static void Call(void (*builtin)(), int argc) {
    // Builtins read their argument count from the VM; it is set by hand as no program code makes
    // the call.
    prvm_current->argc = argc;
    builtin();
  }
  static std::string Take(SizeBuffer* sb) {
    // Copies by length, since messages contain zero bytes that would end a C string.
    std::string s(reinterpret_cast<const char*>(sb->data), static_cast<size_t>(sb->cursize));
    SZ_Reset(sb);
    return s;
  }
  std::string Message(int i) { return Take(&slots[i].netconnection->message); }
  ClientSlot slots[3];
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(ClientBuiltinsTest, TextGoesToTheNamedClientOnly) {
  struct Case {
    void (*builtin)();
    unsigned char code;
  } cases[] = {{VM_SV_stuffcmd, 9}, {VM_SV_sprint, 8}, {VM_SV_centerprint, 26}};
  for (const Case& c : cases) {
    // Entity 2 belongs to slot 1, so the text must turn up in Message(1) and not in Message(0).
    Parm(0)->i = 2;
    Str(1, "say ");
    Str(2, "hi\n");
    Call(c.builtin, 3);
    EXPECT_EQ(Message(0), "");
    // One code byte, the two strings joined, and the closing zero: 1 + 7 + 1 = 9 bytes.
    EXPECT_EQ(Message(1), std::string(1, static_cast<char>(c.code)) + "say hi\n" + std::string(1, '\0'));
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);
  }
}

// Covers the world, a slot not in use and numbers past the slots. For VM_SV_sprint entity 0 is no
// error: the text goes to the console.
TEST_F(ClientBuiltinsTest, NonClientsAreReportedAndIgnored) {
  struct Case {
    void (*builtin)();
    int entity;
    const char* message;
  } cases[] = {
      {VM_SV_stuffcmd, 3, "Can't stuffcmd to a non-client\n"},  // inactive slot
      {VM_SV_stuffcmd, 0, "Can't stuffcmd to a non-client\n"},
      {VM_SV_stuffcmd, 4, "Can't stuffcmd to a non-client\n"},  // beyond the slots
      {VM_SV_centerprint, 0, "tried to centerprint to a non-client\n"},
      {VM_SV_sprint, 0, "to the server console\n"},
      {VM_SV_setcolor, 7, "tried to setcolor a non-client\n"},
      {VM_SV_setspawnparms, 3, "tried to setspawnparms on a non-client\n"},
      {VM_SV_clientcommand, 3, "PF_clientcommand: entity is not a client\n"},
      {VM_SV_dropclient, 9, "dropclient: not a client\n"},
      {VM_SV_dropclient, 3, "dropclient: that client slot is not connected\n"},
  };
  for (const Case& c : cases) {
    Parm(0)->i = c.entity;
    Str(1, "to the server console\n");
    // VM_SV_setcolor takes a number here, which replaces the string set above; for the others the
    // parameter keeps its value.
    Parm(1)->f = c.builtin == VM_SV_setcolor ? 3.0f : Parm(1)->f;
    ConsoleCapture console;
    Call(c.builtin, c.builtin == VM_SV_setspawnparms || c.builtin == VM_SV_dropclient ? 1 : 2);
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(Message(0) + Message(1), "") << c.message;
    EXPECT_EQ(sv.reliable_datagram.cursize, 0) << c.message;
  }
}

TEST_F(ClientBuiltinsTest, SetcolorSetsTheTeamAndAnnouncesAChangeOnce) {
  for (int i = 0; i < 2; i++) {
    Parm(0)->i = 1;
    Parm(1)->f = 71;
    Call(VM_SV_setcolor, 2);
  }
  // Colour 71 is 0x47; its low four bits are 7, and the team is one more, 8.
  EXPECT_EQ(prvm_current->edicts[1].fields[SvFields::team].f, 8);
  // The second call sets the same colour and adds nothing. The length is given because the client
  // number 0 would end the string.
  EXPECT_EQ(Take(&sv.reliable_datagram), std::string("\x11\x00\x47", 3));
}

TEST_F(ClientBuiltinsTest, BotsFillTheFirstFreeSlotAndClientTypesClassify) {
  Call(VM_SV_spawnclient, 0);
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, 3);
  EXPECT_TRUE(slots[2].active);
  EXPECT_TRUE(slots[2].clientconnectcalled);
  Call(VM_SV_spawnclient, 0);
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].i, 0);  // full: the world
  // A bot gets no text.
  Parm(0)->i = 3;
  Str(1, "x");
  ConsoleCapture console;
  Call(VM_SV_centerprint, 2);
  Call(VM_SV_sprint, 2);
  Call(VM_SV_stuffcmd, 2);
  EXPECT_EQ(console.Text().find("non-client"), std::string::npos);
  struct Case {
    int entity;
    float type;
  } cases[] = {{0, 3}, {1, 1}, {3, 2}, {4, 3}};
  // Entities 0 and 4 are no clients and give 3, the connected client gives 1 and the bot 2.
  for (const Case& c : cases) {
    Parm(0)->i = c.entity;
    Call(VM_SV_clienttype, 1);
    EXPECT_EQ(prvm_current->globals[OFS_RETURN].f, c.type) << c.entity;
  }
  // A slot within range but not in use gives 0, unlike an entity past the slots.
  slots[1].active = false;
  Parm(0)->i = 2;
  Call(VM_SV_clienttype, 1);
  EXPECT_EQ(prvm_current->globals[OFS_RETURN].f, 0);
}

TEST_F(ClientBuiltinsTest, PauseIsAlwaysBroadcast) {
  Parm(0)->f = 0;
  Call(VM_SV_pausegame, 1);
  Parm(0)->f = 1;
  Call(VM_SV_pausegame, 1);
  EXPECT_TRUE(sv.paused);
  Parm(0)->f = 0;
  Call(VM_SV_pausegame, 1);
  EXPECT_FALSE(sv.paused);
  // Three calls leave three pairs of 0x18 and state, so the first one is sent although the game
  // was not paused.
  EXPECT_EQ(Take(&sv.reliable_datagram), std::string("\x18\x00\x18\x01\x18\x00", 6));
}

}  // namespace
