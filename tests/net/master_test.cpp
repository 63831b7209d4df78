// Heartbeats to a Python UDP listener set as master, and a whole query pass
// against a Python fake master, its listed servers, a LAN server and a
// stranger: retries and their spacing, the pacing of queries, and which
// master lists and answers are taken.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/cmd.h"
#include "menu/menu.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"
#include "net_test_support.h"
#include "support/python_peer.h"
#include "support/udp_listener.h"

namespace {

const std::string kHeartbeat = std::string("\xff\xff\xff\xff", 4) + "heartbeat Nightforge\n";

class Master : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    cls.state = ca_disconnected;
    NetConn_RefreshPorts();
    ServerList_QueryFromMenu(true, false, false, false);
    saved_broadcast_ = serverlist_broadcastaddress;
    host_realtime += 100;  // past any LAN query of an earlier test
  }
  void TearDown() override {
    serverlist_broadcastaddress = saved_broadcast_;
    for (const char* name : {"sv_master1", "sv_master2", "sv_public"}) Cvar_Set(name, Cvar_DefaultOf(name));
    Cvar_Set("sv_heartbeatperiod", "120");
    ServerList_FreeCache();
    serverlist_querysleep = true;
    if (sv.active) NetTest_StopServer();
  }
  NetAddress saved_broadcast_{};
};

int Find(const std::string& text) {
  for (int i = 0; i < serverlist_cachecount; i++)
    if (text == serverlist_cache[i].info.cname) return i;
  return -1;
}

TEST_F(Master, HeartbeatPeriodIsClampedWhenChecked) {
  struct Case {
    const char* set;
    float expected;
  } cases[] = {{"10", 30}, {"1000", 270}, {"120", 120}};
  for (const Case& c : cases) {
    Cvar_Set("sv_heartbeatperiod", c.set);
    NetConn_ScheduleHeartbeat(0);
    EXPECT_EQ(Cvar_ValueOf("sv_heartbeatperiod"), c.expected) << c.set;
  }
}

TEST_F(Master, PublicServerWithSlotsHeartbeatsAndOneSlotNever) {
  UdpListener masters({"127.0.0.1:0", "127.0.0.1:0"});
  ASSERT_TRUE(masters.Ready());
  Cvar_Set("sv_public", "1");
  Cvar_Set("sv_heartbeatperiod", "270");

  NetTest_StartServer(2);
  Cvar_Set("sv_master1", NetTest_Local(std::stoi(masters.Port(0))).c_str());
  serverlist_nextheartbeattime = 0;
  NetConn_ScheduleHeartbeat(0);  // due: the first heartbeat
  NetConn_ScheduleHeartbeat(0);  // not due again for 270 seconds
  host_realtime += 1;
  NetConn_ScheduleHeartbeat(1);  // a client joined: within 30 seconds
  EXPECT_LE(serverlist_nextheartbeattime, host_realtime + 30);
  host_realtime += 29;
  NetConn_ScheduleHeartbeat(0);
  host_realtime += 1.5;
  NetConn_ScheduleHeartbeat(0);  // the second heartbeat
  NetTest_StopServer();

  NetTest_StartServer(1);
  Cvar_Set("sv_master1", NetTest_Local(std::stoi(masters.Port(1))).c_str());
  serverlist_nextheartbeattime = 0;
  NetConn_ScheduleHeartbeat(0);
  NetConn_ScheduleHeartbeat(2);
  Cmd_RunLine("heartbeat", CmdSource_Console);
  NetTest_StopServer();

  ConsoleCapture capture;
  Cmd_RunLine("heartbeat", CmdSource_Console);
  EXPECT_NE(capture.Text().find("No server running, can not heartbeat to master server.\n"), std::string::npos);

  auto packets = masters.Finish();
  ASSERT_EQ(packets[0].size(), 2u);
  EXPECT_EQ(packets[0][0], kHeartbeat);
  EXPECT_EQ(packets[0][1], kHeartbeat);
  EXPECT_TRUE(packets[1].empty());
}

