// Video at 640 x 480 against the 30 frames per second a capture or a
// playback needs: ".nfv" decoding into 32-bit pixels, and the capture's
// colour conversion with the AVI write of each frame and its sound, and the
// capture's scaling to a smaller output.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "hud/screen.h"
#include "video/nfv_decode.h"
#include "core/args.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "support/engine_harness.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 16;

struct Bits {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void Put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) {
        out += static_cast<char>(acc);
        acc = 0;
        n = 0;
      }
    }
  }
  std::string Done() {
    if (n) Put(0, 8 - n);
    return out;
  }
};

void PutBE(std::string& s, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) s += static_cast<char>(v >> (i * 8));
}

// Frames where every block changes: a quarter flat, the rest with 16
// colours, indices varying per pixel and per frame.
std::string MakeVideo() {
  std::string file("NFVideo\0", 8);
  PutBE(file, 1, 2);
  PutBE(file, kW, 2);
  PutBE(file, kH, 2);
  PutBE(file, 30u << 16, 4);
  PutBE(file, 0, 4);
  uint32_t seed = 1;
  for (int f = 0; f < kFrames; f++) {
    Bits b;
    for (int by = 0; by < kH / 8; by++)
      for (int bx = 0; bx < kW / 8; bx++) {
        b.Put(1, 1);
        int width = (bx + by + f) % 4 ? 4 : 0;
        b.Put(static_cast<uint32_t>(width), 3);
        for (int i = 0; i < (1 << width); i++) b.Put((seed = seed * 1664525u + 1013904223u) >> 8, 24);
        if (width)
          for (int i = 0; i < 64; i++) b.Put((seed = seed * 1664525u + 1013904223u) >> 28, width);
      }
    std::string payload = b.Done();
    file += "VID0";
    PutBE(file, static_cast<uint32_t>(payload.size()), 4);
    file += payload;
  }
  return file;
}

void StartFileSystem() {
  static bool started = false;
  if (started) return;
  started = true;
  static ScratchDir dir("video_bench");
  mkdir("kv1", 0777);
  mkdir("kv1/video", 0777);
  dir.WriteFile("kv1/video/bench.nfv", MakeVideo());
  NfTest_StartCore();
  FS_RegisterCommands();
  FS_StartUp();
  NfTest_SetArgs({"-nohome"});
  Game_SelectMode();
  FS_InitPaths();
}

}  // namespace

static void NfvDecode640x480(benchmark::State& state) {
  StartFileSystem();
  std::vector<uint32_t> pixels(kW * kH);
  NfvStream* s = nfvsimpledecode_openstream("video/bench.nfv", nullptr);
  if (!s) {
    state.SkipWithError("cannot open the video");
    return;
  }
  for (auto _ : state) {
    if (nfvsimpledecode_decodeframe(s, pixels.data(), 0xFF0000, 0xFF00, 0xFF, 4, kW * 4) == 1) {
      state.PauseTiming();
      nfvsimpledecode_closestream(s);
      s = nfvsimpledecode_openstream("video/bench.nfv", nullptr);
      state.ResumeTiming();
      nfvsimpledecode_decodeframe(s, pixels.data(), 0xFF0000, 0xFF00, 0xFF, 4, kW * 4);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  nfvsimpledecode_closestream(s);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(NfvDecode640x480)->Unit(benchmark::kMillisecond);

// One written frame: the conversion into the frame buffer, its "00dc"
// chunk and the frame's 1470 sample frames of 44.1 kHz stereo sound.
static void AviCaptureFrame640x480(benchmark::State& state) {
  StartFileSystem();
  std::vector<unsigned char> frame(static_cast<size_t>(SCR_CaptureVideo_FrameBufferSize(kW, kH)));
  for (size_t i = 0; i < static_cast<size_t>(kW) * kH * 4; i++) frame[i] = static_cast<unsigned char>(i * 7 >> 3);
  std::vector<CaptureSoundFrame> sound(1470);
  for (size_t i = 0; i < sound.size(); i++) sound[i].sample[0] = sound[i].sample[1] = static_cast<int>(i * 20) - 15000;
  CaptureVideoState& c = cls.capturevideo;
  memset(&c, 0, sizeof(c));
  snprintf(c.basename, sizeof(c.basename), "bench");
  c.width = kW;
  c.height = kH;
  c.rendered_rate = 30;
  c.framestep = 1;
  c.soundrate = 44100;
  c.soundchannels = 2;
  c.framebuffer = frame.data();
  SCR_CaptureVideo_BuildTables(&c.tables, nullptr);
  SCR_CaptureVideo_BeginVideo();
  if (!c.videofile) {
    state.SkipWithError("cannot create the capture file");
    return;
  }
  for (auto _ : state) {
    c.frame++;
    c.videoframe(1);
    for (size_t done = 0; done < sound.size(); done += 735) {
      c.soundsampleframe += 735;
      c.soundframe(sound.data() + done, 735);
    }
  }
  c.endvideo();
  memset(&c, 0, sizeof(c));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// A fixed count keeps the file near 140 MB.
BENCHMARK(AviCaptureFrame640x480)->Iterations(300)->Unit(benchmark::kMillisecond);

// The capture control's box filter for a half-size capture: 640 x 480
// read back, 320 x 240 written.
static void CaptureScale640x480To320x240(benchmark::State& state) {
  std::vector<unsigned char> in(static_cast<size_t>(kW) * kH * 4), out(static_cast<size_t>(kW / 2) * (kH / 2) * 4);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<unsigned char>(i * 13 >> 2);
  for (auto _ : state) {
    SCR_CaptureVideo_Scale(in.data(), kW, kH, out.data(), kW / 2, kH / 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CaptureScale640x480To320x240)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
