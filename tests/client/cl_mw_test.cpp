// The older MW protocol on the client: the whole handshake against a Python
// fake MW server over UDP on loopback (lists, downloads, skins, packet
// entities with deltas, player updates; a level whose map cannot be had
// ends the visit), and the download, list, player and packet-entity readers
// on hand-written messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include "client/cl_parse_local.h"
#include "cl_test_support.h"
#include "client_session_support.h"
#include "core/console.h"
#include "fs/fs_test_support.h"
#include "net/upper/net_upper.h"
#include "nfmap.h"

namespace {

class MWTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::make_unique<ScratchDir>("cl_mw");
    dir->WriteFile("kv1/present.txt", "here");
    FsTestStart({"-nohome"});
    ClientTest_Start();
    for (auto [name, value] : {std::pair{"_cl_name", "Tester"}, {"_cl_color", "52"}, {"_cl_rate", "25000"}})
      if (!Cvar_Lookup(name)) Cvar_Get(name, value, 0, nullptr);
    Cbuf_Clear();
  }
  void TearDown() override {
    CL_Disconnect();
    cls.connecting = false;
    cls.mw_download_name[0] = 0;
    cls.mw_download_type = 0;
    cls.mw_download_size = 0;
    if (cls.mw_download_memory) MEM_FREE(cls.mw_download_memory);
    cls.mw_download_memory = nullptr;
    cls.mw_download_max = 0;
    Cbuf_Clear();
    dir.reset();
  }

  // A fresh MW level of 4 players, connected to the sink.
  void NewLevel(int signon = 3) {
    CL_ResetLevelState();
    static ScoreRecord rows[32];
    memset(rows, 0, sizeof(rows));
    cl.maxclients = 4;
    cl.scoreboard = rows;
    ClientTest_Connect(sink, PROTOCOL_MW, signon);
    cls.playing_demo = cls.demo_recording = false;
    cls.demo_number = -1;
  }

  // The string commands waiting in the connection's reliable message.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    const SizeBuffer& m = cls.connection->message;
    for (int i = 0; i < m.cursize;) {
      if (m.data[i++] != clc_stringcmd) break;
      std::string text(reinterpret_cast<const char*>(m.data + i));
      out.push_back(text);
      i += static_cast<int>(text.size()) + 1;
    }
    SZ_Reset(&cls.connection->message);
    return out;
  }

  std::unique_ptr<ScratchDir> dir;
  UdpSink sink;
  ConsoleCapture console;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
// Against the fake server.

// Runs the client frame by frame until the fake server is done or the
// client has left.
void PlayAgainst(PythonPeer& peer) {
  CL_BeginConnect(("127.0.0.1:" + std::to_string(peer.Port(0))).c_str());
  bool joined = false;
  for (int i = 0; i < 20000 && !peer.Exited() && !(joined && cls.state == ca_disconnected); i++) {
    joined = joined || cls.state == ca_connected;
    host_realtime += 0.01;
    NetConn_RunClient();
    Cbuf_RunBuffer();
    cl.previous_time = cl.time;
    cl.time += 0.01;
    cl.last_received_message = static_cast<float>(host_realtime);
    CL_SendMove();
    usleep(1000);
  }
  // The last frames may still wait in the socket when the server ends.
  for (int i = 0; i < 50 && peer.Exited(); i++) {
    NetConn_RunClient();
    usleep(1000);
  }
}

// The string commands the fake server reported, without the user-info ones.
std::vector<std::string> Commands(PythonPeer& peer) {
  std::vector<std::string> commands;
  for (const std::string& line : peer.Lines())
    if (line.compare(0, 10, "stringcmd ") == 0 && line.compare(10, 8, "setinfo ") != 0) commands.push_back(line.substr(10));
  return commands;
}

