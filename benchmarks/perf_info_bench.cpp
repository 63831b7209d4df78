// CPU time of the performance display per frame with every info line on
// (sound, frame rate, time, date, speed, top speed, blur): the lines built
// alone, and built and drawn in a 640 x 480 window through Mesa (run under
// Xvfb with SDL_VIDEODRIVER=x11).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "host/host.h"
#include "hud/scr_info.h"
#include "hud/screen_stages.h"
#include "render/gl_entry.h"
#include "render/vid.h"

static void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  static char dir[] = "/tmp/nf-perfinfo-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  mkdir((std::string(dir) + "/kv1").c_str(), 0777);
  static const char* argv[] = {"perf_info_bench", "-window", "-nostdout", "-nohome", "-basedir", dir};
  Args_Set(6, argv);
  Host_Init();
  Cbuf_AddText("showsound 1; showfps 1; showtime 1; showdate 1; showspeed 3; showtopspeed -1; showblur 1\n");
  Cbuf_RunBuffer();
  sbar_fps = 59.6;
  cl.movement_velocity[0] = 320;
}

static void BM_PerfLinesBuilt(benchmark::State& state) {
  StartEngine();
  PerfLines lines;
  for (auto _ : state) {
    Sbar_BuildPerfLines(&lines);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_PerfLinesBuilt)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

static void BM_PerfInfoDrawn(benchmark::State& state) {
  StartEngine();
  for (auto _ : state) {
    Sbar_DrawPerfInfo();
    if (vid_glcontext) glFinish();
  }
  state.SetLabel(vid_glcontext ? "window" : "no window");
}
BENCHMARK(BM_PerfInfoDrawn)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
