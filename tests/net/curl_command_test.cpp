// The `curl` command's options and what a downloaded pack may do once it
// is mounted: it comes behind everything the game already has, and the
// start-up scripts inside it are not run. Nothing here needs libcurl.
#include <gtest/gtest.h>
#include <string>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "fs/fs_test_support.h"
#include "net/net.h"
#include "net/upper/net_curl_local.h"
#include "net/net_test_support.h"
#include "net/upper/net_upper.h"

namespace {

// Runs the `curl` console command through the real command buffer and checks the printed text,
// cvars, the search path and the global curl_pending record. SetUp lays out game data and a
// ready-made pack on disk and then starts the file system, so no test has to fetch anything.
// Nothing here calls Curl_Run, so an accepted URL stays queued. The cvars, curl_pending, cls and
// cl are globals that outlive a fixture, which is why TearDown and some test endings put them
// back.
class CurlCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    static bool registered;
    // SetUp runs before each test, but the commands stay registered for the whole process, so they
    // are added once.
    if (!registered) {
      registered = true;
      Curl_InitCommands();
    }
    scratch = std::make_unique<ScratchDir>("curl_command");
    scratch->WriteFile("kv1/shared.txt", "from the base data");
    scratch->WriteFile("kv1/maps/here.bsp", "map");
    // The pack's shared.txt clashes with the base copy but has different text, so the content read
    // shows which copy won. The three start-up scripts set the same cvar, so a single one running
    // would show.
    RunPython(std::string(kPythonPrelude) + R"PY(
pk3('kv1/dlcache/got.pk3', [('shared.txt', b'from the download'), ('autoexec.cfg', b'set curltest_ran 1\n'),
                            ('default.cfg', b'set curltest_ran 1\n'), ('mod.rc', b'set curltest_ran 1\n'),
                            ('other.cfg', b'set curltest_other 1\n')])
)PY");
    FsTestStart({"-nohome"});
    // Drops what is queued by now, so that the first Run executes only its own line.
    Cbuf_Clear();
  }
  void TearDown() override {
    // Downloads are stopped before the scratch directory is deleted.
    Curl_AbortAll();
    Curl_ResetPending();
    Cvar_Set("cl_curl_enabled", "1");
    Cbuf_Clear();
    scratch.reset();
  }
  // Returns what the line printed, including output from commands it put in the buffer, because
  // the buffer runs before the text is read.
  static std::string Run(const std::string& line) {
    ConsoleCapture capture;
    Cmd_RunLine(line.c_str(), CmdSource_Console);
    Cbuf_RunBuffer();
    return capture.Text();
  }
  std::unique_ptr<ScratchDir> scratch;
};

TEST_F(CurlCommandTest, ADownloadedPackComesLastAndItsStartupScriptsDoNotRun) {
  // Starts as true so that the check below proves the call wrote false.
  bool already = true;
  ASSERT_TRUE(FS_MountDownloadedPack("dlcache/got.pk3", &already));
  EXPECT_FALSE(already);
  // The last entry is searched last, so the new pack can add files but not replace any.
  SearchPath* last = fs_searchpaths;
  while (last->next) last = last->next;
  ASSERT_NE(last->pack, nullptr);
  EXPECT_STREQ(last->pack->shortname, "dlcache/got.pk3");
  int64_t size = 0;
  unsigned char* shared = FS_LoadFile("shared.txt", Mem_TemporaryPool, true, &size);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(shared), static_cast<size_t>(size)), "from the base data");
  MEM_FREE(shared);

  // Created as "0" beforehand, so the comparisons have a value to read even when no script ran.
  Cvar_Get("curltest_ran", "0", 0, nullptr);
  Cvar_Get("curltest_other", "0", 0, nullptr);
  // The pack stores autoexec.cfg in lower case; the upper-case entry checks that the refusal
  // ignores case and repeats the name as typed.
  for (const char* name : {"autoexec.cfg", "default.cfg", "mod.rc", "AUTOEXEC.CFG"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(Run(std::string("exec ") + name).find(std::string("couldn't exec ") + name +
                                                    ": it comes from a downloaded pack\n"),
              std::string::npos);
  }
  EXPECT_STREQ(Cvar_StringOf("curltest_ran"), "0");
  // Other scripts are the server's or player's to ask for.
  Run("exec other.cfg");
  EXPECT_STREQ(Cvar_StringOf("curltest_other"), "1");
  // A start-up script of the game's own data still runs.
  scratch->WriteFile("kv1/autoexec.cfg", "set curltest_ran 2\n");
  // The pack's script would set 1 and this one sets 2, so the value tells which file ran.
  Run("exec autoexec.cfg");
  EXPECT_STREQ(Cvar_StringOf("curltest_ran"), "2");
  FS_RebuildSearchPath();
}