// The level's map in the game directory: the sample's start map, built by
// the map builder.
void WriteLevelMap(ScratchDir* dir) {
  NfMapOutput map;
  std::string error;
  ASSERT_TRUE(NfMap_Build(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt"), "start.map.txt",
                          NfMapOptions(), &map, &error))
      << error;
  dir->WriteFile("kv1/maps/mwtest.bsp", std::string(map.bsp.begin(), map.bsp.end()));
}

TEST_F(MWTest, AFakeMWServerLeadsTheClientThroughTheHandshakeIntoTheGame) {
  ASSERT_NO_FATAL_FAILURE(WriteLevelMap(dir.get()));
  PythonPeer peer("mw_server", {"kv1", "12"});
  ASSERT_TRUE(peer.Ready());
  PlayAgainst(peer);
  ASSERT_TRUE(peer.Exited());
  std::vector<std::string> commands = Commands(peer);
  // "prespawn" carries the map's checksum, which the map builder decides.
  for (std::string& command : commands)
    if (command.compare(0, 13, "prespawn 7 0 ") == 0 && command != "prespawn 7 0 0") command = "prespawn 7 0 <map>";
  EXPECT_EQ(commands, (std::vector<std::string>{"new", "soundlist 7 0", "soundlist 7 1",
                                                "download sound/mwtest/one.wav", "nextdl",
                                                "download sound/mwtest/two.wav", "modellist 7 0",
                                                "download progs/player.mdl", "prespawn 7 0 <map>",
                                                "download skins/hunter.pcx", "download skins/base.pcx", "begin 7"}))
      << console.Text();
  EXPECT_EQ(peer.Field("connect").compare(0, 3, "28 "), 0);
  EXPECT_NE(peer.Field("connect").find(" 4242 "), std::string::npos);

  // The sound list's second part went after the first.
  EXPECT_STREQ(cl.sound_names[1], "mwtest/one.wav");
  EXPECT_STREQ(cl.sound_names[2], "mwtest/two.wav");
  // The sound came in two fragments, the skin in one; the rest was not found.
  std::string sound;
  for (int i = 0; i < 12; i++)
    for (int b = 0; b < 256; b++) sound += static_cast<char>(b);
  EXPECT_EQ(dir->ReadFile("kv1/sound/mwtest/one.wav"), sound);
  EXPECT_EQ(dir->ReadFile("kv1/skins/hunter.pcx"), std::string("PCX") + std::string(500, '\0'));
  EXPECT_FALSE(PathExists("kv1/sound/mwtest/two.wav"));
  std::string text = console.Text();
  EXPECT_TRUE(Has(text, "Downloaded \"sound/mwtest/one.wav\"\n"));
  EXPECT_TRUE(Has(text, "File not found.\n"));
  EXPECT_FALSE(Has(text, "Map maps/mwtest.bsp could not be found or downloaded"));
  EXPECT_TRUE(Has(text, "Refused the skin name \"../x\" of player 1\n"));
  EXPECT_STREQ(cl.scoreboard[0].skin, "hunter");
  EXPECT_STREQ(cl.scoreboard[1].skin, "base");

  // In the game: the full packet and its deltas, and both players.
  EXPECT_EQ(cls.signon_stage, 4);
  EXPECT_EQ(peer.Field("frames").substr(0, 2), "12");
  EXPECT_NE(peer.Field("frames").find("deltas "), std::string::npos);
  EXPECT_NE(peer.Field("frames"), "12 deltas 0") << "the client never asked for a delta";
  EXPECT_EQ(peer.Field("last"), "40:3:220");
  EXPECT_TRUE(cl.entity_active[40]);
  EXPECT_FLOAT_EQ(cl.entities[40].current.origin[0], 220);
  EXPECT_EQ(cl.entities[40].current.modelindex, 3);
  EXPECT_FALSE(cl.entity_active[41]);  // removed by a delta
  EXPECT_FLOAT_EQ(cl.entities[2].current.origin[0], 44);
  EXPECT_FLOAT_EQ(cl.entities[1].current.origin[2], 24);
  EXPECT_EQ(cl.entities[2].current.colormap, 2);
  if (HasFailure())
    for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
}

