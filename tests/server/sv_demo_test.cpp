// Per-client demos: a Python client over loopback UDP connects to a server
// recording per-client demos and leaves; the demo file, read back by
// Python's struct, holds the greeting, the datagrams and the closing
// disconnect record. Then the record layout and the begin and end rules on
// a slot with an unsent connection.
#include <glob.h>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "core/bytes.h"
#include "core/console.h"
#include "fs/fs.h"
#include "net/upper/net_upper.h"
#include "server/server_local.h"
#include "server/sv_progs.h"
#include "server/sv_udp_session.h"

namespace {

std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> found;
  glob_t g;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; i++) found.push_back(g.gl_pathv[i]);
  globfree(&g);
  return found;
}

TEST(DemoUdpTest, AConnectingClientIsRecordedUntilItLeaves) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    ScratchDir scratch("sv_demo_udp");
    SvHarness_Start();
    int port = SvUdp_StartServer(scratch);
    ASSERT_GT(port, 0);
    Cvar_SetQuickFloat(&sv_autodemo_perclient, static_cast<float>(level));
    Cvar_SetQuick(&sv_autodemo_perclient_nameformat, "sv_autodemos/run");
    ConsoleCapture console;
    {
      PythonPeer peer("game_client", {std::to_string(port), "0"});
      ASSERT_TRUE(peer.Ready());
      std::string address = "127.0.0.1:" + std::to_string(peer.Port(0));
      std::string file = "sv_autodemos/run_start_1_127-0-0-1-" + std::to_string(peer.Port(0)) + ".dem";
      peer.Go();
      SvUdp_Pump(&peer);
      EXPECT_EQ(peer.Field("accepted"), "1");
      // The client's disconnect is read in a later frame than its exit.
      for (int i = 0; i < 20 && svs.clients[0].active; i++) {
        NetConn_RunServer();
        usleep(5000);
      }
      std::string text = console.Text();
      EXPECT_NE(text.find("Recording demo for # 1 (" + address + ") to " + file + "\n"), std::string::npos) << text;
      EXPECT_NE(text.find("Stopped recording demo for # 1 (" + address + ")\n"), std::string::npos) << text;
      ASSERT_EQ(Glob("kv1/sv_autodemos/*.dem"), std::vector<std::string>{"kv1/" + file});

      PythonPeer reader("read_demo", {scratch.Path() + "/kv1/" + file});
      reader.Go();
      reader.WaitExit();
      EXPECT_EQ(reader.Field("track"), "-1");
      EXPECT_EQ(reader.Field("end"), "ok");
      std::vector<std::string> records;
      int flagged = 0;
      for (const std::string& line : reader.Lines()) {
        if (line.rfind("record ", 0) != 0) continue;
        records.push_back(line);
        if (line.find(" client ") != std::string::npos) flagged++;
      }
      ASSERT_GE(records.size(), 3u);
      // The greeting's reliable message first (its print), datagrams of
      // time or keep-alives after, the 1-byte disconnect record last.
      EXPECT_EQ(records.front().rfind("record server 8 ", 0), 0u) << records.front();
      EXPECT_EQ(records.back(), "record server 2 1");
      bool datagram = false;
      for (const std::string& r : records)
        datagram = datagram || r.rfind("record server 7 ", 0) == 0 || r.rfind("record server 1 ", 0) == 0;
      EXPECT_TRUE(datagram);
      // Level 2 also records on the reading side, marked as client data.
      EXPECT_EQ(flagged > 0, level == 2) << flagged;
      if (::testing::Test::HasFailure()) {
        for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
        for (const std::string& line : reader.Lines()) printf("demo: %s\n", line.c_str());
      }
    }
    Cvar_SetQuickFloat(&sv_autodemo_perclient, 0);
    SvUdp_StopServer();
  }
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_demo");
    SvHarness_Start();
    std::memset(&slot, 0, sizeof(slot));
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    slot.netconnection = NetConn_Open(nullptr, &address);
    snprintf(slot.name, sizeof(slot.name), "viewer");
    svs.clients = &slot;
  }
  void TearDown() override {
    SV_EndClientDemo(&slot);
    NetConn_Close(slot.netconnection);
    scratch.reset();
  }
  std::unique_ptr<ScratchDir> scratch;
  ClientSlot slot;
};

std::string Record(uint32_t word, const std::string& bytes) {
  unsigned char head[16] = {};
  Bytes_StoreLittleLong(head, word);
  return std::string(reinterpret_cast<char*>(head), sizeof(head)) + bytes;  // no entity: angles 0
}

TEST_F(DemoTest, RecordsFollowTheDemoLayoutAndASecondBeginKeepsTheFirstFile) {
  ConsoleCapture console;
  SV_BeginClientDemo(&slot, "demos/one", 3);
  SV_BeginClientDemo(&slot, "demos/two.dem", 3);                                         // already recording: ignored
  SV_AppendClientDemo(&slot, reinterpret_cast<const unsigned char*>("\x07"), 0, false);  // empty: nothing
  SV_AppendClientDemo(&slot, reinterpret_cast<const unsigned char*>("\x01\x01\x01"), 3, true);
  SV_WriteDemoViewpointComment(&slot);
  SV_EndClientDemo(&slot);
  SV_EndClientDemo(&slot);  // not recording: nothing
  std::string comment = std::string("\x09") + "\n// this demo contains the point of view of: viewer\n" + '\0';
  EXPECT_EQ(scratch->ReadFile("kv1/demos/one.dem"), "3\n" + Record(0x80000003u, "\x01\x01\x01") +
                                                        Record(static_cast<uint32_t>(comment.size()), comment) +
                                                        Record(1, "\x02"));
  EXPECT_TRUE(Glob("kv1/demos/two*").empty());
  EXPECT_EQ(console.Text(),
            "Recording demo for # 1 (127.0.0.1:9) to demos/one.dem\nStopped recording demo for # 1 (127.0.0.1:9)\n");
  // A name with its extension is used as it is.
  SV_BeginClientDemo(&slot, "demos/three.dem", -1);
  SV_EndClientDemo(&slot);
  EXPECT_EQ(scratch->ReadFile("kv1/demos/three.dem").substr(0, 3), "-1\n");
}

}  // namespace
