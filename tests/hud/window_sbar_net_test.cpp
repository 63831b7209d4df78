// The scoreboard in a UDP game against the Python server on loopback, in a
// real window under Xvfb: while +showscores is held the client asks for
// pings every 2 seconds ("ping" on the protocols with a text reply, "pings"
// on NF7) and stops when it is released, until a death shows the scores
// again; wild stats and view entities from the server leave the HUD drawing.
// The client runs on the counted clock, one 50 ms frame for each of the
// server's frames, which wait for its moves: the game keeps the same time
// on both sides on any machine.
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "host/host_test_support.h"
#include "hud/sbar.h"
#include "net/net.h"
#include "render/vid.h"
#include "render/window_support.h"
#include "support/python_peer.h"

namespace {

void Start() {
  static bool started;
  if (started) return;
  started = true;
  HostTest_StartEngine("window_sbar_net", {"-window", "-width", "640", "-height", "480"});
  Cbuf_AddText("cl_maxfps 20\ncrosshair 1\nviewsize 100\ncon_notifytime 0\n");
  Window_StartLoop();
  Cbuf_RunBuffer();
}

struct Requests {
  std::vector<double> times;  // the server's frame time of each request
  double released = -1;       // when the server sent -showscores
  double died = -1;           // when it sent a health of -10000
  int other = 0;              // requests of the other kind
  bool signed_on = false;
  std::string report;
};

// Frames the server has sent so far.
int FramesSent(const PythonPeer& peer) {
  int frames = 0;
  for (const std::string& line : peer.Lines()) frames += line.compare(0, 6, "frame ") == 0;
  return frames;
}

// Plays one game against the server and collects its report.
Requests Play(const char* protocol, const char* wire, const char* wanted) {
  PythonPeer peer("scoreboard_server", {protocol, wire});
  Requests out;
  if (!peer.Ready()) return out;
  Cbuf_AddText(("connect 127.0.0.1:" + std::to_string(peer.Port(0)) + "\n").c_str());
  // Before the game a frame, then 20 ms at most for the server's answer;
  // in the game one frame for each frame the server has sent (it sends the
  // next once this frame's move has come), so that the client's counted
  // clock keeps step with the server's frames on any machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProgramTimeout);
  int played = 0;
  while (!peer.Exited() && std::chrono::steady_clock::now() < deadline) {
    const int sent = FramesSent(peer);
    if (sent > 0 && played >= sent) {
      usleep(1000);  // the server's next frame is on its way
      continue;
    }
    Window_RunFrames(1);
    if (cls.signon_stage == 4) out.signed_on = true;
    if (sent > 0)
      played++;
    else
      KTNET_SleepUntilPacket_Microseconds(20000);
  }
  for (const std::string& line : peer.Lines()) {
    char command[16];
    double t;
    if (sscanf(line.c_str(), "request %15s %lf", command, &t) == 2) {
      if (std::string(command) == wanted)
        out.times.push_back(t);
      else if (!strcmp(command, "ping") || !strcmp(command, "pings"))
        out.other++;
      out.report += line + "\n";
    }
    if (sscanf(line.c_str(), "released %lf", &t) == 1) out.released = t;
    if (sscanf(line.c_str(), "died %lf", &t) == 1) out.died = t;
  }
  return out;
}

}  // namespace

TEST(WindowSbarNet, ShownScoresAskForPingsEveryTwoSecondsUntilReleased) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  struct Case {
    const char* protocol;
    const char* wire;
    const char* wanted;
  } cases[] = {
      {"NF6", "3503", "ping"},
      {"MORVO", "15", "ping"},
      {"NF7", "3504", "pings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    Requests r = Play(c.protocol, c.wire, c.wanted);
    ASSERT_TRUE(r.signed_on);
    ASSERT_GT(r.released, 4);
    EXPECT_EQ(r.other, 0) << r.report;
    // Held for about 6 s from the sign-on: 3 requests or so, 2 s apart;
    // none after the release until the death shows the scores again.
    std::vector<double> held, dead;
    for (double t : r.times) {
      if (t <= r.released + 0.3) held.push_back(t);
      if (t > r.released + 0.3 && t < r.died) ADD_FAILURE() << "request after the release\n" << r.report;
      if (t >= r.died) dead.push_back(t);
    }
    ASSERT_GE(held.size(), 2u) << r.report;
    for (size_t i = 1; i < held.size(); i++) {
      EXPECT_GE(held[i] - held[i - 1], 1.9) << r.report;
      EXPECT_LE(held[i] - held[i - 1], 2.6) << r.report;
    }
    EXPECT_FALSE(dead.empty()) << r.report;
    // The wild stats and view entities arrived and the client kept drawing.
    EXPECT_FALSE(sb_showscores);
    EXPECT_EQ(cl.stats[STAT_HEALTH], -10000);
    EXPECT_EQ(cl.stats[STAT_AMMO], -10000);
    EXPECT_EQ(cl.stats[STAT_ARMOR], 100000);
    EXPECT_EQ(cl.view_entity, 0);
    EXPECT_EQ(cls.state, ca_connected);
    Cbuf_AddText("disconnect\n");
    Window_RunFrames(5);
  }
}