// The server cannot send the level's map: the client says so and leaves
// instead of asking to spawn.
TEST_F(MWTest, AMapThatCannotBeHadEndsTheVisitBeforePrespawn) {
  PythonPeer peer("mw_server", {"kv1", "12"});
  ASSERT_TRUE(peer.Ready());
  PlayAgainst(peer);
  EXPECT_EQ(cls.state, ca_disconnected);
  // The last request before leaving reaches the peer's report a little later.
  std::vector<std::string> commands;
  for (int i = 0; i < 100; i++, usleep(50000)) {
    commands = Commands(peer);
    if (std::find(commands.begin(), commands.end(), "download progs/player.mdl") != commands.end()) break;
  }
  EXPECT_NE(std::find(commands.begin(), commands.end(), "download maps/mwtest.bsp"), commands.end()) << console.Text();
  for (const std::string& command : commands) EXPECT_NE(command.compare(0, 8, "prespawn"), 0) << command;
  EXPECT_TRUE(Has(console.Text(), "Map maps/mwtest.bsp could not be found or downloaded\n")) << console.Text();

  // Once the map is there, the next visit reads it instead of the empty
  // record the failed one left behind.
  ASSERT_NO_FATAL_FAILURE(WriteLevelMap(dir.get()));
  console.Clear();
  PythonPeer again("mw_server", {"kv1", "12"});
  ASSERT_TRUE(again.Ready());
  PlayAgainst(again);
  EXPECT_FALSE(Has(console.Text(), "Map maps/mwtest.bsp could not be found")) << console.Text();
  commands = Commands(again);
  EXPECT_NE(std::find(commands.begin(), commands.end(), "begin 7"), commands.end()) << console.Text();
}

// ---------------------------------------------------------------------------
// Downloads.

ServerMessage Fragment(int size, int percent, char fill = 'a') {
  ServerMessage m;
  m.Byte(41).Short(size).Byte(percent);
  for (int i = 0; i < size; i++) m.Byte(fill);
  return m;
}

TEST_F(MWTest, NegativeSizesEndTheDownloadAsNotFound) {
  for (int size : {-1, -2, -32768}) {
    SCOPED_TRACE(size);
    NewLevel();
    cls.mw_download_type = 1;
    ASSERT_EQ(CL_MW_RequestDownload("maps/gone.bsp"), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"download maps/gone.bsp"});
    console.Clear();
    ServerMessage m = Fragment(0, 0);
    m.data[1] = static_cast<unsigned char>(size & 255);
    m.data[2] = static_cast<unsigned char>((size >> 8) & 255);
    m.Byte(3).Byte(1).Byte(77);  // the message goes on
    ClTest_Parse(m);
    EXPECT_EQ(console.Text(), "File not found.\n");
    EXPECT_STREQ(cls.mw_download_name, "");
    EXPECT_EQ(cl.stats[1], 77);
    EXPECT_EQ(Sent(), std::vector<std::string>{});
  }
}

