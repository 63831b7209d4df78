// In-band downloads on the client: a Python server over loopback UDP
// announcing, sending and finishing files (stored only when size and CRC
// match; unasked files and scripts refused), which names the client asks
// for, the fragment reader fed directly (bounds compared without wrapping,
// acknowledgement slots, fragments in any order, memory that grows with
// them), where verified data is stored, and the cache of client programs.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "client/cl_parse_local.h"
#include "client/client_session.h"
#include "client/client_session_support.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/text.h"
#include "fs/fs.h"
#include "fs/fs_test_support.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

namespace {

// Builds repeatable test bytes from the index and the seed. The shift drops the two low bits, so
// neighbouring seeds differ in about one byte out of four: seeds 1 and 2 both give 0 and 8 first,
// then 15 against 16. The data holds zero bytes, so pass it on with its size, not as a C string.
std::string Pattern(size_t size, int seed) {
  std::string data(size, 0);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<char>((i * 31 + seed) >> 2);
  return data;
}

// Uses the client's own CRC routine. The tests print the result in decimal, as it appears in
// cl_downloadfinished, in console messages and in dlcache names.
int CrcOf(const std::string& data) {
  return Crc16_Block(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// Two ways to drive a download. ConnectTo and PlayAgainst run client frames against a Python peer
// over UDP; Begin, Fragment and Finish feed the same client code directly with no network. Either
// way List must come first, because a request for a name the server's lists do not hold is turned
// down.
class InbandDownloadTest : public ::testing::Test {
 protected:
  // The scratch directory and its present.bsp exist before the file system starts, so that file
  // counts as the game's own data. Leftover commands and precache names are cleared last, giving
  // each test an empty buffer and empty lists.
  void SetUp() override {
    ClientTest_Start();
    scratch = std::make_unique<ScratchDir>("cl_download");
    scratch->WriteFile("kv1/maps/present.bsp", "old");
    FsTestStart({"-nohome"});
    Cbuf_Clear();
    List({});
  }
  // Transfers are stopped while the client state still stands, then the connection is closed. The
  // command buffer is emptied so that text queued by one test cannot run in the next, and the
  // scratch directory goes last.
  void TearDown() override {
    CL_StopTransfers();
    ClientTest_Disconnect();
    Cbuf_Clear();
    scratch.reset();
  }
  // Puts the client straight into the connected state, with no handshake. Nothing has to listen on
  // the port, so a test can also use this just to give the connection an address. A failed ASSERT
  // leaves this helper only, not the test that called it.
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
    // The loop ends when the peer exits, or after 20000 passes so that a stuck peer cannot hang
    // the test. Each pass moves the client's clocks by 10 ms but sleeps for about 1 ms, which lets
    // the Python process run while client time goes faster than real time.
    for (int i = 0; i < 20000 && !peer.Exited(); i++) {
      host_realtime += 0.01;
      NetConn_RunClient();
      // Commands that arrived in this frame's packets run here, before CL_SendMove, so an
      // announcement is handled before the client sends its next packet.
      Cbuf_RunBuffer();
      cl.previous_time = cl.time;
      cl.time += 0.01;
      // Marks a message as just received on every pass, so the fast clock does not make the
      // connection look silent while the peer is working.
      cl.last_received_message = static_cast<float>(host_realtime);
      CL_SendMove();
      usleep(1000);
    }
  }
  // One svc_downloaddata body (after its type byte) through the reader.
  static bool Fragment(int start, const std::string& bytes, int announcedsize = -1) {
    // Layout of the body: a 32-bit little-endian start in bytes 0 to 3, a 16-bit size in bytes 4
    // and 5, then the data. The largest size the field can hold needs 6 + 65535 = 65541 bytes,
    // which fits.
    static unsigned char data[70000];
    int size = announcedsize < 0 ? static_cast<int>(bytes.size()) : announcedsize;
    Bytes_StoreLittleLong(data, start);
    data[4] = static_cast<unsigned char>(size & 255);
    data[5] = static_cast<unsigned char>(size >> 8);
    memcpy(data + 6, bytes.data(), bytes.size());
    // The global message is borrowed for one call. The copy restores its data pointer and sizes
    // afterwards, so later readers do not see this static buffer.
    SizeBuffer kept = net_message;
    net_message.data = data;
    net_message.cursize = static_cast<int>(6 + bytes.size());
    net_message.maxsize = sizeof(data);
    Msg_StartReading();
    // The result says whether the rest of the message can still be read, not whether the bytes
    // were kept: a fragment that is refused also returns true.
    bool ok = CL_ParseDownload();
    net_message = kept;
    return ok;
  }
  // The server's precache lists: models (row 1 the world) and sounds.
  static void List(std::initializer_list<const char*> models, std::initializer_list<const char*> sounds = {}) {
    // Both tables are wiped first, so names from an earlier case no longer count as needed by the
    // server. Filling starts at row 1 and leaves row 0 empty. The names are copied, so the
    // caller's strings need to live only for this call.
    memset(cl.model_names, 0, sizeof(cl.model_names));
    memset(cl.sound_names, 0, sizeof(cl.sound_names));
    int row = 1;
    for (const char* name : models) Text_Snprintf(cl.model_names[row++], sizeof(cl.model_names[0]), "%s", name);
    row = 1;
    for (const char* name : sounds) Text_Snprintf(cl.sound_names[row++], sizeof(cl.sound_names[0]), "%s", name);
  }
  // A download of name announced with size, begun as the server would.
  static void Begin(const std::string& name, size_t size, const char* extra = "") {
    // The client has to note the request before the announcement arrives, or cl_downloadbegin
    // refuses the name as not requested. Text in extra is appended as it stands, so it must bring
    // its own leading space, as " deflate" does.
    ASSERT_TRUE(CL_NoteDownloadRequest(("download " + name).c_str()));
    Run("cl_downloadbegin " + std::to_string(size) + " " + name + extra);
  }
  static void Finish(const std::string& data) {
    // Size and CRC describe the bytes that were transferred. For a deflated download that means
    // the packed data, not the file it unpacks to.
    Run("cl_downloadfinished " + std::to_string(data.size()) + " " + std::to_string(CrcOf(data)));
  }
  static void Run(const std::string& line) {
    // Runs the line as text from the server, so the limits on server commands apply. The buffer is
    // then drained, so anything the command queued has taken effect when this returns.
    Cmd_RunLine(line.c_str(), CmdSource_Server);
    Cbuf_RunBuffer();
  }
  std::unique_ptr<ScratchDir> scratch;
};

// Follows the whole exchange for a good and a corrupt file. Both are 2100 bytes, so in the corrupt
// case the CRC alone must cause the refusal.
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
    // Has to precede the request below, since sending "download" checks the name against these
    // lists.
    List({"maps/fetched.bsp", "maps/broken.bsp"});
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
      // The two CRCs in the message differ in the lowest bit alone, and the one after "should be"
      // is that of the data handed to the peer. A difference that small must still discard the
      // file.
      EXPECT_NE(text.find("Download \"maps/broken.bsp\" is corrupt (2100 bytes, " + std::to_string(crc ^ 1) +
                          " CRC, should be 2100 bytes, " + std::to_string(crc) + " CRC), discarding\n"),
                std::string::npos)
          << text;
      EXPECT_FALSE(FS_SysFileExists("kv1/maps/broken.bsp"));
    }
    EXPECT_EQ(cls.download_chunks, nullptr);
    ClientTest_Disconnect();
  }
}

