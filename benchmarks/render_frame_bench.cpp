// CPU time of the renderer's part of one frame on the sample start map: the
// per-frame values and one R_DrawView of the signed-on local game in a
// 640 x 480 window through Mesa (run under Xvfb with SDL_VIDEODRIVER=x11).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "host/host.h"
#include "render/render.h"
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

static void StartOnSampleMap() {
  static bool started = false;
  if (started) return;
  started = true;
  static char dir[] = "/tmp/nf-render-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  std::string game = std::string(dir) + "/kv1";
  mkdir(game.c_str(), 0777);
  mkdir((game + "/maps").c_str(), 0777);
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/progs.dat", game + "/progs.dat");
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp", game + "/maps/start.bsp");
  static const char* argv[] = {"render_frame_bench", "-window", "-width",   "640", "-height", "480",
                               "-nostdout",          "-nohome", "-basedir", dir};
  Args_Set(10, argv);
  Host_Init();
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\nmap start\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  for (int i = 0; i < 10; i++) Host_RunPass();  // the view settles on the player
}

static void BM_RendererFrameOnStartMap(benchmark::State& state) {
  StartOnSampleMap();
  if (cls.signon_stage != 4) {
    state.SkipWithError("the local game did not sign on");
    return;
  }
  for (auto _ : state) {
    R_UpdateFrameVariables();
    R_DrawView();
  }
  state.SetLabel(vid_glcontext ? "window" : "no window");
  state.counters["entities"] = r_view.scene.entity_count;
}
BENCHMARK(BM_RendererFrameOnStartMap)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
