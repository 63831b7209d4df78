// The host loop on the simulated clock (sys_usenoclockbutbenchmark): every
// sleep advances the clock by exactly its length, so frame rates, steps and
// lost time are exact functions of the loop's rules.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "host_test_support.h"
#include "net/net.h"
#include "render/render.h"
#include "server/server.h"
#include "server/sv_progs.h"

namespace {


class HostFrame : public ::testing::Test {
 protected:
  // The server steps are real physics frames: they need a server program
  // (the sample game's, as built), loaded once.
  static void SetUpTestSuite() {
    const ScratchDir& dir = HostTest_StartEngine("host_frame");
    FILE* in = fopen(NF_BINARY_DIR "/data/sample/kv1/progs.dat", "rb");
    ASSERT_NE(in, nullptr) << "the sample program was not built";
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) bytes.append(buffer, n);
    fclose(in);
    dir.WriteFile("kv1/progs.dat", bytes);
    ASSERT_TRUE(SV_LoadServerProgram("progs.dat"));
    prvm_current = nullptr;
  }

  void SetUp() override {
    for (const char* reset : {"sys_ticrate 0.05", "slowmo 1", "host_framerate 0", "host_speeds 0", "cl_maxfps 0",
                              "cl_maxidlefps 20", "cl_maxfps_alwayssleep 1", "sv_fixedframeratesingleplayer 1",
                              "developer 0", "developer_extra 0", "sys_usenoclockbutbenchmark 1"}) {
      Cbuf_AddText(reset);
      Cbuf_AddText("\n");
    }
    Cbuf_RunBuffer();
    memset(&sv, 0, sizeof(sv));
    memset(svs.clients, 0, sizeof(ClientSlot) * static_cast<size_t>(svs.maxclients));
    cls.state = ca_disconnected;
    cl.time = 0;
    cl.movevars_timescale = 1;
    vid_activewindow = true;
    Host_StartLoop();
  }

  void TearDown() override {
    memset(&sv, 0, sizeof(sv));
    cls.state = ca_disconnected;
  }

  // Passes until the clock has advanced by the given seconds; the number of
  // passes run.
  static int RunFor(double seconds) {
    double end = host_realtime + seconds;
    int passes = 0;
    while (host_realtime < end && passes < 100000) {
      Host_RunPass();
      passes++;
    }
    return passes;
  }

  // Passes up to and including the next one that sleeps instead of running a
  // frame, so the timers stand at zero afterwards.
  static void RunUntilSleep() {
    for (int i = 0; i < 1000; i++) {
      int frame = Host_FrameCount;
      Host_RunPass();
      if (Host_FrameCount == frame) return;
    }
    FAIL() << "the loop never slept";
  }

  static void AddPlayingClient() {
    svs.clients[0].active = true;
    svs.clients[0].begun = true;
    // A loopback player, which never times out.
    NetAddress local;
    KTNET_AddressFromPort(&local, NETADDRESSTYPE_LOOP, 2);
    svs.clients[0].netconnection = NetConn_Open(nullptr, &local);
  }
};

TEST_F(HostFrame, DedicatedServerRunsOneStepPerTicAndNoClientFrames) {
  cls.state = ca_dedicated;
  sv.active = true;
  int frames = Host_FrameCount;
  RunFor(1.0);
  EXPECT_NEAR(Host_FrameCount - frames, 20, 1);
  EXPECT_NEAR(sv.time, 1.0, 0.051);
  EXPECT_DOUBLE_EQ(sv.frametime, 0.05f);
  EXPECT_EQ(cl.time, 0);
}

// A dedicated server without a map keeps the tic rate and sleeps between
// frames rather than running one on every pass.
TEST_F(HostFrame, IdleDedicatedServerSleepsBetweenFrames) {
  cls.state = ca_dedicated;
  int frames = Host_FrameCount;
  int passes = RunFor(1.0);
  EXPECT_NEAR(Host_FrameCount - frames, 20, 1);
  EXPECT_LE(passes, 2 * (Host_FrameCount - frames) + 2);
}

