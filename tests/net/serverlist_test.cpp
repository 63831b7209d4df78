// The server browser's view: answers fill entries and their display lines,
// the view follows the sort field and flags, the and/or masks and the
// version range, and holds still while net_slist_pause is set.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"
#include "net_test_support.h"

namespace {

// The cache, view, masks and sort settings are globals, so they are reset on both sides of a test.
// The cvars in the list go back to their defaults, and a test that changes others restores them
// itself.
class ServerList : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    ServerList_FreeCache();
    ServerList_ResetMasks();
    serverlist_sortbyfield = SLIF_PING;
    serverlist_sortflags = 0;
  }
  void TearDown() override {
    ServerList_FreeCache();
    ServerList_ResetMasks();
    for (const char* name : {"net_slist_favorites", "net_slist_pause", "gameversion", "gameversion_min",
                             "gameversion_max", "developer"})
      Cvar_Set(name, Cvar_DefaultOf(name));
  }

  // A listed server answering with an information reply after ping ms.
  static int Answer(int host, const std::string& name, const std::string& map, int ping, int version = 0,
                    int players = 2, int maxplayers = 8) {
    const std::string address = "127.0.0." + std::to_string(host) + ":26000";
    // The server has to be listed before it answers, since the ping is measured from the query
    // time of its entry. A host that is already listed keeps that entry, so a second answer
    // updates it.
    ServerList_AddAddress(1, address.c_str(), false);
    int index = -1;
    for (int i = 0; i < serverlist_cachecount; i++)
      if (address == serverlist_cache[i].info.cname) index = i;
    // The query is dated back by the wanted ping: for 50 ms it was sent 0.05 seconds ago.
    serverlist_cache[index].querytime = host_realtime - ping / 1000.0;
    std::string text = "infoResponse\n\\gamename\\Test\\modname\\kv1\\gameversion\\" + std::to_string(version) +
                       "\\sv_maxclients\\" + std::to_string(maxplayers) + "\\clients\\" + std::to_string(players) +
                       "\\bots\\0\\mapname\\" + map + "\\hostname\\" + name + "\\protocol\\3";
    NetAddress sender = NetTest_Address(address);
    // The reply goes directly to the browser's handler, without a socket. It reports no bots, so
    // all its clients count as humans.
    NetConn_ClientBrowserPacket("info", text.c_str(), static_cast<int>(text.size()), &sender);
    return index;
  }

  // The view holds indices into the cache, so the names come out in display order and show what
  // the cache holds now.
  static std::vector<std::string> View() {
    std::vector<std::string> names;
    for (int i = 0; i < serverlist_viewcount; i++) names.push_back(serverlist_cache[serverlist_viewlist[i]].info.name);
    return names;
  }
};

using Names = std::vector<std::string>;

TEST_F(ServerList, AnswersFillEntriesAndDisplayLines) {
  int i = Answer(2, "Host", "dm4", 50, 0, 2, 8);
  const ServerListEntry& e = serverlist_cache[i];
  EXPECT_EQ(e.querystate, SQS_QUERIED);
  EXPECT_EQ(e.info.ping, 50);
  EXPECT_EQ(e.info.numhumans, 2);
  EXPECT_EQ(e.info.freeslots, 6);
  // The name column is 65 wide: 4 characters of Host and 61 blanks.
  EXPECT_EQ(std::string(e.line1), "^7   50^7 ^3  2^7/  8 Host" + std::string(61, ' '));
  char line2[128];
  snprintf(line2, sizeof(line2), "^4%-21.21s %-19.19s ^4%-17.17s^4 %-20.20s", "127.0.0.2:26000", "Test", "kv1", "dm4");
  EXPECT_STREQ(e.line2, line2);
  // Ping and player colours.
  EXPECT_EQ(std::string(serverlist_cache[Answer(3, "Far", "x", 350, 0, 8, 8)].line1).substr(0, 15), "^1  350^7 ^1  8");
  // The first 15 characters hold the ping and the player count with their colours. Ping goes from
  // ^7 at 50 over ^3 at 250 to ^1 at 350. Players are ^3 at 2 of 8, ^7 at 5 and ^1 when full.
  EXPECT_EQ(std::string(serverlist_cache[Answer(4, "Mid", "x", 250, 0, 5, 8)].line1).substr(0, 15), "^3  250^7 ^7  5");
  int humans, slots;
  ServerList_PlayerTotals(&humans, &slots);
  // 2, 8 and 5 humans make 15. The slots are the full sizes, three times 8, and not the free
  // places.
  EXPECT_EQ(humans, 15);
  EXPECT_EQ(slots, 24);
}