TEST_F(Master, MasterListIsQueriedWithRetriesAndFillsTheBrowser) {
  PythonPeer peer("fake_master", {});
  ASSERT_TRUE(peer.Ready());
  const std::string answering = NetTest_Local(peer.Port(1)), silent = NetTest_Local(peer.Port(2));
  const std::string lan = NetTest_Local(peer.Port(3)), unlisted = NetTest_Local(peer.Port(5));
  Cvar_Set("sv_master1", NetTest_Local(peer.Port(0)).c_str());
  serverlist_broadcastaddress = NetTest_Address(lan);
  ConsoleCapture capture;
  Cmd_RunLine("net_slist", CmdSource_Console);

  // Each pass is one client frame of 50 ms; note when the silent server is asked.
  std::vector<double> silent_tries;
  double listed_at = -1;
  cl.real_frame_time = 0.05;
  ASSERT_TRUE(NetTest_Pump(
      [&] {
        int s = Find(silent);
        return s >= 0 && serverlist_cache[s].querystate == SQS_TIMEDOUT;
      },
      [&] {
        NetConn_RunClient();
        int s = Find(silent);
        if (s >= 0 && listed_at < 0) listed_at = host_realtime;
        if (s >= 0 && serverlist_cache[s].querycounter > silent_tries.size()) silent_tries.push_back(host_realtime);
      },
      1200, 0.05));
  peer.Go();
  peer.WaitExit();

  EXPECT_EQ(peer.Field("master_request"),
            std::string("getservers ") + (game_name ? game_name : "") + " 3 empty full");
  // The broadcast carried the legacy request and "getstatus".
  std::string legacy = HexOf(std::string("\x80\x00\x00\x0c\x02MORVO\x00\x03", 12));
  int lanrequests = 0;
  for (const std::string& line : peer.Lines())
    if (line == "lan_request " + legacy || line == "lan_request " + HexOf("\xff\xff\xff\xffgetstatus")) lanrequests++;
  EXPECT_EQ(lanrequests, 2);

  // Three tries, each net_slist_timeout (4 s) after the last, the first
  // after the 3 seconds given to further master answers.
  ASSERT_EQ(silent_tries.size(), 3u);
  EXPECT_GE(silent_tries[0] - listed_at, 3.0 - 0.06);
  EXPECT_NEAR(silent_tries[1] - silent_tries[0], 4.0, 0.06);
  EXPECT_NEAR(silent_tries[2] - silent_tries[1], 4.0, 0.06);
  EXPECT_EQ(peer.Field("silent_queries"), "3");
  EXPECT_EQ(peer.Field("silent_query"), HexOf("\xff\xff\xff\xffgetstatus"));
  EXPECT_EQ(peer.Field("answering_queries"), "1");
  // The stranger's list was not taken, so its server was never asked.
  EXPECT_EQ(peer.Field("unlisted_queries"), "0");
  EXPECT_EQ(Find(unlisted), -1);

  // One entry per listed server (the doubled one once, port 0 skipped), and the LAN server.
  EXPECT_EQ(serverlist_cachecount, 3);
  int a = Find(answering), l = Find(lan);
  ASSERT_GE(a, 0);
  ASSERT_GE(l, 0);
  const ServerListInfo& info = serverlist_cache[a].info;
  EXPECT_STREQ(info.name, "Answering");
  EXPECT_STREQ(info.map, "dm4");
  EXPECT_EQ(info.maxplayers, 8);
  EXPECT_EQ(info.numplayers, 2);
  EXPECT_EQ(info.numhumans, 1);
  EXPECT_EQ(info.freeslots, 6);
  EXPECT_STREQ(info.players, "5 20 \"bob\"\n0 0 \"bot\"\n");
  EXPECT_GT(info.ping, 0);
  EXPECT_LT(info.ping, 5000);
  // The view holds the two that answered, by ping: the LAN server was timed from its answer.
  ASSERT_EQ(serverlist_viewcount, 2);
  EXPECT_EQ(serverlist_viewlist[0], l);
  EXPECT_EQ(serverlist_viewlist[1], a);
  EXPECT_EQ(serverlist_masterquerycount, 1);
  EXPECT_EQ(serverlist_masterreplycount, 1);

  std::string text = capture.Text();
  EXPECT_NE(text.find("Sending requests to master servers\nListening for replies...\n"), std::string::npos);
  EXPECT_NE(text.find("received Nightforge server list...\n"), std::string::npos);
  char try3[128];
  snprintf(try3, sizeof(try3), "querying %25s (3. try)\n", silent.c_str());
  EXPECT_NE(text.find(try3), std::string::npos);
  EXPECT_NE(text.find(serverlist_cache[a].line1), std::string::npos);
}