// The first case makes no request and the second is answered with another name. In the last three
// the client tries to ask for the very name announced, and the name is listed, but it is neither a
// model nor a sound, so the request is never noted and the announcement fails in the same way.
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
    List({"maps/a.bsp", "maps/b.bsp", "autoexec.cfg", "maps/start.ent", "scripts/x.shader"});
    ConsoleCapture capture;
    if (c.request[0]) Cmd_SendToServer(c.request);
    PlayAgainst(peer);
    // The peer's own count shows that the client never answered the announcement with a start,
    // beyond what its console says.
    EXPECT_EQ(peer.Field("startdownload"), "0");
    EXPECT_NE(capture.Text().find("cl_downloadbegin: \"" + std::string(c.announced) + "\" was not requested, refused\n"),
              std::string::npos)
        << capture.Text();
    EXPECT_EQ(cls.download_chunks, nullptr);
    ClientTest_Disconnect();
  }
}

// Covers a size just over 2^30, a negative size, a path that climbs out, an absolute path, a
// backslash and a missing name.
TEST_F(InbandDownloadTest, AnnouncementsWithBogusSizesOrNamesAllocateNothing) {
  for (const char* line : {"cl_downloadbegin 1073741825 maps/x.bsp", "cl_downloadbegin -1 maps/x.bsp",
                           "cl_downloadbegin 10 ../x.bsp", "cl_downloadbegin 10 /etc/x", "cl_downloadbegin 10 a\\b",
                           "cl_downloadbegin 10"}) {
    SCOPED_TRACE(line);
    List({"maps/x.bsp"});
    // The name is requested beforehand, so the two lines with bad sizes are refused for the size
    // and not for being unasked.
    CL_NoteDownloadRequest("download maps/x.bsp");
    ConsoleCapture capture;
    Run(line);
    EXPECT_EQ(capture.Text(), "cl_downloadbegin: received bogus information\n");
    EXPECT_EQ(cls.download_chunks, nullptr);
  }
}

