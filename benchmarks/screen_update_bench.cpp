// CPU time of one console-only screen update: settings clamped, the frame
// cleared and composed with the console forced while disconnected, then
// swapped, in a 640 x 480 window through Mesa (run under Xvfb with
// SDL_VIDEODRIVER=x11). Without a window it measures the composition alone.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include "core/args.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/gl_entry.h"
#include "render/vid.h"

static void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  static char dir[] = "/tmp/nf-screen-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  mkdir((std::string(dir) + "/kv1").c_str(), 0777);
  static const char* argv[] = {"screen_update_bench", "-window", "-nostdout", "-nohome", "-basedir", dir};
  Args_Set(6, argv);
  Host_Init();
}

static void BM_ConsoleOnlyScreenUpdate(benchmark::State& state) {
  StartEngine();
  for (auto _ : state) {
    SCR_RefreshScreen();
    if (vid_glcontext) glFinish();
  }
  state.SetLabel(vid_glcontext ? "window" : "no window");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleOnlyScreenUpdate)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