TEST_F(CurlCommandTest, OptionsAreCheckedBeforeAnythingIsQueued) {
  Cvar_Set("cl_curl_enabled", "0");
  EXPECT_NE(Run("curl http://127.0.0.1/x.pk3").find("curl support not enabled. Set cl_curl_enabled to 1 to enable.\n"),
            std::string::npos);
  Cvar_Set("cl_curl_enabled", "1");
  EXPECT_NE(Run("curl").find("usage:\ncurl --info, curl --cancel [filename], curl url\n"), std::string::npos);
  // The map is here: nothing to fetch.
  std::string text = Run("curl --pak --for maps/here.bsp http://127.0.0.1:1/p.pk3");
  // SetUp wrote maps/here.bsp, so the --for condition already holds. Messages about a URL that was
  // taken up and refused start with Curl_Begin, so none may appear.
  EXPECT_EQ(text.find("Curl_Begin"), std::string::npos) << text;
  EXPECT_NE(Run("curl --info").find("No downloads running.\n"), std::string::npos);
  // An unknown option is reported and the download still goes on.
  text = Run("curl --fast http://127.0.0.1:1/q.pk3");
  EXPECT_NE(text.find("curl: invalid option --fast\n"), std::string::npos) << text;
#ifdef NF_NO_CURL
  EXPECT_NE(text.find("Curl_Begin(\"http://127.0.0.1:1/q.pk3\"): this build has no HTTP/FTP download support\n"),
            std::string::npos)
      << text;
#else
  // The local name is dlcache/ plus the last part of the URL's path.
  EXPECT_NE(Run("curl --info").find("  http://127.0.0.1:1/q.pk3 -> dlcache/q.pk3 (queued)\n"), std::string::npos);
#endif
  // A URL that begins with "-" is an option too, and no URL.
  text = Run("curl -x");
  EXPECT_NE(text.find("curl: invalid option -x\n"), std::string::npos) << text;
}

TEST_F(CurlCommandTest, ClearAndFinishAutodownloadSetThePendingCommands) {
  curl_pending.added = 1;
  Run("curl --finish_autodownload");  // no connection: nothing to finish
  EXPECT_STREQ(curl_pending.success_command, "");
  Run("curl --clear_autodownload");
  EXPECT_EQ(curl_pending.added, 0);
  EXPECT_FALSE(Curl_PendingForConnection());
  Curl_RequireBeginDownloads();
  // Two added and one succeeded leaves one outstanding, so the completion call below must do
  // nothing yet.
  curl_pending.added = 2;
  curl_pending.succeeded = 1;
  char extra[128];
  int count = -1;
  CurlStatusLine* lines = Curl_DownloadStatusLines(&count, extra, sizeof(extra));
  if (lines) MEM_FREE(lines);
  EXPECT_STREQ(extra, "(will enter the game when done)");
  Curl_RunCompletionCommand();  // one is still running
  EXPECT_TRUE(Curl_PendingForConnection());
  // Now both have ended, and the success command may run.
  curl_pending.succeeded = 2;
  Cvar_Get("curltest_begin", "0", 0, nullptr);
  Text_Snprintf(curl_pending.success_command, sizeof(curl_pending.success_command), "set curltest_begin 1");
  std::string text;
  {
    ConsoleCapture capture;
    Curl_RunCompletionCommand();
    Cbuf_RunBuffer();
    text = capture.Text();
  }
  EXPECT_NE(text.find("cURL downloads occurred, executing set curltest_begin 1\n"), std::string::npos) << text;
  EXPECT_STREQ(Cvar_StringOf("curltest_begin"), "1");
  EXPECT_FALSE(Curl_PendingForConnection());
}

TEST_F(CurlCommandTest, FinishingAfterLoadingBegunDropsTheConnectionAndKeepsWhatIsPending) {
  NetConn_RefreshPorts();
  NetAddress address;
  ASSERT_TRUE(KTNET_AddressFromString(&address, "127.0.0.1:9", 9));
  NetSocket* socket = NetConn_ClientSocketFor(&address);
  ASSERT_NE(socket, nullptr);
  // The connection is opened and the state set by hand, so nothing has to answer on port 9.
  cls.connection = NetConn_Open(socket, &address);
  cls.state = ca_connected;
  cl.loadbegun = true;
  curl_pending.added = 1;  // one pack still coming
  Run("curl --finish_autodownload");
  // The client leaves and joins again once the pack is here.
  EXPECT_EQ(cls.connection, nullptr);
  EXPECT_EQ(cls.state, ca_disconnected);
  // The command is built from the connection's address, so running it later returns to the same
  // server.
  EXPECT_STREQ(curl_pending.success_command, "connect 127.0.0.1:9");
  EXPECT_TRUE(Curl_PendingForConnection());
  char extra[128];
  int count = 0;
  CurlStatusLine* lines = Curl_DownloadStatusLines(&count, extra, sizeof(extra));
  if (lines) MEM_FREE(lines);
  EXPECT_STREQ(extra, "(will join 127.0.0.1:9 when done)");
  // TearDown does not reset this flag, and it would change how a later test's
  // --finish_autodownload behaves.
  cl.loadbegun = false;
}

}  // namespace
