// The game's console commands on a dedicated server running the sample
// game's start map inside this process: players are slots with real
// connections that nobody reads, their string commands run as client
// commands, and what they are sent is read back from their reliable
// message. A Python client over loopback UDP checks the same commands
// end to end.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/args.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/info.h"
#include "core/msg.h"
#include "host/host.h"
#include "host_test_support.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "nfmap.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "support/python_peer.h"
#include "support/engine_harness.h"

namespace {

void RunCommand(const std::string& text) {
  Cbuf_AddText((text + "\n").c_str());
  Cbuf_RunBuffer();
}

// A string command from the player of the slot, run as the server runs one.
void RunAs(ClientSlot* slot, const std::string& line) {
  prvm_current = SV_ServerVM();
  host_client_slot = slot;
  Cmd_RunLine(line.c_str(), CmdSource_Client);
  prvm_current = nullptr;
}

// The prints and command texts sent to the slot since the last call, each
// as "print:<text>" or "stuff:<text>"; raw bytes of other messages end it.
std::vector<std::string> TakeMessages(ClientSlot* slot) {
  std::vector<std::string> out;
  SizeBuffer* message = &slot->netconnection->message;
  const char* data = reinterpret_cast<const char*>(message->data);
  int i = 0;
  while (i < message->cursize) {
    int code = static_cast<unsigned char>(data[i++]);
    if (code != svc_print && code != svc_stufftext) {
      out.push_back("code:" + std::to_string(code));
      break;
    }
    size_t length = strnlen(data + i, static_cast<size_t>(message->cursize - i));
    out.push_back((code == svc_print ? "print:" : "stuff:") + std::string(data + i, length));
    i += static_cast<int>(length) + 1;
  }
  message->cursize = 0;
  return out;
}

std::string Prints(ClientSlot* slot) {
  std::string all;
  for (const std::string& m : TakeMessages(slot)) all += m + "|";
  return all;
}

// The server's side of the host loop while a Python peer talks to it,
// bounded in passes; a few more passes after the peer is done see its
// goodbye. each runs after every pass.
void ServeWhile(PythonPeer& peer, const std::function<void()>& each = nullptr, int passes = 6000) {
  double frame = 0.02;
  for (int pass = 0, after = 0; pass < passes && after < 25; pass++) {
    if (peer.Exited()) after++;
    host_realtime += frame;
    NetConn_RunServer();
    prvm_current = SV_ServerVM();
    sv.frametime = frame;
    SV_Physics();
    SV_SendClientMessages();
    prvm_current = nullptr;
    if (each) each();
    usleep(2000);
  }
}

int ServerPort() {
  for (int i = 0; i < sv_numsockets; i++) {
    const NetAddress* a = KTNET_AddressFromSocket(sv_sockets[i]);
    if (a->addresstype == NETADDRESSTYPE_INET4) return a->port;
  }
  return 0;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// A line of the extended status layout of a player without packet loss.
std::string Extended(const char* colour, const char* address, int ping, int h, int m, int s, int frags, unsigned number,
                     const char* name) {
  return Format("%s%-21s %2i %4i %2i:%02i:%02i %4i  #%-3u ^7%s\n", colour, address, 0, ping, h, m, s, frags, number,
                name);
}

class HostCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string progs = ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat");
    NfMapOutput map;
    std::string error;
    ASSERT_TRUE(NfMap_Build(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt"), "start.map.txt",
                            NfMapOptions(), &map, &error))
        << error;
    const ScratchDir& dir = HostTest_StartEngine("host_cmd_server", {"-dedicated", "4"});
    ASSERT_FALSE(progs.empty()) << "the sample program was not built";
    dir.WriteFile("kv1/progs.dat", progs);
    dir.WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
    Cvar_SetQuickFloat(&net_port, static_cast<float>(33000 + (getpid() + 7919) % 20000));
    server_asks_host.show_loading = nullptr;
  }

  // Every test starts on a fresh start map without players.
  void SetUp() override {
    ASSERT_EQ(cls.state, ca_dedicated);
    svs.maxclients_next = 4;
    RunCommand("sv_cheats 0");
    RunCommand("map start");
    ASSERT_TRUE(sv.active);
    ASSERT_EQ(svs.maxclients, 4);
  }

  void TearDown() override { Host_ShutdownServer(); }

  // A player in slot index that has gone through the three sign-on steps.
  static ClientSlot* Join(int index, const char* name) {
    NetAddress address;
    std::string text = "127.0.0.1:" + std::to_string(40001 + index);
    EXPECT_TRUE(KTNET_AddressFromString(&address, text.c_str(), 0));
    prvm_current = SV_ServerVM();
    SV_AcceptClient(index, NetConn_Open(sv_sockets[0], &address));
    prvm_current = nullptr;
    ClientSlot* slot = &svs.clients[index];
    snprintf(slot->name, sizeof(slot->name), "%s", name);
    snprintf(slot->old_name, sizeof(slot->old_name), "%s", name);
    for (const char* step : {"prespawn", "spawn", "begin"}) RunAs(slot, step);
    EXPECT_TRUE(slot->begun);
    // The others were told of the arrival.
    for (int i = 0; i < svs.maxclients; i++)
      if (svs.clients[i].netconnection) svs.clients[i].netconnection->message.cursize = 0;
    return slot;
  }

  // A player without a connection.
  static ClientSlot* JoinBot(int index, const char* name) {
    prvm_current = SV_ServerVM();
    SV_AcceptClient(index, nullptr);
    prvm_current = nullptr;
    ClientSlot* slot = &svs.clients[index];
    snprintf(slot->name, sizeof(slot->name), "%s", name);
    return slot;
  }
};

// A rename while the player's demo records puts the new name into it once:
// the command writes the comment, and the send pass that follows sees no
// change left to record.
TEST_F(HostCommands, RenameOfARecordingPlayerIsCommentedInItsDemo) {
  ClientSlot* alice = Join(0, "Alice");
  host_realtime += 10;
  SV_BeginClientDemo(alice, "demos/rename_view", -1);
  RunAs(alice, "name Ranger");
  prvm_current = SV_ServerVM();
  SV_SendClientMessages();
  prvm_current = nullptr;
  SV_EndClientDemo(alice);
  const ScratchDir& dir = HostTest_StartEngine("host_cmd_server");
  std::string demo = dir.ReadFile("kv1/demos/rename_view.dem");
  const std::string comment = std::string("\t\n// this demo contains the point of view of: Ranger\n") + '\0';
  size_t at = demo.find(comment);
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(at, 16u);
  // The record's length word (its top bit clear: no client data) counts the comment alone.
  EXPECT_EQ(Bytes_LittleLong(reinterpret_cast<const unsigned char*>(demo.data()) + at - 16),
            static_cast<int32_t>(comment.size()));
  EXPECT_EQ(demo.find(comment, at + 1), std::string::npos);
}

