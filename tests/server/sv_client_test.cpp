// A client's life on the server without a network peer: acceptance and the
// greeting bytes, the sign-on steps in order, the client-message loop with
// its refusals, movement commands into the queue and the built-in movement,
// and the per-frame datagram read back from a real loopback UDP socket.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "host/host.h"
#include "model/collision.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"

// Exercises the server side of a client slot mostly by feeding it bytes built by hand. The fixture
// starts the harness, points svs.clients at its own two slots and spawns a box map; tests then
// accept a client into a slot and hand messages to SV_ReadClientMessage through the shared
// net_message buffer and host_client_slot. Moves are either read and applied at once or left for
// the next physics frame, so the order of Send and SvHarness_RunFrames matters. Replies are
// inspected in the connection's message buffer, the slot's fields, the player's edict or captured
// console text.
void SV_StoreSpawnParms();

namespace {

// A global because the nf_probe callback is a lambda without captures and is registered just once,
// while the fixture object is new for each test.
int probe_runs;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_client");
    SvHarness_Start();
    // SetUp runs for each test, but this static lasts for the whole process, so the commands are
    // registered by the first test alone.
    static bool registered;
    if (!registered) {
      registered = true;
      Host_RegisterSignonCommands();
      NetConn_FillCoreAsksNet();
      Cmd_AddCommandWithClient("nf_probe", nullptr, [] { probe_runs++; }, "counts client runs");
    }
    probe_runs = 0;
    // The language leaves plain fields of a new fixture uninitialised. Zeroing them here, before
    // the first ASSERT, also lets the null checks in TearDown work when SetUp stops early, since
    // googletest still calls TearDown then.
    std::memset(slots, 0, sizeof(slots));
    svs.clients = slots;
    svs.maxclients = 2;
    SvHarnessMap map;
    map.world = SvHarness_BoxWorld();
    map.entities =
        "{ \"classname\" \"worldspawn\" \"message\" \"Box Hall\" \"sounds\" \"3\" }\n"
        "{ \"classname\" \"info_player_start\" \"origin\" \"-512 0 24\" }\n";
    ASSERT_TRUE(SvHarness_Spawn(map));
    address = {};
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
  }
  void TearDown() override {
    // What a slot owns is released while the harness is still running. Tests that close a
    // connection themselves must null the pointer, or it would be closed a second time here.
    for (ClientSlot& s : slots) {
      if (s.netconnection) NetConn_Close(s.netconnection);
      if (s.entitydatabase5) EntityFrame5_FreeDatabase(s.entitydatabase5);
      SV_FreeClientTables(&s);
      std::memset(&s, 0, sizeof(s));
    }
    SvHarness_Stop();
    // Send leaves this pointing into the fixture's slot array, which is destroyed after the test.
    host_client_slot = nullptr;
    scratch.reset();
  }

  // Accepts a connected client into slot n (no socket: nothing is sent).
  ClientSlot* Connect(int n) {
    SV_AcceptClient(n, NetConn_Open(nullptr, &address));
    return &slots[n];
  }

  // Feeds one client message to the slot.
  static void Send(ClientSlot* slot, const std::vector<unsigned char>& bytes) {
    // Static because net_message still points at the buffer after Send returns. The copy below has
    // no bounds check, so a message must stay within 70000 bytes; the longest one built here is
    // 20012.
    static unsigned char data[70000];
    std::memcpy(data, bytes.data(), bytes.size());
    net_message.data = data;
    net_message.maxsize = sizeof(data);
    net_message.cursize = static_cast<int>(bytes.size());
    Msg_StartReading();
    host_client_slot = slot;
    SV_ReadClientMessage();
  }
  static std::vector<unsigned char> StringCommand(const std::string& text) {
    // The command byte, the text and its NUL.
    std::vector<unsigned char> bytes(text.size() + 2, 0);
    // The vector is two bytes longer than the text and starts zeroed, so its last byte already is
    // the NUL: "begin" becomes 4, the five letters and 0, seven bytes in all.
    bytes[0] = 4;
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
  }
  // Runs the three sign-on steps.
  static void SignOn(ClientSlot* slot) {
    for (const char* step : {"prespawn", "spawn", "begin"}) Send(slot, StringCommand(step));
  }

  ClientSlot slots[2];
  NetAddress address;
  std::unique_ptr<ScratchDir> scratch;
};

