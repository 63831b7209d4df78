// The HTTP download queue through libcurl against Python's http.server on
// 127.0.0.1: packs stored below dlcache/ and mounted behind the existing
// data, refused schemes and local names, the progress line and the queue
// limit, the protocol restriction, resuming a part kept beside the old file
// and the commands run when downloads for this map end.
#include <gtest/gtest.h>
#include <unistd.h>
#include <functional>
#include <string>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "fs/fs_test_support.h"
#include "net/net.h"
#include "net/upper/net_curl_local.h"
#include "net/net_test_support.h"
#include "net/upper/net_upper.h"
#include "support/python_peer.h"

namespace {

// Runs real transfers: this script fills www/, a Python peer serves it, and the tests issue `curl`
// lines and then call Curl_Run repeatedly until no download is listed. Results are read from the
// console text, the files below kv1/dlcache and curl_pending. Checks that need no transfer, such
// as refused names or the queue listing, skip the pumping and look at the state right after the
// command. The protocol hook, cvars and pending record are process-wide, so TearDown restores them
// for the next test.
const char* kMakePack = R"PY(
import os, zipfile
os.makedirs('www', exist_ok=True)
for name in ('a.pk3', 'slow1.pk3', 'slow2.pk3'):
    with zipfile.ZipFile('www/' + name, 'w') as z:
        z.writestr('shared.txt', 'from the download')
        z.writestr('only_downloaded.txt', 'new')
        z.writestr('autoexec.cfg', 'set curltest_hacked 1\n')
with open('www/plain.bin', 'wb') as f:
    f.write(bytes(range(256)) * 20)
)PY";

// The scratch directory holds both the game data and the www/ directory the server reads, so it is
// created before the server and removed after it.
class CurlQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetTest_Start();
    static bool registered;
    if (!registered) {
      registered = true;
      Curl_InitCommands();
      Curl_Init();
    }
    scratch = std::make_unique<ScratchDir>("curl_queue");
    scratch->WriteFile("kv1/shared.txt", "from the base data");
    RunPython(kMakePack);
    FsTestStart({"-nohome"});
    // Keeps developer messages out of the captured text; the 416 step below turns them on for
    // itself.
    Cvar_Set("developer", "0");
    http = std::make_unique<PythonPeer>("download_http_server", std::vector<std::string>{scratch->Path() + "/www"});
    ASSERT_TRUE(http->Ready());
    // The port is known only once the peer is running, so the URLs are built at run time.
    base = "http://127.0.0.1:" + std::to_string(http->Port(0)) + "/";
  }
  void TearDown() override {
    Curl_AbortAll();
    Curl_ResetPending();
    // Restored here and not in the test that replaces it, so it also happens when an ASSERT ends
    // that test early.
    curl_restrict_protocols = saved_restrict;
    Cvar_Set("cl_curl_maxdownloads", "1");
    Cbuf_Clear();
    http.reset();
    scratch.reset();
  }
  static void Run(const std::string& line) {
    Cmd_RunLine(line.c_str(), CmdSource_Console);
    Cbuf_RunBuffer();
  }
  // The text without the command's own echo lines ("curl ...").
  static std::string Printed(const ConsoleCapture& capture) {
    // Walks the text line by line, keeping each newline. compare gives 0 for a line starting with
    // "curl ", which is dropped: in "curl --info\nNo downloads running.\n" the first line ends at
    // 12 and goes, and the rest is kept. A last line without a newline runs to the end of the
    // text.
    std::string text = capture.Text(), out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      if (text.compare(at, 5, "curl ")) out += text.substr(at, end - at);
      at = end;
    }
    return out;
  }
  // Counts queued downloads as well as running ones, so 0 means the queue is empty. The returned
  // array may be null; otherwise the caller frees it.
  static int Downloads() {
    int count = 0;
    CurlStatusLine* lines = Curl_DownloadStatusLines(&count, nullptr, 0);
    if (lines) MEM_FREE(lines);
    return count;
  }
  // Runs the queue until done() holds (at most 15 s).
  static bool RunQueueUntil(const std::function<bool()>& done) {
    // 3000 rounds with 5 ms of sleep give the 15 s. The condition is tested after each Curl_Run
    // and before sleeping, so a queue that has ended returns at once.
    for (int i = 0; i < 3000; i++) {
      Curl_Run();
      if (done()) return true;
      usleep(5000);
    }
    return false;
  }
  bool Exists(const std::string& relative) const { return access((scratch->Path() + "/" + relative).c_str(), F_OK) == 0; }
  std::unique_ptr<ScratchDir> scratch;
  std::unique_ptr<PythonPeer> http;
  std::string base;
  // Read when the fixture is constructed, before a test body can replace the hook.
  bool (*saved_restrict)(void*) = curl_restrict_protocols;
};

