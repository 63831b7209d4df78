// The mixer's cost for 32 and 128 playing channels into 48 kHz 16-bit
// stereo (simulated output, no device), reported as seconds of output
// mixed per second of CPU; and the resampler's throughput for 22050 Hz
// 16-bit mono and 8-bit stereo input at the 48 kHz output rate.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/mem.h"
#include "host/host.h"
#include "sound/snd_local.h"

namespace {

std::string bench_basedir;

void RemoveBaseDir() {
  std::string command = "rm -rf '" + bench_basedir + "'";
  if (system(command.c_str()) != 0) {
  }
}

void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/nf-sound-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  bench_basedir = dir;
  if (system(("mkdir -p '" + bench_basedir + "/kv1'").c_str()) != 0) abort();
  atexit(RemoveBaseDir);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  static const char* argv[] = {"sound_mix_bench", "-nostdout", "-nohome", "-simsound", "-basedir",
                               bench_basedir.c_str()};
  Args_Set(6, argv);
  Host_Init();
  if (!snd_renderbuffer || snd_renderbuffer->format.speed != 48000) abort();
}

// One second of a looping sound at the output rate, decoded whole.
SoundEffect* MakeSound(int index, uint16_t channelcount) {
  static std::vector<SoundEffect> sounds(512);
  SoundEffect* sfx = &sounds[index];
  std::vector<int16_t> samples(48000 * channelcount);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>((i * 37 + index * 101) % 20000 - 10000);
  SoundFormat format = {48000, 2, channelcount};
  SoundBuffer* buffer =
      Snd_NewSoundBuffer(reinterpret_cast<const unsigned char*>(samples.data()), 48000, &format, 48000);
  if (!buffer) abort();
  snprintf(sfx->name, sizeof(sfx->name), "bench/%d.wav", index);
  sfx->fetcher = &wav_fetcher;
  sfx->fetcher_data = buffer;
  sfx->total_length = buffer->nbframes;
  sfx->loopstart = 0;  // loops from its start
  sfx->refcount = 1;
  return sfx;
}

// Fills the first count dynamic rows with playing sounds (a quarter of
// them stereo) at spread-out positions and volumes.
void FillChannels(int count) {
  static std::vector<SoundEffect*> made;
  if (made.empty())
    for (int i = 0; i < 512; i++) made.push_back(MakeSound(i, i % 4 == 0 ? 2 : 1));
  for (int i = 0; i < MAX_CHANNELS; i++) channels[i] = SoundChannel{};
  for (int i = 0; i < count; i++) {
    SoundChannel* ch = &channels[NUM_AMBIENTS + i];
    ch->speaker_volumes[0] = static_cast<int16_t>(40 + i % 200);
    ch->speaker_volumes[1] = static_cast<int16_t>(240 - i % 200);
    ch->volume = 255;
    ch->position = i * 311;
    ch->entity = 100 + i;
    ch->sfx = made[i];
  }
}

void BM_MixChannels(benchmark::State& state) {
  StartEngine();
  FillChannels(static_cast<int>(state.range(0)));
  constexpr uint32_t kFrames = 4800;  // a tenth of a second per call
  std::vector<int16_t> out(kFrames * 2);
  for (auto _ : state) {
    SND_MixAllChannels(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of 48 kHz output mixed per second of CPU.
  state.counters["output_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
  for (int i = 0; i < MAX_CHANNELS; i++) channels[i] = SoundChannel{};
}
BENCHMARK(BM_MixChannels)->Arg(32)->Arg(128)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Input frames resampled per second, 22050 Hz to 48000 Hz.
void BM_Resample(benchmark::State& state) {
  StartEngine();
  const uint16_t width = static_cast<uint16_t>(state.range(0));
  const uint16_t channelcount = static_cast<uint16_t>(state.range(1));
  constexpr uint32_t kFrames = 22050 * 2;  // two seconds of input
  std::vector<unsigned char> input(static_cast<size_t>(kFrames) * width * channelcount);
  for (size_t i = 0; i < input.size(); i++) input[i] = static_cast<unsigned char>(i * 29);
  SoundFormat format = {22050, width, channelcount};
  for (auto _ : state) {
    SoundBuffer* buffer = Snd_NewSoundBuffer(input.data(), kFrames, &format, 48000);
    benchmark::DoNotOptimize(buffer);
    MEM_FREE(buffer);
  }
  state.counters["input_frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample)->Args({2, 1})->Args({1, 2})->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