TEST_F(InbandDownloadTest, AFragmentOutsideTheAnnouncedSizeEndsTheDownloadAndNothingIsStored) {
  struct Case {
    int start;
    // Against 1000 announced bytes, 995 + 10 ends at 1005, and 1000 + 1 starts exactly at the end.
    // The last two sums pass the largest 32-bit signed value: 0x7FFFFFF0 + 0x20 would wrap to a
    // negative end and slip under a plain start + size comparison.
    size_t size;
  } cases[] = {{-1, 10}, {995, 10}, {1000, 1}, {0x7FFFFFF0, 0x20}, {2147483647, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    List({"maps/frag.bsp"});
    Begin("maps/frag.bsp", 1000);
    ASSERT_NE(cls.download_chunks, nullptr);
    const std::string data = Pattern(1000, c.start & 7);
    // A valid first half is accepted, so the test can show that a later bad fragment also throws
    // away what was already kept.
    ASSERT_TRUE(Fragment(0, data.substr(0, 500)));
    ConsoleCapture capture;
    EXPECT_TRUE(Fragment(c.start, std::string(c.size, 'x')));  // the message goes on
    EXPECT_NE(capture.Text().find("Download of maps/frag.bsp ended: " + std::to_string(c.size) + " bytes at " +
                                  std::to_string(c.start) + " lie outside its 1000 bytes\n"),
              std::string::npos)
        << capture.Text();
    // What comes after it is not kept either, and the finish stores nothing.
    EXPECT_TRUE(Fragment(500, data.substr(500)));
    // The chunk table itself stays until the finish command, but its first entry is empty: the
    // earlier 500 bytes were dropped and the valid fragment sent afterwards was not stored.
    EXPECT_EQ(cls.download_chunks[0], nullptr);
    Finish(data);
    EXPECT_EQ(capture.Text().find("Downloaded"), std::string::npos) << capture.Text();
    EXPECT_FALSE(FS_SysFileExists("kv1/maps/frag.bsp"));
    EXPECT_EQ(cls.download_chunks, nullptr);
  }
}

// Five fragments arrive with no move sent between them. The fifth, at 40, finds no free slot, yet
// the reader still accepts it.
TEST_F(InbandDownloadTest, AcknowledgementSlotsTakeTheFirstFourFragmentsOfAnInterval) {
  List({"maps/acks.bsp"});
  Begin("maps/acks.bsp", 1000);
  // An empty slot is all zeroes, so the table is cleared before counting. It is cleared again at
  // the end so that no acknowledgement from this test is left waiting.
  memset(cls.download_acks, 0, sizeof(cls.download_acks));
  for (int start : {0, 10, 20, 30, 40}) ASSERT_TRUE(Fragment(start, std::string(10, 'a')));
  EXPECT_EQ(cls.download_acks[0].start, 0);
  EXPECT_EQ(cls.download_acks[3].start, 30);
  for (const DownloadAck& ack : cls.download_acks) EXPECT_NE(ack.start, 40);
  memset(cls.download_acks, 0, sizeof(cls.download_acks));
}

// The first order sends the last piece first, so the end is at 3000 from the start and the gaps
// are filled later. In the last order the late repeat of piece 0 must not pull the end back to
// 1000.
TEST_F(InbandDownloadTest, TheFileEndsAtTheHighestByteReceivedInAnyOrderOfFragments) {
  const std::string data = Pattern(3000, 7);
  // Starts of 1000-byte pieces; the last case repeats the first piece late.
  const std::vector<std::vector<int>> orders = {{2000, 0, 1000}, {1000, 0, 2000}, {0, 1000, 2000, 0}};
  for (const std::vector<int>& order : orders) {
    SCOPED_TRACE(order.size());
    // Removes the copy stored by the previous pass, which has the same contents and would
    // otherwise satisfy the final check without a new download.
    FS_RemoveRealFile("maps/order.bsp");
    List({"maps/order.bsp"});
    Begin("maps/order.bsp", data.size());
    for (int start : order) ASSERT_TRUE(Fragment(start, data.substr(static_cast<size_t>(start), 1000)));
    EXPECT_EQ(cls.mw_download_size, 3000);
    EXPECT_EQ(cls.mw_download_percent, 100);
    ConsoleCapture capture;
    Finish(data);
    EXPECT_EQ(capture.Text().find("corrupt"), std::string::npos) << capture.Text();
    EXPECT_EQ(scratch->ReadFile("kv1/maps/order.bsp"), data);
  }
}

TEST_F(InbandDownloadTest, MemoryGrowsWithWhatArrivesWithinTheBound) {
  const int64_t bound = 64 << 20;
  EXPECT_STREQ(Cvar_StringOf("cl_maxdownloadsize"), "67108864");
  Run("cl_maxdownloadsize 1073741824");  // server text cannot raise it
  EXPECT_STREQ(Cvar_StringOf("cl_maxdownloadsize"), "67108864");
  List({"maps/big.bsp"});
  // The pool's total is the yardstick for the whole test: growth is measured against it, and
  // stopping or refusing a download must bring it back to exactly this value.
  const uint32_t before = cls.permanent_pool->totalsize;
  Begin("maps/big.bsp", static_cast<size_t>(bound));
  ASSERT_NE(cls.download_chunks, nullptr);
  // Announcing 64 MB costs less than 4 KB, so the announced size alone does not reserve the
  // memory.
  EXPECT_LT(cls.permanent_pool->totalsize - before, 4096u);
  ASSERT_TRUE(Fragment(0, std::string(1400, 'b')));
  ASSERT_TRUE(Fragment(1400, std::string(1400, 'b')));
  // Two adjoining fragments of 1400 bytes together may cost about 1 MB plus overhead. If each
  // fragment took a megabyte of its own, this would fail.
  EXPECT_LT(cls.permanent_pool->totalsize - before, (1u << 20) + 8192);
  CL_StopTransfers();
  EXPECT_EQ(cls.permanent_pool->totalsize, before);

  // Past the bound the announcement is refused before anything is kept.
  struct Case {
    const char* setting;
    int64_t size;
  } cases[] = {{"67108864", bound + 1}, {"1000", 1001}, {"-5", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Cvar_Set("cl_maxdownloadsize", c.setting);
    ConsoleCapture capture;
    Begin("maps/big.bsp", static_cast<size_t>(c.size));
    EXPECT_NE(capture.Text().find("cl_downloadbegin: \"maps/big.bsp\" is " + std::to_string(c.size) +
                                  " bytes, more than cl_maxdownloadsize"),
              std::string::npos)
        << capture.Text();
    EXPECT_EQ(cls.download_chunks, nullptr);
    EXPECT_EQ(cls.permanent_pool->totalsize, before);
  }
  // Put back because the variable belongs to the whole process, and a later test could otherwise
  // meet the last case's -5.
  Cvar_Set("cl_maxdownloadsize", "67108864");
}

TEST_F(InbandDownloadTest, AnInflatedDownloadHasTheSameBound) {
  // Window bits of -15 make zlib write a raw deflate stream without header or checksum. 2000 zero
  // bytes pack down to far fewer than 1000, so the announcement passes the limit and the check
  // during unpacking has to stop it; 999 bytes stay just below.
  RunPython(R"PY(
import zlib
c = zlib.compressobj(9, zlib.DEFLATED, -15)
open('bomb.raw', 'wb').write(c.compress(bytes(2000)) + c.flush())
c = zlib.compressobj(9, zlib.DEFLATED, -15)
open('small.raw', 'wb').write(c.compress(bytes(999)) + c.flush())
)PY");
  Cvar_Set("cl_maxdownloadsize", "1000");
  struct Case {
    const char* file;
    bool stored;
  } cases[] = {{"bomb.raw", false}, {"small.raw", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string packed = scratch->ReadFile(c.file);
    // The added ".bsp" makes the name a model file, which the client will ask for; a name ending
    // in ".raw" would be turned down.
    const std::string name = std::string("maps/") + c.file + ".bsp";
    List({name.c_str()});
    Begin(name, packed.size(), " deflate");
    ASSERT_TRUE(Fragment(0, packed));
    ConsoleCapture capture;
    Finish(packed);
    if (c.stored) {
      EXPECT_EQ(scratch->ReadFile("kv1/" + name), std::string(999, '\0'));
    } else {
      EXPECT_NE(capture.Text().find("FS_Inflate: inflated data too large (over 1000 bytes)!\n"), std::string::npos)
          << capture.Text();
      EXPECT_FALSE(FS_SysFileExists(("kv1/" + name).c_str()));
    }
  }
  Cvar_Set("cl_maxdownloadsize", "67108864");
}

// A true result means the command may be sent. The list holds sounds without their "sound/"
// prefix, while a request must carry it: "sound/misc/hit.wav" passes and "misc/hit.wav" does not.
// The extension is matched in any letter case, as "progs/ok.MDL" shows.
TEST_F(InbandDownloadTest, OnlyTheServersModelsSoundsAndProgramAreAskedFor) {
  List({"maps/start.bsp", "gfx/conchars.tga", "dlcache/csprogs.dat.4692.1234", "progs/player.mdl_0.skin",
        "maps/semi;colon.bsp", "override/x.mdl", "csmcdigests/csprogs.dat.4692.1234", "progs/ok.MDL", "*1"},
       {"misc/hit.wav", "misc/notes.txt"});
  // The program is not in the precache lists. It is allowed because these variables name it and
  // give it a CRC.
  Cvar_Set("csmc_progname", "csprogs.dat");
  Cvar_Set("csmc_progcrc", "1234");
  // The refusals show the order of the checks. The name's form comes first: "autoexec.cfg." is on
  // no list, yet its form is what gets reported. Then come the lists, and last the file type,
  // which is why the listed "gfx/conchars.tga" is refused as not a model.
  struct Case {
    const char* name;
    const char* refusal;  // null: asked for
  } cases[] = {
      {"maps/start.bsp", nullptr},
      {"progs/ok.MDL", nullptr},
      {"sound/misc/hit.wav", nullptr},
      {"csprogs.dat", nullptr},
      {"gfx/conchars.tga", "is not a model file"},
      {"progs/player.mdl_0.skin", "is not a model file"},
      {"sound/misc/notes.txt", "is not a sound file"},
      {"misc/hit.wav", "is not a file this server needs"},
      {"gfx/mainmenu.tga", "is not a file this server needs"},
      {"effectinfo.txt", "is not a file this server needs"},
      {"*1", "is not a safe file name"},
      {"dlcache/csprogs.dat.4692.1234", "is not a safe file name"},
      {"csmcdigests/csprogs.dat.4692.1234", "is not a safe file name"},
      {"override/x.mdl", "is not a safe file name"},
      {"maps/semi;colon.bsp", "is not a safe file name"},
      {"autoexec.cfg.", "is not a safe file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture capture;
    EXPECT_EQ(CL_NoteDownloadRequest((std::string("download \"") + c.name + "\" deflate").c_str()), !c.refusal);
    EXPECT_EQ(capture.Text(),
              c.refusal ? "download: \"" + std::string(c.name) + "\" " + c.refusal + ", not asked for\n" : "");
  }
  // A CRC of -1 means that the server announced no program, so the same name that passed above is
  // now refused.
  Cvar_Set("csmc_progcrc", "-1");
  ConsoleCapture capture;
  EXPECT_FALSE(CL_NoteDownloadRequest("download csprogs.dat"));
  // Commands other than "download" pass through untouched, even when the word appears among their
  // arguments.
  EXPECT_TRUE(CL_NoteDownloadRequest("say download everything"));
}

// A sound is looked up under several names, so a new file could take the place of one the game
// already has. A stored hit.wav would be tried before the game's hit.ogg, and a file under
// "sound/" before the one without that prefix.
TEST_F(InbandDownloadTest, AStoredFileHidesNothingTheGameHas) {
  scratch->WriteFile("kv1/sound/a/hit.ogg", "ogg");
  scratch->WriteFile("kv1/a/bare.wav", "wav");
  scratch->WriteFile("kv1/sound/a/twin.wav", "wav");
  // Makes the three sounds just written visible to the lookups below.
  FS_RebuildSearchPath();
  struct Case {
    const char* name;
    const char* refusal;  // null: stored
  } cases[] = {
      {"sound/a/hit.wav", "the game has \"sound/a/hit.ogg\" in its place"},
      {"sound/a/bare.ogg", "the game has \"a/bare.wav\" in its place"},
      {"sound/a/bare.wav", "the game has \"a/bare.wav\" in its place"},
      {"sound/a/twin.ogg", nullptr},  // the ".wav" is tried first
      {"sound/a/new.wav", nullptr},
      {"maps/new.bsp", nullptr},
      {"skins/base.pcx", nullptr},
      {"gfx/conchars.tga", "not a model, sound or skin"},
      {"effectinfo.txt", "not a model, sound or skin"},
      {"skins/deep/base.pcx", "not a model, sound or skin"},
      {"override/gfx/sbar.mdl", "not a safe file name"},
      {"dlcache/csprogs.dat.1.2", "not a safe file name"},
      {"DLCache/x.bsp", "not a safe file name"},
      {"csmcdigests/csprogs.dat.1.2", "not a safe file name"},
      {"maps/semi;colon.bsp", "not a safe file name"},
      {"autoexec.cfg.", "not a safe file name"},
  };
  const std::string data = "content";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture capture;
    // The length 7 is that of "content" without its terminating zero.
    CL_StoreDownload(c.name, reinterpret_cast<const unsigned char*>(data.data()), 7);
    if (c.refusal) {
      EXPECT_EQ(capture.Text(), "Download \"" + std::string(c.name) + "\" refused: " + c.refusal + "\n");
      EXPECT_FALSE(FS_SysFileExists((std::string("kv1/") + c.name).c_str()));
    } else {
      EXPECT_EQ(scratch->ReadFile(std::string("kv1/") + c.name), data);
    }
  }
}

TEST_F(InbandDownloadTest, TheClientProgramIsCachedOnlyAsAnnouncedAndRunsOnlyWhileItsDigestHolds) {
  // No peer listens on this port. The connection only supplies the server address to which the
  // cached copy is tied.
  ConnectTo(26123);
  const std::string program = Pattern(700, 3), other = Pattern(700, 4);
  const int crc = CrcOf(program);
  // The cached name is built from the announced name, size and CRC, so a different program gets a
  // file of its own.
  const std::string cached = "dlcache/csprogs.dat.700." + std::to_string(crc);
  Cvar_Set("csmc_progname", "csprogs.dat");
  Cvar_Set("csmc_progsize", "700");
  Cvar_Set("csmc_progcrc", std::to_string(crc).c_str());
  auto store = [](const std::string& data) {
    CL_StoreDownload("csprogs.dat", reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<int64_t>(data.size()));
  };
  ConsoleCapture capture;
  // Both programs are 700 bytes long, so the size matches and the CRC has to tell them apart.
  store(other);  // not what the server announced
  EXPECT_NE(capture.Text().find("Download \"csprogs.dat\" is not the client program the server announced"),
            std::string::npos)
      << capture.Text();
  EXPECT_FALSE(FS_SysFileExists(("kv1/" + cached).c_str()));
  store(program);
  EXPECT_EQ(scratch->ReadFile("kv1/" + cached), program);
  int64_t size = 0;
  unsigned char* loaded = CL_LoadCachedClientProgram("csprogs.dat", 700, crc, false, &size);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded), static_cast<size_t>(size)), program);
  // The loaded copy belongs to the caller, which must free it.
  MEM_FREE(loaded);
  // Only for the server it came from: another server that announces the same
  // size and CRC, or a game of this process's own server, uses its own file.
  ClientTest_Disconnect();
  ConnectTo(26124);
  capture.Clear();
  EXPECT_FALSE(CL_HasCachedClientProgram("csprogs.dat", 700, crc, false));
  EXPECT_EQ(capture.Text(), "\"" + cached + "\" is not a copy this client checked, ignored\n");
  ClientTest_Disconnect();
  ConnectTo(26123);
  EXPECT_TRUE(CL_HasCachedClientProgram("csprogs.dat", 700, crc, false));
  // With a local server active, the cached copy is passed over even though the connection and the
  // file are unchanged. The flag is cleared at once, since the checks below need the remote case.
  sv.active = true;
  EXPECT_FALSE(CL_HasCachedClientProgram("csprogs.dat", 700, crc, false));
  sv.active = false;
  // The copy replaced behind the client's back (same size and CRC would
  // do): no longer the one checked.
  std::string changed = program;
  // One flipped bit keeps the size and the file name, so the file must be compared by its contents
  // and not by the name it is stored under.
  changed[10] ^= 1;
  scratch->WriteFile("kv1/" + cached, changed);
  capture.Clear();
  EXPECT_FALSE(CL_HasCachedClientProgram("csprogs.dat", 700, crc, false));
  EXPECT_EQ(capture.Text(), "\"" + cached + "\" is not a copy this client checked, ignored\n");
  // A demo's copy runs in demos only.
  ASSERT_TRUE(CL_CacheClientProgram("csprogs.dat", reinterpret_cast<const unsigned char*>(program.data()), 700, true));
  EXPECT_TRUE(CL_HasCachedClientProgram("csprogs.dat", 700, crc, true));
  // The right bytes are on disk again, but this copy was cached as a demo's, so a live connection
  // does not take it.
  EXPECT_FALSE(CL_HasCachedClientProgram("csprogs.dat", 700, crc, false));
  Cvar_Set("csmc_progcrc", "-1");
  Cvar_Set("csmc_progsize", "-1");
}

