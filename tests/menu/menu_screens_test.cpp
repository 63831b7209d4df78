// The built-in menu's screens without a window: key events through the
// engine's own key-event entry change settings and queue commands; the
// server list fills from a Python fake master and its servers on loopback,
// and joining one from the list connects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "fs/fs.h"
#include "host/host_test_support.h"
#include "menu/menu.h"
#include "menu/menu_local.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"
#include "support/python_peer.h"

namespace {

const ScratchDir& Start() {
  const ScratchDir& dir = HostTest_StartEngine("menu_screens");
  key_consoleactive = 0;
  return dir;
}

void Press(int key, int character = 0) {
  Key_Event(key, character, true);
  Key_Event(key, character, false);
}

void Type(const std::string& text) {
  for (char c : text) Press(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
}

// Runs console text as the console does and returns what it printed.
std::string Console(const char* text) {
  ConsoleCapture capture;
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
  return capture.Text();
}

class MenuScreens : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { M_CloseMenu(); }
};

TEST_F(MenuScreens, NetworkConfigurationKeepsThePortWithinFiveDigitsAndRange) {
  Console("menu_multiplayer\n");
  Press(MK_ENTER);  // join a game
  ASSERT_EQ(m_state, m_lanconfig);
  EXPECT_EQ(m_lanconfig_cursor, 1);
  EXPECT_STREQ(m_lanconfig_porttext, "26000");
  Press(MK_UP);  // the port row
  for (int i = 0; i < 5; i++) Press(MK_BACKSPACE);
  Type("123456");  // the sixth digit is ignored
  EXPECT_STREQ(m_lanconfig_porttext, "12345");
  EXPECT_EQ(m_lanconfig_port, 12345);
  for (int i = 0; i < 5; i++) Press(MK_BACKSPACE);
  Type("7000");
  Type("0");  // 70000 is no port: the old one stays and the text follows it
  EXPECT_EQ(m_lanconfig_port, 7000);
  EXPECT_STREQ(m_lanconfig_porttext, "7000");
  Type("x");  // letters never enter the port
  EXPECT_STREQ(m_lanconfig_porttext, "7000");
  // The address row takes text; Enter joins it, quoted.
  Press(MK_UP);
  Type("127.0.0.1:9;quit");
  Press(MK_ENTER);
  EXPECT_EQ(Cvar_IntegerValueOf("port"), 7000);
  Cbuf_Clear();  // the connect line is not run
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_multiplayer);
}

TEST_F(MenuScreens, CursorsWrapAtBothEnds) {
  Console("menu_multiplayer\n");
  ASSERT_EQ(m_state, m_multiplayer);
  m_multiplayer_cursor = 0;
  Press(MK_UP);  // past the first row to the last of three
  EXPECT_EQ(m_multiplayer_cursor, 2);
  Press(MK_DOWN);  // past the last back to the first
  EXPECT_EQ(m_multiplayer_cursor, 0);
  Press(MK_ENTER);  // join a game: four rows, the cursor on the second
  ASSERT_EQ(m_state, m_lanconfig);
  ASSERT_EQ(m_lanconfig_cursor, 1);
  Press(MK_UP);
  Press(MK_UP);
  EXPECT_EQ(m_lanconfig_cursor, 3);
  Press(MK_DOWN);
  EXPECT_EQ(m_lanconfig_cursor, 0);
  Press(MK_ESCAPE);
}

TEST_F(MenuScreens, GameOptionsWrapTheirLimits) {
  Console("fraglimit 100; timelimit 0; coop 0; deathmatch 1; teamplay 2\n");
  Console("menu_multiplayer\n");
  Press(MK_DOWN);   // new game
  Press(MK_ENTER);  // network configuration, cursor on OK
  Press(MK_ENTER);  // game options
  ASSERT_EQ(m_state, m_gameoptions);
  struct Row {
    int row, key;
    const char* variable;
    int want;
  } rows[] = {
      {5, MK_RIGHT, "fraglimit", 0},  {6, MK_LEFT, "timelimit", 60}, {3, MK_RIGHT, "teamplay", 0},
      {3, MK_LEFT, "teamplay", 2},    {2, MK_RIGHT, "coop", 1},      {2, MK_RIGHT, "deathmatch", 1},
      {8, MK_LEFT, "sv_maxrate", -1},
  };
  int at = 0;
  for (const Row& r : rows) {
    for (; at < r.row; at++) Press(MK_DOWN);
    for (; at > r.row; at--) Press(MK_UP);
    Console("sv_maxrate 1000\n");
    Press(r.key);
    if (r.want >= 0) {
      EXPECT_EQ(Cvar_IntegerValueOf(r.variable), r.want) << r.variable;
    }
  }
  EXPECT_EQ(Cvar_IntegerValueOf("sv_maxrate"), 1000);  // 500 is below the floor
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_multiplayer);
}

