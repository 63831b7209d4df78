// Trace speed against a field of 320 convex brushes (axial boxes and turned
// eight-sided prisms) scattered through a 2048-unit cube: line and box
// traces per second, each trace sweeping every brush, and again with the
// brushes outside the trace's box skipped first as the map traces do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "model/collision.h"

namespace {

// Times traces through a fixed random field of brushes, with no map or spatial tree involved.
// TheField builds the brushes and the trace endpoints once, and RunTraces sweeps every trace
// against the brush list as a line or a box, with or without a bounding-box test first. Report
// turns the totals into rates. Since all four benchmarks share the same field and traces, their
// figures can be compared directly.
constexpr int kBrushes = 320;
constexpr int kTraces = 256;

struct Field {
  std::vector<CollisionBrush*> brushes;
  std::vector<float> starts, ends;  // three floats per trace
};

// A fixed small generator, so every run traces the same field.
uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}
// The 24-bit value fits a float exactly, so dividing by 2^24 loses nothing. With lo -1024 and hi
// 1024, a draw of 8388608 gives 0.
float Uniform(uint32_t* state, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(NextRandom(state)) / 16777216.0f;
}

// Only the normal is scaled to unit length. The distance is stored as given, so callers must
// measure it along the unit normal.
CollisionPlane Plane(float x, float y, float z, float dist) {
  CollisionPlane plane = {};
  float length = std::sqrt(x * x + y * y + z * z);
  plane.normal[0] = x / length;
  plane.normal[1] = y / length;
  plane.normal[2] = z / length;
  plane.dist = dist;
  return plane;
}

const Field& TheField() {
  static Field field;
  if (!field.brushes.empty()) return field;
  Mem_InitSystem();
  Cmd_InitPool();
  Con_Create();
  MemPool* pool = Mem_AllocPool("collision bench", 0, nullptr, __FILE__, __LINE__);
  uint32_t seed = 4111;
  // Counts accepted brushes, not attempts: if no brush comes back, the size stays the same and the
  // same kind is tried again with new numbers. Even positions hold boxes and odd ones prisms, 160
  // of each.
  while (static_cast<int>(field.brushes.size()) < kBrushes) {
    float centre[3] = {Uniform(&seed, -1024, 1024), Uniform(&seed, -1024, 1024), Uniform(&seed, -1024, 1024)};
    float half[3] = {Uniform(&seed, 16, 96), Uniform(&seed, 16, 96), Uniform(&seed, 16, 96)};
    std::vector<CollisionPlane> planes;
    int axial = field.brushes.size() % 2 == 0;
    for (int axis = 0; axis < 3 && axial; axis++) {
      float n[3] = {0, 0, 0};
      n[axis] = 1;
      planes.push_back(Plane(n[0], n[1], n[2], centre[axis] + half[axis]));
      // The opposite face has its normal flipped, so the centre changes sign but the half size
      // does not. With centre 100 and half size 20, the pair reads x <= 120 and -x <= -80, which
      // is 80 to 120.
      planes.push_back(Plane(-n[0], -n[1], -n[2], -centre[axis] + half[axis]));
    }
    if (!axial) {
      // A prism of eight sides about a turned vertical axis, capped in z.
      float turn = Uniform(&seed, 0, 6.2831853f);
      for (int side = 0; side < 8; side++) {
        float a = turn + side * 0.78539816f;
        float nx = std::cos(a), ny = std::sin(a);
        // The distance is the centre projected on the normal plus half[0], so all eight sides lie
        // equally far from the axis. The sides are 45 degrees apart.
        planes.push_back(Plane(nx, ny, 0, nx * centre[0] + ny * centre[1] + half[0]));
      }
      planes.push_back(Plane(0, 0, 1, centre[2] + half[2]));
      planes.push_back(Plane(0, 0, -1, -centre[2] + half[2]));
    }
    CollisionBrush* brush = Collision_NewBrushFromPlanes(pool, static_cast<int>(planes.size()), planes.data(),
                                                         SUPERCONTENTS_SOLID, 0, nullptr, axial);
    if (brush) field.brushes.push_back(brush);
  }
  for (int t = 0; t < kTraces; t++) {
    for (int c = 0; c < 3; c++) field.starts.push_back(Uniform(&seed, -1100, 1100));
    // Reads the start pushed just above, so the starts of a trace must go in before its ends.
    for (int c = 0; c < 3; c++) field.ends.push_back(field.starts[t * 3 + c] + Uniform(&seed, -600, 600));
  }
  return field;
}

