// The scoreboard in a UDP game against the Python server on loopback, in a
// real window under Xvfb: while +showscores is held the client asks for
// pings every 2 seconds ("ping" on the protocols with a text reply, "pings"
// on NF7) and stops when it is released, until a death shows the scores
// again; wild stats and view entities from the server leave the HUD drawing.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "host/host_test_support.h"
#include "hud/sbar.h"
#include "render/vid.h"
#include "render/window_support.h"
#include "support/python_peer.h"

namespace {

void Start() {
  static bool started;
  if (started) return;
  started = true;
  HostTest_StartEngine("window_sbar_net", {"-window", "-width", "640", "-height", "480"});
  Cbuf_AddText("cl_maxfps 100\ncrosshair 1\nviewsize 100\ncon_notifytime 0\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
}

struct Requests {
  std::vector<double> times;  // seconds from the server's start of each request
  double released = -1;       // when the server sent -showscores
  double died = -1;           // when it sent a health of -10000
  int other = 0;              // requests of the other kind
  bool signed_on = false;
  std::string report;
};

// Plays one game against the server and collects its report.
Requests Play(const char* protocol, const char* wire, const char* wanted) {
  PythonPeer peer("scoreboard_server", {protocol, wire});
  Requests out;
  if (!peer.Ready()) return out;
  Cbuf_AddText(("connect 127.0.0.1:" + std::to_string(peer.Port(0)) + "\n").c_str());
  double end = host_realtime + 40;
  while (!peer.Exited() && host_realtime < end) {
    Host_RunPass();
    if (cls.signon_stage == 4) out.signed_on = true;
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
    for (int i = 0; i < 10; i++) Host_RunPass();
  }
}
