// The host loop's own cost per idle frame: a dedicated server with nothing
// to do, without and with a running (empty) server. The simulated clock
// (sys_usenoclockbutbenchmark) turns every sleep into a clock step, so only
// the loop's work is measured.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include "core/args.h"
#include "core/cvar.h"
#include "host/host.h"
#include "server/server.h"

static std::string bench_basedir;

static void RemoveBaseDir() {
  std::string command = "rm -rf '" + bench_basedir + "'";
  if (system(command.c_str()) != 0) {
  }
}

static void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/nf-host-loop-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  bench_basedir = dir;
  mkdir((bench_basedir + "/kv1").c_str(), 0777);
  atexit(RemoveBaseDir);
  static const char* argv[] = {"host_loop_bench", "-dedicated", "-nostdout", "-nohome", "-basedir", bench_basedir.c_str()};
  Args_Set(6, argv);
  Host_Init();
  Cvar_Set("sys_usenoclockbutbenchmark", "1");
  Host_StartLoop();
}

static void RunFrames(benchmark::State& state) {
  long passes = 0;
  for (auto _ : state) {
    int frame = Host_FrameCount;
    while (Host_FrameCount == frame) {
      Host_RunPass();
      passes++;
    }
  }
  state.counters["passes/frame"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
}

static void BM_IdleDedicatedFrame(benchmark::State& state) {
  StartEngine();
  sv.active = false;
  RunFrames(state);
}
BENCHMARK(BM_IdleDedicatedFrame);

static void BM_EmptyServerFrame(benchmark::State& state) {
  StartEngine();
  sv.active = true;
  RunFrames(state);
  sv.active = false;
}
BENCHMARK(BM_EmptyServerFrame);

BENCHMARK_MAIN();