// Little-endian writers for hand-made messages.
void PutLong(std::vector<unsigned char>& b, int32_t v) {
  // Shifting an unsigned copy keeps the bytes well defined for negative values: 40 becomes 40, 0,
  // 0, 0 and -1 becomes four bytes of 255.
  for (int i = 0; i < 4; i++) b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
}
void PutShort(std::vector<unsigned char>& b, int v) {
  // The casts keep the low 16 bits, so signed speeds and unsigned values share this writer: 65535
  // and -1 both give 255, 255.
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void PutFloat(std::vector<unsigned char>& b, float f) {
  int32_t v;
  // Copies the bit pattern rather than converting the number, so 1.0f travels as 0x3F800000.
  std::memcpy(&v, &f, 4);
  PutLong(b, v);
}

// A movement command of the NF7 protocol: 16-bit angles, long buttons and
// the cursor fields.
std::vector<unsigned char> MoveNF7(int sequence, float time, float yaw, float forward, int buttons, int impulse = 0,
                                   int cursorentity = 0) {
  std::vector<unsigned char> b = {3};
  PutLong(b, sequence);
  PutFloat(b, time);
  PutShort(b, 0);
  // A full turn is 65536 steps, so 90 degrees gives 16384. The mask wraps 360 degrees, which would
  // be 65536, back to 0.
  PutShort(b, static_cast<int>(yaw * 65536.0f / 360.0f) & 65535);
  PutShort(b, 0);
  // Speeds are sent times 8, so 320 becomes 2560. A forward speed of 4096 or more would no longer
  // fit the signed 16-bit field.
  PutShort(b, static_cast<int>(forward * 8));
  PutShort(b, 0);
  PutShort(b, 0);
  PutLong(b, buttons);
  b.push_back(static_cast<unsigned char>(impulse));
  PutShort(b, 0);
  PutShort(b, 0);
  for (int i = 0; i < 6; i++) PutFloat(b, 0);
  PutShort(b, cursorentity);
  return b;
}

// Walks a message front to back in the order it was written. Byte returns -1 at the end, but Short
// and Long do not check the size, so they need a message known to be long enough.
struct Reader {
  const unsigned char* p;
  int size, pos = 0;
  int Byte() { return pos < size ? p[pos++] : -1; }
  int Short() {
    // The low byte comes first, and the int16_t cast restores the sign: 255, 255 reads as -1.
    int v = static_cast<int16_t>(p[pos] | p[pos + 1] << 8);
    pos += 2;
    return v;
  }
  int Long() {
    int v = static_cast<int32_t>(Bytes_LittleLong(p + pos));
    pos += 4;
    return v;
  }
  std::string String() {
    std::string s;
    while (pos < size && p[pos]) s += static_cast<char>(p[pos++]);
    // Steps over the NUL. It also runs when the data ended without one, leaving pos one past size,
    // which a final comparison of pos with the message size exposes.
    pos++;
    return s;
  }
};

TEST_F(ClientTest, BotIsSpawnedAtOnceWithoutGreeting) {
  SV_AcceptClient(1, nullptr);
  EXPECT_TRUE(slots[1].active);
  EXPECT_TRUE(slots[1].spawned);
  EXPECT_STREQ(slots[1].name, "unconnected");
  // Edict 0 is the world, so slot n plays edict n + 1; slot 1 therefore gets edict 2.
  EXPECT_EQ(slots[1].edict, prvm_current->edicts + 2);
}

TEST_F(ClientTest, GreetingListsPrecachesUpToTheFirstGapAndEndsWithSignonOne) {
  // The precache lists are filled before Connect because accepting the client writes the greeting
  // straight away.
  snprintf(sv.model_precache[2], sizeof(sv.model_precache[2]), "progs/a.mdl");
  snprintf(sv.model_precache[3], sizeof(sv.model_precache[3]), "progs/b.mdl");
  sv.model_precache[4][0] = 0;
  snprintf(sv.model_precache[5], sizeof(sv.model_precache[5]), "progs/after_gap.mdl");
  snprintf(sv.sound_precache[1], sizeof(sv.sound_precache[1]), "misc/one.wav");
  sv.sound_precache[2][0] = 0;  // past the sounds the program's player start precached
  ClientSlot* slot = Connect(0);
  ASSERT_TRUE(slot->active);
  EXPECT_FALSE(slot->spawned);
  EXPECT_EQ(slot->sendsignon, 1);
  EXPECT_EQ(slot->viewentity, 1);
  const SizeBuffer& m = slot->netconnection->message;
  Reader r{m.data, m.cursize};
  ASSERT_EQ(r.Byte(), 8);
  EXPECT_NE(r.String().find("\nServer: "), std::string::npos);
  ASSERT_EQ(r.Byte(), 9);
  EXPECT_EQ(r.String(), "cl_serverextension_download 2\n");
  ASSERT_EQ(r.Byte(), 11);
  EXPECT_EQ(r.Long(), Protocol_WireNumberOf(PROTOCOL_NF7));
  EXPECT_EQ(r.Byte(), 2);  // slots
  EXPECT_EQ(r.Byte(), 0);  // not deathmatch
  // The title is the worldspawn "message" key from the map in SetUp.
  EXPECT_EQ(r.String(), "Box Hall");
  EXPECT_EQ(r.String(), "maps/harness.bsp");
  EXPECT_EQ(r.String(), "progs/a.mdl");
  EXPECT_EQ(r.String(), "progs/b.mdl");
  EXPECT_EQ(r.String(), "");  // the gap ends the list
  EXPECT_EQ(r.String(), "misc/one.wav");
  EXPECT_EQ(r.String(), "");
  EXPECT_EQ(r.Byte(), 32);
  // The track number is sent twice, and both bytes come from the worldspawn key "sounds" "3".
  EXPECT_EQ(r.Byte(), 3);
  EXPECT_EQ(r.Byte(), 3);
  EXPECT_EQ(r.Byte(), 5);
  EXPECT_EQ(r.Short(), 1);
  EXPECT_EQ(r.Byte(), 25);
  EXPECT_EQ(r.Byte(), 1);
  // Reading must stop exactly at the end, so extra bytes after the sign-on number would fail here.
  EXPECT_EQ(r.pos, m.cursize);
}

TEST_F(ClientTest, GreetingAgainReplacesTheEntityDatabaseByProtocol) {
  ClientSlot* slot = Connect(0);
  ASSERT_NE(slot->entitydatabase5, nullptr);  // NF7
  // A nonzero value, so that the reset to 0 by the next greeting can be seen.
  slot->lastsentframenum = 9;
  sv.protocol = PROTOCOL_NF4;
  SV_GreetClient(slot);
  EXPECT_EQ(slot->entitydatabase5, nullptr);
  EXPECT_EQ(slot->lastsentframenum, 0);
  sv.protocol = PROTOCOL_NF7;
  SV_GreetClient(slot);
  EXPECT_NE(slot->entitydatabase5, nullptr);
}

TEST_F(ClientTest, SavedGameLoadKeepsSpawnParameters) {
  // Set before Connect, because acceptance is the step that would replace the parameters; the
  // loadgame flag is needed during that call alone.
  slots[0].spawn_parms[3] = 42;
  sv.loadgame = true;
  ClientSlot* slot = Connect(0);
  sv.loadgame = false;
  EXPECT_EQ(slot->spawn_parms[3], 42);
  SV_StoreSpawnParms();  // the sample's SetChangeParms leaves the globals
  // The array counts from 0 and the program's globals from 1, so index 3 matches spawn_parm4.
  EXPECT_EQ(slot->spawn_parms[3], SvHarness_Global("spawn_parm4"));
}

TEST_F(ClientTest, SignOnStepsRunOnlyInOrderAndOnce) {
  ClientSlot* slot = Connect(0);
  ConsoleCapture console;
  Send(slot, StringCommand("begin"));
  Send(slot, StringCommand("spawn"));
  // A step sent too early is refused without side effects: ClientConnect has not been called and
  // the slot can still sign on normally below.
  EXPECT_FALSE(slot->spawned);
  EXPECT_FALSE(slot->clientconnectcalled);
  EXPECT_NE(console.Text().find("begin not valid"), std::string::npos);
  EXPECT_NE(console.Text().find("spawn not valid"), std::string::npos);

  Send(slot, StringCommand("PRESPAWN"));  // any case
  EXPECT_EQ(slot->signon_stage, SIGNON_SPAWN);
  Send(slot, StringCommand("prespawn"));
  // The stage has moved past prespawn, so the repeat changes nothing.
  EXPECT_EQ(slot->signon_stage, SIGNON_SPAWN);
  Send(slot, StringCommand("spawn"));
  EXPECT_TRUE(slot->clientconnectcalled);
  // The spawn step puts the player in the world, but the slot counts as spawned after begin.
  EXPECT_FALSE(slot->spawned);
  VmEdict* player = prvm_current->edicts + 1;
  EXPECT_FLOAT_EQ(SV_EF(player, EF_origin), -512);  // PutClientInServer ran
  Send(slot, StringCommand("begin"));
  EXPECT_TRUE(slot->spawned);
  console.Clear();
  Send(slot, StringCommand("spawn"));
  EXPECT_NE(console.Text().find("Spawn not valid -- already spawned"), std::string::npos);
  EXPECT_TRUE(slot->active);
}

TEST_F(ClientTest, StringCommandsWithLineBreaksOrControlCharactersAreRefusedWhole) {
  ClientSlot* slot = Connect(0);
  ConsoleCapture console;
  struct Case {
    std::string text;
    int runs;
  } cases[] = {
      {"nf_probe\n", 1}, {"nf_probe\r\n", 1}, {"nf_probe\nnf_probe", 0}, {"nf_probe;x\rnf_probe", 0},
      {"nf_probe\x01", 0}, {"nf_probe\tx", 0},  {"nf_probe", 1},
  };
  for (const Case& c : cases) {
    probe_runs = 0;
    console.Clear();
    Send(slot, StringCommand(c.text));
    EXPECT_EQ(probe_runs, c.runs) << c.text;
    // The warning must appear exactly when nothing ran. A line break is accepted at the end of the
    // text; one in the middle refuses the whole string, including the valid command before it.
    EXPECT_EQ(console.Text().find("Received invalid stringcmd from unconnected") != std::string::npos, c.runs == 0)
        << c.text;
    EXPECT_TRUE(slot->active);
  }
}

TEST_F(ClientTest, OversizedStringIsRefusedAndItsTailIsNotReadAsCommands) {
  ClientSlot* slot = Connect(0);
  ConsoleCapture console;
  std::string big(20000, 'a');
  // Nine characters replace nine, so the text stays 20000 long and the command byte 4 sits at
  // offset 16383.
  big.replace(16383, 9, "\x04nf_probe");  // would run if the string were split at the buffer size
  std::vector<unsigned char> bytes = StringCommand(big);
  std::vector<unsigned char> after = StringCommand("nf_probe");
  // The second command shares the message, so it runs only if reading resumes right after the long
  // string's NUL.
  bytes.insert(bytes.end(), after.begin(), after.end());
  Send(slot, bytes);
  EXPECT_EQ(probe_runs, 1);  // only the command after the oversized one
  EXPECT_NE(console.Text().find("Received invalid stringcmd"), std::string::npos);
  EXPECT_TRUE(slot->active);
}

TEST_F(ClientTest, MalformedMessagesDropOnlyTheirSender) {
  struct Case {
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {
      {{99}, "SV_ReadClientMessage: unknown command char 99"},
      {{4, 'n', 'f'}, "SV_ReadClientMessage: badread"},  // no terminating NUL
      {{3, 1, 2, 3}, "SV_ReadClientMessage: badread at"},  // cut movement command
      {{50, 1}, "SV_ReadClientMessage: badread at"},
      {{2}, "dropped"},
  };
  for (const Case& c : cases) {
    ClientSlot* slot = Connect(0);
    ClientSlot* other = Connect(1);
    // Capturing starts after both clients connect, so the text searched comes from the bad
    // message.
    ConsoleCapture console;
    Send(slot, c.bytes);
    EXPECT_FALSE(slot->active) << c.message;
    EXPECT_TRUE(other->active);
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
    // The next pass accepts a new client into slot 1 and would overwrite this pointer, so the
    // connection is closed first.
    if (other->netconnection) NetConn_Close(other->netconnection);
    other->netconnection = nullptr;
  }
}

TEST_F(ClientTest, MovementCommandSizesFollowTheProtocol) {
  ClientSlot* slot = Connect(0);
  SignOn(slot);
  // NF7: 55 bytes after the code, then a nop that must be read as a command.
  std::vector<unsigned char> nf7 = MoveNF7(1, 1.0f, 90, 200, 1);
  ASSERT_EQ(nf7.size(), 56u);
  // If the move were read with the wrong length, this byte would be swallowed or leftover move
  // bytes would be taken as commands.
  nf7.push_back(1);
  Send(slot, nf7);
  EXPECT_TRUE(slot->active);
  // MORVO: float time, three 8-bit angles, three 16-bit speeds, two bytes.
  sv.protocol = PROTOCOL_MORVO;
  std::vector<unsigned char> morvo = {3};
  PutFloat(morvo, 1.0f);
  // A full turn is 256 steps here, so 64 stands for 64 * 360 / 256 = 90 degrees.
  morvo.insert(morvo.end(), {0, 64, 0});
  for (int i = 0; i < 3; i++) PutShort(morvo, 0);
  morvo.insert(morvo.end(), {2, 0});
  ASSERT_EQ(morvo.size(), 16u);
  morvo.push_back(1);
  Send(slot, morvo);
  EXPECT_TRUE(slot->active);
  EXPECT_EQ(slot->cmd.buttons, 2);
  EXPECT_NEAR(slot->cmd.viewangles[1], 90, 0.01);
}

TEST_F(ClientTest, MoveSequencesAreCountedAndBadCursorEntitiesCleared) {
  ClientSlot* slot = Connect(0);
  SignOn(slot);
  Cvar_Set("sv_clmovement_enable", "0");  // counts only, no prediction steps
  Send(slot, MoveNF7(5, 1.0f, 0, 0, 0, 0, 65535));
  EXPECT_EQ(slot->cmd.cursor_entitynumber, 0);
  Send(slot, MoveNF7(5, 1.0f, 0, 0, 0));
  // Two moves carried sequence 5, so its count is 2.
  EXPECT_EQ(slot->movement_count[5], 2);
  Send(slot, MoveNF7(8, 1.0f, 0, 0, 0));
  // Going from 5 to 8 skips 6 and 7, which are marked 0xFF.
  EXPECT_EQ(slot->movement_count[6], 0xFF);
  EXPECT_EQ(slot->movement_count[7], 0xFF);
  EXPECT_EQ(slot->movement_count[8], 1);
  Send(slot, MoveNF7(0, 1.0f, 0, 0, 0));
  // A move with sequence 0 clears the counts.
  EXPECT_EQ(slot->movement_count[8], 0);
  Cvar_Set("sv_clmovement_enable", "1");
}

TEST_F(ClientTest, FrameAcknowledgementsAboveTheLastSentFrameAreIgnored) {
  ClientSlot* slot = Connect(0);
  SignOn(slot);
  // Set by hand because the test sends no frames; it is the upper limit for accepted
  // acknowledgements.
  slot->lastsentframenum = 40;
  std::vector<unsigned char> ack = {50};
  PutLong(ack, 0x7FFFFFFF);
  Send(slot, ack);
  EXPECT_EQ(slot->latestframenum, 0);
  ack = {50};
  PutLong(ack, 40);
  Send(slot, ack);
  EXPECT_EQ(slot->latestframenum, 40);
  ack = {50};
  PutLong(ack, 12);  // older: kept
  Send(slot, ack);
  EXPECT_EQ(slot->latestframenum, 40);
}

TEST_F(ClientTest, WalkingForwardMovesThePlayerAlongItsYaw) {
  ClientSlot* slot = Connect(0);
  SignOn(slot);
  VmEdict* player = prvm_current->edicts + 1;
  SvHarness_RunFrames(5, 0.05);  // settle on the floor
  ASSERT_TRUE(SV_Flags(player) & FL_ONGROUND);
  float startx = SV_EF(player, EF_origin), starty = SV_EF(player, EF_origin + 1);
  for (int i = 0; i < 20; i++) {
    // Sequence 0 leaves the move to the physics frame that follows. Twenty frames of 0.05 s make
    // one second of walking, and yaw 90 points along +y, so x must hardly change.
    Send(slot, MoveNF7(0, static_cast<float>(sv.time), 90, 320, 0));
    SvHarness_RunFrames(1, 0.05);
  }
  EXPECT_NEAR(SV_EF(player, EF_origin), startx, 1.0);
  EXPECT_GT(SV_EF(player, EF_origin + 1) - starty, 150);  // about 320 units/s for a second
  EXPECT_NEAR(SV_EF(player, EF_angles + 1), 90, 0.1);
  // Letting go: ground friction brings the player to rest.
  for (int i = 0; i < 40; i++) {
    Send(slot, MoveNF7(0, static_cast<float>(sv.time), 90, 0, 0));
    SvHarness_RunFrames(1, 0.05);
  }
  EXPECT_NEAR(SV_EF(player, EF_velocity + 1), 0, 0.5);
}

TEST_F(ClientTest, QueuedMovesWithoutPredictionMergeTheirButtons) {
  ClientSlot* slot = Connect(0);
  SignOn(slot);
  std::vector<unsigned char> two = MoveNF7(0, static_cast<float>(sv.time), 0, 0, 1, 7);
  std::vector<unsigned char> second = MoveNF7(0, static_cast<float>(sv.time), 0, 0, 2);
  // Both moves arrive in one message before a frame runs. Buttons 1 and 2 combine to 3, and
  // impulse 7 survives the second move's 0.
  two.insert(two.end(), second.begin(), second.end());
  Send(slot, two);
  EXPECT_EQ(slot->cmd.buttons, 3);
  EXPECT_EQ(slot->cmd.impulse, 7);
  SvHarness_RunFrames(1, 0.05);
  VmEdict* player = prvm_current->edicts + 1;
  EXPECT_EQ(SV_EF(player, SvFields::button0), 1);
  EXPECT_EQ(SV_EF(player, SvFields::button2), 1);
}

TEST_F(ClientTest, PredictedMoveStepsAreCutToTheInputTimeout) {
  ClientSlot* slot = Connect(0);
  SignOn(slot);
  Cvar_Set("sv_clmovement_inputtimeout", "0.2");
  VmEdict* player = prvm_current->edicts + 1;
  SV_EF(player, EF_origin + 2) = 300;  // in the air, coasting along x
  // With the ground flag cleared, ground friction does not slow the coasting player.
  SV_SetFlags(player, SV_Flags(player) & ~FL_ONGROUND);
  Send(slot, MoveNF7(1, static_cast<float>(sv.time), 0, 0, 0));
  float x = SV_EF(player, EF_origin);
  // Set after the first move, so the distance measured comes from the second one.
  SV_EF(player, EF_velocity) = 100;
  // No physics frame runs in between, so reading the move does the moving. The whole 0.3 s gap
  // would carry the player 30 units, but 0.1 s is simulated, giving 10.
  sv.time += 0.3;  // the next move comes 0.3 s later
  Send(slot, MoveNF7(2, static_cast<float>(sv.time), 0, 0, 0));
  EXPECT_NEAR(SV_EF(player, EF_origin) - x, 10, 0.5);  // 0.1 s of 100 units/s
  EXPECT_EQ(slot->movesequence, 2);
  EXPECT_GT(slot->clmovement_inputtimeout, 0);
  // A walk movetype other than walking never predicts.
  SV_EF(player, EF_movetype) = MOVETYPE_NOCLIP;
  Send(slot, MoveNF7(3, static_cast<float>(sv.time), 0, 0, 0));
  EXPECT_EQ(slot->movesequence, 0);
  Cvar_Set("sv_clmovement_inputtimeout", "0.2");
}

TEST_F(ClientTest, DatagramOverLoopbackUdpCarriesTimeAndStaysWithinTheRateLimit) {
  NetAddress any = {};
  // Port 0 lets the system pick free ports, and the client's real address is then read back from
  // its socket.
  ASSERT_TRUE(KTNET_AddressFromString(&any, "127.0.0.1:0", 0));
  NetSocket* server = KTNET_OpenSocket_Connectionless(&any);
  NetSocket* client = KTNET_OpenSocket_Connectionless(&any);
  ASSERT_TRUE(server && client);
  SV_AcceptClient(0, NetConn_Open(server, KTNET_AddressFromSocket(client)));
  ClientSlot* slot = &slots[0];
  SignOn(slot);
  slot->rate = 20000;
  Cvar_SetFloat("sv_maxrate", 500);  // raised to 1000 on the first send
  // The queue holds more than fits: only what the limit allows is taken.
  for (int i = 0; i < 8; i++) {
    unsigned char chunk[100];
    std::memset(chunk, 1, sizeof(chunk));  // svc_nop bytes
    SZ_Append(&slot->unreliablemsg, chunk, sizeof(chunk));
    // Each split point is an offset where the queue may be cut between messages: 100, 200 and so
    // on to 800.
    slot->tables->unreliable_splitpoints[slot->num_unreliable_splitpoints++] = slot->unreliablemsg.cursize;
  }
  host_realtime += 10;
  SV_SendClientMessages();
  EXPECT_EQ(sv_maxrate.integer, 1000);
  unsigned char packet[70000];
  NetAddress from;
  int unreliable = -1;
  // UDP delivery is polled, with waits of up to 5 ms, about a second in total. Packets without the
  // unreliable flag are skipped.
  for (int tries = 0; tries < 200 && unreliable < 0; tries++) {
    int length = KTNET_Read(client, packet, sizeof(packet), &from);
    if (length <= 0) {
      KTNET_SleepUntilPacket_Microseconds(5000);
      continue;
    }
    uint32_t header = static_cast<uint32_t>(Bytes_BigLong(packet));
    // The packet header takes 8 bytes, so the payload starts at packet[8].
    if (header & NETFLAG_UNRELIABLE) unreliable = length - 8;
    if (unreliable >= 0) {
      EXPECT_EQ(packet[8], 7);  // svc_time first
    }
  }
  // Rate 1000 x tick 0.0138889 gives the 128-byte floor on NF7.
  EXPECT_GE(unreliable, 5);
  EXPECT_LE(unreliable, 128);
  // One 100-byte chunk fits under 128 bytes and a second would not, so seven of the eight stay
  // queued.
  EXPECT_EQ(slot->num_unreliable_splitpoints, 7);
  Cvar_Set("sv_maxrate", "1000000");
  NetConn_Close(slot->netconnection);
  // Nulled so that TearDown does not close the connection again.
  slot->netconnection = nullptr;
  KTNET_CloseSocket(server);
  KTNET_CloseSocket(client);
}

}  // namespace
