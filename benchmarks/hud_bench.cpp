// CPU time of the HUD's part of one frame in a signed-on local game on the
// sample start map with 16 player slots, in a 640 x 480 window through Mesa
// (run under Xvfb with SDL_VIDEODRIVER=x11): the classic status bar with
// its inventory, frag strip and small ranking, and the full scoreboard.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/draw.h"
#include "hud/sbar.h"
#include "render/gl_entry.h"
#include "render/vid.h"

static void CopyFile(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  FILE* out = fopen(to.c_str(), "wb");
  if (!in || !out) abort();
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) fwrite(buffer, 1, n, out);
  fclose(in);
  fclose(out);
}

static bool StartWithSixteenPlayers() {
  static bool started = false;
  if (started) return cls.signon_stage == 4 && cl.maxclients >= 16;
  started = true;
  static char dir[] = "/tmp/nf-hud-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  std::string game = std::string(dir) + "/kv1";
  mkdir(game.c_str(), 0777);
  mkdir((game + "/maps").c_str(), 0777);
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/progs.dat", game + "/progs.dat");
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp", game + "/maps/start.bsp");
  static const char* argv[] = {"hud_bench", "-window",   "-width",  "640",      "-height",
                               "480",       "-nostdout", "-nohome", "-basedir", dir};
  Args_Set(10, argv);
  Host_Init();
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\nviewsize 100\ncrosshair 1\nmaxplayers 16\nmap start\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  for (int i = 0; i < 10; i++) Host_RunPass();
  if (cls.signon_stage != 4 || cl.maxclients < 16) return false;
  for (int i = 0; i < 16; i++) {
    ScoreRecord& s = cl.scoreboard[i];
    Text_Snprintf(s.name, sizeof(s.name), "^%iplayer %i", i % 10, i);
    s.frags = (i * 37) % 50 - 10;
    s.colors = (i % 16) * 17;
    s.ping = 20 + 7 * i;
    s.packetloss = i % 3;
  }
  cl.is_local_game = false;  // as in a network game: frag strip, small ranking, scoreboard
  return true;
}

static void HudFrames(benchmark::State& state, bool scores) {
  if (!StartWithSixteenPlayers()) {
    state.SkipWithError("no signed-on game with 16 slots (run under Xvfb)");
    return;
  }
  sb_showscores = scores;
  for (auto _ : state) {
    Draw_Invalidate2D();
    Sbar_RenderHud();
    glFinish();
  }
  sb_showscores = false;
  state.SetLabel(scores ? "scoreboard of 16" : "status bar");
}

static void BM_StatusBar(benchmark::State& state) { HudFrames(state, false); }
static void BM_Scoreboard16(benchmark::State& state) { HudFrames(state, true); }
BENCHMARK(BM_StatusBar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scoreboard16)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
