// First-generation map loading and clip-hull traces on the largest map our
// builder makes here (a grid of rooms, several MB, deflated inside a pk3
// written by Python's zipfile): the time to read and inflate the file beside
// the time to load it as a model (which includes that read), and line and
// player-box traces per second through the hulls.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "core/args.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/bsp_portals.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "nfmap.h"
#include "output_hash.h"

// Builds a large map, packs it into a pk3 in a temporary directory and starts the engine there,
// once per process. The benchmarks then time reading the file, loading it as a model, and tracing
// through it. The load benchmark also prints a hash of the loaded structures, so that two builds
// can be compared for equal results as well as speed. Models are unloaded between uses, since a
// model still held would turn the next load into a lookup.
static std::string bench_basedir;

// Exit handlers take no arguments, so the path comes from the file-level string. That string was
// constructed before the handler was registered, so it is still alive when the handler runs.
static void RemoveBaseDir() {
  std::string command = "rm -rf '" + bench_basedir + "'";
  if (system(command.c_str()) != 0) {
  }
}

// 24 x 24 rooms of 256 units with doorways, each lit.
static std::string BigMapSource() {
  return "version 29\n"
         "texture wall 64 64\n"
         "texture floor 64 64\n"
         "grid -7000 -7000 0 24 24 256 192 32 wall wall floor floor ceiling wall\n";
}

// The flag is set first, so the work runs once however many benchmarks call this. The archive has
// to exist before Host_Init, which is given the directory on its command line.
static void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a string
  // literal.
  char dir[] = "/tmp/nf-bsp1-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  bench_basedir = dir;
  atexit(RemoveBaseDir);
  NfMapOptions options;
  NfMapOutput out;
  std::string error;
  if (!NfMap_Build(BigMapSource(), "big.txt", options, &out, &error)) {
    fprintf(stderr, "nfmap: %s\n", error.c_str());
    abort();
  }
  std::string raw = bench_basedir + "/big.bsp";
  FILE* f = fopen(raw.c_str(), "wb");
  if (!f || fwrite(out.bsp.data(), 1, out.bsp.size(), f) != out.bsp.size()) abort();
  fclose(f);
  // The script goes to the shell inside double quotes, so its Python strings use single quotes
  // only.
  std::string script = "import zipfile, os\nos.makedirs('" + bench_basedir + "/kv1', exist_ok=True)\n"
                       "with zipfile.ZipFile('" + bench_basedir + "/kv1/maps.pk3', 'w') as z:\n"
                       "    z.write('" + raw + "', 'maps/big.bsp', compress_type=zipfile.ZIP_DEFLATED)\n";
  std::string command = "/usr/bin/python3 -c \"" + script + "\"";
  if (system(command.c_str()) != 0) abort();
  fprintf(stderr, "map: %zu bytes\n", out.bsp.size());
  // A static local is initialised when control first gets here, so c_str() already sees the
  // finished path. The string must not change afterwards, or this pointer would dangle.
  static const char* argv[] = {"bsp1_bench", "-dedicated", "-nostdout", "-nohome", "-basedir", bench_basedir.c_str()};
  Args_Set(6, argv);
  Host_Init();
}

static void BM_ReadAndInflate(benchmark::State& state) {
  StartEngine();
  for (auto _ : state) {
    int64_t size = 0;
    unsigned char* data = FS_LoadFile("maps/big.bsp", Mem_TemporaryPool, true, &size);
    if (!data) abort();
    benchmark::DoNotOptimize(data[size / 2]);
    MEM_FREE(data);
  }
}
BENCHMARK(BM_ReadAndInflate)->Unit(benchmark::kMillisecond);

// Pointers into the model's arrays hash as their indices.
template <typename T>
static int64_t IndexOf(const T* item, const T* first) {
  // Addresses differ from run to run, but positions in an array do not. Null becomes -1, which no
  // real element can have.
  return item ? item - first : -1;
}

