// Ogg Vorbis and module sounds heard through the engine program and SDL's
// disk audio driver: ReplayGain tags set by vorbiscomment scale the output
// against the untagged copy, a loop tag keeps a sound going past its end, a
// streamed 44100 Hz file plays at 22050 Hz output, and a module written by
// tests/support/nfmodule.py plays and is listed as streamed.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include "sound/engine_runs.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM

struct Segment {
  long start = 0, end = 0;
  double rms = 0;  // channel 0
};

// The audible runs nfaudio.py finds in a run's output.
std::vector<Segment> Segments(const ScratchDir& dir, const std::string& run, int channels, int threshold) {
  std::istringstream lines(RunAudio(dir, run, OutputSamples(channels) + " segments " + std::to_string(threshold)));
  std::vector<Segment> found;
  std::string line;
  while (std::getline(lines, line)) {
    Segment s;
    if (sscanf(line.c_str(), "segment %ld %ld %lf", &s.start, &s.end, &s.rms) == 3) found.push_back(s);
  }
  return found;
}

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(SoundDecodersProgram, TagsRatesAndModulesReachTheOutput) {
  ScratchDir dir("sound_decoders_program");
  ASSERT_EQ(system(("cd '" + dir.Path() +
                    "' && mkdir -p base/kv1/sound && cd base/kv1/sound && "
                    "sox -n -r 44100 -c 1 -b 16 tone.wav synth 1 sine 440 vol 0.5 && "
                    "oggenc -Q -o tone.ogg tone.wav && cp tone.ogg gain.ogg && cp tone.ogg loop.ogg && "
                    "vorbiscomment -a -t REPLAYGAIN_TRACK_GAIN=-6 -t REPLAYGAIN_TRACK_PEAK=1.2 gain.ogg && "
                    "vorbiscomment -a -t LOOP_START=22050 loop.ogg && rm tone.wav && "
                    "/usr/bin/python3 '" NF_SOURCE_DIR "/tests/support/nfmodule.py' song.mod")
                       .c_str()),
            0);
  std::vector<std::string> outputs =
      RunEngines(dir, {{"plain", "+wait +play2 tone.ogg", kWholeSound},
                       {"gain", "+wait +play2 gain.ogg", kWholeSound},
                       {"loop", "+wait +play2 loop.ogg", 2 * 48000 + 4800},
                       {"slow", "-sndspeed 22050 +snd_streaming 2 +wait +play2 tone.ogg +soundlist", kWholeSound},
                       {"module", "+wait +play2 song.mod +soundlist", 24000}});

  // ReplayGain -6 dB with peak 1.2: the factor 0.501 (base volume 127 of 255).
  std::vector<Segment> plain = Segments(dir, "plain", 2, 0), gain = Segments(dir, "gain", 2, 0);
  ASSERT_EQ(plain.size(), 1u) << RunAudio(dir, "plain", OutputSamples(2) + " segments");
  ASSERT_EQ(gain.size(), 1u) << RunAudio(dir, "gain", OutputSamples(2) + " segments");
  EXPECT_NEAR(gain[0].rms / plain[0].rms, 0.501, 0.01);
  EXPECT_NEAR(plain[0].end - plain[0].start, 48000, 2400);

  // Looped from frame 24000 on: still sounding two seconds past its end.
  std::vector<Segment> loop = Segments(dir, "loop", 2, 0);
  ASSERT_FALSE(loop.empty()) << outputs[2];
  EXPECT_GT(loop[0].end - loop[0].start, 2 * 48000) << RunAudio(dir, "loop", OutputSamples(2) + " segments");

  // Streamed at 22050 Hz: the whole second plays, with no refill refused.
  const std::string& slow = outputs[3];
  EXPECT_TRUE(Has(slow, "Sound format: 22050Hz, 2 channels, 16 bits per sample")) << slow;
  EXPECT_TRUE(Has(slow, " SK (16b,   mono)")) << slow;
  EXPECT_FALSE(Has(slow, "stream buffer")) << slow;
  std::vector<Segment> streamed = Segments(dir, "slow", 2, 0);
  ASSERT_EQ(streamed.size(), 1u) << RunAudio(dir, "slow", OutputSamples(2) + " segments");
  EXPECT_NEAR(streamed[0].end - streamed[0].start, 22050, 1200);
  EXPECT_NEAR(streamed[0].rms, plain[0].rms, plain[0].rms * 0.05);

  // The module: streamed, 16-bit stereo, and heard.
  const std::string& module = outputs[4];
  EXPECT_TRUE(Has(module, " SK (16b, stereo)")) << module;
  EXPECT_TRUE(Has(module, ": song.mod\n")) << module;
  std::vector<Segment> song = Segments(dir, "module", 2, 100);
  ASSERT_FALSE(song.empty()) << module;
  EXPECT_GT(song[0].rms, 1000);
}

#endif

}  // namespace