TEST_F(InbandDownloadTest, VerifiedDataGoesBesideADifferentFileAndSizeZeroDiscardsSilently) {
  // A file of that name exists with other contents: the new one goes to
  // dlcache under its size and CRC, and the old one stays.
  std::string data = "newer";
  List({"maps/present.bsp", "maps/gone.bsp"});
  // "newer" is 5 bytes long and differs from the "old" that SetUp wrote under this name.
  Begin("maps/present.bsp", 5);
  ASSERT_TRUE(Fragment(0, data));
  Run("cl_downloadfinished 5 " + std::to_string(CrcOf(data)));
  std::string cached = "dlcache/maps/present.bsp.5." + std::to_string(CrcOf(data));
  EXPECT_EQ(scratch->ReadFile("kv1/" + cached), data);
  EXPECT_EQ(scratch->ReadFile("kv1/maps/present.bsp"), "old");

  Begin("maps/gone.bsp", 5);
  ASSERT_TRUE(Fragment(0, data));
  ConsoleCapture capture;
  // A finish with size 0 ends the transfer without a corruption message. The bytes already
  // received are dropped and the chunk table is released.
  Run("cl_downloadfinished 0 0");
  EXPECT_EQ(capture.Text().find("corrupt"), std::string::npos) << capture.Text();
  EXPECT_FALSE(FS_SysFileExists("kv1/maps/gone.bsp"));
  EXPECT_EQ(cls.download_chunks, nullptr);
  capture.Clear();
  // Without the CRC argument the command is reported as malformed, whatever size it gives.
  Run("cl_downloadfinished 5");
  EXPECT_EQ(capture.Text(), "Malformed cl_downloadfinished command\n");
}

