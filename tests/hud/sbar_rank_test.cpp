// The ranking of the scoreboard without a window: frag order with ties in
// slot order, the Lumora team grouping and team order, the rank lookup, and the
// ping requests of the shown scoreboard on each protocol.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "client/cl_test_support.h"
#include "core/args.h"
#include "hud/sbar.h"

namespace {

struct Player {
  const char* name;
  int frags;
  int colors;
};

void Seat(const std::vector<Player>& players, int maxclients = 8) {
  ClTest_NewLevel(PROTOCOL_NF7, maxclients);
  for (size_t i = 0; i < players.size(); i++) {
    ScoreRecord& s = cl.scoreboard[i];
    strcpy(s.name, players[i].name);
    s.frags = players[i].frags;
    s.colors = players[i].colors;
  }
}

std::string Ranked() {
  std::string out;
  for (int n = 0; Sbar_PlayerAtRank(n) >= 0; n++)
    out.append(n ? " " : "").append(cl.scoreboard[Sbar_PlayerAtRank(n)].name);
  return out;
}

Cvar* Teamplay() {
  Cvar* v = Cvar_Lookup("teamplay");
  return v ? v : Cvar_Get("teamplay", "0", 0, "team rules for the game program (0 off)");
}

}  // namespace

TEST(SbarRank, FragOrderKeepsSlotOrderOnTiesAndSkipsEmptySlots) {
  Seat({{"a", 3, 0}, {"", 99, 0}, {"b", 7, 0}, {"c", 3, 0}, {"d", -2, 0}, {"e", 7, 0}});
  Sbar_RankPlayers();
  EXPECT_EQ(Ranked(), "b e a c d");
  EXPECT_EQ(Sbar_PlayerAtRank(-1), -1);
  EXPECT_EQ(Sbar_PlayerAtRank(5), -1);
  EXPECT_EQ(Sbar_PlayerAtRank(0), 2);
}

TEST(SbarRank, LumoraTeamGamesGroupPlayersByColour) {
  const GameMode saved = game_mode;
  game_mode = GAME_LUMORA;
  // Red (team colour 4) and blue (13); a spectator at -666 on red.
  Seat({{"r1", 5, 0x44}, {"b1", 9, 0xdd}, {"r2", 8, 0x44}, {"watcher", -666, 0x44}, {"b2", 1, 0xdd}});
  Cvar_SetQuick(Teamplay(), "1");
  Sbar_RankPlayers();
  // Grouped by the whole colours value, descending, frag order within.
  EXPECT_EQ(Ranked(), "b1 b2 r2 r1 watcher");
  cl.is_local_game = true;
  EXPECT_TRUE(Sbar_IsLumoraTeamGame());
  // Red sorts before blue in the team lists whatever the numbers.
  ScoreRecord red{}, blue{};
  red.colors = 4 * 17;
  blue.colors = 13 * 17;
  EXPECT_LT(Sbar_TeamOrderCompare(&red, &blue), 0);
  Cvar_SetQuick(Teamplay(), "0");
  EXPECT_FALSE(Sbar_IsLumoraTeamGame());
  Sbar_RankPlayers();
  EXPECT_EQ(Ranked(), "b1 r2 r1 b2 watcher");
  game_mode = saved;
}

TEST(SbarRank, PingRequestsFollowTheProtocolAndWaitForTheTextReply) {
  struct Case {
    ProtocolVersion protocol;
    const char* text;
  } cases[] = {{PROTOCOL_NF6, "ping"},
               {PROTOCOL_MORVO, "ping"},
               {PROTOCOL_NF1, "ping"},
               {PROTOCOL_NF7, "pings"},
               {PROTOCOL_MW, "pings"}};
  static NetConnection connection;
  static unsigned char data[1024];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClTest_NewLevel(c.protocol);
    memset(&connection, 0, sizeof(connection));
    connection.message.data = data;
    connection.message.maxsize = sizeof(data);
    cls.connection = &connection;
    host_realtime += 10;
    Sbar_RequestPings();
    ASSERT_EQ(connection.message.cursize, static_cast<int>(strlen(c.text)) + 2);
    EXPECT_EQ(data[0], clc_stringcmd);
    EXPECT_STREQ(reinterpret_cast<char*>(data + 1), c.text);
    // Within 2 s nothing more.
    host_realtime += 1.5;
    Sbar_RequestPings();
    EXPECT_EQ(connection.message.cursize, static_cast<int>(strlen(c.text)) + 2);
    // "ping" with no reply yet is held back four times, then sent again.
    int sent = 1;
    for (int i = 0; i < 5; i++) {
      host_realtime += 2.5;
      const int before = connection.message.cursize;
      Sbar_RequestPings();
      if (connection.message.cursize > before) sent++;
    }
    EXPECT_EQ(sent, std::string(c.text) == "ping" ? 2 : 6);
    cls.connection = nullptr;
    cl.parsingtextexpectingpingforscores = 0;
  }
}

TEST(SbarRank, ViewedPlayerIsOnlyAPlayerSlot) {
  Seat({{"a", 1, 0}, {"b", 2, 0}}, 4);
  for (int entity : {0, -1, 5, 300, 32767}) {
    cl.view_entity = entity;
    EXPECT_EQ(Sbar_ViewedPlayer(), nullptr) << entity;
  }
  cl.view_entity = 1;
  EXPECT_EQ(Sbar_ViewedPlayer(), &cl.scoreboard[0]);
  cl.view_entity = 4;
  EXPECT_EQ(Sbar_ViewedPlayer(), &cl.scoreboard[3]);
}
