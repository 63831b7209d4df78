// Text into the 2D batch (characters per second through Draw_String, in the
// engine's window: the back-end needs a context, so the driver's share of the
// draws is timed too), and the console-only frame: clear, the pull-down console over 1000 lines and the
// finish through Mesa's GL (run under Xvfb with SDL_VIDEODRIVER=x11).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include "core/args.h"
#include "core/console.h"
#include "host/host.h"
#include "hud/con_draw.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "render/gl_entry.h"
#include "render/vid.h"

// Once per process: the engine in a window with 1000 console lines.
static bool StartEngine() {
  static bool started = false;
  if (started) return vid_glcontext;
  started = true;
  static char dir[] = "/tmp/nf-draw2d-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  mkdir((std::string(dir) + "/kv1").c_str(), 0777);
  static const char* argv[] = {"draw2d_bench", "-window", "-nostdout", "-nohome", "-basedir", dir};
  Args_Set(6, argv);
  Host_Init();
  for (int i = 0; i < 1000; i++)
    Con_PrintFormat("line %d of the console, long enough to be a typical line of output text\n", i);
  return vid_glcontext;
}

static void BM_DrawStringIntoBatch(benchmark::State& state) {
  Font font{};
  font.scale = 1;
  for (float& w : font.widths) w = 1;
  std::string line;
  for (int i = 0; i < 80; i++) line += static_cast<char>('A' + i % 26);
  line += "^3yellow^7";
  if (!StartEngine()) {
    state.SkipWithError("no GL context (run under Xvfb)");
    return;
  }
  for (auto _ : state) {
    float x = Draw_String(0, 0, line.c_str(), 0, 8, 8, 1, 1, 1, 1, 1, 1, 0, nullptr, false, &font);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * 86);
}
BENCHMARK(BM_DrawStringIntoBatch);

static void BM_ConsoleOnlyFrame(benchmark::State& state) {
  if (!StartEngine()) {
    state.SkipWithError("no GL context (run under Xvfb)");
    return;
  }
  for (auto _ : state) {
    Draw_Invalidate2D();
    glClear(GL_COLOR_BUFFER_BIT);
    Con_DrawFull(240);
    Con_DrawNotifyArea();
    glFinish();
  }
}
BENCHMARK(BM_ConsoleOnlyFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
