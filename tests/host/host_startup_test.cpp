// Host start-up and shutdown inside the test process: player slots, the
// configuration writer and its guard, loadconfig, the error routine and the
// shutdown's re-entry and abort rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host_test_support.h"
#include "menu/menu.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

namespace {

// Checks the host's start-up and shutdown rules by calling its functions directly or queueing
// console text, then reading globals, files on disk or captured console output. The engine starts
// at most once per process and later calls return the same scratch directory, so variables, the
// connection state and the frame count carry over from test to test. Each test therefore calls
// Engine first and sets the state it depends on. Queued commands take effect at Cbuf_RunBuffer, so
// that call has to come before the checks.
const ScratchDir& Engine() { return HostTest_StartEngine("host_startup"); }

// Replaces the command line for the duration of a test.
class CommandLine {
 public:
  // The old count and word array are taken before Args_Set replaces them. The new array lives in
  // words_, so the object has to stay in scope while the options are needed.
  explicit CommandLine(std::vector<const char*> options) : saved_count_(args_count), saved_words_(args_words) {
    words_.push_back("nightforge-test");
    words_.insert(words_.end(), options.begin(), options.end());
    words_.push_back(nullptr);
    // The closing null pointer is not counted: for {"-listen", "2"} words_ holds four entries and
    // the count is 3.
    Args_Set(static_cast<int>(words_.size()) - 1, words_.data());
  }
  ~CommandLine() { Args_Set(saved_count_, saved_words_); }