TEST_F(MWTest, FragmentsGrowTheBufferAskForMoreAndWriteOnlyTheRequestedName) {
  NewLevel();
  cls.mw_download_type = 1;
  ASSERT_EQ(CL_MW_RequestDownload("maps/new.bsp"), 0);
  Sent();
  ClTest_Parse(Fragment(20000, 40, 'x'));
  EXPECT_EQ(Sent(), std::vector<std::string>{"nextdl"});
  EXPECT_EQ(cls.mw_download_size, 20000);
  ClTest_Parse(Fragment(5, 100, 'y'));
  EXPECT_EQ(dir->ReadFile("kv1/maps/new.bsp"), std::string(20000, 'x') + "yyyyy");
  EXPECT_STREQ(cls.mw_download_name, "");
  EXPECT_EQ(Sent(), std::vector<std::string>{});

  // With no download asked for, fragments are skipped and nothing is written.
  console.Clear();
  ServerMessage stray = Fragment(10, 100);
  stray.Byte(3).Byte(1).Byte(5);
  ClTest_Parse(stray);
  EXPECT_EQ(console.Text(), "CL_ParseDownload: received 10 bytes with no download active\n");
  EXPECT_EQ(cl.stats[1], 5);

  // A name that went bad after the request is checked again before writing.
  cls.mw_download_type = 1;
  ASSERT_EQ(CL_MW_RequestDownload("maps/other.bsp"), 0);
  strcpy(cls.mw_download_name, "../outside.bsp");
  ClTest_Parse(Fragment(3, 100));
  EXPECT_TRUE(Has(console.Text(), "Refused to write \"../outside.bsp\": not a safe file name\n"));
  EXPECT_FALSE(PathExists("outside.bsp"));
  EXPECT_FALSE(PathExists("kv1/maps/other.bsp"));
}

TEST_F(MWTest, UnsafeNamesAreNeverAskedForAndPresentFilesAreNotFetched) {
  NewLevel();
  for (const char* name : {"../up.bsp", "/abs.bsp", "maps\\win.bsp", "a//b.bsp", "autoexec.cfg", "sound/x.RC",
                           "maps/start.ent", "scripts/x.SHADER"}) {
    console.Clear();
    EXPECT_EQ(CL_MW_RequestDownload(name), 1) << name;
    EXPECT_TRUE(Has(console.Text(), "not a safe file name")) << name;
  }
  EXPECT_EQ(CL_MW_RequestDownload("present.txt"), 1);
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  cls.demo_recording = true;
  console.Clear();
  EXPECT_EQ(CL_MW_RequestDownload("maps/x.bsp"), 1);
  EXPECT_EQ(console.Text(), "Unable to download \"maps/x.bsp\" when recording.\n");
  cls.demo_recording = false;

  // Playing a demo (no connection): nothing is asked for and fragments are only skipped.
  NetConn_Close(cls.connection);
  cls.connection = nullptr;
  EXPECT_EQ(CL_MW_RequestDownload("maps/x.bsp"), 1);
  strcpy(cls.mw_download_name, "maps/x.bsp");
  ServerMessage m = Fragment(4, 100);
  m.Byte(3).Byte(1).Byte(6);
  ClTest_Parse(m);
  EXPECT_EQ(cl.stats[1], 6);
  EXPECT_FALSE(PathExists("kv1/maps/x.bsp"));
}

TEST_F(MWTest, TheBufferStopsAtItsSettingAndCorruptFragmentsAbandonTheMessage) {
  NewLevel();
  cls.mw_download_type = 1;
  struct Case {
    const char* setting;
    int cap;
  } cases[] = {{nullptr, 33554432}, {"1000", 1000}, {"5e9", 1073741824}, {"0", 1073741824}};
  for (const Case& c : cases) {
    if (c.setting) Cvar_Set("cl_mw_maxdownloadsize", c.setting);
    ASSERT_EQ(CL_MW_RequestDownload("maps/huge.bsp"), 0);
    Sent();
    ClTest_Parse(Fragment(40, 0));
    Sent();
    ASSERT_NE(cls.mw_download_memory, nullptr);
    EXPECT_LE(cls.mw_download_max, c.cap);  // the buffer never outgrows what a file may hold
    cls.mw_download_size = c.cap - 50;  // as if that much had come already
    console.Clear();
    ClTest_Parse(Fragment(100, 10));
    EXPECT_EQ(console.Text(),
              "Download of maps/huge.bsp is larger than " + std::to_string(c.cap) + " bytes, abandoned\n");
    EXPECT_STREQ(cls.mw_download_name, "");
    EXPECT_EQ(cls.mw_download_memory, nullptr);  // a refused download frees what it held
    EXPECT_EQ(Sent(), std::vector<std::string>{});
  }
  Cvar_Set("cl_mw_maxdownloadsize", "33554432");

  ASSERT_EQ(CL_MW_RequestDownload("maps/cut.bsp"), 0);
  Sent();
  console.Clear();
  ServerMessage cut = Fragment(100, 10);
  ClTest_Parse(cut, 50);
  EXPECT_TRUE(Has(console.Text(), "corrupt download message")) << console.Text();
  EXPECT_EQ(cls.mw_download_size, 0);
}