TEST_F(ServerList, ViewFollowsTheSortFieldAndFlags) {
  // The order of these calls is the cache order that decides between equal keys.
  Answer(2, "zeta", "a", 50);
  Answer(3, "Alpha", "b", 50);
  Answer(4, "mid", "c", 10);
  Cvar_Set("net_slist_favorites", "127.0.0.3");  // default port 26000
  // The descending flag turns the key around but not the order of ties, so zeta stays ahead of
  // Alpha at ping 50 in both directions.
  struct Case {
    int field, flags;
    Names expected;
  } cases[] = {
      {SLIF_PING, 0, {"mid", "zeta", "Alpha"}},                    // equal pings keep cache order
      {SLIF_PING, SLSF_DESCENDING, {"zeta", "Alpha", "mid"}},
      {SLIF_NAME, 0, {"zeta", "mid", "Alpha"}},                    // text runs from z to a, case-blind
      {SLIF_NAME, SLSF_DESCENDING, {"Alpha", "mid", "zeta"}},
      {SLIF_PING, SLSF_FAVORITESFIRST, {"Alpha", "mid", "zeta"}},  // favourites before any other
      {SLIF_NAME, SLSF_FAVORITESFIRST, {"Alpha", "zeta", "mid"}},
      {SLIF_ISFAVORITE, 0, {"Alpha", "zeta", "mid"}},
      {SLIF_PLAYERS, 0, {"zeta", "Alpha", "mid"}},                 // not a sort key: cache order
  };
  Cvar_Set("developer", "1");
  for (const Case& c : cases) {
    serverlist_sortbyfield = c.field;
    serverlist_sortflags = c.flags;
    ConsoleCapture capture;
    // Changing the sort variables alone does not reorder the view, so it is rebuilt for each case.
    ServerList_RebuildView();
    EXPECT_EQ(View(), c.expected) << "field " << c.field << " flags " << c.flags;
    if (c.field == SLIF_PLAYERS) {
      EXPECT_NE(capture.Text().find("_ServerList_Entry_Compare: Bad serverlist_sortbyfield!\n"), std::string::npos);
    }
  }
}

// Each answer is one binary-search insertion; ties keep cache order.
TEST_F(ServerList, InsertionsKeepTheViewSorted) {
  // A fixed seed and unsigned wrap-around give the same pings on each run.
  unsigned seed = 7;
  for (int i = 0; i < 300; i++) {
    seed = seed * 1103515245u + 12345u;
    // Hosts repeat after 250, so the last 50 answers give listed servers a new ping and must move
    // them. With just 40 different pings there are many ties.
    Answer(1 + i % 250, std::string("s").append(std::to_string(i)), "m", static_cast<int>((seed >> 16) % 40));
  }
  ASSERT_EQ(serverlist_viewcount, 250);  // 250 hosts; later answers refresh them
  for (int i = 1; i < serverlist_viewcount; i++) {
    const ServerListInfo& a = serverlist_cache[serverlist_viewlist[i - 1]].info;
    const ServerListInfo& b = serverlist_cache[serverlist_viewlist[i]].info;
    // Equal pings are in order when the cache index rises, which also rules out a server listed
    // twice.
    ASSERT_TRUE(a.ping < b.ping || (a.ping == b.ping && serverlist_viewlist[i - 1] < serverlist_viewlist[i])) << i;
  }
}

