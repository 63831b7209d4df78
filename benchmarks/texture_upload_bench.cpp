// Texture upload of a 1024 x 1024 picture with mipmaps through Mesa's GL
// (run under Xvfb with SDL_VIDEODRIVER=x11), and the size rule and the
// resampling the upload uses, without GL.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/args.h"
#include "host/host.h"
#include "host/image.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"

// Measures one full texture upload and, separately, two pieces of arithmetic that need no window.
// StartEngine brings the engine up once, on the first call, and remembers whether that produced a
// GL context; the upload benchmark skips itself when it did not. The size and resampling
// benchmarks never call it, so they also run on a machine without a display.
static bool StartEngine() {
  static bool started = false, windowed = false;
  if (started) return windowed;
  started = true;
  static char dir[] = "/tmp/nf-texture-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  mkdir((std::string(dir) + "/kv1").c_str(), 0777);
  static const char* argv[] = {"texture_upload_bench", "-window", "-nostdout", "-nohome", "-basedir", dir};
  Args_Set(6, argv);
  Host_Init();
  windowed = vid_glcontext;
  return windowed;
}

static void BM_UploadMipmapped1024(benchmark::State& state) {
  if (!StartEngine()) {
    state.SkipWithError("no GL context (run under Xvfb)");
    return;
  }
  std::vector<unsigned char> pixels(1024 * 1024 * 4);
  // The bytes run 0, 7, 14 and so on, and repeat every 256 bytes, or 64 pixels.
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<unsigned char>(i * 7);
  TexturePool* pool = R_NewTexturePool();
  for (auto _ : state) {
    RenderTexture* t =
        R_CreateTexture2D(pool, "bench", 1024, 1024, pixels.data(), TEXFMT_BGRA, TEXFLAG_MIPMAP, nullptr);
    // GL may queue commands, so this waits for them to finish and puts the upload itself inside
    // the measured time.
    glFinish();
    R_FreeTexture(t);
  }
  R_FreeTexturePool(&pool);
  // Counts the full-size level only, about 1.05 million texels per iteration, not the smaller
  // mipmap levels.
  state.counters["Mtexels/s"] = benchmark::Counter(1024.0 * 1024.0 * static_cast<double>(state.iterations()) / 1e6,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UploadMipmapped1024)->Unit(benchmark::kMillisecond);

static void BM_CalcGLTextureSize(benchmark::State& state) {
  // Set by hand because this benchmark does not start the engine.
  gl_caps.max_texture_size_2d = 8192;
  int w = 0, h = 0, d = 0, i = 1;
  for (auto _ : state) {
    // The masks and the added 1 keep both sizes within 1..4096, never zero; i = 1 asks for 2 x 8.
    R_CalcGLTextureSize(TEXKIND_2D, TEXFLAG_PICMIP, 1 + (i & 4095), 1 + ((i * 7) & 4095), 1, &w, &h, &d);
    benchmark::DoNotOptimize(w + h + d);
    i++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalcGLTextureSize);

static void BM_Resample300x200To512x256(benchmark::State& state) {
  std::vector<unsigned char> in(300 * 200 * 4, 77), out(512 * 256 * 4);
  for (auto _ : state) {
    Image_Resample(in.data(), 300, 200, 1, out.data(), 512, 256, 1, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mtexels/s"] =
      benchmark::Counter(512.0 * 256.0 * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample300x200To512x256)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