TEST_F(HostFrame, StallIsCutToOneTenthAndCountedAsLost) {
  struct Case {
    ClientConnState state;
    double gametime;  // server time the stalled frame runs
    float lost;
  } cases[] = {
      {ca_connected, 0.1, 0.9f},   // up to 10 steps while the client is connected
      {ca_dedicated, 0.05, 0.95f},  // one step; the rest of the timer is lost too
  };
  Cvar_Set("cl_maxfps", "20");  // client frames at the server's pace, so the loop sleeps
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    cls.state = c.state;
    sv.active = true;
    AddPlayingClient();
    RunFor(0.2);
    RunUntilSleep();
    double before = sv.time;
    float lostbefore = svs.perf_acc_lost;
    int frames = Host_FrameCount;
    Sys_SleepMicroseconds(1000000);
    Host_RunPass();
    EXPECT_EQ(Host_FrameCount, frames + 1);
    EXPECT_NEAR(sv.time - before, c.gametime, 1e-6);
    EXPECT_NEAR(svs.perf_acc_lost - lostbefore, c.lost, 1e-3);
  }
}

TEST_F(HostFrame, ZeroTicrateRunsOneStepOfTheWholeTimer) {
  Cvar_Set("sys_ticrate", "0");
  cls.state = ca_dedicated;
  sv.active = true;
  Host_RunPass();  // never sleeps: every frame uses up the whole timer
  double before = sv.time;
  Sys_SleepMicroseconds(30000);
  Host_RunPass();
  EXPECT_NEAR(sv.frametime, 0.03, 1e-4);
  EXPECT_NEAR(sv.time - before, sv.frametime, 1e-9);
}

