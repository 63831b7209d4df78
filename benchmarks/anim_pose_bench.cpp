// Posing speed of animated meshes with the vertex count of a detailed player
// model: a two-frame vertex blend, skinning of 64 bones from two poses, and
// skinning from a skeleton object, in vertices per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "model/model_animated.h"

namespace {

// Times three ways of posing one 4096-vertex mesh. TheMeshes builds a single set of random but
// repeatable input on first use, and each benchmark picks a model and a pose function from it.
// Pose then runs that function over the same frame blend until the timer is satisfied. The models
// hold bare pointers into the vectors beside them, so those vectors must keep their size once the
// models are wired up.
constexpr int kVertices = 4096;
constexpr int kBones = 64;
constexpr int kFrames = 4;

// Steps a linear congruential generator and drops the low eight bits, which repeat with short
// periods in such a generator. The result lies in 0 to 16777215.
uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

struct Meshes {
  Model frames = {};
  Model skeletal = {};
  std::vector<AliasVertex> alias;
  std::vector<BoneInfo> bones;
  std::vector<int16_t> poses;
  std::vector<float> inverse, positions, normals;
  std::vector<BlendWeights> blends;
  std::vector<uint16_t> blendindex;
  std::vector<Matrix4> relative;
};

// A filled alias vector marks the set as built, so later calls return at once. The memory, command
// and console systems start before the model code that follows them.
Meshes& TheMeshes() {
  static Meshes m;
  if (!m.alias.empty()) return m;
  Mem_InitSystem();
  Cmd_InitPool();
  Con_Create();
  Mod_InitAliasModels();
  uint32_t seed = 77;
  m.alias.resize(kVertices * kFrames);
  for (AliasVertex& v : m.alias)
    v = {{static_cast<unsigned char>(NextRandom(&seed)), static_cast<unsigned char>(NextRandom(&seed)),
          static_cast<unsigned char>(NextRandom(&seed))},
         static_cast<unsigned char>(NextRandom(&seed) % ALIAS_NORMAL_COUNT)};
  m.frames.vertex_count = kVertices;
  m.frames.vertex_frame_count = kFrames;
  m.frames.alias_vertex_frames = m.alias.data();
  for (int c = 0; c < 3; c++) m.frames.fixed_frame_scale[c] = 0.25f;

  m.bones.resize(kBones);
  // Each parent index is below the bone's own, so parents come before children: bone 5 gets a
  // parent from 0 to 4. Bone 0 is the root with -1, which also avoids a modulo by zero.
  for (int b = 0; b < kBones; b++) m.bones[b] = {"bone", 0, b == 0 ? -1 : static_cast<int32_t>(NextRandom(&seed) % b)};
  m.poses.resize(kBones * kFrames * 6);
  // Six values per bone and frame, each from -4000 to 3999, so they fit in 16 bits.
  for (int16_t& p : m.poses) p = static_cast<int16_t>(NextRandom(&seed) % 8000) - 4000;
  m.inverse.assign(kBones * 12, 0);
  // Each bone has twelve floats, a 3 x 4 matrix; ones at 0, 5 and 10 make it the identity.
  for (int b = 0; b < kBones; b++) m.inverse[b * 12 + 0] = m.inverse[b * 12 + 5] = m.inverse[b * 12 + 10] = 1;
  m.positions.resize(kVertices * 3);
  m.normals.resize(kVertices * 3);
  for (float& p : m.positions) p = static_cast<float>(NextRandom(&seed) % 1000) * 0.1f;
  for (float& n : m.normals) n = 0.577f;
  m.blends.resize(kVertices);
  // The table and bone count are set before the loop below, because Mod_Skeletal_AddBlend works on
  // this model.
  m.skeletal.blend_table = m.blends.data();
  m.skeletal.bone_count = kBones;
  // Half the vertices follow one bone, the rest share 256 weightings.
  m.blendindex.resize(kVertices);
  for (int v = 0; v < kVertices; v++) {
    int32_t index[4] = {static_cast<int32_t>(NextRandom(&seed) % kBones), static_cast<int32_t>(NextRandom(&seed) % kBones), 0, 0};
    float weight[4] = {v % 2 ? 0.5f + static_cast<float>(v % 256) / 1024 : 1, v % 2 ? 0.5f : 0, 0, 0};
    m.blendindex[v] = static_cast<uint16_t>(Mod_Skeletal_AddBlend(&m.skeletal, index, weight));
  }
  m.skeletal.bones = m.bones.data();
  m.skeletal.pose_count = kFrames;
  m.skeletal.pose_scale = 1.0f / 64;
  m.skeletal.packed_poses = m.poses.data();
  m.skeletal.base_pose_inverse = m.inverse.data();
  m.skeletal.vertex_count = kVertices;
  m.skeletal.positions = m.positions.data();
  m.skeletal.normals = m.normals.data();
  m.skeletal.vertex_blend_index = m.blendindex.data();
  m.relative.resize(kBones);
  for (Matrix4& r : m.relative) Matrix4_CreateTranslate(&r, 1, 2, 3);
  return m;
}

void Pose(benchmark::State& state, Model* model, ModelPoseVertices pose, const Skeleton* skeleton) {
  std::vector<float> positions(kVertices * 3), normals(kVertices * 3);
  // Frames 1 and 2 are weighted 0.3 and 0.7, which sum to 1; the remaining entries are zero. Both
  // frames must stay below kFrames.
  FrameBlend blend[MAX_FRAMEBLENDS] = {{1, 0.3f}, {2, 0.7f}};
  for (auto _ : state) {
    pose(model, blend, skeleton, positions.data(), normals.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(positions.data());
  }
  state.counters["vertices/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kVertices, benchmark::Counter::kIsRate);
}

void BM_VertexFrameBlend(benchmark::State& state) {
  Meshes& m = TheMeshes();
  Pose(state, &m.frames, Mod_BlendVertexFramesKVPO, nullptr);
}
void BM_SkinFromPoses(benchmark::State& state) {
  Meshes& m = TheMeshes();
  Pose(state, &m.skeletal, Mod_SkinVerticesFromBones, nullptr);
}
void BM_SkinFromSkeleton(benchmark::State& state) {
  Meshes& m = TheMeshes();
  // The matrices belong to the shared set; only this small header lives on the stack, and it
  // outlasts the timed loop.
  Skeleton skeleton = {&m.skeletal, m.relative.data()};
  Pose(state, &m.skeletal, Mod_SkinVerticesFromBones, &skeleton);
}
BENCHMARK(BM_VertexFrameBlend)->Repetitions(3);
BENCHMARK(BM_SkinFromPoses)->Repetitions(3);
BENCHMARK(BM_SkinFromSkeleton)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
