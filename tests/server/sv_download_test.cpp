// In-band downloads: a Python client over loopback UDP fetching the start
// map block by block and being refused what the server must not serve;
// then, on a slot with an unsent connection, the request checks, the
// acknowledgement rules and the size limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include "core/args.h"
#include "core/bytes.h"
#include "core/console.h"
#include "fs/fs.h"
#include "server/server_local.h"
#include "server/sv_udp_session.h"

namespace {

// Builds the archive with a Python one-liner run by the shell. The arguments are pasted between
// quotes unescaped, so they must hold no quotes or other characters special to the shell or
// Python. A failed ASSERT here leaves just this helper; the calling test carries on.
void WriteZip(const std::string& path, const std::string& member, const std::string& text) {
  std::string command = "/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + path + "', 'w'); z.writestr('" +
                        member + "', '" + text + "'); z.close()\"";
  ASSERT_EQ(system(command.c_str()), 0);
}

TEST(DownloadUdpTest, PythonClientFetchesTheMapAndIsRefusedWhatIsNotContent) {
  ScratchDir scratch("sv_download_udp");
  SvHarness_Start();
  scratch.WriteFile("kv1/server.cfg", "rcon_password secret\n");
  WriteZip("kv1/pak1.pk3", "sounds/packed.wav", "RIFF");
  // A user directory: the engine writes there, the base directory is content.
  NfTest_SetArgs({"-userdir", "user"});
  // Mode and search paths are worked out again from the new arguments. This comes after pak1.pk3
  // is written, so that the archive is there when the paths are set up.
  Game_SelectMode();
  FS_InitPaths();
  int port = SvUdp_StartServer(scratch);
  ASSERT_GT(port, 0);
  // The client never enters the game, and the pump's clock runs several
  // times faster than the peer's: its sign-on time must outlast a slow run.
  Cvar_Set("net_connecttimeout", "120");
  // The console log is a file the engine wrote; it must pass for missing.
  Cvar_Set("log_file", "nf_server.log");
  Con_PrintText("log line\n");
  // Proves the log really exists, so the later "does not have the file" answer is a refusal and
  // not a plain miss.
  ASSERT_TRUE(FS_HasFile("nf_server.log"));
  std::string map = scratch.ReadFile("kv1/maps/start.bsp");
  // At no more than 1400 bytes a block, a map over 3000 bytes needs at least three.
  ASSERT_GT(map.size(), 3000u);  // several blocks

  PythonPeer peer("download_client", {std::to_string(port), "badack:maps/start.bsp", "../x", "server.cfg",
                                      "sounds/packed.wav", "nf_server.log"});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  SvUdp_Pump(&peer);
  Cvar_Set("log_file", "");

  EXPECT_EQ(peer.Field("accepted"), "1");
  EXPECT_EQ(peer.Field("begin"), "cl_downloadbegin " + std::to_string(map.size()) + " maps/start.bsp");
  int crc = Crc16_Block(reinterpret_cast<const unsigned char*>(map.data()), map.size());
  EXPECT_EQ(peer.Field("finished"),
            "cl_downloadfinished " + std::to_string(map.size()) + " " + std::to_string(crc) + " maps/start.bsp");
  EXPECT_EQ(peer.Field("pycrc"), std::to_string(crc));  // binascii.crc_hqx(data, 0xFFFF) of what came
  EXPECT_EQ(peer.Field("received"), std::to_string(map.size()) + " complete");
  int blocks = 0, biggest = 0;
  EXPECT_EQ(sscanf(peer.Field("blocks").c_str(), "%d biggest %d", &blocks, &biggest), 2);
  // The two bounds together show that blocks fit a datagram yet nearly fill it.
  EXPECT_LE(biggest, 1400);
  EXPECT_GT(biggest, 1000);
  // Rounds up: 3001 bytes would give 4400 / 1400 = 3 blocks. More are allowed, since blocks may be
  // smaller or sent again.
  EXPECT_GE(blocks, static_cast<int>((map.size() + 1399) / 1400));

  std::string refused;
  // The refusals are joined into one text and searched, so the checks don't depend on their order.
  for (const std::string& line : peer.Lines())
    if (line.rfind("refused ", 0) == 0) refused += line + "\n";
  const std::string buy =
      "You must separately download or purchase the data archives for this game/mod to get this file|";
  // A nasty name is answered with the message alone ("nostop"), while the other refusals are
  // followed by a stopdownload command.
  EXPECT_NE(refused.find("refused ../x nostop Download rejected: nasty filename \"../x\"|"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("refused server.cfg stop Download rejected: file \"server.cfg\" is a .cfg file which is "
                         "forbidden for security reasons|" +
                         buy),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("refused sounds/packed.wav stop Download rejected: file \"sounds/packed.wav\" is in an "
                         "archive (\"pak1.pk3\")|" +
                         buy),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("refused nf_server.log stop Download rejected: server does not have the file "
                         "\"nf_server.log\"|You may need to separately download or purchase the data archives for "
                         "this game/mod to get this file|"),
            std::string::npos)
      << refused;
  if (::testing::Test::HasFailure())
    for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
  SvUdp_StopServer();
  // The arguments and search paths belong to the whole process, so they are set back for the tests
  // that follow.
  NfTest_SetArgs({"-nohome"});
  Game_SelectMode();
  FS_InitPaths();
}

// A slot with a connection that is never sent: what the server writes to
// the client stays in its reliable message.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDir>("sv_download");
    std::string data(5000, 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    // Files put here directly, not through the engine's own writer, count as game content and can
    // be served. A later test shows the opposite case with FS_WriteFile.
    scratch->WriteFile("kv1/maps/blob.dat", data);
    scratch->WriteFile("kv1/dlcache/a.bsp", "x");
    // The upper-case extension checks that archives are recognised whatever the case of their
    // name.
    scratch->WriteFile("kv1/maps/old.PAK", "PACK");
    SvHarness_Start();
    std::memset(&slot, 0, sizeof(slot));
    NetAddress address;
    ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
    slot.active = true;
    slot.netconnection = NetConn_Open(nullptr, &address);
    snprintf(slot.name, sizeof(slot.name), "fetcher");
    // The slot is made both the server's client list and the current client, because the commands
    // and SV_AcknowledgeDownload are given no slot.
    svs.clients = &slot;
    host_client_slot = &slot;
  }
  void TearDown() override {
    // A test may end with a download still open. Tests that close the file themselves must clear
    // the pointer, or it would be closed twice.
    if (slot.download_file) FS_CloseFile(slot.download_file);
    NetConn_Close(slot.netconnection);
    host_client_slot = nullptr;
    Cvar_Set("sv_allowdownloads", "1");
    scratch.reset();
  }
  // The texts printed and stuffed to the client since the last call, each
  // stuffed one marked with "stuff:".
  std::string Sent() {
    // Walks the message as pairs of a code byte and a zero-terminated text. It relies on prints
    // and stuffed commands being all that was written; another kind of message would throw the
    // walk off.
    SizeBuffer* m = &slot.netconnection->message;
    std::string out;
    for (int i = 0; i < m->cursize;) {
      int code = m->data[i++];
      const char* text = reinterpret_cast<const char*>(m->data + i);
      out += (code == svc_stufftext ? "stuff:" : "") + std::string(text);
      i += static_cast<int>(strlen(text)) + 1;
    }
    // Emptying the message makes the next call return just the newer texts.
    SZ_Reset(m);
    return out;
  }
  // The line is run as if the client had sent it, so it acts on host_client_slot.
  void Request(const std::string& line) { Cmd_RunLine(line.c_str(), CmdSource_Client); }
  // Starts the blob's download and sends two blocks of 1393 bytes (the
  // room a 1400-byte datagram leaves).
  void StartBlob() {
    Request("download maps/blob.dat");
    Request("sv_startdownload");
    // Discards the begin text, so a later Sent() returns just what follows the first blocks.
    Sent();
    unsigned char bytes[4096];
    for (int i = 0; i < 2; i++) {
      SizeBuffer message = {0, 0, bytes, sizeof(bytes), 0};
      SV_WriteDownloadData(&slot, &message, 1400, 1400);
      // The header takes 7 bytes: the code, a 4-byte start and a 2-byte size. That leaves 1400 - 7
      // = 1393 for data.
      ASSERT_EQ(message.cursize, 7 + 1393);
      EXPECT_EQ(bytes[0], svc_downloaddata);
      // The second block starts at 1393 with nothing acknowledged yet, so sending runs ahead of
      // the acknowledged position.
      EXPECT_EQ(Bytes_LittleLong(bytes + 1), 1393 * i);
      EXPECT_EQ(Bytes_LittleShort(bytes + 5), 1393);
    }
  }
  std::unique_ptr<ScratchDir> scratch;
  ClientSlot slot;
};

TEST_F(DownloadTest, RequestsAreCheckedBeforeAnyFileIsOpened) {
  const std::string buy =
      "You must separately download or purchase the data archives for this game/mod to get this file\n";
  struct Case {
    const char* line;
    std::string answer;
  } cases[] = {
      {"download", "usage: download <filename> {<extensions>}*\n       supported extensions: deflate\n"},
      // Only names the file layer rates fully safe: no backslash, no root.
      {"download maps\\blob.dat", "Download rejected: nasty filename \"maps\\blob.dat\"\n"},
      {"download /etc/passwd", "Download rejected: nasty filename \"/etc/passwd\"\n"},
      {"download maps/none.bsp",
       "Download rejected: server does not have the file \"maps/none.bsp\"\nYou may need to separately download or "
       "purchase the data archives for this game/mod to get this file\nstuff:\nstopdownload\n"},
      {"download dlcache/a.bsp",
       "Download rejected: file \"dlcache/a.bsp\" is in the dlcache/ directory which is forbidden for security "
       "reasons\n" +
           buy + "stuff:\nstopdownload\n"},
      {"download maps", "Download rejected: file \"maps\" is not a regular file\nstuff:\nstopdownload\n"},
      {"download maps/old.PAK",
       "Download rejected: file \"maps/old.PAK\" is an archive\n" + buy + "stuff:\nstopdownload\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Request(c.line);
    EXPECT_EQ(Sent(), c.answer);
    // A refused request must leave no file open, whichever check turned it down.
    EXPECT_EQ(slot.download_file, nullptr);
  }
  Cvar_Set("sv_allowdownloads", "0");
  Request("download maps/blob.dat deflate");
  EXPECT_EQ(Sent(), "Downloads are disabled on this server\nstuff:\nstopdownload\n");
  Cvar_Set("sv_allowdownloads", "1");
  // A map asked for deflated still comes plain.
  Request("download maps/blob.dat deflate");
  EXPECT_EQ(Sent(), "stuff:\ncl_downloadbegin 5000 maps/blob.dat\n");
  EXPECT_EQ(slot.sendsignon, 1);
  // Accepting a request opens the file but sends no data until the client answers with
  // sv_startdownload.
  EXPECT_EQ(slot.download_started, 0);
  // A new request aborts the open one.
  Request("download maps/blob.dat");
  EXPECT_EQ(Sent(), "stuff:\nstopdownload\nstuff:\ncl_downloadbegin 5000 maps/blob.dat\n");
}

TEST_F(DownloadTest, TheClientProgramComesFromMemoryEvenWithDownloadsDisabled) {
  // Static, so the memory is still there if a failed assertion leaves the open file for TearDown
  // to close. The two fill letters tell which copy was served.
  static unsigned char plain[300], deflated[40];
  memset(plain, 'p', sizeof(plain));
  memset(deflated, 'd', sizeof(deflated));
  snprintf(sv.csmc_name, sizeof(sv.csmc_name), "csprogs.dat");
  sv.csmc_size = sizeof(plain);
  svs.csmc_data = plain;
  Cvar_Set("sv_allowdownloads", "0");
  const struct {
    const char* line;
    unsigned char* deflated_copy;
    std::string answer;
    char first;
  } cases[] = {
      {"download csprogs.dat", deflated, "stuff:\ncl_downloadbegin 300 csprogs.dat\n", 'p'},
      {"download csprogs.dat deflate", deflated, "stuff:\ncl_downloadbegin 40 csprogs.dat deflate\n", 'd'},
      {"download csprogs.dat deflate", nullptr, "stuff:\ncl_downloadbegin 300 csprogs.dat\n", 'p'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The deflated copy is used if the client asked for it and the pointer is set. In the last
    // case the size stays 40 but the pointer is null, so the plain 300 bytes are served.
    svs.csmc_deflated_data = c.deflated_copy;
    svs.csmc_deflated_size = sizeof(deflated);
    Request(c.line);
    Request("sv_startdownload");
    EXPECT_EQ(Sent(), c.answer);
    unsigned char bytes[2048];
    SizeBuffer message = {0, 0, bytes, sizeof(bytes), 0};
    SV_WriteDownloadData(&slot, &message, 1400, 1400);
    ASSERT_GT(message.cursize, 7);
    // Byte 7 is the first data byte after the block header.
    EXPECT_EQ(bytes[7], c.first);
    // With the file left open, the next request would first abort it and put a stopdownload in
    // front of the expected answer.
    FS_CloseFile(slot.download_file);
    slot.download_file = nullptr;
  }
  // These globals outlast the test, so they are cleared to keep later tests from finding a client
  // program.
  sv.csmc_name[0] = 0;
  svs.csmc_data = svs.csmc_deflated_data = nullptr;
}

TEST_F(DownloadTest, AFileTheEngineWroteIntoTheGameDirectoryIsNotServed) {
  // Without a user directory the engine writes beside the game's content.
  ASSERT_TRUE(FS_WriteFile("notes/history.txt", "secret", 6));
  Request("download notes/history.txt");
  EXPECT_NE(Sent().find("server does not have the file \"notes/history.txt\""), std::string::npos);
  EXPECT_EQ(slot.download_file, nullptr);
}

TEST_F(DownloadTest, OnlyAnAcknowledgementOfSentBytesAtThePositionMovesIt) {
  struct Case {
    int32_t start, size, position;
  } cases[] = {
      {0, 0, 0},       {0, -1, 0},      {0, 2787, 0},  // more than was sent
      {1, 10, 0},                                      // wrong start: rewinds to 0
      {1393, 1393, 0}, {0, 1393, 1393}, {0, 2786, 2786},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.size);
    // Each case begins a new download, which drops the previous one and puts the position back to
    // 0 with two blocks, 2786 bytes, sent.
    StartBlob();
    SV_AcknowledgeDownload(c.start, c.size);
    EXPECT_EQ(slot.download_position, c.position);
    // A wrong start rewinds the file to the position; anything else leaves it.
    int64_t expected = c.start != 0 && c.position == 0 ? 0 : 2786;
    // For {1393, 1393} the start does not match position 0, so the file goes back to 0 and both
    // blocks will be sent again. For {0, 2787} the start is right but the size is too big, so the
    // file stays at 2786.
    EXPECT_EQ(FS_FilePosition(slot.download_file), expected);
  }
  // Not started: acknowledgements are ignored.
  Request("download maps/blob.dat");
  // The new request has opened the file without sv_startdownload, so even a matching start of 0
  // moves nothing.
  SV_AcknowledgeDownload(0, 1);
  EXPECT_EQ(slot.download_position, 0);
}

TEST_F(DownloadTest, TheLastAcknowledgementSendsSizeAndCrcAndCloses) {
  StartBlob();
  SV_AcknowledgeDownload(0, 2786);
  unsigned char bytes[4096];
  // Continues from the acknowledged 2786: a block of 1393 reaches 4179 and a last one of 821
  // reaches 5000.
  for (int position = 2786; position < 5000;) {
    SizeBuffer message = {0, 0, bytes, sizeof(bytes), 0};
    SV_WriteDownloadData(&slot, &message, 1400, 1400);
    int count = Bytes_LittleShort(bytes + 5);
    // A block without data would leave the position where it is and the loop running forever.
    ASSERT_GT(count, 0);
    SV_AcknowledgeDownload(position, count);
    position += count;
  }
  std::string data = scratch->ReadFile("kv1/maps/blob.dat");
  int crc = Crc16_Block(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // StartBlob has already emptied the message, so the finishing command is the sole text expected.
  // Its checksum is compared with one taken over the file on disk.
  EXPECT_EQ(Sent(), "stuff:\ncl_downloadfinished 5000 " + std::to_string(crc) + " maps/blob.dat\n");
  EXPECT_EQ(slot.download_file, nullptr);
  // Closing also clears the name, leaving the slot with no trace of the finished download.
  EXPECT_EQ(slot.download_name[0], 0);
}

// The limit is inclusive: 1073741824 bytes pass and 1073741825 are refused.
TEST_F(DownloadTest, AFileOfOneGibibyteIsServedAndOneByteMoreIsNot) {
  for (int64_t size : {int64_t{1} << 30, (int64_t{1} << 30) + 1}) {
    int fd = open("kv1/maps/huge.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);  // sparse: costs no disk
    close(fd);
    Request("download maps/huge.dat");
    if (slot.download_file) FS_CloseFile(slot.download_file);
    // Closed and cleared between the sizes, so the second answer is not preceded by the abort of
    // the first download.
    slot.download_file = nullptr;
    if (size == int64_t{1} << 30)
      EXPECT_EQ(Sent(), "stuff:\ncl_downloadbegin 1073741824 maps/huge.dat\n");
    else
      EXPECT_EQ(Sent(), "Download rejected: file \"maps/huge.dat\" is very large\nstuff:\nstopdownload\n");
  }
}

}  // namespace