TEST_F(CurlQueueTest, PackWithAQueryIsStoredInDlcacheAndMountedBelowTheExistingData) {
  ConsoleCapture capture;
  Run("curl --pak " + base + "a.pk3?v=2");
  ASSERT_TRUE(RunQueueUntil([] { return Downloads() == 0; }));
  // The query stays in the URL but is cut from the local name.
  EXPECT_NE(capture.Text().find("Downloading " + base + "a.pk3?v=2 -> dlcache/a.pk3...\n"), std::string::npos)
      << capture.Text();
  EXPECT_EQ(scratch->ReadFile("kv1/dlcache/a.pk3"), scratch->ReadFile("www/a.pk3"));
  // The pack comes last: what the game already has wins.
  SearchPath* last = fs_searchpaths;
  while (last && last->next) last = last->next;
  ASSERT_TRUE(last && last->pack);
  EXPECT_STREQ(last->pack->shortname, "dlcache/a.pk3");
  int64_t size = 0;
  unsigned char* shared = FS_LoadFile("shared.txt", Mem_TemporaryPool, true, &size);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(shared), static_cast<size_t>(size)), "from the base data");
  MEM_FREE(shared);
  // Only the served packs contain this file, so finding it proves the mount, while shared.txt
  // above proves the order.
  EXPECT_TRUE(FS_HasFile("only_downloaded.txt"));

  // Asking again neither fetches nor touches it.
  capture.Clear();
  Run("curl --pak " + base + "a.pk3?v=2");
  // Checked without running the queue: the second request must not even create an entry.
  EXPECT_EQ(Downloads(), 0);
  EXPECT_EQ(capture.Text().find("Downloading"), std::string::npos) << capture.Text();
  EXPECT_EQ(scratch->ReadFile("kv1/dlcache/a.pk3"), scratch->ReadFile("www/a.pk3"));
}

TEST_F(CurlQueueTest, OtherSchemesAndUnsafeLocalNamesAreRefused) {
  struct Case {
    std::string line, message;
  } cases[] = {
      {"curl file:///etc/passwd", "Curl_Begin(\"file:///etc/passwd\"): nasty URL scheme rejected\n"},
      {"curl --pak gopher://127.0.0.1/a.pk3", "Curl_Begin(\"gopher://127.0.0.1/a.pk3\"): nasty URL scheme rejected\n"},
      {"curl --as .. " + base + "a.pk3", "Curl_Begin(\"" + base + "a.pk3\"): nasty file name \"dlcache/..\" rejected\n"},
      {"curl --as a\\b.pk3 " + base + "a.pk3",
       "Curl_Begin(\"" + base + "a.pk3\"): nasty file name \"dlcache/a\\b.pk3\" rejected\n"},
      {"curl --as c:x " + base + "a.pk3", "Curl_Begin(\"" + base + "a.pk3\"): nasty file name \"dlcache/c:x\" rejected\n"},
      {"curl " + base, "Curl_Begin(\"" + base + "\"): nasty file name \"dlcache/\" rejected\n"},
  };
  // The refusals happen while the command runs, so the count is 0 without pumping. The URL that
  // ends in "/" has an empty last part, which leaves just "dlcache/" as the name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleCapture capture;
    Run(c.line);
    EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
    EXPECT_EQ(Downloads(), 0);
  }
}