TEST_F(MWTest, ServerDataMovementValuesThatAreNotFiniteOrHugeAreNotTaken) {
  NewLevel(1);
  ServerMessage m;
  m.Byte(11).Long(28).Long(7).String("kv1").Byte(0).String("wild level");
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float v : {nan, inf, -inf, 3e30f, 10.0f, 0.7f, 10.0f, 4.0f, 1.0f, 1.0f}) m.Float(v);
  ClTest_Parse(m);
  EXPECT_EQ(cls.signon_stage, 1);
  const MovementParameters& mv = cl.movevars;
  for (float v : {mv.gravity, mv.stopspeed, mv.maxspeed, mv.spectatormaxspeed, cl.movevars_gravity})
    EXPECT_LE(std::fabs(v), 1e6f);
  EXPECT_FLOAT_EQ(mv.accelerate, 10.0f);
  EXPECT_FLOAT_EQ(mv.airaccelerate, 0.7f);
  EXPECT_FLOAT_EQ(mv.entgravity, 1.0f);
}

// ---------------------------------------------------------------------------
// Lists, player information and the server's commands.

TEST_F(MWTest, ListsComeInPartsAndEndInTheFileCheck) {
  NewLevel(1);
  cl_mw_server_count = 9;
  ServerMessage first;
  first.Byte(46).Byte(0).String("present.txt").String("b.wav").String("").Byte(2);
  ClTest_Parse(first);
  EXPECT_EQ(Sent(), std::vector<std::string>{"soundlist 9 2"});
  EXPECT_EQ(cls.signon_stage, 1);
  ServerMessage second;
  second.Byte(46).Byte(2).String("c.wav").String("").Byte(0);
  ClTest_Parse(second);
  EXPECT_STREQ(cl.sound_names[1], "present.txt");
  EXPECT_STREQ(cl.sound_names[3], "c.wav");
  EXPECT_EQ(cls.signon_stage, 2);
  EXPECT_EQ(Sent(), std::vector<std::string>{"download sound/present.txt"});

  // An unsafe name refuses the whole list.
  NewLevel(1);
  console.Clear();
  ServerMessage bad;
  bad.Byte(45).Byte(0).String("maps/a.bsp").String("../../etc/passwd").String("").Byte(0);
  ClTest_Parse(bad);
  EXPECT_TRUE(Has(console.Text(), "unsafe precache name")) << console.Text();
  EXPECT_EQ(Sent(), std::vector<std::string>{});
  EXPECT_EQ(cls.signon_stage, 1);
}

