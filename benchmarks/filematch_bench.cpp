// Wildcard matching against names the way cvarlist and tab completion walk
// them (a typed pattern with a run of stars that never matches, over a
// variable name of typical length), and sorting of string lists.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include "core/mem.h"
#include "core/filematch.h"

static void StarsThatNeverMatch(benchmark::State& state) {
  std::string pattern = "cvarlist" + std::string(static_cast<size_t>(state.range(0)), '*') + "z";
  const char* name = "cvarlist_r_shadow_realtime_world_lightmaps";
  for (auto _ : state) benchmark::DoNotOptimize(Match_Pattern(name, pattern.c_str(), false, "", false));
}
BENCHMARK(StarsThatNeverMatch)->Arg(2)->Arg(4)->Arg(6)->Arg(8);

static void PathPattern(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Match_PathPattern("textures/metal/floor_panel_04_norm.tga", "textures/*/*_norm.*", true));
}
BENCHMARK(PathPattern);

// Sorting a directory listing of n names (every game-directory mount sorts
// the names it finds).
static void SortListing(benchmark::State& state) {
  static bool started = false;
  if (!started) {
    Mem_InitSystem();
    started = true;
  }
  for (auto _ : state) {
    state.PauseTiming();
    StringList list;
    StringList_Init(&list);
    uint32_t seed = 7;
    for (int64_t i = 0; i < state.range(0); i++) {
      seed = seed * 1664525u + 1013904223u;
      StringList_Add(&list, ("maps/m" + std::to_string(seed >> 8) + ".bsp").c_str());
    }
    state.ResumeTiming();
    StringList_Sort(&list);
    state.PauseTiming();
    StringList_Free(&list);
    state.ResumeTiming();
  }
}
BENCHMARK(SortListing)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