TEST_F(CurlQueueTest, ProgressLineShowsWhileADownloadRunsAndTheNextWaitsItsTurn) {
  Run("curl --pak " + base + "slow/slow1.pk3");
  Run("curl --pak " + base + "slow/slow2.pk3");
  std::string info;
  bool sawprogress = RunQueueUntil([&info] {
    ConsoleCapture capture;
    Run("curl --info");
    info = capture.Text();
    // Waits for a sample with real movement. A line such as "(12.5% @ 40.0 KiB/s)" passes; one
    // still at 0.0% or at 0.0 KiB/s is polled again.
    return info.find("% @ ") != std::string::npos && info.find("% @ 0.0 KiB/s") == std::string::npos &&
           info.find("(0.0%") == std::string::npos;
  });
  ASSERT_TRUE(sawprogress) << info;
  // The newest starts first; with one download at a time the other waits.
  EXPECT_NE(info.find("Currently running downloads:\n  " + base + "slow/slow2.pk3 -> dlcache/slow2.pk3 ("),
            std::string::npos)
      << info;
  EXPECT_NE(info.find(" KiB/s)\n"), std::string::npos) << info;
  EXPECT_NE(info.find("  " + base + "slow/slow1.pk3 -> dlcache/slow1.pk3 (queued)\n"), std::string::npos) << info;
  ASSERT_TRUE(RunQueueUntil([] { return Downloads() == 0; }));
  // The script makes no slow/ directory; the server is expected to answer that path with the file
  // of the same name in www/.
  EXPECT_EQ(scratch->ReadFile("kv1/dlcache/slow1.pk3"), scratch->ReadFile("www/slow1.pk3"));
  ConsoleCapture capture;
  Run("curl --info");
  EXPECT_EQ(Printed(capture), "No downloads running.\n");
}

TEST_F(CurlQueueTest, ADownloadWhoseProtocolsCannotBeRestrictedFailsInsteadOfRunning) {
  // Returning false stands for a libcurl that would not accept the protocol limit. The lambda
  // captures nothing, so it converts to the plain function pointer.
  curl_restrict_protocols = [](void*) { return false; };
  ConsoleCapture capture;
  Run("curl --forthismap " + base + "plain.bin");
  ASSERT_TRUE(RunQueueUntil([] { return Downloads() == 0; }));
  EXPECT_NE(capture.Text().find("^1ERROR:^7 libcurl refused to limit " + base +
                                "plain.bin to HTTP, HTTPS and FTP; download stopped\n"),
            std::string::npos)
      << capture.Text();
  EXPECT_FALSE(Exists("kv1/dlcache/plain.bin"));
  EXPECT_FALSE(Exists("kv1/dlcache/plain.bin.tmp"));
  // --forthismap is what makes the download count in curl_pending, so its failure can be seen
  // here.
  EXPECT_EQ(curl_pending.failed, 1);
}

TEST_F(CurlQueueTest, PartsResumeBesideTheOldFileWhichIsReplacedOnlyWhenComplete) {
  // 5120 bytes: the values 0 to 255 repeated 20 times.
  const std::string whole = scratch->ReadFile("www/plain.bin");
  const std::string part = "kv1/dlcache/plain.bin.tmp";
  // An interrupted attempt's part resumes; the old file stays until the new
  // one is whole.
  scratch->WriteFile("kv1/dlcache/plain.bin", "older");
  // The part holds bytes 0 to 999, so 4120 are still to come. Appending the whole file would give
  // 6120 bytes, and since 1000 is not a multiple of 256, data from a wrong offset would generally
  // not match the pattern.
  scratch->WriteFile(part, whole.substr(0, 1000));
  ConsoleCapture capture;
  Run("curl " + base + "plain.bin");
  ASSERT_TRUE(RunQueueUntil([] { return Downloads() == 0; }));
  EXPECT_NE(capture.Text().find(", resuming from position 1000..."), std::string::npos) << capture.Text();
  EXPECT_EQ(scratch->ReadFile("kv1/dlcache/plain.bin"), whole);
  EXPECT_FALSE(Exists(part));
  // A part the server calls complete (a "416" naming its length) is kept.
  scratch->WriteFile(part, whole);
  capture.Clear();
  Run("curl " + base + "plain.bin");
  ASSERT_TRUE(RunQueueUntil([] { return Downloads() == 0; }));
  // The part already has all 5120 bytes, so the request starts at the end of the file and there is
  // nothing left to send.
  EXPECT_NE(capture.Text().find(", resuming from position " + std::to_string(whole.size())), std::string::npos)
      << capture.Text();
  EXPECT_EQ(scratch->ReadFile("kv1/dlcache/plain.bin"), whole);
  EXPECT_FALSE(Exists(part));
  // A part longer than the file cannot be resumed: it goes, and no file of
  // that name is made.
  unlink((scratch->Path() + "/kv1/dlcache/plain.bin").c_str());
  // 5125 bytes against the server's 5120. The finished file was removed just before, so its
  // absence below shows that none was made from this part.
  scratch->WriteFile(part, whole + "tail!");
  Cvar_Set("developer", "1");
  capture.Clear();
  Run("curl " + base + "plain.bin");
  ASSERT_TRUE(RunQueueUntil([] { return Downloads() == 0; }));
  Cvar_Set("developer", "0");
  EXPECT_NE(capture.Text().find("Download of dlcache/plain.bin: 416\n"), std::string::npos) << capture.Text();
  EXPECT_FALSE(Exists("kv1/dlcache/plain.bin"));
  EXPECT_FALSE(Exists(part));
  // A missing file (404) leaves nothing behind either.
  Run("curl " + base + "missing.bin");
  ASSERT_TRUE(RunQueueUntil([] { return Downloads() == 0; }));
  EXPECT_FALSE(Exists("kv1/dlcache/missing.bin"));
  EXPECT_FALSE(Exists("kv1/dlcache/missing.bin.tmp"));
}