TEST_F(MWTest, PlayerInfoSkinsAndTheChangingCommand) {
  NewLevel();
  ServerMessage m;
  m.Byte(40).Byte(2).Long(5).String("\\name\\Ann\\topcolor\\3\\bottomcolor\\4\\team\\blueteam\\skin\\a/b");
  m.Byte(51).Byte(3).String("skin").String("knight");
  m.Byte(51).Byte(4).String("name").String("nobody");  // beyond the players: printed, not stored
  ClTest_Parse(m);
  EXPECT_STREQ(cl.scoreboard[2].name, "Ann");
  EXPECT_EQ(cl.scoreboard[2].colors, 52);
  EXPECT_STREQ(cl.scoreboard[2].team, "bluetea");
  EXPECT_STREQ(cl.scoreboard[2].skin, "base");
  EXPECT_STREQ(cl.scoreboard[3].skin, "knight");
  EXPECT_TRUE(Has(console.Text(), "svc_setinfo >= cl.maxclients\n"));

  // "changing" waits while a download buffer exists.
  cls.signon_stage = 4;
  cls.mw_download_memory = static_cast<unsigned char*>(MEM_ALLOC(cls.permanent_pool, 16));
  Cmd_RunLine("changing", CmdSource_Server);
  EXPECT_EQ(cls.signon_stage, 4);
  MEM_FREE(cls.mw_download_memory);
  cls.mw_download_memory = nullptr;
  Cmd_RunLine("changing", CmdSource_Server);
  EXPECT_EQ(cls.signon_stage, 1);
}

// ---------------------------------------------------------------------------
// Packet entities and player updates.

ServerMessage& Entity(ServerMessage& m, int number, int more, int model, float x) {
  m.Short(number | 0x8000 | 0x200).Byte(more | 0x04).Byte(model);
  if (more & 0x20) m.Byte(0x0C);
  return m.Short(static_cast<int>(x * 8));
}

TEST_F(MWTest, EffectBytesOfPlayersAndOtherEntities) {
  struct Case {
    int number, byte;
    uint32_t effects;
    int carried;
  } cases[] = {{9, 0x0C, 0x04, 0}, {9, 0x44, 0x40, 0}, {9, 0x08, 0x08, 0}, {9, 0x30, 0x30, 0},
               {2, 0x30, 0, 3},    {2, 0x13, 0x03, 1}};
  NewLevel();
  for (const Case& c : cases) {
    EntityState s = defaultstate;
    s.number = static_cast<uint16_t>(c.number);
    EntityStateMW_ApplyEffects(&s, c.byte);
    EXPECT_EQ(s.effects, c.effects) << c.number << " " << c.byte;
    EXPECT_EQ(s.carriedflags, c.carried) << c.number << " " << c.byte;
  }
}

TEST_F(MWTest, DeltaPacketsBuildOnTheNamedBaseAndFullOnesWarnOfRemovals) {
  NewLevel(3);
  NetConn_Close(cls.connection);
  cls.connection = nullptr;  // as in a demo: sequences from the client's own record
  cls.mw_incoming_sequence = 10;
  cls.mw_outgoing_sequence = 12;
  ServerMessage full;
  full.Byte(47);
  Entity(full, 40, 0, 3, 100);
  Entity(full, 41, 0, 4, 5);
  Entity(full, 300, 0, 6, 7);  // past the table's first size: it grows first
  full.Short(0);
  ClTest_Parse(full);
  EXPECT_EQ(cls.signon_stage, 4);
  EXPECT_EQ(cl.mw_valid_sequence, 10);
  EXPECT_TRUE(cl.entity_active[41]);
  ASSERT_GT(cl.entity_capacity, 300);
  EXPECT_FLOAT_EQ(cl.entities[300].current.origin[0], 7);

  // The delta names packet 10: 40 moves, 41 goes, 70 (not in the base) goes silently, 50 comes.
  cls.mw_incoming_sequence = 11;
  cl.mw_delta_sequence[11] = 10;
  console.Clear();
  ServerMessage delta;
  delta.Byte(48).Byte(10);
  delta.Short(40 | 0x200).Short(160);
  delta.Short(41 | 0x4000);
  Entity(delta, 50, 0x20, 8, 1);
  delta.Short(70 | 0x4000);
  delta.Short(0);
  ClTest_Parse(delta);
  EXPECT_EQ(console.Text().find("WARNING"), std::string::npos) << console.Text();
  EXPECT_FLOAT_EQ(cl.entities[40].current.origin[0], 20);
  EXPECT_EQ(cl.entities[40].current.modelindex, 3);  // kept from the base
  EXPECT_FALSE(cl.entity_active[41]);
  EXPECT_EQ(cl.entities[41].current.active, 0);
  EXPECT_TRUE(cl.entity_active[50]);
  EXPECT_EQ(cl.entities[50].current.effects, 0x04u);
  EXPECT_TRUE(cl.entity_active[300]);  // copied over unchanged

  // The same removal in a full packet warns and asks for a full packet next.
  cls.mw_incoming_sequence = 12;
  ServerMessage warn;
  warn.Byte(47).Short(70 | 0x4000).Short(0);
  ClTest_Parse(warn);
  EXPECT_TRUE(Has(console.Text(), "WARNING: U_REMOVE 70 on full update\n"));
  EXPECT_EQ(cl.mw_valid_sequence, 0);
  // ...and, being empty, leaves no entity above the players active.
  for (int i = cl.maxclients + 1; i < cl.entity_count; i++) EXPECT_FALSE(cl.entity_active[i]) << i;

  // A base too old is not used: the packet is read as it stands.
  cls.mw_incoming_sequence = 13;
  cls.mw_outgoing_sequence = 200;
  cl.mw_delta_sequence[13] = 12;
  ServerMessage old;
  old.Byte(48).Byte(12);
  Entity(old, 60, 0, 2, 3).Short(0);
  ClTest_Parse(old);
  EXPECT_EQ(cl.mw_valid_sequence, 0);
  EXPECT_TRUE(cl.entity_active[60]);
}

