// In-band downloads on the client: a Python server over loopback UDP
// announcing, sending and finishing files (stored only when size and CRC
// match; unasked files and scripts refused), and the fragment reader fed
// directly: bounds compared without wrapping, acknowledgement slots,
// fragments in any order, and where verified data is stored.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include "client/cl_parse_local.h"
#include "client/client_session_support.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/mem.h"
#include "core/msg.h"
#include "host/fs.h"
#include "host/fs_test_support.h"
#include "net/upper/net_upper.h"

namespace {

std::string Pattern(size_t size, int seed) {
  std::string data(size, 0);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<char>((i * 31 + seed) >> 2);
  return data;
}

int CrcOf(const std::string& data) {
  return Crc16_Block(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

class InbandDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTest_Start();
    scratch = std::make_unique<ScratchDir>("cl_download");
    scratch->WriteFile("kv1/maps/present.bsp", "old");
    FsTestStart({"-nohome"});
    Cbuf_Clear();
  }
  void TearDown() override {
    CL_StopTransfers();
    ClientTest_Disconnect();
    Cbuf_Clear();
    scratch.reset();
  }
  void ConnectTo(int port) {
    NetConn_RefreshPorts();
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, ("127.0.0.1:" + std::to_string(port)).c_str(), 26000));
    NetSocket* socket = NetConn_ClientSocketFor(&address);
    ASSERT_NE(socket, nullptr);
    cls.connection = NetConn_Open(socket, &address);
    cls.protocol = PROTOCOL_NF7;
    cls.state = ca_connected;
    cls.signon_stage = 4;
  }
  // Client frames until the fake server is done.
  static void PlayAgainst(PythonPeer& peer) {
    for (int i = 0; i < 20000 && !peer.Exited(); i++) {
      host_realtime += 0.01;
      NetConn_RunClient();
      Cbuf_RunBuffer();
      cl.previous_time = cl.time;
      cl.time += 0.01;
      cl.last_received_message = static_cast<float>(host_realtime);
      CL_SendMove();
      usleep(1000);
    }
  }
  // One svc_downloaddata body (after its type byte) through the reader.
  static bool Fragment(int start, const std::string& bytes, int announcedsize = -1) {
    static unsigned char data[70000];
    int size = announcedsize < 0 ? static_cast<int>(bytes.size()) : announcedsize;
    Bytes_StoreLittleLong(data, start);
    data[4] = static_cast<unsigned char>(size & 255);
    data[5] = static_cast<unsigned char>(size >> 8);
    memcpy(data + 6, bytes.data(), bytes.size());
    SizeBuffer kept = net_message;
    net_message.data = data;
    net_message.cursize = static_cast<int>(6 + bytes.size());
    net_message.maxsize = sizeof(data);
    Msg_StartReading();
    bool ok = CL_ParseDownload();
    net_message = kept;
    return ok;
  }
  static void Run(const std::string& line) {
    Cmd_RunLine(line.c_str(), CmdSource_Server);
    Cbuf_RunBuffer();
  }
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(InbandDownloadTest, PythonServerFileIsStoredOnlyWhenSizeAndCrcMatch) {
  struct Case {
    const char* mode;
    const char* name;
    int seed;
  } cases[] = {{"good", "maps/fetched.bsp", 1}, {"corrupt", "maps/broken.bsp", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string data = Pattern(2100, c.seed);
    PythonPeer peer("inband_download_server", {c.mode, c.name, HexOf(data)});
    ASSERT_TRUE(peer.Ready());
    ConnectTo(peer.Port(0));
    ConsoleCapture capture;
    Cmd_SendToServer((std::string("download ") + c.name).c_str());
    PlayAgainst(peer);
    EXPECT_EQ(peer.Field("startdownload"), "1");
    std::string text = capture.Text();
    int crc = CrcOf(data);
    if (!strcmp(c.mode, "good")) {
      EXPECT_NE(text.find("Downloaded \"" + std::string(c.name) + "\" (2100 bytes, " + std::to_string(crc) + " CRC)\n"),
                std::string::npos)
          << text;
      EXPECT_EQ(scratch->ReadFile(std::string("kv1/") + c.name), data);
    } else {
      EXPECT_NE(text.find("Download \"maps/broken.bsp\" is corrupt (2100 bytes, " + std::to_string(crc ^ 1) +
                          " CRC, should be 2100 bytes, " + std::to_string(crc) + " CRC), discarding\n"),
                std::string::npos)
          << text;
      EXPECT_FALSE(FS_SysFileExists("kv1/maps/broken.bsp"));
    }
    EXPECT_EQ(cls.mw_download_memory, nullptr);
    ClientTest_Disconnect();
  }
}

TEST_F(InbandDownloadTest, PythonServerCannotStartADownloadTheClientDidNotAskFor) {
  struct Case {
    const char* request;
    const char* announced;
  } cases[] = {{"", "maps/evil.bsp"},
               {"download maps/a.bsp", "maps/b.bsp"},
               {"download autoexec.cfg", "autoexec.cfg"},
               {"download maps/start.ent", "maps/start.ent"},
               {"download scripts/x.shader", "scripts/x.shader"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    PythonPeer peer("inband_download_server", {"unasked", c.announced, HexOf("12345")});
    ASSERT_TRUE(peer.Ready());
    ConnectTo(peer.Port(0));
    ConsoleCapture capture;
    if (c.request[0]) Cmd_SendToServer(c.request);
    PlayAgainst(peer);
    EXPECT_EQ(peer.Field("startdownload"), "0");
    EXPECT_NE(capture.Text().find("cl_downloadbegin: \"" + std::string(c.announced) + "\" was not requested, refused\n"),
              std::string::npos)
        << capture.Text();
    EXPECT_EQ(cls.mw_download_memory, nullptr);
    ClientTest_Disconnect();
  }
}

TEST_F(InbandDownloadTest, AnnouncementsWithBogusSizesOrNamesAllocateNothing) {
  for (const char* line : {"cl_downloadbegin 1073741825 maps/x.bsp", "cl_downloadbegin -1 maps/x.bsp",
                           "cl_downloadbegin 10 ../x.bsp", "cl_downloadbegin 10 /etc/x", "cl_downloadbegin 10 a\\b",
                           "cl_downloadbegin 10"}) {
    SCOPED_TRACE(line);
    CL_NoteDownloadRequest("download maps/x.bsp");
    ConsoleCapture capture;
    Run(line);
    EXPECT_EQ(capture.Text(), "cl_downloadbegin: received bogus information\n");
    EXPECT_EQ(cls.mw_download_memory, nullptr);
  }
}

TEST_F(InbandDownloadTest, FragmentsMustLieInsideTheBufferWithoutWrapping) {
  CL_NoteDownloadRequest("download maps/frag.bsp");
  Run("cl_downloadbegin 1000 maps/frag.bsp");
  ASSERT_NE(cls.mw_download_memory, nullptr);
  memset(cls.download_acks, 0, sizeof(cls.download_acks));
  struct Case {
    int start;
    size_t size;
    bool fits;
  } cases[] = {{-1, 10, false}, {995, 10, false}, {0x7FFFFFF0, 0x20, false}, {2147483647, 1, false},
               {0, 0, true},     {990, 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ConsoleCapture capture;
    EXPECT_EQ(Fragment(c.start, std::string(c.size, 'x')), c.fits);
    if (!c.fits) {
      EXPECT_NE(capture.Text().find("corrupt download message"), std::string::npos) << capture.Text();
    }
  }
  EXPECT_EQ(cls.mw_download_size, 1000);  // the last fragment stored ended there
  // Four slots, the first free one each time; a fifth in one interval is
  // stored but not acknowledged.
  EXPECT_EQ(cls.download_acks[0].start, -1);
  EXPECT_EQ(cls.download_acks[3].start, 2147483647);
  for (const DownloadAck& ack : cls.download_acks) EXPECT_NE(ack.start, 990);
  CL_StopTransfers();
  EXPECT_EQ(cls.mw_download_memory, nullptr);
}

TEST_F(InbandDownloadTest, FragmentsInAnyOrderPassWhenTheLastStoredEndsTheFile) {
  std::string data = Pattern(3000, 7);
  CL_NoteDownloadRequest("download maps/order.bsp");
  Run("cl_downloadbegin 3000 maps/order.bsp");
  ASSERT_TRUE(Fragment(2000, data.substr(2000)));
  ASSERT_TRUE(Fragment(0, data.substr(0, 1000)));
  ASSERT_TRUE(Fragment(1000, data.substr(1000, 1000)));
  ConsoleCapture capture;
  // Bytes received ends at 2000: the size check fails although all came.
  Run("cl_downloadfinished 3000 " + std::to_string(CrcOf(data)));
  EXPECT_NE(capture.Text().find("Download \"maps/order.bsp\" is corrupt"), std::string::npos) << capture.Text();

  CL_NoteDownloadRequest("download maps/order.bsp");
  Run("cl_downloadbegin 3000 maps/order.bsp");
  ASSERT_TRUE(Fragment(1000, data.substr(1000, 1000)));
  ASSERT_TRUE(Fragment(0, data.substr(0, 1000)));
  ASSERT_TRUE(Fragment(2000, data.substr(2000)));
  EXPECT_EQ(cls.mw_download_percent, 100);
  Run("cl_downloadfinished 3000 " + std::to_string(CrcOf(data)));
  EXPECT_EQ(scratch->ReadFile("kv1/maps/order.bsp"), data);
}

TEST_F(InbandDownloadTest, VerifiedDataGoesBesideADifferentFileAndSizeZeroDiscardsSilently) {
  // A file of that name exists with other contents: the new one goes to
  // dlcache under its size and CRC, and the old one stays.
  std::string data = "newer";
  CL_NoteDownloadRequest("download maps/present.bsp");
  Run("cl_downloadbegin 5 maps/present.bsp");
  ASSERT_TRUE(Fragment(0, data));
  Run("cl_downloadfinished 5 " + std::to_string(CrcOf(data)));
  std::string cached = "dlcache/maps/present.bsp.5." + std::to_string(CrcOf(data));
  EXPECT_EQ(scratch->ReadFile("kv1/" + cached), data);
  EXPECT_EQ(scratch->ReadFile("kv1/maps/present.bsp"), "old");

  CL_NoteDownloadRequest("download maps/gone.bsp");
  Run("cl_downloadbegin 5 maps/gone.bsp");
  ASSERT_TRUE(Fragment(0, data));
  ConsoleCapture capture;
  Run("cl_downloadfinished 0 0");
  EXPECT_EQ(capture.Text().find("corrupt"), std::string::npos) << capture.Text();
  EXPECT_FALSE(FS_SysFileExists("kv1/maps/gone.bsp"));
  EXPECT_EQ(cls.mw_download_memory, nullptr);
  capture.Clear();
  Run("cl_downloadfinished 5");
  EXPECT_EQ(capture.Text(), "Malformed cl_downloadfinished command\n");
}

TEST_F(InbandDownloadTest, APackFromTheServerGoesToDlcacheBehindTheGamesOwnData) {
  RunPython(std::string(kPythonPrelude) + R"PY(
pk3('served.pk3', [('autoexec.cfg', b'set inband_ran 1\n'), ('maps/present.bsp', b'replaced')])
)PY");
  std::string pack = scratch->ReadFile("served.pk3");
  ASSERT_GT(pack.size(), 100u);
  // Any letter case of the extension.
  CL_NoteDownloadRequest("download Served.PK3");
  Run("cl_downloadbegin " + std::to_string(pack.size()) + " Served.PK3");
  ASSERT_TRUE(Fragment(0, pack));
  ConsoleCapture capture;
  Run("cl_downloadfinished " + std::to_string(pack.size()) + " " + std::to_string(CrcOf(pack)));
  EXPECT_NE(capture.Text().find("Downloaded \"dlcache/Served.PK3\""), std::string::npos) << capture.Text();
  EXPECT_EQ(scratch->ReadFile("kv1/dlcache/Served.PK3"), pack);
  EXPECT_FALSE(FS_SysFileExists("kv1/Served.PK3"));
  EXPECT_TRUE(FS_HasFile("autoexec.cfg"));  // mounted at once
  int64_t size = 0;
  unsigned char* map = FS_LoadFile("maps/present.bsp", Mem_TemporaryPool, true, &size);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(map), static_cast<size_t>(size)), "old");
  MEM_FREE(map);
  Cvar_Get("inband_ran", "0", 0, nullptr);
  Run("exec autoexec.cfg");
  EXPECT_STREQ(Cvar_StringOf("inband_ran"), "0");
  FS_RebuildSearchPath();
}

}  // namespace