TEST_F(ServerList, MasksFilterTheView) {
  Answer(2, "one", "^1DM3", 10);
  Answer(3, "two", "e1m1", 20);
  Answer(4, "three", "MyDm", 30);
  // This server is full, so it has no free slot and fails the numeric test further down.
  Answer(5, "four", "start", 40, 0, 8, 8);
  // The reference names a place in the global array, so it is still usable after each reset, which
  // empties the mask.
  ServerListMask& and0 = serverlist_andmasks[0];
  // Operator 0 on the map: contains "dm", any letter case, colour codes ignored.
  and0.active = true;
  and0.tests[SLIF_MAP] = 0;
  snprintf(and0.info.map, sizeof(and0.info.map), "DM");
  ServerList_RebuildView();
  EXPECT_EQ(View(), (Names{"one", "three"}));
  // An inactive second mask ends the and-set; a later active one is not looked at.
  serverlist_andmasks[2].active = true;
  // No server can pass this test, so the view would be empty if the third mask were looked at.
  serverlist_andmasks[2].tests[SLIF_PING] = 3;  // ping < 0
  ServerList_RebuildView();
  EXPECT_EQ(View(), (Names{"one", "three"}));
  ServerList_ResetMasks();

  // Numbers: free slots above 0 and a ping of at most 30.
  and0.active = true;
  and0.tests[SLIF_FREESLOTS] = 5;
  and0.tests[SLIF_PING] = 2;
  and0.info.ping = 30;
  ServerList_RebuildView();
  EXPECT_EQ(View(), (Names{"one", "two", "three"}));
  ServerList_ResetMasks();

  // Or-masks: with the first inactive nothing is filtered; a failing first
  // one followed by an inactive one hides everything.
  serverlist_ormasks[1].active = true;
  ServerList_RebuildView();
  EXPECT_EQ(View().size(), 4u);
  ServerList_ResetMasks();
  ServerListMask& or0 = serverlist_ormasks[0];
  or0.active = true;
  or0.tests[SLIF_NAME] = 4;
  // No server has this name, so the first or-mask fails for all four.
  snprintf(or0.info.name, sizeof(or0.info.name), "nobody");
  ServerList_RebuildView();
  EXPECT_TRUE(View().empty());
  ServerListMask& or1 = serverlist_ormasks[1];
  or1.active = true;
  or1.tests[SLIF_MAP] = 8;  // starts with
  snprintf(or1.info.map, sizeof(or1.info.map), "E1");
  ServerList_RebuildView();
  // The first or-mask still fails, but passing one is enough. E1 matches e1m1 without regard to
  // case.
  EXPECT_EQ(View(), (Names{"two"}));
  ServerList_ResetMasks();

  // Operators out of range fail with a developer line.
  Cvar_Set("developer", "1");
  ConsoleCapture capture;
  and0.active = true;
  and0.tests[SLIF_PING] = 10;
  ServerList_RebuildView();
  EXPECT_TRUE(View().empty());
  and0.tests[SLIF_PING] = 0;
  and0.tests[SLIF_NAME] = 11;
  // The letter o occurs in one, two and four, so the empty view comes from the operator and not
  // from the text.
  snprintf(and0.info.name, sizeof(and0.info.name), "o");
  ServerList_RebuildView();
  EXPECT_TRUE(View().empty());
  EXPECT_NE(capture.Text().find("_ServerList_CompareInt: Bad op!\n"), std::string::npos);
  EXPECT_NE(capture.Text().find("_ServerList_CompareStr: Bad op!\n"), std::string::npos);
}