TEST_F(HostCommands, VersionNamesTheGameOfEveryMode) {
  std::vector<std::string> saved(args_words, args_words + args_count);
  for (int mode = 0; mode < GAME_MODE_COUNT; mode++) {
    SCOPED_TRACE(game_modes[mode].option);
    NfTest_SetArgs({game_modes[mode].option});
    Game_SelectMode();
    ConsoleCapture out;
    RunCommand("version");
    EXPECT_EQ(out.Text(), std::string("Version: ") + game_modes[mode].gamename + " build " + host_buildstamp + "\n");
  }
  static std::vector<const char*> words;
  static std::vector<std::string> kept;
  kept = saved;
  words.clear();
  for (const std::string& w : kept) words.push_back(w.c_str());
  Args_Set(static_cast<int>(words.size()), words.data());
  Game_SelectMode();
  EXPECT_EQ(game_mode, GAME_MORVO);
}

TEST_F(HostCommands, MaxplayersReportsAndClampsForTheNextMap) {
  struct Case {
    const char* value;
    const char* stored;
    const char* deathmatch;
  } cases[] = {{"0", "1", "0"}, {"300", "255", "1"}, {"8", "8", "1"}, {"1", "1", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ConsoleCapture out;
    RunCommand(std::string("maxplayers ") + c.value);
    EXPECT_EQ(out.Text(), std::string("maxplayers can not be changed while a server is running.\n"
                                      "It will be changed on next server startup (\"map\" command).\n"
                                      "\"maxplayers\" set to \"") +
                              c.stored + "\"\n");
    EXPECT_STREQ(Cvar_StringOf("deathmatch"), c.deathmatch);
    out.Clear();
    RunCommand("maxplayers");
    EXPECT_EQ(out.Text(), std::string("\"maxplayers\" is \"") + c.stored + "\"\n");
  }
  EXPECT_EQ(svs.maxclients, 4);  // the running map keeps its slots
  RunCommand("maxplayers 2");
  RunCommand("map start");
  EXPECT_EQ(svs.maxclients, 2);
}

TEST_F(HostCommands, StatusLayoutsAndAddressPrivacy) {
  ClientSlot* alice = Join(0, "Alice");
  JoinBot(2, "Robo");
  alice->connecttime = host_realtime - 3725.5;
  alice->ping = 0.0426f;
  alice->frags = 7;

  ConsoleCapture out;
  RunCommand("status");
  std::string text = out.Text();
  EXPECT_NE(text.find("host:     UNNAMED\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("version:  ") + game_name + " build " + host_buildstamp + "\n"), std::string::npos);
  EXPECT_NE(text.find(std::string("protocol: ") + std::to_string(Protocol_WireNumberOf(sv.protocol)) + " (" +
                      Protocol_NameOf(sv.protocol) + ")\n"),
            std::string::npos);
  EXPECT_NE(text.find("map:      start\n"), std::string::npos);
  EXPECT_NE(text.find("timing:   "), std::string::npos);
  EXPECT_NE(text.find("players:  2 active (4 max)\n"), std::string::npos) << text;
  // The default layout: one player in two lines; 3725 s is 1:02:05.
  EXPECT_NE(text.find(Format("#%-3u %-16.16s %4i  %2i:%02i:%02i\n   %s\n", 1, "Alice", 7, 1, 2, 5, "127.0.0.1:40001")),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(Format("#%-3u %-16.16s %4i  %2i:%02i:%02i\n   %s\n", 3, "Robo", 0, 0, 0, 0, "botclient")),
            std::string::npos)
      << text;

  out.Clear();
  RunCommand("status 2");
  text = out.Text(false);
  EXPECT_NE(text.find("^5IP                    no   name\n"), std::string::npos) << text;
  EXPECT_NE(text.find("^3127.0.0.1:40001       #1   ^7Alice\n"), std::string::npos) << text;
  EXPECT_NE(text.find("^7botclient             #3   ^7Robo\n"), std::string::npos) << text;

  // Asked by a client: addresses hidden by default, shown once the owner
  // allows it; bots stay bots.
  for (const char* privacy : {"1", "0"}) {
    SCOPED_TRACE(privacy);
    RunCommand(std::string("sv_status_privacy ") + privacy);
    RunAs(alice, "status 1");
    std::string reply = Prints(alice);
    EXPECT_NE(reply.find("print:^2IP                   %pl ping  time   frags  no   name\n"), std::string::npos)
        << reply;
    const char* address = *privacy == '1' ? "hidden" : "127.0.0.1:40001";
    EXPECT_NE(reply.find("print:" + Extended("^3", address, 43, 1, 2, 5, 7, 1, "Alice")), std::string::npos) << reply;
    EXPECT_NE(reply.find("print:" + Extended("^7", "botclient", 0, 0, 0, 0, 0, 3, "Robo")), std::string::npos)
        << reply;
  }
  // The console always sees the address.
  RunCommand("sv_status_privacy 1");
  out.Clear();
  RunCommand("status 1");
  EXPECT_NE(out.Text(false).find(Extended("^3", "127.0.0.1:40001", 43, 1, 2, 5, 7, 1, "Alice")), std::string::npos)
      << out.Text(false);
  EXPECT_STREQ(Cvar_DefaultOf("sv_status_privacy"), "1");

  out.Clear();
  RunCommand("ping");
  EXPECT_EQ(out.Text(), "Client ping times:\n  43 Alice\n   0 Robo\n");
}

TEST_F(HostCommands, SayAndTellReachTheirPlayersAsOneLine) {
  ClientSlot* alice = Join(0, "Alice");
  ClientSlot* bob = Join(1, "Big Bob");
  ClientSlot* carol = Join(2, "Carol");

  // Public chat: quotes go, everyone gets it; team chat without teamplay is
  // public chat.
  for (const char* command : {"say \"hello there\"", "say_team \"hello there\""}) {
    SCOPED_TRACE(command);
    RunAs(alice, command);
    for (ClientSlot* slot : {alice, bob, carol}) EXPECT_EQ(Prints(slot), "print:\001Alice: hello there\n|");
  }
  // With teamplay, team chat reaches the sender's team only.
  RunCommand("teamplay 1");
  prvm_current = SV_ServerVM();
  SV_EF(alice->edict, SvFields::team) = SV_EF(carol->edict, SvFields::team) = 5;
  SV_EF(bob->edict, SvFields::team) = 6;
  prvm_current = nullptr;
  for (ClientSlot* slot : {alice, bob, carol}) Prints(slot);  // the cvar's announcement
  RunAs(alice, "say_team regroup");
  EXPECT_EQ(Prints(carol), "print:\001(Alice): regroup\n|");
  EXPECT_EQ(Prints(alice), "print:\001(Alice): regroup\n|");
  EXPECT_EQ(Prints(bob), "");
  RunCommand("teamplay 0");
  for (ClientSlot* slot : {alice, bob, carol}) Prints(slot);

  // Embedded line ends and chat marks cannot start a forged line.
  RunAs(alice, "say \"hi\rBig Bob: \001lies\ntoo\002\"");
  EXPECT_EQ(Prints(bob), "print:\001Alice: hi Big Bob:  lies too \n|");
  Prints(alice), Prints(carol);

  // From the server console.
  ConsoleCapture out;
  RunCommand("say from the top");
  EXPECT_EQ(Prints(carol), "print:\001<UNNAMED> from the top\n|");
  EXPECT_NE(out.Text().find("<UNNAMED> from the top\n"), std::string::npos) << out.Text();
  RunCommand("sv_adminnick Admin");
  RunCommand("tell #3 psst");
  EXPECT_EQ(Prints(carol), "print:\001<Admin tells you> psst\n|");
  RunCommand("sv_adminnick \"\"");
  Prints(alice), Prints(bob);

  // Private messages by number, by quoted name, refused targets.
  RunAs(alice, "tell #2 meet me");
  EXPECT_EQ(Prints(bob), "print:\001Alice tells you: meet me\n|");
  EXPECT_EQ(Prints(carol), "");
  RunAs(alice, "tell \"big bob\" \"line\rbreak\"");
  EXPECT_EQ(Prints(bob), "print:\001Alice tells you: line break\n|");
  for (const char* command : {"tell #9 hello", "tell #0 hello", "tell Nobody hello"}) {
    SCOPED_TRACE(command);
    RunAs(alice, command);
    EXPECT_EQ(Prints(alice), "print:Host_Tell: invalid player name/ID\n|");
  }
  RunAs(alice, "tell " + std::string(130, 'x') + " hello");
  EXPECT_EQ(Prints(alice), "print:Host_Tell: too long player name/ID\n|");
  RunAs(alice, "tell Carol \"unfinished");
  EXPECT_EQ(Prints(alice), "print:Host_Tell: missing end quote\n|");
  EXPECT_EQ(Prints(carol), "print:\001Alice tells you: unfinished\n|");
  EXPECT_EQ(Prints(bob), "");
}

TEST_F(HostCommands, KickPauseAndKill) {
  ClientSlot* alice = Join(0, "Alice");
  ClientSlot* bob = Join(1, "Bob");
  ClientSlot* carol = Join(2, "Carol");

  RunCommand("pausable 0");
  RunAs(alice, "pause");
  EXPECT_EQ(Prints(alice), "print:Pause not allowed.\n|");
  EXPECT_FALSE(sv.paused);
  RunCommand("pausable 1");
  sv.reliable_datagram.cursize = 0;
  RunAs(alice, "pause");
  EXPECT_TRUE(sv.paused);
  EXPECT_EQ(Prints(bob), "print:Alice paused the game\n|");
  ASSERT_EQ(sv.reliable_datagram.cursize, 2);
  EXPECT_EQ(sv.reliable_datagram.data[0], svc_setpause);
  EXPECT_EQ(sv.reliable_datagram.data[1], 1);
  {
    // The sample program has no SV_PausedTic: a paused game goes on quietly.
    ConsoleCapture paused;
    prvm_current = SV_ServerVM();
    SV_RunPausedTic(1.5);
    prvm_current = nullptr;
    EXPECT_EQ(paused.Text().find("SV_PausedTic"), std::string::npos) << paused.Text();
  }
  RunAs(bob, "pause");
  EXPECT_FALSE(sv.paused);
  EXPECT_EQ(Prints(alice), "print:Alice paused the game\n|print:Bob unpaused the game\n|");

  Prints(carol);
  prvm_current = SV_ServerVM();
  SV_EF(carol->edict, SvFields::health) = 0;
  prvm_current = nullptr;
  RunAs(carol, "kill");
  EXPECT_EQ(Prints(carol), "print:Can't suicide -- already dead!\n|");

  // The current slot is whoever the server handled last: that player can
  // still be kicked from a dedicated server's console.
  host_client_slot = bob;
  ConsoleCapture out;
  RunCommand("kick bob");
  EXPECT_FALSE(bob->active);
  EXPECT_NE(out.Text().find("Client \"Bob\" dropped\n"), std::string::npos) << out.Text();
  // The program hears that the player left, and the player's entity is
  // left blank for the next one.
  EXPECT_NE(Prints(alice).find("print:Bob left the game\n|"), std::string::npos);
  prvm_current = SV_ServerVM();
  VmEdict* gone = prvm_current->edicts + 2;
  EXPECT_FALSE(gone->priv->free);
  EXPECT_EQ(SV_EF(gone, SvFields::health), 0);
  EXPECT_EQ(SV_EI(gone, SvFields::modelindex), 0);
  prvm_current = nullptr;
  RunCommand("kick Nobody");
  RunCommand("kick # 7 out of range");
  EXPECT_TRUE(alice->active);
  EXPECT_TRUE(carol->active);
  out.Clear();
  RunCommand("kick # 3 spamming");
  EXPECT_FALSE(carol->active);
  EXPECT_NE(out.Text().find("Client \"Carol\" dropped\n"), std::string::npos) << out.Text();
  EXPECT_TRUE(alice->active);
}

TEST_F(HostCommands, RestartAndChangelevelKeepThePlayers) {
  ClientSlot* alice = Join(0, "Alice");
  ConsoleCapture out;
  RunCommand("restart now");
  EXPECT_EQ(out.Text(), "restart : restart current level\n");
  RunCommand("restart");
  EXPECT_TRUE(sv.active);
  EXPECT_STREQ(sv.name, "start");
  EXPECT_TRUE(alice->active);
  RunCommand("changelevel start");
  EXPECT_TRUE(sv.active);
  EXPECT_TRUE(alice->active);
  out.Clear();
  RunCommand("changelevel");
  EXPECT_EQ(out.Text(), "changelevel <levelname> : continue game on a new level\n");

  // Without a server changelevel is map, and restart is refused.
  Host_ShutdownServer();
  out.Clear();
  RunCommand("restart");
  EXPECT_EQ(out.Text(), "Only the server may restart\n");
  RunCommand("changelevel start");
  EXPECT_TRUE(sv.active);
  EXPECT_FALSE(svs.clients[0].active);
}

// A map that cannot start (no such file, or a protocol this server cannot
// serve) is refused before anything is shut down: the game, its players
// and its port stay as they were.
TEST_F(HostCommands, AMapThatCannotStartKeepsTheRunningGame) {
  ClientSlot* alice = Join(0, "Alice");
  int port = ServerPort();
  ASSERT_GT(port, 0);
  struct Case {
    const char* setting;
    const char* command;
    const char* refusal;
  } cases[] = {
      {"sv_protocolname NF7", "map nosuch", "SpawnServer: no map file named maps/nosuch.bsp\n"},
      {"sv_protocolname NF7", "changelevel nosuch", "SpawnServer: no map file named maps/nosuch.bsp\n"},
      {"sv_protocolname MW", "map start",
       "SpawnServer: this server cannot serve MW; set sv_protocolname to another protocol\n"},
      {"sv_protocolname mw", "changelevel start",
       "SpawnServer: this server cannot serve MW; set sv_protocolname to another protocol\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunCommand(c.setting);
    ConsoleCapture out;
    RunCommand(c.command);
    EXPECT_NE(out.Text().find(c.refusal), std::string::npos) << out.Text();
    EXPECT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "start");
    EXPECT_EQ(sv.protocol, PROTOCOL_NF7);
    EXPECT_TRUE(alice->active);
    EXPECT_EQ(TakeMessages(alice), std::vector<std::string>{});  // no reconnect, no goodbye
    EXPECT_EQ(ServerPort(), port);
    out.Clear();
    RunCommand("status");
    EXPECT_NE(out.Text().find("map:      start"), std::string::npos) << out.Text();
  }
  RunCommand("sv_protocolname NF7");
}

TEST_F(HostCommands, PlayerSettingsFromAClient) {
  ClientSlot* alice = Join(0, "Alice");
  ClientSlot* bob = Join(1, "Bob");
  host_realtime += 10;

  // A rename is broadcast and announced to every player; a second one
  // within five seconds is refused.
  sv.reliable_datagram.cursize = 0;
  RunAs(alice, "name Ranger");
  EXPECT_STREQ(alice->name, "Ranger");
  EXPECT_EQ(Prints(bob), "print:Alice ^7changed name to Ranger\n|");
  prvm_current = SV_ServerVM();
  EXPECT_STREQ(PRVM_GetString(SV_EI(alice->edict, SvFields::player_name)), "Ranger");
  prvm_current = nullptr;
  ASSERT_GE(sv.reliable_datagram.cursize, 9);
  EXPECT_EQ(sv.reliable_datagram.data[0], svc_updatename);
  EXPECT_EQ(sv.reliable_datagram.data[1], 0);
  RunAs(alice, "name Again");
  EXPECT_EQ(Prints(alice),
            "print:Alice ^7changed name to Ranger\n|print:You can't change name more than once every 5 seconds!\n|");
  EXPECT_STREQ(alice->name, "Ranger");

  struct NameCase {
    const char* given;
    const char* kept;
  } names[] = {
      {"\"Red^1\"", "Red^1^7"},            // a colour left open is closed
      {"\"Open^\"", "Open^^"},             // a dangling caret is escaped
      {"\"\001Chat\"", "^7\001Chat"},      // a chat mark cannot lead
      {"two words", "two words"},          // the whole argument text
      {"Green^x0f0", "Green^x0f0^7"},      // hexadecimal colours too
      {"Plain^7", "Plain^7"},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.given);
    host_realtime += 6;
    RunAs(bob, std::string("name ") + c.given);
    EXPECT_STREQ(bob->name, c.kept);
  }

  // Colours: one value sets both halves, each half is taken modulo 16, the
  // team follows the pants.
  sv.reliable_datagram.cursize = 0;
  RunAs(alice, "color 20 11");
  EXPECT_EQ(alice->colors, 4 * 16 + 11);
  prvm_current = SV_ServerVM();
  EXPECT_EQ(SV_EF(alice->edict, SvFields::team), 12);
  prvm_current = nullptr;
  ASSERT_EQ(sv.reliable_datagram.cursize, 3);
  EXPECT_EQ(sv.reliable_datagram.data[0], svc_updatecolors);
  EXPECT_EQ(sv.reliable_datagram.data[2], 75);
  RunAs(alice, "color 3");
  EXPECT_EQ(alice->colors, 51);

  // A client's rate is held to what the limiter can serve.
  struct RateCase {
    const char* given;
    int kept;
  } rates[] = {{"500", 1000}, {"20000", 20000}, {"5000000", 1000000}, {"-7", 1000}};
  for (const RateCase& c : rates) {
    RunAs(alice, std::string("rate ") + c.given);
    EXPECT_EQ(alice->rate, c.kept) << c.given;
  }

  // A player still signing on renames without an announcement.
  prvm_current = SV_ServerVM();
  NetAddress address;
  ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:40009", 0));
  SV_AcceptClient(2, NetConn_Open(sv_sockets[0], &address));
  prvm_current = nullptr;
  Prints(bob);
  RunAs(&svs.clients[2], "name Newcomer");
  EXPECT_STREQ(svs.clients[2].name, "Newcomer");
  EXPECT_EQ(Prints(bob), "");

  RunAs(alice, "playermodel \"models/ranger.mdl\"");
  RunAs(alice, "playerskin 3");
  EXPECT_STREQ(alice->playermodel, "models/ranger.mdl");
  EXPECT_STREQ(alice->playerskin, "3");
  EXPECT_EQ(Prints(bob), "");  // nothing told to the others
}

TEST_F(HostCommands, PlayerSettingsTypedAtTheConsoleGoToTheirCvars) {
  ConsoleCapture out;
  RunCommand("name " + std::string(70, 'n'));
  EXPECT_EQ(Cvar_StringOf("_cl_name"), std::string(63, 'n'));
  EXPECT_EQ(out.Text(), "Your name is longer than 63 chars! It has been truncated.\nname: " + std::string(63, 'n') + "\n");
  RunCommand("color 3");
  EXPECT_STREQ(Cvar_StringOf("_cl_color"), "51");
  RunCommand("color 20 5");
  EXPECT_STREQ(Cvar_StringOf("_cl_color"), "69");
  RunCommand("topcolor -1");
  EXPECT_STREQ(Cvar_StringOf("_cl_color"), "69");
  RunCommand("bottomcolor 9");
  EXPECT_STREQ(Cvar_StringOf("_cl_color"), "73");
  out.Clear();
  RunCommand("color");
  EXPECT_EQ(out.Text(), "\"color\" is \"4 9\"\ncolor <0-15> [0-15]\n");
  RunCommand("rate 500");
  EXPECT_STREQ(Cvar_StringOf("_cl_rate"), "1000");
  RunCommand("playermodel models/a b");
  EXPECT_STREQ(Cvar_StringOf("_cl_playermodel"), "models/a b");
}

TEST_F(HostCommands, UserInfoDefaultsAndEditing) {
  // The default text lists its keys in order (the engine may have added
  // keys of its own after them).
  std::string info = cls.user_info;
  std::string expected = "\\name\\player\\team\\none\\topcolor\\0\\bottomcolor\\0\\rate\\10000\\msg\\1\\noaim\\1\\*ver\\nf";
  EXPECT_EQ(info.rfind(expected, 0), 0u) << info;

  ConsoleCapture out;
  RunCommand("setinfo *ver hacked");
  EXPECT_NE(out.Text().find("Can't setinfo \"*ver\" \"hacked\"\n"), std::string::npos) << out.Text();
  RunCommand("setinfo");
  EXPECT_NE(out.Text().find("*ver"), std::string::npos);
  out.Clear();
  RunCommand("setinfo a b c");
  EXPECT_EQ(out.Text(), "usage: setinfo [ <key> <value> ]\n");
  out.Clear();
  RunCommand("fullinfo \\team\\blue\\skin\\base\\lonely");
  EXPECT_EQ(out.Text(), "MISSING VALUE\n");
  char value[64];
  InfoString_GetValue(cls.user_info, "team", value, sizeof(value));
  EXPECT_STREQ(value, "blue");
  InfoString_GetValue(cls.user_info, "skin", value, sizeof(value));
  EXPECT_STREQ(value, "base");
  EXPECT_EQ(InfoString_FindKeyValue(cls.user_info, "lonely"), nullptr);
  InfoString_GetValue(cls.user_info, "*ver", value, sizeof(value));
  EXPECT_STREQ(value, "nf");
}

TEST_F(HostCommands, CheatsNeedALevelStartedWithSvCheats) {
  ClientSlot* alice = Join(0, "Alice");
  RunAs(alice, "god");
  EXPECT_EQ(Prints(alice), "print:No cheats allowed, use sv_cheats 1 and restart level to enable.\n|");
  RunCommand("sv_cheats 1");
  RunAs(alice, "god");  // still the level started without cheats
  EXPECT_EQ(Prints(alice), "print:No cheats allowed, use sv_cheats 1 and restart level to enable.\n|");
  RunCommand("restart");
  ASSERT_TRUE(alice->active);
  for (const char* step : {"prespawn", "spawn", "begin"}) RunAs(alice, step);
  alice->netconnection->message.cursize = 0;

  prvm_current = SV_ServerVM();
  VmEdict* player = alice->edict;
  int flags = SV_Flags(player);
  prvm_current = nullptr;
  RunAs(alice, "god");
  EXPECT_EQ(SV_Flags(player), flags | 64);
  RunAs(alice, "god");
  EXPECT_EQ(SV_Flags(player), flags);
  RunAs(alice, "notarget");
  EXPECT_EQ(SV_Flags(player) & 128, 128);
  EXPECT_EQ(Prints(alice), "print:godmode ON\n|print:godmode OFF\n|print:notarget ON\n|");

  // No clip from flying, then back to walking, not flying.
  RunAs(alice, "fly");
  EXPECT_EQ(SV_EInt(player, SvFields::movetype), MOVETYPE_FLY);
  RunAs(alice, "noclip");
  EXPECT_EQ(SV_EInt(player, SvFields::movetype), MOVETYPE_NOCLIP);
  EXPECT_TRUE(host_noclip_anglehack);
  RunAs(alice, "noclip");
  EXPECT_EQ(SV_EInt(player, SvFields::movetype), MOVETYPE_WALK);
  EXPECT_FALSE(host_noclip_anglehack);
  EXPECT_EQ(Prints(alice), "print:flymode ON\n|print:noclip ON\n|print:noclip OFF\n|");

  SV_EF(player, SvFields::items) = 0;
  RunAs(alice, "give 6a 1");
  RunAs(alice, "give 2");
  RunAs(alice, "give 1");
  EXPECT_EQ(SV_EInt(player, SvFields::items), 16 | 1);
  RunAs(alice, "give h 55");
  RunAs(alice, "give s 20");
  RunAs(alice, "give r 4");
  RunAs(alice, "give l 9");  // only for one game
  EXPECT_EQ(SV_EF(player, SvFields::health), 55);
  EXPECT_EQ(SV_EF(player, SvFields::ammo_shells), 20);
  EXPECT_EQ(SV_EF(player, SvFields::ammo_rockets), 4);
  EXPECT_EQ(SV_EF(player, SvFields::ammo_nails), 0);
  RunCommand("sv_cheats 0");

  ConsoleCapture out;
  RunCommand("viewnext");
  EXPECT_EQ(out.Text(), "No viewthing on map\n");
}

// Settings of values no integer holds start a map as their saturated
// values: NaN as 0, infinities and huge numbers at the range's ends.
TEST_F(HostCommands, SettingsOfNumbersNoIntegerHoldsStartTheMap) {
  struct Row {
    const char* value;
    bool cheats;  // sv_cheats of that value allows them
    int skill;    // skill of that value, rounded
  } rows[] = {
      {"nan", false, 0},
      {"inf", true, INT32_MAX},
      {"-inf", true, INT32_MIN},
      {"1e30", true, INT32_MAX},
      {"-3e9", true, INT32_MIN},
  };
  const int entities = SV_ServerVM()->num_edicts;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    RunCommand(std::string("sv_cheats ") + row.value + "; skill " + row.value + "; deathmatch 0; coop 0");
    RunCommand("map start");
    ASSERT_TRUE(sv.active);
    EXPECT_EQ(host_cheatsallowed, row.cheats);
    EXPECT_EQ(sv_current_skill, row.skill);
    EXPECT_EQ(SV_ServerVM()->num_edicts, entities);
  }
  RunCommand("sv_cheats 0; skill 1");
}

TEST_F(HostCommands, ViewthingFramesStayWithinItsModel) {
  prvm_current = SV_ServerVM();
  VmEdict* thing = PRVM_ED_Alloc();
  SV_EI(thing, SvFields::classname) = PRVM_SetEngineString("viewthing");
  SV_EF(thing, SvFields::modelindex) = 1;  // the world: two frames
  prvm_current = nullptr;
  Model* world = sv.models[1];
  ASSERT_NE(world, nullptr);
  ASSERT_EQ(world->frame_count, 2);

  RunCommand("viewframe 9");
  EXPECT_EQ(SV_EF(thing, SvFields::frame), 1);
  ConsoleCapture out;
  RunCommand("viewnext");
  EXPECT_EQ(SV_EF(thing, SvFields::frame), 1);
  EXPECT_EQ(out.Text().rfind("frame 1", 0), 0u) << out.Text();
  RunCommand("viewframe 0");
  out.Clear();
  RunCommand("viewprev");
  EXPECT_EQ(SV_EF(thing, SvFields::frame), 0);
  EXPECT_EQ(out.Text().rfind("frame 0", 0), 0u) << out.Text();
  out.Clear();
  RunCommand("viewmodel progs/missing.mdl");
  EXPECT_EQ(out.Text(), "viewmodel: can't load progs/missing.mdl\n");
  EXPECT_EQ(sv.models[1], world);
}

TEST_F(HostCommands, PingsReportEverySlot) {
  ClientSlot* alice = Join(0, "Alice");
  Join(3, "Dave");
  alice->ping = 0.05f;
  alice->netconnection->incoming_packetcounters[0].unreliablebytes = -1;
  alice->movement_count[5] = 0xFF;
  RunAs(alice, "pings");
  // Four slots, two of them empty.
  EXPECT_EQ(Prints(alice), "stuff:pingplreport 50 1,1 0 0 0 0 0 0\n|");
}

TEST_F(HostCommands, FixtransWritesFixedPicturesBelowTheWriteDirectory) {
  const ScratchDir& dir = HostTest_StartEngine("host_cmd_server");
  // A 3x1 picture: opaque red, a transparent black pixel, opaque blue.
  std::string script =
      "import sys\nfrom PIL import Image\n"
      "rgba = Image.new('RGBA', (3, 1))\n"
      "rgba.putdata([(255, 0, 0, 255), (0, 0, 0, 0), (0, 0, 255, 255)])\n"
      "rgba.save('kv1/textures/hole_a.tga')\nrgba.save('kv1/textures/hole_b.png')\n"
      "rgba.convert('RGB').convert('P').save('kv1/textures/hole_c.pcx')\n";
  dir.WriteFile("kv1/textures/readme.txt", "");
  dir.WriteFile("make.py", script);
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 make.py").c_str()), 0);
  RunCommand("fs_rescan");
  ConsoleCapture out;
  RunCommand("fixtrans textures/hole_*");
  std::string text = out.Text();
  EXPECT_NE(text.find("Processing textures/hole_a.tga... fixtrans/textures/hole_a.tga written (1 pixels changed).\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Processing textures/hole_b.png... fixtrans/textures/hole_b.tga written (1 pixels changed).\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Processing textures/hole_c.pcx... unchanged.\n"), std::string::npos) << text;
  // Read back by Pillow: the hole takes its neighbours' mean colour and
  // stays transparent.
  std::string check =
      "from PIL import Image\n"
      "for n in ('a', 'b'):\n"
      "    print(list(Image.open('kv1/fixtrans/textures/hole_%s.tga' % n).convert('RGBA').getdata()))\n";
  dir.WriteFile("check.py", check);
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 check.py > check.txt").c_str()), 0);
  std::string row = "[(255, 0, 0, 255), (128, 0, 128, 0), (0, 0, 255, 255)]\n";
  EXPECT_EQ(dir.ReadFile("check.txt"), row + row);
  EXPECT_EQ(ReadAll(dir.Path() + "/kv1/fixtrans/textures/hole_c.tga"), "");
}

TEST_F(HostCommands, SendcvarAsksEveryConnectedPlayer) {
  ClientSlot* alice = Join(0, "Alice");
  JoinBot(1, "Robo");
  ClientSlot* carol = Join(2, "Carol");
  RunCommand("sendcvar cl_movement");
  // A dedicated server has no local player to skip.
  EXPECT_EQ(Prints(alice), "stuff:sendcvar cl_movement\n|");
  EXPECT_EQ(Prints(carol), "stuff:sendcvar cl_movement\n|");
}

// Asked by a server, a client answers with the value of a cvar, but never
// with a private one's.
TEST_F(HostCommands, SendcvarFromAClientKeepsPrivateValues) {
  NetAddress address;
  ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:40100", 0));
  CL_FillCoreAsksClient();  // a dedicated server never started its client
  cls.connection = NetConn_Open(sv_sockets[0], &address);
  cls.state = ca_connected;
  RunCommand("rcon_password secret");
  RunCommand("hostname \"Far Away\"");
  for (const char* name : {"rcon_password", "hostname", "no_such_cvar"}) RunCommand(std::string("sendcvar ") + name);
  cls.state = ca_dedicated;
  std::string sent;
  SizeBuffer* message = &cls.connection->message;
  for (int i = 0; i < message->cursize;) {
    const char* text = reinterpret_cast<const char*>(message->data) + i + 1;
    EXPECT_EQ(message->data[i], clc_stringcmd);
    sent += std::string(text) + "|";
    i += 2 + static_cast<int>(strlen(text));
  }
  NetConn_Close(cls.connection);
  cls.connection = nullptr;
  EXPECT_EQ(sent, "sentcvar rcon_password|sentcvar hostname \"Far Away\"|sentcvar no_such_cvar|");
}

// What the client side of these commands keeps: the scoreboard's ping
// reports and user list, the MW server info and the demo loop.
TEST_F(HostCommands, ClientSideReportsAndTheDemoLoop) {
  ScoreRecord scores[3] = {};
  snprintf(scores[0].name, sizeof(scores[0].name), "Alice");
  scores[0].userid = 4;
  scores[0].frags = 12;
  snprintf(scores[0].userinfo, sizeof(scores[0].userinfo), "\\team\\red");
  snprintf(scores[2].name, sizeof(scores[2].name), "Bob");
  scores[2].userid = 9;
  cl.scoreboard = scores;
  cl.maxclients = 3;

  RunCommand("pingplreport 50 3,2 70 0x10");
  EXPECT_EQ(scores[0].ping, 50);
  EXPECT_EQ(scores[0].packetloss, 3);
  EXPECT_EQ(scores[0].movementloss, 2);
  EXPECT_EQ(scores[1].ping, 70);
  EXPECT_EQ(scores[1].packetloss, 16);
  EXPECT_EQ(scores[1].movementloss, 0);
  EXPECT_EQ(scores[2].ping, 0);  // missing arguments read as empty text

  ConsoleCapture out;
  RunCommand("users");
  EXPECT_EQ(out.Text(), "userid frags name\n------ ----- ----\n     4   12 Alice\n     9    0 Bob\n2 total users\n");
  out.Clear();
  RunCommand("user alice");
  EXPECT_NE(out.Text().find("red"), std::string::npos) << out.Text();
  out.Clear();
  RunCommand("user 5");
  EXPECT_EQ(out.Text(), "User not in server.\n");
  cl.scoreboard = nullptr;
  cl.maxclients = 0;

  RunCommand("fullserverinfo \\teamplay\\2\\hostname\\far");
  EXPECT_EQ(cl.mw_teamplay, 2);
  EXPECT_STREQ(cl.mw_serverinfo, "\\teamplay\\2\\hostname\\far");

  // The demo loop is the player's: a dedicated server ignores it.
  RunCommand("startdemos a b");
  EXPECT_STREQ(cls.demo_list[0], "");
  cls.state = ca_disconnected;
  out.Clear();
  RunCommand("startdemos d1 d2 d3 d4 d5 d6 d7 d8 d9");
  cls.state = ca_dedicated;
  EXPECT_EQ(out.Text().rfind("Max 8 demos in demoloop\n", 0), 0u) << out.Text();
  EXPECT_STREQ(cls.demo_list[7], "d8");
  EXPECT_EQ(cls.demo_number, -1);  // a server runs: no demo starts
}

// The whole way: a Python client on loopback UDP signs on and sends its
// settings, chat, a cheat and a status request as string commands.
TEST_F(HostCommands, PythonClientChangesItsSettingsOverUdp) {
  int port = ServerPort();
  ASSERT_GT(port, 0);
  PythonPeer peer("game_client", {std::to_string(port), "0", "0", "0", "name Ranger", "color 4 11", "rate 500",
                                  "playermodel models/ranger.mdl", "say \"hello all\"", "god", "status 1"});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  ClientSlot seen = {};  // the slot as last seen in use
  ServeWhile(
      peer,
      [&] {
        if (!svs.clients[0].active) return;
        seen.colors = svs.clients[0].colors;
        seen.rate = svs.clients[0].rate;
        memcpy(seen.name, svs.clients[0].name, sizeof(seen.name));
        memcpy(seen.playermodel, svs.clients[0].playermodel, sizeof(seen.playermodel));
      },
      3000);
  EXPECT_STREQ(seen.name, "Ranger");
  EXPECT_EQ(seen.colors, 4 * 16 + 11);
  EXPECT_EQ(seen.rate, 1000);
  EXPECT_STREQ(seen.playermodel, "models/ranger.mdl");
  EXPECT_EQ(peer.Field("accepted"), "1");
  EXPECT_EQ(peer.Field("sent"),
            "prespawn spawn begin name Ranger color 4 11 rate 500 playermodel models/ranger.mdl say \"hello all\" god "
            "status 1");
  std::string prints;
  for (const std::string& line : peer.Lines())
    if (line.rfind("print ", 0) == 0) prints += line.substr(6) + "|";
  EXPECT_NE(prints.find(" ^7changed name to Ranger\\n|"), std::string::npos) << prints;
  EXPECT_NE(prints.find("\\x01Ranger: hello all\\n|"), std::string::npos) << prints;
  EXPECT_NE(prints.find("No cheats allowed, use sv_cheats 1 and restart level to enable.\\n|"), std::string::npos);
  EXPECT_NE(prints.find("^3hidden                 0"), std::string::npos) << prints;
  EXPECT_NE(prints.find("#1   ^7Ranger\\n|"), std::string::npos) << prints;
  // The client left at the end; the server saw the settings on the way.
  EXPECT_FALSE(svs.clients[0].active);
}

// A signed-on player sends reliable messages of thousands of say commands:
// the flood is cut with one line to its sender, the server prints only what
// it let through, and the other player stays connected and keeps receiving.
TEST_F(HostCommands, ChatFloodOverUdpDropsNoOtherPlayer) {
  RunCommand("net_connectfloodblockingtimeout 0");
  PythonPeer peer("chat_flood", {std::to_string(ServerPort()), "3000", "3"});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  ConsoleCapture out;
  // The counted times of the first and the last flood line let through.
  double first = -1, last = -1;
  size_t seen = 0, length = 0;
  ServeWhile(peer, [&] {
    if (out.Text().size() == length) return;
    length = out.Text().size();
    size_t n = NfTest_Count(out.Text(), "flooder: flood ");
    if (n == seen) return;
    if (first < 0) first = host_realtime;
    last = host_realtime;
    seen = n;
  });
  RunCommand("net_connectfloodblockingtimeout 5");
  EXPECT_EQ(peer.Field("accepted"), "1");
  EXPECT_EQ(peer.Field("signed_on"), "1");
  EXPECT_EQ(peer.Field("flood_sent"), "1");
  std::istringstream victim(peer.Field("victim")), flooder(peer.Field("flooder"));
  int datagrams = 0, floodlines = 0, ownline = 0, disconnected = 1, warnings = 0, echoed = 0;
  victim >> datagrams >> floodlines >> ownline >> disconnected;
  flooder >> warnings >> echoed;
  EXPECT_GT(datagrams, 10) << "the victim stopped receiving";
  EXPECT_EQ(ownline, 1);
  EXPECT_EQ(disconnected, 0);
  EXPECT_EQ(warnings, 1);
  // The burst got through, then at most a line a second of the server's
  // clock, the same to both players and on the console.
  size_t printed = NfTest_Count(out.Text(), "flooder: flood ");
  EXPECT_GE(printed, 8u);
  EXPECT_LE(printed, 8u + static_cast<size_t>(last - first + 1e-6)) << "from " << first << " to " << last;
  EXPECT_EQ(floodlines, static_cast<int>(printed));
  EXPECT_EQ(echoed, static_cast<int>(printed));
  if (::testing::Test::HasFailure())
    for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
}

// Each player's chat allowance: eight lines at once, then one a second; the
// flood ends, and may warn again, once the allowance is whole. A line that
// would fill another player's reliable buffer past half is refused for
// that player, who is not dropped.
TEST_F(HostCommands, ChatIsLimitedPerSenderAndNeverOverflowsARecipient) {
  ClientSlot* alice = Join(0, "Alice");
  ClientSlot* bob = Join(1, "Bob");
  for (int i = 0; i < 8; i++) RunAs(alice, "say line " + std::to_string(i));
  RunAs(alice, "say one too many");
  RunAs(alice, "tell Bob also too many");
  std::string told = Prints(alice);
  EXPECT_EQ(NfTest_Count(told, "print:\001Alice: line "), 8u);
  EXPECT_EQ(NfTest_Count(told, "too many"), 0u);
  EXPECT_EQ(NfTest_Count(told, "You are talking too fast"), 1u) << told;
  EXPECT_EQ(NfTest_Count(Prints(bob), "print:\001Alice: line "), 8u);
  host_realtime += 1.0;
  RunAs(alice, "say after a second");
  RunAs(alice, "say and another");
  EXPECT_EQ(Prints(alice), "print:\001Alice: after a second\n|");
  host_realtime += 9.0;
  for (int i = 0; i < 9; i++) RunAs(alice, "say again " + std::to_string(i));
  EXPECT_EQ(NfTest_Count(Prints(alice), "You are talking too fast"), 1u);
  Prints(bob);

  // Bob's link is slow: 40 KB of his reliable messages wait to be sent.
  host_realtime += 9.0;
  SizeBuffer* pending = &bob->netconnection->message;
  memset(pending->data, svc_nop, 40000);
  pending->cursize = 40000;
  RunAs(alice, "say hello");
  RunAs(alice, "tell Bob hello");
  EXPECT_EQ(Prints(alice), "print:\001Alice: hello\n|");
  EXPECT_EQ(pending->cursize, 40000);
  EXPECT_FALSE(pending->overflowed);
  prvm_current = SV_ServerVM();
  SV_SendClientMessages();
  prvm_current = nullptr;
  EXPECT_TRUE(bob->active);
}

// The other ports of one host asking for challenges make no entries past the
// host's query limit, so a waiting player's challenge survives and its
// connect is answered.
TEST_F(HostCommands, ChallengeFloodFromOneHostKeepsAWaitingPlayersChallenge) {
  PythonPeer peer("challenge_flood", {std::to_string(ServerPort()), "200"});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  ServeWhile(peer);
  EXPECT_EQ(peer.Field("challenge"), "1");
  EXPECT_LE(std::stoi(peer.Field("flood_replies")), 16);
  EXPECT_EQ(peer.Field("connect"), "accept");
}

// One host (127.0.0.2) opens connections that never sign on and keeps them
// alive with nops: it gets sv_clientsperhost slots, a player from another
// address gets in beside it, and the held connections time out counted from
// their connect although their nops go on.
TEST_F(HostCommands, OneHostHoldsOnlyItsShareOfSlotsAndNotForLong) {
  ASSERT_EQ(sv_clientsperhost.integer, 3);
  RunCommand("net_connectfloodblockingtimeout 0");
  // The peer's bound in seconds: the server drops the held connections
  // after its own 15 s of counted frames, which the emulator on a busy
  // machine may take minutes of the peer's clock to run.
  PythonPeer peer("slot_holder", {std::to_string(ServerPort()), "127.0.0.2", "5", std::to_string(kProgramTimeout)});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  int mostheld = 0;
  std::vector<double> lasted;  // seconds from connect to drop of each held slot
  double connected[4] = {};
  ServeWhile(peer, [&] {
    int held = 0;
    for (int i = 0; i < svs.maxclients; i++) {
      const ClientSlot* slot = &svs.clients[i];
      bool holder = slot->active && slot->netconnection &&
                    !strncmp(slot->netconnection->address, "127.0.0.2:", 10);
      if (holder) {
        held++;
        connected[i] = slot->connecttime;
      } else if (connected[i] > 0) {
        lasted.push_back(host_realtime - connected[i]);
        connected[i] = 0;
      }
    }
    if (held > mostheld) mostheld = held;
  });
  RunCommand("net_connectfloodblockingtimeout 5");
  EXPECT_EQ(peer.Field("held"), "3 refused 2");
  EXPECT_EQ(peer.Field("refusal"), "reject Too many connections from your address.");
  EXPECT_EQ(mostheld, 3);
  EXPECT_EQ(peer.Field("player_accepted"), "1");
  EXPECT_EQ(peer.Field("player_signed_on"), "1 disconnected 0");
  std::istringstream dropped(peer.Field("dropped"));
  int count = 0, nops = 0;
  std::string word;
  dropped >> count >> word >> nops;
  EXPECT_EQ(count, 3);
  EXPECT_GT(nops, 10);
  ASSERT_EQ(lasted.size(), 3u);
  for (double seconds : lasted) {
    EXPECT_GE(seconds, net_connecttimeout.value);
    EXPECT_LT(seconds, net_connecttimeout.value + 2);
  }
  if (::testing::Test::HasFailure())
    for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
}

// A remote player pauses the game and leaves: the game goes on.
TEST_F(HostCommands, PauseEndsWhenThePauserLeaves) {
  RunCommand("pausable 1");
  PythonPeer peer("game_client", {std::to_string(ServerPort()), "0", "0", "0", "pause"});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  ConsoleCapture out;
  bool pausedwhilethere = false;
  ServeWhile(peer, [&] { pausedwhilethere = pausedwhilethere || (sv.paused && svs.clients[0].active); }, 3000);
  EXPECT_EQ(peer.Field("sent"), "prespawn spawn begin pause");
  EXPECT_TRUE(pausedwhilethere);
  EXPECT_FALSE(svs.clients[0].active);
  EXPECT_FALSE(sv.paused);
  EXPECT_NE(out.Text().find(" left; the game is no longer paused\n"), std::string::npos) << out.Text();
}

}  // namespace