TEST_F(InbandDownloadTest, AStoredPackGoesToDlcacheBehindTheGamesOwnData) {
  RunPython(std::string(kPythonPrelude) + R"PY(
pk3('served.pk3', [('autoexec.cfg', b'set inband_ran 1\n'), ('maps/present.bsp', b'replaced')])
)PY");
  std::string pack = scratch->ReadFile("served.pk3");
  // Makes sure Python really wrote a pack before the storing is tested.
  ASSERT_GT(pack.size(), 100u);
  // No server's list makes the client ask for a pack in-band; one that
  // comes (the MW protocol's) is stored so, in any letter case.
  ConsoleCapture capture;
  CL_StoreDownload("Served.PK3", reinterpret_cast<const unsigned char*>(pack.data()),
                   static_cast<int64_t>(pack.size()));
  EXPECT_NE(capture.Text().find("Downloaded \"dlcache/Served.PK3\""), std::string::npos) << capture.Text();
  EXPECT_EQ(scratch->ReadFile("kv1/dlcache/Served.PK3"), pack);
  EXPECT_FALSE(FS_SysFileExists("kv1/Served.PK3"));
  EXPECT_TRUE(FS_HasFile("autoexec.cfg"));  // mounted at once
  int64_t size = 0;
  // The pack holds a map of the same name containing "replaced". Getting "old" shows that the
  // mounted pack is searched after the game's own directory.
  unsigned char* map = FS_LoadFile("maps/present.bsp", Mem_TemporaryPool, true, &size);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(map), static_cast<size_t>(size)), "old");
  MEM_FREE(map);
  // Creates the variable with a known value, so the check below can tell "the script did not run"
  // from "no such variable". FS_HasFile has just found autoexec.cfg, yet the exec must leave this
  // at 0.
  Cvar_Get("inband_ran", "0", 0, nullptr);
  Run("exec autoexec.cfg");
  EXPECT_STREQ(Cvar_StringOf("inband_ran"), "0");
  FS_RebuildSearchPath();
}

}  // namespace