// Hashes the chosen fields one by one, so padding and pointers inside the structs cannot alter the
// result. The counts go in too, so hierarchies of different sizes feed different data.
static void HashBIH(OutputHash* hash, const CollisionBIH& bih) {
  hash->Value(bih.root);
  hash->Bytes(bih.mins, sizeof(bih.mins));
  hash->Bytes(bih.maxs, sizeof(bih.maxs));
  hash->Value(bih.leaf_count);
  for (int i = 0; i < bih.leaf_count; i++) {
    const BihLeaf& l = bih.leaves[i];
    hash->Value(l.type), hash->Bytes(l.mins, 12), hash->Bytes(l.maxs, 12);
    hash->Value(l.texture_index), hash->Value(l.item_index);
  }
  hash->Value(bih.node_count);
  for (int i = 0; i < bih.node_count; i++) {
    const BihNode& n = bih.nodes[i];
    hash->Value(n.type), hash->Bytes(n.mins, 12), hash->Bytes(n.maxs, 12);
    hash->Value(n.front), hash->Value(n.back), hash->Value(n.front_min), hash->Value(n.back_max);
  }
}

// The loaded map's portals, leaf and node boxes and tree, meshes, shadow mesh
// and collision hierarchies.
static uint64_t HashMap(const Model* m) {
  OutputHash hash;
  hash.Value(m->portal_count);
  for (int i = 0; i < m->portal_count; i++) {
    const BspPortal& p = m->portals[i];
    hash.Value(IndexOf(p.next, m->portals));
    hash.Value(IndexOf(p.here, m->leafs)), hash.Value(IndexOf(p.past, m->leafs));
    // This is an offset in floats, not in points: with three floats per point, a portal starting
    // at point 10 gives 30.
    hash.Value(p.point_count), hash.Value(p.points ? p.points - m->portal_points : -1);
    hash.Bytes(p.mins, 12), hash.Bytes(p.maxs, 12);
    hash.Bytes(p.plane.normal, 12), hash.Value(p.plane.dist);
  }
  hash.Array(m->portal_points, static_cast<size_t>(m->portal_point_count) * 3);
  // Nodes and leaves share this base record, so one lambda hashes the common part of both.
  auto record = [&](const BspTreeRecord& r) {
    hash.Value(IndexOf(r.plane, m->planes)), hash.Value(IndexOf(static_cast<const BspNode*>(r.parent), m->nodes));
    hash.Value(IndexOf(r.portals, m->portals));
    hash.Bytes(r.mins, 12), hash.Bytes(r.maxs, 12), hash.Value(r.combined_supercontents);
  };
  hash.Value(m->node_count);
  for (int i = 0; i < m->node_count; i++) {
    const BspNode& n = m->nodes[i];
    record(n);
    // A child with a plane is a node, and one without is a leaf. Nodes hash as 0 and up, leaves as
    // -2 and down, so the two cannot be confused: leaf 0 gives -2 and leaf 5 gives -7.
    for (const BspTreeRecord* c : n.children) hash.Value(c->plane ? IndexOf(static_cast<const BspNode*>(c), m->nodes)
                                                                  : -2 - IndexOf(static_cast<const BspLeaf*>(c), m->leafs));
    hash.Value(n.first_surface), hash.Value(n.surface_count);
  }
  hash.Value(m->leaf_count);
  for (int i = 0; i < m->leaf_count; i++) {
    const BspLeaf& l = m->leafs[i];
    record(l);
    hash.Value(l.cluster), hash.Value(l.area), hash.Value(l.contents), hash.Value(l.leaf_surface_count);
    hash.Value(l.leaf_brush_count);
  }
  hash.Value(m->all_surface_count);
  for (int i = 0; i < m->all_surface_count; i++) {
    const ModelSurface& s = m->surfaces[i];
    hash.Bytes(s.mins, 12), hash.Bytes(s.maxs, 12);
    hash.Value(s.triangle_count), hash.Value(s.first_triangle), hash.Value(s.vertex_count);
    hash.Value(s.first_vertex), hash.Value(s.first_collision_triangle), hash.Value(s.collision_triangle_count);
  }
  size_t v = static_cast<size_t>(m->vertex_count);
  hash.Array(m->elements32, static_cast<size_t>(m->triangle_count) * 3);
  hash.Array(m->positions, v * 3), hash.Array(m->s_vectors, v * 3), hash.Array(m->t_vectors, v * 3);
  hash.Array(m->normals, v * 3), hash.Array(m->texcoords, v * 2), hash.Array(m->lightmap_texcoords, v * 2);
  hash.Array(m->collision_vertices, static_cast<size_t>(m->collision_vertex_count) * 3);
  hash.Array(m->collision_elements, static_cast<size_t>(m->collision_triangle_count) * 3);
  // The shadow mesh is a chain, so each link is hashed with its own vertex and triangle counts.
  for (const ShadowMesh* s = m->shadow_mesh; s; s = s->next) {
    size_t n = static_cast<size_t>(s->vertex_count);
    hash.Array(s->positions, n * 3);
    hash.Array(s->elements32, static_cast<size_t>(s->triangle_count) * 3);
    hash.Array(s->neighbors, static_cast<size_t>(s->triangle_count) * 3);
  }
  HashBIH(&hash, m->collision_bih);
  for (int i = 0; i < m->submodel_count; i++) {
    const Model* sub = m->submodel_models[i];
    if (!sub) continue;
    hash.Bytes(sub->box_mins, 12), hash.Bytes(sub->box_maxs, 12), hash.Value(sub->radius);
    HashBIH(&hash, sub->collision_bih);
  }
  return hash.value;
}

