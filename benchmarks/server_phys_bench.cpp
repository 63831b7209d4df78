// One server physics frame with 1000 entities of mixed movetypes (bouncing,
// tossed, flying and bouncing missiles, falling monsters, walkers, noclip,
// still ones, platforms and doors) from the sample game's program on the
// test harness's box world. Every 100 frames the entities are put back as
// spawned (outside the timing), so the mix does not settle to rest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/collision.h"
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

// Entity text for the mix: counts per kind add up to 1000.
std::string MixedEntities() {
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
  uint32_t seed = 12345;
  std::string text = "{ \"classname\" \"worldspawn\" }\n";
  char line[256];
  for (const Kind& k : kinds) {
    for (int i = 0; i < k.count; i++) {
      float x = Uniform(&seed, -900, 900), y = Uniform(&seed, -900, 900), z = Uniform(&seed, 40, 400);
      float vx = Uniform(&seed, -k.speed, k.speed), vy = Uniform(&seed, -k.speed, k.speed);
      float vz = Uniform(&seed, -k.speed, k.speed);
      int n = snprintf(line, sizeof(line), "{ \"classname\" \"%s\" \"origin\" \"%g %g %g\" \"velocity\" \"%g %g %g\"",
                       k.classname, x, y, z, vx, vy, vz);
      if (k.movetype >= 0) snprintf(line + n, sizeof(line) - n, " \"movetype\" \"%d\"", k.movetype);
      text += line;
      text += " }\n";
    }
  }
  // 25 platforms and 25 doors that start moving.
  for (int i = 0; i < 25; i++) {
    float x = -800 + 64 * i;
    snprintf(line, sizeof(line),
             "{ \"classname\" \"func_plat\" \"model\" \"*2\" \"origin\" \"%g -700 8\" \"distance\" \"64\" }\n", x);
    text += line;
    snprintf(line, sizeof(line),
             "{ \"classname\" \"func_door\" \"model\" \"*1\" \"origin\" \"%g 700 0\" \"movedir\" \"0 1 0\" "
             "\"distance\" \"96\" \"speed\" \"50\" }\n",
             x);
    text += line;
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
    map.world = SvHarness_BoxWorld();
    map.submodels = {
        {{-8, -64, 0}, {8, 64, 128}, SUPERCONTENTS_SOLID},
        {{-32, -32, -8}, {32, 32, 0}, SUPERCONTENTS_SOLID},
    };
    map.entities = MixedEntities();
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
    state.SkipWithError("the sample program or its map did not load");
    return;
  }
  int frames = 0;
  sv.frametime = 0.0138889;
  for (auto _ : state) {
    SV_Physics();
    if (++frames % 100 == 0) {
      state.PauseTiming();
      world.Reset();
      state.ResumeTiming();
    }
  }
  state.counters["entities"] = static_cast<double>(world.count - 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhysicsFrame1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