TEST_F(ServerList, GameVersionRangeRunsFromMaxUpToMin) {
  Cvar_Set("gameversion", "5");
  // The server has version 4, and the local version is 5. From 7 down to 3 includes 4, while 3 and
  // 7 the other way round do not. With both at -1 there is no range, and the versions have to be
  // equal.
  struct Case {
    const char *min, *max;
    bool shown;
  } cases[] = {{"7", "3", true}, {"3", "7", false}, {"-1", "-1", false}};
  for (const Case& c : cases) {
    // An empty cache makes each answer a new entry that is judged under the current settings.
    ServerList_FreeCache();
    Cvar_Set("gameversion_min", c.min);
    Cvar_Set("gameversion_max", c.max);
    int i = Answer(2, "v4", "m", 10, 4);
    EXPECT_EQ(serverlist_viewcount, c.shown ? 1 : 0) << c.min << " " << c.max;
    // The colour before the mod name shows the same verdict: ^4 when the version fits, ^1 when it
    // does not.
    EXPECT_NE(std::string(serverlist_cache[i].line2).find(c.shown ? " ^4kv1" : " ^1kv1"), std::string::npos);
  }
  ServerList_FreeCache();
  // The last case left both limits at -1, so version 5 is shown because it equals the local one.
  Answer(3, "v5", "m", 10, 5);
  EXPECT_EQ(serverlist_viewcount, 1);
}

TEST_F(ServerList, PauseHoldsTheViewUntilItEnds) {
  serverlist_sortbyfield = SLIF_NAME;
  Answer(2, "b", "m", 10);
  Answer(3, "a", "m", 10);
  EXPECT_EQ(View(), (Names{"b", "a"}));
  // A frame runs before and after the cvar changes, so the browser sees the pause begin.
  ServerList_RunClientFrame();
  Cvar_Set("net_slist_pause", "1");
  ServerList_RunClientFrame();
  Answer(3, "c", "m", 10);  // answers again under a new name
  Answer(4, "d", "m", 10);  // and a new server
  // The order is frozen, but the names are read from the cache, so the renamed server shows as c
  // in its old place. The new server is cached and not yet in the view.
  EXPECT_EQ(View(), (Names{"b", "c"}));
  ServerList_RunClientFrame();
  EXPECT_EQ(View(), (Names{"b", "c"}));
  Cvar_Set("net_slist_pause", "0");
  ServerList_RunClientFrame();
  // The first frame after the pause rebuilds the view, which adds d and sorts by name from z to a.
  EXPECT_EQ(View(), (Names{"d", "c", "b"}));
}

TEST_F(ServerList, RefreshTimesOutSilentServersFromTheView) {
  Answer(2, "gone", "m", 10);
  Answer(3, "here", "m", 20);
  ASSERT_EQ(serverlist_viewcount, 2);
  // The counter is global, so the test compares with its value before the refresh.
  int replies = serverlist_serverreplycount;
  Cvar_Set("net_slist_maxtries", "0");  // asked enough already
  Cvar_Set("sv_master1", "");
  Cmd_RunLine("net_refresh", CmdSource_Console);
  // The refresh keeps the entries and marks them as waiting for a new answer.
  EXPECT_EQ(serverlist_cache[0].querystate, SQS_REFRESHING);
  // With no wait left and no tries allowed, a single client frame is enough to give up on both
  // servers.
  serverlist_querywaittime = 0;
  cl.real_frame_time = 1;
  ServerList_RunClientFrame();
  EXPECT_EQ(serverlist_cache[0].querystate, SQS_TIMEDOUT);
  EXPECT_EQ(serverlist_cache[1].querystate, SQS_TIMEDOUT);
  EXPECT_EQ(serverlist_viewcount, 0);
  // A server that times out takes its earlier reply off the count, one for each of the two.
  EXPECT_EQ(serverlist_serverreplycount, replies - 2);
  // This cvar is not in TearDown's list, so it is put back here.
  Cvar_Set("net_slist_maxtries", "3");
}

}  // namespace
