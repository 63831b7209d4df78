// Third-generation map loading with heavily tessellated curved patches: a
// hall holding eight 31 x 31 patches whose control points zig-zag, so each
// is cut into thousands of vertices that the shadow mesh welds; and the same
// map with not-a-number points in the patches, none of which may weld (the
// kind of input that once made the welding quadratic).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/mem.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"

static std::string bench_basedir;

static void RemoveBaseDir() {
  std::string command = "rm -rf '" + bench_basedir + "'";
  if (system(command.c_str()) != 0) {
  }
}

// Patches side by side along x, each 31 x 31 points over 600 x 600 units of
// the xz plane, every other point pushed 40 units along y.
static std::string PatchMapSource(int patches) {
  std::string text =
      "version 46\n"
      "texture wall 64 64\n"
      "texture curve 64 64\n"
      "room -4000 -1000 0 4000 1000 1000\n"
      "light 0 0 500 level 600\n";
  for (int p = 0; p < patches; p++) {
    text += "patch curve 31 31";
    int x0 = -3500 + p * 700;
    for (int row = 0; row < 31; row++)
      for (int col = 0; col < 31; col++) {
        char point[48];
        snprintf(point, sizeof(point), " %d %d %d", x0 + col * 20, ((row + col) & 1) ? 40 : -40, 100 + row * 20);
        text += point;
      }
    text += "\n";
  }
  return text;
}

static void WriteMap(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

static uint32_t GetU32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The patches' control points (the only vertices 40 units off the xz plane)
// on odd rows become not-a-number points: the rows still ask for fine cuts, and
// every vertex the curves are cut into is not a number, so none welds.
static void PoisonPatches(std::vector<unsigned char>* bsp) {
  const int vertex_lump = 10;
  uint32_t offset = GetU32(bsp->data() + 8 + 8 * vertex_lump), length = GetU32(bsp->data() + 12 + 8 * vertex_lump);
  if (uint64_t{offset} + length > bsp->size()) abort();
  for (uint32_t at = offset; at + 44 <= offset + length; at += 44) {
    unsigned char* p = bsp->data() + at;
    float y, z;
    uint32_t bits = GetU32(p + 4);
    memcpy(&y, &bits, 4);
    bits = GetU32(p + 8);
    memcpy(&z, &bits, 4);
    if ((y != 40 && y != -40) || (static_cast<int>(z - 100) / 20) % 2 == 0) continue;
    bits = 0x7FC00000u;  // a quiet not-a-number
    for (int b = 0; b < 12; b++) p[b] = static_cast<unsigned char>(bits >> (8 * (b % 4)));
  }
}

static void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/nf-bsp3-patch-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  bench_basedir = dir;
  atexit(RemoveBaseDir);
  NfMapOptions options;
  NfMapOutput out;
  std::string error;
  if (!NfMap_Build(PatchMapSource(8), "patches.txt", options, &out, &error)) {
    fprintf(stderr, "nfmap: %s\n", error.c_str());
    abort();
  }
  std::string maps = bench_basedir + "/kv1/maps";
  std::string command = "mkdir -p '" + maps + "'";
  if (system(command.c_str()) != 0) abort();
  WriteMap(maps + "/patches.bsp", out.bsp);
  PoisonPatches(&out.bsp);
  WriteMap(maps + "/poisoned.bsp", out.bsp);
  // Not dedicated: only a client-side load builds the shadow mesh.
  static const char* argv[] = {"bsp3_patch_bench", "-nostdout", "-nohome", "-basedir", bench_basedir.c_str()};
  Args_Set(5, argv);
  host_videostarted = true;  // no video mode here
  Host_Init();
}

static void LoadRepeatedly(benchmark::State& state, const char* name) {
  StartEngine();
  for (auto _ : state) {
    Model* model = Mod_LoadModel(name, 1, 0, nullptr);
    if (!model->shadow_mesh) abort();
    state.counters["vertices"] = model->shadow_mesh->vertex_count;
    state.PauseTiming();
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    state.ResumeTiming();
  }
}
static void BM_LoadPatchMap(benchmark::State& state) { LoadRepeatedly(state, "maps/patches.bsp"); }
static void BM_LoadPoisonedPatchMap(benchmark::State& state) { LoadRepeatedly(state, "maps/poisoned.bsp"); }
BENCHMARK(BM_LoadPatchMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPoisonedPatchMap)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