 private:
  int saved_count_;
  // Not owned; only the pointer is kept, to be handed back by the destructor.
  const char** saved_words_;
  std::vector<const char*> words_;
};

TEST(HostStartup, SlotCountAndModeFollowTheCommandLine) {
  Engine();
  // The count is capped, so 300 gives 255; 0 or a missing number gives 8, and neither option gives
  // a single slot.
  struct Case {
    std::vector<const char*> options;
    int slots;
    ClientConnState state;
  } cases[] = {
      {{"-dedicated", "300"}, 255, ca_dedicated},
      {{"-dedicated", "0"}, 8, ca_dedicated},
      {{"-dedicated"}, 8, ca_dedicated},
      {{"-dedicated", "12"}, 12, ca_dedicated},
      {{"-listen", "2"}, 2, ca_disconnected},
      {{"-listen", "300"}, 255, ca_disconnected},
      {{"-listen"}, 8, ca_disconnected},
      {{}, 1, ca_disconnected},
      {{"-dedicated", "-listen"}, 8, ca_dedicated},  // its message: host_program_test
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    CommandLine line(c.options);
    // Both variables are cleared on each pass, because an earlier case may have left them at 1 and
    // the single-slot case expects 0.
    Cvar_Set("deathmatch", "0");
    Cvar_Set("sv_public", "0");
    Host_InitServerSlots();
    EXPECT_EQ(svs.maxclients, c.slots);
    EXPECT_EQ(cls.state, c.state);
    // More than one slot makes a deathmatch game unless coop is chosen.
    EXPECT_EQ(Cvar_ValueOf("deathmatch"), c.slots > 1 ? 1 : 0);
    EXPECT_EQ(Cvar_ValueOf("sv_public"), c.state == ca_dedicated ? 1 : 0);
    ASSERT_NE(svs.clients, nullptr);
    // Touches the last element, index 254 for 255 slots.
    svs.clients[c.slots - 1].active = false;  // the whole array is there
  }
  // With coop already 1, four slots must leave deathmatch at 0.
  CommandLine coopline({"-listen", "4"});
  Cvar_Set("deathmatch", "0");
  Cvar_Set("coop", "1");
  Host_InitServerSlots();
  EXPECT_EQ(Cvar_ValueOf("deathmatch"), 0);
  Cvar_Set("coop", "0");
  cls.state = ca_disconnected;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(HostStartup, ConfigIsWrittenOnlyAfterTwoFramesAndNotForServersOrBenchmarks) {
  Engine();
  struct Case {
    int frames;
    ClientConnState state;
    std::vector<const char*> options;
    bool written;
  } cases[] = {
      {3, ca_disconnected, {}, true},
      {2, ca_disconnected, {}, false},
      {0, ca_disconnected, {}, false},
      {3, ca_dedicated, {}, false},
      {3, ca_disconnected, {"-benchmark", "demo1"}, false},
      {3, ca_disconnected, {"-capturedemo", "demo1"}, false},
  };
  std::string config = Engine().Path() + "/kv1/config.cfg";  // -nohome: the base copy is written
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    CommandLine line(c.options);
    // A file left by an earlier case would otherwise pass for one written now.
    remove(config.c_str());
    Host_FrameCount = c.frames;
    cls.state = c.state;
    Host_WriteConfig();
    EXPECT_EQ(FileExists(config), c.written);
  }
  cls.state = ca_disconnected;
  // What is written reads back: saved variables come back through exec.
  Cvar_Set("cl_maxfps", "72");
  // The frame count is still 3 from the last case and the test process's own command line is back,
  // so this write goes through.
  Host_WriteConfig();
  // Moves the value away from 72, so that reading 72 afterwards can only come from the file.
  Cvar_Set("cl_maxfps", "0");
  Cbuf_AddText("exec config.cfg\n");
  Cbuf_RunBuffer();
  EXPECT_EQ(Cvar_ValueOf("cl_maxfps"), 72);
  Cvar_Set("cl_maxfps", "0");
}

TEST(HostStartup, SaveconfigNamesItsFileAndReportsFailures) {
  const ScratchDir& dir = Engine();
  Host_FrameCount = 3;
  cls.state = ca_disconnected;
  ConsoleCapture capture;
  Cbuf_AddText("saveconfig mine.cfg\n");
  Cbuf_RunBuffer();
  EXPECT_NE(capture.Text().find("Saving to mine.cfg"), std::string::npos);
  EXPECT_TRUE(FileExists(dir.Path() + "/kv1/mine.cfg"));

  dir.WriteFile("kv1/occupied/inside.txt", "a directory stands where the file should go\n");
  capture.Clear();
  Cbuf_AddText("saveconfig occupied\n");
  Cbuf_RunBuffer();
  // The new file is made beside it and cannot take its place.
  EXPECT_NE(capture.Text().find("Couldn't write occupied (Is a directory); the file on disk is unchanged\n"),
            std::string::npos)
      << capture.Text();
  EXPECT_FALSE(FileExists(dir.Path() + "/kv1/occupied.tmp"));

  capture.Clear();
  // This path would climb out of kv1 into the scratch directory itself, which is where the next
  // check looks.
  Cbuf_AddText("saveconfig ../escaped.cfg\n");
  Cbuf_RunBuffer();
  EXPECT_FALSE(FileExists(dir.Path() + "/escaped.cfg"));
  EXPECT_NE(capture.Text().find("Couldn't write ../escaped.cfg."), std::string::npos);
}

TEST(HostStartup, LoadconfigResetsVariablesBeforeTheStartupScript) {
  const ScratchDir& dir = Engine();
  dir.WriteFile("kv1/morvo.rc", "set test_rc_ran yes\n");
  // Any value other than the default of 1000 will do; getting 1000 back shows the reset.
  Cvar_Set("host_maxwait", "5");
  Cbuf_AddText("loadconfig\n");
  Cbuf_RunBuffer();
  EXPECT_STREQ(Cvar_StringOf("host_maxwait"), "1000");
  EXPECT_STREQ(Cvar_StringOf("test_rc_ran"), "yes");
}

TEST(HostStartup, VersionTextNamesGameAndPlatform) {
  Engine();
  std::string version = host_versionstring;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(version.rfind(std::string(game_name) + " AmigaOS4 ", 0), 0u) << version;
  EXPECT_NE(version.find(" - release"), std::string::npos) << version;
}

TEST(HostStartup, ErrorRoutinePrintsAndReturns) {
  Engine();
  ConsoleCapture capture;
  Host_RaiseError("broken %s number %d", "packet", 7);
  // Getting here at all shows that the call returned.
  EXPECT_NE(capture.Text().find("broken packet number 7"), std::string::npos);
}

void AbortDuringShutdown() { Host_AbortFrame(); }

TEST(HostStartup, ShutdownRefusesRecursionAndStopsOnAFrameAbort) {
  Engine();
  ConsoleCapture capture;
  // Set by hand, this makes the call look like a second shutdown inside a running one.
  host_shuttingdown = true;
  Host_Shutdown();
  EXPECT_NE(capture.Text().find("recursive shutdown"), std::string::npos);

  // A frame abort in the first shutdown step ends the shutdown there; the
  // engine (and this test process) is still whole afterwards.
  host_shuttingdown = false;
  // The hook is shared by the whole process, so it is put back right after the call, before the
  // checks.
  void (*saved_shutdown)() = core_asks_menu.shutdown;
  core_asks_menu.shutdown = AbortDuringShutdown;
  capture.Clear();
  Host_Shutdown();
  core_asks_menu.shutdown = saved_shutdown;
  EXPECT_NE(capture.Text().find("aborted the quitting frame?!?"), std::string::npos);
  EXPECT_FALSE(host_abortpoint_live);
  host_shuttingdown = false;
  // A command that still runs and sets its variable shows the engine survived.
  Cbuf_AddText("set test_still_running 1\n");
  Cbuf_RunBuffer();
  EXPECT_EQ(Cvar_ValueOf("test_still_running"), 1);
}

}  // namespace