TEST_F(MenuScreens, OptionLimitsOfTheEffectsAndGraphicsScreens) {
  struct Row {
    const char* open;
    int row;
    const char* set;
    int key;
    const char* variable;
    float want;
  } rows[] = {
      {"menu_options_effects", 21, "set r_lightningbeam_repeatdistance 1024", MK_RIGHT,
       "r_lightningbeam_repeatdistance", 1024},
      {"menu_options_effects", 21, "set r_lightningbeam_repeatdistance 64", MK_LEFT, "r_lightningbeam_repeatdistance",
       64},
      {"menu_options_effects", 2, "set cl_particles_quality 1.5", MK_RIGHT, "cl_particles_quality", 2},
      {"menu_options_graphics", 15, "set r_bloom_colorexponent 8", MK_RIGHT, "r_bloom_colorexponent", 8},
      {"menu_options_graphics", 15, "set r_bloom_colorexponent 1.5", MK_LEFT, "r_bloom_colorexponent", 1},
      {"menu_options_graphics", 18, "set r_bloom_resolution 2048", MK_RIGHT, "r_bloom_resolution", 2048},
      {"menu_options_graphics", 0, "set r_coronas 0", MK_LEFT, "r_coronas", 0},
  };
  // Each screen keeps its cursor: count where it is.
  int effects = 0, graphics = 0;
  for (const Row& r : rows) {
    Console((std::string(r.open) + "\n" + r.set + "\n").c_str());
    int& at = strcmp(r.open, "menu_options_effects") ? graphics : effects;
    for (; at < r.row; at++) Press(MK_DOWN);
    for (; at > r.row; at--) Press(MK_UP);
    Press(r.key);
    EXPECT_FLOAT_EQ(Cvar_ValueOf(r.variable), r.want) << r.set;
  }
  // Any change of the last graphics row restarts the renderer.
  for (; graphics < 19; graphics++) Press(MK_DOWN);
  Press(MK_LEFT);
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_options);
  Cbuf_Clear();
}

TEST_F(MenuScreens, OnlySlotsWithASaveLoad) {
  const ScratchDir& dir = Start();
  dir.WriteFile("kv1/s3.sav", "5\nThe_Long_Hall_kills:_3\n(rest of the save)\n");
  M_CloseMenu();
  Console("menu_save\n");  // no local game runs: nothing happens
  EXPECT_EQ(m_state, m_none);
  EXPECT_EQ(key_dest, key_game);
  Console("menu_load\n");
  ASSERT_EQ(m_state, m_load);
  Press(MK_ENTER);  // slot 0 has no file
  EXPECT_EQ(m_state, m_load);
  EXPECT_TRUE(Cbuf_IsEmpty());
  for (int i = 0; i < 3; i++) Press(MK_DOWN);
  Press(MK_ENTER);
  EXPECT_EQ(m_state, m_none);
  EXPECT_FALSE(Cbuf_IsEmpty());
  Cbuf_Clear();
  unlink((dir.Path() + "/kv1/s3.sav").c_str());
}

TEST_F(MenuScreens, ModsAreListedEnabledInOrderAndAppliedOnlyWhenChanged) {
  const ScratchDir& dir = Start();
  for (int i = 0; i < 18; i++) {
    char name[32];
    snprintf(name, sizeof(name), "mod%02d/readme.txt", i);
    dir.WriteFile(name, "a mod\n");
  }
  mkdir((dir.Path() + "/bad dir").c_str(), 0755);
  ConsoleCapture capture;
  Console("menu_mods\n");
  ASSERT_EQ(m_state, m_modlist);
  // Escape with nothing changed applies nothing and says nothing.
  Press(MK_ESCAPE);
  EXPECT_EQ(m_state, m_options);
  EXPECT_EQ(fs_numgamedirs, 0);
  Console("menu_mods\n");
  // Enable seventeen: the last is ignored.
  for (int i = 0; i < 17; i++) {
    Press(MK_RIGHT);
    Press(MK_DOWN);
  }
  // Disable the first: the others move up.
  for (int i = 0; i < 17; i++) Press(MK_UP);
  Press(MK_LEFT);
  capture.Clear();
  Press(MK_ENTER);
  ASSERT_EQ(fs_numgamedirs, 15);
  EXPECT_STREQ(fs_gamedirs[0], "mod01");
  EXPECT_STREQ(fs_gamedirs[1], "mod02");
  EXPECT_STREQ(fs_gamedirs[14], "mod15");
  // The list built again marks the active ones in their order.
  Press(MK_SPACE);
  capture.Clear();
  Press(MK_ENTER);
  EXPECT_EQ(capture.Text(), "");
  Console("gamedir kv1\n");
  M_CloseMenu();
}