TEST_F(CurlQueueTest, DownloadsForThisMapRunTheSuccessOrFailureCommandWhenAllHaveEnded) {
  // Prints a line of its own, so the text proves that the command ran and was not merely
  // announced.
  Cmd_AddCommand("curltest_done", [] { Con_PrintFormat("done ran\n"); }, "");
  struct Case {
    std::string line, printed;
  } cases[] = {
      {"curl --forthismap " + base + "plain.bin", "cURL downloads occurred, executing curltest_done\ndone ran\n"},
      {"curl --forthismap " + base + "missing.bin", "cURL downloads FAILED, executing curltest_done\ndone ran\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Run(c.line);
    EXPECT_TRUE(Curl_PendingForConnection());
    // Set after the download is queued but before the first Curl_Run, so both are in place when it
    // ends. Both name the same command; "occurred" or "FAILED" in the message tells which was
    // chosen.
    Text_Snprintf(curl_pending.success_command, sizeof(curl_pending.success_command), "curltest_done");
    Text_Snprintf(curl_pending.failure_command, sizeof(curl_pending.failure_command), "curltest_done");
    ConsoleCapture capture;
    ASSERT_TRUE(RunQueueUntil([] {
      Cbuf_RunBuffer();
      return !Curl_PendingForConnection();
    }));
    // Runs anything still in the buffer when the wait ended.
    Cbuf_RunBuffer();
    std::string text = capture.Text();
    EXPECT_NE(text.find(c.printed), std::string::npos) << text;
    // The success command is emptied after a failure too, so it cannot run again for a later
    // download.
    EXPECT_EQ(curl_pending.success_command[0], 0);
  }
}

TEST_F(CurlQueueTest, HostlessAddressesTakeTheGameServersHost) {
  Text_Snprintf(cl.mw_serverinfo, sizeof(cl.mw_serverinfo), "\\*ip\\10.1.2.3:26000\\hostname\\x");
  Run("curl http:///files/a.pk3");
  Run("curl ftp://:2121/b.pk3");
  ConsoleCapture capture;
  Run("curl --info");
  // The newest request is listed first.
  EXPECT_EQ(Printed(capture),
            "Currently running downloads:\n  ftp://10.1.2.3:2121/b.pk3 -> dlcache/b.pk3 (queued)\n"
            "  http://10.1.2.3/files/a.pk3 -> dlcache/a.pk3 (queued)\n");
  capture.Clear();
  // Cancelling goes by local name and ignores case, so this removes a.pk3. The next line matches
  // nothing and prints "download not found", leaving b.pk3 alone in the list.
  Run("curl --cancel dlcache/A.PK3");
  Run("curl --cancel dlcache/none.pk3");
  Run("curl --info");
  EXPECT_NE(Printed(capture).find("download not found\nCurrently running downloads:\n  ftp://10.1.2.3:2121/b.pk3 -> "
                                  "dlcache/b.pk3 (queued)\n"),
            std::string::npos)
      << Printed(capture);
  // cl is global and TearDown leaves it alone, so the made-up server address is cleared here.
  cl.mw_serverinfo[0] = 0;
}

}  // namespace
