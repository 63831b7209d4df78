// Particle throughput on the sample start map in a signed-on local game
// (run under Xvfb with SDL_VIDEODRIVER=x11): the per-frame simulation of
// 10,000 and 100,000 bouncing sparks with collision traces against the map,
// in particles updated per second, and the drawing of 10,000 particles in
// mesh-queue batches through Mesa, in particles drawn per second.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "effects/particles.h"
#include "host/host.h"
#include "render/gl_backend.h"
#include "render/r_meshqueue.h"
#include "render/render.h"
#include "render/vid.h"

namespace {

void CopyFile(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  FILE* out = fopen(to.c_str(), "wb");
  if (!in || !out) abort();
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) fwrite(buffer, 1, n, out);
  fclose(in);
  fclose(out);
}

bool StartOnSampleMap() {
  static bool started = false;
  if (started) return cls.signon_stage == 4;
  started = true;
  static char dir[] = "/tmp/nf-particles-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  std::string game = std::string(dir) + "/kv1";
  mkdir(game.c_str(), 0777);
  mkdir((game + "/maps").c_str(), 0777);
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/progs.dat", game + "/progs.dat");
  CopyFile(NF_BINARY_DIR "/data/sample/kv1/maps/start.bsp", game + "/maps/start.bsp");
  static const char* argv[] = {"particles_bench", "-window", "-width",   "640", "-height", "480",
                               "-nostdout",       "-nohome", "-basedir", dir};
  Args_Set(10, argv);
  Host_Init();
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\nmap start\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  for (int i = 0; i < 10; i++) Host_RunPass();
  return cls.signon_stage == 4;
}

// Sparks thrown around the player start that bounce off the floor and
// walls for ever (no fade, no die time).
void Fill(int count) {
  memset(CL_Particles(), 0, sizeof(Particle) * static_cast<size_t>(cl.particle_capacity));
  cl.particle_count = 0;
  cl_particlestore.freeindex = 0;
  srand(1);
  const float centre[3] = {128, 384, 64};
  for (int made = 0; made < count;) {
    const float x = centre[0] + CL_ParticleRandom(-48, 48), y = centre[1] + CL_ParticleRandom(-48, 48);
    const float z = centre[2] + CL_ParticleRandom(-16, 32);
    // Drawn in a fixed order, so that every build fills the same store.
    const float vz = CL_ParticleRandom(-100, 300), vy = CL_ParticleRandom(-300, 300);
    const float vx = CL_ParticleRandom(-300, 300);
    if (CL_NewParticle(centre, {.type = pt_spark,
                                .color1 = 0xFFC080,
                                .color2 = 0xFF8040,
                                .size = 0.5f,
                                .gravity = 1,
                                .bounce = 1.5f,
                                .origin = {x, y, z},
                                .velocity = {vx, vy, vz},
                                .lifetime = 1e9f,
                                .blendmode = PBLEND_ADD,
                                .orientation = PARTICLE_SPARK})) {
      made++;
    } else {
      MeshQueue_StartFrame();
      R_RenderParticleSystem();  // the store grows at the end of a full frame
    }
  }
}

void BM_ParticleSimulation(benchmark::State& state) {
  if (!StartOnSampleMap()) {
    state.SkipWithError("the local game did not sign on (run under Xvfb)");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  Fill(count);
  cl_particlestore.updatetime = cl.time;
  for (auto _ : state) {
    cl.time += 0.01;
    MeshQueue_StartFrame();
    R_RenderParticleSystem();
  }
  state.counters["particles"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
}

void BM_ParticleDrawing(benchmark::State& state) {
  if (!StartOnSampleMap()) {
    state.SkipWithError("the local game did not sign on (run under Xvfb)");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  Fill(count);
  R_UpdateFrameVariables();
  R_DrawView();  // leaves the view's matrices and state in place
  int list[MESHQUEUE_BATCH];
  for (auto _ : state) {
    for (int first = 0; first < count; first += MESHQUEUE_BATCH) {
      const int n = std::min(MESHQUEUE_BATCH, count - first);
      for (int i = 0; i < n; i++) list[i] = first + i;
      R_DrawParticleBatch(nullptr, nullptr, n, list);
    }
    glFinish();
  }
  state.counters["particles"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ParticleSimulation)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleDrawing)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
