// Console outputs through the subsystems that carry them: the log file and
// its early-text queue through the file system, and the UDP log and
// remote-console reply packets through the network, seen by a real listener.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "support/engine_harness.h"
#include "support/udp_listener.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    NfTest_StartCore();
    FS_FillCoreAsksFs();
    NetConn_FillCoreAsksNet();
  }
};

std::string NewestLine() {
  if (con_lines.lines_count == 0) return "<none>";
  const ConLine& line = ConLines_At(&con_lines, con_lines.lines_count - 1);
  return std::string(line.start, static_cast<size_t>(line.len));
}

std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

const char* const kStamp = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

TEST_F(ConsoleTest, LogFileGetsEveryLineBetweenItsBanners) {
  ScratchDir dir("console-log");
  Con_PrintText("early line\n");  // queued: no log is open yet
  Cvar_SetQuick(&log_file, "first.log");
  Con_FlushLog();
  Con_PrintText("late ");
  Con_PrintText("line\n");
  Cvar_SetQuick(&log_file, "second.log");
  Con_PrintText("^1moved\n");
  Con_CloseLog();

  std::string first = ReadAll("first.log");
  std::string started = std::string("====== Log started \\(") + kStamp + "\\) ======\n";
  std::string stopped = std::string("====== Log stopped \\(") + kStamp + "\\) ======\n\n";
  EXPECT_TRUE(std::regex_match(first.substr(0, first.find('\n') + 1), std::regex(started))) << first;
  size_t early = first.find("^7early line\n");
  size_t late = first.find("^7late line\n");
  ASSERT_NE(early, std::string::npos);
  ASSERT_NE(late, std::string::npos);
  EXPECT_LT(early, late);
  EXPECT_TRUE(std::regex_match(first.substr(late), std::regex("\\^7late line\n" + stopped))) << first.substr(late);
  EXPECT_EQ(first.find("moved"), std::string::npos);
  EXPECT_TRUE(std::regex_match(ReadAll("second.log"), std::regex(started + "\\^7\\^1moved\n" + stopped)))
      << ReadAll("second.log");

  // A name the file layer refuses: its complaint is a line of its own and the
  // printed line is stored once.
  Cvar_SetQuick(&log_file, "/refused.log");
  ConsoleCapture capture;
  Con_PrintText("after\n");
  std::string stored = capture.Text();
  EXPECT_NE(stored.find("rejected"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("after"), stored.rfind("after")) << stored;
  EXPECT_NE(stored.find("\nafter\n"), std::string::npos) << stored;
  // The same for a formatted print, whose text the complaint must not touch.
  capture.Clear();
  Con_PrintFormat("%s and %s\n", "one", "two");
  stored = capture.Text();
  EXPECT_NE(stored.find("rejected"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("one and two"), stored.rfind("one and two")) << stored;
  EXPECT_NE(stored.find("\none and two\n"), std::string::npos) << stored;
  Cvar_SetQuick(&log_file, "");
  Con_PrintText("unlogged\n");

  Con_AppendToFile("bench.log", "run %d\n", 1);
  Con_AppendToFile("bench.log", "run %d\n", 2);
  EXPECT_EQ(ReadAll("bench.log"), "run 1\nrun 2\n");
}

// Strings of n bytes that differ from one position to the next.
std::string Pattern(size_t n, char base) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>(base + static_cast<char>(i % 26));
  return s;
}

const std::string kPrintHeader("\xff\xff\xff\xffn", 5);

TEST_F(ConsoleTest, UdpLogPacketsReachEveryDestination) {
  // 127.0.0.3 stands for a host listening on the default port; another
  // program may hold that port, in which case that part is not checked.
  UdpListener listener({"127.0.0.1:0", "127.0.0.3:26000"});
  ASSERT_TRUE(listener.Ready());
  bool default_port = listener.Port(1) != "busy";
  std::string destinations =
      std::string(default_port ? "127.0.0.3" : "") + " not-an-address 127.0.0.1:" + listener.Port(0);
  Cvar_SetQuick(&log_dest_udp, destinations.c_str());

  std::string text = Pattern(1999, 'A') + "\n";
  Con_PrintText(text.c_str());
  Con_SendLogPacket();  // the next host pass
  // Printing the shared token buffer itself while the packet fills up:
  // reading the destinations to send it must not change the text.
  std::string head = Pattern(1392, 'a'), token = Pattern(30, 'A');
  Con_PrintText(head.c_str());
  snprintf(Parse_TokenBuffer, PARSE_TOKEN_SIZE, "%s\n", token.c_str());
  Con_PrintText(Parse_TokenBuffer);
  EXPECT_EQ(NewestLine(), "^7" + head + token);
  Con_SendLogPacket();
  Con_SendLogPacket();  // nothing left: sends nothing
  Cvar_SetQuick(&log_dest_udp, "");

  auto packets = listener.Finish();
  std::vector<std::string> expected = {kPrintHeader + text.substr(0, 1394), kPrintHeader + text.substr(1394),
                                       kPrintHeader + head + token.substr(0, 2), kPrintHeader + token.substr(2) + "\n"};
  EXPECT_EQ(packets[0], expected);
  if (default_port) {
    EXPECT_EQ(packets[1], expected);
  }
}

TEST_F(ConsoleTest, RemoteConsoleRepliesCarryTheCommandOutput) {
  UdpListener listener({"127.0.0.1:0", "127.0.0.1:0"});
  ASSERT_TRUE(listener.Ready());
  NetAddress peer;
  ASSERT_TRUE(KTNET_AddressFromString(&peer, ("127.0.0.1:" + listener.Port(0)).c_str(), 26000));
  NetConn_OpenServerPorts(1);  // before logging starts: opening ports prints
  std::string logdest = "127.0.0.1:" + listener.Port(1);
  Cvar_SetQuick(&log_dest_udp, logdest.c_str());
  NetSocket* socket = NetConn_ServerSocketFor(&peer);
  ASSERT_NE(socket, nullptr);

  Con_BeginRedirect(socket, &peer);
  Con_PrintText("status line\n");
  std::string big = Pattern(1500, 'k');
  Con_PrintText(big.c_str());
  Con_EndRedirect();
  Con_BeginRedirect(socket, &peer);
  Con_EndRedirect();  // an empty reply is sent all the same
  Con_PrintText("\n");
  Con_SendLogPacket();
  Cvar_SetQuick(&log_dest_udp, "");
  NetConn_CloseServerPorts();

  auto packets = listener.Finish();
  std::string reply = "status line\n" + big;
  std::vector<std::string> expected = {kPrintHeader + reply.substr(0, 1394), kPrintHeader + reply.substr(1394),
                                       kPrintHeader};
  EXPECT_EQ(packets[0], expected);
  // While redirected nothing went to the log destination.
  EXPECT_EQ(packets[1], std::vector<std::string>{kPrintHeader + "\n"});
}

}  // namespace