TEST_F(HostFrame, SlowmoAndFramerateSetTheServerFrameTime) {
  struct Case {
    const char* setting;
    double frametime;
  } cases[] = {
      {"slowmo 0.5", 0.025},
      {"host_framerate 0.02", 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SetUp();
    Cbuf_AddText(c.setting);
    Cbuf_AddText("\n");
    Cbuf_RunBuffer();
    cls.state = ca_dedicated;
    sv.active = true;
    RunFor(0.2);
    EXPECT_NEAR(sv.frametime, c.frametime, 1e-6);
  }
}

TEST_F(HostFrame, TinyOrNegativeSlowmoAndFramerateBecomeZero) {
  Cvar_Set("slowmo", "-1");
  Cvar_Set("host_framerate", "0.000001");
  Host_RunPass();
  EXPECT_EQ(Cvar_ValueOf("slowmo"), 0);
  EXPECT_EQ(Cvar_ValueOf("host_framerate"), 0);
}

TEST_F(HostFrame, HostFramerateFixesTheClientFrameTime) {
  Cvar_Set("host_framerate", "0.05");
  Cvar_Set("cl_maxfps", "100");
  int frames = Host_FrameCount;
  RunFor(0.5);
  int ran = Host_FrameCount - frames;
  EXPECT_NEAR(ran, 50, 1);
  EXPECT_NEAR(cl.time, ran * 0.05, 1e-6);
}

TEST_F(HostFrame, ClientFramesFollowTheFrameCaps) {
  struct Case {
    bool active;
    const char* maxfps;
    int frames;  // in one second
  } cases[] = {
      {true, "60", 60},
      {false, "60", 20},  // cl_maxidlefps
      {false, "0", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    SetUp();
    vid_activewindow = c.active;
    Cvar_Set("cl_maxfps", c.maxfps);
    int frames = Host_FrameCount;
    RunFor(1.0);
    EXPECT_NEAR(Host_FrameCount - frames, c.frames, 1);
    EXPECT_NEAR(cl.time, 1.0, 1.0 / c.frames + 0.001);
  }
}

TEST_F(HostFrame, UncappedClientRunsAFrameEveryPass) {
  int frames = Host_FrameCount;
  for (int i = 0; i < 100; i++) Host_RunPass();
  EXPECT_EQ(Host_FrameCount - frames, 100);
}

TEST_F(HostFrame, HostSpeedsPrintsOneLinePerClientFrame) {
  Cvar_Set("cl_maxfps", "50");
  Cvar_Set("host_speeds", "1");
  ConsoleCapture capture;
  int frames = Host_FrameCount;
  RunFor(0.2);
  int ran = Host_FrameCount - frames;
  std::string text = capture.Text();
  int lines = 0;
  for (size_t at = text.find("us total"); at != std::string::npos; at = text.find("us total", at + 1)) lines++;
  EXPECT_EQ(lines, ran);
  EXPECT_NE(text.find("us server"), std::string::npos);
}

TEST_F(HostFrame, LoadStatisticsReportEveryFiveSeconds) {
  Cvar_Set("developer", "1");
  Cvar_Set("developer_extra", "1");
  Cvar_Set("cl_maxfps", "20");
  sv.active = true;
  AddPlayingClient();
  ConsoleCapture capture;
  RunFor(1.0);
  Sys_SleepMicroseconds(500000);
  RunFor(5.0);
  EXPECT_GT(svs.perf_lost, 0.05f);
  EXPECT_LT(svs.perf_lost, 0.2f);
  EXPECT_LT(svs.perf_cpuload, 0.5f);
  EXPECT_NE(capture.Text().find("Server can't keep up: "), std::string::npos);
}

TEST(HostTimingReport, FormatsTheLoadResults) {
  HostTest_StartEngine("host_frame");
  svs.perf_cpuload = 0.25f;
  svs.perf_lost = 0.125f;
  svs.perf_offset_avg = 0.0015f;
  svs.perf_offset_max = 0.004f;
  svs.perf_offset_sdev = 0.0005f;
  EXPECT_STREQ(Host_TimingReport(), "25.0% CPU, 12.50% lost, offset avg 1.5ms, max 4.0ms, sdev 0.5ms");
}

void AbortThisFrame() { Host_AbortFrame(); }

TEST_F(HostFrame, FrameAbortEndsThePassAndTheLoopGoesOn) {
  Cmd_AddCommand("test_abortframe", AbortThisFrame, "aborts the frame");
  Cvar_Set("cl_maxfps", "100");
  RunUntilSleep();
  Cbuf_AddText("test_abortframe\n");
  Sys_SleepMicroseconds(10000);
  int frames = Host_FrameCount;
  Host_RunPass();
  EXPECT_EQ(Host_FrameCount, frames);
  EXPECT_FALSE(host_abortpoint_live);
  // The timers were kept: the frame that was due runs on the next pass.
  Host_RunPass();
  EXPECT_EQ(Host_FrameCount, frames + 1);
  RunFor(0.1);
  EXPECT_NEAR(Host_FrameCount - frames, 11, 1);
}

// Lines from the system console enter the command buffer each with its own
// line end: two lines read in separate polls stay two commands.
TEST_F(HostFrame, ConsoleLinesReadInSeparatePollsStaySeparate) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int savedstdin = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  cls.state = ca_dedicated;
  const char* lines[] = {"set test_console_a first\n", "set test_console_b second\n"};
  for (const char* line : lines) {
    ASSERT_EQ(write(fds[1], line, strlen(line)), static_cast<ssize_t>(strlen(line)));
    Host_RunConsoleInput();
  }
  Cbuf_RunBuffer();
  dup2(savedstdin, 0);
  close(savedstdin);
  close(fds[0]);
  close(fds[1]);
  EXPECT_STREQ(Cvar_StringOf("test_console_a"), "first");
  EXPECT_STREQ(Cvar_StringOf("test_console_b"), "second");
}

}  // namespace