// Queries leave at net_slist_queriespersecond, at most
// net_slist_queriesperframe in one frame.
TEST_F(Master, QueriesArePacedOverFrames) {
  UdpListener targets(std::vector<std::string>(12, "127.0.0.1:0"));
  ASSERT_TRUE(targets.Ready());
  for (int i = 0; i < 12; i++) ServerList_AddAddress(1, NetTest_Local(std::stoi(targets.Port(i))).c_str(), false);
  auto sent = [] {
    int n = 0;
    for (int i = 0; i < serverlist_cachecount; i++) n += static_cast<int>(serverlist_cache[i].querycounter);
    return n;
  };
  serverlist_querywaittime = 0;
  serverlist_queryaccumulator = 0;
  cl.real_frame_time = 0.02;  // 50 frames a second at 20 queries a second
  std::vector<int> perframe;
  for (int frame = 0; frame < 10; frame++) {
    int before = sent();
    ServerList_RunClientFrame();
    perframe.push_back(sent() - before);
  }
  int total = 0;
  for (int n : perframe) {
    EXPECT_LE(n, 1);
    total += n;
  }
  EXPECT_NEAR(total, 4, 1);

  cl.real_frame_time = 0.5;  // 2 frames a second: 10 due, 4 leave
  int before = sent();
  ServerList_RunClientFrame();
  EXPECT_EQ(sent() - before, 4);
  targets.Finish();
}

// Lists and answers straight into the client's router.
TEST_F(Master, OnlyAskedMastersAndRunningLanQueriesAddServers) {
  auto deliver = [](const std::string& text, const std::string& from) {
    std::string packet = "\xff\xff\xff\xff" + text;
    NetAddress sender = NetTest_Address(from);
    NetConn_ClientParsePacket(cl_sockets[0], reinterpret_cast<const unsigned char*>(packet.data()),
                              static_cast<int>(packet.size()), &sender);
  };
  std::string list = std::string("getserversResponse\\\x7f\x00\x00\x01\x69\x87", 25);
  deliver(list, "127.0.0.1:27950");
  deliver("statusResponse\n\\hostname\\Stranger\n", "127.0.0.9:26000");
  deliver("n\\hostname\\MW stranger\n", "127.0.0.9:27500");
  EXPECT_EQ(serverlist_cachecount, 0);

  // An asked master's list is taken, entries before a bad one included.
  UdpListener master({"127.0.0.1:0"});
  ASSERT_TRUE(master.Ready());
  const std::string masteraddress = NetTest_Local(std::stoi(master.Port(0)));
  Cvar_Set("sv_master1", masteraddress.c_str());
  serverlist_broadcastaddress = NetTest_Address(masteraddress);
  ConsoleCapture capture;
  ServerList_QueryFromMenu(true, true, false, false);
  deliver(list + "?junk!!", NetTest_Local(std::stoi(master.Port(0)) + 1));  // same host, another port
  EXPECT_EQ(serverlist_cachecount, 0);
  deliver(list + "?junk!!", masteraddress);
  EXPECT_EQ(serverlist_cachecount, 1);
  EXPECT_STREQ(serverlist_cache[0].info.cname, "127.0.0.1:27015");
  EXPECT_NE(capture.Text().find("Error while parsing the server list\n"), std::string::npos);

  // While the broadcast query runs a stranger's answer is a LAN server.
  deliver("statusResponse\n\\hostname\\Neighbour\n", "127.0.0.9:26000");
  ASSERT_EQ(serverlist_cachecount, 2);
  EXPECT_STREQ(serverlist_cache[1].info.name, "Neighbour");
  std::string legacy("\x80\x00\x00\x1f\x83" "1.2.3.4:26000\0Old\0e1m1\0\x03\x08\x03", 31);
  NetAddress from = NetTest_Address("127.0.0.10:26000");
  NetConn_ClientParsePacket(cl_sockets[0], reinterpret_cast<const unsigned char*>(legacy.data()), 31, &from);
  ASSERT_EQ(serverlist_cachecount, 3);
  EXPECT_STREQ(serverlist_cache[2].info.game, "Morvo");
  EXPECT_STREQ(serverlist_cache[2].info.map, "e1m1");
  EXPECT_EQ(serverlist_cache[2].info.maxplayers, 8);
  // Once it is over they are ignored again.
  host_realtime += 60;
  deliver("statusResponse\n\\hostname\\Late\n", "127.0.0.11:26000");
  EXPECT_EQ(serverlist_cachecount, 3);
  master.Finish();
}