TEST_F(MWTest, PacketLimitsAndPlayerSlotsAreEnforced) {
  NewLevel(4);
  ServerMessage many;
  many.Byte(47);
  for (int i = 0; i < 65; i++) Entity(many, 100 + i, 0, 1, 0);
  many.Short(0).Byte(3).Byte(1).Byte(9);
  cls.mw_incoming_sequence = 20;
  ClTest_Parse(many);
  EXPECT_TRUE(Has(console.Text(), "EntityFrameMW_CL_ReadFrame: newsnap->num_entities == MAX_PACKETENTITIES"));
  EXPECT_NE(cl.stats[1], 9);  // abandoned
  EXPECT_EQ(cl.mw_valid_sequence, 0);  // and no delta may build on it
  // Nor on a packet cut short.
  cls.mw_incoming_sequence = 21;
  ServerMessage cut;
  cut.Byte(47);
  Entity(cut, 30, 0, 1, 0);
  ClTest_Parse(cut, cut.Size() - 1);
  EXPECT_EQ(cl.mw_valid_sequence, 0);

  // A slot at the player count names no player: refused before anything is stored.
  console.Clear();
  ServerMessage slot;
  slot.Byte(42).Byte(4).Short(0).Short(8).Short(8).Short(8).Byte(0).Byte(3).Byte(1).Byte(9);
  ClTest_Parse(slot);
  EXPECT_TRUE(Has(console.Text(), "player slot 4 >= cl.maxclients")) << console.Text();
  EXPECT_NE(cl.stats[1], 9);
  EXPECT_FALSE(cl.entity_active[5]);

  // The client's own player: view height from the dead and gibbed flags, weapon frame.
  cl.player_entity = 1;
  for (auto [flags, height] : {std::pair{0x200, -16}, {0x400, 8}, {0x000, 22}}) {
    ServerMessage own;
    own.Byte(42).Byte(0).Short(flags | 0x100 | 0x004).Short(8).Short(16).Short(24).Byte(2).Short(300).Byte(6);
    ClTest_Parse(own);
    EXPECT_EQ(cl.stats[STAT_VIEWHEIGHT], height);
    EXPECT_EQ(cl.stats[STAT_WEAPONFRAME], 6);
    EXPECT_FLOAT_EQ(cl.server_velocities[0][0], 300);
    EXPECT_FLOAT_EQ(cl.entities[1].current.origin[1], 2);
  }
}

}  // namespace