// The comparisons are strict, so boxes that merely touch are not outside and still get swept.
bool Outside(const CollisionBrush* brush, const float mins[3], const float maxs[3]) {
  for (int c = 0; c < 3; c++)
    if (brush->mins[c] > maxs[c] || brush->maxs[c] < mins[c]) return true;
  return false;
}

// The first two counters are divided by time; hit_share is a plain ratio from 0 to 1.
void Report(benchmark::State& state, int64_t sweeps, int64_t hits) {
  double traces = static_cast<double>(state.iterations()) * kTraces;
  state.counters["traces"] = benchmark::Counter(traces, benchmark::Counter::kIsRate);
  state.counters["brush_sweeps"] = benchmark::Counter(static_cast<double>(sweeps), benchmark::Counter::kIsRate);
  state.counters["hit_share"] = static_cast<double>(hits) / traces;
}

void RunTraces(benchmark::State& state, bool box, bool cull) {
  const Field& field = TheField();
  const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 32};
  const float zero[3] = {0, 0, 0};
  const float* boxmins = box ? mins : zero;
  const float* boxmaxs = box ? maxs : zero;
  int64_t sweeps = 0, hits = 0;
  for (auto _ : state) {
    for (int t = 0; t < kTraces; t++) {
      const float* start = &field.starts[t * 3];
      const float* end = &field.ends[t * 3];
      TraceResult trace;
      std::memset(&trace, 0, sizeof(trace));
      // A fraction of 1 means the whole path is free. Left at the zero from memset, every trace
      // would be counted as a hit below.
      trace.fraction = trace.contact_fraction = 1;
      trace.hitcontentsmask = SUPERCONTENTS_SOLID;
      float segmins[3], segmaxs[3];
      // Bounds the whole sweep: for a box moving from x 0 to x 100, this gives -16 to 116. For a
      // line the extents are zero.
      for (int c = 0; c < 3; c++) {
        segmins[c] = std::fmin(start[c], end[c]) + boxmins[c];
        segmaxs[c] = std::fmax(start[c], end[c]) + boxmaxs[c];
      }
      CollisionBoxBrush startbrush, endbrush;
      // Lines never read these two brushes, so they stay unfilled in that case.
      if (box) {
        float lo[3], hi[3];
        for (int c = 0; c < 3; c++) lo[c] = start[c] + mins[c], hi[c] = start[c] + maxs[c];
        Collision_BoxBrush(&startbrush, lo, hi, 0, 0, nullptr);
        for (int c = 0; c < 3; c++) lo[c] = end[c] + mins[c], hi[c] = end[c] + maxs[c];
        Collision_BoxBrush(&endbrush, lo, hi, 0, 0, nullptr);
      }
      for (const CollisionBrush* brush : field.brushes) {
        if (cull && Outside(brush, segmins, segmaxs)) continue;
        sweeps++;
        // The field brush is passed as both its start and end shape because it does not move; only
        // the traced box has two positions.
        if (box)
          Collision_TraceBrushBrushFloat(&trace, &startbrush.brush, &endbrush.brush, brush, brush);
        else
          Collision_TraceLineBrushFloat(&trace, start, end, brush, brush);
      }
      hits += trace.fraction < 1 || trace.startsolid;
      benchmark::DoNotOptimize(trace.fraction);
    }
  }
  Report(state, sweeps, hits);
}

void BM_LineTraceAllBrushes(benchmark::State& state) { RunTraces(state, false, false); }
void BM_BoxTraceAllBrushes(benchmark::State& state) { RunTraces(state, true, false); }
void BM_LineTraceCulled(benchmark::State& state) { RunTraces(state, false, true); }
void BM_BoxTraceCulled(benchmark::State& state) { RunTraces(state, true, true); }
BENCHMARK(BM_LineTraceAllBrushes)->Repetitions(3);
BENCHMARK(BM_BoxTraceAllBrushes)->Repetitions(3);
BENCHMARK(BM_LineTraceCulled)->Repetitions(3);
BENCHMARK(BM_BoxTraceCulled)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
