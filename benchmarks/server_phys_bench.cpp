// One server physics frame with 1000 entities of mixed movetypes (bouncing,
// tossed, flying and bouncing missiles, falling monsters, walkers, noclip,
// still ones, platforms and doors) from the sample game's program on a map
// built by the map builder: a hall with steps and pillars, its platforms
// and doors the map's own brush models. Every 100 frames the entities are
// put back as spawned (outside the timing), so the mix does not settle to
// rest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output_hash.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"

namespace {

uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}
float Uniform(uint32_t* state, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(NextRandom(state)) / 16777216.0f;
}

// The map's description: the hall, and the mix as its entities (counts per
// kind add up to 1000).
std::string MixedMap() {
  struct Kind {
    const char* classname;
    int movetype;  // -1: the class's own
    int count;
    float speed;
  } kinds[] = {
      {"misc_thrown", MOVETYPE_BOUNCE, 200, 300},  {"misc_thrown", MOVETYPE_TOSS, 150, 200},
      {"misc_thrown", MOVETYPE_FLYMISSILE, 100, 600}, {"misc_thrown", MOVETYPE_BOUNCEMISSILE, 100, 500},
      {"monster_sample", -1, 100, 0},            {"misc_thrown", MOVETYPE_WALK, 100, 250},
      {"misc_thrown", MOVETYPE_NOCLIP, 100, 100}, {"misc_thrown", MOVETYPE_NONE, 50, 0},
      {"misc_thrown", MOVETYPE_FLY, 50, 200},
  };
  // Pillars (x0, y0, x1, y1), floor to ceiling; no entity starts within 48
  // units of one or in the doors' row.
  static const int pillars[][4] = {{-600, -64, -536, 0}, {-64, -600, 0, -536}, {536, -64, 600, 0}};
  auto clear = [](float x, float y, float z) {
    for (const auto& p : pillars)
      if (x > p[0] - 48 && x < p[2] + 48 && y > p[1] - 48 && y < p[3] + 48) return false;
    return !(y > 588 && y < 812 && z < 200);
  };
  std::string text =
      "texture wall 64 64\n"
      "room -1024 -1024 0 1024 1024 512\n"
      "box 256 -512 0 512 -256 18\n"
      "box 256 256 0 512 512 19\n";
  char line[256];
  for (const auto& p : pillars) {
    snprintf(line, sizeof(line), "box %d %d 0 %d %d 512\n", p[0], p[1], p[2], p[3]);
    text += line;
  }
  // 25 platforms that rise at once and 25 doors started below.
  for (int i = 0; i < 25; i++) {
    int x = -800 + 64 * i;
    snprintf(line, sizeof(line), "platform %d -732 0 %d -668 8 wall distance 64\n", x - 32, x + 32);
    text += line;
    snprintf(line, sizeof(line), "door %d 636 0 %d 764 128 wall movedir \"0 1 0\" distance 96 speed 50\n", x - 8,
             x + 8);
    text += line;
  }
  uint32_t seed = 12345;
  for (const Kind& k : kinds) {
    for (int i = 0; i < k.count; i++) {
      float x, y, z;
      do {
        x = Uniform(&seed, -900, 900), y = Uniform(&seed, -900, 900), z = Uniform(&seed, 40, 400);
      } while (!clear(x, y, z));
      float vx = Uniform(&seed, -k.speed, k.speed), vy = Uniform(&seed, -k.speed, k.speed);
      float vz = Uniform(&seed, -k.speed, k.speed);
      int n = snprintf(line, sizeof(line), "entity %s %g %g %g velocity \"%g %g %g\"", k.classname, x, y, z, vx, vy,
                       vz);
      if (k.movetype >= 0) snprintf(line + n, sizeof(line) - n, " movetype %d", k.movetype);
      text += line;
      text += "\n";
    }
  }
  return text;
}

struct PhysWorld {
  std::unique_ptr<ScratchDir> scratch;
  std::vector<VmWord> spawned;  // every entity's fields as spawned
  int count = 0;

  PhysWorld() {
    scratch = std::make_unique<ScratchDir>("server_phys_bench");
    SvHarness_Start();
    SvHarnessMap map;
    map.name = "physbench";
    map.builder = MixedMap();
    if (!SvHarness_Spawn(map)) return;
    // Doors start moving as if touched.
    for (int i = 1; i < prvm_current->num_edicts; i++) {
      VmEdict* e = prvm_current->edicts + i;
      if (SV_IsFree(e) || SV_EInt(e, EF_movetype) != MOVETYPE_PUSH) continue;
      if (SV_EV(e, EF_velocity)[0] == 0 && SV_EV(e, EF_velocity)[1] == 0 && SV_EV(e, EF_velocity)[2] == 0)
        SV_EV(e, EF_velocity)[1] = 50;
      SV_EF(e, EF_nextthink) = 1e6f;
    }
    SvHarness_RunFrames(1);  // past the first-move delay
    count = prvm_current->num_edicts;
    size_t words = static_cast<size_t>(count) * prvm_current->entityfields;
    spawned.assign(prvm_current->edictsfields, prvm_current->edictsfields + words);
  }
  ~PhysWorld() { SvHarness_Stop(); }

  void Reset() {
    std::memcpy(prvm_current->edictsfields, spawned.data(), spawned.size() * sizeof(VmWord));
    for (int i = 1; i < count; i++) SV_PlaceEdictInWorld(prvm_current->edicts + i);
  }
};

void BM_PhysicsFrame1000(benchmark::State& state) {
  PhysWorld world;
  if (!prvm_current || world.count < 1000) {
    state.SkipWithError("the sample program or the built map did not load");
    return;
  }
  int frames = 0;
  sv.frametime = 0.0138889;
  for (auto _ : state) {
    SV_Physics();
    if (++frames % 100 == 0) {
      state.PauseTiming();
      if (frames == 100) {  // every field of every entity after 100 frames
        OutputHash hash;
        hash.Array(prvm_current->edictsfields, static_cast<size_t>(world.count) * prvm_current->entityfields);
        hash.Print("physics");
      }
      world.Reset();
      state.ResumeTiming();
    }
  }
  state.counters["entities"] = static_cast<double>(world.count - 1);
  state.SetItemsProcessed(state.iterations());
}
// A fixed count of frames (three rounds from the spawned state) keeps runs
// comparable.
BENCHMARK(BM_PhysicsFrame1000)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
