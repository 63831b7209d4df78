// Per-frame light preparation and shadow-volume construction for 64 world
// lights on a builder map of 8 x 8 rooms (no window: the world queries and
// the volume builder, with GL calls going to the recorder). Counters: lights prepared per second, shadow
// triangles built per second.
#include <benchmark/benchmark.h>
#include <string>
#include "client/client.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/r_shadow_volume.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

constexpr int kLights = 64;

RenderEntity world_entity;

Model* LoadWorld() {
  static Model* world = nullptr;
  if (world) return world;
  static ScratchDir dir("lights_bench");
  host_videostarted = true;
  FsTestStart({"-nohome"});
  Mod_InitModels();
  // The world query sets the surface state through the GL back-end: a
  // recorder stands in for the driver (its log is cleared every frame).
  GLRecorder_StartBackend(1);
  R_Shadow_Register();
  if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
  NfMapOutput out;
  std::string error;
  if (!NfMap_Build("version 46\ntexture wall 64 64\ngrid 0 0 0 8 8 256 128 64\n", "grid.map.txt", NfMapOptions{}, &out,
                   &error))
    return nullptr;
  dir.WriteFile("kv1/maps/grid.bsp", std::string(out.bsp.begin(), out.bsp.end()));
  FsTestStart({"-nohome"});
  world = Mod_LoadModel("maps/grid.bsp", 0, 1, nullptr);
  if (!world) return nullptr;
  // One light in the middle of each room, reaching into its neighbours.
  R_Shadow_ClearWorldLights();
  const float angles[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  for (int i = 0; i < kLights; i++) {
    const float origin[3] = {128.0f + 320.0f * static_cast<float>(i % 8), 128.0f + 320.0f * static_cast<float>(i / 8),
                             64};
    R_Shadow_NewWorldLight(R_Shadow_AllocWorldLight(), origin, angles, white, 0, 1, nullptr, LIGHTFLAG_REALTIMEMODE,
                           400, 0, 0.25f, 0, 1, 1);
  }
  Matrix4_CreateIdentity(&world_entity.matrix);
  Matrix4_CreateIdentity(&world_entity.inverse_matrix);
  world_entity.model = world;
  r_view.scene.world_model = world;
  r_view.scene.world_entity = &world_entity;
  r_view.scene.entity_count = 0;
  r_view.scene.rtworld = true;
  for (float& v : r_view.scene.lightstyle_values) v = 1;
  r_view.view.frustum_plane_count = 0;
  return world;
}

// compiled: 0 queries the world for every light each frame, 1 uses the
// lights' compiled lists after the first frame.
void BM_PrepareLights(benchmark::State& state) {
  if (!LoadWorld()) {
    state.SkipWithError("no map");
    return;
  }
  Cvar_SetQuick(&r_shadow_realtime_world_compile, state.range(0) ? "1" : "0");
  R_Shadow_UncompileWorldLights();
  int drawn = 0;
  for (auto _ : state) {
    GLRecorder_Clear();
    R_FrameScratch_NewFrame();
    R_PrepareRTLights();
    drawn = 0;
    for (uint32_t i = 0; i < R_Shadow_WorldLightSpan(); i++) drawn += R_Shadow_WorldLightAt(i)->rtlight.draw;
    benchmark::DoNotOptimize(drawn);
  }
  state.counters["drawn"] = drawn;
  state.counters["lights/s"] =
      benchmark::Counter(static_cast<double>(kLights), benchmark::Counter::kIsIterationInvariantRate);
  R_Shadow_UncompileWorldLights();
}
BENCHMARK(BM_PrepareLights)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The world's shadow volume for every light, from the world's shadow mesh:
// the lit triangles in the light's box are marked and their capped volume
// constructed.
void BM_ShadowVolumes(benchmark::State& state) {
  Model* world = LoadWorld();
  const ShadowMesh* mesh = world ? world->shadow_mesh : nullptr;
  if (!mesh || !mesh->neighbors) {
    state.SkipWithError("no shadow mesh");
    return;
  }
  int64_t triangles = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < R_Shadow_WorldLightSpan(); i++) {
      const RenderLight& light = R_Shadow_WorldLightAt(i)->rtlight;
      for (const ShadowMesh* m = mesh; m; m = m->next) {
        R_Shadow_BeginTriangleMarking(m->triangle_count);
        R_Shadow_MarkLitTriangles(0, m->triangle_count, m->positions, m->elements32, light.origin, nullptr,
                                  light.cullmins, light.cullmaxs, world->box_mins, world->box_maxs);
        const ShadowVolumeBuffers& b = r_shadow_buffers;
        R_Shadow_ReserveElementBuffers(m->vertex_count, b.marked_count, 2, 8);
        int outvertices = 0;
        triangles +=
            R_Shadow_ConstructVolume(m->elements32, m->neighbors, m->positions, &outvertices, b.elements, b.vertices,
                                     light.origin, nullptr, 1000000, b.marked_count, b.marked_list);
      }
    }
  }
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShadowVolumes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