// The MW masters come from their fixed table; their list and the servers'
// "n" status replies fill MW entries.
TEST_F(Master, MWMasterListAndStatusReplies) {
  UdpListener peers({"127.0.0.1:0", "127.0.0.1:0"});
  ASSERT_TRUE(peers.Ready());
  static std::string masteraddress;
  masteraddress = NetTest_Local(std::stoi(peers.Port(0)));
  const int serverport = std::stoi(peers.Port(1));
  ServerListMWMaster& row = serverlist_mwmasters[4];
  const char* saved = row.value;
  row.value = masteraddress.c_str();
  ConsoleCapture capture;
  Cmd_RunLine("net_slistmw", CmdSource_Console);
  row.value = saved;

  auto deliver = [](const std::string& text, const std::string& from) {
    std::string packet = "\xff\xff\xff\xff" + text;
    NetAddress sender = NetTest_Address(from);
    NetConn_ClientParsePacket(cl_sockets[0], reinterpret_cast<const unsigned char*>(packet.data()),
                              static_cast<int>(packet.size()), &sender);
  };
  std::string list = "d\n";
  list += std::string("\x7f\x00\x00\x01", 4) + static_cast<char>(serverport >> 8) + static_cast<char>(serverport & 255);
  list += std::string("\xff\xff\xff\xff\x00\x01\x7f\x00\x00\x02\x69\x87", 12);  // ends the list
  deliver(list, masteraddress);
  ASSERT_EQ(serverlist_cachecount, 1);
  EXPECT_EQ(serverlist_cache[0].protocol, 11);
  serverlist_querywaittime = 0;
  cl.real_frame_time = 1;
  ServerList_RunClientFrame();
  EXPECT_EQ(serverlist_cache[0].querycounter, 1u);
  deliver("n\\*gamedir\\kv1\\map\\e2m2\\hostname\\Old world\\maxclients\\6\n1 2 \"a\"\n3 4 \"b\"\npartial",
          NetTest_Local(serverport));
  const ServerListInfo& info = serverlist_cache[0].info;
  EXPECT_STREQ(info.game, "MorvoWorld");
  EXPECT_STREQ(info.mod, "kv1");
  EXPECT_STREQ(info.map, "e2m2");
  EXPECT_STREQ(info.name, "Old world");
  EXPECT_EQ(info.maxplayers, 6);
  EXPECT_EQ(info.numplayers, 2);
  EXPECT_EQ(info.numhumans, 2);
  EXPECT_EQ(serverlist_viewcount, 1);

  std::string text = capture.Text();
  EXPECT_NE(text.find("Querying master " + masteraddress + " (resolved from " + masteraddress + ")\n"),
            std::string::npos);
  EXPECT_NE(text.find("received MorvoWorld server list from " + masteraddress + "...\n"), std::string::npos);
  auto packets = peers.Finish();
  ASSERT_EQ(packets[0].size(), 1u);
  EXPECT_EQ(packets[0][0], std::string("c\n\0", 3));
  ASSERT_EQ(packets[1].size(), 1u);
  EXPECT_EQ(packets[1][0], "\xff\xff\xff\xffstatus\n");
}

// A favourite is asked even without masters, and the engine's own server
// answers the query.
TEST_F(Master, FavouriteIsAskedAndTheEnginesServerAnswers) {
  NetTest_StartServer(4);
  const std::string server = NetTest_Local(NetTest_ServerPort());
  Cvar_Set("hostname", "Own server");
  Cvar_Set("net_slist_favorites", (server + " 127.0.0.1:9").c_str());
  ConsoleCapture capture;
  Cmd_RunLine("net_slist", CmdSource_Console);
  cl.real_frame_time = 0.05;
  ASSERT_TRUE(NetTest_Pump([&] { return Find(server) >= 0 && serverlist_cache[Find(server)].querystate == SQS_QUERIED; },
                           [] {
                             NetConn_RunClient();
                             NetConn_RunServer();
                           },
                           400, 0.05));
  const ServerListEntry& e = serverlist_cache[Find(server)];
  EXPECT_STREQ(e.info.name, "Own server");
  EXPECT_STREQ(e.info.map, "testmap");
  EXPECT_EQ(e.info.maxplayers, 4);
  EXPECT_EQ(e.info.numplayers, 0);
  EXPECT_EQ(e.info.protocol, 3);
  EXPECT_EQ(e.info.isfavorite, 1);
  EXPECT_EQ(e.protocol, 1);
  EXPECT_EQ(serverlist_cachecount, 2);  // both favourites
  ASSERT_EQ(serverlist_viewcount, 1);
  EXPECT_NE(capture.Text().find("Unable to query master servers, no suitable network sockets active.\n"),
            std::string::npos);
  EXPECT_STREQ(m_return_reason, "No network");
  Cvar_Set("net_slist_favorites", "");
  Cvar_Set("hostname", "UNNAMED");
}

}  // namespace