static void BM_LoadMap(benchmark::State& state) {
  StartEngine();
  for (auto _ : state) {
    Model* model = Mod_LoadModel("maps/big.bsp", 1, 0, nullptr);
    if (!model->TraceMovingLine) abort();
    // The library calls this function several times while it settles on an iteration count; being
    // static, the flag keeps the hash to one print per process. The timer is paused so that
    // hashing does not count as loading.
    static bool hashed = false;
    if (!hashed) {
      state.PauseTiming();
      hashed = true;
      OutputHash hash;
      hash.value = HashMap(model);
      hash.Print("map");
      state.ResumeTiming();
    }
    state.PauseTiming();
    // Clearing the flags first leaves the map marked as unused, so the unload drops it and the
    // next iteration loads it afresh.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond);

// Traces from room centres toward a fixed spread of directions and lengths,
// through the clip hulls (the collision hierarchy off while the map loads).
static void Traces(benchmark::State& state, bool box) {
  StartEngine();
  // Drops any copy loaded earlier, because the setting changed below only matters while a map is
  // being loaded.
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  Cvar_SetQuick(&mod_collision_bih, "0");
  Model* model = Mod_LoadModel("maps/big.bsp", 1, 0, nullptr);
  // The setting goes back to its default as soon as the load is done; the check below confirms
  // that the model did get the hull trace.
  Cvar_SetQuick(&mod_collision_bih, mod_collision_bih.defstring);
  if (model->TraceMovingLine != Mod_M1BSP_TraceLine) abort();
  static const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 32};
  uint32_t seed = 12345;
  float starts[256][3], ends[256][3];
  for (int i = 0; i < 256; i++) {
    seed = seed * 1664525u + 1013904223u;
    int room = static_cast<int>(seed >> 8) % (24 * 24);
    // Rooms repeat every 288 units, 256 of floor plus a 32-unit wall, and 128 reaches the middle.
    // Room 25 is column 1, row 1, so x and y are both -7000 + 288 + 128 = -6584.
    starts[i][0] = -7000 + (room % 24) * 288 + 128;
    starts[i][1] = -7000 + (room / 24) * 288 + 128;
    // Half the room height of 192; the player box then spans 72 to 128, clear of floor and
    // ceiling.
    starts[i][2] = 96;
    for (int k = 0; k < 3; k++) {
      seed = seed * 1664525u + 1013904223u;
      // The 24-bit value divided by 2^24 lies in 0 to 1, so each end is at most 600 units from its
      // start on each axis. Many ends therefore lie beyond the room's walls.
      ends[i][k] = starts[i][k] + (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 1200;
    }
  }
  long traces = 0;
  for (auto _ : state) {
    for (int i = 0; i < 256; i++) {
      TraceResult trace;
      if (box)
        model->TraceMovingBox(model, nullptr, nullptr, &trace, starts[i], mins, maxs, ends[i], SUPERCONTENTS_SOLID);
      else
        model->TraceMovingLine(model, nullptr, nullptr, &trace, starts[i], ends[i], SUPERCONTENTS_SOLID);
      benchmark::DoNotOptimize(trace.fraction);
    }
    traces += 256;
  }
  state.counters["traces/s"] = benchmark::Counter(static_cast<double>(traces), benchmark::Counter::kIsRate);
  // Unloads the map that was loaded with the hierarchy off, so a later benchmark cannot pick it
  // up.
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
}
static void BM_LineTraces(benchmark::State& state) { Traces(state, false); }
static void BM_PlayerBoxTraces(benchmark::State& state) { Traces(state, true); }
BENCHMARK(BM_LineTraces);
BENCHMARK(BM_PlayerBoxTraces);

BENCHMARK_MAIN();
