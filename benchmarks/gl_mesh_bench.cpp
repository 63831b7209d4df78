// Mesh-drawing throughput through the back-end under Mesa's llvmpipe (run
// under Xvfb with SDL_VIDEODRIVER=x11): 10,000 small meshes of 12 triangles
// drawn from client arrays and from static buffer objects, side by side, in
// triangles per second of wall time. Each iteration draws every mesh and
// waits for GL.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/args.h"
#include "host/host.h"
#include "render/gl_backend.h"
#include "render/vid.h"

namespace {
// Compares drawing many tiny meshes from client memory with drawing them from buffer objects.
// StartEngine opens the window and fills the mesh list once, SetUpView fixes the GL state before
// timing starts, and DrawAll issues one draw call per mesh. Both variants use the same geometry
// and state, so the difference between them is the source of the data.
constexpr int kMeshes = 10000, kVertices = 24, kTriangles = 12;

// The vertices stay in client memory even after being put in a buffer, since both variants pass
// this array to the back-end.
struct BenchMesh {
  float vertex3f[kVertices * 3];
  int vertexbuffer;
  int elementbuffer;
};

std::vector<BenchMesh> meshes;
unsigned short elements16[kTriangles * 3];

// Returns whether there is a GL context. Later calls repeat that answer without doing the setup
// again.
bool StartEngine() {
  static bool started = false;
  if (started) return vid_glcontext;
  started = true;
  static char dir[] = "/tmp/nf-gl-mesh-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  mkdir((std::string(dir) + "/kv1").c_str(), 0777);
  static const char* argv[] = {"gl_mesh_bench", "-window", "-width", "640", "-nostdout", "-nohome", "-basedir", dir};
  Args_Set(8, argv);
  Host_Init();
  if (!vid_glcontext) return false;
  // Six faces of a small box, four corners each, two triangles per face.
  for (int face = 0; face < 6; face++)
    for (int k = 0; k < 6; k++) elements16[face * 6 + k] = static_cast<unsigned short>(R_QuadElements16[k] + face * 4);
  meshes.resize(kMeshes);
  for (int m = 0; m < kMeshes; m++) {
    BenchMesh& mesh = meshes[m];
    // Meshes form 100 columns and 100 rows, 4 units apart: mesh 250 is column 50, row 2, at x 400
    // and y -192.
    float x = 200 + (m % 100) * 4.0f, y = -200 + (m / 100) * 4.0f;
    for (int v = 0; v < kVertices; v++) {
      // The low three bits of v choose the corner, so vertex 5 is offset by (1, 0, 1) and the
      // pattern repeats every eight vertices.
      mesh.vertex3f[v * 3 + 0] = x + ((v >> 0) & 1);
      mesh.vertex3f[v * 3 + 1] = y + ((v >> 1) & 1);
      mesh.vertex3f[v * 3 + 2] = -200 + 4.0f * (m / 100) + ((v >> 2) & 1);
    }
    mesh.vertexbuffer = R_Mesh_CreateStaticBufferObject(GL_ARRAY_BUFFER, mesh.vertex3f, sizeof(mesh.vertex3f), "bench");
    // Each mesh gets its own index buffer although the contents are equal, so buffer changes
    // between draws are part of the measurement.
    mesh.elementbuffer =
        R_Mesh_CreateStaticBufferObject(GL_ELEMENT_ARRAY_BUFFER, elements16, sizeof(elements16), "bench");
  }
  return true;
}

void SetUpView() {
  Matrix4 camera;
  Matrix4_CreateIdentity(&camera);
  Viewport viewport;
  R_View_MakePerspective(&viewport, &camera, 0, 0, vid_pixel_width, vid_pixel_height, 1, 0.75f, 1, 4096, nullptr);
  R_View_Apply(&viewport);
  R_Mesh_ResetTextureUnits();
  R_Mesh_SetColorArray(nullptr, 0, 0);
  GL_SetColor(1, 1, 1, 1);
  GL_SetDepthTest(true);
  GL_SetDepthMask(true);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  GL_SetCullFace(0);
  GL_ClearBuffers(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void DrawAll(benchmark::State& state, bool buffers) {
  if (!StartEngine()) {
    state.SkipWithError("no GL context (run under Xvfb)");
    return;
  }
  SetUpView();
  for (auto _ : state) {
    for (const BenchMesh& mesh : meshes) {
      // A buffer number of 0 selects the client array.
      R_Mesh_SetVertexArray(mesh.vertex3f, buffers ? mesh.vertexbuffer : 0, 0);
      R_Mesh_Draw(0, kVertices, 0, kTriangles, nullptr, elements16, 0, buffers ? mesh.elementbuffer : 0);
    }
    // GL may queue the draws, so without this wait the loop could end before they are rendered.
    glFinish();
  }
  state.counters["triangles"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMeshes * kTriangles, benchmark::Counter::kIsRate);
}

void BM_MeshesFromClientArrays(benchmark::State& state) { DrawAll(state, false); }
void BM_MeshesFromBufferObjects(benchmark::State& state) { DrawAll(state, true); }
}  // namespace

// Wall time is used because llvmpipe rasterises on worker threads, whose work the main thread's
// CPU time would miss.
BENCHMARK(BM_MeshesFromClientArrays)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshesFromBufferObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
