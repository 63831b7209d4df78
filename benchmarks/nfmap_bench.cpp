// Map builder speed: grids of rooms from 8 x 8 up to 30 x 30 (the largest
// the 16-bit fields of the format allow at this room size, about 7 MB),
// reported as map bytes written per second.
#include <benchmark/benchmark.h>

#include <string>

#include "nfmap.h"

static void BuildGrid(benchmark::State& state) {
  std::string rooms = std::to_string(state.range(0));
  std::string text =
      "texture w 64 64\ntexture f 64 64 80 88\ngrid 0 0 0 " + rooms + " " + rooms + " 448 192 64 floor f\n";
  size_t bytes = 0;
  for (auto _ : state) {
    NfMapOutput map;
    std::string error;
    if (!NfMap_Build(text, "grid.map.txt", NfMapOptions{}, &map, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    bytes = map.bsp.size();
    benchmark::DoNotOptimize(map.bsp.data());
  }
  state.counters["map_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BuildGrid)->Arg(8)->Arg(16)->Arg(30)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