// The row-5 game's list opens with a heading: the cursor starts on the row
// after it, and moving skips headings both ways.
TEST_F(MenuScreens, KeyBindingCursorSkipsSectionHeadings) {
  GameMode saved = game_mode;
  game_mode = GAME_CINDERMARCH;
  M_Keys_ChooseList();
  EXPECT_EQ(m_bindings.count, 54);
  EXPECT_EQ(m_bindings.first, 1);
  Console("unbindall\nmenu_keys\n");
  Press(MK_UP);  // wraps to the last taunt
  Press(MK_ENTER);
  Press('t', 't');
  Cbuf_RunBuffer();
  EXPECT_STREQ(key_bindings[0]['t'], "impulse 79");
  Press(MK_DOWN);  // wraps past the "Movement" heading
  Press(MK_ENTER);
  Press('w', 'w');
  Cbuf_RunBuffer();
  EXPECT_STREQ(key_bindings[0]['w'], "+forward");
  for (int i = 0; i < 8; i++) Press(MK_DOWN);  // over the "Combat" heading
  Press(MK_ENTER);
  Press('1', '1');
  Cbuf_RunBuffer();
  EXPECT_STREQ(key_bindings[0]['1'], "impulse 1");
  game_mode = saved;
  M_Keys_ChooseList();
}

TEST_F(MenuScreens, ServerListFromAFakeMasterJoinsTheChosenServer) {
  PythonPeer peer("menu_master", {});
  ASSERT_TRUE(peer.Ready());
  Cvar_Set("sv_master1", ("127.0.0.1:" + std::to_string(peer.Port(0))).c_str());
  for (const char* name : {"sv_master2", "sv_master3", "sv_master4"}) Cvar_Set(name, "");
  NetAddress discard;
  KTNET_AddressFromString(&discard, "127.0.0.1:9", 0);
  serverlist_broadcastaddress = discard;
  ConsoleCapture capture;
  Console("menu_multiplayer\n");
  Press(MK_ENTER);  // join a game
  Press(MK_ENTER);  // search
  ASSERT_EQ(m_state, m_slist);
  // The queries run quietly while the list is shown.
  EXPECT_EQ(capture.Text().find("Sending requests to master servers"), std::string::npos);
  // Enter on the empty list queues nothing.
  Cbuf_RunBuffer();  // "stopdemo" from the network configuration
  Press(MK_ENTER);
  EXPECT_TRUE(Cbuf_IsEmpty());
  cl.real_frame_time = 0.05;
  for (int i = 0; i < 4000 && serverlist_viewcount < 2; i++) {
    host_realtime += 0.01;
    NetConn_RunClient();
    usleep(1000);
  }
  ASSERT_EQ(serverlist_viewcount, 2);
  int alpha = strcmp(serverlist_cache[serverlist_viewlist[0]].info.name, "Alpha") ? 1 : 0;
  ASSERT_STREQ(serverlist_cache[serverlist_viewlist[alpha]].info.name, "Alpha");
  EXPECT_EQ(serverlist_masterreplycount, 1);
  if (alpha) Press(MK_DOWN);
  Press(MK_ENTER);
  Cbuf_RunBuffer();
  for (int i = 0; i < 4000 && cls.state != ca_connected; i++) {
    host_realtime += 0.01;
    NetConn_RunClient();
    usleep(1000);
  }
  EXPECT_EQ(cls.state, ca_connected);
  EXPECT_EQ(key_dest, key_game);
  EXPECT_EQ(m_state, m_none);
  ASSERT_NE(cls.connection, nullptr);
  EXPECT_EQ(cls.connection->peeraddress.port, peer.Port(1));
  CL_Disconnect();
}

}  // namespace

namespace {

// Started with -forcemmenu and a "menu.dat" present, the built-in menu runs
// and stays through "menu_restart".
TEST(MenuRouting, ForcedBuiltInMenuStaysThroughRestart) {
  const ScratchDir& dir = HostTest_StartEngine("menu_routing", {"-forcemmenu"});
  dir.WriteFile("kv1/menu.dat", "not a program\n");
  ASSERT_TRUE(FS_HasFile("menu.dat"));
  EXPECT_STREQ(Cvar_StringOf("forcemmenu"), "1");
  EXPECT_EQ(core_asks_menu.key, M_HandleKey);
  EXPECT_EQ(core_asks_menu.draw, M_DrawCurrentScreen);
  Console("menu_restart\n");
  EXPECT_EQ(core_asks_menu.toggle, M_ToggleBuiltin);
  EXPECT_EQ(core_asks_menu.shutdown, M_ShutdownBuiltin);
  // The restart shut the menu down first: the keys went back to the game.
  EXPECT_EQ(key_dest, key_game);
}

}  // namespace
